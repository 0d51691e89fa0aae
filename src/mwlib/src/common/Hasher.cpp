/*
 * Computes 32-byte BLAKE3 hashes, either in one call over a finished buffer or piece by piece
 * through a writer. Both ways wipe the hasher state and the local output buffer, since the input
 * may be a secret.
 */
#include <mw/common/Hasher.h>

#include <support/cleanse.h>

#include <array>

mw::Hash HashBytes(const uint8_t* data, size_t len)
{
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    // An empty vector may hand over a null pointer; skipping the update then still yields the
    // valid hash of empty input.
    if (len != 0) blake3_hasher_update(&hasher, data, len);
    std::array<uint8_t, 32> out;
    blake3_hasher_finalize(&hasher, out.data(), out.size());
    mw::Hash result(out);
    BigInt<32>::Wipe(out.data(), out.size());
    WipeMemory(&hasher, sizeof(hasher));
    return result;
}

mw::Hash HashBytes(const std::vector<uint8_t>& bytes)
{
    return HashBytes(bytes.data(), bytes.size());
}

mw::Hash HashSerialized(const Traits::ISerializable& obj)
{
    std::vector<uint8_t> bytes = obj.WriteTo();
    mw::Hash result = HashBytes(bytes);
    // The serialized form of a secret record holds the secret.
    WipeMemory(bytes.data(), bytes.size());
    return result;
}

mw::Hash HashSerialized(const BigInt<32>& value)
{
    return HashBytes(value.data(), value.size());
}

Blake3Writer::Blake3Writer()
{
    blake3_hasher_init(&m_hasher);
}

// The tag is the first byte hashed, so equal data under different tags gives unrelated hashes.
Blake3Writer::Blake3Writer(uint8_t tag) : Blake3Writer()
{
    blake3_hasher_update(&m_hasher, &tag, 1);
}

Blake3Writer::~Blake3Writer()
{
    WipeMemory(&m_hasher, sizeof(m_hasher));
}

void Blake3Writer::write(const void* data, size_t len)
{
    if (len != 0) blake3_hasher_update(&m_hasher, data, len);
}

// Finalizing leaves the hasher state unchanged, so more can be written afterwards and a later call
// covers the longer input.
mw::Hash Blake3Writer::Finish() const
{
    std::array<uint8_t, 32> out;
    blake3_hasher_finalize(&m_hasher, out.data(), out.size());
    mw::Hash result(out);
    BigInt<32>::Wipe(out.data(), out.size());
    return result;
}

// Hashes the tag byte followed by the raw key: with tag 2 that is 0x02 and then the key bytes,
// with no length in between.
mw::Hash HashTagged(uint8_t tag, const SecretKey& value)
{
    return Blake3Writer(tag).AppendBytes(value.data(), value.size()).Finish();
}
