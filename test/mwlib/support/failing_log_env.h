// A LevelDB environment that passes everything to the default one, but can make the
// next write or sync of the database's log fail inside LevelDB, as a full or failing
// device does: the failure meets LevelDB's own log writer, not the host above it.
#ifndef TVR_TEST_MWLIB_SUPPORT_FAILING_LOG_ENV_H
#define TVR_TEST_MWLIB_SUPPORT_FAILING_LOG_ENV_H

#include <leveldb/env.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class FailingLogEnv : public leveldb::EnvWrapper
{
public:
    FailingLogEnv() : leveldb::EnvWrapper(leveldb::Env::Default()) {}

    // The next record written to the log: its first `written` bytes reach the file (all
    // of it when it has no more), then its write fails with ENOSPC.
    void FailNextLogWrite(size_t written);
    // The next sync of the log fails with EIO, after the data it was to sync has been
    // written to the file.
    void FailNextLogSync();
    // What a crash after a failed sync may do: cuts every log file back to its length at
    // its last sync that succeeded. Only for a database that is closed.
    void DropUnsyncedLogData();
    // The log file that LevelDB writes now.
    std::string CurrentLog() const;

    leveldb::Status NewWritableFile(const std::string& name, leveldb::WritableFile** result) override;
    leveldb::Status NewAppendableFile(const std::string& name, leveldb::WritableFile** result) override;

private:
    class LogFile;
    enum class Fault { NONE, WRITE, SYNC };

    leveldb::Status Wrap(const std::string& name, leveldb::Status status, leveldb::WritableFile** result);

    mutable std::mutex m_mutex;
    Fault m_fault{Fault::NONE};
    size_t m_budget{0};
    std::string m_current;
    // Per log file: the bytes that reached it, and those a sync made durable.
    struct Lengths {
        uint64_t written{0};
        uint64_t synced{0};
    };
    std::map<std::string, Lengths> m_logs;
};

#endif // TVR_TEST_MWLIB_SUPPORT_FAILING_LOG_ENV_H
