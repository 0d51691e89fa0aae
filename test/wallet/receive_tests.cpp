// What wallet transactions are worth to the wallet: debit, sent fee, sent and received
// lines, available credit with its cache, trust, and the balances built on them, also
// through confirmations, conflicts, abandonment and a reorganisation.
#include <wallet/receive.h>

#include <mweb/mweb_wallet.h>
#include <primitives/block.h>
#include <wallet/coincontrol.h>
#include <wallet/wallet.h>

#include "wallet_test_fixture.h"

#include <gtest/gtest.h>

using namespace wallet_test;

namespace {

constexpr OwnershipType SPENDABLE = OwnershipType::SPENDABLE;
constexpr OwnershipType WATCH_ONLY = OwnershipType::WATCH_ONLY;
constexpr OwnershipType ALL = OwnershipType::WATCH_ONLY | OwnershipType::SPENDABLE;
constexpr OwnershipType USED = OwnershipType::USED;

class ReceiveTest : public ::testing::Test
{
protected:
    TestChain chain;
    LegacyTestWallet lw{&chain, 5};
    CWallet& w = *lw.wallet;
    uint32_t m_next = 0;

    ReceiveTest()
    {
        chain.MakeChain(300);
        w.SetLastBlockProcessed(200, chain.BlockHashAt(200));
    }

    CScript NewScript() { return NewReceivingScript(w); }
    CScript ChangeScript() { return NewChangeScript(w); }
    CScript WatchedScript()
    {
        const CScript script = ScriptForDestination(PKHash(uint160(std::vector<unsigned char>(20, ++m_watch))));
        EXPECT_TRUE(w.AddWatchedOutputScripts("", {ScriptOrStealthAddress(script)}, false, false, 0));
        return script;
    }
    // A new transaction spending inputs (a fresh foreign outpoint when none are given).
    CTransactionRef NewTx(std::vector<COutPoint> inputs, const std::vector<CTxOut>& outputs,
                          mw::Transaction::CPtr mweb = nullptr)
    {
        if (inputs.empty()) inputs.emplace_back(HashOf(0xEE), m_next++);
        return MakeTx(inputs, outputs, std::move(mweb));
    }
    // Confirmed at height 190 unless told otherwise.
    CWalletTx& Load(const CTransactionRef& tx, std::optional<Confirmation> confirm = std::nullopt,
                    bool in_mempool = false)
    {
        CWalletTx* wtx = LoadRecord(w, tx, confirm.value_or(ConfirmedAt(chain, 190)));
        EXPECT_TRUE(wtx);
        wtx->m_in_mempool = in_mempool;
        return *wtx;
    }
    CWalletTx& InMempool(const CTransactionRef& tx) { return Load(tx, Confirmation(), true); }
    mw::Coin RestoreMwebCoin(const mw::Hash& output_id, CAmount amount, uint32_t index)
    {
        mw::Coin coin;
        coin.amount = amount;
        coin.output_id = output_id;
        coin.address_index = index;
        coin.address = StealthAddress(PublicKey::Random(), PublicKey::Random());
        w.GetMWEBWallet().RestoreCoin(coin);
        return coin;
    }
    bool Trusted(const CWalletTx& wtx)
    {
        std::set<uint256> parents;
        WalletLock lock(w.GetWalletMutex());
        return w.IsTxTrusted(wtx, parents);
    }
    CAmount Available(const CWalletTx& wtx, OwnershipType filter, bool use_cache = true)
    {
        WalletLock lock(w.GetWalletMutex());
        return wtx.GetAvailableCredit(use_cache, filter);
    }

    uint8_t m_watch = 0x40;
};

std::vector<CAmount> AmountsOf(const std::vector<AmountEntry>& entries)
{
    std::vector<CAmount> amounts;
    for (const AmountEntry& entry : entries) amounts.push_back(entry.amount);
    return amounts;
}

} // namespace

