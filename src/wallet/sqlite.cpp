/*
 * Keeps a wallet as key and value blobs in one SQLite table. LoadSQLiteDatabase checks the path,
 * builds a SQLiteDatabase that opens and exclusively locks the file, and verifies it if asked;
 * batches then read and write through prepared statements on that single connection. The library
 * is configured when the first database is made and shut down when the last one goes, by a
 * process-wide count. A second mutex guards the list of open databases and their file identities,
 * which tells other code what files are in use. Batches must be closed before their database.
 */
#include <wallet/sqlite.h>

#include <chainparams.h>
#include <logging.h>
#include <tinyformat.h>
#include <util/system.h>

#include <sqlite3.h>

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Written to user_version when the table is created and compared for equality in VerifyDatabase,
// so raising it makes existing wallets fail verification unless they are migrated first.
constexpr int32_t WALLET_SCHEMA_VERSION = 0;

// Covers the count together with the library's configuration, start and shutdown, so that one
// thread cannot shut SQLite down while another is starting it. No function here holds this mutex
// and g_open_files_mutex at once.
std::mutex g_sqlite_mutex;
int g_sqlite_count = 0; // guarded by g_sqlite_mutex

// The SQLite databases of this process (not the in-memory ones), with the identities of
// their files, which are guarded by the same mutex.
std::mutex g_open_files_mutex;
// Holds plain pointers: an entry is added before the file is opened and erased after it is closed,
// always before the object is gone.
std::set<const SQLiteDatabase*> g_open_databases; // guarded by g_open_files_mutex

// What SQLite opens by itself beside the data file: the journals and the shared memory.
const char* const SIDE_FILE_SUFFIXES[] = {"-journal", "-wal", "-shm"};

// The system's reason for the last failure of a connection (a full disk, a read-only
// file system), else SQLite's own text for the result.
std::string SystemReason(sqlite3* db, int result)
{
    // An error number of 0 means that the system reported nothing, and strerror would then call
    // the failure a success; SQLite's text is used instead.
    const int system_error = db != nullptr ? sqlite3_system_errno(db) : 0;
    return system_error != 0 ? std::strerror(system_error) : sqlite3_errstr(result);
}

// The network's message start as the big-endian number kept in the application id.
uint32_t ExpectedApplicationId()
{
    return GetChainParams().MessageStartNumber();
}

// Makes a missing file empty and readable by its owner only before SQLite opens it
// (SQLite would create it world-readable, and its journals copy the file's mode).
void CreateOwnerOnlyFile(const std::string& path)
{
    // O_EXCL leaves an existing file and its mode alone, so an open failure is the normal case for
    // an existing wallet. Other failures are not reported here, as SQLite meets them again on
    // opening. SQLite takes an empty file as a new database.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

// Runs a statement on the file at path; a failure for a reason of the system names the
// file and that reason after SQLite's own text.
void ExecOrThrow(sqlite3* db, const std::string& path, const char* sql, const char* fmt)
{
    // The format must take exactly one string, SQLite's text for the result. No rows are handed
    // back, so this suits statements run for their effect alone.
    const int ret = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (ret == SQLITE_OK) return;
    std::string message = tinyformat::composeText(fmt, sqlite3_errstr(ret));
    if (sqlite3_system_errno(db) != 0) {
        // The formats end in a newline; it is moved behind the added reason so that the whole
        // message stays on one line.
        if (!message.empty() && message.back() == '\n') message.pop_back();
        message += tinyformat::composeText(" Cannot write '%s': %s\n", path, SystemReason(db, ret));
    }
    throw std::runtime_error(message);
}

} // namespace

// Receives SQLite's own error reports. It does no more than log, because SQLite does not allow its
// log callback to call back into the library.
void SQLiteErrorLogCallback(void* arg, int code, const char* msg)
{
    // The constructor registers the callback with a null argument, so any other value means it was
    // installed elsewhere.
    assert(arg == nullptr);
    LogMessage("SQLite Error. Code: %d. Message: %s\n", code, msg);
}

// May be called before the library is initialized, as the constructor does for its log line.
std::string SQLiteLibraryVersion()
{
    return sqlite3_libversion();
}

