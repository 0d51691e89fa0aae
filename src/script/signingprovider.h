#pragma once

#include <key.h>
#include <pubkey.h>
#include <script/keyorigin.h>
#include <script/script.h>
#include <script/standard.h>

#include <map>
#include <mutex>
#include <set>

// Source of scripts, public keys, private keys and key origins for solving and signing.
class SigningProvider
{
public:
    virtual ~SigningProvider() = default;
    virtual bool LookupScript(const ScriptId& scriptid, CScript& script) const { return false; }
    virtual bool HasScript(const ScriptId& scriptid) const { return false; }
    virtual bool LookupPubKey(const KeyId& keyid, CPubKey& pubkey) const { return false; }
    virtual bool LookupKey(const KeyId& keyid, CKey& key) const { return false; }
    virtual bool HasKey(const KeyId& keyid) const { return false; }
    virtual bool LookupKeyOrigin(const KeyId& keyid, KeyOrigin& origin) const { return false; }
};

// A provider that knows nothing.
extern const SigningProvider& EMPTY_SIGNING_PROVIDER;

// Wraps another provider (not owned) and can hide its private keys and key origins.
class HidingSigningProvider : public SigningProvider
{
    bool m_hide_keys;
    bool m_hide_origins;
    const SigningProvider* m_inner;

public:
    HidingSigningProvider(const SigningProvider* inner, bool hide_keys, bool hide_origins)
        : m_hide_keys(hide_keys), m_hide_origins(hide_origins), m_inner(inner)
    {
    }
    bool LookupScript(const ScriptId& scriptid, CScript& script) const override;
    bool LookupPubKey(const KeyId& keyid, CPubKey& pubkey) const override;
    bool LookupKey(const KeyId& keyid, CKey& key) const override;
    bool LookupKeyOrigin(const KeyId& keyid, KeyOrigin& origin) const override;
};

// Four plain maps, filled by whoever builds it.
struct FlatSigningProvider final : public SigningProvider {
    std::map<ScriptId, CScript> m_scripts;
    std::map<KeyId, CPubKey> m_pubkeys;
    std::map<KeyId, std::pair<CPubKey, KeyOrigin>> m_origins;
    std::map<KeyId, CKey> m_keys;

    bool LookupScript(const ScriptId& scriptid, CScript& script) const override;
    bool LookupPubKey(const KeyId& keyid, CPubKey& pubkey) const override;
    bool LookupKey(const KeyId& keyid, CKey& key) const override;
    bool LookupKeyOrigin(const KeyId& keyid, KeyOrigin& origin) const override;
};

// Union of two providers; where both hold an id, the first one's entry is kept.
FlatSigningProvider MergeSigningProviders(const FlatSigningProvider& a, const FlatSigningProvider& b);

// Keys and scripts added one by one, guarded by a recursive mutex that derived key
// managers take as well.
class FillableSigningProvider : public SigningProvider
{
protected:
    using KeyMap = std::map<KeyId, CKey>;
    using ScriptMap = std::map<ScriptId, CScript>;

    mutable std::recursive_mutex m_keystore_lock;
    KeyMap mapKeys;
    ScriptMap mapScripts;
    // Public keys already derived from keys of mapKeys: ownership checks ask for them on
    // every output, and deriving one is a curve multiplication. An entry counts only
    // while its key is still in mapKeys.
    mutable std::map<KeyId, CPubKey> m_derived_pubkeys;

    // Also knows the P2WPKH script of every compressed key it stores. Runs with the lock held.
    void LearnRelatedScripts(const CPubKey& pubkey);

public:
    virtual bool AddKeyPubKey(const CKey& key, const CPubKey& pubkey);
    virtual bool AddPrivateKey(const CKey& key) { return AddKeyPubKey(key, key.DerivePubKey()); }
    virtual std::set<KeyId> ListKeyIds() const;
    virtual bool AddCScript(const CScript& redeem_script);
    virtual std::set<ScriptId> ListScriptIds() const;

    bool LookupScript(const ScriptId& scriptid, CScript& script) const override;
    bool HasScript(const ScriptId& scriptid) const override;
    bool LookupPubKey(const KeyId& keyid, CPubKey& pubkey) const override;
    bool LookupKey(const KeyId& keyid, CKey& key) const override;
    bool HasKey(const KeyId& keyid) const override;
};

// The key behind a destination: key hashes directly, P2SH-wrapped P2WPKH through the
// provider's script, stealth addresses by their spend key; otherwise the null id.
KeyId KeyIdForDestination(const SigningProvider& provider, const DestinationVariant& dest);
