#include <wallet/bdb.h>

#include <compat/platform.h>
#include <logging.h>
#include <support/cleanse.h>
#include <tinyformat.h>
#include <util/system.h>
#include <util/strencodings.h>
#include <util/time.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <streambuf>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Directory text -> environment. Weak: the registry never keeps an environment alive.
std::map<std::string, std::weak_ptr<BerkeleyEnvironment>>& Registry()
{
    static std::map<std::string, std::weak_ptr<BerkeleyEnvironment>> registry;
    return registry;
}

template <typename... Args>
void LogWalletDb(const char* fmt, const Args&... args)
{
    LogCategoryMessage(LOG_CATEGORY_WALLETDB, fmt, args...);
}

// A key or data descriptor whose bytes are wiped when it goes out of scope, and freed
// when the library allocated them.
class WipingDbt
{
    Dbt m_dbt;

public:
    WipingDbt() { m_dbt.set_flags(DB_DBT_MALLOC); }
    WipingDbt(void* data, size_t size) : m_dbt(data, static_cast<u_int32_t>(size)) {}
    WipingDbt(const WipingDbt&) = delete;
    WipingDbt& operator=(const WipingDbt&) = delete;
    ~WipingDbt()
    {
        if (m_dbt.get_data() != nullptr) {
            WipeMemory(m_dbt.get_data(), m_dbt.get_size());
            if (m_dbt.get_flags() & DB_DBT_MALLOC) std::free(m_dbt.get_data());
        }
    }
    const void* data() const { return m_dbt.get_data(); }
    u_int32_t size() const { return m_dbt.get_size(); }
    operator Dbt*() { return &m_dbt; }
};

// The "version" record a batch adds to a file that lacks it.
CDataStream VersionKey()
{
    CDataStream key = MakeRecordStream();
    key << std::string("version");
    return key;
}

CDataStream VersionValue()
{
    CDataStream value = MakeRecordStream();
    value << int32_t{WALLET_STREAM_VERSION};
    return value;
}

// The library writes whole pages, and the free space of a new page holds whatever its
// buffer held before. Memory it takes from the heap is therefore handed out zeroed, so
// no page can carry bytes of freed memory (keys of another wallet among them) to disk.
void* ZeroedMalloc(size_t size)
{
    return std::calloc(1, size == 0 ? 1 : size);
}

void UseZeroedLibraryMemory()
{
    static std::once_flag once;
    std::call_once(once, [] { db_env_set_func_malloc(ZeroedMalloc); });
}

// Set on a thread by a message of an environment that stopped at a refused write: the call
// of the library that goes on there (its buffer pool's search for a page it can write out)
// meets only the stop again, and need not wait between its tries.
thread_local bool t_in_stopped_environment = false;

int YieldUnlessStopped(u_long secs, u_long usecs)
{
    if (std::exchange(t_in_stopped_environment, false) || (secs == 0 && usecs == 0)) {
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(std::chrono::seconds(secs) + std::chrono::microseconds(usecs));
    }
    return 0;
}

void SkipWaitsOfStoppedEnvironments()
{
    static std::once_flag once;
    std::call_once(once, [] { db_env_set_func_yield(YieldUnlessStopped); });
}

std::string DirectoryText(const fs::path& p)
{
    return p.string();
}

// Error text of a failed environment open, in both languages, with the directory quoted.
BilingualText EnvironmentError(const fs::path& directory)
{
    return tinyformat::composeText(TranslateLiteral("Error initializing wallet database environment %s!"),
                                   directory);
}

// The log files in the environment's log directory (a recovery reads them).
std::vector<fs::path> LogFiles(const fs::path& log_dir)
{
    std::vector<fs::path> files;
    boost::system::error_code ec;
    for (fs::directory_iterator it(log_dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind("log.", 0) == 0) files.push_back(it->path());
    }
    return files;
}

bool HasLogFiles(const fs::path& log_dir)
{
    return !LogFiles(log_dir).empty();
}

// The files that the library and the directory lock open by themselves in an
// environment directory, beside the log files.
const char* const ENVIRONMENT_FILES[] = {".walletlock", "db.log", "DB_CONFIG"};

// The library's region files ("__db.001", ...): it opens them to join or remove an
// environment, also a private one, and would wait on a FIFO there.
const char* const REGION_FILE_PREFIX = "__db.";

std::vector<fs::path> RegionFiles(const fs::path& directory)
{
    std::vector<fs::path> files;
    boost::system::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind(REGION_FILE_PREFIX, 0) == 0) files.push_back(it->path());
    }
    return files;
}

// The registry's key of a directory: one for every spelling of it, so that two spellings
// never make two environments over one directory.
std::string RegistryKey(const fs::path& directory)
{
    return fsbridge::ResolvedPath(directory).string();
}

// A text of the library that may hold any bytes (a line of a configuration file), fit for
// a message: printable characters only, and not too many.
std::string PrintableText(const std::string& text)
{
    constexpr size_t LIMIT = 64;
    std::string printable;
    for (const char c : text.substr(0, LIMIT)) printable += c >= 0x20 && c < 0x7f ? c : '?';
    if (text.size() > LIMIT) printable += "...";
    return printable;
}

// The file and the reason that a message of the library names, in this program's words;
// empty for a message that names none. The library's texts: "BDB2521 %s: log file open
// failed" and "BDB2520 %s: log file unreadable", each followed by the system's reason,
// "BDB2530 Ignoring log file: %s: magic number %lx, not %lx", and the configuration
// file's "BDB1584 line %d: %s: incorrect name-value pair" and "BDB1585 unrecognized
// name-value pair: %s".
std::string FileCauseOf(const std::string& message, const fs::path& directory)
{
    const auto text_of = [&](const char* code) -> std::optional<std::string> {
        const std::string prefix = std::string(code) + " ";
        if (message.rfind(prefix, 0) != 0) return std::nullopt;
        return message.substr(prefix.size());
    };
    // A path may hold the separator too: the library's own words come last.
    const auto split = [](const std::string& text, const std::string& separator, std::string& head,
                          std::string& tail) {
        const size_t at = text.rfind(separator);
        if (at == std::string::npos) return false;
        head = text.substr(0, at);
        tail = text.substr(at + separator.size());
        return true;
    };
    std::string file;
    std::string reason;
    if (const auto text = text_of("BDB2521"); text && split(*text, ": log file open failed: ", file, reason)) {
        return tinyformat::composeText("Cannot open '%s': %s", file, reason);
    }
    if (const auto text = text_of("BDB2520"); text && split(*text, ": log file unreadable: ", file, reason)) {
        return tinyformat::composeText("Cannot read '%s': %s", file, reason);
    }
    const std::string ignoring = "Ignoring log file: ";
    if (const auto text = text_of("BDB2530");
        text && text->rfind(ignoring, 0) == 0 && split(text->substr(ignoring.size()), ": magic number ", file, reason)) {
        return tinyformat::composeText("'%s' is not a Berkeley DB log file (magic number %s)", file, reason);
    }
    const std::string config = (directory / "DB_CONFIG").string();
    if (const auto text = text_of("BDB1584"); text && text->rfind("line ", 0) == 0) {
        const std::string line = text->substr(5, text->find(':') - 5);
        return tinyformat::composeText("Cannot use '%s': incorrect name-value pair in line %s", config,
                                       PrintableText(line));
    }
    const std::string unrecognized = "unrecognized name-value pair: ";
    if (const auto text = text_of("BDB1585"); text && text->rfind(unrecognized, 0) == 0) {
        return tinyformat::composeText("Cannot use '%s': unrecognized name-value pair '%s'", config,
                                       PrintableText(text->substr(unrecognized.size())));
    }
    return {};
}

