/*
 * Passes log text through one pipeline: WriteLine escapes it, adds thread name and time where an
 * output line begins, then either queues the result or sends it to console, sinks and file.
 * BeginOutput ends the queueing and drains what was held, and DetachOutputs goes back to it. One
 * mutex guards the queue, the sinks and the open file, so lines keep one order at each output.
 * Category switches use a fixed table and an atomic mask without that mutex. TrimLogFile takes no
 * lock and replaces the file at the path, so it belongs before BeginOutput.
 */
#include <logging.h>

#include <util/threadnames.h>
#include <util/time.h>

#include <cassert>

// Two names may share a flag, but each name must be unique because lookup stops at the first
// match. The table is filled during static initialization, so static constructors in other source
// files must not rely on it.
const std::vector<LogCategoryRow> LOG_CATEGORY_TABLE = {
    {LOG_CATEGORY_NONE, "0"},
    {LOG_CATEGORY_NONE, "none"},
    {LOG_CATEGORY_NET, "net"},
    {LOG_CATEGORY_TOR, "tor"},
    {LOG_CATEGORY_MEMPOOL, "mempool"},
    {LOG_CATEGORY_HTTP, "http"},
    {LOG_CATEGORY_BENCH, "bench"},
    {LOG_CATEGORY_ZMQ, "zmq"},
    {LOG_CATEGORY_WALLETDB, "walletdb"},
    {LOG_CATEGORY_RPC, "rpc"},
    {LOG_CATEGORY_ESTIMATEFEE, "estimatefee"},
    {LOG_CATEGORY_ADDRMAN, "addrman"},
    {LOG_CATEGORY_SELECTCOINS, "selectcoins"},
    {LOG_CATEGORY_REINDEX, "reindex"},
    {LOG_CATEGORY_CMPCTBLOCK, "cmpctblock"},
    {LOG_CATEGORY_RAND, "rand"},
    {LOG_CATEGORY_PRUNE, "prune"},
    {LOG_CATEGORY_PROXY, "proxy"},
    {LOG_CATEGORY_MEMPOOLREJ, "mempoolrej"},
    {LOG_CATEGORY_LIBEVENT, "libevent"},
    {LOG_CATEGORY_COINDB, "coindb"},
    {LOG_CATEGORY_QT, "qt"},
    {LOG_CATEGORY_LEVELDB, "leveldb"},
    {LOG_CATEGORY_VALIDATION, "validation"},
    {LOG_CATEGORY_ALL, "1"},
    {LOG_CATEGORY_ALL, "all"},
};

// On false the flag is left unwritten, so a caller must test the result before reading it.
bool LookupLogCategory(uint32_t& flag, const std::string& name)
{
    if (name.empty()) {
        flag = LOG_CATEGORY_ALL;
        return true;
    }
    for (const LogCategoryRow& row : LOG_CATEGORY_TABLE) {
        if (row.name == name) {
            flag = row.flag;
            return true;
        }
    }
    return false;
}

// A tab (0x09) becomes the four characters \x09. Newlines pass through, so one message can span
// several lines, and bytes from 0x80 up are kept, which leaves UTF-8 text intact.
std::string EscapeLogText(const std::string& text)
{
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Where char is signed, a byte such as 0xC3 would be negative, fail the range test and
        // index kHex out of bounds.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\n' || (c > 0x1f && c != 0x7f)) {
            out.push_back(ch);
        } else {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

DebugLogger& GetDebugLogger()
{
    // Never destroyed, so lines written while the process exits still find a logger.
    static DebugLogger* const logger = new DebugLogger();
    return *logger;
}

DebugLogger::~DebugLogger()
{
    if (m_fileout != nullptr) std::fclose(m_fileout);
}

bool DebugLogger::IsEnabled() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Buffering counts as enabled; otherwise LogMessage would discard start-up messages before
    // they could be held.
    return m_buffering || m_console_output || m_file_output || !m_line_sinks.empty();
}

