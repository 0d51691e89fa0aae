// SHA-256 with the x86 SHA extensions (built with -msse4.1 -msha). The state is held in
// the two-register order the instructions use: ABEF and CDGH.
#include <crypto/sha256_impl.h>

#include <cstdint>
#include <immintrin.h>

using sha256_internal::DIGEST_BLOCK_TAIL;
using sha256_internal::PADDING_64_ROUND_INPUTS;
using sha256_internal::ROUND_CONSTANTS;

namespace {

// Reverses the bytes inside each 32-bit lane and leaves the lanes in place: index bytes 03 02 01
// 00 come first, so message bytes 00 01 02 03 load as the word 0x00010203 in lane 0.
inline __m128i ByteSwapMask() { return _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL); }

inline __m128i LoadMessage(const unsigned char* p)
{
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), ByteSwapMask());
}

// The load is the aligned form, so i must be a multiple of 4 to stay on a 16-byte boundary of the
// table.
inline __m128i K4(int i) { return _mm_load_si128(reinterpret_cast<const __m128i*>(&ROUND_CONSTANTS[i])); }

// Takes words lowest lane first, the reverse of the argument order of _mm_set_epi32, so w0 lines
// up with the first word of a register loaded from memory.
inline __m128i Const4(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3)
{
    return _mm_set_epi32(static_cast<int>(w3), static_cast<int>(w2), static_cast<int>(w1), static_cast<int>(w0));
}

// Four rounds with the message words plus round constants in wk.
inline void QuadRound(__m128i& abef, __m128i& cdgh, __m128i wk)
{
    // Each instruction does two rounds with the low two words of wk and returns the new ABEF; the
    // old ABEF is by definition the new CDGH. So the first result goes into cdgh and the names are
    // swapped for a moment; the second call, fed words 2 and 3 by the 0x0e shuffle, swaps them
    // back.
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0e));
}

// The next four schedule words; m0 holds the oldest four and receives the new ones.
inline void NextWords(__m128i& m0, __m128i m1, __m128i m2, __m128i m3)
{
    // For new words 16 to 19, msg1 yields w[t-16] + sigma0(w[t-15]) from m0 and m1. The 4-byte
    // alignr picks w9 to w12, the w[t-7] terms, out of m2 and m3. msg2 must come last: it adds
    // sigma1(w[t-2]), and words 18 and 19 depend on the 16 and 17 it has just finished.
    m0 = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(m0, m1), _mm_alignr_epi8(m3, m2, 4)), m3);
}

// 64 rounds of one block given as four message registers.
inline void CompressWords(__m128i& abef, __m128i& cdgh, __m128i m0, __m128i m1, __m128i m2, __m128i m3)
{
    // Rounds 0 to 15 use the message words themselves, so no schedule step comes before them.
    QuadRound(abef, cdgh, _mm_add_epi32(m0, K4(0)));
    QuadRound(abef, cdgh, _mm_add_epi32(m1, K4(4)));
    QuadRound(abef, cdgh, _mm_add_epi32(m2, K4(8)));
    QuadRound(abef, cdgh, _mm_add_epi32(m3, K4(12)));
    // The registers form a ring: each NextWords overwrites the oldest one, and the argument order
    // shifts by one to match. With i = 16, m0 becomes words 16 to 19 and m3 becomes 28 to 31,
    // after which m0 is the oldest again for the next pass.
    for (int i = 16; i < 64; i += 16) {
        NextWords(m0, m1, m2, m3);
        QuadRound(abef, cdgh, _mm_add_epi32(m0, K4(i)));
        NextWords(m1, m2, m3, m0);
        QuadRound(abef, cdgh, _mm_add_epi32(m1, K4(i + 4)));
        NextWords(m2, m3, m0, m1);
        QuadRound(abef, cdgh, _mm_add_epi32(m2, K4(i + 8)));
        NextWords(m3, m0, m1, m2);
        QuadRound(abef, cdgh, _mm_add_epi32(m3, K4(i + 12)));
    }
}

// Eight-word order (ABCD, EFGH) to the two-register order, and back.
inline void ToRegisterOrder(__m128i abcd, __m128i efgh, __m128i& abef, __m128i& cdgh)
{
    // Lanes from low to high: abcd becomes b a d c and efgh becomes h g f e. The alignr then joins
    // f e with b a, and the blend joins h g with d c, so A and C end in the top lanes as the round
    // instruction expects.
    const __m128i cdab = _mm_shuffle_epi32(abcd, 0xb1);
    const __m128i hgfe = _mm_shuffle_epi32(efgh, 0x1b);
    abef = _mm_alignr_epi8(cdab, hgfe, 8);
    cdgh = _mm_blend_epi16(hgfe, cdab, 0xf0);
}

