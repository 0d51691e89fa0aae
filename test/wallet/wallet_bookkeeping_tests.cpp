// Transaction records in the wallet: adding and loading them, the spends and MWEB
// indexes, order and time, conflicts, and the state changes a host causes.
#include <wallet/wallet.h>

#include <mweb/mweb_wallet.h>
#include <util/system.h>
#include <util/time.h>
#include <wallet/walletdb.h>

#include "wallet_test_fixture.h"

#include <support/tempdir.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

using namespace wallet_test;
using testchain::BlockTemplate;

namespace {

// Each test gets a chain and a wallet of its own. The members are built in the order they are
// declared, and that order matters: tw takes the address of chain, and w refers to the wallet
// inside tw. manager stays null until SetUp has run.
class BookkeepingTest : public ::testing::Test
{
protected:
    TestChain chain;
    TestWallet tw{&chain};
    CWallet& w = *tw.wallet;
    FakeKeyManager* manager = nullptr;

    void SetUp() override
    {
        SelectTestChain();
        // The records here spend placeholder outputs.
        chain.SetSkipAcceptanceChecks(true);
        chain.MakeChain(20);
        // The chain is 20 blocks long and the wallet is told that it has processed all of them.
        // The depths in the tests count from here: a record confirmed at height 15 is 20 - 15 + 1
        // = 6 deep.
        w.SetLastBlockProcessed(20, chain.BlockHashAt(20));
        manager = &tw.AddFakeManager();
        // ScriptOf(1) is the one script made spendable here, so a payment to it concerns the
        // wallet, while one to ScriptOf(9) does not.
        manager->owned[ScriptOrStealthAddress(ScriptOf(1))] = OwnershipType::SPENDABLE;
    }

    // A transaction that pays the wallet, spending what it is given.
    CTransactionRef Paying(std::vector<COutPoint> inputs, CAmount value = 1000, uint32_t lock_time = 0)
    {
        // A change of input, value or lock time gives another transaction id. Tests make rivals
        // for one coin by passing the same input with different values, such as 900 and 800.
        return MakeTx(inputs, {CTxOut(value, ScriptOf(1))}, nullptr, lock_time);
    }
    // For records that are expected to be stored; a test of a failing write calls AddToWallet
    // itself, which returns null then. Tests keep the returned reference while they add more
    // records, so the wallet must not move a record once it is in.
    CWalletTx& Add(const CTransactionRef& tx, const Confirmation& confirm = {})
    {
        CWalletTx* wtx = w.AddToWallet(tx, std::nullopt, confirm);
        EXPECT_NE(wtx, nullptr);
        return *wtx;
    }
    size_t StoredTxCount() const { return tw.db->CountOfType(DBKeys::TX); }
};

} // namespace

TEST_F(BookkeepingTest, AddingTwiceChangesNothingButStillNotifies)
{
    const CTransactionRef tx = Paying({COutPoint(HashOf(1), 0)});
    std::vector<ChangeType> changes;
    w.NotifyTransactionEdited.connect([&](CWallet*, const uint256&, ChangeType change) { changes.push_back(change); });
    LogCapture log;
    CWalletTx& first = Add(tx);
    EXPECT_EQ(first.m_time_received, static_cast<uint32_t>(chain.Now()));
    EXPECT_EQ(first.m_order_pos, 0);
    EXPECT_EQ(w.m_order_pos_next, 1);
    // The count is taken after the first Add, so that the comparison below covers the second one
    // alone: an identical record costs no write, yet the signal still fires, as UPDATED.
    const int writes = tw.db->writes;
    Add(tx);
    EXPECT_EQ(tw.db->writes, writes);
    EXPECT_EQ(changes, (std::vector<ChangeType>{ChangeType::NEW, ChangeType::UPDATED}));
    const std::string id = tx->GetHash().ToDisplayHex();
    EXPECT_TRUE(log.Contains("[test] AddToWallet " + id + "  new\n"));
    // The word after the two blanks tells what happened: "new", "update", or nothing when the
    // record was already there and did not change.
    EXPECT_TRUE(log.Contains("[test] AddToWallet " + id + "  \n"));
    EXPECT_EQ(StoredTxCount(), 1u);

    // A new confirmation is an update that is written.
    Add(tx, ConfirmedAt(chain, 15));
    EXPECT_GT(tw.db->writes, writes);
    EXPECT_TRUE(log.Contains("[test] AddToWallet " + id + "  update\n"));
    // Height 15 under a tip of 20 gives 20 - 15 + 1 = 6, the block itself included.
    EXPECT_EQ(w.FindWalletTransaction(tx->GetHash())->GetConfirmationDepth(), 6);

    // A failed write gives no record back.
    tw.db->fail_writes = true;
    EXPECT_EQ(w.AddToWallet(Paying({COutPoint(HashOf(2), 0)}), std::nullopt, {}), nullptr);
}

