// Fixtures of the wallet core tests: a database in memory that can refuse writes (in
// memory_database.h), the test chain as host, captured log lines, a key
// manager whose answers a test sets, and MWEB model objects without real cryptography.
#ifndef TVR_TEST_WALLET_WALLET_TEST_FIXTURE_H
#define TVR_TEST_WALLET_WALLET_TEST_FIXTURE_H

#include <chainparams.h>
#include <key.h>
#include <pubkey.h>
#include <interfaces/chain.h>
#include <logging.h>
#include <mw/models/tx/Input.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/Output.h>
#include <mw/models/tx/Transaction.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <streams.h>
#include <support/testchain/test_chain.h>
#include <wallet/db.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <wallet/wallettool.h>

#include "memory_database.h"
#include "storage_test_util.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace wallet_test {

// The host chain of the wallet tests.
using testchain::TestChain;

// Collects the log lines written while it lives (console, file and timestamps off).
using storage_test::LogCapture;

// A key manager that owns the scripts and stealth addresses a test gives it.
class FakeKeyManager : public ScriptPubKeyMan
{
public:
    FakeKeyManager(WalletStorage& storage, const uint256& id) : ScriptPubKeyMan(storage), m_id(id) {}

    std::map<ScriptOrStealthAddress, OwnershipType> owned;
    std::vector<ScriptOrStealthAddress> marked_used;
    bool hd = true;
    unsigned int pool_size = 0;
    std::vector<DestinationVariant> pool;
    std::vector<std::pair<int64_t, KeyPurpose>> returned;
    std::vector<int64_t> kept;
    int top_ups = 0;
    bool top_up_result = true;

    uint256 ManagerId() const override { return m_id; }
    OwnershipType ClassifyOwnership(const ScriptOrStealthAddress& receiver) const override
    {
        const auto it = owned.find(receiver);
        return it == owned.end() ? OwnershipType::NONE : it->second;
    }
    void MarkUnusedAddresses(const ScriptOrStealthAddress& receiver) override { marked_used.push_back(receiver); }
    bool UsesHDKeys() const override { return hd; }
    unsigned int PoolSize() const override { return pool_size; }
    bool TopUp(unsigned int) override
    {
        ++top_ups;
        return top_up_result;
    }
    bool TakeDestinationFromPool(OutputType, bool internal, DestinationVariant& dest, int64_t& index,
                                 KeyPoolEntry& entry) override;
    void KeepReservedKey(int64_t index, OutputType) override { kept.push_back(index); }
    void ReturnReservedKey(int64_t index, KeyPurpose purpose, const DestinationVariant&) override
    {
        returned.emplace_back(index, purpose);
    }
    bool VerifyMasterKey(const MasterKeyMaterial&, bool) override { return verify_result; }
    bool EncryptKeys(const MasterKeyMaterial&, WalletBatch*) override { return true; }
    bool verify_result = true;

private:
    uint256 m_id;
    int64_t m_next_index = 0;
};

// A wallet over a memory database, with its database at hand.
struct TestWallet {
    MemoryDatabase* db;
    std::unique_ptr<CWallet> wallet;

    explicit TestWallet(interfaces::Chain* chain = nullptr, const std::string& name = "test");
    // Adds a fake manager as the active one of every output type, both uses.
    FakeKeyManager& AddFakeManager(uint8_t id_byte = 1);
};

uint256 HashOf(uint8_t byte);
mw::Hash MWHashOf(uint8_t byte);
CScript ScriptOf(uint8_t byte);

// MWEB parts with placeholder commitments, keys and proofs; the wallet never verifies them.
Output DummyOutput();
Input DummyInput(const mw::Hash& spent_output_id);
Kernel PegOutKernel(const std::vector<PegOutCoin>& pegouts);
Kernel FeeKernel(int64_t fee);
mw::Transaction::CPtr MakeMWEBTx(std::vector<Input> inputs, std::vector<Output> outputs, std::vector<Kernel> kernels);

// A transparent transaction spending the given outpoints into the given outputs.
CTransactionRef MakeTx(const std::vector<COutPoint>& inputs, const std::vector<CTxOut>& outputs,
                       mw::Transaction::CPtr mweb = nullptr, uint32_t lock_time = 0);

// Puts a record into the wallet the way loading does.
inline CWalletTx* LoadRecord(CWallet& wallet, const CTransactionRef& tx, const Confirmation& confirm = {},
                             std::optional<MWEB::WalletTxData> mweb_info = std::nullopt, int64_t order_pos = 0,
                             uint32_t time_received = 0)
{
    uint256 id;
    const bool ok = wallet.LoadTxRecord(uint256(), [&](CWalletTx& wtx, bool) {
        wtx.tx = tx;
        wtx.m_mweb_info = mweb_info;
        wtx.m_confirm = confirm;
        wtx.m_order_pos = order_pos;
        wtx.m_time_received = time_received;
        id = wtx.GetHash();
        return true;
    });
    return ok ? wallet.FindWalletTransaction(id) : nullptr;
}

inline Confirmation ConfirmedAt(const TestChain& chain, int height, int index = 0)
{
    return Confirmation(ConfirmStatus::CONFIRMED, height, chain.BlockHashAt(height), index);
}

// Regtest parameters, and the curve contexts, started once for the whole test program.
using testchain::SelectTestChain;
using test_support::EnsureSigningContext;

// A wallet set up as "create" sets one up, with small key pools.
struct LegacyTestWallet : TestWallet {
    LegacyScriptPubKeyMan* legacy = nullptr;
    explicit LegacyTestWallet(interfaces::Chain* chain = nullptr, unsigned int pool = 3);
};

