#include <wallet/walletutil.h>

#include <logging.h>
#include <util/system.h>
#include <util/system.h>
#include <wallet/bdb.h>
#include <wallet/sqlite.h>

#include <iterator>

bool WalletVersionSupports(int wallet_version, int feature_version)
{
    return wallet_version >= feature_version;
}

WalletFeature NearestWalletFeatureAtOrBelow(int version)
{
    static const int levels[] = {FEATURE_MWEB_KEYCHAIN, FEATURE_PRE_SPLIT_POOL, 159900, FEATURE_HD_SPLIT,
                                 FEATURE_HD_KEYS,       FEATURE_COMPRESSED_KEYS, FEATURE_ENCRYPTION, FEATURE_EARLIEST};
    for (int level : levels) {
        if (level <= version) return static_cast<WalletFeature>(level);
    }
    return static_cast<WalletFeature>(0);
}

fs::path ResolveWalletDir()
{
    if (g_options.IsOptionSet("-walletdir")) {
        const fs::path path = fs::path(g_options.GetStringOption("-walletdir", ""));
        if (!fs::is_directory(path)) return {};
        return path;
    }
    const fs::path data_dir = GetDataDirectory(true);
    if (fs::is_directory(data_dir / "wallets")) return data_dir / "wallets";
    return data_dir;
}

std::vector<fs::path> ListWalletDir()
{
    const fs::path wallet_dir = ResolveWalletDir();
    const std::string wallet_dir_text = wallet_dir.string();
    std::vector<fs::path> paths;
    boost::system::error_code ec;

    for (auto it = fs::recursive_directory_iterator(wallet_dir, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (ec) {
            LogMessage("%s: %s %s\n", "ListWalletDir", ec.message(), it->path().string());
            continue;
        }

        try {
            const std::string entry_text = it->path().string();
            // The entry's path with the wallet directory and the separator after it removed.
            const fs::path rel =
                fs::path(entry_text.substr(std::min(entry_text.size(), wallet_dir_text.size() + 1)));
            if (fs::is_directory(it->path()) && (IsBDBWalletPath(it->path()) || IsSQLiteWalletPath(it->path()))) {
                paths.emplace_back(rel);
            } else if (it.depth() == 0 && it->symlink_status().type() == fs::regular_file &&
                       IsBDBWalletPath(it->path())) {
                if (it->path().filename() == "wallet.dat") {
                    paths.emplace_back();
                } else {
                    paths.emplace_back(rel);
                }
            }
        } catch (const std::exception& e) {
            LogMessage("%s: Error scanning %s: %s\n", "ListWalletDir", it->path().string(), e.what());
            it.no_push();
        }
    }
    return paths;
}
