// The test chain as a host chain: its answers to the interface's queries, its memory
// pool's rules, the order and threads of its notifications, its MWEB blocks and its
// failure switches.
#include <support/testchain/test_chain.h>

#include <chainparams.h>
#include <mw/models/block/Block.h>
#include <mw/wallet/TxBuilder.h>
#include <mweb/mweb_wallet.h>
#include <primitives/block.h>
#include <script/standard.h>
#include <util/system.h>
#include <util/rbf.h>
#include <wallet/db.h>
#include <wallet/fees.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>

#include "../wallet/memory_database.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using interfaces::FoundBlock;
using testchain::BlockTemplate;
using testchain::RemovalReason;
using testchain::TestChain;

namespace {

// Every notification as a line, with the thread it came on.
class Recorder : public interfaces::Chain::Notifications
{
public:
    void mempoolTransactionAdded(const CTransactionRef& tx) override { Add("added " + Short(tx->GetHash())); }
    void mempoolTransactionRemoved(const CTransactionRef& tx, int reason) override
    {
        // The reason is written as its integer value, so expected lines carry numbers: 5 for a
        // replaced transaction and 4 for one that conflicts with a block.
        Add("removed " + Short(tx->GetHash()) + " " + std::to_string(reason));
    }
    void chainBlockConnected(const CBlock& block, int height) override { Add("connected " + std::to_string(height)); }
    void chainBlockDisconnected(const CBlock& block, int height) override
    {
        Add("disconnected " + std::to_string(height));
    }
    void chainTipUpdated() override { Add("tip"); }
    void chainStateWritten(const interfaces::BlockLocator& locator) override
    {
        // Only the first locator entry is kept; it names the block the written state stands at.
        Add("written " + Short(locator.front()));
    }

    // Static, so tests can build the expected lines with the same shortening: the first 8
    // characters of the display hex.
    static std::string Short(const uint256& hash) { return hash.ToDisplayHex().substr(0, 8); }
    // Hands over the events and leaves the list empty, so an event is returned once. Tests also
    // call it just to drop what their setup produced. The recorded thread ids stay.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_events, {});
    }
    std::set<std::thread::id> Threads()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }

private:
    // Both members change under one lock, because with asynchronous notifications this runs on a
    // thread of the chain while the test thread may be reading.
    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
        m_threads.insert(std::this_thread::get_id());
    }
    std::mutex m_mutex;
    std::vector<std::string> m_events;
    std::set<std::thread::id> m_threads;
};

// A wallet with an HD seed, to sign spends that replace others and to receive MWEB coins.
struct SigningWallet {
    std::unique_ptr<CWallet> wallet;
    explicit SigningWallet(interfaces::Chain& chain)
    {
        SelectChainParams("regtest");
        // The option is process-wide, so it holds for everything built while this object lives;
        // the destructor takes it back for later tests.
        g_options.ForceOption("-keypool", "3");
        wallet = std::make_unique<CWallet>(&chain, "signer", std::make_unique<wallet_test::MemoryDatabase>());
        WalletLock lock(wallet->GetWalletMutex());
        wallet->RaiseMinVersion(FEATURE_HD_SPLIT);
        LegacyScriptPubKeyMan* legacy = wallet->ObtainLegacyScriptPubKeyMan();
        // The seed is installed before the key pools are refilled, so the 3 keys asked for below
        // are made when the wallet already has its seed. All of this runs under the wallet lock.
        legacy->InstallHDSeed(legacy->CreateFreshSeed());
        wallet->RefillKeyPools(3);
    }
    ~SigningWallet() { g_options.ClearForcedOption("-keypool"); }
    CScript NewScript() const { return TestChain::WalletScript(*wallet, OutputType::BECH32); }
};

