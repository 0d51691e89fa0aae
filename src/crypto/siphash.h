// SipHash-2-4, a keyed 64-bit hash: the general hasher and the fixed-shape hashes of
// 256-bit values that the salted outpoint hash maps use.
#ifndef TVR_CRYPTO_SIPHASH_H
#define TVR_CRYPTO_SIPHASH_H

#include <cstddef>
#include <cstdint>
#include <span>

class SipHasher
{
public:
    // The 128-bit key is k0 little-endian followed by k1 little-endian.
    SipHasher(uint64_t k0, uint64_t k1);
    // Feeds one whole 8-byte block; only valid on a block boundary.
    SipHasher& UpdateWord(uint64_t word);
    SipHasher& Update(const unsigned char* data, size_t length);
    // The hash of everything fed so far; the hasher can be fed further afterwards.
    uint64_t Finish() const;

private:
    uint64_t m_state[4];
    uint64_t m_pending;
    uint8_t m_count; // bytes fed, modulo 256: all of the length that SipHash uses
};

// SipHash-2-4 of the 32 bytes of a 256-bit value.
uint64_t SipHash24OfHash(uint64_t k0, uint64_t k1, std::span<const unsigned char, 32> value);
// SipHash-2-4 of the 32 bytes of a 256-bit value followed by extra, little-endian (36 bytes).
uint64_t SipHash24OfHashAndIndex(uint64_t k0, uint64_t k1, std::span<const unsigned char, 32> value, uint32_t extra);

#endif // TVR_CRYPTO_SIPHASH_H
