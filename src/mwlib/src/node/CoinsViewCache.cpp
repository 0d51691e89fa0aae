#include <mw/node/CoinsViewCache.h>

#include <mw/common/Assert.h>
#include <mw/common/Logger.h>
#include <mw/crypto/PedersenOps.h>
#include <mw/db/MMRInfo.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/mmr/MemMMR.h>
#include <mw/util/Aggregation.h>

#include <optional>

namespace mw {

CoinsViewCache::CoinsViewCache(ICoinsView::Ptr pBase)
    : ICoinsView(pBase->GetBestHeader(), pBase->GetDatabase()),
      m_pBase(std::move(pBase)),
      m_pLeafSet(std::make_shared<LeafSetCache>(m_pBase->AccessLeafSet())),
      m_pMMR(std::shared_ptr<PMMRCache>(new PMMRCache(m_pBase->AccessMMR()))),
      m_pUpdates(std::make_shared<CoinsViewUpdates>()),
      m_parentState(m_pBase->GetState())
{}

UTXO::CPtr CoinsViewCache::LookupUTXO(const mw::Hash& output_id) const
{
    UTXO::CPtr utxo = m_pBase->LookupUTXO(output_id);
    for (const UTXO::CPtr& action : m_pUpdates->GetUTXOs(output_id)) {
        if (action) {
            MW_ASSERT_TEXT(utxo == nullptr, "pUTXO == nullptr");
        } else {
            MW_ASSERT_TEXT(utxo != nullptr, "pUTXO != nullptr");
        }
        utxo = action;
    }
    return utxo;
}

void CoinsViewCache::ReceiveChanges(const std::unique_ptr<IKeyValueBatch>&, const CoinsViewUpdates& updates,
                                    const mw::Header::CPtr& header)
{
    MarkChanged();
    m_pHeader = header;
    for (const auto& [output_id, actions] : updates.GetActions()) {
        for (const UTXO::CPtr& action : actions) {
            if (action) {
                m_pUpdates->AddUTXO(action);
            } else {
                m_pUpdates->SpendUTXO(output_id);
            }
        }
    }
}

bool CoinsViewCache::CacheAddsCoin(const mw::Hash& output_id) const
{
    const UTXO::CPtr* last = m_pUpdates->LastAction(output_id);
    return last && *last != nullptr;
}

bool CoinsViewCache::CacheSpendsCoin(const mw::Hash& output_id) const
{
    const UTXO::CPtr* last = m_pUpdates->LastAction(output_id);
    return last && *last == nullptr;
}

void CoinsViewCache::AddUTXO(int32_t height, const Output& output)
{
    if (LookupUTXO(output.GetOutputID())) throw ValidationException(ConsensusErrorKind::DUPLICATES, "AddUTXO");
    const mmr::LeafIndex leaf = m_pMMR->Add(output.GetOutputID());
    m_pLeafSet->Add(leaf);
    m_pUpdates->AddUTXO(std::make_shared<const UTXO>(height, leaf, output));
    MarkChanged();
}

UTXO CoinsViewCache::SpendUTXO(const mw::Hash& output_id)
{
    const UTXO::CPtr utxo = LookupUTXO(output_id);
    if (!utxo || !m_pLeafSet->Contains(utxo->GetLeafIndex())) {
        throw ValidationException(ConsensusErrorKind::UTXO_MISSING, "SpendUTXO");
    }
    m_pLeafSet->Remove(utxo->GetLeafIndex());
    m_pUpdates->SpendUTXO(output_id);
    MarkChanged();
    return *utxo;
}

template <typename Fn>
void CoinsViewCache::Guarded(Fn&& fn)
{
    // Layers made over this one belong to the state before.
    MarkChanged();
    try {
        fn();
    } catch (...) {
        m_broken = true;
        throw;
    }
}

void CoinsViewCache::ApplyTx(const mw::Transaction::CPtr& pTx)
{
    Guarded([&] {
        for (const Output& output : pTx->GetOutputs()) AddUTXO(2147483647, output);
        for (const Input& input : pTx->GetInputs()) SpendUTXO(input.GetOutputID());
    });
}

void CoinsViewCache::CommitToParent(const std::unique_ptr<IKeyValueBatch>& batch)
{
    // A layer without a best header has nothing to push, unless it undid the first MWEB
    // block of a parent that has one: that undo must reach the parent.
    if (!m_pHeader && !m_pBase->GetBestHeader()) return;
    // A half-changed layer, one made over a state of the parent that has gone since, or a
    // parent that holds commits its store will never get, would write a state no block
    // made.
    if (m_broken || m_parentState != m_pBase->GetState() || m_pBase->IsOutOfStep()) {
        throw ValidationException(ConsensusErrorKind::BAD_STATE, "CommitToParent");
    }

    const bool into_database = !m_pBase->IsCacheLayer();
    MMRInfo info;
    // The view may hold commits that are still in the host's batch; when this one fails,
    // the host drops that batch with them.
    bool over_unstored = false;
    if (into_database) {
        if (auto latest = MMRInfoStore(m_pDatabase.get(), batch.get()).GetLatest()) info = *latest;
        // Landing before the commits that wait in the host's batch, or after them when
        // that batch is written late, this commit would leave no state that a block made.
        if (WouldWriteAround(*m_pBase, info.file_index, batch.get())) {
            throw ValidationException(ConsensusErrorKind::BAD_STATE, "CommitToParent");
        }
        over_unstored = m_pBase->HasWaitingCommits(info.file_index);
    }

    // Into the database-backed view every record of the commit goes into one batch, so
    // that a crash leaves the old state or the new one: without the host's, a batch of
    // the commit's own, committed last.
    std::unique_ptr<IKeyValueBatch> own;
    if (into_database && !batch && m_pDatabase) own = m_pDatabase->CreateBatch();
    const std::unique_ptr<IKeyValueBatch>& target = own ? own : batch;

    // Into the database-backed view, a step that fails takes back the steps before it,
    // newest first, so that the view is as it was and this layer keeps its changes; the
    // files already written belong to no record. Into a cache layer only memory changes.
    const mw::Header::CPtr parent_header = m_pBase->GetBestHeader();
    std::optional<LeafSetCache::Flushed> leaves_flushed;
    std::optional<PMMRCache::Flushed> mmr_flushed;
    try {
        m_pBase->ReceiveChanges(target, *m_pUpdates, m_pHeader);
        if (into_database) info.file_index = m_pBase->TakeFileIndex(info.file_index);
        leaves_flushed = m_pLeafSet->Flush(info.file_index);
        mmr_flushed = m_pMMR->Flush(info.file_index, target);
        if (into_database) MMRInfoStore(m_pDatabase.get(), target.get()).Save(info);
        if (own) own->Commit();
    } catch (...) {
        if (into_database) {
            if (mmr_flushed) m_pMMR->Unflush(std::move(*mmr_flushed));
            if (leaves_flushed) m_pLeafSet->Unflush(std::move(*leaves_flushed));
            RestoreBestHeader(*m_pBase, parent_header);
            if (over_unstored) MarkOutOfStep(*m_pBase);
        }
        throw;
    }
    TookCommit(*m_pBase, info.file_index, own ? nullptr : batch.get(), *m_pUpdates);
    m_parentState = m_pBase->GetState();
    m_pUpdates->Clear();
}

void CoinsViewCache::CheckAgainst(const mw::Header& header, const char* function) const
{
    if (m_pMMR->ComputeRoot() != header.GetOutputRoot() || m_pMMR->GetNumLeaves() != header.GetNumTXOs() ||
        m_pLeafSet->Root() != header.GetLeafsetRoot()) {
        throw ValidationException(ConsensusErrorKind::MMR_MISMATCH, function);
    }
}

mw::BlockUndo::CPtr CoinsViewCache::ApplyBlock(const mw::Block::CPtr& pBlock)
{
    MW_ASSERT_TEXT(pBlock != nullptr, "pBlock != nullptr");
    MW_ASSERT_TEXT(pBlock->GetHeader() != nullptr, "pBlock->GetHeader() != nullptr");
    mw::BlockUndo::CPtr undo;
    Guarded([&] {
        mw::Header::CPtr prev = m_pHeader;
        const mw::Header::CPtr& header = pBlock->GetHeader();
        m_pHeader = header;
        const BlindingFactor prev_offset = prev ? prev->GetKernelOffset() : BlindingFactor();
        pBlock->GetTxBody().ValidateBlockKernelSums(header->GetKernelOffset(), prev_offset);

        std::vector<mw::Hash> added;
        added.reserve(pBlock->GetOutputs().size());
        for (const Output& output : pBlock->GetOutputs()) {
            AddUTXO(header->GetHeight(), output);
            added.push_back(output.GetOutputID());
        }
        std::vector<UTXO> spent;
        spent.reserve(pBlock->GetInputs().size());
        for (const Input& input : pBlock->GetInputs()) spent.push_back(SpendUTXO(input.GetOutputID()));

        CheckAgainst(*header, "ApplyBlock");
        undo = std::make_shared<const mw::BlockUndo>(std::move(prev), std::move(spent), std::move(added));
    });
    return undo;
}

void CoinsViewCache::UndoBlock(const mw::BlockUndo::CPtr& pUndo)
{
    MW_ASSERT_TEXT(pUndo != nullptr, "pUndo != nullptr");
    Guarded([&] {
        std::vector<mmr::LeafIndex> restored;
        restored.reserve(pUndo->GetSpentUTXOs().size());
        for (const UTXO& utxo : pUndo->GetSpentUTXOs()) {
            restored.push_back(utxo.GetLeafIndex());
            m_pUpdates->AddUTXO(std::make_shared<const UTXO>(utxo));
        }
        for (const mw::Hash& output_id : pUndo->GetAddedOutputIDs()) m_pUpdates->SpendUTXO(output_id);

        const mw::Header::CPtr& prev = pUndo->GetPreviousHeader();
        if (prev) {
            m_pLeafSet->Rewind(prev->GetNumTXOs(), restored);
            m_pMMR->Rewind(prev->GetNumTXOs());
            m_pHeader = prev;
            CheckAgainst(*prev, "UndoBlock");
        } else {
            m_pLeafSet->Rewind(0, {});
            m_pMMR->Rewind(0);
            m_pHeader = nullptr;
        }
    });
}

mw::Block::CPtr CoinsViewCache::BuildNextBlock(uint64_t height, const std::vector<mw::Transaction::CPtr>& transactions)
{
    LogMweb(mw::LOG_LEVEL_TRACE, "BuildNextBlock", 132, "Building block with {} transactions", transactions.size());
    mw::Block::CPtr block;
    Guarded([&] {
        const mw::Transaction::CPtr tx = AggregateTransactions(transactions);
        const auto kernel_mmr = std::make_shared<MemMMR>();
        for (const Kernel& kernel : tx->GetKernels()) kernel_mmr->Add(kernel);

        const auto block_height = int32_t(uint32_t(height));
        for (const Output& output : tx->GetOutputs()) AddUTXO(block_height, output);
        for (const Input& input : tx->GetInputs()) SpendUTXO(input.GetOutputID());

        const uint64_t output_count = m_pMMR->GetNextLeafIdx().Get();
        const uint64_t kernel_count = kernel_mmr->GetNumLeaves();
        BlindingFactor kernel_offset =
            m_pHeader ? PedersenOps::SumBlindingFactors({m_pHeader->GetKernelOffset(), tx->GetKernelOffset()}, {})
                      : tx->GetKernelOffset();
        const auto header = std::make_shared<const mw::Header>(
            block_height, m_pMMR->ComputeRoot(), kernel_mmr->ComputeRoot(), m_pLeafSet->Root(),
            std::move(kernel_offset), tx->GetStealthOffset(), output_count, kernel_count);
        block = std::make_shared<const mw::Block>(header, tx->GetBody());
    });
    return block;
}

} // namespace mw
