// OpenSSL 3 marks its SHA256_* functions deprecated; they are what this unit is built
// on (plain contexts on the stack, no allocation), so the warning is silenced here.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <crypto/scrypt.h>

#include <crypto/common.h>
#include <support/cleanse.h>

#include <cstring>

// Leaves m_inner and m_outer each one block in, so message data can go straight into m_inner. A
// key of exactly 64 bytes is used as it is; the 80-byte header is longer and is replaced by its
// 32-byte hash. An empty key leaves the pads as plain constants.
void HmacSha256Init(HmacSha256Context* ctx, const unsigned char* key, size_t key_length)
{
    unsigned char hashed[32];
    if (key_length > 64) {
        SHA256_CTX c;
        SHA256_Init(&c);
        SHA256_Update(&c, key, key_length);
        SHA256_Final(hashed, &c);
        key = hashed;
        key_length = 32;
    }
    unsigned char pad[64];
    SHA256_Init(&ctx->m_inner);
    std::memset(pad, 0x36, 64);
    for (size_t i = 0; i < key_length; ++i) pad[i] ^= key[i];
    SHA256_Update(&ctx->m_inner, pad, 64);
    SHA256_Init(&ctx->m_outer);
    // The pad is refilled from scratch because it still holds the key mixed with 0x36.
    std::memset(pad, 0x5c, 64);
    for (size_t i = 0; i < key_length; ++i) pad[i] ^= key[i];
    SHA256_Update(&ctx->m_outer, pad, 64);
    WipeMemory(pad, sizeof(pad));
    WipeMemory(hashed, sizeof(hashed));
}

namespace {

// Ends both hashes, so ctx has to be keyed again or overwritten by a copy before its next use.
void HmacSha256Finish(unsigned char out[32], HmacSha256Context* ctx)
{
    unsigned char inner[32];
    SHA256_Final(inner, &ctx->m_inner);
    SHA256_Update(&ctx->m_outer, inner, 32);
    SHA256_Final(out, &ctx->m_outer);
    WipeMemory(inner, sizeof(inner));
}

} // namespace

void Pbkdf2HmacSha256(const unsigned char* password, size_t password_length, const unsigned char* salt,
                      size_t salt_length, uint64_t iterations, unsigned char* output, size_t length)
{
    // The keyed and salted state is made once and copied for each output block.
    HmacSha256Context salted;
    HmacSha256Init(&salted, password, password_length);
    SHA256_Update(&salted.m_inner, salt, salt_length);

    HmacSha256Context work;
    unsigned char u[32], t[32];
    // Runs once per started 32-byte block: length 40 gives two passes, length 0 none. The product
    // is taken in 64 bits, as 32 * 2^27 would wrap to 0 in 32 bits.
    for (uint32_t i = 1; 32 * static_cast<uint64_t>(i - 1) < length; ++i) {
        unsigned char counter[4];
        // Block numbers start at 1 and are hashed big-endian after the salt.
        WriteBE32(counter, i);
        std::memcpy(&work, &salted, sizeof(work));
        SHA256_Update(&work.m_inner, counter, 4);
        HmacSha256Finish(u, &work);
        std::memcpy(t, u, 32);
        // The first round is already in t, so an iteration count of 1, as scrypt uses, skips this
        // loop.
        for (uint64_t j = 2; j <= iterations; ++j) {
            // The previous finish used up work, so it is keyed anew for each round.
            HmacSha256Init(&work, password, password_length);
            SHA256_Update(&work.m_inner, u, 32);
            HmacSha256Finish(u, &work);
            for (int k = 0; k < 32; ++k) t[k] ^= u[k];
        }
        const size_t offset = 32 * static_cast<size_t>(i - 1);
        // The last block may be cut short: for length 40 the second pass copies 8 bytes.
        const size_t n = length - offset < 32 ? length - offset : 32;
        std::memcpy(output + offset, t, n);
    }
    WipeMemory(&salted, sizeof(salted));
    WipeMemory(&work, sizeof(work));
    WipeMemory(u, sizeof(u));
    WipeMemory(t, sizeof(t));
}

namespace {
inline uint32_t R(uint32_t a, int b) { return (a << b) | (a >> (32 - b)); }
} // namespace

