/*
 * Checks the import side of the wallet RPC interface on two levels. The first tests call the
 * request readers directly: JSON text goes in, and the tests examine the returned warnings, the
 * filled containers or the thrown RPC error. The later tests send whole importmulti and
 * importdescriptors calls to wallets on a test chain, compare the JSON answer, and then look in
 * the wallet for what was stored or found by the rescan. Answers are mostly compared as serialized
 * text, so field order and exact wording count. Warnings from the readers are flattened into one
 * string with a bar after each, which lets expectations be built by concatenation.
 */
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <script/descriptor.h>
#include <support/signing_context.h>
#include <util/strencodings.h>
#include <wallet/rpcimport.h>
#include <wallet/scan.h>

#include "rpc_import_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace wallet_rpc_test;

namespace {

// Scripts are written into requests as raw hex of their serialized bytes, the form that
// scriptPubKey, redeemscript and witnessscript take.
std::string Hex(const CScript& script)
{
    return EncodeHex(script.data(), script.size());
}

std::string Hex(const CPubKey& pubkey)
{
    return EncodeHex(pubkey.data(), pubkey.size());
}

// Joins the warnings in the order they were returned, so a comparison checks order as well as
// content. The bar follows the last warning too; an empty list gives an empty string, which is how
// the tests state that nothing was warned about.
std::string WarningsText(const UniValue& warnings)
{
    std::string text;
    for (const UniValue& warning : warnings.getValues()) text += warning.get_str() + "|";
    return text;
}

// MISSING and ALL are the two complaints about the watchonly flag. MISSING answers a request that
// omits the flag without giving the needed private keys; ALL answers one that sets it although
// none is missing. Both end in the bar that WarningsText adds, so code comparing with raw JSON has
// to cut off the last character.
const std::string MISSING = "Some private keys are missing, outputs will be considered watchonly. If this is "
                            "intentional, specify the watchonly flag.|";
const std::string ALL = "All private keys are provided, outputs will be considered spendable. If this is "
                        "intentional, do not specify the watchonly flag.|";
// The reason is placed before the fixed ending, so callers pass it without a final period.
std::string NonSolvable(const std::string& reason)
{
    return "Importing as non-solvable: " + reason +
           ". If this is intentional, don't provide any keys, pubkeys, witnessscript, or redeemscript.|";
}
// The warning names the key by its id, not by the public key the request contained. The id's bytes
// are written in stored order, without the reversal used when displaying block and transaction
// hashes.
std::string IgnoredPubKey(const CPubKey& pubkey)
{
    const KeyId id = pubkey.ComputeKeyId();
    return "Ignoring public key \"" + EncodeHex(id.begin(), id.size()) + "\" as it doesn't appear inside P2PKH or P2WPKH.|";
}

// ---- Times

TEST(ImportTimestampTest, NumbersAndNowOnly)
{
    const int64_t now = 1600000000;
    // Integers come back unchanged over the whole range: -7 is not raised to zero, and the largest
    // 64-bit value is not cut down.
    const std::vector<std::pair<std::string, int64_t>> accepted = {
        {R"({"timestamp": 5})", 5}, {R"({"timestamp": 0})", 0}, {R"({"timestamp": -7})", -7},
        {R"({"timestamp": "now"})", now}, {R"({"timestamp": 9223372036854775807})", INT64_MAX}};
    for (const auto& [text, expected] : accepted) EXPECT_EQ(ReadImportTimestamp(JsonValue(text), now), expected);

    // A string other than "now" is reported by its type and not by its content, so "Now" and "NOW"
    // both end in "got type string". An explicit null counts as a wrong type, not as a missing
    // field.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {R"({"timestamp": "Now"})", "string"}, {R"({"timestamp": "NOW"})", "string"},
        {R"({"timestamp": true})", "bool"},    {R"({"timestamp": null})", "null"},
        {R"({"timestamp": {}})", "object"},    {R"({"timestamp": []})", "array"}};
    for (const auto& [text, type] : refused) {
        ExpectRPCError([&] { ReadImportTimestamp(JsonValue(text), now); }, RPC_TYPE_ERROR,
                       "Expected number or \"now\" timestamp value for key. got type " + type);
    }
    // Values that are not objects, such as 5 or an empty array, get the same answer as an object
    // without the field, so a caller need not check the shape first.
    for (const char* text : {"{}", "5", "[]", R"({"time": 5})"}) {
        ExpectRPCError([&] { ReadImportTimestamp(JsonValue(text), now); }, RPC_TYPE_ERROR,
                       "Missing required timestamp field for key");
    }
    // A fraction passes the number check but cannot be read as an integer. The failure is then a
    // plain runtime error, not an RPC error with a type message.
    EXPECT_THROW(ReadImportTimestamp(JsonValue(R"({"timestamp": 1.5})"), now), std::runtime_error);
}

// Covers the step after a rescan that began later than wanted: successes whose timestamp lies
// before the scanned time become errors, while results that had already failed keep their own
// error.
TEST(ImportTimestampTest, UnscannedRequestsAreReplacedButErrorsStay)
{
    const UniValue requests = JsonValue(
        R"([{"timestamp": 100}, {"timestamp": 200}, {"timestamp": 50}, {"timestamp": "now"}, {"x": 1}, {"timestamp": 300}])");
    const UniValue results = JsonValue(R"([{"success": true}, {"success": true, "warnings": ["w"]},
        {"success": false, "error": {"code": -8, "message": "m"}}, {"success": true, "warnings": ["v"]},
        {"success": false, "error": {"code": -3, "message": "t"}}, {"success": true}])");
    // The scan reached back to 200 and "now" counts as 150. Times 100 and 150 are below 200, so
    // both successes are replaced, and the second loses its warning "v". Time 200 is not below the
    // limit and stays, as does 300. The entry with time 50 had failed already and keeps code -8.
    // The message gets the request's time, then 200 - 900 - 1 = -701, then the window 900.
    const UniValue replaced = ReplaceUnscannedResults(requests, results, 200, 150, "%d from %d within %d");
    const std::string expected =
        R"([{"success":false,"error":{"code":-1,"message":"100 from -701 within 900"}},)"
        R"({"success":true,"warnings":["w"]},{"success":false,"error":{"code":-8,"message":"m"}},)"
        R"({"success":false,"error":{"code":-1,"message":"150 from -701 within 900"}},)"
        R"({"success":false,"error":{"code":-3,"message":"t"}},{"success":true}])";
    EXPECT_EQ(replaced.write(), expected);
}

