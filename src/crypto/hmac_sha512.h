// HMAC-SHA512 (RFC 2104, 128-byte block).
#ifndef TVR_CRYPTO_HMAC_SHA512_H
#define TVR_CRYPTO_HMAC_SHA512_H

#include <crypto/sha512.h>

#include <cstddef>
#include <cstdint>

class HmacSha512
{
public:
    static constexpr size_t OUTPUT_SIZE = 64;

    HmacSha512(const unsigned char* key, size_t key_length);
    HmacSha512& Write(const unsigned char* data, size_t length)
    {
        m_inner.Update(data, length);
        return *this;
    }
    // Computes one MAC; the object is not meant to be written to afterwards.
    void Finish(unsigned char out[OUTPUT_SIZE]);

private:
    // Both hashers carry key-derived pad states; they wipe themselves when destroyed.
    Sha512Hasher m_outer;
    Sha512Hasher m_inner;
};

#endif // TVR_CRYPTO_HMAC_SHA512_H
