/*
 * Pins down the JSON-RPC envelope: parsing a request, building error, reply and request objects,
 * putting batch replies in order, the log line a parse writes, and the typed context a request
 * carries. Parsing cases pass through two helpers, one turning text into a UniValue and one
 * turning a thrown error object into a return value, so a single table can hold accepted and
 * refused input. Expected values are mostly compared as written JSON, which makes key order part
 * of what is checked. The logging test changes process-wide logger settings, so it ends with the
 * RPC category off and peer addresses disabled.
 */
#include <rpc/request.h>

#include <logging.h>
#include <rpc/protocol.h>
#include <support/log_capture.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// EXPECT_TRUE does not stop the test, so malformed text is reported and the caller still receives
// whatever value holds.
UniValue Json(const std::string& text)
{
    UniValue value;
    EXPECT_TRUE(value.read(text)) << text;
    return value;
}

// The error object that parsing text throws, or null when it parses.
UniValue ParseError(JSONRPCRequest& request, const std::string& text)
{
    // Just UniValue is caught: any other exception type leaves this helper and makes the running
    // test fail.
    try {
        request.Parse(Json(text));
    } catch (const UniValue& error) {
        return error;
    }
    return NullUniValue;
}

} // namespace

TEST(JSONRPCRequestTests, ParseEnvelope)
{
    struct Case {
        std::string text;
        std::string error;  // empty when it parses
        std::string id;     // the id kept, as JSON
        std::string params; // as JSON, when it parses
    };
    const std::vector<Case> cases{
        {"\"getinfo\"", "Invalid Request object", "null", ""},
        {"[{\"method\":\"m\"}]", "Invalid Request object", "null", ""},
        {"{\"id\":7}", "Missing method", "7", ""},
        {"{\"id\":\"x\",\"method\":null}", "Missing method", "\"x\"", ""},
        {"{\"id\":[1],\"method\":5}", "Method must be a string", "[1]", ""},
        {"{\"method\":\"m\",\"params\":\"p\",\"id\":1}", "Params must be an array or object", "1", ""},
        {"{\"method\":\"m\",\"params\":true}", "Params must be an array or object", "null", ""},
        {"{\"method\":\"m\"}", "", "null", "[]"},
        {"{\"method\":\"m\",\"params\":null,\"id\":{}}", "", "{}", "[]"},
        {"{\"method\":\"m\",\"params\":{},\"id\":2}", "", "2", "{}"},
        {"{\"method\":\"m\",\"params\":[1,\"a\",null],\"id\":3}", "", "3", "[1,\"a\",null]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        JSONRPCRequest request;
        // The request lives outside the helper so that its id can be read after a refusal. For
        // {"id":7} Parse throws "Missing method", yet the id must already be 7, which means the id
        // is stored before the method and params are checked.
        const UniValue error = ParseError(request, c.text);
        EXPECT_EQ(request.id.write(), c.id);
        if (c.error.empty()) {
            EXPECT_TRUE(error.isNull()) << error.write();
            EXPECT_EQ(request.method, "m");
            EXPECT_EQ(request.params.write(), c.params);
        } else {
            EXPECT_EQ(error.write(), "{\"code\":-32600,\"message\":\"" + c.error + "\"}");
        }
    }
}

TEST(JSONRPCRequestTests, EnvelopeObjects)
{
    const UniValue error = BuildJSONRPCError(RPC_INVALID_REQUEST, "Invalid Request object");
    // The code has to be a JSON number; the text comparison below would show a quoted code as a
    // difference too.
    EXPECT_TRUE(error["code"].isNum());
    EXPECT_EQ(error.write(), "{\"code\":-32600,\"message\":\"Invalid Request object\"}");

    // A non-null error takes precedence: the result 5 passed here is written as null.
    EXPECT_EQ(FormatJSONRPCReply(UniValue(5), error, UniValue(1)),
              "{\"result\":null,\"error\":{\"code\":-32600,\"message\":\"Invalid Request object\"},\"id\":1}\n");
    EXPECT_EQ(FormatJSONRPCReply(UniValue("ok"), NullUniValue, UniValue("a")),
              "{\"result\":\"ok\",\"error\":null,\"id\":\"a\"}\n");
    EXPECT_EQ(BuildJSONRPCRequest("getinfo", Json("[1]"), UniValue(3)).write(),
              "{\"method\":\"getinfo\",\"params\":[1],\"id\":3}");
}

TEST(JSONRPCRequestTests, OrderBatchReplies)
{
    // Ids are positions in the returned vector: the reply with id 1 comes first in the input but
    // lands at index 1.
    const auto ordered = OrderJSONRPCBatchReplies(Json("[{\"id\":1,\"result\":\"b\"},{\"id\":0,\"result\":\"a\"}]"));
    ASSERT_EQ(ordered.size(), 2u);
    EXPECT_EQ(ordered[0]["result"].get_str(), "a");
    EXPECT_EQ(ordered[1]["result"].get_str(), "b");

    // A later reply with the same id wins; unnamed positions stay null.
    const auto twice = OrderJSONRPCBatchReplies(Json("[{\"id\":0,\"result\":1},{\"id\":0,\"result\":2}]"));
    ASSERT_EQ(twice.size(), 2u);
    EXPECT_EQ(twice[0]["result"].get_int(), 2);
    EXPECT_TRUE(twice[1].isNull());

    // With two members the highest usable id is 1, so id 2 is refused although id 0 beside it is
    // fine. A negative id gets the same message as one that is too large.
    const std::vector<std::pair<std::string, std::string>> refused{
        {"{\"id\":0}", "Batch must be an array"},
        {"[1]", "Batch member must be an object"},
        {"[{\"id\":2}]", "Batch member id is larger than batch size"},
        {"[{\"id\":-1}]", "Batch member id is larger than batch size"},
        {"[{\"id\":0},{\"id\":2}]", "Batch member id is larger than batch size"},
        // The JSON library's own refusal of a missing id.
        {"[{\"result\":1}]", "JSON value is not an integer as expected"},
    };
    for (const auto& [text, message] : refused) {
        SCOPED_TRACE(text);
        try {
            OrderJSONRPCBatchReplies(Json(text));
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            // The message is a std::string, so this compares characters and not pointers.
            EXPECT_EQ(e.what(), message);
        }
    }
}

TEST(JSONRPCRequestTests, RequestLogLine)
{
    LogCapture log;
    JSONRPCRequest request;
    request.authUser = "__cookie__";
    request.peerAddr = "127.0.0.1:5000";
    // The JSON parser turns the escaped \n into a real line break, which would split the log line
    // if it were written as it is.
    const std::string text = "{\"method\":\"get\\ninfo<x>;$(rm)\",\"id\":1}";

    // With the category off, the first parse must log nothing; the next two run with it on, the
    // second of them with peer addresses.
    GetDebugLogger().RemoveCategories(LOG_CATEGORY_RPC);
    request.Parse(Json(text));
    EXPECT_EQ(log.Count("ThreadRPCServer"), 0);

    GetDebugLogger().AddCategories(LOG_CATEGORY_RPC);
    request.Parse(Json(text));
    g_log_peer_addresses = true;
    request.Parse(Json(text));
    g_log_peer_addresses = false;
    GetDebugLogger().RemoveCategories(LOG_CATEGORY_RPC);

    // The method name keeps only its safe characters; the method itself is untouched.
    EXPECT_EQ(request.method, "get\ninfo<x>;$(rm)");
    // The line break right after the user name keeps this pattern from matching the line with
    // peeraddr, so each form is counted once. Dropped from the method are the line break, <, > and
    // $, while ; and the parentheses stay.
    EXPECT_EQ(log.Count("ThreadRPCServer method=getinfox;(rm) user=__cookie__\n"), 1);
    EXPECT_EQ(log.Count("ThreadRPCServer method=getinfox;(rm) user=__cookie__ peeraddr=127.0.0.1:5000\n"), 1);
    EXPECT_EQ(log.Count("ThreadRPCServer"), 2);
}

TEST(JSONRPCRequestTests, ContextFoundByType)
{
    struct Context {
        int value = 4;
    } context;
    JSONRPCRequest request;
    EXPECT_TRUE(request.context.IsEmpty());
    EXPECT_EQ(request.context.Get<Context>(), nullptr);

    request.context = RequestContext(context);
    // The same address comes back, so the request refers to the caller's object, which must
    // outlive it. Asking for another type gives null instead of a wrongly typed pointer.
    ASSERT_EQ(request.context.Get<Context>(), &context);
    EXPECT_EQ(request.context.Get<int>(), nullptr);
    // A copy of the request keeps the context.
    const JSONRPCRequest copy = request;
    EXPECT_EQ(copy.context.Get<Context>()->value, 4);
}
