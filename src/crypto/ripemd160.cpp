/*
 * Computes RIPEMD-160 by folding 64-byte blocks into a five-word state. Update hands the object's
 * buffer, byte count and state to the shared buffering code, which reaches Ripemd160Transform
 * through Compressor. Finish pads the tail by the same path and writes the state out as 20 bytes.
 * The transform runs two separate lines of 80 steps over one block and joins them at the end.
 * Padding changes the state, so Restart has to come before a new message.
 */
#include <crypto/ripemd160.h>

#include <crypto/common.h>
#include <crypto/hash_buffer.h>

#include <cstring>

namespace {

// n must lie in 1 to 31, because a shift by 32 - 0 is undefined for a 32-bit value. The steps
// below pass 5 to 15.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The five Boolean functions of the standard, numbered as its rounds.
template <int F>
inline uint32_t Fn(uint32_t x, uint32_t y, uint32_t z)
{
    if constexpr (F == 1) return x ^ y ^ z;
    // x selects bit by bit: a 1 takes the bit of y, a 0 the bit of z. With x = 1100, y = 1010 and
    // z = 0110 the result is 1010.
    if constexpr (F == 2) return (x & y) | (~x & z);
    if constexpr (F == 3) return (x | ~y) ^ z;
    // Here z is the selector: a 1 takes x, a 0 takes y. The same three inputs as for function 2
    // give 1100.
    if constexpr (F == 4) return (x & z) | (y & ~z);
    if constexpr (F == 5) return x ^ (y | ~z);
}

// One step of one line: a is replaced by a rotated sum plus e, c is rotated in place, and b, d and
// e are just read. The five values are not moved along afterwards; the caller shifts the argument
// list instead, so the variable passed here as e is the one the next step overwrites. Sums wrap
// modulo 2^32. k stays 0 in the rounds that add no constant.
template <int F, int S>
inline void Step(uint32_t& a, uint32_t b, uint32_t& c, uint32_t d, uint32_t e, uint32_t x, uint32_t k = 0)
{
    a = Rotl(a + Fn<F>(b, c, d) + x + k, S) + e;
    // Has to follow the sum above, which reads c before this rotation.
    c = Rotl(c, 10);
}

} // namespace

