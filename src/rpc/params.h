// Readers and checkers of RPC parameters. Every refusal throws the error object of
// BuildJSONRPCError; refusals of the JSON library's own typed accessors (such as
// "JSON value is not a string as expected") pass through as std::runtime_error.
#ifndef TVR_RPC_PARAMS_H
#define TVR_RPC_PARAMS_H

#include <amount.h>
#include <uint256.h>
#include <util/error.h>

#include <univalue.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The JSON type a value must have; with the any flag, every type passes.
struct ExpectedJsonType {
    bool m_any;
    UniValue::VType m_type;

    ExpectedJsonType(UniValue::VType type) : m_any(false), m_type(type) {}
    ExpectedJsonType(bool any, UniValue::VType type) : m_any(any), m_type(type) {}
    static ExpectedJsonType Any() { return {true, UniValue::VNULL}; }
};

// A number or a string with at most 8 decimals, in the money range; base units.
CAmount ParseAmountValue(const UniValue& value);
// The bytes of a hex string; anything that is not a non-empty, even-length hex string
// (a non-string shows as empty text) is refused naming name.
std::vector<unsigned char> ParseHexValue(const UniValue& value, const std::string& name);
std::vector<unsigned char> ParseHexField(const UniValue& object, const std::string& key);
// 64 hex digits in display order.
uint256 ParseHashValue(const UniValue& value, const std::string& name);
uint256 ParseHashField(const UniValue& object, const std::string& key);
// An integer from 1 to max_target.
unsigned int ReadConfirmTarget(const UniValue& value, unsigned int max_target);
// "end" or "[begin,end]": begin 0 when only the end is given.
std::pair<int64_t, int64_t> ReadDescriptorRange(const UniValue& value);

void CheckValueType(const UniValue& value, const ExpectedJsonType& expected);
// Checks the parameters against the list while both last; with allow_null a null
// parameter passes whatever its entry.
void CheckParamTypes(const UniValue& params, const std::vector<ExpectedJsonType>& expected, bool allow_null = false);
// Checks the members named by the map in key order; with strict, members the map does
// not name are refused.
void CheckObjectFieldTypes(const UniValue& object, const std::map<std::string, ExpectedJsonType>& expected,
                           bool allow_null = false, bool strict = false);

enum class CoinsHashKind {
    HASH_SERIALIZED = 0,
    NONE = 1,
};
// "hash_serialized_2" or "none"; null gives the default.
CoinsHashKind ParseHashTypeValue(const UniValue& value, CoinsHashKind default_kind);

int TransactionErrorRPCCode(TransactionError error);
// The error object for a transaction error; an empty message takes the error's text.
UniValue MakeTransactionRPCError(TransactionError error, const std::string& message = "");

#endif // TVR_RPC_PARAMS_H
