/*
 * Exercises conversions between text and values: hex, base64, base32, integers, fixed-point
 * decimals, doubles, wrapped paragraphs, host and port pairs, and spans consumed piece by piece.
 * Many tests walk a table of inputs with the expected result beside each, and the failure message
 * often prints the input that broke. The base64 and base32 decoders answer twice, with the bytes
 * they could read and with an invalid flag, so both are compared. Small helpers turn strings into
 * byte vectors, spans or back, and one template serves the four wider strict integer parsers.
 */
#include <util/spanparsing.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

// Copies through the iterator range, so zero bytes inside the string survive. The result has the
// same type as that of HexToBytes and can be compared with it directly.
std::vector<unsigned char> Bytes(const std::string& s)
{
    return std::vector<unsigned char>(s.begin(), s.end());
}

// The span borrows the characters of s. Calls here pass temporaries such as Span("x"), which live
// only until the end of the full expression, so the encoder has to finish with the bytes inside
// that same expression.
std::span<const unsigned char> Span(const std::string& s)
{
    return std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

TEST(StrEncodingsTest, Hex)
{
    const unsigned char raw[] = {0x00, 0xab, 0xff};
    EXPECT_EQ(EncodeHex(raw, 3), "00abff");
    EXPECT_EQ(EncodeHex(std::span<const unsigned char>()), "");
    // Spaces are skipped between pairs but not inside one: this input gives three bytes, while "0
    // a" below gives none.
    EXPECT_EQ(HexToBytes(" 0a 0B ff"), (std::vector<unsigned char>{0x0a, 0x0b, 0xff}));
    // A last digit without a partner is dropped, and the whole pairs before it are kept.
    EXPECT_EQ(HexToBytes("0a0"), (std::vector<unsigned char>{0x0a}));
    EXPECT_TRUE(HexToBytes("0 a").empty());
    // Decoding ends at the first character that is not hex and does not resume, so 34 is never
    // reached.
    EXPECT_EQ(HexToBytes("12zz34"), (std::vector<unsigned char>{0x12}));
    // The length 5 keeps the zero byte in the string. The literal is split because "\034" in one
    // piece would be read as a single octal escape.
    EXPECT_EQ(HexToBytes(std::string("12\0" "34", 5)), (std::vector<unsigned char>{0x12}));
    EXPECT_FALSE(IsHexString(""));
    EXPECT_FALSE(IsHexString("abc"));
    EXPECT_TRUE(IsHexString("ABcd"));
    EXPECT_FALSE(IsHexString("0x00"));
    // A bare prefix has no digits and is refused. Unlike IsHexString, this check takes an odd
    // number of digits, as "0x0" and "abc" show.
    EXPECT_FALSE(IsHexNumberString("0x"));
    EXPECT_FALSE(IsHexNumberString(""));
    EXPECT_TRUE(IsHexNumberString("0x0"));
    EXPECT_TRUE(IsHexNumberString("abc"));
    EXPECT_FALSE(IsHexNumberString("0xg"));
    EXPECT_EQ(HexDigitValue('f'), 15);
    EXPECT_EQ(HexDigitValue('F'), 15);
    EXPECT_EQ(HexDigitValue('g'), -1);
    // Where char is signed this character is negative, so the lookup must cope with more than the
    // values 0 to 127.
    EXPECT_EQ(HexDigitValue('\xff'), -1);
}

// RFC 4648 section 10.
TEST(StrEncodingsTest, Rfc4648Vectors)
{
    const char* inputs[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
    const char* base64[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
    const char* base32[] = {"", "MY======", "MZXQ====", "MZXW6===", "MZXW6YQ=", "MZXW6YTB", "MZXW6YTBOI======"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(Base64EncodeString(inputs[i]), base64[i]);
        EXPECT_EQ(Base64Encode(Span(inputs[i])), base64[i]);
        // Starts as true so that a decoder which never writes the flag fails the check below.
        bool invalid = true;
        EXPECT_EQ(Base64Decode(base64[i], &invalid), inputs[i]);
        EXPECT_FALSE(invalid) << base64[i];
        // The encoder writes lower case while the table is in upper case, hence the conversion.
        // The decoder is given both spellings.
        EXPECT_EQ(AsciiToUpper(Base32EncodeString(inputs[i])), base32[i]);
        invalid = true;
        EXPECT_EQ(Base32Decode(base32[i], &invalid), inputs[i]);
        EXPECT_FALSE(invalid) << base32[i];
        invalid = true;
        EXPECT_EQ(Base32Decode(AsciiToLower(base32[i]), &invalid), inputs[i]);
        EXPECT_FALSE(invalid);
    }
}

TEST(StrEncodingsTest, Base64Validity)
{
    // The decoded column is checked for invalid input too, because the decoder still returns the
    // bytes it completed. For example "YWJ" holds the digits 24, 22 and 9, which is 18 bits: 16
    // make "ab", and the last two bits of 9 (001001) are 01, not zero. The text is a std::string
    // so that one case can carry a zero byte.
    struct Case {
        std::string text;
        std::string decoded;
        bool invalid;
    };
    const Case cases[] = {
        {"YWJj", "abc", false},
        {"YWJ", "ab", true},        // non-zero left-over bits
        {"YQ=", "a", true},         // length 3
        {"YQ==", "a", false},
        {"Y", "", true},            // 6 bits left over
        {"YWJj====", "abc", true},  // four padding characters
        {"YWJj j", "abc", true},    // data after the data part
        {"YR==", "a", true},        // non-zero left-over bits
        {"YQ==YQ==", "a", true},    // data after padding
        {std::string("YQ\0=", 4), "", true},
    };
    for (const Case& c : cases) {
        // Preset to the opposite of the expected answer, so the check passes only if the decoder
        // writes the flag.
        bool invalid = !c.invalid;
        EXPECT_EQ(Base64Decode(c.text, &invalid), c.decoded) << c.text;
        EXPECT_EQ(invalid, c.invalid) << c.text;
    }
    // One byte is 8 bits and needs two six-bit digits; two padding characters fill the group of
    // four. The high byte also shows that a negative char is not sign-extended into extra digits.
    EXPECT_EQ(Base64Encode(Span("\xff")).size(), 4u);
    EXPECT_EQ(Base64Encode(Span("\xff")).substr(2), "==");
}

TEST(StrEncodingsTest, Base32)
{
    EXPECT_EQ(Base32EncodeString("hello", false), "nbswy3dp");
    // One byte needs two five-bit digits, and padding fills the group up to eight characters.
    // Without padding just those two digits remain.
    const std::string one = Base32Encode(Span("x"), true);
    EXPECT_EQ(one.size(), 8u);
    EXPECT_EQ(one.substr(2), "======");
    EXPECT_EQ(Base32Encode(Span("x"), false), one.substr(0, 2));
    for (const char* text : {"nbswy3dp", "NBSWY3DP"}) {
        bool invalid = true;
        EXPECT_EQ(Base32Decode(text, &invalid), "hello");
        EXPECT_FALSE(invalid);
    }
    bool invalid = false;
    Base32Decode("pa=======", &invalid); // eight characters of padding or more is too many
    EXPECT_TRUE(invalid);
    Base32Decode("my", &invalid); // no padding, length 2
    EXPECT_TRUE(invalid);
    Base32Decode("my======", &invalid);
    EXPECT_FALSE(invalid);
}

// Round trip and the validity rule: valid exactly when re-encoding gives the input back.
TEST(StrEncodingsTest, RoundTripProperty)
{
    // A fixed seed gives the same sequence on every run, so a failure can be repeated. The
    // unsigned arithmetic wraps modulo 2^32, and the byte is taken from bits 16 to 23 because the
    // lowest bits of such a generator repeat after short periods.
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1103515245 + 12345;
        return static_cast<unsigned char>(state >> 16);
    };
    // Lengths 0 to 39 meet every remainder modulo 3 and modulo 5, the byte group sizes of base64
    // and base32, so each padding length occurs.
    for (int len = 0; len < 40; ++len) {
        std::string raw;
        for (int i = 0; i < len; ++i) raw.push_back(static_cast<char>(next()));
        bool invalid = true;
        EXPECT_EQ(Base64Decode(Base64EncodeString(raw), &invalid), raw);
        EXPECT_FALSE(invalid);
        EXPECT_EQ(Base32Decode(Base32EncodeString(raw), &invalid), raw);
        EXPECT_FALSE(invalid);
        EXPECT_EQ(HexToBytes(EncodeHex(Span(raw))), Bytes(raw));
    }
    // A, Q, g and w stand for 0, 16, 32 and 48, whose low four bits are zero, so they can validly
    // end a padded group. The other digits mostly cannot, and '=' may land anywhere, which mixes
    // valid and invalid texts.
    const char alphabet[] = "AQgw=+/aZ09";
    for (int i = 0; i < 2000; ++i) {
        std::string text;
        const int len = next() % 9;
        // The subtraction leaves out the terminating zero of the array, so the index runs from 0
        // to 10.
        for (int j = 0; j < len; ++j) text.push_back(alphabet[next() % (sizeof(alphabet) - 1)]);
        bool invalid;
        const std::string decoded = Base64Decode(text, &invalid);
        // For example "YR==" decodes to "a", which encodes as "YQ==". The texts differ, so the
        // decoder has to call the input invalid.
        EXPECT_EQ(!invalid, Base64EncodeString(decoded) == text) << text;
    }
}

// The parser accepts the text exactly when a value is expected, and then writes it.
template <typename T, typename Want>
void ExpectParsed(bool (*parse)(const std::string&, T*), const std::string& text, const std::optional<Want>& want)
{
    // The parsers may store a saturated limit even when they fail, so this is compared only when a
    // value is expected.
    T got;
    EXPECT_EQ(parse(text, &got), want.has_value()) << text;
    if (want) {
        EXPECT_EQ(got, *want) << text;
    }
}

TEST(StrEncodingsTest, StrictIntegerParsers)
{
    // Each row gives one text and its result for the four parsers, with an empty optional where
    // the text must be refused. The expected values are 64 bits wide so that one table can hold
    // the limits of both sizes. "2147483648" is 2^31, one above INT32_MAX, so only the signed
    // 32-bit column is empty. "-0" has no unsigned result: those parsers refuse the minus sign
    // even when the value would be zero.
    struct Case {
        std::string text;
        std::optional<int64_t> s32, s64;
        std::optional<uint64_t> u32, u64;
    };
    const std::nullopt_t no = std::nullopt;
    const Case cases[] = {
        {"0", 0, 0, 0u, 0u},
        {"+5", 5, 5, 5u, 5u},
        {"-0", 0, 0, no, no},
        {"-1", -1, -1, no, no},
        {"007", 7, 7, 7u, 7u},
        {"2147483647", 2147483647, 2147483647, 2147483647u, 2147483647u},
        {"2147483648", no, 2147483648LL, 2147483648u, 2147483648u},
        {"-2147483648", -2147483648LL, -2147483648LL, no, no},
        {"-2147483649", no, -2147483649LL, no, no},
        {"4294967295", no, 4294967295LL, 4294967295u, 4294967295u},
        {"4294967296", no, 4294967296LL, no, 4294967296u},
        {"9223372036854775807", no, INT64_MAX, no, 9223372036854775807u},
        {"9223372036854775808", no, no, no, 9223372036854775808u},
        {"-9223372036854775808", no, INT64_MIN, no, no},
        {"18446744073709551615", no, no, no, UINT64_MAX},
        {"18446744073709551616", no, no, no, no},
        {"", no, no, no, no},
        {" 1", no, no, no, no},
        {"1 ", no, no, no, no},
        {"1 2", no, no, no, no},
        {"0x1", no, no, no, no},
        {"1-", no, no, no, no},
        {"+", no, no, no, no},
        {"-", no, no, no, no},
        {"++1", no, no, no, no},
        {std::string("1\0", 2), no, no, no, no},
    };
    for (const Case& c : cases) {
        ExpectParsed(ParseSigned32, c.text, c.s32);
        ExpectParsed(ParseSigned64, c.text, c.s64);
        ExpectParsed(ParseUnsigned32, c.text, c.u32);
        ExpectParsed(ParseUnsigned64, c.text, c.u64);
        // With a null target the parser only validates, and the answer must be the same as with
        // storage.
        EXPECT_EQ(ParseSigned32(c.text, nullptr), c.s32.has_value());
    }
    // Out-of-range values write the saturated limit.
    int64_t s64 = 0;
    EXPECT_FALSE(ParseSigned64("9223372036854775808", &s64));
    EXPECT_EQ(s64, INT64_MAX);
    int32_t s32 = 0;
    EXPECT_FALSE(ParseSigned32("-2147483649", &s32));
    EXPECT_EQ(s32, INT32_MIN);
    uint32_t u32 = 0;
    EXPECT_FALSE(ParseUnsigned32("4294967296", &u32));
    EXPECT_EQ(u32, UINT32_MAX);

    uint8_t u8 = 7;
    EXPECT_TRUE(ParseUnsigned8("255", &u8));
    EXPECT_EQ(u8, 255);
    EXPECT_FALSE(ParseUnsigned8("256", &u8));
    EXPECT_EQ(u8, 255); // written only on success
}

TEST(StrEncodingsTest, DecimalFixedPoint)
{
    // The scale for 8 decimals: the text "1" must come out as 10^8.
    const int64_t COIN = 100000000;
    struct Case {
        const char* text;
        std::optional<int64_t> value;
    };
    // Results are exact or refused, never rounded: "0.000000001" would need a ninth decimal.
    // "-1.5E+2" is -150, scaled to -150 * 10^8. The largest magnitude is 10^18 - 1, so
    // "9999999999.99999999" passes and "10000000000", which scales to 10^18, does not. "0e10" is
    // refused although its value is zero. Trailing zeros after the point do not use up digits, and
    // a large exponent can bring a tiny fraction back into range, as in the last row.
    const Case cases[] = {
        {"0", 0},
        {"1", COIN},
        {"0.00000001", 1},
        {"0.000000001", std::nullopt},
        {"1e-8", 1},
        {"1e9", 1000000000LL * COIN},
        {"1e10", std::nullopt},
        {"0e10", std::nullopt},
        {"00", std::nullopt},
        {"01", std::nullopt},
        {".5", std::nullopt},
        {"5.", std::nullopt},
        {"+1", std::nullopt},
        {"-1.5E+2", -150 * COIN},
        {"100", 100 * COIN},
        {"1234567890123456789", std::nullopt},
        {"9999999999.99999999", 999999999999999999LL},
        {"-9999999999.99999999", -999999999999999999LL},
        {"10000000000", std::nullopt},
        {"0.10000000000000000000000", 10000000},
        {"1.", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"12e-1", 120000000},
        {"1e-99999999999999999999", std::nullopt},
        {"0.00000000000000000000000000000000000001e30", 1},
    };
    for (const Case& c : cases) {
        // The marker must still be there after a refusal; value_or(12345) below checks that a
        // failed parse wrote nothing.
        int64_t out = 12345;
        EXPECT_EQ(ParseDecimalFixedPoint(c.text, 8, &out), c.value.has_value()) << c.text;
        EXPECT_EQ(out, c.value.value_or(12345)) << c.text;
    }
}

TEST(StrEncodingsTest, FloatAndLenient)
{
    double d = 0;
    // The C library's strtod would read this as 8, but this parser takes decimal notation only.
    EXPECT_FALSE(ParseFloat64("0x1p3", &d));
    EXPECT_TRUE(ParseFloat64("1e3", &d));
    EXPECT_EQ(d, 1000.0);
    EXPECT_FALSE(ParseFloat64("1.5x", &d));
    EXPECT_FALSE(ParseFloat64(" 1", &d));
    EXPECT_TRUE(ParseFloat64("-0.25", &d));
    EXPECT_EQ(d, -0.25);

    // Unlike the strict parsers, these skip leading blanks, read digits as far as they go and
    // ignore the rest. Text without a number gives 0, so the caller cannot tell it from a real
    // zero.
    EXPECT_EQ(StringToInt64(" 42abc"), 42);
    EXPECT_EQ(StringToInt64("abc"), 0);
    EXPECT_EQ(StringToInt64("-99999999999999999999"), INT64_MIN);
    EXPECT_EQ(StringToInt64("99999999999999999999"), INT64_MAX);
    EXPECT_EQ(StringToInt32("  -7x"), -7);
    // Saturates rather than wrapping: 2^32 must not read as 0.
    EXPECT_EQ(StringToInt32("4294967296"), INT32_MAX);
    EXPECT_EQ(StringToInt32("-4294967296"), INT32_MIN);
    EXPECT_EQ(StringToInt32(""), 0);
}

TEST(StrEncodingsTest, TextHelpers)
{
    // The two last bytes are one accented letter in UTF-8. Only ASCII letters change case, so the
    // multi-byte sequence comes through intact.
    EXPECT_EQ(AsciiToLower("AbC-\xc3\x89"), "abc-\xc3\x89");
    EXPECT_EQ(AsciiToUpper("aBc-\xc3\xa9"), "ABC-\xc3\xa9");
    EXPECT_EQ(CapitalizeFirst("hello"), "Hello");
    EXPECT_EQ(CapitalizeFirst(""), "");
    EXPECT_EQ(UnsignedToString(4294967295u), "4294967295");
    // Characters outside the chosen set are dropped, not replaced. The slash belongs to SAFE_TEXT
    // but not to SAFE_FILE_NAME, so the same input gives two results.
    EXPECT_EQ(FilterToSafeChars("a<b>/c", SAFE_TEXT), "ab/c");
    EXPECT_EQ(FilterToSafeChars("a<b>/c", SAFE_FILE_NAME), "abc");
    EXPECT_EQ(FilterToSafeChars("x (y):z", SAFE_TEXT_RESTRICTED), "x yz");
    EXPECT_EQ(FilterToSafeChars("a%20b~[]", SAFE_URI), "a%20b~[]");
    EXPECT_EQ(JoinTexts({"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(JoinTexts({}, ", "), "");
}

TEST(StrEncodingsTest, WrapParagraph)
{
    // "aaaa bbbb" takes 9 of 10 columns, and " cccc" would make 14, so the word moves to a new
    // line that starts with the indent of 2.
    EXPECT_EQ(WrapParagraph("aaaa bbbb cccc", 10, 2), "aaaa bbbb\n  cccc");
    // A word longer than the width is not cut: it overruns its line, and the next word starts a
    // new one.
    EXPECT_EQ(WrapParagraph("aaaaaaaaaaaaaa bb", 10, 0), "aaaaaaaaaaaaaa\nbb");
    EXPECT_EQ(WrapParagraph("aaaaaaaaaaaaaa", 10, 0), "aaaaaaaaaaaaaa");
    // A text of exactly the width still fits; only going past it causes a break.
    const std::string exact(72, 'x');
    EXPECT_EQ(WrapParagraph(exact, 72, 7), exact);
    // A newline in the input restarts the column count and adds no indent. "cd ef" then fills
    // exactly 5 columns, and "gh" wraps with the indent of 1.
    EXPECT_EQ(WrapParagraph("ab\ncd ef gh", 5, 1), "ab\ncd ef\n gh");
    EXPECT_EQ(WrapParagraph("Send trace/debug info to console (default: 1 when no -debug is true, 0 otherwise).", 72, 7),
              "Send trace/debug info to console (default: 1 when no -debug is true, 0\n       otherwise).");
}

TEST(StrEncodingsTest, SplitHostAndPort)
{
    // The port is the value after the call, and 9 means it kept the caller's default. A suffix
    // that is no port from 1 to 65535 stays in the host, as in "host:65536". Bare "::1" has
    // several colons and is taken whole as an address; brackets are what separate such an address
    // from a port, and they are removed.
    struct Case {
        const char* input;
        const char* host;
        uint16_t port;
    };
    const Case cases[] = {
        {"host:25465", "host", 25465},
        {"[::1]:80", "::1", 80},
        {"::1", "::1", 9},
        {"host:0", "host:0", 9},
        {"host:65536", "host:65536", 9},
        {":5", "", 5},
        {"[::1]", "::1", 9},
        {"1.2.3.4:65535", "1.2.3.4", 65535},
        {"host:-1", "host:-1", 9},
    };
    for (const Case& c : cases) {
        // The caller's default goes in through the same variable that receives a parsed port.
        uint16_t port = 9;
        std::string host;
        SplitHostAndPort(c.input, port, host);
        EXPECT_EQ(host, c.host) << c.input;
        EXPECT_EQ(port, c.port) << c.input;
    }
}

std::string Str(CharSpan sp)
{
    return std::string(sp.begin(), sp.end());
}

TEST(StrEncodingsTest, SpanParsers)
{
    const std::string pk = "pk(A)";
    // A CharSpan only points at characters, so the string behind it is a named local that outlives
    // each use.
    CharSpan sp(pk.data(), pk.size());
    EXPECT_FALSE(ConsumeCall("pkh", sp));
    // Success narrows the span to what stands between the parentheses. A failure, as with "pkh"
    // above and the unclosed call below, leaves it as it was.
    EXPECT_TRUE(ConsumeCall("pk", sp));
    EXPECT_EQ(Str(sp), "A");

    const std::string open = "pk(A";
    sp = CharSpan(open.data(), open.size());
    EXPECT_FALSE(ConsumeCall("pk", sp));
    EXPECT_EQ(Str(sp), "pk(A");

    const std::string expr = "a(b,c),d";
    sp = CharSpan(expr.data(), expr.size());
    // The expression ends at a comma outside parentheses. The comma in "(b,c)" is one level deep
    // and is passed over; the one before "d" stops the scan and stays in the span.
    EXPECT_EQ(Str(ConsumeExpression(sp)), "a(b,c)");
    EXPECT_EQ(Str(sp), ",d");
    EXPECT_TRUE(ConsumeLiteral(",", sp));
    // The literal is longer than the one character left, so nothing is consumed and "d" is still
    // there for the next call.
    EXPECT_FALSE(ConsumeLiteral("dd", sp));
    EXPECT_EQ(Str(ConsumeExpression(sp)), "d");
    EXPECT_TRUE(sp.empty());

    const std::string path = "a//b";
    // Two separators in a row enclose an empty part, which is kept.
    const auto parts = SplitOnSeparator(CharSpan(path.data(), path.size()), '/');
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(Str(parts[0]), "a");
    EXPECT_EQ(Str(parts[1]), "");
    EXPECT_EQ(Str(parts[2]), "b");
    // Empty input gives one empty part, not an empty list, so there is one more part than there
    // are separators.
    EXPECT_EQ(SplitOnSeparator(CharSpan(), '/').size(), 1u);
}

} // namespace
