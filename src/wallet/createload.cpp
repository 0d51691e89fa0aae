// Turning an opened wallet database into a working wallet for a host node, and loading
// and creating wallets by name.
#include <wallet/lifecycle.h>

#include <interfaces/chain.h>
#include <outputtype.h>
#include <util/error.h>
#include <util/moneystr.h>
#include <util/system.h>
#include <util/time.h>
#include <wallet/scan.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <algorithm>
#include <limits>
#include <mutex>

namespace {

// Opens wallets for a host node: by name through LoadNamedWallet and CreateNamedWallet, which open
// a database and hand it to CWallet::CreateAndLoad. That function reads the records, sets up a
// first run, applies the host's options, registers with the chain, catches up with blocks and
// notifies the load callbacks. Failures come back as a null wallet with the reason in the caller's
// error text, while lesser problems are appended to the warnings and loading goes on. Once a
// wallet is registered with the chain, a failure must also reset its notification handler, because
// the chain shares ownership of it.
const char* const CLIENT_NAME = "Tolvamere Core";

// Guards g_load_runner, which can be replaced while another thread is announcing a wallet.
std::mutex g_load_runner_mutex;
LoadCallbackRunner g_load_runner;

BilingualText Untranslated(const std::string& text)
{
    return UntranslatedText(text);
}

// "%s is set very high!" for the option, a blank and the explanation.
BilingualText HighValueWarning(const std::string& option, const char* explanation)
{
    return AmountTooHighWarning(option) + Untranslated(" ") + TranslateLiteral(explanation);
}

// The amount of an option that is set; false with the invalid-amount error otherwise.
bool ReadAmountOption(const std::string& name, CAmount& amount, BilingualText& error)
{
    // The name comes without its dash here, so "mintxfee" reads the option "-mintxfee", and the
    // error message gets the bare name. An unset option would be parsed as an empty text, which is
    // why the callers test IsOptionSet first.
    const std::string text = g_options.GetStringOption("-" + name, "");
    if (ParseCoinAmount(text, amount)) return true;
    error = InvalidAmountMessage(name, text);
    return false;
}

// The type an option names, none when it is unset or empty; false with the error when
// it names no type.
bool ReadOutputTypeOption(const std::string& name, const char* unknown_message, std::optional<OutputType>& type,
                          BilingualText& error)
{
    // ApplyWalletOptions passes the same variable for two options in turn. Without the reset, an
    // address type would carry over into an unset change type.
    type.reset();
    const std::string text = g_options.GetStringOption(name, "");
    if (text.empty()) return true;
    OutputType parsed;
    if (!OutputTypeFromName(text, parsed)) {
        error = tinyformat::composeText(TranslateLiteral(unknown_message), text);
        return false;
    }
    type = parsed;
    return true;
}

// The wallet options of the host's option manager; false with the error on a bad value.
bool ApplyWalletOptions(CWallet& wallet, interfaces::Chain& chain, BilingualText& error,
                        std::vector<BilingualText>& warnings)
{
    // The node's relay minimum is the floor that -paytxfee and -maxtxfee are compared with below,
    // and it earns a warning of its own when it is very high.
    const CTxFeeRate relay_rate = chain.relayMinFeeRate();

    std::optional<OutputType> type;
    if (!ReadOutputTypeOption("-addresstype", "Unknown address type '%s'", type, error)) return false;
    if (type) wallet.m_default_output_type = *type;
    if (!ReadOutputTypeOption("-changetype", "Unknown change type '%s'", type, error)) return false;
    if (type) wallet.m_change_output_type = *type;
    if (g_options.IsOptionSet("-mintxfee")) {
        CAmount amount = 0;
        if (!ReadAmountOption("mintxfee", amount, error)) return false;
        // Zero parses as an amount but is refused for this option, with the same message as an
        // unreadable value.
        if (amount == 0) {
            error = InvalidAmountMessage("mintxfee", g_options.GetStringOption("-mintxfee", ""));
            return false;
        }
        // The limit itself passes quietly: 1000000 gives no warning, 1000001 does. A high value is
        // still applied.
        if (amount > 1000000) {
            warnings.push_back(
                HighValueWarning("-mintxfee", "This is the minimum transaction fee you pay on every transaction."));
        }
        wallet.m_minimum_fee_rate = CTxFeeRate(amount);
    }
    if (g_options.IsOptionSet("-maxapsfee")) {
        CAmount amount = 0;
        // The text "-1" is matched before parsing and stored as the raw amount -1, not as minus
        // one whole coin. It is also below the warning limit, so it passes without a message.
        if (g_options.GetStringOption("-maxapsfee", "") == "-1") {
            amount = -1;
        } else if (!ReadAmountOption("maxapsfee", amount, error)) {
            return false;
        }
        if (amount > 10000) {
            warnings.push_back(HighValueWarning(
                "-maxapsfee", "This is the maximum transaction fee you pay (in addition to the normal fee) to "
                              "prioritize partial spend avoidance over regular coin selection."));
        }
        wallet.m_max_partial_spend_fee = amount;
    }
    if (g_options.IsOptionSet("-fallbackfee")) {
        CAmount amount = 0;
        if (!ReadAmountOption("fallbackfee", amount, error)) return false;
        if (amount > 1000000) {
            warnings.push_back(HighValueWarning(
                "-fallbackfee", "This is the transaction fee you may pay when fee estimates are not available."));
        }
        wallet.m_fallback_fee_rate = CTxFeeRate(amount);
    }
    // Runs whether or not the option was given, so the flag also follows the wallet's default
    // rate. A rate that yields no fee for 1000 bytes, as with -fallbackfee=0, turns the fallback
    // off.
    wallet.m_fallback_fee_allowed = wallet.m_fallback_fee_rate.FeeForSize(1000) != 0;
    if (g_options.IsOptionSet("-discardfee")) {
        CAmount amount = 0;
        if (!ReadAmountOption("discardfee", amount, error)) return false;
        if (amount > 1000000) {
            warnings.push_back(HighValueWarning(
                "-discardfee",
                "This is the transaction fee you may discard if change is smaller than dust at this level"));
        }
        wallet.m_discard_fee_rate = CTxFeeRate(amount);
    }
    if (g_options.IsOptionSet("-paytxfee")) {
        CAmount amount = 0;
        if (!ReadAmountOption("paytxfee", amount, error)) return false;
        if (amount > 1000000) {
            warnings.push_back(
                HighValueWarning("-paytxfee", "This is the transaction fee you will pay if you send a transaction."));
        }
        wallet.m_user_fee_rate = CTxFeeRate(amount, 1000, 0);
        // A rate equal to the relay minimum is accepted; only a lower one fails the load.
        if (wallet.m_user_fee_rate < relay_rate) {
            error = tinyformat::composeText(TranslateLiteral("Invalid amount for -paytxfee=<amount>: '%s' (must be at least %s)"),
                                            g_options.GetStringOption("-paytxfee", ""), relay_rate.ToText());
            return false;
        }
    }
    if (g_options.IsOptionSet("-maxtxfee")) {
        CAmount amount = 0;
        if (!ReadAmountOption("maxtxfee", amount, error)) return false;
        if (amount > 100000000) {
            warnings.push_back(
                TranslateLiteral("-maxtxfee is set very high! Fees this large could be paid on a single transaction."));
        }
        // The cap is an absolute fee, so it is turned into a rate by spreading it over 1000 bytes.
        // A cap that could not pay the relay minimum for a transaction of that size is refused.
        if (CTxFeeRate(amount, 1000, 0) < relay_rate) {
            error = tinyformat::composeText(
                TranslateLiteral("Invalid amount for -maxtxfee=<amount>: '%s' (must be at least the minrelay fee of %s "
                                 "to prevent stuck transactions)"),
                g_options.GetStringOption("-maxtxfee", ""), relay_rate.ToText());
            return false;
        }
        wallet.m_max_tx_fee = amount;
    }
    if (relay_rate.FeeForSize(1000) > 1000000) {
        warnings.push_back(
            HighValueWarning("-minrelaytxfee", "The wallet will avoid paying less than the minimum relay fee."));
    }
    wallet.m_target_confirmations = static_cast<unsigned int>(g_options.GetIntOption("-txconfirmtarget", 6));
    wallet.m_spend_unconfirmed_change = g_options.GetBoolOption("-spendzeroconfchange", true);
    wallet.m_opt_in_rbf = g_options.GetBoolOption("-walletrbf", false);
    return true;
}

// Key generation of a new wallet's active managers (a descriptor wallet gets its
// descriptors instead); the caller holds the wallet lock.
bool SetUpKeyGeneration(CWallet& wallet)
{
    // Descriptor wallets always report success here. For the others the first manager that fails
    // ends the loop, and the managers before it keep what they have generated.
    if (wallet.IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) {
        wallet.SetupDescriptorScriptPubKeyMans();
        return true;
    }
    for (ScriptPubKeyMan* manager : wallet.ListActiveScriptPubKeyMans()) {
        if (!manager->InitKeyGeneration(false)) return false;
    }
    return true;
}

// Brings a wallet attached at `tip` up to date from `start`; false with the error.
bool RescanAtLoad(CWallet& wallet, interfaces::Chain& chain, int start, int tip, BilingualText& error)
{
    if (chain.isPruned()) {
        // Walks down from the tip while the block below still has its data, stopping at the start
        // height. With data for blocks 500 to 1000 and a start of 400, it stops at 500, which is
        // above 400, so the load fails. With a start of 600 it stops at 600 and the scan can go
        // ahead.
        int height = tip;
        while (height > 0 && chain.hasBlockDataAt(height - 1) && height != start) --height;
        if (height > start) {
            error = TranslateLiteral("Prune: last wallet synchronisation goes beyond pruned data. You need to "
                                     "-reindex (download the whole blockchain again in case of pruned node)");
            return false;
        }
    }
    chain.showInitMessage(TranslateLiteral("Rescanning...").translated);
    // Logged before the key times below can change the start, so the scan may cover fewer blocks
    // than this line says.
    wallet.LogWithWalletName("Rescanning last %i blocks (from block %i)...\n", tip - start, start);

    const std::set<ScriptPubKeyMan*> managers = wallet.ListAllScriptPubKeyMans();
    if (!managers.empty()) {
        // No block from before the oldest key can hold anything for the wallet, so the scan may
        // begin near that key's time, with RESCAN_TIME_WINDOW as a margin for inexact block times.
        // When no block qualifies, or the wallet has no managers, the start stays as it was.
        int64_t earliest = std::numeric_limits<int64_t>::max();
        for (const ScriptPubKeyMan* manager : managers) earliest = std::min(earliest, manager->FirstKeyTime());
        const std::optional<int> first = chain.firstBlockAtOrAfter(earliest - RESCAN_TIME_WINDOW, start);
        if (first) start = *first;
    }

    {
        RescanReservation reserver(wallet);
        // A reservation that cannot be had and a scan that ends in any state other than COMPLETED
        // give the same error. The enclosing block destroys the reserver before the chain position
        // is written.
        if (!reserver.TryReserve() ||
            wallet.ScanBlocksForTransactions(chain.blockHashAtHeight(start), start, std::nullopt, reserver, true)
                    .status != ScanStatus::COMPLETED) {
            error = TranslateLiteral("Failed to rescan the wallet during initialization");
            return false;
        }
    }
    // Reached only after a completed scan, so a failed one does not record the tip as the wallet's
    // position.
    wallet.chainStateWritten(chain.tipLocator());
    wallet.GetWalletDatabase().CountUpdate();
    return true;
}

} // namespace