TEST(TestChain, BlocksAndTheirQueries)
{
    // A chain without blocks has no genesis either: height and time lookups come back without a
    // value and the locator is empty, so callers must check before using them.
    TestChain empty;
    EXPECT_FALSE(empty.tipHeight());
    EXPECT_TRUE(empty.tipLocator().empty());
    EXPECT_FALSE(empty.firstBlockAtOrAfter(0, 0));

    TestChain chain;
    // MakeChain takes the height to reach, so this gives 41 blocks, 0 to 40. MineBlocks, used in
    // other tests, takes a number of blocks: 101 on an empty chain end at height 100.
    chain.MakeChain(40);
    EXPECT_EQ(chain.tipHeight(), 40);
    const interfaces::BlockLocator locator = chain.tipLocator();
    EXPECT_EQ(locator.front(), chain.TipHash());
    EXPECT_EQ(locator.back(), chain.BlockHashAt(0));
    // The locator runs from tip to genesis but skips blocks: fewer than 20 entries stand for 41
    // blocks.
    EXPECT_LT(locator.size(), 20u);
    EXPECT_EQ(chain.locatorForkHeight(locator), 40);
    EXPECT_EQ(chain.heightOfBlock(chain.BlockHashAt(17)), 17);

    uint256 hash;
    int height = -1;
    int64_t time = 0, max_time = 0, mtp = 0;
    CBlock data;
    ASSERT_TRUE(chain.findBlock(chain.BlockHashAt(20),
                                FoundBlock().hash(hash).height(height).time(time).maxTime(max_time).mtpTime(mtp).data(data)));
    EXPECT_EQ(hash, chain.BlockHashAt(20));
    EXPECT_EQ(data.GetHash(), hash);
    EXPECT_EQ(height, 20);
    EXPECT_EQ(time, testchain::DEFAULT_GENESIS_TIME + 20 * testchain::BLOCK_SPACING);
    EXPECT_EQ(max_time, time);
    // Median time past is the median of the last 11 block times. For block 20 these are blocks 10
    // to 20, whose middle is block 15, five spacings earlier.
    EXPECT_EQ(mtp, time - 5 * testchain::BLOCK_SPACING);
    EXPECT_FALSE(chain.findBlock(uint256(), FoundBlock().height(height)));

    // A stale branch from 30: its locator forks at 30, its blocks have ancestors but no
    // following block on the active chain.
    uint256 stale = chain.BlockHashAt(30);
    // Three blocks on top of 30 reach height 33, below the active tip at 40, so the branch stays
    // inactive.
    for (int i = 0; i < 3; ++i) stale = chain.MineBlockOn(stale);
    EXPECT_FALSE(chain.IsInActiveChain(stale));
    ASSERT_TRUE(chain.findAncestorByHeight(stale, 30, FoundBlock().hash(hash)));
    EXPECT_EQ(hash, chain.BlockHashAt(30));
    bool reorg = false;
    // A false result has two meanings, and the reorg flag tells them apart: here block 33 has left
    // the active chain, so it is set. At the tip, further down, there is just no next block and it
    // stays false.
    EXPECT_FALSE(chain.findFollowingBlock(stale, 33, FoundBlock().hash(hash), reorg));
    EXPECT_TRUE(reorg);
    EXPECT_TRUE(chain.findFollowingBlock(chain.BlockHashAt(33), 33, FoundBlock().hash(hash), reorg));
    EXPECT_FALSE(reorg);
    EXPECT_EQ(hash, chain.BlockHashAt(34));
    EXPECT_FALSE(chain.findFollowingBlock(chain.TipHash(), 40, FoundBlock().hash(hash), reorg));
    EXPECT_FALSE(reorg);
    int common_height = -1, first_height = -1;
    // The first FoundBlock describes the common ancestor, the second the block given first: the
    // branches part at 30 and the stale block stands at 33.
    ASSERT_TRUE(chain.findLastCommonBlock(stale, chain.TipHash(), FoundBlock().height(common_height),
                                          FoundBlock().height(first_height)));
    EXPECT_EQ(common_height, 30);
    EXPECT_EQ(first_height, 33);
    EXPECT_TRUE(chain.findAncestorByBlockHash(stale, chain.BlockHashAt(12), FoundBlock().height(height)));
    EXPECT_EQ(height, 12);
    // The relation goes one way and needs true ancestry: the stale block is not in the tip's past,
    // so nothing is found although both blocks are known.
    EXPECT_FALSE(chain.findAncestorByBlockHash(chain.TipHash(), stale, FoundBlock()));

    // Times that go back: lookups by time use the running maximum.
    BlockTemplate early;
    early.time = testchain::DEFAULT_GENESIS_TIME;
    // Block 41 carries the genesis time. Its running maximum is still the time of block 40, which
    // keeps the values searched in rising order.
    chain.MineBlock(early);
    EXPECT_EQ(chain.firstBlockAtOrAfter(testchain::DEFAULT_GENESIS_TIME + 1, 0), 1);
    // Time 0 fits every block, so the minimum height alone decides and 41 comes back.
    EXPECT_EQ(chain.firstBlockAtOrAfter(0, 41), 41);
    EXPECT_FALSE(chain.firstBlockAtOrAfter(testchain::DEFAULT_GENESIS_TIME + 100000, 0));
    // One spacing after genesis is still before 601 seconds and two spacings are not, so block 2
    // is the first that qualifies.
    ASSERT_TRUE(chain.findFirstBlockSince(testchain::DEFAULT_GENESIS_TIME + 601, 0, FoundBlock().height(height)));
    EXPECT_EQ(height, 2);

    // Progress: a fraction of the transactions that grows along the chain.
    double last = 0;
    for (int h = 0; h <= 41; ++h) {
        const double progress = chain.estimateVerificationProgress(chain.BlockHashAt(h));
        // Starting from 0, this demands a value above zero even for genesis and a strict rise at
        // each height; the tip must then give exactly 1.
        EXPECT_GT(progress, last);
        last = progress;
    }
    EXPECT_EQ(last, 1.0);
}

