/*
 * Checks the key providers behind descriptors: a constant public key, a BIP32 key with a path and
 * optional range, and a wrapper that puts a key origin in front. Expected keys come from the
 * fixture, which derives them privately from one root, while the providers under test hold the
 * public root and must ask a signing provider for secrets. Several tests pass a read cache or a
 * write cache and check which entries are stored and when private keys are looked up. The last
 * test drives the same caches through whole descriptors.
 */
#include <chainparams.h>
#include <key.h>
#include <key_io.h>
#include <pubkey.h>
#include <script/curve_contexts.h>
#include <script/descriptor.h>
#include <script/keyprovider.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The top bit of a BIP32 child index marks a hardened step, so 2 | H is 0x80000002, written 2'.
constexpr uint32_t H = 0x80000000U;

// BIP32 test vector 1.
const std::string XPRV_MASTER =
    "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi";
// The public half of XPRV_MASTER. Render prints this text even when the descriptor was built from
// the private one.
const std::string XPUB_MASTER =
    "xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8";

// Counts private-key lookups.
class CountingProvider : public SigningProvider
{
public:
    FlatSigningProvider inner;
    // Mutable because LookupKey is const in the base class, yet each call must be counted.
    mutable int key_lookups = 0;
    bool LookupKey(const KeyId& id, CKey& key) const override
    {
        // Counted before the result is known, so a lookup that finds nothing counts too.
        ++key_lookups;
        return inner.LookupKey(id, key);
    }
};

class KeyProviderTest : public ::testing::Test
{
protected:
    CExtendedKey m_root;
    CExtendedPubKey m_root_pub;
    CountingProvider m_keys;

    void SetUp() override
    {
        // Must come before any extended key is decoded, since the text prefix depends on the
        // selected chain.
        SelectChainParams("main");
        m_root = TextToExtendedKey(XPRV_MASTER);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on an invalid
        // root.
        ASSERT_TRUE(m_root.key.IsValid());
        m_root_pub = m_root.PublicPart();
        // Only the root secret is stored, under the id of its public key. A provider that needs a
        // hardened child has to start here and walk its whole path.
        m_keys.inner.m_keys.emplace(m_root_pub.pubkey.ComputeKeyId(), m_root.key);
    }

    // Reference derivation by private keys alone, one step at a time. An empty path returns the
    // root.
    CExtendedKey Derive(const std::vector<uint32_t>& path) const
    {
        CExtendedKey k = m_root;
        for (uint32_t step : path) {
            CExtendedKey child;
            // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning
            // void.
            EXPECT_TRUE(k.DeriveChild(child, step));
            k = child;
        }
        return k;
    }

    std::vector<unsigned char> RootFingerprint() const
    {
        const KeyId id = m_root_pub.pubkey.ComputeKeyId();
        // BIP32 takes the first four bytes of the key id as the fingerprint.
        return {id.begin(), id.begin() + 4};
    }
};

std::vector<unsigned char> Fingerprint(const KeyOrigin& origin) { return {origin.fingerprint, origin.fingerprint + 4}; }

} // namespace

TEST_F(KeyProviderTest, ConstantKeyOrigin)
{
    const CPubKey pub = Derive({1}).key.DerivePubKey();
    ConstPubkeyProvider provider(0, pub);
    CPubKey out;
    KeyOrigin origin;
    // A stale path, to prove that the provider replaces the origin instead of adding to it.
    origin.path = {9};
    // The position 77 has no effect on a constant key.
    ASSERT_TRUE(provider.DerivePubKey(77, EMPTY_SIGNING_PROVIDER, out, origin));
    EXPECT_EQ(out, pub);
    const KeyId id = pub.ComputeKeyId();
    EXPECT_EQ(Fingerprint(origin), std::vector<unsigned char>(id.begin(), id.begin() + 4));
    EXPECT_TRUE(origin.path.empty());
    EXPECT_FALSE(provider.IsRanged());
    EXPECT_EQ(provider.PubKeySize(), 33u);
}

