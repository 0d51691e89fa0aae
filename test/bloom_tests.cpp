/*
 * Checks two Bloom filters: CTxBloomFilter, which matches transactions and may add outpoints to
 * itself as it does so, and CRotatingBloomFilter, which forgets old entries by generation. The
 * helpers build distinct keys, standard scripts and small transactions, and the tests feed these
 * to Insert, Contains and MatchAndUpdate. Each test makes its own filters, so nothing carries over
 * between them. Expected misses rest on very low false-positive rates, because a Bloom filter may
 * report a key it never received but must not lose one it holds.
 */
#include <bloom.h>

#include <random.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Writes i in little-endian order into the first bytes and flips bits in the last, so different
// numbers give different keys. The size must be at least 1, as the last byte is always touched.
std::vector<unsigned char> Key(unsigned int i, size_t size = 20)
{
    std::vector<unsigned char> k(size, 0);
    for (size_t b = 0; b < 4 && b < size; ++b) k[b] = static_cast<unsigned char>(i >> (8 * b));
    k[size - 1] ^= 0xa5;
    return k;
}

std::vector<unsigned char> PubKey(unsigned char fill)
{
    std::vector<unsigned char> k(33, fill);
    k[0] = 0x02;
    return k;
}

CScript PushScript(const std::vector<unsigned char>& data)
{
    CScript s;
    s.AppendPush(data);
    return s;
}

CScript PayToKeyHash(const std::vector<unsigned char>& hash20)
{
    CScript s;
    s << OP_DUP << OP_HASH160;
    s.AppendPush(hash20);
    s << OP_EQUALVERIFY << OP_CHECKSIG;
    return s;
}

CScript PayToKey(const std::vector<unsigned char>& key)
{
    CScript s;
    s.AppendPush(key);
    s << OP_CHECKSIG;
    return s;
}

// The default outpoint matters: MatchesIdsPushesAndOutpoints puts the same hash and index into a
// filter to get a match through the input.
CTransaction TxWithOutputs(std::vector<CScript> scripts, COutPoint spends = COutPoint(uint256S("77"), 3))
{
    CMutableTransaction tx;
    tx.vin.emplace_back(spends);
    for (auto& s : scripts) tx.vout.emplace_back(1000, s);
    return CTransaction(tx);
}

// Neither script pushes any data bytes, so a match can come only from the spent outpoint or the
// transaction's own hash.
CTransaction Spending(const COutPoint& prevout)
{
    CMutableTransaction tx;
    tx.vin.emplace_back(prevout);
    tx.vout.emplace_back(500, CScript() << OP_1);
    return CTransaction(tx);
}

} // namespace

