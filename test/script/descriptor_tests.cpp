/*
 * Checks descriptors from text to output and back: the checksum, the parser and its messages,
 * canonical rendering, expansion into scripts or stealth addresses, and deduction of a descriptor
 * from an output. Parsing fills one signing provider with the private keys found in the text;
 * expansion reads secrets from it and writes public keys, scripts and origins into a second
 * provider. MWEB descriptors also need a scan secret set before they can expand. Most tests run a
 * table of texts against exact expected strings, and several feed a result back in to prove the
 * round trip.
 */
#include <chainparams.h>
#include <key.h>
#include <key_io.h>
#include <outputtype.h>
#include <pubkey.h>
#include <script/curve_contexts.h>
#include <script/descriptor.h>
#include <script/standard.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

// The private key whose secret is the number n.
CKey KeyOf(unsigned n, bool compressed = true)
{
    // The number sits big-endian in the last two bytes, so 258 becomes 01 02. That covers 1 to
    // 65535; n = 0 gives an all-zero secret, which is no valid key.
    std::vector<unsigned char> secret(32, 0);
    secret[30] = static_cast<unsigned char>(n >> 8);
    secret[31] = static_cast<unsigned char>(n);
    CKey key;
    key.Set(secret.begin(), secret.end(), compressed);
    return key;
}

// The length follows the key's form: 66 hex digits for a compressed key, 130 for an uncompressed
// one.
std::string PubHex(const CPubKey& key) { return EncodeHex(key.data(), key.size()); }
std::string PubHexOf(unsigned n, bool compressed = true) { return PubHex(KeyOf(n, compressed).DerivePubKey()); }
std::string ScriptHex(const CScript& script) { return EncodeHex(script.data(), script.size()); }

// Comma-separated compressed keys 1..count.
std::string KeyList(unsigned count)
{
    // The result starts with a comma so that it can follow the threshold directly: "multi(1" +
    // KeyList(2) gives "multi(1,key1,key2". Counting starts at 1 because 0 is not a valid secret.
    std::string ret;
    for (unsigned i = 1; i <= count; ++i) ret += "," + PubHexOf(i);
    return ret;
}

// The generator and its double (secrets 1 and 2), as published in many vectors.
const std::string G = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
const std::string G2 = "02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5";
// The same point as G with both coordinates: prefix 04, then x and y, 65 bytes in all.
const std::string G_UNCOMPRESSED = "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798483ada7726a3c4655da4"
                                   "fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";

// BIP32 test vector 1.
const std::string XPRV_MASTER =
    "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi";
const std::string XPUB_MASTER =
    "xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8";
// The public key at m/0'. It sits below the hardened step, so its child 1 can be derived without
// any secret.
const std::string XPUB_M_0H =
    "xpub68Gmy5EdvgibQVfPdqkBBCHxA5htiqg55crXYuXoQRKfDBFA1WEjWgP6LHhwBZeNK1VTsfTFUHCdrfp1bgwQ9xv5ski8PX9rL2dZXvgGDnw";
// The key at m/0'/1, used as the expected result of each route in ExtendedKeyExpansion.
const std::string XPUB_M_0H_1 =
    "xpub6ASuArnXKPbfEwhqN6e3mwBcDTgzisQN1wXN9BJcM47sSikHjJf3UFHKkNAWbWMiGj7Wf5uMash7SyYq527Hqck2AxYysAA7xmALppuCkwQ";

// Descriptor texts use the main network's prefixes.
class DescriptorTest : public ::testing::Test
{
protected:
    void SetUp() override { SelectChainParams("main"); }
};

// Parses a text that must be accepted and reports the parser's message if it is not. It returns
// null after a failure, so callers test the pointer before using it. Private keys in the text end
// up in keys.
std::unique_ptr<Descriptor> MustParse(const std::string& text, FlatSigningProvider& keys)
{
    std::string error;
    auto desc = ParseDescriptor(text, keys, error);
    EXPECT_TRUE(desc) << text << ": " << error;
    return desc;
}

// Expands one position and returns each output as script hex, in output order. It reads every
// output as a script, so it does not suit descriptors that yield stealth addresses.
std::vector<std::string> ExpandToHex(const Descriptor& desc, int pos, const SigningProvider& keys,
                                     FlatSigningProvider& out)
{
    std::vector<ScriptOrStealthAddress> outputs;
    EXPECT_TRUE(desc.ExpandAt(pos, keys, outputs, out));
    std::vector<std::string> ret;
    for (const auto& o : outputs) ret.push_back(ScriptHex(o.AsScript()));
    return ret;
}

SecretKey ScanSecret(unsigned char fill)
{
    // 32 equal bytes. Fills such as 0x11 stay below the group order and are valid scalars; 0x00
    // and 0xff would not be.
    return SecretKey(std::vector<uint8_t>(32, fill));
}

} // namespace

// ---------------------------------------------------------------------------
// Checksum