// ---- Script-based requests

class ScriptRequestTest : public ::testing::Test
{
protected:
    // Addresses and WIF keys are encoded with the parameters of the selected chain, and deriving
    // public keys needs a signing context, so both are set up before a test body runs.
    void SetUp() override
    {
        testchain::SelectTestChain();
        test_support::EnsureSigningContext();
    }

    ImportRequestData data;
    // Public keys left over for import. A key may be missing here although the request listed it,
    // because the reader drops those that a private key already covers or that the script does not
    // use as a key hash.
    std::map<KeyId, CPubKey> pubkeys;
    std::map<KeyId, CKey> privkeys;
    std::set<ScriptOrStealthAddress> outputs;
    // Ids of the keys named by the request. They remain when the matching entry is dropped from
    // pubkeys, so the two containers can differ in size.
    std::vector<KeyId> ordered;
    // Read does not reset this one; after a call it holds whatever the reader wrote last.
    bool solvable = false;

    // The reader's warnings, each followed by "|", read into emptied containers.
    std::string Read(const std::string& request, bool descriptor = false)
    {
        data = ImportRequestData();
        pubkeys.clear();
        privkeys.clear();
        outputs.clear();
        ordered.clear();
        // The two readers have the same signature, which is what allows one function pointer to
        // select between them.
        const auto reader = descriptor ? &ReadDescriptorImportRequest : &ReadScriptImportRequest;
        return WarningsText(reader(data, pubkeys, privkeys, outputs, solvable, JsonValue(request), ordered));
    }
    // Goes through Read with its default, so it covers script requests only. Descriptor refusals
    // are checked by calling ExpectRPCError around a descriptor read.
    void ExpectRefusal(const std::string& request, int code, const std::string& message)
    {
        ExpectRPCError([&] { Read(request); }, code, message);
    }
};

// An address with nothing to solve it is a valid watch. An empty redeemscript string counts as not
// given, so neither it nor the watchonly flag causes a warning, and the single output is the
// script behind the address.
TEST_F(ScriptRequestTest, PlainWatchesHaveNoSolvingData)
{
    const CKey key = FixedKey(1);
    const std::string address = FormatDestination(PKHash(key.DerivePubKey().ComputeKeyId()));
    EXPECT_EQ(Read(R"({"scriptPubKey": {"address": ")" + address + R"("}, "redeemscript": "", "watchonly": true})"),
              "");
    EXPECT_FALSE(solvable);
    EXPECT_TRUE(data.scripts_to_import.empty());
    EXPECT_TRUE(data.used_keys.empty());
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs.begin()->AsScript(), ScriptForDestination(PKHash(key.DerivePubKey().ComputeKeyId())));
}

// Follows P2SH around P2WPKH: the redeem script must hash to the address, and the key hash inside
// it then asks for the public key.
TEST_F(ScriptRequestTest, WrappedWitnessKeyHash)
{
    const CPubKey pubkey = FixedKey(2).DerivePubKey();
    const CScript p2wpkh = ScriptForDestination(WitnessV0KeyHash(pubkey.ComputeKeyId()));
    const std::string address = FormatDestination(ScriptHash160(p2wpkh));
    const std::string base = R"({"scriptPubKey": {"address": ")" + address + R"("}, "redeemscript": ")" + Hex(p2wpkh) + "\"";
    EXPECT_EQ(Read(base + R"(, "pubkeys": [")" + Hex(pubkey) + R"("], "watchonly": true})"), "");
    EXPECT_TRUE(solvable);
    EXPECT_EQ(data.scripts_to_import, (std::set<CScript>{p2wpkh}));
    // The flag true marks a key whose public key is needed to solve the script, since only its
    // hash appears there. Compare the multisig test, where the keys stand in the script itself and
    // the flag is false.
    EXPECT_EQ(data.used_keys, (std::map<KeyId, bool>{{pubkey.ComputeKeyId(), true}}));
    // The redeem script is moved out of the request data once it has been matched; it now lives in
    // scripts_to_import.
    EXPECT_FALSE(data.redeem_script);
    EXPECT_EQ(pubkeys.size(), 1u);

    // The same base request shows three degrees of knowledge. With the public key and watchonly
    // there is no warning; without the flag the missing private key is reported; without any key
    // the output cannot be solved, and the scripts collected so far are discarded.
    EXPECT_EQ(Read(base + R"(, "pubkeys": [")" + Hex(pubkey) + R"("]})"), MISSING);
    EXPECT_EQ(Read(base + "}"), MISSING + NonSolvable("some required keys are missing"));
    EXPECT_FALSE(solvable);
    EXPECT_TRUE(data.scripts_to_import.empty());
}

// A 2-of-3 multisig inside P2WSH inside P2SH carries its public keys in the witness script, so
// keys listed separately add nothing: each is removed from pubkeys with a warning, yet the request
// remains solvable without them.
TEST_F(ScriptRequestTest, WrappedWitnessMultisigDropsItsPublicKeys)
{
    std::vector<CPubKey> keys{FixedKey(3).DerivePubKey(), FixedKey(4).DerivePubKey(), FixedKey(5).DerivePubKey()};
    const CScript multisig = BareMultisigScript(2, keys);
    const CScript p2wsh = ScriptForDestination(WitnessV0ScriptHashOf(multisig));
    const std::string address = FormatDestination(ScriptHash160(p2wsh));
    std::string request = R"({"scriptPubKey": {"address": ")" + address + R"("}, "redeemscript": ")" + Hex(p2wsh) +
                          R"(", "witnessscript": ")" + Hex(multisig) + R"(", "pubkeys": [)";
    for (size_t i = 0; i < keys.size(); ++i) request += (i ? ", \"" : "\"") + Hex(keys[i]) + "\"";
    std::string ignored;
    // The reader warns in the order of the key ids, not in the order of the request. Sorting the
    // keys through a map with the same key type reproduces that order.
    std::map<KeyId, CPubKey> by_id;
    for (const CPubKey& key : keys) by_id[key.ComputeKeyId()] = key;
    for (const auto& [id, key] : by_id) ignored += IgnoredPubKey(key);
    EXPECT_EQ(Read(request + "]}"), MISSING + ignored);
    // Both layers must be imported: the P2WSH program that solves the P2SH address and the
    // multisig script that solves the program.
    EXPECT_EQ(data.scripts_to_import, (std::set<CScript>{p2wsh, multisig}));
    EXPECT_EQ(data.used_keys.size(), 3u);
    for (const auto& [id, required] : data.used_keys) EXPECT_FALSE(required);
    EXPECT_TRUE(pubkeys.empty());
    EXPECT_EQ(ordered.size(), 3u);
    // The watchonly flag removes only the complaint about missing private keys; the three
    // ignored-key warnings are the same as before.
    EXPECT_EQ(Read(request + R"(], "watchonly": true})"), ignored);
}

