/*
 * Checks how JSON arguments become an unsigned transaction, how previous outputs given by the
 * caller enter a coin map, and how signing results are written back to JSON. Build parses three
 * JSON texts and hands them to BuildRawTransaction; input tests mostly leave the outputs empty and
 * output tests leave the inputs empty, which keeps errors from mixing. ReadPrevoutCoins fills a
 * map keyed by outpoint, and ReportSigningResult reads such a map together with errors keyed by
 * input index. SetUp selects the chain before it formats addresses, since their text depends on
 * it.
 */
#include <rpc/rawtransaction_util.h>

#include <amount.h>
#include <chainparams.h>
#include <core_io.h>
#include <key.h>
#include <key_io.h>
#include <rpc/protocol.h>
#include <rpc/rpc_test_util.h>
#include <script/curve_contexts.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// All bytes are equal, so the text is the same in display and storage order and nothing here
// depends on byte order.
const std::string TXID = "0101010101010101010101010101010101010101010101010101010101010101";
const std::string TXID2 = "0202020202020202020202020202020202020202020202020202020202020202";

struct RawTransactionTest : public ::testing::Test {
    std::string address_a;
    std::string address_b;

    void SetUp() override
    {
        SelectChainParams("main");
        address_a = FormatDestination(WitnessV0KeyHash(KeyOf(1).DerivePubKey()));
        address_b = FormatDestination(PKHash(KeyOf(2).DerivePubKey()));
    }

    static CKey KeyOf(unsigned char fill)
    {
        const std::vector<unsigned char> secret(32, fill);
        CKey key;
        key.Set(secret.begin(), secret.end(), true);
        return key;
    }

    CMutableTransaction Build(const std::string& inputs, const std::string& outputs, const std::string& locktime,
                              bool replaceable)
    {
        return BuildRawTransaction(JsonValue(inputs), JsonValue(outputs), JsonValue(locktime), replaceable);
    }
};

// The extra text is spliced in before the closing brace and must bring its own leading comma, as
// ,"sequence":7 does.
std::string InputText(const std::string& extra = "")
{
    return "{\"txid\":\"" + TXID + "\",\"vout\":1" + extra + "}";
}

} // namespace

TEST_F(RawTransactionTest, InputSequences)
{
    struct Case {
        std::string inputs;
        std::string locktime;
        bool replaceable;
        std::vector<uint32_t> sequences;
    };
    // Inputs without a sequence get a default: 0xffffffff is final; 0xfffffffe goes with a nonzero
    // locktime, because a transaction whose inputs are all final ignores its locktime; 0xfffffffd
    // signals replacement and keeps the locktime active too, so replaceable wins over locktime. A
    // locktime of 0 counts as none. An explicit number such as 7 is kept. With no inputs there is
    // nothing that could contradict replaceable, and it is accepted.
    const std::vector<Case> cases{
        {"[" + InputText() + "]", "null", false, {0xffffffff}},
        {"[" + InputText() + "]", "0", false, {0xffffffff}},
        {"[" + InputText() + "]", "500000", false, {0xfffffffe}},
        {"[" + InputText() + "]", "500000", true, {0xfffffffd}},
        {"[" + InputText() + "," + InputText(",\"sequence\":7") + "]", "null", false, {0xffffffff, 7}},
        // One input that signals among final ones is enough.
        {"[" + InputText(",\"sequence\":4294967295") + "," + InputText() + "]", "null", true, {0xffffffff, 0xfffffffd}},
        // A sequence that is not a number is ignored.
        {"[" + InputText(",\"sequence\":\"1\"") + "]", "null", false, {0xffffffff}},
        {"null", "null", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputs + " " + c.locktime);
        const CMutableTransaction tx = Build(c.inputs, "{}", c.locktime, c.replaceable);
        // Version 2 is what makes relative lock times in sequence numbers count.
        EXPECT_EQ(tx.nVersion, 2);
        ASSERT_EQ(tx.vin.size(), c.sequences.size());
        for (std::size_t i = 0; i < tx.vin.size(); ++i) {
            EXPECT_EQ(tx.vin[i].nSequence, c.sequences[i]);
            EXPECT_EQ(tx.vin[i].prevout.hash.ToHex(), TXID);
            EXPECT_EQ(tx.vin[i].prevout.n, 1u);
            EXPECT_TRUE(tx.vin[i].scriptSig.empty());
        }
    }
    EXPECT_EQ(Build("[]", "{}", "4294967295", false).nLockTime, 4294967295u);
}

