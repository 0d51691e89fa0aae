/*
 * Binds the shared HMAC steps to a 64-byte block and SHA-256, and wipes both key-derived hasher
 * states when the object dies.
 */
#include <crypto/hmac_sha256.h>

#include <crypto/hmac_impl.h>
#include <support/cleanse.h>

HmacSha256::HmacSha256(const unsigned char* key, size_t key_length)
{
    hmac_internal::StartPads<64>(m_outer, m_inner, key, key_length);
}

HmacSha256::~HmacSha256()
{
    WipeMemory(&m_outer, sizeof(m_outer));
    WipeMemory(&m_inner, sizeof(m_inner));
}

void HmacSha256::Finish(unsigned char out[OUTPUT_SIZE])
{
    hmac_internal::FinishMac(m_outer, m_inner, out);
}
