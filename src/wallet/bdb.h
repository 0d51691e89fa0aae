// Berkeley DB backend: one environment per wallet directory (shared by the data files
// in it), and the database and batch over one data file.
#ifndef TVR_WALLET_BDB_H
#define TVR_WALLET_BDB_H

#include <fs.h>
#include <streams.h>
#include <util/translation.h>
#include <wallet/bdbverify.h>
#include <wallet/db.h>

#include <db_cxx.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class BerkeleyDatabase;

// The library's unique identifier of a data file.
struct DatabaseFileId {
    uint8_t value[DB_FILE_ID_LEN];
    bool IsNull() const;
    friend bool operator==(const DatabaseFileId& a, const DatabaseFileId& b)
    {
        return std::memcmp(a.value, b.value, sizeof(a.value)) == 0;
    }
};

// Guards the registry of environments, every environment's maps, the use counters of
// the Berkeley databases and the opening and closing of their file handles. Recursive:
// operations that hold it call others that take it again.
std::recursive_mutex& BerkeleyRegistryMutex();

class BerkeleyEnvironment
{
public:
    bool m_is_open = false;
    bool m_is_mock = false;
    std::string m_directory;
    std::unique_ptr<DbEnv> m_dbenv;
    std::map<std::string, std::reference_wrapper<BerkeleyDatabase>> m_databases;
    std::unordered_map<std::string, DatabaseFileId> m_fileids;
    std::condition_variable_any m_refcount_changed;
    // The environment directory and its log directory as they were when opened: they stay
    // the environment's when they are moved.
    std::optional<compat::FileIdentity> m_directory_identity;
    std::optional<compat::FileIdentity> m_log_directory_identity;

    explicit BerkeleyEnvironment(const fs::path& directory);
    ~BerkeleyEnvironment();
    BerkeleyEnvironment(const BerkeleyEnvironment&) = delete;
    BerkeleyEnvironment& operator=(const BerkeleyEnvironment&) = delete;

    // An in-memory environment: no directory, no lock, no log files.
    static std::shared_ptr<BerkeleyEnvironment> MakeMock();

    bool IsMock() const { return m_is_mock; }
    bool IsInitialized() const { return m_is_open; }
    fs::path DirectoryPath() const;

    bool Open(BilingualText& error);
    void Close();
    void Flush(bool shutdown);
    void Reload();
    void ResetHandle();
    void CloseDatabaseHandle(const std::string& file);
    // Writes the file's pages out and detaches it from the log; false (noted on the
    // file's database, and in failure when given) when that failed.
    bool CheckpointFile(const std::string& file, std::string* failure = nullptr);
    DbTxn* BeginTxn();

    // Keeps the library's latest messages since the last open, from which a failed open
    // names its cause (the library's own result says only that recovery is needed). True
    // for the first message since the open that says that the buffer pool could not write
    // a page of a data file out because the system refused the write (RefusedWriteReason
    // of the message before it): the environment must stop writing then.
    bool NoteLibraryMessage(const std::string& message);
    // The system's reason for that refused write, empty while there was none. An
    // environment so stopped writes nothing more: its calls fail for that reason, and the
    // next open's recovery completes its files from the log.
    std::string WriteRefusal();
    // A mark of the messages so far, taken before a call of the library.
    uint64_t LibraryMessageMark() const { return m_message_count.load(); }
    // Why a call that began at the mark failed with ret: the file that the library could
    // not use and its reason, from the messages that followed, else the library's text of
    // ret. A failure that only says that recovery is needed has the cause of the first
    // failure since the open, which brought the environment to that state, also when the
    // library met it outside a write (in a checkpoint, say).
    std::string FailureCause(uint64_t mark, int ret);

private:
    std::mutex m_messages_mutex;
    std::vector<std::string> m_library_messages; // guarded by m_messages_mutex
    std::atomic<uint64_t> m_message_count{0};    // messages noted since the last open
    std::string m_first_failure_cause;           // guarded by m_messages_mutex
    // The first file and reason named by a message since the open succeeded; kept apart
    // from the latest messages, which the library's later complaints push out.
    std::string m_first_file_cause; // guarded by m_messages_mutex
    std::string m_write_refusal;    // guarded by m_messages_mutex
    // The reason of the latest message when it reported a refused write.
    std::string m_refused_write; // guarded by m_messages_mutex
    // A file's pages failed to go out since the open: its log must stay. Guarded by the
    // registry mutex.
    bool m_write_out_failed = false;
    // The system's reason, from the library's messages, for an open that failed with ret.
    std::string OpenFailureCause(int ret);
    // The file and the reason named by the first message since the mark that names one.
    std::string FileCauseSince(uint64_t mark);

    struct MockTag {};
    explicit BerkeleyEnvironment(MockTag);
    bool m_handle_spent = false;
    // An in-memory environment has no directory to open again once it is closed.
    bool m_in_memory = false;
};

