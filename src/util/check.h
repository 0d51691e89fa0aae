// Checks of conditions the surrounding code assumes. A failure is a bug, reported as an
// exception the caller can handle instead of ending the process.
#ifndef TVR_UTIL_CHECK_H
#define TVR_UTIL_CHECK_H

#include <stdexcept>
#include <string>

class NonFatalCheckError : public std::runtime_error
{
public:
    explicit NonFatalCheckError(const std::string& msg) : std::runtime_error(msg) {}
};

// Where users report problems; the last line of every internal-bug message.
extern const char* const ISSUE_REPORT_ADDRESS;

std::string FormatInternalBugMessage(const char* file, int line, const char* function, const char* condition);

// Evaluates condition once; when it is false, throws NonFatalCheckError naming the
// source position, the enclosing function and the condition's text.
#define INTERNAL_CHECK(condition)                                                                        \
    do {                                                                                                 \
        if (!(condition)) {                                                                              \
            throw NonFatalCheckError(FormatInternalBugMessage(__FILE__, __LINE__, __func__, #condition)); \
        }                                                                                                \
    } while (false)

#endif // TVR_UTIL_CHECK_H
