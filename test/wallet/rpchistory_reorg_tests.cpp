// Balances and listings through the test host while the chain reorganises: blocks
// disconnected, branches made active, pool entries dropped and transactions mined again,
// with reloads, rescans and two wallets of one seed. After each step every listing of a
// wallet must agree with the others, with a count from the chain, and with a fresh wallet
// of the seed that rescans.
#include <mweb/mweb_wallet.h>
#include <rpc/protocol.h>
#include <wallet/rpcwallet.h>

#include "rpc_scenario_fixture.h"

#include <functional>
#include <iterator>
#include <set>

using namespace wallet_rpc_test;

namespace {

using testchain::BlockTemplate;

// What each listing of a wallet says it holds, in base units.
struct Tally {
    CAmount balance = 0;       // getbalance "*" 0
    CAmount balances = 0;      // getbalances: trusted + untrusted pending
    CAmount unspent = 0;       // listunspent 0
    CAmount transactions = 0;  // listtransactions, fee once per transaction
    CAmount since_block = 0;   // listsinceblock, the same way
    CAmount details = 0;       // gettransaction amount + fee, per transaction
    CAmount records = 0;       // listwallettransactions, net of each row
};

std::ostream& operator<<(std::ostream& os, const Tally& t)
{
    return os << "balance " << t.balance << ", balances " << t.balances << ", unspent " << t.unspent
              << ", transactions " << t.transactions << ", since block " << t.since_block << ", details "
              << t.details << ", records " << t.records;
}

class ReorgTest : public RpcScenarioTest
{
protected:
    static constexpr unsigned char SEED = 0x51;
    int m_fresh_count = 0;

    void SetUp() override
    {
        RpcScenarioTest::SetUp();
        for (int i = 0; i < 101; ++i) Mine();
    }

    // An error object names the call that failed.
    UniValue On(const std::string& wallet, const std::string& method, const std::string& params = "[]")
    {
        try {
            return Call(method, params, WalletUri(wallet));
        } catch (const UniValue& error) {
            throw std::runtime_error(wallet + " " + method + " " + params + ": " + error.write());
        }
    }

    // A fresh wallet of the seed, made now, that scans the whole chain.
    std::string FreshOfSeed(unsigned char seed = SEED)
    {
        const std::string name = "fresh" + std::to_string(++m_fresh_count);
        CreateSeeded(name, seed);
        On(name, "rescanblockchain");
        return name;
    }

    void Reload(const std::string& wallet)
    {
        chain.WriteChainState();
        Call("unloadwallet", "[\"" + wallet + "\"]");
        Call("loadwallet", "[\"" + wallet + "\"]");
    }

    // Only what counts: confirmed transactions, and unconfirmed ones the wallet trusts.
    static bool Counts(const UniValue& entry)
    {
        const int depth = entry["confirmations"].get_int();
        return depth > 0 || (depth == 0 && entry["trusted"].isBool() && entry["trusted"].get_bool());
    }

    static CAmount SumOfEntries(const UniValue& entries)
    {
        CAmount sum = 0;
        std::set<std::string> fee_counted;
        for (const UniValue& entry : entries.getValues()) {
            if (!Counts(entry)) continue;
            sum += AmountFromValue(entry["amount"]);
            const bool fee_counts = entry.exists("fee") && fee_counted.insert(entry["txid"].get_str()).second;
            if (fee_counts) sum += AmountFromValue(entry["fee"]);
        }
        return sum;
    }

    Tally TallyOf(const std::string& wallet)
    {
        Tally t;
        t.balance = AmountFromValue(On(wallet, "getbalance", "[\"*\", 0]"));
        const UniValue balances = On(wallet, "getbalances");
        const UniValue& mine = balances["mine"];
        t.balances = AmountFromValue(mine["trusted"]) + AmountFromValue(mine["untrusted_pending"]);
        const UniValue unspent = On(wallet, "listunspent", "[0]");
        for (const UniValue& coin : unspent.getValues()) t.unspent += AmountFromValue(coin["amount"]);
        const UniValue listed = On(wallet, "listtransactions", "[\"*\", 100000]");
        t.transactions = SumOfEntries(listed);
        const UniValue since_block = On(wallet, "listsinceblock");
        t.since_block = SumOfEntries(since_block["transactions"]);
        std::set<std::string> txids;
        const UniValue rows = On(wallet, "listwallettransactions");
        for (const UniValue& row : rows.getValues()) {
            txids.insert(row["txid"].get_str());
            if (Counts(row)) t.records += AmountFromValue(row["net"]);
        }
        for (const std::string& txid : txids) {
            const UniValue tx = On(wallet, "gettransaction", "[\"" + txid + "\"]");
            if (!Counts(tx)) continue;
            t.details += AmountFromValue(tx["amount"]) + (tx.exists("fee") ? AmountFromValue(tx["fee"]) : 0);
        }
        return t;
    }

