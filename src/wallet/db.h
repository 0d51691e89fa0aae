// The wallet's key-value database: the interface every backend implements, the typed
// record operations on top of it, the shared types of opening a database, and the
// dummy backend that stores nothing.
#ifndef TVR_WALLET_DB_H
#define TVR_WALLET_DB_H

#include <fs.h>
#include <serialize.h>
#include <streams.h>
#include <support/allocators/secure.h>
#include <util/translation.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Every wallet record stream is a disk stream of this version.
constexpr int WALLET_STREAM_VERSION = 210500;

// A stream for one record key or value.
inline CDataStream MakeRecordStream()
{
    return CDataStream(STREAM_DISK, WALLET_STREAM_VERSION);
}

// A short-lived handle that reads, writes, erases and walks the records of a database.
class DatabaseBatch
{
public:
    // Keys and values are opaque byte strings here: the unread bytes of the streams.
    virtual bool ReadKey(CDataStream&& key, CDataStream& value) = 0;
    virtual bool WriteKey(CDataStream&& key, CDataStream&& value, bool overwrite = true) = 0;
    virtual bool EraseKey(CDataStream&& key) = 0;
    virtual bool KeyExists(CDataStream&& key) = 0;

    DatabaseBatch() = default;
    DatabaseBatch(const DatabaseBatch&) = delete;
    DatabaseBatch& operator=(const DatabaseBatch&) = delete;
    virtual ~DatabaseBatch() = default;

    virtual void FlushBatch() = 0;
    virtual void CloseBatch() = 0;

    virtual bool OpenCursor() = 0;
    // Clears complete; then fills the streams with the next record, or sets complete
    // (and succeeds) when none is left. False on error.
    virtual bool ReadAtCursor(CDataStream& key, CDataStream& value, bool& complete) = 0;
    virtual void ReleaseCursor() = 0;

    virtual bool BeginTransaction() = 0;
    virtual bool CommitTransaction() = 0;
    virtual bool AbortTransaction() = 0;

    template <typename K, typename T>
    bool ReadRecord(const K& key, T& value)
    {
        CDataStream key_stream = MakeRecordStream();
        key_stream << key;
        CDataStream value_stream = MakeRecordStream();
        if (!ReadKey(std::move(key_stream), value_stream)) return false;
        try {
            value_stream >> value;
        } catch (const std::exception&) {
            // A value that does not decode reads as missing.
            return false;
        }
        return true;
    }

    template <typename K, typename T>
    bool WriteRecord(const K& key, const T& value, bool overwrite = true)
    {
        CDataStream key_stream = MakeRecordStream();
        key_stream << key;
        CDataStream value_stream = MakeRecordStream();
        value_stream << value;
        return WriteKey(std::move(key_stream), std::move(value_stream), overwrite);
    }

    template <typename K>
    bool EraseRecord(const K& key)
    {
        CDataStream key_stream = MakeRecordStream();
        key_stream << key;
        return EraseKey(std::move(key_stream));
    }

    template <typename K>
    bool HasRecord(const K& key)
    {
        CDataStream key_stream = MakeRecordStream();
        key_stream << key;
        return KeyExists(std::move(key_stream));
    }
};

// One wallet file. Batches come from NewBatch and live briefly.
class WalletDatabase
{
public:
    WalletDatabase() = default;
    WalletDatabase(const WalletDatabase&) = delete;
    WalletDatabase& operator=(const WalletDatabase&) = delete;
    virtual ~WalletDatabase() = default;

    virtual void OpenFile() = 0;
    virtual void AcquireRef() = 0;
    virtual void ReleaseRef() = 0;
    // Rewrites the file, leaving out records whose key begins with the prefix.
    virtual bool Rewrite(const char* skip_prefix = nullptr) = 0;
    // Copies the file to dest (a directory or a file name); false with the reason when
    // the destination is refused or the copy failed.
    virtual bool Backup(const std::string& dest, std::string& reason) const = 0;
    bool Backup(const std::string& dest) const
    {
        std::string reason;
        return Backup(dest, reason);
    }
    virtual void FlushToDisk() = 0;
    virtual void CloseFile() = 0;
    // Flushes when no batch uses the database; true when it flushed.
    virtual bool FlushIfIdle() = 0;
    virtual void CountUpdate() { ++m_update_count; }
    virtual void ReloadEnvironment() = 0;
    virtual std::string DatabaseFileName() const = 0;
    virtual std::string FormatName() const = 0;
    virtual std::unique_ptr<DatabaseBatch> NewBatch(bool flush_on_close = true) = 0;

