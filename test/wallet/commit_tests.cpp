// Committing a created transaction: the record with the caller's values, the records
// it spends from, MWEB change, and the broadcast with its refusals and failures.
#include <mweb/mweb_wallet.h>
#include <util/check.h>
#include <util/system.h>
#include <wallet/wallet.h>

#include "chain_wallet_test.h"

#include <gtest/gtest.h>

using namespace wallet_test;
using testchain::TestChain;

namespace {

// Fixture whose tests start from a confirmed funding transaction, build a signed spend of it and
// pass that to CommitTransaction. They then compare what the commit left in different places: the
// wallet's record, the notices gathered in `changes`, and the submissions and mempool of the test
// chain.
class CommitTest : public ChainWalletTest
{
protected:
    CTransactionRef funding;
    std::vector<std::pair<uint256, ChangeType>> changes;

    void SetUp() override
    {
        ChainWalletTest::SetUp();
        // SpendBoth relies on these amounts: 1 and 2 coins in, 3 coins less 10000 out, which
        // leaves a fee of 10000 base units.
        funding = chain.Pay({CTxOut(COIN, NewScript()), CTxOut(2 * COIN, NewScript())});
        chain.MineBlock();
        // Connected after the funding is mined, so notices from receiving it are not counted as
        // results of a commit.
        w.NotifyTransactionEdited.connect(
            [this](CWallet*, const uint256& id, ChangeType change) { changes.emplace_back(id, change); });
    }

    // Spends both wallet outputs of the funding transaction.
    CTransactionRef SpendBoth()
    {
        CMutableTransaction mtx;
        for (uint32_t n = 0; n < funding->vout.size(); ++n) {
            // The ownership test picks the inputs, so the spend does not depend on where the
            // wallet's outputs stand or on whether the funding has others.
            if (w.ClassifyOutputOwnership(funding->MakeOutputRefAt(n)) != OwnershipType::NONE) {
                mtx.vin.emplace_back(COutPoint(funding->GetHash(), n));
            }
        }
        mtx.vout.emplace_back(3 * COIN - 10000, ScriptOf(4));
        WalletLock lock(w.GetWalletMutex());
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
        // method returns a transaction.
        EXPECT_TRUE(w.SignWithWalletCoins(mtx));
        return MakeTransactionRef(std::move(mtx));
    }

