// Loading a wallet from its database, the process's registry of loaded wallets, and the
// host's start-up setting.
#include <wallet/load.h>

#include <interfaces/handler.h>
#include <mweb/mweb_wallet.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <cassert>
#include <list>

namespace {

// The leading byte 4 is the length of the four letters after it. LoadFromDatabase passes this
// prefix to the database rewrite.
const char* const POOL_RECORD_PREFIX = "\x04pool";

// The registry of loaded wallets and their load callbacks.
std::recursive_mutex g_wallet_list_mutex;
// Holds one reference per loaded wallet, in the order of loading and without duplicates. Read and
// changed only under g_wallet_list_mutex.
std::vector<std::shared_ptr<CWallet>> g_loaded_wallets;
// A list and not a vector: the handler from HandleLoadWallet keeps an iterator to its entry, which
// must stay valid while other entries come and go.
std::list<LoadWalletFn> g_load_callbacks;
size_t g_load_callback_count = 0;

std::mutex g_release_mutex;
std::condition_variable g_release_cv;
// Names whose unloading is being waited for, guarded by g_release_mutex. UnloadWalletAndWait puts
// a name in and ReleaseWalletObject takes it out.
std::set<std::string> g_unloading_wallet_names;

// A stored transaction seen through the record reader's eyes.
class TxLoadView final : public WalletTxLoadView
{
public:
    // Keeps a reference only, so a view must not outlive the transaction it was made for.
    explicit TxLoadView(CWalletTx& wtx) : m_wtx(wtx) {}
    void ReadFromStream(CDataStream& value) override { m_wtx.ReadFromStream(value); }
    uint256 GetHash() const override { return m_wtx.GetHash(); }
    bool HasMWEBInfo() const override { return m_wtx.m_mweb_info.has_value(); }
    bool HasCanonicalInputsOrOutputs() const override { return m_wtx.HasCanonicalInputsOrOutputs(); }
    unsigned int GetTimeReceivedIsTxTime() const override { return m_wtx.m_time_received_is_tx_time; }
    void SetTimeReceivedIsTxTime(unsigned int value) override { m_wtx.m_time_received_is_tx_time = value; }
    int64_t GetOrderPos() const override { return m_wtx.m_order_pos; }

private:
    CWalletTx& m_wtx;
};

} // namespace

std::mutex g_loading_wallet_mutex;
std::set<std::string> g_loading_wallet_names;

// ---- What the record reader hands to a wallet

WalletRecordLoader::WalletRecordLoader(CWallet& wallet) : m_wallet(wallet) {}

// The lock stays held after the call returns, with no scope object to free it, so the caller has
// to match each call with UnlockWallet.
void WalletRecordLoader::LockWallet()
{
    m_wallet.AcquireWalletLock();
}

void WalletRecordLoader::UnlockWallet()
{
    m_wallet.ReleaseWalletLock();
}

void WalletRecordLoader::WalletLogLine(const std::string& text)
{
    // The text goes in as an argument, so a percent sign in it isn't taken for a format directive.
    m_wallet.LogWithWalletName("%s", text);
}

void WalletRecordLoader::SetWalletVersion(int version)
{
    m_wallet.SetWalletVersion(version);
}

void WalletRecordLoader::LoadAddressLabel(const DestinationVariant& dest, const std::string& label)
{
    m_wallet.LoadAddressLabel(dest, label);
}

void WalletRecordLoader::LoadAddressPurpose(const DestinationVariant& dest, const std::string& purpose)
{
    m_wallet.LoadAddressPurpose(dest, purpose);
}

void WalletRecordLoader::RestoreDestinationData(const DestinationVariant& dest, const std::string& key,
                                                const std::string& value)
{
    m_wallet.RestoreDestinationData(dest, key, value);
}

bool WalletRecordLoader::LoadTxRecord(const uint256& id, const std::function<bool(WalletTxLoadView&)>& fill)
{
    // The view lives on the stack of this callback, so fill must not keep a pointer to it. Its
    // result goes back to the wallet unchanged.
    return m_wallet.LoadTxRecord(id, [&fill](CWalletTx& wtx, bool) {
        TxLoadView view(wtx);
        return fill(view);
    });
}

void WalletRecordLoader::RestoreMWEBCoin(const mw::Coin& coin)
{
    m_wallet.GetMWEBWallet().RestoreCoin(coin);
}

bool WalletRecordLoader::LoadMasterKey(unsigned int id, const CMasterKey& master_key)
{
    return m_wallet.LoadMasterKey(id, master_key);
}

void WalletRecordLoader::LoadOrderPosNext(int64_t position)
{
    m_wallet.LoadOrderPosNext(position);
}

