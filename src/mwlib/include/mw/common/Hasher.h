#pragma once

#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/traits/Serializable.h>

#include <serialize.h>

#include <blake3.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// BLAKE3 (unkeyed, 32-byte output) is the hash of every MWEB object, id and
// tagged derivation.

// The digest of the bytes; an empty input gives the digest of the empty string.
mw::Hash HashBytes(const uint8_t* data, size_t len);
mw::Hash HashBytes(const std::vector<uint8_t>& bytes);

// The digest of an object's serialized form.
mw::Hash HashSerialized(const Traits::ISerializable& obj);
// A 32-byte value's serialized form is its bytes, so they are hashed directly.
mw::Hash HashSerialized(const BigInt<32>& value);

// Serialization sink whose whole state is one BLAKE3 hasher: the model code
// feeds fields into it with the usual encodings and finishes to a digest.
class Blake3Writer
{
public:
    Blake3Writer();
    // Starts a tagged derivation: the single tag byte comes first.
    explicit Blake3Writer(uint8_t tag);
    // The state may hold secret input bytes, so it is wiped.
    ~Blake3Writer();
    Blake3Writer(const Blake3Writer& other) = default;
    Blake3Writer& operator=(const Blake3Writer& other) = default;

    void write(const void* data, size_t len);
    int GetType() const { return STREAM_NETWORK; }
    int GetVersion() const { return WIRE_PROTOCOL_VERSION; }

    template <typename T>
    Blake3Writer& Append(const T& obj)
    {
        ::Serialize(*this, obj);
        return *this;
    }
    Blake3Writer& AppendBytes(const uint8_t* data, size_t len)
    {
        write(data, len);
        return *this;
    }
    Blake3Writer& AppendBytes(const std::vector<uint8_t>& bytes)
    {
        write(bytes.data(), bytes.size());
        return *this;
    }
    Blake3Writer& AppendCompactSize(uint64_t n)
    {
        PutCompactSize(*this, n);
        return *this;
    }
    // Non-negative values only; the encoding has no form for a negative one.
    Blake3Writer& AppendVarInt(int64_t n)
    {
        PutVarInt(*this, n);
        return *this;
    }

    // The 32-byte digest of everything written so far.
    mw::Hash Finish() const;

private:
    blake3_hasher m_hasher;
};

// BLAKE3 of one tag byte followed by the 32 bytes of a secret value.
mw::Hash HashTagged(uint8_t tag, const SecretKey& value);
