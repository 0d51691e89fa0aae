#pragma once

#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/traits/Serializable.h>

#include <cstdint>
#include <vector>

// 32-byte blinding factor of a Pedersen commitment; secret, so no text form.
class BlindingFactor : public Traits::ISerializable
{
public:
    static constexpr size_t SIZE = 32;

    BlindingFactor() = default;
    explicit BlindingFactor(BigInt<SIZE> bytes) : m_value(std::move(bytes)) {}
    explicit BlindingFactor(std::vector<uint8_t>&& bytes) : m_value(std::move(bytes)) {}
    explicit BlindingFactor(const std::vector<uint8_t>& bytes) : m_value(bytes) {}
    explicit BlindingFactor(const uint8_t* bytes) : m_value(bytes) {}
    explicit BlindingFactor(const SecretKey& key) : m_value(key.GetBigInt()) {}
    ~BlindingFactor() override = default;
    BlindingFactor(const BlindingFactor&) = default;
    BlindingFactor(BlindingFactor&&) noexcept = default;
    BlindingFactor& operator=(const BlindingFactor&) = default;
    BlindingFactor& operator=(BlindingFactor&&) noexcept = default;

    const BigInt<SIZE>& GetBigInt() const noexcept { return m_value; }
    const uint8_t* data() const noexcept { return m_value.data(); }
    uint8_t* data() noexcept { return m_value.data(); }
    static constexpr size_t size() noexcept { return SIZE; }
    std::vector<uint8_t> vec() const { return m_value.vec(); }
    bool IsZero() const noexcept { return m_value.IsZero(); }
    SecretKey ToSecretKey() const { return SecretKey(m_value); }

    bool operator==(const BlindingFactor& rhs) const noexcept { return m_value == rhs.m_value; }
    bool operator!=(const BlindingFactor& rhs) const noexcept { return !(*this == rhs); }

    std::vector<uint8_t> WriteTo() const override { return m_value.vec(); }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        m_value.Serialize(s);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        m_value.Unserialize(s);
    }

private:
    BigInt<SIZE> m_value;
};
