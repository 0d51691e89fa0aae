/*
 * Turns seed bytes into deterministic output in two ways. The first is an HMAC chain whose state K
 * and V is mixed twice with the seed material on construction, stepped by each Generate call and
 * wiped on destruction. The second reads one 64-byte ChaCha20 block per index and keeps no state
 * between calls.
 */
#include "secp256k1-zkp/src/hash.h"

#include <cstring>

#include <crypto/chacha20.h>

#include "secp256k1-zkp/src/util.h"

namespace zkp::internal {

namespace {
void hmac(unsigned char* out, const unsigned char* key, const unsigned char* a, size_t alen, const unsigned char* b,
          size_t blen, const unsigned char* c, size_t clen) {
    HmacSha256 h(key, 32);
    h.Write(a, alen);
    if (blen) h.Write(b, blen);
    if (clen) h.Write(c, clen);
    // The output is written last, after key and a have been absorbed, so the callers below can
    // pass m_k or m_v as both input and output.
    h.Finish(out);
}
}  // namespace

Rfc6979HmacSha256::Rfc6979HmacSha256(const unsigned char* material, size_t len) {
    static const unsigned char zero = 0x00, one = 0x01;
    std::memset(m_v, 0x01, 32);
    std::memset(m_k, 0x00, 32);
    hmac(m_k, m_k, m_v, 32, &zero, 1, material, len);
    hmac(m_v, m_k, m_v, 32, nullptr, 0, nullptr, 0);
    hmac(m_k, m_k, m_v, 32, &one, 1, material, len);
    hmac(m_v, m_k, m_v, 32, nullptr, 0, nullptr, 0);
}

Rfc6979HmacSha256::~Rfc6979HmacSha256() {
    memclear(m_k, sizeof(m_k));
    memclear(m_v, sizeof(m_v));
}

void Rfc6979HmacSha256::Generate(unsigned char* out, size_t outlen) {
    static const unsigned char zero = 0x00;
    // Because of this step the output depends on how requests are split: one call for 64 bytes
    // differs from two calls for 32.
    if (m_retry) {
        hmac(m_k, m_k, m_v, 32, &zero, 1, nullptr, 0);
        hmac(m_v, m_k, m_v, 32, nullptr, 0, nullptr, 0);
    }
    while (outlen > 0) {
        hmac(m_v, m_k, m_v, 32, nullptr, 0, nullptr, 0);
        size_t now = outlen < 32 ? outlen : 32;
        std::memcpy(out, m_v, now);
        out += now;
        outlen -= now;
    }
    m_retry = true;
}

void chacha20_scalars(Scalar& r1, Scalar& r2, const unsigned char* seed32, uint64_t idx) {
    // Words 12/13 are the block counter (the index), words 14/15 the nonce: word 14 zero,
    // word 15 the retry counter.
    ChaCha20Stream stream(seed32, 32);
    unsigned char block[64];
    for (uint32_t retry = 0;; ++retry) {
        // The shift puts retry in the upper half of the IV: retry 1 gives 0x100000000.
        stream.SetIV(static_cast<uint64_t>(retry) << 32);
        stream.Seek(idx);
        stream.Generate(block, 64);
        int o1, o2;
        sc_set_b32(r1, block, &o1);
        sc_set_b32(r2, block + 32, &o2);
        // A retry (about one in 2^127) tells only that one happened.
        int done = !o1 & !o2;
        declassify(&done, sizeof(done));
        if (done) break;
    }
    memclear(block, sizeof(block));
}

}  // namespace zkp::internal
