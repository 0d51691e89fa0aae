// Helpers of the RPC methods that build and sign raw transactions. Refusals throw the
// error object of BuildJSONRPCError; the JSON library's typed accessors throw their own
// std::runtime_error (a value that is not an object, an array or an integer in range).
#ifndef TVR_RPC_RAWTRANSACTION_UTIL_H
#define TVR_RPC_RAWTRANSACTION_UTIL_H

#include <coins.h>
#include <primitives/transaction.h>

#include <univalue.h>

#include <map>
#include <string>

// A version-2 transaction from the JSON inputs (null or an array of {"txid", "vout",
// "sequence"}), outputs (an object of address or "data" keys, or an array of one-key
// objects), lock time (null or an integer) and the replaceable flag.
CMutableTransaction BuildRawTransaction(const UniValue& inputs, const UniValue& outputs, const UniValue& locktime,
                                        bool replaceable);

// Adds or replaces the coins that a "prevtxs" array names. Coins added before a
// refused entry stay.
void ReadPrevoutCoins(const UniValue& prevtxs, std::map<COutPoint, ChainCoin>& coins);

// Writes "hex", "complete" and, when inputs failed, "errors" into result. An input that
// failed for want of its amount is refused with the spent output instead.
void ReportSigningResult(const CMutableTransaction& tx, bool complete, const std::map<COutPoint, ChainCoin>& coins,
                         const std::map<int, std::string>& input_errors, UniValue& result);

#endif // TVR_RPC_RAWTRANSACTION_UTIL_H
