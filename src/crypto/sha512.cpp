/*
 * Computes SHA-512 over input that arrives in pieces of arbitrary length. Update and Finish pass
 * the buffer and byte count to the hash_buffer helpers, together with a Compressor bound to the
 * chaining state, through which Sha512Transform folds in each 128-byte block. Finish sends its
 * padding down the same path and so alters the state: a hasher needs Restart before it can take a
 * new message.
 */
#include <crypto/sha512.h>

#include <crypto/common.h>
#include <crypto/hash_buffer.h>
#include <support/cleanse.h>

#include <cstring>

namespace {

constexpr uint64_t INITIAL_STATE[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                                       0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                                       0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

constexpr uint64_t ROUND_CONSTANTS[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL, 0x3956c25bf348b538ULL,
    0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL, 0xd807aa98a3030242ULL, 0x12835b0145706fbeULL,
    0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL, 0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL,
    0xc19bf174cf692694ULL, 0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL, 0x983e5152ee66dfabULL,
    0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL, 0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL,
    0x06ca6351e003826fULL, 0x142929670a0e6e70ULL, 0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL,
    0x53380d139d95b3dfULL, 0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL, 0xd192e819d6ef5218ULL,
    0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL, 0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL,
    0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL, 0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL,
    0x682e6ff3d6b2b8a3ULL, 0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL, 0xca273eceea26619cULL,
    0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL, 0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL,
    0x113f9804bef90daeULL, 0x1b710b35131c471bULL, 0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL,
    0x431d67c49c100d4cULL, 0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

// n must be from 1 to 63, since a shift by 64 is undefined.
inline uint64_t Rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }
// Selects bits: where x is 1 the two z terms cancel and y remains, where x is 0 the result is z.
inline uint64_t Ch(uint64_t x, uint64_t y, uint64_t z) { return z ^ (x & (y ^ z)); }
// Gives the bit that at least two inputs share: for 1, 0, 1 the first term is 0 and z & (x | y)
// supplies the 1.
inline uint64_t Maj(uint64_t x, uint64_t y, uint64_t z) { return (x & y) | (z & (x | y)); }
inline uint64_t BigSigma0(uint64_t x) { return Rotr(x, 28) ^ Rotr(x, 34) ^ Rotr(x, 39); }
inline uint64_t BigSigma1(uint64_t x) { return Rotr(x, 14) ^ Rotr(x, 18) ^ Rotr(x, 41); }
inline uint64_t SmallSigma0(uint64_t x) { return Rotr(x, 1) ^ Rotr(x, 8) ^ (x >> 7); }
inline uint64_t SmallSigma1(uint64_t x) { return Rotr(x, 19) ^ Rotr(x, 61) ^ (x >> 6); }

// wk is the schedule word plus the round constant. Only d and h change; the caller rotates the
// argument order to rename the rest.
inline void Round(uint64_t a, uint64_t b, uint64_t c, uint64_t& d, uint64_t e, uint64_t f, uint64_t g, uint64_t& h,
                  uint64_t wk)
{
    const uint64_t t1 = h + BigSigma1(e) + Ch(e, f, g) + wk;
    const uint64_t t2 = BigSigma0(a) + Maj(a, b, c);
    d += t1;
    h = t1 + t2;
}

} // namespace

namespace {
using Compressor = hash_buffer::OneBlockAtATime<128, uint64_t, Sha512Transform>;
} // namespace

void Sha512Transform(uint64_t* state, const unsigned char* block)
{
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    uint64_t w[16];
    // Words are read big-endian, whatever the host's byte order.
    for (int i = 0; i < 16; ++i) w[i] = ReadBE64(block + 8 * i);
    for (int i = 0; i < 80; i += 16) {
        // The first pass uses the block's own 16 words; each later pass replaces all 16 in place.
        if (i > 0) {
            for (int j = 0; j < 16; ++j) {
                // w is a ring in which w[j] still holds the word from 16 steps back; the offsets
                // 14, 9 and 1 reach 2, 7 and 15 steps back. j must ascend: word 18 (j = 2) needs
                // word 16, which is the w[0] already rewritten in this pass.
                w[j] += SmallSigma1(w[(j + 14) & 15]) + w[(j + 9) & 15] + SmallSigma0(w[(j + 1) & 15]);
            }
        }
        // Sixteen rounds rotate the letters exactly twice, so a to h are back in place when the
        // loop repeats.
        Round(a, b, c, d, e, f, g, h, w[0] + ROUND_CONSTANTS[i + 0]);
        Round(h, a, b, c, d, e, f, g, w[1] + ROUND_CONSTANTS[i + 1]);
        Round(g, h, a, b, c, d, e, f, w[2] + ROUND_CONSTANTS[i + 2]);
        Round(f, g, h, a, b, c, d, e, w[3] + ROUND_CONSTANTS[i + 3]);
        Round(e, f, g, h, a, b, c, d, w[4] + ROUND_CONSTANTS[i + 4]);
        Round(d, e, f, g, h, a, b, c, w[5] + ROUND_CONSTANTS[i + 5]);
        Round(c, d, e, f, g, h, a, b, w[6] + ROUND_CONSTANTS[i + 6]);
        Round(b, c, d, e, f, g, h, a, w[7] + ROUND_CONSTANTS[i + 7]);
        Round(a, b, c, d, e, f, g, h, w[8] + ROUND_CONSTANTS[i + 8]);
        Round(h, a, b, c, d, e, f, g, w[9] + ROUND_CONSTANTS[i + 9]);
        Round(g, h, a, b, c, d, e, f, w[10] + ROUND_CONSTANTS[i + 10]);
        Round(f, g, h, a, b, c, d, e, w[11] + ROUND_CONSTANTS[i + 11]);
        Round(e, f, g, h, a, b, c, d, w[12] + ROUND_CONSTANTS[i + 12]);
        Round(d, e, f, g, h, a, b, c, w[13] + ROUND_CONSTANTS[i + 13]);
        Round(c, d, e, f, g, h, a, b, w[14] + ROUND_CONSTANTS[i + 14]);
        Round(b, c, d, e, f, g, h, a, w[15] + ROUND_CONSTANTS[i + 15]);
    }
    // The state from before the block is added back in, which chains one block to the next.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

// A zero byte count means nothing is buffered, so m_buffer needs no initial value.
Sha512Hasher::Sha512Hasher() : m_byte_count(0)
{
    std::memcpy(m_state, INITIAL_STATE, sizeof(m_state));
}

Sha512Hasher::~Sha512Hasher()
{
    WipeMemory(m_buffer, sizeof(m_buffer));
    // The state is derived from the input, so it is wiped along with the buffer.
    WipeMemory(m_state, sizeof(m_state));
}

Sha512Hasher& Sha512Hasher::Update(const unsigned char* data, uint64_t length)
{
    // The compressor works on m_state directly, so completed blocks take effect there at once,
    // while an incomplete one waits in m_buffer for the next call.
    hash_buffer::Update(m_buffer, m_byte_count, data, length, Compressor{m_state});
    return *this;
}

void Sha512Hasher::Finish(unsigned char out[OUTPUT_SIZE])
{
    // The length field takes 16 of the block's 128 bytes. With 111 bytes pending, the marker byte
    // and the length just fill the block; with 112 a further block is needed. A second Finish
    // without Restart would hash padding again and give a different result.
    hash_buffer::Pad<128, 16, std::endian::big>(m_buffer, m_byte_count, Compressor{m_state});
    for (int i = 0; i < 8; ++i) WriteBE64(out + 8 * i, m_state[i]);
}

Sha512Hasher& Sha512Hasher::Restart()
{
    // Resetting the state and the count is enough to begin a new message; old buffer bytes stay
    // until they are overwritten or the destructor wipes them.
    std::memcpy(m_state, INITIAL_STATE, sizeof(m_state));
    m_byte_count = 0;
    return *this;
}