    // The seed's coins on the active chain: its transparent outputs that no block spends,
    // and the MWEB outputs its keys open, that no block spends.
    CAmount ChainCount(const std::string& wallet)
    {
        const std::shared_ptr<CWallet> w = FindLoadedWallet(wallet);
        WalletLock lock(w->GetWalletMutex());
        CAmount count = 0;
        for (const auto& [outpoint, coin] : chain.UnspentCoins()) {
            if (coin.IsCoinBase() || coin.isPegOut) continue;
            if (w->ClassifyOwnership(ScriptOrStealthAddress(coin.output.scriptPubKey)) != OwnershipType::NONE) {
                count += coin.output.nValue;
            }
        }
        for (const Output& output : chain.UnspentMWEBOutputs()) {
            mw::Coin coin;
            if (w->GetMWEBWallet().RecoverOutput(output, coin)) count += coin.amount;
        }
        return count;
    }

    // Every listing of the wallet says the same, and so does the chain.
    void ExpectAgreement(const std::string& wallet, CAmount expected)
    {
        SCOPED_TRACE(wallet);
        const Tally t = TallyOf(wallet);
        for (const CAmount amount :
             {t.balance, t.balances, t.unspent, t.transactions, t.since_block, t.details, t.records}) {
            EXPECT_EQ(amount, expected) << t;
        }
        EXPECT_EQ(ChainCount(wallet), expected);
    }

    // The wallet agrees after a reload and a rescan, and a fresh wallet of the seed agrees.
    void ExpectAgreementEverywhere(const std::string& wallet, CAmount expected)
    {
        ExpectAgreement(wallet, expected);
        {
            SCOPED_TRACE("reloaded");
            Reload(wallet);
            ExpectAgreement(wallet, expected);
        }
        {
            SCOPED_TRACE("rescanned");
            On(wallet, "rescanblockchain");
            ExpectAgreement(wallet, expected);
        }
        {
            SCOPED_TRACE("fresh wallet of the seed");
            ExpectAgreement(FreshOfSeed(), expected);
        }
    }

    std::string MWEBAddress(const std::string& wallet) { return NewAddress(wallet, "", "mweb"); }

    static StealthAddress StealthOf(const std::string& address)
    {
        return std::get<StealthAddress>(ParseDestination(address));
    }

    // The wallet's MWEB coins that are not spent, by output id.
    static std::vector<OutputIndex> UnspentMWEBCoins(const CWallet& wallet)
    {
        WalletLock lock(wallet.GetWalletMutex());
        std::set<OutputIndex> coins;
        for (const auto& [id, wtx] : wallet.mapWallet) {
            for (const CTxOutRef& output : wtx.ListOutputRefs()) {
                if (output.IsMWEB() && wallet.ClassifyOutputOwnership(output) != OwnershipType::NONE &&
                    !wallet.IsOutputSpent(output.GetIndex())) {
                    coins.insert(output.GetIndex());
                }
            }
        }
        return {coins.begin(), coins.end()};
    }
};

// How the coin of 1 reaches W1.
enum class Receipt { MWEB_OUTPUT_ALONE, PEG_IN };
// How the spend leaves the active chain and the pool.
enum class Removal { DISCONNECTED_AND_DROPPED, DISCONNECTED_BACK_TO_POOL_THEN_DROPPED, LONGER_BRANCH_WITHOUT_IT };

struct ForeignSpendCase {
    const char* name;
    Receipt receipt;
    Removal removal;
};

// Printed by name, so that the test's listed name is the same from run to run.
void PrintTo(const ForeignSpendCase& c, std::ostream* os) { *os << c.name; }

class ForeignSpendTest : public ReorgTest, public ::testing::WithParamInterface<ForeignSpendCase>
{
};

} // namespace

