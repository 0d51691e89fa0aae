#pragma once

#include <mw/db/Database.h>
#include <mw/db/KeyValueStore.h>
#include <mw/mmr/Leaf.h>
#include <mw/mmr/LeafIndex.h>

#include <optional>
#include <vector>

// The data of a file-backed range's leaves: one record per leaf under the range's
// prefix and the decimal leaf number, holding the data as a compact size and bytes.
// The hash is not stored; a read recomputes it.
class MMRLeafStore
{
public:
    MMRLeafStore(char prefix, IKeyValueStore* store, IKeyValueBatch* batch) : m_table(prefix), m_database(store, batch)
    {}

    void AddLeaves(const std::vector<mmr::Leaf>& leaves) { AddLeaves(leaves, {}); }
    // Both lists in one write, the first one's records first.
    void AddLeaves(const std::vector<mmr::Leaf>& first, const std::vector<mmr::Leaf>& second);
    std::optional<mmr::Leaf> GetLeaf(const mmr::LeafIndex& idx) const;
    void RemoveLeaves(const std::vector<mmr::LeafIndex>& indexes);
    void RemoveAll();

private:
    DbTable m_table;
    Database m_database;
};
