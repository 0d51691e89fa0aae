/*
 * Converts between a bit set and bytes, highest bit first: position 10 is mask 0x20 in byte 1. The
 * byte form carries no bit count, so a set of 10 bits comes back from its two bytes with 16.
 */
#include <mw/mmr/BitSet.h>

#include <serialize.h>
#include <streams.h>

#include <bit>

BitSet BitSet::From(const std::vector<uint8_t>& bytes)
{
    BitSet result(uint64_t(bytes.size()) * 8);
    for (size_t i = 0; i < bytes.size(); ++i) {
        for (unsigned j = 0; j < 8; ++j) {
            if (bytes[i] & (0x80u >> j)) result.m_bits.set(i * 8 + j);
        }
    }
    return result;
}

std::vector<uint8_t> BitSet::bytes() const
{
    std::vector<uint8_t> result((m_bits.size() + 7) / 8, 0);
    for (size_t pos = m_bits.find_first(); pos != boost::dynamic_bitset<uint64_t>::npos; pos = m_bits.find_next(pos)) {
        result[pos / 8] |= uint8_t(0x80u >> (pos % 8));
    }
    return result;
}

std::vector<uint8_t> BitSet::WriteTo() const
{
    const std::vector<uint8_t> body = bytes();
    std::vector<uint8_t> result;
    ByteVectorWriter writer(STREAM_NETWORK, WIRE_PROTOCOL_VERSION, result, 0);
    PutCompactSize(writer, body.size());
    writer.write(body.data(), body.size());
    return result;
}

uint64_t BitSet::count(std::optional<uint64_t> end) const
{
    // The end is exclusive, and one at or past the size counts the whole set.
    if (!end || *end >= m_bits.size()) return m_bits.count();
    uint64_t n = 0;
    for (size_t pos = m_bits.find_first(); pos != boost::dynamic_bitset<uint64_t>::npos && pos < *end;
         pos = m_bits.find_next(pos)) {
        ++n;
    }
    return n;
}

void BitSet::set(uint64_t pos, bool value)
{
    if (pos >= m_bits.size()) {
        // Bits past the end already read as clear, so only setting one grows the set.
        if (!value) return;
        m_bits.resize(pos + 1);
    }
    m_bits.set(pos, value);
}