TEST_F(RawTransactionTest, RefusedInputsAndLockTimes)
{
    // Explicit final sequences are not overridden to satisfy replaceable; the combination is
    // refused.
    const std::string every_final = "[" + InputText(",\"sequence\":4294967295") + "]";
    // Values just outside 32 bits, 4294967296 and -1, are refused instead of wrapping to 0 or
    // 4294967295. A vout given as text counts as missing, whereas a sequence given as text is
    // ignored: a sequence has a default to fall back on, a vout has none.
    const std::vector<std::tuple<std::string, std::string, bool, int, std::string>> refused{
        {every_final, "null", true, RPC_INVALID_PARAMETER,
         "Invalid parameter combination: Sequence number(s) contradict replaceable option"},
        {"[]", "-1", false, RPC_INVALID_PARAMETER, "Invalid parameter, locktime out of range"},
        {"[]", "4294967296", false, RPC_INVALID_PARAMETER, "Invalid parameter, locktime out of range"},
        {"[{\"txid\":\"" + TXID + "\"}]", "null", false, RPC_INVALID_PARAMETER, "Invalid parameter, missing vout key"},
        {"[{\"txid\":\"" + TXID + "\",\"vout\":\"1\"}]", "null", false, RPC_INVALID_PARAMETER,
         "Invalid parameter, missing vout key"},
        {"[{\"txid\":\"" + TXID + "\",\"vout\":-1}]", "null", false, RPC_INVALID_PARAMETER,
         "Invalid parameter, vout cannot be negative"},
        {"[" + InputText(",\"sequence\":-1") + "]", "null", false, RPC_INVALID_PARAMETER,
         "Invalid parameter, sequence number is out of range"},
        {"[" + InputText(",\"sequence\":4294967296") + "]", "null", false, RPC_INVALID_PARAMETER,
         "Invalid parameter, sequence number is out of range"},
        {"[{\"txid\":\"abc\",\"vout\":0}]", "null", false, RPC_INVALID_PARAMETER,
         "txid must be of length 64 (not 3, for 'abc')"},
    };
    for (const auto& [inputs, locktime, replaceable, code, message] : refused) {
        SCOPED_TRACE(message);
        ExpectRPCError([&] { Build(inputs, "{}", locktime, replaceable); }, code, message);
    }

    // The JSON library's refusals pass through.
    ExpectRuntimeError([&] { Build("{}", "{}", "null", false); }, "JSON value is not an array as expected");
    ExpectRuntimeError([&] { Build("[1]", "{}", "null", false); }, "JSON value is not an object as expected");
    ExpectRuntimeError([&] { Build("[]", "{}", "\"0\"", false); }, "JSON value is not an integer as expected");
    // Outputs that are neither null nor an object are read as an array, hence this message.
    ExpectRuntimeError([&] { Build("[]", "5", "null", false); }, "JSON value is not an array as expected");
}

TEST_F(RawTransactionTest, Outputs)
{
    // Key order is output order; the data output in the middle has value 0.
    const CMutableTransaction tx = Build(
        "[]", "{\"" + address_a + "\":1.5,\"data\":\"00ff\",\"" + address_b + "\":\"0.00000001\"}", "null", false);
    ASSERT_EQ(tx.vout.size(), 3u);
    // Number and text amounts end in the same units: 1.5 is 150000000, and "0.00000001" in the
    // third output is 1.
    EXPECT_EQ(tx.vout[0].nValue, 150000000);
    EXPECT_EQ(tx.vout[0].scriptPubKey, ScriptForDestination(ParseDestination(address_a)));
    EXPECT_EQ(tx.vout[1].nValue, 0);
    // 6a is OP_RETURN, 02 the push length and 00ff the data.
    EXPECT_EQ(EncodeHex(std::vector<unsigned char>(tx.vout[1].scriptPubKey.begin(), tx.vout[1].scriptPubKey.end())),
              "6a0200ff");
    EXPECT_EQ(tx.vout[2].nValue, 1);
    EXPECT_EQ(tx.vout[2].scriptPubKey, ScriptForDestination(ParseDestination(address_b)));

    // The array form is the object of all its keys.
    const CMutableTransaction pairs =
        Build("[]", "[{\"" + address_b + "\":2},{\"data\":\"00\"},{\"" + address_a + "\":3}]", "null", false);
    // Entry order is kept as well, with address_b ahead of address_a; collecting the keys in a
    // sorted map could swap them.
    ASSERT_EQ(pairs.vout.size(), 3u);
    EXPECT_EQ(pairs.vout[0].nValue, 2 * COIN);
    EXPECT_EQ(pairs.vout[2].nValue, 3 * COIN);
}