// Updates the five words of state in place from the 64 bytes at block. The steps of the two lines
// are interleaved, but neither line reads the other's variables until the final sums.
void Ripemd160Transform(uint32_t* state, const unsigned char* block)
{
    uint32_t w[16];
    // Words are little-endian: the bytes 01 02 03 04 become 0x04030201. The last read starts at
    // offset 60.
    for (int i = 0; i < 16; ++i) w[i] = ReadLE32(block + 4 * i);
    uint32_t aa = state[0], ab = state[1], ac = state[2], ad = state[3], ae = state[4];
    // Both lines start from the same chaining value; state itself stays untouched until the end,
    // since the final sums need the old words.
    uint32_t ba = aa, bb = ab, bc = ac, bd = ad, be = ae;

    // Left line (a*) and right line (b*), step by step.
    Step<1, 11>(aa, ab, ac, ad, ae, w[0]);
    // The right line takes the functions in reverse, 5 down to 1, with its own word order. In this
    // round the index grows by 9 modulo 16: 5, 14, 7, 0, 9 and on to 12, so each word is used
    // once.
    Step<5, 8>(ba, bb, bc, bd, be, w[5], 0x50a28be6ul);
    // The roles have moved by one name: ae is written now and ab is rotated. After five steps the
    // names are back where they began, as in the left step that takes w[5].
    Step<1, 14>(ae, aa, ab, ac, ad, w[1]);
    Step<5, 9>(be, ba, bb, bc, bd, w[14], 0x50a28be6ul);
    Step<1, 15>(ad, ae, aa, ab, ac, w[2]);
    Step<5, 9>(bd, be, ba, bb, bc, w[7], 0x50a28be6ul);
    Step<1, 12>(ac, ad, ae, aa, ab, w[3]);
    Step<5, 11>(bc, bd, be, ba, bb, w[0], 0x50a28be6ul);
    Step<1, 5>(ab, ac, ad, ae, aa, w[4]);
    Step<5, 13>(bb, bc, bd, be, ba, w[9], 0x50a28be6ul);
    Step<1, 8>(aa, ab, ac, ad, ae, w[5]);
    Step<5, 15>(ba, bb, bc, bd, be, w[2], 0x50a28be6ul);
    Step<1, 7>(ae, aa, ab, ac, ad, w[6]);
    Step<5, 15>(be, ba, bb, bc, bd, w[11], 0x50a28be6ul);
    Step<1, 9>(ad, ae, aa, ab, ac, w[7]);
    Step<5, 5>(bd, be, ba, bb, bc, w[4], 0x50a28be6ul);
    Step<1, 11>(ac, ad, ae, aa, ab, w[8]);
    Step<5, 7>(bc, bd, be, ba, bb, w[13], 0x50a28be6ul);
    Step<1, 13>(ab, ac, ad, ae, aa, w[9]);
    Step<5, 7>(bb, bc, bd, be, ba, w[6], 0x50a28be6ul);
    Step<1, 14>(aa, ab, ac, ad, ae, w[10]);
    Step<5, 8>(ba, bb, bc, bd, be, w[15], 0x50a28be6ul);
    Step<1, 15>(ae, aa, ab, ac, ad, w[11]);
    Step<5, 11>(be, ba, bb, bc, bd, w[8], 0x50a28be6ul);
    Step<1, 6>(ad, ae, aa, ab, ac, w[12]);
    Step<5, 14>(bd, be, ba, bb, bc, w[1], 0x50a28be6ul);
    Step<1, 7>(ac, ad, ae, aa, ab, w[13]);
    Step<5, 14>(bc, bd, be, ba, bb, w[10], 0x50a28be6ul);
    Step<1, 9>(ab, ac, ad, ae, aa, w[14]);
    Step<5, 12>(bb, bc, bd, be, ba, w[3], 0x50a28be6ul);
    Step<1, 8>(aa, ab, ac, ad, ae, w[15]);
    Step<5, 6>(ba, bb, bc, bd, be, w[12], 0x50a28be6ul);
    // Round 2 of the left line. Sixteen steps have moved the roles by 16 mod 5 = 1, so it opens on
    // ae instead of aa. The words are no longer taken in sequence, yet each still occurs once in
    // the round.
    Step<2, 7>(ae, aa, ab, ac, ad, w[7], 0x5a827999ul);
    // Round 2 of the right line uses function 4, where the left line uses function 2; the role
    // shift is the same on both sides.
    Step<4, 9>(be, ba, bb, bc, bd, w[6], 0x5c4dd124ul);
    Step<2, 6>(ad, ae, aa, ab, ac, w[4], 0x5a827999ul);
    Step<4, 13>(bd, be, ba, bb, bc, w[11], 0x5c4dd124ul);
    Step<2, 8>(ac, ad, ae, aa, ab, w[13], 0x5a827999ul);
    Step<4, 15>(bc, bd, be, ba, bb, w[3], 0x5c4dd124ul);
    Step<2, 13>(ab, ac, ad, ae, aa, w[1], 0x5a827999ul);
    Step<4, 7>(bb, bc, bd, be, ba, w[7], 0x5c4dd124ul);
    Step<2, 11>(aa, ab, ac, ad, ae, w[10], 0x5a827999ul);
    Step<4, 12>(ba, bb, bc, bd, be, w[0], 0x5c4dd124ul);
    Step<2, 9>(ae, aa, ab, ac, ad, w[6], 0x5a827999ul);
    Step<4, 8>(be, ba, bb, bc, bd, w[13], 0x5c4dd124ul);
    Step<2, 7>(ad, ae, aa, ab, ac, w[15], 0x5a827999ul);
    Step<4, 9>(bd, be, ba, bb, bc, w[5], 0x5c4dd124ul);
    Step<2, 15>(ac, ad, ae, aa, ab, w[3], 0x5a827999ul);
    Step<4, 11>(bc, bd, be, ba, bb, w[10], 0x5c4dd124ul);
    Step<2, 7>(ab, ac, ad, ae, aa, w[12], 0x5a827999ul);
    Step<4, 7>(bb, bc, bd, be, ba, w[14], 0x5c4dd124ul);
    Step<2, 12>(aa, ab, ac, ad, ae, w[0], 0x5a827999ul);
    Step<4, 7>(ba, bb, bc, bd, be, w[15], 0x5c4dd124ul);
    Step<2, 15>(ae, aa, ab, ac, ad, w[9], 0x5a827999ul);
    Step<4, 12>(be, ba, bb, bc, bd, w[8], 0x5c4dd124ul);
    Step<2, 9>(ad, ae, aa, ab, ac, w[5], 0x5a827999ul);
    Step<4, 7>(bd, be, ba, bb, bc, w[12], 0x5c4dd124ul);
    Step<2, 11>(ac, ad, ae, aa, ab, w[2], 0x5a827999ul);
    Step<4, 6>(bc, bd, be, ba, bb, w[4], 0x5c4dd124ul);
    Step<2, 7>(ab, ac, ad, ae, aa, w[14], 0x5a827999ul);
    Step<4, 15>(bb, bc, bd, be, ba, w[9], 0x5c4dd124ul);
    Step<2, 13>(aa, ab, ac, ad, ae, w[11], 0x5a827999ul);
    Step<4, 13>(ba, bb, bc, bd, be, w[1], 0x5c4dd124ul);
    Step<2, 12>(ae, aa, ab, ac, ad, w[8], 0x5a827999ul);
    Step<4, 11>(be, ba, bb, bc, bd, w[2], 0x5c4dd124ul);
    // Round 3 is the middle one, so both lines use function 3 and differ in constant, word order
    // and rotation. The roles now stand at 32 mod 5 = 2, which makes ad the first target.
    Step<3, 11>(ad, ae, aa, ab, ac, w[3], 0x6ed9eba1ul);
    Step<3, 9>(bd, be, ba, bb, bc, w[15], 0x6d703ef3ul);
    Step<3, 13>(ac, ad, ae, aa, ab, w[10], 0x6ed9eba1ul);
    Step<3, 7>(bc, bd, be, ba, bb, w[5], 0x6d703ef3ul);
    Step<3, 6>(ab, ac, ad, ae, aa, w[14], 0x6ed9eba1ul);
    Step<3, 15>(bb, bc, bd, be, ba, w[1], 0x6d703ef3ul);
    Step<3, 7>(aa, ab, ac, ad, ae, w[4], 0x6ed9eba1ul);
    Step<3, 11>(ba, bb, bc, bd, be, w[3], 0x6d703ef3ul);
    Step<3, 14>(ae, aa, ab, ac, ad, w[9], 0x6ed9eba1ul);
    Step<3, 8>(be, ba, bb, bc, bd, w[7], 0x6d703ef3ul);
    Step<3, 9>(ad, ae, aa, ab, ac, w[15], 0x6ed9eba1ul);
    Step<3, 6>(bd, be, ba, bb, bc, w[14], 0x6d703ef3ul);
    Step<3, 13>(ac, ad, ae, aa, ab, w[8], 0x6ed9eba1ul);
    Step<3, 6>(bc, bd, be, ba, bb, w[6], 0x6d703ef3ul);
    Step<3, 15>(ab, ac, ad, ae, aa, w[1], 0x6ed9eba1ul);
    Step<3, 14>(bb, bc, bd, be, ba, w[9], 0x6d703ef3ul);
    Step<3, 14>(aa, ab, ac, ad, ae, w[2], 0x6ed9eba1ul);
    Step<3, 12>(ba, bb, bc, bd, be, w[11], 0x6d703ef3ul);
    Step<3, 8>(ae, aa, ab, ac, ad, w[7], 0x6ed9eba1ul);
    Step<3, 13>(be, ba, bb, bc, bd, w[8], 0x6d703ef3ul);
    Step<3, 13>(ad, ae, aa, ab, ac, w[0], 0x6ed9eba1ul);
    Step<3, 5>(bd, be, ba, bb, bc, w[12], 0x6d703ef3ul);
    Step<3, 6>(ac, ad, ae, aa, ab, w[6], 0x6ed9eba1ul);
    Step<3, 14>(bc, bd, be, ba, bb, w[2], 0x6d703ef3ul);
    Step<3, 5>(ab, ac, ad, ae, aa, w[13], 0x6ed9eba1ul);
    Step<3, 13>(bb, bc, bd, be, ba, w[10], 0x6d703ef3ul);
    Step<3, 12>(aa, ab, ac, ad, ae, w[11], 0x6ed9eba1ul);
    Step<3, 13>(ba, bb, bc, bd, be, w[0], 0x6d703ef3ul);
    Step<3, 7>(ae, aa, ab, ac, ad, w[5], 0x6ed9eba1ul);
    Step<3, 7>(be, ba, bb, bc, bd, w[4], 0x6d703ef3ul);
    Step<3, 5>(ad, ae, aa, ab, ac, w[12], 0x6ed9eba1ul);
    Step<3, 5>(bd, be, ba, bb, bc, w[13], 0x6d703ef3ul);
    // Round 4 mirrors round 2: function 4 is on the left and function 2 on the right. It opens on
    // ac, because 48 mod 5 = 3.
    Step<4, 11>(ac, ad, ae, aa, ab, w[1], 0x8f1bbcdcul);
    Step<2, 15>(bc, bd, be, ba, bb, w[8], 0x7a6d76e9ul);
    Step<4, 12>(ab, ac, ad, ae, aa, w[9], 0x8f1bbcdcul);
    Step<2, 5>(bb, bc, bd, be, ba, w[6], 0x7a6d76e9ul);
    Step<4, 14>(aa, ab, ac, ad, ae, w[11], 0x8f1bbcdcul);
    Step<2, 8>(ba, bb, bc, bd, be, w[4], 0x7a6d76e9ul);
    Step<4, 15>(ae, aa, ab, ac, ad, w[10], 0x8f1bbcdcul);
    Step<2, 11>(be, ba, bb, bc, bd, w[1], 0x7a6d76e9ul);
    Step<4, 14>(ad, ae, aa, ab, ac, w[0], 0x8f1bbcdcul);
    Step<2, 14>(bd, be, ba, bb, bc, w[3], 0x7a6d76e9ul);
    Step<4, 15>(ac, ad, ae, aa, ab, w[8], 0x8f1bbcdcul);
    Step<2, 14>(bc, bd, be, ba, bb, w[11], 0x7a6d76e9ul);
    Step<4, 9>(ab, ac, ad, ae, aa, w[12], 0x8f1bbcdcul);
    Step<2, 6>(bb, bc, bd, be, ba, w[15], 0x7a6d76e9ul);
    Step<4, 8>(aa, ab, ac, ad, ae, w[4], 0x8f1bbcdcul);
    Step<2, 14>(ba, bb, bc, bd, be, w[0], 0x7a6d76e9ul);
    Step<4, 9>(ae, aa, ab, ac, ad, w[13], 0x8f1bbcdcul);
    Step<2, 6>(be, ba, bb, bc, bd, w[5], 0x7a6d76e9ul);
    Step<4, 14>(ad, ae, aa, ab, ac, w[3], 0x8f1bbcdcul);
    Step<2, 9>(bd, be, ba, bb, bc, w[12], 0x7a6d76e9ul);
    Step<4, 5>(ac, ad, ae, aa, ab, w[7], 0x8f1bbcdcul);
    Step<2, 12>(bc, bd, be, ba, bb, w[2], 0x7a6d76e9ul);
    Step<4, 6>(ab, ac, ad, ae, aa, w[15], 0x8f1bbcdcul);
    Step<2, 9>(bb, bc, bd, be, ba, w[13], 0x7a6d76e9ul);
    Step<4, 8>(aa, ab, ac, ad, ae, w[14], 0x8f1bbcdcul);
    Step<2, 12>(ba, bb, bc, bd, be, w[9], 0x7a6d76e9ul);
    Step<4, 6>(ae, aa, ab, ac, ad, w[5], 0x8f1bbcdcul);
    Step<2, 5>(be, ba, bb, bc, bd, w[7], 0x7a6d76e9ul);
    Step<4, 5>(ad, ae, aa, ab, ac, w[6], 0x8f1bbcdcul);
    Step<2, 15>(bd, be, ba, bb, bc, w[10], 0x7a6d76e9ul);
    Step<4, 12>(ac, ad, ae, aa, ab, w[2], 0x8f1bbcdcul);
    Step<2, 8>(bc, bd, be, ba, bb, w[14], 0x7a6d76e9ul);
    // Round 5 mirrors round 1: the left line uses function 5 with a constant, and the right line
    // function 1 with k left at 0. It opens on ab, because 64 mod 5 = 4.
    Step<5, 9>(ab, ac, ad, ae, aa, w[4], 0xa953fd4eul);
    Step<1, 8>(bb, bc, bd, be, ba, w[12]);
    Step<5, 15>(aa, ab, ac, ad, ae, w[0], 0xa953fd4eul);
    Step<1, 5>(ba, bb, bc, bd, be, w[15]);
    Step<5, 5>(ae, aa, ab, ac, ad, w[5], 0xa953fd4eul);
    Step<1, 12>(be, ba, bb, bc, bd, w[10]);
    Step<5, 11>(ad, ae, aa, ab, ac, w[9], 0xa953fd4eul);
    Step<1, 9>(bd, be, ba, bb, bc, w[4]);
    Step<5, 6>(ac, ad, ae, aa, ab, w[7], 0xa953fd4eul);
    Step<1, 12>(bc, bd, be, ba, bb, w[1]);
    Step<5, 8>(ab, ac, ad, ae, aa, w[12], 0xa953fd4eul);
    Step<1, 5>(bb, bc, bd, be, ba, w[5]);
    Step<5, 13>(aa, ab, ac, ad, ae, w[2], 0xa953fd4eul);
    Step<1, 14>(ba, bb, bc, bd, be, w[8]);
    Step<5, 12>(ae, aa, ab, ac, ad, w[10], 0xa953fd4eul);
    Step<1, 6>(be, ba, bb, bc, bd, w[7]);
    Step<5, 5>(ad, ae, aa, ab, ac, w[14], 0xa953fd4eul);
    Step<1, 8>(bd, be, ba, bb, bc, w[6]);
    Step<5, 12>(ac, ad, ae, aa, ab, w[1], 0xa953fd4eul);
    Step<1, 13>(bc, bd, be, ba, bb, w[2]);
    Step<5, 13>(ab, ac, ad, ae, aa, w[3], 0xa953fd4eul);
    Step<1, 6>(bb, bc, bd, be, ba, w[13]);
    Step<5, 14>(aa, ab, ac, ad, ae, w[8], 0xa953fd4eul);
    Step<1, 5>(ba, bb, bc, bd, be, w[14]);
    Step<5, 11>(ae, aa, ab, ac, ad, w[11], 0xa953fd4eul);
    Step<1, 15>(be, ba, bb, bc, bd, w[0]);
    Step<5, 8>(ad, ae, aa, ab, ac, w[6], 0xa953fd4eul);
    Step<1, 13>(bd, be, ba, bb, bc, w[3]);
    Step<5, 5>(ac, ad, ae, aa, ab, w[15], 0xa953fd4eul);
    Step<1, 11>(bc, bd, be, ba, bb, w[9]);
    Step<5, 6>(ab, ac, ad, ae, aa, w[13], 0xa953fd4eul);
    // Last of the 80 steps. As 80 is a multiple of 5, each name again matches its state index,
    // which the sums below depend on.
    Step<1, 11>(bb, bc, bd, be, ba, w[11]);

    // New word i is old word i+1 plus left word i+2 plus right word i+3, indices modulo 5: word 0
    // takes state[1], ac and bd. It waits in t because the sum for state[4] still reads the old
    // state[0].
    const uint32_t t = state[1] + ac + bd;
    state[1] = state[2] + ad + be;
    state[2] = state[3] + ae + ba;
    state[3] = state[4] + aa + bb;
    state[4] = state[0] + ab + bc;
    state[0] = t;
}

