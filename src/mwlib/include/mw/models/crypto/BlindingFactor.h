/*
 * Holds a blinding factor as 32 raw bytes and converts it to and from a SecretKey by copying, so
 * each side wipes its own copy.
 */
#pragma once

#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/FixedBytes.h>
#include <mw/models/crypto/SecretKey.h>

#include <cstdint>
#include <vector>

// 32-byte blinding factor of a Pedersen commitment; secret, so no text form.
class BlindingFactor : public FixedBytes<BlindingFactor, 32>
{
public:
    BlindingFactor() = default;
    explicit BlindingFactor(BigInt<SIZE> bytes) : FixedBytes(std::move(bytes)) {}
    // A vector passed as an rvalue is wiped once its bytes are copied; the const overload below
    // leaves the caller's vector as it was.
    explicit BlindingFactor(std::vector<uint8_t>&& bytes) : FixedBytes(BigInt<SIZE>(std::move(bytes))) {}
    explicit BlindingFactor(const std::vector<uint8_t>& bytes) : FixedBytes(BigInt<SIZE>(bytes)) {}
    explicit BlindingFactor(const uint8_t* bytes) : FixedBytes(BigInt<SIZE>(bytes)) {}
    explicit BlindingFactor(const SecretKey& key) : FixedBytes(key.GetBigInt()) {}

    using FixedBytes::data;
    // Declaring this overload hides the base's const data(), which the using line brings back.
    uint8_t* data() noexcept { return m_bytes.data(); }
    bool IsZero() const noexcept { return m_bytes.IsZero(); }
    SecretKey ToSecretKey() const { return SecretKey(m_bytes); }
};
