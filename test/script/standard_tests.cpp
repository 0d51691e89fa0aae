/*
 * Checks how output scripts are sorted into templates and how destinations turn into scripts and
 * back. A table feeds hand-built scripts to the classifier and compares both the template and the
 * data extracted from it. The later tests send destinations through script form and back, cover
 * the types that have no script or no destination, and treat bare multisig separately because it
 * yields several destinations. Small helpers build the filler keys, pushes and hex text that these
 * tests share.
 */
#include <script/standard.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using Bytes = std::vector<unsigned char>;


// Gives bytes with a chosen header and length that need not be a point on the curve, because the
// table is about header and size. The size must be at least 1, since the first byte is
// overwritten.
Bytes KeyBytes(unsigned char header, size_t size)
{
    Bytes b(size, 0x11);
    b[0] = header;
    return b;
}

// Works on a copy, because AppendPush changes the script in place. Returning the copy lets calls
// nest and continue with <<.
CScript Push(const CScript& s, const Bytes& data)
{
    CScript out = s;
    out.AppendPush(data);
    return out;
}

// Prints bytes in stored order, first byte first, which is how SHA-256 digests are normally
// written, not in the reversed order used to display hashes.
std::string HexOf(const WitnessV0ScriptHash& h)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : std::vector<unsigned char>(h.begin(), h.end())) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The generator point, in both forms.
CPubKey NewKey(bool compressed)
{
    const std::string x = "79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798";
    const std::string y = "483ADA7726A3C4655DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8";
    // The prefix 02 says that y is even, which holds as y ends in B8. Compressed gives 33 bytes,
    // uncompressed 1 + 32 + 32 = 65.
    const std::string hex = compressed ? "02" + x : "04" + x + y;
    Bytes b;
    for (size_t i = 0; i < hex.size(); i += 2) b.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return CPubKey(b);
}
} // namespace