// None of these requests is refused. Data that does not fit the output is dropped with a warning,
// and the output itself is still watched.
TEST_F(ScriptRequestTest, MismatchesAndLeftoversBecomeWarnings)
{
    const CKey key = FixedKey(6);
    const CKey other = FixedKey(7);
    const CPubKey pubkey = key.DerivePubKey();
    const std::string p2pkh = FormatDestination(PKHash(pubkey.ComputeKeyId()));
    const std::string p2sh = FormatDestination(ScriptHash160(PayToPubKeyScript(pubkey)));
    const std::string spk = R"({"scriptPubKey": {"address": ")";

    // The address commits to a pay-to-pubkey script, so the redeem script 51 does not hash to it.
    // Nothing can be solved from there, and the private key is dropped along with its public key,
    // leaving the mismatch as the only warning.
    EXPECT_EQ(Read(spk + p2sh + R"("}, "redeemscript": "51", "keys": [")" + KeyToWif(key) + R"("]})"),
              NonSolvable("redeemScript does not match the scriptPubKey"));
    EXPECT_TRUE(privkeys.empty());
    EXPECT_TRUE(pubkeys.empty());
    EXPECT_FALSE(solvable);

    // For a P2PKH output the extra script is merely superfluous. It is ignored, and since the
    // given key is the right one the output stays spendable, with no further warning.
    EXPECT_EQ(Read(spk + p2pkh + R"("}, "redeemscript": "51", "keys": [")" + KeyToWif(key) + R"("]})"),
              "Ignoring redeemscript as this is not a P2SH script.|");
    // Only the key whose id appears in the output is kept; the second one is removed from
    // privkeys.
    EXPECT_EQ(Read(spk + p2pkh + R"("}, "keys": [")" + KeyToWif(key) + R"(", ")" + KeyToWif(other) + R"("]})"),
              "Ignoring irrelevant private key.|");
    EXPECT_EQ(privkeys.size(), 1u);
    // With only the wrong key the output is not solvable. All key data is discarded then, so no
    // separate warning about an irrelevant private key appears.
    EXPECT_EQ(Read(spk + p2pkh + R"("}, "keys": [")" + KeyToWif(other) + R"("]})"),
              MISSING + NonSolvable("some required keys are missing"));
    // A private key whose public key was listed too: the public key goes, its id stays.
    EXPECT_EQ(Read(spk + p2pkh + R"("}, "pubkeys": [")" + Hex(pubkey) + R"("], "keys": [")" + KeyToWif(key) +
                   R"("], "watchonly": true})"),
              ALL);
    EXPECT_TRUE(pubkeys.empty());
    EXPECT_EQ(ordered, (std::vector<KeyId>{pubkey.ComputeKeyId()}));
    EXPECT_EQ(Read(spk + p2pkh + R"("}, "witnessscript": "51", "pubkeys": [")" + Hex(pubkey) + R"("], "watchonly": true})"),
              "Ignoring witnessscript as this is not a (P2SH-)P2WSH script.|");
    // The script starts with OP_RETURN and can never be spent, so supplying a key for it is
    // pointless. It is also not a standard address form, which is why the request has to set
    // internal to be accepted at all.
    EXPECT_EQ(Read(R"({"scriptPubKey": "6a0101", "internal": true, "pubkeys": [")" + Hex(pubkey) + R"("]})"),
              NonSolvable("unspendable script"));
}

// Some cases contain two faults at once, and the expected message shows which check comes first.
// Moving a check in the reader can therefore break a case even if each check still works.
TEST_F(ScriptRequestTest, RefusalsInTheOrderOfTheChecks)
{
    const CPubKey pubkey = FixedKey(8).DerivePubKey();
    const CScript p2sh_inner = ScriptForDestination(ScriptHash160(PayToPubKeyScript(pubkey)));
    const CScript p2wsh_inner = ScriptForDestination(WitnessV0ScriptHashOf(PayToPubKeyScript(pubkey)));
    const CScript p2wpkh = ScriptForDestination(WitnessV0KeyHash(pubkey.ComputeKeyId()));
    const std::string stealth = FormatDestination(StealthAddress(PublicKey::Random(), PublicKey::Random()));
    struct Case {
        std::string request;
        int code;
        std::string message;
    };
    // A scriptPubKey of 5 together with a range reports the scriptPubKey; the script 51 with a
    // range reports the range and not the missing internal flag. The later cases set internal to
    // true to get past that check. For hex, "zz" has wrong digits and "5" has an odd length, while
    // "0400" is proper hex but no public key. The last four use correctly matching hashes, so it
    // is the nesting that gets refused.
    const std::vector<Case> cases = {
        {R"({"scriptPubKey": {"addr": "x"}})", RPC_INVALID_PARAMETER,
         "scriptPubKey must be string with script or JSON with address string"},
        {R"({"scriptPubKey": 5, "range": 1})", RPC_INVALID_PARAMETER,
         "scriptPubKey must be string with script or JSON with address string"},
        {R"({"scriptPubKey": "51", "range": 1})", RPC_INVALID_PARAMETER,
         "Range should not be specified for a non-descriptor import"},
        {R"({"scriptPubKey": ""})", RPC_INVALID_ADDRESS_OR_KEY, "Invalid scriptPubKey \"\""},
        {R"({"scriptPubKey": "51"})", RPC_INVALID_PARAMETER,
         "Internal must be set to true for nonstandard scriptPubKey imports."},
        {R"({"scriptPubKey": {"address": "nowhere"}})", RPC_INVALID_ADDRESS_OR_KEY, "Invalid address \"nowhere\""},
        {R"({"scriptPubKey": {"address": ")" + stealth + R"("}})", RPC_INVALID_ADDRESS_OR_KEY,
         "Cannot watch an MWEB stealth address without its scan secret"},
        {R"({"scriptPubKey": "51", "internal": true, "redeemscript": "zz"})", RPC_INVALID_ADDRESS_OR_KEY,
         "Invalid redeem script \"zz\": must be hex string"},
        {R"({"scriptPubKey": "51", "internal": true, "witnessscript": "5"})", RPC_INVALID_ADDRESS_OR_KEY,
         "Invalid witness script \"5\": must be hex string"},
        {R"({"scriptPubKey": "51", "internal": true, "pubkeys": ["xx"]})", RPC_INVALID_ADDRESS_OR_KEY,
         "Pubkey \"xx\" must be a hex string"},
        {R"({"scriptPubKey": "51", "internal": true, "pubkeys": ["0400"]})", RPC_INVALID_ADDRESS_OR_KEY,
         "Pubkey \"0400\" is not a valid public key"},
        {R"({"scriptPubKey": "51", "internal": true, "keys": ["notakey"]})", RPC_INVALID_ADDRESS_OR_KEY,
         "Invalid private key encoding"},
        {R"({"scriptPubKey": ")" + Hex(ScriptForDestination(ScriptHash160(p2sh_inner))) + R"(", "redeemscript": ")" +
             Hex(p2sh_inner) + "\"}",
         RPC_INVALID_ADDRESS_OR_KEY, "Trying to nest P2SH inside another P2SH"},
        {R"({"scriptPubKey": ")" + Hex(ScriptForDestination(WitnessV0ScriptHashOf(p2sh_inner))) +
             R"(", "witnessscript": ")" + Hex(p2sh_inner) + "\"}",
         RPC_INVALID_ADDRESS_OR_KEY, "Trying to nest P2SH inside a P2WSH"},
        {R"({"scriptPubKey": ")" + Hex(ScriptForDestination(WitnessV0ScriptHashOf(p2wsh_inner))) +
             R"(", "witnessscript": ")" + Hex(p2wsh_inner) + "\"}",
         RPC_INVALID_ADDRESS_OR_KEY, "Trying to nest P2WSH inside another P2WSH"},
        {R"({"scriptPubKey": ")" + Hex(ScriptForDestination(WitnessV0ScriptHashOf(p2wpkh))) +
             R"(", "witnessscript": ")" + Hex(p2wpkh) + "\"}",
         RPC_INVALID_ADDRESS_OR_KEY, "Trying to nest P2WPKH inside P2WSH"},
    };
    // The request is added to the failure trace, because the cases share one loop and some share
    // one message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        ExpectRefusal(c.request, c.code, c.message);
    }
    // A JSON value of the wrong type is the library's error.
    EXPECT_THROW(Read(R"({"scriptPubKey": "51", "internal": "yes"})"), std::runtime_error);
}

