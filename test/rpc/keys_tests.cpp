/*
 * Feeds fixed keys, addresses and descriptors to the RPC key helpers and compares exact results,
 * or exact error codes and messages. Keys made by KeyOf are one byte repeated 32 times, so runs
 * are repeatable and a key is known by its fill. The providers hold what the helpers look up, or
 * collect what they find on the way. Main chain parameters are selected before each test body,
 * since address texts are both written and read under them.
 */
#include <rpc/keys.h>

#include <chainparams.h>
#include <key.h>
#include <key_io.h>
#include <protocol.h>
#include <rpc/protocol.h>
#include <rpc/rpc_test_util.h>
#include <script/curve_contexts.h>
#include <script/descriptor.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct RPCKeysTest : public ::testing::Test {
    void SetUp() override { SelectChainParams("main"); }
};

// The 32 bytes must form a valid curve secret, so a fill of 0 is unusable. The compressed flag
// stays with the key and decides whether DerivePubKey gives the 33-byte or the 65-byte form of the
// same point.
CKey KeyOf(unsigned char fill, bool compressed)
{
    const std::vector<unsigned char> secret(32, fill);
    CKey key;
    key.Set(secret.begin(), secret.end(), compressed);
    return key;
}

std::string Hex(const CPubKey& key)
{
    return EncodeHex(key.data(), key.size());
}

// Answers every lookup with a key that is no point of the curve.
class BrokenKeyProvider : public SigningProvider
{
public:
    // Reports success although the 33 bytes it hands out, header 02 and an x coordinate of all
    // ones, decode to no point. The caller gets past its missing-key check and has to validate the
    // key itself.
    bool LookupPubKey(const KeyId&, CPubKey& pubkey) const override
    {
        pubkey = CPubKey(HexToBytes("02" + std::string(64, 'f')));
        return true;
    }
};

// Fills run from 1 to count, which avoids the zero secret and keeps the keys distinct. Keys(2,
// true) is thus the start of Keys(3, true); a count above 255 would wrap to fill 0.
std::vector<CPubKey> Keys(int count, bool compressed)
{
    std::vector<CPubKey> keys;
    for (int i = 0; i < count; ++i) keys.push_back(KeyOf(static_cast<unsigned char>(i + 1), compressed).DerivePubKey());
    return keys;
}

} // namespace

TEST_F(RPCKeysTest, PublicKeysFromHex)
{
    const CPubKey compressed = KeyOf(1, true).DerivePubKey();
    const CPubKey uncompressed = KeyOf(1, false).DerivePubKey();
    EXPECT_EQ(PubKeyFromHex(Hex(compressed)), compressed);
    EXPECT_EQ(PubKeyFromHex(Hex(uncompressed)), uncompressed);

    // The entries fail at different stages. "05" plus 64 digits has the right length of 66, so its
    // header alone can be the reason, while substr(1) leaves 65 digits, which make no whole bytes.
    for (const std::string& text : {
             "02" + std::string(64, 'f'),    // no point of the curve
             Hex(compressed).substr(2),      // 64 digits: the length differs from the first byte's
             Hex(compressed).substr(1),      // an odd number of digits
             "05" + Hex(compressed).substr(2), // no key header
             std::string(""),
             std::string("zz"),
         }) {
        ExpectRPCError([&] { PubKeyFromHex(text); }, RPC_INVALID_ADDRESS_OR_KEY, "Invalid public key: " + text);
    }
}

