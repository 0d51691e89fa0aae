// Following the chain: blocks the host connects, and scans of stretches of the chain
// that the wallet runs itself, MWEB parts included.
#include <wallet/scan.h>

#include <mweb/mweb_wallet.h>
#include <primitives/block.h>
#include <util/check.h>
#include <util/time.h>
#include <util/translation.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <algorithm>
#include <cassert>
#include <map>
#include <set>

using interfaces::FoundBlock;

namespace {

// The removal reason of a transaction that a block included.
constexpr int REMOVED_FOR_BLOCK = 3;

Confirmation ConfirmedIn(int height, const uint256& block_hash, int index)
{
    return Confirmation(ConfirmStatus::CONFIRMED, height, block_hash, index);
}

// A record for MWEB coins no wallet transaction holds: it carries only its MWEB data.
CTransactionRef EmptyTransaction()
{
    static const CTransactionRef empty = std::make_shared<const CTransaction>();
    return empty;
}

std::string RescanTitle(const CWallet& wallet)
{
    return tinyformat::composeText("%s " + TranslateLiteral("Rescanning...").translated, wallet.DisplayName());
}

struct PegOutKey {
    CAmount amount;
    CScript script;

    friend bool operator<(const PegOutKey& a, const PegOutKey& b)
    {
        if (a.amount != b.amount) return a.amount < b.amount;
        if (a.script.size() != b.script.size()) return a.script.size() < b.script.size();
        return std::lexicographical_compare(a.script.begin(), a.script.end(), b.script.begin(), b.script.end());
    }
};

// Which peg-out of which kernel each output of the integrating transaction pays; output
// 0 pays none. False when an output matches no peg-out (the block does not fit the
// transaction), and the record is then left as it was.
bool RebuildPegoutIndices(CWalletTx& hogex, const mw::Block& block)
{
    std::multimap<PegOutKey, PegoutIndex> pegouts;
    for (const Kernel& kernel : block.GetKernels()) {
        const std::vector<PegOutCoin>& list = kernel.GetPegOuts();
        for (uint64_t j = 0; j < list.size(); ++j) {
            pegouts.emplace(PegOutKey{list[j].GetAmount(), list[j].GetScriptPubKey()}, PegoutIndex{kernel.GetKernelID(), j});
        }
    }
    std::vector<PegoutIndex> indices{PegoutIndex{}};
    for (size_t i = 1; i < hogex.tx->vout.size(); ++i) {
        const CTxOut& output = hogex.tx->vout[i];
        const auto it = pegouts.find(PegOutKey{output.nValue, output.scriptPubKey});
        if (it == pegouts.end()) return false;
        indices.push_back(it->second);
        pegouts.erase(it);
    }
    hogex.pegout_indices = std::move(indices);
    return true;
}

// Where a block puts what it confirms.
struct BlockPlace {
    int height;
    uint256 hash;
};

// A wallet transaction that a block's MWEB part confirms keeps its own position.
void SyncRecordOfBlock(CWallet& wallet, const CWalletTx& wtx, const BlockPlace& at, bool update, bool notify_removed)
{
    const CTransactionRef tx = wtx.tx;
    const std::optional<MWEB::WalletTxData> mweb_info = wtx.m_mweb_info;
    wallet.SyncWalletTransaction(tx, mweb_info, ConfirmedIn(at.height, at.hash, wtx.m_confirm.tx_index), update);
    if (notify_removed) wallet.mempoolTransactionRemoved(tx, REMOVED_FOR_BLOCK);
}

// A failed write is logged by AddToWallet; a rescan finds the record again.
void AddMWEBOnlyRecord(CWallet& wallet, const MWEB::WalletTxData& data, const BlockPlace& at, bool flush_on_close)
{
    const CWalletTx* wtx =
        wallet.AddToWallet(EmptyTransaction(), data, ConfirmedIn(at.height, at.hash, 0), nullptr, flush_on_close);
    // The record of the spent coin counts it no longer.
    if (wtx != nullptr && data.spent_output_id) wallet.InvalidateSpentTxCaches(*wtx);
}

// The wallet's own transactions among the block's kernels, then the outputs that pay it.
void SyncMWEBKernelsAndOutputs(CWallet& wallet, const mw::Block& mweb, const BlockPlace& at, bool update,
                               bool block_notification)
{
    for (const Kernel& kernel : mweb.GetKernels()) {
        if (const CWalletTx* wtx = wallet.FindTransactionByKernelId(kernel.GetKernelID())) {
            SyncRecordOfBlock(wallet, *wtx, at, update, block_notification);
        }
    }
    for (const Output& output : mweb.GetOutputs()) {
        mw::Coin coin;
        if (!wallet.GetMWEBWallet().RecoverOutput(output, coin)) continue;
        if (const CWalletTx* wtx = wallet.FindTransactionOfOutput(OutputIndex(output.GetOutputID()))) {
            SyncRecordOfBlock(wallet, *wtx, at, update, block_notification);
        } else {
            AddMWEBOnlyRecord(wallet, MWEB::WalletTxData::ReceivedCoin(coin), at, block_notification);
        }
    }
}

// Whether a wallet transaction whose kernel the block holds spends the coin.
bool SpentByTransactionOfBlock(const CWallet& wallet, const mw::Hash& spent, const std::set<mw::Hash>& kernel_ids)
{
    const auto range = wallet.m_tx_spends.equal_range(OutputIndex(spent));
    for (auto it = range.first; it != range.second; ++it) {
        const CWalletTx* wtx = wallet.FindWalletTransaction(it->second);
        if (wtx == nullptr || !wtx->tx->m_mweb_tx) continue;
        for (const Kernel& kernel : wtx->tx->m_mweb_tx->GetKernels()) {
            if (kernel_ids.count(kernel.GetKernelID()) != 0) return true;
        }
    }
    return false;
}

// The block spends the coin in a transaction the wallet does not hold: the wallet's own
// transactions that spend it are conflicted by the block.
void ConflictOwnSpendsOfCoin(CWallet& wallet, const mw::Hash& spent, const BlockPlace& at)
{
    std::vector<uint256> own;
    const auto range = wallet.m_tx_spends.equal_range(OutputIndex(spent));
    for (auto it = range.first; it != range.second; ++it) {
        const CWalletTx* wtx = wallet.FindWalletTransaction(it->second);
        if (wtx != nullptr && !wtx->SpendsWithoutTransaction()) own.push_back(it->second);
    }
    for (const uint256& id : own) wallet.MarkConflictedByBlock(at.hash, at.height, id);
}

// The record that holds a spend of the coin without its transaction, if any.
const CWalletTx* RecordOfSpendAlone(const CWallet& wallet, const mw::Hash& spent)
{
    const auto range = wallet.m_tx_spends.equal_range(OutputIndex(spent));
    for (auto it = range.first; it != range.second; ++it) {
        const CWalletTx* wtx = wallet.FindWalletTransaction(it->second);
        if (wtx != nullptr && wtx->SpendsWithoutTransaction()) return wtx;
    }
    return nullptr;
}

// A scanned block's MWEB inputs that spend the wallet's coins. A wallet transaction whose
// kernel the block holds has been confirmed with its kernel, which conflicted every other
// that spends the coin; whatever the order of the spenders, no other takes the block.
void SyncMWEBSpends(CWallet& wallet, const mw::Block& mweb, const BlockPlace& at, bool update)
{
    const std::set<mw::Hash> kernel_ids = MWEB::KernelIdSetOfBlock(mweb);
    for (const Input& input : mweb.GetInputs()) {
        const mw::Hash& spent = input.GetOutputID();
        const CTxInRef spend(spent);
        if (wallet.ClassifyInputOwnership(spend) == OwnershipType::NONE) continue;
        if (!SpentByTransactionOfBlock(wallet, spent, kernel_ids)) {
            ConflictOwnSpendsOfCoin(wallet, spent, at);
            const CWalletTx* wtx = RecordOfSpendAlone(wallet, spent);
            if (wtx == nullptr) {
                AddMWEBOnlyRecord(wallet, MWEB::WalletTxData::SpentOutput(spent), at, false);
            } else if (wtx->IsReceiptSpentElsewhere()) {
                // A receipt that carries the spend keeps the place of its own block, and
                // takes this one as the spend's.
                if (wtx->m_mweb_info->spend_block != at.hash) {
                    AddMWEBOnlyRecord(wallet, MWEB::WalletTxData::SpentOutput(spent), at, false);
                }
            } else {
                SyncRecordOfBlock(wallet, *wtx, at, update, false);
            }
        }
        if (CWalletTx* prev = wallet.FindPrevTransactionOfInputForUpdate(spend)) prev->ClearCachedAmounts();
    }
}

} // namespace

