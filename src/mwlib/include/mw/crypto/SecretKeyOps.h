#pragma once

#include <mw/crypto/Context.h>
#include <mw/crypto/Locked.h>
#include <mw/models/crypto/SecretKey.h>

// A verified working copy of a secret key, tweaked in place modulo the group order:
// SecretKeyOps::From(k).Add(t).GetKey(). A failed tweak leaves the working key as it was
// and throws; the caller drops the value.
class SecretKeyOps
{
public:
    static SecretKeyOps From(const SecretKey& key);

    SecretKeyOps& Add(const SecretKey& tweak);
    SecretKeyOps& Mul(const SecretKey& tweak);
    const SecretKey& GetKey() const noexcept { return m_key; }

    // The holder's context; secret-key arithmetic only ever takes it shared.
    static Locked<Context>& GetContext();

private:
    explicit SecretKeyOps(const SecretKey& key) : m_key(key) {}

    SecretKey m_key;
};
