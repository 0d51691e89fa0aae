/*
 * Stores a public key as 33 bytes with a hex text form and an ordering, and declares point
 * arithmetic that returns a new key and leaves its operands unchanged. The constructors keep the
 * bytes as given and do not decide whether they encode a curve point.
 */
#pragma once

#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/FixedBytes.h>
#include <mw/models/crypto/SecretKey.h>

#include <cstdint>
#include <string>
#include <vector>

class Commitment;

// 33-byte compressed curve point.
class PublicKey : public PrintableFixedBytes<PublicKey, 33>
{
public:
    PublicKey() = default;
    explicit PublicKey(BigInt<SIZE> bytes) : PrintableFixedBytes(std::move(bytes)) {}
    explicit PublicKey(const std::vector<uint8_t>& bytes) : PrintableFixedBytes(BigInt<SIZE>(bytes)) {}
    explicit PublicKey(const uint8_t* bytes) : PrintableFixedBytes(BigInt<SIZE>(bytes)) {}

    // Key arithmetic; these live with the key operations of the crypto layer.
    static PublicKey FromSecretKey(const SecretKey& secret);
    static PublicKey FromCommitment(const Commitment& commitment);
    static PublicKey Random();
    PublicKey Multiply(const SecretKey& scalar) const;
    PublicKey Divide(const SecretKey& scalar) const;
    // The argument type picks the overload of Add and Subtract. Both types have explicit
    // constructors, so raw bytes cannot silently become a scalar or a point.
    PublicKey Add(const SecretKey& secret) const;
    PublicKey Add(const PublicKey& other) const;
    PublicKey Subtract(const SecretKey& secret) const;
    PublicKey Subtract(const PublicKey& other) const;

    // A compressed point starts with 02 or 03, so an all-zero value can only be an unset key.
    bool IsZero() const noexcept { return m_bytes.IsZero(); }
    // The prefix byte decides first: a key starting with 02 sorts before any key starting with 03.
    bool operator<(const PublicKey& rhs) const noexcept { return m_bytes < rhs.m_bytes; }
};
