// The life cycle of a host's wallets: verification of the configuration, loading,
// start with the periodic tasks, flushing, closing and unloading.
#include <wallet/lifecycle.h>

#include <logging.h>
#include <scheduler.h>
#include <util/system.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>

#include <chrono>
#include <set>

namespace {

// Start-up only opens wallets that are already on disk, so a name without a database ends as a
// failed open and not as a new file. The loop in VerifyConfiguredWallets passes true; the probe
// for the unnamed wallet and the later load pass use false, so the check isn't repeated.
DbOpenOptions ExistingWalletOptions(bool verify)
{
    DbOpenOptions options;
    options.must_exist = true;
    options.must_create = false;
    options.verify_on_open = verify;
    return options;
}

// "-walletdir" must name an existing directory by an absolute path; later readers see
// its canonical form.
bool VerifyWalletDirOption(interfaces::Chain& chain)
{
    if (!g_options.IsOptionSet("-walletdir")) return true;
    const std::string text = g_options.GetStringOption("-walletdir", "");
    const fs::path path(text);
    boost::system::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    // With the error code argument, canonical reports failure in ec instead of throwing. A path
    // that can't be resolved and one that isn't there get the same message.
    if (ec || !fs::exists(path)) {
        chain.showInitError(tinyformat::composeText(TranslateLiteral("Specified -walletdir \"%s\" does not exist"), text));
        return false;
    }
    if (!fs::is_directory(path)) {
        chain.showInitError(
            tinyformat::composeText(TranslateLiteral("Specified -walletdir \"%s\" is not a directory"), text));
        return false;
    }
    // Tested on the path as typed: the canonical form is always absolute and would pass every
    // time.
    if (!path.is_absolute()) {
        chain.showInitError(
            tinyformat::composeText(TranslateLiteral("Specified -walletdir \"%s\" is a relative path"), text));
        return false;
    }
    g_options.ForceOption("-walletdir", canonical.string());
    return true;
}

// Two spellings of one wallet (relative to the wallet directory or absolute, with a
// trailing separator, through a link) name the same database file, so both start-up passes
// compare names in the resolved form that opening the wallet uses.
fs::path ConfiguredWalletKey(const fs::path& wallet_dir, const std::string& name)
{
    // A relative name is joined to the wallet directory and an absolute one is kept. With "/w" as
    // the directory, "a" and "/w/a" both enter ResolvedPath as "/w/a".
    return fsbridge::ResolvedPath(fs::absolute(fs::path(name), wallet_dir));
}

void FlushIdleWalletDatabases()
{
    // Borrowed pointers, good only while the list below is in scope. The list is fetched anew on
    // each run, so wallets loaded or unloaded since the last run are accounted for.
    std::vector<WalletDatabase*> databases;
    // The list keeps the wallets alive while their databases are looked at.
    const std::vector<std::shared_ptr<CWallet>> wallets = GetLoadedWallets();
    for (const std::shared_ptr<CWallet>& wallet : wallets) databases.push_back(&wallet->GetWalletDatabase());
    FlushIdleDatabases(databases);
}

} // namespace

BilingualText JoinLines(const std::vector<BilingualText>& texts)
{
    BilingualText joined;
    for (size_t i = 0; i < texts.size(); ++i) {
        // The separator goes before each text but the first: two texts "a" and "b" give "a\nb",
        // and an empty list gives an empty text.
        if (i > 0) joined += UntranslatedText("\n");
        joined += texts[i];
    }
    return joined;
}

