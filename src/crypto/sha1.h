// SHA-1 (FIPS 180-4), fed incrementally; only the script interpreter's OP_SHA1 uses it.
#ifndef TVR_CRYPTO_SHA1_H
#define TVR_CRYPTO_SHA1_H

#include <cstddef>
#include <cstdint>

class Sha1Hasher
{
public:
    static constexpr size_t OUTPUT_SIZE = 20;

    Sha1Hasher();
    Sha1Hasher& Update(const unsigned char* data, uint64_t length);
    // Pads and writes the digest; the hasher is not reset.
    void Finish(unsigned char out[OUTPUT_SIZE]);
    Sha1Hasher& Restart();

private:
    uint32_t m_state[5];
    unsigned char m_buffer[64];
    uint64_t m_byte_count;
};

// The compression function on one 64-byte block.
void Sha1Transform(uint32_t* state, const unsigned char* block);

#endif // TVR_CRYPTO_SHA1_H
