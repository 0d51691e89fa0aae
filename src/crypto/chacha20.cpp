/*
 * Produces the ChaCha20 key stream and XORs it onto data. The sixteen state words hold four
 * constants, eight key words, the block counter and the nonce. LoadKey sets them all and zeroes
 * the last two, so SetIV and Seek must come after it. Generate and Crypt draw blocks through one
 * function that advances the counter, so successive calls continue the stream.
 */
#include <crypto/chacha20.h>

#include <crypto/common.h>
#include <support/cleanse.h>

#include <cstring>

namespace {

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline void QuarterRound(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d)
{
    a += b;
    d = Rotl(d ^ a, 16);
    c += d;
    b = Rotl(b ^ c, 12);
    a += b;
    d = Rotl(d ^ a, 8);
    c += d;
    b = Rotl(b ^ c, 7);
}

// One 64-byte block from the state; advances the 64-bit counter in words 12 and 13.
void Block(uint32_t* input, unsigned char* out)
{
    uint32_t x[16];
    std::memcpy(x, input, sizeof(x));
    // Each pass is a column round and a diagonal round, so ten passes make twenty rounds.
    for (int i = 0; i < 10; ++i) {
        QuarterRound(x[0], x[4], x[8], x[12]);
        QuarterRound(x[1], x[5], x[9], x[13]);
        QuarterRound(x[2], x[6], x[10], x[14]);
        QuarterRound(x[3], x[7], x[11], x[15]);
        QuarterRound(x[0], x[5], x[10], x[15]);
        QuarterRound(x[1], x[6], x[11], x[12]);
        QuarterRound(x[2], x[7], x[8], x[13]);
        QuarterRound(x[3], x[4], x[9], x[14]);
    }
    for (int i = 0; i < 16; ++i) WriteLE32(out + 4 * i, x[i] + input[i]);
    if (++input[12] == 0) ++input[13];
}

} // namespace

ChaCha20Stream::ChaCha20Stream()
{
    std::memset(m_input, 0, sizeof(m_input));
}

ChaCha20Stream::ChaCha20Stream(const unsigned char* key, size_t key_length) : ChaCha20Stream()
{
    LoadKey(key, key_length);
}

ChaCha20Stream::~ChaCha20Stream()
{
    WipeMemory(m_input, sizeof(m_input));
}

void ChaCha20Stream::LoadKey(const unsigned char* key, size_t key_length)
{
    static constexpr unsigned char SIGMA[] = "expand 32-byte k";
    static constexpr unsigned char TAU[] = "expand 16-byte k";
    const unsigned char* constants = TAU;
    const unsigned char* second_half = key;
    // A 32-byte key fills both halves of the key words; otherwise the same 16 bytes are used
    // twice, with different constants.
    if (key_length == 32) {
        constants = SIGMA;
        second_half = key + 16;
    }
    for (int i = 0; i < 4; ++i) {
        m_input[i] = ReadLE32(constants + 4 * i);
        m_input[4 + i] = ReadLE32(key + 4 * i);
        m_input[8 + i] = ReadLE32(second_half + 4 * i);
        m_input[12 + i] = 0;
    }
}

void ChaCha20Stream::SetIV(uint64_t nonce)
{
    m_input[14] = static_cast<uint32_t>(nonce);
    m_input[15] = static_cast<uint32_t>(nonce >> 32);
}

void ChaCha20Stream::Seek(uint64_t block)
{
    m_input[12] = static_cast<uint32_t>(block);
    m_input[13] = static_cast<uint32_t>(block >> 32);
}

void ChaCha20Stream::Generate(unsigned char* output, size_t count)
{
    while (count >= 64) {
        Block(m_input, output);
        output += 64;
        count -= 64;
    }
    // A count of 100 uses up two blocks and drops the last 28 bytes of the second.
    if (count > 0) {
        unsigned char block[64];
        Block(m_input, block);
        std::memcpy(output, block, count);
        WipeMemory(block, sizeof(block));
    }
}

void ChaCha20Stream::Crypt(const unsigned char* input, unsigned char* output, size_t count)
{
    unsigned char block[64];
    while (count > 0) {
        const size_t n = count < 64 ? count : 64;
        Block(m_input, block);
        // XOR undoes itself, so the same call decrypts from the same counter and nonce. output may
        // equal input.
        for (size_t i = 0; i < n; ++i) output[i] = input[i] ^ block[i];
        input += n;
        output += n;
        count -= n;
    }
    WipeMemory(block, sizeof(block));
}