SQLiteDatabase::SQLiteDatabase(const fs::path& dir_path, const fs::path& file_path, bool mock)
    : m_mock(mock), m_dir_path(dir_path.string()), m_file_path(file_path.string())
{
    {
        std::lock_guard<std::mutex> lock(g_sqlite_mutex);
        LogMessage("Using SQLite Version %s\n", SQLiteLibraryVersion());
        LogMessage("Using wallet %s\n", m_dir_path);
        // Counted before the setup, so each failure below must take the count back: the destructor
        // does not run for an object whose constructor throws.
        ++g_sqlite_count;
        // sqlite3_config is accepted only while the library is not initialized, so the settings
        // are made for the first database alone. After a shutdown the count is 0 again and the
        // next database repeats them.
        if (g_sqlite_count == 1) {
            int ret = sqlite3_config(SQLITE_CONFIG_LOG, SQLiteErrorLogCallback, nullptr);
            if (ret != SQLITE_OK) {
                --g_sqlite_count;
                throw std::runtime_error(
                    tinyformat::composeText("SQLiteDatabase: Failed to setup error log: %s\n", sqlite3_errstr(ret)));
            }
            // Serialized mode lets several threads share a connection, which the FULLMUTEX flag in
            // OpenFile asks for as well.
            ret = sqlite3_config(SQLITE_CONFIG_SERIALIZED);
            if (ret != SQLITE_OK) {
                --g_sqlite_count;
                throw std::runtime_error(tinyformat::composeText(
                    "SQLiteDatabase: Failed to configure serialized threading mode: %s\n", sqlite3_errstr(ret)));
            }
            // File names are always plain paths: a name beginning "file:" must not be read
            // as a URI that picks an in-memory database or another file.
            ret = sqlite3_config(SQLITE_CONFIG_URI, 0);
            if (ret != SQLITE_OK) {
                --g_sqlite_count;
                throw std::runtime_error(
                    tinyformat::composeText("SQLiteDatabase: Failed to disable URI file names: %s\n",
                                            sqlite3_errstr(ret)));
            }
        }
        // For the second and later databases this call does nothing, as the library is already
        // running.
        const int ret = sqlite3_initialize();
        if (ret != SQLITE_OK) {
            --g_sqlite_count;
            throw std::runtime_error(
                tinyformat::composeText("SQLiteDatabase: Failed to initialize SQLite: %s\n", sqlite3_errstr(ret)));
        }
    }
    if (!m_mock) {
        std::lock_guard<std::mutex> lock(g_open_files_mutex);
        g_open_databases.insert(this);
    }
    try {
        OpenFile();
    } catch (const std::runtime_error&) {
        // Does the destructor's work, which C++ skips when a constructor throws; without it the
        // count and the list of open databases would keep an object that no longer exists.
        CloseAndRelease();
        throw;
    }
}

SQLiteDatabase::~SQLiteDatabase()
{
    CloseAndRelease();
}

// The order matters: the connection closes first, then the file leaves the list of those in use,
// and the library shuts down last, since SQLite needs its connections closed before that.
void SQLiteDatabase::CloseAndRelease()
{
    try {
        CloseFile();
    } catch (const std::exception&) {
        // A connection that cannot be closed leaves the process in an unknown state.
        std::abort();
    }
    if (!m_mock) {
        std::lock_guard<std::mutex> lock(g_open_files_mutex);
        g_open_databases.erase(this);
    }
    std::lock_guard<std::mutex> lock(g_sqlite_mutex);
    --g_sqlite_count;
    // A failed shutdown is just logged, because this also runs from the destructor and must not
    // throw.
    if (g_sqlite_count == 0) {
        const int ret = sqlite3_shutdown();
        if (ret != SQLITE_OK) LogMessage("SQLiteDatabase: Failed to shutdown SQLite: %s\n", sqlite3_errstr(ret));
    }
}