bool WalletRecordLoader::ApplyLoadedWalletFlags(uint64_t flags)
{
    return m_wallet.ApplyLoadedWalletFlags(flags);
}

void WalletRecordLoader::AddLoadedDescriptor(const uint256& id, const WalletDescriptor& descriptor)
{
    m_wallet.AddLoadedDescriptorScriptPubKeyMan(id, descriptor);
}

LegacyKeyLoader& WalletRecordLoader::ObtainLegacyKeyLoader()
{
    LegacyScriptPubKeyMan* legacy = m_wallet.ObtainLegacyScriptPubKeyMan();
    // A descriptor wallet has no legacy manager; its legacy records are refused.
    if (legacy == nullptr) throw std::runtime_error("legacy key record in a descriptor wallet");
    return *legacy;
}

// Unlike ObtainLegacyKeyLoader, which returns a reference and must throw when there is no manager,
// this form can answer with null.
LegacyKeyLoader* WalletRecordLoader::GetLegacyKeyLoaderIfAny()
{
    return m_wallet.GetLegacyScriptPubKeyManIfAny();
}

bool WalletRecordLoader::ActivateScriptPubKeyMan(const uint256& id, OutputType type, bool internal)
{
    // Managers are found by id, so the one named here must have been added before its activation
    // record is handled; otherwise the caller gets false.
    if (m_wallet.FindScriptPubKeyManById(id) == nullptr) return false;
    m_wallet.ActivateScriptPubKeyMan(id, type, internal);
    return true;
}

bool WalletRecordLoader::ApplyDescriptorCache(const uint256& id, const DescriptorKeyCache& cache)
{
    // A dynamic_cast of null is null, so an unknown id and a manager of another kind both end in
    // the false return below.
    auto* manager = dynamic_cast<DescriptorScriptPubKeyMan*>(m_wallet.FindScriptPubKeyManById(id));
    if (manager == nullptr) return false;
    manager->ApplyDescriptorCache(cache);
    return true;
}

bool WalletRecordLoader::RestoreDescriptorKey(const uint256& id, const KeyId& key_id, const CKey& key)
{
    auto* manager = dynamic_cast<DescriptorScriptPubKeyMan*>(m_wallet.FindScriptPubKeyManById(id));
    if (manager == nullptr) return false;
    return manager->RestoreKey(key_id, key);
}

bool WalletRecordLoader::RestoreEncryptedDescriptorKey(const uint256& id, const KeyId& key_id, const CPubKey& pubkey,
                                                       const std::vector<unsigned char>& crypted_secret)
{
    auto* manager = dynamic_cast<DescriptorScriptPubKeyMan*>(m_wallet.FindScriptPubKeyManById(id));
    if (manager == nullptr) return false;
    return manager->RestoreEncryptedKey(key_id, pubkey, crypted_secret);
}

bool WalletRecordLoader::UsesLegacyKeyManager()
{
    return m_wallet.UsesLegacyKeyManager();
}

void WalletRecordLoader::LoadMWEBKeychainOfActiveManager()
{
    // Only the external MWEB manager is asked; without an active one nothing happens.
    if (ScriptPubKeyMan* manager = m_wallet.FindActiveScriptPubKeyMan(OutputType::MWEB, false)) {
        manager->LoadMWEBKeychain();
    }
}

bool WalletRecordLoader::RewriteTransaction(const uint256& id, WalletBatch& batch)
{
    const CWalletTx* wtx = m_wallet.FindWalletTransaction(id);
    if (wtx == nullptr) return false;
    // Writes the copy held in memory through the caller's batch, so the write belongs to that
    // batch. False means that the wallet has no transaction with this id.
    batch.PutTransaction(*wtx);
    return true;
}

WalletLoadResult WalletRecordLoader::RenumberTransactionOrder()
{
    return m_wallet.RenumberTransactionOrder();
}

void WalletRecordLoader::UpgradeKeyOriginMetadata()
{
    m_wallet.UpgradeKeyOriginMetadata();
}

ScratchWalletHolder::ScratchWalletHolder() : m_scratch(std::make_unique<CWallet>(nullptr, "", NewDummyWalletDatabase())) {}

// Defined here, where CWallet is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
ScratchWalletHolder::~ScratchWalletHolder() = default;

// Bases are built in the order of their declaration, so the holder has made the wallet before the
// loader binds a reference to it. With the bases swapped, m_scratch would be read before it is
// constructed.
ScratchWallet::ScratchWallet() : WalletRecordLoader(*m_scratch) {}

ScratchWalletFactory MakeScratchWalletFactory()
{
    // Each call builds a new wallet, so records tried on one leave nothing behind in the next.
    return [] { return std::make_unique<ScratchWallet>(); };
}

