/*
 * Stores a commitment as 33 bytes with a hex text form and an ordering, and declares the functions
 * that make one. Those take BlindingFactor by reference only, so a forward declaration is enough
 * here.
 */
#pragma once

#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/FixedBytes.h>

#include <cstdint>
#include <string>
#include <vector>

class BlindingFactor;

// 33-byte Pedersen commitment in its serialized form.
class Commitment : public PrintableFixedBytes<Commitment, 33>
{
public:
    Commitment() = default;
    explicit Commitment(BigInt<SIZE> bytes) : PrintableFixedBytes(std::move(bytes)) {}
    explicit Commitment(const std::vector<uint8_t>& bytes) : PrintableFixedBytes(BigInt<SIZE>(bytes)) {}

    // Commitment helpers; they live with the Pedersen operations.
    static Commitment CommitBlinded(const BlindingFactor& blind, uint64_t amount);
    static Commitment CommitSwitched(const BlindingFactor& raw_blind, uint64_t amount);
    static Commitment CommitTransparent(uint64_t amount);
    static Commitment CommitRandom();

    // True for a default-constructed commitment, which holds 33 zero bytes.
    bool IsZero() const noexcept { return m_bytes.IsZero(); }
    // Orders by the raw bytes, first byte first, and says nothing about the committed amounts.
    bool operator<(const Commitment& rhs) const noexcept { return m_bytes < rhs.m_bytes; }
};