void KeepLibraryMessage(const DbEnv* dbenv, const char* prefix, const char* message)
{
    auto* env = static_cast<BerkeleyEnvironment*>(dbenv->get_app_private());
    if (env == nullptr || message == nullptr) return;
    if (env->NoteLibraryMessage(message)) {
        // A page the system refused to take: left alone, the library retries its whole
        // buffer pool for seconds and then gives up with a reason of its own. Stopped here,
        // every later call fails at once, and what was committed waits in the log for the
        // next open.
        const_cast<DbEnv*>(dbenv)->set_flags(DB_PANIC_ENVIRONMENT, 1);
    }
}

} // namespace

std::string RefusedWriteReason(const std::string& message)
{
    // "BDB0137 write: <buffer>, <size>: <the system's text>", from the library's writes of
    // any file.
    if (message.rfind("BDB0136 write: ", 0) != 0 && message.rfind("BDB0137 write: ", 0) != 0) return {};
    for (const int code : {ENOSPC, EDQUOT, EFBIG}) {
        const std::string text = compat::ErrorCodeText(code);
        if (message.ends_with(": " + text)) return text;
    }
    return {};
}

std::recursive_mutex& BerkeleyRegistryMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

bool DatabaseFileId::IsNull() const
{
    for (uint8_t b : value) {
        if (b != 0) return false;
    }
    return true;
}

BerkeleyEnvironment::BerkeleyEnvironment(const fs::path& directory)
    : m_directory(DirectoryText(directory)), m_directory_identity(IdentityAt(directory))
{
    UseZeroedLibraryMemory();
    SkipWaitsOfStoppedEnvironments();
    m_dbenv = std::make_unique<DbEnv>(DB_CXX_NO_EXCEPTIONS);
}

BerkeleyEnvironment::BerkeleyEnvironment(MockTag)
{
    UseZeroedLibraryMemory();
    m_dbenv = std::make_unique<DbEnv>(DB_CXX_NO_EXCEPTIONS);
    LogWalletDb("BerkeleyEnvironment::MakeMock\n");
    m_dbenv->set_cachesize(1, 0, 1);
    m_dbenv->set_lg_bsize(0x2800000);
    m_dbenv->set_lg_max(0xA00000);
    m_dbenv->set_lk_max_locks(10000);
    m_dbenv->set_lk_max_objects(10000);
    m_dbenv->set_flags(DB_AUTO_COMMIT, 1);
    m_dbenv->log_set_config(DB_LOG_IN_MEMORY, 1);
    const int ret = m_dbenv->open(nullptr,
                                  DB_CREATE | DB_INIT_LOCK | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN | DB_THREAD |
                                      DB_PRIVATE,
                                  0600);
    if (ret > 0) {
        throw std::runtime_error(
            tinyformat::composeText("BerkeleyEnvironment::MakeMock: Error %d opening database environment.", ret));
    }
    m_is_open = true;
    m_is_mock = true;
    m_in_memory = true;
}

std::shared_ptr<BerkeleyEnvironment> BerkeleyEnvironment::MakeMock()
{
    return std::shared_ptr<BerkeleyEnvironment>(new BerkeleyEnvironment(MockTag{}));
}

BerkeleyEnvironment::~BerkeleyEnvironment()
{
    std::lock_guard<std::recursive_mutex> lock(BerkeleyRegistryMutex());
    if (!m_is_mock) {
        // A newer environment may have taken the entry over already. Looked up by what is
        // gone rather than by key: the directory may no longer resolve as it did.
        std::erase_if(Registry(), [](const auto& entry) { return entry.second.expired(); });
    }
    Close();
}

fs::path BerkeleyEnvironment::DirectoryPath() const
{
    return fs::path(m_directory);
}

void BerkeleyEnvironment::ResetHandle()
{
    m_dbenv = std::make_unique<DbEnv>(DB_CXX_NO_EXCEPTIONS);
    m_handle_spent = false;
    m_is_open = false;
    m_is_mock = false;
}

