/*
 * Does arithmetic on public keys: deriving them from secrets, scaling them by a scalar or its
 * inverse, and adding or subtracting points. Keys are parsed by ConversionOps, worked on as
 * library objects under a reader lock on this class's own context, and serialized again on return.
 * A library refusal is thrown as a CryptoException, so a returned key is a valid point. The
 * members of PublicKey at the end forward here, turning a secret operand into its point first
 * where they add or subtract.
 */
#include <mw/crypto/PublicKeyOps.h>

#include <mw/crypto/ConversionOps.h>
#include <mw/exceptions/CryptoException.h>

#include <random.h>

#include <secp256k1_commitment.h>
#include <secp256k1_zkp.h>

Locked<Context>& PublicKeyOps::GetContext()
{
    static Locked<Context> s_context(std::make_shared<Context>());
    return s_context;
}

namespace {
[[maybe_unused]] const Locked<Context>& s_contextAtStartup = PublicKeyOps::GetContext();
} // namespace

// Computes secret*G. The secret is checked first: zero or a number at or above the group order is
// refused with its own message, which tells a bad secret from a failed multiplication.
PublicKey PublicKeyOps::Calculate(const BigInt<32>& secret)
{
    int ok;
    {
        const auto context = GetContext().MakeReader();
        ok = zkp::secp256k1_ec_seckey_verify(context->Get(), secret.data());
    }
    if (ok != 1) throw CryptoException("Failed to verify secret key", "Calculate");

    zkp::secp256k1_pubkey public_key;
    {
        const auto context = GetContext().MakeReader();
        ok = zkp::secp256k1_ec_pubkey_create(context->Get(), &public_key, secret.data());
    }
    if (ok != 1) throw CryptoException("Failed to calculate public key", "Calculate");
    return ConversionOps::ToPublicKey(public_key);
}

// Scales the parsed copy in place, so the caller's key is untouched. A scalar of zero or one not
// below the group order makes the library fail, since the product would not be a usable key.
PublicKey PublicKeyOps::MultiplyKey(const PublicKey& key, const SecretKey& scalar)
{
    zkp::secp256k1_pubkey parsed = ConversionOps::ToSecp256k1(key);
    int ok;
    {
        const auto context = GetContext().MakeReader();
        ok = zkp::secp256k1_ec_pubkey_tweak_mul(context->Get(), &parsed, scalar.data());
    }
    if (ok != 1) throw CryptoException("secp256k1_ec_pubkey_tweak_mul failed", "MultiplyKey");
    return ConversionOps::ToPublicKey(parsed);
}

// Points can't be divided directly, so the key is multiplied by the inverse of the divisor modulo
// the group order. This undoes MultiplyKey: multiplying by k and then dividing by k returns the
// first key.
PublicKey PublicKeyOps::DivideKey(const PublicKey& key, const SecretKey& divisor)
{
    // The inverse is secret too; the working copy wipes itself on every path.
    SecretKey inverse(divisor);
    int ok;
    {
        const auto context = GetContext().MakeReader();
        ok = zkp::secp256k1_ec_privkey_tweak_inv(context->Get(), inverse.data());
    }
    if (ok != 1) throw CryptoException("secp256k1_ec_privkey_tweak_inv failed", "DivideKey");

    zkp::secp256k1_pubkey parsed = ConversionOps::ToSecp256k1(key);
    {
        const auto context = GetContext().MakeReader();
        ok = zkp::secp256k1_ec_pubkey_tweak_mul(context->Get(), &parsed, inverse.data());
    }
    if (ok != 1) throw CryptoException("secp256k1_ec_pubkey_tweak_mul failed", "DivideKey");
    return ConversionOps::ToPublicKey(parsed);
}

// Sums the positive keys and the negated negative ones in a single combine call. If everything
// cancels, as with the same key on both sides, the sum is the point at infinity, which is not a
// public key, and this throws.
PublicKey PublicKeyOps::Add(const std::vector<PublicKey>& positive, const std::vector<PublicKey>& negative)
{
    // The library needs at least one operand, and an empty sum has no public key to stand for it.
    if (positive.empty() && negative.empty()) throw CryptoException("Failed to combine public keys.", "Add");

    const std::vector<zkp::secp256k1_pubkey> parsed_positive = ConversionOps::ToSecp256k1(positive);
    // Not const, because the loop below negates these copies in place; the caller's keys stay as
    // they are.
    std::vector<zkp::secp256k1_pubkey> parsed_negative = ConversionOps::ToSecp256k1(negative);

    // Holds pointers into the two parsed vectors, so neither may grow or be destroyed before the
    // combine call.
    std::vector<const zkp::secp256k1_pubkey*> operands;
    operands.reserve(parsed_positive.size() + parsed_negative.size());
    for (const auto& key : parsed_positive) operands.push_back(&key);
    for (auto& key : parsed_negative) {
        int ok;
        {
            const auto context = GetContext().MakeReader();
            ok = zkp::secp256k1_ec_pubkey_negate(context->Get(), &key);
        }
        if (ok != 1) throw CryptoException("Failed to negate public key.", "operator()");
        operands.push_back(&key);
    }

    zkp::secp256k1_pubkey sum;
    int ok;
    {
        const auto context = GetContext().MakeReader();
        ok = zkp::secp256k1_ec_pubkey_combine(context->Get(), &sum, operands.data(), operands.size());
    }
    if (ok != 1) throw CryptoException("Failed to combine public keys.", "Add");
    return ConversionOps::ToPublicKey(sum);
}

// The arithmetic members of the value type.

PublicKey PublicKey::FromSecretKey(const SecretKey& secret)
{
    return PublicKeyOps::Calculate(secret);
}

PublicKey PublicKey::FromCommitment(const Commitment& commitment)
{
    return ConversionOps::ToPublicKey(commitment);
}

// The matching secret is not returned. Random bytes that are no valid secret make Calculate throw;
// there is no retry, as the chance is about one in 2^128.
PublicKey PublicKey::Random()
{
    SecretKey secret;
    StrongRandomBytes(secret.data(), static_cast<int>(secret.size()));
    return PublicKeyOps::Calculate(secret);
}

PublicKey PublicKey::Multiply(const SecretKey& scalar) const
{
    return PublicKeyOps::MultiplyKey(*this, scalar);
}

PublicKey PublicKey::Divide(const SecretKey& scalar) const
{
    return PublicKeyOps::DivideKey(*this, scalar);
}

// Adds secret*G, so if this key belongs to the secret k the result belongs to k + secret.
PublicKey PublicKey::Add(const SecretKey& secret) const
{
    return PublicKeyOps::Add({*this, PublicKeyOps::Calculate(secret)}, {});
}

PublicKey PublicKey::Add(const PublicKey& other) const
{
    return PublicKeyOps::Add({*this, other}, {});
}

PublicKey PublicKey::Subtract(const SecretKey& secret) const
{
    return PublicKeyOps::Add({*this}, {PublicKeyOps::Calculate(secret)});
}

// Subtracting a key from itself throws, because the result has no encoding.
PublicKey PublicKey::Subtract(const PublicKey& other) const
{
    return PublicKeyOps::Add({*this}, {other});
}
