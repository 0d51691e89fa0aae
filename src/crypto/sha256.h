// SHA-256 (FIPS 180-4): the streaming hasher, the double SHA-256 of runs of 64-byte
// inputs, and the process-wide transform slots that every compression goes through.
#ifndef TVR_CRYPTO_SHA256_H
#define TVR_CRYPTO_SHA256_H

#include <cstddef>
#include <cstdint>
#include <string>

class Sha256Hasher
{
public:
    static constexpr size_t OUTPUT_SIZE = 32;

    Sha256Hasher();
    // Feeds bytes; whole 64-byte blocks go straight to the transform without copying.
    Sha256Hasher& Update(const unsigned char* data, uint64_t length);
    // Pads and writes the digest. The hasher is not reset: call Restart before reuse.
    void Finish(unsigned char out[OUTPUT_SIZE]);
    Sha256Hasher& Restart();

private:
    uint32_t m_state[8];
    unsigned char m_buffer[64];
    uint64_t m_byte_count;
};

// Writes count double-SHA-256 digests (32 bytes each) of count consecutive 64-byte
// inputs. The output may be the input itself: digest k lands at offset 32k.
void DoubleSha256Of64ByteBlocks(unsigned char* output, const unsigned char* input, size_t count);

// Compresses `blocks` 64-byte blocks into the state, one after another.
using Sha256BlockTransformFn = void (*)(uint32_t* state, const unsigned char* input, uint64_t blocks);
// Writes the double SHA-256 of N 64-byte inputs (N = 1, 2, 4 or 8 by slot); reads all
// input before writing, so output may equal input.
using DoubleSha256Fn = void (*)(unsigned char* output, const unsigned char* input);

// The transform slots. They start with the portable transforms (the multi-way ones
// empty); only SelectSha256Transforms replaces them, before any other thread hashes.
extern Sha256BlockTransformFn Sha256BlockTransform;
extern DoubleSha256Fn DoubleSha256x1;
extern DoubleSha256Fn DoubleSha256x2;
extern DoubleSha256Fn DoubleSha256x4;
extern DoubleSha256Fn DoubleSha256x8;

// The portable transforms.
void Sha256BlockTransformGeneric(uint32_t* state, const unsigned char* input, uint64_t blocks);
void DoubleSha256x1Generic(unsigned char* output, const unsigned char* input);

// Installs the fastest transforms this processor supports, checks them with SelfTest
// (aborting on a mismatch) and names the choice. Programs call it once at start.
std::string SelectSha256Transforms();

// Checks every filled slot against stored results.
bool SelfTest();

#endif // TVR_CRYPTO_SHA256_H
