/*
 * Fixes the exact text the formatter produces, including where it departs from printf, and the
 * exact text of its errors. Table rows hold lambdas that run through Guarded, which turns a
 * format_error into a string, so results and failures are compared alike. Conversion is done by
 * C++ streams, so the type of the argument often matters more than the conversion letter. Further
 * tests compare with snprintf over grids of formats and values, and check the caller's stream
 * after success and failure.
 */
#include <tinyformat.h>
#include <util/translation.h>

#include <boost/filesystem/path.hpp>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tinyformat::composeText;

// The call is wrapped in a function so that an error arises inside Guarded and not while the table
// is being built.
struct Case {
    const char* name;
    std::function<std::string()> run;
    std::string expected;
};

// Each case formats and compares the exact text (or the exact error text).
std::string Guarded(const std::function<std::string()>& f)
{
    // Only format_error becomes text; another exception passes through and fails the test.
    try {
        return f();
    } catch (const tinyformat::format_error& e) {
        return std::string("error: ") + e.what();
    }
}

// The first two messages are worded from the side of the format string: too many means a spec
// found no argument, not enough means an argument was left without a spec.
const char* const TOO_MANY = "error: tinyformat: Too many conversion specifiers in format string";
const char* const NOT_ENOUGH = "error: tinyformat: Not enough conversion specifiers in format string";
const char* const OUT_OF_RANGE = "error: tinyformat: Positional argument out of range";
const char* const NON_POSITIONAL = "error: tinyformat: Non-positional argument used after a positional one";
const char* const NO_WIDTH_ARG = "error: tinyformat: Not enough arguments to read variable width or precision";
const char* const PERCENT_N = "error: tinyformat: %n conversion spec not supported";
const char* const TERMINATED = "error: tinyformat: Conversion spec incorrectly terminated by end of string";
const char* const NOT_INT = "error: tinyformat: Cannot convert from argument type to integer for use as variable width or precision";

// An unscoped enum converts to int, so it prints as 3.
enum Colour { RED = 3 };

