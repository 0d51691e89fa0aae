/*
 * Exercises the script class and its free helpers on small hand-built byte strings: reading
 * opcodes, naming them, matching output templates, counting signature operations, and encoding
 * pushes and numbers. FromBytes wraps raw bytes unchanged, so malformed scripts can be built as
 * easily as valid ones, and PushOf adds the common form of one opcode followed by one push. The
 * tests share no state and can run in any order. Many cases sit in pairs on either side of a
 * limit, so a changed bound fails next to the value that moved.
 */
#include <script/script.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

CScript FromBytes(std::vector<unsigned char> v) { return CScript(v.begin(), v.end()); }

// Gives 2 + n bytes: the opcode, n as a direct push length, then n bytes of 0xab. PushOf(32, OP_9)
// is thus 34 bytes long. Keep n at 75 or below, since a larger length byte would be read as a
// different opcode.
CScript PushOf(size_t n, unsigned char version_opcode)
{
    std::vector<unsigned char> v{version_opcode, static_cast<unsigned char>(n)};
    v.resize(2 + n, 0xab);
    return FromBytes(v);
}

} // namespace

TEST(ScriptInspectionTests, ReadScriptOpCursorAfterFailure)
{
    struct Case {
        std::vector<unsigned char> bytes;
        bool ok;
        uint32_t opcode;
        std::vector<unsigned char> data;
        size_t cursor; // offset after the call
    };
    // The cursor column shows how much a failed read consumes. For {0x02, 0xaa} only the opcode is
    // passed, giving 1; a truncated length field also leaves 1; a complete four-byte length with
    // too little data behind it leaves 1 + 4 = 5.
    const std::vector<Case> cases{
        {{}, false, OP_INVALIDOPCODE, {}, 0},
        {{0x00}, true, OP_0, {}, 1},
        {{0x02, 0xaa, 0xbb}, true, 0x02, {0xaa, 0xbb}, 3},
        {{0x02, 0xaa}, false, OP_INVALIDOPCODE, {}, 1},          // push past the end
        {{0x4d, 0x01}, false, OP_INVALIDOPCODE, {}, 1},          // truncated 2-byte length
        {{0x4c, 0x01, 0x07}, true, OP_PUSHDATA1, {0x07}, 3},
        {{0x4d, 0x01, 0x00, 0x09}, true, OP_PUSHDATA2, {0x09}, 4},
        {{0x4e, 0x01, 0x00, 0x00, 0x00, 0x05}, true, OP_PUSHDATA4, {0x05}, 6},
        {{0x4e, 0xff, 0xff, 0xff, 0xff, 0x05}, false, OP_INVALIDOPCODE, {}, 5}, // unsigned length, too long
        {{0xac, 0x00}, true, OP_CHECKSIG, {}, 1},
    };
    for (const Case& c : cases) {
        const CScript script = FromBytes(c.bytes);
        CScript::const_iterator pc = script.begin();
        opcodetype op;
        // Filled beforehand so that leftovers show: failed reads and opcodes without data must
        // both leave the vector empty.
        std::vector<unsigned char> data{1, 2, 3};
        EXPECT_EQ(ReadScriptOp(pc, script.end(), op, &data), c.ok);
        EXPECT_EQ(op, c.opcode);
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(static_cast<size_t>(pc - script.begin()), c.cursor);
    }
}