TEST(TestChain, MempoolAcceptanceRules)
{
    TestChain chain;
    // Heights 0 to 100 exist, so a spend now would confirm at 101. Coinbase outputs need 100
    // blocks: the one from block 0 is old enough, the one from block 50 is only 51 blocks back.
    chain.MineBlocks(101);
    std::string err;
    // Expects a refusal and returns its reason. The text is cleared first, so a reason left by an
    // earlier call cannot satisfy a check. A maximum fee of 0 sets no cap.
    const auto refusal = [&](const CTransactionRef& tx, CAmount max_fee = 0) {
        err.clear();
        EXPECT_FALSE(chain.AcceptToMempool(tx, err, max_fee));
        return err;
    };

    // Unsigned or invented inputs.
    CMutableTransaction invented;
    invented.vin.emplace_back(COutPoint(uint256(std::vector<unsigned char>(32, 7)), 0));
    invented.vout.emplace_back(COIN, testchain::AnyoneScript());
    EXPECT_EQ(refusal(MakeTransactionRef(invented)), "bad-txns-inputs-missingorspent");
    CMutableTransaction immature;
    immature.vin.emplace_back(COutPoint(chain.BlockAt(50).vtx[0]->GetHash(), 0));
    immature.vout.emplace_back(COIN, testchain::AnyoneScript());
    EXPECT_EQ(refusal(MakeTransactionRef(immature)), "bad-txns-premature-spend-of-coinbase");
    CMutableTransaction unsigned_spend;
    // Block 0's coinbase is mature and unspent, so this spend passes the input checks and fails at
    // the script, for want of a signature.
    unsigned_spend.vin.emplace_back(COutPoint(chain.BlockAt(0).vtx[0]->GetHash(), 0));
    unsigned_spend.vout.emplace_back(COIN, testchain::AnyoneScript());
    EXPECT_EQ(refusal(MakeTransactionRef(unsigned_spend)), "mandatory-script-verify-flag-failed");

    // Two payments from the same coin: the second conflicts, and neither signals
    // replacement.
    const CTransactionRef first = chain.Pay(testchain::AnyoneScript(), COIN, false);
    const CTransactionRef second = chain.Pay(testchain::AnyoneScript(), 2 * COIN, false);
    // Neither payment was submitted when it was built, so the coin chosen for the first was still
    // free for the second. The conflict test below depends on that.
    ASSERT_EQ(first->vin[0].prevout, second->vin[0].prevout);
    EXPECT_EQ(refusal(first, 1), "max-fee-exceeded");
    EXPECT_TRUE(chain.AcceptToMempool(first, err)) << err;
    EXPECT_TRUE(chain.AcceptToMempool(first, err)) << "a second submission is no error";
    EXPECT_EQ(refusal(second), "txn-mempool-conflict");

    // A floor above what a payment pays.
    const CTransactionRef cheap = chain.Pay(testchain::AnyoneScript(), COIN, false);
    // The payment was built before the floor went up, so its fee no longer suffices. Setting the
    // rate back to 1000 afterwards lets the same transaction be submitted below.
    chain.SetMempoolMinFeeRate(CTxFeeRate(100000));
    EXPECT_EQ(refusal(cheap), "min relay fee not met");
    chain.SetMempoolMinFeeRate(CTxFeeRate(1000));

    // Submissions: refused on demand, and never of a confirmed transaction.
    chain.RefuseSubmissions("host says no", 1);
    // The switch was set for one refusal: this call uses it up and the next, with the same
    // transaction, goes through.
    EXPECT_FALSE(chain.submitToMemoryPool(cheap, 0, true, err));
    EXPECT_EQ(err, "host says no");
    EXPECT_TRUE(chain.submitToMemoryPool(cheap, 0, true, err)) << err;
    chain.MineBlock();
    EXPECT_FALSE(chain.submitToMemoryPool(cheap, 0, true, err));
    EXPECT_EQ(err, "Transaction already in block chain");
    // The log holds refused and accepted submissions alike, in order. Direct AcceptToMempool calls
    // from earlier in the test are not in it.
    EXPECT_EQ(chain.Submissions().size(), 3u);
    EXPECT_FALSE(chain.Submissions()[0].accepted);
}

