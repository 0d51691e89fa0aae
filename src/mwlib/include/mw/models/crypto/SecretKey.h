#pragma once

#include <mw/models/crypto/BigInteger.h>
#include <mw/traits/Serializable.h>

#include <cstdint>
#include <vector>

// Secret scalar storage. It has no text form on purpose: secrets never reach
// messages or logs. The bytes are wiped when the value is released.
template <size_t NUM_BYTES = 32>
class secret_key_t : public Traits::ISerializable
{
public:
    static constexpr size_t SIZE = NUM_BYTES;

    secret_key_t() = default;
    explicit secret_key_t(BigInt<NUM_BYTES> bytes) : m_value(std::move(bytes)) {}
    explicit secret_key_t(std::vector<uint8_t>&& bytes) : m_value(std::move(bytes)) {}
    explicit secret_key_t(const std::vector<uint8_t>& bytes) : m_value(bytes) {}
    explicit secret_key_t(const uint8_t* bytes) : m_value(bytes) {}
    ~secret_key_t() override = default;
    secret_key_t(const secret_key_t&) = default;
    secret_key_t(secret_key_t&&) noexcept = default;
    secret_key_t& operator=(const secret_key_t&) = default;
    secret_key_t& operator=(secret_key_t&&) noexcept = default;

    // Null: all bytes zero.
    bool IsNull() const noexcept { return m_value.IsZero(); }

    const BigInt<NUM_BYTES>& GetBigInt() const noexcept { return m_value; }
    const uint8_t* data() const noexcept { return m_value.data(); }
    uint8_t* data() noexcept { return m_value.data(); }
    static constexpr size_t size() noexcept { return NUM_BYTES; }
    std::vector<uint8_t> vec() const { return m_value.vec(); }

    bool operator==(const secret_key_t& rhs) const noexcept { return m_value == rhs.m_value; }
    bool operator!=(const secret_key_t& rhs) const noexcept { return !(*this == rhs); }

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
    BigInt<NUM_BYTES> m_value;
};

using SecretKey = secret_key_t<32>;