// With a descriptor the scripts and public keys come from the expression itself, and the request
// supplies at most private keys and a range.
TEST_F(ScriptRequestTest, DescriptorRequests)
{
    const CKey key = FixedKey(9);
    const std::string wpkh = AppendDescriptorChecksum("wpkh(" + Hex(key.DerivePubKey()) + ")");
    const auto read = [&](const std::string& request) { return Read(request, true); };
    EXPECT_EQ(read(R"({"desc": ")" + wpkh + R"(", "keys": [")" + KeyToWif(key) + R"("]})"), "");
    EXPECT_TRUE(solvable);
    EXPECT_EQ(privkeys.size(), 1u);
    EXPECT_EQ(outputs.size(), 1u);
    // A wrong private key does not make the output unsolvable here, since the descriptor holds the
    // public key. The key is ignored first and the missing one reported after it.
    EXPECT_EQ(read(R"({"desc": ")" + wpkh + R"(", "keys": [")" + KeyToWif(FixedKey(10)) + R"("]})"),
              "Ignoring irrelevant private key.|" + MISSING);
    const std::string addr =
        AppendDescriptorChecksum("addr(" + FormatDestination(PKHash(key.DerivePubKey().ComputeKeyId())) + ")");
    // An addr() descriptor names no key, so none can be missing and the watchonly flag draws the
    // ALL warning although the output is not solvable. The script form of the same watch gives no
    // warning.
    EXPECT_EQ(read(R"({"desc": ")" + addr + R"(", "watchonly": true})"), ALL);
    EXPECT_FALSE(solvable);

    // A ranged descriptor: every position of the range, both ends included.
    CExtendedKey master;
    const std::vector<unsigned char> seed(32, 7);
    master.SetFromSeed(seed.data(), seed.size());
    const std::string xpub = ExtendedPubKeyToText(master.PublicPart());
    const std::string ranged = AppendDescriptorChecksum("wpkh(" + xpub + "/0/*)");
    // The range [2, 4] covers positions 2, 3 and 4, hence three outputs and three key ids.
    EXPECT_EQ(read(R"({"desc": ")" + ranged + R"(", "range": [2, 4], "watchonly": true})"), "");
    EXPECT_EQ(outputs.size(), 3u);
    EXPECT_EQ(ordered.size(), 3u);
    ExpectRPCError([&] { read(R"({"desc": ")" + ranged + "\"}"); }, RPC_INVALID_PARAMETER,
                   "Descriptor is ranged, please specify the range");
    ExpectRPCError([&] { read(R"({"desc": ")" + wpkh + R"(", "range": 2})"); }, RPC_INVALID_PARAMETER,
                   "Range should not be specified for an un-ranged descriptor");
    // Hardened steps without the private key: nothing could be imported, and it says so.
    const std::string hardened = AppendDescriptorChecksum("wpkh(" + xpub + "/0'/*)");
    ExpectRPCError([&] { read(R"({"desc": ")" + hardened + R"(", "range": 1})"); }, RPC_WALLET_ERROR,
                   "Cannot expand descriptor. Probably because of hardened derivations without private keys provided");
    // The longer raw-string delimiter is needed because the descriptor's closing parenthesis is
    // followed by a quote, which would end an ordinary raw string. The expected message is taken
    // from the descriptor parser itself, so this checks that its text is passed on unchanged and
    // not how it is worded.
    ExpectRPCError([&] { read(R"json({"desc": "wpkh(nonsense)"})json"); }, RPC_INVALID_ADDRESS_OR_KEY,
                   [] {
                       FlatSigningProvider keys;
                       std::string error;
                       ParseDescriptor("wpkh(nonsense)", keys, error, true);
                       return error;
                   }());
}

// ---- importmulti

std::string AddressRequest(const std::string& address, const std::string& more)
{
    return R"({"scriptPubKey": {"address": ")" + address + "\"}" + (more.empty() ? "" : ", " + more) + "}";
}