TEST_F(DescriptorTest, ChecksumVectors)
{
    // The published example and its corruptions.
    struct Case {
        std::string text;
        // When set, a text without "#" is refused. When not set, a "#" that is present must still
        // be followed by a correct checksum of 8 characters.
        bool require;
        std::string error; // empty: accepted
    };
    // The cases also fix the order of the checks. A second "#" is reported before a wrong length:
    // "##9f8spxm" leaves only 7 characters, yet the message is about the symbols. Characters in
    // the payload are checked before checksums are compared, and even when no checksum is given.
    // The comparison is case-sensitive, so the upper-case form of the right checksum fails.
    const std::vector<Case> cases = {
        {"raw(deadbeef)#89f8spxm", true, ""},
        {"raw(deadbeef)", false, ""},
        {"raw(deadbeef)", true, "Missing checksum"},
        {"raw(deadbeef)#", false, "Expected 8 character checksum, not 0 characters"},
        {"raw(deadbeef)#89f8spxmx", true, "Expected 8 character checksum, not 9 characters"},
        {"raw(deadbeef)#89f8spx", true, "Expected 8 character checksum, not 7 characters"},
        {"raw(deedbeef)#89f8spxm", true,
         "Provided checksum '89f8spxm' does not match computed checksum '" +
             ComputeDescriptorChecksum(CharSpan(std::string_view("raw(deedbeef)"))) + "'"},
        {"raw(deadbeef)#89F8SPXM", true,
         "Provided checksum '89F8SPXM' does not match computed checksum '89f8spxm'"},
        {"raw(deadbeef)##9f8spxm", true, "Multiple '#' symbols"},
        {"raw(deadbeef)#89f8#pxm", false, "Multiple '#' symbols"},
        {"raw(\xc3\x9c)#00000000", true, "Invalid characters in payload"},
        {"raw(dead\tbeef)", false, "Invalid characters in payload"},
        {"raw(dead\nbeef)", false, "Invalid characters in payload"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Passed by reference: on success the span is cut down to the payload, without "#" and
        // checksum.
        CharSpan sp(c.text);
        // The preset text shows that a successful call does not touch error.
        std::string error = "untouched";
        std::string checksum;
        const bool ok = VerifyDescriptorChecksum(sp, c.require, error, &checksum);
        EXPECT_EQ(ok, c.error.empty());
        if (ok) {
            EXPECT_EQ(std::string(sp.begin(), sp.end()), "raw(deadbeef)");
            // Holds for the text without a checksum too: the computed one is handed back.
            EXPECT_EQ(checksum, "89f8spxm");
            EXPECT_EQ(error, "untouched");
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
}

TEST_F(DescriptorTest, ChecksumHelpers)
{
    EXPECT_EQ(ComputeDescriptorChecksum(CharSpan(std::string_view("raw(deadbeef)"))), "89f8spxm");
    EXPECT_EQ(AppendDescriptorChecksum("raw(deadbeef)"), "raw(deadbeef)#89f8spxm");
    // Gives the same answer for a text with or without its checksum, but an empty string when the
    // attached checksum is wrong.
    EXPECT_EQ(DescriptorChecksumOf("raw(deadbeef)"), "89f8spxm");
    EXPECT_EQ(DescriptorChecksumOf("raw(deadbeef)#89f8spxm"), "89f8spxm");
    EXPECT_EQ(DescriptorChecksumOf("raw(deadbeef)#00000000"), "");
    // A character outside the set leaves a lone "#".
    EXPECT_EQ(AppendDescriptorChecksum("raw(\x7f)"), "raw(\x7f)#");
    // Every printable character is accepted.
    std::string printable;
    // Codes 32 to 126 are the 95 printable ASCII characters; 94 remain without "#", which
    // separates payload and checksum.
    for (char c = 32; c < 127; ++c) {
        if (c != '#') printable += c;
    }
    EXPECT_EQ(ComputeDescriptorChecksum(CharSpan(printable)).size(), 8u);
    // The empty text has a checksum too.
    EXPECT_EQ(ComputeDescriptorChecksum(CharSpan()).size(), 8u);
}

// ---------------------------------------------------------------------------
// Parser

TEST_F(DescriptorTest, ParseErrors)
{
    // Each case pairs a text with its exact message, which also fixes which check speaks first.
    // Function names are case-sensitive, so PK is unknown, and the empty text gives a message with
    // a leading space because the missing name is inserted in front of it.
    const std::string U = G_UNCOMPRESSED;
    // The 547 bytes for 16 keys in P2SH are 16 pushes of 34 bytes plus three opcodes: the
    // threshold, the key count and the multisig check. Path values fail in two ways: 4294967296 is
    // 2^32 and does not fit a uint32, while 2147483648 is 2^31, which fits but would set the bit
    // reserved for hardened steps. Only ' and h mark a hardened step, not H, and * is accepted
    // only as the last one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        // functions and contexts
        {"raw()", "Raw script is not hex"},
        {"raw(abc)", "Raw script is not hex"},
        {"sh(raw(00))", "A function is needed within P2SH"},
        {"wsh(raw(00))", "A function is needed within P2WSH"},
        {"sh(addr(zz))", "A function is needed within P2SH"},
        {"foo(bar,baz)", "foo(bar,baz) is not a valid descriptor function"},
        {"PK(" + G + ")", "PK(" + G + ") is not a valid descriptor function"},
        {"", " is not a valid descriptor function"},
        {"sh(combo(" + G + "))", "Cannot have combo in non-top level"},
        {"wsh(combo(" + G + "))", "Cannot have combo in non-top level"},
        {"wsh(wpkh(" + G + "))", "Cannot have wpkh within wsh"},
        {"sh(sh(pk(" + G + ")))", "Cannot have sh in non-top level"},
        {"wsh(sh(pk(" + G + ")))", "Cannot have sh in non-top level"},
        {"wsh(wsh(pk(" + G + ")))", "Cannot have wsh within wsh"},
        {"sh(wsh(wsh(pk(" + G + "))))", "Cannot have wsh within wsh"},
        {"addr(1notanaddress)", "Address is not valid"},
        {"addr()", "Address is not valid"},
        // multisig
        {"multi(x," + G + ")", "Multi threshold 'x' is not valid"},
        {"multi(-1," + G + ")", "Multi threshold '-1' is not valid"},
        {"multi(1)", "Cannot have 0 keys in multisig; must have between 1 and 16 keys, inclusive"},
        {"multi(0," + G + ")", "Multisig threshold cannot be 0, must be at least 1"},
        {"multi(2," + G + ")",
         "Multisig threshold cannot be larger than the number of keys; threshold is 2 but only 1 keys specified"},
        {"multi(1" + KeyList(4) + ")", "Cannot have 4 pubkeys in bare multisig; only at most 3 pubkeys"},
        {"sortedmulti(1" + KeyList(4) + ")", "Cannot have 4 pubkeys in bare multisig; only at most 3 pubkeys"},
        {"sh(multi(1" + KeyList(16) + "))", "P2SH script is too large, 547 bytes is larger than 520 bytes"},
        {"sh(multi(1" + KeyList(17) + "))",
         "Cannot have 17 keys in multisig; must have between 1 and 16 keys, inclusive"},
        {"wsh(multi(1" + KeyList(17) + "))",
         "Cannot have 17 keys in multisig; must have between 1 and 16 keys, inclusive"},
        {"multi(1," + G + ")(x)", "Multi: expected ',', got ')'"},
        {"multi(1,zz," + G + ")", "key 'zz' is not valid"},
        // uncompressed keys
        {"wpkh(" + U + ")", "Uncompressed keys are not allowed"},
        {"mweb(" + U + ")", "Uncompressed keys are not allowed"},
        {"wsh(pk(" + U + "))", "Uncompressed keys are not allowed"},
        {"wsh(pkh(" + U + "))", "Uncompressed keys are not allowed"},
        {"wsh(multi(1," + G + "," + U + "))", "Uncompressed keys are not allowed"},
        {"sh(wpkh(" + U + "))", "Uncompressed keys are not allowed"},
        // key expressions
        {"pk()", "No key provided"},
        {"pk(/0)", "No key provided"},
        {"pk(02aa)", "Pubkey '02aa' is invalid"},
        // x beyond the field size: right length, but no point
        {"pk(02" + std::string(64, 'f') + ")", "Pubkey '02" + std::string(64, 'f') + "' is invalid"},
        {"pk(zz)", "key 'zz' is not valid"},
        {"pk(" + G + "/0)", "key '" + G + "' is not valid"},
        {"pk(]" + G + ")", "Key origin start '[ character expected but not found, got ']' instead"},
        {"pk(x]" + G + ")", "Key origin start '[ character expected but not found, got 'x' instead"},
        {"pk([d34db33f]" + G + "]x)", "Multiple ']' characters found for a single pubkey"},
        {"pk([d34d]" + G + ")", "Fingerprint is not 4 bytes (4 characters instead of 8 characters)"},
        {"pk([]" + G + ")", "Fingerprint is not 4 bytes (0 characters instead of 8 characters)"},
        {"pk([d34db33g]" + G + ")", "Fingerprint 'd34db33g' is not hex"},
        {"pk([d34db33f/x]" + G + ")", "Key path value 'x' is not a valid uint32"},
        {"pk([d34db33f/1]zz)", "key 'zz' is not valid"},
        {"pkh(" + XPUB_MASTER + "/2147483648)", "Key path value 2147483648 is out of range"},
        {"pkh(" + XPUB_MASTER + "/4294967296)", "Key path value '4294967296' is not a valid uint32"},
        {"pkh(" + XPUB_MASTER + "//1)", "Key path value '' is not a valid uint32"},
        {"pkh(" + XPUB_MASTER + "/1/)", "Key path value '' is not a valid uint32"},
        {"pkh(" + XPUB_MASTER + "/*/1)", "Key path value '*' is not a valid uint32"},
        {"pkh(" + XPUB_MASTER + "/1H)", "Key path value '1H' is not a valid uint32"},
        {"pkh(" + XPUB_MASTER + "/*H)", "Key path value '*H' is not a valid uint32"},
        {"pkh(" + XPUB_MASTER + "/-1)", "Key path value '-1' is not a valid uint32"},
        {"pkh([d34db33f/2147483648h]" + XPUB_MASTER + ")", "Key path value 2147483648 is out of range"},
        // checksum through the parser
        {"pk(" + G + ")#", "Expected 8 character checksum, not 0 characters"},
        {"pk(" + G + ")#a#b", "Multiple '#' symbols"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        // A fresh provider and message for each case, so that nothing carries over from the text
        // before.
        FlatSigningProvider keys;
        std::string error;
        EXPECT_FALSE(ParseDescriptor(text, keys, error));
        EXPECT_EQ(error, expected);
    }
}

TEST_F(DescriptorTest, LeftoverTextFailsWithoutMessage)
{
    // Each text starts with a complete expression and goes on after it, at the top level or inside
    // sh and wsh.
    for (const std::string& text : std::vector<std::string>{"pk(" + G + "),pk(" + G + ")", "pk(" + G + "))", "sh(pk(" + G + "),pk(" + G + "))",
                                   "wsh(pk(" + G + "),pk(" + G + "))"}) {
        SCOPED_TRACE(text);
        FlatSigningProvider keys;
        std::string error = "earlier";
        EXPECT_FALSE(ParseDescriptor(text, keys, error));
        // The message is left as it was, so callers must judge failure by the null result and not
        // by the error text.
        EXPECT_EQ(error, "earlier");
    }
}

TEST_F(DescriptorTest, ChecksumRequired)
{
    FlatSigningProvider keys;
    std::string error;
    // The last argument makes the checksum mandatory; the same text passes below once its checksum
    // is appended.
    EXPECT_FALSE(ParseDescriptor("pk(" + G + ")", keys, error, true));
    EXPECT_EQ(error, "Missing checksum");
    const std::string with = AppendDescriptorChecksum("pk(" + G + ")");
    EXPECT_TRUE(ParseDescriptor(with, keys, error, true));
}

// Accepted texts and their canonical public form.
TEST_F(DescriptorTest, RenderIsCanonical)
{
    const std::string U = G_UNCOMPRESSED;
    std::string G_UPPER = G;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : G_UPPER) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Input on the left, expected public text on the right. Hex becomes lower case and numbers
    // lose leading zeros, so 02 turns into 2 and 007 into 7. sortedmulti keeps the keys in the
    // order written, as sorting takes place on expansion. 15 compressed keys make a script of 15 *
    // 34 + 3 = 513 bytes, which fits the P2SH limit of 520; 16 keys are accepted in wsh.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"pk(" + G + ")", "pk(" + G + ")"},
        {"pk(" + G_UPPER + ")", "pk(" + G + ")"},
        {"raw(DEADBEEF)", "raw(deadbeef)"},
        {"pkh(" + U + ")", "pkh(" + U + ")"},
        {"combo(" + U + ")", "combo(" + U + ")"},
        {"multi(1," + U + ")", "multi(1," + U + ")"},
        {"sh(pk(" + U + "))", "sh(pk(" + U + "))"},
        {"sh(multi(1," + G + "," + U + "))", "sh(multi(1," + G + "," + U + "))"},
        {"sortedmulti(2," + G2 + "," + G + ")", "sortedmulti(2," + G2 + "," + G + ")"},
        {"multi(02," + G + "," + G2 + ")", "multi(2," + G + "," + G2 + ")"},
        {"sh(wpkh(" + G + "))", "sh(wpkh(" + G + "))"},
        {"sh(wsh(pkh(" + G + ")))", "sh(wsh(pkh(" + G + ")))"},
        {"mweb(" + G + ")", "mweb(" + G + ")"},
        {"sh(mweb(" + G + "))", "sh(mweb(" + G + "))"},
        {"wsh(mweb(" + G + "))", "wsh(mweb(" + G + "))"},
        {"sh(multi(1" + KeyList(15) + "))", "sh(multi(1" + KeyList(15) + "))"},
        {"wsh(multi(1" + KeyList(16) + "))", "wsh(multi(1" + KeyList(16) + "))"},
        {"multi(3" + KeyList(3) + ")", "multi(3" + KeyList(3) + ")"},
        // hardened steps always with an apostrophe
        {"pkh([d34db33f/44h/0']" + XPUB_MASTER + "/1/*h)", "pkh([d34db33f/44'/0']" + XPUB_MASTER + "/1/*')"},
        {"wpkh(" + XPUB_MASTER + "/0/*)", "wpkh(" + XPUB_MASTER + "/0/*)"},
        {"pkh([D34DB33F]" + G + ")", "pkh([d34db33f]" + G + ")"},
        {"pkh(" + XPUB_MASTER + "/007)", "pkh(" + XPUB_MASTER + "/7)"},
        // a private extended key renders in public form
        {"pkh(" + XPRV_MASTER + "/0'/1)", "pkh(" + XPUB_MASTER + "/0'/1)"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        FlatSigningProvider keys;
        auto desc = MustParse(text, keys);
        // MustParse has already recorded the failure; going on lets the remaining cases run.
        if (!desc) continue;
        const std::string rendered = desc->Render();
        EXPECT_EQ(rendered, AppendDescriptorChecksum(expected));
        // The rendered text parses back, checksum required, to the same text.
        std::string error;
        // Parsing with the checksum required proves that Render attached a correct one, and the
        // comparison below that rendering is stable.
        auto again = ParseDescriptor(rendered, keys, error, true);
        ASSERT_TRUE(again) << error;
        EXPECT_EQ(again->Render(), rendered);
    }
}

TEST_F(DescriptorTest, AddressesOfEveryKind)
{
    CKey key = KeyOf(5);
    const CPubKey pub = key.DerivePubKey();
    const StealthAddress stealth(PublicKey(KeyOf(6).DerivePubKey().data()), PublicKey(pub.data()));
    // The hashes of 20 and 32 equal bytes belong to no known script, as an address descriptor
    // needs none. A script hash counts as LEGACY here because the hash does not show whether it
    // wraps a witness program; compare sh(wpkh()) in KindsAndOutputTypes.
    const std::vector<std::pair<DestinationVariant, std::optional<OutputType>>> cases = {
        {PKHash(pub), OutputType::LEGACY},
        {ScriptHash(uint160(std::vector<unsigned char>(20, 3))), OutputType::LEGACY},
        {WitnessV0KeyHash(pub), OutputType::BECH32},
        {WitnessV0ScriptHash(uint256(std::vector<unsigned char>(32, 4))), OutputType::BECH32},
        {stealth, OutputType::MWEB},
    };
    for (const auto& [dest, type] : cases) {
        const std::string text = "addr(" + FormatDestination(dest) + ")";
        SCOPED_TRACE(text);
        FlatSigningProvider keys;
        auto desc = MustParse(text, keys);
        ASSERT_TRUE(desc);
        EXPECT_EQ(desc->Render(), AppendDescriptorChecksum(text));
        EXPECT_EQ(desc->OutputTypeOf(), type);
        // An address reveals neither the script nor the keys needed to spend from it.
        EXPECT_FALSE(desc->HasSolvableScripts());
        std::vector<ScriptOrStealthAddress> outputs;
        FlatSigningProvider out;
        // Works without any keys, and for the stealth address without a scan secret, since the
        // text holds the finished address.
        ASSERT_TRUE(desc->ExpandAt(0, EMPTY_SIGNING_PROVIDER, outputs, out));
        ASSERT_EQ(outputs.size(), 1u);
        EXPECT_EQ(outputs[0], ScriptOrStealthAddress(dest));
    }
}

TEST_F(DescriptorTest, KeyOriginAndRangeParse)
{
    FlatSigningProvider keys;
    std::string error;
    // Uses both hardened marks, ' and h, in the origin to show that they parse alike.
    auto key = ParseKeyExpression(0, CharSpan(std::string_view("[d34db33f/44'/0h]" + XPUB_MASTER + "/1/*'")), true,
                                  keys, error);
    ASSERT_TRUE(key) << error;
    // The origin provider is the outer layer and the BIP32 provider the inner one, so the casts
    // follow that order.
    const auto* origin = dynamic_cast<const OriginPubkeyProvider*>(key.get());
    ASSERT_TRUE(origin);
    const unsigned char fpr[4] = {0xd3, 0x4d, 0xb3, 0x3f};
    EXPECT_EQ(std::memcmp(origin->Origin().fingerprint, fpr, 4), 0);
    // 0x8000002c is 44 with the hardened bit set, and 0x80000000 is 0 with it.
    EXPECT_EQ(origin->Origin().path, (std::vector<uint32_t>{0x8000002c, 0x80000000}));
    const auto* bip32 = dynamic_cast<const BIP32PubkeyProvider*>(&origin->Inner());
    ASSERT_TRUE(bip32);
    // The final * is not part of the path; it is kept apart as the range kind, and its ' makes
    // that kind Hardened.
    EXPECT_EQ(bip32->Path(), std::vector<uint32_t>{1});
    EXPECT_EQ(bip32->Range(), RangeKind::Hardened);
    EXPECT_TRUE(key->IsRanged());
    EXPECT_EQ(key->PubKeySize(), 33u);
}

TEST_F(DescriptorTest, PrivateKeysGoToTheProvider)
{
    const CKey wif_key = KeyOf(7);
    const std::string wif = KeyToWif(wif_key);
    FlatSigningProvider keys;
    auto desc = MustParse("sh(multi(1," + wif + "," + XPRV_MASTER + "/0'/1))", keys);
    ASSERT_TRUE(desc);
    // One entry for the WIF key and one for the extended key.
    ASSERT_EQ(keys.m_keys.size(), 2u);
    EXPECT_EQ(keys.m_keys.at(wif_key.DerivePubKey().ComputeKeyId()), wif_key);
    // The extended key is stored as its root secret, not as the key at 0'/1, so derivation can
    // start from it at any later time.
    const CExtendedKey root = TextToExtendedKey(XPRV_MASTER);
    EXPECT_EQ(keys.m_keys.at(root.key.DerivePubKey().ComputeKeyId()), root.key);
    // Parsing adds private keys only; scripts, public keys and origins are written by expansion.
    EXPECT_TRUE(keys.m_scripts.empty());
    EXPECT_TRUE(keys.m_pubkeys.empty());
    EXPECT_TRUE(keys.m_origins.empty());

    // The WIF key renders by its public key; privately by its WIF text.
    EXPECT_EQ(desc->Render(),
              AppendDescriptorChecksum("sh(multi(1," + PubHex(wif_key.DerivePubKey()) + "," + XPUB_MASTER + "/0'/1))"));
    std::string priv;
    // The descriptor finds both secrets in keys, which the parser filled above.
    ASSERT_TRUE(desc->RenderPrivate(keys, priv));
    EXPECT_EQ(priv, AppendDescriptorChecksum("sh(multi(1," + wif + "," + XPRV_MASTER + "/0'/1))"));

    // Uncompressed WIF keys follow the uncompressed-key rule.
    const std::string wif_u = KeyToWif(KeyOf(7, false));
    std::string error;
    // WIF records whether the public key is compressed, so the same secret passes in pkh and is
    // refused in wpkh.
    EXPECT_TRUE(ParseDescriptor("pkh(" + wif_u + ")", keys, error));
    EXPECT_FALSE(ParseDescriptor("wpkh(" + wif_u + ")", keys, error));
    EXPECT_EQ(error, "Uncompressed keys are not allowed");
}

TEST_F(DescriptorTest, RenderPrivateWithoutKey)
{
    FlatSigningProvider keys;
    auto desc = MustParse("pkh(" + XPUB_MASTER + "/0/*)", keys);
    ASSERT_TRUE(desc);
    // On failure the caller's text stays and still gets a checksum appended, even when it is
    // empty. Success is told by the return value alone.
    std::string out = "caller";
    EXPECT_FALSE(desc->RenderPrivate(keys, out));
    EXPECT_EQ(out, AppendDescriptorChecksum("caller"));
    out.clear();
    EXPECT_FALSE(desc->RenderPrivate(keys, out));
    EXPECT_EQ(out, "#" + ComputeDescriptorChecksum(CharSpan()));

    // With the root key it renders the private text.
    keys.m_keys.emplace(TextToExtendedKey(XPRV_MASTER).key.DerivePubKey().ComputeKeyId(),
                        TextToExtendedKey(XPRV_MASTER).key);
    // On success the earlier content of out is replaced, not extended.
    ASSERT_TRUE(desc->RenderPrivate(keys, out));
    EXPECT_EQ(out, AppendDescriptorChecksum("pkh(" + XPRV_MASTER + "/0/*)"));
}

// ---------------------------------------------------------------------------
// Expansion

TEST_F(DescriptorTest, ExpandsToPublishedScripts)
{
    // The Hash160 of the compressed G, shared by its P2PKH and P2WPKH scripts.
    const std::string hash_g = "751e76e8199196d454941c45d1b3a323f1433bd6";
    const std::string U = G_UNCOMPRESSED;
    // The temporary hash lives until the end of the full expression, so the pointer from begin()
    // is still valid inside EncodeHex.
    const std::string hash_u = EncodeHex(Hash160Of(HexToBytes(U)).begin(), 20);
    const CScript p2wpkh_g = ScriptForDestination(WitnessV0KeyHash(KeyId(uint160(HexToBytes(hash_g)))));
    const std::string p2sh_p2wpkh_g = ScriptHex(ScriptForDestination(ScriptHash160(p2wpkh_g)));
    // G2 comes first here, as written in the text. The sorted script below has G first, because
    // 0279... is less than 02c6... byte by byte.
    const CScript multi12 = BareMultisigScript(1, {CPubKey(HexToBytes(G2)), CPubKey(HexToBytes(G))});
    const CScript multi12_sorted = BareMultisigScript(1, {CPubKey(HexToBytes(G)), CPubKey(HexToBytes(G2))});

    // In the script hex, 21 and 41 push 33 and 65 bytes, ac is the signature check, and 51 and 52
    // are the numbers 1 and 2, so 51...52ae reads as 1 of 2. combo gives four scripts for a
    // compressed key but only P2PK and P2PKH for an uncompressed one, as witness scripts need
    // compressed keys.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"pk(" + G + ")", {"21" + G + "ac"}},
        {"pkh(" + G + ")", {"76a914" + hash_g + "88ac"}},
        {"pkh(" + G2 + ")", {"76a91406afd46bcdfd22ef94ac122aa11f241244a37ecc88ac"}},
        {"wpkh(" + G + ")", {"0014" + hash_g}},
        {"sh(wpkh(" + G + "))", {p2sh_p2wpkh_g}},
        {"combo(" + G + ")", {"21" + G + "ac", "76a914" + hash_g + "88ac", "0014" + hash_g, p2sh_p2wpkh_g}},
        {"combo(" + U + ")", {"41" + U + "ac", "76a914" + hash_u + "88ac"}},
        {"multi(1," + G2 + "," + G + ")", {"5121" + G2 + "21" + G + "52ae"}},
        {"sortedmulti(1," + G2 + "," + G + ")", {"5121" + G + "21" + G2 + "52ae"}},
        {"sh(multi(1," + G2 + "," + G + "))", {ScriptHex(ScriptForDestination(ScriptHash160(multi12)))}},
        {"wsh(sortedmulti(1," + G2 + "," + G + "))",
         {ScriptHex(ScriptForDestination(WitnessV0ScriptHashOf(multi12_sorted)))}},
        {"raw(6a0102)", {"6a0102"}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        FlatSigningProvider keys;
        auto desc = MustParse(text, keys);
        ASSERT_TRUE(desc);
        FlatSigningProvider out;
        EXPECT_EQ(ExpandToHex(*desc, 0, keys, out), expected);
        EXPECT_FALSE(desc->IsRanged());
    }
}

TEST_F(DescriptorTest, ExpansionFillsTheProvider)
{
    // sh(wsh(pk(K))): the P2PK and P2WSH scripts under their script ids, and K's origin.
    const CPubKey k = CPubKey(HexToBytes(G));
    FlatSigningProvider keys;
    auto desc = MustParse("sh(wsh(pk([d34db33f/1']" + G + ")))", keys);
    ASSERT_TRUE(desc);
    std::vector<ScriptOrStealthAddress> outputs;
    FlatSigningProvider out;
    ASSERT_TRUE(desc->ExpandAt(0, keys, outputs, out));
    // The expected scripts are built from the inside out, the way the descriptor nests: P2PK, then
    // the P2WSH over it, then P2SH over that.
    const CScript p2pk = PayToPubKeyScript(k);
    const CScript p2wsh = ScriptForDestination(WitnessV0ScriptHashOf(p2pk));
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].AsScript(), ScriptForDestination(ScriptHash160(p2wsh)));
    // The outermost P2SH script is the output itself and is not stored; only the two scripts
    // needed to open it are.
    ASSERT_EQ(out.m_scripts.size(), 2u);
    EXPECT_EQ(out.m_scripts.at(ScriptId(ScriptHash160(p2pk))), p2pk);
    EXPECT_EQ(out.m_scripts.at(ScriptId(ScriptHash160(p2wsh))), p2wsh);
    ASSERT_EQ(out.m_origins.size(), 1u);
    // The entry pairs the full key with its origin, so a lookup by key id also yields the public
    // key.
    const auto& [origin_key, origin] = out.m_origins.at(k.ComputeKeyId());
    EXPECT_EQ(origin_key, k);
    EXPECT_EQ(origin.path, std::vector<uint32_t>{0x80000001});
    // pk records no public key; the P2PK script already contains it in full.
    EXPECT_TRUE(out.m_pubkeys.empty());

    // pkh and combo record the key; combo its witness script as well.
    FlatSigningProvider out2;
    auto combo = MustParse("combo(" + G + ")", keys);
    // outputs still holds the earlier result, yet four entries come back, so the old one was
    // replaced.
    ASSERT_TRUE(combo->ExpandAt(0, keys, outputs, out2));
    EXPECT_EQ(outputs.size(), 4u);
    EXPECT_EQ(out2.m_pubkeys.at(k.ComputeKeyId()), k);
    // The single script is the P2WPKH one, which is the redeem script of combo's P2SH output.
    EXPECT_EQ(out2.m_scripts.size(), 1u);
    EXPECT_FALSE(combo->IsSingleType());

    // The existing entries of the caller's provider stay.
    FlatSigningProvider out3;
    // Files a different script under the id of p2pk, to show that expansion does not overwrite an
    // entry already there.
    const CScript other = CScript() << OP_TRUE;
    out3.m_scripts.emplace(ScriptId(ScriptHash160(p2pk)), other);
    ASSERT_TRUE(desc->ExpandAt(0, keys, outputs, out3));
    EXPECT_EQ(out3.m_scripts.at(ScriptId(ScriptHash160(p2pk))), other);
}

