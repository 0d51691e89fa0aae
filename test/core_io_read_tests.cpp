/*
 * Checks the functions that turn text, hex and raw bytes into hashes, scripts, transactions,
 * headers, blocks and MWEB lists. Small helpers reduce a script or an exception to a string, so
 * tables can compare results directly. The transaction tests use hand-made byte strings that can
 * be read in two formats, and show which reading wins. Failure cases also check, where it matters
 * to a caller, that the target object is left as it was.
 */
#include <core_io.h>

#include <serialize.h>
#include <streams.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>
#include <univalue.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string ScriptHex(const std::string& text)
{
    const CScript s = ScriptFromText(text);
    return EncodeHex(std::span<const unsigned char>(s.data(), s.size()));
}

// Returns the exception's text, or "no error" when the script is accepted, so a wrongly accepted
// word shows up as a failed comparison.
std::string ErrorOf(const std::string& text)
{
    try {
        ScriptFromText(text);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

const std::string PARSE_ERROR = "script parse error";
const std::string RANGE_ERROR =
    "script parse error: decimal numeric value only allowed in the range -0xFFFFFFFF...0xFFFFFFFF";

void Append(std::vector<unsigned char>& v, std::initializer_list<unsigned char> bytes) { v.insert(v.end(), bytes); }

void AppendLE32(std::vector<unsigned char>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<unsigned char>(x >> (8 * i)));
}

// A one-input witness transaction whose bytes also read completely as a legacy
// transaction without inputs (the legacy reading sees the input as one output).
// scriptsig_op is the input script's only byte; poison breaks the legacy output script.
std::vector<unsigned char> AmbiguousTransaction(unsigned char scriptsig_op, bool poison_legacy)
{
    // In the legacy reading the output's value is the 0x01 input count plus hash[0] to hash[6],
    // and hash[7] is the script length. The 48 script bytes are 24 of the hash, 4 of the index, 2
    // of the input script, 4 of the sequence, 1 output count, 8 of the value, 2 of the output
    // script and 3 of the witness, which ends right before the lock time. Changing any field's
    // size breaks this match.
    std::vector<unsigned char> v;
    AppendLE32(v, 2);
    Append(v, {0x00, 0x01});  // marker and witness flag; for the legacy reading: no inputs, one output
    v.push_back(0x01);        // one input
    std::vector<unsigned char> hash(32, 0x61);
    hash[7] = 48;             // the legacy output script's length
    // hash[8] is the first opcode of the legacy script, where 0xff is not acceptable; the extended
    // reading sees just another byte of a hash.
    if (poison_legacy) hash[8] = 0xff;
    v.insert(v.end(), hash.begin(), hash.end());
    Append(v, {0x61, 0x61, 0x61, 0x61});          // prevout index
    // The 0x01 is the script's length in the extended reading but a one-byte push in the legacy
    // one. So 0xba is an opcode in the first and mere data in the second, which makes only the
    // extended reading insane.
    Append(v, {0x01, scriptsig_op});              // scriptSig
    Append(v, {0x61, 0x61, 0x61, 0x61});          // sequence
    v.push_back(0x01);                            // one output
    Append(v, {0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61});
    Append(v, {0x01, 0x51});                      // output script OP_1
    Append(v, {0x01, 0x01, 0x61});                // witness: one item of one byte
    AppendLE32(v, 0);
    return v;
}

} // namespace

TEST(CoreReadTests, HashText)
{
    const std::string good = "00000000000000000000000000000000000000000000000000000000000000ff";
    uint256 h;
    ASSERT_TRUE(ParseHashText(good, h));
    EXPECT_EQ(h.begin()[0], 0xff);  // display order: the last byte comes first
    EXPECT_EQ(h.ToHex(), good);
    // Kept to show that a refused text does not touch the output hash.
    const uint256 before = h;
    // The texts with a leading space or 0x still have 64 characters, so a length check alone would
    // let them through.
    for (const std::string& bad : {good.substr(1), good + "0", std::string(63, '0') + "g", std::string(),
                                   " " + good.substr(1), "0x" + good.substr(2)}) {
        EXPECT_FALSE(ParseHashText(bad, h)) << bad;
        EXPECT_EQ(h, before);
    }
    EXPECT_TRUE(ParseHashText(std::string(64, 'A'), h));
}

