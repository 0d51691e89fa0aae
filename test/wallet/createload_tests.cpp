// A host's wallet from an opened database: set-up of a new one, loading of an existing
// one, the wallet options, attachment to the chain with its rescan, and the load
// callbacks.
#include <wallet/lifecycle.h>

#include <util/system.h>
#include <util/time.h>
#include <wallet/scan.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include "wallet_test_fixture.h"

#include <gtest/gtest.h>

using namespace wallet_test;
using testchain::TestChain;

namespace {

// Serializes whatever the callback writes and returns the raw bytes, so a test can build a key or
// value in the form the database holds. Writing DBKeys::MINVERSION, for example, gives the key of
// the version record, and an int32_t gives its value.
Bytes RecordBytes(const std::function<void(CDataStream&)>& write)
{
    CDataStream s = MakeRecordStream();
    write(s);
    return Bytes(s.begin(), s.end());
}

// Fixture in which `records` plays the part of the wallet file. Load copies it into a new memory
// database, creates the wallet over that, and copies the result back on success, so two loads in a
// row act like closing and reopening a wallet. Clearing `records` makes the next load create a new
// one. Tests reset m_notifications_handler when done with a wallet, which detaches it from the
// chain.
class CreateAndLoadTest : public ::testing::Test
{
protected:
    TestChain chain;
    std::map<Bytes, Bytes> records;
    // Options live in the global g_options, so the names are kept here for TearDown to clear;
    // otherwise a forced value would reach later tests.
    std::vector<std::string> forced;

    void SetUp() override
    {
        SelectTestChain();
        EnsureSigningContext();
        Force("-keypool", "5");
        // Puts the tip at height 20, the best block that a newly created wallet records. The
        // rescan tests count from there.
        chain.MakeChain(20);
    }
    void TearDown() override
    {
        for (const std::string& name : forced) g_options.ClearForcedOption(name);
    }
    void Force(const std::string& name, const std::string& value)
    {
        g_options.ForceOption(name, value);
        forced.push_back(name);
    }

