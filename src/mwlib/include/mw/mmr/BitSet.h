#pragma once

#include <mw/traits/Serializable.h>

#include <boost/dynamic_bitset.hpp>

#include <cstdint>
#include <optional>
#include <vector>

// A growable set of bits. Its byte form is most significant bit first: bit j lies in
// byte j / 8 under the mask 0x80 >> (j % 8), and the unused low bits of the last byte
// are zero. Its serialized form is the byte count as a compact size, then the bytes.
class BitSet : public Traits::ISerializable
{
public:
    BitSet() = default;
    explicit BitSet(uint64_t num_bits) : m_bits(num_bits) {}
    ~BitSet() override = default;
    BitSet(const BitSet&) = default;
    BitSet(BitSet&&) noexcept = default;
    BitSet& operator=(const BitSet&) = default;
    BitSet& operator=(BitSet&&) noexcept = default;

    // Eight bits per byte.
    static BitSet From(const std::vector<uint8_t>& bytes);

    std::vector<uint8_t> bytes() const;
    std::vector<uint8_t> WriteTo() const override;

    // False at or beyond the end.
    bool test(uint64_t pos) const { return pos < m_bits.size() && m_bits.test(pos); }
    // Set bits below min(end, size()); all of them without an end.
    uint64_t count(std::optional<uint64_t> end = std::nullopt) const;
    uint64_t size() const noexcept { return m_bits.size(); }

    // Sets or clears a bit, growing the set when pos is beyond its end.
    void set(uint64_t pos, bool value = true);
    void push_back(bool value) { m_bits.push_back(value); }

    bool operator==(const BitSet& rhs) const { return m_bits == rhs.m_bits; }

private:
    boost::dynamic_bitset<uint64_t> m_bits;
};
