#pragma once

#include <mw/common/Assert.h>
#include <mw/common/Hex.h>
#include <mw/traits/Printable.h>
#include <mw/traits/Serializable.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// Fixed-size byte array behind every MWEB hash, id, key, commitment and
// signature. The bytes are kept in serialized order (never reversed) and are
// overwritten with zeros before the storage goes away, so every copy of key
// material dies wiped.
template <size_t NUM_BYTES>
class BigInt : public Traits::IPrintable, public Traits::ISerializable
{
public:
    static constexpr size_t SIZE = NUM_BYTES;

    BigInt() : m_bytes{} {}

    explicit BigInt(const std::vector<uint8_t>& bytes)
    {
        MW_ASSERT_TEXT(bytes.size() == NUM_BYTES, "m_bytes.size() == NUM_BYTES");
        std::memcpy(m_bytes.data(), bytes.data(), NUM_BYTES);
    }

    // Takes over a caller's buffer: the source bytes are wiped, since they may
    // be secret and the caller handed them over.
    explicit BigInt(std::vector<uint8_t>&& bytes)
    {
        MW_ASSERT_TEXT(bytes.size() == NUM_BYTES, "m_bytes.size() == NUM_BYTES");
        std::memcpy(m_bytes.data(), bytes.data(), NUM_BYTES);
        Wipe(bytes.data(), bytes.size());
        bytes.clear();
    }

    explicit BigInt(const std::array<uint8_t, NUM_BYTES>& bytes) : m_bytes(bytes) {}

    // Exactly NUM_BYTES are read from the pointer.
    explicit BigInt(const uint8_t* bytes) { std::memcpy(m_bytes.data(), bytes, NUM_BYTES); }

    BigInt(const BigInt& other) : Traits::IPrintable(), Traits::ISerializable(), m_bytes(other.m_bytes) {}

    // A moved-from value is left all zero rather than holding a second copy.
    // Every constructor sets the bytes; yet under the sanitizers GCC 12 takes the move out
    // of an empty std::optional for a read of unset bytes.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    BigInt(BigInt&& other) noexcept : Traits::IPrintable(), Traits::ISerializable(), m_bytes(other.m_bytes)
    {
        other.Clear();
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

    BigInt& operator=(const BigInt& other)
    {
        m_bytes = other.m_bytes;
        return *this;
    }

    BigInt& operator=(BigInt&& other) noexcept
    {
        if (this != &other) {
            m_bytes = other.m_bytes;
            other.Clear();
        }
        return *this;
    }

    ~BigInt() override { Clear(); }

    const uint8_t* data() const noexcept { return m_bytes.data(); }
    uint8_t* data() noexcept { return m_bytes.data(); }
    static constexpr size_t size() noexcept { return NUM_BYTES; }
    std::vector<uint8_t> vec() const { return std::vector<uint8_t>(m_bytes.begin(), m_bytes.end()); }
    const std::array<uint8_t, NUM_BYTES>& array() const noexcept { return m_bytes; }

    const uint8_t* begin() const noexcept { return m_bytes.data(); }
    const uint8_t* end() const noexcept { return m_bytes.data() + NUM_BYTES; }

    uint8_t operator[](size_t i) const
    {
        MW_ASSERT(i < NUM_BYTES);
        return m_bytes[i];
    }

    bool IsZero() const noexcept
    {
        uint8_t acc = 0;
        for (uint8_t b : m_bytes) acc |= b;
        return acc == 0;
    }

    bool operator==(const BigInt& rhs) const noexcept { return m_bytes == rhs.m_bytes; }
    bool operator!=(const BigInt& rhs) const noexcept { return !(*this == rhs); }

    // Byte-wise order of the unsigned bytes, first byte most significant: the
    // canonical order of ids and hashes.
    bool operator<(const BigInt& rhs) const noexcept
    {
        return std::memcmp(m_bytes.data(), rhs.m_bytes.data(), NUM_BYTES) < 0;
    }
    bool operator>(const BigInt& rhs) const noexcept { return rhs < *this; }
    bool operator<=(const BigInt& rhs) const noexcept { return !(rhs < *this); }
    bool operator>=(const BigInt& rhs) const noexcept { return !(*this < rhs); }

    BigInt operator^(const BigInt& rhs) const
    {
        BigInt result;
        for (size_t i = 0; i < NUM_BYTES; ++i) result.m_bytes[i] = uint8_t(m_bytes[i] ^ rhs.m_bytes[i]);
        return result;
    }

    std::string ToHex() const { return mw::ToHex(m_bytes.data(), NUM_BYTES); }

    std::string Describe() const override { return ToHex(); }

    std::vector<uint8_t> WriteTo() const override { return vec(); }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s.write(m_bytes.data(), NUM_BYTES);
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s.read(m_bytes.data(), NUM_BYTES);
    }

    // Overwrites the bytes with zeros through accesses the optimizer keeps.
    static void Wipe(void* p, size_t n) noexcept
    {
        volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) v[i] = 0;
    }

private:
    void Clear() noexcept { Wipe(m_bytes.data(), NUM_BYTES); }

    std::array<uint8_t, NUM_BYTES> m_bytes;
};

namespace mw {
using Hash = BigInt<32>;
} // namespace mw

// Hash-set support for 32-byte ids. The ids are already uniform hashes, so
// their first bytes serve as the bucket value; equality compares all bytes.
template <size_t N>
struct std::hash<BigInt<N>> {
    size_t operator()(const BigInt<N>& v) const noexcept
    {
        size_t h = 0;
        std::memcpy(&h, v.data(), std::min(sizeof(h), N));
        return h;
    }
};