TEST_F(RawTransactionTest, RefusedOutputs)
{
    // An MWEB stealth address has no output script: it must not become an output with an
    // empty script that anyone could spend.
    const StealthAddress stealth(PublicKey(KeyOf(3).DerivePubKey().data()), PublicKey(KeyOf(4).DerivePubKey().data()));
    const std::string stealth_text = FormatDestination(stealth);
    // Both preconditions matter: the address is valid, so a plain validity check lets it through,
    // and its script is empty, so the refusal below must come from a check of its own.
    ASSERT_TRUE(IsValidDestination(ParseDestination(stealth_text)));
    ASSERT_TRUE(ScriptForDestination(stealth).empty());

    // Bech32 text may be written entirely in upper case and still decodes to the same destination,
    // which gives a second spelling of address_a.
    std::string upper = address_a;
    // std::toupper is undefined for negative values other than EOF, so the char goes through
    // unsigned char first.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    // Duplicates are found by destination, not by text, and the message shows the later spelling.
    // A second data output is refused too. An array entry must be an object with exactly one key,
    // so {} and an entry with two keys get the same message. Faults in an amount keep the type
    // error code of the amount parser.
    const std::vector<std::tuple<std::string, int, std::string>> refused{
        {"null", RPC_INVALID_PARAMETER, "Invalid parameter, output argument must be non-null"},
        // Valid, but it has no output script to pay; the sending methods pay it.
        {"{\"" + stealth_text + "\":1}", RPC_INVALID_ADDRESS_OR_KEY,
         "An MWEB address cannot be paid as a raw transaction output, use sendtoaddress or sendmany: " + stealth_text},
        {"{\"nosuchaddress\":1}", RPC_INVALID_ADDRESS_OR_KEY, "Invalid Tolvamere address: nosuchaddress"},
        {"[{\"" + address_a + "\":1},{\"" + address_a + "\":2}]", RPC_INVALID_PARAMETER,
         "Invalid parameter, duplicated address: " + address_a},
        // Two texts of one destination.
        {"{\"" + address_a + "\":1,\"" + upper + "\":2}", RPC_INVALID_PARAMETER,
         "Invalid parameter, duplicated address: " + upper},
        {"[{\"data\":\"00\"},{\"data\":\"01\"}]", RPC_INVALID_PARAMETER, "Invalid parameter, duplicate key: data"},
        {"[{\"" + address_a + "\":1},2]", RPC_INVALID_PARAMETER,
         "Invalid parameter, key-value pair not an object as expected"},
        {"[{\"" + address_a + "\":1,\"data\":\"00\"}]", RPC_INVALID_PARAMETER,
         "Invalid parameter, key-value pair must contain exactly one key"},
        {"[{}]", RPC_INVALID_PARAMETER, "Invalid parameter, key-value pair must contain exactly one key"},
        {"{\"data\":\"zz\"}", RPC_INVALID_PARAMETER, "Data must be hexadecimal string (not 'zz')"},
        {"{\"data\":\"abc\"}", RPC_INVALID_PARAMETER, "Data must be hexadecimal string (not 'abc')"},
        {"{\"data\":\"\"}", RPC_INVALID_PARAMETER, "Data must be hexadecimal string (not '')"},
        {"{\"" + address_a + "\":-1}", RPC_TYPE_ERROR, "Amount out of range"},
        {"{\"" + address_a + "\":true}", RPC_TYPE_ERROR, "Amount is not a number or string"},
    };
    for (const auto& [outputs, code, message] : refused) {
        SCOPED_TRACE(outputs);
        ExpectRPCError([&] { Build("[]", outputs, "null", false); }, code, message);
    }
}