// Replaces the runner for later notifications. A notification already under way works on its own
// copy and keeps using the former one.
void SetLoadCallbackRunner(LoadCallbackRunner runner)
{
    std::lock_guard<std::mutex> lock(g_load_runner_mutex);
    g_load_runner = std::move(runner);
}

// Copies the runner under the mutex and calls it after the mutex is released, so a callback may
// itself call SetLoadCallbackRunner without deadlocking. With no runner set, the load callbacks
// are not run at all.
void NotifyWalletLoaded(const std::shared_ptr<CWallet>& wallet)
{
    LoadCallbackRunner runner;
    {
        std::lock_guard<std::mutex> lock(g_load_runner_mutex);
        runner = g_load_runner;
    }
    if (!runner) return;
    ForEachLoadCallback([&](const LoadWalletFn& callback) { runner(callback, wallet); });
}

// Takes over the database and returns a wallet that is registered with the chain and up to date
// with its tip, but not yet in the list of loaded wallets: the callers do that with
// AddLoadedWallet and then call CompleteStartup. The creation flags take effect on a first run;
// for an existing wallet only WALLET_FLAG_DISABLE_PRIVATE_KEYS is looked at, and it makes the load
// fail.
std::shared_ptr<CWallet> CWallet::CreateAndLoad(interfaces::Chain& chain, const std::string& name,
                                                std::unique_ptr<WalletDatabase> database,
                                                uint64_t wallet_creation_flags, BilingualText& error,
                                                std::vector<BilingualText>& warnings)
{
    // Read now because the database is moved into the wallet below, while the messages still need
    // its file name.
    const std::string wallet_file = database->DatabaseFileName();
    chain.showInitMessage(TranslateLiteral("Loading wallet...").translated);
    const int64_t start_millis = CurrentTimeMillis();
    // The shared pointer carries its own deleter, so the early returns below also dispose of the
    // wallet through ReleaseWalletObject.
    std::shared_ptr<CWallet> wallet(new CWallet(&chain, name, std::move(database)), ReleaseWalletObject);

    bool first_run = true;
    switch (wallet->LoadFromDatabase(first_run)) {
    case WalletLoadResult::OK:
        break;
    case WalletLoadResult::CORRUPT:
        error = tinyformat::composeText(TranslateLiteral("Error loading %s: Wallet corrupted"), wallet_file);
        return nullptr;
    // The one problem that does not end the load: the keys were all read, so the wallet opens with
    // a warning.
    case WalletLoadResult::DAMAGED_RECORDS:
        warnings.push_back(tinyformat::composeText(
            TranslateLiteral("Error reading %s! All keys read correctly, but transaction data or address book "
                             "entries might be missing or incorrect."),
            wallet_file));
        break;
    case WalletLoadResult::TOO_NEW:
        error = tinyformat::composeText(TranslateLiteral("Error loading %s: Wallet requires newer version of %s"),
                                        wallet_file, CLIENT_NAME);
        return nullptr;
    case WalletLoadResult::NEEDS_REWRITE:
        error = tinyformat::composeText(TranslateLiteral("Wallet needed to be rewritten: restart %s to complete"),
                                        CLIENT_NAME);
        return nullptr;
    default:
        error = tinyformat::composeText(TranslateLiteral("Error loading %s"), wallet_file);
        return nullptr;
    }

    if (first_run) {
        wallet->RaiseMinVersion(FEATURE_LATEST);
        wallet->AddWalletFlags(wallet_creation_flags);
        if (!(wallet_creation_flags & WALLET_FLAG_DESCRIPTORS)) wallet->SetupLegacyScriptPubKeyManIfNone();
        // Wallets without private keys and blank wallets get no keys here. CreateNamedWallet
        // relies on this: it marks a wallet with a passphrase as blank, so that its keys are
        // generated only after encryption.
        if (!(wallet_creation_flags & (WALLET_FLAG_DISABLE_PRIVATE_KEYS | WALLET_FLAG_BLANK_WALLET))) {
            WalletLock lock(wallet->m_wallet_mutex);
            if (!SetUpKeyGeneration(*wallet)) {
                error = TranslateLiteral("Unable to generate initial keys");
                return nullptr;
            }
        }
        // A new wallet has no history to look for, so it starts from the current tip instead of
        // having the whole chain scanned.
        wallet->chainStateWritten(chain.tipLocator());
    } else if (wallet_creation_flags & WALLET_FLAG_DISABLE_PRIVATE_KEYS) {
        error = tinyformat::composeText(
            TranslateLiteral("Error loading %s: Private keys can only be disabled during creation"), wallet_file);
        return nullptr;
    } else if (wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        for (const ScriptPubKeyMan* manager : wallet->ListActiveScriptPubKeyMans()) {
            if (!manager->HoldsPrivateKeys()) continue;
            warnings.push_back(tinyformat::composeText(
                TranslateLiteral("Warning: Private keys detected in wallet {%s} with disabled private keys"),
                wallet_file));
            // One warning is enough, however many managers hold private keys.
            break;
        }
    }

    // Comes before the registration with the chain, so a plain null return is enough to let go of
    // the wallet.
    if (!ApplyWalletOptions(*wallet, chain, error, warnings)) return nullptr;

    wallet->LogWithWalletName("Wallet completed loading in %15dms\n", CurrentTimeMillis() - start_millis);
    wallet->RefillKeyPools(0);

    // Held from before the registration until the return, and so also during the rescan and the
    // load callbacks. Being declared after the wallet pointer, the lock is released before that
    // pointer lets go of the wallet that owns the mutex.
    WalletLock lock(wallet->m_wallet_mutex);
    wallet->m_notifications_handler = chain.registerNotifications(wallet);
    // The chain holds the wallet while it is registered; a wallet that fails from here
    // on must let go of its registration, or it would never be released.
    const auto fail = [&wallet] {
        wallet->m_notifications_handler.reset();
        return nullptr;
    };

    // Zero means a scan from the first block. It stays zero with -rescan, when no locator is
    // stored, and when the locator has no fork point with the chain. Otherwise it is the height
    // where the stored position meets the present chain: a wallet last at block 100 on a branch
    // that split off at 95 resumes from 95.
    int rescan_height = 0;
    if (!g_options.GetBoolOption("-rescan", false)) {
        WalletBatch batch(*wallet->m_wallet_database);
        interfaces::BlockLocator locator;
        if (batch.GetBestBlockLocator(locator)) rescan_height = chain.locatorForkHeight(locator).value_or(0);
    }

    if (const std::optional<int> tip_height = chain.tipHeight()) {
        wallet->SetLastBlockProcessed(*tip_height, chain.blockHashAtHeight(*tip_height));
        // Equal heights mean that nothing was missed, and the scan is skipped.
        if (rescan_height != *tip_height && !RescanAtLoad(*wallet, chain, rescan_height, *tip_height, error)) {
            return fail();
        }
    } else {
        // A chain without a tip has nothing to scan, so height -1 with a null hash marks that no
        // block has been processed.
        wallet->SetLastBlockProcessed(-1, uint256());
    }

    NotifyWalletLoaded(wallet);
    // Set only after the rescan and the callbacks. While it is false, CommitTransaction records a
    // transaction but returns before submitting it to the mempool.
    wallet->m_broadcast_enabled = g_options.GetBoolOption("-walletbroadcast", true);

    wallet->LogWithWalletName("setKeyPool.size() = %u\n", wallet->CountKeyPoolKeys());
    wallet->LogWithWalletName("mapWallet.size() = %u\n", static_cast<unsigned int>(wallet->mapWallet.size()));
    wallet->LogWithWalletName("m_address_book.size() = %u\n", static_cast<unsigned int>(wallet->m_address_book.size()));
    return wallet;
}

