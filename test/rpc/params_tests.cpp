/*
 * Pins down how the RPC parameter helpers turn JSON values into amounts, bytes, hashes, targets
 * and ranges, how they check types, and how transaction errors are reported. The tests share no
 * state. Where an input breaks two rules, the expected message shows which check runs first. Two
 * error paths are kept apart: the helpers' own RPC errors, which have a code, and the JSON
 * library's plain runtime errors, which have none.
 */
#include <rpc/params.h>

#include <rpc/protocol.h>
#include <rpc/rpc_test_util.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

TEST(RPCParamsTests, Amounts)
{
    // Amounts are whole units of 0.00000001, so 0.1 becomes 10000000. Text and numbers are both
    // read, and a number may have an exponent. The last two rows are the largest amount allowed,
    // 1001000 coins or 100100000000000 units.
    const std::vector<std::pair<std::string, CAmount>> accepted{
        {"\"0.00000001\"", 1},
        {"\"1\"", 100000000},
        {"1", 100000000},
        {"0.1", 10000000},
        {"1e-8", 1},
        {"0", 0},
        {"1001000", 100100000000000},
        {"\"1001000.00000000\"", 100100000000000},
    };
    for (const auto& [text, amount] : accepted) EXPECT_EQ(ParseAmountValue(JsonValue(text)), amount) << text;

    // Nine decimals are refused, not rounded to 0. A negative value, or one unit above the limit,
    // is well formed, so it passes parsing and fails the range check with its own message.
    const std::vector<std::pair<std::string, std::string>> refused{
        {"true", "Amount is not a number or string"},
        {"null", "Amount is not a number or string"},
        {"[1]", "Amount is not a number or string"},
        {"\"abc\"", "Invalid amount"},
        {"\"\"", "Invalid amount"},
        {"0.000000001", "Invalid amount"},
        {"-1", "Amount out of range"},
        {"-0.00000001", "Amount out of range"},
        {"1001000.00000001", "Amount out of range"},
    };
    for (const auto& [text, message] : refused) {
        SCOPED_TRACE(text);
        ExpectRPCError([&] { ParseAmountValue(JsonValue(text)); }, RPC_TYPE_ERROR, message);
    }
}

TEST(RPCParamsTests, HexAndHashes)
{
    EXPECT_EQ(ParseHexValue(UniValue("00ff"), "x"), (std::vector<unsigned char>{0x00, 0xff}));
    const UniValue object = JsonValue("{\"script\":\"6A01\",\"odd\":\"abc\"}");
    EXPECT_EQ(ParseHexField(object, "script"), (std::vector<unsigned char>{0x6a, 0x01}));

    const std::vector<std::pair<UniValue, std::string>> not_hex{
        {UniValue("abc"), "abc"},
        {UniValue(""), ""},
        {UniValue("zz"), "zz"},
        {UniValue(12), ""}, // a number shows as empty text
        {NullUniValue, ""},
    };
    for (const auto& [value, shown] : not_hex) {
        ExpectRPCError([&] { ParseHexValue(value, "field"); }, RPC_INVALID_PARAMETER,
                       "field must be hexadecimal string (not '" + shown + "')");
    }
    ExpectRPCError([&] { ParseHexField(object, "odd"); }, RPC_INVALID_PARAMETER,
                   "odd must be hexadecimal string (not 'abc')");
    // An absent member is not reported as missing: it reads as null and gets the same hex message
    // as a null value.
    ExpectRPCError([&] { ParseHexField(object, "absent"); }, RPC_INVALID_PARAMETER,
                   "absent must be hexadecimal string (not '')");

    // Display order: the last byte is written first.
    const std::string hex = "00000000000000000000000000000000000000000000000000000000000000ff";
    const uint256 hash = ParseHashValue(UniValue(hex), "txid");
    // The last two digits of the text, ff, land in byte 0, and ToHex reverses again, so the text
    // survives the round trip.
    EXPECT_EQ(hash.data()[0], 0xff);
    EXPECT_EQ(hash.ToHex(), hex);
    EXPECT_EQ(ParseHashField(JsonValue("{\"txid\":\"" + hex + "\"}"), "txid"), hash);

    const std::string short_text(63, 'a');
    ExpectRPCError([&] { ParseHashValue(UniValue(short_text), "txid"); }, RPC_INVALID_PARAMETER,
                   "txid must be of length 64 (not 63, for '" + short_text + "')");
    // The length is reported before any hex test.
    ExpectRPCError([&] { ParseHashValue(UniValue("xyz"), "h"); }, RPC_INVALID_PARAMETER,
                   "h must be of length 64 (not 3, for 'xyz')");
    // Exactly 64 characters, so the length check passes and the bad last digit is what gets
    // reported.
    const std::string bad_digit = std::string(63, '0') + "g";
    ExpectRPCError([&] { ParseHashValue(UniValue(bad_digit), "txid"); }, RPC_INVALID_PARAMETER,
                   "txid must be hexadecimal string (not '" + bad_digit + "')");
    // A number fails in the JSON library here, before the length check, whereas ParseHexValue
    // turns the same kind of input into an RPC error.
    ExpectRuntimeError([] { ParseHashValue(UniValue(5), "txid"); }, "JSON value is not a string as expected");
}

