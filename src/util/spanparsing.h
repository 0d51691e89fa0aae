// Small parsers over character spans, the building blocks of the descriptor parser.
#ifndef TVR_UTIL_SPANPARSING_H
#define TVR_UTIL_SPANPARSING_H

#include <span>
#include <string>
#include <vector>

using CharSpan = std::span<const char>;

// When sp begins with literal, drops it from the front and returns true.
bool ConsumeLiteral(const std::string& literal, CharSpan& sp);
// When sp is "name(...)", narrows it to the text between "(" and the last ")".
bool ConsumeCall(const std::string& name, CharSpan& sp);
// Takes the text up to the first "," or ")" outside parentheses; sp keeps the rest.
CharSpan ConsumeExpression(CharSpan& sp);
// Cuts sp at every separator; n separators give n + 1 parts, empty ones included.
std::vector<CharSpan> SplitOnSeparator(CharSpan sp, char separator);

#endif // TVR_UTIL_SPANPARSING_H