void XorSalsa8(uint32_t b[16], const uint32_t bx[16])
{
    for (int i = 0; i < 16; ++i) b[i] ^= bx[i];
    uint32_t x0 = b[0], x1 = b[1], x2 = b[2], x3 = b[3], x4 = b[4], x5 = b[5], x6 = b[6], x7 = b[7];
    uint32_t x8 = b[8], x9 = b[9], x10 = b[10], x11 = b[11], x12 = b[12], x13 = b[13], x14 = b[14], x15 = b[15];
    // Each pass does a column and a row round, so four passes make the eight rounds.
    for (int i = 0; i < 8; i += 2) {
        // Columns.
        x4 ^= R(x0 + x12, 7);
        // Each line reads values the lines before it have just changed; the order within a group
        // of four matters.
        x8 ^= R(x4 + x0, 9);
        x12 ^= R(x8 + x4, 13);
        x0 ^= R(x12 + x8, 18);
        x9 ^= R(x5 + x1, 7);
        x13 ^= R(x9 + x5, 9);
        x1 ^= R(x13 + x9, 13);
        x5 ^= R(x1 + x13, 18);
        x14 ^= R(x10 + x6, 7);
        x2 ^= R(x14 + x10, 9);
        x6 ^= R(x2 + x14, 13);
        x10 ^= R(x6 + x2, 18);
        x3 ^= R(x15 + x11, 7);
        x7 ^= R(x3 + x15, 9);
        x11 ^= R(x7 + x3, 13);
        x15 ^= R(x11 + x7, 18);
        // Rows.
        x1 ^= R(x0 + x3, 7);
        x2 ^= R(x1 + x0, 9);
        x3 ^= R(x2 + x1, 13);
        x0 ^= R(x3 + x2, 18);
        x6 ^= R(x5 + x4, 7);
        x7 ^= R(x6 + x5, 9);
        x4 ^= R(x7 + x6, 13);
        x5 ^= R(x4 + x7, 18);
        x11 ^= R(x10 + x9, 7);
        x8 ^= R(x11 + x10, 9);
        x9 ^= R(x8 + x11, 13);
        x10 ^= R(x9 + x8, 18);
        x12 ^= R(x15 + x14, 7);
        x13 ^= R(x12 + x15, 9);
        x14 ^= R(x13 + x12, 13);
        x15 ^= R(x14 + x13, 18);
    }
    // Adds back the mixed input, which b still holds because the rounds worked on copies.
    b[0] += x0;
    b[1] += x1;
    b[2] += x2;
    b[3] += x3;
    b[4] += x4;
    b[5] += x5;
    b[6] += x6;
    b[7] += x7;
    b[8] += x8;
    b[9] += x9;
    b[10] += x10;
    b[11] += x11;
    b[12] += x12;
    b[13] += x13;
    b[14] += x14;
    b[15] += x15;
}

void scrypt_internal::RoMix(uint32_t x[32], uint32_t* v, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        // Entry i keeps the state as it was before mix i; 128 bytes are its 32 words.
        std::memcpy(&v[i * 32], x, 128);
        XorSalsa8(&x[0], &x[16]);
        // Uses the first half just computed, so the two calls cannot be swapped.
        XorSalsa8(&x[16], &x[0]);
    }
    for (uint32_t i = 0; i < n; ++i) {
        // The mask equals a modulo because n is a power of two: with n = 1024, x[16] = 0xc05 gives
        // j = 5, whose entry starts at v[160].
        const uint32_t j = x[16] & (n - 1);
        for (int k = 0; k < 32; ++k) x[k] ^= v[j * 32 + k];
        XorSalsa8(&x[0], &x[16]);
        XorSalsa8(&x[16], &x[0]);
    }
}

void ScryptPowHashWithScratch(const unsigned char* input, unsigned char* output, unsigned char* scratch)
{
    unsigned char b[128];
    uint32_t x[32];
    // Rounds up to a multiple of 64. This skips at most 63 bytes, the extra room in
    // SCRYPT_SCRATCHPAD_SIZE.
    uint32_t* v = reinterpret_cast<uint32_t*>((reinterpret_cast<uintptr_t>(scratch) + 63) & ~uintptr_t{63});

    Pbkdf2HmacSha256(input, 80, input, 80, 1, b, 128);
    for (int k = 0; k < 32; ++k) x[k] = ReadLE32(&b[4 * k]);
    scrypt_internal::RoMix(x, v, 1024);
    for (int k = 0; k < 32; ++k) WriteLE32(&b[4 * k], x[k]);
    // The mixed block now serves as the salt, with the header again as password.
    Pbkdf2HmacSha256(input, 80, b, 128, 1, output, 32);
}

void ScryptPowHash(const unsigned char* input, unsigned char* output)
{
    unsigned char scratch[SCRYPT_SCRATCHPAD_SIZE];
    ScryptPowHashWithScratch(input, output, scratch);
}
