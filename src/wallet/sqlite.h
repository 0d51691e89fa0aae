// SQLite backend: one file "wallet.dat" per wallet directory, holding one key-value
// table "main".
#ifndef TVR_WALLET_SQLITE_H
#define TVR_WALLET_SQLITE_H

#include <fs.h>
#include <streams.h>
#include <util/translation.h>
#include <wallet/db.h>

#include <memory>
#include <optional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

class SQLiteDatabase;

class SQLiteBatch : public DatabaseBatch
{
public:
    explicit SQLiteBatch(SQLiteDatabase& database);
    ~SQLiteBatch() override { CloseBatch(); }

    bool ReadKey(CDataStream&& key, CDataStream& value) override;
    bool WriteKey(CDataStream&& key, CDataStream&& value, bool overwrite = true) override;
    bool EraseKey(CDataStream&& key) override;
    bool KeyExists(CDataStream&& key) override;

    void FlushBatch() override {}
    void CloseBatch() override;

    bool OpenCursor() override;
    bool ReadAtCursor(CDataStream& key, CDataStream& value, bool& complete) override;
    void ReleaseCursor() override;

    bool BeginTransaction() override;
    bool CommitTransaction() override;
    bool AbortTransaction() override;

private:
    void PrepareStatements();

    SQLiteDatabase& m_database;
    bool m_cursor_init = false;
    sqlite3_stmt* m_read_stmt = nullptr;
    sqlite3_stmt* m_insert_stmt = nullptr;
    sqlite3_stmt* m_overwrite_stmt = nullptr;
    sqlite3_stmt* m_delete_stmt = nullptr;
    sqlite3_stmt* m_cursor_stmt = nullptr;
};

class SQLiteDatabase : public WalletDatabase
{
public:
    // Constructs and opens; throws std::runtime_error when the file cannot be opened.
    SQLiteDatabase(const fs::path& dir_path, const fs::path& file_path, bool mock = false);
    ~SQLiteDatabase() override;

    void OpenFile() override;
    void AcquireRef() override;
    void ReleaseRef() override;
    bool Rewrite(const char* skip_prefix = nullptr) override;
    using WalletDatabase::Backup;
    bool Backup(const std::string& dest, std::string& reason) const override;
    void FlushToDisk() override {}
    void CloseFile() override;
    bool FlushIfIdle() override { return false; }
    void ReloadEnvironment() override {}
    std::string DatabaseFileName() const override { return m_file_path; }
    std::string FormatName() const override { return "sqlite"; }
    std::unique_ptr<DatabaseBatch> NewBatch(bool flush_on_close = true) override;

    // Checks the application id, the schema version and the file's integrity.
    bool VerifyDatabase(BilingualText& error);
    // Closes the connection and gives back this object's use of the library; never throws.
    void CloseAndRelease();
    // Copies the database into the file at dest with the online backup; false with the
    // reason, naming target (the file dest will become), when that fails.
    bool BackupInto(const std::string& dest, const fs::path& target, std::string& reason) const;

    const bool m_mock;
    const std::string m_dir_path;
    const std::string m_file_path;
    sqlite3* m_db = nullptr;
    // The wallet directory and the data file as they were when opened: they stay this
    // database's when they are moved or linked. Guarded by the list of open databases.
    std::optional<compat::FileIdentity> m_dir_identity;
    std::optional<compat::FileIdentity> m_file_identity;
};

// The file at the path is an SQLite wallet file of the selected network.
bool IsSQLiteFile(const fs::path& path);
// "wallet.dat" inside the path is a regular file (not a link) that passes IsSQLiteFile.
bool IsSQLiteWalletPath(const fs::path& path);

// Adds the data file, the journals and the shared memory of every SQLite database of
// this process.
void AddSQLiteFilesInUse(FilesInUse& in_use);

// Refuses a data file that a database of this process has open already (any spelling).
std::unique_ptr<SQLiteDatabase> LoadSQLiteDatabase(const fs::path& path, const DbOpenOptions& options,
                                                   DbOpenStatus& status, BilingualText& error);

std::string SQLiteLibraryVersion();

// The library's error-log callback.
void SQLiteErrorLogCallback(void* arg, int code, const char* msg);

#endif // TVR_WALLET_SQLITE_H