// A transaction id does not cover witness data, so both forms have the same id and share one
// record. The form with a witness replaces the one without, and adding the bare form again must
// not take the witness away. wtx sees both steps because the record is changed in place.
TEST_F(BookkeepingTest, WitnessDataReplacesTheStoredTransaction)
{
    CMutableTransaction plain;
    plain.vin.emplace_back(COutPoint(HashOf(3), 0));
    plain.vout.emplace_back(10, ScriptOf(1));
    CMutableTransaction witnessed = plain;
    witnessed.vin[0].scriptWitness.stack = {std::vector<unsigned char>(5, 1)};

    CWalletTx& wtx = Add(MakeTransactionRef(plain));
    Add(MakeTransactionRef(witnessed));
    EXPECT_TRUE(wtx.tx->HasWitness());
    Add(MakeTransactionRef(plain));
    EXPECT_TRUE(wtx.tx->HasWitness());
}

TEST_F(BookkeepingTest, WalletNotifyRunsWithTheIdOnly)
{
    TempDir dir;
    const fs::path out = dir.path() / "notified";
    // Both %s are replaced by the id, while %d must reach the shell untouched. The output goes to
    // a file because the test has no other view of the command.
    g_options.ForceOption("-walletnotify", "echo %s %s %d > '" + out.string() + "'");
    const CTransactionRef tx = Paying({COutPoint(HashOf(4), 0)});
    Add(tx);
    // The options are not part of the fixture, so the command is cleared as soon as the one record
    // is in; otherwise records added later would run it too.
    g_options.ForceOption("-walletnotify", "");
    // The command may still be running when Add returns, so this waits for its file for up to 200
    // x 10 ms = 2 s.
    for (int i = 0; i < 200 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The shell creates the file for the redirection before echo writes to it, so a file that
    // exists may still be empty. The short pause gives the line time to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(out.string());
    std::string line;
    std::getline(in, line);
    const std::string id = tx->GetHash().ToDisplayHex();
    EXPECT_EQ(line, id + " " + id + " %d");
}

TEST_F(BookkeepingTest, SpendsIndexAndSpentTest)
{
    const CTransactionRef funding = Paying({COutPoint(HashOf(5), 0)});
    Add(funding, ConfirmedAt(chain, 10));
    const COutPoint coin(funding->GetHash(), 0);
    // The coin is locked before anything spends it, to show that recording a spender lifts the
    // lock.
    w.LockOutput(coin);
    EXPECT_FALSE(w.IsOutputSpent(coin));

    CWalletTx& spender = Add(Paying({coin}, 900));
    EXPECT_FALSE(w.IsOutputLocked(coin));
    EXPECT_TRUE(w.IsOutputSpent(coin));
    EXPECT_TRUE(w.HasSpendOfTransaction(funding->GetHash()));
    // The state is set on the record itself, without telling the wallet. IsOutputSpent must
    // therefore look at the spender's present state on each call: an abandoned or conflicted
    // spender leaves the coin unspent.
    spender.SetAbandoned();
    EXPECT_FALSE(w.IsOutputSpent(coin));
    spender.m_confirm = Confirmation(ConfirmStatus::CONFLICTED, 19, chain.BlockHashAt(19), 0);
    EXPECT_FALSE(w.IsOutputSpent(coin));

    // A second spender of the same output: both are conflicting ids of each other.
    CWalletTx& other = Add(Paying({coin}, 800));
    // The first spender is marked conflicted by now and is still listed, since conflicts follow
    // from shared inputs and not from state.
    EXPECT_EQ(other.ConflictingTxIds(), std::set<uint256>{spender.GetHash()});
    // Nothing else spends the input of the funding transaction, so its set is empty; the two
    // spenders compete for its output, which is another matter.
    EXPECT_EQ(w.TxIdsSpendingSameInputs(funding->GetHash()).size(), 0u);
}

TEST_F(BookkeepingTest, RemovingATransactionKeepsOtherSpendersOfItsInputs)
{
    const CTransactionRef funding = Paying({COutPoint(HashOf(6), 0)});
    Add(funding, ConfirmedAt(chain, 10));
    const COutPoint coin(funding->GetHash(), 0);
    const uint256 first = Add(Paying({coin}, 900)).GetHash();
    const uint256 second = Add(Paying({coin}, 800)).GetHash();
    // The spends index holds one entry for each spender under the same output, so two rivals make
    // two entries. Removal has to pick the entry of the removed id and not drop the whole key.
    ASSERT_EQ(w.m_tx_spends.count(OutputIndex(coin)), 2u);

    std::vector<ChangeType> changes;
    w.NotifyTransactionEdited.connect([&](CWallet*, const uint256&, ChangeType change) { changes.push_back(change); });
    std::vector<uint256> to_remove{first};
    std::vector<uint256> removed;
    EXPECT_EQ(w.RemoveTransactionsById(to_remove, removed), WalletLoadResult::OK);
    EXPECT_EQ(removed, std::vector<uint256>{first});
    EXPECT_EQ(w.FindWalletTransaction(first), nullptr);
    EXPECT_EQ(changes, std::vector<ChangeType>{ChangeType::DELETED});
    // The other spender still spends the coin.
    ASSERT_EQ(w.m_tx_spends.count(OutputIndex(coin)), 1u);
    EXPECT_EQ(w.m_tx_spends.find(OutputIndex(coin))->second, second);
    EXPECT_TRUE(w.IsOutputSpent(coin));
    // Three records were added and one was removed: the funding transaction and the second spender
    // remain, both in the database and in the ordered index.
    EXPECT_EQ(StoredTxCount(), 2u);
    EXPECT_EQ(w.m_tx_ordered.size(), 2u);
}

// Two transactions with different inputs carry the same MWEB part, so they have different ids but
// share an output id and a kernel id. Lookups by those shared ids must go on finding the record
// that came first.
TEST_F(BookkeepingTest, FirstRecordKeepsItsMWEBIds)
{
    const Output output = DummyOutput();
    const mw::Transaction::CPtr mweb = MakeMWEBTx({}, {output}, {PegOutKernel({PegOutCoin(1, ScriptOf(1))})});
    const CTransactionRef a = MakeTx({COutPoint(HashOf(7), 0)}, {CTxOut(1, ScriptOf(1))}, mweb);
    const CTransactionRef b = MakeTx({COutPoint(HashOf(8), 0)}, {CTxOut(1, ScriptOf(1))}, mweb);
    Add(a);
    Add(b);
    EXPECT_EQ(w.FindTransactionOfOutput(OutputIndex(output.GetOutputID())), w.FindWalletTransaction(a->GetHash()));
    EXPECT_EQ(w.FindTransactionByKernelId(mweb->GetKernels()[0].GetKernelID()), w.FindWalletTransaction(a->GetHash()));
    // An ordinary output is named by its transaction's id, so the second record is still found by
    // its own outputs.
    EXPECT_EQ(w.FindTransactionOfOutput(OutputIndex(COutPoint(b->GetHash(), 0))), w.FindWalletTransaction(b->GetHash()));
    EXPECT_EQ(w.FindTransactionOfOutput(OutputIndex(MWHashOf(1))), nullptr);
}

TEST_F(BookkeepingTest, SmartTime)
{
    // The other record has smart time 1000.
    CWalletTx& earlier = Add(Paying({COutPoint(HashOf(9), 0)}));
    earlier.m_time_smart = 1000;
    // Computes the smart time of a record confirmed in a block with the given time. The block is
    // mined at height 5 on top of block 4, beside the chain from SetUp, and the record is never
    // added to the wallet, so the calls do not affect one another.
    const auto smart_for = [&](int64_t received, int64_t block_time) {
        BlockTemplate at_time;
        at_time.time = block_time;
        const uint256 block = chain.MineBlockOn(chain.BlockHashAt(4), at_time);
        CWalletTx wtx(&w, Paying({COutPoint(HashOf(10), 0)}));
        wtx.m_time_received = static_cast<uint32_t>(received);
        wtx.m_confirm = Confirmation(ConfirmStatus::CONFIRMED, 5, block, 0);
        return w.ComputeTimeSmart(wtx);
    };
    // The block time 900 is below the smart time 1000 of the earlier record, which acts as a
    // floor: the result is 1000.
    EXPECT_EQ(smart_for(1100, 900), 1000u);
    // The block time 1050 lies between the floor of 1000 and the received time of 1100, so it is
    // taken as it is.
    EXPECT_EQ(smart_for(1100, 1050), 1050u);
    // Every other record more than 300 s after the received time.
    EXPECT_EQ(smart_for(600, 800), 600u);
    // With a received time of 600 the limit is 600 + 300 = 900, so the record at 1000 no longer
    // sets a floor. What is left is the smaller of received and block time: 600 for a block at
    // 800, and 500 here.
    EXPECT_EQ(smart_for(600, 500), 500u);

    // Unconfirmed records, and blocks the chain does not know, use the received time.
    CWalletTx unknown(&w, Paying({COutPoint(HashOf(11), 0)}));
    unknown.m_time_received = 77;
    EXPECT_EQ(w.ComputeTimeSmart(unknown), 77u);
    // The record now claims a block that the chain does not have. The received time is used again,
    // but this time the log says so.
    unknown.m_confirm = Confirmation(ConfirmStatus::CONFIRMED, 5, HashOf(0xC2), 0);
    LogCapture log;
    EXPECT_EQ(w.ComputeTimeSmart(unknown), 77u);
    EXPECT_TRUE(log.Contains("ComputeTimeSmart: found"));
}

TEST_F(BookkeepingTest, RenumberingOrdersByReceivedTime)
{
    TestWallet fresh;
    CWallet& wallet = *fresh.wallet;
    // Two received at time 5 (the one without position first in id order), one at 7.
    const CTransactionRef t1 = Paying({COutPoint(HashOf(12), 0)});
    const CTransactionRef t2 = Paying({COutPoint(HashOf(13), 0)});
    const CTransactionRef t3 = Paying({COutPoint(HashOf(14), 0)});
    std::vector<CTransactionRef> by_id{t1, t2};
    // Ids are hashes, so which of the two is lower can't be told from the source. Sorting makes
    // sure that the record without a position gets the lower id, which decides between equal
    // received times.
    std::sort(by_id.begin(), by_id.end(), [](const auto& a, const auto& b) { return a->GetHash() < b->GetHash(); });
    CWalletTx* unordered = LoadRecord(wallet, by_id[0], {}, std::nullopt, -1, 5);
    // This record already has position 0, but the one before it takes that place, so it must move
    // to 1. The record received at 7 follows at 2, which leaves 3 as the next free position.
    CWalletTx* ordered = LoadRecord(wallet, by_id[1], {}, std::nullopt, 0, 5);
    CWalletTx* later = LoadRecord(wallet, t3, {}, std::nullopt, -1, 7);
    EXPECT_EQ(wallet.RenumberTransactionOrder(), WalletLoadResult::OK);
    EXPECT_EQ(unordered->m_order_pos, 0);
    EXPECT_EQ(ordered->m_order_pos, 1);
    EXPECT_EQ(later->m_order_pos, 2);
    EXPECT_EQ(wallet.m_order_pos_next, 3);
    EXPECT_EQ(fresh.db->CountOfType(DBKeys::TX), 3u);
    const std::optional<Bytes> next = fresh.db->ValueOf(DBKeys::ORDERPOSNEXT);
    ASSERT_TRUE(next);
    // The next position must also be in the database as a 64-bit integer, or a reload would hand
    // out positions that are in use.
    CDataStream s(*next, STREAM_DISK, WALLET_STREAM_VERSION);
    int64_t value;
    s >> value;
    EXPECT_EQ(value, 3);

    fresh.db->fail_writes = true;
    LoadRecord(wallet, Paying({COutPoint(HashOf(15), 0)}), {}, std::nullopt, -1, 9);
    EXPECT_EQ(wallet.RenumberTransactionOrder(), WalletLoadResult::LOAD_FAILED);
}

TEST_F(BookkeepingTest, LoadingFixesHeightsAndStates)
{
    CWalletTx* known = LoadRecord(w, Paying({COutPoint(HashOf(16), 0)}), ConfirmedAt(chain, 12));
    ASSERT_NE(known, nullptr);
    EXPECT_EQ(known->m_confirm.block_height, 12);
    // The chain does not know this block, so the confirmation can't be kept: the record becomes
    // unconfirmed, its block hash is cleared, and its index goes from 4 back to 0.
    CWalletTx* lost = LoadRecord(
        w, Paying({COutPoint(HashOf(17), 0)}), Confirmation(ConfirmStatus::CONFIRMED, 0, HashOf(0xDD), 4));
    EXPECT_TRUE(lost->IsUnconfirmed());
    EXPECT_TRUE(lost->m_confirm.hashBlock.IsNull());
    EXPECT_EQ(lost->m_confirm.tx_index, 0);
    CWalletTx* abandoned =
        LoadRecord(w, Paying({COutPoint(HashOf(18), 0)}), Confirmation(ConfirmStatus::ABANDONED, 0, uint256(), 0));
    EXPECT_TRUE(abandoned->IsAbandoned());

    // A conflicted parent makes its loaded child conflicted by the same block.
    const CTransactionRef parent = Paying({COutPoint(HashOf(19), 0)});
    LoadRecord(w, parent, Confirmation(ConfirmStatus::CONFLICTED, 18, chain.BlockHashAt(18), 0));
    // The child is loaded with no state of its own and takes over the parent's conflict, including
    // the block that caused it.
    CWalletTx* child = LoadRecord(w, Paying({COutPoint(parent->GetHash(), 0)}));
    EXPECT_TRUE(child->IsConflicted());
    EXPECT_EQ(child->m_confirm.hashBlock, chain.BlockHashAt(18));

    // A second record of a transaction with canonical parts is refused, not fatal.
    EXPECT_EQ(LoadRecord(w, parent), nullptr);
}

TEST_F(BookkeepingTest, ConflictsSpreadToSpenders)
{
    CWalletTx& parent = Add(Paying({COutPoint(HashOf(20), 0)}));
    CWalletTx& child = Add(Paying({COutPoint(parent.GetHash(), 0)}));

    // A block above the last processed one is no conflict yet.
    w.MarkConflictedByBlock(HashOf(0xF0), 21, parent.GetHash());
    EXPECT_TRUE(parent.IsUnconfirmed());

    w.MarkConflictedByBlock(chain.BlockHashAt(19), 19, parent.GetHash());
    EXPECT_TRUE(parent.IsConflicted());
    // A conflict counts its depth like a confirmation but with a minus sign: block 19 under a tip
    // of 20 gives -(20 - 19 + 1) = -2.
    EXPECT_EQ(parent.GetConfirmationDepth(), -2);
    EXPECT_TRUE(child.IsConflicted());
    EXPECT_EQ(child.m_confirm.block_height, 19);

    // A shallower conflict leaves a deeper one alone.
    w.MarkConflictedByBlock(chain.BlockHashAt(20), 20, parent.GetHash());
    // A conflict at block 20 would be only -1 deep, so the record keeps height 19.
    EXPECT_EQ(parent.m_confirm.block_height, 19);

    // A block that spends the parent's input marks the parent conflicted.
    CWalletTx& victim = Add(Paying({COutPoint(HashOf(21), 0)}));
    // The rival spends the victim's input, and its own value and lock time give it another id.
    const CTransactionRef rival = Paying({COutPoint(HashOf(21), 0)}, 500, 7);
    // Recording a confirmed transaction does two things: the rival is stored as confirmed, and the
    // other spender of its input is marked conflicted by the same block.
    w.SyncWalletTransaction(rival, std::nullopt, ConfirmedAt(chain, 18, 1), true);
    EXPECT_TRUE(victim.IsConflicted());
    EXPECT_EQ(victim.m_confirm.hashBlock, chain.BlockHashAt(18));
    ASSERT_NE(w.FindWalletTransaction(rival->GetHash()), nullptr);
    EXPECT_TRUE(w.FindWalletTransaction(rival->GetHash())->IsConfirmed());
}

TEST_F(BookkeepingTest, RelevanceDecidesWhatIsRecorded)
{
    const CTransactionRef foreign = MakeTx({COutPoint(HashOf(22), 0)}, {CTxOut(5, ScriptOf(9))});
    EXPECT_FALSE(w.AddToWalletIfRelevant(foreign, std::nullopt, {}, true));
    EXPECT_EQ(w.FindWalletTransaction(foreign->GetHash()), nullptr);

    const CTransactionRef mine = Paying({COutPoint(HashOf(23), 0)});
    // The last argument says whether a known record may be updated. A new transaction is recorded
    // even when it is false, but the confirmation offered next is then ignored and the call
    // returns false.
    EXPECT_TRUE(w.AddToWalletIfRelevant(mine, std::nullopt, {}, false));
    EXPECT_FALSE(w.AddToWalletIfRelevant(mine, std::nullopt, ConfirmedAt(chain, 20), false));
    EXPECT_TRUE(w.FindWalletTransaction(mine->GetHash())->IsUnconfirmed());
    EXPECT_TRUE(w.AddToWalletIfRelevant(mine, std::nullopt, ConfirmedAt(chain, 20), true));
    EXPECT_TRUE(w.FindWalletTransaction(mine->GetHash())->IsConfirmed());
    // The managers heard of the receiving script.
    EXPECT_FALSE(manager->marked_used.empty());
    EXPECT_EQ(manager->marked_used.back(), ScriptOrStealthAddress(ScriptOf(1)));
}

TEST_F(BookkeepingTest, Abandoning)
{
    CWalletTx& parent = Add(Paying({COutPoint(HashOf(24), 0)}));
    CWalletTx& child = Add(Paying({COutPoint(parent.GetHash(), 0)}));
    // The flag is set by hand, with no pool involved. While it is set, the record can't be
    // abandoned.
    parent.m_in_mempool = true;
    EXPECT_FALSE(w.CanAbandonTransaction(parent.GetHash()));
    EXPECT_FALSE(w.MarkTransactionAbandoned(parent.GetHash()));
    parent.m_in_mempool = false;

    std::vector<uint256> edited;
    w.NotifyTransactionEdited.connect([&](CWallet*, const uint256& id, ChangeType) { edited.push_back(id); });
    EXPECT_TRUE(w.CanAbandonTransaction(parent.GetHash()));
    EXPECT_TRUE(w.MarkTransactionAbandoned(parent.GetHash()));
    EXPECT_TRUE(parent.IsAbandoned());
    EXPECT_TRUE(child.IsAbandoned());
    // One call reports two edits, as abandoning the parent also abandons the child that spends it.
    EXPECT_EQ(edited.size(), 2u);
    const int writes = tw.db->writes;
    // Abandoning again succeeds without a write, because the record is already in the wanted
    // state. CanAbandonTransaction answers a different question, whether there is anything left to
    // abandon, and so says no.
    EXPECT_TRUE(w.MarkTransactionAbandoned(parent.GetHash()));
    EXPECT_EQ(tw.db->writes, writes);
    EXPECT_FALSE(w.CanAbandonTransaction(parent.GetHash()));

    // A confirmed record cannot be abandoned, and a conflicted child is passed over.
    CWalletTx& confirmed = Add(Paying({COutPoint(HashOf(25), 0)}), ConfirmedAt(chain, 10));
    EXPECT_FALSE(w.MarkTransactionAbandoned(confirmed.GetHash()));
    CWalletTx& root = Add(Paying({COutPoint(HashOf(26), 0)}));
    CWalletTx& conflicted = Add(Paying({COutPoint(root.GetHash(), 0)}));
    // The child is put in conflict by hand. Abandoning its parent must still succeed and must not
    // overwrite that state.
    conflicted.m_confirm = Confirmation(ConfirmStatus::CONFLICTED, 19, chain.BlockHashAt(19), 0);
    EXPECT_TRUE(w.MarkTransactionAbandoned(root.GetHash()));
    EXPECT_TRUE(conflicted.IsConflicted());
}

TEST_F(BookkeepingTest, SubmittingAndResending)
{
    CMutableTransaction coinbase_tx;
    // A null outpoint as the only input is what makes this a coinbase.
    coinbase_tx.vin.emplace_back(COutPoint());
    coinbase_tx.vout.emplace_back(50, ScriptOf(1));
    CWalletTx& coinbase = Add(MakeTransactionRef(coinbase_tx));
    CMutableTransaction hogex_tx;
    hogex_tx.vin.emplace_back(COutPoint(HashOf(27), 0));
    hogex_tx.vout.emplace_back(50, ScriptOf(1));
    hogex_tx.m_is_hogex = true;
    CWalletTx& hogex = Add(MakeTransactionRef(hogex_tx));
    CWalletTx& b = Add(Paying({COutPoint(HashOf(28), 0)}));
    CWalletTx& a = Add(Paying({COutPoint(HashOf(29), 0)}));
    Add(Paying({COutPoint(HashOf(30), 0)}), ConfirmedAt(chain, 10));
    // b is recorded before a; give them the same position, the lower id wins.
    a.m_order_pos = b.m_order_pos;

    w.ResubmitUnconfirmedTransactions();
    // The coinbase, the HogEx and the confirmed record are passed over, which leaves a and b. They
    // share one position, and a position yields one submission, so only the lower id goes out.
    const uint256 winner = std::min(a.GetHash(), b.GetHash());
    EXPECT_EQ(chain.SubmittedTxids(), std::vector<uint256>{winner});
    EXPECT_TRUE(w.FindWalletTransaction(winner)->InMempool());

    std::string err;
    chain.ClearSubmissions();
    EXPECT_FALSE(coinbase.SubmitToMempool(err, true));
    // SubmitToMempool itself accepts a HogEx; it is resubmission and rebroadcasting that leave it
    // out. A coinbase is refused here already.
    EXPECT_TRUE(hogex.SubmitToMempool(err, true));
    EXPECT_FALSE(w.RebroadcastTransaction(hogex.GetHash()));
    chain.RefuseSubmissions("refused");
    LogCapture log;
    // The chain's reason for refusing must reach the log, at the end of the message.
    EXPECT_FALSE(w.RebroadcastTransaction(b.GetHash()));
    EXPECT_TRUE(log.Contains("RebroadcastTransaction(): Transaction cannot be broadcast immediately, refused\n"));

    // Broadcasting off: nothing goes out, abandoning is unaffected.
    w.m_broadcast_enabled = false;
    chain.ClearSubmissions();
    w.ResubmitUnconfirmedTransactions();
    EXPECT_FALSE(b.SubmitToMempool(err, true));
    EXPECT_FALSE(w.CanRebroadcastTransaction(b.GetHash()));
    EXPECT_TRUE(chain.SubmittedTxids().empty());
    EXPECT_TRUE(w.CanAbandonTransaction(b.GetHash()));
}

TEST_F(BookkeepingTest, PeriodicResend)
{
    CWalletTx& old_tx = Add(Paying({COutPoint(HashOf(31), 0)}));
    CWalletTx& new_tx = Add(Paying({COutPoint(HashOf(32), 0)}));
    w.chainTipUpdated();
    // Received times are compared with the time of the last tip update, so the test reads that
    // time back and places its records around it. A record received 300 s before it is old enough
    // to be resent; one received 299 s before is not.
    const int64_t tip_time = w.m_tip_update_time.load();
    old_tx.m_time_received = static_cast<uint32_t>(tip_time - 300);
    new_tx.m_time_received = static_cast<uint32_t>(tip_time - 299);

    // The first call only sets the time of the next resend and sends nothing, even though old_tx
    // would qualify.
    w.ResendWalletTransactions();
    EXPECT_TRUE(chain.SubmittedTxids().empty());
    const int64_t next = w.m_next_resend_time;
    // The next resend is 12 hours away plus a part of less than 24 hours: 43200 s at least, under
    // 43200 + 86400 = 129600 s in all. The 5 s allow for the clock moving on between the call and
    // this check.
    EXPECT_GE(next, CurrentTimeSeconds() + 43200 - 5);
    EXPECT_LT(next, CurrentTimeSeconds() + 43200 + 86400);
    w.ResendWalletTransactions();
    EXPECT_TRUE(chain.SubmittedTxids().empty());

    // One second after the epoch is long past, so the next call is due without waiting for hours.
    w.m_next_resend_time = 1;
    LogCapture log;
    w.ResendWalletTransactions();
    EXPECT_EQ(chain.SubmittedTxids(), std::vector<uint256>{old_tx.GetHash()});
    EXPECT_TRUE(log.Contains("ResendWalletTransactions: resubmit 1 unconfirmed transactions\n"));
}

TEST_F(BookkeepingTest, MempoolNotifications)
{
    const CTransactionRef tx = Paying({COutPoint(HashOf(33), 0)});
    w.mempoolTransactionAdded(tx);
    CWalletTx* wtx = w.FindWalletTransaction(tx->GetHash());
    ASSERT_NE(wtx, nullptr);
    EXPECT_TRUE(wtx->InMempool());
    // Leaving the pool only clears the flag; the record itself stays in the wallet.
    w.mempoolTransactionRemoved(tx, 1);
    EXPECT_FALSE(wtx->InMempool());
    // Replay of the memory pool at start-up goes through the same notification.
    const CTransactionRef pooled = Paying({COutPoint(HashOf(34), 0)});
    std::string err;
    ASSERT_TRUE(chain.AcceptToMempool(pooled, err));
    // The transaction is accepted to the pool before start-up is completed, so that the replay has
    // something to deliver.
    w.CompleteStartup();
    ASSERT_NE(w.FindWalletTransaction(pooled->GetHash()), nullptr);
    EXPECT_TRUE(w.FindWalletTransaction(pooled->GetHash())->InMempool());
}

TEST_F(BookkeepingTest, MarkReplacedNotifiesEvenWhenTheWriteFails)
{
    CWalletTx& wtx = Add(Paying({COutPoint(HashOf(35), 0)}));
    int notified = 0;
    w.NotifyTransactionEdited.connect([&](CWallet*, const uint256&, ChangeType) { ++notified; });
    // Writes begin to fail only after the record is stored, so that MarkReplaced finds it. The
    // call returns false, but the record in memory already names its replacement and listeners
    // have been told.
    tw.db->fail_writes = true;
    LogCapture log;
    EXPECT_FALSE(w.MarkReplaced(wtx.GetHash(), HashOf(0x99)));
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(wtx.mapValue.at("replaced_by_txid"), HashOf(0x99).ToDisplayHex());
    EXPECT_TRUE(log.Contains("MarkReplaced: Updating batch tx"));
}

TEST_F(BookkeepingTest, DisconnectingABlockMakesItsRecordsUnconfirmed)
{
    const CTransactionRef tx = Paying({COutPoint(HashOf(36), 0)});
    Add(tx, ConfirmedAt(chain, 20));
    CBlock block;
    // The wallet steps back to the parent of the disconnected block, so this hash must be that of
    // block 19: it becomes the wallet's last processed block, at height 20 - 1.
    block.hashPrevBlock = chain.BlockHashAt(19);
    block.vtx = {tx};
    w.chainBlockDisconnected(block, 20);
    EXPECT_EQ(w.GetLastBlockHeight(), 19);
    EXPECT_EQ(w.GetLastBlockHash(), chain.BlockHashAt(19));
    EXPECT_TRUE(w.FindWalletTransaction(tx->GetHash())->IsUnconfirmed());

    std::vector<uint256> locator{chain.BlockHashAt(19)};
    // Once the chain has written its state, the wallet stores the locator as its best block, in a
    // single record.
    w.chainStateWritten(locator);
    EXPECT_EQ(tw.db->CountOfType(DBKeys::BESTBLOCK), 1u);
}