// Opens the connection if there is none, takes the lock, sets the connection up and makes or
// checks the table. Any failure throws with the connection possibly open; the constructor's
// handler closes it.
void SQLiteDatabase::OpenFile()
{
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (m_mock) flags |= SQLITE_OPEN_MEMORY;
    if (m_db == nullptr) {
        if (!m_mock) {
            // SQLite opens a journal it finds without a look at what it is, and writes it in
            // place: a FIFO there would block it, a device never end, and a second name of
            // another file (another wallet's) would have that file overwritten.
            std::vector<fs::path> side_files;
            // SQLite derives these names by adding the suffix to the full file name, so wallet.dat
            // gives wallet.dat-journal, wallet.dat-wal and wallet.dat-shm.
            for (const char* suffix : SIDE_FILE_SUFFIXES) side_files.emplace_back(m_file_path + suffix);
            const std::string special = WrittenSideFileReason(side_files);
            if (!special.empty()) {
                throw std::runtime_error(
                    tinyformat::composeText("SQLiteDatabase: Failed to open database: %s\n", special));
            }
            if (const std::string reason = CreateDirectoriesReason(fs::path(m_dir_path)); !reason.empty()) {
                throw std::runtime_error(
                    tinyformat::composeText("SQLiteDatabase: Failed to open database: %s\n", reason));
            }
            std::lock_guard<std::mutex> lock(g_open_files_mutex);
            // Taken after the directories are made, since a missing directory has no identity yet.
            // The mutex is held because AddSQLiteFilesInUse may read the field from another
            // thread.
            m_dir_identity = IdentityAt(fs::path(m_dir_path));
            CreateOwnerOnlyFile(m_file_path);
        }
        const int ret = sqlite3_open_v2(m_file_path.c_str(), &m_db, flags, nullptr);
        if (ret != SQLITE_OK) {
            // Read before the close, as the system's error number is kept in the connection.
            const std::string reason = SystemReason(m_db, ret);
            // A failed open still hands out a connection that must be closed.
            sqlite3_close(m_db);
            m_db = nullptr;
            throw std::runtime_error(tinyformat::composeText(
                "SQLiteDatabase: Failed to open database: %s. Cannot open '%s': %s\n", sqlite3_errstr(ret),
                m_file_path, reason));
        }
        if (!m_mock) {
            // The file that is open now, whatever path leads to it later.
            std::lock_guard<std::mutex> lock(g_open_files_mutex);
            m_file_identity = IdentityAt(fs::path(m_file_path));
        }
    }

    // SQLite can open a file it may not write and report success, so the open result alone does
    // not prove write access. The call gives 1 for read-only and -1 for an unknown name; both are
    // refused.
    if (sqlite3_db_readonly(m_db, "main") != 0) {
        // SQLite fell back to reading: the system's reason is what a write would meet.
        const std::string reason = ::access(m_file_path.c_str(), W_OK) != 0 ? std::strerror(errno) : "read-only";
        throw std::runtime_error(tinyformat::composeText(
            "SQLiteDatabase: Database opened in readonly mode but read-write permissions are needed. Cannot write "
            "'%s': %s",
            m_file_path, reason));
    }

    // Must precede the exclusive transaction. In this mode SQLite keeps its file locks when a
    // transaction ends, and the empty transaction that follows makes it take them now instead of
    // at the first write.
    ExecOrThrow(m_db, m_file_path, "PRAGMA locking_mode = exclusive",
                "SQLiteDatabase: Unable to change database locking mode to exclusive: %s\n");
    // The exclusive lock stays with the connection until it is closed.
    if (const int rc = sqlite3_exec(m_db, "BEGIN EXCLUSIVE TRANSACTION", nullptr, nullptr, nullptr); rc != SQLITE_OK) {
        // The file and SQLite's reason, so that the user knows which file is held and why.
        throw std::runtime_error(tinyformat::composeText(
            "SQLiteDatabase: Unable to obtain an exclusive lock on the database, is it being used by another "
            "tolvamered? Cannot lock '%s': %s\n",
            m_file_path, sqlite3_errstr(rc)));
    }
    ExecOrThrow(m_db, m_file_path, "COMMIT", "SQLiteDatabase: Unable to end exclusive lock transaction: %s\n");
    // Matters on macOS, where a plain fsync may leave data in the drive's cache; systems without
    // that call ignore the setting.
    ExecOrThrow(m_db, m_file_path, "PRAGMA fullfsync = true", "SQLiteDatabase: Failed to enable fullfsync: %s\n");
    // Room for the pages of a large wallet (up to 64 MiB, taken as they are read): the
    // integrity check on opening and the load after it then read the file once.
    ExecOrThrow(m_db, m_file_path, "PRAGMA cache_size = -65536",
                "SQLiteDatabase: Failed to set the page cache size: %s\n");

    sqlite3_stmt* check_main_stmt = nullptr;
    // A row means the table is there and no row means a new or foreign file, so the two good
    // results of the step answer the question.
    int ret = sqlite3_prepare_v2(m_db, "SELECT name FROM sqlite_master WHERE type='table' AND name='main'", -1,
                                 &check_main_stmt, nullptr);
    if (ret != SQLITE_OK) {
        throw std::runtime_error(tinyformat::composeText(
            "SQLiteDatabase: Failed to prepare statement to check table existence: %s\n", sqlite3_errstr(ret)));
    }
    ret = sqlite3_step(check_main_stmt);
    // Finalizing returns the error of the last step, so a failed step is already reported here. It
    // also ends the read before the table is created.
    if (sqlite3_finalize(check_main_stmt) != SQLITE_OK) {
        throw std::runtime_error(tinyformat::composeText(
            "SQLiteDatabase: Failed to finalize statement checking table existence: %s\n", sqlite3_errstr(ret)));
    }
    bool table_exists;
    if (ret == SQLITE_DONE) {
        table_exists = false;
    } else if (ret == SQLITE_ROW) {
        table_exists = true;
    } else {
        throw std::runtime_error(tinyformat::composeText(
            "SQLiteDatabase: Failed to execute statement to check table existence: %s\n", sqlite3_errstr(ret)));
    }

    if (table_exists) {
        // Every statement of a batch names both columns; without one of them the file is
        // no wallet, whatever its application id says.
        sqlite3_stmt* columns_stmt = nullptr;
        ret = sqlite3_prepare_v2(m_db, "PRAGMA table_info(main)", -1, &columns_stmt, nullptr);
        if (ret != SQLITE_OK) {
            sqlite3_finalize(columns_stmt);
            throw std::runtime_error(tinyformat::composeText(
                "SQLiteDatabase: Failed to read the columns of the table main: %s\n", sqlite3_errstr(ret)));
        }
        bool has_key = false;
        bool has_value = false;
        // Each row describes one column, with its name at index 1. Other columns and their order
        // are not checked here.
        while ((ret = sqlite3_step(columns_stmt)) == SQLITE_ROW) {
            const unsigned char* name = sqlite3_column_text(columns_stmt, 1);
            const std::string column = name != nullptr ? reinterpret_cast<const char*>(name) : "";
            has_key = has_key || column == "key";
            has_value = has_value || column == "value";
        }
        sqlite3_finalize(columns_stmt);
        // The loop ends on errors too; without this test a failed read would be reported as a
        // missing column.
        if (ret != SQLITE_DONE) {
            throw std::runtime_error(tinyformat::composeText(
                "SQLiteDatabase: Failed to read the columns of the table main: %s\n", sqlite3_errstr(ret)));
        }
        if (!has_key || !has_value) {
            throw std::runtime_error(tinyformat::composeText(
                "SQLiteDatabase: The table main has no %s column: this is no wallet file\n",
                has_key ? "value" : "key"));
        }
    } else {
        ExecOrThrow(m_db, m_file_path, "CREATE TABLE main(key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL)",
                    "SQLiteDatabase: Failed to create new database: %s\n");
        // SQLite stores the application id as a signed 32-bit number, so a start such as
        // 0xF0000000 is written as -268435456. VerifyDatabase casts it back to unsigned before
        // comparing.
        const int32_t app_id = static_cast<int32_t>(ExpectedApplicationId());
        const std::string set_app_id = tinyformat::composeText("PRAGMA application_id = %d", app_id);
        ExecOrThrow(m_db, m_file_path, set_app_id.c_str(), "SQLiteDatabase: Failed to set the application id: %s\n");
        const std::string set_version = tinyformat::composeText("PRAGMA user_version = %d", WALLET_SCHEMA_VERSION);
        ExecOrThrow(m_db, m_file_path, set_version.c_str(),
                    "SQLiteDatabase: Failed to set the wallet schema version: %s\n");
    }
}

