#include <crypto/hmac_sha256.h>

#include <support/cleanse.h>

#include <cstring>

HmacSha256::HmacSha256(const unsigned char* key, size_t key_length)
{
    unsigned char block[64] = {};
    if (key_length > sizeof(block)) {
        Sha256Hasher key_hasher;
        key_hasher.Update(key, key_length).Finish(block);
        WipeMemory(&key_hasher, sizeof(key_hasher));
    } else if (key_length > 0) {
        std::memcpy(block, key, key_length);
    }
    for (unsigned char& b : block) b ^= 0x5c;
    m_outer.Update(block, sizeof(block));
    for (unsigned char& b : block) b ^= 0x5c ^ 0x36;
    m_inner.Update(block, sizeof(block));
    WipeMemory(block, sizeof(block));
}

HmacSha256::~HmacSha256()
{
    WipeMemory(&m_outer, sizeof(m_outer));
    WipeMemory(&m_inner, sizeof(m_inner));
}

void HmacSha256::Finish(unsigned char out[OUTPUT_SIZE])
{
    unsigned char inner[32];
    m_inner.Finish(inner);
    m_outer.Update(inner, sizeof(inner)).Finish(out);
    WipeMemory(inner, sizeof(inner));
}
