/*
 * Computes SHA-1 by folding 64-byte blocks into a five-word state. Update and Finish pass the
 * object's buffer, count and state to the shared buffering code, which calls Sha1Transform through
 * Compressor. The transform takes 80 steps over a 16-word window that is expanded in place. Call
 * Restart before hashing another message with the same object.
 */
#include <crypto/sha1.h>

#include <crypto/common.h>
#include <crypto/hash_buffer.h>

#include <cstring>

namespace {

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Selects c where b has a 1 and d where it has a 0, without needing a NOT.
inline uint32_t F1(uint32_t b, uint32_t c, uint32_t d) { return d ^ (b & (c ^ d)); }
inline uint32_t F2(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
inline uint32_t F3(uint32_t b, uint32_t c, uint32_t d) { return (b & c) | (d & (b | c)); }

constexpr uint32_t K1 = 0x5a827999ul, K2 = 0x6ed9eba1ul, K3 = 0x8f1bbcdcul, K4 = 0xca62c1d6ul;

// One step; the caller rotates the roles of the five variables.
inline void Step(uint32_t a, uint32_t& b, uint32_t e_in, uint32_t& e, uint32_t f, uint32_t k, uint32_t w)
{
    e = e_in + Rotl(a, 5) + f + k + w;
    b = Rotl(b, 30);
}

inline uint32_t Expand(uint32_t* w, int i)
{
    // The slots are words i-3, i-8, i-14 and i-16 modulo 16. For i = 16 that is w[13], w[8], w[2]
    // and w[0], and w[0] is overwritten, so calls must run once per step in rising order.
    w[i & 15] = Rotl(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
    return w[i & 15];
}

// Five steps bring the names a to e back to their own roles, so the macro can repeat in a loop.
#define SHA1_STEP5(F, K, WORD)                                      \
    Step(a, b, e, e, F(b, c, d), K, WORD(i + 0));                  \
    Step(e, a, d, d, F(a, b, c), K, WORD(i + 1));                  \
    Step(d, e, c, c, F(e, a, b), K, WORD(i + 2));                  \
    Step(c, d, b, b, F(d, e, a), K, WORD(i + 3));                  \
    Step(b, c, a, a, F(c, d, e), K, WORD(i + 4))

} // namespace

void Sha1Transform(uint32_t* state, const unsigned char* block)
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = ReadBE32(block + 4 * i);
#define SHA1_WORD(i) w[i]
#define SHA1_NEXT(i) Expand(w, i)
    int i = 0;
    for (; i < 15; i += 5) {
        SHA1_STEP5(F1, K1, SHA1_WORD);
    }
    // Step 15 uses a loaded word, steps 16 to 19 expanded ones.
    Step(a, b, e, e, F1(b, c, d), K1, w[15]);
    // Index 16 wraps to slot 0, the oldest word.
    Step(e, a, d, d, F1(a, b, c), K1, Expand(w, 16));
    Step(d, e, c, c, F1(e, a, b), K1, Expand(w, 17));
    Step(c, d, b, b, F1(d, e, a), K1, Expand(w, 18));
    Step(b, c, a, a, F1(c, d, e), K1, Expand(w, 19));
    for (i = 20; i < 40; i += 5) {
        SHA1_STEP5(F2, K2, SHA1_NEXT);
    }
    for (; i < 60; i += 5) {
        SHA1_STEP5(F3, K3, SHA1_NEXT);
    }
    // The last twenty steps reuse F2 and differ from steps 20 to 39 in the constant.
    for (; i < 80; i += 5) {
        SHA1_STEP5(F2, K4, SHA1_NEXT);
    }
#undef SHA1_WORD
#undef SHA1_NEXT
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

namespace {
using Compressor = hash_buffer::OneBlockAtATime<64, uint32_t, Sha1Transform>;
} // namespace

Sha1Hasher::Sha1Hasher() : m_byte_count(0)
{
    Restart();
}

Sha1Hasher& Sha1Hasher::Restart()
{
    m_state[0] = 0x67452301ul;
    m_state[1] = 0xefcdab89ul;
    m_state[2] = 0x98badcfeul;
    m_state[3] = 0x10325476ul;
    m_state[4] = 0xc3d2e1f0ul;
    m_byte_count = 0;
    return *this;
}

Sha1Hasher& Sha1Hasher::Update(const unsigned char* data, uint64_t length)
{
    hash_buffer::Update(m_buffer, m_byte_count, data, length, Compressor{m_state});
    return *this;
}

void Sha1Hasher::Finish(unsigned char out[OUTPUT_SIZE])
{
    hash_buffer::Pad<64, 8, std::endian::big>(m_buffer, m_byte_count, Compressor{m_state});
    for (int i = 0; i < 5; ++i) WriteBE32(out + 4 * i, m_state[i]);
}