TEST(CoreReadTests, HexValues)
{
    EXPECT_EQ(BytesFromHexValue(UniValue("00ff"), "data"), (std::vector<unsigned char>{0x00, 0xff}));
    const auto message_of = [](const UniValue& v) {
        try {
            BytesFromHexValue(v, "data");
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // A value that is not a string is reported with empty quotes, just like the empty string
    // below.
    EXPECT_EQ(message_of(UniValue(5)), "data must be hexadecimal string (not '')");
    EXPECT_EQ(message_of(UniValue("abc")), "data must be hexadecimal string (not 'abc')");
    EXPECT_EQ(message_of(UniValue("")), "data must be hexadecimal string (not '')");
    EXPECT_EQ(message_of(UniValue("zz")), "data must be hexadecimal string (not 'zz')");
}

TEST(CoreReadTests, SighashTypes)
{
    // A null value stands for an omitted parameter and selects ALL.
    EXPECT_EQ(SighashTypeFromString(UniValue()), 1);
    // ANYONECANPAY adds 128 to the base type, as in 3 + 128 = 131 for SINGLE.
    const std::vector<std::pair<std::string, int>> table{
        {"ALL", 1}, {"ALL|ANYONECANPAY", 129}, {"NONE", 2}, {"NONE|ANYONECANPAY", 130}, {"SINGLE", 3},
        {"SINGLE|ANYONECANPAY", 131}};
    for (const auto& [name, value] : table) EXPECT_EQ(SighashTypeFromString(UniValue(name)), value);
    try {
        SighashTypeFromString(UniValue("all"));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "all is not a valid sighash parameter.");
    }
    // Names must match in full; a trailing separator is not ignored.
    EXPECT_THROW(SighashTypeFromString(UniValue("ALL|")), std::runtime_error);
    try {
        SighashTypeFromString(UniValue(1));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "JSON value is not a string as expected");
    }
}

TEST(CoreReadTests, ScriptLanguage)
{
    // Numbers from -1 to 16 become single opcodes and others a minimal little-endian push. The top
    // bit of the last byte is the sign, so 128 needs a second byte (8000) and -128 becomes 8080.
    // Quoted text is pushed with its length, but a 0x word is copied as it stands: in the DUP
    // HASH160 row the writer supplies the push length 0x14 as a word of its own.
    const std::vector<std::pair<std::string, std::string>> table{
        {"", ""},
        {"   ", ""},
        {"0", "00"},
        {"-0", "00"},
        {"-1", "4f"},
        {"1", "51"},
        {"16", "60"},
        {"17", "0111"},
        {"-17", "0191"},
        {"127", "017f"},
        {"128", "028000"},
        {"-128", "028080"},
        {"255", "02ff00"},
        {"256", "020001"},
        {"-255", "02ff80"},
        {"4294967295", "05ffffffff00"},
        {"-4294967295", "05ffffffff80"},
        {"ADD", "93"},
        {"OP_ADD", "93"},
        {"RESERVED", "50"},
        {"OP_RESERVED", "50"},
        {"NOP", "61"},
        {"NOP10", "b9"},
        {"OP_CHECKSIG", "ac"},
        {"CHECKLOCKTIMEVERIFY", "b1"},
        {"0x4c01ff", "4c01ff"},
        {"0xAbCd", "abcd"},
        {"'abc'", "03616263"},
        {"''", "00"},
        {"1  ADD\t'x'\n", "519301" "78"},
        {"\n DUP HASH160 0x14 0x0000000000000000000000000000000000000000 EQUALVERIFY CHECKSIG ",
         "76a9140000000000000000000000000000000000000000" "88ac"},
    };
    for (const auto& [text, hex] : table) EXPECT_EQ(ScriptHex(text), hex) << text;

    // 75 bytes is the longest direct push. 76 bytes need OP_PUSHDATA1 (4c) with the length 4c, and
    // 256 bytes need OP_PUSHDATA2 (4d) with the two-byte length 0001.
    const std::string quoted76 = "'" + std::string(76, 'q') + "'";
    EXPECT_EQ(ScriptHex(quoted76), "4c4c" + EncodeHex(std::vector<unsigned char>(76, 'q')));
    const std::string quoted256 = "'" + std::string(256, 'q') + "'";
    EXPECT_EQ(ScriptHex(quoted256).substr(0, 6), "4d0001");

    // The first two are one step outside the range. The last two do not fit in 64 bits and must
    // still give the range message, not the general one.
    for (const char* bad : {"4294967296", "-4294967296", "12345678901234567890", "99999999999999999999999"}) {
        EXPECT_EQ(ErrorOf(bad), RANGE_ERROR) << bad;
    }
    // Opcode names are case-sensitive, and constants and push opcodes have no name here, since
    // numbers and 0x words cover them. A 0x word needs a lower-case x and a nonzero, even number
    // of digits. A carriage return does not separate words, unlike tab and newline.
    for (const char* bad : {"add", "OP_1", "TRUE", "OP_0", "OP_PUSHDATA1", "PUSHDATA1", "OP_CHECKSIGADD",
                                   "CHECKSIGADD", "OP_UNKNOWN", "OP_INVALIDOPCODE", "0x", "0x1", "0xZZ", "0X01",
                                   "'a", "'", "-", "1a", "--1", "ADD\r", "a'"}) {
        EXPECT_EQ(ErrorOf(bad), PARSE_ERROR) << bad;
    }
    // A bad word fails the whole text.
    EXPECT_EQ(ErrorOf("1 2 add"), PARSE_ERROR);
}

