#pragma once

#include <mw/crypto/Context.h>
#include <mw/crypto/Locked.h>
#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/SecretKey.h>

#include <vector>

// Public-key arithmetic. Every result is a freshly serialized compressed key.
class PublicKeyOps
{
public:
    // secret·G
    static PublicKey Calculate(const BigInt<32>& secret);
    static PublicKey Calculate(const SecretKey& secret) { return Calculate(secret.GetBigInt()); }
    // key·scalar
    static PublicKey MultiplyKey(const PublicKey& key, const SecretKey& scalar);
    // key·scalar⁻¹ modulo the group order
    static PublicKey DivideKey(const PublicKey& key, const SecretKey& divisor);
    // Sum of the positive keys minus the sum of the negative keys.
    static PublicKey Add(const std::vector<PublicKey>& positive, const std::vector<PublicKey>& negative);

    // The holder's context; key arithmetic only ever takes it shared.
    static Locked<Context>& GetContext();
};
