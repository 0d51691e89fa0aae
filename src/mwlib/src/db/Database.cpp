/*
 * Queues writes and erases for the key-value store and remembers them by full key, so a batch can
 * be asked about changes not yet committed. Whole tables are cleared by a prefix scan with a batch
 * of its own.
 */
#include <mw/db/Database.h>

bool IsReservedPrefix(char prefix) noexcept { return prefix == MMR_INFO_PREFIX; }

void PendingBatch::Write(const std::string& full_key, std::shared_ptr<const Traits::ISerializable> item)
{
    m_batch->Write(full_key, item->WriteTo());
    m_pending[full_key].push_back(std::move(item));
}

void PendingBatch::Erase(const std::string& full_key)
{
    m_batch->Erase(full_key);
    // A null entry records an erase; a null result from Find means instead that the batch never
    // touched the key.
    m_pending[full_key].push_back(nullptr);
}

const std::vector<std::shared_ptr<const Traits::ISerializable>>* PendingBatch::Find(const std::string& full_key) const
{
    const auto it = m_pending.find(full_key);
    return it == m_pending.end() ? nullptr : &it->second;
}

void Database::Delete(const DbTable& table, const std::string& key)
{
    WithBatch([&](PendingBatch& pending) { pending.Erase(table.BuildKey(key)); });
}

void Database::DeleteAll(const DbTable& table)
{
    std::unique_ptr<IKeyValueBatch> batch = m_store->CreateBatch();
    std::unique_ptr<IKeyValueIterator> iter = m_store->NewIterator();
    iter->Seek(std::string(1, table.GetPrefix()));
    std::string key;
    while (iter->Valid()) {
        key.clear();
        // Stopping at the first foreign prefix relies on the iterator yielding keys in order.
        if (!iter->GetKey(key) || key.empty() || key[0] != table.GetPrefix()) break;
        batch->Erase(key);
        iter->Next();
    }
    batch->Commit();
    iter.reset();
    batch.reset();
}
