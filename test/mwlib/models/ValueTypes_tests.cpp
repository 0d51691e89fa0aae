/*
 * Checks the fixed-size value types and small wrappers that the MWEB models are built from:
 * comparison, text and wire forms, hashes, and what copying, moving and destroying do to their
 * bytes. Values come from counting patterns, so a swapped or shifted field changes the expected
 * bytes. The tests are independent of one another.
 */
#include <mw/common/DbRecord.h>
#include <mw/common/Hasher.h>
#include <mw/models/SerializableVec.h>
#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/RangeProof.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/crypto/Signature.h>
#include <mw/models/crypto/SignedMessage.h>
#include <mw/models/wallet/StealthAddress.h>

#include <streams.h>

#include "mwlib/models/mw_model_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <unordered_set>
#include <string>
#include <vector>

using namespace mw_model_test;

namespace {

// Fills the bytes after the prefix with zeros. The prefix must not be longer than 32 bytes, since
// std::copy would write past the end of the vector.
BigInt<32> Big32(std::initializer_list<uint8_t> prefix)
{
    std::vector<uint8_t> bytes(32, 0);
    std::copy(prefix.begin(), prefix.end(), bytes.begin());
    return BigInt<32>(bytes);
}

} // namespace

TEST(MwebBigInt, DefaultTextAndComparison)
{
    const BigInt<32> zero;
    EXPECT_TRUE(zero.IsZero());
    EXPECT_EQ(zero.Describe(), std::string(64, '0'));
    EXPECT_EQ(zero.WriteTo(), std::vector<uint8_t>(32, 0));

    // Each pair is compared both ways, so equal values must give false twice. The first differing
    // byte decides: 0x00 0xFF is less than 0x01 0x00.
    const struct {
        BigInt<32> a, b;
        bool less, greater;
    } cases[] = {
        {Big32({0x00, 0xFF}), Big32({0x01, 0x00}), true, false},
        {Big32({0x01, 0x00}), Big32({0x00, 0xFF}), false, true},
        {Big32({0x80}), Big32({0x7F, 0xFF}), false, true}, // bytes compare unsigned
        {Big32({5, 6, 7}), Big32({5, 6, 7}), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a < c.b, c.less) << c.a.ToHex() << " vs " << c.b.ToHex();
        EXPECT_EQ(c.b < c.a, c.greater) << c.a.ToHex() << " vs " << c.b.ToHex();
    }
    const BigInt<32> x = Big32({9});
    EXPECT_FALSE(x < x);
    EXPECT_FALSE(x.IsZero());
}