TEST(BloomTests, Sizing)
{
    struct Case {
        unsigned int elements;
        double rate;
        size_t bytes;
        unsigned int funcs;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Sizes are cut to whole bytes. For 3 elements at 0.01 the ideal is 28.7 bits, so 3 bytes
    // remain; 24 bits / 3 elements * ln 2 is 5.5, cut to 5 functions. For 2 elements at 0.5 the
    // ideal is under 3 bits, which leaves no byte at all.
    const std::vector<Case> cases{
        {3, 0.01, 3, 5},
        {10, 0.000001, 35, 19},
        {1000, 0.001, 1797, 9},
        {100000, 0.0001, 36000, 1},   // capped size; the count follows the cap
        {1, 1e-300, 179, 50},         // hash count capped
        {2, 0.5, 0, 0},
        {0, 0.01, 0, 0},
        // Rates outside (0, 1) do not reach an undefined conversion.
        {5, 1.0, 0, 0},
        {5, 2.0, 0, 0},
        {5, -1.0, 0, 0},
        {5, nan, 0, 0},
        {5, 0.0, 36000, 50},
        {0, 0.0, 0, 0},
        {std::numeric_limits<unsigned int>::max(), 1e-9, 36000, 0},
    };
    for (const auto& c : cases) {
        const CTxBloomFilter f(c.elements, c.rate, 0, FILTER_UPDATE_ALL);
        EXPECT_EQ(f.Data().size(), c.bytes) << c.elements << " " << c.rate;
        EXPECT_EQ(f.HashFuncCount(), c.funcs) << c.elements << " " << c.rate;
        EXPECT_TRUE(f.IsWithinSizeLimits());
    }
}

TEST(BloomTests, EmptyFilterMatchesEverything)
{
    CTxBloomFilter f(0, 0.01, 0, FILTER_UPDATE_ALL);
    EXPECT_TRUE(f.Contains(Key(1)));
    EXPECT_TRUE(f.Contains(uint256S("01")));
    EXPECT_TRUE(f.Contains(COutPoint(uint256S("01"), 1)));
    const CTransaction tx = TxWithOutputs({CScript() << OP_1});
    EXPECT_TRUE(f.MatchAndUpdate(tx));
    // Inserting must not create storage, or the filter would stop matching everything.
    f.Insert(Key(2));
    EXPECT_TRUE(f.Data().empty());
}

TEST(BloomTests, InsertedKeysAreContainedAndOthersRarely)
{
    CTxBloomFilter f(1000, 0.01, 12345, FILTER_UPDATE_NONE);
    for (unsigned int i = 0; i < 1000; ++i) f.Insert(Key(i));
    for (unsigned int i = 0; i < 1000; ++i) ASSERT_TRUE(f.Contains(Key(i))) << i;
    // None of these 20000 keys was inserted, so each hit is a false positive. About 200 are
    // expected, and the bound of 400 stands for 2%.
    unsigned int false_positives = 0;
    for (unsigned int i = 1000; i < 21000; ++i) false_positives += f.Contains(Key(i));
    // 1% expected; far above 2% means the hashing or sizing is wrong.
    EXPECT_LT(false_positives, 400u);

    // Outpoints and hashes are keyed by their bytes.
    const uint256 h = uint256S("abcdef");
    f.Insert(h);
    EXPECT_TRUE(f.Contains(std::span<const unsigned char>(h.begin(), h.end())));
    const COutPoint o(h, 0x01020304);
    f.Insert(o);
    std::vector<unsigned char> key(h.begin(), h.end());
    // An outpoint's key is the 32 hash bytes followed by the index in little-endian order, so
    // 0x01020304 ends in 04 03 02 01.
    key.insert(key.end(), {0x04, 0x03, 0x02, 0x01});
    EXPECT_TRUE(f.Contains(key));
    EXPECT_TRUE(f.Contains(o));

    // The tweak changes the hash seeds.
    CTxBloomFilter a(10, 0.0001, 1, FILTER_UPDATE_NONE);
    CTxBloomFilter b(10, 0.0001, 2, FILTER_UPDATE_NONE);
    a.Insert(Key(7));
    b.Insert(Key(7));
    EXPECT_NE(a.Data(), b.Data());
}

TEST(BloomTests, MatchesIdsPushesAndOutpoints)
{
    // Each block takes a fresh filter so that a match can come only from what that block inserted.
    // FILTER_UPDATE_NONE keeps a match from adding outpoints.
    const auto big = [] { return CTxBloomFilter(100, 0.000001, 99, FILTER_UPDATE_NONE); };
    const CTransaction tx = TxWithOutputs({PayToKeyHash(Key(1))});
    {
        CTxBloomFilter f = big();
        EXPECT_FALSE(f.MatchAndUpdate(tx));
        f.Insert(tx.GetHash());
        EXPECT_TRUE(f.MatchAndUpdate(tx));
    }
    {
        CTxBloomFilter f = big();
        f.Insert(Key(1));
        EXPECT_TRUE(f.MatchAndUpdate(tx));
    }
    {
        CTxBloomFilter f = big();
        f.Insert(COutPoint(uint256S("77"), 3));
        EXPECT_TRUE(f.MatchAndUpdate(tx));
    }
    {
        // Data pushed by an input script.
        CMutableTransaction m(tx);
        m.vin[0].scriptSig = PushScript(Key(5, 70));
        CTxBloomFilter f = big();
        f.Insert(Key(5, 70));
        EXPECT_TRUE(f.MatchAndUpdate(CTransaction(m)));
    }
    {
        // Empty pushes never match, even when the empty key is in the filter.
        CTxBloomFilter f = big();
        f.Insert(std::vector<unsigned char>());
        EXPECT_TRUE(f.Contains(std::vector<unsigned char>()));
        CMutableTransaction m;
        // OP_0 pushes an empty array, here in both an input and an output script.
        m.vin.emplace_back(COutPoint(uint256S("78"), 0), CScript() << OP_0);
        m.vout.emplace_back(1, CScript() << OP_0 << OP_RETURN);
        EXPECT_FALSE(f.MatchAndUpdate(CTransaction(m)));
    }
    {
        // A push that runs past the end stops the walk.
        std::vector<unsigned char> truncated{0x05, 'k', 'e', 'y'};
        // The length byte announces five bytes but only three follow, so the watched bytes must
        // not count as pushed data.
        CTxBloomFilter f = big();
        f.Insert(std::vector<unsigned char>{'k', 'e', 'y'});
        EXPECT_FALSE(f.MatchAndUpdate(TxWithOutputs({CScript(truncated.begin(), truncated.end())})));
    }
}

TEST(BloomTests, UpdateModes)
{
    const std::vector<unsigned char> key = PubKey(0x11);
    // This is not the hash of the key above, so each watched value hits just one of the two
    // outputs.
    const std::vector<unsigned char> hash = Key(2);
    // Output 0 pays a key hash, output 1 a public key.
    const CTransaction funding = TxWithOutputs({PayToKeyHash(hash), PayToKey(key)});

    struct Case {
        unsigned char flags;
        std::vector<unsigned char> watched;
        bool spend0_matches;
        bool spend1_matches;
    };
    const std::vector<Case> cases{
        {FILTER_UPDATE_ALL, key, false, true},
        {FILTER_UPDATE_ALL, hash, true, false},
        {FILTER_UPDATE_NONE, key, false, false},
        {FILTER_UPDATE_NONE, hash, false, false},
        {FILTER_UPDATE_PUBKEY_ONLY, key, false, true},
        {FILTER_UPDATE_PUBKEY_ONLY, hash, false, false},
        {FILTER_UPDATE_ALL | 4, key, false, true},  // only the low two bits select the mode
    };
    for (const auto& c : cases) {
        CTxBloomFilter f(100, 0.000001, 5, c.flags);
        f.Insert(c.watched);
        // The funding transaction matches in every mode; the mode decides only whether the matched
        // output's outpoint is added. It must therefore be fed in before the spends, which can
        // match through that outpoint alone.
        ASSERT_TRUE(f.MatchAndUpdate(funding));
        EXPECT_EQ(f.MatchAndUpdate(Spending(COutPoint(funding.GetHash(), 0))), c.spend0_matches) << int(c.flags);
        EXPECT_EQ(f.MatchAndUpdate(Spending(COutPoint(funding.GetHash(), 1))), c.spend1_matches) << int(c.flags);
    }

    // Bare multisig counts as a public-key output.
    CScript multisig;
    multisig << OP_1;
    multisig.AppendPush(key);
    multisig.AppendPush(PubKey(0x22));
    multisig << OP_2 << OP_CHECKMULTISIG;
    const CTransaction ms = TxWithOutputs({multisig});
    CTxBloomFilter f(100, 0.000001, 5, FILTER_UPDATE_PUBKEY_ONLY);
    // Only the second key is watched, so the walk has to go past the first push to find it.
    f.Insert(PubKey(0x22));
    ASSERT_TRUE(f.MatchAndUpdate(ms));
    EXPECT_TRUE(f.MatchAndUpdate(Spending(COutPoint(ms.GetHash(), 0))));
}

TEST(BloomTests, RotatingFilterSizing)
{
    const CRotatingBloomFilter f(10, 0.001);
    // Half of 10 elements, rounded up, makes a generation of 5. The base-2 logarithm of 1/0.001 is
    // 9.97, which rounds to 10 hash functions.
    EXPECT_EQ(f.EntriesPerGeneration(), 5u);
    EXPECT_EQ(f.HashFuncCount(), 10u);
    EXPECT_EQ(f.DataWordCount(), 8u);
    EXPECT_EQ(f.Generation(), 1u);
    EXPECT_EQ(CRotatingBloomFilter(1, 0.5).HashFuncCount(), 1u);
    EXPECT_EQ(CRotatingBloomFilter(1, 0.9).HashFuncCount(), 1u);   // rounds to 0, raised to 1
    EXPECT_EQ(CRotatingBloomFilter(1, 1e-300).HashFuncCount(), 50u);
    EXPECT_EQ(CRotatingBloomFilter(1, 0.5).EntriesPerGeneration(), 1u);
    EXPECT_EQ(CRotatingBloomFilter(1, 0.5).DataWordCount() % 2, 0u);
}

TEST(BloomTests, RotatingFilterRefusesFiltersWithoutStorage)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(CRotatingBloomFilter(0, 0.01), std::invalid_argument);
    // Where CTxBloomFilter accepts such rates and settles for an empty or capped filter, this
    // constructor throws. NaN needs its own entry because it compares false with any bound.
    for (double rate : {0.0, 1.0, -0.5, 1.5, nan, std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(CRotatingBloomFilter(10, rate), std::invalid_argument) << rate;
    }
    // (N + 1) / 2 wraps to zero entries per generation.
    EXPECT_THROW(CRotatingBloomFilter(std::numeric_limits<unsigned int>::max(), 0.01), std::invalid_argument);
    // A bit count beyond 32 bits.
    EXPECT_THROW(CRotatingBloomFilter(4000000000u, 1e-12), std::invalid_argument);
}

TEST(BloomTests, RotatingFilterGenerations)
{
    CRotatingBloomFilter f(10, 0.000001);
    for (unsigned int i = 0; i < 15; ++i) f.Insert(Key(i));
    EXPECT_EQ(f.Generation(), 3u);
    for (unsigned int i = 0; i < 15; ++i) EXPECT_TRUE(f.Contains(Key(i))) << i;
    // Keys 0-4, 5-9 and 10-14 filled generations 1, 2 and 3. The sixteenth insert wraps the number
    // back to 1 and drops that generation's old keys, so 0-4 vanish while the latest ten always
    // survive.
    f.Insert(Key(15));
    EXPECT_EQ(f.Generation(), 1u);
    for (unsigned int i = 0; i < 5; ++i) EXPECT_FALSE(f.Contains(Key(i))) << i;
    for (unsigned int i = 5; i < 16; ++i) EXPECT_TRUE(f.Contains(Key(i))) << i;

    const uint256 h = uint256S("1234");
    f.Insert(h);
    EXPECT_TRUE(f.Contains(h));
    EXPECT_TRUE(f.Contains(std::span<const unsigned char>(h.begin(), h.end())));

    // Many generations later only the recent entries remain.
    for (unsigned int i = 100; i < 1000; ++i) f.Insert(Key(i));
    for (unsigned int i = 990; i < 1000; ++i) EXPECT_TRUE(f.Contains(Key(i)));
    // Even key 899 has 100 later inserts behind it, far more than the 15 entries the filter can
    // hold, so hits here are false positives.
    unsigned int old_hits = 0;
    for (unsigned int i = 100; i < 900; ++i) old_hits += f.Contains(Key(i));
    EXPECT_LT(old_hits, 5u);
}

TEST(BloomTests, RotatingFilterReset)
{
    CRotatingBloomFilter f(100, 0.000001);
    for (unsigned int i = 0; i < 60; ++i) f.Insert(Key(i));
    const unsigned int tweak = f.Tweak();
    bool tweak_changed = false;
    // A new tweak may equal the old one by chance, so one repeat is not yet a failure. The 60
    // inserts also passed the 50 of the first generation, which makes the generation check below
    // meaningful.
    for (int attempt = 0; attempt < 3 && !tweak_changed; ++attempt) {
        f.Reset();
        tweak_changed = f.Tweak() != tweak;
    }
    EXPECT_TRUE(tweak_changed);
    EXPECT_EQ(f.Generation(), 1u);
    for (unsigned int i = 0; i < 60; ++i) EXPECT_FALSE(f.Contains(Key(i))) << i;
}