// A star takes the next argument before the value does: in "%*d" with 42 alone, 42 becomes the
// width and d finds nothing, hence TOO_MANY. A negative star width aligns left, and a negative
// star precision counts as none. Positions may be skipped or reused without an error, but a plain
// spec after a positional one is refused, while the reverse order works. A long long width is
// narrowed to int, so 0x100000004 acts as 4.
TEST(TinyformatTest, Table)
{
    // Precision with s cuts the printed text of other types too: 12345 gives 12, and a path loses
    // part of its quoted form, with the opening quote counted. A char is exempt. Truncation drops
    // the width, so "%10.3s" gives abc, unless the blank flag is present, which pads the result to
    // ten.
    const char* text = "abcdef";
    const std::vector<Case> cases = {
        {"percent", [] { return composeText("%%"); }, "%"},
        {"percent inside", [] { return composeText("a%%b%d", 1); }, "a%b1"},
        {"no args", [] { return composeText("%d"); }, TOO_MANY},
        {"unused arg", [] { return composeText("plain", 1); }, NOT_ENOUGH},
        {"trailing percent", [] { return composeText("abc%"); }, TERMINATED},
        {"percent n", [] { return composeText("%n", 1); }, PERCENT_N},
        {"positions swap", [] { return composeText("%2$s %1$s", "a", "b"); }, "b a"},
        {"position reuse", [] { return composeText("%1$s %1$s", "x"); }, "x x"},
        {"position skip", [] { return composeText("%2$s", "a", "b"); }, "b"},
        {"plain then positional", [] { return composeText("%s %1$s", "x"); }, "x x"},
        {"positional then plain", [] { return composeText("%1$s %s", "x"); }, NON_POSITIONAL},
        {"position zero", [] { return composeText("%0$s", "a", "b"); }, OUT_OF_RANGE},
        {"position high", [] { return composeText("%3$s", "a", "b"); }, OUT_OF_RANGE},
        {"star width", [] { return composeText("%*d", 5, 42); }, "   42"},
        {"negative star width", [] { return composeText("%*d", -5, 42); }, "42   "},
        {"star consumes last", [] { return composeText("%*d", 42); }, TOO_MANY},
        {"star without args", [] { return composeText("%*d"); }, NO_WIDTH_ARG},
        {"star from text", [] { return composeText("%*d", "x", 42); }, NOT_INT},
        {"star precision", [] { return composeText("%.*f", 2, 3.14159); }, "3.14"},
        {"negative star precision", [] { return composeText("%.*f", -1, 2.5); }, "2.500000"},
        {"truncate", [text] { return composeText("%.3s", text); }, "abc"},
        {"truncate ignores width", [text] { return composeText("%10.3s", text); }, "abc"},
        {"truncate with blank", [text] { return composeText("% 10.3s", text); }, "       abc"},
        {"truncate int", [] { return composeText("%.2s", 12345); }, "12"},
        {"truncate double", [] { return composeText("%.2s", 3.14159); }, "3."},
        {"truncate std string", [] { return composeText("%.2s", std::string("hello")); }, "he"},
        {"char from int", [] { return composeText("%c", 65); }, "A"},
        {"char low bits", [] { return composeText("%c", 321); }, "A"},
        {"char width", [] { return composeText("%3c", 65); }, "  A"},
        {"char from text", [] { return composeText("%c", "text"); }, "text"},
        {"char as d", [] { return composeText("%d", 'A'); }, "65"},
        {"char 255 as d", [] { return composeText("%d", static_cast<char>(255)); }, "-1"},
        {"uchar 255 as d", [] { return composeText("%d", static_cast<unsigned char>(255)); }, "255"},
        {"char as x", [] { return composeText("%x", 'A'); }, "41"},
        {"char ignores truncation", [] { return composeText("%.0s", 'A'); }, "A"},
        {"u of negative", [] { return composeText("%u", -1); }, "-1"},
        {"x of negative", [] { return composeText("%x", -1); }, "ffffffff"},
        {"upper hex", [] { return composeText("%X", 255); }, "FF"},
        {"alt hex", [] { return composeText("%#x", 255); }, "0xff"},
        {"alt octal", [] { return composeText("%#o", 8); }, "010"},
        {"zero pad negative", [] { return composeText("%05d", -42); }, "-0042"},
        {"minus beats zero", [] { return composeText("%-05d", 42); }, "42   "},
        {"zero then minus", [] { return composeText("%0-5d", 42); }, "42   "},
        {"plus", [] { return composeText("%+d", 42); }, "+42"},
        {"blank positive", [] { return composeText("% d", 42); }, " 42"},
        {"blank negative", [] { return composeText("% d", -42); }, "-42"},
        {"plus beats blank", [] { return composeText("%+ d", 42); }, "+42"},
        {"plus beats blank reversed", [] { return composeText("% +d", 42); }, "+42"},
        {"int precision", [] { return composeText("%.3d", 7); }, "007"},
        {"int precision negative", [] { return composeText("%.3d", -7); }, "-07"},
        {"int precision plus", [] { return composeText("%+.3d", 7); }, "+007"},
        {"int precision with width", [] { return composeText("%5.3d", 7); }, "    7"},
        {"blank exponent", [] { return composeText("% e", 12345.678); }, " 1.234568e 04"},
        {"fixed", [] { return composeText("%5.1f", 3.14159); }, "  3.1"},
        {"upper scientific", [] { return composeText("%E", 0.5); }, "5.000000E-01"},
        {"double as d", [] { return composeText("%d", 2.5); }, "2.5"},
        {"double as s", [] { return composeText("%s", 2.5); }, "2.5"},
        {"text as d", [] { return composeText("%d", "text"); }, "text"},
        {"percent as letter", [] { return composeText("%5%", 42); }, "   42"},
        {"length modifiers", [] { return composeText("%ld %lld %zu %hhx", 1L, 2LL, size_t{3}, 255); }, "1 2 3 ff"},
        {"unknown letter", [] { return composeText("%I64d", 42); }, "4264d"},
        {"bool as s", [] { return composeText("%s", true); }, "true"},
        {"bool as d", [] { return composeText("%d", true); }, "1"},
        {"enum", [] { return composeText("%d", RED); }, "3"},
        {"string with nul", [] { return composeText("%s", std::string("a\0b", 3)); }, std::string("a\0b", 3)},
        {"long long star", [] { return composeText("%*d", 0x100000004LL, 1); }, "   1"},
        {"null text", [] { return composeText("[%s] %d", static_cast<const char*>(nullptr), 5); }, "[(null)] 5"},
        {"path", [] { return composeText("%s", boost::filesystem::path("a&b")); }, "\"a&&b\""},
        {"path quote", [] { return composeText("%s", boost::filesystem::path("x\"y")); }, "\"x&\"y\""},
        {"path truncated", [] { return composeText("%.3s", boost::filesystem::path("abc")); }, "\"ab"},
        {"path as width", [] { return composeText("%*d", boost::filesystem::path("p"), 1); }, NOT_INT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Guarded(c.run), c.expected) << c.name;
    }
}

