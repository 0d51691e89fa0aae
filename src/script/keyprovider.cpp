/*
 * Turns key expressions into public keys, private keys and text, with an optional store of
 * extended public keys that lets derivation run without private keys. A constant provider returns
 * its one key, a BIP32 provider walks a path from a root key, and an origin provider wraps another
 * provider and puts its own fingerprint and path in front. Private keys are not held here but
 * looked up in the SigningProvider by key id. Public derivation can fill a write cache, and a
 * later call can pass that as its read cache to get the same keys back.
 */
#include <script/keyprovider.h>

#include <key_io.h>
#include <util/bip32.h>
#include <util/strencodings.h>

#include <cassert>
#include <cstring>

namespace {

// The top bit of a step marks it as hardened: step 5 hardened is 0x80000005.
constexpr uint32_t HARDENED_BIT = 0x80000000U;

// The fingerprint is the first four bytes of the key id; the path in origin is left alone.
void SetFingerprintOf(const CPubKey& pubkey, KeyOrigin& origin)
{
    const KeyId id = pubkey.ComputeKeyId();
    std::memcpy(origin.fingerprint, id.begin(), 4);
}

} // namespace

void DescriptorKeyCache::StoreParentXpub(uint32_t key_exp_index, const CExtendedPubKey& xpub)
{
    m_parent_xpubs[key_exp_index] = xpub;
}

void DescriptorKeyCache::StoreDerivedXpub(uint32_t key_exp_index, uint32_t der_index, const CExtendedPubKey& xpub)
{
    // The inner map is created on first use, and storing the same pair of indexes again replaces
    // the earlier key.
    m_derived_xpubs[key_exp_index][der_index] = xpub;
}

bool DescriptorKeyCache::FindParentXpub(uint32_t key_exp_index, CExtendedPubKey& xpub) const
{
    const auto it = m_parent_xpubs.find(key_exp_index);
    if (it == m_parent_xpubs.end()) return false;
    xpub = it->second;
    return true;
}

bool DescriptorKeyCache::FindDerivedXpub(uint32_t key_exp_index, uint32_t der_index, CExtendedPubKey& xpub) const
{
    // Uses find at both levels, so a miss adds no entry and leaves xpub untouched.
    const auto it = m_derived_xpubs.find(key_exp_index);
    if (it == m_derived_xpubs.end()) return false;
    const auto it2 = it->second.find(der_index);
    if (it2 == it->second.end()) return false;
    xpub = it2->second;
    return true;
}

// ---------------------------------------------------------------------------

bool ConstPubkeyProvider::DerivePubKey(int, const SigningProvider&, CPubKey& key, KeyOrigin& origin,
                                       const DescriptorKeyCache*, DescriptorKeyCache*) const
{
    key = m_pubkey;
    // A constant key is its own origin: its own fingerprint and an empty path, whatever the caller
    // passed in.
    origin.clear();
    SetFingerprintOf(m_pubkey, origin);
    return true;
}

std::string ConstPubkeyProvider::Render() const
{
    return EncodeHex(m_pubkey.data(), PubKeySize());
}

bool ConstPubkeyProvider::RenderPrivate(const SigningProvider& provider, std::string& out) const
{
    CKey key;
    if (!provider.LookupKey(m_pubkey.ComputeKeyId(), key)) return false;
    out = KeyToWif(key);
    return true;
}

bool ConstPubkeyProvider::DerivePrivKey(int, const SigningProvider& provider, CKey& key) const
{
    return provider.LookupKey(m_pubkey.ComputeKeyId(), key);
}

// ---------------------------------------------------------------------------

bool BIP32PubkeyProvider::NeedsPrivateDerivation() const
{
    // Hardened steps cannot be computed from a public key, so one anywhere in the path or at the
    // final position calls for the private root.
    if (m_derive == RangeKind::Hardened) return true;
    for (const uint32_t step : m_path) {
        if (step & HARDENED_BIT) return true;
    }
    return false;
}

