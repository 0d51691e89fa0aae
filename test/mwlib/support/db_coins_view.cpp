#include <mwlib/support/db_coins_view.h>

#include <mw/common/Format.h>
#include <mw/common/Hasher.h>
#include <mw/db/MMRInfo.h>
#include <mw/exceptions/FileException.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/file/File.h>
#include <mw/mmr/MMRUtil.h>

#include <serialize.h>
#include <streams.h>

#include <fmt/format.h>

#include <algorithm>

namespace {

std::string UTXOKey(const mw::Hash& id)
{
    return std::string(1, DBCoinsView::UTXO_PREFIX) + std::string(reinterpret_cast<const char*>(id.data()), id.size());
}

uint32_t LatestFileIndex(const IKeyValueStore::Ptr& database)
{
    const auto latest = MMRInfoStore(database.get(), nullptr).GetLatest();
    return latest ? latest->file_index : 0;
}

} // namespace

FilePath FileLeafSet::GetPath(const FilePath& dir, uint32_t file_index)
{
    return dir.GetChild(fmt::format("leaf{:0>6}.dat", file_index));
}

FileLeafSet::Ptr FileLeafSet::Open(const FilePath& dir, uint32_t file_index)
{
    const FilePath path = GetPath(dir, file_index);
    if (file_index == 0) return std::make_shared<FileLeafSet>(dir, path, mmr::LeafIndex::ForLeaf(0), std::vector<uint8_t>{});
    return FromBytes(dir, path, File(path).ReadBytes());
}

FileLeafSet::Ptr FileLeafSet::FromBytes(const FilePath& dir, const FilePath& file, const std::vector<uint8_t>& bytes)
{
    if (bytes.size() < 8) throw FileException(ComposeMessage("Leaf set file {} is too short", file), "Open");
    uint64_t next = 0;
    for (int i = 0; i < 8; ++i) next |= uint64_t(bytes[i]) << (8 * i);
    std::vector<uint8_t> bitmap(bytes.begin() + 8, bytes.end());
    // The bitmap covers exactly the leaves below the next one.
    if (next > uint64_t(1) << 40 || bitmap.size() != (next + 7) / 8) {
        throw FileException(ComposeMessage("Leaf set file {} does not match its leaf count", file), "Open");
    }
    return std::make_shared<FileLeafSet>(dir, file, mmr::LeafIndex::ForLeaf(next), std::move(bitmap));
}

void FileLeafSet::SetByte(uint64_t byte_idx, uint8_t value)
{
    if (byte_idx >= m_bitmap.size()) m_bitmap.resize(byte_idx + 1, 0);
    m_bitmap[byte_idx] = value;
}

void FileLeafSet::ApplyUpdates(uint32_t file_index, const mmr::LeafIndex& next_leaf_idx,
                               const std::unordered_map<uint64_t, uint8_t>& modified_bytes)
{
    // The file holds the next leaf number (8 bytes little-endian) and the new bitmap; the
    // set takes the bitmap over once the file is written.
    const uint64_t next = next_leaf_idx.Get();
    std::vector<uint8_t> bytes(8);
    for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(next >> (8 * i));
    const size_t length = size_t((next + 7) / 8);
    // Room made first: without it GCC 12 wrongly warns of a copy past the vector's end.
    bytes.reserve(8 + length);
    bytes.insert(bytes.end(), m_bitmap.begin(), m_bitmap.begin() + std::ptrdiff_t(std::min(length, m_bitmap.size())));
    bytes.resize(8 + length, 0);
    for (const auto& [byte_idx, value] : modified_bytes) {
        if (byte_idx < length) bytes[8 + size_t(byte_idx)] = value;
    }
    // Bits past the last leaf stay clear, so a later growth starts from spent leaves.
    if (next % 8 != 0) bytes.back() &= uint8_t(0xFF00 >> (next % 8));
    File file(GetPath(m_dir, file_index));
    file.WriteNew(bytes);
    m_bitmap.assign(bytes.begin() + 8, bytes.end());
    m_nextLeafIdx = next_leaf_idx;
    m_file = file.GetPath();
}

void FileLeafSet::RemoveOlderFiles(uint32_t file_index) const { m_dir.RemoveNumberedFiles("leaf", ".dat", file_index); }

void FileLeafSet::CheckCommitted(uint64_t num_leaves, const mw::Hash& root) const
{
    if (m_nextLeafIdx.Get() != num_leaves) {
        throw FileException(ComposeMessage("{} does not hold the committed leaf set: {} leaves instead of {}", m_file,
                                           m_nextLeafIdx.Get(), num_leaves),
                            "Open");
    }
    if (Root() != root) {
        throw FileException(ComposeMessage("{} does not hold the committed leaf set: its root differs", m_file), "Open");
    }
}

PruneList::Ptr CompactRangeFiles(const FilePath& dir, char prefix, uint32_t from_index, uint32_t to_index,
                                 const PruneList& prune_list, uint64_t num_leaves, const BitSet& unspent)
{
    const BitSet& before = prune_list.GetCompacted();
    // Leaves spent again after an undo may be unspent now; what was dropped stays dropped.
    BitSet next = MMRUtil::MarkCompactable(num_leaves, unspent);
    for (uint64_t i = 0; i < before.size(); ++i) {
        if (before.test(i)) next.set(i);
    }
    const BitSet dropped = MMRUtil::CompactionDelta(before, next);
    const std::vector<uint8_t> old_bytes = File(PMMR::GetPath(dir, prefix, from_index)).ReadBytes();
    std::vector<uint8_t> kept;
    for (uint64_t entry = 0; entry * 32 < old_bytes.size(); ++entry) {
        if (dropped.test(entry)) continue;
        kept.insert(kept.end(), old_bytes.begin() + std::ptrdiff_t(entry * 32),
                    old_bytes.begin() + std::ptrdiff_t(entry * 32 + 32));
    }
    auto list = std::make_shared<PruneList>(prune_list);
    list->Commit(to_index, next, [&] {
        File(PMMR::GetPath(dir, prefix, to_index)).WriteNew(kept);
        dir.Sync();
    });
    return list;
}

