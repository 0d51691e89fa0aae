// Type-safe printf-style formatting on top of standard output streams.
//
// Each argument brings its own writer, chosen by its type at compile time; a conversion
// spec only sets the stream's formatting state (width, precision, fill, alignment, base,
// floating style, sign and case) before the argument's own stream insertion runs. The
// blank flag, integer precision and string truncation, which streams lack, are imitated.
#ifndef TVR_TINYFORMAT_H
#define TVR_TINYFORMAT_H

#include <algorithm>
#include <array>
#include <cassert>
#include <climits>
#include <cstring>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace tinyformat {

class format_error : public std::runtime_error
{
public:
    explicit format_error(const std::string& what) : std::runtime_error(what) {}
};

// One argument with its type erased. The entry points to the caller's object; it
// neither copies nor owns it.
struct ArgumentEntry {
    const void* m_value;
    void (*m_formatImpl)(std::ostream& out, const char* fmtBegin, const char* fmtEnd, int ntrunc, const void* value);
    int (*m_toIntImpl)(const void* value);
};

namespace detail {

template <typename T>
constexpr bool is_char_pointer_v = std::is_same_v<std::decay_t<T>, const char*> || std::is_same_v<std::decay_t<T>, char*>;

template <typename T>
constexpr bool is_char_type_v = std::is_same_v<T, char> || std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char>;

// Characters of a C text up to limit or its NUL, whichever comes first; reads nothing
// beyond limit.
inline std::size_t BoundedLength(const char* text, int limit)
{
    std::size_t n = 0;
    while (static_cast<int>(n) < limit && text[n] != '\0') ++n;
    return n;
}

} // namespace detail

// Writes the first characters of a value's text, made in a stream in the default state.
template <typename T>
void writeTruncated(std::ostream& out, const T& value, int ntrunc)
{
    std::ostringstream tmp;
    tmp << value;
    const std::string text = tmp.str();
    out.write(text.data(), std::min(static_cast<std::streamsize>(ntrunc), static_cast<std::streamsize>(text.size())));
}

template <typename T>
void writeArgument(std::ostream& out, const char* /*fmtBegin*/, const char* fmtEnd, int ntrunc, const void* value)
{
    const T& v = *static_cast<const T*>(value);
    const char letter = *(fmtEnd - 1);
    if constexpr (detail::is_char_type_v<T>) {
        // Character types print their numeric code for the integer letters.
        switch (letter) {
        case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
            out << static_cast<int>(v);
            break;
        default:
            out << v;
        }
        return;
    } else if constexpr (detail::is_char_pointer_v<T>) {
        const char* text = v;
        if (letter == 'p') {
            out << static_cast<const void*>(text);
            return;
        }
        // A null text would put the stream into its bad state and silently drop every
        // later write, so it is written as a visible placeholder instead.
        if (text == nullptr) text = "(null)";
        if (ntrunc >= 0) {
            out.write(text, static_cast<std::streamsize>(detail::BoundedLength(text, ntrunc)));
        } else {
            out << text;
        }
        return;
    } else {
        if constexpr (std::is_convertible_v<T, char>) {
            if (letter == 'c') {
                if constexpr (std::is_floating_point_v<T>) {
                    // Out-of-range doubles are clamped before the cut to 8 bits.
                    long long whole = (v >= static_cast<T>(LLONG_MAX)) ? LLONG_MAX : (v <= static_cast<T>(LLONG_MIN)) ? LLONG_MIN : (v != v) ? 0 : static_cast<long long>(v);
                    out << static_cast<char>(static_cast<int>(whole));
                } else {
                    out << static_cast<char>(v);
                }
                return;
            }
        }
        if (ntrunc >= 0) {
            writeTruncated(out, v, ntrunc);
            return;
        }
        out << v;
    }
}

template <typename T>
int argumentToInt(const void* value)
{
    const T& v = *static_cast<const T*>(value);
    if constexpr (std::is_floating_point_v<T>) {
        if (v != v) return 0;
        if (v >= static_cast<T>(INT_MAX)) return INT_MAX;
        if (v <= static_cast<T>(INT_MIN)) return INT_MIN;
        return static_cast<int>(v);
    } else if constexpr (std::is_integral_v<T> || (std::is_enum_v<T> && std::is_convertible_v<T, int>)) {
        // Wider integers contribute their low 32 bits.
        return static_cast<int>(static_cast<long long>(v));
    } else {
        throw format_error("tinyformat: Cannot convert from argument type to integer for use as variable width or precision");
    }
}

template <typename T>
ArgumentEntry makeArgumentEntry(const T& value)
{
    return ArgumentEntry{static_cast<const void*>(&value), &writeArgument<T>, &argumentToInt<T>};
}