TEST_F(DescriptorTest, SubDescriptorOutputsAppend)
{
    FlatSigningProvider keys;
    auto sh = MustParse("sh(pk(" + G + "))", keys);
    auto pk = MustParse("pk(" + G + ")", keys);
    // Starts with one foreign output, to show what each kind of descriptor does with a list that
    // is not empty.
    std::vector<ScriptOrStealthAddress> outputs{ScriptOrStealthAddress(CScript() << OP_TRUE)};
    FlatSigningProvider out;
    ASSERT_TRUE(sh->ExpandAt(0, keys, outputs, out));
    // With an inner descriptor the result is added to the list, 1 becoming 2, whereas the plain pk
    // below replaces the list and leaves 1. Code that reuses a list should clear it first.
    EXPECT_EQ(outputs.size(), 2u);
    ASSERT_TRUE(pk->ExpandAt(0, keys, outputs, out));
    EXPECT_EQ(outputs.size(), 1u);
}

TEST_F(DescriptorTest, ExtendedKeyExpansion)
{
    // m/0'/1 of the published vector, by private derivation and from the public m/0'.
    const CPubKey expected = TextToExtendedPubKey(XPUB_M_0H_1).pubkey;
    ASSERT_TRUE(expected.IsValid());
    // Two texts start from the private master and two from the public m/0'. All are expanded at
    // position 1, which picks child 1 for the ranged ones and has no effect on the fixed paths.
    for (const std::string& text : std::vector<std::string>{"pkh(" + XPRV_MASTER + "/0'/1)", "pkh(" + XPRV_MASTER + "/0h/*)",
                                   "pkh(" + XPUB_M_0H + "/1)", "pkh(" + XPUB_M_0H + "/*)"}) {
        SCOPED_TRACE(text);
        FlatSigningProvider keys;
        auto desc = MustParse(text, keys);
        ASSERT_TRUE(desc);
        FlatSigningProvider out;
        EXPECT_EQ(ExpandToHex(*desc, 1, keys, out),
                  std::vector<std::string>{ScriptHex(ScriptForDestination(PKHash(expected)))});
        EXPECT_EQ(out.m_pubkeys.at(expected.ComputeKeyId()), expected);
    }

    // A hardened step without the private key cannot be expanded; nothing is written.
    FlatSigningProvider keys;
    // Only the public master is known, and 0' cannot be derived from it.
    auto desc = MustParse("pkh(" + XPUB_MASTER + "/0'/1)", keys);
    std::vector<ScriptOrStealthAddress> outputs{ScriptOrStealthAddress(CScript() << OP_TRUE)};
    FlatSigningProvider out;
    EXPECT_FALSE(desc->ExpandAt(0, keys, outputs, out));
    // The output placed there beforehand is still the only one.
    EXPECT_EQ(outputs.size(), 1u);
    EXPECT_TRUE(out.m_pubkeys.empty() && out.m_origins.empty());
}