TEST(TestChain, ReplacementAndChainLimits)
{
    TestChain chain;
    SigningWallet signer(chain);
    // The handle is declared after the wallet, so it is destroyed first and the chain stops
    // notifying before the wallet is gone. The recorder and its handle follow the same order.
    auto registration = chain.RegisterReceiver(*signer.wallet);
    Recorder recorder;
    auto recording = chain.RegisterReceiver(recorder);
    chain.MineBlocks(101);
    const CTransactionRef funding = chain.Pay(signer.NewScript(), 10 * COIN);
    chain.MineBlock();
    // The payment may also have a change output, so the wallet is asked which output is its own.
    // The search ends because one output pays the signer's script.
    uint32_t n = 0;
    while (signer.wallet->ClassifyOutputOwnership(funding->MakeOutputRefAt(n)) == OwnershipType::NONE) ++n;
    const COutPoint coin(funding->GetHash(), n);
    recorder.Take();

    // The fee is what the output leaves over, here 2000. The sequence number signals that the
    // transaction may be replaced; the one that follows pays 5000 from the same coin.
    const CTransactionRef original =
        chain.SpendWalletCoins(*signer.wallet, {coin}, {CTxOut(10 * COIN - 2000, signer.NewScript())}, true, MAX_BIP125_RBF_SEQUENCE);
    EXPECT_EQ(chain.replaceabilityState(*original), interfaces::ReplaceabilityState::REPLACEABLE);
    const CTransactionRef replacement =
        chain.SpendWalletCoins(*signer.wallet, {coin}, {CTxOut(10 * COIN - 5000, signer.NewScript())}, true, MAX_BIP125_RBF_SEQUENCE);
    EXPECT_FALSE(chain.InMempool(original->GetHash()));
    EXPECT_TRUE(chain.InMempool(replacement->GetHash()));
    // The original leaves the pool before its replacement is announced, so a receiver does not
    // hold two spends of one coin.
    EXPECT_EQ(recorder.Take(), (std::vector<std::string>{"added " + Recorder::Short(original->GetHash()),
                                                         "removed " + Recorder::Short(original->GetHash()) + " 5",
                                                         "added " + Recorder::Short(replacement->GetHash())}));
    // Not paying more than what it evicts.
    EXPECT_THROW(chain.SpendWalletCoins(*signer.wallet, {coin}, {CTxOut(10 * COIN - 5000, signer.NewScript())}, true,
                                        MAX_BIP125_RBF_SEQUENCE),
                 std::runtime_error);

    // Chains of unconfirmed spends stop at the limits.
    chain.SetMempoolPackageLimits(2, 2);
    // With both limits at 2, the replacement and this child fill the chain. A spend of the child
    // would have three transactions in its ancestry and is refused below.
    const CTransactionRef child = chain.SpendWalletCoins(*signer.wallet, {COutPoint(replacement->GetHash(), 0)},
                                                         {CTxOut(10 * COIN - 8000, signer.NewScript())});
    size_t ancestors = 0, descendants = 0;
    chain.transactionAncestry(child->GetHash(), ancestors, descendants);
    // Both counts include the transaction itself: two ancestors are the replacement and the child,
    // and one descendant is the child alone.
    EXPECT_EQ(ancestors, 2u);
    EXPECT_EQ(descendants, 1u);
    EXPECT_TRUE(chain.hasMempoolDescendants(replacement->GetHash()));
    EXPECT_THROW(chain.SpendWalletCoins(*signer.wallet, {COutPoint(child->GetHash(), 0)},
                                        {CTxOut(10 * COIN - 11000, signer.NewScript())}),
                 std::runtime_error);
    unsigned int ancestor_limit = 0, descendant_limit = 0;
    chain.mempoolPackageLimits(ancestor_limit, descendant_limit);
    EXPECT_EQ(ancestor_limit, 2u);
}