// One call mixes good and bad requests: each gets its own result at its own position, and a
// failure neither stops nor undoes its neighbours. The rescan is turned off, so only the imports
// themselves are tested.
TEST_F(ImportRpcTest, ImportMultiAnswersEveryRequestOnItsOwn)
{
    std::shared_ptr<CWallet> w = Create("w");
    // The script belongs to the wallet already, so importing it must be refused instead of adding
    // a watch on an output the wallet can spend.
    const CScript own = testchain::TestChain::WalletScript(*w, OutputType::BECH32);
    const std::string requests = "[" +
        AddressRequest(AddressOf(FixedKey(1)), R"("timestamp": "now", "label": "watched")") + ", " +
        AddressRequest(AddressOf(FixedKey(2)), R"("timestamp": 0, "internal": true, "label": "")") + ", " +
        AddressRequest(AddressOf(FixedKey(3)), R"("timestamp": 0, "keypool": true)") + ", " +
        AddressRequest(AddressOf(FixedKey(4)), R"("timestamp": 0, "desc": "x")") + ", " +
        R"({"timestamp": 0, "label": "nothing"})" + ", " +
        AddressRequest(AddressOf(FixedKey(5)), R"("timestamp": 0, "internal": "yes")") + ", " +
        R"({"scriptPubKey": ")" + Hex(own) + R"(", "timestamp": 0})" + ", " +
        AddressRequest(AddressOf(FixedKey(6)), R"("timestamp": 0, "keys": [")" + KeyToWif(FixedKey(7)) + "\"]") +
        "]";
    const UniValue response = Call("importmulti", "[" + requests + ", {\"rescan\": false}]");
    // A request whose field has the wrong JSON type, here internal as a string, gets the general
    // message "Missing required fields" with code -1. Quotes inside a message appear escaped in
    // the serialized answer, so the expected text contains backslashes too. The bar is cut from
    // MISSING because this is JSON and not joined text.
    const std::string expected =
        R"([{"success":true},)"
        R"({"success":false,"error":{"code":-8,"message":"Internal addresses should not have a label"}},)"
        R"({"success":false,"error":{"code":-8,"message":"Keys can only be imported to the keypool when private keys are disabled"}},)"
        R"({"success":false,"error":{"code":-8,"message":"Both a descriptor and a scriptPubKey should not be provided."}},)"
        R"({"success":false,"error":{"code":-8,"message":"Either a descriptor or scriptPubKey must be provided."}},)"
        R"({"success":false,"error":{"code":-1,"message":"Missing required fields"}},)"
        R"({"success":false,"error":{"code":-4,"message":"The wallet already contains the private key for this address or script (\")" +
        Hex(own) + "\\\")\"}},"
        R"({"success":true,"warnings":[")" + MISSING.substr(0, MISSING.size() - 1) + R"(","Importing as non-solvable: some required keys are missing. If this is intentional, don't provide any keys, pubkeys, witnessscript, or redeemscript."]}])";
    EXPECT_EQ(response.write(), expected);

    // The reference points into the wallet held by w, so it is used only before w is reset.
    LegacyScriptPubKeyMan& legacy = *w->GetLegacyScriptPubKeyManIfAny();
    const CScript watched = ScriptForDestination(PKHash(FixedKey(1).DerivePubKey().ComputeKeyId()));
    EXPECT_TRUE(legacy.HasWatchOnlyScript(watched));
    EXPECT_EQ(w->LookupAddressBookEntry(PKHash(FixedKey(1).DerivePubKey().ComputeKeyId()))->m_label, "watched");
    // The non-solvable request watches its output but keeps none of its keys.
    EXPECT_TRUE(legacy.HasWatchOnlyScript(ScriptForDestination(PKHash(FixedKey(6).DerivePubKey().ComputeKeyId()))));
    // The key of seed 7 does not belong to the address of seed 6. The reader drops it, and it must
    // not reach the wallet either.
    EXPECT_FALSE(legacy.HasKey(FixedKey(7).DerivePubKey().ComputeKeyId()));
    EXPECT_EQ(Call("importmulti", "[[]]").write(), "[]");

    // A private key into a wallet without private keys: the reader's warnings stay.
    w.reset();
    std::shared_ptr<CWallet> watch = Create("watch", "true");
    const UniValue refused = Call("importmulti",
                                  "[[" + AddressRequest(AddressOf(FixedKey(8)), R"("timestamp": 0, "keys": [")" +
                                                                                      KeyToWif(FixedKey(8)) + "\", \"" +
                                                                                      KeyToWif(FixedKey(9)) + "\"]") +
                                      "], {\"rescan\": false}]",
                                  WalletUri("watch"));
    // Seed 8 is the right key and is what the wallet refuses; seed 9 was already ignored by the
    // reader. The refusal comes after reading, so the answer carries both the error and the
    // earlier warning, in that field order.
    ASSERT_TRUE(refused[0]["error"].isObject()) << refused.write();
    EXPECT_EQ(refused[0]["error"]["message"].get_str(), "Cannot import private keys to a wallet with private keys disabled");
    EXPECT_EQ(refused[0]["warnings"].write(), R"(["Ignoring irrelevant private key."])");
    EXPECT_EQ(refused[0].getKeys(), (std::vector<std::string>{"success", "error", "warnings"}));
}

// Timestamps are read for the whole list before anything is stored. One bad entry therefore fails
// the entire call, and the good request before it must leave no trace in the wallet.
// importdescriptors treats the same fault differently.
TEST_F(ImportRpcTest, ImportMultiRefusesTheWholeCallForABadTimestamp)
{
    std::shared_ptr<CWallet> w = Create("w");
    const std::string good = AddressRequest(AddressOf(FixedKey(1)), R"("timestamp": 0)");
    ExpectError("importmulti", "[[" + good + ", " + AddressRequest(AddressOf(FixedKey(2)), "") + "]]", RPC_TYPE_ERROR,
                "Missing required timestamp field for key");
    ExpectError("importmulti", "[[" + good + ", 5]]", RPC_TYPE_ERROR, "Missing required timestamp field for key");
    EXPECT_FALSE(w->GetLegacyScriptPubKeyManIfAny()->HasWatchOnlyScript(
        ScriptForDestination(PKHash(FixedKey(1).DerivePubKey().ComputeKeyId()))));
    ExpectError("importmulti", "[{}]", RPC_TYPE_ERROR, "Expected type array, got object");
    ExpectError("importmulti", "[[], null]", RPC_TYPE_ERROR, "Expected type object, got null");
    // Holding the reservation stands in for a rescan in progress. Even an empty list is refused
    // then, because a rescan is the default.
    RescanReservation busy(*w);
    ASSERT_TRUE(busy.TryReserve());
    ExpectError("importmulti", "[[]]", RPC_WALLET_ERROR, "Wallet is currently rescanning. Abort existing rescan or wait.");
    // Without a rescan the call needs no reservation.
    EXPECT_EQ(Call("importmulti", "[[" + good + "], {\"rescan\": false}]").write(), R"([{"success":true}])");
}

