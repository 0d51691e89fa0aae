// Small helpers shared by the hashing and cipher tests.
#ifndef TVR_TEST_CRYPTO_CRYPTO_TEST_UTIL_H
#define TVR_TEST_CRYPTO_CRYPTO_TEST_UTIL_H

#include <cstdint>
#include <cstring>
#include <fstream>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace crypto_test {

using Bytes = std::vector<unsigned char>;

inline Bytes FromHex(const std::string& hex)
{
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("bad hex digit");
    };
    Bytes out;
    std::string digits;
    for (char c : hex) {
        if (c != ' ' && c != '\n') digits += c;
    }
    if (digits.size() % 2) throw std::invalid_argument("odd hex length");
    for (size_t i = 0; i < digits.size(); i += 2) {
        out.push_back(static_cast<unsigned char>(nibble(digits[i]) * 16 + nibble(digits[i + 1])));
    }
    return out;
}

inline std::string ToHex(const unsigned char* data, size_t len)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < len; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

inline Bytes FromText(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The hex digest of msg fed in one Update.
template <typename Hasher>
std::string DigestHex(const Bytes& msg)
{
    unsigned char out[Hasher::OUTPUT_SIZE];
    Hasher().Update(msg.data(), msg.size()).Finish(out);
    return ToHex(out, sizeof(out));
}

inline Bytes RandomBytes(std::mt19937_64& rng, size_t n)
{
    Bytes out(n);
    for (auto& b : out) b = static_cast<unsigned char>(rng());
    return out;
}

// The processor's feature flags as the kernel reports them (independent of CPUID code).
inline bool CpuHasFlag(const std::string& flag)
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("flags", 0) != 0) continue;
        const std::string padded = line + " ";
        return padded.find(" " + flag + " ") != std::string::npos;
    }
    return false;
}

// Builds a T in zeroed storage, lets `use` work on it, destroys it and returns the bytes
// it leaves behind: secret-holding objects must leave no key material there.
template <typename T, typename Use, typename... Args>
Bytes BytesLeftAfterDestruction(Use use, Args&&... args)
{
    alignas(T) unsigned char storage[sizeof(T)];
    std::memset(storage, 0, sizeof(storage));
    T* object = new (storage) T(std::forward<Args>(args)...);
    use(*object);
    object->~T();
    return Bytes(storage, storage + sizeof(storage));
}

// Count of bytes other than zero.
inline size_t NonZeroBytes(const Bytes& b)
{
    size_t n = 0;
    for (unsigned char c : b) n += c != 0;
    return n;
}

} // namespace crypto_test

#endif // TVR_TEST_CRYPTO_CRYPTO_TEST_UTIL_H
