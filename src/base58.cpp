/*
 * Converts between bytes and Base58 text by treating the bytes as one big-endian number, with
 * leading zero bytes carried separately as '1' characters. The Check variants append a four-byte
 * checksum before encoding, and verify and remove it after decoding. Decoding runs through
 * Base58DecodeChars, which stops at a NUL, so the std::string entry points first refuse text with
 * an embedded one. Work buffers that hold the number or payload are wiped on every way out.
 */
#include <base58.h>

#include <crypto/sha256.h>
#include <support/cleanse.h>

#include <cassert>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

constexpr const char* ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Indexed by the character cast to uint8_t, so a negative char cannot fall outside the table; -1
// marks a character that is not a digit.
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

// The first digest is written to out and then read back as the input of the second hash, so out
// must have room for 32 bytes.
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
    // Leading zero bytes add nothing to the number, so they are counted here and written as one
    // '1' each.
    size_t zeroes = 0;
    while (begin != end && *begin == 0) {
        ++begin;
        ++zeroes;
    }
    // A byte needs log 256 / log 58, about 1.366 digits; 138 / 100 rounds that up, and the extra 1
    // covers the integer division.
    const size_t size = static_cast<size_t>(end - begin) * 138 / 100 + 1;
    WipedBytes b58(size);
    size_t length = 0;
    for (; begin != end; ++begin) {
        int carry = *begin;
        size_t i = 0;
        // Multiplies the number so far by 256 and adds the next byte, from the last digit
        // backwards. Bytes 01 00 make 256 = 4 * 58 + 24, the digits 4 and 24, or "5R". The loop
        // must pass all digits in use even when the carry is zero, because each still has to be
        // multiplied.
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
    // Nothing is written to out until the whole text has been accepted, so a refusal here leaves
    // the caller's vector as it was.
    int zeroes = 0;
    while (*psz == '1') {
        ++zeroes;
        if (zeroes > max_len) return false;
        ++psz;
    }
    // The number in 32-bit limbs, least significant first, taking five digits at a time
    // (58^5 < 2^32): a few steps per digit instead of one per byte of the number. The
    // room for every limb is reserved first, so that no copy escapes the wipe.
    const size_t digits = std::strlen(psz);
    std::vector<uint32_t> limbs;
    // Each group of up to five digits adds at most one limb, so this capacity is enough and
    // push_back never reallocates.
    limbs.reserve(digits / 5 + 2);
    // Declared after limbs, so it is destroyed first, while the buffer still exists.
    struct Wipe {
        std::vector<uint32_t>& v;
        ~Wipe()
        {
            if (v.capacity() != 0) WipeMemory(v.data(), v.capacity() * sizeof(uint32_t));
        }
    } wipe{limbs};
    size_t length = 0; // bytes of the number so far
    while (*psz && !IsSpace(*psz)) {
        uint32_t group = 0;
        uint32_t scale = 1;
        // The last group may be short, so scale follows the digits actually read: seven digits are
        // taken as one step of 58^5 and one of 58^2.
        for (int n = 0; n < 5 && *psz && !IsSpace(*psz); ++n, ++psz) {
            const int digit = MAP_BASE58[static_cast<uint8_t>(*psz)];
            if (digit == -1) return false;
            group = group * 58 + static_cast<uint32_t>(digit);
            scale *= 58;
        }
        uint64_t carry = group;
        for (uint32_t& limb : limbs) {
            carry += uint64_t{limb} * scale;
            limb = static_cast<uint32_t>(carry);
            carry >>= 32;
        }
        // Adding a limb only for a nonzero carry keeps the top limb nonzero, which the byte count
        // below relies on.
        if (carry != 0) limbs.push_back(static_cast<uint32_t>(carry));
        length = limbs.empty() ? 0 : 4 * (limbs.size() - 1);
        if (!limbs.empty()) {
            // Counts the bytes in use in the top limb: 0x0001ffff adds 3.
            for (uint32_t top = limbs.back(); top != 0; top >>= 8) ++length;
        }
        // The number only grows: a long text fails as soon as it is too long.
        if (static_cast<int64_t>(length) + zeroes > max_len) return false;
    }
    while (IsSpace(*psz)) ++psz;
    if (*psz != 0) return false;
    out.reserve(static_cast<size_t>(zeroes) + length);
    out.assign(static_cast<size_t>(zeroes), 0x00);
    // Emits the most significant byte first: i / 4 picks the limb and i % 4 the byte within it.
    for (size_t i = length; i-- > 0;) out.push_back(static_cast<uint8_t>(limbs[i / 4] >> (8 * (i % 4))));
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
    // Leaves room for the checksum on top of max_len, capped so that the addition cannot overflow
    // an int.
    const int limit = max_len > std::numeric_limits<int>::max() - 4 ? std::numeric_limits<int>::max() : max_len + 4;
    // The size test must come before the subtraction of 4 below, which would otherwise wrap.
    // Unlike the plain decoder, a failure here wipes and empties out, including anything the
    // caller had in it.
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
    out.erase(out.end() - 4, out.end());
    return true;
}