bool VerifyConfiguredWallets(interfaces::Chain& chain)
{
    // Has to come before ResolveWalletDir, because it replaces the option with the canonical path.
    if (!VerifyWalletDirOption(chain)) return false;
    const fs::path wallet_dir = ResolveWalletDir();
    LogMessage("Using wallet directory %s\n", wallet_dir.string());
    chain.showInitMessage(TranslateLiteral("Verifying wallet(s)...").translated);

    if (!g_options.IsOptionSet("-wallet")) {
        // An unnamed wallet at the top of the wallet directory counts as configured.
        DbOpenStatus status;
        BilingualText error;
        // A failed open is not reported here, since with nothing configured it is normal to have
        // no unnamed wallet. On success the setting becomes a list with one empty name.
        if (OpenNamedWalletDatabase("", ExistingWalletOptions(false), status, error)) {
            UniValue names(UniValue::VARR);
            names.push_back("");
            g_options.SetReadWriteSetting("wallet", names);
        }
    }

    std::set<fs::path> seen;
    for (const std::string& name : g_options.GetOptionList("-wallet")) {
        // The first spelling wins; a later one that resolves to the same key only causes a
        // warning.
        if (!seen.insert(ConfiguredWalletKey(wallet_dir, name)).second) {
            chain.showInitWarning(tinyformat::composeText(TranslateLiteral("Ignoring duplicate -wallet %s."), name));
            continue;
        }
        DbOpenStatus status;
        BilingualText error;
        // The returned database is a temporary, destroyed as soon as it has been tested, so the
        // load pass can open the file again.
        if (OpenNamedWalletDatabase(name, ExistingWalletOptions(true), status, error)) continue;
        if (status == DbOpenStatus::MISSING) {
            chain.showInitWarning(UntranslatedText(
                tinyformat::composeText("Skipping -wallet path that doesn't exist. %s\n", error.original)));
            continue;
        }
        // Any status other than MISSING stops start-up, while duplicates and missing paths let it
        // go on.
        chain.showInitError(error);
        return false;
    }
    return true;
}

bool LoadWalletsFromSettings(interfaces::Chain& chain)
{
    try {
        const fs::path wallet_dir = ResolveWalletDir();
        std::set<fs::path> seen;
        for (const std::string& name : g_options.GetOptionList("-wallet")) {
            // Verification has already warned about the duplicate.
            if (!seen.insert(ConfiguredWalletKey(wallet_dir, name)).second) continue;
            DbOpenStatus status;
            BilingualText error;
            std::vector<BilingualText> warnings;
            std::unique_ptr<WalletDatabase> database =
                OpenNamedWalletDatabase(name, ExistingWalletOptions(false), status, error);
            if (!database && status == DbOpenStatus::MISSING) continue;
            std::shared_ptr<CWallet> wallet =
                database ? CWallet::CreateAndLoad(chain, name, std::move(database), 0, error, warnings) : nullptr;
            if (!warnings.empty()) chain.showInitWarning(JoinLines(warnings));
            if (!wallet) {
                chain.showInitError(error);
                // Wallets added in earlier rounds stay in the registry.
                return false;
            }
            AddLoadedWallet(wallet);
        }
    } catch (const std::runtime_error& e) {
        chain.showInitError(UntranslatedText(e.what()));
        return false;
    }
    return true;
}

void StartLoadedWallets(CScheduler& scheduler, const OptionsManager& args)
{
    for (const std::shared_ptr<CWallet>& wallet : GetLoadedWallets()) wallet->CompleteStartup();
    // Switching this off drops only the idle flush; resending is scheduled regardless.
    if (args.GetBoolOption("-flushwallet", true)) {
        scheduler.scheduleEvery(FlushIdleWalletDatabases, std::chrono::milliseconds(500));
    }
    scheduler.scheduleEvery(ResendLoadedWalletsTransactions, std::chrono::milliseconds(1000));
}

void FlushLoadedWallets()
{
    for (const std::shared_ptr<CWallet>& wallet : GetLoadedWallets()) wallet->FlushWalletDatabase();
}

void CloseLoadedWallets()
{
    for (const std::shared_ptr<CWallet>& wallet : GetLoadedWallets()) wallet->CloseWalletDatabase();
}

void UnloadLoadedWallets()
{
    // This copy holds a reference to each wallet. Each one is moved out and popped before the
    // wait, because a reference left here would keep UnloadWalletAndWait from ever returning.
    std::vector<std::shared_ptr<CWallet>> wallets = GetLoadedWallets();
    while (!wallets.empty()) {
        std::shared_ptr<CWallet> wallet = std::move(wallets.back());
        wallets.pop_back();
        std::vector<BilingualText> ignored;
        // Without a choice for load_on_start the start-up setting stays as it is, so a shutdown
        // doesn't change which wallets load next time.
        RemoveLoadedWallet(wallet, std::nullopt, ignored);
        UnloadWalletAndWait(std::move(wallet));
    }
}