// The rescan starts a time window before the lowest timestamp, to allow for block times that run
// ahead or behind. The payment is buried under 20 blocks, so whether it is found depends on where
// the scan starts.
TEST_F(ImportRpcTest, ImportMultiRescansFromTheLowestTimestamp)
{
    const CKey key = FixedKey(11);
    const uint256 paid = Fund(PKHash(key.DerivePubKey().ComputeKeyId()), COIN);
    const int64_t paid_at = chain.LookupBlock(chain.TipHash())->time;
    chain.MineBlocks(20);
    // Ends right after the timestamp's colon, so each case supplies only the value, with its own
    // quotes if it is a string.
    const std::string keys = R"("keys": [")" + KeyToWif(key) + "\"], \"timestamp\": ";
    // The window is inclusive. With a timestamp exactly one window after the payment's block, the
    // scan still begins early enough; one second more and the payment is missed.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"0", true},
        {std::to_string(paid_at + RESCAN_TIME_WINDOW), true},
        {std::to_string(paid_at + RESCAN_TIME_WINDOW + 1), false},
        {"\"now\"", false},
    };
    // Each case gets a new wallet, otherwise a payment found by one case would still be there for
    // the next. The key is imported in all of them, whether or not the payment turns up.
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string name = "w" + std::to_string(i);
        std::shared_ptr<CWallet> w = Create(name);
        const std::string request = AddressRequest(AddressOf(key), keys + cases[i].first);
        EXPECT_EQ(Call("importmulti", "[[" + request + "]]", WalletUri(name)).write(), R"([{"success":true}])");
        EXPECT_EQ(w->FindWalletTransaction(paid) != nullptr, cases[i].second) << cases[i].first;
        EXPECT_TRUE(w->GetLegacyScriptPubKeyManIfAny()->HasKey(key.DerivePubKey().ComputeKeyId()));
    }
}

// Blocks up to height 50 are pruned, so a scan from time 0 cannot read them. The request from time
// 0 turns into an error, while the one for "now" needs no old blocks and stays a success.
TEST_F(ImportRpcTest, ImportMultiReportsRequestsTheRescanCouldNotReach)
{
    std::shared_ptr<CWallet> w = Create("w");
    chain.MineBlocks(10);
    chain.PruneBlocksUpTo(50);
    // The message quotes the maximum time of the highest pruned block, the last moment for which
    // data is lacking.
    const int64_t reached = chain.LookupBlock(chain.BlockHashAt(50))->max_time;
    const UniValue response =
        Call("importmulti", "[[" + AddressRequest(AddressOf(FixedKey(12)), R"("timestamp": 0)") + ", " +
                                AddressRequest(AddressOf(FixedKey(13)), R"("timestamp": "now")") + ", " +
                                AddressRequest(AddressOf(FixedKey(14)), R"("timestamp": 0, "internal": true, "label": "x")") +
                                "]]");
    const std::string message = "Rescan failed for key with creation timestamp 0. There was an error reading a block "
                                "from time " + std::to_string(reached) +
                                ", which is after or within 900 seconds of key creation, and could contain "
                                "transactions pertaining to the key. As a result, transactions and coins using this "
                                "key may not appear in the wallet. This error could be caused by pruning or data "
                                "corruption (see tolvamered log for details) and could be dealt with by downloading "
                                "and rescanning the relevant blocks (see -reindex and -rescan options).";
    ASSERT_EQ(response.size(), 3u);
    EXPECT_EQ(response[0].write(), BuildJSONRPCError(RPC_MISC_ERROR, message).write().insert(0, R"({"success":false,"error":)") + "}");
    EXPECT_EQ(response[1].write(), R"({"success":true})");
    // This request also has time 0 but failed before the rescan, so its own error is kept and not
    // replaced by the rescan message.
    EXPECT_EQ(response[2]["error"]["code"].get_int(), RPC_INVALID_PARAMETER);
    // What was stored stays stored.
    EXPECT_TRUE(w->GetLegacyScriptPubKeyManIfAny()->HasWatchOnlyScript(
        ScriptForDestination(PKHash(FixedKey(12).DerivePubKey().ComputeKeyId()))));
}

// ---- importdescriptors

std::string XprvDescriptor(const std::string& shape_before, uint8_t seed_byte, const std::string& shape_after)
{
    CExtendedKey master;
    const std::vector<unsigned char> seed(32, seed_byte);
    master.SetFromSeed(seed.data(), seed.size());
    return AppendDescriptorChecksum(shape_before + ExtendedKeyToText(master) + shape_after);
}