TEST_F(RPCKeysTest, PublicKeysBehindAddresses)
{
    FillableSigningProvider keystore;
    const CKey key = KeyOf(7, true);
    ASSERT_TRUE(keystore.AddPrivateKey(key));
    const CPubKey pub = key.DerivePubKey();

    const std::string key_hash = FormatDestination(PKHash(pub));
    const std::string witness = FormatDestination(WitnessV0KeyHash(pub));
    // The keystore knows the P2SH-wrapped witness script of every compressed key.
    const std::string wrapped = FormatDestination(ScriptHash160(ScriptForDestination(WitnessV0KeyHash(pub))));
    // An address holds only a hash, so the full key has to come from the keystore. Three address
    // types built on one key must lead back to that same key.
    for (const std::string& address : {key_hash, witness, wrapped}) {
        EXPECT_EQ(PubKeyFromWalletAddress(keystore, address), pub) << address;
    }

    const std::string unknown_key = FormatDestination(PKHash(KeyOf(8, true).DerivePubKey()));
    ExpectRPCError([&] { PubKeyFromWalletAddress(keystore, unknown_key); }, RPC_INVALID_ADDRESS_OR_KEY,
                   "no full public key for address " + unknown_key);
    // The keystore was not given this 1-of-1 script, so the script hash cannot be followed to a
    // key even though pub itself is known.
    const std::string other_script = FormatDestination(ScriptHash160(BareMultisigScript(1, {pub})));
    ExpectRPCError([&] { PubKeyFromWalletAddress(keystore, other_script); }, RPC_INVALID_ADDRESS_OR_KEY,
                   other_script + " does not refer to a key");
    ExpectRPCError([&] { PubKeyFromWalletAddress(keystore, "notanaddress"); }, RPC_INVALID_ADDRESS_OR_KEY,
                   "Invalid address: notanaddress");
    // Here the lookup succeeds and only the returned key is bad. That is blamed on the wallet's
    // content, hence an internal error instead of the code used for the caller's mistakes.
    ExpectRPCError([&] { PubKeyFromWalletAddress(BrokenKeyProvider(), key_hash); }, RPC_INTERNAL_ERROR,
                   "Wallet contains an invalid public key");
}