bool BerkeleyEnvironment::Open(BilingualText& error)
{
    // Two openers at once (a verification beside a batch) must not race.
    std::lock_guard<std::recursive_mutex> lock(BerkeleyRegistryMutex());
    if (m_is_open) return true;
    if (m_in_memory) {
        // Its records went with it; never open a directory environment in its place.
        error = UntranslatedText("The in-memory database environment is closed.");
        return false;
    }
    if (m_handle_spent) ResetHandle();

    const fs::path directory = DirectoryPath();
    const fs::path log_dir = directory / "database";
    const auto refuse = [&](const std::string& reason) {
        LogMessage("BerkeleyEnvironment::Open: %s\n", reason);
        error = EnvironmentError(directory) + UntranslatedText(" " + reason + ".");
        return false;
    };
    if (const std::string reason = CreateDirectoriesReason(directory); !reason.empty()) return refuse(reason);
    m_directory_identity = IdentityAt(directory);
    // The lock, the library's error file, its configuration, its region files and its
    // logs are opened without a look at what they are: a FIFO there would block, a device
    // never end.
    std::vector<fs::path> own_files = LogFiles(log_dir);
    for (const char* name : ENVIRONMENT_FILES) own_files.push_back(directory / name);
    for (const fs::path& region : RegionFiles(directory)) own_files.push_back(region);
    if (const std::string special = SpecialFileReason(own_files); !special.empty()) return refuse(special);
    std::string lock_failure;
    if (!AcquireDirectoryLock(directory, ".walletlock", false, &lock_failure)) {
        LogMessage("Cannot obtain a lock on wallet directory %s. Another instance of tolvamere may be using it.\n",
                   m_directory);
        error = EnvironmentError(directory) +
                UntranslatedText(tinyformat::composeText(" Cannot obtain a lock on wallet directory %s: %s.",
                                                         m_directory, lock_failure));
        return false;
    }

    if (const std::string reason = CreateDirectoriesReason(log_dir); !reason.empty()) {
        ReleaseDirectoryLock(directory, ".walletlock");
        return refuse(reason);
    }
    m_log_directory_identity = IdentityAt(log_dir);
    const fs::path error_file = directory / "db.log";
    LogMessage("BerkeleyEnvironment::Open: LogDir=%s ErrorFile=%s\n", log_dir.string(),
               error_file.string());

    unsigned int env_flags = 0;
    if (g_options.GetBoolOption("-privdb", true)) env_flags |= DB_PRIVATE;

    m_dbenv->set_lg_dir(log_dir.string().c_str());
    m_dbenv->set_cachesize(0, 0x100000, 1);
    m_dbenv->set_lg_bsize(0x10000);
    m_dbenv->set_lg_max(0x100000);
    m_dbenv->set_lk_max_locks(40000);
    m_dbenv->set_lk_max_objects(40000);
    m_dbenv->set_errfile(fsbridge::OpenRegularCFile(error_file, "a"));
    {
        std::lock_guard<std::mutex> messages_lock(m_messages_mutex);
        m_library_messages.clear();
        m_message_count = 0;
        m_first_failure_cause.clear();
        m_first_file_cause.clear();
        m_write_refusal.clear();
        m_refused_write.clear();
    }
    m_write_out_failed = false;
    m_dbenv->set_app_private(this);
    m_dbenv->set_errcall(KeepLibraryMessage);
    m_dbenv->set_flags(DB_AUTO_COMMIT, 1);
    m_dbenv->set_flags(DB_TXN_WRITE_NOSYNC, 1);
    m_dbenv->log_set_config(DB_LOG_AUTO_REMOVE, 1);
    const int ret = m_dbenv->open(m_directory.c_str(),
                                  DB_CREATE | DB_INIT_LOCK | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN | DB_THREAD |
                                      DB_RECOVER | env_flags,
                                  0600);
    if (ret == 0) {
        {
            // What the recovery said of files it passed over is no cause of a later failure.
            std::lock_guard<std::mutex> messages_lock(m_messages_mutex);
            m_first_file_cause.clear();
        }
        m_is_open = true;
        m_is_mock = false;
        return true;
    }

    LogMessage("BerkeleyEnvironment::Open: Error %d opening database environment: %s\n", ret, DbEnv::strerror(ret));
    std::FILE* errfile = nullptr;
    m_dbenv->get_errfile(&errfile);
    const int ret2 = m_dbenv->close(0);
    if (ret2 != 0) {
        LogMessage("BerkeleyEnvironment::Open: Error %d closing failed database environment: %s\n", ret2,
                   DbEnv::strerror(ret2));
    }
    if (errfile != nullptr) std::fclose(errfile);
    ResetHandle();
    error = EnvironmentError(directory);
    if (const std::string cause = OpenFailureCause(ret); !cause.empty()) {
        // Recovery (or the set-up of a new environment) met the system's refusal: that is
        // what the user can mend, not a crash or another library version.
        error += UntranslatedText(tinyformat::composeText(" Cannot write in '%s': %s.", m_directory, cause));
        return false;
    }
    if (const std::string cause = FileCauseSince(0); !cause.empty()) {
        // A file that the library could not use (a foreign log file, a configuration it
        // cannot read): that is the cause, not a crash or another library version.
        error += UntranslatedText(" " + cause + ".");
        return false;
    }
    if (ret == DB_RUNRECOVERY) {
        error += UntranslatedText(" ");
        error += TranslateLiteral(
            "This error could occur if this wallet was not shutdown cleanly and was last loaded using a build with a "
            "newer version of Berkeley DB. If so, please use the software that last loaded this wallet");
    }
    if (HasLogFiles(log_dir)) {
        // Log files cannot be replayed across library versions.
        error += UntranslatedText(" ");
        error += TranslateLiteral(
            "The directory's \"database\" folder holds log files that need recovery; this program uses Berkeley DB "
            "5.3 and cannot recover log files written by Berkeley DB 4.8. Open the wallet once with the program that "
            "last used it and close that program cleanly, then try again.");
    }
    return false;
}

bool BerkeleyEnvironment::NoteLibraryMessage(const std::string& message)
{
    std::lock_guard<std::mutex> lock(m_messages_mutex);
    constexpr size_t KEPT_MESSAGES = 16;
    if (m_library_messages.size() == KEPT_MESSAGES) m_library_messages.erase(m_library_messages.begin());
    m_library_messages.push_back(message);
    ++m_message_count;
    if (m_first_file_cause.empty()) m_first_file_cause = FileCauseOf(message, DirectoryPath());
    // The buffer pool names the page it could not write right after the write's own
    // message. A refused write of the log is not followed so: the library hands its reason
    // back at once and undoes the transaction (a file it renamed, say), which it could no
    // longer do once stopped; a new log file it cannot give its full size it does without.
    const bool page_not_written = message.rfind("BDB3015 ", 0) == 0;
    bool stop = false;
    if (page_not_written && m_write_refusal.empty() && !m_refused_write.empty()) {
        m_write_refusal = m_refused_write;
        stop = true;
    }
    m_refused_write = RefusedWriteReason(message);
    if (!m_write_refusal.empty()) t_in_stopped_environment = true;
    return stop;
}

std::string BerkeleyEnvironment::WriteRefusal()
{
    std::lock_guard<std::mutex> lock(m_messages_mutex);
    return m_write_refusal;
}

std::string BerkeleyEnvironment::FileCauseSince(uint64_t mark)
{
    std::lock_guard<std::mutex> lock(m_messages_mutex);
    // The kept messages are the latest ones: the first of them has this number.
    const uint64_t first = m_message_count.load() - m_library_messages.size();
    for (size_t i = 0; i < m_library_messages.size(); ++i) {
        if (first + i < mark) continue;
        if (std::string cause = FileCauseOf(m_library_messages[i], DirectoryPath()); !cause.empty()) return cause;
    }
    return {};
}

std::string BerkeleyEnvironment::FailureCause(uint64_t mark, int ret)
{
    std::string cause = FileCauseSince(mark);
    std::lock_guard<std::mutex> lock(m_messages_mutex);
    // The environment stopped at a refused write: whatever fails after it fails for that.
    if (!m_write_refusal.empty()) cause = m_write_refusal;
    if (cause.empty() && ret == DB_RUNRECOVERY) {
        if (!m_first_failure_cause.empty()) return m_first_failure_cause;
        // The library gave up in a call that reports no failure of its own (a checkpoint
        // at the end of a batch): the file it could not use then is the cause.
        cause = m_first_file_cause;
    }
    if (cause.empty()) cause = LibraryErrorText(ret);
    if (m_first_failure_cause.empty()) m_first_failure_cause = cause;
    return cause;
}

std::string BerkeleyEnvironment::OpenFailureCause(int ret)
{
    // The system errors that a write can meet and a user can mend.
    static const int CAUSES[] = {ENOSPC, EDQUOT, EFBIG, EROFS, EACCES, EIO};
    std::lock_guard<std::mutex> lock(m_messages_mutex);
    // Its message may be gone from the latest ones by now.
    if (!m_write_refusal.empty()) return m_write_refusal;
    for (const int code : CAUSES) {
        const std::string text = compat::ErrorCodeText(code);
        if (ret == code) return text;
        for (const std::string& message : m_library_messages) {
            // The library ends such a message with the system's text.
            if (message.ends_with(text)) return text;
        }
    }
    return {};
}

