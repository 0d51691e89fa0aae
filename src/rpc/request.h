// The JSON-RPC 1.0-style envelope: the request record every RPC method receives, the
// request, reply and error objects, and the ordering of a batch's replies.
#ifndef TVR_RPC_REQUEST_H
#define TVR_RPC_REQUEST_H

#include <univalue.h>

#include <atomic>
#include <string>
#include <typeinfo>
#include <vector>

// Chooses which of the two request log lines is written; off unless a host turns it on.
extern std::atomic<bool> g_log_peer_addresses;

// A reference to a context object together with the type it points to, so that a
// method finds its context by type and never through a wrong cast.
class RequestContext
{
public:
    RequestContext() = default;
    template <typename T>
    explicit RequestContext(T& object) : m_object(&object), m_type(&typeid(T))
    {
    }

    // The object when it is of type T, else null.
    template <typename T>
    T* Get() const
    {
        if (m_object == nullptr || m_type == nullptr || *m_type != typeid(T)) return nullptr;
        return static_cast<T*>(m_object);
    }
    bool IsEmpty() const { return m_object == nullptr; }

private:
    void* m_object = nullptr;
    const std::type_info* m_type = nullptr;
};

class JSONRPCRequest
{
public:
    // The request's "id" member as received; replies carry it back.
    UniValue id;
    std::string method;
    // Always an array or an object after Parse.
    UniValue params{UniValue::VARR};
    // The host asks for the method's help text instead of running it.
    bool fHelp{false};
    // The HTTP path of the request.
    std::string URI;
    // The user name that the host's RPC server accepted.
    std::string authUser;
    // The client's network address as the host saw it.
    std::string peerAddr;
    RequestContext context;

    // Fills id, method and params; throws the error object of an invalid envelope. The
    // id is set before any other test, so that such errors can be answered with it.
    void Parse(const UniValue& request);
};

UniValue BuildJSONRPCRequest(const std::string& method, const UniValue& params, const UniValue& id);
// "result" is null whenever the error is not.
UniValue BuildJSONRPCReply(const UniValue& result, const UniValue& error, const UniValue& id);
// The reply as compact JSON text and one line break.
std::string FormatJSONRPCReply(const UniValue& result, const UniValue& error, const UniValue& id);
// The {"code", "message"} object that RPC code throws to refuse a request.
UniValue BuildJSONRPCError(int code, const std::string& message);

// The replies of a batch placed at the index their id names; positions that no reply
// names stay null. Throws std::runtime_error for a malformed batch.
std::vector<UniValue> OrderJSONRPCBatchReplies(const UniValue& replies);

#endif // TVR_RPC_REQUEST_H
