// A node's RPC server in miniature, for the wallet's RPC methods over the test chain:
// the wallet's command table is registered with the chain as a wallet client does, and
// JSON-RPC requests are answered the way a node's server answers them. Test support
// only; never part of the product.
//
// Request lines (one per line, as the wallet_rpc_host program reads them):
//   {"method": "getwalletinfo", "params": [], "id": 1}     one request
//   [{"method": ...}, {"method": ...}]                      a batch, answered by one array
//   /wallet/w1 {"method": ...}                              a URI before the JSON
//   {"uri": "/wallet/w1", "method": ...}                    the URI as a member
// "params" may be an array (positional) or an object (named, by the command's argument
// names, "a|b" naming one argument twice). Blank lines and lines starting with "#" get
// no reply. Every other line gets exactly one reply line.
//
// Besides the wallet's commands the host answers "help" (a node's own method) and the
// test-only chain commands of chain_commands.cpp, whose names all begin with "chain.".
// After every line the timers that are due by the chain's clock run (relock timers among
// them); the clock moves only when a chain command moves it.
//
// Extending it: a wallet method is served as soon as its row's builder has a method
// function (nothing to do here); a chain action is one more row of ChainCommands(). A
// node answers errors the way HandleOne does: thrown error objects as they are, other
// exceptions (help texts, the JSON library's type errors) with code -1.
#ifndef TVR_TEST_WALLET_RPC_HOST_RPC_HOST_H
#define TVR_TEST_WALLET_RPC_HOST_RPC_HOST_H

#include <rpc/request.h>
#include <rpc/server.h>
#include <support/testchain/test_chain.h>
#include <wallet/lifecycle.h>

#include <univalue.h>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace rpc_host {

// The error code a node answers for a method it does not know.
constexpr int RPC_METHOD_NOT_FOUND = -32601;
constexpr int RPC_PARSE_ERROR = -32700;

class RpcHost;

// One test-only command: its name, a one-line help text and what it does. params is
// the request's positional array (named parameters are not offered for these).
struct HostCommand {
    std::string name;
    std::string help;
    std::function<UniValue(RpcHost& host, const UniValue& params)> run;
};

// The chain commands, in the order "help" lists them.
const std::vector<HostCommand>& ChainCommands();

// Percent-decoding of a URI's wallet name ("%2F" and the like); the host's URL decoder.
std::string UrlDecode(const std::string& text);

class RpcHost
{
public:
    // Installs the URL decoder and registers the wallet's commands with the chain.
    explicit RpcHost(testchain::TestChain& chain);
    ~RpcHost();
    RpcHost(const RpcHost&) = delete;
    RpcHost& operator=(const RpcHost&) = delete;

    // One request line; its reply line without the line break, or empty for a line that
    // gets none.
    std::string HandleLine(const std::string& line);
    // One request object (or a batch array) from a client at uri; the reply object (or
    // array).
    UniValue HandleRequest(const UniValue& request, const std::string& uri);
    // Runs one command as a request would, with params an array or an object; throws
    // what the command throws (error objects, help texts) instead of making a reply.
    UniValue Call(const std::string& method, const UniValue& params, const std::string& uri = "");
    // Runs the relock timers and other host timers that are due by the chain's clock.
    int RunDueTimers();

    testchain::TestChain& Chain() { return m_chain; }

private:
    testchain::TestChain& m_chain;
    WalletContext m_context;
    // The copies handed to the chain (they must outlive their registrations), and the
    // registrations.
    std::list<CRPCCommand> m_registered;
    std::vector<std::unique_ptr<interfaces::Handler>> m_handlers;

    // The command the chain holds under that name, or null.
    const CRPCCommand* FindCommand(const std::string& name) const;
    UniValue Dispatch(JSONRPCRequest& request);
    UniValue Help(const UniValue& params) const;
    UniValue HandleOne(const UniValue& request, const std::string& uri);
};

} // namespace rpc_host

#endif // TVR_TEST_WALLET_RPC_HOST_RPC_HOST_H
