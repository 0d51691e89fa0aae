/*
 * Checks block headers and whole blocks by building their wire bytes as hex, reading them into a
 * CBlock and writing them out again. The string constants are nested pieces: inputs and outputs
 * make transactions, and a header, a count and transactions make a block, with an optional MWEB
 * part at the end. BlockFrom and BlockHex are the two directions of the round trip, and the stream
 * version passed to them decides whether MWEB data takes part. Other tests cover the choice of
 * proof-of-work hash, truncated input and the text form.
 */
#include <crypto/scrypt.h>
#include <hash.h>
#include <primitives/block.h>
#include <streams.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Repeat(const std::string& piece, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

// These constants build on one another, so their order matters: within one source file,
// namespace-scope objects are initialised from top to bottom.
const std::string IN_BARE = Repeat("01", 32) + "00000000" "00" "ffffffff";
const std::string OUT = "50c3000000000000" "16" "0014" + std::string(40, 'a');
const std::string COINBASE = "02000000" "01" + std::string(64, '0') + "ffffffff" "02" "5151" "ffffffff" "01" + OUT + "00000000";
// The 00 after the version stands where an input count would be and marks the extended form; 08 is
// the MWEB flag. The 00 before the lock time says that no MWEB data follows.
const std::string HOGEX = "02000000" "0008" "01" + IN_BARE + "01" + OUT + "00" "00000000";
const std::string K1 = "01" "8668" "08" + std::string(64, '1') + std::string(128, '2');
// MWEB header: height 5, three roots, two offsets, MMR sizes 7 and 9; then an empty-input,
// empty-output body with one kernel.
const std::string MW_BLOCK = "05" + std::string(64, '1') + std::string(64, '2') + std::string(64, '3') +
                             std::string(64, '4') + std::string(64, '5') + "07" "09" "00" "00" "01" + K1;
// Integers are little-endian: 00000020 is version 0x20000000 and ffff7f20 is nBits 0x207fffff. The
// fields add up to 4 + 32 + 32 + 4 + 4 + 4 = 80 bytes.
const std::string HEADER = "00000020" + std::string(64, '0') + std::string(64, 'e') + "fc7b9a69" "ffff7f20" "00000000";