// Moves the active descriptors of one wallet into a blank one and expects the copy to continue
// exactly where the source stands. That depends on the private keys, the range and next_index all
// making the trip.
TEST_F(ImportRpcTest, ImportDescriptorsHandsOutTheSourceWalletsAddresses)
{
    std::shared_ptr<CWallet> src = MemoryWallet("src", WALLET_FLAG_DESCRIPTORS);
    // A payment to the source before the import, found by the rescan from time 0.
    const DestinationVariant first = testchain::TestChain::WalletDestination(*src, OutputType::BECH32);
    const uint256 paid = Fund(first, COIN);
    std::shared_ptr<CWallet> dst = MemoryWallet("dst", WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK_WALLET);

    std::string requests;
    for (const bool internal : {false, true}) {
        for (const OutputType type : {OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32, OutputType::MWEB}) {
            auto* manager = dynamic_cast<DescriptorScriptPubKeyMan*>(src->FindActiveScriptPubKeyMan(type, internal));
            ASSERT_NE(manager, nullptr);
            // Held while the descriptor and its private keys are copied, so both come from the
            // same state of the manager.
            const ManagerLock lock = manager->LockManager();
            const WalletDescriptor held = manager->CopyWalletDescriptor();
            FlatSigningProvider keys;
            keys.m_keys = manager->CollectPrivateKeys();
            std::string text;
            ASSERT_TRUE(held.descriptor->RenderPrivate(keys, text));
            // The stored range end is exclusive while the RPC range includes its end, hence
            // range_end - 1: a stored end of 21 is sent as [0, 20]. Sending range_end itself would
            // make the copy one position longer than the source.
            if (!requests.empty()) requests += ", ";
            requests += R"({"desc": ")" + text + R"(", "active": true, "internal": )" + (internal ? "true" : "false") +
                        R"(, "timestamp": 0, "range": [0, )" + std::to_string(held.range_end - 1) +
                        R"(], "next_index": )" + std::to_string(held.next_index) + "}";
        }
    }
    const UniValue response = Call("importdescriptors", "[[" + requests + "]]", WalletUri("dst"));
    // Four output types, each for receiving and for change, make eight descriptors.
    ASSERT_EQ(response.size(), 8u);
    for (const UniValue& result : response.getValues()) EXPECT_EQ(result.write(), R"({"success":true})");
    EXPECT_NE(dst->FindWalletTransaction(paid), nullptr);

    // Several rounds show that the two wallets stay in step as positions advance, and not just on
    // the first address. For MWEB only the receiving address is compared.
    for (int round = 0; round < 3; ++round) {
        for (const OutputType type : {OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32, OutputType::MWEB}) {
            EXPECT_EQ(FormatDestination(testchain::TestChain::WalletDestination(*dst, type)),
                      FormatDestination(testchain::TestChain::WalletDestination(*src, type)))
                << OutputTypeName(type);
            if (type == OutputType::MWEB) continue;
            DestinationVariant src_change;
            DestinationVariant dst_change;
            BilingualText error;
            ASSERT_TRUE(src->TakeNewChangeDestination(type, src_change, error));
            ASSERT_TRUE(dst->TakeNewChangeDestination(type, dst_change, error));
            EXPECT_EQ(FormatDestination(dst_change), FormatDestination(src_change)) << OutputTypeName(type);
        }
    }
}

// The cases run as one call against one wallet, so their order matters: the single-key and the
// ranged descriptor are first refused in several ways and later imported, which shows that a
// refusal does not spoil a later valid request.
TEST_F(ImportRpcTest, ImportDescriptorsAnswersEveryRequestOnItsOwn)
{
    std::shared_ptr<CWallet> w = MemoryWallet("w", WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK_WALLET);
    const std::string ranged = XprvDescriptor("wpkh(", 1, "/0/*)");
    const CKey single_key = FixedKey(3);
    const std::string single = AppendDescriptorChecksum("pkh(" + KeyToWif(single_key) + ")");
    const std::string public_only = AppendDescriptorChecksum("pkh(" + Hex(FixedKey(4).DerivePubKey()) + ")");
    const std::string combo = XprvDescriptor("combo(", 5, "/*)");
    const std::string bare = XprvDescriptor("pk(", 6, "/*)");
    struct Case {
        std::string request;
        std::string result;
    };
    const std::string e8 = R"({"success":false,"error":{"code":-8,"message":")";
    // A range of 5 means positions 0 to 5, so next_index 6 is just outside. The end 2147483647 is
    // the largest signed 32-bit value, and an exclusive end one above it would not fit in that
    // type. An empty label still counts as a label for an internal descriptor. The last case is
    // imported although it cannot be made active: pk() has no matching output type, and that is
    // only a warning.
    const std::vector<Case> cases = {
        {R"({"timestamp": 0})", e8 + R"(Descriptor not found."}})"},
        {R"({"desc": ")" + single + R"(", "timestamp": 0, "range": 2})",
         e8 + R"(Range should not be specified for an un-ranged descriptor"}})"},
        {R"({"desc": ")" + ranged + R"(", "timestamp": 0, "range": 5, "next_index": 6})",
         e8 + R"(next_index is out of range"}})"},
        {R"({"desc": ")" + ranged + R"(", "timestamp": 0, "range": [3, 2]})",
         e8 + R"(Range specified as [begin,end] must not have begin after end"}})"},
        {R"({"desc": ")" + ranged + R"(", "timestamp": 0, "range": [2147000000, 2147483647]})", e8 + R"(End of range is too high"}})"},
        {R"({"desc": ")" + single + R"(", "timestamp": 0, "active": true})", e8 + R"(Active descriptors must be ranged"}})"},
        {R"({"desc": ")" + ranged + R"(", "timestamp": 0, "range": 2, "label": "x"})",
         e8 + R"(Ranged descriptors should not have a label"}})"},
        {R"({"desc": ")" + single + R"(", "timestamp": 0, "internal": true, "label": ""})",
         e8 + R"(Internal addresses should not have a label"}})"},
        {R"({"desc": ")" + combo + R"(", "timestamp": 0, "active": true, "range": 1})",
         R"({"success":false,"error":{"code":-4,"message":"Combo descriptors cannot be set to active"}})"},
        {R"({"desc": ")" + public_only + R"(", "timestamp": 0})",
         R"({"success":false,"error":{"code":-4,"message":"Cannot import descriptor without private keys to a wallet with private keys enabled"}})"},
        {R"({"desc": ")" + single + R"(", "timestamp": 0, "active": "yes"})",
         R"({"success":false,"error":{"code":-1,"message":"Missing required fields"}})"},
        {R"({"desc": ")" + single + R"(", "timestamp": 0, "label": "one"})", R"({"success":true})"},
        {R"({"desc": ")" + ranged + R"(", "timestamp": 0})",
         R"({"success":true,"warnings":["Range not given, using default keypool range"]})"},
        {R"({"desc": ")" + bare + R"(", "timestamp": 0, "active": true, "range": 1})",
         R"({"success":true,"warnings":["Unknown output type, cannot set descriptor to active."]})"},
    };
    std::string requests;
    std::string expected = "[";
    for (const Case& c : cases) {
        requests += (requests.empty() ? "" : ", ") + c.request;
        expected += (expected.size() > 1 ? "," : "") + c.result;
    }
    EXPECT_EQ(Call("importdescriptors", "[[" + requests + "]]").write(), expected + "]");
    EXPECT_EQ(w->LookupAddressBookEntry(PKHash(single_key.DerivePubKey().ComputeKeyId()))->m_label, "one");

    // The range may grow but its start may not move up.
    const std::string grow = R"({"desc": ")" + ranged + R"(", "timestamp": 0, "range": )";
    // Importing a known descriptor again updates its range. After [0, 20] the stored range is 0 to
    // 21 with an exclusive end, which is why the next refusal prints [0,21]. A start of 10 would
    // give up positions 0 to 9 and is refused; [0, 30] only adds positions.
    EXPECT_EQ(Call("importdescriptors", "[[" + grow + "[0, 20]}]]").write(), R"([{"success":true}])");
    EXPECT_EQ(Call("importdescriptors", "[[" + grow + "[10, 20]}]]").write(),
              R"([{"success":false,"error":{"code":-32602,"message":"range_start can only decrease; current range = [0,21]"}}])");
    EXPECT_EQ(Call("importdescriptors", "[[" + grow + "[0, 30]}]]").write(), R"([{"success":true}])");
    ExpectError("importdescriptors", "[{}]", RPC_TYPE_ERROR, "Expected type array, got object");
    EXPECT_EQ(Call("importdescriptors", "[[]]").write(), "[]");
}