TEST(RPCParamsTests, ConfirmTargets)
{
    EXPECT_EQ(ReadConfirmTarget(UniValue(1), 25), 1u);
    EXPECT_EQ(ReadConfirmTarget(UniValue(25), 25), 25u);
    // Both limits are inclusive, so 0 and 26 are the nearest values outside. -1 must be caught
    // before it is taken as unsigned, where it would become 4294967295.
    for (const int target : {0, 26, -1}) {
        ExpectRPCError([&] { ReadConfirmTarget(UniValue(target), 25); }, RPC_INVALID_PARAMETER,
                       "Invalid conf_target, must be between 1 and 25");
    }
    ExpectRuntimeError([] { ReadConfirmTarget(UniValue("6"), 25); }, "JSON value is not an integer as expected");
    ExpectRuntimeError([] { ReadConfirmTarget(JsonValue("1.5"), 25); }, "JSON integer out of range");
}

TEST(RPCParamsTests, DescriptorRanges)
{
    // A bare number is the end of a range starting at 0. Up to 1000000 positions are allowed,
    // counting both ends: [0,999999] and [1,1000000] each hold exactly that many. The end may not
    // exceed 2147483647.
    const std::vector<std::pair<std::string, std::pair<int64_t, int64_t>>> accepted{
        {"5", {0, 5}},
        {"0", {0, 0}},
        {"[2,7]", {2, 7}},
        {"[3,3]", {3, 3}},
        {"[0,999999]", {0, 999999}},
        {"[1,1000000]", {1, 1000000}},
        {"[2147000000,2147483647]", {2147000000, 2147483647}},
    };
    for (const auto& [text, range] : accepted) EXPECT_EQ(ReadDescriptorRange(JsonValue(text)), range) << text;

    // [0,1000000] holds 1000001 positions, one too many. [0,2147483648] is too long as well, but
    // the end limit is checked first. A bare -1 also fails on the end limit, while the pair [7,2]
    // gets the message about order.
    const std::vector<std::pair<std::string, std::string>> refused{
        {"[7,2]", "Range specified as [begin,end] must not have begin after end"},
        {"[-1,5]", "Range should be greater or equal than 0"},
        {"-1", "End of range is too high"},
        {"2147483648", "End of range is too high"},
        {"[0,2147483648]", "End of range is too high"},
        {"[0,1000000]", "Range is too large"},
        {"1000000", "Range is too large"},
        {"\"5\"", "Range must be specified as end or as [begin,end]"},
        {"[5]", "Range must be specified as end or as [begin,end]"},
        {"[1,2,3]", "Range must be specified as end or as [begin,end]"},
        {"[\"1\",2]", "Range must be specified as end or as [begin,end]"},
        {"null", "Range must be specified as end or as [begin,end]"},
    };
    for (const auto& [text, message] : refused) {
        SCOPED_TRACE(text);
        ExpectRPCError([&] { ReadDescriptorRange(JsonValue(text)); }, RPC_INVALID_PARAMETER, message);
    }
}

TEST(RPCParamsTests, ParameterTypes)
{
    const UniValue params = JsonValue("[\"a\",null,3]");
    CheckParamTypes(params, {UniValue::VSTR, UniValue::VSTR, UniValue::VNUM}, /*allow_null=*/true);
    // Extra parameters are not tested, missing ones are no error.
    CheckParamTypes(params, {UniValue::VSTR}, false);
    // Any() accepts the null although allow_null is false, and the fourth expected type has no
    // parameter to be compared with.
    CheckParamTypes(params, {UniValue::VSTR, ExpectedJsonType::Any(), UniValue::VNUM, UniValue::VOBJ}, false);
    ExpectRPCError([&] { CheckParamTypes(params, {UniValue::VSTR, UniValue::VSTR}, false); }, RPC_TYPE_ERROR,
                   "Expected type string, got null");
    ExpectRPCError([&] { CheckParamTypes(params, {UniValue::VNUM}, true); }, RPC_TYPE_ERROR,
                   "Expected type number, got string");
    ExpectRPCError([] { CheckValueType(JsonValue("{}"), UniValue::VARR); }, RPC_TYPE_ERROR,
                   "Expected type array, got object");
    ExpectRPCError([] { CheckValueType(UniValue(true), UniValue::VNUM); }, RPC_TYPE_ERROR,
                   "Expected type number, got bool");
    CheckValueType(NullUniValue, ExpectedJsonType::Any());
}

