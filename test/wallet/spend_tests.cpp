// Spending the wallet's coins: signed-size estimates checked against real signatures,
// wallet output values, the available-coin listing, grouping and the selection driver.
#include <wallet/spend.h>

#include <mweb/mweb_wallet.h>
#include <policy/policy.h>
#include <key_io.h>
#include <random.h>
#include <script/descriptor.h>
#include <script/sign.h>
#include <tinyformat.h>
#include <util/system.h>
#include <wallet/coincontrol.h>
#include <wallet/coinselection.h>
#include <wallet/receive.h>
#include <wallet/wallet.h>

#include "wallet_test_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

using namespace wallet_test;

namespace {

// The lengths of the DER signatures an input carries, in its script and its witness.
std::vector<size_t> SignatureLengths(const CTxIn& input)
{
    std::vector<size_t> lengths;
    CScript::const_iterator pc = input.scriptSig.begin();
    opcodetype opcode;
    std::vector<unsigned char> data;
    while (input.scriptSig.GetOp(pc, opcode, data)) {
        if (!data.empty() && data[0] == 0x30) lengths.push_back(data.size());
    }
    for (const std::vector<unsigned char>& item : input.scriptWitness.stack) {
        if (!item.empty() && item[0] == 0x30) lengths.push_back(item.size());
    }
    return lengths;
}

// Placeholder signatures are 71 bytes (with the hash type), the largest real ones 72.
constexpr size_t TYPICAL_SIGNATURE = 71;

struct SizeCase {
    std::string name;
    CScript script;
    size_t signatures;
};

// Checks the two estimates of spending script against the signed transaction; real
// signatures are re-made (by changing the lock time) until all have the typical length.
void CheckEstimatesBySigning(CWallet& w, const SizeCase& c)
{
    SCOPED_TRACE(c.name);
    WalletLock lock(w.GetWalletMutex());
    const CTransactionRef funding = MakeTx({COutPoint(HashOf(0x51), static_cast<uint32_t>(c.script.size()))},
                                           {CTxOut(50000, ScriptOf(3)), CTxOut(100000, c.script)});
    ASSERT_TRUE(LoadRecord(w, funding));

    const int32_t input_estimate = EstimateMaxSignedInputSize(CTxOut(100000, c.script), w, false);
    const int32_t input_max = EstimateMaxSignedInputSize(CTxOut(100000, c.script), w, true);
    ASSERT_GT(input_estimate, 0);
    EXPECT_GE(input_max, input_estimate);

    bool compared = false;
    for (uint32_t lock_time = 0; lock_time < 50 && !compared; ++lock_time) {
        CMutableTransaction spend;
        spend.vin.emplace_back(COutPoint(funding->GetHash(), 1));
        spend.vout.emplace_back(90000, ScriptOf(9));
        spend.nLockTime = lock_time;
        const int64_t tx_estimate = EstimateMaxSignedTxSize(CTransaction(spend), w, false);
        const int64_t tx_max = EstimateMaxSignedTxSize(CTransaction(spend), w, true);
        ASSERT_TRUE(w.SignWithWalletCoins(spend));
        const std::vector<size_t> lengths = SignatureLengths(spend.vin[0]);
        ASSERT_EQ(lengths.size(), c.signatures);
        const int64_t real = TransactionVirtualSize(CTransaction(spend));
        EXPECT_LE(real, tx_estimate);
        EXPECT_LE(real, tx_max);
        EXPECT_LE(InputVirtualSize(spend.vin[0]), input_estimate);
        if (std::all_of(lengths.begin(), lengths.end(), [](size_t n) { return n == TYPICAL_SIGNATURE; })) {
            EXPECT_EQ(tx_estimate, real);
            EXPECT_EQ(InputVirtualSize(spend.vin[0]), input_estimate);
            // Each largest signature adds one byte to the script or a quarter to the
            // witness; a longer script may also need a longer length prefix.
            EXPECT_LE(tx_max - tx_estimate, static_cast<int64_t>(c.signatures) + 2);
            EXPECT_LE(input_max - input_estimate, static_cast<int32_t>(c.signatures) + 2);
            compared = true;
        }
    }
    EXPECT_TRUE(compared);
}

class SizeEstimateTest : public ::testing::Test
{
protected:
    LegacyTestWallet lw;
    CWallet& w = *lw.wallet;

    CScript NewScript(OutputType type) { return NewReceivingScript(w, type); }
    CPubKey ImportKey(bool compressed)
    {
        CKey key;
        key.GenerateRandom(compressed);
        const CPubKey pubkey = key.DerivePubKey();
        EXPECT_TRUE(w.AddImportedPrivateKeys({{pubkey.ComputeKeyId(), key}}, 0));
        return pubkey;
    }
};

} // namespace

TEST_F(SizeEstimateTest, EqualTheSignedSizeForEveryScriptTypeOfALegacyWallet)
{
    const CScript multisig = BareMultisigScript(2, {ImportKey(true), ImportKey(true), ImportKey(true)});
    const CScript wsh = ScriptForDestination(WitnessV0ScriptHashOf(multisig));
    ASSERT_TRUE(w.AddImportedScripts({multisig, wsh}, 0));
    const CPubKey uncompressed = ImportKey(false);
    const CPubKey compressed = ImportKey(true);

    const std::vector<SizeCase> cases{
        {"p2pkh", NewScript(OutputType::LEGACY), 1},
        {"p2sh-p2wpkh", NewScript(OutputType::P2SH_SEGWIT), 1},
        {"p2wpkh", NewScript(OutputType::BECH32), 1},
        {"p2pkh uncompressed", ScriptForDestination(PKHash(uncompressed)), 1},
        {"p2pk", PayToPubKeyScript(compressed), 1},
        {"p2pk uncompressed", PayToPubKeyScript(uncompressed), 1},
        {"bare multisig", multisig, 2},
        {"p2sh multisig", ScriptForDestination(ScriptHash160(multisig)), 2},
        {"p2wsh multisig", wsh, 2},
        {"p2sh-p2wsh multisig", ScriptForDestination(ScriptHash160(wsh)), 2},
    };
    for (const SizeCase& c : cases) CheckEstimatesBySigning(w, c);
}

TEST(SizeEstimates, EqualTheSignedSizeForEveryScriptTypeOfADescriptorWallet)
{
    SelectTestChain();
    EnsureSigningContext();
    TestWallet tw;
    CWallet& w = *tw.wallet;
    {
        WalletLock lock(w.GetWalletMutex());
        ASSERT_TRUE(w.AddWalletFlags(WALLET_FLAG_DESCRIPTORS));
        w.SetupDescriptorScriptPubKeyMans();
    }
    for (const OutputType type : {OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32}) {
        CheckEstimatesBySigning(w, {OutputTypeName(type), NewReceivingScript(w, type), 1});
    }
}

namespace {

// A descriptor that counts how often it is expanded from its key cache, where the child
// keys of a descriptor wallet are derived.
class CountingDescriptor final : public Descriptor
{
public:
    explicit CountingDescriptor(std::unique_ptr<Descriptor> inner) : m_inner(std::move(inner)) {}
    mutable int expansions = 0;

    bool IsRanged() const override { return m_inner->IsRanged(); }
    bool HasSolvableScripts() const override { return m_inner->HasSolvableScripts(); }
    std::string Render() const override { return m_inner->Render(); }
    bool IsSingleType() const override { return m_inner->IsSingleType(); }
    bool RenderPrivate(const SigningProvider& provider, std::string& out) const override
    {
        return m_inner->RenderPrivate(provider, out);
    }
    bool ExpandAt(int pos, const SigningProvider& provider, std::vector<ScriptOrStealthAddress>& outputs,
                  FlatSigningProvider& out, DescriptorKeyCache* write_cache) const override
    {
        return m_inner->ExpandAt(pos, provider, outputs, out, write_cache);
    }
    bool ExpandFromKeyCache(int pos, const DescriptorKeyCache& read_cache, std::vector<ScriptOrStealthAddress>& outputs,
                            FlatSigningProvider& out) const override
    {
        ++expansions;
        return m_inner->ExpandFromKeyCache(pos, read_cache, outputs, out);
    }
    void ExpandPrivateKeys(int pos, const SigningProvider& provider, FlatSigningProvider& out) const override
    {
        m_inner->ExpandPrivateKeys(pos, provider, out);
    }
    std::optional<OutputType> OutputTypeOf() const override { return m_inner->OutputTypeOf(); }
    void SetMWEBScanSecret(const SecretKey& scan_secret) override { m_inner->SetMWEBScanSecret(scan_secret); }

private:
    std::unique_ptr<Descriptor> m_inner;
};

} // namespace