// W1 and W2 hold one seed. W2 spends W1's MWEB coin while W1 is unloaded; W1 learns of the
// spend from the chain alone. When the spend leaves the chain, W1's coin counts again.
TEST_P(ForeignSpendTest, ASpendThatLeavesTheChainNoLongerHidesTheCoin)
{
    const ForeignSpendCase& param = GetParam();
    CreateSeeded("w1", SEED);
    CreateSeeded("w2", SEED);
    const std::string to_w1 = MWEBAddress("w1");
    if (param.receipt == Receipt::MWEB_OUTPUT_ALONE) {
        BlockTemplate contents;
        contents.mweb_outputs = {testchain::TestChain::MakeMWEBOutput(StealthOf(to_w1), COIN)};
        Mine(contents);
    } else {
        chain.PegIn(StealthOf(to_w1), COIN);
        Mine();
    }
    ExpectAgreement("w1", COIN);
    chain.WriteChainState();
    Call("unloadwallet", "[\"w1\"]");

    // W2 sends 0.4 away with the change to the seed; a block confirms it.
    const std::vector<OutputIndex> coins = UnspentMWEBCoins(*FindLoadedWallet("w2"));
    ASSERT_EQ(coins.size(), 1u);
    CreateSeeded("elsewhere", 0x52);
    const CTransactionRef spend =
        SendFromCoins(*FindLoadedWallet("w2"), ScriptOf(NewAddress("elsewhere", "", "bech32")), 4 * COIN / 10, coins);
    const uint256 before_spend = chain.TipHash();
    const uint256 spend_block = Mine();
    Call("loadwallet", "[\"w1\"]");
    const CAmount change = AmountFromValue(On("w2", "getbalance"));
    ASSERT_GT(change, 0);
    ASSERT_LT(change, 6 * COIN / 10);
    ExpectAgreement("w1", change);
    ExpectAgreement("w2", change);

    // The spend reads one way everywhere: one send of the whole coin to receivers W1 does
    // not know, with a fee of 0 at the fee's place, since W1 does not know the fee either.
    const auto sends_of = [](const UniValue& entries) {
        std::vector<UniValue> sends;
        for (const UniValue& entry : entries.getValues()) {
            if (entry["category"].get_str() == "send") sends.push_back(entry);
        }
        return sends;
    };
    const auto expect_send_layout = [](const UniValue& send, bool long_form) {
        const std::vector<std::string>& keys = send.getKeys();
        ASSERT_GE(keys.size(), 4u) << send.write();
        EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 3),
                  (std::vector<std::string>{"category", "amount", "fee"}))
            << send.write();
        EXPECT_EQ(keys[3], long_form ? "confirmations" : "abandoned") << send.write();
        EXPECT_EQ(AmountFromValue(send["amount"]), -COIN);
        EXPECT_EQ(send["fee"].write(), "0.00000000");
    };
    const UniValue history = On("w1", "listtransactions", "[\"*\", 100]");
    const std::vector<UniValue> sends = sends_of(history);
    ASSERT_EQ(sends.size(), 1u) << history.write();
    expect_send_layout(sends[0], /*long_form=*/true);
    const std::vector<UniValue> sends_since_block = sends_of(On("w1", "listsinceblock")["transactions"]);
    ASSERT_EQ(sends_since_block.size(), 1u);
    expect_send_layout(sends_since_block[0], /*long_form=*/true);
    const UniValue spent_tx = On("w1", "gettransaction", "[\"" + sends[0]["txid"].get_str() + "\"]");
    // The receipt that carries the spend nets to 0; a record of the spend alone to -1.
    EXPECT_EQ(AmountFromValue(spent_tx["amount"]), param.receipt == Receipt::MWEB_OUTPUT_ALONE ? 0 : -COIN);
    EXPECT_FALSE(spent_tx.exists("fee"));
    CAmount details = 0;
    for (const UniValue& detail : spent_tx["details"].getValues()) {
        if (detail["category"].get_str() == "send") {
            expect_send_layout(detail, /*long_form=*/false);
        } else {
            EXPECT_FALSE(detail.exists("fee")) << detail.write();
        }
        details += AmountFromValue(detail["amount"]);
    }
    EXPECT_EQ(details, AmountFromValue(spent_tx["amount"]));
    const UniValue rows = On("w1", "listwallettransactions");
    size_t sent_rows = 0;
    for (const UniValue& row : rows.getValues()) {
        EXPECT_NE(row["type"].get_str(), "SendToSelf") << row.write();
        if (row["type"].get_str() != "SendToOther") continue;
        ++sent_rows;
        EXPECT_EQ(AmountFromValue(row["net"]), -COIN);
        EXPECT_FALSE(row.exists("fee"));
    }
    EXPECT_EQ(sent_rows, 1u);

    switch (param.removal) {
    case Removal::DISCONNECTED_AND_DROPPED:
        chain.DisconnectTip(/*return_to_mempool=*/false);
        break;
    case Removal::DISCONNECTED_BACK_TO_POOL_THEN_DROPPED:
        chain.DisconnectTip();
        ASSERT_TRUE(chain.InMempool(spend->GetHash()));
        chain.RemoveFromMempool(spend->GetHash(), testchain::RemovalReason::EXPIRY);
        break;
    case Removal::LONGER_BRANCH_WITHOUT_IT:
        chain.ActivateBranch(chain.MineBranchOn(before_spend, 2));
        chain.RemoveFromMempool(spend->GetHash(), testchain::RemovalReason::EXPIRY);
        break;
    }
    ASSERT_FALSE(chain.IsInActiveChain(spend_block));
    ASSERT_FALSE(chain.InMempool(spend->GetHash()));

    // What a wallet that heard the spend in the pool still holds is the user's to abandon;
    // the coin's own record is not eligible.
    for (const std::string wallet : {"w1", "w2"}) {
        if (!FindLoadedWallet(wallet)->FindWalletTransaction(spend->GetHash())) continue;
        On(wallet, "abandontransaction", "[\"" + spend->GetHash().ToHex() + "\"]");
    }
    const UniValue listed = On("w1", "listtransactions", "[\"*\", 100]");
    for (const UniValue& entry : listed.getValues()) {
        if (entry["confirmations"].get_int() > 0) {
            ExpectError("abandontransaction", "[\"" + entry["txid"].get_str() + "\"]", -5,
                        "Transaction not eligible for abandonment", WalletUri("w1"));
        }
    }
    ExpectAgreementEverywhere("w1", COIN);
    ExpectAgreement("w2", COIN);

    // Further blocks change nothing; the spend mined again hides the coin again.
    Mine();
    ExpectAgreement("w1", COIN);
    chain.MineBlock([&] {
        BlockTemplate again;
        again.include_mempool = false;
        again.txs = {spend};
        return again;
    }());
    Mine();
    ExpectAgreementEverywhere("w1", change);
    ExpectAgreement("w2", change);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignSpendTest,
    ::testing::Values(
        ForeignSpendCase{"AloneDisconnectedAndDropped", Receipt::MWEB_OUTPUT_ALONE, Removal::DISCONNECTED_AND_DROPPED},
        ForeignSpendCase{"AloneBackToPoolThenDropped", Receipt::MWEB_OUTPUT_ALONE,
                         Removal::DISCONNECTED_BACK_TO_POOL_THEN_DROPPED},
        ForeignSpendCase{"AloneLongerBranch", Receipt::MWEB_OUTPUT_ALONE, Removal::LONGER_BRANCH_WITHOUT_IT},
        ForeignSpendCase{"PegInDisconnectedAndDropped", Receipt::PEG_IN, Removal::DISCONNECTED_AND_DROPPED},
        ForeignSpendCase{"PegInLongerBranch", Receipt::PEG_IN, Removal::LONGER_BRANCH_WITHOUT_IT}),
    [](const ::testing::TestParamInfo<ForeignSpendCase>& info) { return std::string(info.param.name); });