TEST(TestChain, NotificationsInTheirOrder)
{
    TestChain chain;
    Recorder recorder;
    auto registration = chain.RegisterReceiver(recorder);
    chain.MineBlocks(101);
    recorder.Take();

    const CTransactionRef pay = chain.Pay(testchain::AnyoneScript(), COIN);
    const std::string tx = Recorder::Short(pay->GetHash());
    chain.MineBlock();
    // A transaction that leaves the pool by being mined gets no "removed" line; the block's
    // connection stands for it. The tip update comes last.
    EXPECT_EQ(recorder.Take(), (std::vector<std::string>{"added " + tx, "connected 101", "tip"}));

    // Disconnecting returns the transaction to the pool.
    chain.DisconnectTip();
    EXPECT_EQ(recorder.Take(), (std::vector<std::string>{"disconnected 101", "added " + tx, "tip"}));
    // Replays the pool's present contents to the given receiver, with no block or tip events
    // around them.
    chain.requestMempoolTransactions(recorder);
    EXPECT_EQ(recorder.Take(), std::vector<std::string>{"added " + tx});

    // A block with a rival spend throws the pool's transaction out first.
    const CTransactionRef rival = [&] {
        // Taking the payment out of the pool frees its coin, so the next Pay picks the same one
        // for the rival. The rival is not submitted, which lets the original payment go back in.
        chain.RemoveFromMempool(pay->GetHash(), RemovalReason::EXPIRY);
        const CTransactionRef r = chain.Pay(testchain::AnyoneScript(), 2 * COIN, false);
        std::string err;
        EXPECT_TRUE(chain.AcceptToMempool(pay, err)) << err;
        return r;
    }();
    recorder.Take();
    ASSERT_EQ(rival->vin[0].prevout, pay->vin[0].prevout);
    BlockTemplate with_rival;
    // Without this the block would also draw on the pool, which holds the conflicting payment.
    with_rival.include_mempool = false;
    with_rival.txs = {rival};
    chain.MineBlock(with_rival);
    // The conflicting transaction goes before the block is announced. The height is 101 again
    // because the earlier block 101 was disconnected.
    EXPECT_EQ(recorder.Take(), (std::vector<std::string>{"removed " + tx + " 4", "connected 101", "tip"}));

    chain.WriteChainState();
    EXPECT_EQ(recorder.Take(), std::vector<std::string>{"written " + Recorder::Short(chain.TipHash())});

    // After the handle goes, nothing more arrives.
    registration.reset();
    chain.MineBlock();
    EXPECT_TRUE(recorder.Take().empty());
    EXPECT_EQ(chain.ReceiverCount(), 0u);
}

TEST(TestChain, NotificationsFromItsOwnThreads)
{
    TestChain chain;
    Recorder recorder;
    auto registration = chain.RegisterReceiver(recorder);
    chain.SetAsyncNotifications(true);
    std::thread miner([&] { chain.MineBlocks(30); });
    miner.join();
    // Waits until queued notifications are delivered; joining the miner only shows that the blocks
    // were made, and events could still be missing.
    chain.SyncWithNotifications();
    const std::vector<std::string> events = recorder.Take();
    // Each of the 30 blocks gives two events, "connected" and "tip", so block h stands at index
    // 2h: block 29 at index 58.
    ASSERT_EQ(events.size(), 60u);
    for (int h = 0; h < 30; ++h) EXPECT_EQ(events[2 * h], "connected " + std::to_string(h));
    // No event may arrive on the test's own thread while asynchronous delivery is on.
    EXPECT_EQ(recorder.Threads().count(std::this_thread::get_id()), 0u);
    chain.SetAsyncNotifications(false);

    // A handle that outlives its chain does nothing when it goes.
    std::unique_ptr<interfaces::Handler> orphan;
    {
        TestChain short_lived;
        // The handle is kept outside the scope, so the chain is destroyed first and the reset
        // below must work without it.
        orphan = short_lived.RegisterReceiver(recorder);
    }
    orphan.reset();
}

