/*
 * Checks the fixed-size cache, its least-recently-used policy and the two kinds of verification
 * results kept in such caches. Store and Lookup refresh an entry's place in the order, while
 * Contains leaves it alone, so the tests can use Contains to look at the contents without changing
 * what is evicted next. The later tests cover the keys and values: signed messages, and range
 * proofs compared by content.
 */
#include <mw/crypto/Cache.h>
#include <mw/crypto/ProofData.h>
#include <mw/crypto/RangeProofOps.h>
#include <mw/crypto/SchnorrOps.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Spreads the number over two bytes so that each 16-bit value gives a different key: 258 is stored
// as 1 and 2.
Commitment Key(uint16_t i)
{
    std::vector<uint8_t> bytes(33, 0);
    bytes[0] = 8;
    bytes[1] = uint8_t(i >> 8);
    bytes[2] = uint8_t(i);
    return Commitment(bytes);
}

using SmallCache = caches::fixed_sized_cache<Commitment, int>;

} // namespace

TEST(MwCache, LeastRecentlyUsedGoesFirst)
{
    // Operations on a cache of three: S<k> stores, L<k> looks up, C<k> asks Contains.
    const struct {
        std::string ops;
        std::set<int> survivors;
    } cases[] = {
        {"S1 S2 S3 S4", {2, 3, 4}},
        {"S1 S2 S3 L1 S4", {1, 3, 4}},
        {"S1 S2 S3 S1 S4", {1, 3, 4}}, // storing again is a use
        {"S1 S2 S3 C1 S4", {2, 3, 4}}, // Contains is not
        {"S1 S2 S1 S3", {1, 2, 3}},    // re-storing evicts nothing
        {"S1 S2 S3 L2 L1 S4 S5", {1, 4, 5}},
    };
    for (const auto& c : cases) {
        SmallCache cache(3);
        // Each operation takes three characters, a letter, a digit and a space, except that the
        // last has no space. The bound i + 1 therefore still admits it.
        for (size_t i = 0; i + 1 < c.ops.size(); i += 3) {
            const Commitment key = Key(uint16_t(c.ops[i + 1] - '0'));
            if (c.ops[i] == 'S') cache.Store(key, 0);
            if (c.ops[i] == 'L') cache.Lookup(key);
            if (c.ops[i] == 'C') cache.Contains(key);
        }
        std::set<int> held;
        for (int k = 1; k <= 5; ++k) {
            if (cache.Contains(Key(uint16_t(k)))) held.insert(k);
        }
        EXPECT_EQ(held, c.survivors) << c.ops;
    }
}

TEST(MwCache, StoreReplacesAndLookupOfAbsentKeyThrows)
{
    SmallCache cache(2);
    cache.Store(Key(1), 10);
    cache.Store(Key(1), 11);
    EXPECT_EQ(cache.Lookup(Key(1)), 11);
    try {
        cache.Lookup(Key(2));
        FAIL() << "no exception";
    } catch (const std::range_error& e) {
        EXPECT_STREQ(e.what(), "No such element in the cache");
    }
    // The failed lookup must not have created an entry.
    EXPECT_FALSE(cache.Contains(Key(2)));
}

TEST(MwCache, EveryLeavingEntryPassesTheEraseCallbackOnce)
{
    // Declared outside the block because the cache calls back into it once more while being
    // destroyed.
    std::map<int, int> erased;
    {
        caches::fixed_sized_cache<Commitment, int> cache(
            2, caches::LRUCachePolicy<Commitment>(), [&](const Commitment&, const int& value) { ++erased[value]; });
        for (int i = 1; i <= 5; ++i) cache.Store(Key(uint16_t(i)), i);
        // With room for two, storing 3, 4 and 5 pushes out 1, 2 and 3. The entries 4 and 5 leave
        // when the cache is destroyed at the end of the block.
        EXPECT_EQ(erased, (std::map<int, int>{{1, 1}, {2, 1}, {3, 1}}));
    }
    EXPECT_EQ(erased, (std::map<int, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}));
}

