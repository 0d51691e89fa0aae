// Checks of the JSON-RPC error objects that RPC code throws, and of failed internal
// checks.
#ifndef TVR_TEST_RPC_RPC_TEST_UTIL_H
#define TVR_TEST_RPC_RPC_TEST_UTIL_H

#include <util/check.h>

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

// The message of the NonFatalCheckError that make must raise.
inline std::string CheckFailureMessage(const std::function<void()>& make)
{
    try {
        make();
    } catch (const NonFatalCheckError& e) {
        return e.what();
    }
    ADD_FAILURE() << "no check failed";
    return {};
}

// make fails the check of condition in function, in a file whose name ends in file.
inline void ExpectCheckFailure(const std::function<void()>& make, const std::string& file,
                               const std::string& function, const std::string& condition)
{
    const std::string message = CheckFailureMessage(make);
    EXPECT_NE(message.find(file + ":"), std::string::npos) << message;
    EXPECT_NE(message.find(" (" + function + ")\nInternal bug detected: '" + condition + "'\n"), std::string::npos)
        << message;
}

#endif // TVR_TEST_RPC_RPC_TEST_UTIL_H