// Wallet U's chained MWEB sends leave the chain with a branch, are abandoned, and come back
// with the original branch: a block of the active chain confirms them, whatever their
// abandoned state said, also after a reload.
class ReturningSendsTest : public ReorgTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(ReturningSendsTest, AbandonedSendsThatTheChainConfirmsAgainCountAlsoAfterAReload)
{
    const int sends = GetParam();
    CreateSeeded("u", SEED);
    CreateSeeded("elsewhere", 0x52);
    chain.PegIn(StealthOf(MWEBAddress("u")), COIN);
    Mine();
    const uint256 before_sends = chain.TipHash();
    std::vector<uint256> txids;
    for (int i = 0; i < sends; ++i) {
        const std::vector<OutputIndex> coins = UnspentMWEBCoins(*FindLoadedWallet("u"));
        ASSERT_EQ(coins.size(), 1u);
        txids.push_back(SendFromCoins(*FindLoadedWallet("u"), StealthOf(MWEBAddress("elsewhere")), COIN / 10, coins)
                            ->GetHash());
        Mine();
    }
    const uint256 original_tip = chain.TipHash();
    const CAmount left = AmountFromValue(On("u", "getbalance"));
    ExpectAgreement("u", left);

    // A longer branch from before the sends; the sends leave the pool and are abandoned.
    chain.ActivateBranch(chain.MineBranchOn(before_sends, sends + 1));
    for (const uint256& txid : txids) chain.RemoveFromMempool(txid, testchain::RemovalReason::EXPIRY);
    for (const uint256& txid : txids) On("u", "abandontransaction", "[\"" + txid.ToHex() + "\"]");
    ExpectAgreementEverywhere("u", COIN);

    // The original branch returns, longer.
    chain.ActivateBranch(chain.MineBranchOn(original_tip, 2), /*return_to_mempool=*/false);
    for (size_t i = 0; i < txids.size(); ++i) {
        const UniValue tx = On("u", "gettransaction", "[\"" + txids[i].ToHex() + "\"]");
        EXPECT_EQ(tx["confirmations"].get_int(), static_cast<int>(txids.size() - i) + 2) << i;
    }
    ExpectAgreementEverywhere("u", left);
    for (size_t i = 0; i < txids.size(); ++i) {
        const UniValue tx = On("u", "gettransaction", "[\"" + txids[i].ToHex() + "\"]");
        EXPECT_EQ(tx["confirmations"].get_int(), static_cast<int>(txids.size() - i) + 2) << i;
    }
    const UniValue rows = On("u", "listwallettransactions");
    for (const UniValue& row : rows.getValues()) {
        EXPECT_GT(row["confirmations"].get_int(), 0) << row.write();
        EXPECT_NE(row["type"].get_str(), "SendToSelf") << row.write();
    }
}

INSTANTIATE_TEST_SUITE_P(Chained, ReturningSendsTest, ::testing::Values(1, 2, 3));

// Wallet U's MWEB send leaves the chain with a branch, without going back to the pool; U
// abandons it and sends again from the same coin, the usual way out of a stuck send, and a
// block confirms the second send. That block's spend of the coin is the second send's,
// whatever the order of U's records, and the first send is conflicted by it.
class ResendTest : public ReorgTest
{
protected:
    struct Resend {
        OutputIndex coin;
        uint256 abandoned;
        uint256 confirmed;
        uint256 block;
        CAmount left = 0;
    };

    Resend SendAgainAfterAbandoning(const std::string& wallet, unsigned char seed)
    {
        CreateSeeded(wallet, seed);
        chain.PegIn(StealthOf(MWEBAddress(wallet)), 3 * COIN);
        Mine();
        const uint256 before_send = chain.TipHash();
        const std::vector<OutputIndex> coins = UnspentMWEBCoins(*FindLoadedWallet(wallet));
        EXPECT_EQ(coins.size(), 1u);
        Resend resend;
        resend.coin = coins.at(0);
        resend.abandoned =
            SendFromCoins(*FindLoadedWallet(wallet), StealthOf(MWEBAddress("elsewhere")), COIN / 10, coins)->GetHash();
        Mine();
        chain.ActivateBranch(chain.MineBranchOn(before_send, 2), /*return_to_mempool=*/false);
        EXPECT_FALSE(chain.InMempool(resend.abandoned));
        On(wallet, "abandontransaction", "[\"" + resend.abandoned.ToHex() + "\"]");
        CAmount fee = 0;
        resend.confirmed = SendFromCoins(*FindLoadedWallet(wallet), StealthOf(MWEBAddress("elsewhere")),
                                         3 * COIN / 10, coins, {}, &fee)
                               ->GetHash();
        resend.block = Mine();
        resend.left = 3 * COIN - 3 * COIN / 10 - fee;
        return resend;
    }