bool DebugLogger::AddCategoryByName(const std::string& name)
{
    uint32_t flag;
    if (!LookupLogCategory(flag, name)) return false;
    AddCategories(flag);
    return true;
}

// An empty name, "1" or "all" clears the whole mask, while "0" or "none" succeeds and changes
// nothing.
bool DebugLogger::RemoveCategoryByName(const std::string& name)
{
    uint32_t flag;
    if (!LookupLogCategory(flag, name)) return false;
    RemoveCategories(flag);
    return true;
}

std::vector<LogCategoryState> DebugLogger::CategoryStates() const
{
    std::vector<LogCategoryState> states;
    // A single load makes all the states describe the same moment, even if another thread changes
    // the mask meanwhile.
    const uint32_t mask = m_category_mask.load();
    for (const LogCategoryRow& row : LOG_CATEGORY_TABLE) {
        if (row.flag == LOG_CATEGORY_NONE || row.flag == LOG_CATEGORY_ALL) continue;
        states.push_back(LogCategoryState{row.name, (mask & row.flag) != 0});
    }
    return states;
}

// A sink added while buffering also receives the held lines when BeginOutput drains them; one
// added later sees only new lines.
void DebugLogger::AddLineSink(std::function<void(const std::string&)> sink)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_line_sinks.push_back(std::move(sink));
}

std::string DebugLogger::StampLine(const std::string& line) const
{
    if (!m_timestamps || !m_line_start.load()) return line;
    const int64_t now = CurrentTimeMicros();
    std::string stamp = FormatIsoDateTime(now / 1000000);
    // The trailing Z is removed and put back after the fraction: a stamp ending in 05Z with 42
    // microseconds left over ends in 05.000042Z.
    if (m_timestamp_micros && !stamp.empty()) {
        stamp.pop_back();
        stamp += tinyformat::composeText(".%06dZ", now % 1000000);
    }
    const int64_t mock = MockClockSeconds();
    if (mock != 0) stamp += " (mocktime: " + FormatIsoDateTime(mock) + ")";
    return stamp + " " + line;
}

// The caller must hold m_mutex, since the queue and its counters are changed without locking here.
void DebugLogger::HoldLine(std::string line)
{
    m_pending_bytes += line.size();
    m_pending_lines.push_back(std::move(line));
    // With 999,990 bytes held, a 20-byte line brings the total to 1,000,010 and the oldest line
    // goes. A single line above the cap empties the queue, itself included.
    while (m_pending_bytes > MAX_PENDING_BYTES && !m_pending_lines.empty()) {
        m_pending_bytes -= m_pending_lines.front().size();
        m_pending_lines.pop_front();
        ++m_pending_dropped;
    }
}

void DebugLogger::WriteLine(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string line = EscapeLogText(text);
    if (m_thread_names && m_line_start.load()) line = "[" + CurrentThreadName() + "] " + line;
    line = StampLine(line);
    // Updated only after both prefixes have read the old value. Writing "abc" and then "def\n"
    // gives one line with one stamp, because the second call finds false here.
    m_line_start.exchange(!text.empty() && text.back() == '\n');

    // Lines are queued with their prefixes already on, so they later show when they were written
    // and not when they were delivered.
    if (m_buffering) {
        HoldLine(std::move(line));
        return;
    }
    if (m_console_output) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    // Sinks run with the non-recursive mutex held, so one that logs would deadlock in WriteLine or
    // IsEnabled.
    for (const auto& sink : m_line_sinks) sink(line);
    if (m_file_output) {
        assert(m_fileout != nullptr);
        // The exchange consumes the request even if opening fails. The new file is opened before
        // the old one is closed, so on failure writing continues to the old file.
        if (m_reopen_requested.exchange(false)) {
            std::FILE* reopened = fsbridge::OpenCFile(m_file_path, "a");
            if (reopened != nullptr) {
                std::setbuf(reopened, nullptr);
                std::fclose(m_fileout);
                m_fileout = reopened;
            }
        }
        std::fwrite(line.data(), 1, line.size(), m_fileout);
    }
}

