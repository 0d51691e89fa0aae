#pragma once

#include <mw/db/KeyValueStore.h>
#include <mw/mmr/LeafSet.h>
#include <mw/mmr/MMR.h>
#include <mw/models/block/Header.h>
#include <mw/models/crypto/BigInteger.h>
#include <mw/models/tx/UTXO.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace mw {

// A layer's UTXO changes: per output id, the additions (a UTXO) and spends (null) in
// the order they happened.
class CoinsViewUpdates
{
public:
    using Ptr = std::shared_ptr<CoinsViewUpdates>;
    using Actions = std::unordered_map<mw::Hash, std::vector<UTXO::CPtr>>;

    void AddUTXO(const UTXO::CPtr& utxo) { m_actions[utxo->GetOutputID()].push_back(utxo); }
    void SpendUTXO(const mw::Hash& output_id) { m_actions[output_id].push_back(nullptr); }
    // The actions on an id, oldest first; empty when it has none. Read in place: lookups
    // run for every input and output of a block.
    const std::vector<UTXO::CPtr>& GetUTXOs(const mw::Hash& output_id) const
    {
        static const std::vector<UTXO::CPtr> none;
        const auto it = m_actions.find(output_id);
        return it == m_actions.end() ? none : it->second;
    }
    // The latest action on an id; null when it has none.
    const UTXO::CPtr* LastAction(const mw::Hash& output_id) const
    {
        const std::vector<UTXO::CPtr>& actions = GetUTXOs(output_id);
        return actions.empty() ? nullptr : &actions.back();
    }
    const Actions& GetActions() const noexcept { return m_actions; }
    void Clear() { m_actions.clear(); }

private:
    Actions m_actions;
};

// A view of the unspent MWEB outputs with the output range and leaf set that commit
// to them. Views stack: the host's database-backed view at the bottom, cache layers
// above it. Nothing here locks; the host serializes all use of one stack.
//
// A failed commit leaves the chain state as it was before the commit, so that the block
// can be applied again:
// - A commit into the database-backed view that throws (a file of the new index can't
//   be written, or the commit's own batch fails) leaves that view's output range, leaf
//   set and best header as they were, and the layer with its pending changes: the
//   layer can be committed again, or dropped and its block applied again on a new one.
//   A host batch passed to it may hold part of the commit's records; the host drops it.
// - A commit whose host batch then fails has been taken by the view but not by the
//   store. Only the host knows that; it brings its database-backed view back to what
//   the store holds (as reopening it would) and drops the layers it made over the view
//   since. Then the block can be applied again.
// The files a failed commit wrote belong to no record; later commits never use their
// file index, and the next removal of older files takes them.
class ICoinsView : public std::enable_shared_from_this<ICoinsView>
{
public:
    using Ptr = std::shared_ptr<ICoinsView>;

    ICoinsView(mw::Header::CPtr header, IKeyValueStore::Ptr database)
        : m_pHeader(std::move(header)), m_pDatabase(std::move(database))
    {}
    virtual ~ICoinsView() = default;

    virtual bool IsCacheLayer() const = 0;
    virtual UTXO::CPtr LookupUTXO(const mw::Hash& output_id) const = 0;
    // A child's commit. The database-backed view writes the changes into the batch and
    // keeps nothing of them in memory but the best header, which a failed commit puts
    // back.
    virtual void ReceiveChanges(const std::unique_ptr<IKeyValueBatch>& batch, const CoinsViewUpdates& updates,
                                const mw::Header::CPtr& header) = 0;
    virtual ILeafSet::Ptr AccessLeafSet() const = 0;
    virtual IMMR::Ptr AccessMMR() const = 0;
    virtual bool CacheAddsCoin(const mw::Hash& output_id) const = 0;
    // Drops what no committed state needs any more (the database-backed view's older
    // MMR and leaf-set files). Cache layers pass it down; the host calls it once a
    // commit is durable.
    virtual void Compact() const = 0;

    const mw::Header::CPtr& GetBestHeader() const noexcept { return m_pHeader; }
    const IKeyValueStore::Ptr& GetDatabase() const noexcept { return m_pDatabase; }

    // The file index of a commit into this view: past both the newest stored record and
    // the last index handed out here, so that two commits into one uncommitted host
    // batch, or a commit retried after the host's batch failed, never share files.
    uint32_t TakeFileIndex(uint32_t stored_latest)
    {
        m_lastFileIndex = std::max(m_lastFileIndex, stored_latest) + 1;
        return m_lastFileIndex;
    }

protected:
    // A layer puts its parent's best header back when its commit fails.
    static void RestoreBestHeader(ICoinsView& view, mw::Header::CPtr header) { view.m_pHeader = std::move(header); }

    mw::Header::CPtr m_pHeader;
    IKeyValueStore::Ptr m_pDatabase;

private:
    uint32_t m_lastFileIndex{0};
};

} // namespace mw
