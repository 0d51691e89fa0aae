#include <util/check.h>

#include <tinyformat.h>

const char* const ISSUE_REPORT_ADDRESS = "https://github.com/tolvamere/tolvamere-wallet/issues";

std::string FormatInternalBugMessage(const char* file, int line, const char* function, const char* condition)
{
    return tinyformat::composeText("%s:%d (%s)\nInternal bug detected: '%s'\nYou may report this issue here: %s\n", file,
                                   line, function, condition, ISSUE_REPORT_ADDRESS);
}
