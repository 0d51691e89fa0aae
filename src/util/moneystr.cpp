#include <util/moneystr.h>

#include <tinyformat.h>
#include <util/strencodings.h>

#include <cstring>

namespace {
constexpr int64_t COIN = 100000000;
}

std::string FormatCoinAmount(int64_t amount)
{
    // The magnitude as unsigned, so the most negative amount has one too.
    const uint64_t magnitude = amount < 0 ? 0 - static_cast<uint64_t>(amount) : static_cast<uint64_t>(amount);
    const uint64_t whole = magnitude / COIN;
    const uint64_t rest = magnitude % COIN;
    std::string text = tinyformat::composeText("%d.%08d", whole, rest);
    std::size_t keep = text.size();
    while (keep > 0 && text[keep - 1] == '0' && keep >= 3 && IsAsciiDigit(text[keep - 3])) --keep;
    text.resize(keep);
    if (amount < 0) text.insert(text.begin(), '-');
    return text;
}

bool ParseCoinAmount(const std::string& text_in, int64_t& out)
{
    if (std::strlen(text_in.c_str()) != text_in.size()) return false;
    const char* ws = " \f\n\r\t\v";
    const std::size_t first = text_in.find_first_not_of(ws);
    if (first == std::string::npos) return false;
    const std::size_t last = text_in.find_last_not_of(ws);
    const std::string text = text_in.substr(first, last - first + 1);

    std::string whole_digits;
    int64_t units = 0;
    const char* p = text.c_str();
    for (; *p; ++p) {
        if (*p == '.') {
            ++p;
            int64_t mult = COIN / 10;
            while (IsAsciiDigit(*p) && mult > 0) {
                units += mult * (*p++ - '0');
                mult /= 10;
            }
            break;
        }
        if (!IsAsciiDigit(*p)) return false;
        whole_digits.insert(whole_digits.end(), *p);
    }
    if (*p != '\0') return false;
    if (whole_digits.size() > 10) return false;
    const int64_t whole = StringToInt64(whole_digits);
    out = whole * COIN + units;
    return true;
}