// ---- One wallet

WalletLoadResult CWallet::LoadFromDatabase(bool& first_run)
{
    WalletLock lock(m_wallet_mutex);
    first_run = false;
    WalletRecordLoader loader(*this);
    WalletLoadResult result;
    {
        // The inner scope ends the batch before the database is rewritten below.
        WalletBatch batch(*m_wallet_database);
        result = batch.LoadWallet(loader);
    }
    if (result == WalletLoadResult::NEEDS_REWRITE) {
        if (m_wallet_database->Rewrite(POOL_RECORD_PREFIX)) {
            // The managers write their records again only after the database rewrite succeeded.
            // The result stays NEEDS_REWRITE either way, so the caller still learns of it.
            for (const auto& [id, manager] : m_spk_managers_by_id) manager->RewriteRecords();
        }
    }
    // No managers alone doesn't mean a new wallet: one without private keys or one created blank
    // may be empty too. Zero managers and neither flag gives true; zero managers with the blank
    // flag gives false. This is worked out whatever the result was, so the caller has to look at
    // the result as well.
    first_run = m_spk_managers_by_id.empty() && !IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS) &&
                !IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET);
    if (first_run) assert(m_external_spk_managers.empty() && m_internal_spk_managers.empty());
    return result;
}

void CWallet::CompleteStartup()
{
    WalletLock lock(m_wallet_mutex);
    // The wallet's own unconfirmed transactions are submitted before the mempool's content is
    // requested. Both steps happen under the wallet lock.
    ResubmitUnconfirmedTransactions();
    chain().requestMempoolTransactions(*this);
}

// ---- The registry

bool AddLoadedWallet(const std::shared_ptr<CWallet>& wallet)
{
    std::lock_guard<std::recursive_mutex> lock(g_wallet_list_mutex);
    assert(wallet);
    for (const auto& loaded : g_loaded_wallets) {
        // Compares objects and not names; a second wallet object with the same name would be
        // added.
        if (loaded == wallet) return false;
    }
    g_loaded_wallets.push_back(wallet);
    wallet->ConnectScriptPubKeyManSignals();
    wallet->NotifyAddressAvailabilityChanged();
    return true;
}

bool RemoveLoadedWallet(const std::shared_ptr<CWallet>& wallet, std::optional<bool> load_on_start,
                        std::vector<BilingualText>& warnings)
{
    assert(wallet);
    interfaces::Chain& chain = wallet->chain();
    const std::string name = wallet->GetName();
    // Done before the list lock is taken, and also when the wallet turns out not to be listed.
    wallet->m_notifications_handler.reset();

    std::lock_guard<std::recursive_mutex> lock(g_wallet_list_mutex);
    const auto it = std::find(g_loaded_wallets.begin(), g_loaded_wallets.end(), wallet);
    if (it == g_loaded_wallets.end()) return false;
    // The caller must pass a pointer of its own and not a reference to the list's element, which
    // this erase would invalidate.
    g_loaded_wallets.erase(it);
    ApplyStartupSettingChoice(chain, name, load_on_start, warnings);
    return true;
}

bool RemoveLoadedWalletNoWarnings(const std::shared_ptr<CWallet>& wallet, std::optional<bool> load_on_start)
{
    std::vector<BilingualText> warnings;
    // The result tells only whether the wallet was listed; a setting that couldn't be updated
    // doesn't show in it.
    return RemoveLoadedWallet(wallet, load_on_start, warnings);
}

std::vector<std::shared_ptr<CWallet>> GetLoadedWallets()
{
    std::lock_guard<std::recursive_mutex> lock(g_wallet_list_mutex);
    // A copy, so callers can walk it without the lock while the registry changes. Each copied
    // pointer keeps its wallet alive, and a caller that holds on to one delays that wallet's
    // unloading.
    return g_loaded_wallets;
}

std::shared_ptr<CWallet> FindLoadedWallet(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> lock(g_wallet_list_mutex);
    for (const auto& wallet : g_loaded_wallets) {
        // Exact comparison of names: "a" doesn't find a wallet that was loaded under its absolute
        // path.
        if (wallet->GetName() == name) return wallet;
    }
    return nullptr;
}

std::unique_ptr<interfaces::Handler> HandleLoadWallet(LoadWalletFn load_wallet)
{
    std::lock_guard<std::recursive_mutex> lock(g_wallet_list_mutex);
    const auto it = g_load_callbacks.emplace(g_load_callbacks.end(), std::move(load_wallet));
    ++g_load_callback_count;
    // The callback stays registered until this cleanup runs. It takes the lock itself, as it may
    // run on another thread and long after this call.
    return interfaces::MakeCleanupHandler([it] {
        std::lock_guard<std::recursive_mutex> inner(g_wallet_list_mutex);
        g_load_callbacks.erase(it);
        --g_load_callback_count;
    });
}

