#include <base58.h>

#include <crypto/sha256.h>
#include <support/cleanse.h>

#include <cassert>
#include <cstring>
#include <limits>

namespace {

constexpr const char* ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

constexpr int8_t MAP_BASE58[256] = {
    -1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,
    -1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,
    -1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,
    -1, 0, 1, 2, 3, 4, 5, 6,  7, 8,-1,-1,-1,-1,-1,-1,
    -1, 9,10,11,12,13,14,15, 16,-1,17,18,19,20,21,-1,
    22,23,24,25,26,27,28,29, 30,31,32,-1,-1,-1,-1,-1,
    -1,33,34,35,36,37,38,39, 40,41,42,43,-1,44,45,46,
    47,48,49,50,51,52,53,54, 55,56,57,-1,-1,-1,-1,-1,
    -1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,
    -1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,
    -1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,
    -1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,
    -1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,
    -1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,
    -1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,
    -1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,
};

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The codec also carries private keys and extended private keys: its work buffers
// are wiped before they are released.
struct WipedBytes {
    std::vector<uint8_t> v;
    explicit WipedBytes(size_t n) : v(n) {}
    ~WipedBytes() { if (!v.empty()) WipeMemory(v.data(), v.size()); }
};

void Checksum(const uint8_t* data, size_t len, uint8_t out[32])
{
    Sha256Hasher h;
    h.Update(data, len);
    h.Finish(out);
    h.Restart();
    h.Update(out, 32);
    h.Finish(out);
}

} // namespace

std::string Base58Encode(const uint8_t* begin, const uint8_t* end)
{
    size_t zeroes = 0;
    while (begin != end && *begin == 0) {
        ++begin;
        ++zeroes;
    }
    const size_t size = static_cast<size_t>(end - begin) * 138 / 100 + 1;
    WipedBytes b58(size);
    size_t length = 0;
    for (; begin != end; ++begin) {
        int carry = *begin;
        size_t i = 0;
        for (auto it = b58.v.rbegin(); (carry != 0 || i < length) && it != b58.v.rend(); ++it, ++i) {
            carry += 256 * (*it);
            *it = static_cast<uint8_t>(carry % 58);
            carry /= 58;
        }
        assert(carry == 0);
        length = i;
    }
    auto it = b58.v.begin() + static_cast<std::ptrdiff_t>(size - length);
    while (it != b58.v.end() && *it == 0) ++it;
    std::string str;
    str.reserve(zeroes + static_cast<size_t>(b58.v.end() - it));
    str.assign(zeroes, '1');
    for (; it != b58.v.end(); ++it) str += ALPHABET[*it];
    return str;
}

std::string Base58Encode(const std::vector<uint8_t>& bytes)
{
    return Base58Encode(bytes.data(), bytes.data() + bytes.size());
}

bool Base58DecodeChars(const char* psz, std::vector<uint8_t>& out, int max_len)
{
    while (*psz && IsSpace(*psz)) ++psz;
    int zeroes = 0;
    int length = 0;
    while (*psz == '1') {
        ++zeroes;
        if (zeroes > max_len) return false;
        ++psz;
    }
    const size_t size = std::strlen(psz) * 733 / 1000 + 1;
    WipedBytes b256(size);
    while (*psz && !IsSpace(*psz)) {
        int carry = MAP_BASE58[static_cast<uint8_t>(*psz)];
        if (carry == -1) return false;
        int i = 0;
        for (auto it = b256.v.rbegin(); (carry != 0 || i < length) && it != b256.v.rend(); ++it, ++i) {
            carry += 58 * (*it);
            *it = static_cast<uint8_t>(carry % 256);
            carry /= 256;
        }
        assert(carry == 0);
        length = i;
        if (length + zeroes > max_len) return false;
        ++psz;
    }
    while (IsSpace(*psz)) ++psz;
    if (*psz != 0) return false;
    auto it = b256.v.begin() + static_cast<std::ptrdiff_t>(size - static_cast<size_t>(length));
    out.reserve(static_cast<size_t>(zeroes) + static_cast<size_t>(b256.v.end() - it));
    out.assign(static_cast<size_t>(zeroes), 0x00);
    while (it != b256.v.end()) out.push_back(*(it++));
    return true;
}

bool Base58Decode(const std::string& text, std::vector<uint8_t>& out, int max_len)
{
    if (std::strlen(text.c_str()) != text.size()) return false;
    return Base58DecodeChars(text.c_str(), out, max_len);
}

std::string Base58CheckEncode(const std::vector<uint8_t>& bytes)
{
    WipedBytes data(bytes.size() + 4);
    std::memcpy(data.v.data(), bytes.data(), bytes.size());
    uint8_t hash[32];
    Checksum(bytes.data(), bytes.size(), hash);
    std::memcpy(data.v.data() + bytes.size(), hash, 4);
    return Base58Encode(data.v);
}

bool Base58CheckDecode(const std::string& text, std::vector<uint8_t>& out, int max_len)
{
    if (std::strlen(text.c_str()) != text.size()) return false;
    const int limit = max_len > std::numeric_limits<int>::max() - 4 ? std::numeric_limits<int>::max() : max_len + 4;
    if (!Base58DecodeChars(text.c_str(), out, limit) || out.size() < 4) {
        if (!out.empty()) WipeMemory(out.data(), out.size());
        out.clear();
        return false;
    }
    uint8_t hash[32];
    Checksum(out.data(), out.size() - 4, hash);
    if (std::memcmp(hash, out.data() + out.size() - 4, 4) != 0) {
        WipeMemory(out.data(), out.size());
        out.clear();
        return false;
    }
    out.resize(out.size() - 4);
    return true;
}
