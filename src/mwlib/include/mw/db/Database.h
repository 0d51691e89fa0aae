#pragma once

#include <mw/common/Assert.h>
#include <mw/common/DbRecord.h>
#include <mw/db/KeyValueStore.h>
#include <mw/traits/Serializable.h>

#include <serialize.h>
#include <streams.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// A table of records in the host's store: every key starts with its prefix character.
class DbTable
{
public:
    constexpr explicit DbTable(char prefix) : m_prefix(prefix) {}
    constexpr char GetPrefix() const noexcept { return m_prefix; }
    std::string BuildKey(const std::string& key) const { return std::string(1, m_prefix) + key; }

private:
    char m_prefix;
};

// Prefixes the chain state keeps for itself; a host's own tables and the ranges' leaf
// tables must use others, since a table's records share one key space.
constexpr char MMR_INFO_PREFIX = 'M';
bool IsReservedPrefix(char prefix) noexcept;

// Writes made into a host batch through one Database, readable through it before the
// host commits the batch. An erasure is kept as a null item.
class PendingBatch
{
public:
    explicit PendingBatch(IKeyValueBatch* batch) : m_batch(batch) {}

    void Reserve(size_t more) { m_pending.reserve(m_pending.size() + more); }
    void Write(const std::string& full_key, std::shared_ptr<const Traits::ISerializable> item);
    // Into the host batch only, for records no read through this batch looks for.
    void WriteUnkept(const std::string& full_key, const std::vector<uint8_t>& value) { m_batch->Write(full_key, value); }
    void Erase(const std::string& full_key);
    // The items written or erased under the key, oldest first; null when none.
    const std::vector<std::shared_ptr<const Traits::ISerializable>>* Find(const std::string& full_key) const;

private:
    IKeyValueBatch* m_batch;
    std::unordered_map<std::string, std::vector<std::shared_ptr<const Traits::ISerializable>>> m_pending;
};

// Typed records over the host's store, optionally through a host batch that the
// caller commits.
class Database
{
public:
    Database(IKeyValueStore* store, IKeyValueBatch* batch)
        : m_store(store), m_batch(batch ? std::make_unique<PendingBatch>(batch) : nullptr)
    {}

    template <typename T>
    std::unique_ptr<DbRecord<T>> Get(const DbTable& table, const std::string& key) const;

    template <typename T>
    void Put(const DbTable& table, const std::vector<DbRecord<T>>& entries);

    // Writes count records that nothing reads back through this Database (one made for a
    // single write), straight into the batch without the items Put keeps for its reads.
    // fill(i, key, value) appends record i's key text and value bytes.
    template <typename Fill>
    void PutUnkept(const DbTable& table, size_t count, Fill&& fill);

    void Delete(const DbTable& table, const std::string& key);
    // Erases every key that begins with the table's prefix, at once.
    void DeleteAll(const DbTable& table);

private:
    template <typename Fn>
    void WithBatch(Fn&& fn);

    IKeyValueStore* m_store;
    std::unique_ptr<PendingBatch> m_batch;
};

template <typename Fn>
void Database::WithBatch(Fn&& fn)
{
    if (m_batch) {
        fn(*m_batch);
        return;
    }
    std::unique_ptr<IKeyValueBatch> batch = m_store->CreateBatch();
    PendingBatch pending(batch.get());
    fn(pending);
    batch->Commit();
}

template <typename T>
std::unique_ptr<DbRecord<T>> Database::Get(const DbTable& table, const std::string& key) const
{
    if (!m_store) return nullptr;
    const std::string full_key = table.BuildKey(key);
    if (m_batch) {
        const auto* pending = m_batch->Find(full_key);
        if (pending && !pending->empty()) {
            const auto& last = pending->back();
            // Erased in the batch: the record is gone once the batch commits.
            if (!last) return nullptr;
            if (auto item = std::dynamic_pointer_cast<const T>(last)) {
                return std::make_unique<DbRecord<T>>(key, std::move(item));
            }
        }
    }
    std::vector<uint8_t> value;
    if (!m_store->Read(full_key, value)) return nullptr;
    CDataStream stream(value, STREAM_DISK, WIRE_PROTOCOL_VERSION);
    auto item = std::make_shared<T>();
    item->Unserialize(stream);
    return std::make_unique<DbRecord<T>>(key, std::shared_ptr<const T>(std::move(item)));
}

template <typename T>
void Database::Put(const DbTable& table, const std::vector<DbRecord<T>>& entries)
{
    MW_ASSERT_TEXT(!entries.empty(), "!entries.empty()");
    WithBatch([&](PendingBatch& pending) {
        pending.Reserve(entries.size());
        for (const DbRecord<T>& entry : entries) pending.Write(table.BuildKey(entry.key), entry.item);
    });
}

template <typename Fill>
void Database::PutUnkept(const DbTable& table, size_t count, Fill&& fill)
{
    MW_ASSERT_TEXT(count > 0, "!entries.empty()");
    WithBatch([&](PendingBatch& pending) {
        std::string key = table.BuildKey("");
        std::vector<uint8_t> value;
        for (size_t i = 0; i < count; ++i) {
            key.resize(1);
            value.clear();
            fill(i, key, value);
            pending.WriteUnkept(key, value);
        }
    });
}
