#include <mw/db/MMRLeafStore.h>

#include <mw/models/SerializableVec.h>

#include <string>

void MMRLeafStore::AddLeaves(const std::vector<mmr::Leaf>& leaves)
{
    if (leaves.empty()) return;
    std::vector<DbRecord<SerializableVec>> records;
    records.reserve(leaves.size());
    for (const mmr::Leaf& leaf : leaves) {
        records.emplace_back(std::to_string(leaf.GetLeafIndex().Get()),
                             std::make_shared<const SerializableVec>(leaf.vec()));
    }
    m_database.Put(m_table, records);
}

std::optional<mmr::Leaf> MMRLeafStore::GetLeaf(const mmr::LeafIndex& idx) const
{
    const auto record = m_database.Get<SerializableVec>(m_table, std::to_string(idx.Get()));
    if (!record) return std::nullopt;
    return mmr::Leaf::Create(idx, record->item->Get());
}

void MMRLeafStore::RemoveLeaves(const std::vector<mmr::LeafIndex>& indexes)
{
    for (const mmr::LeafIndex& idx : indexes) m_database.Delete(m_table, std::to_string(idx.Get()));
}

void MMRLeafStore::RemoveAll() { m_database.DeleteAll(m_table); }
