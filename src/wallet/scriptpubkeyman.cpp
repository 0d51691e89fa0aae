/*
 * Implements the paired lock that guards a key manager and the fallback behaviour of the abstract
 * manager, and lists the key ids behind an output. A lock object takes the wallet lock first and
 * the manager's mutex second, releases them in reverse, and keeps a per-thread count that rises
 * and falls with them. The fallbacks refuse, do nothing or report emptiness, so a derived manager
 * that omits an operation declines it.
 */
#include <wallet/scriptpubkeyman.h>

#include <script/descriptor.h>
#include <util/time.h>
#include <wallet/walletdb.h>

namespace {
// Per thread, so it needs no synchronization; a ManagerLock must therefore be destroyed on the
// thread that created it, as its mutex also demands.
thread_local unsigned int g_manager_locks_held = 0;
} // namespace

ManagerLock::ManagerLock(const WalletStorage& storage, std::recursive_mutex& manager_mutex)
    : m_storage(&storage), m_mutex(&manager_mutex)
{
    m_storage->AcquireWalletLock();
    try {
        m_mutex->lock();
    } catch (...) {
        // A constructor that throws never gets its destructor run, so the wallet lock has to be
        // given back here.
        m_storage->ReleaseWalletLock();
        throw;
    }
    // Counts nesting, not distinct managers: two nested locks on one manager give 2, and the count
    // returns to 0 once both are gone.
    ++g_manager_locks_held;
}

ManagerLock::ManagerLock(ManagerLock&& other) noexcept : m_storage(other.m_storage), m_mutex(other.m_mutex)
{
    // The source's destructor now does nothing. The count stays as it is, since one lock is still
    // held and the new object will release it.
    other.m_storage = nullptr;
    other.m_mutex = nullptr;
}

ManagerLock::~ManagerLock()
{
    if (m_mutex == nullptr) return;
    --g_manager_locks_held;
    m_mutex->unlock();
    m_storage->ReleaseWalletLock();
}

unsigned int ManagerLocksHeldByThisThread() { return g_manager_locks_held; }

ScriptPubKeyMan::~ScriptPubKeyMan() = default;

// The output arguments stay untouched, error text included, so a caller must test the result
// before reading them.
bool ScriptPubKeyMan::GetNewDestination(OutputType, DestinationVariant&, BilingualText&) { return false; }
OwnershipType ScriptPubKeyMan::ClassifyOwnership(const ScriptOrStealthAddress&) const { return OwnershipType::NONE; }
bool ScriptPubKeyMan::VerifyMasterKey(const MasterKeyMaterial&, bool) { return false; }
bool ScriptPubKeyMan::EncryptKeys(const MasterKeyMaterial&, WalletBatch*) { return false; }
bool ScriptPubKeyMan::TakeDestinationFromPool(OutputType, bool, DestinationVariant&, int64_t&, KeyPoolEntry&)
{
    return false;
}
void ScriptPubKeyMan::KeepReservedKey(int64_t, OutputType) {}
void ScriptPubKeyMan::ReturnReservedKey(int64_t, KeyPurpose, const DestinationVariant&) {}
bool ScriptPubKeyMan::TopUp(unsigned int) { return false; }
void ScriptPubKeyMan::MarkUnusedAddresses(const ScriptOrStealthAddress&) {}
bool ScriptPubKeyMan::InitKeyGeneration(bool) { return false; }
bool ScriptPubKeyMan::UsesHDKeys() const { return false; }
bool ScriptPubKeyMan::CanProduceAddresses(KeyPurpose) const { return false; }
bool ScriptPubKeyMan::Upgrade(int, int, BilingualText&) { return false; }
bool ScriptPubKeyMan::HoldsPrivateKeys() const { return false; }
void ScriptPubKeyMan::RewriteRecords() {}
// The present time rather than 0, so a manager without a pool never looks as if it held very old
// keys.
int64_t ScriptPubKeyMan::OldestPoolKeyTime() const { return CurrentTimeSeconds(); }
size_t ScriptPubKeyMan::CountExternalPoolKeys() const { return 0; }
unsigned int ScriptPubKeyMan::PoolSize() const { return 0; }
int64_t ScriptPubKeyMan::FirstKeyTime() const { return 0; }
std::unique_ptr<KeyMetadata> ScriptPubKeyMan::KeyMetadataFor(const DestinationVariant&) const { return nullptr; }
std::unique_ptr<SigningProvider> ScriptPubKeyMan::MakeSolvingProvider(const ScriptOrStealthAddress&) const
{
    return nullptr;
}
bool ScriptPubKeyMan::CanSolve(const ScriptOrStealthAddress&, ScriptSigningData&) const { return false; }
bool ScriptPubKeyMan::SignInputs(CMutableTransaction&, const std::map<COutPoint, ChainCoin>&, int,
                                 std::map<int, std::string>&) const
{
    return false;
}
SigningResult ScriptPubKeyMan::SignTextMessage(const std::string&, const PKHash&, std::string&) const
{
    return SigningResult::SIGNING_FAILED;
}
TransactionError ScriptPubKeyMan::FillPartialTransaction(Psbt&, int, bool, bool, int*) const
{
    return TransactionError::INVALID_PSBT;
}
uint256 ScriptPubKeyMan::ManagerId() const { return uint256(); }
void ScriptPubKeyMan::MarkInternal(bool) {}
void ScriptPubKeyMan::LoadMWEBKeychain() {}

std::vector<KeyId> ListKeyIdsOfOutput(const ScriptOrStealthAddress& output, const SigningProvider& provider)
{
    if (output.HoldsStealthAddress()) {
        // Only the spend key counts; the address's scan key adds no id.
        const PublicKey& spend = output.AsStealthAddress().GetSpendPubKey();
        return {CPubKey(spend.data(), spend.data() + PublicKey::SIZE).ComputeKeyId()};
    }
    const std::unique_ptr<Descriptor> descriptor = DeduceDescriptor(output, provider);
    std::vector<ScriptOrStealthAddress> outputs;
    FlatSigningProvider keys;
    descriptor->ExpandAt(0, EMPTY_SIGNING_PROVIDER, outputs, keys);
    // Keys the descriptor explains directly and keys it only names (multisig): both count.
    std::set<KeyId> ids;
    // A key found in both maps yields one id, because the set drops duplicates; the result is
    // therefore in id order, not script order.
    for (const auto& [id, pubkey] : keys.m_pubkeys) ids.insert(id);
    for (const auto& [id, entry] : keys.m_origins) ids.insert(id);
    return {ids.begin(), ids.end()};
}
