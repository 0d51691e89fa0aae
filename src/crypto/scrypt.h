// scrypt (RFC 7914) with N = 1024, r = 1, p = 1 over an 80-byte block header: the
// proof-of-work hash. Its PBKDF2 step runs HMAC-SHA256 on OpenSSL's SHA-256.
#ifndef TVR_CRYPTO_SCRYPT_H
#define TVR_CRYPTO_SCRYPT_H

#include <openssl/sha.h>

#include <cstddef>
#include <cstdint>

// Bytes a caller-supplied scratch area needs: the 128 KiB table plus room to align it.
static constexpr size_t SCRYPT_SCRATCHPAD_SIZE = 131072 + 63;

// Writes scrypt(input, input, 1024, 1, 1) of the 80 input bytes into 32 output bytes.
// Uses about 128 KiB of the calling thread's stack.
void ScryptPowHash(const unsigned char* input, unsigned char* output);
// The same in the caller's scratch area (SCRYPT_SCRATCHPAD_SIZE bytes, any alignment).
void ScryptPowHashWithScratch(const unsigned char* input, unsigned char* output, unsigned char* scratch);

// HMAC-SHA256 as two OpenSSL SHA-256 contexts: updates feed m_inner.
struct HmacSha256Context {
    SHA256_CTX m_inner;
    SHA256_CTX m_outer;
};

void HmacSha256Init(HmacSha256Context* ctx, const unsigned char* key, size_t key_length);

// PBKDF2-HMAC-SHA256 (RFC 8018) of `length` output bytes.
void Pbkdf2HmacSha256(const unsigned char* password, size_t password_length, const unsigned char* salt,
                      size_t salt_length, uint64_t iterations, unsigned char* output, size_t length);

// B becomes the Salsa20/8 core of B XOR Bx.
void XorSalsa8(uint32_t b[16], const uint32_t bx[16]);

namespace scrypt_internal {
// ROMix with r = 1 on the 32 words of X, with a table V of n entries of 32 words
// (n a power of two); the proof-of-work hash uses n = 1024.
void RoMix(uint32_t x[32], uint32_t* v, uint32_t n);
} // namespace scrypt_internal

#endif // TVR_CRYPTO_SCRYPT_H