TEST(StandardTests, ClassifyTable)
{
    const Bytes h20(20, 0xaa), h32(32, 0xbb);
    struct Case {
        CScript script;
        ScriptTemplate type;
        std::vector<Bytes> solutions;
    };
    const CScript p2pkh = Push(CScript() << OP_DUP << OP_HASH160, h20) << OP_EQUALVERIFY << OP_CHECKSIG;
    const CScript p2sh = Push(CScript() << OP_HASH160, h20) << OP_EQUAL;
    const CScript key33 = Push(CScript(), KeyBytes(2, 33)) << OP_CHECKSIG;
    // Header 4 announces a 65-byte key, so 33 bytes do not count as a key. The next script has the
    // hybrid header 6 at its proper 65 bytes and is accepted.
    const CScript key33_04 = Push(CScript(), KeyBytes(4, 33)) << OP_CHECKSIG;
    const CScript key65_06 = Push(CScript(), KeyBytes(6, 65)) << OP_CHECKSIG;
    // One of two, mixing a compressed and an uncompressed key. The three scripts after it each
    // break one thing: a header that does not fit its length, zero required signatures, and two
    // required out of one.
    const CScript ms12 = Push(Push(CScript() << OP_1, KeyBytes(3, 33)), KeyBytes(4, 65)) << OP_2 << OP_CHECKMULTISIG;
    const CScript ms_bad_key = Push(Push(CScript() << OP_1, KeyBytes(3, 33)), KeyBytes(5, 33)) << OP_2 << OP_CHECKMULTISIG;
    const CScript ms_m0 = Push(CScript() << OP_0, KeyBytes(3, 33)) << OP_1 << OP_CHECKMULTISIG;
    const CScript ms21 = Push(CScript() << OP_2, KeyBytes(3, 33)) << OP_1 << OP_CHECKMULTISIG;
    // Small numbers come back as one-byte entries: multisig yields the required count, the keys,
    // then the key count, and unknown witness programs yield version and program. The two MWEB
    // templates yield just the 32-byte program, and need exactly that length: OP_9 with 20 bytes
    // falls back to unknown.
    const std::vector<Case> cases{
        {p2pkh, ScriptTemplate::PUBKEYHASH, {h20}},
        {p2sh, ScriptTemplate::SCRIPTHASH, {h20}},
        {Push(CScript() << OP_0, h20), ScriptTemplate::WITNESS_V0_KEYHASH, {h20}},
        {Push(CScript() << OP_0, h32), ScriptTemplate::WITNESS_V0_SCRIPTHASH, {h32}},
        {Push(CScript() << OP_0, Bytes(21, 1)), ScriptTemplate::NONSTANDARD, {}},
        {Push(CScript() << OP_1, h32), ScriptTemplate::WITNESS_V1_TAPROOT, {{1}, h32}},
        {Push(CScript() << OP_1, h20), ScriptTemplate::WITNESS_UNKNOWN, {{1}, h20}},
        {Push(CScript() << OP_9, h32), ScriptTemplate::WITNESS_MWEB_PEGIN, {h32}},
        {Push(CScript() << OP_9, h20), ScriptTemplate::WITNESS_UNKNOWN, {{9}, h20}},
        {Push(CScript() << OP_8, h32), ScriptTemplate::WITNESS_MWEB_HOGADDR, {h32}},
        {Push(CScript() << OP_16, Bytes(40, 2)), ScriptTemplate::WITNESS_UNKNOWN, {{16}, Bytes(40, 2)}},
        {CScript() << OP_RETURN, ScriptTemplate::NULL_DATA, {}},
        {Push(CScript() << OP_RETURN, Bytes(80, 3)), ScriptTemplate::NULL_DATA, {}},
        {CScript() << OP_RETURN << OP_NOP, ScriptTemplate::NONSTANDARD, {}},
        {key33, ScriptTemplate::PUBKEY, {KeyBytes(2, 33)}},
        {key33_04, ScriptTemplate::NONSTANDARD, {}},
        {key65_06, ScriptTemplate::PUBKEY, {KeyBytes(6, 65)}},
        {ms12, ScriptTemplate::MULTISIG, {{1}, KeyBytes(3, 33), KeyBytes(4, 65), {2}}},
        {ms_bad_key, ScriptTemplate::NONSTANDARD, {}},
        {ms_m0, ScriptTemplate::NONSTANDARD, {}},
        {ms21, ScriptTemplate::NONSTANDARD, {}},
        {CScript(), ScriptTemplate::NONSTANDARD, {}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // Starts with a stale entry, so a classifier that appended to the output, or left it alone
        // for a nonstandard script, would fail the comparison.
        std::vector<Bytes> solutions{{9, 9}};
        EXPECT_EQ(ClassifyScript(cases[i].script, solutions), cases[i].type) << i;
        EXPECT_EQ(solutions, cases[i].solutions) << i;
    }
    EXPECT_EQ(ScriptTemplateName(ScriptTemplate::WITNESS_MWEB_PEGIN), "witness_mweb_pegin");
    EXPECT_EQ(ScriptTemplateName(ScriptTemplate::WITNESS_MWEB_HOGADDR), "witness_mweb_hogaddr");
    EXPECT_EQ(ScriptTemplateName(ScriptTemplate::NULL_DATA), "nulldata");
    EXPECT_EQ(ScriptTemplateName(ScriptTemplate::WITNESS_UNKNOWN), "witness_unknown");
}

TEST(StandardTests, DestinationsRoundTrip)
{
    const CPubKey key = NewKey(true);
    const std::vector<DestinationVariant> dests{
        PKHash(key), ScriptHash(uint160(Bytes(20, 1))), WitnessV0KeyHash(key), WitnessV0ScriptHash(uint256(Bytes(32, 2))),
    };
    // Covers the types whose script leads back to an equal destination, both in kind and in hash.
    for (const DestinationVariant& dest : dests) {
        DestinationVariant back;
        ASSERT_TRUE(DestinationFromScript(ScriptForDestination(dest), back));
        EXPECT_TRUE(back == dest);
    }
    // Two opcodes, a push byte, 20 hash bytes and two more opcodes make 25. The script hash form
    // has one opcode before and one after, so 1 + 1 + 20 + 1 = 23.
    EXPECT_EQ(ScriptForDestination(dests[0]).size(), 25u);
    EXPECT_EQ(ScriptForDestination(dests[1]).size(), 23u);

    WitnessUnknown v16;
    v16.version = 16;
    // Two bytes is the shortest witness program allowed.
    v16.length = 2;
    v16.program[0] = 1;
    const CScript s16 = ScriptForDestination(v16);
    // Versions 1 to 16 are written as OP_1 to OP_16, so version 16 becomes 0x50 + 16 = 0x60.
    EXPECT_EQ(s16[0], 0x60);
    DestinationVariant back;
    ASSERT_TRUE(DestinationFromScript(s16, back));
    EXPECT_TRUE(back == DestinationVariant(v16));

    // Taproot becomes a version-1 unknown program; peg-ins and HogEx scripts have none.
    CScript taproot = CScript() << OP_1;
    taproot.AppendPush(Bytes(32, 5));
    ASSERT_TRUE(DestinationFromScript(taproot, back));
    EXPECT_EQ(std::get<WitnessUnknown>(back).version, 1u);
    EXPECT_FALSE(DestinationFromScript(PegInScriptForKernel(uint256(Bytes(32, 7))), back));
    // One version opcode, one push byte and the 32-byte id.
    EXPECT_EQ(PegInScriptForKernel(uint256(Bytes(32, 7))).size(), 34u);

    // Pay-to-pubkey pays the key hash.
    ASSERT_TRUE(DestinationFromScript(PayToPubKeyScript(key), back));
    EXPECT_TRUE(back == DestinationVariant(PKHash(key)));

    // Neither type can be expressed as an output script, so the result is empty instead of an
    // error.
    EXPECT_TRUE(ScriptForDestination(CNoDestination()).empty());
    EXPECT_TRUE(ScriptForDestination(StealthAddress()).empty());
    EXPECT_FALSE(IsValidDestination(CNoDestination()));
    // Validity depends on which type the variant holds, not on the hash inside it.
    EXPECT_TRUE(IsValidDestination(PKHash()));
}

TEST(StandardTests, MultisigDestinations)
{
    // Both are the same curve point, but the key hash covers the serialized form, so they give two
    // distinct destinations.
    const CPubKey a = NewKey(true), b = NewKey(false);
    const CScript script = BareMultisigScript(1, {a, b});
    ScriptTemplate type;
    std::vector<DestinationVariant> dests;
    int required = 0;
    ASSERT_TRUE(DestinationsFromScript(script, type, dests, required));
    EXPECT_EQ(type, ScriptTemplate::MULTISIG);
    EXPECT_EQ(required, 1);
    ASSERT_EQ(dests.size(), 2u);
    EXPECT_TRUE(dests[0] == DestinationVariant(PKHash(a)));
    EXPECT_TRUE(dests[1] == DestinationVariant(PKHash(b)));
    DestinationVariant single;
    // With two keys there is no single destination to report, so the one-result function refuses
    // what the other accepts.
    EXPECT_FALSE(DestinationFromScript(script, single));
    EXPECT_FALSE(DestinationsFromScript(CScript() << OP_RETURN, type, dests, required));
    // The template is still filled in when the call returns false.
    EXPECT_EQ(type, ScriptTemplate::NULL_DATA);
    // The builder does not check its counts and writes zero of zero as asked.
    EXPECT_EQ(BareMultisigScript(0, {}), CScript() << OP_0 << OP_0 << OP_CHECKMULTISIG);
}

TEST(StandardTests, Identifiers)
{
    const CScript script = CScript() << OP_1;
    const ScriptHash sh = ScriptHash160(script);
    // Both identifiers hold the same 160-bit hash of the script, so converting needs no access to
    // the script itself.
    EXPECT_EQ(ScriptIdFromScriptHash(sh), ScriptId(script));
    const WitnessV0ScriptHash wsh = WitnessV0ScriptHashOf(script);
    // SHA-256 of the single byte 0x51.
    EXPECT_EQ(HexOf(wsh), "4ae81572f06e1b88fd5ced7a1a000945432e83e1551e6f721ee9c00b8cc33260");
}
