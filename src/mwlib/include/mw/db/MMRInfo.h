#pragma once

#include <mw/common/Serialization.h>
#include <mw/db/Database.h>
#include <mw/db/KeyValueStore.h>
#include <mw/models/crypto/BigInteger.h>
#include <mw/traits/Serializable.h>

#include <serialize.h>

#include <cstdint>
#include <memory>
#include <optional>

// Bookkeeping of the MMR state committed into the database: file_index numbers the
// commits and names the MMR and leaf-set files written at each.
class MMRInfo : public Traits::ISerializable
{
public:
    uint8_t version{0};
    uint32_t file_index{0};
    mw::Hash hash;
    uint32_t aux_index{0};
    std::optional<mw::Hash> aux_hash;

    std::vector<uint8_t> WriteTo() const override { return mw::SerializeToBytes(*this); }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        WriteLE8(s, version);
        WriteLE32(s, file_index);
        hash.Serialize(s);
        WriteLE32(s, aux_index);
        WriteLE8(s, aux_hash ? 1 : 0);
        if (aux_hash) aux_hash->Serialize(s);
    }
    // A presence byte other than 1 means no aux hash.
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        version = ReadLE8(s);
        file_index = ReadLE32(s);
        hash.Unserialize(s);
        aux_index = ReadLE32(s);
        aux_hash.reset();
        if (ReadLE8(s) == 1) {
            mw::Hash value;
            value.Unserialize(s);
            aux_hash = std::move(value);
        }
    }

    bool operator==(const MMRInfo& rhs) const
    {
        return version == rhs.version && file_index == rhs.file_index && hash == rhs.hash &&
               aux_index == rhs.aux_index && aux_hash == rhs.aux_hash;
    }
};

// MMRInfo records in the 'M' table: under the decimal file index, and the newest once
// more under the latest key.
class MMRInfoStore
{
public:
    static constexpr uint32_t LATEST_INDEX = 4294967295u;

    MMRInfoStore(IKeyValueStore* store, IKeyValueBatch* batch) : m_database(store, batch) {}

    std::unique_ptr<MMRInfo> GetByIndex(uint32_t file_index) const;
    std::unique_ptr<MMRInfo> GetLatest() const { return GetByIndex(LATEST_INDEX); }
    void Save(const MMRInfo& info);

private:
    Database m_database;
};
