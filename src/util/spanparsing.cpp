#include <util/spanparsing.h>

#include <algorithm>

bool ConsumeLiteral(const std::string& literal, CharSpan& sp)
{
    if (sp.size() < literal.size() || !std::equal(literal.begin(), literal.end(), sp.begin())) return false;
    sp = sp.subspan(literal.size());
    return true;
}

bool ConsumeCall(const std::string& name, CharSpan& sp)
{
    if (sp.size() >= name.size() + 2 && sp[name.size()] == '(' && sp[sp.size() - 1] == ')' &&
        std::equal(name.begin(), name.end(), sp.begin())) {
        sp = sp.subspan(name.size() + 1, sp.size() - name.size() - 2);
        return true;
    }
    return false;
}

CharSpan ConsumeExpression(CharSpan& sp)
{
    int depth = 0;
    auto it = sp.begin();
    for (; it != sp.end(); ++it) {
        if (*it == '(') {
            ++depth;
        } else if (*it == ')' && depth > 0) {
            --depth;
        } else if (depth == 0 && (*it == ')' || *it == ',')) {
            break;
        }
    }
    const std::size_t taken = static_cast<std::size_t>(it - sp.begin());
    CharSpan expr = sp.first(taken);
    sp = sp.subspan(taken);
    return expr;
}

std::vector<CharSpan> SplitOnSeparator(CharSpan sp, char separator)
{
    std::vector<CharSpan> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < sp.size(); ++i) {
        if (sp[i] == separator) {
            parts.push_back(sp.subspan(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(sp.subspan(start));
    return parts;
}
