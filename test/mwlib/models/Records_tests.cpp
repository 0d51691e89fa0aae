/*
 * Checks the stored byte forms of unspent outputs, block undo data and wallet coins against
 * hand-built bytes, then reads those bytes back. Nested outputs and headers are expected as
 * whatever their own WriteTo gives, so these tests look at the framing around them. Coins carry a
 * version byte, and the coin tests also feed older versions, an unsupported one and truncated
 * records through ReadCoin.
 */
#include <mw/models/block/BlockUndo.h>
#include <mw/models/tx/UTXO.h>
#include <mw/models/wallet/Coin.h>

#include <streams.h>

#include "mwlib/models/mw_model_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace mw_model_test;

namespace {

// One seed fills the commitment, keys, proof and signature alike, which suffices because the
// output is compared as one block and by its id.
Output MakeOutput(uint8_t seed)
{
    OutputMessage message(0x01, PublicKey(Bytes(0x02, 33)), 1, 2, BigInt<16>(Bytes(3, 16)), {});
    return Output(Commitment(Bytes(seed, 33)), PublicKey(Bytes(seed, 33)), PublicKey(Bytes(seed, 33)),
                  std::move(message), std::make_shared<const RangeProof>(Bytes(seed, 675)), Signature(Bytes(seed, 64)));
}

// Unlike a strict reader, it does not complain about leftover bytes: a caller that cares passes
// left and checks it. When the read throws, left keeps its old value.
mw::Coin ReadCoin(const std::vector<uint8_t>& bytes, size_t* left = nullptr)
{
    CDataStream stream(bytes, STREAM_DISK, WIRE_PROTOCOL_VERSION);
    mw::Coin coin;
    coin.Unserialize(stream);
    if (left) *left = stream.size();
    return coin;
}

} // namespace

TEST(MwebUTXO, FixedWidthPrefixThenOutput)
{
    const Output output = MakeOutput(0x10);
    const UTXO utxo(5, mmr::LeafIndex::ForLeaf(7), output);
    // Height and leaf index are fixed-width little-endian, four and eight bytes, not VarInts.
    std::vector<uint8_t> expected = {0x05, 0, 0, 0, 0x07, 0, 0, 0, 0, 0, 0, 0};
    Append(expected, output.WriteTo());
    EXPECT_EQ(utxo.WriteTo(), expected);

    CDataStream stream(expected, STREAM_DISK, WIRE_PROTOCOL_VERSION);
    UTXO back;
    back.Unserialize(stream);
    EXPECT_TRUE(stream.empty());
    EXPECT_EQ(back.GetBlockHeight(), 5);
    EXPECT_EQ(back.GetLeafIndex().Get(), 7u);
    EXPECT_EQ(back.GetOutputID(), output.GetOutputID());

    // The record stores the leaf number 7, not its position. The position also counts the parent
    // nodes before the leaf: 2 * 7 minus the three set bits of 7 is 11.
    EXPECT_EQ(mmr::LeafIndex::ForLeaf(7).GetPosition(), 11u);
    EXPECT_EQ(mmr::LeafIndex::ForLeaf(0).GetPosition(), 0u);
}

TEST(MwebBlockUndo, Forms)
{
    // An absent header is one zero byte, and the two empty lists are a zero count each.
    EXPECT_EQ(mw::BlockUndo().WriteTo(), (std::vector<uint8_t>{0x00, 0x00, 0x00}));

    const auto header = std::make_shared<const mw::Header>(9, mw::Hash(Bytes(1, 32)), mw::Hash(Bytes(2, 32)),
                                                           mw::Hash(Bytes(3, 32)), BlindingFactor(Bytes(4, 32)),
                                                           BlindingFactor(Bytes(5, 32)), 10, 2);
    const UTXO utxo(3, mmr::LeafIndex::ForLeaf(1), MakeOutput(0x20));
    const mw::BlockUndo undo(header, {utxo}, {mw::Hash(Bytes(0x40, 32)), mw::Hash(Bytes(0x60, 32))});

    std::vector<uint8_t> expected = {0x01};
    Append(expected, header->WriteTo());
    expected.push_back(0x01);
    Append(expected, utxo.WriteTo());
    expected.push_back(0x02);
    Append(expected, Bytes(0x40, 32));
    Append(expected, Bytes(0x60, 32));
    EXPECT_EQ(undo.WriteTo(), expected);

    CDataStream stream(expected, STREAM_DISK, WIRE_PROTOCOL_VERSION);
    mw::BlockUndo back;
    back.Unserialize(stream);
    EXPECT_TRUE(stream.empty());
    ASSERT_TRUE(back.GetPreviousHeader());
    EXPECT_EQ(back.GetPreviousHeader()->GetHash(), header->GetHash());
    EXPECT_EQ(back.WriteTo(), expected);
}

