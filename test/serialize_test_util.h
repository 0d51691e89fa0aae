// Hex fixtures and stream failure capture shared by the serialization, stream and hash
// tests.
#ifndef TVR_TEST_SERIALIZE_TEST_UTIL_H
#define TVR_TEST_SERIALIZE_TEST_UTIL_H

#include <cstdint>
#include <ios>
#include <span>
#include <string>
#include <vector>

namespace serialize_test {

// Two lower- or upper-case digits a byte; a trailing odd digit is ignored.
inline std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Lower-case hex of the bytes in stored order.
inline std::string ToHex(std::span<const uint8_t> bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// The message of the stream failure f throws, or "no failure".
template <typename F>
std::string FailureOf(F&& f)
{
    try {
        f();
    } catch (const std::ios_base::failure& e) {
        return e.what();
    }
    return "no failure";
}

} // namespace serialize_test

#endif // TVR_TEST_SERIALIZE_TEST_UTIL_H
