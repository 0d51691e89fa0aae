#pragma once

#include <mw/mmr/LeafSet.h>
#include <mw/models/block/Block.h>
#include <mw/models/block/BlockUndo.h>
#include <mw/models/block/Header.h>
#include <mw/mmr/PMMRCache.h>
#include <mw/models/tx/Output.h>
#include <mw/models/tx/Transaction.h>
#include <mw/node/CoinsView.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace mw {

// A layer of pending UTXO, leaf-set and output-range changes over a parent view,
// pushed into the parent by CommitToParent or dropped with the layer.
class CoinsViewCache : public ICoinsView
{
public:
    using Ptr = std::shared_ptr<CoinsViewCache>;

    explicit CoinsViewCache(ICoinsView::Ptr pBase);

    bool IsCacheLayer() const override { return true; }
    UTXO::CPtr LookupUTXO(const mw::Hash& output_id) const override;
    void ReceiveChanges(const std::unique_ptr<IKeyValueBatch>& batch, const CoinsViewUpdates& updates,
                        const mw::Header::CPtr& header) override;
    ILeafSet::Ptr AccessLeafSet() const override { return m_pLeafSet; }
    IMMR::Ptr AccessMMR() const override { return m_pMMR; }
    bool CacheAddsCoin(const mw::Hash& output_id) const override;
    void Compact() const override { m_pBase->Compact(); }

    bool CacheSpendsCoin(const mw::Hash& output_id) const;
    // Both check first and change nothing when they throw.
    void AddUTXO(int32_t height, const Output& output);
    UTXO SpendUTXO(const mw::Hash& output_id);
    // An unconfirmed transaction: its outputs, then its inputs.
    void ApplyTx(const mw::Transaction::CPtr& pTx);

    // Pushes the pending changes into the parent; into the database-backed view with the
    // next MMR bookkeeping record, all in the host's batch or, without one, in a batch of
    // its own that it commits. Nothing happens while neither the layer nor its parent has
    // a best header. A layer on which a transaction, a block, an undo or a block build
    // failed may be half-changed: it refuses (BAD_STATE), so that it can only be dropped;
    // so does a layer whose parent has taken another state since it was made, a commit
    // into a view that holds commits its store will never get, and one that would land
    // around commits waiting in another batch (see ICoinsView).
    // A commit into the database-backed view that throws changes nothing there (see
    // ICoinsView for what the host does then); one into a cache layer changes only
    // memory.
    void CommitToParent(const std::unique_ptr<IKeyValueBatch>& batch);

    // Moves the layer forward by one block, checked against the block's header, and
    // returns what takes it back.
    mw::BlockUndo::CPtr ApplyBlock(const mw::Block::CPtr& pBlock);
    // Takes the layer back by one block.
    void UndoBlock(const mw::BlockUndo::CPtr& pUndo);
    // Assembles the next block from the transactions; its changes stay in the layer, its
    // best header does not move.
    mw::Block::CPtr BuildNextBlock(uint64_t height, const std::vector<mw::Transaction::CPtr>& transactions);

private:
    // The layer's output range and leaf set against a header's commitments.
    void CheckAgainst(const mw::Header& header, const char* function) const;

    // Marks the layer unusable for commits when fn throws.
    template <typename Fn>
    void Guarded(Fn&& fn);

    ICoinsView::Ptr m_pBase;
    LeafSetCache::Ptr m_pLeafSet;
    PMMRCache::Ptr m_pMMR;
    CoinsViewUpdates::Ptr m_pUpdates;
    // The parent's state the layer's caches are over.
    uint64_t m_parentState;
    bool m_broken{false};
};

} // namespace mw
