// Key expressions of output descriptors: constant keys, extended keys with a path and an
// optional range, and origin prefixes; with the cache of derived extended keys that lets
// a watch-only wallet expand hardened paths without the private key.
#pragma once

#include <key.h>
#include <pubkey.h>
#include <script/keyorigin.h>
#include <script/signingprovider.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// Extended public keys met while expanding, by key-expression index.
class DescriptorKeyCache
{
public:
    using ParentMap = std::unordered_map<uint32_t, CExtendedPubKey>;
    using DerivedMap = std::unordered_map<uint32_t, std::unordered_map<uint32_t, CExtendedPubKey>>;

    void StoreParentXpub(uint32_t key_exp_index, const CExtendedPubKey& xpub);
    void StoreDerivedXpub(uint32_t key_exp_index, uint32_t der_index, const CExtendedPubKey& xpub);
    bool FindParentXpub(uint32_t key_exp_index, CExtendedPubKey& xpub) const;
    bool FindDerivedXpub(uint32_t key_exp_index, uint32_t der_index, CExtendedPubKey& xpub) const;
    ParentMap ParentXpubMap() const { return m_parent_xpubs; }
    DerivedMap DerivedXpubMap() const { return m_derived_xpubs; }

private:
    ParentMap m_parent_xpubs;
    DerivedMap m_derived_xpubs;
};

enum class RangeKind {
    None = 0,
    Unhardened = 1,
    Hardened = 2,
};

// One key argument of a descriptor.
class PubkeyProvider
{
protected:
    // Position of the key expression in its function's argument list.
    uint32_t m_expr_index;

public:
    explicit PubkeyProvider(uint32_t expr_index) : m_expr_index(expr_index) {}
    virtual ~PubkeyProvider() = default;

    // The key and its origin at a derivation position. With a read cache, private
    // derivation is never attempted.
    virtual bool DerivePubKey(int pos, const SigningProvider& provider, CPubKey& key, KeyOrigin& origin,
                              const DescriptorKeyCache* read_cache = nullptr,
                              DescriptorKeyCache* write_cache = nullptr) const = 0;
    virtual bool IsRanged() const = 0;
    virtual size_t PubKeySize() const = 0;
    virtual std::string Render() const = 0;
    // Leaves `out` untouched when a private key is missing.
    virtual bool RenderPrivate(const SigningProvider& provider, std::string& out) const = 0;
    virtual bool DerivePrivKey(int pos, const SigningProvider& provider, CKey& key) const = 0;

    uint32_t ExprIndex() const { return m_expr_index; }
};

class ConstPubkeyProvider final : public PubkeyProvider
{
    CPubKey m_pubkey;

public:
    ConstPubkeyProvider(uint32_t expr_index, const CPubKey& pubkey) : PubkeyProvider(expr_index), m_pubkey(pubkey) {}
    bool DerivePubKey(int pos, const SigningProvider& provider, CPubKey& key, KeyOrigin& origin,
                      const DescriptorKeyCache* read_cache = nullptr,
                      DescriptorKeyCache* write_cache = nullptr) const override;
    bool IsRanged() const override { return false; }
    size_t PubKeySize() const override { return CPubKey::LengthForHeader(m_pubkey[0]); }
    std::string Render() const override;
    bool RenderPrivate(const SigningProvider& provider, std::string& out) const override;
    bool DerivePrivKey(int pos, const SigningProvider& provider, CKey& key) const override;
};

class BIP32PubkeyProvider final : public PubkeyProvider
{
    CExtendedPubKey m_root_extkey;
    std::vector<uint32_t> m_path;
    RangeKind m_derive;
    // The key at the end of the path, kept after the first derivation so that later
    // unhardened derivations need no private key. Written inside const operations: a
    // descriptor is used by one thread at a time.
    mutable CExtendedPubKey m_cached_xpub;

    bool NeedsPrivateDerivation() const;
    bool GetRootExtKey(const SigningProvider& provider, CExtendedKey& ret) const;
    bool GetDerivedExtKey(const SigningProvider& provider, CExtendedKey& ret) const;
    std::string RenderSuffix() const;

public:
    BIP32PubkeyProvider(uint32_t expr_index, const CExtendedPubKey& extkey, std::vector<uint32_t> path,
                        RangeKind derive)
        : PubkeyProvider(expr_index), m_root_extkey(extkey), m_path(std::move(path)), m_derive(derive)
    {
    }
    bool DerivePubKey(int pos, const SigningProvider& provider, CPubKey& key, KeyOrigin& origin,
                      const DescriptorKeyCache* read_cache = nullptr,
                      DescriptorKeyCache* write_cache = nullptr) const override;
    bool IsRanged() const override { return m_derive != RangeKind::None; }
    size_t PubKeySize() const override { return CPubKey::COMPRESSED_SIZE; }
    std::string Render() const override;
    bool RenderPrivate(const SigningProvider& provider, std::string& out) const override;
    bool DerivePrivKey(int pos, const SigningProvider& provider, CKey& key) const override;

    const CExtendedPubKey& RootExtKey() const { return m_root_extkey; }
    const std::vector<uint32_t>& Path() const { return m_path; }
    RangeKind Range() const { return m_derive; }
};

// "[fingerprint/path]" in front of another provider.
class OriginPubkeyProvider final : public PubkeyProvider
{
    KeyOrigin m_origin;
    std::unique_ptr<PubkeyProvider> m_provider;

    std::string OriginText() const;

public:
    OriginPubkeyProvider(uint32_t expr_index, KeyOrigin origin, std::unique_ptr<PubkeyProvider> provider)
        : PubkeyProvider(expr_index), m_origin(std::move(origin)), m_provider(std::move(provider))
    {
    }
    bool DerivePubKey(int pos, const SigningProvider& provider, CPubKey& key, KeyOrigin& origin,
                      const DescriptorKeyCache* read_cache = nullptr,
                      DescriptorKeyCache* write_cache = nullptr) const override;
    bool IsRanged() const override { return m_provider->IsRanged(); }
    size_t PubKeySize() const override { return m_provider->PubKeySize(); }
    std::string Render() const override;
    bool RenderPrivate(const SigningProvider& provider, std::string& out) const override;
    bool DerivePrivKey(int pos, const SigningProvider& provider, CKey& key) const override;

    const KeyOrigin& Origin() const { return m_origin; }
    const PubkeyProvider& Inner() const { return *m_provider; }
};
