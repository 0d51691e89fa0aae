/*
 * Lets a bare byte vector pass through the same stream interface as the larger models, by handing
 * its one member to the global vector serializer in both directions.
 */
#pragma once

#include <mw/common/Serialization.h>
#include <mw/traits/Serializable.h>

#include <serialize.h>

#include <cstdint>
#include <vector>

// A plain byte vector as a stored record: compact-size length, then the bytes.
class SerializableVec : public Traits::ISerializable
{
public:
    SerializableVec() = default;
    explicit SerializableVec(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    ~SerializableVec() override = default;
    SerializableVec(const SerializableVec&) = default;
    SerializableVec(SerializableVec&&) noexcept = default;
    SerializableVec& operator=(const SerializableVec&) = default;
    SerializableVec& operator=(SerializableVec&&) noexcept = default;

    const std::vector<uint8_t>& Get() const noexcept { return m_bytes; }

    std::vector<uint8_t> WriteTo() const override { return mw::SerializeToBytes(*this); }

    // The leading :: is needed here and in Unserialize: inside the class the plain name finds the
    // member first, which hides the global function. Three bytes are written as four, the length 3
    // and then the bytes.
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        ::Serialize(s, m_bytes);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        ::Unserialize(s, m_bytes);
    }

private:
    std::vector<uint8_t> m_bytes;
};