TEST(TestChain, FailureSwitches)
{
    TestChain chain;
    chain.MakeChain(20);
    // The given height is included: block 5 loses its data and block 6 keeps it.
    chain.PruneBlocksUpTo(5);
    EXPECT_TRUE(chain.isPruned());
    EXPECT_FALSE(chain.hasBlockDataAt(5));
    EXPECT_TRUE(chain.hasBlockDataAt(6));
    // The range runs from the given height up to the tip, so starting at 3 it meets the pruned
    // blocks 3 to 5. Starting at 6 it finds all data present.
    EXPECT_FALSE(chain.haveBlockData(chain.TipHash(), 3, std::nullopt));
    EXPECT_TRUE(chain.haveBlockData(chain.TipHash(), 6, std::nullopt));
    EXPECT_TRUE(chain.haveBlockData(chain.TipHash(), 2, 1)) << "an empty range";
    CBlock data;
    // Pruning removes the data, not the knowledge of the block, so the lookup succeeds and callers
    // have to test the block itself for null.
    ASSERT_TRUE(chain.findBlock(chain.BlockHashAt(5), FoundBlock().data(data)));
    EXPECT_EQ(data.nBits, 0u) << "pruned data reads back as a null block";

    // The count starts here: the read of block 10 is the first and changes nothing, the read of
    // block 11 is the second and raises the shutdown request.
    chain.RequestShutdownAfterBlockReads(2);
    chain.findBlock(chain.BlockHashAt(10), FoundBlock().data(data));
    EXPECT_FALSE(chain.isShutdownRequested());
    chain.findBlock(chain.BlockHashAt(11), FoundBlock().data(data));
    EXPECT_TRUE(chain.isShutdownRequested());
    chain.RequestShutdown(false);

    chain.SetBlockUnknown(chain.BlockHashAt(7));
    EXPECT_FALSE(chain.findBlock(chain.BlockHashAt(7), FoundBlock()));
    EXPECT_FALSE(chain.heightOfBlock(chain.BlockHashAt(7)));

    chain.FailSettingsWrites(true);
    EXPECT_FALSE(chain.updateReadWriteSetting("wallet", UniValue("x")));
    // A failed write leaves the stored value as it was, here still null.
    EXPECT_TRUE(chain.readReadWriteSetting("wallet").isNull());
    chain.FailSettingsWrites(false);
    EXPECT_TRUE(chain.updateReadWriteSetting("wallet", UniValue("x")));
    EXPECT_EQ(chain.readReadWriteSetting("wallet").get_str(), "x");
    // Attempts are counted, the failed one as well as the one that succeeded.
    EXPECT_EQ(chain.SettingUpdates(), 2);
}

TEST(TestChain, FeeEstimatesFromTheTable)
{
    TestChain chain;
    chain.SetFeeEstimate(2, 5000);
    chain.SetFeeEstimate(6, 3000);
    // The last argument puts this entry among the conservative estimates, which are looked up
    // apart from the others: target 2 now has 5000 in one set and 8000 in the other.
    chain.SetFeeEstimate(2, 8000, true);
    std::vector<unsigned int> returned_targets;
    chain.SetFeeDetailsFiller([&](FeeCalculationDetails&, unsigned int, unsigned int returned, bool) {
        returned_targets.push_back(returned);
    });
    struct Case {
        unsigned int target;
        bool conservative;
        CAmount rate;
    } cases[] = {{1, false, 5000}, {3, false, 3000}, {6, false, 3000}, {7, false, 0}, {2, true, 8000}, {6, true, 0}};
    // A lookup takes the nearest entry at or above the target. Target 1 gets the entry for 2,
    // target 3 the entry for 6, and 7 finds none and gives 0. Conservative 6 also gives 0, since
    // that set ends at 2.
    for (const Case& c : cases) {
        EXPECT_EQ(chain.estimateFeeRate(c.target, c.conservative, nullptr).GetRate(), c.rate) << c.target;
    }
    EXPECT_EQ(chain.EstimateCalls().size(), 6u);
    EXPECT_TRUE(chain.EstimateCalls()[4].conservative);
    EXPECT_TRUE(returned_targets.empty()) << "no details asked for";
    FeeCalculationDetails details;
    chain.estimateFeeRate(3, false, &details);
    // The filler runs only when the caller passes a details object, and it is told the target that
    // answered, 6, rather than the 3 asked for.
    EXPECT_EQ(returned_targets, std::vector<unsigned int>{6});
    // Without a filler the chain fills in the details itself, which the checks below read.
    chain.SetFeeDetailsFiller(nullptr);
    chain.estimateFeeRate(3, true, &details);
    EXPECT_EQ(details.requested_target, 3);
    EXPECT_EQ(details.returned_target, 0);
    EXPECT_EQ(details.reason, FeeRateReason::NONE) << "no conservative estimate for 3";
    chain.estimateFeeRate(1, true, &details);
    EXPECT_EQ(details.returned_target, 2);
    EXPECT_EQ(details.reason, FeeRateReason::CONSERVATIVE);
    chain.SetMaxEstimateTarget(4);
    // The table still has 3000 for target 6, but a target above the maximum of 4 gets no estimate.
    EXPECT_EQ(chain.estimateFeeRate(6, false, nullptr).GetRate(), 0);
    EXPECT_EQ(chain.maxEstimateTarget(), 4u);
}

