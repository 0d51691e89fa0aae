/*
 * Lets a test make one chosen write or sync of a LevelDB log fail. Files whose name ends in .log
 * get a LogFile around LevelDB's own writer, and other files get that writer alone. Arming sets
 * the shared fault, and the log file that meets it clears it, so it fires once. The lengths
 * counted per log let a test close the database and then cut off what no successful sync covered.
 */
#include <mwlib/support/failing_log_env.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace {

bool IsLog(const std::string& name)
{
    static const std::string trail = ".log";
    // The name must be longer than the ending: "000005.log" counts, a bare ".log" does not, nor do
    // LevelDB's "LOG" and "MANIFEST-000004".
    return name.size() > trail.size() && name.compare(name.size() - trail.size(), trail.size(), trail) == 0;
}

} // namespace

// Passes everything to LevelDB's own file and injects the armed fault; the lengths it
// counts are what LevelDB handed to the file.
class FailingLogEnv::LogFile : public leveldb::WritableFile
{
public:
    LogFile(FailingLogEnv& env, std::string name, leveldb::WritableFile* inner)
        : m_env(env), m_name(std::move(name)), m_inner(inner)
    {}

    leveldb::Status Append(const leveldb::Slice& data) override
    {
        size_t pass = data.size();
        bool fail = false;
        {
            std::lock_guard<std::mutex> lock(m_env.m_mutex);
            if (m_env.m_fault == Fault::WRITE) {
                // With a budget of 10, a 7-byte record header passes and leaves 3; the 20 bytes of
                // data after it are cut to 3 and fail. An append that just fits keeps the fault
                // armed for the next append or flush.
                if (pass > m_env.m_budget) {
                    pass = m_env.m_budget;
                    fail = true;
                    m_env.m_fault = Fault::NONE;
                }
                m_env.m_budget -= pass;
            }
        }
        // The lock must be released by here, as Count takes the same mutex, which is not
        // recursive.
        const leveldb::Status status = m_inner->Append(leveldb::Slice(data.data(), pass));
        if (status.ok()) Count(pass);
        if (!fail) return status;
        // What was written before the device ran out stays in the file.
        m_inner->Flush();
        return Error(ENOSPC);
    }
    leveldb::Status Flush() override
    {
        // An armed write whose record fitted the budget fails at its flush, all written.
        const bool fail = Take(Fault::WRITE);
        const leveldb::Status status = m_inner->Flush();
        return fail ? Error(ENOSPC) : status;
    }
    leveldb::Status Sync() override
    {
        // The synced length stays as it was, so DropUnsyncedLogData can still cut off what is
        // flushed here.
        if (Take(Fault::SYNC)) {
            m_inner->Flush();
            return Error(EIO);
        }
        const leveldb::Status status = m_inner->Sync();
        if (status.ok()) {
            std::lock_guard<std::mutex> lock(m_env.m_mutex);
            Lengths& lengths = m_env.m_logs[m_name];
            lengths.synced = lengths.written;
        }
        return status;
    }
    leveldb::Status Close() override { return m_inner->Close(); }

private:
    bool Take(Fault fault)
    {
        std::lock_guard<std::mutex> lock(m_env.m_mutex);
        if (m_env.m_fault != fault) return false;
        m_env.m_fault = Fault::NONE;
        return true;
    }
    void Count(size_t bytes)
    {
        std::lock_guard<std::mutex> lock(m_env.m_mutex);
        m_env.m_logs[m_name].written += bytes;
    }
    // The error LevelDB's own file gives for the system's errno.
    leveldb::Status Error(int error) const { return leveldb::Status::IOError(m_name, std::strerror(error)); }

    FailingLogEnv& m_env;
    const std::string m_name;
    std::unique_ptr<leveldb::WritableFile> m_inner;
};

void FailingLogEnv::FailNextLogWrite(size_t written)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fault = Fault::WRITE;
    m_budget = written;
}

void FailingLogEnv::FailNextLogSync()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fault = Fault::SYNC;
}

void FailingLogEnv::DropUnsyncedLogData()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [name, lengths] : m_logs) {
        // With 120 bytes written and 80 synced, the file is cut to 80. If truncate fails, the
        // lengths stay as they were.
        if (lengths.written > lengths.synced && ::truncate(name.c_str(), off_t(lengths.synced)) == 0) {
            lengths.written = lengths.synced;
        }
    }
}

std::string FailingLogEnv::CurrentLog() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_current;
}

leveldb::Status FailingLogEnv::NewWritableFile(const std::string& name, leveldb::WritableFile** result)
{
    return Wrap(name, target()->NewWritableFile(name, result), result);
}

leveldb::Status FailingLogEnv::NewAppendableFile(const std::string& name, leveldb::WritableFile** result)
{
    uint64_t size = 0;
    if (!target()->GetFileSize(name, &size).ok()) size = 0;
    const leveldb::Status status = Wrap(name, target()->NewAppendableFile(name, result), result);
    if (status.ok() && IsLog(name)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Must follow Wrap, which zeroes the entry. What the file held before it was opened counts
        // as synced, so a cut spares it.
        m_logs[name] = {size, size};
    }
    return status;
}

// The file is already open when this runs, as opening it is the caller's argument. The LogFile
// takes ownership of that writer and refers to this environment, which must outlive it.
leveldb::Status FailingLogEnv::Wrap(const std::string& name, leveldb::Status status, leveldb::WritableFile** result)
{
    if (!status.ok() || !IsLog(name)) return status;
    *result = new LogFile(*this, name, *result);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_logs[name] = {};
    m_current = name;
    return status;
}