// ---- The scan reservation

RescanReservation::~RescanReservation()
{
    if (m_could_reserve) m_wallet.m_scanning = false;
}

bool RescanReservation::TryReserve()
{
    assert(!m_could_reserve);
    if (m_wallet.m_scanning.exchange(true)) return false;
    m_wallet.m_scan_start_time = CurrentTimeMillis();
    m_wallet.m_scan_progress = 0;
    m_could_reserve = true;
    return true;
}

bool RescanReservation::isReserved() const
{
    return m_could_reserve && m_wallet.m_scanning;
}

// ---- Connected blocks

void CWallet::chainBlockConnected(const CBlock& block, int height)
{
    const uint256 block_hash = block.GetHash();
    WalletLock lock(m_wallet_mutex);
    SetLastBlockProcessed(height, block_hash);

    for (size_t i = 0; i < block.vtx.size(); ++i) {
        SyncWalletTransaction(block.vtx[i], std::nullopt, ConfirmedIn(height, block_hash, static_cast<int>(i)), true);
        mempoolTransactionRemoved(block.vtx[i], REMOVED_FOR_BLOCK);
    }
    if (!block.m_mweb_block) return;
    const mw::Block& mweb = *block.m_mweb_block;
    const BlockPlace at{height, block_hash};

    const std::set<mw::Hash> kernel_ids = MWEB::KernelIdSetOfBlock(mweb);
    for (const mw::Hash& spent : MWEB::SpentOutputIdsOfBlock(block.m_mweb_block)) {
        mw::Coin coin;
        if (!m_mweb_wallet->FindOwnedCoin(spent, coin)) continue;
        // A transaction of the wallet that this block holds is confirmed with its kernel
        // below, whatever state it was in: its spend needs no record of its own.
        if (SpentByTransactionOfBlock(*this, spent, kernel_ids)) continue;
        ConflictOwnSpendsOfCoin(*this, spent, at);
        const MWEB::WalletTxData data = MWEB::WalletTxData::SpentOutput(spent);
        // A spend recorded before a reorganisation left it unconfirmed is confirmed
        // again when its block returns, as a scan would; a receipt that carries the spend
        // takes this block as the spend's.
        const CWalletTx* recorded = FindWalletTransaction(data.hash);
        const bool returning = recorded != nullptr && recorded->m_mweb_info &&
                               recorded->m_mweb_info->spent_output_id == spent &&
                               (recorded->IsUnconfirmed() ||
                                (recorded->IsReceiptSpentElsewhere() && recorded->m_mweb_info->spend_block != block_hash));
        if (returning || !IsOutputSpent(OutputIndex(spent))) AddMWEBOnlyRecord(*this, data, at, true);
    }

    if (CWalletTx* hogex = FindWalletTransaction(block.vtx.back()->GetHash())) {
        if (!RebuildPegoutIndices(*hogex, mweb)) {
            LogWithWalletName("Integrating transaction %s does not match the peg-outs of block %s\n",
                              hogex->GetHash().ToDisplayHex(), block_hash.ToDisplayHex());
        } else {
            WalletBatch batch(*m_wallet_database);
            if (!batch.PutTransaction(*hogex)) {
                LogWithWalletName("Writing transaction %s failed\n", hogex->GetHash().ToDisplayHex());
            }
        }
    }

    SyncMWEBKernelsAndOutputs(*this, mweb, at, true, true);
}

