/*
 * Drives a wallet over a simulated chain and checks what its records say after blocks connect,
 * disconnect, or are scanned. A test fills a BlockTemplate, mines it, and then reads the wallet's
 * records, balance and spent state, or copies the stored records into a second wallet and loads
 * that. Block news normally reaches the wallet through the fixture's registration; tests that drop
 * it must call SetLastBlockProcessed themselves before scanning, so that the wallet's tip agrees
 * with the chain's. Scans additionally need a RescanReservation, which can be held only once per
 * wallet. The last test runs notifications, queries and scans on separate threads.
 */
#include <wallet/scan.h>

#include <interfaces/handler.h>
#include <mw/wallet/TxBuilder.h>
#include <mweb/mweb_wallet.h>
#include <streams.h>
#include <util/check.h>
#include <util/system.h>
#include <wallet/receive.h>
#include <wallet/wallet.h>

#include "chain_wallet_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace wallet_test;
using testchain::BlockTemplate;
using testchain::TestChain;

namespace {

// Copies the 32 bytes in the order they stand. The tests use the result as a lookup key, because a
// record without a canonical transaction is filed under its MWEB output id instead of a txid.
uint256 IdAsUint256(const mw::Hash& id)
{
    return uint256(std::span<const unsigned char, 32>(id.data(), 32));
}

// Gives the index that m_confirm.tx_index should hold for a mined transaction. A transaction
// missing from the block gives -1, so comparing the two also checks that the block really carries
// it.
int PositionInBlock(const CBlock& block, const uint256& txid)
{
    for (size_t i = 0; i < block.vtx.size(); ++i) {
        if (block.vtx[i]->GetHash() == txid) return static_cast<int>(i);
    }
    return -1;
}

// Counts instead of stopping at the first match, so a spend recorded twice, for instance after a
// block is connected again, shows up as 2.
size_t RecordsSpending(const CWallet& wallet, const mw::Hash& id)
{
    size_t count = 0;
    for (const auto& [key, wtx] : wallet.mapWallet) {
        if (wtx.m_mweb_info && wtx.m_mweb_info->spent_output_id == id) ++count;
    }
    return count;
}

class ChainFollowingTest : public ChainWalletTest
{
protected:
    // A scan of the whole chain under a fresh reservation.
    BlockScanResult ScanFrom(int height, std::optional<int> max_height = std::nullopt)
    {
        // The reservation ends when this function returns, so one call can follow another. A test
        // that holds its own reservation on w must not call this, since the second request would
        // be refused.
        RescanReservation reserver(w);
        EXPECT_TRUE(reserver.TryReserve());
        // The start hash is looked up by height on the active chain, so hash and height agree as
        // long as the height lies between 0 and the tip.
        return w.ScanBlocksForTransactions(chain.BlockHashAt(height), height, max_height, reserver, true);
    }
};

TEST_F(ChainFollowingTest, ConnectedBlocksConfirmTransparentPegInAndMWEBOnlyReceipts)
{
    // Both payments are first heard as mempool transactions, so the wallet has complete records of
    // them, keyed by txid, before any block arrives. The block then has to update these records.
    const CTransactionRef pay = chain.PayToWallet(w, 2 * COIN, OutputType::BECH32);
    const CTransactionRef pegin = chain.PayToWallet(w, 3 * COIN, OutputType::MWEB);
    for (const CTransactionRef& tx : {pay, pegin}) {
        const CWalletTx* wtx = w.FindWalletTransaction(tx->GetHash());
        ASSERT_NE(wtx, nullptr);
        EXPECT_TRUE(wtx->InMempool());
        EXPECT_TRUE(wtx->IsUnconfirmed());
    }
    // The MWEB output is found through its own id, not through the txid and an output number.
    const mw::Hash pegin_output = pegin->m_mweb_tx->GetOutputs().front().GetOutputID();
    mw::Coin coin;
    ASSERT_TRUE(w.FindMWEBCoin(pegin_output, coin));
    EXPECT_EQ(coin.amount, 3 * COIN);

    // An MWEB output paying the wallet that no transaction the wallet knows carries.
    BlockTemplate contents;
    const Output receipt = TestChain::MakeMWEBOutput(TestChain::WalletStealthAddress(w), 4 * COIN);
    contents.mweb_outputs = {receipt};
    // The template leaves the mempool included, so this one block confirms both payments and also
    // brings the extra MWEB output.
    const uint256 hash = chain.MineBlock(contents);
    const CBlock block = chain.BlockAt(chain.Height());
    ASSERT_TRUE(block.m_mweb_block);

    for (const CTransactionRef& tx : {pay, pegin}) {
        const CWalletTx* wtx = w.FindWalletTransaction(tx->GetHash());
        EXPECT_TRUE(wtx->IsConfirmed());
        EXPECT_EQ(wtx->m_confirm.hashBlock, hash);
        EXPECT_EQ(wtx->m_confirm.block_height, chain.Height());
        EXPECT_EQ(wtx->m_confirm.tx_index, PositionInBlock(block, tx->GetHash()));
        EXPECT_FALSE(wtx->InMempool());
        // The block is the tip, and a transaction in the tip counts as one deep.
        EXPECT_EQ(wtx->GetConfirmationDepth(), 1);
    }
    // The record of the peg-in keeps its MWEB part although the block carries it apart.
    EXPECT_TRUE(w.FindWalletTransaction(pegin->GetHash())->tx->m_mweb_tx);

    // No transaction is known for this output, so the record made from the block is keyed by the
    // output id and has neither canonical inputs nor outputs.
    const CWalletTx* mweb_only = w.FindWalletTransaction(IdAsUint256(receipt.GetOutputID()));
    ASSERT_NE(mweb_only, nullptr);
    EXPECT_FALSE(mweb_only->HasCanonicalInputsOrOutputs());
    ASSERT_TRUE(mweb_only->m_mweb_info && mweb_only->m_mweb_info->received_coin);
    EXPECT_EQ(mweb_only->m_mweb_info->received_coin->amount, 4 * COIN);
    // The output has no place among the block's transactions, so the index stays 0; hashBlock is
    // what ties the record to its block.
    EXPECT_EQ(mweb_only->m_confirm.tx_index, 0);
    EXPECT_EQ(mweb_only->m_confirm.hashBlock, hash);
    EXPECT_EQ(w.GetLastBlockHash(), hash);
    EXPECT_EQ(w.GetLastBlockHeight(), chain.Height());
}

TEST_F(ChainFollowingTest, ASpentMWEBCoinIsRecordedOnceAcrossReconnection)
{
    // The coin arrives inside a transaction the wallet knows, so its record is keyed by the txid.
    // That leaves the coin's id free as the key of the record which the foreign spend creates
    // below.
    const CTransactionRef pegin = chain.PayToWallet(w, 3 * COIN, OutputType::MWEB);
    chain.MineBlock();
    const mw::Hash coin_id = pegin->m_mweb_tx->GetOutputs().front().GetOutputID();

    // A spend of the coin by a transaction the wallet never saw (another copy of it).
    mw::Coin coin;
    // PrepareInputs works from the full coin, not just its id, so the coin has to be fetched from
    // the wallet before the spend can be built.
    ASSERT_TRUE(w.FindMWEBCoin(coin_id, coin));
    BlockTemplate spend;
    spend.mweb_inputs = TxBuilder::PrepareInputs({coin}).inputs;
    const uint256 spending_block = chain.MineBlock(spend);
    ASSERT_EQ(RecordsSpending(w, coin_id), 1u);
    // The block shows only that the coin was spent, not by which transaction, so the record of the
    // spend is filed under the id of the spent coin.
    const CWalletTx* spent = w.FindWalletTransaction(IdAsUint256(coin_id));
    ASSERT_NE(spent, nullptr);
    EXPECT_EQ(spent->m_confirm.hashBlock, spending_block);
    EXPECT_TRUE(w.IsOutputSpent(OutputIndex(coin_id)));

    // A reorganisation takes the spend away, and the record the block alone gave with it:
    // the coin counts again. The block's return brings both back.
    chain.DisconnectTip();
    EXPECT_EQ(RecordsSpending(w, coin_id), 0u);
    EXPECT_FALSE(w.IsOutputSpent(OutputIndex(coin_id)));
    // The peg-in's own block is still on the chain after the disconnection, so the full 3 coins
    // are available again.
    EXPECT_EQ(ComputeWalletBalance(w, 0, true).m_mine_trusted, 3 * COIN);
    chain.ActivateBranch(spending_block);
    EXPECT_TRUE(w.IsOutputSpent(OutputIndex(coin_id)));
    EXPECT_EQ(ComputeWalletBalance(w, 0, true).m_mine_trusted, 0);
    // Still one record, not two: connecting the same block a second time must not add another
    // record for the same spend.
    EXPECT_EQ(RecordsSpending(w, coin_id), 1u);
    EXPECT_EQ(w.FindWalletTransaction(IdAsUint256(coin_id))->m_confirm.hashBlock, spending_block);
}

// Covers the case where the receipt and the spend would need the same key. The spend must then be
// written into the receipt's record, without replacing it or moving it to the block of the spend.
TEST_F(ChainFollowingTest, ASpendElsewhereOfAnMWEBCoinAloneIsCarriedByItsReceipt)
{
    // The coin comes alone, so its record has the coin's id; a spend by a transaction the
    // wallet never saw would have that id too.
    BlockTemplate contents;
    contents.mweb_outputs = {TestChain::MakeMWEBOutput(TestChain::WalletStealthAddress(w), 3 * COIN)};
    const uint256 receipt_block = chain.MineBlock(contents);
    const mw::Hash coin_id = contents.mweb_outputs.front().GetOutputID();
    const uint256 id = IdAsUint256(coin_id);
    EXPECT_EQ(ComputeWalletBalance(w, 0, true).m_mine_trusted, 3 * COIN);
    mw::Coin coin;
    ASSERT_TRUE(w.FindMWEBCoin(coin_id, coin));
    BlockTemplate spend;
    spend.mweb_inputs = TxBuilder::PrepareInputs({coin}).inputs;
    // Declared ahead of the lambdas because they capture it by reference. It is null until the
    // spend is mined, so expect_spent makes sense only after that point.
    uint256 spending_block;

    // Checks the parts that must hold whether or not the coin is spent: one record in total, the
    // received amount intact, and the confirmation still pointing at the receipt's block. Only the
    // spent id and the balance, 0 or 3 coins, follow the flag.
    const auto expect_receipt = [&](const CWallet& wallet, bool spent) {
        EXPECT_EQ(wallet.IsOutputSpent(OutputIndex(coin_id)), spent);
        EXPECT_EQ(ComputeWalletBalance(wallet, 0, true).m_mine_trusted, spent ? 0 : 3 * COIN);
        ASSERT_EQ(wallet.mapWallet.size(), 1u);
        const CWalletTx* receipt = wallet.FindWalletTransaction(id);
        ASSERT_NE(receipt, nullptr);
        ASSERT_TRUE(receipt->m_mweb_info && receipt->m_mweb_info->received_coin);
        EXPECT_EQ(receipt->m_mweb_info->received_coin->amount, 3 * COIN);
        EXPECT_EQ(receipt->m_confirm.hashBlock, receipt_block);
        if (spent) {
            EXPECT_EQ(receipt->m_mweb_info->spent_output_id, coin_id);
        } else {
            EXPECT_FALSE(receipt->m_mweb_info->spent_output_id);
        }
    };
    // The spend has a block of its own in spend_block, separate from m_confirm.hashBlock, which
    // goes on naming the block of the receipt.
    const auto expect_spent = [&](const CWallet& wallet) {
        expect_receipt(wallet, true);
        EXPECT_EQ(wallet.FindWalletTransaction(id)->m_mweb_info->spend_block, spending_block);
    };

    // Heard from the chain.
    spending_block = chain.MineBlock(spend);
    expect_spent(w);
    // A block that has nothing to do with the coin must leave the recorded spend as it was. It
    // also puts one block above the spend, which the disconnections below have to remove first.
    chain.MineBlock();
    expect_spent(w);

    // Kept in the "tx" record of the receipt, under the receipt's key: after the coin, whose
    // readers stop there, its id once more as spent, and the block of the spend.
    ASSERT_EQ(lw.db->CountOfType("tx"), 1u);
    const std::optional<std::vector<unsigned char>> stored = lw.db->ValueOf(std::make_pair(std::string("tx"), id));
    ASSERT_TRUE(stored);
    // Starts without a transaction, so everything checked below must come from the stored bytes,
    // including the hash, which has to equal the output id.
    CWalletTx back(&w, nullptr);
    CDataStream value(*stored, STREAM_DISK, WIRE_PROTOCOL_VERSION);
    back.ReadFromStream(value);
    ASSERT_TRUE(back.m_mweb_info && back.m_mweb_info->received_coin);
    EXPECT_EQ(back.m_mweb_info->spent_output_id, coin_id);
    EXPECT_EQ(back.m_mweb_info->spend_block, spending_block);
    EXPECT_EQ(back.GetHash(), id);
    TestWallet reloaded(&chain);
    reloaded.db->records = lw.db->records;
    // This wallet is not registered with the chain, so it is given the current tip by hand before
    // loading; the checks that follow compare it with the chain as it stands.
    reloaded.wallet->SetLastBlockProcessed(chain.Height(), chain.TipHash());
    bool first_run = false;
    ASSERT_EQ(reloaded.wallet->LoadFromDatabase(first_run), WalletLoadResult::OK);
    expect_spent(*reloaded.wallet);

    // The spend's block leaves the chain: the receipt stays in its own block and drops the
    // spend, which belonged to that block; the coin counts again. Its return restores it.
    chain.DisconnectTip();
    // The first disconnection removes only the empty block above the spend, so the coin stays
    // spent. The second one removes the spend itself.
    expect_receipt(w, true);
    chain.DisconnectTip();
    expect_receipt(w, false);
    // Makes the spend's block the tip again; the empty block that stood on it does not return.
    chain.ActivateBranch(spending_block);
    expect_spent(w);

    // A scan finds the receipt and the spend in one go.
    TestWallet scanned(&chain);
    // Copies everything that was stored and then removes the "tx" records, so the wallet keeps its
    // other data but has to find the receipt and the spend again from the blocks.
    scanned.db->records = lw.db->records;
    for (auto it = scanned.db->records.begin(); it != scanned.db->records.end();) {
        // erase returns the iterator after the removed entry, while a kept entry is stepped over
        // with std::next. Advancing an iterator that had just been erased would be undefined.
        it = MemoryDatabase::TypeOf(it->first) == "tx" ? scanned.db->records.erase(it) : std::next(it);
    }
    ASSERT_EQ(scanned.wallet->LoadFromDatabase(first_run), WalletLoadResult::OK);
    scanned.wallet->SetLastBlockProcessed(chain.Height(), chain.TipHash());
    {
        RescanReservation reserver(*scanned.wallet);
        ASSERT_TRUE(reserver.TryReserve());
        // Two blocks are scanned, the receipt's and the spend's. The receipt has to be recorded
        // first, so that the spend in the next block finds a record to be written into.
        EXPECT_EQ(scanned.wallet->ScanBlocksForTransactions(receipt_block, chain.LookupBlock(receipt_block)->height,
                                                            std::nullopt, reserver, true)
                      .status,
                  ScanStatus::COMPLETED);
    }
    expect_spent(*scanned.wallet);
}

TEST_F(ChainFollowingTest, ASpendTheWalletMissedLeavingIsDroppedOnLoadAndByARescan)
{
    BlockTemplate contents;
    contents.mweb_outputs = {TestChain::MakeMWEBOutput(TestChain::WalletStealthAddress(w), 3 * COIN)};
    const uint256 receipt_block = chain.MineBlock(contents);
    const int receipt_height = chain.Height();
    const mw::Hash coin_id = contents.mweb_outputs.front().GetOutputID();
    const uint256 id = IdAsUint256(coin_id);
    mw::Coin coin;
    ASSERT_TRUE(w.FindMWEBCoin(coin_id, coin));
    BlockTemplate spend;
    spend.mweb_inputs = TxBuilder::PrepareInputs({coin}).inputs;
    const uint256 spending_block = chain.MineBlock(spend);
    ASSERT_TRUE(w.IsOutputSpent(OutputIndex(coin_id)));

    // The spend's block leaves while the wallet hears nothing.
    registration.reset();
    // The spend is kept out of the mempool because MineBlock takes transactions from there;
    // otherwise the next block could carry the spend again and the coin would really be spent.
    chain.DisconnectTip(/*return_to_mempool=*/false);
    chain.MineBlock();
    ASSERT_TRUE(w.IsOutputSpent(OutputIndex(coin_id)));

    // Loaded again, the wallet keeps only a spend whose block is on the active chain.
    TestWallet reloaded(&chain);
    reloaded.db->records = lw.db->records;
    reloaded.wallet->SetLastBlockProcessed(chain.Height(), chain.TipHash());
    bool first_run = false;
    ASSERT_EQ(reloaded.wallet->LoadFromDatabase(first_run), WalletLoadResult::OK);
    EXPECT_FALSE(reloaded.wallet->IsOutputSpent(OutputIndex(coin_id)));
    EXPECT_EQ(ComputeWalletBalance(*reloaded.wallet, 0, true).m_mine_trusted, 3 * COIN);

    // A rescan drops it too.
    w.SetLastBlockProcessed(chain.Height(), chain.TipHash());
    // Scanning the tip alone is enough here. The spend names its block, and that block is no
    // longer on the active chain, so the blocks since the receipt need not be read to refute it.
    EXPECT_EQ(ScanFrom(chain.Height()).status, ScanStatus::COMPLETED);
    EXPECT_FALSE(w.IsOutputSpent(OutputIndex(coin_id)));

    // A spend kept without its block (as older files keep it): a rescan over the coin's
    // life finds it again with its block when the chain holds it, and drops it otherwise.
    const auto keep_spend_without_block = [&] {
        // The lambda changes a wallet record directly, so it holds the wallet's lock while doing
        // it.
        WalletLock lock(w.GetWalletMutex());
        CWalletTx* receipt = w.FindWalletTransaction(id);
        // Both calls below find the spend already dropped, so it is set again in the receipt and
        // also reported through RecordSpend, which keeps the wallet's view of spent outputs in
        // step with the record.
        if (!receipt->m_mweb_info->spent_output_id) {
            receipt->m_mweb_info->spent_output_id = coin_id;
            w.RecordSpend(OutputIndex(coin_id), id);
        }
        // A null block means that the place of the spend is unknown, so it can no longer be
        // checked by asking whether a certain block is active.
        receipt->m_mweb_info->spend_block.SetNull();
        // Amounts cached while the coin counted as unspent would otherwise survive the change and
        // give a stale balance.
        receipt->ClearCachedAmounts();
    };
    keep_spend_without_block();
    EXPECT_EQ(ScanFrom(receipt_height + 1).status, ScanStatus::COMPLETED);
    EXPECT_TRUE(w.IsOutputSpent(OutputIndex(coin_id))) << "a scan that starts after the coin cannot tell";
    // This scan runs from the coin's own block to the tip, so it covers every place where the
    // spend could be. Not meeting it there is proof enough to drop it.
    EXPECT_EQ(ScanFrom(receipt_height).status, ScanStatus::COMPLETED);
    EXPECT_FALSE(w.IsOutputSpent(OutputIndex(coin_id)));
    EXPECT_EQ(ComputeWalletBalance(w, 0, true).m_mine_trusted, 3 * COIN);

    // The chain takes the spend's block back, but w is still not registered. It learns the new tip
    // from the next line and the spend only from the scan.
    chain.ActivateBranch(spending_block);
    w.SetLastBlockProcessed(chain.Height(), chain.TipHash());
    keep_spend_without_block();
    EXPECT_EQ(ScanFrom(receipt_height).status, ScanStatus::COMPLETED);
    EXPECT_TRUE(w.IsOutputSpent(OutputIndex(coin_id)));
    EXPECT_EQ(w.FindWalletTransaction(id)->m_mweb_info->spend_block, spending_block);
    // Filling in the block of the spend must not disturb the confirmation of the receipt, which is
    // one block earlier.
    EXPECT_EQ(w.FindWalletTransaction(id)->m_confirm.hashBlock, receipt_block);
    EXPECT_EQ(ComputeWalletBalance(w, 0, true).m_mine_trusted, 0);
}

TEST_F(ChainFollowingTest, PegOutsOfTheIntegratingTransactionAreMatchedInKernelOrder)
{
    const CScript mine = NewScript();
    const CScript other = ScriptOf(7);
    BlockTemplate contents;
    // One coin to the same script appears in both the first and the second kernel, so amount and
    // script alone do not identify a peg-out; the order of the kernels has to decide.
    contents.mweb_kernels = {TestChain::PegOutKernel({PegOutCoin(COIN, mine), PegOutCoin(2 * COIN, mine)}),
                             TestChain::PegOutKernel({PegOutCoin(COIN, mine)}),
                             TestChain::PegOutKernel({PegOutCoin(COIN, other)})};
    chain.MineBlock(contents);
    const CBlock block = chain.BlockAt(chain.Height());
    const CTransactionRef hogex = block.vtx.back();
    ASSERT_TRUE(hogex->IsHogEx());
    // Four peg-outs and the leading output, which is not a peg-out, make five.
    ASSERT_EQ(hogex->vout.size(), 5u);
    const CWalletTx* wtx = w.FindWalletTransaction(hogex->GetHash());
    ASSERT_NE(wtx, nullptr);
    const std::vector<Kernel>& kernels = block.m_mweb_block->GetKernels();
    // Each index is a kernel id and a position within that kernel, so the first kernel gives
    // positions 0 and 1 and the next ones start at 0 again. The leading output gets an empty
    // index, and the peg-out to a foreign script is indexed too.
    const std::vector<PegoutIndex> expected{PegoutIndex{},
                                            PegoutIndex{kernels[0].GetKernelID(), 0},
                                            PegoutIndex{kernels[0].GetKernelID(), 1},
                                            PegoutIndex{kernels[1].GetKernelID(), 0},
                                            PegoutIndex{kernels[2].GetKernelID(), 0}};
    EXPECT_EQ(wtx->pegout_indices, expected);

    // The indices were written with the record.
    TestWallet reloaded(&chain);
    reloaded.db->records = lw.db->records;
    bool first_run = false;
    ASSERT_EQ(reloaded.wallet->LoadFromDatabase(first_run), WalletLoadResult::OK);
    EXPECT_EQ(reloaded.wallet->FindWalletTransaction(hogex->GetHash())->pegout_indices, expected);

    // Outputs of one key take the peg-outs with that key one each, in kernel order,
    // whatever the order of the outputs.
    CMutableTransaction reordered;
    reordered.m_is_hogex = true;
    reordered.vin.emplace_back(COutPoint(HashOf(0x40), 0));
    // The first output of one coin takes position 0 of the first kernel and the second takes
    // position 0 of the second kernel. The output of two coins comes last here but still gets
    // position 1 of the first kernel. The peg-out to the foreign script has no output, and that
    // does not spoil the match.
    reordered.vout = {CTxOut(0, ScriptOf(8)), CTxOut(COIN, mine), CTxOut(COIN, mine), CTxOut(2 * COIN, mine)};
    // The copy keeps the MWEB block with its kernels, and only the canonical transactions are
    // exchanged.
    CBlock direct = block;
    direct.vtx = {block.vtx.front(), MakeTransactionRef(reordered)};
    direct.hashPrevBlock = chain.TipHash();
    // The block is handed straight to the wallet as the successor of the tip; the chain itself
    // does not get it.
    w.chainBlockConnected(direct, chain.Height() + 1);
    EXPECT_EQ(w.FindWalletTransaction(direct.vtx.back()->GetHash())->pegout_indices,
              (std::vector<PegoutIndex>{PegoutIndex{}, PegoutIndex{kernels[0].GetKernelID(), 0},
                                        PegoutIndex{kernels[1].GetKernelID(), 0},
                                        PegoutIndex{kernels[0].GetKernelID(), 1}}));
}

TEST_F(ChainFollowingTest, AnIntegratingTransactionThatFitsNoPegOutIsLoggedNotFatal)
{
    const CScript mine = NewScript();
    BlockTemplate contents;
    contents.mweb_kernels = {TestChain::PegOutKernel({PegOutCoin(COIN, mine)})};
    chain.MineBlock(contents);
    CBlock block = chain.BlockAt(chain.Height());
    CMutableTransaction mismatched;
    mismatched.m_is_hogex = true;
    mismatched.vin.emplace_back(COutPoint(HashOf(0x41), 0));
    // The only peg-out is worth 1 coin, so an output of 5 coins to the same script has nothing to
    // match. That output still pays the wallet, so the transaction must be recorded, just without
    // any indices.
    mismatched.vout = {CTxOut(0, ScriptOf(8)), CTxOut(5 * COIN, mine)};
    block.vtx = {block.vtx.front(), MakeTransactionRef(mismatched)};

    LogCapture log;
    w.chainBlockConnected(block, chain.Height() + 1);
    const CWalletTx* wtx = w.FindWalletTransaction(block.vtx.back()->GetHash());
    ASSERT_NE(wtx, nullptr);
    EXPECT_TRUE(wtx->pegout_indices.empty());
    EXPECT_TRUE(log.Contains("does not match the peg-outs of block"));
}

TEST_F(ChainFollowingTest, ARescanFindsWhatTheWalletMissed)
{
    // Removed before the payments are made, so that the wallet hears of them neither from the
    // mempool nor from blocks. The empty mapWallet below confirms it.
    registration.reset();
    const CTransactionRef pay = chain.PayToWallet(w, COIN, OutputType::BECH32);
    const CTransactionRef pegin = chain.PayToWallet(w, 2 * COIN, OutputType::MWEB);
    chain.MineBlock();
    BlockTemplate contents;
    const Output receipt = TestChain::MakeMWEBOutput(TestChain::WalletStealthAddress(w), 3 * COIN);
    contents.mweb_outputs = {receipt};
    chain.MineBlocks(3);
    chain.MineBlock(contents);
    EXPECT_TRUE(w.mapWallet.empty());

    // The wallet still has its old idea of the tip, so it is brought up to date before the scan.
    // This sets the position only and finds no transactions.
    w.SetLastBlockProcessed(chain.Height(), chain.TipHash());
    LogCapture log;
    const BlockScanResult result = ScanFrom(0);
    EXPECT_EQ(result.status, ScanStatus::COMPLETED);
    EXPECT_EQ(result.last_good_block, chain.TipHash());
    EXPECT_EQ(result.last_good_height, chain.Height());
    EXPECT_TRUE(result.last_failed_block.IsNull());
    EXPECT_TRUE(w.FindWalletTransaction(pay->GetHash())->IsConfirmed());
    // The peg-in seen only in a block is the wallet's through its MWEB output.
    const CWalletTx* pegin_record =
        w.FindWalletTransaction(IdAsUint256(pegin->m_mweb_tx->GetOutputs().front().GetOutputID()));
    // When the peg-in is heard in the mempool its record is keyed by the txid, but here the key is
    // the output id, because the block carries the MWEB part apart from the transaction.
    ASSERT_NE(pegin_record, nullptr);
    EXPECT_EQ(pegin_record->m_mweb_info->received_coin->amount, 2 * COIN);
    EXPECT_NE(w.FindWalletTransaction(IdAsUint256(receipt.GetOutputID())), nullptr);
    EXPECT_TRUE(log.Contains("Rescan started from block " + chain.BlockHashAt(0).ToDisplayHex() + "...\n"));
    EXPECT_TRUE(log.Contains("Rescan completed in"));

    // A scan whose start is the tip scans that one block.
    const BlockScanResult one = ScanFrom(chain.Height());
    EXPECT_EQ(one.status, ScanStatus::COMPLETED);
    EXPECT_EQ(one.last_good_block, chain.TipHash());
}

TEST_F(ChainFollowingTest, ProgressIsReportedEveryHundredBlocks)
{
    chain.MakeChain(250);
    w.SetLastBlockProcessed(chain.Height(), chain.TipHash());
    std::vector<int> percents;
    std::string title;
    w.NotifyProgress.connect([&](const std::string& t, int percent) {
        title = t;
        percents.push_back(percent);
    });
    ScanFrom(0);
    // One report of 0 at the start, one each at heights 0, 100 and 200, and one of 100 at the end.
    ASSERT_EQ(percents.size(), 5u);
    EXPECT_EQ(percents.front(), 0);
    EXPECT_EQ(percents.back(), 100);
    for (size_t i = 1; i < 4; ++i) {
        // Reports made during the scan stay within 1 to 99, so 0 and 100 can serve as the marks of
        // its start and end. That is why the report at height 0 says 1.
        EXPECT_GE(percents[i], 1);
        EXPECT_LE(percents[i], 99);
    }
    EXPECT_EQ(percents[1], 1) << "height 0 is the start";
    EXPECT_EQ(title, "[test] Rescanning...");
    EXPECT_FALSE(w.m_scanning) << "the reservation was released";
}

TEST_F(ChainFollowingTest, AbortedAndInterruptedScansSayWhereTheyStopped)
{
    chain.MakeChain(250);
    w.SetLastBlockProcessed(chain.Height(), chain.TipHash());
    // The value -2 in abort_at_height selects neither way of aborting and leaves the stop to the
    // shutdown request. A last_good_height of -1 means that no block was scanned and the result
    // must be empty.
    struct Case {
        const char* what;
        int abort_at_height; // -1: at the first progress report
        int shutdown_after_reads;
        const char* log_line;
        int last_good_height;
    } cases[] = {
        // Aborted before the first block: the scan must not claim completion.
        {"abort at once", -1, -1, "Rescan aborted at block 0.", -1},
        {"abort at 100", 100, -1, "Rescan aborted at block 100.", 99},
        {"shutdown after 30 blocks", -2, 30, "Rescan interrupted by shutdown request at block 30.", 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The connection is scoped to one round, so the callback, which refers to that round's
        // case, is gone before the next one begins.
        boost::signals2::scoped_connection connection = w.NotifyProgress.connect([&](const std::string&, int percent) {
            if (c.abort_at_height == -1 && percent == 0) w.m_abort_rescan = true;
        });
        if (c.abort_at_height >= 0) {
            chain.SetBlockReadHook([&, height = c.abort_at_height](const uint256&, int h) {
                // The flag is raised while the block before the target is read. That block is
                // still finished, and the scan stops ahead of the next: with 100, the read of
                // block 99 sets the flag, 99 is the last good block and the log names 100.
                if (h == height - 1) w.m_abort_rescan = true;
            });
        }
        // Reading starts at height 0, so thirty reads cover blocks 0 to 29 and the scan stops at
        // 30.
        if (c.shutdown_after_reads > 0) chain.RequestShutdownAfterBlockReads(c.shutdown_after_reads);
        LogCapture log;
        const BlockScanResult result = ScanFrom(0);
        // A shutdown gives the same status as an abort; the two can be told apart only by the log
        // line.
        EXPECT_EQ(result.status, ScanStatus::ABORTED);
        EXPECT_TRUE(log.Contains(c.log_line));
        EXPECT_FALSE(log.Contains("Rescan completed"));
        if (c.last_good_height < 0) {
            EXPECT_FALSE(result.last_good_height);
        } else {
            EXPECT_EQ(result.last_good_height, c.last_good_height);
        }
        // The hook and the shutdown request belong to the chain and outlast the scan, so they are
        // cleared here or they would affect the next case.
        chain.SetBlockReadHook(nullptr);
        chain.RequestShutdown(false);
    }
}

TEST_F(ChainFollowingTest, PrunedBlocksFailTheScanWhichGoesOn)
{
    registration.reset();
    chain.MakeChain(120);
    const CTransactionRef pay = chain.PayToWallet(w, COIN, OutputType::BECH32);
    chain.MineBlock();
    w.SetLastBlockProcessed(chain.Height(), chain.TipHash());
    chain.PruneBlocksUpTo(10);

    // Blocks 5 to 10 cannot be read. The scan goes on past them to the tip and finds the payment
    // there, yet reports failure with block 10 as the last one it missed.
    const BlockScanResult result = ScanFrom(5);
    EXPECT_EQ(result.status, ScanStatus::FAILED);
    EXPECT_EQ(result.last_failed_block, chain.BlockHashAt(10));
    EXPECT_EQ(result.last_good_block, chain.TipHash());
    EXPECT_TRUE(w.FindWalletTransaction(pay->GetHash())->IsConfirmed());

    // A rescan from a time resumes just after the failed block's greatest time.
    RescanReservation reserver(w);
    ASSERT_TRUE(reserver.TryReserve());
    const testchain::ChainBlock* failed = chain.LookupBlock(chain.BlockHashAt(10));
    EXPECT_EQ(w.RescanFromTime(testchain::DEFAULT_GENESIS_TIME, reserver, true), failed->max_time + 901);
    // A start after the tip finds no block and scans nothing.
    LogCapture log;
    const int64_t late = chain.LookupBlock(chain.TipHash())->max_time + 2000;
    // With nothing scanned nothing can fail, so the start time comes back unchanged.
    EXPECT_EQ(w.RescanFromTime(late, reserver, true), late);
    EXPECT_TRUE(log.Contains("RescanFromTime: Rescanning last 0 blocks\n"));
}

TEST_F(ChainFollowingTest, ABlockThatLeavesTheActiveChainEndsTheScan)
{
    chain.MakeChain(150);
    w.SetLastBlockProcessed(chain.Height(), chain.TipHash());
    // The hash is taken before the scan, because after the switch height 120 belongs to another
    // block.
    const uint256 doomed = chain.BlockHashAt(120);
    // While block 120 is read, a branch from 119 overtakes the chain.
    chain.SetBlockReadHook([&](const uint256& hash, int) {
        if (hash != doomed) return;
        uint256 tip = chain.BlockHashAt(119);
        // Each new block builds on the one before, so the branch reaches height 119 + 40 = 159 and
        // is longer than the chain it replaces.
        for (int i = 0; i < 40; ++i) tip = chain.MineBlockOn(tip);
        chain.ActivateBranch(tip);
    });
    const BlockScanResult result = ScanFrom(100);
    EXPECT_EQ(result.status, ScanStatus::FAILED);
    EXPECT_EQ(result.last_failed_block, doomed);
    // Block 119 is shared by both branches and was scanned before the switch. The scan does not
    // carry on along the new branch, so this stays the last good height.
    EXPECT_EQ(result.last_good_height, 119);
}

TEST_F(ChainFollowingTest, OneReservationPerWallet)
{
    RescanReservation first(w);
    ASSERT_TRUE(first.TryReserve());
    EXPECT_TRUE(first.isReserved());
    const int64_t start = w.m_scan_start_time;
    // A value that a new reservation would not set by itself, so a refused request that reset the
    // holder's progress would be noticed.
    w.m_scan_progress = 0.5;
    {
        // The inner scope destroys the refused reservation before the checks, so they also cover
        // its destructor, which must not release what it never held.
        RescanReservation second(w);
        EXPECT_FALSE(second.TryReserve());
        EXPECT_FALSE(second.isReserved());
    }
    EXPECT_EQ(w.m_scan_start_time, start);
    EXPECT_EQ(w.m_scan_progress, 0.5);
    EXPECT_TRUE(w.m_scanning) << "a refused reservation leaves the holder's alone";
}

TEST_F(ChainFollowingTest, AReorganisationConflictsASpendAndTheBranchReturningRestoresIt)
{
    const CTransactionRef pay = chain.PayToWallet(w, 5 * COIN, OutputType::BECH32);
    chain.MineBlock();
    // The position of the wallet's output in the payment is not fixed, so it is searched for. The
    // loop has no bound and relies on the payment having an output that belongs to w.
    uint32_t n = 0;
    while (w.ClassifyOutputOwnership(pay->MakeOutputRefAt(n)) == OwnershipType::NONE) ++n;
    const COutPoint spent(pay->GetHash(), n);
    const int fork_height = chain.Height();
    const uint256 fork = chain.TipHash();

    // Both transactions spend the same coin, so at most one of them can be confirmed on a branch.
    const CTransactionRef to_me = chain.SpendWalletCoins(w, {spent}, {CTxOut(4 * COIN, NewScript())}, false);
    const CTransactionRef elsewhere = chain.SpendWalletCoins(w, {spent}, {CTxOut(4 * COIN, ScriptOf(9))}, false);
    BlockTemplate first;
    // Without the mempool the block holds just the transaction listed here, which keeps the rival
    // spends on separate branches.
    first.include_mempool = false;
    first.txs = {to_me};
    const uint256 branch_a = chain.MineBlock(first);
    EXPECT_TRUE(w.FindWalletTransaction(to_me->GetHash())->IsConfirmed());

    BlockTemplate second;
    second.include_mempool = false;
    second.txs = {elsewhere};
    // Built on the fork block, not on the tip. With the second block this branch has two blocks
    // against one.
    uint256 branch_b = chain.MineBlockOn(fork, second);
    branch_b = chain.MineBlockOn(branch_b);
    chain.ActivateBranch(branch_b);
    const CWalletTx* lost = w.FindWalletTransaction(to_me->GetHash());
    EXPECT_TRUE(lost->IsConflicted());
    // The rival was confirmed at fork + 1 and the tip is at fork + 2, so the conflict is two
    // blocks deep, which is shown as a negative depth.
    EXPECT_EQ(lost->GetConfirmationDepth(), -2);
    EXPECT_TRUE(w.FindWalletTransaction(elsewhere->GetHash())->IsConfirmed());

    // The first branch comes back longer: the spend is confirmed again, its rival not.
    uint256 tip_a = chain.MineBlockOn(branch_a);
    tip_a = chain.MineBlockOn(tip_a);
    chain.ActivateBranch(tip_a);
    EXPECT_TRUE(w.FindWalletTransaction(to_me->GetHash())->IsConfirmed());
    EXPECT_EQ(w.FindWalletTransaction(to_me->GetHash())->m_confirm.block_height, fork_height + 1);
    EXPECT_TRUE(w.FindWalletTransaction(elsewhere->GetHash())->IsConflicted());
}

// Queries made before any block exists must return plain values: height -1, a null hash, depth 0
// for a transaction in no block, and the given start time from a rescan with nothing to read.
TEST(ChainFollowingEmpty, AWalletOnAnEmptyChainAnswersWithoutAborting)
{
    TestChain chain;
    LegacyTestWallet lw(&chain, 2);
    CWallet& w = *lw.wallet;
    EXPECT_EQ(w.GetLastBlockHeight(), -1);
    EXPECT_TRUE(w.GetLastBlockHash().IsNull());
    CWalletTx wtx(&w, MakeTx({COutPoint(HashOf(1), 0)}, {CTxOut(1, ScriptOf(1))}));
    EXPECT_EQ(wtx.GetConfirmationDepth(), 0);
    RescanReservation reserver(w);
    ASSERT_TRUE(reserver.TryReserve());
    EXPECT_EQ(w.RescanFromTime(0, reserver, true), 0);

    // The first block arrives before the wallet has processed any: a scan of it works.
    chain.MineBlock();
    // The wallet is not registered and was never told a tip, so its last height is still -1 while
    // block 0 is scanned.
    const BlockScanResult result = w.ScanBlocksForTransactions(chain.TipHash(), 0, std::nullopt, reserver, true);
    EXPECT_EQ(result.status, ScanStatus::COMPLETED);
    EXPECT_EQ(result.last_good_block, chain.TipHash());
}

// Blocks arrive on the chain's own thread while the wallet scans and is queried.
TEST(ChainFollowingThreads, NotificationsFromASecondThreadInterleaveWithAScan)
{
    // The options are global to the process, so the forced value is cleared again at the end of
    // the test.
    g_options.ForceOption("-keypool", "5");
    TestChain chain;
    LegacyTestWallet lw(&chain, 5);
    CWallet& w = *lw.wallet;
    chain.MineBlocks(101);
    // The wallet registers only after these blocks were mined, so its position is set by hand
    // first; later blocks reach it as notifications.
    w.SetLastBlockProcessed(chain.Height(), chain.TipHash());
    chain.SetAsyncNotifications(true);
    auto registration = chain.RegisterReceiver(w);

    // Atomic because the miner writes it while the reader polls it without holding the wallet's
    // lock.
    std::atomic<bool> done{false};
    std::thread miner([&] {
        for (int i = 0; i < 5; ++i) {
            chain.PayToWallet(w, COIN, OutputType::BECH32);
            chain.MineBlocks(4);
        }
        done = true;
    });
    std::thread reader([&] {
        while (!done) {
            // The lock is held for a whole pass because a notification may insert into mapWallet
            // at any time and disturb the iteration. It is released between passes so that the
            // scan and the notifications can get in.
            WalletLock lock(w.GetWalletMutex());
            for (const auto& [id, wtx] : w.mapWallet) (void)wtx.GetConfirmationDepth();
        }
    });
    for (int i = 0; i < 3; ++i) {
        RescanReservation reserver(w);
        // Only this thread makes reservations, and each ends with its round, so the request must
        // succeed even while blocks are arriving.
        ASSERT_TRUE(reserver.TryReserve());
        const BlockScanResult result = w.ScanBlocksForTransactions(chain.BlockHashAt(90), 90, std::nullopt, reserver, true);
        EXPECT_NE(result.status, ScanStatus::ABORTED);
    }
    miner.join();
    reader.join();
    // The miner has finished, but its last notifications may still be queued. They have to be
    // delivered before the wallet's tip can be compared with the chain's.
    chain.SyncWithNotifications();
    EXPECT_EQ(w.GetLastBlockHash(), chain.TipHash());
    size_t confirmed = 0;
    for (const auto& [id, wtx] : w.mapWallet) confirmed += wtx.IsConfirmed() ? 1 : 0;
    // One record for each of the miner's five payments, each confirmed by the blocks mined right
    // after it, even if a scan and a notification both came across it.
    EXPECT_EQ(confirmed, 5u);
    chain.SetAsyncNotifications(false);
    g_options.ClearForcedOption("-keypool");
}

} // namespace