TEST_F(DescriptorTest, RangedExpansionAndPrivateKeys)
{
    FlatSigningProvider keys;
    // The origin names a path above the given key. It affects only the reported origin; derivation
    // starts at the extended key itself.
    auto desc = MustParse("wpkh([d34db33f/84']" + XPRV_MASTER + "/0/*)", keys);
    ASSERT_TRUE(desc);
    EXPECT_TRUE(desc->IsRanged());
    const CExtendedKey root = TextToExtendedKey(XPRV_MASTER);
    for (int pos : {0, 1, 7}) {
        CExtendedKey a, b;
        // The expected key is derived by hand in two steps, first child 0 and then the position.
        ASSERT_TRUE(root.DeriveChild(a, 0));
        ASSERT_TRUE(a.DeriveChild(b, static_cast<unsigned>(pos)));
        const CPubKey pub = b.key.DerivePubKey();
        FlatSigningProvider out;
        EXPECT_EQ(ExpandToHex(*desc, pos, keys, out),
                  std::vector<std::string>{ScriptHex(ScriptForDestination(WitnessV0KeyHash(pub)))});
        const KeyOrigin& origin = out.m_origins.at(pub.ComputeKeyId()).second;
        // The origin's own 84' (0x80000054) comes first, then the descriptor's path and the
        // position, so position 7 reads 84'/0/7.
        EXPECT_EQ(origin.path, (std::vector<uint32_t>{0x80000054, 0, static_cast<uint32_t>(pos)}));

        FlatSigningProvider priv;
        // Returns the secret of the derived child, not that of the root, under the id of the
        // child's public key.
        desc->ExpandPrivateKeys(pos, keys, priv);
        ASSERT_EQ(priv.m_keys.size(), 1u);
        EXPECT_EQ(priv.m_keys.at(pub.ComputeKeyId()), b.key);
    }
    // Without the root key no private key is found.
    FlatSigningProvider none;
    // A missing secret shows up only as an absent entry, so callers have to look at what was
    // filled in.
    desc->ExpandPrivateKeys(0, EMPTY_SIGNING_PROVIDER, none);
    EXPECT_TRUE(none.m_keys.empty());
}

