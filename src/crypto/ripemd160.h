// RIPEMD-160 (ISO/IEC 10118-3), fed incrementally. hash160 is RIPEMD-160 of SHA-256.
#ifndef TVR_CRYPTO_RIPEMD160_H
#define TVR_CRYPTO_RIPEMD160_H

#include <cstddef>
#include <cstdint>

class Ripemd160Hasher
{
public:
    static constexpr size_t OUTPUT_SIZE = 20;

    Ripemd160Hasher();
    Ripemd160Hasher& Update(const unsigned char* data, uint64_t length);
    // Pads and writes the digest; the hasher is not reset.
    void Finish(unsigned char out[OUTPUT_SIZE]);
    Ripemd160Hasher& Restart();

private:
    uint32_t m_state[5];
    unsigned char m_buffer[64];
    uint64_t m_byte_count;
};

// The compression function on one 64-byte block.
void Ripemd160Transform(uint32_t* state, const unsigned char* block);

#endif // TVR_CRYPTO_RIPEMD160_H