TEST_F(ReceiveTest, ReceivedWithoutInputs)
{
    const CScript mine = NewScript();
    const CScript watched = WatchedScript();
    const CWalletTx& wtx = Load(MakeTx({}, {CTxOut(100, mine), CTxOut(200, ScriptOf(9)), CTxOut(300, watched)}));
    EXPECT_EQ(wtx.DebitAmount(ALL), 0);
    EXPECT_EQ(wtx.SentFee(ALL), 0);

    std::vector<AmountEntry> received;
    std::vector<AmountEntry> sent{AmountEntry{CNoDestination(), 1, OutputIndex()}};
    CAmount fee = -1;
    wtx.GetAmounts(received, sent, fee, SPENDABLE);
    EXPECT_EQ(fee, 0);
    EXPECT_TRUE(sent.empty());
    ASSERT_EQ(AmountsOf(received), std::vector<CAmount>{100});
    DestinationVariant mine_dest;
    ASSERT_TRUE(DestinationFromScript(mine, mine_dest));
    EXPECT_EQ(received[0].destination, mine_dest);
    EXPECT_EQ(received[0].index, OutputIndex(COutPoint(wtx.GetHash(), 0)));
    wtx.GetAmounts(received, sent, fee, ALL);
    EXPECT_EQ(AmountsOf(received), (std::vector<CAmount>{100, 300}));
    wtx.GetAmounts(received, sent, fee, WATCH_ONLY);
    EXPECT_EQ(AmountsOf(received), std::vector<CAmount>{300});
}

TEST_F(ReceiveTest, SentLinesAndFee)
{
    const CWalletTx& funding = Load(NewTx({}, {CTxOut(10 * COIN, NewScript())}));
    const CScript own = NewScript();
    // An MWEB output the wallet knows (not change), and MWEB change.
    const Output mweb_out = DummyOutput();
    const Output mweb_change = DummyOutput();
    RestoreMwebCoin(mweb_out.GetOutputID(), COIN, 4);
    RestoreMwebCoin(mweb_change.GetOutputID(), COIN / 2, 0);
    const CScript pegout_script = ScriptOf(7);
    const mw::Transaction::CPtr mweb =
        MakeMWEBTx({}, {mweb_out, mweb_change}, {PegOutKernel({PegOutCoin(COIN / 4, pegout_script)})});
    const CTransactionRef tx =
        NewTx({COutPoint(funding.GetHash(), 0)},
              {CTxOut(3 * COIN, ScriptOf(9)), CTxOut(2 * COIN, own), CTxOut(COIN, ChangeScript()),
               CTxOut(2 * COIN, PegInScriptForKernel(HashOf(5)))},
              mweb);
    const CWalletTx& wtx = Load(tx);

    EXPECT_EQ(wtx.DebitAmount(SPENDABLE), 10 * COIN);
    EXPECT_EQ(wtx.DebitAmount(WATCH_ONLY), 0);
    EXPECT_EQ(wtx.DebitAmount(ALL | USED), 10 * COIN);
    // The peg-in output is left out of the paid-out sum; its MWEB side would show as an
    // MWEB output. Peg-outs count like outputs.
    const CAmount paid_out = 3 * COIN + 2 * COIN + COIN + COIN + COIN / 2 + COIN / 4;
    EXPECT_EQ(wtx.SentFee(SPENDABLE), 10 * COIN - paid_out);
    EXPECT_EQ(wtx.SentFee(WATCH_ONLY), 0);

    std::vector<AmountEntry> received;
    std::vector<AmountEntry> sent;
    CAmount fee = 0;
    wtx.GetAmounts(received, sent, fee, SPENDABLE);
    EXPECT_EQ(fee, 10 * COIN - paid_out);
    // Every output but change and the peg-in is sent, in order; own ones are received too.
    EXPECT_EQ(AmountsOf(sent), (std::vector<CAmount>{3 * COIN, 2 * COIN, COIN, COIN / 4}));
    EXPECT_EQ(AmountsOf(received), (std::vector<CAmount>{2 * COIN, COIN}));
    EXPECT_EQ(sent[2].index, OutputIndex(mweb_out.GetOutputID()));
    EXPECT_TRUE(std::holds_alternative<StealthAddress>(sent[2].destination));
    EXPECT_EQ(sent[3].index, OutputIndex(mw::Hash()));
    DestinationVariant pegout_dest;
    ASSERT_TRUE(DestinationFromScript(pegout_script, pegout_dest));
    EXPECT_EQ(sent[3].destination, pegout_dest);
}

