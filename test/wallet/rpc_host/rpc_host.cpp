/*
 * Answers JSON-RPC text lines by finding the named command and running it against the test chain.
 * HandleLine splits off a leading URI and parses the JSON, HandleRequest unfolds a batch, and
 * HandleOne turns whatever a command throws into an error reply. Dispatch tries help first, then
 * the host's chain commands, then the commands registered with the chain. Call goes straight to
 * Dispatch, so its callers see the exceptions themselves. The wallet commands are registered for
 * as long as the RpcHost lives.
 */
#include "rpc_host.h"

#include <interfaces/wallet_rpc_commands.h>
#include <rpc/protocol.h>
#include <tinyformat.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <wallet/rpcwallet.h>

#include <map>
#include <set>
#include <stdexcept>

namespace rpc_host {

namespace {

// The argument names of one positional entry ("a|b" gives both).
std::vector<std::string> SplitAliases(const std::string& names)
{
    std::vector<std::string> aliases;
    std::size_t begin = 0;
    while (true) {
        const std::size_t bar = names.find('|', begin);
        // Without a further bar the length is npos, which takes the rest of the text. For "a|b"
        // the first pass gives "a" and sets begin to 2, and the second gives "b" and returns.
        aliases.push_back(names.substr(begin, bar == std::string::npos ? bar : bar - begin));
        if (bar == std::string::npos) return aliases;
        begin = bar + 1;
    }
}

// Named parameters in the command's positional order; positions up to the last one
// given are filled, the others with null. A name the command does not have is refused
// as a node refuses it.
UniValue PositionalParams(const UniValue& named, const std::vector<std::string>& arg_names)
{
    // Starts with every name the caller gave; each one the command knows is struck out below, so
    // what remains is unknown.
    std::set<std::string> unused;
    for (const std::string& key : named.getKeys()) unused.insert(key);
    UniValue positional(UniValue::VARR);
    // Length of the result, up to the last non-null value. With the names a, b, c and only b
    // given, values is [null, b, null], filled is 2 and the result is [null, b].
    std::size_t filled = 0;
    std::vector<UniValue> values;
    for (const std::string& entry : arg_names) {
        UniValue value;
        for (const std::string& alias : SplitAliases(entry)) {
            if (!named.exists(alias)) continue;
            // Only a non-null value counts as given, so an alias passed as null does not clash
            // with a later one.
            if (!value.isNull()) {
                throw BuildJSONRPCError(RPC_INVALID_PARAMETER,
                                        "Parameter " + alias + " specified twice under two of its names");
            }
            value = find_value(named, alias);
            unused.erase(alias);
        }
        values.push_back(value);
        if (!value.isNull()) filled = values.size();
    }
    // The set is sorted, so with several unknown names the error reports the alphabetically first.
    if (!unused.empty()) throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Unknown named parameter " + *unused.begin());
    for (std::size_t i = 0; i < filled; ++i) positional.push_back(values[i]);
    return positional;
}

// The pointer refers to the static table and stays valid; null tells the caller to go on to the
// registered commands.
const HostCommand* FindHostCommand(const std::string& name)
{
    for (const HostCommand& command : ChainCommands()) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

// The text before the first line break.
std::string FirstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

} // namespace

std::string UrlDecode(const std::string& text)
{
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must exist and be hexadecimal, otherwise the percent sign is kept as it
        // stands. "%2F" gives 2 * 16 + 15 = 47, a slash, while "%2" stays unchanged.
        if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
            HexDigitValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            // Skips the two digits, and the loop's own step skips the percent sign. Decoded text
            // is not decoded again: "%252F" becomes "%2F".
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// Only a reference to the chain is kept, so the chain must outlive the host.
RpcHost::RpcHost(testchain::TestChain& chain) : m_chain(chain)
{
    m_context.chain = &chain;
    m_context.args = &g_options;
    SetUrlDecodeHook(&UrlDecode);
    interfaces::RegisterWalletRpcCommands(chain, ListWalletRPCCommands(), m_context, m_registered, m_handlers);
}

RpcHost::~RpcHost()
{
    // Ends the registrations while the command copies in m_registered still exist.
    m_handlers.clear();
    SetUrlDecodeHook(nullptr);
}

// Searches all that is registered with the chain, not just m_registered; the first match wins.
const CRPCCommand* RpcHost::FindCommand(const std::string& name) const
{
    for (const CRPCCommand* command : m_chain.RegisteredRpcCommands()) {
        if (command->name == name) return command;
    }
    return nullptr;
}

// Registered commands are run with fHelp set and are expected to throw their help text as a
// runtime_error, which is caught as the answer. An unknown name gives an ordinary text result, not
// an error.
UniValue RpcHost::Help(const UniValue& params) const
{
    if (!params.empty() && !params[0].isNull()) {
        const std::string name = params[0].get_str();
        if (const HostCommand* command = FindHostCommand(name)) return name + "\n" + command->help + "\n";
        const CRPCCommand* command = FindCommand(name);
        if (command == nullptr) return "help: unknown command: " + name;
        JSONRPCRequest request;
        request.method = name;
        request.fHelp = true;
        UniValue ignored;
        try {
            command->actor(request, ignored, true);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return "help: no help for " + name;
    }
    // One line per command, grouped by category as a node lists them.
    std::map<std::string, std::vector<const CRPCCommand*>> by_category;
    // The map sorts the categories by name; within one, the commands keep the chain's order.
    for (const CRPCCommand* command : m_chain.RegisteredRpcCommands()) by_category[command->category].push_back(command);
    std::string text;
    for (const auto& [category, commands] : by_category) {
        text += "== " + AsciiToUpper(category.substr(0, 1)) + category.substr(1) + " ==\n";
        for (const CRPCCommand* command : commands) {
            JSONRPCRequest request;
            request.fHelp = true;
            UniValue ignored;
            try {
                command->actor(request, ignored, true);
            } catch (const std::runtime_error& e) {
                // A command that returns without throwing adds no line to the list.
                text += FirstLine(e.what()) + "\n";
            }
        }
        text += "\n";
    }
    text += "== Test chain (host only) ==\n";
    for (const HostCommand& command : ChainCommands()) text += command.name + "  " + command.help + "\n";
    return text;
}

UniValue RpcHost::Dispatch(JSONRPCRequest& request)
{
    if (request.method == "help") {
        if (request.params.isObject()) throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "help takes positional params");
        return Help(request.params);
    }
    if (const HostCommand* command = FindHostCommand(request.method)) {
        if (request.params.isObject()) {
            throw BuildJSONRPCError(RPC_INVALID_PARAMETER, request.method + " takes positional params");
        }
        return command->run(*this, request.params);
    }
    const CRPCCommand* command = FindCommand(request.method);
    if (command == nullptr) throw BuildJSONRPCError(RPC_METHOD_NOT_FOUND, "Method not found");
    // Command functions read their parameters by position, so named ones are rearranged before the
    // call.
    if (request.params.isObject()) request.params = PositionalParams(request.params, command->argNames);
    UniValue result;
    command->actor(request, result, true);
    return result;
}

UniValue RpcHost::Call(const std::string& method, const UniValue& params, const std::string& uri)
{
    JSONRPCRequest request;
    request.method = method;
    // Missing params become an empty array, as for a request that passes none.
    request.params = params.isNull() ? UniValue(UniValue::VARR) : params;
    request.URI = uri;
    return Dispatch(request);
}

UniValue RpcHost::HandleOne(const UniValue& request_value, const std::string& uri)
{
    JSONRPCRequest request;
    request.URI = uri;
    try {
        if (request_value.isObject()) {
            // A "uri" member overrides the URI given before the JSON. It is read inside the try,
            // so a value that is not a string still gets an error reply.
            const UniValue& member = find_value(request_value, "uri");
            if (!member.isNull()) request.URI = member.get_str();
        }
        request.Parse(request_value);
        return BuildJSONRPCReply(Dispatch(request), NullUniValue, request.id);
    } catch (const UniValue& error) {
        // Error objects are UniValues, not std::exceptions, so they need their own handler, which
        // keeps their code and message.
        return BuildJSONRPCReply(NullUniValue, error, request.id);
    } catch (const std::exception& e) {
        // A node answers exceptions other than error objects (help texts, the JSON
        // library's type errors) with the miscellaneous code.
        return BuildJSONRPCReply(NullUniValue, BuildJSONRPCError(RPC_MISC_ERROR, e.what()), request.id);
    }
}

UniValue RpcHost::HandleRequest(const UniValue& request, const std::string& uri)
{
    if (!request.isArray()) return HandleOne(request, uri);
    UniValue replies(UniValue::VARR);
    // Each member gets its own reply in the same order, and a failing one does not stop the rest.
    // An empty batch gives an empty array.
    for (const UniValue& member : request.getValues()) replies.push_back(HandleOne(member, uri));
    return replies;
}

std::string RpcHost::HandleLine(const std::string& line)
{
    const std::size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos || line[start] == '#') return "";
    std::string uri;
    std::string json = line.substr(start);
    if (json[0] == '/') {
        const std::size_t end = json.find_first_of(" \t");
        uri = json.substr(0, end);
        // A line holding only a URI leaves empty text, which fails to parse and gets the parse
        // error reply.
        json = end == std::string::npos ? "" : json.substr(end);
    }
    UniValue request;
    if (!request.read(json)) {
        return BuildJSONRPCReply(NullUniValue, BuildJSONRPCError(RPC_PARSE_ERROR, "Parse error"), NullUniValue)
            .write();
    }
    UniValue reply = HandleRequest(request, uri);
    // Runs after the request is answered, so the effect of a timer due now shows from the next
    // line on.
    RunDueTimers();
    return reply.write();
}

int RpcHost::RunDueTimers()
{
    return m_chain.RunRpcTimers(false);
}

} // namespace rpc_host
