#include <rpc/request.h>

#include <logging.h>
#include <rpc/protocol.h>
#include <util/strencodings.h>

#include <cstdint>
#include <stdexcept>

std::atomic<bool> g_log_peer_addresses{false};

UniValue BuildJSONRPCRequest(const std::string& method, const UniValue& params, const UniValue& id)
{
    UniValue request(UniValue::VOBJ);
    request.pushKV("method", method);
    request.pushKV("params", params);
    request.pushKV("id", id);
    return request;
}

UniValue BuildJSONRPCReply(const UniValue& result, const UniValue& error, const UniValue& id)
{
    UniValue reply(UniValue::VOBJ);
    reply.pushKV("result", error.isNull() ? result : NullUniValue);
    reply.pushKV("error", error);
    reply.pushKV("id", id);
    return reply;
}

std::string FormatJSONRPCReply(const UniValue& result, const UniValue& error, const UniValue& id)
{
    return BuildJSONRPCReply(result, error, id).write() + "\n";
}

UniValue BuildJSONRPCError(int code, const std::string& message)
{
    UniValue error(UniValue::VOBJ);
    error.pushKV("code", code);
    error.pushKV("message", message);
    return error;
}

void JSONRPCRequest::Parse(const UniValue& request)
{
    if (!request.isObject()) throw BuildJSONRPCError(RPC_INVALID_REQUEST, "Invalid Request object");

    id = find_value(request, "id");

    const UniValue& method_value = find_value(request, "method");
    if (method_value.isNull()) throw BuildJSONRPCError(RPC_INVALID_REQUEST, "Missing method");
    if (!method_value.isStr()) throw BuildJSONRPCError(RPC_INVALID_REQUEST, "Method must be a string");
    method = method_value.get_str();

    if (GetDebugLogger().IsCategoryEnabled(LOG_CATEGORY_RPC)) {
        // The method name comes from the client; only safe characters reach the log.
        const std::string safe_method = FilterToSafeChars(method, SAFE_TEXT);
        if (g_log_peer_addresses) {
            LogMessage("ThreadRPCServer method=%s user=%s peeraddr=%s\n", safe_method, authUser, peerAddr);
        } else {
            LogMessage("ThreadRPCServer method=%s user=%s\n", safe_method, authUser);
        }
    }

    const UniValue& params_value = find_value(request, "params");
    if (params_value.isArray() || params_value.isObject()) {
        params = params_value;
    } else if (params_value.isNull()) {
        params = UniValue(UniValue::VARR);
    } else {
        throw BuildJSONRPCError(RPC_INVALID_REQUEST, "Params must be an array or object");
    }
}

std::vector<UniValue> OrderJSONRPCBatchReplies(const UniValue& replies)
{
    if (!replies.isArray()) throw std::runtime_error("Batch must be an array");
    const std::size_t count = replies.size();
    std::vector<UniValue> ordered(count);
    for (const UniValue& reply : replies.getValues()) {
        if (!reply.isObject()) throw std::runtime_error("Batch member must be an object");
        // A negative id wraps to a huge index and is refused below.
        const auto index = static_cast<uint64_t>(find_value(reply, "id").get_int64());
        if (index >= count) throw std::runtime_error("Batch member id is larger than batch size");
        ordered[index] = reply;
    }
    return ordered;
}