TEST_F(ReceiveTest, OutputsWithoutDestination)
{
    const CWalletTx& funding = Load(NewTx({}, {CTxOut(10 * COIN, NewScript())}));
    CScript data;
    data << OP_RETURN;
    CScript odd;
    odd << OP_1 << OP_ADD;
    const Output unknown_mweb = DummyOutput();
    const CWalletTx& wtx = Load(NewTx({COutPoint(funding.GetHash(), 0)}, {CTxOut(1, data), CTxOut(2, odd)},
                                      MakeMWEBTx({}, {unknown_mweb}, {FeeKernel(10)})));
    LogCapture log;
    std::vector<AmountEntry> received;
    std::vector<AmountEntry> sent;
    CAmount fee = 0;
    wtx.GetAmounts(received, sent, fee, SPENDABLE);
    ASSERT_EQ(AmountsOf(sent), (std::vector<CAmount>{1, 2, 0}));
    for (const AmountEntry& entry : sent) EXPECT_TRUE(std::holds_alternative<CNoDestination>(entry.destination));
    EXPECT_TRUE(received.empty());
    // The data output is silent; the odd script and the unknown MWEB output are logged.
    const std::string line = "[test] CWalletTx::GetAmounts: Unknown transaction type found, txid " +
                             wtx.GetHash().ToDisplayHex() + "\n";
    EXPECT_EQ(std::count(log.Lines().begin(), log.Lines().end(), line), 2);
}

TEST_F(ReceiveTest, AvailableCreditAndItsCache)
{
    const CScript mine = NewScript();
    const CScript watched = WatchedScript();
    CWalletTx& wtx = Load(NewTx({}, {CTxOut(100, mine), CTxOut(200, watched), CTxOut(400, NewScript())}));
    const CachedAmount& cache = wtx.m_amount_cache[CWalletTx::AVAILABLE_CREDIT];

    struct Case {
        OwnershipType filter;
        CAmount credit;
        bool cached;
    };
    for (const Case& c : std::vector<Case>{{SPENDABLE, 500, true},
                                           {WATCH_ONLY, 200, true},
                                           {ALL, 700, false},
                                           {OwnershipType::NONE, 0, false},
                                           {SPENDABLE | USED, 500, true},
                                           {ALL | USED, 700, false}}) {
        const auto slot = static_cast<unsigned int>(c.filter);
        EXPECT_EQ(Available(wtx, c.filter), c.credit) << slot;
        EXPECT_EQ(cache.computed.test(slot), c.cached) << slot;
    }
    EXPECT_FALSE(wtx.m_cache_empty);

    // A spend through the wallet clears the caches of what it spends.
    const CTransactionRef spend = NewTx({COutPoint(wtx.GetHash(), 2)}, {CTxOut(300, ScriptOf(9))});
    w.mempoolTransactionAdded(spend);
    EXPECT_FALSE(cache.computed.test(2));
    EXPECT_EQ(Available(wtx, SPENDABLE), 100);
    EXPECT_EQ(Available(wtx, ALL), 300);

    // Avoid-reuse leaves outputs to used destinations out unless the filter admits them.
    w.SetWalletFlag(WALLET_FLAG_AVOID_REUSE);
    std::set<DestinationVariant> marked;
    {
        WalletBatch batch(w.GetWalletDatabase());
        w.SetUsedMark(batch, wtx.GetHash(), 0, true, marked);
    }
    wtx.ClearCachedAmounts();
    EXPECT_EQ(Available(wtx, SPENDABLE), 0);
    EXPECT_EQ(Available(wtx, SPENDABLE | USED), 100);
    w.ClearWalletFlag(WALLET_FLAG_AVOID_REUSE);
}