TEST(DescriptorCoins, ListingsDeriveEachAddressOnce)
{
    SelectTestChain();
    EnsureSigningContext();
    TestChain chain;
    chain.MakeChain(20);
    TestWallet tw(&chain);
    CWallet& w = *tw.wallet;
    WalletLock lock(w.GetWalletMutex());
    ASSERT_TRUE(w.AddWalletFlags(WALLET_FLAG_DESCRIPTORS));
    w.SetLastBlockProcessed(20, chain.BlockHashAt(20));

    // A watch-only descriptor of P2SH-wrapped keys: its manager owns the scripts, and the
    // wrapped script comes from the expansion as well.
    CExtendedKey master;
    const std::vector<unsigned char> seed(32, 0x33);
    master.SetFromSeed(seed.data(), seed.size());
    FlatSigningProvider parsed;
    std::string error;
    std::unique_ptr<Descriptor> parsed_descriptor =
        ParseDescriptor("sh(wpkh(" + ExtendedPubKeyToText(master.PublicPart()) + "/0/*))", parsed, error);
    ASSERT_TRUE(parsed_descriptor) << error;
    auto counting = std::make_shared<CountingDescriptor>(std::move(parsed_descriptor));
    auto manager = std::make_unique<DescriptorScriptPubKeyMan>(w, WalletDescriptor(counting, 0, 0, 0, 0));
    ASSERT_TRUE(manager->TopUp(3));
    w.StoreScriptPubKeyMan(std::move(manager));

    // Ten coins on each of two addresses.
    std::vector<CTxOut> outputs;
    for (int index = 0; index < 2; ++index) {
        std::vector<ScriptOrStealthAddress> scripts;
        FlatSigningProvider keys;
        ASSERT_TRUE(counting->ExpandAt(index, EMPTY_SIGNING_PROVIDER, scripts, keys, nullptr));
        for (int i = 0; i < 10; ++i) outputs.emplace_back(COIN + i, scripts.front().AsScript());
    }
    ASSERT_TRUE(LoadRecord(w, MakeTx({COutPoint(HashOf(0x31), 0)}, outputs), ConfirmedAt(chain, 10)));

    counting->expansions = 0;
    for (int listing = 0; listing < 2; ++listing) {
        std::vector<WalletOutput> coins;
        w.GatherAvailableCoins(coins, true, nullptr, 1, MAX_MONEY, MAX_MONEY, 0);
        ASSERT_EQ(coins.size(), 20u);
        for (const WalletOutput& entry : coins) {
            const COutput& coin = std::get<COutput>(entry);
            EXPECT_TRUE(coin.m_spendable);
            EXPECT_TRUE(coin.m_solvable);
            EXPECT_EQ(coin.m_input_size, 91);
        }
    }
    // Once per address: not per coin, listing, or use of the script within a listing.
    EXPECT_EQ(counting->expansions, 2);
    // The estimate through the wallet, and the signing providers for the scripts, use
    // the keys kept for the address.
    EXPECT_EQ(EstimateMaxSignedInputSize(outputs.back(), w, false), 91);
    EXPECT_TRUE(w.MakeSolvingProvider(ScriptOrStealthAddress(outputs.front().scriptPubKey)));
    EXPECT_EQ(counting->expansions, 2);
}

TEST_F(SizeEstimateTest, UnknownCoinsAndForeignScripts)
{
    WalletLock lock(w.GetWalletMutex());
    // A script the wallet cannot make placeholder signatures for.
    EXPECT_EQ(EstimateMaxSignedInputSize(CTxOut(1, ScriptOf(9)), w, false), -1);
    EXPECT_EQ(EstimateMaxSignedInputSize(CTxOut(1, ScriptOf(9)), w, true), -1);

    const CScript mine = NewScript(OutputType::BECH32);
    const CTransactionRef funding = MakeTx({COutPoint(HashOf(0x61), 0)}, {CTxOut(1000, mine), CTxOut(5, ScriptOf(9))});
    ASSERT_TRUE(LoadRecord(w, funding));
    CMutableTransaction spend;
    spend.vin.emplace_back(COutPoint(funding->GetHash(), 0));
    spend.vout.emplace_back(500, ScriptOf(9));
    EXPECT_GT(EstimateMaxSignedTxSize(CTransaction(spend), w, false), 0);

    // A coin of a transaction the wallet does not hold, a position the wallet's record
    // lacks, and a held output it cannot sign.
    for (const COutPoint& prevout :
         {COutPoint(HashOf(0x62), 0), COutPoint(funding->GetHash(), 2), COutPoint(funding->GetHash(), 1)}) {
        CMutableTransaction bad = spend;
        bad.vin.emplace_back(prevout);
        EXPECT_EQ(EstimateMaxSignedTxSize(CTransaction(bad), w, false), -1);
    }
    // Without inputs the estimate is the unsigned size.
    CMutableTransaction no_inputs;
    no_inputs.vout.emplace_back(1, ScriptOf(9));
    EXPECT_EQ(EstimateMaxSignedTxSize(CTransaction(no_inputs), w, false), TransactionVirtualSize(CTransaction(no_inputs)));
}

namespace {

// The test chain with memory-pool ancestry set by the test.
class AncestryChain : public TestChain
{
public:
    std::map<uint256, std::pair<size_t, size_t>> ancestry;

    void transactionAncestry(const uint256& txid, size_t& ancestors, size_t& descendants) override
    {
        const auto it = ancestry.find(txid);
        ancestors = it == ancestry.end() ? 0 : it->second.first;
        descendants = it == ancestry.end() ? 0 : it->second.second;
    }
};

// A legacy wallet on a chain of 200 blocks; coins are loaded as records.
class CoinsTest : public ::testing::Test
{
protected:
    AncestryChain chain;
    LegacyTestWallet lw{&chain, 5};
    CWallet& w = *lw.wallet;
    WalletLock lock{w.GetWalletMutex()};
    uint32_t m_next = 0;

    CoinsTest()
    {
        chain.MakeChain(200);
        w.SetLastBlockProcessed(200, chain.BlockHashAt(200));
    }

    CScript NewScript(OutputType type = OutputType::BECH32) { return NewReceivingScript(w, type); }
    CScript ChangeScript() { return NewChangeScript(w); }
    Confirmation AtDepth(int depth) const { return depth > 0 ? ConfirmedAt(chain, 201 - depth) : Confirmation(); }

    // A transaction spending the given outpoints (fresh foreign ones when none are given)
    // into outputs, at a depth (0: unconfirmed, in the mempool unless told otherwise).
    CWalletTx& Record(std::vector<COutPoint> inputs, const std::vector<CTxOut>& outputs, int depth,
                      bool in_mempool = true)
    {
        if (inputs.empty()) inputs.emplace_back(HashOf(0xEE), m_next++);
        CWalletTx* wtx = LoadRecord(w, MakeTx(inputs, outputs), AtDepth(depth));
        EXPECT_TRUE(wtx);
        wtx->m_in_mempool = depth == 0 && in_mempool;
        return *wtx;
    }
    CWalletTx& Receive(const std::vector<CAmount>& amounts, int depth)
    {
        std::vector<CTxOut> outputs;
        for (CAmount amount : amounts) outputs.emplace_back(amount, NewScript());
        return Record({}, outputs, depth);
    }
    // The wallet's own transaction: it spends a fresh confirmed coin of its own.
    CWalletTx& Own(const std::vector<CTxOut>& outputs, int depth)
    {
        const CWalletTx& parent = Receive({COIN}, 10);
        return Record({COutPoint(parent.GetHash(), 0)}, outputs, depth);
    }
    MWOutput& AddMwebCoin(CAmount amount, uint8_t id, int depth, uint32_t index = 3)
    {
        mw::Coin coin;
        coin.amount = amount;
        coin.output_id = MWHashOf(id);
        coin.address_index = index;
        coin.address = StealthAddress(PublicKey::Random(), PublicKey::Random());
        w.GetMWEBWallet().RestoreCoin(coin);
        CWalletTx* wtx =
            LoadRecord(w, std::make_shared<const CTransaction>(), AtDepth(depth), MWEB::WalletTxData::ReceivedCoin(coin));
        EXPECT_TRUE(wtx);
        m_mweb.push_back(MWOutput{coin, depth, *coin.address, wtx});
        return m_mweb.back();
    }
    std::vector<WalletOutput> List(const CoinControlSettings* cc = nullptr, bool only_safe = true,
                                   CAmount min_amount = 1, CAmount min_sum = MAX_MONEY, uint64_t max_count = 0)
    {
        std::vector<WalletOutput> coins;
        w.GatherAvailableCoins(coins, only_safe, cc, min_amount, MAX_MONEY, min_sum, max_count);
        return coins;
    }
    static std::vector<CAmount> Amounts(const std::vector<WalletOutput>& coins)
    {
        std::vector<CAmount> amounts;
        for (const WalletOutput& coin : coins) amounts.push_back(GetWalletOutputAmount(coin));
        std::sort(amounts.begin(), amounts.end());
        return amounts;
    }
    static std::vector<CAmount> Amounts(const CandidateCoinSet& coins)
    {
        std::vector<CAmount> amounts;
        for (const CandidateCoin& coin : coins) amounts.push_back(coin.Amount());
        std::sort(amounts.begin(), amounts.end());
        return amounts;
    }