// Unlike importmulti, a bad timestamp here costs only its own request. The good descriptor stands
// between two bad ones, so the test covers faults on both sides of it.
TEST_F(ImportRpcTest, ImportDescriptorsFailsOnlyTheRequestWithABadTimestamp)
{
    std::shared_ptr<CWallet> w = MemoryWallet("w", WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK_WALLET);
    const CKey key = FixedKey(15);
    const uint256 paid = Fund(WitnessV0KeyHash(key.DerivePubKey().ComputeKeyId()), COIN);
    chain.MineBlocks(5);
    const std::string desc = AppendDescriptorChecksum("wpkh(" + KeyToWif(key) + ")");
    const std::string other = AppendDescriptorChecksum("pkh(" + KeyToWif(FixedKey(16)) + ")");
    const UniValue response = Call("importdescriptors", "[[" R"({"desc": ")" + other + R"(", "timestamp": true}, )" +
                                                            R"({"desc": ")" + desc + R"(", "timestamp": 0}, )" +
                                                            R"({"desc": ")" + other + R"("}]])");
    EXPECT_EQ(response.write(),
              R"([{"success":false,"error":{"code":-3,"message":"Expected number or \"now\" timestamp value for key. got type bool"}},)"
              R"({"success":true},)"
              R"({"success":false,"error":{"code":-3,"message":"Missing required timestamp field for key"}}])");
    // The good request was imported and rescanned from its time.
    EXPECT_NE(w->FindWalletTransaction(paid), nullptr);
    // Looks the refused descriptor up by its parsed form. Both requests for it had a bad
    // timestamp, so the wallet must hold no manager for it.
    EXPECT_EQ(w->FindDescriptorScriptPubKeyManFor(WalletDescriptor(
                  [&] {
                      FlatSigningProvider keys;
                      std::string error;
                      return std::shared_ptr<Descriptor>(ParseDescriptor(other, keys, error, true));
                  }(),
                  0, 0, 1, 0)),
              nullptr);
}

// The counterpart of the pruning test for importmulti, with its own wording: the message speaks of
// a descriptor and a desc where the other speaks of a key. The request for "now" is again
// unaffected.
TEST_F(ImportRpcTest, ImportDescriptorsReportsRequestsTheRescanCouldNotReach)
{
    std::shared_ptr<CWallet> w = MemoryWallet("w", WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK_WALLET);
    chain.MineBlocks(10);
    chain.PruneBlocksUpTo(40);
    const int64_t reached = chain.LookupBlock(chain.BlockHashAt(40))->max_time;
    const std::string desc = AppendDescriptorChecksum("wpkh(" + KeyToWif(FixedKey(17)) + ")");
    const std::string later = AppendDescriptorChecksum("pkh(" + KeyToWif(FixedKey(18)) + ")");
    const UniValue response = Call("importdescriptors", "[[" R"({"desc": ")" + desc + R"(", "timestamp": 0}, )" +
                                                            R"({"desc": ")" + later + R"(", "timestamp": "now"}]])");
    ASSERT_EQ(response.size(), 2u);
    EXPECT_EQ(response[0]["error"]["message"].get_str(),
              "Rescan failed for descriptor with timestamp 0. There was an error reading a block from time " +
                  std::to_string(reached) +
                  ", which is after or within 900 seconds of key creation, and could contain transactions pertaining "
                  "to the desc. As a result, transactions and coins using this desc may not appear in the wallet. "
                  "This error could be caused by pruning or data corruption (see tolvamered log for details) and "
                  "could be dealt with by downloading and rescanning the relevant blocks (see -reindex and -rescan "
                  "options).");
    EXPECT_EQ(response[1].write(), R"({"success":true})");
}

// Refusals that depend on the wallet and not on the request: its kind, whether it may hold private
// keys, and whether it is already scanning.
TEST_F(ImportRpcTest, ImportDescriptorsRefusals)
{
    std::shared_ptr<CWallet> legacy = Create("legacy");
    ExpectError("importdescriptors", "[[]]", RPC_WALLET_ERROR,
                "importdescriptors is not available for non-descriptor wallets");
    legacy.reset();
    std::shared_ptr<CWallet> watch =
        MemoryWallet("watch", WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK_WALLET | WALLET_FLAG_DISABLE_PRIVATE_KEYS);
    const std::string with_keys = AppendDescriptorChecksum("pkh(" + KeyToWif(FixedKey(19)) + ")");
    // The same key is offered twice, first in private and then in public form. Only the private
    // form is refused, and that refusal does not block the later public import.
    EXPECT_EQ(Call("importdescriptors", "[[{\"desc\": \"" + with_keys + "\", \"timestamp\": 0}]]", WalletUri("watch"))
                  .write(),
              R"([{"success":false,"error":{"code":-4,"message":"Cannot import private keys to a wallet with private keys disabled"}}])");
    // Without private keys a public descriptor is welcome.
    const std::string public_only = AppendDescriptorChecksum("pkh(" + Hex(FixedKey(19).DerivePubKey()) + ")");
    EXPECT_EQ(Call("importdescriptors", "[[{\"desc\": \"" + public_only + "\", \"timestamp\": 0}]]", WalletUri("watch"))
                  .write(),
              R"([{"success":true}])");
    // Taken only after the imports above, since a held reservation makes the call fail before any
    // request is looked at.
    RescanReservation busy(*watch);
    ASSERT_TRUE(busy.TryReserve());
    ExpectError("importdescriptors", "[[]]", RPC_WALLET_ERROR,
                "Wallet is currently rescanning. Abort existing rescan or wait.", WalletUri("watch"));
}

} // namespace
