// Text forms of bytes and numbers: hexadecimal, Base64 and Base32 (RFC 4648), strict
// and lenient number parsers, case conversion, safe-character filtering, paragraph
// wrapping and host:port splitting. Parsers of outside text never throw; they report
// failure through their result or an invalid flag, independently of the user's locale.
#ifndef TVR_UTIL_STRENCODINGS_H
#define TVR_UTIL_STRENCODINGS_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Allowed character sets of FilterToSafeChars.
enum SafeCharRule {
    SAFE_TEXT = 0,            // alphanumerics and " .,;-_/:?@()"
    SAFE_TEXT_RESTRICTED = 1, // alphanumerics and " .,;-_?@"
    SAFE_FILE_NAME = 2,       // alphanumerics and ".-_"
    SAFE_URI = 3,             // alphanumerics and "!*'();:@&=+$,/?#[]-_.~%"
};

// ---- Hexadecimal

std::string EncodeHex(std::span<const unsigned char> bytes);
inline std::string EncodeHex(const unsigned char* data, std::size_t len) { return EncodeHex(std::span<const unsigned char>(data, len)); }

// Lenient: white space between pairs is skipped; decoding stops at the first pair that
// is not two hexadecimal digits. Check IsHexString first when the text must be valid.
std::vector<unsigned char> HexToBytesFromCString(const char* text);
std::vector<unsigned char> HexToBytes(const std::string& text);

// Not empty, even length, only hexadecimal digits (either case).
bool IsHexString(const std::string& text);
// Optional "0x" prefix and hexadecimal digits only; false for "" and "0x".
bool IsHexNumberString(const std::string& text);
// 0..15 for a hexadecimal digit, -1 for anything else.
signed char HexDigitValue(char c);

// ---- Base64 and Base32

std::string Base64Encode(std::span<const unsigned char> bytes);
std::string Base64EncodeString(const std::string& text);
// The decoded bytes are returned also when the input is invalid; check the flag.
std::vector<unsigned char> Base64DecodeChars(const char* text, bool* pf_invalid = nullptr);
std::string Base64Decode(const std::string& text, bool* pf_invalid = nullptr);

std::string Base32Encode(std::span<const unsigned char> bytes, bool pad = true);
std::string Base32EncodeString(const std::string& text, bool pad = true);
std::vector<unsigned char> Base32DecodeChars(const char* text, bool* pf_invalid = nullptr);
std::string Base32Decode(const std::string& text, bool* pf_invalid = nullptr);

// ---- Numbers

// Not empty, no white space at either end, no NUL character.
bool IsPlainNumberText(const std::string& text);

// Strict decimal parsers of the whole text: an optional "+" (and "-" for the signed
// ones), digits, nothing else; values outside the type's range fail.
bool ParseSigned32(const std::string& text, int32_t* out);
bool ParseSigned64(const std::string& text, int64_t* out);
bool ParseUnsigned32(const std::string& text, uint32_t* out);
bool ParseUnsigned64(const std::string& text, uint64_t* out);
bool ParseUnsigned8(const std::string& text, uint8_t* out);

// A decimal number with an optional fraction and exponent, scaled by 10^decimals into
// an integer of at most 18 digits ("1.5" with 8 decimals gives 150000000).
bool ParseDecimalFixedPoint(const std::string& text, int decimals, int64_t* out);

bool ParseFloat64(const std::string& text, double* out);

// Lenient: leading white space, optional sign, digits up to the first non-digit (0 when
// there are none), saturated at the type's limits.
int64_t StringToInt64(const std::string& text);
int StringToInt32(const std::string& text);

// ---- Text helpers

std::string AsciiToLower(const std::string& text);
std::string AsciiToUpper(const std::string& text);
std::string CapitalizeFirst(std::string text);
bool IsAsciiDigit(char c);
// Decimal digits, unaffected by the user's locale.
std::string UnsignedToString(uint32_t value);

// Keeps only the characters of the rule's set, in order.
std::string FilterToSafeChars(const std::string& text, int rule = SAFE_TEXT);

// Wraps a paragraph at width columns, indenting continuation lines by indent spaces.
std::string WrapParagraph(const std::string& text, std::size_t width, std::size_t indent);

// Splits "host:port", "[v6]:port" and plain hosts; the port is set only when valid.
void SplitHostAndPort(std::string input, uint16_t& port_out, std::string& host_out);

// The texts with separator between neighbours.
std::string JoinTexts(const std::vector<std::string>& texts, const std::string& separator);

#endif // TVR_UTIL_STRENCODINGS_H