void BerkeleyEnvironment::Close()
{
    std::lock_guard<std::recursive_mutex> lock(BerkeleyRegistryMutex());
    if (!m_is_open) return;
    m_is_open = false;

    for (auto& [name, db_ref] : m_databases) {
        BerkeleyDatabase& database = db_ref.get();
        assert(database.m_refcount <= 0);
        if (database.m_db) {
            database.m_db->close(0);
            database.m_db.reset();
        }
    }

    std::FILE* errfile = nullptr;
    m_dbenv->get_errfile(&errfile);
    const int ret = m_dbenv->close(0);
    if (ret != 0) {
        LogMessage("BerkeleyEnvironment::Close: Error %d closing database environment: %s\n", ret,
                   DbEnv::strerror(ret));
    }
    m_handle_spent = true;
    if (!m_is_mock) {
        // Removing opens every region file; one that became a FIFO since would hold it.
        if (const std::string special = SpecialFileReason(RegionFiles(DirectoryPath())); special.empty()) {
            DbEnv remover(static_cast<u_int32_t>(0));
            // It meets the mark of an environment that stopped at a refused write, and
            // says so: into the environment's error file, like the rest of its words.
            if (errfile != nullptr) remover.set_errfile(errfile);
            remover.remove(m_directory.c_str(), 0);
        } else {
            LogMessage("BerkeleyEnvironment::Close: %s; the region files are left\n", special);
        }
    }
    if (errfile != nullptr) std::fclose(errfile);
    if (!m_is_mock) ReleaseDirectoryLock(DirectoryPath(), ".walletlock");
}

void BerkeleyEnvironment::Flush(bool shutdown)
{
    const int64_t start = CurrentTimeMillis();
    LogWalletDb("BerkeleyEnvironment::Flush: [%s] Flush(%s)%s\n", m_directory, shutdown ? "true" : "false",
                m_is_open ? "" : " database not started");
    if (!m_is_open) return;

    std::lock_guard<std::recursive_mutex> lock(BerkeleyRegistryMutex());
    bool none_in_use = true;
    bool failed = false;
    for (auto& [name, db_ref] : m_databases) {
        BerkeleyDatabase& database = db_ref.get();
        const int refcount = database.m_refcount.load();
        if (refcount < 0) continue;
        LogWalletDb("BerkeleyEnvironment::Flush: Flushing %s (refcount = %d)...\n", name, refcount);
        if (refcount == 0) {
            CloseDatabaseHandle(name);
            LogWalletDb("BerkeleyEnvironment::Flush: %s checkpoint\n", name);
            if (!CheckpointFile(name)) failed = true;
            LogWalletDb("BerkeleyEnvironment::Flush: %s closed\n", name);
            database.m_refcount = -1;
        } else {
            none_in_use = false;
        }
    }
    LogWalletDb("BerkeleyEnvironment::Flush: Flush(%s)%s took %15dms\n", shutdown ? "true" : "false",
                m_is_open ? "" : " database not started", CurrentTimeMillis() - start);
    if (shutdown && none_in_use) {
        // Pages that could not be written out, now or by an earlier flush, are still in
        // the log: it stays for recovery.
        const bool keep_log = failed || m_write_out_failed;
        if (!keep_log) {
            char** list = nullptr;
            m_dbenv->log_archive(&list, DB_ARCH_REMOVE);
            if (list != nullptr) std::free(list);
        }
        const bool mock = m_is_mock;
        Close();
        if (!mock && !keep_log) fs::remove_all(DirectoryPath() / "database");
    }
}

void BerkeleyEnvironment::Reload()
{
    std::unique_lock<std::recursive_mutex> lock(BerkeleyRegistryMutex());
    m_refcount_changed.wait(lock, [this] {
        for (const auto& [name, db_ref] : m_databases) {
            if (db_ref.get().m_refcount > 0) return false;
        }
        return true;
    });
    std::vector<std::string> names;
    for (const auto& [name, db_ref] : m_databases) names.push_back(name);
    for (const std::string& name : names) CloseDatabaseHandle(name);
    Flush(true);
    ResetHandle();
    BilingualText ignored;
    Open(ignored);
}

void BerkeleyEnvironment::CloseDatabaseHandle(const std::string& file)
{
    std::lock_guard<std::recursive_mutex> lock(BerkeleyRegistryMutex());
    auto it = m_databases.find(file);
    assert(it != m_databases.end());
    BerkeleyDatabase& database = it->second.get();
    if (database.m_db) {
        // Closing writes the file's dirty pages out.
        const uint64_t mark = LibraryMessageMark();
        const int ret = database.m_db->close(0);
        if (ret != 0) {
            database.NoteWriteFailure(FailureCause(mark, ret));
            m_write_out_failed = true;
        }
        database.m_db.reset();
    }
}

bool BerkeleyEnvironment::CheckpointFile(const std::string& file, std::string* failure)
{
    // Nothing to write out before the environment was opened.
    if (!m_is_open) return true;
    const uint64_t mark = LibraryMessageMark();
    std::string cause = WriteRefusal();
    if (cause.empty()) {
        int ret = m_dbenv->txn_checkpoint(0, 0, 0);
        if (ret == 0 && !m_is_mock) ret = m_dbenv->lsn_reset(file.c_str(), 0);
        if (ret == 0) return true;
        LogMessage("BerkeleyEnvironment: Error %d writing out %s: %s\n", ret, file, DbEnv::strerror(ret));
        cause = FailureCause(mark, ret);
    } else {
        // Stopped at a refused write: the file stays as the log leaves it, for the next
        // open's recovery.
        LogMessage("BerkeleyEnvironment: %s is not written out: a write was refused (%s)\n", file, cause);
    }
    m_write_out_failed = true;
    if (failure != nullptr) *failure = cause;
    const auto it = m_databases.find(file);
    if (it != m_databases.end()) it->second.get().NoteWriteFailure(cause);
    return false;
}

DbTxn* BerkeleyEnvironment::BeginTxn()
{
    DbTxn* txn = nullptr;
    const int ret = m_dbenv->txn_begin(nullptr, &txn, DB_TXN_WRITE_NOSYNC);
    if (ret != 0 || txn == nullptr) return nullptr;
    return txn;
}

std::shared_ptr<BerkeleyEnvironment> LookupBerkeleyEnvironment(const fs::path& wallet_path,
                                                               std::string& database_filename)
{
    const fs::path directory = SplitWalletLocation(wallet_path, database_filename);
    std::lock_guard<std::recursive_mutex> lock(BerkeleyRegistryMutex());
    auto& registry = Registry();
    const std::string key = RegistryKey(directory);
    auto [it, inserted] = registry.try_emplace(key);
    if (!inserted) {
        if (auto env = it->second.lock()) return env;
        // The previous environment is gone (or going): make a fresh one under the same
        // entry, so no caller is ever handed nothing.
    }
    auto env = std::make_shared<BerkeleyEnvironment>(directory);
    it->second = env;
    return env;
}

