/*
 * Binds the shared HMAC steps to a 128-byte block and the 64-byte SHA-512 digest.
 */
#include <crypto/hmac_sha512.h>

#include <crypto/hmac_impl.h>

HmacSha512::HmacSha512(const unsigned char* key, size_t key_length)
{
    hmac_internal::StartPads<128>(m_outer, m_inner, key, key_length);
}

void HmacSha512::Finish(unsigned char out[OUTPUT_SIZE])
{
    hmac_internal::FinishMac(m_outer, m_inner, out);
}
