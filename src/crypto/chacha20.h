// The ChaCha20 key stream (20 rounds) with a 64-bit block counter and a 64-bit nonce.
#ifndef TVR_CRYPTO_CHACHA20_H
#define TVR_CRYPTO_CHACHA20_H

#include <cstddef>
#include <cstdint>

class ChaCha20Stream
{
public:
    // All words zero: load a key before drawing a meaningful stream.
    ChaCha20Stream();
    ChaCha20Stream(const unsigned char* key, size_t key_length);
    ChaCha20Stream(const ChaCha20Stream&) = default;
    ChaCha20Stream& operator=(const ChaCha20Stream&) = default;
    // The state holds the key.
    ~ChaCha20Stream();

    // 32 bytes select the 256-bit form; any other length reads exactly 16 bytes.
    // Counter and nonce restart at zero.
    void LoadKey(const unsigned char* key, size_t key_length);
    void SetIV(uint64_t nonce);
    void Seek(uint64_t block);

    // Every call starts at a block boundary; the rest of a partial last block is dropped.
    void Generate(unsigned char* output, size_t count);
    void Crypt(const unsigned char* input, unsigned char* output, size_t count);

private:
    uint32_t m_input[16];
};

#endif // TVR_CRYPTO_CHACHA20_H