void AddBerkeleyFilesInUse(FilesInUse& in_use)
{
    std::lock_guard<std::recursive_mutex> lock(BerkeleyRegistryMutex());
    for (const auto& [key, weak_env] : Registry()) {
        const std::shared_ptr<BerkeleyEnvironment> env = weak_env.lock();
        if (!env || env->IsMock()) continue;
        const fs::path directory = env->DirectoryPath();
        // A directory never opened is known by its path alone.
        const std::optional<compat::FileIdentity> place =
            env->m_directory_identity ? env->m_directory_identity : IdentityAt(directory);
        const auto add = [&](const std::string& name, bool is_prefix, const std::optional<compat::FileIdentity>& file,
                             bool data_file) {
            in_use.files.push_back({(directory / name).string(), place, name, is_prefix, file, data_file});
        };
        for (const char* name : ENVIRONMENT_FILES) add(name, false, IdentityAt(directory / name), false);
        for (const auto& [name, db_ref] : env->m_databases) add(name, false, db_ref.get().m_file_identity, true);
        // The region files of an environment that is not private to the process.
        add(REGION_FILE_PREFIX, true, std::nullopt, false);
        const std::optional<compat::FileIdentity> log_dir =
            env->m_log_directory_identity ? env->m_log_directory_identity : IdentityAt(directory / "database");
        if (log_dir) in_use.directories.push_back(*log_dir);
    }
}

bool IsBDBFile(const fs::path& path)
{
    boost::system::error_code ec;
    // Reading anything but a regular file (a FIFO) could wait forever.
    if (!fs::is_regular_file(path, ec) || ec) return false;
    uintmax_t size = fs::file_size(path, ec);
    if (ec) {
        LogMessage("%s: %s %s\n", "IsBDBFile", ec.message(), path.string());
        size = static_cast<uintmax_t>(-1);
    }
    if (size < 4096) return false;

    fsbridge::ifstream file{path, std::ios::binary};
    if (!file.is_open()) return false;
    file.seekg(12, std::ios::beg);
    unsigned char bytes[4] = {0, 0, 0, 0};
    file.read(reinterpret_cast<char*>(bytes), sizeof(bytes));
    if (!file) return false;
    const uint32_t magic = uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
                           (uint32_t{bytes[3]} << 24);
    // Btree magic, written little-endian or big-endian.
    return magic == 0x00053162 || magic == 0x62310500;
}

bool IsBDBWalletPath(const fs::path& path)
{
    std::string filename;
    const fs::path directory = SplitWalletLocation(path, filename);
    return IsBDBFile(directory / filename);
}

std::string LibraryErrorText(int ret)
{
    // The library's own codes that it gives no text: a checksum that fails on a page it
    // reads (a damaged file) is the one a user meets.
    constexpr int CHECKSUM_FAILURE = -30898;
    if (ret == CHECKSUM_FAILURE) {
        return tinyformat::composeText("a page of the file fails its checksum: the file is damaged (the library's "
                                       "result %d)",
                                       ret);
    }
    const std::string text = DbEnv::strerror(ret);
    if (text.find("Unknown error") == std::string::npos) return text;
    return tinyformat::composeText("a failure the library names by its number only, %d", ret);
}

std::string BerkeleyDBVersionText()
{
    return DbEnv::version(nullptr, nullptr, nullptr);
}

// ---- BerkeleyDatabase

BerkeleyDatabase::BerkeleyDatabase(std::shared_ptr<BerkeleyEnvironment> env, std::string filename)
    : m_env(std::move(env)), m_file_name(std::move(filename))
{
    std::lock_guard<std::recursive_mutex> lock(BerkeleyRegistryMutex());
    auto inserted = m_env->m_databases.emplace(m_file_name, std::ref(*this));
    assert(inserted.second);
    if (!m_env->IsMock()) m_file_identity = IdentityAt(m_env->DirectoryPath() / m_file_name);
}

BerkeleyDatabase::~BerkeleyDatabase()
{
    if (!m_env) return;
    std::lock_guard<std::recursive_mutex> lock(BerkeleyRegistryMutex());
    m_env->CloseDatabaseHandle(m_file_name);
    assert(!m_db);
    const size_t erased = m_env->m_databases.erase(m_file_name);
    assert(erased == 1);
    m_env->m_fileids.erase(m_file_name);
    // Dropping the last holder destroys the environment, which closes it.
    m_env.reset();
}

void BerkeleyDatabase::OpenFile()
{
    std::lock_guard<std::recursive_mutex> lock(BerkeleyRegistryMutex());
    BilingualText open_error;
    if (!m_env->Open(open_error)) throw std::runtime_error("BerkeleyDatabase: Failed to open database environment.");
    if (m_db) return;

    auto db = std::make_unique<Db>(m_env->m_dbenv.get(), 0);
    const bool mock = m_env->IsMock();
    if (mock) {
        const int ret = db->get_mpf()->set_flags(DB_MPOOL_NOFILE, 1);
        if (ret != 0) {
            db->close(0);
            throw std::runtime_error(tinyformat::composeText(
                "BerkeleyDatabase: Failed to configure for no temp file backing for database %s", m_file_name));
        }
    }
    // Owner-only: a wallet without encryption holds private keys in the clear.
    const uint64_t mark = m_env->LibraryMessageMark();
    const int ret = db->open(nullptr, mock ? nullptr : m_file_name.c_str(), mock ? m_file_name.c_str() : "main",
                             DB_BTREE, DB_CREATE | DB_THREAD, 0600);
    if (ret != 0) {
        // The file is opened for writing, and made when it is new: the system's reason
        // (a file-size limit, a file that may not be written, a library that gave up after
        // a failed write) is what the user needs.
        const std::string cause = m_env->FailureCause(mark, ret);
        db->close(0);
        if (!mock) NoteWriteFailure(cause);
        throw std::runtime_error(tinyformat::composeText("BerkeleyDatabase: Error %d, can't open database %s: %s", ret,
                                                         m_file_name, cause));
    }

    DatabaseFileId& fileid = m_env->m_fileids[m_file_name];
    std::memset(fileid.value, 0, sizeof(fileid.value));
    if (!mock) {
        const int r = db->get_mpf()->get_fileid(fileid.value);
        if (r != 0) {
            db->close(0);
            throw std::runtime_error(tinyformat::composeText(
                "BerkeleyDatabase: Can't open database %s (get_fileid failed with %d)", m_file_name, r));
        }
        for (const auto& [other_name, other_id] : m_env->m_fileids) {
            if (other_name != m_file_name && other_id == fileid) {
                db->close(0);
                throw std::runtime_error(tinyformat::composeText(
                    "BerkeleyDatabase: Can't open database %s (duplicates fileid %s from %s)", m_file_name,
                    EncodeHex(fileid.value, sizeof(fileid.value)), other_name));
            }
        }
        // The file that is open now, whatever path leads to it later.
        int fd = -1;
        compat::FileIdentity identity;
        if (db->fd(&fd) == 0 && compat::DescriptorIdentity(fd, identity)) m_file_identity = identity;
    }
    m_db = std::move(db);
}