TEST_F(ReceiveTest, AvailableCreditOutOfRangeAndImmature)
{
    CWalletTx& big = Load(NewTx({}, {CTxOut(MAX_MONEY, NewScript()), CTxOut(1, NewScript())}));
    try {
        Available(big, SPENDABLE);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "GetAvailableCredit : value out of range");
    }
    EXPECT_FALSE(big.m_amount_cache[CWalletTx::AVAILABLE_CREDIT].computed.test(2));

    // An immature coinbase has no available credit, but its immature credit counts.
    const CWalletTx& coinbase = Load(MakeTx({COutPoint()}, {CTxOut(50 * COIN, NewScript())}), ConfirmedAt(chain, 200));
    EXPECT_EQ(Available(coinbase, SPENDABLE), 0);
    EXPECT_EQ(coinbase.ImmatureSpendableCredit(), 50 * COIN);
    const CWalletTx& old = Load(MakeTx({COutPoint()}, {CTxOut(50 * COIN, ScriptOf(2)), CTxOut(COIN, NewScript())},
                                       nullptr, 1),
                                ConfirmedAt(chain, 100));
    EXPECT_EQ(Available(old, SPENDABLE), COIN);
}

TEST_F(ReceiveTest, Trust)
{
    const CWalletTx& confirmed = Load(NewTx({}, {CTxOut(COIN, NewScript()), CTxOut(COIN, NewScript())}));
    EXPECT_TRUE(Trusted(confirmed));
    EXPECT_TRUE(confirmed.CheckTrusted());
    chain.SetTransactionFinal(confirmed.GetHash(), false);
    EXPECT_FALSE(Trusted(confirmed));
    chain.SetTransactionFinal(confirmed.GetHash(), true);

    // Unconfirmed: trusted only when it is the wallet's own, in the mempool, and every
    // parent is the wallet's spendable coin of a trusted transaction.
    CWalletTx& foreign = InMempool(NewTx({}, {CTxOut(COIN, NewScript())}));
    EXPECT_FALSE(Trusted(foreign));
    CWalletTx& own = InMempool(NewTx({COutPoint(confirmed.GetHash(), 0)}, {CTxOut(COIN / 2, ChangeScript())}));
    EXPECT_TRUE(Trusted(own));
    own.m_in_mempool = false;
    EXPECT_FALSE(Trusted(own));
    own.m_in_mempool = true;
    w.m_spend_unconfirmed_change = false;
    EXPECT_FALSE(Trusted(own));
    w.m_spend_unconfirmed_change = true;

    CWalletTx& conflicted = Load(NewTx({COutPoint(confirmed.GetHash(), 1)}, {CTxOut(1, NewScript())}),
                                 Confirmation(ConfirmStatus::CONFLICTED, 195, chain.BlockHashAt(195), 0));
    EXPECT_LT(conflicted.GetConfirmationDepth(), 0);
    EXPECT_FALSE(Trusted(conflicted));

    CMutableTransaction hogex;
    hogex.vin.emplace_back(COutPoint(confirmed.GetHash(), 1));
    hogex.vout.emplace_back(COIN, NewScript());
    hogex.m_is_hogex = true;
    EXPECT_FALSE(Trusted(InMempool(MakeTransactionRef(std::move(hogex)))));

    // Two trusted unconfirmed parents: both end up in the set.
    const CWalletTx& base = Load(NewTx({}, {CTxOut(COIN, NewScript()), CTxOut(COIN, NewScript())}));
    const CWalletTx& p1 = InMempool(NewTx({COutPoint(base.GetHash(), 0)}, {CTxOut(COIN / 2, ChangeScript())}));
    const CWalletTx& p2 = InMempool(NewTx({COutPoint(base.GetHash(), 1)}, {CTxOut(COIN / 2, ChangeScript())}));
    const CWalletTx& child =
        InMempool(NewTx({COutPoint(p1.GetHash(), 0), COutPoint(p2.GetHash(), 0)}, {CTxOut(COIN / 2, ScriptOf(9))}));
    std::set<uint256> parents;
    {
        WalletLock lock(w.GetWalletMutex());
        EXPECT_TRUE(w.IsTxTrusted(child, parents));
    }
    EXPECT_EQ(parents, (std::set<uint256>{p1.GetHash(), p2.GetHash(), base.GetHash()}));

    // One input spending a watch-only coin makes it untrusted.
    const CWalletTx& watched = Load(NewTx({}, {CTxOut(COIN, WatchedScript())}));
    const CWalletTx& mixed =
        InMempool(NewTx({COutPoint(p1.GetHash(), 0), COutPoint(watched.GetHash(), 0)}, {CTxOut(1, ScriptOf(9))}));
    EXPECT_FALSE(Trusted(mixed));
    // So does a parent the wallet does not hold.
    const CWalletTx& orphan =
        InMempool(NewTx({COutPoint(p2.GetHash(), 0), COutPoint(HashOf(0x12), 0)}, {CTxOut(1, ScriptOf(9))}));
    EXPECT_FALSE(Trusted(orphan));
}

