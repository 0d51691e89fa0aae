// SHA-256 helpers, the RFC 6979 HMAC-SHA256 generator and the ChaCha20 scalar pairs.
#pragma once

#include <cstddef>
#include <cstdint>

#include <crypto/hmac_sha256.h>
#include <crypto/sha256.h>

#include "secp256k1-zkp/src/scalar.h"

namespace zkp::internal {

inline void sha256(unsigned char* out32, const unsigned char* data, size_t len) {
    Sha256Hasher h;
    h.Update(data, len);
    h.Finish(out32);
}

// RFC 6979 section 3.2 steps b to h with arbitrary key material in place of the key and
// message octets; each request after the first advances K and V once before producing.
class Rfc6979HmacSha256 {
public:
    Rfc6979HmacSha256(const unsigned char* material, size_t len);
    ~Rfc6979HmacSha256();
    Rfc6979HmacSha256(const Rfc6979HmacSha256&) = delete;
    Rfc6979HmacSha256& operator=(const Rfc6979HmacSha256&) = delete;
    void Generate(unsigned char* out, size_t outlen);

private:
    unsigned char m_k[32];
    unsigned char m_v[32];
    bool m_retry = false;
};

// The two scalars of the ChaCha20 block for (seed, index), retrying with an increased
// counter word until both are below n.
void chacha20_scalars(Scalar& r1, Scalar& r2, const unsigned char* seed32, uint64_t idx);

}  // namespace zkp::internal
