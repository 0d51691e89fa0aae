/*
 * Pins the hash functions to fixed expected digests and checks that feeding data in pieces gives
 * the same result as hashing it in one call. DoubleSha256Writer is the centre: raw writes,
 * serialized objects and tagged hashing all go through it, and its digest is compared with
 * DoubleSha256OfBytes over the same bytes. The tests share no state, so each can run alone.
 */
#include <hash.h>
#include <streams.h>

#include "serialize_test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace serialize_test;

namespace {

TEST(HashTest, MurmurHash3ReferenceValues)
{
    // The keys are 0 to 5 and 7 to 9 bytes long. Murmur3 reads 4-byte blocks, so these reach each
    // tail length from 0 to 3, with and without a full block before it.
    const struct {
        uint32_t seed;
        const char* hex;
        uint32_t expected;
    } cases[] = {
        {0x00000000, "", 0x00000000},
        {0xFBA4C795, "", 0x6a396f08},
        {0xffffffff, "", 0x81f16f39},
        {0x00000000, "00", 0x514e28b7},
        {0xFBA4C795, "00", 0xea3f0b17},
        {0x00000000, "ff", 0xfd6cf10d},
        {0x00000000, "0011", 0x16c6b7ab},
        {0x00000000, "001122", 0x8eb51c3d},
        {0x00000000, "00112233", 0xb4471bf8},
        {0x00000000, "0011223344", 0xe2301fa8},
        {0x00000000, "00112233445566", 0xb074502c},
        {0x00000000, "0011223344556677", 0x8034d2a0},
        {0x00000000, "001122334455667788", 0xb4698def},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Murmur3Hash32(c.seed, FromHex(c.hex)), c.expected) << c.hex << " seed " << c.seed;
    }
}

TEST(HashTest, MurmurHash3SmhasherVerificationValue)
{
    // SMHasher's check: hash the keys {}, {0}, {0,1}, ... {0..254} with seeds 256 - i,
    // then hash the concatenated little-endian results with seed 0.
    std::vector<uint8_t> key;
    std::vector<uint8_t> results;
    for (int i = 0; i < 256; ++i) {
        const uint32_t h = Murmur3Hash32(uint32_t(256 - i), key);
        for (int b = 0; b < 4; ++b) results.push_back(uint8_t(h >> (8 * b)));
        // The key grows after hashing, so round i hashes i bytes: round 0 an empty key with seed
        // 256, round 255 the bytes 0 to 254 with seed 1.
        key.push_back(uint8_t(i));
    }
    EXPECT_EQ(Murmur3Hash32(0, results), 0xB0F57EE3u);
}

TEST(HashTest, DoubleSha256WriterAndBytes)
{
    const std::vector<uint8_t> hello{'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(ToHex(DoubleSha256OfBytes(hello)), "9595c9df90075148eb06860365df33584b75bff782a510c6cd4883a419833d50");
    // The member ToHex prints the bytes last to first, unlike the free ToHex above: this digest
    // starts with the bytes 5d f6 e0.
    EXPECT_EQ(DoubleSha256OfBytes({}).ToHex(), "56944c5d3f98413ef45cf54545538103cc9f298e0575820ad3591376e2e0f65d");

    // Writing in pieces hashes the same bytes; a copy carries the state.
    DoubleSha256Writer w(STREAM_HASHING, 0);
    w.write(hello.data(), 2);
    // The copy is taken after "he". If it shared state with w, the two later writes would hash
    // "hellollo" and the digests below would differ.
    DoubleSha256Writer copy = w;
    w.write(hello.data() + 2, 3);
    copy.write(hello.data() + 2, 3);
    const uint256 a = w.Digest();
    EXPECT_EQ(a, DoubleSha256OfBytes(hello));
    EXPECT_EQ(copy.Digest(), a);
}

TEST(HashTest, TaggedHashWriters)
{
    // SHA-256(SHA-256(tag) || SHA-256(tag) || data), finished with a single SHA-256.
    DoubleSha256Writer leaf = MakeTaggedHashWriter("TapLeaf");
    EXPECT_EQ(leaf.GetType(), STREAM_HASHING);
    EXPECT_EQ(leaf.GetVersion(), 0);
    DoubleSha256Writer empty_use = leaf;
    EXPECT_EQ(ToHex(empty_use.Sha256Digest()), "5212c288a377d1f8164962a5a13429f9ba6a7b84e59776a52c6637df2106facb");
    DoubleSha256Writer abc_use = leaf;
    abc_use.write("abc", 3);
    EXPECT_EQ(ToHex(abc_use.Sha256Digest()), "83a56308a9c56f467e8df293da5ae5fdbc85b871952a83c4bf0575ee948ec230");
    // The empty tag uses the SHA-256 of the empty string as its prefix.
    DoubleSha256Writer none = MakeTaggedHashWriter("");
    EXPECT_EQ(ToHex(none.Sha256Digest()), "2dba5dbc339e7316aea2683faf839c1b7b1ee2313db792112588118df066aa35");
}

TEST(HashTest, Sha256OfUint256)
{
    EXPECT_EQ(ToHex(Sha256OfUint256(uint256())), "66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925");
}

TEST(HashTest, Bip32ChildHashFeedsHeaderDataAndBigEndianChild)
{
    unsigned char chain_code[32], data[32], out[64];
    for (int i = 0; i < 32; ++i) {
        chain_code[i] = uint8_t(i);
        data[i] = uint8_t(100 + i);
    }
    // The child number reads differently in each byte order (80 00 00 01 against 01 00 00 80), and
    // data and chain code hold different bytes, so a swap changes the output.
    Bip32ChildHash(chain_code, 0x80000001, 0x02, data, out);
    EXPECT_EQ(ToHex({out, 64}),
              "f308b6ccfdc2db7a5cba66c4d80cda5535ead348f5abebef36c13d4436215117"
              "c1db4fe110745bdc44c09e2f1d1c5f9caa1b25da50be96665c8c2764357a5753");
}

TEST(HashTest, SerializedObjectsHashTheirBytes)
{
    CDataStream s(STREAM_NETWORK, 0);
    s << std::string("abc") << uint32_t(1);
    DoubleSha256Writer w(STREAM_HASHING, 0);
    w << std::string("abc") << uint32_t(1);
    EXPECT_EQ(w.Digest(), DoubleSha256OfBytes(s.Unread()));
}

} // namespace
