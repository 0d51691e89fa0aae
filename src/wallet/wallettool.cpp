#include <wallet/wallettool.h>

#include <logging.h>
#include <tinyformat.h>
#include <wallet/load.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <wallet/walletutil.h>

#include <iostream>
#include <stdexcept>
#include <vector>

namespace WalletTool {

void ReleaseToolWallet(CWallet* wallet)
{
    LogMessage("[%s] Releasing wallet\n", wallet->GetName().empty() ? std::string("default wallet") : wallet->GetName());
    wallet->CloseWalletDatabase();
    delete wallet;
}

namespace {

void PrintLoadFailure(WalletLoadResult result, const std::string& name)
{
    switch (result) {
    case WalletLoadResult::CORRUPT:
        tinyformat::composeToStream(std::cerr, "Error loading %s: Wallet corrupted\n", name);
        break;
    case WalletLoadResult::DAMAGED_RECORDS:
        tinyformat::composeToStream(std::cerr,
                                    "Error reading %s! All keys read correctly, but transaction data or address book "
                                    "entries might be missing or incorrect.\n",
                                    name);
        break;
    case WalletLoadResult::TOO_NEW:
        tinyformat::composeToStream(std::cerr, "Error loading %s: Wallet requires newer version of %s\n", name,
                                    "Tolvamere Core");
        break;
    case WalletLoadResult::NEEDS_REWRITE:
        tinyformat::composeToStream(std::cerr, "Wallet needed to be rewritten: restart %s to complete\n",
                                    "Tolvamere Core");
        break;
    default:
        tinyformat::composeToStream(std::cerr, "Error loading %s\n", name);
        break;
    }
}

// One line on standard error: texts of the storage layer may end with their own line break.
void PrintErrorLine(const std::string& text)
{
    const bool ends_line = !text.empty() && text.back() == '\n';
    tinyformat::composeToStream(std::cerr, "%s\n", ends_line ? text.substr(0, text.size() - 1) : text);
}

// A write the system refused (a full disk, a file-size limit, a file that may not be
// written) is the cause of whatever failed after it: say that, not what was being written.
void PrintWriteFailure(bool create, const fs::path& path, const std::string& reason)
{
    tinyformat::composeToStream(std::cerr, "Failed to %s wallet '%s': writing the file failed (%s)\n",
                                create ? "create" : "load", path.string(), reason);
}

} // namespace

void SetUpNewWallet(CWallet& wallet, unsigned int pool_size)
{
    WalletLock lock(wallet.GetWalletMutex());
    wallet.RaiseMinVersion(FEATURE_HD_SPLIT);
    LegacyScriptPubKeyMan* legacy = wallet.ObtainLegacyScriptPubKeyMan();
    if (legacy == nullptr) throw std::runtime_error("the new wallet has no legacy key manager");
    legacy->InstallHDSeed(legacy->CreateFreshSeed());
    tinyformat::composeToStream(std::cout, "%s", "Topping up keypool...\n");
    wallet.RefillKeyPools(pool_size);
}

std::shared_ptr<CWallet> OpenToolWallet(const std::string& name, const fs::path& path, bool create, bool* opened)
{
    DbOpenOptions options;
    if (create) {
        options.must_create = true;
    } else {
        options.must_exist = true;
    }
    DbOpenStatus status;
    BilingualText error;
    std::unique_ptr<WalletDatabase> database = OpenWalletDatabase(path, options, status, error);
    if (!database) {
        PrintErrorLine(error.original);
        return nullptr;
    }
    if (opened != nullptr) *opened = true;

    std::shared_ptr<CWallet> wallet(new CWallet(nullptr, name, std::move(database)), ReleaseToolWallet);
    WalletLoadResult result;
    try {
        bool first_run;
        result = wallet->LoadFromDatabase(first_run);
    } catch (const std::runtime_error&) {
        const std::string reason = wallet->GetWalletDatabase().WriteFailure();
        if (reason.empty()) {
            tinyformat::composeToStream(std::cerr, "Error loading %s. Is wallet being used by another process?\n",
                                        name);
        } else {
            PrintWriteFailure(create, path, reason);
        }
        return nullptr;
    }
    if (result != WalletLoadResult::OK) {
        const std::string reason = wallet->GetWalletDatabase().WriteFailure();
        wallet.reset();
        if (reason.empty()) {
            PrintLoadFailure(result, name);
        } else {
            PrintWriteFailure(create, path, reason);
        }
        return nullptr;
    }
    if (create) {
        try {
            SetUpNewWallet(*wallet);
        } catch (const std::exception&) {
            const std::string reason = wallet->GetWalletDatabase().WriteFailure();
            if (reason.empty()) throw;
            PrintWriteFailure(create, path, reason);
            return nullptr;
        }
    }
    return wallet;
}

void PrintWalletInfo(CWallet& wallet)
{
    WalletLock lock(wallet.GetWalletMutex());
    std::cout << "Wallet info\n===========\n";
    tinyformat::composeToStream(std::cout, "Name: %s\n", wallet.GetName());
    tinyformat::composeToStream(std::cout, "Format: %s\n", wallet.GetWalletDatabase().FormatName());
    tinyformat::composeToStream(std::cout, "Descriptors: %s\n",
                                wallet.IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS) ? "yes" : "no");
    tinyformat::composeToStream(std::cout, "Encrypted: %s\n", wallet.HasMasterKeys() ? "yes" : "no");
    tinyformat::composeToStream(std::cout, "HD (hd seed available): %s\n", wallet.HasHDKeyDerivation() ? "yes" : "no");
    tinyformat::composeToStream(std::cout, "Keypool Size: %u\n", wallet.CountKeyPoolKeys());
    tinyformat::composeToStream(std::cout, "Transactions: %zu\n", wallet.mapWallet.size());
    tinyformat::composeToStream(std::cout, "Address Book: %zu\n", wallet.m_address_book.size());
}