// ---- By name

std::shared_ptr<CWallet> LoadNamedWallet(interfaces::Chain& chain, const std::string& name,
                                         std::optional<bool> load_on_start, const DbOpenOptions& options,
                                         DbOpenStatus& status, BilingualText& error,
                                         std::vector<BilingualText>& warnings)
{
    {
        std::lock_guard<std::mutex> lock(g_loading_wallet_mutex);
        // The insert fails when the name is already in the set, so a second load of the same
        // wallet is turned away while the first is running. That early return leaves the name in
        // place, since it belongs to the other call.
        if (!g_loading_wallet_names.insert(name).second) {
            error = TranslateLiteral("Wallet already being loading.");
            status = DbOpenStatus::LOAD_FAILED;
            return nullptr;
        }
    }
    std::shared_ptr<CWallet> result;
    try {
        std::unique_ptr<WalletDatabase> database = OpenNamedWalletDatabase(name, options, status, error);
        if (!database) {
            // The old text is read before the assignment, so the specific cause follows the
            // general sentence. The status stays as the database open reported it, whereas
            // CreateNamedWallet replaces it with VERIFY_FAILED.
            error = Untranslated("Wallet file verification failed.") + Untranslated(" ") + error;
        } else if (std::shared_ptr<CWallet> wallet = CWallet::CreateAndLoad(
                       chain, name, std::move(database), options.creation_flags, error, warnings)) {
            // The wallet joins the loaded list before its startup is completed and before the
            // load-on-start choice is stored, so a load that failed earlier never changes that
            // setting.
            AddLoadedWallet(wallet);
            wallet->CompleteStartup();
            ApplyStartupSettingChoice(chain, name, load_on_start, warnings);
            result = std::move(wallet);
        } else {
            error = Untranslated("Wallet loading failed.") + Untranslated(" ") + error;
            status = DbOpenStatus::LOAD_FAILED;
        }
    } catch (const std::runtime_error& e) {
        error = Untranslated(e.what());
        status = DbOpenStatus::LOAD_FAILED;
        result.reset();
    }
    {
        std::lock_guard<std::mutex> lock(g_loading_wallet_mutex);
        // Reached after a success, a reported failure and a caught runtime error alike, so the
        // name can be loaded again.
        g_loading_wallet_names.erase(name);
    }
    return result;
}

