// The host's test-only commands: they act on the test chain (mining, paying, time,
// timers, settings), never on a wallet. A new command is one more row of the table;
// its name begins with "chain." so that it can never be taken for a wallet method.
#include "rpc_host.h"

#include <key_io.h>
#include <rpc/params.h>
#include <rpc/protocol.h>
#include <script/standard.h>

namespace rpc_host {

namespace {

// Both failures leave as error objects that quote the offending text, so a mistyped address ends
// in a JSON-RPC error before the chain is asked to mine or pay.
CScript ScriptOfAddress(const UniValue& value)
{
    const std::string& text = value.get_str();
    const DestinationVariant dest = ParseDestination(text);
    if (!IsValidDestination(dest)) {
        throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid Tolvamere address: " + text);
    }
    const CScript script = ScriptForDestination(dest);
    // Passing the validity check does not guarantee a script, so an empty result is refused here
    // rather than used as an output script.
    if (script.empty()) throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "No output script for " + text);
    return script;
}

// Keeps the order of the hashes it is given; an empty vector gives an empty JSON array, not null.
UniValue HashList(const std::vector<uint256>& hashes)
{
    UniValue list(UniValue::VARR);
    for (const uint256& hash : hashes) list.push_back(hash.ToHex());
    return list;
}

// Checks a hash against the chain before chain.branch or chain.activate acts on it, so that an
// unknown block becomes an error object and the chain stays as it was.
uint256 KnownBlock(RpcHost& host, const UniValue& value)
{
    const uint256 hash = ParseHashValue(value, "blockhash");
    if (host.Chain().LookupBlock(hash) == nullptr) {
        throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
    }
    return hash;
}

// Moves the chain's clock (the process's mock clock too) and runs the timers now due.
UniValue SetTime(RpcHost& host, int64_t now)
{
    // The clock must move first, because RunDueTimers judges by it what is due. HandleLine runs
    // the timers again after its request, but a caller of Call or HandleRequest has only this run.
    host.Chain().SetMockTime(now);
    host.RunDueTimers();
    return now;
}

} // namespace

