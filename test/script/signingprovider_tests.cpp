/*
 * Exercises the key and script stores that signing code draws on, and the lookup from a
 * destination to the key that spends it. The fillable store is filled through its add calls and
 * derives a witness script from a compressed key; the flat store has its maps written directly, is
 * wrapped to hide parts, and is merged with another. Keys are random, so expectations compare ids
 * and keys derived from them in the same test. The last test runs two writers and one reader
 * against a single store.
 */
#include <key.h>
#include <script/signingprovider.h>
#include <script/curve_contexts.h>
#include <script/standard.h>

#include <gtest/gtest.h>

#include <thread>

namespace {
// Each call draws a fresh random key, so two calls give different ids and no test may rely on a
// fixed value.
CKey NewKey(bool compressed)
{
    CKey key;
    key.GenerateRandom(compressed);
    return key;
}

// Hashes the whole witness output script, not the public key. This is the id under which a P2SH
// output wrapping the key would look for its redeem script.
ScriptId P2wpkhScriptId(const CPubKey& pub) { return ScriptId(ScriptForDestination(WitnessV0KeyHash(pub.ComputeKeyId()))); }
} // namespace

TEST(SigningProviderTests, FillableLearnsWitnessScriptOfCompressedKeys)
{
    FillableSigningProvider provider;
    const CKey compressed = NewKey(true), uncompressed = NewKey(false);
    ASSERT_TRUE(provider.AddPrivateKey(compressed));
    ASSERT_TRUE(provider.AddPrivateKey(uncompressed));
    EXPECT_TRUE(provider.HasScript(P2wpkhScriptId(compressed.DerivePubKey())));
    EXPECT_FALSE(provider.HasScript(P2wpkhScriptId(uncompressed.DerivePubKey())));
    // Two keys but one script: the uncompressed key adds none, since version 0 witness programs
    // are meant for compressed keys.
    EXPECT_EQ(provider.ListScriptIds().size(), 1u);
    EXPECT_EQ(provider.ListKeyIds().size(), 2u);

    // The public key comes from the stored private key, in its own compression.
    CPubKey other_form = compressed.DerivePubKey();
    ASSERT_TRUE(other_form.ToUncompressed());
    FillableSigningProvider p2;
    p2.AddKeyPubKey(compressed, compressed.DerivePubKey());
    CPubKey found;
    ASSERT_TRUE(p2.LookupPubKey(compressed.DerivePubKey().ComputeKeyId(), found));
    EXPECT_EQ(found, compressed.DerivePubKey());

    // A second key under the same id replaces the first.
    const CKey replacement = NewKey(true);
    // The id comes from the public key passed in, and the store accepts a private key that does
    // not belong to it. That mismatch lets the test tell a replaced entry from an added one.
    p2.AddKeyPubKey(replacement, compressed.DerivePubKey());
    CKey looked_up;
    ASSERT_TRUE(p2.LookupKey(compressed.DerivePubKey().ComputeKeyId(), looked_up));
    EXPECT_EQ(looked_up, replacement);
    EXPECT_EQ(p2.ListKeyIds().size(), 1u);

    KeyOrigin origin;
    EXPECT_FALSE(provider.LookupKeyOrigin(compressed.DerivePubKey().ComputeKeyId(), origin));
}

TEST(SigningProviderTests, ScriptSizeLimit)
{
    FillableSigningProvider provider;
    // OP_NOP is one byte, so the count is the script size. 520 bytes is the largest element a
    // script can push, hence the largest redeem script P2SH can spend.
    const std::vector<unsigned char> limit(520, OP_NOP);
    const CScript ok(limit.begin(), limit.end());
    std::vector<unsigned char> big(521, OP_NOP);
    const CScript too_big(big.begin(), big.end());
    EXPECT_TRUE(provider.AddCScript(ok));
    EXPECT_TRUE(provider.HasScript(ScriptId(ok)));
    EXPECT_FALSE(provider.AddCScript(too_big));
    EXPECT_FALSE(provider.HasScript(ScriptId(too_big)));
}