// ---- Scans

BlockScanResult CWallet::ScanBlocksForTransactions(const uint256& start_block, int start_height,
                                                   std::optional<int> max_height, const RescanReservation& reserver,
                                                   bool update)
{
    const int64_t start_seconds = CurrentTimeSeconds();
    const int64_t start_millis = CurrentTimeMillis();
    assert(reserver.isReserved());

    BlockScanResult result;
    uint256 block_hash = start_block;
    int block_height = start_height;
    LogWithWalletName("Rescan started from block %s...\n", start_block.ToDisplayHex());

    // A spend seen in a block that has left the active chain while nobody told the wallet
    // (it was not loaded) is forgotten; the scan finds what the active chain holds.
    std::vector<std::pair<mw::Hash, int>> spends_without_block;
    {
        WalletLock lock(m_wallet_mutex);
        std::vector<mw::Hash> stale;
        for (const auto& [id, wtx] : mapWallet) {
            if (!wtx.IsReceiptSpentElsewhere()) continue;
            const MWEB::WalletTxData& info = *wtx.m_mweb_info;
            if (info.spend_block.IsNull()) {
                spends_without_block.emplace_back(*info.spent_output_id, wtx.m_confirm.block_height);
            } else if (!IsBlockInActiveChain(info.spend_block)) {
                stale.push_back(*info.spent_output_id);
            }
        }
        for (const mw::Hash& output_id : stale) ForgetSpendSeenInBlockOnly(output_id);
    }

    m_abort_rescan = false;
    const std::string title = RescanTitle(*this);
    NotifyProgress(title, 0);

    uint256 tip_hash = GetLastBlockHash();
    if (max_height) chain().findAncestorByHeight(tip_hash, *max_height, FoundBlock().hash(tip_hash));
    const double progress_begin = chain().estimateVerificationProgress(block_hash);
    double progress_end = chain().estimateVerificationProgress(tip_hash);
    double progress_current = progress_begin;
    int64_t last_log_time = start_seconds;

    bool aborted = false;
    bool interrupted = false;
    while (true) {
        if (m_abort_rescan) {
            aborted = true;
            break;
        }
        if (chain().isShutdownRequested()) {
            interrupted = true;
            break;
        }
        if (progress_end - progress_begin > 0.0) {
            m_scan_progress = (progress_current - progress_begin) / (progress_end - progress_begin);
            if (block_height % 100 == 0) {
                const int percent = std::clamp(static_cast<int>(m_scan_progress * 100), 1, 99);
                NotifyProgress(title, percent);
            }
        } else {
            m_scan_progress = 0;
        }
        if (CurrentTimeSeconds() - last_log_time > 59) {
            LogWithWalletName("Still rescanning. At block %d. Progress=%f\n", block_height, progress_current);
            last_log_time = CurrentTimeSeconds();
        }

        CBlock block;
        bool next_block = false;
        bool reorg = false;
        uint256 next_hash;
        if (chain().findBlock(block_hash, FoundBlock().data(block)) && block.nBits != 0) {
            WalletLock lock(m_wallet_mutex);
            next_block = chain().findFollowingBlock(block_hash, block_height, FoundBlock().hash(next_hash), reorg);
            if (reorg) {
                result.status = ScanStatus::FAILED;
                result.last_failed_block = block_hash;
                break;
            }
            for (size_t i = 0; i < block.vtx.size(); ++i) {
                SyncWalletTransaction(block.vtx[i], std::nullopt,
                                      ConfirmedIn(block_height, block_hash, static_cast<int>(i)), update);
            }
            if (block.m_mweb_block) {
                const BlockPlace at{block_height, block_hash};
                SyncMWEBKernelsAndOutputs(*this, *block.m_mweb_block, at, update, false);
                SyncMWEBSpends(*this, *block.m_mweb_block, at, update);
            }
            result.last_good_block = block_hash;
            result.last_good_height = block_height;
        } else {
            result.status = ScanStatus::FAILED;
            result.last_failed_block = block_hash;
            next_block = chain().findFollowingBlock(block_hash, block_height, FoundBlock().hash(next_hash), reorg);
        }

        if ((max_height && block_height >= *max_height) || !next_block || reorg) break;

        block_hash = next_hash;
        ++block_height;
        progress_current = chain().estimateVerificationProgress(block_hash);
        const uint256 new_tip = GetLastBlockHash();
        if (!max_height && new_tip != tip_hash) {
            tip_hash = new_tip;
            progress_end = chain().estimateVerificationProgress(tip_hash);
        }
    }

    NotifyProgress(title, 100);
    // A scan stopped by an abort or a shutdown reports it, from whatever height it
    // stopped at; it is never a completed scan.
    if (aborted) {
        LogWithWalletName("Rescan aborted at block %d. Progress=%f\n", block_height, progress_current);
        result.status = ScanStatus::ABORTED;
    } else if (interrupted) {
        LogWithWalletName("Rescan interrupted by shutdown request at block %d. Progress=%f\n", block_height,
                          progress_current);
        result.status = ScanStatus::ABORTED;
    } else {
        LogWithWalletName("Rescan completed in %15dms\n", CurrentTimeMillis() - start_millis);
        // A spend kept without its block (an older file) that a scan up to the tip over the
        // coin's whole life did not find again is no longer on the chain.
        if (result.status == ScanStatus::COMPLETED && !max_height) {
            WalletLock lock(m_wallet_mutex);
            for (const auto& [output_id, receipt_height] : spends_without_block) {
                const CWalletTx* receipt = FindWalletTransaction(MWEB::WalletTxData::SpentOutput(output_id).hash);
                if (receipt == nullptr || !receipt->IsReceiptSpentElsewhere() ||
                    !receipt->m_mweb_info->spend_block.IsNull()) {
                    continue;
                }
                if (receipt->IsConfirmed() && receipt_height >= start_height) ForgetSpendSeenInBlockOnly(output_id);
            }
        }
    }
    return result;
}

int64_t CWallet::RescanFromTime(int64_t start_time, const RescanReservation& reserver, bool update)
{
    uint256 start_block;
    int start_height = 0;
    const bool found = chain().findFirstBlockSince(start_time - RESCAN_TIME_WINDOW, 0,
                                                   FoundBlock().hash(start_block).height(start_height));
    // Without a processed block there is nothing the wallet knows to be scanned.
    const int blocks = found ? std::max(0, GetLastBlockHeight() - start_height + 1) : 0;
    LogWithWalletName("%s: Rescanning last %i blocks\n", "RescanFromTime", blocks);
    if (!found) return start_time;

    const BlockScanResult result = ScanBlocksForTransactions(start_block, start_height, std::nullopt, reserver, update);
    if (result.status != ScanStatus::FAILED) return start_time;
    int64_t time_max = 0;
    INTERNAL_CHECK(chain().findBlock(result.last_failed_block, FoundBlock().maxTime(time_max)));
    return time_max + RESCAN_TIME_WINDOW + 1;
}