TEST_F(RawTransactionTest, PrevoutCoins)
{
    const std::string script = EncodeHex(std::vector<unsigned char>{0x51});
    const COutPoint first(uint256S(TXID), 0);
    std::map<COutPoint, ChainCoin> coins;
    ReadPrevoutCoins(NullUniValue, coins);
    EXPECT_TRUE(coins.empty());

    ReadPrevoutCoins(JsonValue("[{\"txid\":\"" + TXID + "\",\"vout\":0,\"scriptPubKey\":\"51\",\"other\":[]}]"), coins);
    ASSERT_EQ(coins.size(), 1u);
    const ChainCoin& coin = coins.at(first);
    // No amount was given, so the largest possible one stands in. The height of 1 and the cleared
    // coinbase flag are not read from the entry either.
    EXPECT_EQ(coin.output.nValue, MAX_MONEY);
    EXPECT_EQ(coin.height, 1u);
    EXPECT_FALSE(coin.IsCoinBase());
    EXPECT_EQ(coin.output.scriptPubKey, CScript() << OP_TRUE);

    // The same outpoint and script again: the later amount wins.
    ReadPrevoutCoins(JsonValue("[{\"txid\":\"" + TXID + "\",\"vout\":0,\"scriptPubKey\":\"51\",\"amount\":0.5}]"),
                     coins);
    EXPECT_EQ(coins.at(first).output.nValue, 50000000);

    // Another script for a known unspent coin is refused; entries before it stay.
    const std::string mismatch = "[{\"txid\":\"" + TXID2 + "\",\"vout\":3,\"scriptPubKey\":\"52\"}," + "{\"txid\":\"" +
                                 TXID + "\",\"vout\":0,\"scriptPubKey\":\"0014" + std::string(40, '0') + "\"}]";
    // The message shows both scripts in readable form, the known one first: byte 51 prints as 1,
    // and 0014 with 20 zero bytes prints as 0 and 40 zeros.
    ExpectRPCError([&] { ReadPrevoutCoins(JsonValue(mismatch), coins); }, RPC_DESERIALIZATION_ERROR,
                   "Previous output scriptPubKey mismatch:\n1\nvs:\n0 0000000000000000000000000000000000000000");
    // Entries take effect one by one and nothing is rolled back: the first entry is in the map,
    // while the refused one left the known coin as it was.
    EXPECT_EQ(coins.count(COutPoint(uint256S(TXID2), 3)), 1u);
    EXPECT_EQ(coins.at(first).output.nValue, 50000000);

    // A spent coin is simply replaced.
    coins[first].Clear();
    // Script 52 differs from the earlier 51 and would be a mismatch if the coin were still
    // unspent.
    ReadPrevoutCoins(JsonValue("[{\"txid\":\"" + TXID + "\",\"vout\":0,\"scriptPubKey\":\"52\",\"amount\":1}]"), coins);
    EXPECT_EQ(coins.at(first).output.nValue, COIN);

    const std::string entry = "\"txid\":\"" + TXID + "\",\"vout\":0,\"scriptPubKey\":\"51\"";
    // The codes differ by stage: a missing or wrongly typed member is a type error, a negative
    // vout a deserialization error, bad hex an invalid parameter. An amount that is present but
    // null is refused, unlike an absent one.
    const std::vector<std::tuple<std::string, int, std::string>> refused{
        {"[1]", RPC_DESERIALIZATION_ERROR, "expected object with {\"txid'\",\"vout\",\"scriptPubKey\"}"},
        {"[{\"vout\":0,\"scriptPubKey\":\"51\"}]", RPC_TYPE_ERROR, "Missing txid"},
        {"[{\"txid\":\"" + TXID + "\",\"vout\":\"0\",\"scriptPubKey\":\"51\"}]", RPC_TYPE_ERROR,
         "Expected type number for vout, got string"},
        {"[{\"txid\":\"" + TXID + "\",\"vout\":-1,\"scriptPubKey\":\"51\"}]", RPC_DESERIALIZATION_ERROR,
         "vout cannot be negative"},
        {"[{\"txid\":\"" + TXID + "\",\"vout\":0,\"scriptPubKey\":\"zz\"}]", RPC_INVALID_PARAMETER,
         "scriptPubKey must be hexadecimal string (not 'zz')"},
        {"[{\"txid\":\"abc\",\"vout\":0,\"scriptPubKey\":\"51\"}]", RPC_INVALID_PARAMETER,
         "txid must be of length 64 (not 3, for 'abc')"},
        {"[{" + entry + ",\"amount\":null}]", RPC_TYPE_ERROR, "Amount is not a number or string"},
    };
    for (const auto& [text, code, message] : refused) {
        SCOPED_TRACE(text);
        std::map<COutPoint, ChainCoin> fresh;
        ExpectRPCError([&] { ReadPrevoutCoins(JsonValue(text), fresh); }, code, message);
    }
    std::map<COutPoint, ChainCoin> fresh;
    ExpectRuntimeError([&] { ReadPrevoutCoins(JsonValue("{}"), fresh); }, "JSON value is not an array as expected");
}