namespace detail {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Widths and precisions are clamped to this: the standard streams pad and convert numbers
// in stack buffers as large as the width or precision, so one in the millions overflows
// the stack, and no text needs more.
constexpr int MAX_WIDTH_OR_PRECISION = 100000;

inline int ClampWidthOrPrecision(int value)
{
    return std::clamp(value, -MAX_WIDTH_OR_PRECISION, MAX_WIDTH_OR_PRECISION);
}

// Reads a run of decimal digits; values that do not fit an int saturate.
inline int ParseIntAndAdvance(const char*& c)
{
    long long value = 0;
    for (; IsDigit(*c); ++c) {
        value = value * 10 + (*c - '0');
        if (value > INT_MAX) value = INT_MAX;
    }
    return static_cast<int>(value);
}

// Copies literal text up to the next spec or the end; "%%" writes one "%".
inline const char* WriteLiteral(std::ostream& out, const char* fmt)
{
    const char* c = fmt;
    for (;; ++c) {
        if (*c == '\0') {
            out.write(fmt, c - fmt);
            return c;
        }
        if (*c == '%') {
            out.write(fmt, c - fmt);
            if (c[1] != '%') return c;
            // The second "%" starts the next literal run.
            fmt = ++c;
        }
    }
}

} // namespace detail

inline bool readWidthOrPrecision(int& value, const char*& c, bool positionalMode, const ArgumentEntry* args, int& argIndex, int numArgs)
{
    if (detail::IsDigit(*c)) {
        value = detail::ClampWidthOrPrecision(detail::ParseIntAndAdvance(c));
        return true;
    }
    if (*c != '*') return false;
    ++c;
    value = 0;
    if (positionalMode) {
        int pos = detail::ParseIntAndAdvance(c) - 1;
        if (*c != '$') throw format_error("tinyformat: Non-positional argument used after a positional one");
        if (pos < 0 || pos >= numArgs) throw format_error("tinyformat: Positional argument out of range");
        assert(args[pos].m_value && args[pos].m_toIntImpl);
        value = detail::ClampWidthOrPrecision(args[pos].m_toIntImpl(args[pos].m_value));
        ++c;
    } else {
        if (argIndex >= numArgs) throw format_error("tinyformat: Not enough arguments to read variable width or precision");
        assert(args[argIndex].m_value && args[argIndex].m_toIntImpl);
        value = detail::ClampWidthOrPrecision(args[argIndex].m_toIntImpl(args[argIndex].m_value));
        ++argIndex;
    }
    return true;
}

// Reads one spec starting at its "%" into the stream state; returns the position after
// the conversion letter.
inline const char* readConversionSpec(std::ostream& out, bool& positionalMode, bool& spacePadPositive, int& ntrunc,
                                      const char* fmtStart, const ArgumentEntry* args, int& argIndex, int numArgs)
{
    assert(*fmtStart == '%');
    out.width(0);
    out.precision(6);
    out.fill(' ');
    out.unsetf(std::ios::adjustfield | std::ios::basefield | std::ios::floatfield | std::ios::showbase |
               std::ios::boolalpha | std::ios::showpoint | std::ios::showpos | std::ios::uppercase);
    bool precisionSet = false;
    bool widthSet = false;
    int widthExtra = 0;
    const char* c = fmtStart + 1;

    // A position ("N$") or a width that may begin with the zero flag.
    if (detail::IsDigit(*c)) {
        const char first = *c;
        int value = detail::ParseIntAndAdvance(c);
        if (*c == '$') {
            if (value > 0 && value <= numArgs) {
                argIndex = value - 1;
                ++c;
                positionalMode = true;
            } else {
                throw format_error("tinyformat: Positional argument out of range");
            }
        } else if (positionalMode) {
            throw format_error("tinyformat: Non-positional argument used after a positional one");
        } else {
            if (first == '0') {
                out.fill('0');
                out.setf(std::ios::internal, std::ios::adjustfield);
            }
            if (value != 0) {
                out.width(detail::ClampWidthOrPrecision(value));
                widthSet = true;
            }
        }
    } else if (positionalMode) {
        throw format_error("tinyformat: Non-positional argument used after a positional one");
    }

    if (!widthSet) {
        for (;; ++c) {
            if (*c == '#') {
                out.setf(std::ios::showpoint | std::ios::showbase);
            } else if (*c == '0') {
                // "-" wins over "0" in either order.
                if (!(out.flags() & std::ios::left)) {
                    out.fill('0');
                    out.setf(std::ios::internal, std::ios::adjustfield);
                }
            } else if (*c == '-') {
                out.fill(' ');
                out.setf(std::ios::left, std::ios::adjustfield);
            } else if (*c == ' ') {
                // "+" wins over the blank in either order.
                if (!(out.flags() & std::ios::showpos)) spacePadPositive = true;
            } else if (*c == '+') {
                out.setf(std::ios::showpos);
                spacePadPositive = false;
                widthExtra = 1;
            } else {
                break;
            }
        }
        int width = 0;
        widthSet = readWidthOrPrecision(width, c, positionalMode, args, argIndex, numArgs);
        if (widthSet) {
            if (width < 0) {
                out.fill(' ');
                out.setf(std::ios::left, std::ios::adjustfield);
                width = -width;
            }
            out.width(width);
        }
    }

    if (*c == '.') {
        ++c;
        int precision = 0;
        readWidthOrPrecision(precision, c, positionalMode, args, argIndex, numArgs);
        // A negative "*" precision counts as none.
        if (precision >= 0) {
            out.precision(precision);
            precisionSet = true;
        }
    }

    while (*c == 'l' || *c == 'h' || *c == 'L' || *c == 'j' || *c == 'z' || *c == 't') ++c;

    bool intConversion = false;
    switch (*c) {
    case 'u': case 'd': case 'i':
        out.setf(std::ios::dec, std::ios::basefield);
        intConversion = true;
        break;
    case 'o':
        out.setf(std::ios::oct, std::ios::basefield);
        intConversion = true;
        break;
    case 'X':
        out.setf(std::ios::uppercase);
        [[fallthrough]];
    case 'x': case 'p':
        out.setf(std::ios::hex, std::ios::basefield);
        intConversion = true;
        break;
    case 'E':
        out.setf(std::ios::uppercase);
        [[fallthrough]];
    case 'e':
        out.setf(std::ios::scientific, std::ios::floatfield);
        out.setf(std::ios::dec, std::ios::basefield);
        break;
    case 'F':
        out.setf(std::ios::uppercase);
        [[fallthrough]];
    case 'f':
        out.setf(std::ios::fixed, std::ios::floatfield);
        break;
    case 'A':
        out.setf(std::ios::uppercase);
        [[fallthrough]];
    case 'a':
        out.setf(std::ios::fixed | std::ios::scientific, std::ios::floatfield);
        break;
    case 'G':
        out.setf(std::ios::uppercase);
        [[fallthrough]];
    case 'g':
        out.unsetf(std::ios::floatfield);
        out.setf(std::ios::dec, std::ios::basefield);
        break;
    case 's':
        if (precisionSet) ntrunc = static_cast<int>(out.precision());
        out.setf(std::ios::boolalpha);
        break;
    case 'n':
        throw format_error("tinyformat: %n conversion spec not supported");
    case '\0':
        throw format_error("tinyformat: Conversion spec incorrectly terminated by end of string");
    default:
        break;
    }

    // printf's minimum digit count for integers, imitated by zero padding.
    if (intConversion && precisionSet && !widthSet) {
        out.width(out.precision() + widthExtra);
        out.setf(std::ios::internal, std::ios::adjustfield);
        out.fill('0');
    }
    return c + 1;
}