DBCoinsView::Ptr DBCoinsView::Open(const FilePath& dir, const IKeyValueStore::Ptr& database)
{
    const uint32_t file_index = LatestFileIndex(database);
    mw::Header::CPtr header;
    std::vector<uint8_t> value;
    if (database->Read(std::string(1, HEADER_KEY), value)) {
        CDataStream stream(value, STREAM_DISK, WIRE_PROTOCOL_VERSION);
        ReadMwebHeader(stream, header);
    }
    auto leaf_set = FileLeafSet::Open(dir, file_index);
    // Lists that had no range prefix yet belonged to the output range.
    auto prune_list = PruneList::Open(dir, OUTPUT_PREFIX, file_index, true);
    auto mmr = PMMR::Open(OUTPUT_PREFIX, dir, file_index, database, prune_list);
    // Files above the committed index belong to a commit that never landed; the next
    // commit replaces them. The files of the committed index must hold what the header
    // commits to (no header: the empty state).
    const uint64_t leaves = header ? header->GetNumTXOs() : 0;
    mmr->CheckCommitted(leaves, header ? header->GetOutputRoot() : mw::Hash());
    leaf_set->CheckCommitted(leaves, header ? header->GetLeafsetRoot() : HashBytes({}));
    return std::make_shared<DBCoinsView>(dir, std::move(header), database, std::move(leaf_set), std::move(prune_list),
                                         std::move(mmr));
}

UTXO::CPtr DBCoinsView::LookupUTXO(const mw::Hash& output_id) const
{
    if (const UTXO::CPtr* waiting = FindWaiting(output_id)) return *waiting;
    std::vector<uint8_t> value;
    if (!m_pDatabase->Read(UTXOKey(output_id), value)) return nullptr;
    CDataStream stream(value, STREAM_DISK, WIRE_PROTOCOL_VERSION);
    auto utxo = std::make_shared<UTXO>();
    utxo->Unserialize(stream);
    return utxo;
}

void DBCoinsView::ReceiveChanges(const std::unique_ptr<IKeyValueBatch>& batch, const mw::CoinsViewUpdates& updates,
                                 const mw::Header::CPtr& header)
{
    std::unique_ptr<IKeyValueBatch> own;
    IKeyValueBatch* target = batch.get();
    if (!target) {
        own = m_pDatabase->CreateBatch();
        target = own.get();
    }
    for (const auto& [output_id, actions] : updates.GetActions()) {
        for (const UTXO::CPtr& action : actions) {
            if (action) {
                target->Write(UTXOKey(output_id), action->WriteTo());
            } else {
                target->Erase(UTXOKey(output_id));
            }
        }
    }
    // Undoing the first MWEB block leaves no best header.
    if (header) {
        target->Write(std::string(1, HEADER_KEY), header->WriteTo());
    } else {
        target->Erase(std::string(1, HEADER_KEY));
    }
    if (own) own->Commit();
    m_pHeader = header;
}

void DBCoinsView::Compact() const
{
    const uint32_t file_index = LatestFileIndex(m_pDatabase);
    m_mmr->RemoveOlderFiles(file_index);
    m_leafSet->RemoveOlderFiles(file_index);
}

void DBCoinsView::PruneSpent()
{
    const auto latest = MMRInfoStore(m_pDatabase.get(), nullptr).GetLatest();
    MMRInfo info = latest ? *latest : MMRInfo();
    const uint32_t from = info.file_index;
    // Its record, stored at once, would land around commits that wait in the host's
    // batch, from files that lack them.
    if (HasWaitingCommits(from)) throw ValidationException(ConsensusErrorKind::BAD_STATE, "PruneSpent");
    info.file_index = TakeFileIndex(from);
    // The leaf set's file first: the compaction's directory sync carries it. The set's
    // bits stay the same; only the file it was last written to changes.
    m_leafSet->ApplyUpdates(info.file_index, m_leafSet->GetNextLeafIdx(), {});
    PruneList::Ptr prune_list = CompactRangeFiles(m_dir, OUTPUT_PREFIX, from, info.file_index, *m_pruneList,
                                                  m_mmr->GetNumLeaves(), m_leafSet->ToBitSet());
    PMMR::Ptr mmr = PMMR::Open(OUTPUT_PREFIX, m_dir, info.file_index, m_pDatabase, prune_list);
    auto batch = m_pDatabase->CreateBatch();
    MMRInfoStore(m_pDatabase.get(), batch.get()).Save(info);
    batch->Commit();
    m_pruneList = std::move(prune_list);
    m_mmr = std::move(mmr);
    NewState();
}

void DBCoinsView::Reload()
{
    const Ptr stored = Open(m_dir, m_pDatabase);
    m_pHeader = stored->m_pHeader;
    m_leafSet = stored->m_leafSet;
    m_pruneList = stored->m_pruneList;
    m_mmr = stored->m_mmr;
    NewState();
}
