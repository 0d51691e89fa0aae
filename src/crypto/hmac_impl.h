// The keying and finishing steps of HMAC (RFC 2104), shared by HMAC-SHA256 and
// HMAC-SHA512: only the hash and its block size differ.
#ifndef TVR_CRYPTO_HMAC_IMPL_H
#define TVR_CRYPTO_HMAC_IMPL_H

#include <support/cleanse.h>

#include <cstddef>
#include <cstring>

namespace hmac_internal {

// Feeds the outer and inner pads of the key into the two hashers. A key longer than a
// block is hashed first. Every copy of key material made here is wiped.
template <size_t BlockSize, typename Hasher>
void StartPads(Hasher& outer, Hasher& inner, const unsigned char* key, size_t key_length)
{
    static_assert(Hasher::OUTPUT_SIZE <= BlockSize);
    unsigned char block[BlockSize] = {};
    if (key_length > sizeof(block)) {
        Hasher key_hasher;
        key_hasher.Update(key, key_length).Finish(block);
        WipeMemory(&key_hasher, sizeof(key_hasher));
    } else if (key_length > 0) {
        std::memcpy(block, key, key_length);
    }
    for (unsigned char& b : block) b ^= 0x5c;
    outer.Update(block, sizeof(block));
    // 0x5c ^ 0x6a == 0x36: the outer pad turns into the inner pad.
    for (unsigned char& b : block) b ^= 0x5c ^ 0x36;
    inner.Update(block, sizeof(block));
    WipeMemory(block, sizeof(block));
}

// The MAC: the outer hash over the inner digest, which is wiped afterwards.
template <typename Hasher>
void FinishMac(Hasher& outer, Hasher& inner, unsigned char* out)
{
    unsigned char inner_digest[Hasher::OUTPUT_SIZE];
    inner.Finish(inner_digest);
    outer.Update(inner_digest, sizeof(inner_digest)).Finish(out);
    WipeMemory(inner_digest, sizeof(inner_digest));
}

} // namespace hmac_internal

#endif // TVR_CRYPTO_HMAC_IMPL_H