TEST_F(KeyProviderTest, UnhardenedRangeAndOrigin)
{
    // Held by unique_ptr because the wrapper below takes ownership of it.
    auto inner = std::make_unique<BIP32PubkeyProvider>(0, m_root_pub, std::vector<uint32_t>{0, 1}, RangeKind::Unhardened);
    CPubKey pub;
    KeyOrigin origin;
    ASSERT_TRUE(inner->DerivePubKey(5, EMPTY_SIGNING_PROVIDER, pub, origin));
    // The position becomes the last step: path 0/1 at position 5 gives 0/1/5.
    EXPECT_EQ(pub, Derive({0, 1, 5}).key.DerivePubKey());
    EXPECT_EQ(origin.path, (std::vector<uint32_t>{0, 1, 5}));
    // The fingerprint names the root, where the path starts, not the direct parent of the derived
    // key.
    EXPECT_EQ(Fingerprint(origin), RootFingerprint());

    KeyOrigin prefix;
    const unsigned char fpr[4] = {0xd3, 0x4d, 0xb3, 0x3f};
    std::memcpy(prefix.fingerprint, fpr, 4);
    prefix.path = {44 | H};
    // inner is moved from here and must not be used afterwards.
    OriginPubkeyProvider wrapped(0, prefix, std::move(inner));
    ASSERT_TRUE(wrapped.DerivePubKey(5, EMPTY_SIGNING_PROVIDER, pub, origin));
    EXPECT_EQ(Fingerprint(origin), std::vector<unsigned char>(fpr, fpr + 4));
    // The prefix path goes in front of the inner path, and the prefix fingerprint replaces that of
    // the root.
    EXPECT_EQ(origin.path, (std::vector<uint32_t>{44 | H, 0, 1, 5}));
    EXPECT_EQ(wrapped.Render(), "[d34db33f/44']" + XPUB_MASTER + "/0/1/*");
}

TEST_F(KeyProviderTest, HardenedRangeNeedsThePrivateKey)
{
    // The first argument, 3, is the key's index in its descriptor and the first half of the cache
    // key checked below.
    BIP32PubkeyProvider provider(3, m_root_pub, {1}, RangeKind::Hardened);
    CPubKey pub;
    KeyOrigin origin;
    DescriptorKeyCache cache;
    // A public key cannot yield a hardened child, so this fails and must leave the write cache
    // empty.
    EXPECT_FALSE(provider.DerivePubKey(2, EMPTY_SIGNING_PROVIDER, pub, origin, nullptr, &cache));
    EXPECT_TRUE(cache.DerivedXpubMap().empty());

    ASSERT_TRUE(provider.DerivePubKey(2, m_keys, pub, origin, nullptr, &cache));
    const CExtendedKey expected = Derive({1, 2 | H});
    EXPECT_EQ(pub, expected.key.DerivePubKey());
    EXPECT_EQ(origin.path, (std::vector<uint32_t>{1, 2 | H}));
    // The derived key is stored, the parent is not.
    EXPECT_TRUE(cache.ParentXpubMap().empty());
    CExtendedPubKey stored;
    // Entries are found by the plain position 2, not by the hardened index 2 | H.
    ASSERT_TRUE(cache.FindDerivedXpub(3, 2, stored));
    EXPECT_EQ(stored, expected.PublicPart());

    // From the cache alone the position is found; another one is not, and a read cache
    // never leads to private derivation.
    const int before = m_keys.key_lookups;
    // m_keys still holds the root secret, so a fallback to private derivation would succeed and
    // show up in the count.
    ASSERT_TRUE(provider.DerivePubKey(2, m_keys, pub, origin, &cache));
    EXPECT_EQ(pub, expected.key.DerivePubKey());
    EXPECT_FALSE(provider.DerivePubKey(4, m_keys, pub, origin, &cache));
    EXPECT_EQ(m_keys.key_lookups, before);
}

