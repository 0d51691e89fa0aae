/*
 * Checks the text forms of addresses, private keys and extended keys, and the holder that carries
 * either a script or a stealth address. The encoders and decoders read the globally selected chain
 * parameters, so every test that converts text picks a network first through a scope guard. Round
 * trips with random keys show that reading undoes writing, and fixed texts catch mistakes that
 * both directions would share. Refusal cases mostly build texts with a valid checksum, so that one
 * broken rule at a time causes the refusal.
 */
#include <base58.h>
#include <bech32.h>
#include <chainparams.h>
#include <util/system.h>
#include <key.h>
#include <key_io.h>
#include <script/curve_contexts.h>
#include <script/standard.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// Selects a network for the length of a scope. The destructor goes back to "main" and not to the
// network selected before, so nesting works as long as the outer scope is on "main", as it is
// throughout these tests.
class SelectChain
{
public:
    explicit SelectChain(const std::string& chain) { SelectChainParams(chain); }
    ~SelectChain() { SelectChainParams("main"); }
};

CKey NewKey(bool compressed)
{
    CKey key;
    key.GenerateRandom(compressed);
    return key;
}

StealthAddress NewStealthAddress()
{
    // Each half of a stealth address is a 33-byte compressed key read from a bare pointer. The
    // keys must be generated as compressed, because an uncompressed one has 65 bytes and another
    // leading byte.
    return StealthAddress(PublicKey(NewKey(true).DerivePubKey().data()), PublicKey(NewKey(true).DerivePubKey().data()));
}

// Gives one destination of each kind that has a text form. The order matters to the caller, which
// takes position 2 as the version 0 key hash and the last entry as the stealth address.
std::vector<DestinationVariant> AllKinds()
{
    const CPubKey pub = NewKey(true).DerivePubKey();
    WitnessUnknown v1;
    v1.version = 1;
    v1.length = 32;
    std::fill(v1.program, v1.program + 32, 0x5a);
    // The far end of the witness rules: 16 is the highest version and 2 bytes the shortest
    // program.
    WitnessUnknown v16;
    v16.version = 16;
    v16.length = 2;
    v16.program[0] = 0x01;
    v16.program[1] = 0x02;
    return {PKHash(pub), ScriptHash(uint160(std::vector<unsigned char>(20, 3))), WitnessV0KeyHash(pub),
            WitnessV0ScriptHash(uint256(std::vector<unsigned char>(32, 4))), v1, v16, NewStealthAddress()};
}
} // namespace

TEST(KeyIoTests, EveryKindOnEveryNetwork)
{
    const std::vector<DestinationVariant> dests = AllKinds();
    for (const std::string chain : {"main", "test", "regtest"}) {
        SCOPED_TRACE(chain);
        SelectChain select(chain);
        const auto params = CreateChainParams(g_options, chain);
        for (const DestinationVariant& dest : dests) {
            const std::string text = FormatDestination(dest);
            ASSERT_FALSE(text.empty()) << dest.index();
            EXPECT_TRUE(ParseDestination(text) == dest) << text;
            EXPECT_TRUE(IsValidAddressText(text));
            // The variant with explicit parameters must agree with the one that reads the global
            // selection.
            EXPECT_EQ(FormatDestinationFor(dest, *params), text);
        }
        const std::string stealth = FormatDestination(dests.back());
        // The length follows from the encoding. Two 33-byte keys are 528 bits, which take 106
        // characters of 5 bits; add one leading value, the separator and 6 checksum characters for
        // 114. The prefix "tvrmweb" brings that to 121 and "tmweb" to 119. Both exceed the 90
        // characters BIP 173 allows, so a decoder that kept that limit would refuse them.
        EXPECT_EQ(stealth.size(), chain == "main" ? 121u : 119u);
        EXPECT_EQ(stealth.substr(0, chain == "main" ? 8 : 6), chain == "main" ? "tvrmweb1" : "tmweb1");
        EXPECT_EQ(FormatDestination(dests[2]).substr(0, chain == "main" ? 4 : chain == "test" ? 5 : 5),
                  chain == "main" ? "tvr1" : chain == "test" ? "ttvr1" : "rtvr1");
    }
    // Texts of one network are not addresses of another (test and regtest share Base58 prefixes).
    SelectChain select("main");
    const auto test = CreateChainParams(g_options, "test");
    // The texts are written under "main" and read with the parameters passed in, so the check does
    // not depend on the global selection matching the reader.
    for (const DestinationVariant& dest : dests) {
        EXPECT_FALSE(IsValidAddressTextFor(FormatDestination(dest), *test)) << FormatDestination(dest);
    }
}