TEST(ScriptInspectionTests, OpcodeNames)
{
    // The keys are 32-bit so that 0x100, which no script byte can hold, can be looked up too.
    // Direct push lengths such as 0x01 and 0x4b have no name of their own, while the small-number
    // opcodes are named by their value.
    const std::vector<std::pair<uint32_t, std::string>> cases{
        {0x00, "0"}, {0x01, "OP_UNKNOWN"}, {0x4b, "OP_UNKNOWN"}, {0x4c, "OP_PUSHDATA1"}, {0x4e, "OP_PUSHDATA4"},
        {0x4f, "-1"}, {0x50, "OP_RESERVED"}, {0x51, "1"}, {0x60, "16"}, {0x61, "OP_NOP"}, {0x6a, "OP_RETURN"},
        {0x6b, "OP_TOALTSTACK"}, {0x7d, "OP_TUCK"}, {0x7e, "OP_CAT"}, {0x82, "OP_SIZE"}, {0x8a, "OP_RESERVED2"},
        {0x8b, "OP_1ADD"}, {0xa5, "OP_WITHIN"}, {0xa6, "OP_RIPEMD160"}, {0xaf, "OP_CHECKMULTISIGVERIFY"},
        {0xb0, "OP_NOP1"}, {0xb1, "OP_CHECKLOCKTIMEVERIFY"}, {0xb2, "OP_CHECKSEQUENCEVERIFY"}, {0xb9, "OP_NOP10"},
        {0xba, "OP_CHECKSIGADD"}, {0xbb, "OP_UNKNOWN"}, {0xfe, "OP_UNKNOWN"}, {0xff, "OP_INVALIDOPCODE"},
        {0x100, "OP_UNKNOWN"},
    };
    for (const auto& [op, name] : cases) EXPECT_EQ(OpcodeName(op), name) << op;
}

TEST(ScriptInspectionTests, FixedShapes)
{
    int version = -1;
    std::vector<unsigned char> program;
    // 40 bytes is the longest program accepted, and 0x60 (OP_16) gives version 16; one byte more
    // fails below.
    EXPECT_TRUE(PushOf(40, 0x60).ParseWitnessProgram(version, program));
    EXPECT_EQ(version, 16);
    EXPECT_EQ(program.size(), 40u);
    EXPECT_FALSE(PushOf(41, 0x60).ParseWitnessProgram(version, program));
    // The total of 4 bytes is long enough, but the push claims 3 bytes and only 2 follow.
    EXPECT_FALSE(FromBytes({0x00, 0x03, 0x01, 0x02}).ParseWitnessProgram(version, program));
    EXPECT_FALSE(PushOf(1, 0x00).ParseWitnessProgram(version, program)); // 3 bytes: too short
    // 0x4f pushes -1, which is not a version number.
    EXPECT_FALSE(PushOf(20, 0x4f).ParseWitnessProgram(version, program));
    EXPECT_TRUE(PushOf(2, 0x00).ParseWitnessProgram(version, program));
    EXPECT_EQ(version, 0);

    EXPECT_TRUE(PushOf(32, OP_9).IsPegInScript());
    EXPECT_FALSE(PushOf(20, OP_9).IsPegInScript());
    EXPECT_FALSE(PushOf(32, OP_8).IsPegInScript());
    EXPECT_TRUE(PushOf(32, OP_8).IsHogAddrScript());
    std::vector<unsigned char> kernel_id;
    EXPECT_TRUE(PushOf(32, OP_9).IsPegInScript(&kernel_id));
    EXPECT_EQ(kernel_id, std::vector<unsigned char>(32, 0xab));

    std::vector<unsigned char> p2sh{OP_HASH160, 0x14};
    // Two prefix bytes plus 20 hash bytes make 22; the closing opcode brings the script to 23.
    p2sh.resize(22, 0x11);
    p2sh.push_back(OP_EQUAL);
    EXPECT_TRUE(FromBytes(p2sh).IsScriptHashTemplate());
    p2sh.back() = OP_EQUALVERIFY;
    EXPECT_FALSE(FromBytes(p2sh).IsScriptHashTemplate());
    EXPECT_TRUE(PushOf(32, OP_0).IsWitnessScriptHashTemplate());
    EXPECT_FALSE(PushOf(20, OP_0).IsWitnessScriptHashTemplate());
}

TEST(ScriptInspectionTests, SuccessOpcodes)
{
    // Decimal opcode values, chosen with the second list to bracket the ranges: 186 is out, 187
    // and 254 are in, 255 is out again.
    const std::vector<uint32_t> success{80, 98, 126, 129, 131, 134, 137, 138, 141, 142, 149, 153, 187, 254};
    const std::vector<uint32_t> other{0, 79, 81, 97, 99, 125, 130, 135, 136, 139, 140, 143, 148, 154, 186, 255};
    for (uint32_t op : success) EXPECT_TRUE(IsSuccessOpcode(op)) << op;
    for (uint32_t op : other) EXPECT_FALSE(IsSuccessOpcode(op)) << op;
}

