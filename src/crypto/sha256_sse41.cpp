// Four-lane double SHA-256 of 64-byte messages with SSE4.1 (built with -msse4.1).
#include <crypto/sha256_impl.h>

#include <cstdint>
#include <cstring>
#include <immintrin.h>

namespace {

using V = __m128i;

// The header included further down, inside this namespace, sees these vector helpers along with
// Gather and Store.
inline V Bcast(uint32_t x) { return _mm_set1_epi32(static_cast<int>(x)); }
inline V Add2(V x, V y) { return _mm_add_epi32(x, y); }
inline V Xor(V x, V y) { return _mm_xor_si128(x, y); }
inline V Or(V x, V y) { return _mm_or_si128(x, y); }
inline V And(V x, V y) { return _mm_and_si128(x, y); }
template <int n>
inline V ShR(V x)
{
    return _mm_srli_epi32(x, n);
}
template <int n>
inline V ShL(V x)
{
    return _mm_slli_epi32(x, n);
}

inline uint32_t LoadWord(const unsigned char* p)
{
    // Copying avoids any alignment demand on p. The word is in host order; Gather reverses its
    // bytes afterwards.
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Word w of the four messages, message i in element 3 - i, each word big-endian.
inline V Gather(const unsigned char* in, int w)
{
    const V mask = _mm_set_epi32(0x0c0d0e0f, 0x08090a0b, 0x04050607, 0x00010203);
    // Messages are 64 bytes apart: for w = 2 the offsets are 8, 72, 136 and 200, and message 0
    // lands in the top element.
    const V v = _mm_set_epi32(static_cast<int>(LoadWord(in + 4 * w)), static_cast<int>(LoadWord(in + 64 + 4 * w)),
                              static_cast<int>(LoadWord(in + 128 + 4 * w)), static_cast<int>(LoadWord(in + 192 + 4 * w)));
    return _mm_shuffle_epi8(v, mask);
}

// Byte-reverses each lane and stores lane 3 - i at out + offset + 32 i.
inline void Store(unsigned char* out, int offset, V v)
{
    const V mask = _mm_set_epi32(0x0c0d0e0f, 0x08090a0b, 0x04050607, 0x00010203);
    v = _mm_shuffle_epi8(v, mask);
    // Must mirror the lane order of Gather, or digests would go to the wrong message. Element 3 is
    // message 0: offset 4 writes at bytes 4, 36, 68 and 100.
    const uint32_t e3 = static_cast<uint32_t>(_mm_extract_epi32(v, 3));
    const uint32_t e2 = static_cast<uint32_t>(_mm_extract_epi32(v, 2));
    const uint32_t e1 = static_cast<uint32_t>(_mm_extract_epi32(v, 1));
    const uint32_t e0 = static_cast<uint32_t>(_mm_extract_epi32(v, 0));
    std::memcpy(out + offset, &e3, 4);
    std::memcpy(out + 32 + offset, &e2, 4);
    std::memcpy(out + 64 + offset, &e1, 4);
    std::memcpy(out + 96 + offset, &e0, 4);
}

#include <crypto/sha256_lanes_impl.h>

} // namespace

// Given the strides of Gather and Store, in spans four 64-byte messages and out four 32-byte
// digests.
void DoubleSha256x4Sse41(unsigned char* out, const unsigned char* in)
{
    DoubleSha256Lanes(out, in);
}
