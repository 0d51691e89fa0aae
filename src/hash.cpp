/*
 * Computes the hashes declared in the header by driving a SHA-256 or HMAC-SHA512 hasher, and
 * MurmurHash3 by hand. The double hash feeds the first digest back into the same restarted hasher,
 * and the tagged writer is an ordinary writer with a prefix already absorbed.
 */
#include <hash.h>

#include <crypto/hmac_sha512.h>

namespace {

// r must be 1 to 31, since 0 would shift by 32, which is undefined; the callers use 13 and 15.
inline uint32_t RotateLeft32(uint32_t x, int r)
{
    return (x << r) | (x >> (32 - r));
}

} // namespace

uint256 DoubleSha256Writer::Digest()
{
    uint256 result;
    m_hasher.Finish(result.data());
    // One buffer serves as input and output: Update takes in the first digest before Finish
    // overwrites it.
    m_hasher.Restart().Update(result.data(), result.size()).Finish(result.data());
    return result;
}

uint256 DoubleSha256Writer::Sha256Digest()
{
    uint256 result;
    m_hasher.Finish(result.data());
    return result;
}

uint256 DoubleSha256OfBytes(std::span<const unsigned char> bytes)
{
    DoubleSha256Writer w(STREAM_HASHING, 0);
    w.write(bytes.data(), bytes.size());
    return w.Digest();
}

DoubleSha256Writer MakeTaggedHashWriter(const std::string& tag)
{
    DoubleSha256Writer writer(STREAM_HASHING, 0);
    unsigned char tag_hash[Sha256Hasher::OUTPUT_SIZE];
    Sha256Hasher().Update(reinterpret_cast<const unsigned char*>(tag.data()), tag.size()).Finish(tag_hash);
    writer.write(tag_hash, sizeof(tag_hash));
    // Two 32-byte digests fill exactly one 64-byte SHA-256 block, so copies of the writer start on
    // a block boundary with the prefix already compressed.
    writer.write(tag_hash, sizeof(tag_hash));
    return writer;
}

uint256 Sha256OfUint256(const uint256& value)
{
    uint256 result;
    Sha256Hasher().Update(value.data(), value.size()).Finish(result.data());
    return result;
}

uint32_t Murmur3Hash32(uint32_t seed, std::span<const unsigned char> data)
{
    constexpr uint32_t c1 = 0xcc9e2d51;
    constexpr uint32_t c2 = 0x1b873593;
    uint32_t h1 = seed;
    const size_t nblocks = data.size() / 4;

    for (size_t i = 0; i < nblocks; ++i) {
        const unsigned char* b = data.data() + 4 * i;
        // Built byte by byte, so host byte order and alignment do not matter: 01 02 03 04 gives
        // 0x04030201.
        uint32_t k1 = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
        k1 *= c1;
        k1 = RotateLeft32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
        h1 = RotateLeft32(h1, 13);
        h1 = h1 * 5 + 0xe6546b64;
    }

    const unsigned char* tail = data.data() + 4 * nblocks;
    uint32_t k1 = 0;
    // The last 1 to 3 bytes, little-endian; 10 bytes make two blocks and a tail of 2. With no
    // tail, no case runs and tail is not read.
    switch (data.size() & 3) {
    case 3:
        k1 ^= uint32_t(tail[2]) << 16;
        [[fallthrough]];
    case 2:
        k1 ^= uint32_t(tail[1]) << 8;
        [[fallthrough]];
    case 1:
        k1 ^= tail[0];
        k1 *= c1;
        k1 = RotateLeft32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
    }

    // A tail of zero bytes leaves h1 unchanged, so only the length tells one zero byte from empty
    // input.
    h1 ^= static_cast<uint32_t>(data.size());
    h1 ^= h1 >> 16;
    h1 *= 0x85ebca6b;
    h1 ^= h1 >> 13;
    h1 *= 0xc2b2ae35;
    h1 ^= h1 >> 16;
    return h1;
}

void Bip32ChildHash(const unsigned char chain_code[32], uint32_t child, unsigned char header,
                    const unsigned char data[32], unsigned char output[64])
{
    // Big-endian whatever the host: child 0x80000001 becomes 80 00 00 01. The message is 1 + 32 +
    // 4 = 37 bytes.
    const unsigned char number[4] = {static_cast<unsigned char>(child >> 24), static_cast<unsigned char>(child >> 16),
                                     static_cast<unsigned char>(child >> 8), static_cast<unsigned char>(child)};
    HmacSha512(chain_code, 32).Write(&header, 1).Write(data, 32).Write(number, 4).Finish(output);
}