    // The system's reason for the first write to the file that failed since it was opened,
    // empty while none has: a full disk or a file-size limit must not go unnoticed.
    std::string WriteFailure() const
    {
        std::lock_guard<std::mutex> lock(m_write_failure_mutex);
        return m_write_failure;
    }
    void NoteWriteFailure(const std::string& reason)
    {
        std::lock_guard<std::mutex> lock(m_write_failure_mutex);
        m_latest_write_failure = reason.empty() ? "unknown error" : reason;
        if (m_write_failure.empty()) m_write_failure = m_latest_write_failure;
        ++m_write_failure_count;
    }
    // How many writes failed since the file was opened, and the reason of the latest: a
    // caller whose own write failed names that reason, not an older one.
    uint64_t WriteFailureCount() const
    {
        std::lock_guard<std::mutex> lock(m_write_failure_mutex);
        return m_write_failure_count;
    }
    std::string LatestWriteFailure() const
    {
        std::lock_guard<std::mutex> lock(m_write_failure_mutex);
        return m_latest_write_failure;
    }

    std::atomic<int> m_refcount{0};
    std::atomic<unsigned int> m_update_count{0};
    // Bookkeeping of the idle flush; touched by nothing else.
    unsigned int m_last_seen_count{0};
    unsigned int m_last_flushed_count{0};
    int64_t m_last_update_time{0};

private:
    mutable std::mutex m_write_failure_mutex;
    std::string m_write_failure;
    std::string m_latest_write_failure;
    uint64_t m_write_failure_count{0};
};

// Watches a database's failed writes from its making, so that a caller whose own write
// failed names the reason the database noted for it, never an older one.
class WriteFailureWatch
{
public:
    explicit WriteFailureWatch(const WalletDatabase& database)
        : m_database(database), m_failures(database.WriteFailureCount())
    {
    }
    // The reason of the latest failure noted since; empty when none was (a record that
    // exists already is no failure of the file).
    std::string ReasonSince() const
    {
        return m_database.WriteFailureCount() == m_failures ? "" : m_database.LatestWriteFailure();
    }
    // what, followed by ": " and that reason when there is one.
    std::string Text(const std::string& what) const { return WithReason(what, ReasonSince()); }
    static std::string WithReason(const std::string& what, const std::string& reason)
    {
        return reason.empty() ? what : what + ": " + reason;
    }

private:
    const WalletDatabase& m_database;
    uint64_t m_failures;
};

// A batch that stores nothing: reads find an empty value, everything else succeeds.
class DummyBatch : public DatabaseBatch
{
public:
    bool ReadKey(CDataStream&& key, CDataStream& value) override { return true; }
    bool WriteKey(CDataStream&& key, CDataStream&& value, bool overwrite = true) override { return true; }
    bool EraseKey(CDataStream&& key) override { return true; }
    bool KeyExists(CDataStream&& key) override { return true; }

    void FlushBatch() override {}
    void CloseBatch() override {}

    bool OpenCursor() override { return true; }
    bool ReadAtCursor(CDataStream& key, CDataStream& value, bool& complete) override
    {
        complete = true;
        return true;
    }
    void ReleaseCursor() override {}

    bool BeginTransaction() override { return true; }
    bool CommitTransaction() override { return true; }
    bool AbortTransaction() override { return true; }
};

// A database that stores nothing (the scratch wallet of salvage uses it).
class DummyDatabase : public WalletDatabase
{
public:
    void OpenFile() override {}
    void AcquireRef() override {}
    void ReleaseRef() override {}
    bool Rewrite(const char* skip_prefix = nullptr) override { return true; }
    bool Backup(const std::string& dest, std::string& reason) const override { return true; }
    void FlushToDisk() override {}
    void CloseFile() override {}
    bool FlushIfIdle() override { return true; }
    void ReloadEnvironment() override {}
    std::string DatabaseFileName() const override { return "dummy"; }
    std::string FormatName() const override { return "dummy"; }
    std::unique_ptr<DatabaseBatch> NewBatch(bool flush_on_close = true) override
    {
        return std::make_unique<DummyBatch>();
    }
};

std::unique_ptr<WalletDatabase> NewDummyWalletDatabase();

enum class DbFormat {
    BDB = 0,
    SQLITE = 1,
};

struct DbOpenOptions {
    bool must_exist = false;
    bool must_create = false;
    std::optional<DbFormat> required_format;
    uint64_t creation_flags = 0;
    LockedString creation_passphrase;
    bool verify_on_open = true;
};

enum class DbOpenStatus {
    OK = 0,
    BAD_PATH = 1,
    BAD_FORMAT = 2,
    IN_USE = 3,
    EXISTS = 4,
    MISSING = 5,
    CREATE_FAILED = 6,
    LOAD_FAILED = 7,
    VERIFY_FAILED = 8,
    ENCRYPT_FAILED = 9,
};

