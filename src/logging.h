// The process's one debug logger. Lines are escaped, stamped with the UTC time when they
// begin an output line, and held in memory until BeginOutput; from then on they go to
// the console, the line sinks and the log file.
#ifndef TVR_LOGGING_H
#define TVR_LOGGING_H

#include <fs.h>
#include <tinyformat.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

enum LogCategory : uint32_t {
    LOG_CATEGORY_NONE = 0,
    LOG_CATEGORY_NET = 0x1,
    LOG_CATEGORY_TOR = 0x2,
    LOG_CATEGORY_MEMPOOL = 0x4,
    LOG_CATEGORY_HTTP = 0x8,
    LOG_CATEGORY_BENCH = 0x10,
    LOG_CATEGORY_ZMQ = 0x20,
    LOG_CATEGORY_WALLETDB = 0x40,
    LOG_CATEGORY_RPC = 0x80,
    LOG_CATEGORY_ESTIMATEFEE = 0x100,
    LOG_CATEGORY_ADDRMAN = 0x200,
    LOG_CATEGORY_SELECTCOINS = 0x400,
    LOG_CATEGORY_REINDEX = 0x800,
    LOG_CATEGORY_CMPCTBLOCK = 0x1000,
    LOG_CATEGORY_RAND = 0x2000,
    LOG_CATEGORY_PRUNE = 0x4000,
    LOG_CATEGORY_PROXY = 0x8000,
    LOG_CATEGORY_MEMPOOLREJ = 0x10000,
    LOG_CATEGORY_LIBEVENT = 0x20000,
    LOG_CATEGORY_COINDB = 0x40000,
    LOG_CATEGORY_QT = 0x80000,
    LOG_CATEGORY_LEVELDB = 0x100000,
    LOG_CATEGORY_VALIDATION = 0x200000,
    LOG_CATEGORY_ALL = 0xFFFFFFFF,
};

struct LogCategoryRow {
    uint32_t flag;
    std::string name;
};

// The 26 category names in their fixed order.
extern const std::vector<LogCategoryRow> LOG_CATEGORY_TABLE;

struct LogCategoryState {
    std::string name;
    bool enabled;
};

// Name to flag; the empty name means every category. Case matters.
bool LookupLogCategory(uint32_t& flag, const std::string& name);

// Control bytes other than newline, and 0x7F, become "\x%02x".
std::string EscapeLogText(const std::string& text);

class DebugLogger
{
public:
    // Held lines are capped at this many bytes; the oldest are dropped beyond it, so a
    // program that never begins output cannot grow without limit.
    static constexpr std::size_t MAX_PENDING_BYTES = 1000000;

    DebugLogger() = default;
    ~DebugLogger();
    DebugLogger(const DebugLogger&) = delete;
    DebugLogger& operator=(const DebugLogger&) = delete;

    void WriteLine(const std::string& text);

    bool IsEnabled() const;
    bool IsCategoryEnabled(uint32_t flag) const { return (m_category_mask.load() & flag) != 0; }
    void AddCategories(uint32_t flag) { m_category_mask |= flag; }
    void RemoveCategories(uint32_t flag) { m_category_mask &= ~flag; }
    bool AddCategoryByName(const std::string& name);
    bool RemoveCategoryByName(const std::string& name);
    std::vector<LogCategoryState> CategoryStates() const;
    bool NoCategoriesEnabled() const { return m_category_mask.load() == 0; }

    // Ends buffering: opens the log file when file output is on and delivers the held
    // lines. False (and still buffering) when the file cannot be opened.
    bool BeginOutput();
    // Back to buffering: closes the log file and drops the line sinks.
    void DetachOutputs();
    // Cuts the log file to its last 10,000,000 bytes when it exceeds 11,000,000.
    void TrimLogFile();

    // Start-up switches, set before BeginOutput.
    bool m_console_output = false;
    bool m_file_output = false;
    bool m_timestamps = true;
    bool m_timestamp_micros = false;
    bool m_thread_names = false;
    fs::path m_file_path;
    std::atomic<bool> m_reopen_requested{false};

    // Hosts may add sinks (under the lock); a sink must not log.
    void AddLineSink(std::function<void(const std::string&)> sink);

private:
    std::string StampLine(const std::string& line) const;
    void HoldLine(std::string line);

    mutable std::mutex m_mutex;
    std::FILE* m_fileout = nullptr;
    std::list<std::string> m_pending_lines;
    std::size_t m_pending_bytes = 0;
    std::size_t m_pending_dropped = 0;
    bool m_buffering = true;
    std::atomic<bool> m_line_start{true};
    std::atomic<uint32_t> m_category_mask{0};
    std::list<std::function<void(const std::string&)>> m_line_sinks;
};

// The process-wide logger; created on first use and never destroyed.
DebugLogger& GetDebugLogger();

// Formats and writes a message when the logger takes lines. A malformed format
// produces a replacement line instead of an exception.
template <typename... Args>
void LogMessage(const char* fmt, const Args&... args)
{
    DebugLogger& logger = GetDebugLogger();
    if (!logger.IsEnabled()) return;
    std::string text;
    try {
        text = tinyformat::composeText(fmt, args...);
    } catch (const tinyformat::format_error& e) {
        text = "Error \"" + std::string(e.what()) + "\" while formatting log message: " + fmt;
    }
    logger.WriteLine(text);
}

template <typename... Args>
void LogCategoryMessage(uint32_t flag, const char* fmt, const Args&... args)
{
    if (!GetDebugLogger().IsCategoryEnabled(flag)) return;
    LogMessage(fmt, args...);
}

#endif // TVR_LOGGING_H