void BerkeleyDatabase::AcquireRef()
{
    std::lock_guard<std::recursive_mutex> lock(BerkeleyRegistryMutex());
    if (m_refcount < 0) {
        m_refcount = 1;
    } else {
        ++m_refcount;
    }
}

void BerkeleyDatabase::ReleaseRef()
{
    std::lock_guard<std::recursive_mutex> lock(BerkeleyRegistryMutex());
    --m_refcount;
    if (m_env) m_env->m_refcount_changed.notify_all();
}

std::string BerkeleyDatabase::DatabaseFileName() const
{
    return (m_env->DirectoryPath() / m_file_name).string();
}

void BerkeleyDatabase::FlushToDisk()
{
    m_env->Flush(false);
}

void BerkeleyDatabase::CloseFile()
{
    m_env->Flush(true);
}

void BerkeleyDatabase::ReloadEnvironment()
{
    m_env->Reload();
}

std::unique_ptr<DatabaseBatch> BerkeleyDatabase::NewBatch(bool flush_on_close)
{
    return std::make_unique<BerkeleyBatch>(*this, false, flush_on_close);
}

namespace {

std::atomic<void (*)(const std::string&)> g_verifier_note_handler{nullptr};

// The pass inside an in-memory environment, whose files no child can read.
PassOutcome RunVerifierPassInEnv(BerkeleyEnvironment& env, const std::string& file, uint32_t flags, bool inside_env,
                                SerializeData* dump)
{
    WipingStringBuf buf;
    std::ostream out(&buf);
    std::ostream* dump_out = dump != nullptr ? &out : nullptr;
    PassOutcome outcome;
    if (inside_env) {
        Db verifier(env.m_dbenv.get(), 0);
        outcome.result = verifier.verify(file.c_str(), nullptr, dump_out, flags);
    } else {
        Db verifier(nullptr, DB_CXX_NO_EXCEPTIONS);
        std::FILE* errfile = nullptr;
        env.m_dbenv->get_errfile(&errfile);
        verifier.set_errfile(errfile);
        outcome.result = verifier.verify((env.DirectoryPath() / file).string().c_str(), nullptr, dump_out, flags);
    }
    if (dump != nullptr) *dump = std::move(buf.m_data);
    return outcome;
}

} // namespace

void SetVerifierNoteHandler(void (*handler)(const std::string& note))
{
    g_verifier_note_handler.store(handler);
}

PassOutcome RunVerifierPassOver(BerkeleyEnvironment& env, const std::string& file, uint32_t flags, bool inside_env,
                                SerializeData* dump, const VerifierBounds& bounds, int interrupt_fd)
{
    // A mock environment has no files for a child to read.
    if (env.IsMock()) return RunVerifierPassInEnv(env, file, flags, inside_env, dump);
    VerifierPass pass;
    pass.directory = env.DirectoryPath().string();
    pass.file = file;
    pass.flags = flags;
    pass.inside_env = inside_env;
    env.m_dbenv->get_errfile(&pass.errfile);
    PassOutcome outcome = RunVerifierPass(pass, dump, bounds, interrupt_fd);
    if (outcome.end != PassEnd::NOT_RUN) return outcome;
    const std::string note =
        tinyformat::composeText("Warning: the library's verifier ran over %s in this process, without the bounds of a "
                                "child process: %s.",
                                (env.DirectoryPath() / file).string(), outcome.not_run);
    LogMessage("%s\n", note);
    if (const auto handler = g_verifier_note_handler.load()) handler(note);
    return RunVerifierPassHere(pass, dump, bounds, interrupt_fd);
}

BilingualText CheckFailureText(const fs::path& file_path, const PassOutcome& outcome)
{
    if (outcome.end == PassEnd::NO_TEMPORARY_FILE || outcome.end == PassEnd::NOT_RUN) {
        // Nothing is known of the file then.
        return tinyformat::composeText(TranslateLiteral("The library could not check %s: its check %s."), file_path,
                                       PassEndText(outcome));
    }
    if (outcome.end == PassEnd::RETURNED) {
        return tinyformat::composeText(
            TranslateLiteral("%s corrupt. Try using the wallet tool tolvamere-wallet to salvage or restoring a backup."),
            file_path);
    }
    return tinyformat::composeText(
        TranslateLiteral("%s corrupt. The library could not finish checking it: its check %s. Try using the wallet "
                         "tool tolvamere-wallet to salvage or restoring a backup."),
        file_path, PassEndText(outcome));
}

bool BerkeleyDatabase::VerifyFile(BilingualText& error)
{
    const fs::path file_path = m_env->DirectoryPath() / m_file_name;
    LogMessage("Using BerkeleyDB version %s\n", BerkeleyDBVersionText());
    LogMessage("Using wallet %s\n", file_path.string());
    if (!m_env->Open(error)) return false;

    boost::system::error_code ec;
    if (fs::exists(file_path, ec)) {
        assert(m_refcount == 0);
        // The library's check of a damaged file may crash, spin or take all memory: it
        // runs where it can be stopped, so that this process and its other wallets live on.
        const PassOutcome outcome = RunVerifierPassOver(*m_env, m_file_name, 0, true, nullptr, VerifierBounds{});
        if (outcome.end == PassEnd::RETURNED && outcome.result == 0) return true;
        error = CheckFailureText(file_path, outcome);
        return false;
    }
    return true;
}

bool BerkeleyDatabase::WriteOutFile() const
{
    m_env->CloseDatabaseHandle(m_file_name);
    return m_env->CheckpointFile(m_file_name);
}

bool BerkeleyDatabase::FlushIfIdle()
{
    std::unique_lock<std::recursive_mutex> lock(BerkeleyRegistryMutex(), std::try_to_lock);
    if (!lock.owns_lock()) return false;
    for (const auto& [name, db_ref] : m_env->m_databases) {
        if (db_ref.get().m_refcount > 0) return false;
    }
    if (m_refcount < 0) return false;
    LogWalletDb("Flushing %s\n", m_file_name);
    const int64_t start = CurrentTimeMillis();
    WriteOutFile();
    m_refcount = -1;
    LogWalletDb("Flushed %s %dms\n", m_file_name, CurrentTimeMillis() - start);
    return true;
}