// The script of a new receiving address, or of a new change address, of the wallet;
// throws when the wallet has none to give.
CScript NewReceivingScript(CWallet& wallet, OutputType type = OutputType::BECH32);
CScript NewChangeScript(CWallet& wallet);

// A wallet file made the way "create" makes one, with key pools of the given size, and
// closed again.
void CreateToolWalletFile(const fs::path& path, DbFormat format, unsigned int pool);

// ---- Definitions

inline bool FakeKeyManager::TakeDestinationFromPool(OutputType, bool internal, DestinationVariant& dest, int64_t& index,
                                                    KeyPoolEntry& entry)
{
    if (pool.empty()) return false;
    dest = pool.front();
    pool.erase(pool.begin());
    index = m_next_index++;
    entry.internal = internal;
    return true;
}

inline TestWallet::TestWallet(interfaces::Chain* chain, const std::string& name)
{
    auto database = std::make_unique<MemoryDatabase>();
    db = database.get();
    wallet = std::make_unique<CWallet>(chain, name, std::move(database));
}

inline FakeKeyManager& TestWallet::AddFakeManager(uint8_t id_byte)
{
    auto manager = std::make_unique<FakeKeyManager>(*wallet, HashOf(id_byte));
    FakeKeyManager& ref = *manager;
    wallet->StoreScriptPubKeyMan(std::move(manager));
    for (const OutputType type : {OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32, OutputType::MWEB}) {
        wallet->ActivateScriptPubKeyMan(HashOf(id_byte), type, false);
        wallet->ActivateScriptPubKeyMan(HashOf(id_byte), type, true);
    }
    return ref;
}

inline uint256 HashOf(uint8_t byte)
{
    uint256 hash;
    for (unsigned char& b : hash) b = byte;
    return hash;
}

inline mw::Hash MWHashOf(uint8_t byte)
{
    return mw::Hash(std::vector<uint8_t>(32, byte));
}

inline CScript ScriptOf(uint8_t byte)
{
    CScript script;
    const std::vector<unsigned char> hash(20, byte);
    script << OP_DUP << OP_HASH160;
    script.AppendPush(hash);
    script << OP_EQUALVERIFY << OP_CHECKSIG;
    return script;
}

inline Output DummyOutput()
{
    std::vector<uint8_t> commitment(33, 0x08);
    return Output(Commitment(BigInt<33>(commitment)), PublicKey::Random(), PublicKey::Random(), OutputMessage(),
                  std::make_shared<const RangeProof>(std::vector<uint8_t>(RangeProof::SIZE, 0x11)), Signature());
}

inline Input DummyInput(const mw::Hash& spent_output_id)
{
    return Input(0, spent_output_id, Commitment(), std::nullopt, PublicKey::Random(), {}, Signature());
}

inline Kernel PegOutKernel(const std::vector<PegOutCoin>& pegouts)
{
    return TestChain::PegOutKernel(pegouts);
}

inline Kernel FeeKernel(int64_t fee)
{
    return Kernel(Kernel::FEE_FEATURE_BIT, fee, std::nullopt, {}, std::nullopt, std::nullopt, {}, Commitment(),
                  Signature());
}

inline mw::Transaction::CPtr MakeMWEBTx(std::vector<Input> inputs, std::vector<Output> outputs,
                                        std::vector<Kernel> kernels)
{
    return std::make_shared<const mw::Transaction>(BlindingFactor(), BlindingFactor(),
                                                   TxBody(std::move(inputs), std::move(outputs), std::move(kernels)));
}

inline CTransactionRef MakeTx(const std::vector<COutPoint>& inputs, const std::vector<CTxOut>& outputs,
                              mw::Transaction::CPtr mweb, uint32_t lock_time)
{
    CMutableTransaction tx;
    for (const COutPoint& prevout : inputs) tx.vin.emplace_back(prevout);
    tx.vout = outputs;
    tx.m_mweb_tx = std::move(mweb);
    tx.nLockTime = lock_time;
    return MakeTransactionRef(std::move(tx));
}

inline LegacyTestWallet::LegacyTestWallet(interfaces::Chain* chain, unsigned int pool) : TestWallet(chain)
{
    SelectTestChain();
    EnsureSigningContext();
    WalletLock lock(wallet->GetWalletMutex());
    wallet->RaiseMinVersion(FEATURE_HD_SPLIT);
    legacy = wallet->ObtainLegacyScriptPubKeyMan();
    legacy->InstallHDSeed(legacy->CreateFreshSeed());
    wallet->RefillKeyPools(pool);
}

inline CScript NewReceivingScript(CWallet& wallet, OutputType type)
{
    return TestChain::WalletScript(wallet, type);
}

inline CScript NewChangeScript(CWallet& wallet)
{
    DestinationVariant dest;
    BilingualText error;
    if (!wallet.TakeNewChangeDestination(OutputType::BECH32, dest, error)) throw std::runtime_error(error.original);
    return ScriptForDestination(dest);
}

inline void CreateToolWalletFile(const fs::path& path, DbFormat format, unsigned int pool)
{
    DbOpenOptions options;
    options.must_create = true;
    options.required_format = format;
    DbOpenStatus status;
    BilingualText error;
    std::unique_ptr<WalletDatabase> database = OpenWalletDatabase(path, options, status, error);
    if (!database) throw std::runtime_error(error.original);
    std::shared_ptr<CWallet> wallet(new CWallet(nullptr, "", std::move(database)), WalletTool::ReleaseToolWallet);
    bool first_run;
    if (wallet->LoadFromDatabase(first_run) != WalletLoadResult::OK) throw std::runtime_error("new wallet did not load");
    WalletTool::SetUpNewWallet(*wallet, pool);
    wallet->CloseWalletDatabase();
}

} // namespace wallet_test

#endif // TVR_TEST_WALLET_WALLET_TEST_FIXTURE_H
