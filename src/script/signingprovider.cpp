/*
 * Answers lookups by id for code that solves and signs scripts: a hit returns true and fills the
 * out parameter, a miss returns false. The hiding provider filters what it passes on from an inner
 * provider, while the flat one searches its own maps without a lock, so those must not change
 * while another thread reads them. The fillable one takes its recursive mutex in each public
 * method, because keys, scripts and the cache of derived public keys are shared state. Adding a
 * compressed key also stores a script that KeyIdForDestination later needs to trace a wrapped
 * output back to that key.
 */
#include <script/signingprovider.h>

#include <logging.h>
#include <tinyformat.h>

namespace {
const SigningProvider EMPTY_PROVIDER_INSTANCE;

template <typename M, typename K, typename V>
bool LookupHelper(const M& map, const K& key, V& value)
{
    // A single find serves both test and copy; on a miss the caller's value stays untouched.
    auto it = map.find(key);
    if (it == map.end()) return false;
    value = it->second;
    return true;
}
} // namespace

const SigningProvider& EMPTY_SIGNING_PROVIDER = EMPTY_PROVIDER_INSTANCE;

bool HidingSigningProvider::LookupScript(const ScriptId& scriptid, CScript& script) const
{
    return m_inner->LookupScript(scriptid, script);
}

bool HidingSigningProvider::LookupPubKey(const KeyId& keyid, CPubKey& pubkey) const
{
    return m_inner->LookupPubKey(keyid, pubkey);
}

bool HidingSigningProvider::LookupKey(const KeyId& keyid, CKey& key) const
{
    // The inner provider is not even asked, so to the caller a hidden key looks the same as an
    // unknown one.
    if (m_hide_keys) return false;
    return m_inner->LookupKey(keyid, key);
}

bool HidingSigningProvider::LookupKeyOrigin(const KeyId& keyid, KeyOrigin& origin) const
{
    if (m_hide_origins) return false;
    return m_inner->LookupKeyOrigin(keyid, origin);
}

bool FlatSigningProvider::LookupScript(const ScriptId& scriptid, CScript& script) const
{
    return LookupHelper(m_scripts, scriptid, script);
}

bool FlatSigningProvider::LookupPubKey(const KeyId& keyid, CPubKey& pubkey) const
{
    return LookupHelper(m_pubkeys, keyid, pubkey);
}

bool FlatSigningProvider::LookupKeyOrigin(const KeyId& keyid, KeyOrigin& origin) const
{
    auto it = m_origins.find(keyid);
    if (it == m_origins.end()) return false;
    // The stored pair also holds the public key; only its origin half is handed out.
    origin = it->second.second;
    return true;
}

bool FlatSigningProvider::LookupKey(const KeyId& keyid, CKey& key) const { return LookupHelper(m_keys, keyid, key); }

FlatSigningProvider MergeSigningProviders(const FlatSigningProvider& a, const FlatSigningProvider& b)
{
    FlatSigningProvider ret;
    ret.m_scripts = a.m_scripts;
    // Map insert skips ids already present, so copying a first is what lets its entries win.
    ret.m_scripts.insert(b.m_scripts.begin(), b.m_scripts.end());
    ret.m_pubkeys = a.m_pubkeys;
    ret.m_pubkeys.insert(b.m_pubkeys.begin(), b.m_pubkeys.end());
    ret.m_keys = a.m_keys;
    ret.m_keys.insert(b.m_keys.begin(), b.m_keys.end());
    ret.m_origins = a.m_origins;
    ret.m_origins.insert(b.m_origins.begin(), b.m_origins.end());
    return ret;
}

void FillableSigningProvider::LearnRelatedScripts(const CPubKey& pubkey)
{
    // Version 0 witness key hashes are spendable only with compressed keys under standard rules,
    // so an uncompressed key gets no such script.
    if (!pubkey.IsCompressed()) return;
    const CScript script = ScriptForDestination(WitnessV0KeyHash(pubkey.ComputeKeyId()));
    // Stored directly: no size check and no derived AddCScript.
    mapScripts[ScriptId(script)] = script;
}

bool FillableSigningProvider::AddKeyPubKey(const CKey& key, const CPubKey& pubkey)
{
    std::lock_guard<std::recursive_mutex> lock(m_keystore_lock);
    // The key is filed under the id of the given pubkey, so the two must belong together; adding
    // the same id again overwrites the entry.
    mapKeys[pubkey.ComputeKeyId()] = key;
    LearnRelatedScripts(pubkey);
    return true;
}