bool BIP32PubkeyProvider::GetRootExtKey(const SigningProvider& provider, CExtendedKey& ret) const
{
    CKey key;
    // The root is stored in public form only. The private key found for it is joined with the
    // stored depth, parent fingerprint, child number and chain code, all of which must match for
    // children to come out the same.
    if (!provider.LookupKey(m_root_extkey.pubkey.ComputeKeyId(), key)) return false;
    ret.nDepth = m_root_extkey.nDepth;
    std::memcpy(ret.vchFingerprint, m_root_extkey.vchFingerprint, 4);
    ret.nChild = m_root_extkey.nChild;
    ret.chaincode = m_root_extkey.chaincode;
    ret.key = key;
    return true;
}

bool BIP32PubkeyProvider::GetDerivedExtKey(const SigningProvider& provider, CExtendedKey& ret) const
{
    if (!GetRootExtKey(provider, ret)) return false;
    // Stops at the end of m_path; the step for the position is left to the callers.
    for (const uint32_t step : m_path) {
        CExtendedKey child;
        ret.DeriveChild(child, step);
        ret = child;
    }
    return true;
}

bool BIP32PubkeyProvider::DerivePubKey(int pos, const SigningProvider& provider, CPubKey& key_out,
                                       KeyOrigin& origin_out, const DescriptorKeyCache* read_cache,
                                       DescriptorKeyCache* write_cache) const
{
    // The position must not be negative, since the cast would then set the hardened bit.
    const uint32_t upos = static_cast<uint32_t>(pos);

    KeyOrigin origin;
    SetFingerprintOf(m_root_extkey.pubkey, origin);
    // The origin is built from the root and the steps alone, so it is the same whichever branch
    // below finds the key. With path {1} and position 5 it is {1, 5} unhardened, {1, 0x80000005}
    // hardened and {1} without a range.
    origin.path = m_path;
    if (m_derive == RangeKind::Unhardened) origin.path.push_back(upos);
    if (m_derive == RangeKind::Hardened) origin.path.push_back(upos | HARDENED_BIT);

    CExtendedPubKey final_extkey = m_root_extkey;
    CExtendedPubKey parent_extkey = m_root_extkey;
    bool derived_cache_hit = false;
    if (read_cache) {
        if (read_cache->FindDerivedXpub(m_expr_index, upos, final_extkey)) {
            derived_cache_hit = true;
        } else {
            // With a read cache there is no fallback to the provider. A hardened child cannot come
            // from a parent xpub, so a miss ends here; otherwise the stored parent is enough.
            if (m_derive == RangeKind::Hardened) return false;
            if (!read_cache->FindParentXpub(m_expr_index, parent_extkey)) return false;
            final_extkey = parent_extkey;
            if (m_derive == RangeKind::Unhardened) {
                const bool ok = parent_extkey.DeriveChild(final_extkey, upos);
                assert(ok);
            }
        }
    } else if (m_cached_xpub.pubkey.IsValid() && m_derive != RangeKind::Hardened) {
        // The remembered key already sits at the end of m_path, so at most one unhardened step
        // remains, even if m_path itself has hardened steps.
        parent_extkey = final_extkey = m_cached_xpub;
        if (m_derive == RangeKind::Unhardened) {
            const bool ok = parent_extkey.DeriveChild(final_extkey, upos);
            assert(ok);
        }
    } else if (NeedsPrivateDerivation()) {
        CExtendedKey xprv;
        if (!GetDerivedExtKey(provider, xprv)) return false;
        // Taken before the position step, so that the parent is the key at the end of m_path,
        // which is valid for every position and can be cached.
        parent_extkey = xprv.PublicPart();
        if (m_derive != RangeKind::None) {
            CExtendedKey child;
            const uint32_t step = m_derive == RangeKind::Hardened ? (upos | HARDENED_BIT) : upos;
            const bool ok = xprv.DeriveChild(child, step);
            assert(ok);
            xprv = child;
        }
        final_extkey = xprv.PublicPart();
    } else {
        // No hardened step is left in this branch, so the whole walk works on public keys.
        for (const uint32_t step : m_path) {
            CExtendedPubKey child;
            const bool ok = parent_extkey.DeriveChild(child, step);
            assert(ok);
            parent_extkey = child;
        }
        final_extkey = parent_extkey;
        if (m_derive == RangeKind::Unhardened) {
            const bool ok = parent_extkey.DeriveChild(final_extkey, upos);
            assert(ok);
        }
    }

    // The outputs are written only here, so a false return leaves them unchanged.
    key_out = final_extkey.pubkey;
    origin_out = origin;

    // After a derived-key hit the parent is still the root, which is not the key at the
    // end of the path; keeping it would make later expansions skip the path.
    if (!m_cached_xpub.pubkey.IsValid() && !derived_cache_hit) m_cached_xpub = parent_extkey;

    if (write_cache) {
        // One parent xpub serves all unhardened positions, and is itself the key when there is no
        // range. Hardened children cannot be rebuilt from it, so each position is stored
        // separately.
        if (m_derive != RangeKind::Hardened) {
            write_cache->StoreParentXpub(m_expr_index, parent_extkey);
        } else if (!origin.path.empty()) {
            write_cache->StoreDerivedXpub(m_expr_index, upos, final_extkey);
        }
    }
    return true;
}