TEST(MwebBigInt, ExclusiveOrAndStreaming)
{
    const BigInt<16> nonce(Bytes(0x10, 16));
    const BigInt<16> mask(std::vector<uint8_t>(16, 0xFF));
    const BigInt<16> masked = nonce ^ mask;
    // The complement is computed as an int, so it is cut back to a byte before comparing: 0x10
    // becomes 0xEF. Applying the same mask twice restores the nonce.
    EXPECT_EQ(masked[0], uint8_t(~0x10));
    EXPECT_EQ(masked ^ mask, nonce);

    CDataStream stream(STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    nonce.Serialize(stream);
    EXPECT_EQ(stream.size(), 16u); // no length prefix
    BigInt<16> back;
    back.Unserialize(stream);
    EXPECT_EQ(back, nonce);
    // The first read took all 16 bytes, so a second one finds the stream empty and must throw.
    EXPECT_THROW(back.Unserialize(stream), std::ios_base::failure);
}

TEST(MwebBigInt, CopiesAreDeepAndMovesLeaveNoCopy)
{
    BigInt<32> a(Bytes(1, 32));
    BigInt<32> b = a;
    EXPECT_NE(a.data(), b.data());
    EXPECT_EQ(a, b);
    BigInt<32> c = std::move(a);
    EXPECT_EQ(c, b);
    // A moved-from BigInt keeps its size but holds zeros, so no second copy of a secret stays
    // behind. A vector moved into a key is left empty instead.
    EXPECT_TRUE(a.IsZero());

    std::vector<uint8_t> secret = Bytes(0x55, 32);
    const SecretKey key(std::move(secret));
    EXPECT_EQ(key.vec(), Bytes(0x55, 32));
    EXPECT_TRUE(secret.empty());
}

TEST(MwebBigInt, StorageIsWipedOnDestruction)
{
    // Destroy a key in place and look at the bytes it occupied.
    alignas(SecretKey) unsigned char storage[sizeof(SecretKey)];
    // The pattern runs from 0xA0 to 0xBF and has no zero byte, so zeros found later must have been
    // written by the destructor.
    auto* key = new (storage) SecretKey(Bytes(0xA0, 32));
    const uint8_t* bytes = key->data();
    // Worked out while the key still lives, because its data may not be asked for after
    // destruction. The check relies on the bytes lying inside the object, not on the heap.
    const size_t offset = size_t(bytes - storage);
    key->~SecretKey();
    for (size_t i = 0; i < 32; ++i) EXPECT_EQ(storage[offset + i], 0) << "byte " << i;
}

// Both values are one byte short. GoogleTest runs each statement in a child process and matches
// the pattern against its error output, which is why the parentheses are escaped.
TEST(MwebBigIntDeathTest, WrongSizeStopsTheProcess)
{
    EXPECT_DEATH(BigInt<32>(std::vector<uint8_t>(31)), "m_bytes.size\\(\\) == NUM_BYTES");
    EXPECT_DEATH(RangeProof(std::vector<uint8_t>(674)), "m_bytes.size\\(\\) == SIZE");
}

TEST(MwebValueTypes, SerializedAndTextForms)
{
    const Commitment commit(Bytes(0x08, 33));
    const PublicKey key(Bytes(0x02, 33));
    const Signature sig(Bytes(0x40, 64));
    const CompactSignature compact(sig);
    const BlindingFactor blind(Bytes(0x70, 32));

    EXPECT_EQ(commit.WriteTo(), Bytes(0x08, 33));
    // Text forms are plain hex, two digits a byte: 33 bytes give 66 digits, and a key counting up
    // from 0x02 starts with 020304.
    EXPECT_EQ(commit.Describe().size(), 66u);
    EXPECT_EQ(key.Describe().substr(0, 6), "020304");
    EXPECT_EQ(sig.WriteTo().size(), 64u);
    EXPECT_EQ(compact.Describe(), sig.Describe());
    EXPECT_EQ(compact.WriteTo(), sig.WriteTo());
    EXPECT_EQ(blind.WriteTo(), Bytes(0x70, 32));

    // The address is written as two 33-byte keys with no length or separator, the spend key
    // second; swapping them would still read back, so the byte order is checked on its own.
    const StealthAddress address(PublicKey(Bytes(0x02, 33)), PublicKey(Bytes(0x03, 33)));
    std::vector<uint8_t> expected = Bytes(0x02, 33);
    const std::vector<uint8_t> spend = Bytes(0x03, 33);
    expected.insert(expected.end(), spend.begin(), spend.end());
    EXPECT_EQ(address.WriteTo(), expected);
    EXPECT_EQ(mw::SerializeToBytes(address), expected);

    CDataStream stream(expected, STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    StealthAddress back;
    back.Unserialize(stream);
    EXPECT_EQ(back, address);
    EXPECT_EQ(StealthAddress(address).GetSpendPubKey(), address.GetSpendPubKey());
}

TEST(MwebValueTypes, RangeProofAndSignedMessageHashes)
{
    const RangeProof proof(Bytes(3, 675));
    EXPECT_EQ(proof.Describe().size(), 1350u);
    EXPECT_EQ(proof.HashRef(), HashBytes(Bytes(3, 675)));
    EXPECT_EQ(proof.WriteTo(), Bytes(3, 675));

    const SignedMessage msg(BigInt<32>(Bytes(1, 32)), PublicKey(Bytes(0x02, 33)), Signature(Bytes(9, 64)));
    const std::vector<uint8_t> bytes = msg.WriteTo();
    // 32 bytes of message hash, 33 of public key and 64 of signature make 129, and the hash covers
    // all of them in that order.
    ASSERT_EQ(bytes.size(), 129u);
    std::vector<uint8_t> expected = Bytes(1, 32);
    for (auto part : {Bytes(0x02, 33), Bytes(9, 64)}) expected.insert(expected.end(), part.begin(), part.end());
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(msg.HashRef(), HashBytes(expected));
    const SignedMessage copy = msg;
    EXPECT_EQ(copy.HashRef(), msg.HashRef());
}

TEST(MwebValueTypes, SerializableVecAndDbRecord)
{
    EXPECT_EQ(SerializableVec().WriteTo(), std::vector<uint8_t>{0x00});
    const SerializableVec vec(Bytes(1, 300));
    const std::vector<uint8_t> bytes = vec.WriteTo();
    // A length of 300 is too large for a one-byte prefix, so 0xFD and two length bytes come first:
    // 3 + 300 = 303. An empty vector is still written, as a single zero.
    ASSERT_EQ(bytes.size(), 303u);
    EXPECT_EQ(bytes[0], 0xFD);
    CDataStream stream(bytes, STREAM_DISK, WIRE_PROTOCOL_VERSION);
    SerializableVec back;
    back.Unserialize(stream);
    EXPECT_EQ(back.Get(), vec.Get());

    const DbRecord<SerializableVec> record("7", std::make_shared<const SerializableVec>(vec));
    EXPECT_EQ(record.key, "7");
    EXPECT_EQ(record.item->Get().size(), 300u);
}

TEST(MwebValueTypes, HashSetUsesAllBytes)
{
    // Values equal in their first 8 bytes are still distinct keys.
    std::vector<uint8_t> a(32, 0), b(32, 0);
    // The difference sits in the last byte, so even if both values hash alike, the equality test
    // must look at the whole value to keep them as two entries.
    b[31] = 1;
    std::unordered_set<mw::Hash> set{BigInt<32>(a), BigInt<32>(b)};
    EXPECT_EQ(set.size(), 2u);
}
