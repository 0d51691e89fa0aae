#include <crypto/hmac_sha512.h>

#include <support/cleanse.h>

#include <cstring>

HmacSha512::HmacSha512(const unsigned char* key, size_t key_length)
{
    unsigned char block[128] = {};
    if (key_length > sizeof(block)) {
        Sha512Hasher().Update(key, key_length).Finish(block);
    } else if (key_length > 0) {
        std::memcpy(block, key, key_length);
    }
    for (unsigned char& b : block) b ^= 0x5c;
    m_outer.Update(block, sizeof(block));
    // 0x5c ^ 0x6a == 0x36: the outer pad turns into the inner pad.
    for (unsigned char& b : block) b ^= 0x5c ^ 0x36;
    m_inner.Update(block, sizeof(block));
    WipeMemory(block, sizeof(block));
}

void HmacSha512::Finish(unsigned char out[OUTPUT_SIZE])
{
    unsigned char inner[64];
    m_inner.Finish(inner);
    m_outer.Update(inner, sizeof(inner)).Finish(out);
    WipeMemory(inner, sizeof(inner));
}