TEST_F(KeyProviderTest, UnhardenedRangeCachesTheParent)
{
    // A hardened path step: the private key is needed once, then the kept parent serves.
    BIP32PubkeyProvider provider(1, m_root_pub, {0 | H, 1}, RangeKind::Unhardened);
    CPubKey pub;
    KeyOrigin origin;
    DescriptorKeyCache cache;
    // The hardened step 0' forces one lookup; the key at 0'/1 then goes into the write cache.
    ASSERT_TRUE(provider.DerivePubKey(0, m_keys, pub, origin, nullptr, &cache));
    EXPECT_EQ(m_keys.key_lookups, 1);
    for (int pos : {1, 2, 1000}) {
        ASSERT_TRUE(provider.DerivePubKey(pos, m_keys, pub, origin, nullptr, &cache));
        EXPECT_EQ(pub, Derive({0 | H, 1, static_cast<uint32_t>(pos)}).key.DerivePubKey());
    }
    EXPECT_EQ(m_keys.key_lookups, 1);

    // Only the parent (the key at the end of the path) is stored, never a derived key.
    EXPECT_TRUE(cache.DerivedXpubMap().empty());
    CExtendedPubKey parent;
    ASSERT_TRUE(cache.FindParentXpub(1, parent));
    EXPECT_EQ(parent, Derive({0 | H, 1}).PublicPart());

    // A fresh provider expands from that cache without any private key.
    BIP32PubkeyProvider watch_only(1, m_root_pub, {0 | H, 1}, RangeKind::Unhardened);
    // The range is unhardened, so child 9 follows from the cached public parent alone.
    ASSERT_TRUE(watch_only.DerivePubKey(9, EMPTY_SIGNING_PROVIDER, pub, origin, &cache));
    EXPECT_EQ(pub, Derive({0 | H, 1, 9}).key.DerivePubKey());
    // An empty read cache gives nothing.
    DescriptorKeyCache empty;
    EXPECT_FALSE(watch_only.DerivePubKey(9, m_keys, pub, origin, &empty));
}

TEST_F(KeyProviderTest, DerivedCacheHitKeepsLaterDerivationsRight)
{
    // A cache holding only a derived entry for an unhardened range (a foreign or older
    // cache) must not make later expansions without a cache skip the path.
    const CExtendedPubKey at3 = Derive({0, 3}).PublicPart();
    DescriptorKeyCache foreign;
    // Filed for key index 0 at position 3, the place the provider below will look.
    foreign.StoreDerivedXpub(0, 3, at3);
    BIP32PubkeyProvider provider(0, m_root_pub, {0}, RangeKind::Unhardened);
    CPubKey pub;
    KeyOrigin origin;
    ASSERT_TRUE(provider.DerivePubKey(3, EMPTY_SIGNING_PROVIDER, pub, origin, &foreign));
    EXPECT_EQ(pub, at3.pubkey);
    // Had the cached 0/3 key been kept as the parent, position 5 would come out as 0/3/5 instead
    // of 0/5.
    ASSERT_TRUE(provider.DerivePubKey(5, EMPTY_SIGNING_PROVIDER, pub, origin));
    EXPECT_EQ(pub, Derive({0, 5}).key.DerivePubKey());
}

