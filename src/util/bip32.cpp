#include <util/bip32.h>

#include <tinyformat.h>
#include <util/strencodings.h>

#include <sstream>

std::string KeyPathStepsToString(const std::vector<uint32_t>& steps)
{
    std::string out;
    for (uint32_t step : steps) {
        out += tinyformat::composeText("/%i", step & 0x7FFFFFFFUL);
        if (step & 0x80000000UL) out += "'";
    }
    return out;
}

std::string KeyPathToString(const std::vector<uint32_t>& steps)
{
    return "m" + KeyPathStepsToString(steps);
}

bool KeyPathFromString(const std::string& text, std::vector<uint32_t>& steps)
{
    std::stringstream stream(text);
    std::string item;
    bool first = true;
    while (std::getline(stream, item, '/')) {
        if (item == "m") {
            if (first) {
                first = false;
                continue;
            }
            return false;
        }
        first = false;
        uint32_t hardened = 0;
        const std::size_t quote = item.find('\'');
        if (quote != std::string::npos) {
            if (quote != item.size() - 1) return false;
            hardened = 0x80000000UL;
            item.pop_back();
        }
        if (item.find_first_not_of("0123456789") != std::string::npos) return false;
        uint32_t number;
        if (!ParseUnsigned32(item, &number)) return false;
        // A number with bit 31 set would silently turn into a different, hardened
        // step; only the apostrophe may mark one.
        if (number & 0x80000000UL) return false;
        steps.push_back(number | hardened);
    }
    return true;
}
