// What the import and export methods do: reading import requests and their times,
// storing what they name in a wallet, rescanning after an import and reporting the
// requests a rescan could not reach, and the bodies of the methods themselves (their
// descriptions are in rpcdump.cpp).
#ifndef TVR_WALLET_RPCIMPORT_H
#define TVR_WALLET_RPCIMPORT_H

#include <key.h>
#include <key_io.h>
#include <pubkey.h>
#include <script/keyorigin.h>
#include <script/script.h>
#include <wallet/scan.h>

#include <univalue.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CWallet;
class JSONRPCRequest;
class RPCHelpMan;

// ---- Times and rescans

// The request's "timestamp": a number, or "now" for now; -3 when missing or of another
// kind. No lower bound is applied.
int64_t ReadImportTimestamp(const UniValue& request, int64_t now);

// -4 when the host has pruned blocks, so a rescan could not see them all.
void RefuseRescanWhenPruned(CWallet& wallet);
// Takes the wallet's one rescan slot; -4 when another rescan holds it.
void ReserveRescan(RescanReservation& reservation);
// Rescans from start_time; -1 when the rescan was aborted, -4 when it stopped before
// reaching start_time's blocks.
void RescanAfterImport(CWallet& wallet, const RescanReservation& reservation, int64_t start_time, bool update);
// The results with every successful request older than what the rescan reached
// replaced by a -1 failure made from message_format (request time, reached block time,
// window). Results that already carry an error are kept as they are.
UniValue ReplaceUnscannedResults(const UniValue& requests, const UniValue& results, int64_t resume_time, int64_t now,
                                 const std::string& message_format);

// ---- Script-based requests

// Where MatchImportScripts is looking.
enum class ScriptNesting {
    TOP_LEVEL = 0,
    IN_P2SH = 1,
    IN_P2WSH = 2,
};

// What one request names besides its output scripts.
struct ImportRequestData {
    std::optional<CScript> redeem_script;
    std::optional<CScript> witness_script;
    std::set<CScript> scripts_to_import;
    // Key id -> whether the public key must be known for the output to be solvable
    // (false when the key stands in the script itself).
    std::map<KeyId, bool> used_keys;
    std::map<KeyId, std::pair<CPubKey, KeyOrigin>> key_origins;
};

// Walks the script down through the request's redeem and witness scripts, noting the
// keys it needs; empty when it can be solved, otherwise why not. -5 for a nesting that
// cannot exist.
std::string MatchImportScripts(const CScript& script, ImportRequestData& data, ScriptNesting nesting);

// Reads a request with "scriptPubKey" into the containers; returns its warnings.
UniValue ReadScriptImportRequest(ImportRequestData& data, std::map<KeyId, CPubKey>& pubkeys,
                                 std::map<KeyId, CKey>& privkeys, std::set<ScriptOrStealthAddress>& outputs,
                                 bool& have_solving_data, const UniValue& request, std::vector<KeyId>& ordered_key_ids);
// Reads a request with "desc" into the containers; returns its warnings.
UniValue ReadDescriptorImportRequest(ImportRequestData& data, std::map<KeyId, CPubKey>& pubkeys,
                                     std::map<KeyId, CKey>& privkeys, std::set<ScriptOrStealthAddress>& outputs,
                                     bool& have_solving_data, const UniValue& request,
                                     std::vector<KeyId>& ordered_key_ids);

// One importmulti request into the wallet's legacy manager; the caller holds the wallet
// lock. Never throws: failures are the result's "error".
UniValue ImportOneRequest(CWallet& wallet, const UniValue& request, int64_t timestamp);
// One importdescriptors request; the caller holds the wallet lock. Never throws.
UniValue ImportOneDescriptor(CWallet& wallet, const UniValue& request, int64_t timestamp);

// ---- The method bodies

UniValue RunAbortRescan(const RPCHelpMan& help, const JSONRPCRequest& request);
UniValue RunDumpPrivKey(const RPCHelpMan& help, const JSONRPCRequest& request);
UniValue RunDumpWallet(const RPCHelpMan& help, const JSONRPCRequest& request);
UniValue RunImportAddress(const RPCHelpMan& help, const JSONRPCRequest& request);
UniValue RunImportDescriptors(const RPCHelpMan& help, const JSONRPCRequest& request);
UniValue RunImportMulti(const RPCHelpMan& help, const JSONRPCRequest& request);
UniValue RunImportPrivKey(const RPCHelpMan& help, const JSONRPCRequest& request);
UniValue RunImportPrunedFunds(const RPCHelpMan& help, const JSONRPCRequest& request);
UniValue RunImportPubKey(const RPCHelpMan& help, const JSONRPCRequest& request);
UniValue RunImportWallet(const RPCHelpMan& help, const JSONRPCRequest& request);
UniValue RunRemovePrunedFunds(const RPCHelpMan& help, const JSONRPCRequest& request);

#endif // TVR_WALLET_RPCIMPORT_H
