/*
 * Converts single JSON values into amounts, bytes, hashes, targets and ranges, checks the JSON
 * types of parameter lists and objects, and maps transaction errors to RPC codes. The functions
 * hold no state. The field variants look a member up and hand it to the value variant with the key
 * as its name, so a missing member arrives there as null and is refused under its own name or by
 * the JSON accessor.
 */
#include <rpc/params.h>

#include <rpc/protocol.h>
#include <rpc/request.h>
#include <tinyformat.h>
#include <util/strencodings.h>

namespace {

// The largest position that still fits a 32-bit signed int, which is the type descriptors are
// expanded with.
constexpr int64_t MAX_RANGE_END = 0x7fffffff;
// A count of positions, both ends included: [0,999999] passes and [0,1000000] is refused.
constexpr int64_t MAX_RANGE_SIZE = 1000000;

std::string NotHexMessage(const std::string& name, const std::string& text)
{
    return name + " must be hexadecimal string (not '" + text + "')";
}

} // namespace

// Scales the decimal text by 8 places, so both 1.5 and "1.5" give 150000000. The range check comes
// after the parsing because a negative number is well-formed text and has to be refused
// separately.
CAmount ParseAmountValue(const UniValue& value)
{
    if (!value.isNum() && !value.isStr()) throw BuildJSONRPCError(RPC_TYPE_ERROR, "Amount is not a number or string");
    // A number keeps the text it was written with, so no binary rounding happens.
    CAmount amount;
    if (!ParseDecimalFixedPoint(value.getValStr(), 8, &amount)) {
        throw BuildJSONRPCError(RPC_TYPE_ERROR, "Invalid amount");
    }
    if (!MoneyRange(amount)) throw BuildJSONRPCError(RPC_TYPE_ERROR, "Amount out of range");
    return amount;
}

std::vector<unsigned char> ParseHexValue(const UniValue& value, const std::string& name)
{
    const std::string text = value.isStr() ? value.get_str() : "";
    if (!IsHexString(text)) throw BuildJSONRPCError(RPC_INVALID_PARAMETER, NotHexMessage(name, text));
    return HexToBytes(text);
}

std::vector<unsigned char> ParseHexField(const UniValue& object, const std::string& key)
{
    return ParseHexValue(find_value(object, key), key);
}

// A value that is not a string, a missing field included, fails in get_str with the JSON library's
// own error. The length is tested before the digits, so a text of 63 characters is told its length
// even if it also holds a character that is not hex.
uint256 ParseHashValue(const UniValue& value, const std::string& name)
{
    const std::string& text = value.get_str();
    if (text.size() != 64) {
        throw BuildJSONRPCError(
            RPC_INVALID_PARAMETER,
            tinyformat::composeText("%s must be of length %d (not %d, for '%s')", name, 64, text.size(), text));
    }
    if (!IsHexString(text)) throw BuildJSONRPCError(RPC_INVALID_PARAMETER, NotHexMessage(name, text));
    uint256 hash;
    hash.SetFromHex(text);
    return hash;
}

uint256 ParseHashField(const UniValue& object, const std::string& key)
{
    return ParseHashValue(find_value(object, key), key);
}

// The lower bound is tested first, so the conversion to unsigned never sees a negative number.
// With a max_target of 10, both 1 and 10 pass while 0 and 11 are refused.
unsigned int ReadConfirmTarget(const UniValue& value, unsigned int max_target)
{
    const int target = value.get_int();
    if (target < 1 || static_cast<unsigned int>(target) > max_target) {
        throw BuildJSONRPCError(
            RPC_INVALID_PARAMETER,
            tinyformat::composeText("Invalid conf_target, must be between %u and %u", 1, max_target));
    }
    return static_cast<unsigned int>(target);
}

std::pair<int64_t, int64_t> ReadDescriptorRange(const UniValue& value)
{
    int64_t begin;
    int64_t end;
    // A lone number is the end and not a count: 5 means the six positions 0 to 5.
    if (value.isNum()) {
        begin = 0;
        end = value.get_int64();
    } else if (value.isArray() && value.size() == 2 && value[0].isNum() && value[1].isNum()) {
        begin = value[0].get_int64();
        end = value[1].get_int64();
        // The order is tested before the sign, so [-1,-5] is refused for its order and [-5,-1] for
        // its negative begin.
        if (begin > end) {
            throw BuildJSONRPCError(RPC_INVALID_PARAMETER,
                                    "Range specified as [begin,end] must not have begin after end");
        }
        if (begin < 0) throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Range should be greater or equal than 0");
    } else {
        throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Range must be specified as end or as [begin,end]");
    }
    // Compared unsigned, so a negative end is too high as well.
    if (static_cast<uint64_t>(end) > static_cast<uint64_t>(MAX_RANGE_END)) {
        throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "End of range is too high");
    }
    // The sum cannot overflow: begin is no larger than end, which was just held to 0x7fffffff. A
    // lone end is measured from 0, so 999999 is the highest it can be.
    if (end >= begin + MAX_RANGE_SIZE) throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Range is too large");
    return {begin, end};
}