TEST(MwCache, ZeroCapacityMeansNoLimit)
{
    SmallCache cache(0);
    for (uint16_t i = 0; i < 5000; ++i) cache.Store(Key(i), i);
    for (uint16_t i = 0; i < 5000; ++i) ASSERT_TRUE(cache.Contains(Key(i))) << i;
}

TEST(MwCache, CopiedPolicyKeepsItsOwnOrder)
{
    caches::LRUCachePolicy<Commitment> policy;
    policy.OnInsert(Key(1));
    policy.OnInsert(Key(2));
    caches::LRUCachePolicy<Commitment> copy(policy);
    // Key 1 is now gone from the original but still in the copy, where using it moves it behind
    // key 2. Both then name key 2 for eviction, each from its own order.
    policy.OnRemove(Key(1));
    copy.OnUse(Key(1));
    EXPECT_EQ(copy.EvictionCandidate(), Key(2));
    EXPECT_EQ(policy.EvictionCandidate(), Key(2));
}

TEST(MwCache, SignedMessagesDifferingInTheSignatureAreTwoKeys)
{
    const mw::Hash hash(std::vector<uint8_t>(32, 1));
    const PublicKey key(std::vector<uint8_t>(33, 2));
    std::vector<uint8_t> sig(64, 3);
    const SignedMessage first(hash, key, Signature(sig));
    // Only the last signature byte differs, so a key built from the hash and public key alone
    // would confuse the two messages.
    sig[63] = 4;
    const SignedMessage second(hash, key, Signature(sig));

    SchnorrOps::SignatureCache cache(10);
    cache.Store(first, true);
    EXPECT_TRUE(cache.Contains(first));
    EXPECT_FALSE(cache.Contains(second));
    cache.Store(second, true);
    EXPECT_TRUE(cache.Contains(first));
    EXPECT_TRUE(cache.Contains(second));
}

TEST(MwCache, ProcessCachesHoldThreeThousandEntries)
{
    const auto proof = std::make_shared<const RangeProof>(std::vector<uint8_t>(RangeProof::SIZE, 0));
    const auto cache = RangeProofOps::GetVerifiedProofs().MakeWriter();
    // Filling the shared cache to its capacity pushes out anything stored there earlier in the
    // process, so the outcome does not depend on other tests.
    for (uint16_t i = 0; i < 3000; ++i) cache->Store(Key(i), ProofData{Key(i), proof, {}});
    // Contains does not count as a use, so key 0 stays the oldest entry and is the one the next
    // store evicts.
    EXPECT_TRUE(cache->Contains(Key(0)));
    cache->Store(Key(3000), ProofData{Key(3000), proof, {}});
    EXPECT_FALSE(cache->Contains(Key(0)));
    EXPECT_TRUE(cache->Contains(Key(1)));
    EXPECT_TRUE(cache->Contains(Key(3000)));
}

TEST(MwProofData, EqualOnlyWithTheSameProofAndExtraData)
{
    std::vector<uint8_t> bytes(RangeProof::SIZE, 0);
    const auto proof = std::make_shared<const RangeProof>(bytes);
    const auto same_bytes = std::make_shared<const RangeProof>(bytes);
    bytes[100] = 1;
    const auto other = std::make_shared<const RangeProof>(bytes);

    const ProofData base{Key(1), proof, {1, 2}};
    // The proofs are separate objects with equal bytes, so equality has to compare contents and
    // not pointers. The null proof in the last case must compare as different without being
    // dereferenced.
    EXPECT_EQ(base, (ProofData{Key(1), same_bytes, {1, 2}}));
    EXPECT_NE(base, (ProofData{Key(1), other, {1, 2}}));
    EXPECT_NE(base, (ProofData{Key(1), proof, {1}}));
    EXPECT_NE(base, (ProofData{Key(2), proof, {1, 2}}));
    EXPECT_NE(base, (ProofData{Key(1), nullptr, {1, 2}}));
}