TEST(MwebCoin, VersionTwoForm)
{
    mw::Coin coin;
    coin.address_index = 0xFFFFFFFF;
    // The index takes five VarInt bytes, the longest a 32-bit value needs. With the version, three
    // zero bytes for two absent keys and the amount, 32 id bytes and three more absent parts, that
    // makes 1 + 5 + 3 + 32 + 3 = 44.
    std::vector<uint8_t> expected = {0x02, 0x8E, 0xFE, 0xFE, 0xFE, 0x7F, 0x00, 0x00, 0x00};
    Append(expected, std::vector<uint8_t>(32, 0));
    Append(expected, {0x00, 0x00, 0x00});
    EXPECT_EQ(coin.WriteTo(), expected);
    EXPECT_EQ(expected.size(), 44u);

    mw::Coin full;
    full.address_index = 3;
    full.spend_key = SecretKey(Bytes(1, 32));
    full.blind = BlindingFactor(Bytes(2, 32));
    full.amount = 300;
    full.output_id = mw::Hash(Bytes(3, 32));
    full.sender_key = SecretKey(Bytes(4, 32));
    full.address = StealthAddress(PublicKey(Bytes(5, 33)), PublicKey(Bytes(6, 33)));
    full.shared_secret = SecretKey(Bytes(7, 32));
    const std::vector<uint8_t> bytes = full.WriteTo();
    // In field order: version, index, two keys with a presence byte each, the amount 300 in two
    // bytes, the id, the sender key, the address as 1 + 2 * 33, and the shared secret.
    EXPECT_EQ(bytes.size(), 1 + 1 + 33 + 33 + 2 + 32 + 33 + 67 + 33u);

    // Starts at 1 so that the 0 checked below must come from the read.
    size_t left = 1;
    const mw::Coin back = ReadCoin(bytes, &left);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(back.WriteTo(), bytes);
    EXPECT_EQ(back.address_index, 3u);
    EXPECT_EQ(back.amount, 300);
    EXPECT_EQ(back.address->GetSpendPubKey(), PublicKey(Bytes(6, 33)));
    EXPECT_EQ(back.shared_secret->vec(), Bytes(7, 32));
}

TEST(MwebCoin, OlderVersionsAndPresenceBytes)
{
    // Version 0 stops after the output id, version 1 after the address.
    std::vector<uint8_t> v0 = {0x00, 0x05, 0x01};
    Append(v0, Bytes(1, 32));
    Append(v0, {0x00, 0x0A});
    Append(v0, Bytes(9, 32));
    size_t left = 1;
    const mw::Coin coin0 = ReadCoin(v0, &left);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(coin0.address_index, 5u);
    EXPECT_EQ(coin0.spend_key->vec(), Bytes(1, 32));
    EXPECT_FALSE(coin0.blind);
    EXPECT_EQ(coin0.amount, 10);
    EXPECT_FALSE(coin0.sender_key);
    EXPECT_FALSE(coin0.address);
    EXPECT_FALSE(coin0.shared_secret);

    // The two zeros after the index mark both keys absent. After the id, 0x00 skips the sender key
    // and 0x01 announces 66 address bytes, whose first 33 are the scan key.
    std::vector<uint8_t> v1 = {0x01, 0x05, 0x00, 0x00, 0x0A};
    Append(v1, Bytes(9, 32));
    Append(v1, {0x00, 0x01});
    Append(v1, Bytes(2, 66));
    const mw::Coin coin1 = ReadCoin(v1, &left);
    EXPECT_EQ(left, 0u);
    ASSERT_TRUE(coin1.address);
    EXPECT_EQ(coin1.address->GetScanPubKey(), PublicKey(Bytes(2, 33)));
    EXPECT_FALSE(coin1.shared_secret);

    // A presence byte other than 1 means absent and consumes one byte.
    for (uint8_t presence : {uint8_t(0), uint8_t(2), uint8_t(7)}) {
        // If 2 or 7 counted as present, the reader would take 32 key bytes and the record would no
        // longer end exactly at its last byte.
        std::vector<uint8_t> bytes = {0x02, 0x00, presence, 0x00, 0x00};
        Append(bytes, Bytes(0, 32));
        Append(bytes, {0x00, 0x00, 0x00});
        const mw::Coin coin = ReadCoin(bytes, &left);
        EXPECT_EQ(left, 0u);
        EXPECT_FALSE(coin.spend_key);
    }

    // The record is also too short, yet the version error is expected, so the version has to be
    // checked before the remaining fields are read. Rethrowing lets the outer check see the
    // exception type as well.
    std::vector<uint8_t> v3 = {0x03, 0x00};
    EXPECT_THROW(
        {
            try {
                ReadCoin(v3);
            } catch (const std::ios_base::failure& e) {
                EXPECT_STREQ(e.what(), "Unsupported Coin version");
                throw;
            }
        },
        std::ios_base::failure);

    // Truncated records and an address index beyond 32 bits.
    const std::vector<uint8_t> full = v1;
    // The complete record has 105 bytes, so the longest prefix tried is one byte short.
    for (size_t len = 0; len < full.size(); ++len) {
        EXPECT_THROW(ReadCoin({full.begin(), full.begin() + len}), std::ios_base::failure) << "length " << len;
    }
    try {
        // These five bytes encode 2^32, one more than the 0xFFFFFFFF written as 0x8E 0xFE 0xFE
        // 0xFE 0x7F. It must be refused, not wrapped to index 0.
        ReadCoin({0x02, 0x8E, 0xFE, 0xFE, 0xFF, 0x00});
        FAIL() << "read succeeded";
    } catch (const std::ios_base::failure& e) {
        EXPECT_STREQ(e.what(), "ReadVarInt(): size too large");
    }
}
