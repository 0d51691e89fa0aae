// Eight-lane double SHA-256 of 64-byte messages with AVX2 (built with -mavx2).
#include <crypto/sha256_impl.h>

#include <cstdint>
#include <cstring>
#include <immintrin.h>

// Hashes eight 64-byte messages at once by giving each 32-bit element of an AVX2 register to one
// message. Gather loads one word of all eight messages, the rounds in the included lanes header
// run on those vectors, and Store scatters each state word to the eight digests. Messages sit in
// reverse element order, so the load and store sides must agree.
void StoreLanesBigEndian8(unsigned char* out, int offset, __m256i v);

namespace {

using V = __m256i;

inline V Bcast(uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
inline V Add2(V x, V y) { return _mm256_add_epi32(x, y); }
inline V Xor(V x, V y) { return _mm256_xor_si256(x, y); }
inline V Or(V x, V y) { return _mm256_or_si256(x, y); }
inline V And(V x, V y) { return _mm256_and_si256(x, y); }
template <int n>
inline V ShR(V x)
{
    return _mm256_srli_epi32(x, n);
}
template <int n>
inline V ShL(V x)
{
    return _mm256_slli_epi32(x, n);
}

// Copying through memcpy permits input at any alignment; the bytes stay in memory order until
// ByteSwapLanes reverses them.
inline int LoadWord(const unsigned char* p)
{
    int v;
    std::memcpy(&v, p, 4);
    return v;
}

inline V ByteSwapLanes(V v)
{
    // The shuffle works within each 128-bit half, so the same sixteen indices appear twice.
    const V mask = _mm256_set_epi32(0x0c0d0e0f, 0x08090a0b, 0x04050607, 0x00010203, 0x0c0d0e0f, 0x08090a0b,
                                    0x04050607, 0x00010203);
    return _mm256_shuffle_epi8(v, mask);
}

// Word w of the eight messages, message i in element 7 - i, each word big-endian.
inline V Gather(const unsigned char* in, int w)
{
    return ByteSwapLanes(_mm256_set_epi32(LoadWord(in + 4 * w), LoadWord(in + 64 + 4 * w), LoadWord(in + 128 + 4 * w),
                                          LoadWord(in + 192 + 4 * w), LoadWord(in + 256 + 4 * w),
                                          LoadWord(in + 320 + 4 * w), LoadWord(in + 384 + 4 * w),
                                          LoadWord(in + 448 + 4 * w)));
}

inline void Store(unsigned char* out, int offset, V v) { StoreLanesBigEndian8(out, offset, v); }

#include <crypto/sha256_lanes_impl.h>

} // namespace

// Byte-reverses each lane and stores lane 7 - i at out + offset + 32 i.
void StoreLanesBigEndian8(unsigned char* out, int offset, __m256i v)
{
    // The aligned store below requires this 32-byte alignment.
    alignas(32) unsigned char lanes[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), ByteSwapLanes(v));
    for (int i = 0; i < 8; ++i) std::memcpy(out + offset + 32 * i, lanes + 4 * (7 - i), 4);
}

void DoubleSha256x8Avx2(unsigned char* out, const unsigned char* in)
{
    DoubleSha256Lanes(out, in);
}
