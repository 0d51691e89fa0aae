#pragma once

#include <mw/models/crypto/BigInteger.h>
#include <mw/traits/Printable.h>
#include <mw/traits/Serializable.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The byte access, equality and serialized form of a value that is one fixed-size byte
// string and nothing more: commitments, keys, signatures, blinding factors. Each type
// keeps its own constructors and adds what only it has (ordering, arithmetic, a text
// form for values that are not secret).
template <typename Derived, size_t NUM_BYTES>
class FixedBytes : public Traits::ISerializable
{
public:
    static constexpr size_t SIZE = NUM_BYTES;

    const BigInt<NUM_BYTES>& GetBigInt() const noexcept { return m_bytes; }
    const uint8_t* data() const noexcept { return m_bytes.data(); }
    static constexpr size_t size() noexcept { return NUM_BYTES; }
    std::vector<uint8_t> vec() const { return m_bytes.vec(); }

    // Values compare only with values of the same type.
    friend bool operator==(const Derived& a, const Derived& b) noexcept { return a.GetBigInt() == b.GetBigInt(); }
    friend bool operator!=(const Derived& a, const Derived& b) noexcept { return !(a == b); }

    std::vector<uint8_t> WriteTo() const override { return m_bytes.vec(); }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        m_bytes.Serialize(s);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        m_bytes.Unserialize(s);
    }

protected:
    FixedBytes() = default;
    explicit FixedBytes(BigInt<NUM_BYTES> bytes) : m_bytes(std::move(bytes)) {}

    BigInt<NUM_BYTES> m_bytes;
};

// A fixed-size value that is public: its text form is its hex.
template <typename Derived, size_t NUM_BYTES>
class PrintableFixedBytes : public FixedBytes<Derived, NUM_BYTES>, public Traits::IPrintable
{
public:
    std::string ToHex() const { return this->m_bytes.ToHex(); }
    std::string Describe() const override { return this->m_bytes.ToHex(); }

protected:
    using FixedBytes<Derived, NUM_BYTES>::FixedBytes;
    PrintableFixedBytes() = default;
};