TEST(SigningProviderTests, FlatHidingAndMerge)
{
    const CKey key = NewKey(true);
    const CPubKey pub = key.DerivePubKey();
    const KeyId id = pub.ComputeKeyId();
    FlatSigningProvider flat;
    flat.m_keys[id] = key;
    flat.m_pubkeys[id] = pub;
    KeyOrigin origin;
    origin.fingerprint[0] = 0xde;
    origin.path = {1, 2};
    flat.m_origins[id] = {pub, origin};
    const CScript script = CScript() << OP_1;
    flat.m_scripts[ScriptId(script)] = script;

    // A flat provider answers false here although the maps hold both entries, so the Lookup calls
    // below are the way to find out what it has.
    EXPECT_FALSE(flat.HasKey(id));
    EXPECT_FALSE(flat.HasScript(ScriptId(script)));
    CKey k;
    EXPECT_TRUE(flat.LookupKey(id, k));
    KeyOrigin o;
    EXPECT_TRUE(flat.LookupKeyOrigin(id, o));
    EXPECT_EQ(o, origin);

    // The first flag hides private keys and the second hides origins. Public keys and scripts
    // still pass through.
    const HidingSigningProvider hide_keys(&flat, true, false);
    EXPECT_FALSE(hide_keys.LookupKey(id, k));
    CPubKey p;
    EXPECT_TRUE(hide_keys.LookupPubKey(id, p));
    CScript s;
    EXPECT_TRUE(hide_keys.LookupScript(ScriptId(script), s));
    EXPECT_TRUE(hide_keys.LookupKeyOrigin(id, o));
    const HidingSigningProvider hide_origins(&flat, false, true);
    EXPECT_FALSE(hide_origins.LookupKeyOrigin(id, o));
    EXPECT_TRUE(hide_origins.LookupKey(id, k));
    const HidingSigningProvider plain(&flat, false, false);
    EXPECT_FALSE(plain.HasKey(id));
    EXPECT_FALSE(plain.HasScript(ScriptId(script)));

    FlatSigningProvider second;
    const CKey other = NewKey(true);
    // Files a different key under an id that flat also holds, to show that the first argument of
    // the merge wins.
    second.m_keys[id] = other;
    const KeyId other_id = other.DerivePubKey().ComputeKeyId();
    second.m_keys[other_id] = other;
    const FlatSigningProvider merged = MergeSigningProviders(flat, second);
    EXPECT_EQ(merged.m_keys.at(id), key);
    EXPECT_EQ(merged.m_keys.at(other_id), other);
    EXPECT_EQ(merged.m_scripts.size(), 1u);

    // Starts out as a real key so that a failed lookup writing to its output would be noticed.
    CKey untouched = other;
    EXPECT_FALSE(EMPTY_SIGNING_PROVIDER.LookupKey(id, untouched));
    EXPECT_EQ(untouched, other);
}

TEST(SigningProviderTests, KeyIdForDestination)
{
    const CKey key = NewKey(true);
    const CPubKey pub = key.DerivePubKey();
    const KeyId id = pub.ComputeKeyId();
    FillableSigningProvider provider;
    // The store is still empty: both destinations carry the key hash themselves, so nothing has to
    // be looked up.
    EXPECT_EQ(KeyIdForDestination(provider, PKHash(pub)), id);
    EXPECT_EQ(KeyIdForDestination(provider, WitnessV0KeyHash(pub)), id);
    const CScript wrapped = ScriptForDestination(WitnessV0KeyHash(pub));
    const ScriptHash sh = ScriptHash160(wrapped);
    EXPECT_TRUE(KeyIdForDestination(provider, sh).IsNull()) << "script unknown";
    // Adding the key also stores its witness script, which is what lets the script hash resolve on
    // the next line.
    provider.AddKeyPubKey(key, pub);
    EXPECT_EQ(KeyIdForDestination(provider, sh), id);
    // Now the script is known but is not a witness key hash, so the result stays null.
    provider.AddCScript(CScript() << OP_1);
    EXPECT_TRUE(KeyIdForDestination(provider, ScriptHash160(CScript() << OP_1)).IsNull());
    // The id is that of the second public key; the first is filler.
    const StealthAddress address(PublicKey(std::vector<uint8_t>(33, 2)), PublicKey(pub.data()));
    EXPECT_EQ(KeyIdForDestination(EMPTY_SIGNING_PROVIDER, address), id);
    EXPECT_TRUE(KeyIdForDestination(provider, WitnessV0ScriptHash()).IsNull());
    EXPECT_TRUE(KeyIdForDestination(provider, CNoDestination()).IsNull());
}

TEST(SigningProviderTests, ConcurrentAddAndLookupThreads)
{
    FillableSigningProvider provider;
    std::vector<CKey> keys;
    // The vector is complete before any thread starts and is only read afterwards, so the provider
    // is the only object being changed concurrently.
    for (int i = 0; i < 40; ++i) keys.push_back(NewKey(true));
    std::thread a([&] { for (int i = 0; i < 20; ++i) provider.AddPrivateKey(keys[i]); });
    std::thread b([&] { for (int i = 20; i < 40; ++i) provider.AddPrivateKey(keys[i]); });
    std::thread c([&] {
        for (int round = 0; round < 5; ++round) {
            for (const CKey& k : keys) {
                // The result is ignored because the key may not have been added yet when this
                // runs.
                CPubKey p;
                provider.LookupPubKey(k.DerivePubKey().ComputeKeyId(), p);
            }
        }
    });
    // All three must be joined before the counts are read and before the captured locals go away.
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(provider.ListKeyIds().size(), 40u);
    EXPECT_EQ(provider.ListScriptIds().size(), 40u);
}