TEST(CoreReadTests, SaneScripts)
{
    CMutableTransaction tx;
    // The default outpoint is null, which makes this one-input transaction a coinbase.
    tx.vin.emplace_back(COutPoint(), CScript() << OP_CHECKSIGADD);
    tx.vout.emplace_back(1, CScript() << OP_1);
    EXPECT_TRUE(HasSaneScripts(tx));  // a coinbase input script is not looked at
    tx.vin[0].prevout = COutPoint(uint256S("01"), 0);
    EXPECT_FALSE(HasSaneScripts(tx));
    // OP_NOP10 (b9) is the last accepted opcode; OP_CHECKSIGADD (ba) comes right after it.
    tx.vin[0].scriptSig = CScript() << OP_NOP10;
    EXPECT_TRUE(HasSaneScripts(tx));
    tx.vin[0].scriptSig = CScript() << OP_PUSHDATA1;  // truncated push
    EXPECT_FALSE(HasSaneScripts(tx));
    tx.vin[0].scriptSig = CScript();
    // One byte over the limit of 10000; removing a byte makes the same script acceptable.
    std::vector<unsigned char> big(10001, OP_NOP);
    tx.vout[0].scriptPubKey = CScript(big.begin(), big.end());
    EXPECT_FALSE(HasSaneScripts(tx));
    big.pop_back();
    tx.vout[0].scriptPubKey = CScript(big.begin(), big.end());
    EXPECT_TRUE(HasSaneScripts(tx));
    // The coinbase exemption covers inputs only.
    tx.vin[0].prevout = COutPoint();
    tx.vout[0].scriptPubKey = CScript() << OP_CHECKSIGADD;
    EXPECT_FALSE(HasSaneScripts(tx));
}

