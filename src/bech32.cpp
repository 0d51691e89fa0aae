/*
 * Encodes and decodes text made of a prefix, the separator '1', and 5-bit values ending in a
 * six-character checksum. Both directions expand the prefix, append the values and run the same
 * checksum; only the constant expected at the end tells Bech32 from Bech32m. The decoder reports a
 * refusal by returning a default Bech32Decoded, whose encoding is INVALID.
 */
#include <bech32.h>

#include <cassert>

namespace {

constexpr const char* CHARSET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

constexpr uint32_t BECH32_CONST = 1;
constexpr uint32_t BECH32M_CONST = 0x2bc830a3;

// Character to 5-bit value, -1 for characters outside the set (either case).
constexpr int8_t CHARSET_REV[128] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    15, -1, 10, 17, 21, 20, 26, 30,  7,  5, -1, -1, -1, -1, -1, -1,
    -1, 29, -1, 24, 13, 25,  9,  8, 23, -1, 18, 22, 31, 27, 19, -1,
     1,  0,  3, 16, 11, 28, 12, 14,  6,  4,  2, -1, -1, -1, -1, -1,
    -1, 29, -1, 24, 13, 25,  9,  8, 23, -1, 18, 22, 31, 27, 19, -1,
     1,  0,  3, 16, 11, 28, 12, 14,  6,  4,  2, -1, -1, -1, -1, -1,
};

// Anything other than BECH32 gets the Bech32m constant, so INVALID has to be ruled out by the
// caller.
uint32_t EncodingConstant(Encoding encoding)
{
    return encoding == Encoding::BECH32 ? BECH32_CONST : BECH32M_CONST;
}

char ToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

// Computes a polynomial remainder over 5-bit symbols, held as six symbols in 30 bits. Each step
// shifts in one value, and the five bits pushed out at the top choose which constants are folded
// back in. Values must be below 32.
uint32_t Bech32Checksum(const std::vector<uint8_t>& values)
{
    uint32_t c = 1;
    for (uint8_t v : values) {
        uint8_t c0 = static_cast<uint8_t>(c >> 25);
        c = ((c & 0x1ffffff) << 5) ^ v;
        if (c0 & 1) c ^= 0x3b6a57b2;
        if (c0 & 2) c ^= 0x26508e6d;
        if (c0 & 4) c ^= 0x1ea119fa;
        if (c0 & 8) c ^= 0x3d4233dd;
        if (c0 & 16) c ^= 0x2a1462b3;
    }
    return c;
}

// Lists the high bits of the characters, a zero, then their low five bits, so the checksum covers
// whole characters in 5-bit pieces. The prefix "a" (0x61) becomes 3, 0, 1.
std::vector<uint8_t> Bech32ExpandPrefix(const std::string& hrp)
{
    std::vector<uint8_t> ret;
    ret.reserve(hrp.size() * 2 + 1);
    for (char c : hrp) ret.push_back(static_cast<uint8_t>(static_cast<uint8_t>(c) >> 5));
    ret.push_back(0);
    for (char c : hrp) ret.push_back(static_cast<uint8_t>(static_cast<uint8_t>(c) & 31));
    return ret;
}

std::string Bech32Encode(Encoding encoding, const std::string& hrp, const std::vector<uint8_t>& values)
{
    // The data characters are lower case, so an upper-case prefix would produce mixed-case text
    // that the decoder refuses.
    for ([[maybe_unused]] char c : hrp) assert(c < 'A' || c > 'Z');
    assert(encoding == Encoding::BECH32 || encoding == Encoding::BECH32M);

    std::vector<uint8_t> enc = Bech32ExpandPrefix(hrp);
    enc.insert(enc.end(), values.begin(), values.end());
    // Six zero values hold the place of the checksum while it is computed; its symbols are then
    // written highest first.
    enc.resize(enc.size() + 6);
    const uint32_t mod = Bech32Checksum(enc) ^ EncodingConstant(encoding);

    std::string ret = hrp;
    ret.reserve(hrp.size() + 1 + values.size() + 6);
    ret += '1';
    for (uint8_t v : values) ret += CHARSET[v & 31];
    for (int i = 0; i < 6; ++i) ret += CHARSET[(mod >> (5 * (5 - i))) & 31];
    return ret;
}

Bech32Decoded Bech32Decode(const std::string& text, bool allow_long)
{
    bool lower = false, upper = false;
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Besides refusing control characters and spaces, this keeps every character below 128,
        // the size of CHARSET_REV.
        if (c < 33 || c > 126) return {};
        if (c >= 'a' && c <= 'z') lower = true;
        if (c >= 'A' && c <= 'Z') upper = true;
    }
    if (lower && upper) return {};

    // The last '1' is the separator: the prefix may contain '1' itself, but the data characters
    // cannot.
    const size_t pos = text.rfind('1');
    if (!allow_long && text.size() > BECH32_MAX_LENGTH) return {};
    // Requires at least one prefix character and six characters after the separator, so removing
    // the checksum below cannot underflow.
    if (pos == std::string::npos || pos == 0 || pos + 7 > text.size()) return {};

    std::vector<uint8_t> values(text.size() - 1 - pos);
    for (size_t i = 0; i < values.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i + pos + 1]);
        const int8_t rev = CHARSET_REV[c];
        if (rev == -1) return {};
        values[i] = static_cast<uint8_t>(rev);
    }

    std::string hrp;
    hrp.reserve(pos);
    // The prefix is lowered before the checksum is taken, so an all-upper-case text verifies like
    // its lower-case form.
    for (size_t i = 0; i < pos; ++i) hrp += ToLower(text[i]);

    std::vector<uint8_t> check = Bech32ExpandPrefix(hrp);
    check.insert(check.end(), values.begin(), values.end());
    const uint32_t c = Bech32Checksum(check);
    Encoding encoding;
    if (c == BECH32_CONST) {
        encoding = Encoding::BECH32;
    } else if (c == BECH32M_CONST) {
        encoding = Encoding::BECH32M;
    } else {
        return {};
    }
    values.resize(values.size() - 6);
    return {encoding, std::move(hrp), std::move(values)};
}
