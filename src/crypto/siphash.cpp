/*
 * Computes the keyed 64-bit SipHash-2-4, either incrementally or in one call for a 32-byte value
 * with an optional 32-bit extra. The SipHasher methods load the four state words into locals, run
 * CompressBlock per 8 bytes and store them back, with leftover bytes kept in m_pending. The
 * one-call functions skip that bookkeeping but share the same rounds and final block layout, so
 * they match a SipHasher fed the same bytes.
 */
#include <crypto/siphash.h>

#include <crypto/common.h>

#include <cassert>

namespace {

inline uint64_t Rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void SipRound(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3)
{
    v0 += v1; v1 = Rotl(v1, 13); v1 ^= v0; v0 = Rotl(v0, 32);
    v2 += v3; v3 = Rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = Rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = Rotl(v1, 17); v1 ^= v2; v2 = Rotl(v2, 32);
}

inline void InitState(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3, uint64_t k0, uint64_t k1)
{
    v0 = 0x736f6d6570736575ULL ^ k0;
    v1 = 0x646f72616e646f6dULL ^ k1;
    v2 = 0x6c7967656e657261ULL ^ k0;
    v3 = 0x7465646279746573ULL ^ k1;
}

// The two compression rounds of one 8-byte block (SipHash-2-4).
inline void CompressBlock(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3, uint64_t block)
{
    // The block enters v3 before the rounds and v0 after them; both are part of the algorithm.
    v3 ^= block;
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    v0 ^= block;
}

// The last block (length byte on top), then the four finalization rounds.
inline uint64_t FinishWith(uint64_t v0, uint64_t v1, uint64_t v2, uint64_t v3, uint64_t final_block)
{
    // The state words are by-value copies, so the caller's state survives finalization.
    CompressBlock(v0, v1, v2, v3, final_block);
    v2 ^= 0xff;
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

} // namespace

SipHasher::SipHasher(uint64_t k0, uint64_t k1) : m_pending(0), m_count(0)
{
    InitState(m_state[0], m_state[1], m_state[2], m_state[3], k0, k1);
}

// A word is a whole block: after a byte-wise Update that left a partial block, the
// caller has made a mistake.
SipHasher& SipHasher::UpdateWord(uint64_t word)
{
    const uint8_t count = m_count;
    // On a block boundary m_pending is 0, so it can be left alone here.
    assert(count % 8 == 0);
    uint64_t v0 = m_state[0], v1 = m_state[1], v2 = m_state[2], v3 = m_state[3];
    CompressBlock(v0, v1, v2, v3, word);
    m_state[0] = v0, m_state[1] = v1, m_state[2] = v2, m_state[3] = v3;
    m_count = static_cast<uint8_t>(count + 8);
    return *this;
}

SipHasher& SipHasher::Update(const unsigned char* data, size_t length)
{
    uint64_t v0 = m_state[0], v1 = m_state[1], v2 = m_state[2], v3 = m_state[3];
    uint64_t pending = m_pending;
    uint8_t count = m_count;
    while (length--) {
        // Bytes fill the block from the low end: 01 02 03 give 0x030201. The count may wrap at
        // 256, because only the length modulo 256 is hashed and 256 is a multiple of 8.
        pending |= uint64_t{*data++} << (8 * (count % 8));
        ++count;
        if (count % 8 == 0) {
            CompressBlock(v0, v1, v2, v3, pending);
            pending = 0;
        }
    }
    m_state[0] = v0, m_state[1] = v1, m_state[2] = v2, m_state[3] = v3;
    m_pending = pending;
    m_count = count;
    return *this;
}

uint64_t SipHasher::Finish() const
{
    // At most seven bytes are pending, so the top byte is free for the length: the three bytes
    // above give 0x0300000000030201. Nothing is modified, so hashing may continue afterwards.
    return FinishWith(m_state[0], m_state[1], m_state[2], m_state[3], m_pending | (uint64_t{m_count} << 56));
}

namespace {

// The four word blocks of a 256-bit value, then one final block, written out.
inline uint64_t SipHashOfWords(uint64_t k0, uint64_t k1, std::span<const unsigned char, 32> value,
                               uint64_t final_block)
{
    uint64_t v0, v1, v2, v3;
    InitState(v0, v1, v2, v3, k0, k1);
    CompressBlock(v0, v1, v2, v3, ReadLE64(value.data()));
    CompressBlock(v0, v1, v2, v3, ReadLE64(value.data() + 8));
    CompressBlock(v0, v1, v2, v3, ReadLE64(value.data() + 16));
    CompressBlock(v0, v1, v2, v3, ReadLE64(value.data() + 24));
    return FinishWith(v0, v1, v2, v3, final_block);
}

} // namespace

uint64_t SipHash24OfHash(uint64_t k0, uint64_t k1, std::span<const unsigned char, 32> value)
{
    // 32 bytes are four whole blocks, so the final block carries only the length.
    return SipHashOfWords(k0, k1, value, uint64_t{32} << 56);
}

uint64_t SipHash24OfHashAndIndex(uint64_t k0, uint64_t k1, std::span<const unsigned char, 32> value, uint32_t extra)
{
    // The extra value supplies four more little-endian bytes, for a length of 36: extra = 5 gives
    // 0x2400000000000005.
    return SipHashOfWords(k0, k1, value, uint64_t{extra} | (uint64_t{36} << 56));
}