TEST_F(KeyProviderTest, PrivateKeysAndRendering)
{
    BIP32PubkeyProvider provider(0, m_root_pub, {0 | H, 2}, RangeKind::Hardened);
    CKey key;
    EXPECT_FALSE(provider.DerivePrivKey(4, EMPTY_SIGNING_PROVIDER, key));
    ASSERT_TRUE(provider.DerivePrivKey(4, m_keys, key));
    // With a hardened range, position 4 becomes the step 4 | H.
    EXPECT_EQ(key, Derive({0 | H, 2, 4 | H}).key);

    EXPECT_EQ(provider.Render(), XPUB_MASTER + "/0'/2/*'");
    std::string text = "untouched";
    EXPECT_FALSE(provider.RenderPrivate(EMPTY_SIGNING_PROVIDER, text));
    EXPECT_EQ(text, "untouched");
    ASSERT_TRUE(provider.RenderPrivate(m_keys, text));
    EXPECT_EQ(text, XPRV_MASTER + "/0'/2/*'");

    BIP32PubkeyProvider plain(0, m_root_pub, {}, RangeKind::None);
    EXPECT_EQ(plain.Render(), XPUB_MASTER);
    EXPECT_FALSE(plain.IsRanged());
    // Without a range the position is ignored, and an empty path gives the root key itself.
    ASSERT_TRUE(plain.DerivePrivKey(4, m_keys, key));
    EXPECT_EQ(key, m_root.key);

    const CKey single = Derive({7}).key;
    ConstPubkeyProvider constant(0, single.DerivePubKey());
    FlatSigningProvider with_key;
    with_key.m_keys.emplace(single.DerivePubKey().ComputeKeyId(), single);
    ASSERT_TRUE(constant.RenderPrivate(with_key, text));
    EXPECT_EQ(text, KeyToWif(single));
    ASSERT_TRUE(constant.DerivePrivKey(0, with_key, key));
    EXPECT_EQ(key, single);
}

TEST_F(KeyProviderTest, CacheMapsOverwrite)
{
    DescriptorKeyCache cache;
    const CExtendedPubKey a = Derive({1}).PublicPart();
    const CExtendedPubKey b = Derive({2}).PublicPart();
    cache.StoreParentXpub(0, a);
    cache.StoreParentXpub(0, b);
    cache.StoreDerivedXpub(0, 5, a);
    cache.StoreDerivedXpub(0, 5, b);
    // Same position under another key index: a separate entry, which makes the map size 2 after
    // the overwrite above.
    cache.StoreDerivedXpub(1, 5, a);
    CExtendedPubKey out;
    ASSERT_TRUE(cache.FindParentXpub(0, out));
    EXPECT_EQ(out, b);
    EXPECT_FALSE(cache.FindParentXpub(1, out));
    ASSERT_TRUE(cache.FindDerivedXpub(0, 5, out));
    EXPECT_EQ(out, b);
    EXPECT_FALSE(cache.FindDerivedXpub(0, 6, out));
    EXPECT_EQ(cache.DerivedXpubMap().size(), 2u);
    EXPECT_EQ(cache.ParentXpubMap().size(), 1u);
}

TEST_F(KeyProviderTest, DescriptorExpansionThroughTheCache)
{
    // Each key of a multisig is cached under its own index.
    FlatSigningProvider keys;
    std::string error;
    auto desc = ParseDescriptor("wsh(multi(1," + XPRV_MASTER + "/1'/*," + XPRV_MASTER + "/2/*'))", keys, error);
    ASSERT_TRUE(desc) << error;
    DescriptorKeyCache cache;
    std::vector<ScriptOrStealthAddress> direct, cached;
    FlatSigningProvider out1, out2;
    // The first key has an unhardened range, so its parent is stored under index 0. The second has
    // a hardened range, so its derived key is stored for position 6 under index 1.
    ASSERT_TRUE(desc->ExpandAt(6, keys, direct, out1, &cache));
    CExtendedPubKey entry;
    EXPECT_TRUE(cache.FindParentXpub(0, entry));
    EXPECT_TRUE(cache.FindDerivedXpub(1, 6, entry));
    // No signing provider is passed; both keys must come from the cache.
    ASSERT_TRUE(desc->ExpandFromKeyCache(6, cache, cached, out2));
    EXPECT_EQ(direct, cached);
    EXPECT_EQ(out1.m_scripts, out2.m_scripts);
    EXPECT_EQ(out1.m_origins.size(), 2u);
    // The hardened key of another position is not in the cache.
    EXPECT_FALSE(desc->ExpandFromKeyCache(7, cache, cached, out2));

    // A fresh descriptor with an empty cache cannot expand.
    auto fresh = ParseDescriptor("wpkh(" + XPUB_MASTER + "/0/*)", keys, error);
    ASSERT_TRUE(fresh);
    DescriptorKeyCache empty;
    EXPECT_FALSE(fresh->ExpandFromKeyCache(0, empty, cached, out2));
}