TEST(RPCParamsTests, ObjectMemberTypes)
{
    const std::map<std::string, ExpectedJsonType> expected{{"a", UniValue::VSTR}, {"b", UniValue::VNUM}};
    // Ascending key order: the missing "a" is reported before the wrong "b".
    ExpectRPCError([&] { CheckObjectFieldTypes(JsonValue("{\"b\":\"x\"}"), expected); }, RPC_TYPE_ERROR, "Missing a");
    // With allow_null the absent "a" passes, so the check goes on to "b". The message names the
    // member, unlike the one for positional parameters.
    ExpectRPCError([&] { CheckObjectFieldTypes(JsonValue("{\"b\":\"x\"}"), expected, /*allow_null=*/true); },
                   RPC_TYPE_ERROR, "Expected type number for b, got string");
    CheckObjectFieldTypes(JsonValue("{\"b\":1}"), expected, /*allow_null=*/true);
    CheckObjectFieldTypes(JsonValue("{\"a\":null,\"b\":null}"), expected, /*allow_null=*/true, /*strict=*/true);
    // Without allow_null a member that is present but null counts as missing, which is why the
    // message is not about its type.
    ExpectRPCError([&] { CheckObjectFieldTypes(JsonValue("{\"a\":null,\"b\":1}"), expected); }, RPC_TYPE_ERROR,
                   "Missing a");

    // Strict: a member outside the map, after all expected members passed.
    const UniValue extra = JsonValue("{\"z\":1,\"a\":\"x\",\"b\":2,\"c\":3}");
    CheckObjectFieldTypes(extra, expected);
    // Both z and c are outside the map; z is named because it comes first in the object, whose own
    // order is followed here instead of key order.
    ExpectRPCError([&] { CheckObjectFieldTypes(extra, expected, false, /*strict=*/true); }, RPC_TYPE_ERROR,
                   "Unexpected key z");
    ExpectRPCError([&] { CheckObjectFieldTypes(JsonValue("{\"z\":1,\"a\":2}"), expected, true, true); },
                   RPC_TYPE_ERROR, "Expected type string for a, got number");
    CheckObjectFieldTypes(JsonValue("{\"a\":[],\"b\":1}"), {{"a", ExpectedJsonType::Any()}, {"b", UniValue::VNUM}},
                          false, true);
}

TEST(RPCParamsTests, HashTypes)
{
    // A null takes the default given. In the next two calls the default is the other kind, so the
    // result can only come from the text.
    EXPECT_EQ(ParseHashTypeValue(NullUniValue, CoinsHashKind::NONE), CoinsHashKind::NONE);
    EXPECT_EQ(ParseHashTypeValue(UniValue("hash_serialized_2"), CoinsHashKind::NONE), CoinsHashKind::HASH_SERIALIZED);
    EXPECT_EQ(ParseHashTypeValue(UniValue("none"), CoinsHashKind::HASH_SERIALIZED), CoinsHashKind::NONE);
    ExpectRPCError([] { ParseHashTypeValue(UniValue("muhash"), CoinsHashKind::NONE); }, RPC_INVALID_PARAMETER,
                   "muhash is not a valid hash_type");
}

TEST(RPCParamsTests, TransactionErrors)
{
    // Plain numbers pin the values that clients receive: with named constants, a changed constant
    // would pass unnoticed. Several errors share -25, OK among them, so only the message tells
    // those apart.
    const std::vector<std::tuple<TransactionError, int, std::string>> cases{
        {TransactionError::OK, -25, "No error"},
        {TransactionError::MISSING_INPUTS, -25, "Inputs missing or spent"},
        {TransactionError::ALREADY_IN_CHAIN, -27, "Transaction already in block chain"},
        {TransactionError::P2P_DISABLED, -31, "Peer-to-peer functionality missing or disabled"},
        {TransactionError::MEMPOOL_REJECTED, -26, "Transaction rejected by AcceptToMemoryPool"},
        {TransactionError::MEMPOOL_ERROR, -25, "AcceptToMemoryPool failed"},
        {TransactionError::INVALID_PSBT, -8, "PSBT is not well-formed"},
        {TransactionError::PSBT_MISMATCH, -8, "PSBTs not compatible (different transactions)"},
        {TransactionError::SIGHASH_MISMATCH, -22, "Specified sighash value does not match value stored in PSBT"},
        {TransactionError::MAX_FEE_EXCEEDED, -25,
         "Fee exceeds maximum configured by user (e.g. -maxtxfee, maxfeerate)"},
    };
    for (const auto& [error, code, text] : cases) {
        EXPECT_EQ(TransactionErrorRPCCode(error), code);
        const UniValue object = MakeTransactionRPCError(error);
        EXPECT_EQ(object.write(), "{\"code\":" + std::to_string(code) + ",\"message\":\"" + text + "\"}");
    }
    // A given message replaces the text, not the code.
    const UniValue given = MakeTransactionRPCError(TransactionError::MEMPOOL_REJECTED, "too-long-mempool-chain");
    EXPECT_EQ(given["code"].get_int(), -26);
    EXPECT_EQ(given["message"].get_str(), "too-long-mempool-chain");
    // 42 is none of the enumerators listed above; such a value falls back to -25.
    EXPECT_EQ(TransactionErrorRPCCode(static_cast<TransactionError>(42)), -25);
}