// Names the rest of the wallet library uses for the same types.
using DatabaseOpenOptions = DbOpenOptions;
using DatabaseOpenStatus = DbOpenStatus;
using DatabaseFormat = DbFormat;

// Splits a wallet path into the Berkeley DB environment directory and the data file
// name: a regular file names itself inside its parent, anything else is a directory
// holding "wallet.dat".
fs::path SplitWalletLocation(const fs::path& wallet_path, std::string& database_filename);

// False, with the error, when something other than a regular file stands where the data
// file of the wallet path would be (a FIFO, a device, a socket, a directory): opening it
// could wait forever or read what is no wallet.
bool CheckWalletDataFile(const fs::path& wallet_path, const DbOpenOptions& options, BilingualText& error);

// The refusal of a data file that a database of this process has open already, under
// whatever spelling it was asked for.
BilingualText AlreadyLoadedError(const fs::path& data_file);

// Empty when nothing or a regular file stands at each path; else why not, naming the
// path. For the files a database library opens by itself beside its data file (the
// lock, the journal, the logs): a FIFO there would block it, a device never end.
std::string SpecialFileReason(const std::vector<fs::path>& paths);

// The same for the files a library writes in place when it finds them (SQLite's journals):
// also refused is a symbolic link, a file with other names (hard links) and the data file
// of an open database, which the library would write over.
std::string WrittenSideFileReason(const std::vector<fs::path>& paths);

// Makes a directory and its missing parents; empty when it is there, else why not,
// naming the directory that could not be made and the system's reason.
std::string CreateDirectoriesReason(const fs::path& directory);

// A file that an open database uses, known by what was open rather than by a path that
// may have been moved or linked since: the directory it is in with its name there (so
// that a file not made yet has a place too), and the file itself once it was opened.
struct FileInUse {
    // As the database named it when it opened it; for messages only.
    std::string path;
    std::optional<compat::FileIdentity> directory;
    // The name in the directory; with name_is_prefix, every name that begins so.
    std::string name;
    bool name_is_prefix = false;
    std::optional<compat::FileIdentity> file;
    // The wallet's data file itself, beside the library's own files.
    bool data_file = false;
};

// What the databases open in this process use: their files, and the directories of which
// every entry is the library's.
struct FilesInUse {
    std::vector<FileInUse> files;
    std::vector<compat::FileIdentity> directories;
};

// The identity of what is at a path now (links followed), when something is.
std::optional<compat::FileIdentity> IdentityAt(const fs::path& path);

// The data file of an open database of this process that is the file at data_file, under
// whatever path it was opened (a hard link, a symbolic link, a bind mount, a moved
// directory), or that will be made at that place: its path as that database names it.
std::optional<std::string> LoadedDataFile(const fs::path& data_file);

// Where a backup of the database file at source (as its database names it) goes: into a
// directory destination under the file's own name, else to the destination itself. False
// (after a log line, with the reason) when the destination cannot name a file, or names a
// directory or a file that an open database uses (the source itself, another wallet's
// data file, a lock, a journal or a log) under any spelling: a link, a relative path, a
// trailing separator, also after its directory was moved.
bool ResolveBackupTarget(const fs::path& source, const std::string& destination, fs::path& target,
                         std::string& reason);

// Has write_copy fill a new file that only the owner may read, beside target, and moves
// it over target once complete: a failed backup leaves target as it was, and a link at
// target is replaced, never followed. False with the reason, naming target, when the
// file cannot be made, filled (write_copy gives its system reason) or moved.
bool WriteBackupFile(const fs::path& target,
                     const std::function<bool(const fs::path& copy, std::string& error)>& write_copy,
                     std::string& reason);

// Opens or creates the wallet database at a path: detects the stored format, checks it
// against the options and hands the path to the backend's loader.
std::unique_ptr<WalletDatabase> OpenWalletDatabase(const fs::path& path, const DbOpenOptions& options,
                                                   DbOpenStatus& status, BilingualText& error);

// The same for a wallet given by name, resolved against the wallet directory.
std::unique_ptr<WalletDatabase> OpenNamedWalletDatabase(const std::string& name, const DbOpenOptions& options,
                                                        DbOpenStatus& status, BilingualText& error);

// One pass of the idle flush over the databases of the loaded wallets: a database is
// flushed once it has been written to and then left alone for two seconds or more. A
// pass that starts while another runs returns at once.
void FlushIdleDatabases(const std::vector<WalletDatabase*>& databases);

#endif // TVR_WALLET_DB_H
