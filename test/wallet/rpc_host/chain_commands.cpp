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

CScript ScriptOfAddress(const UniValue& value)
{
    const std::string& text = value.get_str();
    const DestinationVariant dest = ParseDestination(text);
    if (!IsValidDestination(dest)) {
        throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid Tolvamere address: " + text);
    }
    const CScript script = ScriptForDestination(dest);
    if (script.empty()) throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "No output script for " + text);
    return script;
}

UniValue HashList(const std::vector<uint256>& hashes)
{
    UniValue list(UniValue::VARR);
    for (const uint256& hash : hashes) list.push_back(hash.ToHex());
    return list;
}

// Moves the chain's clock (the process's mock clock too) and runs the timers now due.
UniValue SetTime(RpcHost& host, int64_t now)
{
    host.Chain().SetMockTime(now);
    host.RunDueTimers();
    return now;
}

} // namespace

const std::vector<HostCommand>& ChainCommands()
{
    static const std::vector<HostCommand> commands{
        {"chain.mine", "( count \"address\" )  mines count blocks (1) paying the address (the faucet); their hashes",
         [](RpcHost& host, const UniValue& params) -> UniValue {
             const int count = params[0].isNull() ? 1 : params[0].get_int();
             if (count < 1) throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "count must be at least 1");
             const std::optional<CScript> script =
                 params[1].isNull() ? std::nullopt : std::optional<CScript>(ScriptOfAddress(params[1]));
             return HashList(host.Chain().MineBlocks(count, script));
         }},
        {"chain.height", "  the height of the tip",
         [](RpcHost& host, const UniValue&) -> UniValue { return host.Chain().Height(); }},
        {"chain.tip", "  the hash of the tip",
         [](RpcHost& host, const UniValue&) -> UniValue { return host.Chain().TipHash().ToHex(); }},
        {"chain.pay", "\"address\" amount  pays the address from the faucet's mature coins; the txid",
         [](RpcHost& host, const UniValue& params) -> UniValue {
             const CScript script = ScriptOfAddress(params[0]);
             const CAmount amount = ParseAmountValue(params[1]);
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
             return SetTime(host, host.Chain().Now() + params[0].get_int64());
         }},
        {"chain.timers", "  the number of pending timers (relock timers among them)",
         [](RpcHost& host, const UniValue&) -> UniValue {
             return static_cast<uint64_t>(host.Chain().PendingRpcTimers());
         }},
        {"chain.setting", "\"name\"  the host's read-write setting (null when unset)",
         [](RpcHost& host, const UniValue& params) -> UniValue {
             return host.Chain().readReadWriteSetting(params[0].get_str());
         }},
        {"chain.setsetting", "\"name\" value  stores the host's read-write setting",
         [](RpcHost& host, const UniValue& params) -> UniValue {
             host.Chain().SetSetting(params[0].get_str(), params[1]);
             return NullUniValue;
         }},
        {"chain.failsettingswrites", "fail  makes the host refuse (true) or store (false) setting writes",
         [](RpcHost& host, const UniValue& params) -> UniValue {
             host.Chain().FailSettingsWrites(params[0].get_bool());
             return NullUniValue;
         }},
    };
    return commands;
}

} // namespace rpc_host