TEST_F(DescriptorTest, KindsAndOutputTypes)
{
    struct Case {
        std::string text;
        std::optional<OutputType> type;
        bool solvable;
        bool single;
    };
    const CScript p2wpkh = ScriptForDestination(WitnessV0KeyHash(CPubKey(HexToBytes(G))));
    // pk and bare multi have no output type, because no address form exists for them, and combo
    // has none because it yields several. sh takes its type from the content: P2SH_SEGWIT around
    // wpkh or wsh, LEGACY otherwise. raw gets its type from the script's shape, but stays
    // unsolvable even when that shape is known.
    const std::vector<Case> cases = {
        {"pk(" + G + ")", std::nullopt, true, true},
        {"pkh(" + G + ")", OutputType::LEGACY, true, true},
        {"wpkh(" + G + ")", OutputType::BECH32, true, true},
        {"combo(" + G + ")", std::nullopt, true, false},
        {"multi(1," + G + ")", std::nullopt, true, true},
        {"mweb(" + G + ")", OutputType::MWEB, true, true},
        {"sh(wpkh(" + G + "))", OutputType::P2SH_SEGWIT, true, true},
        {"sh(wsh(pk(" + G + ")))", OutputType::P2SH_SEGWIT, true, true},
        {"sh(pkh(" + G + "))", OutputType::LEGACY, true, true},
        {"sh(multi(1," + G + "))", OutputType::LEGACY, true, true},
        {"wsh(multi(1," + G + "))", OutputType::BECH32, true, true},
        {"raw(" + ScriptHex(p2wpkh) + ")", OutputType::BECH32, false, true},
        {"raw(6a00)", std::nullopt, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FlatSigningProvider keys;
        auto desc = MustParse(c.text, keys);
        ASSERT_TRUE(desc);
        EXPECT_EQ(desc->OutputTypeOf(), c.type);
        EXPECT_EQ(desc->HasSolvableScripts(), c.solvable);
        EXPECT_EQ(desc->IsSingleType(), c.single);
    }
}

// ---------------------------------------------------------------------------
// MWEB

TEST_F(DescriptorTest, MwebNeedsAScanSecret)
{
    FlatSigningProvider keys;
    auto desc = MustParse("mweb(" + G + ")", keys);
    ASSERT_TRUE(desc);
    // A marker output, so that a failing expansion can be seen to leave the list alone.
    std::vector<ScriptOrStealthAddress> outputs{ScriptOrStealthAddress(CScript() << OP_TRUE)};
    FlatSigningProvider out;
    // The text carries no secret: expansion fails and writes nothing.
    EXPECT_FALSE(desc->ExpandAt(0, keys, outputs, out));
    EXPECT_EQ(outputs.size(), 1u);
    EXPECT_TRUE(out.m_origins.empty());

    // A secret the curve refuses (the group order) fails the same way.
    SecretKey order(HexToBytes("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141"));
    // The secret is accepted here without complaint; it is refused only when the address is
    // computed during expansion.
    desc->SetMWEBScanSecret(order);
    EXPECT_FALSE(desc->ExpandAt(0, keys, outputs, out));
    EXPECT_TRUE(out.m_origins.empty());

    const SecretKey scan = ScanSecret(0x11);
    // A later call replaces the earlier secret, so the same descriptor can now expand.
    desc->SetMWEBScanSecret(scan);
    ASSERT_TRUE(desc->ExpandAt(0, keys, outputs, out));
    // The marker is gone: mweb replaces the list as pk does.
    ASSERT_EQ(outputs.size(), 1u);
    ASSERT_TRUE(outputs[0].HoldsStealthAddress());
    const CPubKey spend(HexToBytes(G));
    // The spend key and the scan secret together give the address, so the result must match the
    // one computed directly from the two.
    EXPECT_EQ(DestinationVariant(outputs[0].AsStealthAddress()), DestinationForKey(spend, OutputType::MWEB, scan));
    EXPECT_EQ(out.m_origins.size(), 1u);
    EXPECT_TRUE(out.m_scripts.empty());
    // The scan secret does not appear in the text, so it must be set again after a rendered
    // descriptor is parsed.
    EXPECT_EQ(desc->Render(), AppendDescriptorChecksum("mweb(" + G + ")"));
}

TEST_F(DescriptorTest, MwebRangedFromKeyCache)
{
    FlatSigningProvider keys;
    // The hardened 100' needs the private key, while the range below it is unhardened, so one
    // cached parent serves each position.
    auto desc = MustParse("mweb(" + XPRV_MASTER + "/100'/0/*)", keys);
    ASSERT_TRUE(desc);
    desc->SetMWEBScanSecret(ScanSecret(0x22));
    DescriptorKeyCache cache;
    std::vector<ScriptOrStealthAddress> a, b;
    FlatSigningProvider out;
    // The first expansion fills the cache with the help of the private key. The second gets its
    // keys from the cache alone and takes the scan secret from the descriptor.
    ASSERT_TRUE(desc->ExpandAt(3, keys, a, out, &cache));
    ASSERT_TRUE(desc->ExpandFromKeyCache(3, cache, b, out));
    EXPECT_EQ(a, b);
    EXPECT_TRUE(a.at(0).HoldsStealthAddress());
}

TEST_F(DescriptorTest, MwebInsideShOrWshFailsCleanly)
{
    // The parser accepts these texts; the failure comes at expansion, where sh and wsh need a
    // script to hash and mweb yields a stealth address.
    for (const std::string& text : std::vector<std::string>{"sh(mweb(" + G + "))", "wsh(mweb(" + G + "))", "sh(wsh(mweb(" + G + ")))"}) {
        SCOPED_TRACE(text);
        FlatSigningProvider keys;
        auto desc = MustParse(text, keys);
        ASSERT_TRUE(desc);
        // Set so that a missing scan secret cannot be the cause of the failure.
        desc->SetMWEBScanSecret(ScanSecret(0x33));
        std::vector<ScriptOrStealthAddress> outputs;
        FlatSigningProvider out;
        EXPECT_FALSE(desc->ExpandAt(0, keys, outputs, out));
        EXPECT_TRUE(outputs.empty());
        EXPECT_TRUE(out.m_origins.empty() && out.m_scripts.empty());
    }
}

// ---------------------------------------------------------------------------
// Inference

TEST_F(DescriptorTest, DeduceFromScripts)
{
    const CPubKey k(HexToBytes(G));
    const CPubKey k2(HexToBytes(G2));
    KeyOrigin origin;
    const unsigned char fpr[4] = {0xd3, 0x4d, 0xb3, 0x3f};
    std::memcpy(origin.fingerprint, fpr, 4);
    origin.path = {0x8000002c, 1};

    // Three levels of knowledge: nothing, the key with its origin, and both of these plus scripts.
    // The same script gives a more detailed descriptor as more is known.
    FlatSigningProvider empty;
    FlatSigningProvider known;
    known.m_pubkeys.emplace(k.ComputeKeyId(), k);
    known.m_origins.emplace(k.ComputeKeyId(), std::make_pair(k, origin));

    const CScript p2pkh = ScriptForDestination(PKHash(k));
    const CScript p2wpkh = ScriptForDestination(WitnessV0KeyHash(k));
    const CScript p2pk = PayToPubKeyScript(k);
    const CScript p2wsh_of_p2wpkh = ScriptForDestination(WitnessV0ScriptHashOf(p2wpkh));
    const CScript p2wsh_of_p2pk = ScriptForDestination(WitnessV0ScriptHashOf(p2pk));
    const CScript p2sh_of_p2wsh = ScriptForDestination(ScriptHash160(p2wsh_of_p2pk));
    // P2SH nested in P2SH, a form that descriptors do not allow.
    const CScript p2sh_of_p2sh = ScriptForDestination(ScriptHash160(ScriptForDestination(ScriptHash160(p2pk))));
    FlatSigningProvider scripts = known;
    for (const CScript& s : {p2wpkh, p2pk, p2wsh_of_p2pk, ScriptForDestination(ScriptHash160(p2pk))}) {
        // Witness scripts are filed by Hash160 as well. RIPEMD160 of the SHA256 in a P2WSH program
        // is that same value, so one map serves both kinds of script hash.
        scripts.m_scripts.emplace(ScriptId(ScriptHash160(s)), s);
    }
    // Five keys in a bare multisig, more than the parser accepts but still a script that deduction
    // must describe.
    std::vector<CPubKey> five;
    for (unsigned i = 1; i <= 5; ++i) five.push_back(KeyOf(i).DerivePubKey());
    const CScript multi5 = BareMultisigScript(1, five);
    std::string multi5_text = "multi(1";
    for (const CPubKey& p : five) multi5_text += "," + PubHex(p);
    multi5_text += ")";

    const std::string with_origin = "[d34db33f/44'/1]" + G;
    // A P2PKH or P2WPKH script holds only a hash, so without the public key the result falls back
    // to addr. A P2PK script shows its key, so pk works even with nothing known, and the origin is
    // added if there is one. Scripts with no address form that cannot be explained end as raw.
    const std::vector<std::tuple<CScript, const FlatSigningProvider*, std::string>> cases = {
        {p2pkh, &empty, "addr(" + FormatDestination(PKHash(k)) + ")"},
        {p2pkh, &known, "pkh(" + with_origin + ")"},
        {p2pk, &empty, "pk(" + G + ")"},
        {PayToPubKeyScript(k2), &known, "pk(" + G2 + ")"},
        {p2wpkh, &known, "wpkh(" + with_origin + ")"},
        {p2wpkh, &empty, "addr(" + FormatDestination(WitnessV0KeyHash(k)) + ")"},
        {ScriptForDestination(ScriptHash160(p2pk)), &empty,
         "addr(" + FormatDestination(ScriptHash160(p2pk)) + ")"},
        {ScriptForDestination(ScriptHash160(p2pk)), &scripts, "sh(pk(" + with_origin + "))"},
        {p2wsh_of_p2pk, &scripts, "wsh(pk(" + with_origin + "))"},
        {p2sh_of_p2wsh, &scripts, "sh(wsh(pk(" + with_origin + ")))"},
        // P2WPKH inside wsh and P2SH inside sh stay addresses
        {p2wsh_of_p2wpkh, &scripts,
         "wsh(addr(" + FormatDestination(WitnessV0KeyHash(k)) + "))"},
        {p2sh_of_p2sh, &scripts, "sh(addr(" + FormatDestination(ScriptHash160(p2pk)) + "))"},
        {multi5, &empty, multi5_text},
        {CScript(std::span<const unsigned char>(HexToBytes("6a020102"))), &empty, "raw(6a020102)"},
        {CScript() << OP_TRUE, &empty, "raw(51)"},
    };
    for (const auto& [script, provider, expected] : cases) {
        SCOPED_TRACE(expected);
        // The provider is held by pointer in the table, so all cases share the three objects above
        // without copies.
        auto desc = DeduceDescriptor(ScriptOrStealthAddress(script), *provider);
        ASSERT_TRUE(desc);
        EXPECT_EQ(desc->Render(), AppendDescriptorChecksum(expected));
    }

    // The deduced multisig keys all carry index 0, and its text does not parse back.
    std::string error;
    // Parsing limits a bare multisig to three keys while deduction does not, so a deduced text is
    // not sure to be accepted by ParseDescriptor.
    FlatSigningProvider keys;
    EXPECT_FALSE(ParseDescriptor(multi5_text, keys, error));
    EXPECT_EQ(error, "Cannot have 5 pubkeys in bare multisig; only at most 3 pubkeys");

    // Deduced descriptors expand back to the script.
    auto desc = DeduceDescriptor(ScriptOrStealthAddress(p2sh_of_p2wsh), scripts);
    std::vector<ScriptOrStealthAddress> outputs;
    FlatSigningProvider out;
    // The empty provider is enough: the key and the nesting were taken into the descriptor when it
    // was deduced.
    ASSERT_TRUE(desc->ExpandAt(0, EMPTY_SIGNING_PROVIDER, outputs, out));
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].AsScript(), p2sh_of_p2wsh);
}