    std::deque<MWOutput> m_mweb;
};

} // namespace

TEST_F(CoinsTest, WalletOutputValues)
{
    const CWalletTx& wtx = Receive({1000, 2000}, 3);
    const COutput first{&wtx, 0, 3, 68, true, true, false, true};
    const COutput second{&wtx, 1, 3, 68, true, true, false, true};
    EXPECT_FALSE(WalletOutputIsMWEB(first));
    EXPECT_EQ(GetWalletOutputIndex(first), OutputIndex(COutPoint(wtx.GetHash(), 0)));
    EXPECT_EQ(GetWalletOutputIndex(second), OutputIndex(COutPoint(wtx.GetHash(), 1)));
    EXPECT_EQ(GetWalletOutputReceiver(second), ScriptOrStealthAddress(wtx.tx->vout[1].scriptPubKey));
    const CandidateCoin coin = CandidateCoin::FromWalletOutput(second);
    EXPECT_EQ(coin.Amount(), 2000);
    EXPECT_EQ(coin.m_input_size, 68);
    EXPECT_EQ(coin.m_index, GetWalletOutputIndex(second));

    const MWOutput& mweb = AddMwebCoin(700, 9, 2);
    const WalletOutput copy = mweb;
    EXPECT_TRUE(WalletOutputIsMWEB(copy));
    EXPECT_EQ(GetWalletOutputIndex(copy), OutputIndex(MWHashOf(9)));
    EXPECT_EQ(GetWalletOutputReceiver(copy), ScriptOrStealthAddress(mweb.m_address));
    const CandidateCoin mweb_coin = CandidateCoin::FromWalletOutput(copy);
    EXPECT_TRUE(mweb_coin.IsMWEB());
    EXPECT_EQ(mweb_coin.m_effective_value, 700);
    EXPECT_EQ(mweb_coin.m_input_size, 0);
    EXPECT_EQ(mweb_coin.m_fee, 0);
}

TEST_F(CoinsTest, ListsOnlyCoinsTheWalletCanSpendNow)
{
    const CWalletTx& confirmed = Record({}, {CTxOut(100, NewScript()), CTxOut(200, ScriptOf(9))}, 3);
    std::vector<WalletOutput> coins = List();
    ASSERT_EQ(coins.size(), 1u);
    const COutput& out = std::get<COutput>(coins[0]);
    EXPECT_EQ(out.m_tx, &confirmed);
    EXPECT_EQ(out.m_position, 0u);
    EXPECT_EQ(out.m_depth, 3);
    EXPECT_TRUE(out.m_spendable);
    EXPECT_TRUE(out.m_solvable);
    EXPECT_TRUE(out.m_safe);
    EXPECT_FALSE(out.m_assume_max_signature);
    EXPECT_EQ(out.m_input_size, EstimateMaxSignedInputSize(confirmed.tx->vout[0], w, false));
    EXPECT_GT(out.m_input_size, 0);

    // A foreign unconfirmed payment is listed only when unsafe coins are asked for.
    Receive({300}, 0);
    EXPECT_EQ(Amounts(List()), std::vector<CAmount>{100});
    coins = List(nullptr, false);
    EXPECT_EQ(Amounts(coins), (std::vector<CAmount>{100, 300}));
    for (const WalletOutput& coin : coins) {
        const COutput& c = std::get<COutput>(coin);
        EXPECT_EQ(c.m_safe, c.m_depth > 0);
    }

    // Never listed: unconfirmed outside the mempool, conflicted, immature, not final.
    Record({}, {CTxOut(400, NewScript())}, 0, false);
    CWalletTx& conflicted = Receive({500}, 2);
    conflicted.m_confirm = Confirmation(ConfirmStatus::CONFLICTED, 199, chain.BlockHashAt(199), 0);
    CWalletTx& coinbase = Record({COutPoint()}, {CTxOut(600, NewScript())}, 100);
    ASSERT_TRUE(coinbase.IsCoinBase());
    EXPECT_EQ(Amounts(List(nullptr, false)), (std::vector<CAmount>{100, 300}));
    Record({COutPoint()}, {CTxOut(700, NewScript())}, 101);
    EXPECT_EQ(Amounts(List(nullptr, false)), (std::vector<CAmount>{100, 300, 700}));
    const CWalletTx& later = Receive({1000}, 2);
    EXPECT_EQ(Amounts(List(nullptr, false)), (std::vector<CAmount>{100, 300, 700, 1000}));
    chain.SetTransactionFinal(later.GetHash(), false);
    EXPECT_EQ(Amounts(List(nullptr, false)), (std::vector<CAmount>{100, 300, 700}));

    // Spent, locked and too small.
    const CWalletTx& spender = Record({COutPoint(confirmed.GetHash(), 0)}, {CTxOut(90, ScriptOf(9))}, 0);
    EXPECT_EQ(Amounts(List(nullptr, false)), (std::vector<CAmount>{300, 700}));
    w.LockOutput(COutPoint(spender.GetHash(), 0));
    CWalletTx& locked = Receive({800, 900}, 4);
    w.LockOutput(COutPoint(locked.GetHash(), 1));
    EXPECT_EQ(Amounts(List(nullptr, false)), (std::vector<CAmount>{300, 700, 800}));
    EXPECT_EQ(Amounts(List(nullptr, false, 750)), (std::vector<CAmount>{800}));
}

TEST_F(CoinsTest, DepthAndKindFilters)
{
    Receive({1}, 1);
    Receive({5}, 5);
    Receive({9}, 9);
    AddMwebCoin(50, 1, 5);
    AddMwebCoin(60, 2, 5, mw::Coin::UNKNOWN_INDEX);

    // A fresh coin control takes every depth and both kinds; an unknown MWEB coin is not the wallet's.
    CoinControlSettings cc;
    EXPECT_EQ(Amounts(List(&cc)), (std::vector<CAmount>{1, 5, 9, 50}));
    cc.m_min_depth = 2;
    cc.m_max_depth = 5;
    EXPECT_EQ(Amounts(List(&cc)), (std::vector<CAmount>{5, 50}));
    cc.m_exclude_mweb = true;
    EXPECT_EQ(Amounts(List(&cc)), (std::vector<CAmount>{5}));
    cc.m_exclude_mweb = false;
    cc.m_exclude_canonical = true;
    const std::vector<WalletOutput> mweb = List(&cc);
    ASSERT_EQ(mweb.size(), 1u);
    const MWOutput& entry = std::get<MWOutput>(mweb[0]);
    EXPECT_EQ(entry.m_coin.amount, 50);
    EXPECT_EQ(entry.m_depth, 5);
    EXPECT_EQ(entry.m_address, *m_mweb.front().m_coin.address);
    EXPECT_EQ(entry.m_tx, m_mweb.front().m_tx);

    // A locked or spent MWEB coin is not listed.
    w.LockOutput(MWHashOf(1));
    EXPECT_TRUE(List(&cc).empty());
    w.UnlockOutput(MWHashOf(1));
    Record({}, {}, 0);
    w.RecordSpend(OutputIndex(MWHashOf(1)), Receive({3}, 0).GetHash());
    EXPECT_TRUE(List(&cc).empty());
}

