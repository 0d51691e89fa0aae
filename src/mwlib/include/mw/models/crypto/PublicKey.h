#pragma once

#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/traits/Printable.h>
#include <mw/traits/Serializable.h>

#include <cstdint>
#include <string>
#include <vector>

class Commitment;

// 33-byte compressed curve point.
class PublicKey : public Traits::IPrintable, public Traits::ISerializable
{
public:
    static constexpr size_t SIZE = 33;

    PublicKey() = default;
    explicit PublicKey(BigInt<SIZE> bytes) : m_bytes(std::move(bytes)) {}
    explicit PublicKey(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    explicit PublicKey(const uint8_t* bytes) : m_bytes(bytes) {}
    ~PublicKey() override = default;
    PublicKey(const PublicKey&) = default;
    PublicKey(PublicKey&&) noexcept = default;
    PublicKey& operator=(const PublicKey&) = default;
    PublicKey& operator=(PublicKey&&) noexcept = default;

    // Key arithmetic; these live with the key operations of the crypto layer.
    static PublicKey FromSecretKey(const SecretKey& secret);
    static PublicKey FromCommitment(const Commitment& commitment);
    static PublicKey Random();
    PublicKey Multiply(const SecretKey& scalar) const;
    PublicKey Divide(const SecretKey& scalar) const;
    PublicKey Add(const SecretKey& secret) const;
    PublicKey Add(const PublicKey& other) const;
    PublicKey Subtract(const SecretKey& secret) const;
    PublicKey Subtract(const PublicKey& other) const;

    const BigInt<SIZE>& GetBigInt() const noexcept { return m_bytes; }
    const uint8_t* data() const noexcept { return m_bytes.data(); }
    static constexpr size_t size() noexcept { return SIZE; }
    std::vector<uint8_t> vec() const { return m_bytes.vec(); }
    bool IsZero() const noexcept { return m_bytes.IsZero(); }
    std::string ToHex() const { return m_bytes.ToHex(); }

    bool operator==(const PublicKey& rhs) const noexcept { return m_bytes == rhs.m_bytes; }
    bool operator!=(const PublicKey& rhs) const noexcept { return !(*this == rhs); }
    bool operator<(const PublicKey& rhs) const noexcept { return m_bytes < rhs.m_bytes; }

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
