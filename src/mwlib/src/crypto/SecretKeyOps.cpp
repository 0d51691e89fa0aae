/*
 * Verifies, adds and multiplies secret keys through secp256k1, using one shared context that is
 * taken under a read lock for each library call. From admits a key only after the library has
 * verified it; Add and Mul then replace the held key with the tweaked result and return the object
 * for chaining. A refusal by the library surfaces as a CryptoException.
 */
#include <mw/crypto/SecretKeyOps.h>

#include <mw/exceptions/CryptoException.h>

#include <secp256k1_zkp.h>

Locked<Context>& SecretKeyOps::GetContext()
{
    static Locked<Context> s_context(std::make_shared<Context>());
    return s_context;
}

namespace {
// Forces the context to be built during static initialization instead of on the first key
// operation.
[[maybe_unused]] const Locked<Context>& s_contextAtStartup = SecretKeyOps::GetContext();
} // namespace

SecretKeyOps SecretKeyOps::From(const SecretKey& key)
{
    int ok;
    {
        const auto context = GetContext().MakeReader();
        ok = zkp::secp256k1_ec_seckey_verify(context->Get(), key.data());
    }
    if (ok != 1) throw CryptoException("secp256k1_ec_seckey_verify failed", "From");
    return SecretKeyOps(key);
}

SecretKeyOps& SecretKeyOps::Add(const SecretKey& tweak)
{
    // Tweaked on a copy, so a refused tweak changes nothing.
    SecretKey working(m_key);
    int ok;
    {
        const auto context = GetContext().MakeReader();
        ok = zkp::secp256k1_ec_privkey_tweak_add(context->Get(), working.data(), tweak.data());
    }
    if (ok != 1) throw CryptoException("secp256k1_ec_privkey_tweak_add failed", "Add");
    m_key = working;
    return *this;
}

SecretKeyOps& SecretKeyOps::Mul(const SecretKey& tweak)
{
    SecretKey working(m_key);
    int ok;
    {
        const auto context = GetContext().MakeReader();
        ok = zkp::secp256k1_ec_privkey_tweak_mul(context->Get(), working.data(), tweak.data());
    }
    if (ok != 1) throw CryptoException("secp256k1_ec_privkey_tweak_mul failed", "Mul");
    m_key = working;
    return *this;
}
