// The block buffering and length padding shared by the Merkle-Damgard hashers (SHA-1,
// SHA-256, SHA-512, RIPEMD-160). Each keeps its chaining state, a one-block buffer and a
// running byte count; only the compression and the byte order differ.
#ifndef TVR_CRYPTO_HASH_BUFFER_H
#define TVR_CRYPTO_HASH_BUFFER_H

#include <crypto/common.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace hash_buffer {

// Feeds bytes. A partly filled buffer is topped up and compressed first; whole blocks of
// the input then go to `compress(blocks, count)` straight from the caller's memory, and
// the rest waits in the buffer.
template <size_t BlockSize, typename Compress>
inline void Update(unsigned char (&buffer)[BlockSize], uint64_t& byte_count, const unsigned char* data,
                   uint64_t length, Compress&& compress)
{
    size_t fill = byte_count % BlockSize;
    if (fill > 0 && fill + length >= BlockSize) {
        const size_t take = BlockSize - fill;
        std::memcpy(buffer + fill, data, take);
        byte_count += take;
        data += take;
        length -= take;
        compress(static_cast<const unsigned char*>(buffer), uint64_t{1});
        fill = 0;
    }
    if (length >= BlockSize) {
        const uint64_t blocks = length / BlockSize;
        compress(data, blocks);
        data += BlockSize * blocks;
        byte_count += BlockSize * blocks;
        length -= BlockSize * blocks;
    }
    if (length > 0) {
        std::memcpy(buffer + fill, data, length);
        byte_count += length;
    }
}

// Appends 0x80, zeros up to LengthBytes short of a block boundary, then the message
// length in bits in a LengthBytes-wide field (its high bytes zero) of the given order.
template <size_t BlockSize, size_t LengthBytes, std::endian Order, typename Compress>
inline void Pad(unsigned char (&buffer)[BlockSize], uint64_t& byte_count, Compress&& compress)
{
    static_assert(LengthBytes >= 8 && LengthBytes < BlockSize);
    static constexpr unsigned char PADDING[BlockSize] = {0x80};
    unsigned char length_field[LengthBytes] = {};
    if constexpr (Order == std::endian::big) {
        WriteBE64(length_field + LengthBytes - 8, byte_count << 3);
    } else {
        WriteLE64(length_field, byte_count << 3);
    }
    const size_t pad_length = 1 + ((2 * BlockSize - LengthBytes - 1 - (byte_count % BlockSize)) % BlockSize);
    Update(buffer, byte_count, PADDING, pad_length, compress);
    Update(buffer, byte_count, length_field, LengthBytes, compress);
}

// Compresses blocks one at a time through a transform that takes a single block.
template <size_t BlockSize, typename State, void (*Transform)(State*, const unsigned char*)>
struct OneBlockAtATime {
    State* state;
    void operator()(const unsigned char* blocks, uint64_t count) const
    {
        for (; count > 0; --count, blocks += BlockSize) Transform(state, blocks);
    }
};

} // namespace hash_buffer

#endif // TVR_CRYPTO_HASH_BUFFER_H