bool BerkeleyDatabase::Rewrite(const char* skip_prefix)
{
    // The file is replaced outside the library, whose buffer pool must not outlive the
    // swap: wait until no batch of the whole environment is open, and keep it so.
    std::unique_lock<std::recursive_mutex> lock(BerkeleyRegistryMutex(), std::defer_lock);
    while (true) {
        lock.lock();
        bool in_use = false;
        for (const auto& [name, db_ref] : m_env->m_databases) {
            if (db_ref.get().m_refcount > 0) in_use = true;
        }
        if (!in_use) break;
        lock.unlock();
        SleepWithoutInterruption(100 * 1000);
    }
    if (m_env->IsMock()) {
        LogMessage("BerkeleyBatch::Rewrite: the in-memory database has no file to rewrite\n");
        return false;
    }
    BilingualText open_error;
    if (!m_env->Open(open_error)) {
        LogMessage("BerkeleyBatch::Rewrite: Failed to rewrite database file %s\n", m_file_name);
        return false;
    }

    // A file not written out keeps its log, which must never outlive a swap of the file.
    if (!WriteOutFile()) {
        m_refcount = -1;
        LogMessage("BerkeleyBatch::Rewrite: Failed to rewrite database file %s: %s\n", m_file_name, WriteFailure());
        return false;
    }
    m_refcount = -1;

    LogMessage("BerkeleyBatch::Rewrite: Rewriting %s...\n", m_file_name);
    const std::string copy_name = m_file_name + ".rewrite";
    const fs::path directory = m_env->DirectoryPath();
    const fs::path copy_path = directory / copy_name;
    const size_t prefix_len = skip_prefix ? std::strlen(skip_prefix) : 0;

    bool success = true;
    {
        // A copy left by an earlier failed run would bring back records erased since.
        boost::system::error_code ec;
        fs::remove(copy_path, ec);
        if (ec) {
            LogMessage("BerkeleyBatch::Rewrite: Can't remove stale copy %s: %s\n", copy_name, ec.message());
            success = false;
        }
    }

    if (success) {
        BerkeleyBatch batch(*this, true, true);
        // The copy gets a buffer pool of its own: new pages must not be cut from buffers
        // that held the old file's pages (with the records this rewrite drops, or the
        // plain keys an encryption just replaced) in their free space.
        auto copy = std::make_unique<Db>(nullptr, DB_CXX_NO_EXCEPTIONS);
        int ret = copy->open(nullptr, copy_path.string().c_str(), "main", DB_BTREE, DB_CREATE | DB_EXCL, 0600);
        if (ret != 0) {
            LogMessage("BerkeleyBatch::Rewrite: Can't create database file %s\n", copy_name);
            success = false;
        }
        if (success && !batch.OpenCursor()) success = false;
        if (success) {
            const CDataStream version_key = VersionKey();
            while (true) {
                CDataStream key = MakeRecordStream();
                CDataStream value = MakeRecordStream();
                bool complete = false;
                if (!batch.ReadAtCursor(key, value, complete)) {
                    if (!complete) success = false;
                    break;
                }
                if (prefix_len > 0) {
                    const size_t n = std::min(prefix_len, key.size());
                    if (std::memcmp(key.data(), skip_prefix, n) == 0) continue;
                }
                if (key.size() >= version_key.size() &&
                    std::memcmp(key.data(), version_key.data(), version_key.size()) == 0) {
                    value = VersionValue();
                }
                WipingDbt dkey(key.data(), key.size());
                WipingDbt dvalue(value.data(), value.size());
                ret = copy->put(nullptr, dkey, dvalue, DB_NOOVERWRITE);
                // Nothing but a duplicate may be skipped: any other failure would lose a record.
                if (ret != 0 && ret != DB_KEYEXIST) {
                    success = false;
                    break;
                }
            }
            batch.ReleaseCursor();
        }
        if (success) {
            batch.CloseBatch();
            m_env->CloseDatabaseHandle(m_file_name);
            if (copy->close(0) != 0) success = false;
        } else {
            copy->close(0);
        }
        copy.reset();
    }

    if (success) {
        // Shut the environment down cleanly, then replace the file in one step: a crash
        // at any moment leaves either the old or the new file under the wallet's name,
        // and no log that refers to the other. The copy never was in the environment.
        m_env->Flush(true);
        if (m_env->IsInitialized()) {
            success = false;
        } else if (!compat::RenameReplacing(copy_path.string(), (directory / m_file_name).string())) {
            success = false;
        } else {
            m_file_identity = IdentityAt(directory / m_file_name);
        }
        BilingualText ignored;
        m_env->Open(ignored);
    }
    m_refcount = 0;
    if (!success) {
        LogMessage("BerkeleyBatch::Rewrite: Failed to rewrite database file %s\n", copy_name);
        return false;
    }
    return true;
}

bool BerkeleyDatabase::Backup(const std::string& dest, std::string& reason) const
{
    std::unique_lock<std::recursive_mutex> lock(BerkeleyRegistryMutex(), std::defer_lock);
    while (true) {
        lock.lock();
        if (m_refcount <= 0) break;
        lock.unlock();
        SleepWithoutInterruption(100 * 1000);
    }
    const fs::path source = m_env->DirectoryPath() / m_file_name;
    fs::path target;
    if (!ResolveBackupTarget(source, dest, target, reason)) return false;
    // A file not written out lacks what only the log holds: copying it would be no backup.
    if (!WriteOutFile()) {
        reason = tinyformat::composeText("Cannot write out '%s': %s", source.string(), WriteFailure());
        LogMessage("error copying %s to %s - %s\n", m_file_name, target.string(), reason);
        return false;
    }
    // The file is copied by its path: it must still be the one this database has open.
    const std::optional<compat::FileIdentity> at_source = IdentityAt(source);
    if (!at_source || (m_file_identity && !(*at_source == *m_file_identity))) {
        reason = tinyformat::composeText("The wallet's data file is no longer at '%s'", source.string());
        LogMessage("error copying %s to %s - %s\n", m_file_name, target.string(), reason);
        return false;
    }
    const bool copied = WriteBackupFile(target, [&](const fs::path& copy, std::string& error) {
        try {
            fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
            // copy_file may hand the source's permissions to the copy: the copy stays
            // the owner's alone.
            fs::permissions(copy, fs::owner_read | fs::owner_write);
            return true;
        } catch (const fs::filesystem_error& e) {
            error = tinyformat::composeText("Cannot copy '%s' to '%s': %s", source.string(), target.string(),
                                            e.code().message());
            return false;
        }
    }, reason);
    if (copied) {
        LogMessage("copied %s to %s\n", m_file_name, target.string());
    } else {
        LogMessage("error copying %s to %s - %s\n", m_file_name, target.string(), reason);
    }
    return copied;
}

// ---- BerkeleyBatch

BerkeleyBatch::BerkeleyBatch(BerkeleyDatabase& database, bool read_only, bool flush_on_close)
    : m_read_only(read_only), m_flush_on_close(flush_on_close), m_env(*database.m_env), m_database(database)
{
    database.AcquireRef();
    try {
        database.OpenFile();
    } catch (...) {
        // Give the use back, or backups and reloads would wait for a batch that never was.
        database.ReleaseRef();
        throw;
    }
    m_handle = database.m_db.get();
    m_file_name = database.m_file_name;

    if (!KeyExists(VersionKey())) {
        const bool read_only_before = m_read_only;
        m_read_only = false;
        WriteKey(VersionKey(), VersionValue(), true);
        m_read_only = read_only_before;
    }
}

BerkeleyBatch::~BerkeleyBatch()
{
    CloseBatch();
    m_database.ReleaseRef();
}