// Known answers for the public key of secret 1 (G) and of secret 2 (2G). The texts were
// computed apart from the library, by a small Python model written from the published
// definitions: hash160 (hashlib's SHA-256 and RIPEMD-160), Base58Check, the BIP 173 and
// BIP 350 reference Bech32/Bech32m checksums, and this coin's prefixes and human-readable
// parts as the chain parameters give them. The model reproduces BIP 173's key hash of G
// (751e76e8...) and its P2WSH program for <G> OP_CHECKSIG (1863143c...), and, under "bc"
// and "tb", the published BIP 173/350 addresses of those programs and of G as a v1 key.
TEST(KeyIoTests, KnownAnswerAddresses)
{
    const std::vector<unsigned char> g =
        HexToBytes("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
    const std::vector<unsigned char> g_uncompressed = HexToBytes(
        "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
        "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8");
    const std::vector<unsigned char> g2 =
        HexToBytes("02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5");
    const CPubKey pub(g);
    // P2SH-wrapped P2WPKH script, and the P2WSH script <G> OP_CHECKSIG.
    std::vector<unsigned char> wrapped = HexToBytes("0014751e76e8199196d454941c45d1b3a323f1433bd6");
    std::vector<unsigned char> p2pk{0x21};
    p2pk.insert(p2pk.end(), g.begin(), g.end());
    p2pk.push_back(0xac);
    WitnessUnknown v1;
    v1.version = 1;
    v1.length = 32;
    // Skips the leading parity byte, since a version 1 program holds just the 32-byte x
    // coordinate.
    std::copy(g.begin() + 1, g.end(), v1.program);
    WitnessUnknown v16;
    v16.version = 16;
    v16.length = 2;
    v16.program[0] = 0x01;
    v16.program[1] = 0x02;

    // The order must match the list of texts for each network below, because the two are compared
    // by position.
    const std::vector<DestinationVariant> dests = {
        PKHash(pub),
        ScriptHash(ScriptId(CScript(wrapped.begin(), wrapped.end()))),
        WitnessV0KeyHash(pub),
        WitnessV0ScriptHash(uint256(std::vector<unsigned char>(
            HexToBytes("1863143c14c5166804bd19203356da136c985678cd4d27a1b8c6329604903262")))),
        v1,
        v16,
        StealthAddress(PublicKey(g), PublicKey(g2)),
    };
    // The test and regtest rows share their two Base58 texts and their stealth text, as those
    // prefixes are the same on both. Only the witness addresses differ, through "ttvr" and "rtvr".
    const struct {
        const char* chain;
        std::vector<std::string> texts;
    } networks[] = {
        {"main",
         {"GsrnxPWr46vw3DdNB96kjk2ffnVLjqHJLc", "Gb5Eb8cPZJnRhVy8zxo2UEmJQvsRoWoLHx",
          "tvr1qw508d6qejxtdg4y5r3zarvary0c5xw7k8lhhzs",
          "tvr1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3quumk2g",
          "tvr1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqxjxl5k", "tvr1sqypqpnyt4w",
          "tvrmweb1qqfumuen7l8wthtz45p3ftn58pvrs9xlumvkuu2xet8egzkcklqtesqkxq3legs0d04knq32qd62uqlxct3mcujuvau7202avpxu4"
          "cuy7u55nqmx9"}},
        {"test",
         {"Tjz5YKZdDySb7vPhqU6Mq8NufQSowbLGS9", "TTCXB4fAjBJ5nCjUfHndZd7YQYptzCNieB",
          "ttvr1qw508d6qejxtdg4y5r3zarvary0c5xw7ksd5736",
          "ttvr1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3qhnlg4a",
          "ttvr1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqdazptr", "ttvr1sqypq4vazgg",
          "tmweb1qqfumuen7l8wthtz45p3ftn58pvrs9xlumvkuu2xet8egzkcklqtesqkxq3legs0d04knq32qd62uqlxct3mcujuvau7202avpxu4cu"
          "y7u57hv3x9"}},
        {"regtest",
         {"Tjz5YKZdDySb7vPhqU6Mq8NufQSowbLGS9", "TTCXB4fAjBJ5nCjUfHndZd7YQYptzCNieB",
          "rtvr1qw508d6qejxtdg4y5r3zarvary0c5xw7k4p4ypy",
          "rtvr1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3qd2rss4",
          "rtvr1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqhy7ewt", "rtvr1sqypqpnwfeu",
          "tmweb1qqfumuen7l8wthtz45p3ftn58pvrs9xlumvkuu2xet8egzkcklqtesqkxq3legs0d04knq32qd62uqlxct3mcujuvau7202avpxu4cu"
          "y7u57hv3x9"}},
    };
    for (const auto& net : networks) {
        SCOPED_TRACE(net.chain);
        SelectChain select(net.chain);
        // Stops the test before the loop if a kind was added to one list and not the other, which
        // would otherwise read past the end of the texts.
        ASSERT_EQ(net.texts.size(), dests.size());
        for (size_t i = 0; i < dests.size(); ++i) {
            EXPECT_EQ(FormatDestination(dests[i]), net.texts[i]) << i;
            EXPECT_TRUE(ParseDestination(net.texts[i]) == dests[i]) << net.texts[i];
        }
    }
    SelectChain select("main");
    // The hash covers the serialized key, so the same point written in 65 bytes has a different
    // address from its 33-byte form in the table.
    EXPECT_EQ(FormatDestination(PKHash(CPubKey(g_uncompressed))), "GvTtyL2J1275pGgLHR8Yg7fjGRaVm2eJdo");
    // Texts written with the first script prefix (5 on the main network) read as the same hash.
    EXPECT_TRUE(ParseDestination("3JvL6Ymt8MVWiCNHC7oWU6nLeHNJKLZGLN") == dests[1]);
}

TEST(KeyIoTests, ScriptHashPrefixes)
{
    SelectChain select("main");
    const auto& params = GetChainParams();
    const ScriptHash sh(uint160(std::vector<unsigned char>(20, 9)));
    // There are two prefixes for script hashes. Writing uses the second one, and reading accepts
    // both, so an address read in the first form comes out in a different text when written again.
    const std::string written = FormatDestination(sh);
    std::vector<unsigned char> payload = params.Base58PrefixBytes(Base58Prefix::ScriptHash2);
    payload.insert(payload.end(), sh.begin(), sh.end());
    EXPECT_EQ(written, Base58CheckEncode(payload));
    std::vector<unsigned char> first = params.Base58PrefixBytes(Base58Prefix::ScriptHash);
    first.insert(first.end(), sh.begin(), sh.end());
    EXPECT_TRUE(ParseDestination(Base58CheckEncode(first)) == DestinationVariant(sh));
    // A prefix of no address kind.
    std::vector<unsigned char> other{0x77};
    // The text gets a correct checksum, so the refusal can come only from the unknown prefix byte.
    other.insert(other.end(), sh.begin(), sh.end());
    EXPECT_FALSE(IsValidAddressText(Base58CheckEncode(other)));
}

TEST(KeyIoTests, WitnessAddressRules)
{
    SelectChain select("main");
    const std::string hrp = GetChainParams().Bech32HRP();
    // Builds witness texts by hand, so that combinations FormatDestination would not write can be
    // tried. The version goes in front as a single 5-bit value, and the program is regrouped from
    // 8 to 5 bits with padding and appended after it.
    auto encode = [&](Encoding enc, unsigned char version, const std::vector<unsigned char>& program) {
        std::vector<unsigned char> values{version};
        ConvertBits<8, 5, true>(values, program);
        return Bech32Encode(enc, hrp, values);
    };
    const std::vector<unsigned char> p20(20, 1), p21(21, 1), p32(32, 1), p40(40, 1), p41(41, 1);
    // The checksum kind is tied to the version: version 0 takes Bech32 and later versions take
    // Bech32m. These four lines try both kinds with each, using valid program lengths so that
    // nothing else can cause a refusal.
    EXPECT_TRUE(IsValidAddressText(encode(Encoding::BECH32, 0, p20)));
    EXPECT_FALSE(IsValidAddressText(encode(Encoding::BECH32M, 0, p20)));
    EXPECT_FALSE(IsValidAddressText(encode(Encoding::BECH32, 1, p32)));
    EXPECT_TRUE(IsValidAddressText(encode(Encoding::BECH32M, 1, p32)));
    // Version 0 allows programs of 20 or 32 bytes and no other length. Later versions allow 2 to
    // 40 bytes, so 40 passes below and 41 does not, and version 17 lies above the highest version
    // of 16.
    EXPECT_FALSE(IsValidAddressText(encode(Encoding::BECH32, 0, p21)));
    EXPECT_TRUE(std::holds_alternative<WitnessUnknown>(ParseDestination(encode(Encoding::BECH32M, 2, p40))));
    EXPECT_FALSE(IsValidAddressText(encode(Encoding::BECH32M, 2, p41)));
    EXPECT_FALSE(IsValidAddressText(encode(Encoding::BECH32M, 17, p32)));
    EXPECT_FALSE(IsValidAddressText(""));

    // Version 0 has destination types of its own, so an unknown-witness value with that version is
    // refused even at a length of 20. The formatter answers a destination it cannot write with an
    // empty text, and callers have to check for that.
    WitnessUnknown v0;
    v0.version = 0;
    v0.length = 20;
    EXPECT_EQ(FormatDestination(v0), "");
    WitnessUnknown v41;
    // The version is valid here, so the length of 41, one above the limit, is what makes the text
    // empty.
    v41.version = 1;
    v41.length = 41;
    EXPECT_EQ(FormatDestination(v41), "");
    EXPECT_EQ(FormatDestination(CNoDestination()), "");
}

TEST(KeyIoTests, StealthAddressForms)
{
    SelectChain select("main");
    const std::string mweb_hrp = GetChainParams().MWEBHRP();
    const StealthAddress address = NewStealthAddress();
    const std::vector<unsigned char> bytes = address.WriteTo();
    // Leaves the checksum kind, the prefix, the first value and the data open, so that each check
    // below can change one of them and keep the rest valid.
    auto encode = [&](Encoding enc, const std::string& hrp, unsigned char first, const std::vector<unsigned char>& data) {
        std::vector<unsigned char> values{first};
        ConvertBits<8, 5, true>(values, data);
        return Bech32Encode(enc, hrp, values);
    };
    const std::string text = encode(Encoding::BECH32, mweb_hrp, 0, bytes);
    ASSERT_EQ(text.size(), 121u);
    EXPECT_TRUE(ParseDestination(text) == DestinationVariant(address));
    // Two different texts can therefore name the same address. Compare parsed destinations rather
    // than strings when looking for duplicates.
    EXPECT_TRUE(ParseDestination(encode(Encoding::BECH32, mweb_hrp, 7, bytes)) == DestinationVariant(address))
        << "the first value is not checked";
    // Stealth addresses use the older Bech32 checksum, unlike version 1 and later witness
    // addresses. The same data with a Bech32m checksum is refused.
    EXPECT_FALSE(IsValidAddressText(encode(Encoding::BECH32M, mweb_hrp, 0, bytes)));
    EXPECT_FALSE(IsValidAddressText(encode(Encoding::BECH32, "tmweb", 0, bytes)));
    // A stealth address is exactly 66 bytes, two keys of 33. One byte fewer and one byte more are
    // both refused, so trailing data is not silently cut off.
    std::vector<unsigned char> b65(bytes.begin(), bytes.end() - 1), b67 = bytes;
    b67.push_back(2);
    EXPECT_FALSE(IsValidAddressText(encode(Encoding::BECH32, mweb_hrp, 0, b65)));
    EXPECT_FALSE(IsValidAddressText(encode(Encoding::BECH32, mweb_hrp, 0, b67)));
}

TEST(KeyIoTests, WalletImportFormat)
{
    SelectChain select("main");
    for (bool compressed : {true, false}) {
        const CKey key = NewKey(compressed);
        const std::string wif = KeyToWif(key);
        const CKey back = KeyFromWif(wif);
        ASSERT_TRUE(back.IsValid());
        EXPECT_EQ(back, key);
        // The flag has to survive the round trip, because it decides which public key form, and so
        // which address, the secret leads to.
        EXPECT_EQ(back.IsCompressed(), compressed);
    }
    // A byte other than 0x01 after the secret, and a foreign prefix, are refused.
    const CKey key = NewKey(true);
    // Builds the decoded form by hand: the network prefix, the 32 secret bytes, and one closing
    // byte that marks a compressed key.
    std::vector<unsigned char> payload = GetChainParams().Base58PrefixBytes(Base58Prefix::SecretKey);
    payload.insert(payload.end(), key.begin(), key.end());
    payload.push_back(0x02);
    EXPECT_FALSE(KeyFromWif(Base58CheckEncode(payload)).IsValid());
    // The same payload with the right marker is accepted, which shows that the marker alone caused
    // the refusal above.
    payload.back() = 0x01;
    EXPECT_TRUE(KeyFromWif(Base58CheckEncode(payload)).IsValid());
    // Flips the lowest bit of the prefix. The checksum is computed again over the changed bytes,
    // so the wrong prefix is the only thing left to refuse.
    payload[0] ^= 1;
    EXPECT_FALSE(KeyFromWif(Base58CheckEncode(payload)).IsValid());
    {
        // Each network reads its own texts and no other's.
        SelectChain test("test");
        const std::string test_wif = KeyToWif(key);
        const CKey test_back = KeyFromWif(test_wif);
        ASSERT_TRUE(test_back.IsValid());
        EXPECT_EQ(test_back, key);
        // Switches back before the guard's scope ends, since the text written for the test network
        // now has to be read under "main". The guard's destructor then selects "main" once more,
        // which changes nothing.
        SelectChainParams("main");
        EXPECT_NE(KeyToWif(key), test_wif);
        EXPECT_FALSE(KeyFromWif(test_wif).IsValid());
    }
    EXPECT_FALSE(KeyFromWif("").IsValid());

    // Known answers for secret 1, computed apart from the library by the model described at
    // KnownAnswerAddresses (Base58Check of the prefix, the 32 bytes and 0x01 when compressed).
    std::vector<unsigned char> one(32, 0);
    // The secret is a big-endian number, so setting the last of the 32 bytes gives the value 1.
    one.back() = 1;
    CKey k1c, k1u;
    k1c.Set(one.begin(), one.end(), true);
    k1u.Set(one.begin(), one.end(), false);
    EXPECT_EQ(KeyToWif(k1c), "RZFfunpL4X5pkuCWoaXF9thrK8MHaU1g2LQdtQWiWS79kT3T8GCa");
    EXPECT_EQ(KeyToWif(k1u), "6ZgaHVWJTdGbPBU5VE2sLEXZ1wECuttMd6ksVsBp1n7NvQVHraN");
    EXPECT_EQ(KeyFromWif("RZFfunpL4X5pkuCWoaXF9thrK8MHaU1g2LQdtQWiWS79kT3T8GCa"), k1c);
    // The same key gives another text once the network changes, because the prefix comes from the
    // selected parameters and is not stored in the key.
    SelectChain test("test");
    EXPECT_EQ(KeyToWif(k1c), "VYuhM9YcnfpY4sZFjdBMebG12rmu7mLJRGE9zfsGmMTNMPU8232D");
}

TEST(KeyIoTests, ExtendedKeyTexts)
{
    SelectChain select("main");
    // BIP 32 test vector 1: the master key and its hardened child m/0H.
    const std::string xprv =
        "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi";
    const std::string xpub =
        "xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8";
    const std::string child_xprv =
        "xprv9uHRZZhk6KAJC1avXpDAp4MDc3sQKNxDiPvvkX8Br5ngLNv1TxvUxt4cV1rGL5hj6KCesnDYUhd7oWgT11eZG7XnxHrnYeSvkzY7d2bhkJ7";
    const std::string child_xpub =
        "xpub68Gmy5EdvgibQVfPdqkBBCHxA5htiqg55crXYuXoQRKfDBFA1WEjWgP6LHhwBZeNK1VTsfTFUHCdrfp1bgwQ9xv5ski8PX9rL2dZXvgGDnw";
    // The fixed texts pin down more than the key itself: depth, parent fingerprint, child number
    // and chain code are all part of them, and writing the key again must reproduce each
    // character.
    const CExtendedKey key = TextToExtendedKey(xprv);
    ASSERT_TRUE(key.key.IsValid());
    EXPECT_EQ(ExtendedKeyToText(key), xprv);
    EXPECT_EQ(ExtendedPubKeyToText(key.PublicPart()), xpub);
    const CExtendedPubKey pub = TextToExtendedPubKey(xpub);
    ASSERT_TRUE(pub.pubkey.IsValid());
    EXPECT_EQ(pub, key.PublicPart());
    // Below the master, the parent fingerprint and the child number are set.
    CExtendedKey child;
    // The top bit marks a hardened child, so 0x80000000 is index 0 in hardened form. Deriving it
    // needs the private key, which is why the step starts from the private side and the public
    // text is taken from the result.
    ASSERT_TRUE(key.DeriveChild(child, 0x80000000));
    EXPECT_EQ(ExtendedKeyToText(child), child_xprv);
    EXPECT_EQ(ExtendedPubKeyToText(child.PublicPart()), child_xpub);
    EXPECT_EQ(TextToExtendedKey(child_xprv), child);
    EXPECT_EQ(TextToExtendedPubKey(child_xpub), child.PublicPart());

    // BIP 32 test vector 5, all 16 invalid keys: neither decoder yields a key, each gives
    // its empty result.
    const char* const invalid[] = {
        // public version with private key data; private version with public key data
        "xpub661MyMwAqRbcEYS8w7XLSVeEsBXy79zSzH1J8vCdxAZningWLdN3zgtU6LBpB85b3D2yc8sfvZU521AAwdZafEz7mnzBBsz4wKY5fTtTQBm",
        "xprv9s21ZrQH143K24Mfq5zL5MhWK9hUhhGbd45hLXo2Pq2oqzMMo63oStZzFGTQQD3dC4H2D5GBj7vWvSQaaBv5cxi9gafk7NF3pnBju6dwKvH",
        // key prefix byte 04, then 01
        "xpub661MyMwAqRbcEYS8w7XLSVeEsBXy79zSzH1J8vCdxAZningWLdN3zgtU6Txnt3siSujt9RCVYsx4qHZGc62TG4McvMGcAUjeuwZdduYEvFn",
        "xprv9s21ZrQH143K24Mfq5zL5MhWK9hUhhGbd45hLXo2Pq2oqzMMo63oStZzFGpWnsj83BHtEy5Zt8CcDr1UiRXuWCmTQLxEK9vbz5gPstX92JQ",
        "xpub661MyMwAqRbcEYS8w7XLSVeEsBXy79zSzH1J8vCdxAZningWLdN3zgtU6N8ZMMXctdiCjxTNq964yKkwrkBJJwpzZS4HS2fxvyYUA4q2Xe4",
        "xprv9s21ZrQH143K24Mfq5zL5MhWK9hUhhGbd45hLXo2Pq2oqzMMo63oStZzFAzHGBP2UuGCqWLTAPLcMtD9y5gkZ6Eq3Rjuahrv17fEQ3Qen6J",
        // depth 0 with a parent fingerprint, then with a child number
        "xprv9s2SPatNQ9Vc6GTbVMFPFo7jsaZySyzk7L8n2uqKXJen3KUmvQNTuLh3fhZMBoG3G4ZW1N2kZuHEPY53qmbZzCHshoQnNf4GvELZfqTUrcv",
        "xpub661no6RGEX3uJkY4bNnPcw4URcQTrSibUZ4NqJEw5eBkv7ovTwgiT91XX27VbEXGENhYRCf7hyEbWrR3FewATdCEebj6znwMfQkhRYHRLpJ",
        "xprv9s21ZrQH4r4TsiLvyLXqM9P7k1K3EYhA1kkD6xuquB5i39AU8KF42acDyL3qsDbU9NmZn6MsGSUYZEsuoePmjzsB3eFKSUEh3Gu1N3cqVUN",
        "xpub661MyMwAuDcm6CRQ5N4qiHKrJ39Xe1R1NyfouMKTTWcguwVcfrZJaNvhpebzGerh7gucBvzEQWRugZDuDXjNDRmXzSZe4c7mnTK97pTvGS8",
        // unknown version
        "DMwo58pR1QLEFihHiXPVykYB6fJmsTeHvyTp7hRThAtCX8CvYzgPcn8XnmdfHGMQzT7ayAmfo4z3gY5KfbrZWZ6St24UVf2Qgo6oujFktLHdHY4",
        "DMwo58pR1QLEFihHiXPVykYB6fJmsTeHvyTp7hRThAtCX8CvYzgPcn8XnmdfHPmHJiEDXkTiJTVV9rHEBUem2mwVbbNfvT2MTcAqj3nesx8uBf9",
        // private key 0, then n
        "xprv9s21ZrQH143K24Mfq5zL5MhWK9hUhhGbd45hLXo2Pq2oqzMMo63oStZzF93Y5wvzdUayhgkkFoicQZcP3y52uPPxFnfoLZB21Teqt1VvEHx",
        "xprv9s21ZrQH143K24Mfq5zL5MhWK9hUhhGbd45hLXo2Pq2oqzMMo63oStZzFAzHGBP2UuGCqWLTAPLcMtD5SDKr24z3aiUvKr9bJpdrcLg1y3G",
        // public key 02 00..07, off the curve
        "xpub661MyMwAqRbcEYS8w7XLSVeEsBXy79zSzH1J8vCdxAZningWLdN3zgtU6Q5JXayek4PRsn35jii4veMimro1xefsM58PgBMrvdYre8QyULY",
        // bad checksum
        "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHL",
    };
    // Both decoders are given every text, including those of the other type. Comparing with a
    // default object goes further than the validity check: it shows that no chain code, depth or
    // child number from a rejected text is left in the result.
    for (const char* text : invalid) {
        const CExtendedKey k = TextToExtendedKey(text);
        EXPECT_FALSE(k.key.IsValid()) << text;
        EXPECT_EQ(k, CExtendedKey()) << text;
        const CExtendedPubKey p = TextToExtendedPubKey(text);
        EXPECT_FALSE(p.pubkey.IsValid()) << text;
        EXPECT_EQ(p, CExtendedPubKey()) << text;
    }

    // Another network's prefixes.
    SelectChainParams("test");
    // The texts are well formed, and what fails is the version prefix of the selected network. The
    // key decoded earlier still holds its value and is written with "tprv" below, since it does
    // not remember the network it was read on.
    EXPECT_FALSE(TextToExtendedKey(xprv).key.IsValid());
    EXPECT_FALSE(TextToExtendedPubKey(xpub).pubkey.IsValid());
    EXPECT_EQ(ExtendedKeyToText(key).substr(0, 4), "tprv");
}

TEST(KeyIoTests, ScriptOrStealthAddressHolder)
{
    SelectChain select("main");
    // A default holder counts as an empty script and not as a stealth address, and its text is
    // empty.
    const ScriptOrStealthAddress empty;
    EXPECT_FALSE(empty.HoldsStealthAddress());
    EXPECT_TRUE(empty.AsScript().empty());
    EXPECT_EQ(empty.ToText(), "");
    const CPubKey pub = NewKey(true).DerivePubKey();
    const ScriptOrStealthAddress multisig(BareMultisigScript(1, {pub}));
    // Bare multisig has no address, so the text falls back to the script in hex: 51 is the opcode
    // for one required signature and 21 is the push of a 33-byte key.
    EXPECT_EQ(multisig.ToText().substr(0, 4), "5121");
    const StealthAddress address = NewStealthAddress();
    // A holder made from a destination keeps a stealth address as it is and turns other kinds into
    // their scripts, as the P2PKH case below shows. Its text is the address in both cases, and
    // ToDestination leads back to the same stealth address.
    const ScriptOrStealthAddress from_dest{DestinationVariant(address)};
    ASSERT_TRUE(from_dest.HoldsStealthAddress());
    EXPECT_EQ(from_dest.ToText(), FormatDestination(address));
    DestinationVariant dest;
    ASSERT_TRUE(from_dest.ToDestination(dest));
    EXPECT_TRUE(dest == DestinationVariant(address));
    const ScriptOrStealthAddress p2pkh{DestinationVariant(PKHash(pub))};
    EXPECT_FALSE(p2pkh.HoldsStealthAddress());
    EXPECT_EQ(p2pkh.AsScript(), ScriptForDestination(PKHash(pub)));
    EXPECT_EQ(p2pkh.ToText(), FormatDestination(PKHash(pub)));
    // Having no destination gives an empty script, the same content as a default holder.
    EXPECT_TRUE(ScriptOrStealthAddress(DestinationVariant(CNoDestination())).AsScript().empty());
}
