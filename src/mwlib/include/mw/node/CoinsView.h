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
// A layer belongs to the state of its parent that it was made over. A commit refuses
// (BAD_STATE) a layer whose parent has taken another state since: another layer's
// commit, a change made on the parent itself, or a reload or compaction of the
// database-backed view (NewState). A layer that committed goes on over the state its
// commit made.
//
// The database-backed view takes a commit when it is made, before the host writes the
// batch: from then on its best header, output range and leaf set are the commit's, and
// its lookups answer from the commits still waiting in the batch (FindWaiting) before
// its store, so that a block may spend outputs of the block before it in the same
// batch. Until the store holds the waiting commits (its newest MMRInfo record is the
// last commit's), every further commit goes into that batch: one through a batch of its
// own or through another host batch would land around them, and a crash, or the waiting
// batch written late, would leave UTXO records that no stored state has. It is refused
// (BAD_STATE) and changes nothing. The view can't tell a batch the host dropped from one
// that waits: a host that drops a batch holding commits reloads the view from its store
// (NewState) before it commits again; else the dropped commits' leaves reach the next
// commit's files.
//
// What a host does when a commit into the database-backed view fails:
// - The commit throws before anything reached the store (a file of the new index can't
//   be written): the view's output range, leaf set and best header are as they were,
//   and the layer keeps its pending changes. A host batch passed to it may hold part of
//   the commit's records; the host drops it. When that batch held no earlier commit,
//   the layer can be committed again, or dropped and its block applied again on a new
//   one.
// - When the dropped batch held earlier commits, the view has taken them but its store
//   never will: the view refuses every commit (BAD_STATE) until the host reloads it
//   from the store, and after that the layers made before are refused too. The host
//   applies the blocks of all the dropped commits again, in their order, on new layers.
// - A write of the store failed (the commit's own batch, the host's batch, or any other
//   write of that store): what the store holds is then unknown, since a database may
//   go on writing its log at a wrong place and drop on recovery what it reported
//   written. The host reopens its store and opens its view anew over it, dropping
//   every layer it made before. A failed sync is just as unknown as a failed write:
//   after the reopen the batch may turn out to be committed. The host compares the
//   reopened view's best header with that of the batch's last block, and applies the
//   batch's blocks again only when it is not there.
// The files a failed commit wrote belong to no record; the next removal of older files
// takes them. The view that wrote them never uses their file index again. A view opened
// later (after a restart, or the reopen above) may: its commit then writes every file
// of that index anew and reads none of the failed commit's, so that is safe.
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
    // A child's commit. The database-backed view writes the changes into the batch; its
    // output range and leaf set take the commit's leaves through the child's flushes. A
    // failed commit takes those back, with the best header; one that succeeds stays in
    // memory whether or not its batch is written (see above).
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

    // The state layers are made over; it changes with every change of what the view
    // answers.
    uint64_t GetState() const noexcept { return m_state; }
    // Whether the view took commits that its store will never hold (their host batch
    // was dropped after a later commit into it failed), so that it refuses commits.
    bool IsOutOfStep() const noexcept { return m_outOfStep; }
    // The file index of the last commit the view took since its state was loaded; 0
    // when none.
    uint32_t GetCommittedIndex() const noexcept { return m_committedIndex; }
    // Whether the view took commits that a store whose newest record has stored_latest
    // does not hold: they wait in the host's batch, or it was dropped.
    bool HasWaitingCommits(uint32_t stored_latest) const noexcept { return m_committedIndex > stored_latest; }

protected:
    // A database-backed view that takes another state in place, not through a layer's
    // commit (a reload from its store, a compaction), calls this: the layers made over
    // the old state are refused, and the view is in step with its store again.
    void NewState() noexcept
    {
        MarkChanged();
        m_outOfStep = false;
        m_committedIndex = 0;
        m_waiting.clear();
        m_waitingBatch = nullptr;
    }
    void MarkChanged() noexcept { ++m_state; }
    // What the commits waiting in the host's batch give an output id: its UTXO, or null
    // when they spent it; no entry when they did not touch it.
    const UTXO::CPtr* FindWaiting(const mw::Hash& output_id) const
    {
        const auto it = m_waiting.find(output_id);
        return it == m_waiting.end() ? nullptr : &it->second;
    }
    // A layer's commit into the view changed it. Into the database-backed view the view's
    // state is now that of the commit's file index; through a host batch the commit's
    // UTXO changes wait with it, and through one of its own nothing waits any more.
    static void TookCommit(ICoinsView& view, uint32_t file_index, const IKeyValueBatch* host_batch,
                           const CoinsViewUpdates& updates)
    {
        view.MarkChanged();
        if (file_index == 0) return;
        view.m_committedIndex = file_index;
        view.m_waitingBatch = host_batch;
        if (!host_batch) {
            view.m_waiting.clear();
            return;
        }
        // The last action on an id is what it is after the commit, whatever came before.
        for (const auto& [output_id, actions] : updates.GetActions()) {
            if (!actions.empty()) view.m_waiting[output_id] = actions.back();
        }
    }
    // Whether a commit through host_batch (null: a batch of the commit's own) would land
    // around commits that wait in another batch; once the store holds every commit the
    // view took, the view forgets their changes.
    static bool WouldWriteAround(ICoinsView& view, uint32_t stored_latest, const IKeyValueBatch* host_batch) noexcept
    {
        if (!view.HasWaitingCommits(stored_latest)) {
            view.m_waiting.clear();
            view.m_waitingBatch = nullptr;
            return false;
        }
        return host_batch == nullptr || host_batch != view.m_waitingBatch;
    }
    static void MarkOutOfStep(ICoinsView& view) noexcept { view.m_outOfStep = true; }
    // A layer puts its parent's best header back when its commit fails.
    static void RestoreBestHeader(ICoinsView& view, mw::Header::CPtr header) { view.m_pHeader = std::move(header); }

    mw::Header::CPtr m_pHeader;
    IKeyValueStore::Ptr m_pDatabase;

private:
    uint32_t m_lastFileIndex{0};
    uint64_t m_state{0};
    uint32_t m_committedIndex{0};
    bool m_outOfStep{false};
    // The UTXO changes of the commits the store may not hold yet, by output id, and the
    // host batch they wait in (only compared: the host owns it and may have dropped it).
    std::unordered_map<mw::Hash, UTXO::CPtr> m_waiting;
    const IKeyValueBatch* m_waitingBatch{nullptr};
};

} // namespace mw