TEST_F(RawTransactionTest, SigningReport)
{
    CMutableTransaction tx;
    for (uint32_t n = 0; n < 3; ++n) tx.vin.emplace_back(COutPoint(uint256S(TXID), n), CScript() << OP_TRUE, 10 + n);
    // The empty second item must be reported as an empty text, not dropped, since witness items
    // count by position.
    tx.vin[2].scriptWitness.stack = {{0x01, 0x02}, {}};
    tx.vout.emplace_back(COIN, CScript() << OP_TRUE);
    std::map<COutPoint, ChainCoin> coins;
    // The coins carry OP_2 while the inputs' scriptSig is OP_TRUE, so 51 in the report can only be
    // the input's own script.
    for (const CTxIn& in : tx.vin) coins[in.prevout] = ChainCoin(CTxOut(5 * COIN, CScript() << OP_2), 1, false, false);

    UniValue complete(UniValue::VOBJ);
    ReportSigningResult(tx, true, coins, {}, complete);
    EXPECT_EQ(complete.write(), "{\"hex\":\"" + TransactionToHex(CTransaction(tx)) + "\",\"complete\":true}");

    // Entries in input order, before those the result already held.
    UniValue result(UniValue::VOBJ);
    UniValue earlier(UniValue::VARR);
    earlier.push_back(UniValue("earlier"));
    result.pushKV("errors", earlier);
    // Input 1 has no error and so gets no entry. The errors member was in the object beforehand
    // and keeps its place ahead of hex.
    ReportSigningResult(tx, false, coins, {{2, "Signature must be zero"}, {0, "Unable to sign input"}}, result);
    const std::string txid_hex = uint256S(TXID).ToHex();
    EXPECT_EQ(
        result.write(),
        "{\"errors\":[{\"txid\":\"" + txid_hex +
            "\",\"vout\":0,\"witness\":[],\"scriptSig\":\"51\",\"sequence\":10,\"error\":\"Unable to sign "
            "input\"},{\"txid\":\"" +
            txid_hex +
            "\",\"vout\":2,\"witness\":[\"0102\",\"\"],\"scriptSig\":\"51\",\"sequence\":12,\"error\":\"Signature "
            "must be zero\"},\"earlier\"],\"hex\":\"" +
            TransactionToHex(CTransaction(tx)) + "\",\"complete\":false}");

    UniValue missing(UniValue::VOBJ);
    // "Missing amount" is treated apart from the other messages: it is thrown as an RPC error
    // describing the coin of input 1, which is looked up in the map.
    ExpectRPCError([&] { ReportSigningResult(tx, false, coins, {{1, "Missing amount"}}, missing); }, RPC_TYPE_ERROR,
                   "Missing amount for " + coins.at(tx.vin[1].prevout).output.ToText());
    // The error is raised before hex is written, so the result holds no transaction.
    EXPECT_FALSE(missing.exists("hex"));
}
