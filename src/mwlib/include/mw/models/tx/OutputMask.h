#pragma once

#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/SecretKey.h>

#include <cstdint>

// The three masks derived from an output's shared secret: the blinding factor,
// the value mask and the nonce mask. Sender and receiver derive the same ones.
class OutputMask
{
public:
    OutputMask(BlindingFactor blind, uint64_t value_mask, BigInt<16> nonce_mask)
        : m_blind(std::move(blind)), m_valueMask(value_mask), m_nonceMask(std::move(nonce_mask))
    {
    }
    ~OutputMask() { BigInt<8>::Wipe(&m_valueMask, sizeof(m_valueMask)); }
    OutputMask(const OutputMask&) = default;
    OutputMask& operator=(const OutputMask&) = default;

    static OutputMask FromShared(const SecretKey& shared_secret);

    const BlindingFactor& GetRawBlind() const noexcept { return m_blind; }
    uint64_t GetValueMask() const noexcept { return m_valueMask; }
    const BigInt<16>& GetNonceMask() const noexcept { return m_nonceMask; }

    uint64_t MaskValue(uint64_t value) const noexcept { return value ^ m_valueMask; }
    BigInt<16> MaskNonce(const BigInt<16>& nonce) const { return nonce ^ m_nonceMask; }

private:
    BlindingFactor m_blind;
    uint64_t m_valueMask;
    BigInt<16> m_nonceMask;
};
