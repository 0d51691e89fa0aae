// Byte-order helpers for the hash and cipher code: unaligned reads and writes of
// little- and big-endian words through memcpy, which compilers turn into plain loads.
#ifndef TVR_CRYPTO_COMMON_H
#define TVR_CRYPTO_COMMON_H

#include <bit>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "the hash code assumes a little-endian host");

inline uint32_t ReadLE32(const unsigned char* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline uint64_t ReadLE64(const unsigned char* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline void WriteLE32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void WriteLE64(unsigned char* p, uint64_t v) { std::memcpy(p, &v, 8); }

inline uint32_t ReadBE32(const unsigned char* p) { return __builtin_bswap32(ReadLE32(p)); }
inline uint64_t ReadBE64(const unsigned char* p) { return __builtin_bswap64(ReadLE64(p)); }
inline void WriteBE32(unsigned char* p, uint32_t v) { WriteLE32(p, __builtin_bswap32(v)); }
inline void WriteBE64(unsigned char* p, uint64_t v) { WriteLE64(p, __builtin_bswap64(v)); }

#endif // TVR_CRYPTO_COMMON_H