// The first flag allows the legacy reading and the second the extended one. A reading counts only
// if it uses up all bytes. When both do, sane scripts decide, and the extended reading wins a tie.
TEST(CoreReadTests, TransactionReadingsArePreferredInOrder)
{
    CMutableTransaction tx;
    // A marker value that shows whether a failed call wrote to tx.
    tx.nLockTime = 77;
    EXPECT_FALSE(TransactionFromHex(tx, ""));
    EXPECT_FALSE(TransactionFromHex(tx, "0"));
    EXPECT_FALSE(TransactionFromHex(tx, "zz"));
    EXPECT_EQ(tx.nLockTime, 77u);

    const auto hex_of = [](const std::vector<unsigned char>& v) { return EncodeHex(v); };

    // Both readings complete, both sane: the extended one.
    ASSERT_TRUE(TransactionFromHex(tx, hex_of(AmbiguousTransaction(0x61, false)), true, true));
    EXPECT_EQ(tx.vin.size(), 1u);
    EXPECT_TRUE(tx.HasWitness());

    // Only the legacy reading is sane: the legacy one.
    ASSERT_TRUE(TransactionFromHex(tx, hex_of(AmbiguousTransaction(0xba, false)), true, true));
    EXPECT_EQ(tx.vin.size(), 0u);
    EXPECT_EQ(tx.vout.size(), 1u);
    EXPECT_EQ(tx.vout[0].scriptPubKey.size(), 48u);

    // Neither is sane: the extended one.
    ASSERT_TRUE(TransactionFromHex(tx, hex_of(AmbiguousTransaction(0xba, true)), true, true));
    EXPECT_EQ(tx.vin.size(), 1u);

    // Without the legacy attempt the insane extended reading is still taken.
    ASSERT_TRUE(TransactionFromHex(tx, hex_of(AmbiguousTransaction(0xba, false)), false, true));
    EXPECT_EQ(tx.vin.size(), 1u);
    // Only the legacy attempt: the legacy reading.
    ASSERT_TRUE(TransactionFromHex(tx, hex_of(AmbiguousTransaction(0x61, false)), true, false));
    EXPECT_EQ(tx.vin.size(), 0u);
    // No attempt at all: false, and tx is unchanged.
    tx.nLockTime = 5;
    EXPECT_FALSE(TransactionFromHex(tx, hex_of(AmbiguousTransaction(0x61, false)), false, false));
    EXPECT_EQ(tx.nLockTime, 5u);
}

TEST(CoreReadTests, IncompleteExtendedReadingFallsBackToLegacy)
{
    // Legacy: no inputs, eight outputs with empty scripts, lock time. Extended: the 0x08
    // flag reads one output, an absent MWEB part (a HogEx transaction) and a lock time,
    // leaving bytes over.
    std::vector<unsigned char> v;
    AppendLE32(v, 1);
    Append(v, {0x00, 0x08});
    // Legacy: eight outputs of 8 + 1 bytes take 72 bytes and the lock time the last 4. Extended:
    // the output script covers rest[11] to rest[30], the presence byte is rest[31] and the lock
    // time ends at rest[35], so 40 bytes are left over. The bytes set for the extended reading
    // fall inside legacy values and do not disturb them.
    std::vector<unsigned char> rest(76, 0x07);
    rest[0] = 0x00;   // extended: no inputs
    rest[1] = 0x01;   // extended: one output
    rest[10] = 20;    // extended: output script length
    rest[31] = 0x00;  // extended: MWEB presence byte
    for (size_t len_at = 8; len_at < 72; len_at += 9) rest[len_at] = 0x00;  // legacy: empty scripts
    v.insert(v.end(), rest.begin(), rest.end());

    CMutableTransaction tx;
    ASSERT_TRUE(TransactionFromBytes(tx, v, true, true));
    EXPECT_EQ(tx.vout.size(), 8u);
    EXPECT_FALSE(tx.m_is_hogex);
    // Without the legacy attempt nothing is left to fall back on, so the call fails and does not
    // ignore the 40 bytes.
    EXPECT_FALSE(TransactionFromBytes(tx, v, false, true));

    // Trailing bytes make every reading incomplete.
    std::vector<unsigned char> longer = AmbiguousTransaction(0x61, false);
    longer.push_back(0);
    EXPECT_FALSE(TransactionFromBytes(tx, longer, true, true));
}

