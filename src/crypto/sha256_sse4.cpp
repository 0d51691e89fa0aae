// SHA-256 block transform with the message schedule in SSE registers and the rounds in
// general-purpose registers (built with -msse4.1, which brings SSSE3's PSHUFB/PALIGNR).
#include <crypto/sha256_impl.h>

#include <cstdint>
#include <immintrin.h>

namespace {

// n must be from 1 to 31: with 0 the left shift would be by 32, which is undefined.
inline uint32_t Rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Only d and h are written. The other six values merely change their letter in a round, which
// callers express by rotating the arguments instead of moving data.
inline void Round(uint32_t a, uint32_t b, uint32_t c, uint32_t& d, uint32_t e, uint32_t f, uint32_t g, uint32_t& h,
                  uint32_t wk)
{
    const uint32_t t1 = h + (Rotr32(e, 6) ^ Rotr32(e, 11) ^ Rotr32(e, 25)) + (g ^ (e & (f ^ g))) + wk;
    const uint32_t t2 = (Rotr32(a, 2) ^ Rotr32(a, 13) ^ Rotr32(a, 22)) + ((a & b) | (c & (a | b)));
    d += t1;
    h = t1 + t2;
}

template <int n>
inline __m128i Rotr(__m128i x)
{
    // SSE4.1 has no packed 32-bit rotate, so two opposite shifts are combined.
    return _mm_or_si128(_mm_srli_epi32(x, n), _mm_slli_epi32(x, 32 - n));
}

inline __m128i SmallSigma0(__m128i x) { return _mm_xor_si128(_mm_xor_si128(Rotr<7>(x), Rotr<18>(x)), _mm_srli_epi32(x, 3)); }
inline __m128i SmallSigma1(__m128i x) { return _mm_xor_si128(_mm_xor_si128(Rotr<17>(x), Rotr<19>(x)), _mm_srli_epi32(x, 10)); }

// The next four schedule words from the previous sixteen (x0 oldest).
inline __m128i NextWords(__m128i x0, __m128i x1, __m128i x2, __m128i x3)
{
    // The 4-byte alignr of x1 and x0 gives old words 1 to 4, the w[t-15] terms; the one of x3 and
    // x2 below gives words 9 to 12, the w[t-7] terms.
    __m128i w = _mm_add_epi32(x0, SmallSigma0(_mm_alignr_epi8(x1, x0, 4)));
    w = _mm_add_epi32(w, _mm_alignr_epi8(x3, x2, 4));
    // Words 0 and 1 take sigma1 of the last two old words; words 2 and 3 of the two new ones.
    w = _mm_add_epi32(w, SmallSigma1(_mm_srli_si128(x3, 8)));
    // The previous step added sigma1 of words 14 and 15 to lanes 0 and 1 and sigma1(0) = 0 to the
    // others. Lanes 0 and 1 are now final, so they can be shifted up to complete lanes 2 and 3;
    // swapping the two steps would use unfinished words.
    w = _mm_add_epi32(w, SmallSigma1(_mm_slli_si128(w, 8)));
    return w;
}

inline __m128i LoadK(int i)
{
    // Aligned load: i has to be a multiple of 4.
    return _mm_load_si128(reinterpret_cast<const __m128i*>(&sha256_internal::ROUND_CONSTANTS[i]));
}

// Uses the variables a to h of the enclosing function. The letters shift by one place per round,
// so after eight rounds every variable holds its own letter again and the macro can be repeated.
// It expands to several statements, so an unbraced if or loop would cover only the first.
#define ROUNDS8(wk)                                 \
    Round(a, b, c, d, e, f, g, h, (wk)[0]);         \
    Round(h, a, b, c, d, e, f, g, (wk)[1]);         \
    Round(g, h, a, b, c, d, e, f, (wk)[2]);         \
    Round(f, g, h, a, b, c, d, e, (wk)[3]);         \
    Round(e, f, g, h, a, b, c, d, (wk)[4]);         \
    Round(d, e, f, g, h, a, b, c, (wk)[5]);         \
    Round(c, d, e, f, g, h, a, b, (wk)[6]);         \
    Round(b, c, d, e, f, g, h, a, (wk)[7])

} // namespace

void Sha256BlockTransformSse4(uint32_t* state, const unsigned char* input, uint64_t blocks)
{
    if (blocks == 0) return;
    const __m128i byteswap = _mm_set_epi32(0x0c0d0e0f, 0x08090a0b, 0x04050607, 0x00010203);
    // The aligned stores below require the 16-byte alignment.
    alignas(16) uint32_t wk[16];
    while (blocks--) {
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        __m128i x0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input)), byteswap);
        __m128i x1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input + 16)), byteswap);
        __m128i x2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input + 32)), byteswap);
        __m128i x3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input + 48)), byteswap);
        // Rounds 0 to 47: three passes of 16, each preparing the next 16 words.
        for (int pass = 0; pass < 3; ++pass) {
            const int t = 16 * pass;
            // The sums for this pass must be stored before the registers are advanced. In pass 0,
            // wk receives words 0 to 15 while x0 to x3 move on to 16 to 31; after pass 2 they hold
            // 48 to 63.
            _mm_store_si128(reinterpret_cast<__m128i*>(wk), _mm_add_epi32(x0, LoadK(t)));
            _mm_store_si128(reinterpret_cast<__m128i*>(wk + 4), _mm_add_epi32(x1, LoadK(t + 4)));
            _mm_store_si128(reinterpret_cast<__m128i*>(wk + 8), _mm_add_epi32(x2, LoadK(t + 8)));
            _mm_store_si128(reinterpret_cast<__m128i*>(wk + 12), _mm_add_epi32(x3, LoadK(t + 12)));
            // Order matters: each call takes the registers just renewed, as x1 needs the new x0
            // for its w[t-2] terms.
            x0 = NextWords(x0, x1, x2, x3);
            x1 = NextWords(x1, x2, x3, x0);
            x2 = NextWords(x2, x3, x0, x1);
            x3 = NextWords(x3, x0, x1, x2);
            ROUNDS8(wk);
            ROUNDS8(wk + 8);
        }
        // Rounds 48 to 63: two passes of 8 with no further words.
        _mm_store_si128(reinterpret_cast<__m128i*>(wk), _mm_add_epi32(x0, LoadK(48)));
        _mm_store_si128(reinterpret_cast<__m128i*>(wk + 4), _mm_add_epi32(x1, LoadK(52)));
        ROUNDS8(wk);
        _mm_store_si128(reinterpret_cast<__m128i*>(wk + 8), _mm_add_epi32(x2, LoadK(56)));
        _mm_store_si128(reinterpret_cast<__m128i*>(wk + 12), _mm_add_epi32(x3, LoadK(60)));
        ROUNDS8(wk + 8);
        // Adds the block's result to the state it began with; the next iteration reloads its
        // working variables from here.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
        input += 64;
    }
}
