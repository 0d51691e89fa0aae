#include <rpc/server.h>

#include <stdexcept>

bool ServeRPCRequest(RPCHelpManBuilder fn, const JSONRPCRequest& request, UniValue& result, bool /*last_handler*/)
{
    const RPCHelpMan help = fn();
    if (request.fHelp || !help.AcceptsArgCount(request.params.size())) {
        throw std::runtime_error(help.FormatHelpText());
    }
    result = help.m_method(help, request);
    return true;
}
