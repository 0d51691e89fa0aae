#include <mw/db/MMRLeafStore.h>

#include <mw/models/SerializableVec.h>

#include <serialize.h>
#include <streams.h>

#include <charconv>
#include <string>

void MMRLeafStore::AddLeaves(const std::vector<mmr::Leaf>& first, const std::vector<mmr::Leaf>& second)
{
    const size_t count = first.size() + second.size();
    if (count == 0) return;
    // The records are built in place: a store is made for one write and never reads
    // them back through its batch, so nothing of them needs to be kept.
    m_database.PutUnkept(m_table, count, [&](size_t i, std::string& key, std::vector<uint8_t>& value) {
        const mmr::Leaf& leaf = i < first.size() ? first[i] : second[i - first.size()];
        char digits[20];
        const auto end = std::to_chars(digits, digits + sizeof(digits), leaf.GetLeafIndex().Get()).ptr;
        key.append(digits, end);
        ByteVectorWriter writer(STREAM_DISK, WIRE_PROTOCOL_VERSION, value, 0);
        PutCompactSize(writer, leaf.vec().size());
        writer.write(leaf.vec().data(), leaf.vec().size());
    });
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
