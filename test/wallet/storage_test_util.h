// Helpers shared by the wallet storage tests: captured log lines, raw record streams,
// whole-database dumps, running the real database tools, and a child process that
// holds a wallet open.
#ifndef TVR_TEST_WALLET_STORAGE_TEST_UTIL_H
#define TVR_TEST_WALLET_STORAGE_TEST_UTIL_H

#include <fs.h>
#include <key.h>
#include <logging.h>
#include <streams.h>
#include <util/strencodings.h>
#include <wallet/db.h>

#include <support/signing_context.h>

#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace storage_test {

// Collects the log lines written while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        DebugLogger& logger = GetDebugLogger();
        logger.DetachOutputs();
        logger.m_console_output = false;
        logger.m_file_output = false;
        logger.m_timestamps = false;
        logger.AddLineSink([this](const std::string& line) { m_lines.push_back(line); });
        logger.BeginOutput();
        m_lines.clear();
    }
    ~LogCapture() { GetDebugLogger().DetachOutputs(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool Contains(const std::string& text) const
    {
        for (const std::string& line : m_lines) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    const std::vector<std::string>& Lines() const { return m_lines; }
    void Clear() { m_lines.clear(); }

private:
    std::vector<std::string> m_lines;
};

inline CDataStream StreamOf(const std::vector<unsigned char>& bytes)
{
    return CDataStream(bytes, STREAM_DISK, WALLET_STREAM_VERSION);
}

inline CDataStream StreamOfHex(const std::string& hex)
{
    return StreamOf(HexToBytes(hex));
}

inline std::string HexOf(const CDataStream& s)
{
    return EncodeHex(s.data(), s.size());
}

// Every record of a database as hex key -> hex value, read through its cursor.
inline std::map<std::string, std::string> DumpRecords(WalletDatabase& db)
{
    std::map<std::string, std::string> records;
    std::unique_ptr<DatabaseBatch> batch = db.NewBatch(false);
    if (!batch->OpenCursor()) return records;
    while (true) {
        CDataStream key = MakeRecordStream();
        CDataStream value = MakeRecordStream();
        bool complete = false;
        const bool ok = batch->ReadAtCursor(key, value, complete);
        if (complete || !ok) break;
        records[HexOf(key)] = HexOf(value);
    }
    batch->ReleaseCursor();
    return records;
}

inline bool WriteRaw(DatabaseBatch& batch, const std::string& key_hex, const std::string& value_hex,
                     bool overwrite = true)
{
    return batch.WriteKey(StreamOfHex(key_hex), StreamOfHex(value_hex), overwrite);
}

// Runs a shell command and returns its exit status and standard output.
inline std::pair<int, std::string> RunCommand(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {-1, out};
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The records of the first section of db_dump's text, hex key -> hex value: its data
// lines, between "HEADER=END" and "DATA=END", alternate key and value.
inline std::map<std::string, std::string> DumpedRecords(const std::string& dump)
{
    std::map<std::string, std::string> records;
    std::istringstream lines(dump);
    std::string line;
    while (std::getline(lines, line) && line != "HEADER=END") {
    }
    std::string key;
    bool have_key = false;
    while (std::getline(lines, line) && line != "DATA=END") {
        if (have_key) {
            records[key] = line.substr(1);
        } else {
            key = line.substr(1);
        }
        have_key = !have_key;
    }
    return records;
}

inline std::string ShellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// A child process that runs hold() (which opens a wallet), tells the parent it is
// ready, and keeps the wallet open until it is released.
class HoldingChild
{
public:
    explicit HoldingChild(const std::function<bool()>& hold)
    {
        int ready[2];
        int release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            close(release[1]);
            const char ok = hold() ? 'y' : 'n';
            if (write(ready[1], &ok, 1) != 1) _exit(2);
            char c;
            if (read(release[0], &c, 1) < 0) _exit(3);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        m_release_fd = release[1];
        char ok = 'n';
        if (read(ready[0], &ok, 1) == 1) m_ready = ok == 'y';
        close(ready[0]);
    }
    ~HoldingChild()
    {
        if (m_pid <= 0) return;
        const char c = 'x';
        if (write(m_release_fd, &c, 1) != 1) kill(m_pid, SIGKILL);
        close(m_release_fd);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    HoldingChild(const HoldingChild&) = delete;
    HoldingChild& operator=(const HoldingChild&) = delete;

    bool Ready() const { return m_ready; }

private:
    pid_t m_pid = -1;
    int m_release_fd = -1;
    bool m_ready = false;
};

// A child process that holds the wallet database at the path open, as another program
// would, until released.
class DatabaseHeldByAChild : public HoldingChild
{
public:
    explicit DatabaseHeldByAChild(const fs::path& path)
        : HoldingChild([path] {
              DbOpenOptions options;
              DbOpenStatus status;
              BilingualText error;
              static std::unique_ptr<WalletDatabase> held;
              held = OpenWalletDatabase(path, options, status, error);
              return held != nullptr;
          })
    {
    }
};

// Starts the curve contexts once for the whole test program.
using test_support::EnsureSigningContext;

inline unsigned FileMode(const fs::path& path)
{
    return static_cast<unsigned>(fs::status(path).permissions()) & 0777;
}

} // namespace storage_test

#endif // TVR_TEST_WALLET_STORAGE_TEST_UTIL_H
