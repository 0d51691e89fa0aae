// Opaque 160- and 256-bit hash values. Bytes are kept in the order a hash function
// emits them (and the order they are serialized in); text forms show them reversed.
#ifndef TVR_UINT256_H
#define TVR_UINT256_H

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

template <unsigned int BITS>
class base_blob
{
    static_assert(BITS % 8 == 0, "blob width must be whole bytes");

protected:
    static constexpr int WIDTH = BITS / 8;
    uint8_t m_data[WIDTH];

public:
    constexpr base_blob() : m_data{} {}

    // The vector must hold exactly WIDTH bytes; anything else is a caller's bug.
    explicit base_blob(const std::vector<unsigned char>& vch);

    // Fixed-width views are checked at compile time by their callers' types.
    explicit constexpr base_blob(std::span<const unsigned char, WIDTH> bytes) : m_data{}
    {
        for (int i = 0; i < WIDTH; ++i) m_data[i] = bytes[i];
    }

    constexpr bool IsNull() const
    {
        for (int i = 0; i < WIDTH; ++i) {
            if (m_data[i] != 0) return false;
        }
        return true;
    }

    constexpr void SetNull()
    {
        for (int i = 0; i < WIDTH; ++i) m_data[i] = 0;
    }

    // Byte-wise order of the stored bytes from byte 0 (like memcmp), not numeric order.
    int Compare(const base_blob& other) const { return std::memcmp(m_data, other.m_data, WIDTH); }

    friend bool operator==(const base_blob& a, const base_blob& b) { return a.Compare(b) == 0; }
    friend bool operator!=(const base_blob& a, const base_blob& b) { return a.Compare(b) != 0; }
    friend bool operator<(const base_blob& a, const base_blob& b) { return a.Compare(b) < 0; }

    // Display text: stored bytes last to first, two lower-case hex digits each.
    std::string ToHex() const;
    std::string ToDisplayHex() const { return ToHex(); }

    // Lenient parse of display text; never fails (see uint256.cpp).
    void SetFromHex(const char* text);
    void SetFromHex(const std::string& text) { SetFromHex(text.c_str()); }

    unsigned char* begin() { return &m_data[0]; }
    unsigned char* end() { return &m_data[WIDTH]; }
    const unsigned char* begin() const { return &m_data[0]; }
    const unsigned char* end() const { return &m_data[WIDTH]; }
    unsigned char* data() { return m_data; }
    const unsigned char* data() const { return m_data; }
    static constexpr unsigned int size() { return WIDTH; }

    // The 64-bit little-endian word at bytes 8*pos .. 8*pos+7.
    uint64_t GetUint64(int pos) const
    {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | m_data[pos * 8 + i];
        return v;
    }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s.write(m_data, sizeof(m_data));
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s.read(m_data, sizeof(m_data));
    }
};

class uint160 : public base_blob<160>
{
public:
    constexpr uint160() = default;
    explicit uint160(const std::vector<unsigned char>& vch) : base_blob<160>(vch) {}
    explicit constexpr uint160(std::span<const unsigned char, 20> bytes) : base_blob<160>(bytes) {}
};

class uint256 : public base_blob<256>
{
public:
    constexpr uint256() = default;
    explicit uint256(const std::vector<unsigned char>& vch) : base_blob<256>(vch) {}
    explicit constexpr uint256(std::span<const unsigned char, 32> bytes) : base_blob<256>(bytes) {}
};

// A new uint256 from display text, parsed leniently by SetFromHex.
uint256 uint256S(const char* text);
uint256 uint256S(const std::string& text);

#endif // TVR_UINT256_H