TEST(ScriptInspectionTests, SigOpCounting)
{
    // 0x52 is OP_2 in front of OP_CHECKMULTISIG. With true the count uses that number of keys, 2;
    // with false it assumes the maximum of 20. OP_0 in front gives no usable key count, so the
    // third case is 20 even with true.
    EXPECT_EQ(FromBytes({0x52, 0xae}).CountSigOps(true), 2u);
    EXPECT_EQ(FromBytes({0x52, 0xae}).CountSigOps(false), 20u);
    EXPECT_EQ(FromBytes({0x00, 0xae}).CountSigOps(true), 20u);
    EXPECT_EQ(FromBytes({0xac, 0xad, 0xba}).CountSigOps(true), 2u); // OP_CHECKSIGADD not counted
    EXPECT_EQ(FromBytes({0xac, 0x02, 0xac}).CountSigOps(true), 1u);  // malformed tail ends the count

    // P2SH: the redeem script pushed last by the scriptSig is counted.
    std::vector<unsigned char> p2sh{OP_HASH160, 0x14};
    p2sh.resize(22, 0x11);
    p2sh.push_back(OP_EQUAL);
    const CScript out = FromBytes(p2sh);
    // OP_0, then a 3-byte push holding OP_3 OP_CHECKMULTISIG OP_CHECKSIG: 3 + 1 = 4. Replacing
    // OP_0 with an opcode that is not a push makes the result 0.
    const CScript sig_ok = FromBytes({0x00, 0x03, 0x53, 0xae, 0xac});
    EXPECT_EQ(out.CountScriptHashSigOps(sig_ok), 4u);
    EXPECT_EQ(out.CountScriptHashSigOps(FromBytes({0x61, 0x03, 0x53, 0xae, 0xac})), 0u); // OP_NOP
    EXPECT_EQ(out.CountScriptHashSigOps(CScript()), 0u);
    // Other output scripts ignore the scriptSig.
    EXPECT_EQ(FromBytes({0xac}).CountScriptHashSigOps(FromBytes({0x61})), 1u);
}

TEST(ScriptInspectionTests, PushOnlyAndKnownOps)
{
    EXPECT_TRUE(CScript().HasOnlyPushes());
    // 0x50 (OP_RESERVED) counts as a push here, because the test is on the opcode value up to
    // 0x60. A push cut short, as in {0x02, 0x01}, fails.
    EXPECT_TRUE(FromBytes({0x00, 0x4f, 0x50, 0x60, 0x01, 0x02}).HasOnlyPushes());
    EXPECT_FALSE(FromBytes({0x00, 0x61}).HasOnlyPushes());
    EXPECT_FALSE(FromBytes({0x02, 0x01}).HasOnlyPushes());
    const CScript ret = FromBytes({0x6a, 0x01, 0x02});
    // Starting one byte in skips OP_RETURN, which is not a push.
    EXPECT_TRUE(ret.HasOnlyPushesFrom(ret.begin() + 1));

    EXPECT_TRUE(FromBytes({0xb9, 0xac}).HasOnlyKnownOps());
    EXPECT_FALSE(FromBytes({0xba}).HasOnlyKnownOps());
    EXPECT_FALSE(FromBytes({0xff}).HasOnlyKnownOps());
    // A push of 520 bytes is the largest allowed; 521 fails although its opcode is known.
    CScript big;
    big.AppendPush(std::vector<unsigned char>(520, 1));
    EXPECT_TRUE(big.HasOnlyKnownOps());
    CScript too_big;
    too_big.AppendPush(std::vector<unsigned char>(521, 1));
    EXPECT_FALSE(too_big.HasOnlyKnownOps());
}

