/*
 * Checks BLAKE3 hashing through its one-shot functions and its incremental writer, which must
 * agree for the same bytes. Fixed digests anchor the results first; later tests compare serialized
 * objects, encoded integers and tagged secrets with HashBytes over a preimage spelled out by hand.
 * The last test compares random data with the b3sum program and is skipped where that is not
 * installed.
 */
#include <mw/common/Hasher.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/wallet/StealthAddress.h>

#include <util/strencodings.h>

#include "mwlib/models/mw_model_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace mw_model_test;

namespace {

// The input pattern of the official BLAKE3 test vectors: byte i is i mod 251.
std::vector<uint8_t> VectorInput(size_t len)
{
    std::vector<uint8_t> bytes(len);
    for (size_t i = 0; i < len; ++i) bytes[i] = uint8_t(i % 251);
    return bytes;
}

} // namespace

TEST(Blake3Hashing, OfficialVectors)
{
    // Default-mode hashes (first 32 output bytes) from BLAKE3's test_vectors.json.
    const struct {
        // The lengths sit on and around BLAKE3's 64-byte block and 1024-byte chunk, where an
        // implementation changes path: 64 and 65, then 1023, 1024 and 1025. 2048 is exactly two
        // chunks.
        size_t len;
        const char* hash;
    } cases[] = {
        {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
        {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
        {2, "7b7015bb92cf0b318037702a6cdd81dee41224f734684c2c122cd6359cb1ee63"},
        {3, "e1be4d7a8ab5560aa4199eea339849ba8e293d55ca0a81006726d184519e647f"},
        {64, "4eed7141ea4a5cd4b788606bd23f46e212af9cacebacdc7d1f4c6dc7f2511b98"},
        {65, "de1e5fa0be70df6d2be8fffd0e99ceaa8eb6e8c93a63f2d8d1c30ecb6b263dee"},
        {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
        {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
        {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
        {2048, "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a"},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> input = VectorInput(c.len);
        EXPECT_EQ(HashBytes(input).ToHex(), c.hash) << "length " << c.len;

        // Fed in uneven pieces through the writer, the digest is the same.
        Blake3Writer writer;
        // The pieces grow as 1, 4, 13, 40, 121 and so on, so their edges rarely meet a block's. An
        // input of 65 bytes is written as 1, 4, 13, 40 and a final 7. For length 0 nothing is
        // written, and Finish must still give the empty digest.
        size_t pos = 0, step = 1;
        while (pos < input.size()) {
            const size_t n = std::min(step, input.size() - pos);
            writer.write(input.data() + pos, n);
            pos += n;
            step = step * 3 + 1;
        }
        EXPECT_EQ(writer.Finish().ToHex(), c.hash) << "length " << c.len;
    }
}

TEST(Blake3Hashing, SerializedObjectsHashTheirBytes)
{
    const BigInt<32> value(Bytes(1, 32));
    EXPECT_EQ(HashSerialized(value), HashBytes(value.vec()));
    // Through the generic interface too.
    EXPECT_EQ(HashSerialized(static_cast<const Traits::ISerializable&>(value)), HashBytes(value.vec()));

    const PublicKey scan(Bytes(0x02, 33));
    const PublicKey spend(Bytes(0x40, 33));
    const StealthAddress address(scan, spend);
    // The address serializes as the scan key followed by the spend key, with no length prefix. The
    // two keys hold different bytes, so a swapped order would change the digest.
    std::vector<uint8_t> expected = scan.vec();
    const std::vector<uint8_t> spend_bytes = spend.vec();
    expected.insert(expected.end(), spend_bytes.begin(), spend_bytes.end());
    EXPECT_EQ(HashSerialized(address), HashBytes(expected));
}

TEST(Blake3Hashing, WriterEncodingsAndTags)
{
    // A compact size and a VarInt go in as their encodings.
    Blake3Writer writer;
    writer.AppendCompactSize(300).AppendVarInt(300).AppendBytes(Bytes(7, 3));
    // 300 is 0x012C. The compact size is the marker FD and then the value in little-endian order,
    // 2C 01. The VarInt puts its high group first: (300 >> 7) - 1 = 1 with the continuation bit
    // gives 81, then the low seven bits give 2C.
    EXPECT_EQ(writer.Finish(), HashBytes({0xFD, 0x2C, 0x01, 0x81, 0x2C, 7, 8, 9}));

    // A tagged hash is the tag byte followed by the 32 secret bytes.
    const SecretKey secret(Bytes(0x10, 32));
    std::vector<uint8_t> preimage = {'B'};
    const std::vector<uint8_t> secret_bytes = secret.vec();
    preimage.insert(preimage.end(), secret_bytes.begin(), secret_bytes.end());
    EXPECT_EQ(HashTagged('B', secret), HashBytes(preimage));
    EXPECT_EQ(Blake3Writer('B').AppendBytes(secret_bytes).Finish(), HashBytes(preimage));
    // The same secret under two tags must give unrelated digests.
    EXPECT_NE(HashTagged('X', secret), HashTagged('Y', secret));

    // Finishing does not disturb the state; copies continue independently.
    Blake3Writer a;
    a.AppendBytes(Bytes(1, 5));
    // The copy takes over the five bytes absorbed so far. The byte added to it next must not show
    // up in the original, which is finished twice below.
    Blake3Writer b = a;
    b.AppendBytes(Bytes(9, 1));
    EXPECT_EQ(a.Finish(), HashBytes(Bytes(1, 5)));
    EXPECT_EQ(a.Finish(), HashBytes(Bytes(1, 5)));
    std::vector<uint8_t> six = Bytes(1, 5);
    six.push_back(9);
    EXPECT_EQ(b.Finish(), HashBytes(six));
}

TEST(Blake3Hashing, AgreesWithB3sumOnRandomData)
{
    if (std::system("b3sum --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "b3sum not installed";

    // A fixed seed gives the same data on each run, so a mismatch can be reproduced.
    std::mt19937_64 rng(20240601);
    for (size_t len : {0u, 1u, 63u, 1025u, 8191u, 65537u, 1000003u}) {
        std::vector<uint8_t> data(len);
        for (auto& b : data) b = uint8_t(rng());
        // A writable array, because mkstemp replaces the X characters in place with the name it
        // chose.
        char name[] = "/tmp/mw_b3sum_XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        FILE* f = fdopen(fd, "wb");
        ASSERT_NE(f, nullptr);
        if (!data.empty()) {
            ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
        }
        // Closing flushes the buffered bytes; b3sum has to find the complete file when it opens
        // it.
        std::fclose(f);

        const std::string cmd = std::string("b3sum --no-names ") + name;
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char out[128] = {0};
        ASSERT_NE(std::fgets(out, sizeof(out), p), nullptr);
        pclose(p);
        std::remove(name);

        // The output line is 64 hex digits and a newline, so only the digits are compared.
        EXPECT_EQ(HashBytes(data).ToHex(), std::string(out, 64)) << "length " << len;
    }
}