    size_t ChangesOf(const uint256& id, ChangeType kind) const
    {
        return std::count(changes.begin(), changes.end(), std::make_pair(id, kind));
    }
};

TEST_F(CommitTest, TheRecordTakesTheCallersValuesAndIsBroadcast)
{
    const CTransactionRef tx = SpendBoth();
    // The premise for the two UPDATED notices expected below, one for each input.
    ASSERT_EQ(tx->vin.size(), 2u);
    // Amounts computed before the commit are cached on the funding record.
    const CWalletTx* parent = w.FindWalletTransaction(funding->GetHash());
    parent->GetCachedAmount(CWalletTx::CREDIT, static_cast<unsigned int>(OwnershipType::SPENDABLE));
    ASSERT_FALSE(parent->m_cache_empty);

    LogCapture log;
    w.CommitTransaction(tx, {{"comment", "rent"}}, {{"Message", "thanks"}});
    const CWalletTx* wtx = w.FindWalletTransaction(tx->GetHash());
    ASSERT_NE(wtx, nullptr);
    EXPECT_EQ(wtx->mapValue.at("comment"), "rent");
    EXPECT_EQ(wtx->vOrderForm, (std::vector<std::pair<std::string, std::string>>{{"Message", "thanks"}}));
    EXPECT_EQ(wtx->m_time_received_is_tx_time, 1u);
    EXPECT_TRUE(wtx->m_from_me);
    EXPECT_TRUE(wtx->InMempool());
    EXPECT_TRUE(chain.InMempool(tx->GetHash()));
    // One change notice per input that spends from the funding record.
    EXPECT_EQ(ChangesOf(funding->GetHash(), ChangeType::UPDATED), 2u);
    // `parent` was fetched before the commit, so this shows that the cache was dropped on that
    // same record; amounts computed before the spend must not be served after it.
    EXPECT_TRUE(parent->m_cache_empty);

    const std::vector<testchain::Submission> submissions = chain.Submissions();
    ASSERT_EQ(submissions.size(), 1u);
    EXPECT_EQ(submissions[0].txid, tx->GetHash());
    EXPECT_EQ(submissions[0].max_fee, w.m_max_tx_fee);
    EXPECT_TRUE(submissions[0].relay);
    EXPECT_TRUE(log.Contains("[test] CommitTransaction:\nCTransaction(hash="));
    EXPECT_TRUE(log.Contains("Submitting wtx " + tx->GetHash().ToDisplayHex() + " to mempool for relay\n"));

    // The same transaction again: the values are already set, a broken invariant.
    chain.ClearSubmissions();
    // The submissions were cleared just before, so the empty list that follows proves the repeat
    // throws before it reaches the broadcast.
    EXPECT_THROW(w.CommitTransaction(tx, {{"comment", "again"}}, {}), NonFatalCheckError);
    EXPECT_TRUE(chain.Submissions().empty());
}

TEST_F(CommitTest, RefusalsAndBroadcastingOff)
{
    chain.RefuseSubmissions("min relay fee not met", 1);
    const CTransactionRef refused = SpendBoth();
    LogCapture log;
    // A refusal by the mempool does not throw: the commit returns normally, the record stays in
    // the wallet outside the mempool, and the reason goes to the log.
    w.CommitTransaction(refused, {}, {});
    ASSERT_NE(w.FindWalletTransaction(refused->GetHash()), nullptr);
    EXPECT_FALSE(w.FindWalletTransaction(refused->GetHash())->InMempool());
    EXPECT_TRUE(log.Contains("[test] CommitTransaction(): Transaction cannot be broadcast immediately, min relay fee not met\n"));

    // Broadcasting off: stored and its parent marked changed, nothing submitted.
    w.m_broadcast_enabled = false;
    chain.ClearSubmissions();
    // Cleared so that the count of 2 below comes from the second commit alone; the refused one
    // spent the same funding record.
    changes.clear();
    CMutableTransaction other(*refused);
    // Lowering the output by 1000 gives a different txid, so this is not a repeat of the stored
    // transaction. It also invalidates the copied signatures, hence the new signing.
    other.vout[0].nValue -= 1000;
    {
        WalletLock lock(w.GetWalletMutex());
        ASSERT_TRUE(w.SignWithWalletCoins(other));
    }
    const CTransactionRef quiet = MakeTransactionRef(std::move(other));
    w.CommitTransaction(quiet, {}, {});
    EXPECT_NE(w.FindWalletTransaction(quiet->GetHash()), nullptr);
    EXPECT_EQ(ChangesOf(funding->GetHash(), ChangeType::UPDATED), 2u);
    EXPECT_TRUE(chain.Submissions().empty());
}

TEST_F(CommitTest, ARecordThatCannotBeWrittenIsNeverBroadcast)
{
    const CTransactionRef tx = SpendBoth();
    // Switched on only after the spend is built, so the failing write is the commit's own.
    lw.db->fail_writes = true;
    LogCapture log;
    // The record has to be written before anything is submitted. Otherwise a failed write could
    // leave a transaction on the network that the wallet does not know.
    EXPECT_THROW(w.CommitTransaction(tx, {}, {}), std::runtime_error);
    lw.db->fail_writes = false;
    EXPECT_TRUE(chain.Submissions().empty());
    EXPECT_FALSE(chain.InMempool(tx->GetHash()));
    EXPECT_TRUE(log.Contains("AddToWallet: writing transaction " + tx->GetHash().ToDisplayHex() + " failed\n"));
    EXPECT_TRUE(log.Contains("it was not broadcast"));
}

TEST_F(CommitTest, MWEBChangeIsInTheCoinStoreBeforeTheRecord)
{
    // A peg-in whose MWEB output pays the wallet, committed as if the wallet had made it.
    const CTransactionRef tx = chain.PegIn(TestChain::WalletStealthAddress(w), COIN, false);
    const mw::Hash change_id = tx->m_mweb_tx->GetOutputs().front().GetOutputID();
    bool coin_known_when_recorded = false;
    // The lookup runs inside the NEW notice, while the commit is still under way. A check after
    // the commit would pass in either order of storing.
    w.NotifyTransactionEdited.connect([&](CWallet*, const uint256& id, ChangeType change) {
        mw::Coin coin;
        if (id == tx->GetHash() && change == ChangeType::NEW) coin_known_when_recorded = w.FindMWEBCoin(change_id, coin);
    });
    w.CommitTransaction(tx, {}, {});
    EXPECT_TRUE(coin_known_when_recorded);
    mw::Coin coin;
    ASSERT_TRUE(w.FindMWEBCoin(change_id, coin));
    EXPECT_EQ(coin.amount, COIN);
    // The coin is in the database as well as in the wallet, and it was written under one record
    // only.
    EXPECT_EQ(lw.db->CountOfType(DBKeys::MWEB_COIN), 1u);
    EXPECT_TRUE(chain.InMempool(tx->GetHash()));
}

} // namespace