namespace {
using Compressor = hash_buffer::OneBlockAtATime<64, uint32_t, Ripemd160Transform>;
} // namespace

Ripemd160Hasher::Ripemd160Hasher() : m_byte_count(0)
{
    Restart();
}

// Puts back the starting state and a zero count, so one object can hash several messages in turn.
// The bytes in m_buffer are left as they are.
Ripemd160Hasher& Ripemd160Hasher::Restart()
{
    m_state[0] = 0x67452301ul;
    m_state[1] = 0xefcdab89ul;
    m_state[2] = 0x98badcfeul;
    m_state[3] = 0x10325476ul;
    m_state[4] = 0xc3d2e1f0ul;
    m_byte_count = 0;
    return *this;
}

Ripemd160Hasher& Ripemd160Hasher::Update(const unsigned char* data, uint64_t length)
{
    // Compressor wraps m_state, so blocks completed by this call are folded straight into the
    // object.
    hash_buffer::Update(m_buffer, m_byte_count, data, length, Compressor{m_state});
    return *this;
}

void Ripemd160Hasher::Finish(unsigned char out[OUTPUT_SIZE])
{
    // The template arguments give a 64-byte block and an 8-byte length field in little-endian
    // order, where SHA-1 and SHA-256 use big-endian.
    hash_buffer::Pad<64, 8, std::endian::little>(m_buffer, m_byte_count, Compressor{m_state});
    // Five words of 4 bytes fill the 20 output bytes, in the same byte order as the input words.
    for (int i = 0; i < 5; ++i) WriteLE32(out + 4 * i, m_state[i]);
}