inline void ToWordOrder(__m128i abef, __m128i cdgh, __m128i& abcd, __m128i& efgh)
{
    // Inverse of ToRegisterOrder: the shuffles give a b e f and g h c d from the low lane up, and
    // the blend and alignr pair the halves into a b c d and e f g h.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
    abcd = _mm_blend_epi16(feba, dchg, 0xf0);
    efgh = _mm_alignr_epi8(dchg, feba, 8);
}

inline void InitialState(__m128i& abef, __m128i& cdgh)
{
    const uint32_t* h = sha256_internal::INITIAL_STATE;
    // Const4 takes the lowest lane first, so A goes last; this is the same layout ToRegisterOrder
    // produces.
    abef = Const4(h[5], h[4], h[1], h[0]);
    cdgh = Const4(h[7], h[6], h[3], h[2]);
}

// The padding block of a 64-byte message: every group of round inputs is a constant.
inline __m128i PaddingInputs(int i)
{
    // The entries already include the round constants, so they go straight to QuadRound without K4
    // or NextWords. i may be at most 60, since four entries are read.
    const uint32_t* v = PADDING_64_ROUND_INPUTS.v;
    return Const4(v[i], v[i + 1], v[i + 2], v[i + 3]);
}

} // namespace

void Sha256BlockTransformShaNi(uint32_t* state, const unsigned char* input, uint64_t blocks)
{
    __m128i abef, cdgh;
    // The state stays in register order across all blocks and is converted only here and after the
    // loop. With blocks equal to 0 it is converted back and stored unchanged. Neither state nor
    // input needs alignment.
    ToRegisterOrder(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), abef, cdgh);
    while (blocks--) {
        // The state before the block is added back after its 64 rounds, and that sum is the
        // chaining value for the next block.
        const __m128i abef_saved = abef, cdgh_saved = cdgh;
        CompressWords(abef, cdgh, LoadMessage(input), LoadMessage(input + 16), LoadMessage(input + 32),
                      LoadMessage(input + 48));
        abef = _mm_add_epi32(abef, abef_saved);
        cdgh = _mm_add_epi32(cdgh, cdgh_saved);
        input += 64;
    }
    __m128i abcd, efgh;
    ToWordOrder(abef, cdgh, abcd, efgh);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), abcd);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), efgh);
}