TEST_F(ReceiveTest, BalanceBuckets)
{
    Load(NewTx({}, {CTxOut(COIN, NewScript()), CTxOut(2 * COIN, WatchedScript())}), ConfirmedAt(chain, 198)); // depth 3
    InMempool(NewTx({}, {CTxOut(4 * COIN, NewScript()), CTxOut(8 * COIN, WatchedScript())}));        // pending
    Load(NewTx({}, {CTxOut(16 * COIN, NewScript())}), Confirmation());                               // nowhere
    Load(MakeTx({COutPoint()}, {CTxOut(32 * COIN, NewScript()), CTxOut(64 * COIN, WatchedScript())}),
         ConfirmedAt(chain, 200)); // immature, depth 1

    WalletBalance balance = ComputeWalletBalance(w, 0, false);
    EXPECT_EQ(balance.m_mine_trusted, COIN);
    EXPECT_EQ(balance.m_watchonly_trusted, 2 * COIN);
    EXPECT_EQ(balance.m_mine_untrusted_pending, 4 * COIN);
    EXPECT_EQ(balance.m_watchonly_untrusted_pending, 8 * COIN);
    EXPECT_EQ(balance.m_mine_immature, 32 * COIN);
    EXPECT_EQ(balance.m_watchonly_immature, 64 * COIN);

    // A trusted transaction below the minimum depth counts nowhere.
    balance = ComputeWalletBalance(w, 6, false);
    EXPECT_EQ(balance.m_mine_trusted, 0);
    EXPECT_EQ(balance.m_watchonly_trusted, 0);
    EXPECT_EQ(balance.m_mine_untrusted_pending, 4 * COIN);
    EXPECT_EQ(balance.m_mine_immature, 32 * COIN);
}

TEST_F(ReceiveTest, BalancesUnderAvoidReuse)
{
    const CWalletTx& wtx = Load(NewTx({}, {CTxOut(COIN, NewScript()), CTxOut(2 * COIN, NewScript())}));
    w.SetWalletFlag(WALLET_FLAG_AVOID_REUSE);
    std::set<DestinationVariant> marked;
    {
        WalletBatch batch(w.GetWalletDatabase());
        w.SetUsedMark(batch, wtx.GetHash(), 0, true, marked);
    }
    EXPECT_EQ(ComputeWalletBalance(w, 0, true).m_mine_trusted, 2 * COIN);
    EXPECT_EQ(ComputeWalletBalance(w, 0, false).m_mine_trusted, 3 * COIN);
    // Turning the flag off (or on again) refreshes what was cached under it.
    w.ClearWalletFlag(WALLET_FLAG_AVOID_REUSE);
    EXPECT_EQ(ComputeWalletBalance(w, 0, true).m_mine_trusted, 3 * COIN);
    w.SetWalletFlag(WALLET_FLAG_AVOID_REUSE);
    EXPECT_EQ(ComputeWalletBalance(w, 0, true).m_mine_trusted, 2 * COIN);
}