TEST_F(RPCKeysTest, MultisigDestinations)
{
    struct Case {
        int required;
        std::vector<CPubKey> keys;
        OutputType type;
        int code;            // 0 when built
        std::string message;
    };
    // A row that breaks several rules fixes the order of the checks: 0 required of 20 keys as MWEB
    // is reported for its type alone. The script sizes are 3 opcodes plus 34 bytes per compressed
    // key, a push byte and 33 key bytes: 16 keys give 3 + 16 * 34 = 547, above 520, and 15 keys
    // give 513, which fits.
    const std::vector<Case> cases{
        {2, Keys(3, true), OutputType::MWEB, RPC_INVALID_ADDRESS_OR_KEY,
         "MWEB address type not supported for multi-sig"},
        {0, Keys(20, true), OutputType::MWEB, RPC_INVALID_ADDRESS_OR_KEY,
         "MWEB address type not supported for multi-sig"},
        {0,
         {},
         OutputType::LEGACY,
         RPC_INVALID_PARAMETER,
         "a multisignature address must require at least one key to redeem"},
        {3, Keys(2, true), OutputType::BECH32, RPC_INVALID_PARAMETER,
         "not enough keys supplied (got 2 keys, but need at least 3 to redeem)"},
        {1, Keys(17, true), OutputType::BECH32, RPC_INVALID_PARAMETER,
         "Number of keys involved in the multisignature address creation > 16\nReduce the number"},
        {1, Keys(16, true), OutputType::LEGACY, RPC_INVALID_PARAMETER, "redeemScript exceeds size limit: 547 > 520"},
        {1, Keys(15, true), OutputType::LEGACY, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        FillableSigningProvider keystore;
        CScript script;
        if (c.code != 0) {
            ExpectRPCError([&] { BuildMultisigDestination(c.required, c.keys, c.type, keystore, script); }, c.code,
                           c.message);
            // The script is kept once it was made, also when it is refused.
            EXPECT_EQ(script.empty(), c.message.rfind("redeemScript", 0) != 0);
        } else {
            const DestinationVariant dest = BuildMultisigDestination(c.required, c.keys, c.type, keystore, script);
            EXPECT_EQ(script.size(), 513u);
            EXPECT_EQ(dest, DestinationVariant(ScriptHash160(script)));
            // The destination holds only a hash, and spending needs the script itself, so it has
            // to be stored as well.
            EXPECT_TRUE(keystore.HasScript(ScriptId(script)));
        }
    }

    // Witness destinations for compressed keys; any uncompressed key makes a legacy one.
    for (const OutputType type : {OutputType::BECH32, OutputType::P2SH_SEGWIT}) {
        FillableSigningProvider keystore;
        CScript script;
        const DestinationVariant witness = BuildMultisigDestination(2, Keys(2, true), type, keystore, script);
        EXPECT_EQ(witness, RegisterScriptDestination(keystore, script, type));
        // Rules out a silent fallback to the plain script hash, which P2SH_SEGWIT could hide
        // because it is a script hash too.
        EXPECT_NE(witness, DestinationVariant(ScriptHash160(script)));

        // Two compressed keys and an uncompressed one make a 2-of-3. Standard relay rules want
        // compressed keys in version 0 witness scripts, so one such key drops the requested type
        // for the whole script.
        std::vector<CPubKey> mixed = Keys(2, true);
        mixed.push_back(KeyOf(9, false).DerivePubKey());
        const DestinationVariant legacy = BuildMultisigDestination(2, mixed, type, keystore, script);
        EXPECT_EQ(legacy, DestinationVariant(ScriptHash160(script)));
        EXPECT_EQ(script, BareMultisigScript(2, mixed));
    }
}

TEST_F(RPCKeysTest, DestinationFlags)
{
    const CPubKey pub = KeyOf(3, true).DerivePubKey();
    const WitnessV0KeyHash key_hash(pub);
    const WitnessV0ScriptHash script_hash(uint256(std::vector<unsigned char>(32, 0xab)));
    // Only the first length bytes of program count: with length 3 the JSON shows 0102ff and
    // nothing of the remaining buffer.
    WitnessUnknown unknown;
    unknown.version = 2;
    unknown.length = 3;
    unknown.program[0] = 0x01;
    unknown.program[1] = 0x02;
    unknown.program[2] = 0xff;
    const StealthAddress stealth(PublicKey(pub.data()), PublicKey(KeyOf(4, true).DerivePubKey().data()));

    // The rows also fix which members are left out: an unknown witness version has no isscript,
    // and witness_version and witness_program appear just for witness destinations.
    const std::vector<std::pair<DestinationVariant, std::string>> cases{
        {CNoDestination(), "{}"},
        {PKHash(pub), "{\"isscript\":false,\"iswitness\":false,\"ismweb\":false}"},
        {ScriptHash(uint160(std::vector<unsigned char>(20, 1))),
         "{\"isscript\":true,\"iswitness\":false,\"ismweb\":false}"},
        {script_hash, "{\"isscript\":true,\"iswitness\":true,\"witness_version\":0,\"witness_program\":"
                      "\"abababababababababababababababababababababababababababababababab\",\"ismweb\":false}"},
        {key_hash, "{\"isscript\":false,\"iswitness\":true,\"witness_version\":0,\"witness_program\":\"" +
                       EncodeHex(key_hash.data(), 20) + "\",\"ismweb\":false}"},
        {unknown, "{\"iswitness\":true,\"witness_version\":2,\"witness_program\":\"0102ff\",\"ismweb\":false}"},
        {stealth, "{\"isscript\":false,\"iswitness\":false,\"ismweb\":true}"},
    };
    for (const auto& [dest, json] : cases) EXPECT_EQ(DestinationFlagsToJSON(dest).write(), json);
}

TEST_F(RPCKeysTest, ScriptsOfScanObjects)
{
    CExtendedKey master;
    const std::vector<unsigned char> seed(32, 0x11);
    master.SetFromSeed(seed.data(), seed.size());
    const std::string ranged = "wpkh(" + ExtendedPubKeyToText(master.PublicPart()) + "/0/*)";
    const std::string single = "pkh(" + Hex(KeyOf(5, true).DerivePubKey()) + ")";

    // Both ends of a range count: 5 means 0 to 5 and gives 6 scripts, [2,4] gives 3. Without a
    // range, or with null, positions 0 to 1000 are used, hence 1001. The descriptor without a
    // wildcard gives one script whatever the range says.
    const std::vector<std::pair<std::string, std::size_t>> cases{
        {"\"" + ranged + "\"", 1001},
        {"{\"desc\":\"" + ranged + "\",\"range\":5}", 6},
        {"{\"desc\":\"" + ranged + "\",\"range\":[2,4]}", 3},
        {"{\"desc\":\"" + ranged + "\",\"range\":null}", 1001},
        {"\"" + single + "\"", 1},
        {"{\"desc\":\"" + single + "\",\"range\":[5,9]}", 1},
    };
    for (const auto& [text, count] : cases) {
        SCOPED_TRACE(text);
        FlatSigningProvider provider;
        const std::vector<ScriptOrStealthAddress> scripts = ScriptsFromScanObject(JsonValue(text), provider);
        EXPECT_EQ(scripts.size(), count);
        // The keys met are kept in the provider.
        EXPECT_FALSE(provider.m_origins.empty());
    }

    // Position 3 of the ranged descriptor is the script it expands to there.
    FlatSigningProvider provider;
    const auto scripts = ScriptsFromScanObject(JsonValue("{\"desc\":\"" + ranged + "\",\"range\":[3,3]}"), provider);
    std::string error;
    FlatSigningProvider keys;
    // The reference is made by parsing and expanding directly, which shows that a range holds
    // absolute positions and not offsets.
    const auto descriptor = ParseDescriptor(ranged, keys, error);
    std::vector<ScriptOrStealthAddress> at3;
    FlatSigningProvider out;
    ASSERT_TRUE(descriptor->ExpandAt(3, keys, at3, out));
    EXPECT_EQ(scripts, at3);

    FlatSigningProvider unused;
    ExpectRPCError([&] { ScriptsFromScanObject(UniValue(5), unused); }, RPC_INVALID_PARAMETER,
                   "Scan object needs to be either a string or an object");
    ExpectRPCError([&] { ScriptsFromScanObject(JsonValue("{\"range\":5}"), unused); }, RPC_INVALID_PARAMETER,
                   "Descriptor needs to be provided in scan object");
    ExpectRPCError([&] { ScriptsFromScanObject(JsonValue("{\"desc\":\"" + ranged + "\",\"range\":[4,2]}"), unused); },
                   RPC_INVALID_PARAMETER, "Range specified as [begin,end] must not have begin after end");
    // A desc of the wrong type is refused by the JSON library and arrives as a runtime error
    // without an RPC code.
    ExpectRuntimeError([&] { ScriptsFromScanObject(JsonValue("{\"desc\":5}"), unused); },
                       "JSON value is not a string as expected");
    // The expected message is taken from the parser itself, so the check is that its text is
    // passed on unchanged, not how it is worded.
    std::string parse_error;
    FlatSigningProvider ignored;
    ASSERT_EQ(ParseDescriptor("nosuch(x)", ignored, parse_error), nullptr);
    ExpectRPCError([&] { ScriptsFromScanObject(UniValue("nosuch(x)"), unused); }, RPC_INVALID_ADDRESS_OR_KEY,
                   parse_error);
    // Hardened steps below an extended public key cannot be derived.
    const std::string hardened = "wpkh(" + ExtendedPubKeyToText(master.PublicPart()) + "/0h/*)";
    // Parsing has to succeed here, which proves that the refusal comes from the later derivation
    // step.
    std::string hardened_error;
    ASSERT_NE(ParseDescriptor(hardened, ignored, hardened_error), nullptr) << hardened_error;
    ExpectRPCError([&] { ScriptsFromScanObject(UniValue(hardened), unused); }, RPC_INVALID_ADDRESS_OR_KEY,
                   "Cannot derive script without private keys: '" + hardened + "'");
}

TEST_F(RPCKeysTest, ServiceFlagNames)
{
    EXPECT_EQ(ServiceFlagsToJSON(0).write(), "[]");
    EXPECT_EQ(ServiceFlagsToJSON(NODE_NETWORK | NODE_WITNESS).write(), "[\"NETWORK\",\"WITNESS\"]");
}