// This database keeps no reference count; a call is a programming error and stops the process
// where assertions are on.
void SQLiteDatabase::AcquireRef()
{
    assert(false);
}

void SQLiteDatabase::ReleaseRef()
{
    assert(false);
}

// Checks the application id, then the schema version, then the whole file, so a wallet of another
// network is refused before the slow check starts. The verdict is whether error is empty at the
// end, so the caller must pass it in empty.
bool SQLiteDatabase::VerifyDatabase(BilingualText& error)
{
    assert(m_db);

    auto fail = [&error](const char* literal, auto... args) {
        error = tinyformat::composeText(TranslateLiteral(literal), args...);
        return false;
    };

    sqlite3_stmt* app_id_stmt = nullptr;
    int ret = sqlite3_prepare_v2(m_db, "PRAGMA application_id", -1, &app_id_stmt, nullptr);
    if (ret != SQLITE_OK) {
        sqlite3_finalize(app_id_stmt);
        return fail("SQLiteDatabase: Failed to prepare the statement to fetch the application id: %s",
                    sqlite3_errstr(ret));
    }
    ret = sqlite3_step(app_id_stmt);
    if (ret != SQLITE_ROW) {
        sqlite3_finalize(app_id_stmt);
        return fail("SQLiteDatabase: Failed to fetch the application id: %s", sqlite3_errstr(ret));
    }
    const uint32_t app_id = static_cast<uint32_t>(sqlite3_column_int(app_id_stmt, 0));
    // Finalized before the comparison, so that no return below leaves a statement open; an open
    // statement would keep the connection from closing.
    sqlite3_finalize(app_id_stmt);
    const uint32_t expected_app_id = ExpectedApplicationId();
    // Each network has its own message start, so this refuses a wallet made for another network as
    // well as a database of another program.
    if (app_id != expected_app_id) {
        return fail("SQLiteDatabase: Unexpected application id. Expected %u, got %u", expected_app_id, app_id);
    }

    sqlite3_stmt* user_ver_stmt = nullptr;
    ret = sqlite3_prepare_v2(m_db, "PRAGMA user_version", -1, &user_ver_stmt, nullptr);
    if (ret != SQLITE_OK) {
        sqlite3_finalize(user_ver_stmt);
        return fail("SQLiteDatabase: Failed to prepare the statement to fetch sqlite wallet schema version: %s",
                    sqlite3_errstr(ret));
    }
    ret = sqlite3_step(user_ver_stmt);
    if (ret != SQLITE_ROW) {
        sqlite3_finalize(user_ver_stmt);
        return fail("SQLiteDatabase: Failed to fetch sqlite wallet schema version: %s", sqlite3_errstr(ret));
    }
    const int32_t user_ver = sqlite3_column_int(user_ver_stmt, 0);
    sqlite3_finalize(user_ver_stmt);
    // Only an exact match passes: an older version is refused like a newer one.
    if (user_ver != WALLET_SCHEMA_VERSION) {
        return fail("SQLiteDatabase: Unknown sqlite wallet schema version %d. Only version %d is supported",
                    user_ver, WALLET_SCHEMA_VERSION);
    }

    sqlite3_stmt* stmt = nullptr;
    ret = sqlite3_prepare_v2(m_db, "PRAGMA integrity_check", -1, &stmt, nullptr);
    if (ret != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return fail("SQLiteDatabase: Failed to prepare statement to verify database: %s", sqlite3_errstr(ret));
    }
    // A sound file yields the single row "ok"; a damaged one yields a row per problem, and all of
    // them are collected into one message.
    while (true) {
        ret = sqlite3_step(stmt);
        if (ret == SQLITE_DONE) break;
        if (ret != SQLITE_ROW) {
            error = tinyformat::composeText(
                TranslateLiteral("SQLiteDatabase: Failed to execute statement to verify database: %s"),
                sqlite3_errstr(ret));
            // Leaving the loop with error set is enough to fail, and the statement is still
            // finalized below.
            break;
        }
        const char* msg = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        if (msg == nullptr) {
            error = tinyformat::composeText(
                TranslateLiteral("SQLiteDatabase: Failed to read database verification error: %s"),
                sqlite3_errstr(ret));
            break;
        }
        const std::string report(msg);
        if (report == "ok") continue;
        // The heading is added before the first problem alone; later ones follow on lines of their
        // own.
        if (error.empty()) {
            error = TranslateLiteral("Failed to verify database");
            error += UntranslatedText("\n");
        }
        error += UntranslatedText(tinyformat::composeText("%s\n", report));
    }
    sqlite3_finalize(stmt);
    return error.empty();
}