// Widths and precisions in the millions used to overflow the stack in the stream's
// number conversion; they are clamped to 100,000.
TEST(TinyformatTest, HugeWidthAndPrecisionAreClamped)
{
    // Has to equal the formatter's own limit. The additions below are the characters that
    // precision does not count: "1." makes 2 for fixed notation, and "1." with "e+00" makes 6 for
    // scientific. An integer needs none, since its sign lies within the precision.
    const size_t bound = 100000;
    // INT_MIN has no positive counterpart in int, so its row also covers the sign change of a
    // negative star width. In "%2$*1$d" the first argument is the width and the second the value.
    const struct {
        const char* name;
        std::function<std::string()> run;
        size_t size;
    } cases[] = {
        {"leading width", [] { return composeText("%10000000d", 1); }, bound},
        {"width after a flag", [] { return composeText("%-2147483647d", 1); }, bound},
        {"star width", [] { return composeText("%*f", 10000000, 1.5); }, bound},
        {"negative star width", [] { return composeText("%*f", INT_MIN, 1.5); }, bound},
        {"positional star width", [] { return composeText("%2$*1$d", 10000000, 7); }, bound},
        {"precision", [] { return composeText("%.10000000f", 1.5); }, bound + 2},
        {"star precision", [] { return composeText("%.*e", 10000000, 1.5); }, bound + 6},
        {"int precision", [] { return composeText("%.10000000d", -7); }, bound},
        {"width and precision", [] { return composeText("%20000000.20000000f", 1.5); }, bound + 2},
        {"under the bound", [] { return composeText("%99999d", 1); }, 99999},
    };
    for (const auto& c : cases) {
        // Sizes are enough here: an error text from Guarded is far shorter than these bounds and
        // would not match.
        EXPECT_EQ(Guarded(c.run).size(), c.size) << c.name;
    }
    // With s a precision can only shorten, so even the clamped one leaves three letters whole.
    EXPECT_EQ(composeText("%.10000000s", "abc"), "abc");
    // The padding stands before the bar, which adds the one extra character.
    EXPECT_EQ(composeText("%-*d|", -10000000, 1).size(), bound + 1);
}

TEST(TinyformatTest, PointerLetterWritesAddress)
{
    const char* text = "hello";
    std::ostringstream expected;
    // How an address looks is up to the stream library, so the expected text comes from a stream
    // as well. Without the cast, the characters would be printed and not the address.
    expected << static_cast<const void*>(text);
    EXPECT_EQ(composeText("%p", text), expected.str());
}

