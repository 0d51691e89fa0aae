// Entries of an RPC command table and the actor that serves a request from a method's
// description.
#ifndef TVR_RPC_SERVER_H
#define TVR_RPC_SERVER_H

#include <rpc/request.h>
#include <rpc/util.h>
#include <util/check.h>

#include <univalue.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Builds the method's description; answers a help request, or a number of positional
// parameters that the method refuses, by throwing std::runtime_error with the help
// text; otherwise runs the method, moves its value into result and returns true. The
// last-handler flag is not used.
bool ServeRPCRequest(RPCHelpManBuilder fn, const JSONRPCRequest& request, UniValue& result, bool last_handler);

class CRPCCommand
{
public:
    // Takes a request, a value to receive the result and a last-handler flag; true when
    // it handled the request.
    using Actor = std::function<bool(const JSONRPCRequest& request, UniValue& result, bool last_handler)>;

    // An entry served by ServeRPCRequest. The builder runs here several times, so it must
    // have no side effects; its name and argument names must be the ones the table
    // lists.
    CRPCCommand(std::string category, std::string name_in, RPCHelpManBuilder fn, std::vector<std::string> args_in)
        : CRPCCommand(std::move(category), fn().m_name, [fn](const JSONRPCRequest& request, UniValue& result,
                                                             bool last_handler) {
                          return ServeRPCRequest(fn, request, result, last_handler);
                      },
                      fn().GetArgNames(), reinterpret_cast<intptr_t>(fn))
    {
        INTERNAL_CHECK(fn().m_name == name_in);
        INTERNAL_CHECK(fn().GetArgNames() == args_in);
    }

    // An entry with an actor of its own, such as a host-side wrapper of a table entry
    // that keeps the entry's identity.
    CRPCCommand(std::string category_in, std::string name, Actor actor_in, std::vector<std::string> arg_names,
                intptr_t unique_id_in)
        : category(std::move(category_in)),
          name(std::move(name)),
          actor(std::move(actor_in)),
          argNames(std::move(arg_names)),
          unique_id(unique_id_in)
    {
    }

    std::string category;
    std::string name;
    Actor actor;
    // Whole name texts, aliases separated by "|", in positional order.
    std::vector<std::string> argNames;
    // Tells table entries apart: the address of the entry's builder.
    intptr_t unique_id;
};

#endif // TVR_RPC_SERVER_H
