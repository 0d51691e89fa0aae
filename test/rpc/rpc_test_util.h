// Checks of the JSON-RPC error objects that RPC code throws.
#ifndef TVR_TEST_RPC_RPC_TEST_UTIL_H
#define TVR_TEST_RPC_RPC_TEST_UTIL_H

#include <univalue.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

inline UniValue JsonValue(const std::string& text)
{
    UniValue value;
    // A bare scalar is read as the only element of an array.
    if (!value.read(text)) {
        UniValue wrapped;
        EXPECT_TRUE(wrapped.read("[" + text + "]")) << text;
        return wrapped[0];
    }
    return value;
}

// Runs call, which must throw the error object {code, message}.
inline void ExpectRPCError(const std::function<void()>& call, int code, const std::string& message)
{
    try {
        call();
        ADD_FAILURE() << "accepted; expected " << code << " " << message;
    } catch (const UniValue& error) {
        EXPECT_EQ(error["code"].isNum() ? error["code"].get_int() : 0, code) << error.write();
        EXPECT_EQ(error["message"].getValStr(), message);
    }
}

// Runs call, which must throw the JSON library's (or another) std::runtime_error.
inline void ExpectRuntimeError(const std::function<void()>& call, const std::string& message)
{
    try {
        call();
        ADD_FAILURE() << "accepted; expected " << message;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), message);
    } catch (const UniValue& error) {
        ADD_FAILURE() << "RPC error " << error.write() << "; expected " << message;
    }
}

#endif // TVR_TEST_RPC_RPC_TEST_UTIL_H
