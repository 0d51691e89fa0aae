#pragma once

#include <mw/models/crypto/BigInteger.h>
#include <mw/traits/Printable.h>
#include <mw/traits/Serializable.h>

#include <cstdint>
#include <string>
#include <vector>

// 64-byte Schnorr signature.
class Signature : public Traits::IPrintable, public Traits::ISerializable
{
public:
    static constexpr size_t SIZE = 64;

    Signature() = default;
    explicit Signature(BigInt<SIZE> bytes) : m_bytes(std::move(bytes)) {}
    explicit Signature(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    ~Signature() override = default;
    Signature(const Signature&) = default;
    Signature(Signature&&) noexcept = default;
    Signature& operator=(const Signature&) = default;
    Signature& operator=(Signature&&) noexcept = default;

    const BigInt<SIZE>& GetBigInt() const noexcept { return m_bytes; }
    const uint8_t* data() const noexcept { return m_bytes.data(); }
    static constexpr size_t size() noexcept { return SIZE; }
    std::vector<uint8_t> vec() const { return m_bytes.vec(); }
    std::string ToHex() const { return m_bytes.ToHex(); }

    bool operator==(const Signature& rhs) const noexcept { return m_bytes == rhs.m_bytes; }
    bool operator!=(const Signature& rhs) const noexcept { return !(*this == rhs); }

    std::string Describe() const override { return m_bytes.ToHex(); }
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

private:
    BigInt<SIZE> m_bytes;
};

// The 64-byte compact form; prints and serializes exactly like Signature.
class CompactSignature : public Signature
{
public:
    using Signature::Signature;
    CompactSignature() = default;
    explicit CompactSignature(const Signature& sig) : Signature(sig) {}
};