TEST_F(ReceiveTest, BalancesByAddressAndSpendableBalance)
{
    const CScript a = NewScript();
    const CScript b = NewScript();
    DestinationVariant dest_a;
    DestinationVariant dest_b;
    ASSERT_TRUE(DestinationFromScript(a, dest_a));
    ASSERT_TRUE(DestinationFromScript(b, dest_b));
    CScript data;
    data << OP_RETURN;
    const CWalletTx& first = Load(NewTx({}, {CTxOut(COIN, a), CTxOut(2 * COIN, b), CTxOut(5, data)}));
    Load(NewTx({}, {CTxOut(4 * COIN, a)}));
    // All of b's coins are spent: b is still listed, with 0.
    InMempool(NewTx({COutPoint(first.GetHash(), 1)}, {CTxOut(COIN, ScriptOf(9))}));
    // A foreign unconfirmed payment is not counted.
    InMempool(NewTx({}, {CTxOut(8 * COIN, a)}));

    std::map<DestinationVariant, CAmount> balances = w.BalancesByAddress();
    EXPECT_EQ(balances.size(), 2u);
    EXPECT_EQ(balances[dest_a], 5 * COIN);
    EXPECT_EQ(balances[dest_b], 0);

    EXPECT_EQ(w.SpendableBalance(nullptr), 5 * COIN);
    CoinControlSettings cc;
    cc.m_min_depth = 20;
    EXPECT_EQ(w.SpendableBalance(&cc), 0);
}

TEST_F(ReceiveTest, LinkedAddressGroups)
{
    const auto dest_of = [](const CScript& script) {
        DestinationVariant dest;
        EXPECT_TRUE(DestinationFromScript(script, dest));
        return dest;
    };
    const CScript p = NewScript();
    const CScript q = NewScript();
    const CScript s = NewScript();
    const CScript r = ChangeScript();
    const CWalletTx& funding = Load(NewTx({}, {CTxOut(COIN, p), CTxOut(COIN, q), CTxOut(COIN, q), CTxOut(COIN, s)}));
    {
        WalletLock lock(w.GetWalletMutex());
        EXPECT_EQ(w.GroupLinkedAddresses(), (std::set<std::set<DestinationVariant>>{
                                                {dest_of(p)}, {dest_of(q)}, {dest_of(s)}}));
    }
    // Spending P and Q with change to R links the three.
    Load(NewTx({COutPoint(funding.GetHash(), 0), COutPoint(funding.GetHash(), 1)},
               {CTxOut(COIN, ScriptOf(9)), CTxOut(COIN / 2, r)}));
    {
        WalletLock lock(w.GetWalletMutex());
        EXPECT_EQ(w.GroupLinkedAddresses(), (std::set<std::set<DestinationVariant>>{
                                                {dest_of(p), dest_of(q), dest_of(r)}, {dest_of(s)}}));
    }
    // A later spend of Q and S merges S in.
    Load(NewTx({COutPoint(funding.GetHash(), 2), COutPoint(funding.GetHash(), 3)}, {CTxOut(COIN, ScriptOf(9))}));
    WalletLock lock(w.GetWalletMutex());
    EXPECT_EQ(w.GroupLinkedAddresses(), (std::set<std::set<DestinationVariant>>{
                                            {dest_of(p), dest_of(q), dest_of(r), dest_of(s)}}));
}

namespace {

// A wallet attached to the test chain: every block, disconnection and memory-pool change
// reaches it as a host delivers them. The balance is checked against hand-computed
// values after each step.
class BalanceOnTestChain : public ::testing::Test
{
protected:
    TestChain chain;
    LegacyTestWallet lw{&chain, 5};
    CWallet& w = *lw.wallet;
    std::unique_ptr<interfaces::Handler> m_registration;

    BalanceOnTestChain()
    {
        chain.MakeChain(110);
        w.SetLastBlockProcessed(chain.Height(), chain.TipHash());
        m_registration = chain.RegisterReceiver(w);
    }
    CScript ChangeScript() { return NewChangeScript(w); }
    COutPoint WalletOutputOf(const CTransactionRef& tx)
    {
        WalletLock lock(w.GetWalletMutex());
        for (uint32_t n = 0; n < tx->vout.size(); ++n) {
            if (w.ClassifyOutputOwnership(tx->MakeOutputRefAt(n)) != OwnershipType::NONE) return COutPoint(tx->GetHash(), n);
        }
        ADD_FAILURE() << "no output of the wallet";
        return COutPoint();
    }
    void ExpectBalance(CAmount trusted, CAmount pending)
    {
        const WalletBalance balance = ComputeWalletBalance(w, 0, false);
        EXPECT_EQ(balance.m_mine_trusted, trusted);
        EXPECT_EQ(balance.m_mine_untrusted_pending, pending);
        // What the coin listing offers agrees with the trusted balance.
        EXPECT_EQ(w.SpendableBalance(nullptr), trusted);
    }
};

} // namespace