// The batch keeps a reference to this database and its connection, so it must not outlive it.
std::unique_ptr<DatabaseBatch> SQLiteDatabase::NewBatch(bool flush_on_close)
{
    return std::make_unique<SQLiteBatch>(*this);
}

bool SQLiteDatabase::Rewrite(const char* skip_prefix)
{
    // VACUUM rebuilds the file without the space left by deleted rows. SQLite refuses it while a
    // transaction is open on the connection, and the result is then false.
    return sqlite3_exec(m_db, "VACUUM", nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Settles the target first, then lets WriteBackupFile supply the file that BackupInto fills. On
// failure the reason is both logged and handed to the caller.
bool SQLiteDatabase::Backup(const std::string& dest, std::string& reason) const
{
    fs::path target;
    if (!ResolveBackupTarget(fs::path(m_file_path), dest, target, reason)) return false;
    // The copy is made owner-only before SQLite opens it, like the wallet itself.
    const bool copied = WriteBackupFile(target, [&](const fs::path& copy, std::string& error) {
        // The data goes into the file named by copy, but messages name target, which is the path
        // the user knows.
        return BackupInto(copy.string(), target, error);
    }, reason);
    if (!copied) LogMessage("%s: Unable to backup: %s\n", "Backup", reason);
    return copied;
}

bool SQLiteDatabase::BackupInto(const std::string& dest, const fs::path& target, std::string& reason) const
{
    sqlite3* db_copy = nullptr;
    int res = sqlite3_open(dest.c_str(), &db_copy);
    // The reason is taken before the connection is closed because SystemReason reads it from
    // there. It works for a failed open too, which still hands out a connection to close.
    const auto fail = [&](int result) {
        reason = tinyformat::composeText("Cannot write '%s': %s", target.string(), SystemReason(db_copy, result));
        sqlite3_close(db_copy);
        return false;
    };
    if (res != SQLITE_OK) return fail(res);
    sqlite3_backup* backup = sqlite3_backup_init(db_copy, "main", m_db, "main");
    if (backup == nullptr) {
        LogMessage("%s: Unable to begin backup: %s\n", "Backup", sqlite3_errmsg(m_db));
        reason = tinyformat::composeText("Unable to begin backup: %s", sqlite3_errmsg(m_db));
        sqlite3_close(db_copy);
        return false;
    }
    // A count of -1 copies all pages in one step, so no write can come between two parts of the
    // copy. SQLITE_DONE is therefore the only success.
    res = sqlite3_backup_step(backup, -1);
    if (res != SQLITE_DONE) {
        LogMessage("%s: Unable to backup: %s\n", "Backup", sqlite3_errstr(res));
        // The backup must be finished before its target connection is closed, since SQLite refuses
        // to close a connection with an unfinished backup.
        sqlite3_backup_finish(backup);
        return fail(res);
    }
    // Finishing can itself report a write error, so the copy counts as good only after this
    // result.
    res = sqlite3_backup_finish(backup);
    if (res != SQLITE_OK) return fail(res);
    sqlite3_close(db_copy);
    return true;
}

void SQLiteDatabase::CloseFile()
{
    if (m_db == nullptr) return;
    // SQLite answers busy while a statement of the connection is not finalized. A batch left open
    // therefore makes this throw, and CloseAndRelease then aborts the process.
    const int res = sqlite3_close(m_db);
    if (res != SQLITE_OK) {
        throw std::runtime_error(
            tinyformat::composeText("SQLiteDatabase: Failed to close database: %s\n", sqlite3_errstr(res)));
    }
    m_db = nullptr;
}

// Tells a wallet of the current network from the file's first bytes, without opening it through
// SQLite and so without taking locks or creating journals.
bool IsSQLiteFile(const fs::path& path)
{
    // Reading anything but a regular file (a FIFO) could wait forever.
    boost::system::error_code type_ec;
    if (!fs::is_regular_file(path, type_ec) || type_ec) return false;

    boost::system::error_code ec;
    uintmax_t size = fs::file_size(path, ec);
    if (ec) LogMessage("%s: %s %s\n", "IsSQLiteFile", ec.message(), path.string());
    // 512 bytes is SQLite's smallest page, so a shorter file, an empty one included, holds no
    // database.
    if (size < 512) return false;

    fsbridge::ifstream file{path, std::ios::binary};
    if (!file.is_open()) return false;
    char magic[16];
    file.read(magic, 16);
    // The application id lies at offset 68 of the header, stored big-endian.
    file.seekg(68, std::ios::beg);
    unsigned char app_id[4];
    file.read(reinterpret_cast<char*>(app_id), 4);
    // A failed read or seek leaves the stream in a failed state, so one test after the last read
    // covers them all.
    const bool read_ok = static_cast<bool>(file);
    file.close();
    if (!read_ok) return false;

    // Fifteen characters and the closing zero byte make the 16 bytes of the header; the zero is
    // part of the format and is compared too.
    static const char header[16] = "SQLite format 3";
    if (std::memcmp(magic, header, 16) != 0) return false;
    const auto& start = GetChainParams().GetMessageStart();
    // Big-endian storage keeps the bytes in message order: a start of 01 02 03 04 is the number
    // 0x01020304 and lies in the file as 01 02 03 04. No conversion is needed.
    return std::memcmp(app_id, start.data(), 4) == 0;
}

bool IsSQLiteWalletPath(const fs::path& path)
{
    const fs::path file = path / "wallet.dat";
    // Looks at the entry itself and not at what a link leads to, so a symbolic link named
    // wallet.dat is not accepted.
    const auto type = fs::symlink_status(file).type();
    if (type != fs::regular_file) return false;
    return IsSQLiteFile(file);
}

// Appends four entries for each open database: the data file and its three possible side files,
// listed whether or not they exist at the moment.
void AddSQLiteFilesInUse(FilesInUse& in_use)
{
    std::lock_guard<std::mutex> lock(g_open_files_mutex);
    for (const SQLiteDatabase* database : g_open_databases) {
        const fs::path file(database->m_file_path);
        // A directory never opened is known by its path alone.
        const std::optional<compat::FileIdentity> directory =
            database->m_dir_identity ? database->m_dir_identity : IdentityAt(file.parent_path());
        const std::string name = file.filename().string();
        // The data file goes in with the identity noted on opening, so it is still recognized if
        // its path has since come to lead elsewhere. Side files come and go, so theirs are looked
        // up now.
        in_use.files.push_back({file.string(), directory, name, false, database->m_file_identity, true});
        for (const char* suffix : SIDE_FILE_SUFFIXES) {
            in_use.files.push_back({file.string() + suffix, directory, name + suffix, false,
                                    IdentityAt(file.string() + suffix), false});
        }
    }
}

// Turns each way of failing into a status and a message; a null result always comes with both.
// Exceptions other than runtime_error pass through to the caller.
std::unique_ptr<SQLiteDatabase> LoadSQLiteDatabase(const fs::path& path, const DbOpenOptions& options,
                                                   DbOpenStatus& status, BilingualText& error)
{
    if (!CheckWalletDataFile(path, options, error)) {
        status = DbOpenStatus::BAD_PATH;
        return nullptr;
    }
    // This process's own lock on the file would answer as if another program held it.
    const fs::path file = path / "wallet.dat";
    if (const std::optional<std::string> open_file = LoadedDataFile(file)) {
        status = DbOpenStatus::IN_USE;
        error = AlreadyLoadedError(*open_file);
        return nullptr;
    }
    try {
        auto db = std::make_unique<SQLiteDatabase>(path, file);
        // On a failed check the object is destroyed on return, which closes the file and gives up
        // its lock.
        if (options.verify_on_open && !db->VerifyDatabase(error)) {
            status = DbOpenStatus::VERIFY_FAILED;
            return nullptr;
        }
        status = DbOpenStatus::OK;
        return db;
    } catch (const std::runtime_error& e) {
        status = DbOpenStatus::LOAD_FAILED;
        error = UntranslatedText(e.what());
        return nullptr;
    }
}

// ---- SQLiteBatch

namespace {

// Binds the unread bytes of a stream; SQLite reads them in place until the reset.
bool BindBlobAt(sqlite3_stmt* stmt, int index, const CDataStream& blob, const char* description)
{
    // A zero-length blob would bind NULL from a null pointer; bind an empty blob instead.
    static const unsigned char empty = 0;
    // The difference is real in SQL: the NOT NULL columns would refuse a NULL, and a comparison
    // with NULL matches no row, so an empty key could be neither stored nor found.
    const void* data = blob.empty() ? &empty : static_cast<const void*>(blob.data());
    // Positions count from 1. SQLITE_STATIC makes no copy, so the stream must stay unchanged until
    // the statement has been stepped and its bindings cleared.
    const int res = sqlite3_bind_blob(stmt, index, data, static_cast<int>(blob.size()), SQLITE_STATIC);
    if (res != SQLITE_OK) {
        LogMessage(description, sqlite3_errstr(res));
        return false;
    }
    return true;
}

// Run on every way out of an operation: the bound pointers lead into the caller's streams, which
// may be gone by the next use, and SQLite takes no new bindings on a statement that has not been
// reset.
void ClearAndReset(sqlite3_stmt* stmt)
{
    sqlite3_clear_bindings(stmt);
    sqlite3_reset(stmt);
}

// Keeps the system's reason for a failed write (a full disk, a file-size limit) on the
// database; a key that exists already is no failure of the file. Called before the
// statement is reset, which may make other system calls.
void NoteFailure(SQLiteDatabase& database, int result)
{
    // The low byte is the primary code, extended codes add detail above it. A primary key clash
    // may come as 1555, which is 6 * 256 + 19, and 19 is SQLITE_CONSTRAINT.
    if ((result & 0xff) == SQLITE_CONSTRAINT) return;
    int system_error = 0;
    if (database.m_db != nullptr) {
        // The failed call on the data file itself; the connection's own record of it is
        // only the global errno at some later moment.
        if (sqlite3_file_control(database.m_db, "main", SQLITE_FCNTL_LAST_ERRNO, &system_error) != SQLITE_OK) {
            system_error = 0;
        }
        if (system_error == 0) system_error = sqlite3_system_errno(database.m_db);
    }
    database.NoteWriteFailure(system_error != 0 ? std::strerror(system_error) : sqlite3_errstr(result));
}

} // namespace

SQLiteBatch::SQLiteBatch(SQLiteDatabase& database) : m_database(database)
{
    // The statements are compiled against the connection, so the database must be open before a
    // batch is made.
    assert(m_database.m_db);
    PrepareStatements();
}

void SQLiteBatch::PrepareStatements()
{
    struct Statement {
        sqlite3_stmt** handle;
        const char* sql;
        const char* error;
    };
    // All batches use these five statements, compiled once and reused with new bindings. The
    // cursor query has no ORDER BY, so callers must not count on an order of the records.
    const Statement statements[] = {
        {&m_read_stmt, "SELECT value FROM main WHERE key = ?", "SQLiteDatabase: Failed to setup SQL statements: %s\n"},
        {&m_insert_stmt, "INSERT INTO main VALUES(?, ?)", "SQLiteDatabase: Failed to setup SQL statements: %s\n"},
        {&m_overwrite_stmt, "INSERT or REPLACE into main values(?, ?)",
         "SQLiteDatabase: Failed to setup SQL statements: %s\n"},
        {&m_delete_stmt, "DELETE FROM main WHERE key = ?", "SQLiteDatabase: Failed to setup SQL statements: %s\n"},
        {&m_cursor_stmt, "SELECT key, value FROM main", "SQLiteDatabase: Failed to setup SQL statements : %s\n"},
    };
    for (const Statement& s : statements) {
        // Skips what is already prepared, so a repeated call neither leaks a statement nor loses
        // its state.
        if (*s.handle != nullptr) continue;
        const int res = sqlite3_prepare_v2(m_database.m_db, s.sql, -1, s.handle, nullptr);
        if (res != SQLITE_OK) {
            throw std::runtime_error(tinyformat::composeText(s.error, sqlite3_errstr(res)));
        }
    }
}

// Ends an open transaction before finalizing the statements. Writes that were not committed are
// rolled back, not saved.
void SQLiteBatch::CloseBatch()
{
    // Autocommit is off exactly while a transaction is open, so 0 here means that neither a commit
    // nor a rollback has ended it.
    if (m_database.m_db != nullptr && sqlite3_get_autocommit(m_database.m_db) == 0) {
        if (AbortTransaction()) {
            LogMessage("SQLiteBatch: Batch closed unexpectedly without the transaction being explicitly committed or "
                       "aborted\n");
        } else {
            LogMessage("SQLiteBatch: Batch closed and failed to abort transaction\n");
        }
    }

    const std::pair<sqlite3_stmt**, const char*> statements[] = {
        {&m_read_stmt, "read"},     {&m_insert_stmt, "insert"}, {&m_overwrite_stmt, "overwrite"},
        {&m_delete_stmt, "delete"}, {&m_cursor_stmt, "cursor"},
    };
    for (const auto& [handle, name] : statements) {
        // The result repeats the error of the statement's last step, if it had one; the statement
        // is freed in either case. The handle is then set to null, which makes a second close
        // harmless since finalizing null does nothing.
        const int res = sqlite3_finalize(*handle);
        if (res != SQLITE_OK) {
            LogMessage("SQLiteBatch: Batch closed but could not finalize %s statement: %s\n", name,
                       sqlite3_errstr(res));
        }
        *handle = nullptr;
    }
}

// Looks the key up with the shared read statement. The bytes found are written to the end of
// value, so the caller normally passes an empty stream; a missing key and an error both give
// false.
bool SQLiteBatch::ReadKey(CDataStream&& key, CDataStream& value)
{
    if (m_database.m_db == nullptr) return false;
    assert(m_read_stmt);
    if (!BindBlobAt(m_read_stmt, 1, key, "ReadKey: Unable to bind statement: %s\n")) {
        ClearAndReset(m_read_stmt);
        return false;
    }
    const int res = sqlite3_step(m_read_stmt);
    if (res != SQLITE_ROW) {
        // The key is the table's primary key, so one step settles the lookup. SQLITE_DONE just
        // means no such key and is not logged.
        if (res != SQLITE_DONE) LogMessage("%s: Unable to execute statement: %s\n", "ReadKey", sqlite3_errstr(res));
        ClearAndReset(m_read_stmt);
        return false;
    }
    const void* data = sqlite3_column_blob(m_read_stmt, 0);
    const int size = sqlite3_column_bytes(m_read_stmt, 0);
    // Copied before the reset below, because SQLite's pointer to the column is valid only until
    // then.
    value.write(data, static_cast<size_t>(size));
    ClearAndReset(m_read_stmt);
    return true;
}

// With overwrite false an existing key makes the insert fail: the stored value stays and the
// result is false. Outside a transaction each write is committed by its own step, so a disk error
// shows up there.
bool SQLiteBatch::WriteKey(CDataStream&& key, CDataStream&& value, bool overwrite)
{
    if (m_database.m_db == nullptr) return false;
    assert(m_insert_stmt && m_overwrite_stmt);
    sqlite3_stmt* stmt = overwrite ? m_overwrite_stmt : m_insert_stmt;
    if (!BindBlobAt(stmt, 1, key, "WriteKey: Unable to bind key to statement: %s\n")) {
        ClearAndReset(stmt);
        return false;
    }
    if (!BindBlobAt(stmt, 2, value, "WriteKey: Unable to bind value to statement: %s\n")) {
        ClearAndReset(stmt);
        return false;
    }
    const int res = sqlite3_step(stmt);
    if (res != SQLITE_DONE) NoteFailure(m_database, res);
    ClearAndReset(stmt);
    if (res != SQLITE_DONE) {
        LogMessage("%s: Unable to execute statement: %s\n", "WriteKey", sqlite3_errstr(res));
        return false;
    }
    return true;
}

// Deleting a key that does not exist also ends in SQLITE_DONE, so true means that the key is gone,
// not that it was there.
bool SQLiteBatch::EraseKey(CDataStream&& key)
{
    if (m_database.m_db == nullptr) return false;
    assert(m_delete_stmt);
    if (!BindBlobAt(m_delete_stmt, 1, key, "EraseKey: Unable to bind statement: %s\n")) {
        ClearAndReset(m_delete_stmt);
        return false;
    }
    const int res = sqlite3_step(m_delete_stmt);
    if (res != SQLITE_DONE) NoteFailure(m_database, res);
    ClearAndReset(m_delete_stmt);
    if (res != SQLITE_DONE) {
        LogMessage("%s: Unable to execute statement: %s\n", "EraseKey", sqlite3_errstr(res));
        return false;
    }
    return true;
}

// A failed bind or step counts as not found and is not logged, so false does not prove that the
// key is absent.
bool SQLiteBatch::KeyExists(CDataStream&& key)
{
    if (m_database.m_db == nullptr) return false;
    assert(m_read_stmt);
    static const unsigned char empty = 0;
    const void* data = key.empty() ? &empty : static_cast<const void*>(key.data());
    bool found = false;
    if (sqlite3_bind_blob(m_read_stmt, 1, data, static_cast<int>(key.size()), SQLITE_STATIC) == SQLITE_OK) {
        found = sqlite3_step(m_read_stmt) == SQLITE_ROW;
    }
    // Needed even after a hit: ReadKey uses the same statement and could not bind its key while
    // this one stood on a row.
    ClearAndReset(m_read_stmt);
    return found;
}

// No query runs yet; the first ReadAtCursor starts it. A batch has one cursor, and it must be
// released before it is opened again.
bool SQLiteBatch::OpenCursor()
{
    assert(!m_cursor_init);
    if (m_database.m_db == nullptr) return false;
    m_cursor_init = true;
    return true;
}

// Has three outcomes: true with a record, true with complete set and both streams untouched at the
// end, and false on an error or without an open cursor. The loop must test complete before it uses
// the record.
bool SQLiteBatch::ReadAtCursor(CDataStream& key, CDataStream& value, bool& complete)
{
    complete = false;
    if (!m_cursor_init) return false;
    const int res = sqlite3_step(m_cursor_stmt);
    if (res == SQLITE_DONE) {
        complete = true;
        return true;
    }
    if (res != SQLITE_ROW) {
        LogMessage("SQLiteBatch::ReadAtCursor: Unable to execute cursor step: %s\n", sqlite3_errstr(res));
        return false;
    }
    // Both columns are copied out here, as the next step makes SQLite's pointers invalid. The
    // bytes are appended, so the caller clears the streams between records.
    key.write(sqlite3_column_blob(m_cursor_stmt, 0), static_cast<size_t>(sqlite3_column_bytes(m_cursor_stmt, 0)));
    value.write(sqlite3_column_blob(m_cursor_stmt, 1), static_cast<size_t>(sqlite3_column_bytes(m_cursor_stmt, 1)));
    return true;
}

void SQLiteBatch::ReleaseCursor()
{
    // Rewinds the query so that the next cursor starts at the first record, and ends the read that
    // a loop left early would otherwise keep open.
    sqlite3_reset(m_cursor_stmt);
    m_cursor_init = false;
}

// SQLite does not nest transactions and the state belongs to the connection, which the batches of
// a database share, so this gives false while any of them has one open.
bool SQLiteBatch::BeginTransaction()
{
    if (m_database.m_db == nullptr || sqlite3_get_autocommit(m_database.m_db) == 0) return false;
    const int res = sqlite3_exec(m_database.m_db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
    if (res != SQLITE_OK) LogMessage("SQLiteBatch: Failed to begin the transaction\n");
    return res == SQLITE_OK;
}

// Gives false without a transaction to commit. A failed commit can leave the transaction open, in
// which case AbortTransaction or CloseBatch still has to end it.
bool SQLiteBatch::CommitTransaction()
{
    if (m_database.m_db == nullptr || sqlite3_get_autocommit(m_database.m_db) != 0) return false;
    const int res = sqlite3_exec(m_database.m_db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr);
    if (res != SQLITE_OK) {
        LogMessage("SQLiteBatch: Failed to commit the transaction\n");
        NoteFailure(m_database, res);
    }
    return res == SQLITE_OK;
}

// Drops all writes since BeginTransaction. CloseBatch calls this as well, so it must be able to
// run before the statements are finalized.
bool SQLiteBatch::AbortTransaction()
{
    if (m_database.m_db == nullptr || sqlite3_get_autocommit(m_database.m_db) != 0) return false;
    const int res = sqlite3_exec(m_database.m_db, "ROLLBACK TRANSACTION", nullptr, nullptr, nullptr);
    if (res != SQLITE_OK) LogMessage("SQLiteBatch: Failed to abort the transaction\n");
    return res == SQLITE_OK;
}