TEST(CoreReadTests, HeadersAndBlocks)
{
    BlockHeader header;
    header.nVersion = 0x20000200;
    header.hashPrevBlock = uint256S("aa");
    header.hashMerkleRoot = uint256S("bb");
    header.nTime = 1234;
    header.nBits = 0x1d00ffff;
    header.nNonce = 99;
    CDataStream s(STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    header.Serialize(s);
    const std::string hex = EncodeHex(s.Unread());
    // 4 + 32 + 32 + 4 + 4 + 4 = 80 bytes, two digits each.
    ASSERT_EQ(hex.size(), 160u);

    BlockHeader read;
    ASSERT_TRUE(BlockHeaderFromHex(read, hex + "ffff"));  // trailing bytes are ignored
    EXPECT_EQ(read.GetHash(), header.GetHash());
    EXPECT_FALSE(BlockHeaderFromHex(read, hex.substr(0, 158)));
    // An odd number of digits is not valid hex, even though a whole header comes before the extra
    // digit.
    EXPECT_FALSE(BlockHeaderFromHex(read, hex + "f"));

    CBlock block(header);
    CMutableTransaction coinbase;
    coinbase.vin.emplace_back(COutPoint(), CScript() << OP_1);
    coinbase.vout.emplace_back(50, CScript() << OP_1);
    block.vtx.push_back(MakeTransactionRef(coinbase));
    CDataStream bs(STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    block.Serialize(bs);
    const std::string block_hex = EncodeHex(bs.Unread());
    CBlock read_block;
    ASSERT_TRUE(BlockFromHex(read_block, block_hex));
    ASSERT_EQ(read_block.vtx.size(), 1u);
    EXPECT_EQ(read_block.vtx[0]->GetHash(), block.vtx[0]->GetHash());
    // As with headers, bytes after a complete block are ignored, but a block one byte short is
    // refused.
    EXPECT_TRUE(BlockFromHex(read_block, block_hex + "00"));
    EXPECT_FALSE(BlockFromHex(read_block, block_hex.substr(0, block_hex.size() - 2)));
    EXPECT_FALSE(BlockFromHex(read_block, ""));
}

TEST(CoreReadTests, MwebLists)
{
    // Input: features, output id, commitment, output key, signature.
    std::vector<unsigned char> input(1 + 32 + 33 + 33 + 64, 0x02);
    input[0] = 0x00;
    // The count promises three inputs but only two follow, so reading the third runs out of data.
    std::vector<unsigned char> list{0x03};
    list.insert(list.end(), input.begin(), input.end());
    list.insert(list.end(), input.begin(), input.end());
    {
        CDataStream s(list, STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
        std::vector<Input> inputs;
        try {
            ReadMWEBInputs(s, inputs);
            FAIL();
        } catch (const std::ios_base::failure& e) {
            EXPECT_STREQ(e.what(), "CDataStream::read(): end of data");
        }
    }
    list[0] = 0x02;
    {
        CDataStream s(list, STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
        std::vector<Input> inputs;
        ReadMWEBInputs(s, inputs);
        ASSERT_EQ(inputs.size(), 2u);
        EXPECT_TRUE(s.empty());
        // Reading also fills in the input's hash.
        EXPECT_FALSE(inputs[0].HashRef().IsZero());
    }
    {
        // A forged count is refused without allocating for it.
        std::vector<unsigned char> forged{0xfe, 0x00, 0x00, 0x00, 0x02};
        CDataStream s(forged, STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
        std::vector<Input> inputs;
        EXPECT_THROW(ReadMWEBInputs(s, inputs), std::ios_base::failure);
    }

    // Output with message features 0, and with 1 (58 more bytes).
    const auto output_bytes = [](unsigned char features) {
        // Three 33-byte fields, the features byte, then 675 + 64 bytes give 839; bit 0 of the
        // features adds 33 + 1 + 8 + 16 = 58 for 897. Finding the stream empty afterwards proves
        // that the reader takes the optional fields exactly when the bit is set.
        std::vector<unsigned char> v(33 * 3, 0x03);
        v.push_back(features);
        if (features & 1) v.insert(v.end(), 33 + 1 + 8 + 16, 0x04);
        v.insert(v.end(), 675 + 64, 0x05);
        return v;
    };
    for (unsigned char features : {0x00, 0x01}) {
        std::vector<unsigned char> v{0x01};
        const auto out = output_bytes(features);
        v.insert(v.end(), out.begin(), out.end());
        CDataStream s(v, STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
        std::vector<Output> outputs;
        ReadMWEBOutputs(s, outputs);
        ASSERT_EQ(outputs.size(), 1u);
        EXPECT_TRUE(s.empty());
        EXPECT_EQ(outputs[0].GetOutputID(), outputs[0].ComputeId());
        EXPECT_EQ(out.size(), features ? 897u : 839u);
    }
}