bool DebugLogger::BeginOutput()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second call needs DetachOutputs in between, which restores both conditions.
    assert(m_buffering);
    assert(m_fileout == nullptr);
    if (m_file_output) {
        assert(!m_file_path.empty());
        m_fileout = fsbridge::OpenCFile(m_file_path, "a");
        if (m_fileout == nullptr) return false;
        // Without stdio buffering each write goes straight to the system, so lines already written
        // are not lost if the process aborts.
        std::setbuf(m_fileout, nullptr);
        std::fwrite("\n\n\n\n\n", 1, 5, m_fileout);
    }
    m_buffering = false;

    if (m_pending_dropped > 0) {
        // Say that held lines were lost before the ones that survived.
        std::string notice = tinyformat::composeText("Early logging buffer overflowed, %d log lines discarded.\n", m_pending_dropped);
        if (m_timestamps) {
            notice = FormatIsoDateTime(CurrentTimeMicros() / 1000000) + " " + notice;
        }
        // The notice skips HoldLine, so it is not counted in m_pending_bytes and cannot push out a
        // surviving line; the byte count is reset after the drain.
        m_pending_lines.push_front(std::move(notice));
        m_pending_dropped = 0;
    }
    // The lock is held for the whole drain, so a line from another thread cannot overtake the held
    // ones.
    while (!m_pending_lines.empty()) {
        const std::string& line = m_pending_lines.front();
        if (m_file_output) std::fwrite(line.data(), 1, line.size(), m_fileout);
        if (m_console_output) std::fwrite(line.data(), 1, line.size(), stdout);
        for (const auto& sink : m_line_sinks) sink(line);
        m_pending_lines.pop_front();
    }
    m_pending_bytes = 0;
    if (m_console_output) std::fflush(stdout);
    return true;
}

// The output switches and the file path stay set, so a later BeginOutput reopens the same file in
// append mode; sinks must be added again.
void DebugLogger::DetachOutputs()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_buffering = true;
    if (m_fileout != nullptr) {
        std::fclose(m_fileout);
        m_fileout = nullptr;
    }
    m_line_sinks.clear();
}

void DebugLogger::TrimLogFile()
{
    constexpr std::size_t kLimit = 11000000;
    constexpr std::size_t kKeep = 10000000;
    assert(!m_file_path.empty());
    std::FILE* file = fsbridge::OpenCFile(m_file_path, "r");
    boost::system::error_code ec;
    std::uintmax_t size = fs::file_size(m_file_path, ec);
    // An unknown size counts as zero, which leads to the early return and leaves the log
    // untouched.
    if (ec) size = 0;
    if (file == nullptr) return;
    if (size <= kLimit) {
        std::fclose(file);
        return;
    }
    std::vector<char> tail(kKeep, 0);
    if (std::fseek(file, -static_cast<long>(kKeep), SEEK_END) != 0) {
        LogMessage("Failed to shrink debug log file: fseek(...) failed\n");
        std::fclose(file);
        return;
    }
    const std::size_t n = std::fread(tail.data(), 1, tail.size(), file);
    std::fclose(file);

    // Write the tail beside the log and rename it over, so a failed write leaves the
    // log as it was instead of emptied.
    const fs::path tmp_path = m_file_path.string() + ".tmp";
    std::FILE* out = fsbridge::OpenCFile(tmp_path, "w");
    if (out == nullptr) return;
    // Buffered data may fail to reach the disk only at fclose, so both results must be good before
    // the rename.
    const bool written = std::fwrite(tail.data(), 1, n, out) == n;
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed || !compat::RenameReplacing(tmp_path.string(), m_file_path.string())) {
        boost::system::error_code ignored;
        fs::remove(tmp_path, ignored);
    }
}
