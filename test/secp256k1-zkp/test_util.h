// Helpers shared by the curve-module tests.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace zkp_test {

// While set, every operator new of this thread fails (defined in ecmult_tests.cpp).
bool& fail_allocations();

// Allocation failure lasts for the scope of one guard, also when an exception unwinds it. The
// destructor stores false instead of the earlier value, so guards must not be nested: the inner
// one's end would let allocations succeed while the outer one still lives.
struct FailingAllocations {
    FailingAllocations() { fail_allocations() = true; }
    ~FailingAllocations() { fail_allocations() = false; }
};

// One generator with a fixed seed serves every file that includes this header, so a run repeats
// its values only if the draws come in the same order. Running a subset of tests can shift them.
inline std::mt19937_64& rng() {
    static std::mt19937_64 r(0x7a6b70u);
    return r;
}

// Each byte is the low eight bits of its own 64-bit draw, so n bytes advance the shared generator
// n times.
inline void random_bytes(unsigned char* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(rng()());
}

inline std::array<unsigned char, 32> random32() {
    std::array<unsigned char, 32> a;
    random_bytes(a.data(), 32);
    return a;
}

// Takes two digits a byte and drops a trailing odd one: "abc" gives the single byte 0xab. A pair
// that does not start with a number makes std::stoul throw.
inline std::vector<unsigned char> from_hex(const std::string& h) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoul(h.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string to_hex(const unsigned char* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Meant for containers of one-byte elements: size() counts elements but is used as a byte count,
// so wider elements would be cut short.
template <typename T>
std::string to_hex(const T& c) {
    return to_hex(reinterpret_cast<const unsigned char*>(c.data()), c.size());
}

// Escapes a literal text for a death-test regular expression.
inline std::string re_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (std::strchr("\\^$.|?*+()[]{}", c)) out += '\\';
        out += c;
    }
    return out;
}

// Escaping keeps the bracketed prefix literal; unescaped, a regular expression would read it as a
// set of characters.
inline std::string illegal(const std::string& text) {
    return re_escape("[libsecp256k1] illegal argument: " + text);
}

// Interesting 32-byte big-endian values for scalar and field edge cases.
inline std::vector<std::array<unsigned char, 32>> edge_values() {
    std::vector<std::string> hex = {
        "0000000000000000000000000000000000000000000000000000000000000000",
        "0000000000000000000000000000000000000000000000000000000000000001",
        "0000000000000000000000000000000000000000000000000000000000000002",
        "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140",  // n-1
        "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141",  // n
        "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364142",  // n+1
        "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2e",  // p-1
        "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f",  // p
        "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc30",  // p+1
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
        "7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0",  // n/2
        "8000000000000000000000000000000000000000000000000000000000000000",
        "00000000000000000000000000000000ffffffffffffffffffffffffffffffff",
        "ffffffffffffffffffffffffffffffff00000000000000000000000000000000",
    };
    std::vector<std::array<unsigned char, 32>> out;
    for (auto& h : hex) {
        std::array<unsigned char, 32> a;
        auto v = from_hex(h);
        // Copies a fixed 32 bytes, so every entry in the table must have 64 digits; a shorter one
        // would be read past its end.
        std::memcpy(a.data(), v.data(), 32);
        out.push_back(a);
    }
    return out;
}

}  // namespace zkp_test