TEST_F(CoinsTest, SelectedCoins)
{
    const CWalletTx& a = Receive({10, 20, 30}, 3);
    const COutPoint first(a.GetHash(), 0);

    CoinControlSettings cc;
    cc.m_add_unselected = false;
    EXPECT_TRUE(List(&cc).empty());
    cc.m_selected.insert(first);
    EXPECT_EQ(Amounts(List(&cc)), std::vector<CAmount>{10});

    CoinControlSettings preset;
    preset.m_selected.insert(first);
    EXPECT_EQ(Amounts(List(&preset)), std::vector<CAmount>{10});
    preset.m_allow_other_inputs = true;
    EXPECT_EQ(Amounts(List(&preset)), (std::vector<CAmount>{10, 20, 30}));

    // Selection does not outrank the other tests.
    w.LockOutput(first);
    EXPECT_TRUE(List(&cc).empty());
    w.UnlockOutput(first);
    EXPECT_TRUE(List(&cc, true, 11).empty());
    Record({first}, {CTxOut(5, ScriptOf(9))}, 0);
    EXPECT_TRUE(List(&cc).empty());
    const CWalletTx& foreign = Record({}, {CTxOut(40, ScriptOf(8))}, 3);
    cc.m_selected = {COutPoint(foreign.GetHash(), 0)};
    EXPECT_TRUE(List(&cc).empty());
}

TEST_F(CoinsTest, ReplacedTransactionsAreUnsafeWhileUnconfirmed)
{
    CWalletTx& replaced = Own({CTxOut(COIN / 2, NewScript())}, 0);
    EXPECT_EQ(Amounts(List()), std::vector<CAmount>{COIN / 2});
    replaced.mapValue["replaced_by_txid"] = HashOf(1).ToDisplayHex();
    EXPECT_TRUE(List().empty());
    const std::vector<WalletOutput> unsafe = List(nullptr, false);
    ASSERT_EQ(unsafe.size(), 1u);
    EXPECT_FALSE(std::get<COutput>(unsafe[0]).m_safe);

    CWalletTx& replacement = Own({CTxOut(COIN / 3, NewScript())}, 0);
    replacement.mapValue["replaces_txid"] = HashOf(2).ToDisplayHex();
    EXPECT_TRUE(List().empty());

    CWalletTx& confirmed = Own({CTxOut(COIN / 4, NewScript())}, 2);
    confirmed.mapValue["replaced_by_txid"] = HashOf(3).ToDisplayHex();
    const std::vector<WalletOutput> safe = List();
    ASSERT_EQ(safe.size(), 1u);
    EXPECT_TRUE(std::get<COutput>(safe[0]).m_safe);
}