    // Runs the case with wallets of further seeds, each unloaded and loaded again after
    // the re-send, until either send has come first among the coin's spenders that the
    // load recorded: the wallet reads its records in the order of their ids, which differ
    // from run to run. The load scans the blocks since the wallet was made, since the
    // chain state was not written since then.
    void WithBothOrdersOfTheRecords(
        const std::function<void(const std::string& wallet, unsigned char seed, const Resend& resend)>& check)
    {
        CreateSeeded("elsewhere", 0x52);
        int abandoned_first = 0;
        int confirmed_first = 0;
        for (int i = 0; i < 24 && (abandoned_first == 0 || confirmed_first == 0); ++i) {
            const unsigned char seed = static_cast<unsigned char>(0x60 + i);
            const std::string wallet = "u" + std::to_string(i);
            SCOPED_TRACE(wallet);
            const Resend resend = SendAgainAfterAbandoning(wallet, seed);
            Call("unloadwallet", "[\"" + wallet + "\"]");
            Call("loadwallet", "[\"" + wallet + "\"]");
            {
                const std::shared_ptr<CWallet> loaded = FindLoadedWallet(wallet);
                WalletLock lock(loaded->GetWalletMutex());
                const auto spenders = loaded->m_tx_spends.equal_range(resend.coin);
                ASSERT_EQ(std::distance(spenders.first, spenders.second), 2);
                ++(spenders.first->second == resend.abandoned ? abandoned_first : confirmed_first);
            }
            check(wallet, seed, resend);
            Call("unloadwallet", "[\"" + wallet + "\"]");
        }
        EXPECT_GT(abandoned_first, 0);
        EXPECT_GT(confirmed_first, 0);
    }

    void ExpectTheBlockIsTheResends(const std::string& wallet, const Resend& resend)
    {
        ExpectAgreement(wallet, resend.left);
        const UniValue confirmed = On(wallet, "gettransaction", "[\"" + resend.confirmed.ToHex() + "\"]");
        EXPECT_GT(confirmed["confirmations"].get_int(), 0);
        EXPECT_EQ(confirmed["blockhash"].write(), "\"" + resend.block.ToHex() + "\"");
        const UniValue abandoned = On(wallet, "gettransaction", "[\"" + resend.abandoned.ToHex() + "\"]");
        EXPECT_EQ(abandoned["confirmations"].get_int(), -confirmed["confirmations"].get_int());
        EXPECT_EQ(abandoned["walletconflicts"].write(), "[\"" + resend.confirmed.ToHex() + "\"]");
    }
};

TEST_F(ResendTest, ARescanCreditsTheBlockToTheSendItHolds)
{
    CreateSeeded("elsewhere", 0x52);
    const Resend resend = SendAgainAfterAbandoning("u", SEED);
    ExpectTheBlockIsTheResends("u", resend);
    On("u", "rescanblockchain");
    ExpectTheBlockIsTheResends("u", resend);
    ExpectAgreement(FreshOfSeed(), resend.left);
}

TEST_F(ResendTest, ALoadCreditsTheBlockToTheSendItHoldsInEitherOrderOfTheRecords)
{
    WithBothOrdersOfTheRecords([&](const std::string& wallet, unsigned char seed, const Resend& resend) {
        ExpectTheBlockIsTheResends(wallet, resend);
        const std::string fresh = FreshOfSeed(seed);
        ExpectAgreement(fresh, resend.left);
        Call("unloadwallet", "[\"" + fresh + "\"]");
    });
}

// When the re-send's block leaves the chain, both sends are unconfirmed again, and the
// user can abandon them: the coin counts again.
TEST_F(ResendTest, ADisconnectOfTheResendsBlockLeavesBothSendsUnconfirmedInEitherOrderOfTheRecords)
{
    WithBothOrdersOfTheRecords([&](const std::string& wallet, unsigned char seed, const Resend& resend) {
        ASSERT_EQ(chain.TipHash(), resend.block);
        chain.DisconnectTip(/*return_to_mempool=*/false);
        Mine();
        for (const uint256& txid : {resend.abandoned, resend.confirmed}) {
            EXPECT_EQ(On(wallet, "gettransaction", "[\"" + txid.ToHex() + "\"]")["confirmations"].get_int(), 0);
            On(wallet, "abandontransaction", "[\"" + txid.ToHex() + "\"]");
        }
        ExpectAgreement(wallet, 3 * COIN);
        const std::string fresh = FreshOfSeed(seed);
        ExpectAgreement(fresh, 3 * COIN);
        Call("unloadwallet", "[\"" + fresh + "\"]");
    });
}

