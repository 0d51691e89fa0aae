/*
 * Provides two types over the same 64 signature bytes. CompactSignature adds no data: making one
 * from a Signature takes an explicit conversion, while it can be used wherever a const Signature&
 * is expected.
 */
#pragma once

#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/FixedBytes.h>

#include <cstdint>
#include <string>
#include <vector>

// 64-byte Schnorr signature.
class Signature : public PrintableFixedBytes<Signature, 64>
{
public:
    Signature() = default;
    explicit Signature(BigInt<SIZE> bytes) : PrintableFixedBytes(std::move(bytes)) {}
    explicit Signature(const std::vector<uint8_t>& bytes) : PrintableFixedBytes(BigInt<SIZE>(bytes)) {}
};

// The 64-byte compact form; prints and serializes exactly like Signature.
class CompactSignature : public Signature
{
public:
    using Signature::Signature;
    // The using line does not inherit a default constructor, and the constructor below suppresses
    // the implicit one, so it is declared here.
    CompactSignature() = default;
    explicit CompactSignature(const Signature& sig) : Signature(sig) {}
};