TEST(TestChain, RpcTimersAndRegistrations)
{
    TestChain chain;
    chain.SetMockTime(testchain::DEFAULT_GENESIS_TIME);
    std::vector<std::string> ran;
    chain.scheduleRpcTimer("lock", [&] { ran.push_back("first"); }, 10);
    chain.scheduleRpcTimer("lock", [&] { ran.push_back("second"); }, 10);
    // Scheduling under a name already in use replaces the earlier timer, so "first" never runs.
    EXPECT_EQ(chain.PendingRpcTimers(), 1u);
    // Timers follow the mock time and wait for an explicit run. Nothing is due until the clock has
    // moved by the full 10 seconds.
    EXPECT_EQ(chain.RunRpcTimers(), 0);
    chain.SetMockTime(testchain::DEFAULT_GENESIS_TIME + 10);
    EXPECT_EQ(chain.RunRpcTimers(), 1);
    EXPECT_EQ(ran, std::vector<std::string>{"second"});

    // Only the address matters: the test compares pointers and reads no field of a command.
    const CRPCCommand* command = reinterpret_cast<const CRPCCommand*>(&ran);
    auto handler = chain.registerRpcCommand(*command);
    EXPECT_EQ(chain.RegisteredRpcCommands(), std::vector<const CRPCCommand*>{command});
    handler.reset();
    EXPECT_TRUE(chain.RegisteredRpcCommands().empty());
}

TEST(TestChain, MWEBBlocksAndPegs)
{
    TestChain chain;
    SigningWallet receiver(chain);
    chain.MineBlocks(101);
    const StealthAddress address = TestChain::WalletStealthAddress(*receiver.wallet);
    const CTransactionRef pegin = chain.PegIn(address, 3 * COIN);
    ASSERT_TRUE(pegin->m_mweb_tx);
    chain.MineBlock();
    const CBlock block = chain.BlockAt(chain.Height());
    ASSERT_TRUE(block.m_mweb_block);
    const CTransactionRef hogex = block.vtx.back();
    ASSERT_TRUE(hogex->IsHogEx());
    // The block carries the peg-in without its MWEB part, and the HogEx takes its peg-in output.
    const int position = [&] {
        for (size_t i = 0; i < block.vtx.size(); ++i) {
            if (block.vtx[i]->GetHash() == pegin->GetHash()) return static_cast<int>(i);
        }
        return -1;
    }();
    // Index 0 is the coinbase and -1 means not found, so one comparison rules out both.
    ASSERT_GT(position, 0);
    // The block's copy is found by hash although its MWEB part is gone, so the hash of this
    // transaction does not depend on that part.
    EXPECT_FALSE(block.vtx[position]->m_mweb_tx);
    // This is the first HogEx, so there is no earlier one to spend and the peg-in is its only
    // input.
    EXPECT_EQ(hogex->vin.size(), 1u);
    const CAmount pegged = hogex->vout[0].nValue;
    EXPECT_GT(pegged, 3 * COIN);
    EXPECT_TRUE(chain.IsMWEBOutputUnspent(pegin->m_mweb_tx->GetOutputs().front().GetOutputID()));

    // A peg-out is paid by the next HogEx from the one before.
    BlockTemplate pegout;
    pegout.mweb_kernels = {TestChain::PegOutKernel({PegOutCoin(COIN, testchain::AnyoneScript())})};
    chain.MineBlock(pegout);
    const CTransactionRef next = chain.BlockAt(chain.Height()).vtx.back();
    ASSERT_TRUE(next->IsHogEx());
    // Each HogEx carries the pegged balance in output 0 and the next one spends it. Peg-outs
    // follow from output 1 on, and the balance falls by exactly their amount.
    EXPECT_EQ(next->vin[0].prevout, COutPoint(hogex->GetHash(), 0));
    ASSERT_EQ(next->vout.size(), 2u);
    EXPECT_EQ(next->vout[1], CTxOut(COIN, testchain::AnyoneScript()));
    EXPECT_EQ(next->vout[0].nValue, pegged - COIN);

    // MWEB parts are validated on acceptance: an output the kernels do not balance is
    // refused.
    std::vector<Output> outputs = pegin->m_mweb_tx->GetOutputs();
    outputs.push_back(TestChain::MakeMWEBOutput(address, COIN));
    CMutableTransaction forged;
    // Kernels and offsets are those of the valid peg-in, but there is one output more, so the sums
    // no longer match.
    forged.m_mweb_tx = mw::Transaction::Create(pegin->m_mweb_tx->GetKernelOffset(), pegin->m_mweb_tx->GetStealthOffset(),
                                               {}, std::move(outputs), pegin->m_mweb_tx->GetKernels());
    std::string err;
    EXPECT_FALSE(chain.AcceptToMempool(MakeTransactionRef(std::move(forged)), err));
    // Only the first 11 characters are compared, which leaves room for detail after the code.
    EXPECT_EQ(err.substr(0, 11), "bad-mweb-tx");
}