TEST_F(CoinsTest, SumAndCountLimitsStopTheListing)
{
    const CWalletTx& wtx = Receive({2 * COIN, 2 * COIN, 2 * COIN, 2 * COIN, 2 * COIN}, 3);
    const std::vector<WalletOutput> coins = List(nullptr, true, 1, 5 * COIN);
    ASSERT_EQ(coins.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(std::get<COutput>(coins[i]).m_position, i);

    Receive({COIN}, 3);
    const std::vector<WalletOutput> one = List(nullptr, true, 1, MAX_MONEY, 1);
    ASSERT_EQ(one.size(), 1u);
    // The first eligible entry in transaction-id order.
    const CWalletTx& first = w.mapWallet.begin()->second;
    EXPECT_EQ(std::get<COutput>(one[0]).m_tx, first.GetHash() < wtx.GetHash() ? &first : &wtx);
    EXPECT_EQ(std::get<COutput>(one[0]).m_position, 0u);
}

TEST_F(CoinsTest, WatchOnlyCoins)
{
    CKey key;
    key.GenerateRandom(true);
    const CPubKey pubkey = key.DerivePubKey();
    const CScript watched = ScriptForDestination(PKHash(pubkey));
    const CScript unsolvable = ScriptForDestination(PKHash(uint160(std::vector<unsigned char>(20, 0x42))));
    ASSERT_TRUE(w.AddWatchedOutputScripts("", {ScriptOrStealthAddress(watched), ScriptOrStealthAddress(unsolvable)},
                                          false, false, 0));
    ASSERT_TRUE(w.AddImportedPublicKeys({pubkey.ComputeKeyId()}, {{pubkey.ComputeKeyId(), pubkey}}, {}, false, false, 0));
    Record({}, {CTxOut(100, watched), CTxOut(200, unsolvable)}, 3);

    std::vector<WalletOutput> coins = List();
    ASSERT_EQ(coins.size(), 2u);
    for (const WalletOutput& coin : coins) {
        const COutput& out = std::get<COutput>(coin);
        EXPECT_FALSE(out.m_spendable);
        EXPECT_EQ(out.m_input_size, -1);
        EXPECT_EQ(out.m_solvable, out.m_position == 0);
    }
    EXPECT_EQ(w.SpendableBalance(nullptr), 0);

    CoinControlSettings cc;
    cc.m_include_watch_only = true;
    coins = List(&cc);
    ASSERT_EQ(coins.size(), 2u);
    for (const WalletOutput& coin : coins) {
        const COutput& out = std::get<COutput>(coin);
        EXPECT_EQ(out.m_spendable, out.m_position == 0);
        EXPECT_TRUE(out.m_assume_max_signature);
        if (out.m_spendable) {
            EXPECT_EQ(out.m_input_size, EstimateMaxSignedInputSize(CTxOut(100, watched), w, true));
        }
    }
    EXPECT_EQ(w.SpendableBalance(&cc), 100);
}

TEST_F(CoinsTest, UsedDestinationsUnderAvoidReuse)
{
    const CWalletTx& wtx = Receive({100, 200}, 3);
    w.SetWalletFlag(WALLET_FLAG_AVOID_REUSE);
    std::set<DestinationVariant> marked;
    WalletBatch batch(w.GetWalletDatabase());
    w.SetUsedMark(batch, wtx.GetHash(), 0, true, marked);
    ASSERT_EQ(marked.size(), 1u);

    EXPECT_EQ(Amounts(List()), std::vector<CAmount>{200});
    CoinControlSettings cc;
    EXPECT_EQ(Amounts(List(&cc)), (std::vector<CAmount>{100, 200}));
    cc.m_avoid_reuse = true;
    EXPECT_EQ(Amounts(List(&cc)), std::vector<CAmount>{200});
    w.ClearWalletFlag(WALLET_FLAG_AVOID_REUSE);
    EXPECT_EQ(Amounts(List(&cc)), (std::vector<CAmount>{100, 200}));
}

TEST_F(CoinsTest, CoinsByAddressFollowChangeToItsOrigin)
{
    const CScript origin_script = NewScript();
    DestinationVariant origin;
    ASSERT_TRUE(DestinationFromScript(origin_script, origin));
    const CWalletTx& funding = Record({}, {CTxOut(COIN, origin_script)}, 5);
    const CScript change_script = ChangeScript();
    DestinationVariant change;
    ASSERT_TRUE(DestinationFromScript(change_script, change));
    const CWalletTx& spend =
        Record({COutPoint(funding.GetHash(), 0)}, {CTxOut(COIN / 4, ScriptOf(9)), CTxOut(COIN / 2, change_script)}, 3);
    // Change received from outside has no origin in the wallet but itself.
    const CScript lone_change = ChangeScript();
    const CWalletTx& lone = Record({}, {CTxOut(COIN / 8, lone_change)}, 3);

    EXPECT_EQ(w.FindNonChangeOrigin(*spend.tx, COutPoint(spend.GetHash(), 1)).GetIndex(),
              OutputIndex(COutPoint(funding.GetHash(), 0)));
    EXPECT_EQ(w.FindNonChangeOrigin(*lone.tx, COutPoint(lone.GetHash(), 0)).GetIndex(),
              OutputIndex(COutPoint(lone.GetHash(), 0)));

    auto by_address = w.CoinsByAddress();
    ASSERT_EQ(by_address.size(), 2u);
    ASSERT_EQ(by_address[origin].size(), 1u);
    EXPECT_EQ(GetWalletOutputIndex(by_address[origin][0]), OutputIndex(COutPoint(spend.GetHash(), 1)));
    DestinationVariant lone_dest;
    ASSERT_TRUE(DestinationFromScript(lone_change, lone_dest));
    EXPECT_EQ(by_address[lone_dest].size(), 1u);

    // Locked coins are listed too, flagged unsafe; the list of locks is appended to.
    const MWOutput& mweb = AddMwebCoin(300, 4, 2);
    w.LockOutput(COutPoint(spend.GetHash(), 1));
    w.LockOutput(MWHashOf(4));
    w.LockOutput(COutPoint(spend.GetHash(), 7));
    std::vector<OutputIndex> locks{OutputIndex(MWHashOf(0))};
    w.LockedCoinList(locks);
    EXPECT_EQ(locks.size(), 4u);
    by_address = w.CoinsByAddress();
    ASSERT_EQ(by_address[origin].size(), 1u);
    const COutput& locked = std::get<COutput>(by_address[origin][0]);
    EXPECT_FALSE(locked.m_safe);
    EXPECT_TRUE(locked.m_spendable);
    // The MWEB coin has no spend key, so it is not offered while locked.
    EXPECT_EQ(by_address.count(DestinationVariant(mweb.m_address)), 0u);
    mw::Coin with_key = mweb.m_coin;
    with_key.spend_key = SecretKey(std::vector<uint8_t>(32, 0x21));
    w.GetMWEBWallet().RestoreCoin(with_key);
    by_address = w.CoinsByAddress();
    ASSERT_EQ(by_address[DestinationVariant(mweb.m_address)].size(), 1u);
    EXPECT_TRUE(WalletOutputIsMWEB(by_address[DestinationVariant(mweb.m_address)][0]));
}

TEST_F(CoinsTest, GroupsOfTenPerDestination)
{
    const CScript script = NewScript();
    std::vector<CTxOut> outputs(11, CTxOut(1000, script));
    outputs.emplace_back(5000, BareMultisigScript(1, {CPubKey()}));
    const CWalletTx& wtx = Record({}, outputs, 0);
    chain.ancestry[wtx.GetHash()] = {3, 2};
    std::vector<WalletOutput> entries;
    for (uint32_t i = 0; i < 12; ++i) entries.push_back(COutput{&wtx, i, 0, 68, true, true, false, true});
    entries.push_back(COutput{&wtx, 0, 0, 68, false, true, false, true});

    const std::vector<CoinGroup> grouped = w.GroupWalletOutputs(entries, false, 25);
    ASSERT_EQ(grouped.size(), 3u);
    // In the order they arose: the full group when the eleventh coin came, the script
    // without destination alone, then the open group with the eleventh coin.
    EXPECT_EQ(grouped[0].m_coins.size(), 10u);
    EXPECT_EQ(grouped[0].m_total_value, 10000);
    EXPECT_EQ(grouped[0].m_ancestor_count, 30u);
    EXPECT_EQ(grouped[0].m_descendant_count, 2u);
    EXPECT_FALSE(grouped[0].m_all_from_me);
    EXPECT_EQ(grouped[0].m_min_depth, 0);
    EXPECT_EQ(grouped[1].m_total_value, 5000);
    EXPECT_EQ(grouped[2].m_coins.size(), 1u);
    EXPECT_EQ(grouped[2].m_ancestor_count, 24u);

    const std::vector<CoinGroup> single = w.GroupWalletOutputs(entries, true, 25);
    EXPECT_EQ(single.size(), 12u);
    for (const CoinGroup& group : single) EXPECT_EQ(group.m_coins.size(), 1u);
}

namespace {

SelectionParameters KnapsackParameters()
{
    SelectionParameters params;
    params.m_use_bnb = false;
    return params;
}

} // namespace

TEST_F(CoinsTest, PresetCoins)
{
    const CWalletTx& wtx = Receive({COIN, 2 * COIN, 3 * COIN}, 3);
    const COutPoint first(wtx.GetHash(), 0);
    CandidateCoinSet selected;
    CAmount total = 0;
    bool bnb_used = true;

    // Only the preset coins: all of them are taken, no fee counted.
    CoinControlSettings only;
    only.m_selected.insert(first);
    ASSERT_TRUE(w.SelectCoinsForTarget(List(&only), COIN, selected, total, only, KnapsackParameters(), bnb_used));
    EXPECT_EQ(Amounts(selected), std::vector<CAmount>{COIN});
    EXPECT_EQ(total, COIN);
    EXPECT_FALSE(bnb_used);
    selected.clear();
    total = 0;
    EXPECT_FALSE(w.SelectCoinsForTarget(List(&only), COIN + 1, selected, total, only, KnapsackParameters(), bnb_used));

    // Preset coins covering the target: exactly them, without any pass.
    CoinControlSettings preset = only;
    preset.m_allow_other_inputs = true;
    for (const CAmount target : {CAmount{0}, COIN / 2}) {
        selected.clear();
        total = 0;
        ASSERT_TRUE(w.SelectCoinsForTarget(List(&preset), target, selected, total, preset, KnapsackParameters(), bnb_used));
        EXPECT_EQ(Amounts(selected), std::vector<CAmount>{COIN});
        EXPECT_EQ(total, COIN);
    }
    // More than the preset: the rest comes from the other coins, the preset is never taken twice.
    selected.clear();
    total = 0;
    ASSERT_TRUE(w.SelectCoinsForTarget(List(&preset), 3 * COIN, selected, total, preset, KnapsackParameters(), bnb_used));
    EXPECT_EQ(Amounts(selected), (std::vector<CAmount>{COIN, 2 * COIN}));
    EXPECT_EQ(total, 3 * COIN);

    // A preset the wallet does not hold fails at once and changes nothing.
    for (const OutputIndex& unknown : {OutputIndex(COutPoint(HashOf(0x99), 0)), OutputIndex(COutPoint(wtx.GetHash(), 3)),
                                       OutputIndex(MWHashOf(0x99))}) {
        CoinControlSettings bad = preset;
        bad.m_selected.insert(unknown);
        selected = {CandidateCoin(wtx.tx, 2)};
        total = 77;
        EXPECT_FALSE(w.SelectCoinsForTarget(List(&bad), COIN, selected, total, bad, KnapsackParameters(), bnb_used));
        EXPECT_EQ(selected.size(), 1u);
        EXPECT_EQ(total, 77);
    }
    // So does one whose signed size cannot be estimated.
    const CWalletTx& foreign = Record({}, {CTxOut(COIN, ScriptOf(9))}, 3);
    CoinControlSettings unsignable = preset;
    unsignable.m_selected.insert(COutPoint(foreign.GetHash(), 0));
    selected.clear();
    total = 0;
    EXPECT_FALSE(w.SelectCoinsForTarget(List(&unsignable), COIN, selected, total, unsignable, KnapsackParameters(), bnb_used));
    EXPECT_TRUE(selected.empty());

    // A known MWEB preset counts its whole amount.
    AddMwebCoin(5 * COIN, 7, 2);
    CoinControlSettings mweb;
    mweb.m_allow_other_inputs = true;
    mweb.m_selected.insert(MWHashOf(7));
    selected.clear();
    total = 0;
    ASSERT_TRUE(w.SelectCoinsForTarget(List(&mweb), 5 * COIN, selected, total, mweb, SelectionParameters(), bnb_used));
    EXPECT_EQ(Amounts(selected), std::vector<CAmount>{5 * COIN});
}

TEST_F(CoinsTest, EligibilityPasses)
{
    // Two coins that each pay the target: A is worth twice the target, B exactly the
    // target. When a pass admits only A, A is taken; when it admits both, the knapsack
    // takes the exact B.
    struct Case {
        const char* name;
        unsigned int limit;
        uint64_t a_ancestors;
        uint64_t b_ancestors;
        bool reject_long_chains;
        const char* expected; // "A", "B" or "" for failure
    };
    const std::vector<Case> cases{
        {"pass 3 admits 2", 25, 2, 3, false, "A"},
        {"pass 4 admits 4 of 25", 25, 4, 5, false, "A"},
        {"pass 5 admits 12 of 25", 25, 12, 13, false, "A"},
        {"pass 6 admits 24 of 25", 25, 24, 25, false, "A"},
        {"pass 7 admits any chain", 25, 25, 25, false, "B"},
        {"no pass 7 when long chains are rejected", 25, 25, 25, true, ""},
        {"pass 4 of 25 admits 3", 25, 3, 3, true, "B"},
        {"limit 0 counts as 1: passes 4 to 6 admit nothing above 2", 0, 3, 3, true, ""},
        {"limit 0: pass 3 still admits 2", 0, 2, 3, true, "A"},
    };
    for (const Case& c : cases) {
        CWalletTx& a = Own({CTxOut(2 * COIN, NewScript())}, 0);
        CWalletTx& b = Own({CTxOut(COIN, NewScript())}, 0);
        chain.ancestry = {{a.GetHash(), {c.a_ancestors, 1}}, {b.GetHash(), {c.b_ancestors, 1}}};
        chain.SetMempoolPackageLimits(c.limit, c.limit);
        g_options.ForceOption("-walletrejectlongchains", c.reject_long_chains ? "1" : "0");
        const std::vector<WalletOutput> available{COutput{&a, 0, 0, 68, true, true, false, true},
                                                  COutput{&b, 0, 0, 68, true, true, false, true}};
        CandidateCoinSet selected;
        CAmount total = 0;
        bool bnb_used = true;
        const CoinControlSettings cc;
        const bool found = w.SelectCoinsForTarget(available, COIN, selected, total, cc, KnapsackParameters(), bnb_used);
        const std::string expected = c.expected;
        EXPECT_EQ(found, !expected.empty()) << c.name;
        if (found) {
            EXPECT_EQ(total, expected == "A" ? 2 * COIN : COIN) << c.name;
        }
    }
    g_options.ForceOption("-walletrejectlongchains", "0");
}

TEST_F(CoinsTest, ConfirmationPassesAndUnconfirmedChange)
{
    // A foreign coin needs 6 confirmations in the first pass, 1 in the second.
    for (const int depth : {6, 5}) {
        const CWalletTx& deep = Receive({2 * COIN}, depth);
        const CWalletTx& shallow = Receive({COIN}, 1);
        const std::vector<WalletOutput> available{COutput{&deep, 0, depth, 68, true, true, false, true},
                                                  COutput{&shallow, 0, 1, 68, true, true, false, true}};
        CandidateCoinSet selected;
        CAmount total = 0;
        bool bnb_used;
        ASSERT_TRUE(w.SelectCoinsForTarget(available, COIN, selected, total, CoinControlSettings(), KnapsackParameters(),
                                           bnb_used));
        EXPECT_EQ(total, depth == 6 ? 2 * COIN : COIN);
    }

    // Own unconfirmed change is spent only when the wallet allows it.
    const CWalletTx& change = Own({CTxOut(COIN, NewScript())}, 0);
    const std::vector<WalletOutput> available{COutput{&change, 0, 0, 68, true, true, false, true}};
    for (const bool allowed : {false, true}) {
        w.m_spend_unconfirmed_change = allowed;
        CandidateCoinSet selected;
        CAmount total = 0;
        bool bnb_used;
        EXPECT_EQ(w.SelectCoinsForTarget(available, COIN / 2, selected, total, CoinControlSettings(),
                                         KnapsackParameters(), bnb_used),
                  allowed);
    }
}

TEST_F(CoinsTest, BranchAndBoundPassesPriceTheInputs)
{
    const CWalletTx& wtx = Receive({COIN, 3 * COIN}, 6);
    const int32_t size = EstimateMaxSignedInputSize(wtx.tx->vout[0], w, false);
    const std::vector<WalletOutput> available{COutput{&wtx, 0, 6, size, true, true, false, true},
                                              COutput{&wtx, 1, 6, size, true, true, false, true}};
    SelectionParameters params;
    params.m_effective_fee_rate = CTxFeeRate(10000);
    params.m_long_term_fee_rate = CTxFeeRate(10000);
    params.m_discard_fee_rate = CTxFeeRate(0);
    const CAmount input_fee = CTxFeeRate(10000).FeeForSize(static_cast<uint64_t>(size));

    CandidateCoinSet selected;
    CAmount total = 0;
    bool bnb_used = false;
    // The coin pays exactly its amount less its input fee.
    ASSERT_TRUE(w.SelectCoinsForTarget(available, COIN - input_fee, selected, total, CoinControlSettings(), params,
                                       bnb_used));
    EXPECT_TRUE(bnb_used);
    EXPECT_EQ(Amounts(selected), std::vector<CAmount>{COIN});
    // Its full amount is out of reach at this rate, unless the fee comes from the recipients.
    EXPECT_FALSE(w.SelectCoinsForTarget(available, COIN, selected, total, CoinControlSettings(), params, bnb_used));
    params.m_subtract_fee_outputs = true;
    ASSERT_TRUE(w.SelectCoinsForTarget(available, COIN, selected, total, CoinControlSettings(), params, bnb_used));
    EXPECT_EQ(Amounts(selected), std::vector<CAmount>{COIN});
}

TEST_F(CoinsTest, InputKindRestrictsEveryPass)
{
    const CWalletTx& wtx = Receive({COIN}, 6);
    const MWOutput& mweb = AddMwebCoin(2 * COIN, 3, 6);
    const std::vector<WalletOutput> available{COutput{&wtx, 0, 6, 68, true, true, false, true}, mweb};
    SelectionParameters params;
    params.m_effective_fee_rate = CTxFeeRate(10000);
    CandidateCoinSet selected;
    CAmount total = 0;
    bool bnb_used;

    // The MWEB coin pays no input fee, so it matches its amount exactly.
    params.m_input_kind = SelectionInputKind::MWEB_ONLY;
    ASSERT_TRUE(w.SelectCoinsForTarget(available, 2 * COIN, selected, total, CoinControlSettings(), params, bnb_used));
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_TRUE(selected.begin()->IsMWEB());
    EXPECT_FALSE(w.SelectCoinsForTarget(available, COIN / 2, selected, total, CoinControlSettings(), params, bnb_used));

    params.m_input_kind = SelectionInputKind::CANONICAL_ONLY;
    params.m_use_bnb = false;
    ASSERT_TRUE(w.SelectCoinsForTarget(available, COIN / 2, selected, total, CoinControlSettings(), params, bnb_used));
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_FALSE(selected.begin()->IsMWEB());
    EXPECT_FALSE(w.SelectCoinsForTarget(available, 2 * COIN, selected, total, CoinControlSettings(), params, bnb_used));
}

TEST_F(CoinsTest, AvoidingPartialSpendsShufflesOnlyLongListings)
{
    // Coins of one destination are grouped ten at a time; the first pass admits only the
    // group of ten, so which ten coins it holds shows the order before grouping.
    const CScript script = NewScript();
    const auto missing_coins = [&](size_t count, uint8_t seed) {
        std::vector<CTxOut> outputs;
        for (size_t i = 0; i < count; ++i) outputs.emplace_back(COIN + static_cast<CAmount>(i), script);
        const CWalletTx& wtx = Record({}, outputs, 6);
        std::vector<WalletOutput> available;
        for (uint32_t i = 0; i < count; ++i) available.push_back(COutput{&wtx, i, 6, 68, true, true, false, true});
        CoinControlSettings cc;
        cc.m_avoid_partial_spends = true;
        FastRandomGenerator rng(HashOf(seed));
        CandidateCoinSet selected;
        CAmount total = 0;
        bool bnb_used;
        EXPECT_TRUE(w.SelectCoinsForTarget(available, COIN, selected, total, cc, KnapsackParameters(), bnb_used, &rng));
        std::set<OutputIndex> missing;
        for (const WalletOutput& entry : available) missing.insert(GetWalletOutputIndex(entry));
        for (const CandidateCoin& coin : selected) missing.erase(coin.m_index);
        std::set<uint32_t> positions;
        for (const OutputIndex& index : missing) positions.insert(std::get<COutPoint>(index).n);
        return positions;
    };

    // Ten coins: one group, all of them.
    EXPECT_TRUE(missing_coins(10, 1).empty());
    // Twelve: two coins stay out, which two depends on the generator, and one seed repeats.
    std::set<std::set<uint32_t>> seen;
    for (uint8_t seed = 1; seed <= 8; ++seed) {
        const std::set<uint32_t> missing = missing_coins(12, seed);
        EXPECT_EQ(missing.size(), 2u);
        EXPECT_EQ(missing, missing_coins(12, seed));
        seen.insert(missing);
    }
    EXPECT_GT(seen.size(), 1u);
}

namespace {

// A fixed pool of transparent and MWEB coins with made-up keys, offered to the driver in
// a fixed order, so that every selection over it repeats exactly (the knapsack under a
// seeded generator). Amounts repeat and input sizes differ, so that groups of equal
// effective value but different coins meet in the sorts.
class PinnedSelectionTest : public ::testing::Test
{
protected:
    AncestryChain chain;
    TestWallet tw{&chain};
    CWallet& w = *tw.wallet;
    WalletLock lock{w.GetWalletMutex()};
    std::vector<WalletOutput> transparent;
    std::vector<WalletOutput> dusty;
    std::vector<WalletOutput> mweb;

    PinnedSelectionTest()
    {
        SelectTestChain();
        chain.MakeChain(200);
        w.SetLastBlockProcessed(200, chain.BlockHashAt(200));
        FakeKeyManager& manager = tw.AddFakeManager();
        FastRandomGenerator rng(HashOf(0x5e));
        const int32_t sizes[] = {68, 91, 148};
        // Twelve transactions of ten outputs to eight scripts, at depths 1 to 12.
        for (uint8_t t = 0; t < 12; ++t) {
            std::vector<CTxOut> outputs;
            std::vector<int32_t> input_sizes;
            for (int i = 0; i < 10; ++i) {
                const CScript script = ScriptOf(static_cast<uint8_t>(1 + rng.UniformBelow(8)));
                manager.owned[ScriptOrStealthAddress(script)] = OwnershipType::SPENDABLE;
                const int32_t size = sizes[rng.UniformBelow(3)];
                // A fifth of the coins are worth one of three values after their input fee
                // (at the rate of the cases), whatever their size.
                CAmount amount = COIN / 1000 + static_cast<CAmount>(rng.UniformBelow(2 * COIN));
                if (rng.UniformBelow(5) == 0) {
                    amount = (1 + static_cast<CAmount>(rng.UniformBelow(3))) * COIN / 4 + 20 * size;
                }
                outputs.emplace_back(amount, script);
                input_sizes.push_back(size);
            }
            const CWalletTx* wtx =
                LoadRecord(w, MakeTx({COutPoint(HashOf(0xA0 + t), 0)}, outputs), ConfirmedAt(chain, 189 + t));
            EXPECT_TRUE(wtx);
            for (uint32_t i = 0; i < 10; ++i) {
                transparent.emplace_back(std::in_place_type<COutput>,
                                         COutput{wtx, i, 12 - t, input_sizes[i], true, true, false, true});
            }
        }
        // Ten coins worth less than their input fee, on the same scripts: branch and bound
        // leaves them out of the groups that hold them.
        dusty = transparent;
        std::vector<CTxOut> dust;
        for (int i = 0; i < 10; ++i) dust.emplace_back(500 + 250 * i, ScriptOf(static_cast<uint8_t>(1 + i % 8)));
        const CWalletTx* dust_tx = LoadRecord(w, MakeTx({COutPoint(HashOf(0xAF), 0)}, dust), ConfirmedAt(chain, 190));
        EXPECT_TRUE(dust_tx);
        for (uint32_t i = 0; i < 10; ++i) dusty.push_back(COutput{dust_tx, i, 11, 68, true, true, false, true});
        // Sixty MWEB coins on six addresses, at depths 1 to 10.
        std::vector<StealthAddress> addresses;
        for (uint8_t a = 0; a < 6; ++a) {
            std::vector<uint8_t> scan(33, a), spend(33, 0x40 + a);
            scan[0] = spend[0] = 0x02;
            addresses.emplace_back(PublicKey(BigInt<33>(scan)), PublicKey(BigInt<33>(spend)));
        }
        for (uint8_t i = 0; i < 60; ++i) {
            mw::Coin coin;
            coin.amount = rng.UniformBelow(4) == 0 ? (1 + static_cast<CAmount>(rng.UniformBelow(4))) * COIN / 2
                                                   : COIN / 1000 + static_cast<CAmount>(rng.UniformBelow(2 * COIN));
            coin.output_id = MWHashOf(i);
            coin.address_index = 1 + i % 6;
            coin.address = addresses[i % 6];
            w.GetMWEBWallet().RestoreCoin(coin);
            const int depth = 1 + i % 10;
            const CWalletTx* wtx = LoadRecord(w, std::make_shared<const CTransaction>(),
                                              ConfirmedAt(chain, 201 - depth), MWEB::WalletTxData::ReceivedCoin(coin));
            EXPECT_TRUE(wtx);
            mweb.push_back(MWOutput{coin, depth, *coin.address, wtx});
        }
    }

    static SelectionParameters Params(bool use_bnb, SelectionInputKind kind)
    {
        SelectionParameters params;
        params.m_use_bnb = use_bnb;
        params.m_effective_fee_rate = CTxFeeRate(20000);
        params.m_long_term_fee_rate = CTxFeeRate(10000);
        params.m_discard_fee_rate = CTxFeeRate(3000);
        params.m_change_output_size = 31;
        params.m_change_spend_size = 68;
        params.m_tx_no_inputs_size = 100;
        params.m_input_kind = kind;
        return params;
    }

    // At the rates of Params: the fees not paid by inputs (100 vB at 20 per vB) and the
    // cost of change (68 vB at 3 per vB, then 31 vB at 20 per vB).
    static constexpr CAmount NOT_INPUT_FEES = 2000;
    static constexpr CAmount COST_OF_CHANGE = 824;

    // The selection as text: found, branch and bound, total, then every coin's index
    // (outpoint hash prefix and position, or MWEB output id prefix), amount, fee, long-term
    // fee and effective value in the set's order. In a pool with ties (equal effective
    // values) the order among them is open, and with it which of equal coins are chosen:
    // the text of a tied pool holds, after the total, only what that order cannot change,
    // the waste under branch and bound, the chosen amounts in ascending order under the
    // knapsack. Every selection must add up: its amounts to the total and, under branch
    // and bound, coins that are each worth more than they cost, whose effective value lands
    // in range.
    std::string Select(const std::vector<WalletOutput>& available, CAmount target, const SelectionParameters& params,
                       bool grouped, bool tied, uint8_t seed = 1)
    {
        CoinControlSettings cc;
        cc.m_avoid_partial_spends = grouped;
        FastRandomGenerator rng(HashOf(seed));
        CandidateCoinSet selected;
        CAmount total = 0;
        bool bnb_used = false;
        const bool found = w.SelectCoinsForTarget(available, target, selected, total, cc, params, bnb_used, &rng);
        std::string text = tinyformat::composeText("%d %d %d:", found, bnb_used, total);
        CAmount amounts = 0;
        CAmount effective = 0;
        CAmount waste = 0;
        std::vector<CAmount> chosen;
        for (const CandidateCoin& coin : selected) {
            amounts += coin.Amount();
            effective += coin.m_effective_value;
            waste += coin.m_fee - coin.m_long_term_fee;
            chosen.push_back(coin.Amount());
            if (bnb_used) {
                EXPECT_GT(coin.m_effective_value, 0);
            }
            if (tied) continue;
            if (const COutPoint* outpoint = std::get_if<COutPoint>(&coin.m_index)) {
                text += tinyformat::composeText(" %s:%d", outpoint->hash.ToHex().substr(0, 4), outpoint->n);
            } else {
                text += " " + std::get<mw::Hash>(coin.m_index).ToHex().substr(0, 2);
            }
            text += tinyformat::composeText("=%d/%d/%d/%d", coin.Amount(), coin.m_fee, coin.m_long_term_fee,
                                            coin.m_effective_value);
        }
        EXPECT_EQ(amounts, total);
        const CAmount actual_target = target + NOT_INPUT_FEES;
        if (found && bnb_used) {
            EXPECT_GE(effective, actual_target);
            EXPECT_LE(effective, actual_target + COST_OF_CHANGE);
        }
        if (!tied || !found) return text;
        if (bnb_used) return text + tinyformat::composeText(" waste %d", waste + effective - actual_target);
        std::sort(chosen.begin(), chosen.end());
        for (const CAmount amount : chosen) text += tinyformat::composeText(" %d", amount);
        return text;
    }
};

} // namespace

// Pinned from the selection code as it copied whole groups on every pass: working over
// lighter copies must not change a single coin. Coins taken one by one meet ties (the
// fixture makes them); groups of up to ten coins do not.
TEST_F(PinnedSelectionTest, SelectionsOverAFixedPoolStayTheSame)
{
    std::vector<WalletOutput> both = transparent;
    both.insert(both.end(), mweb.begin(), mweb.end());
    struct Case {
        const char* name;
        const std::vector<WalletOutput>& available;
        CAmount target;
        bool use_bnb;
        SelectionInputKind kind;
        bool grouped;
        const char* expected;
    };
    // Coins taken one by one make pools with ties.
    const auto tied = [](const Case& c) { return !c.grouped; };
    const Case cases[] = {
        {"transparent bnb", transparent, 106185562, true, SelectionInputKind::CANONICAL_ONLY, false,
         "1 1 106196824: waste 4832"},
        {"transparent bnb, other target", transparent, 116494832, true, SelectionInputKind::CANONICAL_ONLY, false,
         "1 1 116506342: waste 4850"},
        {"transparent bnb grouped, no match", transparent, 3 * COIN, true, SelectionInputKind::CANONICAL_ONLY, true,
         "0 1 0:"},
        // Two whole groups of ten meet it.
        {"transparent bnb grouped", transparent, 1640254562, true, SelectionInputKind::CANONICAL_ONLY, true,
         "1 1 1640298062: 9f07:4=41116121/1360/680/41114761 9f07:5=50002960/2960/1480/50000000 "
         "d82d:1=117150682/1820/910/117148862 d82d:7=51565099/2960/1480/51562139 d82d:9=75001820/1820/910/75000000 "
         "1815:3=180793848/1820/910/180792028 66be:1=118721113/1820/910/118719293 66be:4=80326608/1360/680/80325248 "
         "66be:5=196314829/2960/1480/196311869 66be:6=22831817/2960/1480/22828857 57da:6=27471458/1360/680/27470098 "
         "9f48:2=25001360/1360/680/25000000 9f48:3=106552742/1820/910/106550922 9f48:6=6320671/1820/910/6318851 "
         "9a62:8=50001820/1820/910/50000000 c6f8:3=155322912/2960/1480/155319952 c6f8:8=75001820/1820/910/75000000 "
         "cafb:4=171313543/1820/910/171311723 cafb:7=39485019/2960/1480/39482059 c0b5:0=50001820/1820/910/50000000"},
        {"dusty bnb", dusty, 106185562, true, SelectionInputKind::CANONICAL_ONLY, false,
         "1 1 106195115: waste 3803"},
        // Two groups of ten whose dust stays out.
        {"dusty bnb grouped", dusty, 1659959150, true, SelectionInputKind::CANONICAL_ONLY, true,
         "1 1 1659998550: 9f07:4=41116121/1360/680/41114761 d82d:2=197197913/1820/910/197196093 "
         "d82d:7=51565099/2960/1480/51562139 1815:2=69606779/1820/910/69604959 1815:8=25002960/2960/1480/25000000 "
         "66be:4=80326608/1360/680/80325248 66be:5=196314829/2960/1480/196311869 66be:8=93008761/1820/910/93006941 "
         "57da:9=156691997/1360/680/156690637 9f48:4=155972243/1360/680/155970883 9f48:7=117040834/1820/910/117039014"
         " 9f48:8=36231588/1820/910/36229768 9a62:4=50002960/2960/1480/50000000 9a62:6=144151869/2960/1480/144148909 "
         "cafb:5=34727143/1820/910/34725323 4aca:1=25001820/1820/910/25000000 c0b5:1=50001360/1360/680/50000000 "
         "c0b5:8=136037666/2960/1480/136034706"},
        {"dusty knapsack grouped", dusty, 1659959150, false, SelectionInputKind::CANONICAL_ONLY, true,
         "1 0 1671572601: d82d:2=197197913/0/0/197197913 d82d:4=75001360/0/0/75001360 d82d:6=162953831/0/0/162953831 "
         "1815:4=75001820/0/0/75001820 1815:8=25002960/0/0/25002960 66be:0=171788517/0/0/171788517 "
         "66be:8=93008761/0/0/93008761 52cd:3=1250/0/0/1250 52cd:7=2250/0/0/2250 57da:1=40109044/0/0/40109044 "
         "57da:7=95416172/0/0/95416172 9f48:5=198365860/0/0/198365860 9f48:7=117040834/0/0/117040834 "
         "9f48:8=36231588/0/0/36231588 9a62:4=50002960/0/0/50002960 40b1:1=38679952/0/0/38679952 "
         "cafb:5=34727143/0/0/34727143 4aca:9=75001360/0/0/75001360 c0b5:1=50001360/0/0/50001360 "
         "c0b5:8=136037666/0/0/136037666"},
        {"transparent knapsack", transparent, 3 * COIN, false, SelectionInputKind::CANONICAL_ONLY, false,
         "1 0 301121401: 6320671 99307963 195492767"},
        {"transparent knapsack grouped", transparent, 7 * COIN + 12345, false, SelectionInputKind::CANONICAL_ONLY, true,
         "1 0 725965178: 9f07:4=41116121/0/0/41116121 d82d:1=117150682/0/0/117150682 d82d:7=51565099/0/0/51565099 "
         "66be:4=80326608/0/0/80326608 66be:5=196314829/0/0/196314829 9f48:2=25001360/0/0/25001360 "
         "9a62:8=50001820/0/0/50001820 c6f8:8=75001820/0/0/75001820 cafb:7=39485019/0/0/39485019 "
         "c0b5:0=50001820/0/0/50001820"},
        {"mweb bnb", mweb, 3 * COIN, true, SelectionInputKind::MWEB_ONLY, false,
         "1 1 300002231: waste 231"},
        {"mweb bnb, other target", mweb, 5 * COIN / 2 + 777, true, SelectionInputKind::MWEB_ONLY, false,
         "1 1 250002819: waste 42"},
        {"mweb bnb grouped, no match", mweb, 6 * COIN, true, SelectionInputKind::MWEB_ONLY, true,
         "0 1 0:"},
        {"mweb bnb grouped", mweb, 1710645214, true, SelectionInputKind::MWEB_ONLY, true,
         "1 1 1710647264: 00=63515639/0/0/63515639 03=50000000/0/0/50000000 06=53133752/0/0/53133752 "
         "09=108553761/0/0/108553761 0c=193964108/0/0/193964108 0f=7238171/0/0/7238171 12=3621951/0/0/3621951 "
         "15=39263335/0/0/39263335 18=29266700/0/0/29266700 1b=27134745/0/0/27134745 1e=197352669/0/0/197352669 "
         "21=150034552/0/0/150034552 24=137696322/0/0/137696322 27=100000000/0/0/100000000 2a=54418452/0/0/54418452 "
         "2d=31470798/0/0/31470798 30=19647476/0/0/19647476 33=191375558/0/0/191375558 36=147192925/0/0/147192925 "
         "39=105766350/0/0/105766350"},
        {"mweb knapsack", mweb, 3 * COIN, false, SelectionInputKind::MWEB_ONLY, false,
         "1 0 300000000: 100000000 200000000"},
        {"mweb knapsack grouped", mweb, 7 * COIN + 12345, false, SelectionInputKind::MWEB_ONLY, true,
         "1 0 810837270: 03=50000000/0/0/50000000 09=108553761/0/0/108553761 0f=7238171/0/0/7238171 "
         "15=39263335/0/0/39263335 1b=27134745/0/0/27134745 21=150034552/0/0/150034552 27=100000000/0/0/100000000 "
         "2d=31470798/0/0/31470798 33=191375558/0/0/191375558 39=105766350/0/0/105766350"},
        {"any bnb", both, 4 * COIN, true, SelectionInputKind::ANY, false,
         "1 1 400008201: waste 3131"},
        {"any knapsack", both, 4 * COIN, false, SelectionInputKind::ANY, false,
         "1 0 400000000: 200000000 200000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Select(c.available, c.target, Params(c.use_bnb, c.kind), c.grouped, tied(c)), c.expected);
    }
}
