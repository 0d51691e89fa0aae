// Collects the MWEB log lines written while it lives.
#ifndef TVR_TEST_MWLIB_COMMON_MW_LOG_CAPTURE_H
#define TVR_TEST_MWLIB_COMMON_MW_LOG_CAPTURE_H

#include <mw/common/Logger.h>

#include <string>
#include <vector>

namespace mwtest {

class LogCapture
{
public:
    LogCapture()
    {
        // The hook keeps this object's address, which is why copying is disabled.
        SetLogCallback([this](const std::string& line) { m_lines.push_back(line); });
    }
    // Unhooks before m_lines is destroyed. An earlier callback is not restored, so captures should
    // not be nested.
    ~LogCapture() { SetLogCallback(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<std::string>& lines() const { return m_lines; }

private:
    std::vector<std::string> m_lines;
};

} // namespace mwtest

#endif // TVR_TEST_MWLIB_COMMON_MW_LOG_CAPTURE_H