// The table is built on the first call and lives until the program ends, so pointers to its rows
// stay valid. Dispatch refuses named parameters for these rows, so each function can index params
// by position; an index past the end reads as null, which is how an optional parameter shows as
// left out.
const std::vector<HostCommand>& ChainCommands()
{
    static const std::vector<HostCommand> commands{
        {"chain.mine", "( count \"address\" )  mines count blocks (1) paying the address (the faucet); their hashes",
         [](RpcHost& host, const UniValue& params) -> UniValue {
             const int count = params[0].isNull() ? 1 : params[0].get_int();
             if (count < 1) throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "count must be at least 1");
             // Without an address the optional stays empty and the faucet is paid. The second
             // branch names its type because std::nullopt and a CScript have no common type.
             const std::optional<CScript> script =
                 params[1].isNull() ? std::nullopt : std::optional<CScript>(ScriptOfAddress(params[1]));
             return HashList(host.Chain().MineBlocks(count, script));
         }},
        {"chain.disconnect",
         "( count keep )  disconnects count blocks (1) from the tip; their transactions return to the pool unless "
         "keep is false; the new tip",
         [](RpcHost& host, const UniValue& params) -> UniValue {
             const int count = params[0].isNull() ? 1 : params[0].get_int();
             // Only an explicit false keeps the transactions out of the pool; a missing or null
             // keep counts as true.
             const bool to_pool = params[1].isNull() || params[1].get_bool();
             // The range is checked before the first disconnect, so a bad count changes nothing.
             // At height 3 the counts 1 to 3 pass and 4 is refused; at height 0 even the default
             // of 1 is refused.
             if (count < 1 || count > host.Chain().Height()) {
                 throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "count out of range");
             }
             // Each pass takes off the tip of that moment, so the blocks go from the newest down.
             for (int i = 0; i < count; ++i) host.Chain().DisconnectTip(to_pool);
             return host.Chain().TipHash().ToHex();
         }},
        {"chain.branch", "\"blockhash\" count  mines count empty blocks on a known block, leaving the active chain; "
                         "the last one's hash",
         [](RpcHost& host, const UniValue& params) -> UniValue {
             const uint256 parent = KnownBlock(host, params[0]);
             // Unlike in chain.mine, count has no default here: a missing one is null, and get_int
             // throws on null.
             const int count = params[1].get_int();
             if (count < 1) throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "count must be at least 1");
             return host.Chain().MineBranchOn(parent, count).ToHex();
         }},
        {"chain.activate", "\"blockhash\" ( keep )  makes the branch ending at a known block active; the "
                           "disconnected transactions return to the pool unless keep is false",
         [](RpcHost& host, const UniValue& params) -> UniValue {
             host.Chain().ActivateBranch(KnownBlock(host, params[0]), params[1].isNull() || params[1].get_bool());
             return host.Chain().TipHash().ToHex();
         }},
        {"chain.mempool", "  the txids in the pool, oldest first",
         [](RpcHost& host, const UniValue&) -> UniValue {
             std::vector<uint256> txids;
             for (const testchain::MempoolEntry& entry : host.Chain().MempoolEntries()) {
                 txids.push_back(entry.tx->GetHash());
             }
             return HashList(txids);
         }},
        {"chain.drop", "\"txid\"  drops a pool entry and what spends it, as an expiry; whether it was there",
         [](RpcHost& host, const UniValue& params) -> UniValue {
             const uint256 txid = ParseHashValue(params[0], "txid");
             // Must be asked before the removal, since afterwards the pool can no longer tell
             // whether the entry was there.
             const bool there = host.Chain().InMempool(txid);
             host.Chain().RemoveFromMempool(txid, testchain::RemovalReason::EXPIRY);
             return there;
         }},
        {"chain.minetxs", "[\"txid\",...]  mines one block on the tip holding exactly these transactions the chain "
                          "has seen (again); its hash",
         [](RpcHost& host, const UniValue& params) -> UniValue {
             testchain::BlockTemplate contents;
             // Keeps the pool's other transactions out, so that the list alone decides what the
             // block holds.
             contents.include_mempool = false;
             for (const UniValue& value : params[0].get_array().getValues()) {
                 // Every txid is looked up before anything is mined, so one unknown transaction
                 // means no block at all. The list's order is kept, and an empty list still mines
                 // a block.
                 const CTransactionRef tx = host.Chain().FindKnownTransaction(ParseHashValue(value, "txid"));
                 if (!tx) throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Unknown transaction " + value.get_str());
                 contents.txs.push_back(tx);
             }
             return host.Chain().MineBlock(contents).ToHex();
         }},
        {"chain.height", "  the height of the tip",
         [](RpcHost& host, const UniValue&) -> UniValue { return host.Chain().Height(); }},
        {"chain.tip", "  the hash of the tip",
         [](RpcHost& host, const UniValue&) -> UniValue { return host.Chain().TipHash().ToHex(); }},
        {"chain.pay", "\"address\" amount  pays the address from the faucet's mature coins; the txid",
         [](RpcHost& host, const UniValue& params) -> UniValue {
             const CScript script = ScriptOfAddress(params[0]);
             const CAmount amount = ParseAmountValue(params[1]);
             // Turns the chain's plain exception into an error object, so that a caller of
             // RpcHost::Call gets one too, not just a client reading replies. The address and
             // amount are parsed outside the try, so their own errors keep their codes.
             try {
                 return host.Chain().Pay(script, amount)->GetHash().ToHex();
             } catch (const std::runtime_error& e) {
                 throw BuildJSONRPCError(RPC_MISC_ERROR, e.what());
             }
         }},
        {"chain.time", "  the chain's clock (Unix seconds)",
         [](RpcHost& host, const UniValue&) -> UniValue { return host.Chain().Now(); }},
        {"chain.settime", "time  sets the chain's clock and runs the timers due by then",
         [](RpcHost& host, const UniValue& params) -> UniValue { return SetTime(host, params[0].get_int64()); }},
        {"chain.advancetime", "seconds  moves the chain's clock on and runs the timers due by then",
         [](RpcHost& host, const UniValue& params) -> UniValue {
             // Relative to the chain's clock: at 1000, a parameter of 60 sets 1060, runs what is
             // due by then and returns 1060.
             return SetTime(host, host.Chain().Now() + params[0].get_int64());
         }},
        {"chain.timers", "  the number of pending timers (relock timers among them)",
         [](RpcHost& host, const UniValue&) -> UniValue {
             // The cast picks one of UniValue's integer constructors, whatever integer type the
             // count has.
             return static_cast<uint64_t>(host.Chain().PendingRpcTimers());
         }},
        {"chain.setting", "\"name\"  the host's read-write setting (null when unset)",
         [](RpcHost& host, const UniValue& params) -> UniValue {
             return host.Chain().readReadWriteSetting(params[0].get_str());
         }},
        {"chain.setsetting", "\"name\" value  stores the host's read-write setting",
         [](RpcHost& host, const UniValue& params) -> UniValue {
             // The value is handed on as the JSON it came as, with no type check; a missing one
             // arrives as null.
             host.Chain().SetSetting(params[0].get_str(), params[1]);
             return NullUniValue;
         }},
        {"chain.failsettingswrites", "fail  makes the host refuse (true) or store (false) setting writes",
         [](RpcHost& host, const UniValue& params) -> UniValue {
             // There is no default: get_bool throws when fail is missing or not a boolean.
             host.Chain().FailSettingsWrites(params[0].get_bool());
             return NullUniValue;
         }},
    };
    return commands;
}

} // namespace rpc_host
