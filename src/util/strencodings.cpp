#include <util/strencodings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>

namespace {

const char* const HEX_DIGITS = "0123456789abcdef";
const char* const BASE64_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char* const BASE32_ALPHABET = "abcdefghijklmnopqrstuvwxyz234567";

const std::string SAFE_ALNUM = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
const std::string SAFE_CHAR_SETS[] = {
    SAFE_ALNUM + " .,;-_/:?@()",
    SAFE_ALNUM + " .,;-_?@",
    SAFE_ALNUM + ".-_",
    SAFE_ALNUM + "!*'();:@&=+$,/?#[]-_.~%",
};

struct DecodeTables {
    signed char hex[256];
    signed char base64[256];
    signed char base32[256];
    DecodeTables()
    {
        for (int i = 0; i < 256; ++i) hex[i] = base64[i] = base32[i] = -1;
        for (int i = 0; i < 10; ++i) hex['0' + i] = static_cast<signed char>(i);
        for (int i = 0; i < 6; ++i) {
            hex['a' + i] = static_cast<signed char>(10 + i);
            hex['A' + i] = static_cast<signed char>(10 + i);
        }
        for (int i = 0; i < 64; ++i) base64[static_cast<unsigned char>(BASE64_ALPHABET[i])] = static_cast<signed char>(i);
        for (int i = 0; i < 32; ++i) {
            const unsigned char c = static_cast<unsigned char>(BASE32_ALPHABET[i]);
            base32[c] = static_cast<signed char>(i);
            if (c >= 'a' && c <= 'z') base32[c - 'a' + 'A'] = static_cast<signed char>(i);
        }
    }
};

const DecodeTables& Tables()
{
    static const DecodeTables tables;
    return tables;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Regroups a sequence of from-bit groups into to-bit groups. With pad, left-over bits
// are emitted shifted up to a full group; without it they must be fewer than from and
// all zero.
template <int from, int to, bool pad, typename Out, typename It>
bool RegroupBits(Out&& out, It it, It end)
{
    std::size_t acc = 0;
    int bits = 0;
    constexpr std::size_t maxv = (std::size_t{1} << to) - 1;
    constexpr std::size_t max_acc = (std::size_t{1} << (from + to - 1)) - 1;
    for (; it != end; ++it) {
        acc = ((acc << from) | static_cast<std::size_t>(*it)) & max_acc;
        bits += from;
        while (bits >= to) {
            bits -= to;
            out((acc >> bits) & maxv);
        }
    }
    if (pad) {
        if (bits) out((acc << (to - bits)) & maxv);
    } else if (bits >= from || ((acc << (to - bits)) & maxv)) {
        return false;
    }
    return true;
}

// Shared decoder of both alphabets: data characters, then only "=" padding, with the
// total a multiple of group and fewer than group "=".
template <int bits_per_char>
std::vector<unsigned char> DecodeChars(const char* p, const signed char* table, std::size_t group, bool* pf_invalid)
{
    std::vector<unsigned char> values;
    values.reserve(std::strlen(p));
    while (*p != '\0') {
        const signed char v = table[static_cast<unsigned char>(*p)];
        if (v == -1) break;
        values.push_back(static_cast<unsigned char>(v));
        ++p;
    }
    std::vector<unsigned char> result;
    result.reserve(values.size() * bits_per_char / 8);
    bool valid = RegroupBits<bits_per_char, 8, false>([&](std::size_t c) { result.push_back(static_cast<unsigned char>(c)); },
                                                     values.begin(), values.end());
    if (valid) {
        const char* pad_start = p;
        while (*p != '\0') {
            if (*p != '=') {
                valid = false;
                break;
            }
            ++p;
        }
        const std::size_t pad_len = static_cast<std::size_t>(p - pad_start);
        valid = valid && (values.size() + pad_len) % group == 0 && pad_len < group;
    }
    if (pf_invalid) *pf_invalid = !valid;
    return result;
}

std::span<const unsigned char> TextBytes(const std::string& text)
{
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Decodes a whole string; an embedded NUL makes it invalid rather than ending it early.
std::string DecodeToText(const std::string& text, bool* pf_invalid,
                         std::vector<unsigned char> (*decode_chars)(const char*, bool*))
{
    if (std::strlen(text.c_str()) != text.size()) {
        if (pf_invalid) *pf_invalid = true;
        return {};
    }
    std::vector<unsigned char> bytes = decode_chars(text.c_str(), pf_invalid);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

std::string EncodeHex(std::span<const unsigned char> bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(HEX_DIGITS[b >> 4]);
        out.push_back(HEX_DIGITS[b & 15]);
    }
    return out;
}

signed char HexDigitValue(char c)
{
    return Tables().hex[static_cast<unsigned char>(c)];
}

std::vector<unsigned char> HexToBytesFromCString(const char* p)
{
    std::vector<unsigned char> out;
    for (;;) {
        while (IsSpace(*p)) ++p;
        signed char hi = HexDigitValue(*p++);
        if (hi < 0) break;
        signed char lo = HexDigitValue(*p++);
        if (lo < 0) break;
        out.push_back(static_cast<unsigned char>((hi << 4) | lo));
    }
    return out;
}

std::vector<unsigned char> HexToBytes(const std::string& text)
{
    return HexToBytesFromCString(text.c_str());
}

bool IsHexString(const std::string& text)
{
    if (text.empty() || text.size() % 2 != 0) return false;
    for (char c : text) {
        if (HexDigitValue(c) < 0) return false;
    }
    return true;
}

bool IsHexNumberString(const std::string& text)
{
    std::size_t start = 0;
    if (text.size() > 2 && text[0] == '0' && text[1] == 'x') start = 2;
    if (text.size() <= start) return false;
    for (std::size_t i = start; i < text.size(); ++i) {
        if (HexDigitValue(text[i]) < 0) return false;
    }
    return true;
}

std::string Base64Encode(std::span<const unsigned char> bytes)
{
    std::string out;
    out.reserve(((bytes.size() + 2) / 3) * 4);
    RegroupBits<8, 6, true>([&](std::size_t v) { out.push_back(BASE64_ALPHABET[v]); }, bytes.begin(), bytes.end());
    while (out.size() % 4) out.push_back('=');
    return out;
}

std::string Base64EncodeString(const std::string& text)
{
    return Base64Encode(TextBytes(text));
}

std::vector<unsigned char> Base64DecodeChars(const char* text, bool* pf_invalid)
{
    return DecodeChars<6>(text, Tables().base64, 4, pf_invalid);
}

std::string Base64Decode(const std::string& text, bool* pf_invalid)
{
    return DecodeToText(text, pf_invalid, Base64DecodeChars);
}

std::string Base32Encode(std::span<const unsigned char> bytes, bool pad)
{
    std::string out;
    out.reserve(((bytes.size() + 4) / 5) * 8);
    RegroupBits<8, 5, true>([&](std::size_t v) { out.push_back(BASE32_ALPHABET[v]); }, bytes.begin(), bytes.end());
    if (pad) {
        while (out.size() % 8) out.push_back('=');
    }
    return out;
}

std::string Base32EncodeString(const std::string& text, bool pad)
{
    return Base32Encode(TextBytes(text), pad);
}

std::vector<unsigned char> Base32DecodeChars(const char* text, bool* pf_invalid)
{
    return DecodeChars<5>(text, Tables().base32, 8, pf_invalid);
}

std::string Base32Decode(const std::string& text, bool* pf_invalid)
{
    return DecodeToText(text, pf_invalid, Base32DecodeChars);
}

bool IsPlainNumberText(const std::string& text)
{
    return !text.empty() && !IsSpace(text.front()) && !IsSpace(text.back()) && std::strlen(text.c_str()) == text.size();
}

namespace {

// Base-10 conversion of the whole text with the C library. long long is 64 bits here,
// so the 32-bit parsers check their own bounds below.
bool ConvertSigned(const std::string& text, long long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text.c_str(), &end, 10);
    return end == text.c_str() + text.size() && errno != ERANGE && end != text.c_str();
}

bool ConvertUnsigned(const std::string& text, unsigned long long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text.c_str(), &end, 10);
    return end == text.c_str() + text.size() && errno != ERANGE && end != text.c_str();
}

} // namespace

bool ParseSigned32(const std::string& text, int32_t* out)
{
    if (!IsPlainNumberText(text)) return false;
    long long value;
    bool ok = ConvertSigned(text, value);
    if (value > std::numeric_limits<int32_t>::max()) {
        value = std::numeric_limits<int32_t>::max();
        ok = false;
    } else if (value < std::numeric_limits<int32_t>::min()) {
        value = std::numeric_limits<int32_t>::min();
        ok = false;
    }
    if (out) *out = static_cast<int32_t>(value);
    return ok;
}

bool ParseSigned64(const std::string& text, int64_t* out)
{
    if (!IsPlainNumberText(text)) return false;
    long long value;
    bool ok = ConvertSigned(text, value);
    if (out) *out = static_cast<int64_t>(value);
    return ok;
}

bool ParseUnsigned32(const std::string& text, uint32_t* out)
{
    if (!IsPlainNumberText(text) || text[0] == '-') return false;
    unsigned long long value;
    bool ok = ConvertUnsigned(text, value);
    if (value > std::numeric_limits<uint32_t>::max()) {
        value = std::numeric_limits<uint32_t>::max();
        ok = false;
    }
    if (out) *out = static_cast<uint32_t>(value);
    return ok;
}

bool ParseUnsigned64(const std::string& text, uint64_t* out)
{
    if (!IsPlainNumberText(text) || text[0] == '-') return false;
    unsigned long long value;
    bool ok = ConvertUnsigned(text, value);
    if (out) *out = static_cast<uint64_t>(value);
    return ok;
}

bool ParseUnsigned8(const std::string& text, uint8_t* out)
{
    uint32_t value;
    if (!ParseUnsigned32(text, &value) || value > 255) return false;
    if (out) *out = static_cast<uint8_t>(value);
    return true;
}

bool ParseDecimalFixedPoint(const std::string& text, int decimals, int64_t* out)
{
    constexpr int64_t UPPER_BOUND = 1000000000000000000LL - 1LL;
    int64_t mantissa = 0;
    int64_t exponent = 0;
    int mantissa_tzeros = 0;
    int point_ofs = 0;
    const int end = static_cast<int>(text.size());
    int ptr = 0;

    // Adds one digit; pending zeros are multiplied in only before a non-zero digit.
    auto process_digit = [&](char ch) -> bool {
        if (ch == '0') {
            ++mantissa_tzeros;
            return true;
        }
        for (int i = 0; i <= mantissa_tzeros; ++i) {
            if (mantissa > UPPER_BOUND / 10) return false;
            mantissa *= 10;
        }
        mantissa += ch - '0';
        mantissa_tzeros = 0;
        return true;
    };

    bool mantissa_sign = false;
    if (ptr < end && text[ptr] == '-') {
        ++ptr;
        mantissa_sign = true;
    }
    if (ptr < end) {
        if (text[ptr] == '0') {
            ++ptr; // a single leading zero
        } else if (text[ptr] >= '1' && text[ptr] <= '9') {
            while (ptr < end && IsAsciiDigit(text[ptr])) {
                if (!process_digit(text[ptr])) return false;
                ++ptr;
            }
        } else {
            return false;
        }
        if (ptr < end && text[ptr] == '.') {
            ++ptr;
            if (ptr < end && IsAsciiDigit(text[ptr])) {
                while (ptr < end && IsAsciiDigit(text[ptr])) {
                    if (!process_digit(text[ptr])) return false;
                    ++ptr;
                    ++point_ofs;
                }
            } else {
                return false;
            }
        }
        if (ptr < end && (text[ptr] == 'e' || text[ptr] == 'E')) {
            bool exponent_sign = false;
            ++ptr;
            if (ptr < end && text[ptr] == '+') {
                ++ptr;
            } else if (ptr < end && text[ptr] == '-') {
                exponent_sign = true;
                ++ptr;
            }
            if (ptr < end && IsAsciiDigit(text[ptr])) {
                while (ptr < end && IsAsciiDigit(text[ptr])) {
                    if (exponent > UPPER_BOUND / 10LL) return false;
                    exponent = exponent * 10 + text[ptr] - '0';
                    ++ptr;
                }
            } else {
                return false;
            }
            if (exponent_sign) exponent = -exponent;
        }
    } else {
        return false; // empty text or "-" alone
    }
    if (ptr != end) return false;

    const int64_t scale = exponent - point_ofs + mantissa_tzeros + decimals;
    if (scale < 0 || scale > 17) return false;

    if (mantissa_sign) mantissa = -mantissa;
    if (scale == 0) {
        if (mantissa > UPPER_BOUND || mantissa < -UPPER_BOUND) return false;
    } else {
        for (int64_t i = 0; i < scale; ++i) {
            if (mantissa > UPPER_BOUND / 10 || mantissa < -(UPPER_BOUND / 10)) return false;
            mantissa *= 10;
        }
    }
    if (out) *out = mantissa;
    return true;
}

bool ParseFloat64(const std::string& text, double* out)
{
    if (!IsPlainNumberText(text)) return false;
    if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') return false;
    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    double value = 0.0;
    stream >> value;
    if (out) *out = value;
    return stream.eof() && !stream.fail() && !stream.bad();
}

int64_t StringToInt64(const std::string& text)
{
    return static_cast<int64_t>(std::strtoll(text.c_str(), nullptr, 10));
}

int StringToInt32(const std::string& text)
{
    // Saturating, so an overflowing text never wraps into a different (or zero) value.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

std::string AsciiToLower(const std::string& text)
{
    std::string out = text;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string AsciiToUpper(const std::string& text)
{
    std::string out = text;
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string CapitalizeFirst(std::string text)
{
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

bool IsAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string UnsignedToString(uint32_t value)
{
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream << value;
    return stream.str();
}

std::string FilterToSafeChars(const std::string& text, int rule)
{
    const std::string& allowed = SAFE_CHAR_SETS[rule];
    std::string out;
    for (char c : text) {
        if (allowed.find(c) != std::string::npos) out.push_back(c);
    }
    return out;
}

std::string WrapParagraph(const std::string& in, std::size_t width, std::size_t indent)
{
    std::string out;
    std::size_t ptr = 0;
    std::size_t indented = 0;
    while (ptr < in.size()) {
        std::size_t line_end = in.find_first_of('\n', ptr);
        if (line_end == std::string::npos) line_end = in.size();
        const std::size_t line_len = line_end - ptr;
        const std::size_t rem_width = width > indented ? width - indented : 0;
        if (line_len <= rem_width) {
            out += in.substr(ptr, line_len + 1);
            ptr = line_end + 1;
            indented = 0;
            continue;
        }
        std::size_t brk = in.find_last_of(" \n", ptr + rem_width);
        if (brk == std::string::npos || brk < ptr) {
            // No break within the width: break at the first one after it.
            brk = in.find_first_of("\n ", ptr);
            if (brk == std::string::npos) {
                out += in.substr(ptr);
                break;
            }
        }
        out += in.substr(ptr, brk - ptr);
        out += '\n';
        if (in[brk] == '\n') {
            indented = 0;
        } else if (indent) {
            out += std::string(indent, ' ');
            indented = indent;
        }
        ptr = brk + 1;
    }
    return out;
}

void SplitHostAndPort(std::string input, uint16_t& port_out, std::string& host_out)
{
    const std::size_t colon = input.rfind(':');
    // A colon separates a port only when it is the first character, follows a
    // bracketed host, or is the only colon (a bare IPv6 address has several).
    const bool have_colon = colon != std::string::npos;
    const bool bracketed = have_colon && input[0] == '[' && colon > 0 && input[colon - 1] == ']';
    const bool multi_colon = have_colon && colon != 0 && input.find(':') < colon;
    if (have_colon && (colon == 0 || bracketed || !multi_colon)) {
        int32_t n;
        if (ParseSigned32(input.substr(colon + 1), &n) && n > 0 && n < 0x10000) {
            input = input.substr(0, colon);
            port_out = static_cast<uint16_t>(n);
        }
    }
    if (input.size() > 0 && input.front() == '[' && input.back() == ']') {
        host_out = input.substr(1, input.size() - 2);
    } else {
        host_out = input;
    }
}

std::string JoinTexts(const std::vector<std::string>& texts, const std::string& separator)
{
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += separator;
        out += texts[i];
    }
    return out;
}