// A block applies its MWEB outputs before its inputs, as a node does: an output that one of
// its transactions makes and the next spends does not stay unspent, and disconnecting the
// block brings back only what it spent of earlier blocks. Transparent outputs alike.
TEST(TestChain, OutputsMadeAndSpentInOneBlock)
{
    TestChain chain;
    SigningWallet receiver(chain);
    chain.MineBlocks(101);
    const StealthAddress address = TestChain::WalletStealthAddress(*receiver.wallet);
    const Output earlier = TestChain::MakeMWEBOutput(address, COIN);
    BlockTemplate first;
    first.mweb_outputs = {earlier};
    chain.MineBlock(first);
    // Taken after the first block and before the second, this is the state that disconnecting must
    // restore.
    const std::map<COutPoint, ChainCoin> coins_before = chain.UnspentCoins();

    // A peg-in, an MWEB transaction that spends its output and the earlier one, and a
    // transparent payment with a spend of its output.
    const CTransactionRef pegin = chain.PegIn(address, 3 * COIN, /*submit=*/false);
    const Output& made = pegin->m_mweb_tx->GetOutputs().front();
    std::vector<mw::Coin> spent(2);
    {
        WalletLock lock(receiver.wallet->GetWalletMutex());
        // Recovering needs the wallet's keys and its lock. Both outputs pay the receiver's own
        // address, so both coins can be spent below.
        ASSERT_TRUE(receiver.wallet->GetMWEBWallet().RecoverOutput(made, spent[0]));
        ASSERT_TRUE(receiver.wallet->GetMWEBWallet().RecoverOutput(earlier, spent[1]));
    }
    std::vector<mw::Coin> unused;
    CMutableTransaction chained;
    // The amounts balance: 3 and 1 COIN go in, 2 and 1 go to the recipients, and the remaining
    // COIN is the fee.
    chained.m_mweb_tx = TxBuilder::BuildTx(spent, {MwebRecipient{2 * COIN, address}, MwebRecipient{COIN, address}}, {},
                                           std::nullopt, COIN, unused);
    const std::vector<Output> left = chained.m_mweb_tx->GetOutputs();
    const CTransactionRef paid = chain.Pay(testchain::AnyoneScript(), COIN, /*submit=*/false);
    CMutableTransaction paid_on;
    // This spend needs no signature, because output 0 of the payment goes to the script anyone can
    // spend.
    paid_on.vin.emplace_back(COutPoint(paid->GetHash(), 0));
    paid_on.vout.emplace_back(COIN / 2, testchain::AnyoneScript());
    const CTransactionRef paid_on_tx = MakeTransactionRef(std::move(paid_on));
    BlockTemplate contents;
    contents.include_mempool = false;
    // The order matters: each transaction that spends an output made in this block comes after the
    // one that makes it.
    contents.txs = {pegin, MakeTransactionRef(std::move(chained)), paid, paid_on_tx};
    chain.MineBlock(contents);

    // Collects the ids in a set, so the comparisons do not depend on the order in which the chain
    // lists its outputs.
    const auto unspent_ids = [&] {
        std::set<std::string> ids;
        for (const Output& output : chain.UnspentMWEBOutputs()) ids.insert(output.GetOutputID().ToHex());
        return ids;
    };
    EXPECT_FALSE(chain.IsMWEBOutputUnspent(made.GetOutputID()));
    EXPECT_FALSE(chain.IsMWEBOutputUnspent(earlier.GetOutputID()));
    EXPECT_EQ(unspent_ids(), (std::set<std::string>{left[0].GetOutputID().ToHex(), left[1].GetOutputID().ToHex()}));
    const std::map<COutPoint, ChainCoin> coins = chain.UnspentCoins();
    EXPECT_EQ(coins.count(COutPoint(paid->GetHash(), 0)), 0u);
    EXPECT_EQ(coins.count(COutPoint(paid_on_tx->GetHash(), 0)), 1u);

    // The transactions are dropped rather than returned to the pool, so only the undoing of the
    // block is tested.
    chain.DisconnectTip(/*return_to_mempool=*/false);
    // The earlier output returns because this block spent it. The one made and spent inside the
    // block must not, as it did not exist before.
    EXPECT_EQ(unspent_ids(), std::set<std::string>{earlier.GetOutputID().ToHex()});
    EXPECT_FALSE(chain.IsMWEBOutputUnspent(made.GetOutputID()));
    const std::map<COutPoint, ChainCoin> coins_after = chain.UnspentCoins();
    EXPECT_EQ(coins_after.size(), coins_before.size());
    // Equal sizes together with every old outpoint present mean that the two sets of outpoints are
    // the same.
    for (const auto& [outpoint, coin] : coins_before) EXPECT_EQ(coins_after.count(outpoint), 1u);
}

} // namespace