TEST_F(DescriptorTest, DeduceFromStealthAddress)
{
    const CPubKey spend(HexToBytes(G));
    const SecretKey scan = ScanSecret(0x44);
    const DestinationVariant dest = DestinationForKey(spend, OutputType::MWEB, scan);
    // A reference into dest, which must therefore stay alive and unchanged for the rest of the
    // test.
    const StealthAddress& address = std::get<StealthAddress>(dest);

    FlatSigningProvider empty;
    auto desc = DeduceDescriptor(ScriptOrStealthAddress(address), empty);
    // The text names the spend key alone. The address also depends on the scan secret, which
    // cannot be recovered from it.
    EXPECT_EQ(desc->Render(), AppendDescriptorChecksum("mweb(" + G + ")"));
    EXPECT_EQ(desc->OutputTypeOf(), OutputType::MWEB);

    KeyOrigin origin;
    // Only the path is set, 0x80000064 being 100'. The fingerprint keeps its default and renders
    // as 00000000.
    origin.path = {0x80000064};
    FlatSigningProvider known;
    known.m_origins.emplace(spend.ComputeKeyId(), std::make_pair(spend, origin));
    desc = DeduceDescriptor(ScriptOrStealthAddress(address), known);
    EXPECT_EQ(desc->Render(), AppendDescriptorChecksum("mweb([00000000/100']" + G + ")"));

    // With the scan secret it expands back to the same address.
    std::vector<ScriptOrStealthAddress> outputs;
    FlatSigningProvider out;
    // A deduced descriptor starts without a scan secret, just like a parsed one, so it cannot
    // expand until one is set.
    EXPECT_FALSE(desc->ExpandAt(0, EMPTY_SIGNING_PROVIDER, outputs, out));
    desc->SetMWEBScanSecret(scan);
    ASSERT_TRUE(desc->ExpandAt(0, EMPTY_SIGNING_PROVIDER, outputs, out));
    // The same secret that made the address gives it back; a different one would yield another
    // address for the same spend key.
    EXPECT_EQ(outputs.at(0).AsStealthAddress(), address);
}