// Reads 128 bytes, two independent 64-byte messages, and writes two 32-byte digests in the same
// order. The a and b registers never mix, so the paired calls can overlap in the processor.
void DoubleSha256x2ShaNi(unsigned char* output, const unsigned char* input)
{
    // Both inputs are read before anything is written, so output may equal input.
    const __m128i a0 = LoadMessage(input), a1 = LoadMessage(input + 16);
    const __m128i a2 = LoadMessage(input + 32), a3 = LoadMessage(input + 48);
    const __m128i b0 = LoadMessage(input + 64), b1 = LoadMessage(input + 80);
    const __m128i b2 = LoadMessage(input + 96), b3 = LoadMessage(input + 112);

    // Kept unmodified to the end: both hashes start from it, and it is added back after each of
    // their first blocks.
    __m128i init_abef, init_cdgh;
    InitialState(init_abef, init_cdgh);

    // First hash, block one: the two messages.
    __m128i abef_a = init_abef, cdgh_a = init_cdgh, abef_b = init_abef, cdgh_b = init_cdgh;
    CompressWords(abef_a, cdgh_a, a0, a1, a2, a3);
    CompressWords(abef_b, cdgh_b, b0, b1, b2, b3);
    abef_a = _mm_add_epi32(abef_a, init_abef);
    cdgh_a = _mm_add_epi32(cdgh_a, init_cdgh);
    abef_b = _mm_add_epi32(abef_b, init_abef);
    cdgh_b = _mm_add_epi32(cdgh_b, init_cdgh);

    // First hash, block two: the constant padding block, round inputs precomputed.
    const __m128i mid_abef_a = abef_a, mid_cdgh_a = cdgh_a, mid_abef_b = abef_b, mid_cdgh_b = cdgh_b;
    for (int i = 0; i < 64; i += 4) {
        const __m128i wk = PaddingInputs(i);
        QuadRound(abef_a, cdgh_a, wk);
        QuadRound(abef_b, cdgh_b, wk);
    }
    // The padding block continues from block one, so the value added back is the mid state, not
    // the initial one.
    abef_a = _mm_add_epi32(abef_a, mid_abef_a);
    cdgh_a = _mm_add_epi32(cdgh_a, mid_cdgh_a);
    abef_b = _mm_add_epi32(abef_b, mid_abef_b);
    cdgh_b = _mm_add_epi32(cdgh_b, mid_cdgh_b);

    // Second hash: the digest as words 0 to 7, constant words 8 to 15.
    __m128i da0, da1, db0, db1;
    // The digest stays as integer words, which is the form LoadMessage would give, so no byte swap
    // is needed between the two hashes.
    ToWordOrder(abef_a, cdgh_a, da0, da1);
    ToWordOrder(abef_b, cdgh_b, db0, db1);
    // The tail is needed in two forms: plain here, because NextWords derives later words from it,
    // and with round constants added below for rounds 8 to 15.
    const __m128i tail0 = Const4(DIGEST_BLOCK_TAIL[0], DIGEST_BLOCK_TAIL[1], DIGEST_BLOCK_TAIL[2], DIGEST_BLOCK_TAIL[3]);
    const __m128i tail1 = Const4(DIGEST_BLOCK_TAIL[4], DIGEST_BLOCK_TAIL[5], DIGEST_BLOCK_TAIL[6], DIGEST_BLOCK_TAIL[7]);
    const __m128i tail0_wk = Const4(DIGEST_BLOCK_TAIL[0] + ROUND_CONSTANTS[8], DIGEST_BLOCK_TAIL[1] + ROUND_CONSTANTS[9],
                                    DIGEST_BLOCK_TAIL[2] + ROUND_CONSTANTS[10], DIGEST_BLOCK_TAIL[3] + ROUND_CONSTANTS[11]);
    const __m128i tail1_wk =
        Const4(DIGEST_BLOCK_TAIL[4] + ROUND_CONSTANTS[12], DIGEST_BLOCK_TAIL[5] + ROUND_CONSTANTS[13],
               DIGEST_BLOCK_TAIL[6] + ROUND_CONSTANTS[14], DIGEST_BLOCK_TAIL[7] + ROUND_CONSTANTS[15]);

    // The second hash is a new message, so it restarts from the initial state instead of chaining.
    abef_a = init_abef, cdgh_a = init_cdgh, abef_b = init_abef, cdgh_b = init_cdgh;
    __m128i ma0 = da0, ma1 = da1, ma2 = tail0, ma3 = tail1;
    __m128i mb0 = db0, mb1 = db1, mb2 = tail0, mb3 = tail1;
    QuadRound(abef_a, cdgh_a, _mm_add_epi32(ma0, K4(0)));
    QuadRound(abef_b, cdgh_b, _mm_add_epi32(mb0, K4(0)));
    QuadRound(abef_a, cdgh_a, _mm_add_epi32(ma1, K4(4)));
    QuadRound(abef_b, cdgh_b, _mm_add_epi32(mb1, K4(4)));
    QuadRound(abef_a, cdgh_a, tail0_wk);
    QuadRound(abef_b, cdgh_b, tail0_wk);
    QuadRound(abef_a, cdgh_a, tail1_wk);
    QuadRound(abef_b, cdgh_b, tail1_wk);
    // Same register ring as in CompressWords, run for both messages in step. The a and b tails
    // start equal but are overwritten separately.
    for (int i = 16; i < 64; i += 16) {
        NextWords(ma0, ma1, ma2, ma3);
        NextWords(mb0, mb1, mb2, mb3);
        QuadRound(abef_a, cdgh_a, _mm_add_epi32(ma0, K4(i)));
        QuadRound(abef_b, cdgh_b, _mm_add_epi32(mb0, K4(i)));
        NextWords(ma1, ma2, ma3, ma0);
        NextWords(mb1, mb2, mb3, mb0);
        QuadRound(abef_a, cdgh_a, _mm_add_epi32(ma1, K4(i + 4)));
        QuadRound(abef_b, cdgh_b, _mm_add_epi32(mb1, K4(i + 4)));
        NextWords(ma2, ma3, ma0, ma1);
        NextWords(mb2, mb3, mb0, mb1);
        QuadRound(abef_a, cdgh_a, _mm_add_epi32(ma2, K4(i + 8)));
        QuadRound(abef_b, cdgh_b, _mm_add_epi32(mb2, K4(i + 8)));
        NextWords(ma3, ma0, ma1, ma2);
        NextWords(mb3, mb0, mb1, mb2);
        QuadRound(abef_a, cdgh_a, _mm_add_epi32(ma3, K4(i + 12)));
        QuadRound(abef_b, cdgh_b, _mm_add_epi32(mb3, K4(i + 12)));
    }
    abef_a = _mm_add_epi32(abef_a, init_abef);
    cdgh_a = _mm_add_epi32(cdgh_a, init_cdgh);
    abef_b = _mm_add_epi32(abef_b, init_abef);
    cdgh_b = _mm_add_epi32(cdgh_b, init_cdgh);

    __m128i ra0, ra1, rb0, rb1;
    ToWordOrder(abef_a, cdgh_a, ra0, ra1);
    ToWordOrder(abef_b, cdgh_b, rb0, rb1);
    // Digest words are written big-endian, so each lane is byte-reversed before its store.
    const __m128i swap = ByteSwapMask();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output), _mm_shuffle_epi8(ra0, swap));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output + 16), _mm_shuffle_epi8(ra1, swap));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output + 32), _mm_shuffle_epi8(rb0, swap));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output + 48), _mm_shuffle_epi8(rb1, swap));
}