// U's abandoned send is not what the block holds either when the coin goes in a send of
// U's twin (a wallet of the seed) that U has not heard of: the block's spend is a spend
// without its transaction, and U's send is conflicted by it.
TEST_F(ResendTest, ASpendOfTheCoinByATwinConflictsTheAbandonedSend)
{
    CreateSeeded("elsewhere", 0x52);
    CreateSeeded("u", SEED);
    CreateSeeded("twin", SEED);
    chain.PegIn(StealthOf(MWEBAddress("u")), 3 * COIN);
    Mine();
    const uint256 before_send = chain.TipHash();
    const std::vector<OutputIndex> coins = UnspentMWEBCoins(*FindLoadedWallet("u"));
    ASSERT_EQ(coins.size(), 1u);
    const uint256 abandoned =
        SendFromCoins(*FindLoadedWallet("u"), StealthOf(MWEBAddress("elsewhere")), COIN / 10, coins)->GetHash();
    Mine();
    chain.ActivateBranch(chain.MineBranchOn(before_send, 2), /*return_to_mempool=*/false);
    for (const std::string wallet : {"u", "twin"}) {
        On(wallet, "abandontransaction", "[\"" + abandoned.ToHex() + "\"]");
    }

    // The twin's send reaches U in its block alone.
    Call("unloadwallet", "[\"u\"]");
    CAmount fee = 0;
    const CTransactionRef twin_send = SendFromCoins(*FindLoadedWallet("twin"), StealthOf(MWEBAddress("elsewhere")),
                                                    3 * COIN / 10, coins, {}, &fee);
    chain.RemoveFromMempool(twin_send->GetHash(), testchain::RemovalReason::EXPIRY);
    Call("loadwallet", "[\"u\"]");
    ASSERT_FALSE(FindLoadedWallet("u")->FindWalletTransaction(twin_send->GetHash()));
    chain.MineBlock([&] {
        BlockTemplate contents;
        contents.include_mempool = false;
        contents.txs = {twin_send};
        return contents;
    }());
    const CAmount left = 3 * COIN - 3 * COIN / 10 - fee;
    const auto expect_conflicted = [&](const std::string& title) {
        SCOPED_TRACE(title);
        ExpectAgreement("u", left);
        EXPECT_EQ(On("u", "gettransaction", "[\"" + abandoned.ToHex() + "\"]")["confirmations"].get_int(), -1);
    };
    expect_conflicted("block connected");
    ExpectAgreement("twin", left);
    On("u", "rescanblockchain");
    expect_conflicted("rescanned");
    Call("unloadwallet", "[\"u\"]");
    Call("loadwallet", "[\"u\"]");
    expect_conflicted("loaded again");
    ExpectAgreement(FreshOfSeed(), left);
}

namespace {

// How U's send of its coin stands when U is unloaded.
enum class OwnSend { IN_THE_POOL, ABANDONED };

const char* NameOf(OwnSend own) { return own == OwnSend::IN_THE_POOL ? "InThePool" : "Abandoned"; }

void PrintTo(OwnSend own, std::ostream* os) { *os << NameOf(own); }

class TwinSpendWhileUnloadedTest : public ReorgTest, public ::testing::WithParamInterface<OwnSend>
{
};

} // namespace

// U sends from its MWEB coin and is unloaded; U's twin, a wallet of the seed, spends the
// coin, and a block takes the twin's send. U hears of that block only from the scan of
// its load: the block's spend is a spend without its transaction, and U's send is
// conflicted by it, as after a block notification.
TEST_P(TwinSpendWhileUnloadedTest, TheLoadsScanConflictsTheSendOfTheCoin)
{
    CreateSeeded("elsewhere", 0x52);
    CreateSeeded("u", SEED);
    chain.PegIn(StealthOf(MWEBAddress("u")), 3 * COIN);
    Mine();
    const std::vector<OutputIndex> coins = UnspentMWEBCoins(*FindLoadedWallet("u"));
    ASSERT_EQ(coins.size(), 1u);
    const uint256 send =
        SendFromCoins(*FindLoadedWallet("u"), StealthOf(MWEBAddress("elsewhere")), COIN / 10, coins)->GetHash();
    ASSERT_TRUE(chain.InMempool(send));
    if (GetParam() == OwnSend::ABANDONED) {
        chain.RemoveFromMempool(send, testchain::RemovalReason::EXPIRY);
        On("u", "abandontransaction", "[\"" + send.ToHex() + "\"]");
    }
    chain.WriteChainState();
    Call("unloadwallet", "[\"u\"]");

    // Made now, the twin knows what the chain holds, and not U's send.
    CreateSeeded("twin", SEED);
    On("twin", "rescanblockchain");
    ASSERT_FALSE(FindLoadedWallet("twin")->FindWalletTransaction(send));
    ASSERT_EQ(UnspentMWEBCoins(*FindLoadedWallet("twin")), coins);
    CAmount fee = 0;
    const CTransactionRef twin_send = SendFromCoins(*FindLoadedWallet("twin"), StealthOf(MWEBAddress("elsewhere")),
                                                    3 * COIN / 10, coins, {}, &fee);
    Mine([&] {
        BlockTemplate contents;
        contents.include_mempool = false;
        contents.txs = {twin_send};
        return contents;
    }());
    ASSERT_FALSE(chain.InMempool(send));
    Call("loadwallet", "[\"u\"]");
    ASSERT_FALSE(FindLoadedWallet("u")->FindWalletTransaction(twin_send->GetHash()));

    // The one record that U's send conflicts with: the block's spend of the coin, which
    // U holds without its transaction.
    const std::string spend_record =
        "[\"" + MWEB::WalletTxData::SpentOutput(std::get<mw::Hash>(coins[0])).hash.ToHex() + "\"]";
    const CAmount left = 3 * COIN - 3 * COIN / 10 - fee;
    const auto expect_conflicted = [&](const std::string& title) {
        SCOPED_TRACE(title);
        ExpectAgreement("u", left);
        const UniValue tx = On("u", "gettransaction", "[\"" + send.ToHex() + "\"]");
        EXPECT_EQ(tx["confirmations"].get_int(), -1);
        EXPECT_EQ(tx["trusted"].write(), "false");
        EXPECT_EQ(tx["walletconflicts"].write(), spend_record);
        const UniValue history = On("u", "listtransactions", "[\"*\", 100]");
        size_t sends = 0;
        for (const UniValue& entry : history.getValues()) {
            if (entry["txid"].get_str() != send.ToHex()) continue;
            EXPECT_EQ(entry["confirmations"].get_int(), -1) << entry.write();
            if (entry["category"].get_str() != "send") continue;
            ++sends;
            EXPECT_EQ(entry["abandoned"].write(), "false") << entry.write();
        }
        EXPECT_EQ(sends, 1u);
    };
    expect_conflicted("loaded");
    Reload("u");
    expect_conflicted("reloaded");
    On("u", "rescanblockchain");
    expect_conflicted("rescanned");
    ExpectAgreement("twin", left);
    ExpectAgreement(FreshOfSeed(), left);
}