TEST(ScriptInspectionTests, AppendPushForms)
{
    // Each size sits at a change of prefix: 75 is the last direct push, and 76 needs OP_PUSHDATA1.
    // Longer lengths are little-endian, so 256 is written 0x00, 0x01.
    const std::vector<std::pair<size_t, std::vector<unsigned char>>> cases{
        {0, {0x00}}, {75, {0x4b}}, {76, {0x4c, 0x4c}}, {255, {0x4c, 0xff}}, {256, {0x4d, 0x00, 0x01}},
        {65536, {0x4e, 0x00, 0x00, 0x01, 0x00}},
    };
    for (const auto& [n, prefix] : cases) {
        CScript s;
        s.AppendPush(std::vector<unsigned char>(n, 0x11));
        // Must stop the test on failure, since std::equal below reads prefix.size() bytes from s
        // without checking its end.
        ASSERT_EQ(s.size(), prefix.size() + n);
        EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), s.begin())) << n;
    }
    CScript s;
    // The value does not fit in one byte, and the throw must leave the script unchanged.
    EXPECT_THROW(s.AppendOpcode(0x100), std::runtime_error);
    EXPECT_TRUE(s.empty());
}

TEST(ScriptInspectionTests, ScriptNumbers)
{
    using V = std::vector<unsigned char>;
    EXPECT_EQ(DecodeScriptNumber({}, true), 0);
    EXPECT_EQ(DecodeScriptNumber(V{0x80}, false), 0);
    EXPECT_THROW(DecodeScriptNumber(V{0x80}, true), scriptnum_error);
    EXPECT_THROW(DecodeScriptNumber(V{0x00}, true), scriptnum_error);
    EXPECT_THROW(DecodeScriptNumber(V{0x00, 0x80}, true), scriptnum_error);
    // The top bit of the last byte is the sign. 0xff alone would read as -127, so 255 and -255
    // need a second byte, and this counts as minimal.
    EXPECT_EQ(DecodeScriptNumber(V{0xff, 0x80}, true), -255);
    EXPECT_EQ(DecodeScriptNumber(V{0xff, 0x00}, true), 255);
    EXPECT_EQ(DecodeScriptNumber(V{0x81}, true), -1);
    EXPECT_EQ(DecodeScriptNumber(V{0xff, 0xff, 0xff, 0x7f}, true), 0x7fffffff);
    EXPECT_EQ(DecodeScriptNumber(V{0xff, 0xff, 0xff, 0xff, 0x00}, true, 5), 0xffffffffLL);
    try {
        // The length limit applies even when minimal encoding is not asked for.
        DecodeScriptNumber(V{1, 2, 3, 4, 5}, false, 4);
        FAIL();
    } catch (const scriptnum_error& e) {
        EXPECT_STREQ(e.what(), "script number overflow");
    }
    try {
        DecodeScriptNumber(V{0x00}, true);
        FAIL();
    } catch (const scriptnum_error& e) {
        EXPECT_STREQ(e.what(), "non-minimally encoded script number");
    }
    // The values straddle sign-bit and byte boundaries: 127 fits in one byte, 128 takes two.
    for (int64_t v : {0LL, 1LL, -1LL, 127LL, 128LL, -128LL, 255LL, -255LL, 32767LL, -32768LL, 0x7fffffffLL, -0x7fffffffLL}) {
        EXPECT_EQ(DecodeScriptNumber(EncodeScriptNumber(v), true, 8), v) << v;
    }
    EXPECT_EQ(EncodeScriptNumber(128), (V{0x80, 0x00}));
    EXPECT_EQ(EncodeScriptNumber(-128), (V{0x80, 0x80}));
}

TEST(ScriptInspectionTests, WitnessText)
{
    CScriptWitness witness;
    EXPECT_EQ(witness.ToText(), "CScriptWitness()");
    // The empty element prints as nothing between its separators, so it stays distinct from the
    // single zero byte shown as 00.
    witness.stack = {{0xAB, 0x01}, {}, {0x00}};
    EXPECT_EQ(witness.ToText(), "CScriptWitness(ab01, , 00)");
}
