// The processor-specific SHA-256 transforms and the helpers shared with them. Only the
// selection in sha256.cpp installs these; tests compare them with the portable ones.
#ifndef TVR_CRYPTO_SHA256_IMPL_H
#define TVR_CRYPTO_SHA256_IMPL_H

#include <crypto/sha256.h>

#include <cstdint>

// x86-64 single-block transforms (SSSE3 and SSE4.1; SHA extensions).
void Sha256BlockTransformSse4(uint32_t* state, const unsigned char* input, uint64_t blocks);
void Sha256BlockTransformShaNi(uint32_t* state, const unsigned char* input, uint64_t blocks);
void DoubleSha256x2ShaNi(unsigned char* output, const unsigned char* input);

// Multi-lane double SHA-256 of 64-byte messages.
void DoubleSha256x4Sse41(unsigned char* output, const unsigned char* input);
void DoubleSha256x8Avx2(unsigned char* output, const unsigned char* input);

namespace sha256_internal {

inline constexpr uint32_t INITIAL_STATE[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

alignas(16) inline constexpr uint32_t ROUND_CONSTANTS[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
constexpr uint32_t SmallSigma0(uint32_t x) { return Rotr(x, 7) ^ Rotr(x, 18) ^ (x >> 3); }
constexpr uint32_t SmallSigma1(uint32_t x) { return Rotr(x, 17) ^ Rotr(x, 19) ^ (x >> 10); }

struct RoundInputs {
    uint32_t v[64];
};

// Message schedule plus round constants of a block whose sixteen words are known at
// compile time: the padding block of a 64-byte message, for instance.
constexpr RoundInputs ConstantBlockRoundInputs(const uint32_t (&words)[16])
{
    uint32_t w[64] = {};
    for (int i = 0; i < 16; ++i) w[i] = words[i];
    for (int i = 16; i < 64; ++i) w[i] = SmallSigma1(w[i - 2]) + w[i - 7] + SmallSigma0(w[i - 15]) + w[i - 16];
    RoundInputs r{};
    for (int i = 0; i < 64; ++i) r.v[i] = w[i] + ROUND_CONSTANTS[i];
    return r;
}

// The second block of SHA-256 over a 64-byte message: 0x80, zeros, bit count 512.
inline constexpr uint32_t PADDING_BLOCK_64[16] = {0x80000000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 512};
inline constexpr RoundInputs PADDING_64_ROUND_INPUTS = ConstantBlockRoundInputs(PADDING_BLOCK_64);

// Words 8 to 15 of the single block that hashes a 32-byte digest.
inline constexpr uint32_t DIGEST_BLOCK_TAIL[8] = {0x80000000, 0, 0, 0, 0, 0, 0, 256};

} // namespace sha256_internal

// A one-way double SHA-256 built from any block transform.
template <Sha256BlockTransformFn Transform>
void DoubleSha256x1Via(unsigned char* output, const unsigned char* input)
{
    static constexpr unsigned char PADDING[64] = {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x00};
    uint32_t s[8];
    for (int i = 0; i < 8; ++i) s[i] = sha256_internal::INITIAL_STATE[i];
    Transform(s, input, 1);
    Transform(s, PADDING, 1);
    unsigned char block[64] = {};
    for (int i = 0; i < 8; ++i) {
        block[4 * i + 0] = static_cast<unsigned char>(s[i] >> 24);
        block[4 * i + 1] = static_cast<unsigned char>(s[i] >> 16);
        block[4 * i + 2] = static_cast<unsigned char>(s[i] >> 8);
        block[4 * i + 3] = static_cast<unsigned char>(s[i]);
    }
    block[32] = 0x80;
    block[62] = 0x01;
    for (int i = 0; i < 8; ++i) s[i] = sha256_internal::INITIAL_STATE[i];
    Transform(s, block, 1);
    for (int i = 0; i < 8; ++i) {
        output[4 * i + 0] = static_cast<unsigned char>(s[i] >> 24);
        output[4 * i + 1] = static_cast<unsigned char>(s[i] >> 16);
        output[4 * i + 2] = static_cast<unsigned char>(s[i] >> 8);
        output[4 * i + 3] = static_cast<unsigned char>(s[i]);
    }
}

#endif // TVR_CRYPTO_SHA256_IMPL_H