void PrintFilesystemError(const fs::filesystem_error& e)
{
    tinyformat::composeToStream(std::cerr, "Error: %s: %s\n", e.path1().string(), e.code().message());
}

namespace {

// What a create may add at a wallet path, less what stood there before. A create that
// fails takes back what it made, so that the next try starts where this one did.
class NewWalletFiles
{
public:
    explicit NewWalletFiles(const fs::path& path)
    {
        // The directories a create makes, outermost first.
        for (fs::path dir = path; !dir.empty() && !Exists(dir); dir = dir.parent_path()) {
            m_dirs.insert(m_dirs.begin(), dir);
        }
        for (const char* name : {"wallet.dat", "wallet.dat-journal", "db.log", ".walletlock", "database"}) {
            if (!Exists(path / name)) m_files.push_back(path / name);
        }
    }

    // Removes the new files only when this run made them (it opened the database, and so
    // held the wallet's lock); a directory goes only when it is empty.
    void Remove(bool files) const
    {
        boost::system::error_code ec;
        if (files) {
            for (const fs::path& file : m_files) fs::remove_all(file, ec);
        }
        for (auto it = m_dirs.rbegin(); it != m_dirs.rend(); ++it) fs::remove(*it, ec);
    }

private:
    static bool Exists(const fs::path& path)
    {
        boost::system::error_code ec;
        return fs::symlink_status(path, ec).type() != fs::file_not_found;
    }

    std::vector<fs::path> m_dirs;
    std::vector<fs::path> m_files;
};

bool CreateToolWallet(const std::string& name, const fs::path& path)
{
    const NewWalletFiles made(path);
    bool opened = false;
    bool ok = false;
    try {
        std::shared_ptr<CWallet> wallet = OpenToolWallet(name, path, true, &opened);
        if (wallet) {
            WalletDatabase& database = wallet->GetWalletDatabase();
            // The wallet is reported only once it is on disk.
            wallet->FlushWalletDatabase();
            if (database.WriteFailure().empty()) PrintWalletInfo(*wallet);
            wallet->CloseWalletDatabase();
            const std::string failure = database.WriteFailure();
            if (failure.empty()) {
                ok = true;
            } else {
                PrintWriteFailure(true, path, failure);
            }
        }
    } catch (const fs::filesystem_error& e) {
        PrintFilesystemError(e);
    } catch (const std::exception& e) {
        tinyformat::composeToStream(std::cerr, "Failed to create wallet '%s': %s\n", path.string(), e.what());
    }
    // No wallet was made: whatever the run left behind would only be called corrupt.
    if (!ok) made.Remove(opened);
    return ok;
}

bool RunCommand(const std::string& command, const std::string& name)
{
    const fs::path path = fs::absolute(fs::path(name), ResolveWalletDir());

    if (command == "create") return CreateToolWallet(name, path);
    if (command == "info") {
        std::shared_ptr<CWallet> wallet = OpenToolWallet(name, path, false);
        if (!wallet) return false;
        WalletDatabase& database = wallet->GetWalletDatabase();
        // The load writes too (the file's pages go out at the end): the wallet is reported
        // only once that is on disk.
        wallet->FlushWalletDatabase();
        if (database.WriteFailure().empty()) PrintWalletInfo(*wallet);
        wallet->CloseWalletDatabase();
        const std::string failure = database.WriteFailure();
        if (failure.empty()) return true;
        PrintWriteFailure(false, path, failure);
        return false;
    }
    if (command == "salvage") {
        BilingualText error;
        std::vector<BilingualText> warnings;
        const bool ok = WalletBatch::Recover(path, error, warnings, MakeScratchWalletFactory());
        // Skipped records are worth knowing about even when the salvage went through.
        for (const BilingualText& warning : warnings) PrintErrorLine(warning.original);
        if (!ok && !error.original.empty()) PrintErrorLine(error.original);
        return ok;
    }
    tinyformat::composeToStream(std::cerr, "Invalid command: %s\n", command);
    return false;
}

} // namespace

bool RunWalletToolCommand(const std::string& command, const std::string& name)
{
    try {
        return RunCommand(command, name);
    } catch (const fs::filesystem_error& e) {
        PrintFilesystemError(e);
        return false;
    }
}

} // namespace WalletTool
