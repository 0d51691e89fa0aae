#pragma once

#include <mw/models/crypto/BigInteger.h>
#include <mw/traits/Printable.h>
#include <mw/traits/Serializable.h>

#include <cstdint>
#include <string>
#include <vector>

class BlindingFactor;

// 33-byte Pedersen commitment in its serialized form.
class Commitment : public Traits::IPrintable, public Traits::ISerializable
{
public:
    static constexpr size_t SIZE = 33;

    Commitment() = default;
    explicit Commitment(BigInt<SIZE> bytes) : m_bytes(std::move(bytes)) {}
    explicit Commitment(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    ~Commitment() override = default;
    Commitment(const Commitment&) = default;
    Commitment(Commitment&&) noexcept = default;
    Commitment& operator=(const Commitment&) = default;
    Commitment& operator=(Commitment&&) noexcept = default;

    // Commitment helpers; they live with the Pedersen operations.
    static Commitment CommitBlinded(const BlindingFactor& blind, uint64_t amount);
    static Commitment CommitSwitched(const BlindingFactor& raw_blind, uint64_t amount);
    static Commitment CommitTransparent(uint64_t amount);
    static Commitment CommitRandom();

    const BigInt<SIZE>& GetBigInt() const noexcept { return m_bytes; }
    const uint8_t* data() const noexcept { return m_bytes.data(); }
    static constexpr size_t size() noexcept { return SIZE; }
    std::vector<uint8_t> vec() const { return m_bytes.vec(); }
    bool IsZero() const noexcept { return m_bytes.IsZero(); }
    std::string ToHex() const { return m_bytes.ToHex(); }

    bool operator==(const Commitment& rhs) const noexcept { return m_bytes == rhs.m_bytes; }
    bool operator!=(const Commitment& rhs) const noexcept { return !(*this == rhs); }
    bool operator<(const Commitment& rhs) const noexcept { return m_bytes < rhs.m_bytes; }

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
