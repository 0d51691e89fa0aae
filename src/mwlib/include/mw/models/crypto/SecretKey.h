#pragma once

#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/FixedBytes.h>

#include <cstdint>
#include <vector>

// Secret scalar storage. It has no text form on purpose: secrets never reach
// messages or logs. The bytes are wiped when the value is released.
template <size_t NUM_BYTES = 32>
class secret_key_t : public FixedBytes<secret_key_t<NUM_BYTES>, NUM_BYTES>
{
    using Base = FixedBytes<secret_key_t<NUM_BYTES>, NUM_BYTES>;

public:
    secret_key_t() = default;
    explicit secret_key_t(BigInt<NUM_BYTES> bytes) : Base(std::move(bytes)) {}
    explicit secret_key_t(std::vector<uint8_t>&& bytes) : Base(BigInt<NUM_BYTES>(std::move(bytes))) {}
    explicit secret_key_t(const std::vector<uint8_t>& bytes) : Base(BigInt<NUM_BYTES>(bytes)) {}
    explicit secret_key_t(const uint8_t* bytes) : Base(BigInt<NUM_BYTES>(bytes)) {}

    // Null: all bytes zero.
    bool IsNull() const noexcept { return this->m_bytes.IsZero(); }

    using Base::data;
    uint8_t* data() noexcept { return this->m_bytes.data(); }
};

using SecretKey = secret_key_t<32>;
