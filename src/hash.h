// Hash writers for serialization and the small hash helpers: double SHA-256 of what is
// serialized, BIP340 tagged-hash writers, MurmurHash3, the BIP32 child hash and the
// SHA-256 of a 256-bit value.
#ifndef TVR_HASH_H
#define TVR_HASH_H

#include <crypto/sha256.h>
#include <serialize.h>
#include <uint256.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// A serialization sink that feeds every byte to one SHA-256 state. Digest gives the
// double SHA-256 of everything written; the writer is a plain value, so a copy carries
// the hashing state with it.
class DoubleSha256Writer
{
    Sha256Hasher m_hasher;
    int nType;
    int nVersion;

public:
    DoubleSha256Writer(int type, int version) : nType{type}, nVersion{version} {}

    int GetType() const { return nType; }
    int GetVersion() const { return nVersion; }

    void write(const void* data, size_t len)
    {
        m_hasher.Update(static_cast<const unsigned char*>(data), len);
    }

    // SHA-256 of the SHA-256 of all bytes written. Finishes the state: write no more.
    uint256 Digest();
    // The single SHA-256 of all bytes written (the tagged-hash result). Finishes the state.
    uint256 Sha256Digest();

    Sha256Hasher& Hasher() { return m_hasher; }

    template <typename T>
    DoubleSha256Writer& operator<<(const T& obj)
    {
        Serialize(*this, obj);
        return *this;
    }
};

// Double SHA-256 of a byte string (wallet key checksums among others).
uint256 DoubleSha256OfBytes(std::span<const unsigned char> bytes);

// Double SHA-256 of an object's serialization under the given type and version.
template <typename T>
uint256 DoubleSha256OfObject(const T& obj, int type, int version)
{
    DoubleSha256Writer w(type, version);
    Serialize(w, obj);
    return w.Digest();
}

// A writer (type 4, version 0) that has already absorbed SHA-256(tag) twice: the single
// SHA-256 of what is written next is the BIP340 tagged hash. Users work on copies.
DoubleSha256Writer MakeTaggedHashWriter(const std::string& tag);

// The single SHA-256 of the 32 bytes of a value.
uint256 Sha256OfUint256(const uint256& value);

// MurmurHash3, x86 32-bit variant.
uint32_t Murmur3Hash32(uint32_t seed, std::span<const unsigned char> data);

// The BIP32 child derivation hash: HMAC-SHA512 keyed with the chain code over the header
// byte, the 32 data bytes and the child number big-endian.
void Bip32ChildHash(const unsigned char chain_code[32], uint32_t child, unsigned char header,
                    const unsigned char data[32], unsigned char output[64]);

#endif // TVR_HASH_H