INSTANTIATE_TEST_SUITE_P(OwnSends, TwinSpendWhileUnloadedTest,
                         ::testing::Values(OwnSend::IN_THE_POOL, OwnSend::ABANDONED),
                         [](const ::testing::TestParamInfo<OwnSend>& info) { return std::string(NameOf(info.param)); });

// Two chained MWEB sends mined in one block: the first one's change, which the second
// spends, is not the wallet's any more, neither by its listings nor by the chain.
TEST_F(ReorgTest, ChainedMWEBSendsInOneBlockLeaveTheSpentChangeBehind)
{
    CreateSeeded("u", SEED);
    CreateSeeded("elsewhere", 0x52);
    chain.PegIn(StealthOf(MWEBAddress("u")), 3 * COIN);
    Mine();
    CAmount fees = 0;
    for (const CAmount amount : {COIN / 10, 2 * COIN / 10}) {
        const std::vector<OutputIndex> coins = UnspentMWEBCoins(*FindLoadedWallet("u"));
        ASSERT_EQ(coins.size(), 1u);
        CAmount fee = 0;
        SendFromCoins(*FindLoadedWallet("u"), StealthOf(MWEBAddress("elsewhere")), amount, coins, {}, &fee);
        fees += fee;
    }
    EXPECT_EQ(chain.MempoolEntries().size(), 2u);
    Mine();
    EXPECT_TRUE(chain.MempoolEntries().empty());
    ExpectAgreementEverywhere("u", 3 * COIN - 3 * COIN / 10 - fees);
}