bool BerkeleyBatch::ReadKey(CDataStream&& key, CDataStream& value)
{
    if (m_handle == nullptr) return false;
    WipingDbt dkey(key.data(), key.size());
    WipingDbt dvalue;
    const uint64_t mark = m_env.LibraryMessageMark();
    const int ret = m_handle->get(m_txn, dkey, dvalue, 0);
    if (ret == 0 && dvalue.data() != nullptr) {
        value.write(dvalue.data(), dvalue.size());
        return true;
    }
    // A library that gave up after a failed write refuses reads too, for that write's cause.
    if (ret == DB_RUNRECOVERY) m_database.NoteWriteFailure(m_env.FailureCause(mark, ret));
    return false;
}

bool BerkeleyBatch::WriteKey(CDataStream&& key, CDataStream&& value, bool overwrite)
{
    if (m_handle == nullptr) return false;
    if (m_read_only) {
        assert(!"Write called on database in read-only mode");
    }
    WipingDbt dkey(key.data(), key.size());
    WipingDbt dvalue(value.data(), value.size());
    const uint64_t mark = m_env.LibraryMessageMark();
    const int ret = m_handle->put(m_txn, dkey, dvalue, overwrite ? 0 : DB_NOOVERWRITE);
    if (ret != 0 && ret != DB_KEYEXIST) m_database.NoteWriteFailure(m_env.FailureCause(mark, ret));
    return ret == 0;
}

bool BerkeleyBatch::EraseKey(CDataStream&& key)
{
    if (m_handle == nullptr) return false;
    if (m_read_only) {
        assert(!"Erase called on database in read-only mode");
    }
    WipingDbt dkey(key.data(), key.size());
    const uint64_t mark = m_env.LibraryMessageMark();
    const int ret = m_handle->del(m_txn, dkey, 0);
    if (ret != 0 && ret != DB_NOTFOUND) m_database.NoteWriteFailure(m_env.FailureCause(mark, ret));
    return ret == 0 || ret == DB_NOTFOUND;
}

bool BerkeleyBatch::KeyExists(CDataStream&& key)
{
    if (m_handle == nullptr) return false;
    WipingDbt dkey(key.data(), key.size());
    const int ret = m_handle->exists(m_txn, dkey, 0);
    return ret == 0;
}

void BerkeleyBatch::FlushBatch()
{
    if (m_txn != nullptr) return;
    unsigned int kbytes = 0;
    unsigned int minutes = 0;
    if (m_read_only) {
        kbytes = static_cast<unsigned int>(g_options.GetIntOption("-dblogsize", 100) * 1024);
        minutes = 1;
    }
    if (m_env.m_dbenv) m_env.m_dbenv->txn_checkpoint(kbytes, minutes, 0);
}

void BerkeleyBatch::CloseBatch()
{
    if (m_handle == nullptr) return;
    // A cursor of the transaction must be closed before the transaction ends.
    ReleaseCursor();
    if (m_txn != nullptr) m_txn->abort();
    m_txn = nullptr;
    m_handle = nullptr;
    if (m_flush_on_close) FlushBatch();
}

bool BerkeleyBatch::OpenCursor()
{
    assert(!m_cursor);
    if (m_handle == nullptr) return false;
    // Inside a transaction the cursor must be part of it, or it would wait for the
    // transaction's own locks.
    const int ret = m_handle->cursor(m_txn, &m_cursor, 0);
    if (ret != 0) {
        m_cursor = nullptr;
        return false;
    }
    m_cursor_in_txn = m_txn != nullptr;
    return true;
}

bool BerkeleyBatch::ReadAtCursor(CDataStream& key, CDataStream& value, bool& complete)
{
    complete = false;
    if (m_cursor == nullptr) return false;
    WipingDbt dkey;
    WipingDbt dvalue;
    const int ret = m_cursor->get(dkey, dvalue, DB_NEXT);
    if (ret == DB_NOTFOUND) {
        complete = true;
        return false;
    }
    if (ret != 0 || dkey.data() == nullptr || dvalue.data() == nullptr) return false;
    key.SetType(STREAM_DISK);
    key.clear();
    key.write(dkey.data(), dkey.size());
    value.SetType(STREAM_DISK);
    value.clear();
    value.write(dvalue.data(), dvalue.size());
    return true;
}

void BerkeleyBatch::ReleaseCursor()
{
    if (m_cursor != nullptr) {
        m_cursor->close();
        m_cursor = nullptr;
    }
    m_cursor_in_txn = false;
}

bool BerkeleyBatch::BeginTransaction()
{
    if (m_handle == nullptr || m_txn != nullptr) return false;
    DbTxn* txn = m_env.BeginTxn();
    if (txn == nullptr) return false;
    m_txn = txn;
    return true;
}

bool BerkeleyBatch::CommitTransaction()
{
    if (m_handle == nullptr || m_txn == nullptr) return false;
    if (m_cursor_in_txn) ReleaseCursor();
    const uint64_t mark = m_env.LibraryMessageMark();
    const int ret = m_txn->commit(0);
    m_txn = nullptr;
    if (ret != 0) m_database.NoteWriteFailure(m_env.FailureCause(mark, ret));
    return ret == 0;
}

bool BerkeleyBatch::AbortTransaction()
{
    if (m_handle == nullptr || m_txn == nullptr) return false;
    if (m_cursor_in_txn) ReleaseCursor();
    const int ret = m_txn->abort();
    m_txn = nullptr;
    return ret == 0;
}

// ---- Loading

std::unique_ptr<BerkeleyDatabase> LoadBerkeleyDatabase(const fs::path& path, const DbOpenOptions& options,
                                                       DbOpenStatus& status, BilingualText& error)
{
    if (!CheckWalletDataFile(path, options, error)) {
        status = DbOpenStatus::BAD_PATH;
        return nullptr;
    }
    std::unique_ptr<BerkeleyDatabase> db;
    {
        std::lock_guard<std::recursive_mutex> lock(BerkeleyRegistryMutex());
        std::string data_filename;
        std::shared_ptr<BerkeleyEnvironment> env = LookupBerkeleyEnvironment(path, data_filename);
        const fs::path data_file = env->DirectoryPath() / data_filename;
        // Also the same file in another environment: a hard link, a link, a bind mount.
        std::optional<std::string> loaded = LoadedDataFile(data_file);
        if (env->m_databases.count(data_filename)) loaded = data_file.string();
        if (loaded) {
            error = AlreadyLoadedError(*loaded);
            status = DbOpenStatus::IN_USE;
            return nullptr;
        }
        db = std::make_unique<BerkeleyDatabase>(std::move(env), std::move(data_filename));
    }
    if (options.verify_on_open && !db->VerifyFile(error)) {
        status = DbOpenStatus::VERIFY_FAILED;
        return nullptr;
    }
    status = DbOpenStatus::OK;
    return db;
}

std::unique_ptr<BerkeleyDatabase> NewMockWalletDatabase()
{
    return std::make_unique<BerkeleyDatabase>(BerkeleyEnvironment::MakeMock(), "");
}