std::set<KeyId> FillableSigningProvider::ListKeyIds() const
{
    // The ids are copied under the lock, so the caller can walk the result without holding it.
    std::lock_guard<std::recursive_mutex> lock(m_keystore_lock);
    std::set<KeyId> ids;
    for (const auto& [id, key] : mapKeys) ids.insert(id);
    return ids;
}

bool FillableSigningProvider::AddCScript(const CScript& redeem_script)
{
    // A P2SH spend pushes the redeem script as one stack element, so a longer one could never be
    // spent; a script of exactly the limit is accepted.
    if (redeem_script.size() > MAX_SCRIPT_ELEMENT_SIZE) {
        LogMessage("ERROR: %s\n", tinyformat::composeText("FillableSigningProvider::AddCScript(): redeemScripts > %i bytes are invalid",
                                             MAX_SCRIPT_ELEMENT_SIZE));
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(m_keystore_lock);
    mapScripts[ScriptId(redeem_script)] = redeem_script;
    return true;
}

std::set<ScriptId> FillableSigningProvider::ListScriptIds() const
{
    std::lock_guard<std::recursive_mutex> lock(m_keystore_lock);
    std::set<ScriptId> ids;
    for (const auto& [id, script] : mapScripts) ids.insert(id);
    return ids;
}

bool FillableSigningProvider::LookupScript(const ScriptId& scriptid, CScript& script) const
{
    std::lock_guard<std::recursive_mutex> lock(m_keystore_lock);
    return LookupHelper(mapScripts, scriptid, script);
}

bool FillableSigningProvider::HasScript(const ScriptId& scriptid) const
{
    std::lock_guard<std::recursive_mutex> lock(m_keystore_lock);
    return mapScripts.count(scriptid) > 0;
}

bool FillableSigningProvider::LookupPubKey(const KeyId& keyid, CPubKey& pubkey) const
{
    std::lock_guard<std::recursive_mutex> lock(m_keystore_lock);
    // The key map is consulted before the cache, so a cached public key whose private key is gone
    // is not reported.
    const auto key = mapKeys.find(keyid);
    if (key == mapKeys.end()) return false;
    auto derived = m_derived_pubkeys.find(keyid);
    if (derived == m_derived_pubkeys.end()) {
        // This writes to the cache inside a const method, so the lock is needed even for a lookup.
        derived = m_derived_pubkeys.emplace(keyid, key->second.DerivePubKey()).first;
    }
    pubkey = derived->second;
    return true;
}

bool FillableSigningProvider::LookupKey(const KeyId& keyid, CKey& key) const
{
    std::lock_guard<std::recursive_mutex> lock(m_keystore_lock);
    return LookupHelper(mapKeys, keyid, key);
}

bool FillableSigningProvider::HasKey(const KeyId& keyid) const
{
    std::lock_guard<std::recursive_mutex> lock(m_keystore_lock);
    return mapKeys.count(keyid) > 0;
}

KeyId KeyIdForDestination(const SigningProvider& provider, const DestinationVariant& dest)
{
    if (const auto* id = std::get_if<PKHash>(&dest)) return KeyIdFromKeyHash(*id);
    if (const auto* witness_id = std::get_if<WitnessV0KeyHash>(&dest)) return KeyIdFromWitnessKeyHash(*witness_id);
    if (const auto* script_hash = std::get_if<ScriptHash>(&dest)) {
        CScript script;
        DestinationVariant inner;
        // For a P2SH output wrapping the P2WPKH script of key K, the script hash finds that
        // script, which decodes to a witness key hash and gives K's id. A wrapped multisig script
        // is no witness key hash and ends in the null id, as does an unknown script.
        if (provider.LookupScript(ScriptIdFromScriptHash(*script_hash), script) && DestinationFromScript(script, inner)) {
            if (const auto* inner_id = std::get_if<WitnessV0KeyHash>(&inner)) return KeyIdFromWitnessKeyHash(*inner_id);
        }
        return KeyId();
    }
    if (const auto* address = std::get_if<StealthAddress>(&dest)) {
        const PublicKey& spend = address->GetSpendPubKey();
        // Here the destination holds a full key rather than a hash, so its bytes are hashed into
        // an id first.
        return CPubKey(spend.data(), spend.data() + PublicKey::SIZE).ComputeKeyId();
    }
    return KeyId();
}