std::string BIP32PubkeyProvider::RenderSuffix() const
{
    std::string ret = KeyPathStepsToString(m_path);
    if (IsRanged()) ret += "/*";
    if (m_derive == RangeKind::Hardened) ret += "'";
    return ret;
}

std::string BIP32PubkeyProvider::Render() const
{
    return ExtendedPubKeyToText(m_root_extkey) + RenderSuffix();
}

bool BIP32PubkeyProvider::RenderPrivate(const SigningProvider& provider, std::string& out) const
{
    CExtendedKey key;
    if (!GetRootExtKey(provider, key)) return false;
    // Shares the suffix with Render, so the two texts differ only in the root key.
    out = ExtendedKeyToText(key) + RenderSuffix();
    return true;
}

bool BIP32PubkeyProvider::DerivePrivKey(int pos, const SigningProvider& provider, CKey& key) const
{
    CExtendedKey xprv;
    if (!GetDerivedExtKey(provider, xprv)) return false;
    const uint32_t upos = static_cast<uint32_t>(pos);
    // Repeats the position step of DerivePubKey on the private side; both must pick the same step
    // for the private key to match the public one.
    if (m_derive != RangeKind::None) {
        CExtendedKey child;
        const uint32_t step = m_derive == RangeKind::Hardened ? (upos | HARDENED_BIT) : upos;
        const bool ok = xprv.DeriveChild(child, step);
        assert(ok);
        xprv = child;
    }
    key = xprv.key;
    return true;
}

// ---------------------------------------------------------------------------

bool OriginPubkeyProvider::DerivePubKey(int pos, const SigningProvider& provider, CPubKey& key, KeyOrigin& origin,
                                        const DescriptorKeyCache* read_cache, DescriptorKeyCache* write_cache) const
{
    if (!m_provider->DerivePubKey(pos, provider, key, origin, read_cache, write_cache)) return false;
    // The inner provider reports an origin relative to its own root. Replacing the fingerprint and
    // putting the outer path in front makes it relative to the outer master: outer {44} and inner
    // {0, 5} give {44, 0, 5}.
    std::memcpy(origin.fingerprint, m_origin.fingerprint, 4);
    origin.path.insert(origin.path.begin(), m_origin.path.begin(), m_origin.path.end());
    return true;
}

std::string OriginPubkeyProvider::OriginText() const
{
    return "[" + EncodeHex(m_origin.fingerprint, 4) + KeyPathStepsToString(m_origin.path) + "]";
}

std::string OriginPubkeyProvider::Render() const
{
    return OriginText() + m_provider->Render();
}

bool OriginPubkeyProvider::RenderPrivate(const SigningProvider& provider, std::string& out) const
{
    // Rendered into a local string so that out stays unchanged if the inner provider lacks the
    // key.
    std::string inner;
    if (!m_provider->RenderPrivate(provider, inner)) return false;
    out = OriginText() + inner;
    return true;
}

bool OriginPubkeyProvider::DerivePrivKey(int pos, const SigningProvider& provider, CKey& key) const
{
    // The origin only describes the key and takes no part in deriving it.
    return m_provider->DerivePrivKey(pos, provider, key);
}
