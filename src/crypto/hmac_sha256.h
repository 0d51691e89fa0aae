// HMAC-SHA256 (RFC 2104, 64-byte block) over the system's own SHA-256.
#ifndef TVR_CRYPTO_HMAC_SHA256_H
#define TVR_CRYPTO_HMAC_SHA256_H

#include <crypto/sha256.h>

#include <cstddef>
#include <cstdint>

class HmacSha256
{
public:
    static constexpr size_t OUTPUT_SIZE = 32;

    HmacSha256(const unsigned char* key, size_t key_length);
    HmacSha256(const HmacSha256&) = default;
    HmacSha256& operator=(const HmacSha256&) = default;
    // The pad states are derived from the key.
    ~HmacSha256();

    HmacSha256& Write(const unsigned char* data, size_t length)
    {
        m_inner.Update(data, length);
        return *this;
    }
    // Computes one MAC; the object is not meant to be written to afterwards.
    void Finish(unsigned char out[OUTPUT_SIZE]);

private:
    Sha256Hasher m_outer;
    Sha256Hasher m_inner;
};

#endif // TVR_CRYPTO_HMAC_SHA256_H