// A user's sequence through the host, with the chain commands a node's operator would
// use: receive, spend, abandon, bump, reorganise and reload, the wallet encrypted and
// locked between them. After each step every listing agrees with the others and with the
// chain.
TEST_F(ReorgTest, AUserSequenceKeepsEveryListingInAgreement)
{
    CreateSeeded("user", SEED);
    CreateSeeded("twin", SEED);
    CreateSeeded("elsewhere", 0x52);
    const std::string away = NewAddress("elsewhere", "", "bech32");
    const auto step = [&](const std::string& title) {
        SCOPED_TRACE(title);
        ExpectAgreement("user", ChainCount("user"));
        return ChainCount("user");
    };
    const auto mine = [&] { Call("chain.mine"); };
    const auto send = [&](const std::string& to, const std::string& amount) {
        return On("user", "sendtoaddress",
                  "{\"address\": \"" + to + "\", \"amount\": " + amount + ", \"replaceable\": true, \"fee_rate\": 20}")
            .get_str();
    };

    // Receive: a transparent payment and a peg-in.
    Call("chain.pay", "[\"" + NewAddress("user", "pay", "bech32") + "\", 3]");
    chain.PegIn(StealthOf(MWEBAddress("user")), 2 * COIN);
    mine();
    EXPECT_EQ(step("received"), 5 * COIN);

    On("user", "encryptwallet", "[\"secret words\"]");
    step("encrypted");
    On("user", "walletpassphrase", "[\"secret words\", 600]");

    // Spend, then lock.
    send(away, "0.5");
    mine();
    On("user", "walletlock");
    const CAmount after_spend = step("spent");
    EXPECT_LT(after_spend, 45 * COIN / 10);

    // A send that never confirms: dropped from the pool, then abandoned.
    On("user", "walletpassphrase", "[\"secret words\", 600]");
    const std::string dropped = send(away, "0.3");
    EXPECT_TRUE(Call("chain.drop", "[\"" + dropped + "\"]").get_bool());
    On("user", "abandontransaction", "[\"" + dropped + "\"]");
    EXPECT_EQ(step("abandoned"), after_spend);

    // A send bumped before a block takes the replacement.
    const std::string original = send(away, "0.2");
    const std::string bumped = On("user", "bumpfee", "[\"" + original + "\", {\"fee_rate\": 40}]")["txid"].get_str();
    const std::string before_bump_block = Call("chain.tip").get_str();
    mine();
    const CAmount after_bump = step("bumped");
    EXPECT_LT(after_bump, after_spend - 2 * COIN / 10);

    // Reorganise: a longer branch without the replacement; it stays out of the pool and is
    // abandoned, then mined again.
    Call("chain.activate", "[\"" + Call("chain.branch", "[\"" + before_bump_block + "\", 2]").get_str() + "\", false]");
    EXPECT_EQ(Call("chain.mempool").size(), 0u);
    On("user", "abandontransaction", "[\"" + bumped + "\"]");
    EXPECT_EQ(step("reorganised"), after_spend);
    Reload("user");
    EXPECT_EQ(step("reloaded while the replacement is abandoned"), after_spend);
    Call("chain.minetxs", "[[\"" + bumped + "\"]]");
    EXPECT_EQ(step("the replacement mined again"), after_bump);

    // An MWEB send, a disconnect that drops it, and a reload.
    On("user", "walletpassphrase", "[\"secret words\", 600]");
    const std::string mweb_send = send(MWEBAddress("elsewhere"), "0.7");
    mine();
    On("user", "walletlock");
    const CAmount after_mweb = step("MWEB send");
    Call("chain.disconnect", "[1, false]");
    On("user", "abandontransaction", "[\"" + mweb_send + "\"]");
    EXPECT_EQ(step("MWEB send disconnected and abandoned"), after_bump);
    Reload("user");
    EXPECT_EQ(step("reloaded"), after_bump);
    On("user", "rescanblockchain");
    EXPECT_EQ(step("rescanned"), after_bump);

    // The MWEB send returns with a block of the active chain.
    Call("chain.minetxs", "[[\"" + mweb_send + "\"]]");
    EXPECT_EQ(step("MWEB send mined again"), after_mweb);
    Reload("user");
    EXPECT_EQ(step("reloaded"), after_mweb);

    // The twin wallet of the seed spends an MWEB coin while the user's is unloaded; the
    // user's learns of it from the block alone. Then the block leaves the chain.
    chain.WriteChainState();
    Call("unloadwallet", "[\"user\"]");
    const std::vector<OutputIndex> coins = UnspentMWEBCoins(*FindLoadedWallet("twin"));
    ASSERT_EQ(coins.size(), 1u);
    SendFromCoins(*FindLoadedWallet("twin"), ScriptOf(away), COIN / 10, coins);
    mine();
    Call("loadwallet", "[\"user\"]");
    const CAmount after_twin = step("spent by the twin");
    EXPECT_LT(after_twin, after_mweb - COIN / 10);
    Call("chain.disconnect", "[1, false]");
    EXPECT_EQ(step("the twin's spend disconnected"), after_mweb);
    Reload("user");
    EXPECT_EQ(step("reloaded after the twin's spend left"), after_mweb);
    On("user", "rescanblockchain");
    EXPECT_EQ(step("rescanned at the end"), after_mweb);
}

TEST_F(ReorgTest, TheHostsChainCommandsCheckWhatTheyAreGiven)
{
    const std::string unknown(64, 'a');
    ExpectError("chain.activate", "[\"" + unknown + "\"]", RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
    ExpectError("chain.branch", "[\"" + unknown + "\", 1]", RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
    ExpectError("chain.activate", "[\"0a\"]", RPC_INVALID_PARAMETER, "blockhash must be of length 64 (not 2, for '0a')");
    ExpectError("chain.branch", "[\"" + Call("chain.tip").get_str() + "\", 0]", RPC_INVALID_PARAMETER,
                "count must be at least 1");
    ExpectError("chain.disconnect", "[0]", RPC_INVALID_PARAMETER, "count out of range");
    ExpectError("chain.drop", "[\"xyz\"]", RPC_INVALID_PARAMETER, "txid must be of length 64 (not 3, for 'xyz')");
    ExpectError("chain.minetxs", "[[\"" + unknown + "\"]]", RPC_INVALID_ADDRESS_OR_KEY,
                "Unknown transaction " + unknown);
    EXPECT_FALSE(Call("chain.drop", "[\"" + unknown + "\"]").get_bool());

    // A branch stays stale until it is made active; a disconnect returns the tip's
    // transactions to the pool unless told not to.
    const std::string tip = Call("chain.tip").get_str();
    const CTransactionRef paid = chain.Pay(testchain::AnyoneScript(), COIN);
    EXPECT_EQ(Call("chain.mempool").write(), "[\"" + paid->GetHash().ToHex() + "\"]");
    Call("chain.mine");
    EXPECT_EQ(Call("chain.disconnect").get_str(), tip);
    EXPECT_TRUE(chain.InMempool(paid->GetHash()));
    Call("chain.mine");
    Call("chain.disconnect", "[1, false]");
    EXPECT_EQ(Call("chain.mempool").size(), 0u);
    const std::string branch = Call("chain.branch", "[\"" + tip + "\", 2]").get_str();
    EXPECT_EQ(Call("chain.tip").get_str(), tip);
    EXPECT_EQ(Call("chain.activate", "[\"" + branch + "\"]").get_str(), branch);
    const std::string again = Call("chain.minetxs", "[[\"" + paid->GetHash().ToHex() + "\"]]").get_str();
    EXPECT_EQ(Call("chain.tip").get_str(), again);
    EXPECT_EQ(chain.FindKnownTransaction(paid->GetHash())->GetHash(), paid->GetHash());
}