    // `db` is a plain pointer to the database handed over to CreateAndLoad. Use it only while
    // `wallet` is held, and not after a failed load.
    struct Outcome {
        std::shared_ptr<CWallet> wallet;
        BilingualText error;
        std::vector<BilingualText> warnings;
        MemoryDatabase* db = nullptr;
    };
    // Over a database holding the current records; the records are kept afterwards.
    Outcome Load(uint64_t flags = 0)
    {
        auto database = std::make_unique<MemoryDatabase>();
        database->records = records;
        Outcome out;
        // Taken before the move below, which leaves the unique_ptr empty.
        out.db = database.get();
        out.wallet = CWallet::CreateAndLoad(chain, "node", std::move(database), flags, out.error, out.warnings);
        // A failed load leaves `records` as it was, so the next load starts from the same state.
        // Changes made to the wallet after this copy are not in `records` until a test copies them
        // again.
        if (out.wallet) records = out.db->records;
        return out;
    }
    // Every warning is followed by a bar, so one warning reads "text|" and none gives an empty
    // string. Comparing the whole text therefore also catches an unexpected extra warning.
    static std::string WarningsText(const Outcome& out)
    {
        std::string text;
        for (const BilingualText& w : out.warnings) text += w.original + "|";
        return text;
    }
};

TEST_F(CreateAndLoadTest, ANewWalletIsSetUpByItsFlags)
{
    struct Case {
        uint64_t flags;
        bool keys;
    } cases[] = {
        {0, true},
        // Blank: the legacy manager is there, but no keys.
        {WALLET_FLAG_BLANK_WALLET, false},
        {WALLET_FLAG_DISABLE_PRIVATE_KEYS, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // Without this the second and third cases would reopen the first wallet instead of
        // creating one with their own flags.
        records.clear();
        Outcome out = Load(c.flags);
        ASSERT_TRUE(out.wallet) << out.error.original;
        CWallet& w = *out.wallet;
        EXPECT_NE(w.GetLegacyScriptPubKeyManIfAny(), nullptr);
        EXPECT_EQ(w.GetWalletFlags(), c.flags);
        EXPECT_EQ(w.GetVersion(), FEATURE_LATEST);
        EXPECT_EQ(w.CountKeyPoolKeys() > 0, c.keys);
        EXPECT_EQ(w.HasHDKeyDerivation(), c.keys);
        // A new wallet starts at the current tip, since its keys cannot have been paid in earlier
        // blocks.
        EXPECT_EQ(w.GetLastBlockHash(), chain.TipHash());
        EXPECT_EQ(chain.ReceiverCount(), 1u);
        EXPECT_EQ(out.db->CountOfType(DBKeys::BESTBLOCK_NOMERKLE), 1u);
        EXPECT_TRUE(out.warnings.empty());
        // Detaches the wallet, so the next case again finds one receiver and the check after the
        // loop finds none.
        w.m_notifications_handler.reset();
    }
    EXPECT_EQ(chain.ReceiverCount(), 0u);
    EXPECT_EQ(chain.InitMessages().front(), "Loading wallet...");
}

TEST_F(CreateAndLoadTest, LoadResultsAndLaterLoads)
{
    {
        Outcome created = Load();
        ASSERT_TRUE(created.wallet);
        created.wallet->m_notifications_handler.reset();
    }
    const std::map<Bytes, Bytes> good = records;
    // Private keys cannot be switched off on a wallet that exists.
    Outcome again = Load(WALLET_FLAG_DISABLE_PRIVATE_KEYS);
    EXPECT_FALSE(again.wallet);
    EXPECT_EQ(again.error.original, "Error loading memory: Private keys can only be disabled during creation");
    EXPECT_EQ(chain.ReceiverCount(), 0u);

    // A wallet whose flags disable private keys while a manager holds some warns once.
    {
        Outcome plain = Load();
        ASSERT_TRUE(plain.wallet);
        plain.wallet->AddWalletFlags(plain.wallet->GetWalletFlags() | WALLET_FLAG_DISABLE_PRIVATE_KEYS);
        // Load took its copy before the flag was added, so the records are copied again; otherwise
        // the next load would see a wallet without the flag.
        records = plain.db->records;
        plain.wallet->m_notifications_handler.reset();
    }
    {
        Outcome flagged = Load();
        ASSERT_TRUE(flagged.wallet);
        ASSERT_EQ(flagged.warnings.size(), 1u);
        EXPECT_EQ(flagged.warnings[0].original, "Warning: Private keys detected in wallet {memory} with disabled private keys");
        flagged.wallet->m_notifications_handler.reset();
    }

    // `damage` edits the stored records before the load. A case with an empty `error` must still
    // yield a wallet and give exactly `warning`; the others must yield no wallet. A damaged key
    // stops the load, while a damaged transaction only warns, because the keys could still be
    // read.
    struct Case {
        const char* what;
        std::function<void(std::map<Bytes, Bytes>&)> damage;
        std::string error;
        std::string warning;
    } cases[] = {
        {"too new",
         [](auto& r) {
             r[RecordBytes([](CDataStream& s) { s << DBKeys::MINVERSION; })] =
                 RecordBytes([](CDataStream& s) { s << int32_t{999999}; });
         },
         "Error loading memory: Wallet requires newer version of Tolvamere Core", ""},
        {"damaged key",
         [](auto& r) {
             r[RecordBytes([](CDataStream& s) { s << DBKeys::KEY << std::vector<unsigned char>(33, 2); })] = {1, 2, 3};
         },
         "Error loading memory: Wallet corrupted", ""},
        {"damaged transaction",
         [](auto& r) { r[RecordBytes([](CDataStream& s) { s << DBKeys::TX << HashOf(5); })] = {1, 2, 3}; }, "",
         "Error reading memory! All keys read correctly, but transaction data or address book entries might be "
         "missing or incorrect."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from the undamaged copy, so the damage of one does not carry into the
        // next.
        records = good;
        c.damage(records);
        Outcome out = Load();
        if (c.error.empty()) {
            ASSERT_TRUE(out.wallet) << out.error.original;
            EXPECT_EQ(WarningsText(out), c.warning + "|");
            out.wallet->m_notifications_handler.reset();
        } else {
            EXPECT_FALSE(out.wallet);
            EXPECT_EQ(out.error.original, c.error);
        }
    }
    // A damaged transaction asks for a rescan of the whole chain.
    g_options.ClearForcedOption("-rescan");
}

TEST_F(CreateAndLoadTest, WalletOptions)
{
    // One option per row. A row with `error` must yield no wallet, the others must load with
    // exactly the given warning, and `check` reads the resulting setting. Amounts are given in
    // coins: 0.02 for -mintxfee becomes 2000000 base units. Zero is not treated alike by all:
    // -mintxfee refuses it, -fallbackfee takes it as switching the fallback off, and -maxapsfee
    // accepts both 0 and -1. For -paytxfee, 0.00000001 is 1 base unit, below the relay rate of
    // 1000.
    struct Case {
        std::string option;
        std::string value;
        std::string error;
        std::string warning;
        std::function<void(const CWallet&)> check;
    } cases[] = {
        {"-addresstype", "foo", "Unknown address type 'foo'", "", nullptr},
        {"-addresstype", "mweb", "", "", [](const CWallet& w) { EXPECT_EQ(w.m_default_output_type, OutputType::MWEB); }},
        {"-changetype", "bar", "Unknown change type 'bar'", "", nullptr},
        {"-changetype", "legacy", "", "",
         [](const CWallet& w) { EXPECT_EQ(w.m_change_output_type, OutputType::LEGACY); }},
        {"-mintxfee", "0", "Invalid amount for -mintxfee=<amount>: '0'", "", nullptr},
        {"-mintxfee", "0.02", "", "-mintxfee is set very high! This is the minimum transaction fee you pay on every transaction.",
         [](const CWallet& w) { EXPECT_EQ(w.m_minimum_fee_rate.GetRate(), 2000000); }},
        {"-maxapsfee", "0", "", "", [](const CWallet& w) { EXPECT_EQ(w.m_max_partial_spend_fee, 0); }},
        {"-maxapsfee", "-1", "", "", [](const CWallet& w) { EXPECT_EQ(w.m_max_partial_spend_fee, -1); }},
        {"-maxapsfee", "x", "Invalid amount for -maxapsfee=<amount>: 'x'", "", nullptr},
        {"-fallbackfee", "0", "", "", [](const CWallet& w) { EXPECT_FALSE(w.m_fallback_fee_allowed); }},
        {"-fallbackfee", "y", "Invalid amount for -fallbackfee=<amount>: 'y'", "", nullptr},
        {"-discardfee", "0.0001", "", "", [](const CWallet& w) { EXPECT_EQ(w.m_discard_fee_rate.GetRate(), 10000); }},
        {"-discardfee", "z", "Invalid amount for -discardfee=<amount>: 'z'", "", nullptr},
        // Below the relay rate of 1000 base units per 1000 virtual bytes.
        {"-paytxfee", "0.00000001",
         "Invalid amount for -paytxfee=<amount>: '0.00000001' (must be at least 0.00001000 TVR/kvB)", "", nullptr},
        {"-paytxfee", "0.0002", "", "", [](const CWallet& w) { EXPECT_EQ(w.m_user_fee_rate.GetRate(), 20000); }},
        {"-maxtxfee", "2", "", "-maxtxfee is set very high! Fees this large could be paid on a single transaction.",
         [](const CWallet& w) { EXPECT_EQ(w.m_max_tx_fee, 2 * COIN); }},
        {"-maxtxfee", "0.000001",
         "Invalid amount for -maxtxfee=<amount>: '0.000001' (must be at least the minrelay fee of 0.00001000 TVR/kvB "
         "to prevent stuck transactions)",
         "", nullptr},
        {"-txconfirmtarget", "12", "", "", [](const CWallet& w) { EXPECT_EQ(w.m_target_confirmations, 12u); }},
        {"-spendzeroconfchange", "0", "", "", [](const CWallet& w) { EXPECT_FALSE(w.m_spend_unconfirmed_change); }},
        {"-walletrbf", "1", "", "", [](const CWallet& w) { EXPECT_TRUE(w.m_opt_in_rbf); }},
        {"-walletbroadcast", "0", "", "", [](const CWallet& w) { EXPECT_FALSE(w.m_broadcast_enabled); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + "=" + c.value);
        records.clear();
        // Set directly instead of through Force, because the value must be gone before the next
        // row and not only at TearDown.
        g_options.ForceOption(c.option, c.value);
        Outcome out = Load();
        // Cleared before any check, since the error branch continues the loop and a failed ASSERT
        // leaves the test.
        g_options.ClearForcedOption(c.option);
        if (!c.error.empty()) {
            EXPECT_FALSE(out.wallet);
            EXPECT_EQ(out.error.original, c.error);
            EXPECT_EQ(out.error.translated, c.error);
            continue;
        }
        ASSERT_TRUE(out.wallet) << out.error.original;
        EXPECT_EQ(WarningsText(out), c.warning.empty() ? "" : c.warning + "|");
        if (c.check) c.check(*out.wallet);
        out.wallet->m_notifications_handler.reset();
    }

    // A high relay rate only warns.
    chain.SetRelayFeeRates(CTxFeeRate(2000000), CTxFeeRate(3000), CTxFeeRate(1000));
    records.clear();
    Outcome out = Load();
    ASSERT_TRUE(out.wallet);
    EXPECT_EQ(WarningsText(out),
              "-minrelaytxfee is set very high! The wallet will avoid paying less than the minimum relay fee.|");
    out.wallet->m_notifications_handler.reset();
}

TEST_F(CreateAndLoadTest, AttachingRescansFromTheRecordedBestBlock)
{
    // Declared outside the block because the payment to it is made after the first wallet has been
    // detached.
    CScript script;
    {
        Outcome created = Load();
        ASSERT_TRUE(created.wallet);
        DestinationVariant dest;
        BilingualText error;
        ASSERT_TRUE(created.wallet->GetNewReceivingDestination(OutputType::BECH32, "", dest, error));
        script = ScriptForDestination(dest);
        // The address was created after Load had copied the records. Without this second copy the
        // reloaded wallet would not have it in its address book, where one entry is expected
        // below.
        records = created.db->records;
        created.wallet->m_notifications_handler.reset();
    }
    // Reloaded at the tip: nothing to rescan.
    {
        LogCapture log;
        const size_t messages = chain.InitMessages().size();
        Outcome out = Load();
        ASSERT_TRUE(out.wallet);
        // The load adds a single message; a rescan would have added "Rescanning..." as a second
        // one.
        EXPECT_EQ(chain.InitMessages().size(), messages + 1);
        EXPECT_FALSE(log.Contains("Rescanning last"));
        EXPECT_TRUE(log.Contains("[node] Wallet completed loading in"));
        EXPECT_TRUE(log.Contains("[node] setKeyPool.size() = "));
        EXPECT_TRUE(log.Contains("[node] mapWallet.size() = 0\n"));
        EXPECT_TRUE(log.Contains("[node] m_address_book.size() = 1\n"));
        out.wallet->m_notifications_handler.reset();
    }
    // Payments while it was not loaded are found when it comes back.
    chain.MineBlocks(90);
    const CTransactionRef pay = chain.Pay(script, COIN);
    chain.MineBlocks(2);
    LogCapture log;
    Outcome out = Load();
    ASSERT_TRUE(out.wallet) << out.error.original;
    EXPECT_TRUE(out.wallet->FindWalletTransaction(pay->GetHash())->IsConfirmed());
    EXPECT_EQ(chain.InitMessages().back(), "Rescanning...");
    EXPECT_TRUE(log.Contains("[node] Rescanning last 92 blocks (from block 20)...\n"));
    // After the scan the wallet stands at the tip, no longer at the block it had recorded.
    EXPECT_EQ(out.wallet->GetLastBlockHash(), chain.TipHash());
    out.wallet->m_notifications_handler.reset();
}

TEST_F(CreateAndLoadTest, ARescanStartsNoEarlierThanTheKeys)
{
    // Keys made when block 40 was new.
    chain.MakeChain(60);
    // The wallet's keys take their creation time from the mock clock, so they date from block 40
    // although the chain already reaches block 60.
    chain.SetMockTime(chain.LookupBlock(chain.BlockHashAt(40))->time);
    Outcome created = Load();
    ASSERT_TRUE(created.wallet);
    created.wallet->m_notifications_handler.reset();
    // Creation recorded the tip as best block, so an ordinary reload would have nothing to scan.
    // The option sets that record aside, and the age of the keys then decides where the scan
    // starts.
    Force("-rescan", "1");
    LogCapture log;
    Outcome out = Load();
    ASSERT_TRUE(out.wallet);
    // 900 seconds before the key time reaches back to block 39.
    EXPECT_TRUE(log.Contains("Rescan started from block " + chain.BlockHashAt(39).ToDisplayHex()));
    out.wallet->m_notifications_handler.reset();
}

TEST_F(CreateAndLoadTest, AttachmentFailuresReleaseTheWallet)
{
    {
        Outcome created = Load();
        ASSERT_TRUE(created.wallet);
        created.wallet->m_notifications_handler.reset();
    }
    // Leaves blocks 21 to 50 to be scanned. With the wallet already at the tip, neither the
    // shutdown nor the pruning would get in the way of a load.
    chain.MineBlocks(30);

    // A scan that does not complete.
    chain.RequestShutdown();
    Outcome aborted = Load();
    EXPECT_FALSE(aborted.wallet);
    EXPECT_EQ(aborted.error.original, "Failed to rescan the wallet during initialization");
    // Withdrawn so that the next failure can only come from the pruning. The aborted load did not
    // change `records`, so the recorded best block is still 20.
    chain.RequestShutdown(false);

    // Pruned below the recorded best block.
    chain.PruneBlocksUpTo(25);
    Outcome pruned = Load();
    EXPECT_FALSE(pruned.wallet);
    EXPECT_EQ(pruned.error.original, "Prune: last wallet synchronisation goes beyond pruned data. You need to -reindex "
                                     "(download the whole blockchain again in case of pruned node)");
    // The failed wallet did not stay registered with the chain.
    EXPECT_EQ(chain.ReceiverCount(), 0u);
}

TEST_F(CreateAndLoadTest, LoadCallbacksSeeEveryNewWallet)
{
    std::vector<std::string> seen;
    // The runner receives the registered callback and the new wallet. This one notes the wallet's
    // name and does not call the callback, which is why `without_runner` stays 0 even while a
    // runner is set.
    SetLoadCallbackRunner([&seen](const LoadWalletFn&, const std::shared_ptr<CWallet>& wallet) {
        seen.push_back(wallet->GetName());
    });
    int without_runner = 0;
    // The handler is held to the end of the test, so a callback is registered during both loads.
    // With a single callback the runner is called once, hence one name in `seen`.
    auto handler = HandleLoadWallet([&](std::unique_ptr<interfaces::Wallet>&&) { ++without_runner; });
    Outcome out = Load();
    ASSERT_TRUE(out.wallet);
    EXPECT_EQ(seen, std::vector<std::string>{"node"});
    out.wallet->m_notifications_handler.reset();

    // Without a runner (no interface layer) the callbacks are not called.
    SetLoadCallbackRunner(nullptr);
    records.clear();
    Outcome second = Load();
    ASSERT_TRUE(second.wallet);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(without_runner, 0);
    second.wallet->m_notifications_handler.reset();
}

// Stands outside the fixture, whose SetUp would build a chain of 20 blocks. It therefore sets the
// test chain and the option itself, and has to clear the option itself.
TEST(CreateAndLoadEmpty, AWalletOnAnEmptyChainHasProcessedNoBlock)
{
    SelectTestChain();
    g_options.ForceOption("-keypool", "5");
    TestChain chain;
    BilingualText error;
    std::vector<BilingualText> warnings;
    auto wallet = CWallet::CreateAndLoad(chain, "", std::make_unique<MemoryDatabase>(), 0, error, warnings);
    ASSERT_TRUE(wallet) << error.original;
    // Height -1 with a null hash stands for no processed block, which keeps it apart from height
    // 0, the first block mined below.
    EXPECT_EQ(wallet->GetLastBlockHeight(), -1);
    EXPECT_TRUE(wallet->GetLastBlockHash().IsNull());
    // Its first block arrives as a notification.
    chain.MineBlock();
    // The wallet is still attached, so the new block moves it from -1 to 0 without a rescan.
    EXPECT_EQ(wallet->GetLastBlockHeight(), 0);
    wallet->m_notifications_handler.reset();
    g_options.ClearForcedOption("-keypool");
}

} // namespace
