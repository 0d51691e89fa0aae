/*
 * Checks how a CRPCCommand is built from a function that returns a method description, and what
 * its actor does when called. Construction compares the given name and argument names with the
 * description; the actor then either runs the method function and fills the result, or throws the
 * help text as a std::runtime_error. The echo fixture counts its runs in the global g_echo_calls,
 * so a test must reset it before measuring. The last test shows that an entry can wrap another
 * one's actor and still keep its identity.
 */
#include <rpc/server.h>

#include <rpc/request.h>
#include <rpc/rpc_test_util.h>
#include <rpc/util.h>
#include <util/check.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Type = RPCArg::Type;
using Presence = RPCArg::Presence;

int g_echo_calls = 0;

// Two arguments, the second optional, and one hidden; answers the parameter count.
RPCHelpMan echo()
{
    // One required argument followed by two that may be left out gives an accepted range of 1 to 3
    // parameters; the hidden one counts too.
    return RPCHelpMan("echo", "\nEchoes.\n",
                      {
                          {"first|alias", Type::STR, Presence::REQUIRED, ""},
                          {"second", Type::NUM, "0", ""},
                          {"secret", Type::BOOL, Presence::OPTIONAL, "", "", {}, /*hidden=*/true},
                      },
                      RPCResult(RPCResult::Type::NUM, "", "The count"), RPCExampleText(""),
                      [](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
                          ++g_echo_calls;
                          EXPECT_EQ(self.m_name, "echo");
                          return static_cast<uint64_t>(request.params.size());
                      });
}

RPCHelpMan silent()
{
    // No method function is passed, so the description can be formatted but running it has nothing
    // to call.
    return RPCHelpMan("silent", "", {}, RPCResult(RPCResult::Type::NONE, "", ""), RPCExampleText(""));
}

JSONRPCRequest RequestWith(std::size_t count, bool help = false)
{
    JSONRPCRequest request;
    request.method = "echo";
    // The same string fills each position, even those declared numeric or boolean. The calls are
    // still expected to succeed, so the actor goes by the number of parameters and not by their
    // types.
    for (std::size_t i = 0; i < count; ++i) request.params.push_back(UniValue("p"));
    request.fHelp = help;
    return request;
}

} // namespace

TEST(RPCCommandTests, EntryFromBuilder)
{
    const std::vector<std::string> names{"first|alias", "second", "secret"};
    const CRPCCommand command("wallet", "echo", echo, names);
    EXPECT_EQ(command.category, "wallet");
    EXPECT_EQ(command.name, "echo");
    // Hidden arguments count among the names.
    EXPECT_EQ(command.argNames, names);
    // The identity is the address of the builder function, so entries made from the same builder
    // share it.
    EXPECT_EQ(command.unique_id, reinterpret_cast<intptr_t>(&echo));

    // The third member is the source text of the failing condition, so renaming a parameter in
    // that constructor changes these strings. Leaving out an alias or the hidden argument counts
    // as a mismatch.
    const std::vector<std::tuple<std::string, std::vector<std::string>, std::string>> refused{
        {"ECHO", names, "fn().m_name == name_in"},
        // The name is checked first.
        {"other", {"first"}, "fn().m_name == name_in"},
        {"echo", {"first", "second", "secret"}, "fn().GetArgNames() == args_in"},
        {"echo", {"first|alias", "second"}, "fn().GetArgNames() == args_in"},
    };
    for (const auto& [name, args, condition] : refused) {
        SCOPED_TRACE(name);
        ExpectCheckFailure([&] { CRPCCommand("wallet", name, echo, args); }, "rpc/server.h", "CRPCCommand", condition);
    }
}

TEST(RPCCommandTests, ActorServesOrAnswersWithHelp)
{
    const CRPCCommand command("wallet", "echo", echo, {"first|alias", "second", "secret"});
    const std::string help = echo().FormatHelpText();

    for (const std::size_t count : {1u, 2u, 3u}) {
        g_echo_calls = 0;
        UniValue result;
        EXPECT_TRUE(command.actor(RequestWith(count), result, true));
        EXPECT_EQ(result.get_int64(), static_cast<int64_t>(count));
        EXPECT_EQ(g_echo_calls, 1);
    }

    // Too few or too many parameters, or a help request: the help text, and the method
    // does not run.
    g_echo_calls = 0;
    // The third request has a valid count of 1, so its help flag alone must bring the help text.
    for (const JSONRPCRequest& request : {RequestWith(0), RequestWith(4), RequestWith(1, /*help=*/true)}) {
        UniValue result;
        try {
            command.actor(request, result, false);
            ADD_FAILURE() << "no help text";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), help);
        }
        // The throw must come before the result is assigned.
        EXPECT_TRUE(result.isNull());
    }
    EXPECT_EQ(g_echo_calls, 0);

    // A description without a method function.
    const CRPCCommand empty("wallet", "silent", silent, {});
    // Zero parameters fit an empty argument list, so the call passes the count check and reaches
    // the empty std::function, which throws std::bad_function_call.
    UniValue result;
    JSONRPCRequest request;
    EXPECT_THROW(empty.actor(request, result, false), std::bad_function_call);
}

TEST(RPCCommandTests, WrapperKeepsIdentity)
{
    const CRPCCommand entry("wallet", "echo", echo, {"first|alias", "second", "secret"});
    bool called = false;
    // The lambda refers to entry and called, so both must outlive the wrapper. Passing on the
    // unique_id is what lets the wrapper count as the same method.
    const CRPCCommand wrapper(entry.category, entry.name,
                              [&](const JSONRPCRequest& request, UniValue& result, bool last) {
                                  called = true;
                                  return entry.actor(request, result, last);
                              },
                              entry.argNames, entry.unique_id);
    UniValue result;
    EXPECT_TRUE(wrapper.actor(RequestWith(2), result, true));
    EXPECT_TRUE(called);
    EXPECT_EQ(result.get_int64(), 2);
    EXPECT_EQ(wrapper.unique_id, entry.unique_id);
}
