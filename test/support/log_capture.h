// Collects the lines the process-wide logger writes while it lives; lines held from
// before are dropped.
#ifndef TVR_TEST_SUPPORT_LOG_CAPTURE_H
#define TVR_TEST_SUPPORT_LOG_CAPTURE_H

#include <logging.h>

#include <mutex>
#include <string>
#include <vector>

class CapturedLog
{
public:
    CapturedLog()
    {
        GetDebugLogger().AddLineSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(line);
        });
        GetDebugLogger().BeginOutput();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }
    ~CapturedLog() { GetDebugLogger().DetachOutputs(); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // How many lines contain the text.
    int Count(const std::string& text)
    {
        int count = 0;
        for (const std::string& line : Lines()) count += line.find(text) != std::string::npos;
        return count;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

#endif // TVR_TEST_SUPPORT_LOG_CAPTURE_H