std::shared_ptr<CWallet> CreateNamedWallet(interfaces::Chain& chain, const std::string& name,
                                           std::optional<bool> load_on_start, const DbOpenOptions& options,
                                           DbOpenStatus& status, BilingualText& error,
                                           std::vector<BilingualText>& warnings)
{
    // A copy, because the blank flag may be added below. The caller's own flags stay in the
    // options and later tell whether a blank wallet was really asked for.
    uint64_t flags = options.creation_flags;
    if (flags & WALLET_FLAG_DESCRIPTORS) {
        error = Untranslated("Descriptor wallets not supported.") + Untranslated(" ") + error;
        status = DbOpenStatus::CREATE_FAILED;
        return nullptr;
    }
    const bool with_passphrase = !options.creation_passphrase.empty();
    // Keeps CreateAndLoad from generating keys while the wallet is still unencrypted.
    if (with_passphrase) flags |= WALLET_FLAG_BLANK_WALLET;
    // Refused before the database exists, so that no empty wallet file blocks a retry.
    if (with_passphrase && (flags & WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        error = TranslateLiteral("Passphrase provided but private keys are disabled. A passphrase is only used to "
                                 "encrypt private keys, so cannot be used for wallets with private keys disabled.");
        status = DbOpenStatus::CREATE_FAILED;
        return nullptr;
    }

    std::unique_ptr<WalletDatabase> database = OpenNamedWalletDatabase(name, options, status, error);
    if (!database) {
        error = Untranslated("Wallet file verification failed.") + Untranslated(" ") + error;
        status = DbOpenStatus::VERIFY_FAILED;
        return nullptr;
    }
    std::shared_ptr<CWallet> wallet = CWallet::CreateAndLoad(chain, name, std::move(database), flags, error, warnings);
    if (!wallet) {
        error = Untranslated("Wallet creation failed.") + Untranslated(" ") + error;
        status = DbOpenStatus::CREATE_FAILED;
        return nullptr;
    }
    // The wallet is registered with the chain by now; a failure lets go of it.
    const auto fail = [&](const char* message, DbOpenStatus failure) {
        error = TranslateLiteral(message);
        status = failure;
        wallet->m_notifications_handler.reset();
        return nullptr;
    };
    if (with_passphrase) {
        if (!wallet->EncryptWithPassphrase(options.creation_passphrase)) {
            return fail("Error: Wallet created but failed to encrypt.", DbOpenStatus::ENCRYPT_FAILED);
        }
        // Tests the caller's flags, not the local copy, which has the blank flag whenever there is
        // a passphrase. A wallet requested as blank stays encrypted and without keys.
        if (!(options.creation_flags & WALLET_FLAG_BLANK_WALLET)) {
            // Key generation needs the unlocked wallet, so the order is encrypt, unlock, generate,
            // lock. The wallet is handed out locked, and its user must give the passphrase before
            // spending.
            if (!wallet->UnlockWithPassphrase(options.creation_passphrase)) {
                return fail("Error: Wallet was encrypted but could not be unlocked", DbOpenStatus::ENCRYPT_FAILED);
            }
            {
                WalletLock lock(wallet->GetWalletMutex());
                if (!SetUpKeyGeneration(*wallet)) {
                    return fail("Unable to generate initial keys", DbOpenStatus::CREATE_FAILED);
                }
            }
            wallet->LockWallet();
        }
    }
    // Comes after encryption and key generation, so a wallet that failed either step is never
    // listed as loaded.
    AddLoadedWallet(wallet);
    wallet->CompleteStartup();
    ApplyStartupSettingChoice(chain, name, load_on_start, warnings);
    status = DbOpenStatus::OK;
    return wallet;
}