void ForEachLoadCallback(const std::function<void(const LoadWalletFn& callback)>& run)
{
    std::lock_guard<std::recursive_mutex> lock(g_wallet_list_mutex);
    // The mutex is recursive, so a callback may use the registry from this thread. It must not
    // drop its own handler here, since the loop would then step on from an erased entry.
    for (const LoadWalletFn& callback : g_load_callbacks) run(callback);
}

void UnloadWalletAndWait(std::shared_ptr<CWallet>&& wallet)
{
    const std::string name = wallet->GetName();
    {
        std::lock_guard<std::mutex> lock(g_release_mutex);
        // The name must be in the set before the reference is dropped: the release may run inside
        // reset() below, and a name inserted after that would never be erased. The assertion
        // allows one unload per name at a time.
        const bool inserted = g_unloading_wallet_names.insert(name).second;
        assert(inserted);
    }
    // Tells other holders to let go; the wait below lasts until the wallet has been released. The
    // mutex is free at this point because ReleaseWalletObject locks it and it isn't recursive.
    wallet->NotifyUnload();
    wallet.reset();
    std::unique_lock<std::mutex> lock(g_release_mutex);
    // The condition is tested before sleeping, so a release that has already finished returns at
    // once, and a wake-up meant for another wallet goes back to waiting.
    g_release_cv.wait(lock, [&name] { return g_unloading_wallet_names.count(name) == 0; });
}

void ReleaseWalletObject(CWallet* wallet)
{
    // Copied, because the name is needed after the wallet is deleted.
    const std::string name = wallet->GetName();
    wallet->LogWithWalletName("Releasing wallet\n");
    wallet->GetWalletDatabase().FlushToDisk();
    delete wallet;

    bool removed;
    {
        std::lock_guard<std::mutex> lock(g_release_mutex);
        // Erased only after the delete, so a waiter goes on when the object is really gone.
        // Nothing erased means that nobody waits for this name.
        removed = g_unloading_wallet_names.erase(name) > 0;
    }
    if (removed) g_release_cv.notify_all();
}

// ---- The host's start-up setting

bool AddWalletToStartupSetting(interfaces::Chain& chain, const std::string& wallet_name)
{
    UniValue setting = chain.readReadWriteSetting("wallet");
    // A missing setting, or one that isn't an array, starts over as an empty list.
    if (!setting.isArray()) setting.setArray();
    for (const UniValue& value : setting.getValues()) {
        // Already listed, so nothing is written and the call counts as a success.
        if (value.isStr() && value.get_str() == wallet_name) return true;
    }
    setting.push_back(wallet_name);
    return chain.updateReadWriteSetting("wallet", setting);
}

bool RemoveWalletFromStartupSetting(interfaces::Chain& chain, const std::string& wallet_name)
{
    const UniValue setting = chain.readReadWriteSetting("wallet");
    if (!setting.isArray()) return true;
    UniValue kept(UniValue::VARR);
    bool left_out = false;
    for (const UniValue& value : setting.getValues()) {
        // Drops each matching entry and keeps the rest, including values that aren't strings:
        // removing "a" from ["a", "b", "a"] leaves ["b"].
        if (value.isStr() && value.get_str() == wallet_name) {
            left_out = true;
        } else {
            kept.push_back(value);
        }
    }
    // An unchanged list is not written back.
    if (!left_out) return true;
    return chain.updateReadWriteSetting("wallet", kept);
}

void ApplyStartupSettingChoice(interfaces::Chain& chain, const std::string& wallet_name,
                               std::optional<bool> load_on_start, std::vector<BilingualText>& warnings)
{
    // Three cases: no value leaves the setting alone, true adds the name, false removes it. A
    // failed update becomes a warning and doesn't undo the load or unload it belongs to.
    if (!load_on_start) return;
    if (*load_on_start) {
        if (!AddWalletToStartupSetting(chain, wallet_name)) {
            warnings.push_back(UntranslatedText(
                "Wallet load on startup setting could not be updated, so wallet may not be loaded next node startup."));
        }
    } else if (!RemoveWalletFromStartupSetting(chain, wallet_name)) {
        warnings.push_back(UntranslatedText(
            "Wallet load on startup setting could not be updated, so wallet may still be loaded next node startup."));
    }
}

void ResendLoadedWalletsTransactions()
{
    for (const std::shared_ptr<CWallet>& wallet : GetLoadedWallets()) wallet->ResendWalletTransactions();
}