CTransactionRef TxFrom(const std::string& hex)
{
    CDataStream s(HexToBytes(hex), STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    CTransactionRef tx;
    s >> tx;
    return tx;
}

// Expects the block to use up all the bytes, so a stray or unread presence byte fails the calling
// test.
CBlock BlockFrom(const std::string& hex, int version = WIRE_PROTOCOL_VERSION)
{
    CDataStream s(HexToBytes(hex), STREAM_NETWORK, version);
    CBlock block;
    s >> block;
    EXPECT_TRUE(s.empty());
    return block;
}

std::string BlockHex(const CBlock& block, int version = WIRE_PROTOCOL_VERSION)
{
    CDataStream s(STREAM_NETWORK, version);
    s << block;
    return EncodeHex(s.Unread());
}

TEST(BlockTest, PowAlgorithmNames)
{
    EXPECT_EQ(PowAlgoName(0), "scrypt");
    EXPECT_EQ(PowAlgoName(1), "sha256d");
    EXPECT_EQ(PowAlgoName(2), "unknown");
    EXPECT_EQ(PowAlgoName(-1), "unknown");
    // The second argument comes back for a name that is not recognised; matching is
    // case-sensitive.
    EXPECT_EQ(ParsePowAlgo("scrypt", 7), 0);
    EXPECT_EQ(ParsePowAlgo("sha256d", 7), 1);
    EXPECT_EQ(ParsePowAlgo("sha256", 7), 1);
    EXPECT_EQ(ParsePowAlgo("sha", 7), 1);
    EXPECT_EQ(ParsePowAlgo("SHA256", 7), 7);
    EXPECT_EQ(ParsePowAlgo("", 7), 7);
}

TEST(BlockTest, VersionBitsChooseTheProofOfWorkHash)
{
    BlockHeader h;
    h.hashMerkleRoot = uint256S("0x1234");
    h.nTime = 1771663100;
    h.nBits = 0x207fffff;
    for (int32_t version : {0x20000200, 0x00000200}) {
        h.nVersion = version;
        EXPECT_EQ(h.ComputePowHash(), h.GetHash()) << std::hex << version;
    }
    // Bit 0x200 alone selects the header hash. With 0x400 or 0x800 set beside it, as in 0x20000600
    // and 0x20000a00, the result is scrypt again.
    for (int32_t version : {0x20000000, 0x20000600, 0x20000a00, 1}) {
        h.nVersion = version;
        std::vector<uint8_t> bytes;
        ByteVectorWriter(STREAM_NETWORK, 0, bytes, 0, h);
        // ScryptPowHash gets a bare pointer without a length, so the size is asserted before the
        // call.
        ASSERT_EQ(bytes.size(), 80u);
        uint256 scrypt;
        ScryptPowHash(bytes.data(), scrypt.data());
        EXPECT_EQ(h.ComputePowHash(), scrypt) << std::hex << version;
        EXPECT_NE(h.ComputePowHash(), h.GetHash());
    }
}

TEST(BlockTest, HeaderBytesAndHash)
{
    const CBlock block = BlockFrom(HEADER + "00");
    EXPECT_EQ(block.nVersion, 0x20000000);
    EXPECT_EQ(block.nTime, 0x699a7bfcu);
    EXPECT_EQ(block.nBits, 0x207fffffu);
    EXPECT_EQ(EncodeHex(block.GetHash()), EncodeHex(DoubleSha256OfBytes(HexToBytes(HEADER))));
    EXPECT_EQ(block.GetHash(), DoubleSha256OfHeader(block, STREAM_HASHING, WIRE_PROTOCOL_VERSION));

    // The hash depends on the six header fields alone.
    CBlock with_txs = block;
    with_txs.vtx = {TxFrom(COINBASE), TxFrom(HOGEX)};
    EXPECT_EQ(with_txs.GetHash(), block.GetHash());
}

TEST(BlockTest, MwebBlockFollowsOnlyAHogExEndingBlockOfTwoOrMore)
{
    const std::string with_mweb = HEADER + "02" + COINBASE + HOGEX + "01" + MW_BLOCK;
    const CBlock block = BlockFrom(with_mweb);
    ASSERT_TRUE(block.m_mweb_block);
    EXPECT_EQ(block.m_mweb_block->GetHeight(), 5);
    ASSERT_TRUE(block.GetHogExTx());
    EXPECT_EQ(block.GetHogExTx(), block.vtx[1]);
    EXPECT_EQ(BlockHex(block), with_mweb);
    // Without MWEB data the HogEx transaction loses its flag and the MWEB part is left out.
    const std::string hogex_bare = "02000000" "01" + IN_BARE + "01" + OUT + "00000000";
    EXPECT_EQ(BlockHex(block, WIRE_PROTOCOL_VERSION | STREAM_NO_MWEB), HEADER + "02" + COINBASE + hogex_bare);
    // The flag is gone from these bytes, so nothing marks the last transaction as HogEx and
    // GetHogExTx returns null.
    const CBlock bare = BlockFrom(HEADER + "02" + COINBASE + hogex_bare, WIRE_PROTOCOL_VERSION | STREAM_NO_MWEB);
    EXPECT_FALSE(bare.m_mweb_block);
    EXPECT_FALSE(bare.GetHogExTx());

    // Presence byte 00: a HogEx block without an MWEB block.
    const CBlock absent = BlockFrom(HEADER + "02" + COINBASE + HOGEX + "00");
    EXPECT_FALSE(absent.m_mweb_block);
    EXPECT_EQ(BlockHex(absent), HEADER + "02" + COINBASE + HOGEX + "00");

    // A single HogEx transaction carries no MWEB part and is not the HogEx transaction.
    const CBlock single = BlockFrom(HEADER + "01" + HOGEX);
    EXPECT_FALSE(single.GetHogExTx());
    EXPECT_EQ(BlockHex(single), HEADER + "01" + HOGEX);

    // Two transactions whose last is not HogEx.
    const CBlock plain = BlockFrom(HEADER + "02" + COINBASE + COINBASE);
    EXPECT_FALSE(plain.GetHogExTx());
}

TEST(BlockTest, TruncatedBlocksFail)
{
    const std::vector<uint8_t> bytes = HexToBytes(HEADER + "02" + COINBASE + HOGEX + "01" + MW_BLOCK);
    // The full length is left out, since it parses. A cut right after the last transaction fails
    // too, because its HogEx flag calls for a presence byte.
    for (size_t len = 0; len < bytes.size(); ++len) {
        CDataStream s(std::vector<uint8_t>(bytes.begin(), bytes.begin() + len), STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
        CBlock block;
        EXPECT_THROW(s >> block, std::ios_base::failure) << len;
    }
}

TEST(BlockTest, HogExWithoutOutputsIsAProgramFault)
{
    // Built by hand, because the transaction reader rejects a HogEx without outputs. Two
    // transactions are needed, as a lone one is not treated as the HogEx transaction.
    CMutableTransaction hogex;
    hogex.m_is_hogex = true;
    CBlock block;
    block.vtx = {TxFrom(COINBASE), MakeTransactionRef(hogex)};
    EXPECT_DEATH(block.GetHogExTx(), "!vtx.back\\(\\)->vout.empty\\(\\)");
}

TEST(BlockTest, TextForm)
{
    CBlock block = BlockFrom(HEADER + "01" + COINBASE);
    const std::string text = block.ToText();
    // nTime is the header's 0x699a7bfc in decimal. The previous hash and the merkle root each
    // repeat one digit, so byte order does not show in the text.
    const std::string first_line = "CBlock(hash=" + block.GetHash().ToHex() + ", ver=0x20000000, hashPrevBlock=" +
                                   std::string(64, '0') + ", hashMerkleRoot=" + std::string(64, 'e') +
                                   ", nTime=1771731964, nBits=207fffff, nNonce=0, vtx=1)\n";
    EXPECT_EQ(text, first_line + "  " + block.vtx[0]->ToText() + "\n");
}

} // namespace