// The one core shared by every entry point.
inline void composeList(std::ostream& out, const char* fmt, const ArgumentEntry* args, int numArgs)
{
    const std::streamsize origWidth = out.width();
    const std::streamsize origPrecision = out.precision();
    const std::ios::fmtflags origFlags = out.flags();
    const char origFill = out.fill();

    int argIndex = 0;
    bool positionalMode = false;
    for (;;) {
        fmt = detail::WriteLiteral(out, fmt);
        if (*fmt == '\0') {
            if (!positionalMode && argIndex < numArgs) {
                throw format_error("tinyformat: Not enough conversion specifiers in format string");
            }
            break;
        }
        bool spacePadPositive = false;
        int ntrunc = -1;
        const char* fmtEnd = readConversionSpec(out, positionalMode, spacePadPositive, ntrunc, fmt, args, argIndex, numArgs);
        if (argIndex >= numArgs) throw format_error("tinyformat: Too many conversion specifiers in format string");
        const ArgumentEntry& arg = args[argIndex];
        assert(arg.m_value && arg.m_formatImpl);
        if (!spacePadPositive) {
            arg.m_formatImpl(out, fmt, fmtEnd, ntrunc, arg.m_value);
        } else {
            // Streams have no blank flag: format with "+" and turn every "+" into a blank.
            std::ostringstream tmp;
            tmp.copyfmt(out);
            tmp.setf(std::ios::showpos);
            arg.m_formatImpl(tmp, fmt, fmtEnd, ntrunc, arg.m_value);
            std::string result = tmp.str();
            for (char& ch : result) {
                if (ch == '+') ch = ' ';
            }
            out << result;
        }
        if (!positionalMode) ++argIndex;
        fmt = fmtEnd;
    }

    out.width(origWidth);
    out.precision(origPrecision);
    out.flags(origFlags);
    out.fill(origFill);
}

template <typename... Args>
void composeToStream(std::ostream& out, const char* fmt, const Args&... args)
{
    const std::array<ArgumentEntry, sizeof...(Args)> entries{makeArgumentEntry(args)...};
    composeList(out, fmt, entries.data(), static_cast<int>(sizeof...(Args)));
}

template <typename... Args>
std::string composeText(const char* fmt, const Args&... args)
{
    std::ostringstream oss;
    composeToStream(oss, fmt, args...);
    return oss.str();
}

template <typename... Args>
std::string composeText(const std::string& fmt, const Args&... args)
{
    return composeText(fmt.c_str(), args...);
}

} // namespace tinyformat

#endif // TVR_TINYFORMAT_H
