// Collects the lines the process-wide logger writes while it lives; lines held from
// before are dropped.
#ifndef TVR_TEST_SUPPORT_LOG_CAPTURE_H
#define TVR_TEST_SUPPORT_LOG_CAPTURE_H

#include <logging.h>

#include <mutex>
#include <string>
#include <vector>

class LogCapture
{
public:
    LogCapture()
    {
        GetDebugLogger().AddLineSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(line);
        });
        GetDebugLogger().BeginOutput();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }
    ~LogCapture() { GetDebugLogger().DetachOutputs(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    bool Has(const std::string& text) { return Count(text) > 0; }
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
