// Spending the wallet's coins: signed-size estimates checked against real signatures,
// wallet output values, the available-coin listing, grouping and the selection driver.
#include <wallet/spend.h>

#include <mweb/mweb_wallet.h>
#include <policy/policy.h>
#include <random.h>
#include <script/sign.h>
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