// Where printf and the formatter agree, they must give the same text. (A precision on a
// negative integer differs on purpose: there the sign takes one of the places.)
TEST(TinyformatTest, MatchesSnprintf)
{
    // "%+.3d" can stand in this list although "%.3d" cannot: the plus flag makes room for the
    // sign, so -42 gives -042 on both sides.
    const char* int_formats[] = {"%d", "%5d", "%-5d", "%05d", "%+d", "% d", "%+5d", "%i", "%x", "%X", "%#x",
                                 "%o", "%#o", "%8x", "%-8X|", "%+.3d", "%08x", "0x%08x", "%3d"};
    // The lowest int is written as a subtraction because 2147483648 does not fit an int literal.
    const int ints[] = {0, 1, -1, 42, -42, 255, 65535, 2147483647, -2147483647 - 1, 123456};
    for (const char* fmt : int_formats) {
        for (int v : ints) {
            // printf prints negatives in hex and octal as unsigned; so does the stream.
            char buf[64];
            std::snprintf(buf, sizeof(buf), fmt, v);
            EXPECT_EQ(composeText(fmt, v), buf) << fmt << " " << v;
        }
    }
    // Each pair holds the formatter's format and then the one for snprintf. The formatter takes
    // the size from the argument's type, while snprintf must be told of an unsigned long by the l
    // modifier.
    const char* uint_formats[][2] = {{"%u", "%lu"}, {"%10u", "%10lu"}, {"%-10u|", "%-10lu|"}, {"%010u", "%010lu"},
                                     {"%x", "%lx"}, {"%lu", "%lu"}};
    // These include the largest 32-bit and 64-bit values; the last needs a 64-bit unsigned long.
    const unsigned long values[] = {0, 7, 4294967295UL, 18446744073709551615UL};
    for (const auto& fmt : uint_formats) {
        for (unsigned long v : values) {
            char buf[64];
            std::snprintf(buf, sizeof(buf), fmt[1], v);
            EXPECT_EQ(composeText(fmt[0], v), buf) << fmt[0] << " " << v;
        }
    }
    const char* double_formats[] = {"%f", "%.0f", "%.2f", "%10.3f", "%-10.3f|", "%+.1f", "%e", "%.3e", "%E",
                                    "%g", "%.10g", "%G", "%12.4e", "%010.2f"};
    const double doubles[] = {0.0, 1.0, -1.5, 3.14159265358979, 1e-7, 123456789.125, -0.000123, 1e100};
    for (const char* fmt : double_formats) {
        for (double v : doubles) {
            // 1e100 in fixed notation has 101 digits, a point and six decimals, 108 characters,
            // which the 64 bytes used elsewhere would cut short.
            char buf[256];
            std::snprintf(buf, sizeof(buf), fmt, v);
            EXPECT_EQ(composeText(fmt, v), buf) << fmt << " " << v;
        }
    }
    // No format here joins a width with a precision, because there the formatter drops the width
    // and printf does not.
    const char* string_formats[] = {"%s", "%10s", "%-10s|", "%.2s", "[%s]"};
    const char* strings[] = {"", "a", "hello world"};
    for (const char* fmt : string_formats) {
        for (const char* v : strings) {
            char buf[64];
            std::snprintf(buf, sizeof(buf), fmt, v);
            EXPECT_EQ(composeText(fmt, v), buf) << fmt << " " << v;
            EXPECT_EQ(composeText(fmt, std::string(v)), buf) << fmt << " " << v;
        }
    }
}

TEST(TinyformatTest, StreamStateRestoredAfterNormalReturn)
{
    std::ostringstream out;
    // Each setting differs from a stream's default, so one that leaked into the output or was not
    // put back would show.
    out.width(7);
    out.precision(3);
    out.fill('*');
    out.setf(std::ios::hex, std::ios::basefield);
    out.setf(std::ios::left, std::ios::adjustfield);
    const auto flags = out.flags();
    tinyformat::composeToStream(out, "%+08.2f %X %-5s", 3.14159, 255, "ab");
    // 3.14159 becomes +3.14, and zeros after the sign fill it to eight places. Neither the star
    // fill nor the hex base set above takes part.
    EXPECT_EQ(out.str(), "+0003.14 FF ab   ");
    // Formatted output normally resets a stream's width to 0, so 7 here shows that it was saved
    // and restored.
    EXPECT_EQ(out.width(), 7);
    EXPECT_EQ(out.precision(), 3);
    EXPECT_EQ(out.fill(), '*');
    EXPECT_EQ(out.flags(), flags);
}

TEST(TinyformatTest, ErrorLeavesPartialOutputInStream)
{
    std::ostringstream out;
    EXPECT_THROW(tinyformat::composeToStream(out, "ab%dcd%d", 1), tinyformat::format_error);
    // Text is written as the format is scanned: the 1 and cd are already out when the second %d
    // finds no argument, and nothing is rolled back.
    EXPECT_EQ(out.str(), "ab1cd");
    // The stream stays usable after a null text argument.
    tinyformat::composeToStream(out, "%s!", static_cast<char*>(nullptr));
    // Inserting a null char pointer directly can put a stream into a failed state, in which this
    // text would be dropped.
    out << "more";
    EXPECT_EQ(out.str(), "ab1cd(null)!more");
}

TEST(TinyformatTest, BilingualText)
{
    // The halves differ in punctuation, so the results show that each was formatted from its own
    // string with the same arguments.
    const BilingualText both{"%s=%d", "%s:%d"};
    const BilingualText result = composeText(both, "a", 5);
    EXPECT_EQ(result.original, "a=5");
    EXPECT_EQ(result.translated, "a:5");
    // A translated half with fewer specs than arguments fails after the first half.
    EXPECT_THROW(composeText(BilingualText{"%s %s", "%s"}, "a", "b"), tinyformat::format_error);
}

} // namespace