// The environment of a wallet path's directory, from the registry (made on first use),
// and the data file name inside it.
std::shared_ptr<BerkeleyEnvironment> LookupBerkeleyEnvironment(const fs::path& wallet_path,
                                                               std::string& database_filename);

// Adds the files of every environment of this process, as they were opened: the data
// files, the lock, error and configuration files, the region files, and the log directory.
void AddBerkeleyFilesInUse(FilesInUse& in_use);

// A data file in Berkeley DB's btree format (either byte order), at least 4096 bytes.
bool IsBDBFile(const fs::path& path);
bool IsBDBWalletPath(const fs::path& path);

std::string BerkeleyDBVersionText();

// The library's text for a result of its calls; in words where the library itself names
// the code by its number only ("Unknown error").
std::string LibraryErrorText(int ret);

// The system's reason when a message of the library reports a write that the system
// refused for want of room (a full disk, a quota) or past a file-size limit; empty for
// any other message.
std::string RefusedWriteReason(const std::string& message);

// A pass of the library's verifier over a data file of env's directory, in a child
// process of its own (bdbverify.h). Where no child could run it, the pass runs here,
// without bounds, inside env or alone, and the log and the note handler say so and why.
PassOutcome RunVerifierPassOver(BerkeleyEnvironment& env, const std::string& file, uint32_t flags, bool inside_env,
                                SerializeData* dump, const VerifierBounds& bounds, int interrupt_fd = -1);

// Why the open's check of a data file that did not pass it failed the open: the file is
// corrupt, or nothing is known of it (the check could not keep its records, or was not
// run).
BilingualText CheckFailureText(const fs::path& file_path, const PassOutcome& outcome);

// Where the note that a pass ran in this process goes, beside the log: the wallet tool
// prints it on its error output. None by default.
void SetVerifierNoteHandler(void (*handler)(const std::string& note));

class BerkeleyDatabase : public WalletDatabase
{
public:
    BerkeleyDatabase(std::shared_ptr<BerkeleyEnvironment> env, std::string filename);
    ~BerkeleyDatabase() override;

    void OpenFile() override;
    void AcquireRef() override;
    void ReleaseRef() override;
    bool Rewrite(const char* skip_prefix = nullptr) override;
    using WalletDatabase::Backup;
    bool Backup(const std::string& dest, std::string& reason) const override;
    void FlushToDisk() override;
    void CloseFile() override;
    bool FlushIfIdle() override;
    void ReloadEnvironment() override;
    std::string DatabaseFileName() const override;
    std::string FormatName() const override { return "bdb"; }
    std::unique_ptr<DatabaseBatch> NewBatch(bool flush_on_close = true) override;

    // Runs the library's verifier over the data file (opening the environment first).
    bool VerifyFile(BilingualText& error);

    std::shared_ptr<BerkeleyEnvironment> m_env;
    std::unique_ptr<Db> m_db;
    std::string m_file_name;
    // The data file as last opened (or found at load): the file this database uses,
    // whatever path leads to it now. Guarded by the registry mutex.
    std::optional<compat::FileIdentity> m_file_identity;
private:
    // Closes the file's handle and writes its pages out of the environment; false when the
    // file on disk may lack committed records.
    bool WriteOutFile() const;
};

class BerkeleyBatch : public DatabaseBatch
{
public:
    BerkeleyBatch(BerkeleyDatabase& database, bool read_only, bool flush_on_close = true);
    ~BerkeleyBatch() override;

    bool ReadKey(CDataStream&& key, CDataStream& value) override;
    bool WriteKey(CDataStream&& key, CDataStream&& value, bool overwrite = true) override;
    bool EraseKey(CDataStream&& key) override;
    bool KeyExists(CDataStream&& key) override;

    void FlushBatch() override;
    void CloseBatch() override;

    bool OpenCursor() override;
    bool ReadAtCursor(CDataStream& key, CDataStream& value, bool& complete) override;
    void ReleaseCursor() override;

    bool BeginTransaction() override;
    bool CommitTransaction() override;
    bool AbortTransaction() override;

private:
    Db* m_handle = nullptr;
    std::string m_file_name;
    DbTxn* m_txn = nullptr;
    Dbc* m_cursor = nullptr;
    bool m_cursor_in_txn = false;
    bool m_read_only = false;
    bool m_flush_on_close = true;
    BerkeleyEnvironment& m_env;
    BerkeleyDatabase& m_database;
};

// Makes the Berkeley database of a wallet path, refusing a data file that this process
// has loaded already, and verifies it when the options ask for that.
std::unique_ptr<BerkeleyDatabase> LoadBerkeleyDatabase(const fs::path& path, const DbOpenOptions& options,
                                                       DbOpenStatus& status, BilingualText& error);

// A Berkeley database over a new in-memory environment.
std::unique_ptr<BerkeleyDatabase> NewMockWalletDatabase();

#endif // TVR_WALLET_BDB_H
