// SHA-512 (FIPS 180-4), fed incrementally.
#ifndef TVR_CRYPTO_SHA512_H
#define TVR_CRYPTO_SHA512_H

#include <cstddef>
#include <cstdint>

class Sha512Hasher
{
public:
    static constexpr size_t OUTPUT_SIZE = 64;

    Sha512Hasher();
    Sha512Hasher(const Sha512Hasher&) = default;
    Sha512Hasher& operator=(const Sha512Hasher&) = default;
    // Pass phrases and random-state material pass through the buffer: wipe it.
    ~Sha512Hasher();

    Sha512Hasher& Update(const unsigned char* data, uint64_t length);
    // Pads and writes the digest; the hasher is not reset.
    void Finish(unsigned char out[OUTPUT_SIZE]);
    Sha512Hasher& Restart();

private:
    uint64_t m_state[8];
    unsigned char m_buffer[128];
    uint64_t m_byte_count;
};

// The compression function on one 128-byte block.
void Sha512Transform(uint64_t* state, const unsigned char* block);

#endif // TVR_CRYPTO_SHA512_H