TEST_F(BalanceOnTestChain, ConfirmationsConflictsAbandonmentAndReorganisation)
{
    ExpectBalance(0, 0);

    // A payment arrives in the memory pool, then confirms.
    const CTransactionRef payment = chain.PayToWallet(w, 10 * COIN, OutputType::BECH32);
    const COutPoint coin = WalletOutputOf(payment);
    ExpectBalance(0, 10 * COIN);
    chain.MineBlock();
    ExpectBalance(10 * COIN, 0);

    // The wallet spends it: 3 away, 6.9 back as change (0.1 fee). Its own unconfirmed
    // change in the memory pool is trusted at once, but not at one confirmation.
    const CTransactionRef spend = chain.SpendWalletCoins(
        w, {coin}, {CTxOut(3 * COIN, testchain::AnyoneScript()), CTxOut(69 * COIN / 10, ChangeScript())});
    ExpectBalance(69 * COIN / 10, 0);
    EXPECT_EQ(ComputeWalletBalance(w, 1, false).m_mine_trusted, 0);

    // It leaves the memory pool: counted nowhere, while the payment stays spent.
    chain.RemoveFromMempool(spend->GetHash(), testchain::RemovalReason::EXPIRY);
    ExpectBalance(0, 0);
    // Abandoning it gives the payment back.
    ASSERT_TRUE(w.MarkTransactionAbandoned(spend->GetHash()));
    ExpectBalance(10 * COIN, 0);

    // A second spend confirms.
    const CTransactionRef second = chain.SpendWalletCoins(
        w, {coin}, {CTxOut(5 * COIN, testchain::AnyoneScript()), CTxOut(49 * COIN / 10, ChangeScript())});
    ExpectBalance(49 * COIN / 10, 0);
    const uint256 fork = chain.TipHash();
    const uint256 second_block = chain.MineBlock();
    ExpectBalance(49 * COIN / 10, 0);

    // A reorganisation: a longer branch from before that block holds a double spend of
    // the same coin paying the wallet 0.5. The second spend is now conflicted.
    const CTransactionRef double_spend = chain.SpendWalletCoins(
        w, {coin}, {CTxOut(9 * COIN, testchain::AnyoneScript()), CTxOut(COIN / 2, ChangeScript())}, false);
    testchain::BlockTemplate with_double;
    with_double.include_mempool = false;
    with_double.txs = {double_spend};
    const uint256 branch = chain.MineBlockOn(chain.MineBlockOn(fork, with_double));
    chain.ActivateBranch(branch);
    const CWalletTx* conflicted = w.FindWalletTransaction(second->GetHash());
    ASSERT_TRUE(conflicted);
    EXPECT_LT(conflicted->GetConfirmationDepth(), 0);
    ExpectBalance(COIN / 2, 0);

    // The first branch returns, longer: the second spend confirms again and the double
    // spend is the conflicted one.
    const uint256 back = chain.MineBlockOn(chain.MineBlockOn(second_block));
    chain.ActivateBranch(back);
    EXPECT_GT(conflicted->GetConfirmationDepth(), 0);
    const CWalletTx* loser = w.FindWalletTransaction(double_spend->GetHash());
    ASSERT_TRUE(loser);
    EXPECT_LT(loser->GetConfirmationDepth(), 0);
    ExpectBalance(49 * COIN / 10, 0);

    // Maturity: a coinbase to the wallet is immature until 100 more blocks.
    const CScript reward = ChangeScript();
    chain.MineBlocks(1, reward);
    EXPECT_EQ(ComputeWalletBalance(w, 0, false).m_mine_immature, testchain::BLOCK_SUBSIDY);
    chain.MineBlocks(99);
    EXPECT_EQ(ComputeWalletBalance(w, 0, false).m_mine_immature, testchain::BLOCK_SUBSIDY);
    chain.MineBlocks(1);
    const WalletBalance mature = ComputeWalletBalance(w, 0, false);
    EXPECT_EQ(mature.m_mine_immature, 0);
    EXPECT_EQ(mature.m_mine_trusted, 49 * COIN / 10 + testchain::BLOCK_SUBSIDY);
}