void CheckValueType(const UniValue& value, const ExpectedJsonType& expected)
{
    // With the any flag set, m_type is not looked at.
    if (!expected.m_any && value.type() != expected.m_type) {
        throw BuildJSONRPCError(
            RPC_TYPE_ERROR,
            tinyformat::composeText("Expected type %s, got %s", uvTypeName(expected.m_type), uvTypeName(value.type())));
    }
}

void CheckParamTypes(const UniValue& params, const std::vector<ExpectedJsonType>& expected, bool allow_null)
{
    // Stops at the shorter of the two lists, so neither missing nor surplus parameters are
    // reported here; callers have to check the count themselves.
    for (std::size_t i = 0; i < expected.size() && i < params.size(); ++i) {
        const UniValue& param = params[i];
        if (allow_null && param.isNull()) continue;
        CheckValueType(param, expected[i]);
    }
}

// An absent member and an explicit null look the same, as find_value returns null for both.
// Without allow_null both are refused as missing, even where the entry takes any type.
void CheckObjectFieldTypes(const UniValue& object, const std::map<std::string, ExpectedJsonType>& expected,
                           bool allow_null, bool strict)
{
    for (const auto& [key, type] : expected) {
        const UniValue& member = find_value(object, key);
        if (!allow_null && member.isNull()) {
            throw BuildJSONRPCError(RPC_TYPE_ERROR, tinyformat::composeText("Missing %s", key));
        }
        if (!type.m_any && member.type() != type.m_type && !(allow_null && member.isNull())) {
            throw BuildJSONRPCError(RPC_TYPE_ERROR,
                                    tinyformat::composeText("Expected type %s for %s, got %s", uvTypeName(type.m_type),
                                                            key, uvTypeName(member.type())));
        }
    }
    // Runs after the expected members have passed, so a missing or mistyped member is reported
    // ahead of an unexpected one.
    if (!strict) return;
    for (const std::string& key : object.getKeys()) {
        if (expected.count(key) == 0) {
            throw BuildJSONRPCError(RPC_TYPE_ERROR, tinyformat::composeText("Unexpected key %s", key));
        }
    }
}

// The match is exact, so a different case or an empty string is refused; just null selects the
// default.
CoinsHashKind ParseHashTypeValue(const UniValue& value, CoinsHashKind default_kind)
{
    if (value.isNull()) return default_kind;
    const std::string& name = value.get_str();
    if (name == "hash_serialized_2") return CoinsHashKind::HASH_SERIALIZED;
    if (name == "none") return CoinsHashKind::NONE;
    // "%d" prints a text argument as it is.
    throw BuildJSONRPCError(RPC_INVALID_PARAMETER, tinyformat::composeText("%d is not a valid hash_type", name));
}

int TransactionErrorRPCCode(TransactionError error)
{
    switch (error) {
    case TransactionError::ALREADY_IN_CHAIN:
        return RPC_VERIFY_ALREADY_IN_CHAIN;
    case TransactionError::P2P_DISABLED:
        return RPC_CLIENT_P2P_DISABLED;
    case TransactionError::MEMPOOL_REJECTED:
        return RPC_VERIFY_REJECTED;
    case TransactionError::INVALID_PSBT:
    case TransactionError::PSBT_MISMATCH:
        return RPC_INVALID_PARAMETER;
    case TransactionError::SIGHASH_MISMATCH:
        return RPC_DESERIALIZATION_ERROR;
    // Errors without a case of their own get the general verification code, so a new
    // TransactionError compiles without a change here and should be given a case if clients must
    // tell it apart.
    default:
        return RPC_VERIFY_ERROR;
    }
}

// Returns the object and leaves the throwing to the caller.
UniValue MakeTransactionRPCError(TransactionError error, const std::string& message)
{
    return BuildJSONRPCError(TransactionErrorRPCCode(error),
                             message.empty() ? DescribeTransactionError(error).original : message);
}
