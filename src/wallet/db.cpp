/*
 * Decides which file a wallet path means and whether it may be opened, created or written as a
 * backup, then hands the path to the Berkeley DB or SQLite loader. Opening by name first resolves
 * the name to one place, then goes through the open by path: file type check, search among the
 * open databases, format detection, options, loader. Open files are recognised by identity or by
 * directory and name, gathered from both backends, and the backup checks and side file checks use
 * the same comparison. Refusals come back as a status or a reason text. The idle flush at the end
 * works on counters kept in each database object and is independent of the rest.
 */
#include <wallet/db.h>

#include <compat/platform.h>
#include <logging.h>
#include <random.h>
#include <tinyformat.h>
#include <util/system.h>
#include <util/time.h>
#include <wallet/bdb.h>
#include <wallet/sqlite.h>
#include <wallet/walletutil.h>

#include <atomic>

std::unique_ptr<WalletDatabase> NewDummyWalletDatabase()
{
    return std::make_unique<DummyDatabase>();
}

// The file test follows links, and a path where nothing exists yet takes the directory branch. So
// an existing file "/w/old.dat" gives "/w" and "old.dat", while "/w/new" gives "/w/new" and
// "wallet.dat" whether or not that directory is there.
fs::path SplitWalletLocation(const fs::path& wallet_path, std::string& database_filename)
{
    if (fs::is_regular_file(wallet_path)) {
        database_filename = (wallet_path.filename()).string();
        return wallet_path.parent_path();
    }
    database_filename = "wallet.dat";
    return wallet_path;
}

BilingualText AlreadyLoadedError(const fs::path& data_file)
{
    return UntranslatedText(tinyformat::composeText("Refusing to load database. Data file '%s' is already loaded.",
                                                    data_file.string()));
}

namespace {

// The checks run from general to strict, and the first that fails supplies the text. With written
// false only the kind of file matters; with written true the path must also be no link, no loaded
// data file and no file with a second name.
std::string SideFileReason(const fs::path& path, bool written)
{
    const compat::FileKind kind = compat::InspectFile(path.string());
    if (kind == compat::FileKind::DIRECTORY || kind == compat::FileKind::OTHER) {
        return tinyformat::composeText("'%s' is not a regular file", path.string());
    }
    // A link loop, say: the library would stumble over it later with a bare message.
    if (kind == compat::FileKind::UNKNOWN) {
        return tinyformat::composeText("Cannot access '%s': %s", path.string(),
                                       compat::ErrorCodeText(compat::LastErrorCode()));
    }
    // A file the library merely opens may be a link or be missing; the remaining checks concern
    // files whose contents would be overwritten.
    if (!written) return {};
    boost::system::error_code ec;
    // Tested on the link itself and before the missing case, so that a link whose target does not
    // exist is refused too: writing through it would create a file somewhere else.
    if (fs::symlink_status(path, ec).type() == fs::symlink_file) {
        return tinyformat::composeText("'%s' is a symbolic link", path.string());
    }
    if (kind == compat::FileKind::MISSING) return {};
    // Comes before the hard link count so that a clash with an open wallet is reported with that
    // wallet's path and not just as a file with several names.
    if (const std::optional<std::string> loaded = LoadedDataFile(path)) {
        return tinyformat::composeText("'%s' is the data file '%s' of a loaded wallet", path.string(), *loaded);
    }
    // The count is meaningful only when ec is clear, hence the error test first. An ordinary file
    // has a count of 1; one additional hard link makes it 2 and the file is refused, since writing
    // here would change it under its other name as well.
    const uintmax_t names = fs::hard_link_count(path, ec);
    if (ec) {
        return tinyformat::composeText("Cannot access '%s': %s", path.string(), ec.message());
    }
    if (names != 1) return tinyformat::composeText("'%s' is a file with other names (hard links)", path.string());
    return {};
}

std::string SideFilesReason(const std::vector<fs::path>& paths, bool written)
{
    for (const fs::path& path : paths) {
        if (std::string reason = SideFileReason(path, written); !reason.empty()) return reason;
    }
    return {};
}

} // namespace

std::string SpecialFileReason(const std::vector<fs::path>& paths)
{
    return SideFilesReason(paths, false);
}

std::string WrittenSideFileReason(const std::vector<fs::path>& paths)
{
    return SideFilesReason(paths, true);
}

std::string CreateDirectoriesReason(const fs::path& directory)
{
    // Turns the exception into a text so that callers need no handler. The exception's own path is
    // preferred because it can be a parent of the requested directory; the requested one stands in
    // when the exception carries none.
    try {
        CreateDirectoriesTolerant(directory);
    } catch (const fs::filesystem_error& e) {
        return tinyformat::composeText("Cannot create directory '%s': %s",
                                       (e.path1().empty() ? directory : e.path1()).string(), e.code().message());
    }
    return {};
}

// Directories and special files have an identity here too, not just regular files. A path that
// cannot be inspected gives the same empty result as a missing one, so an empty result does not
// prove that the place is free.
std::optional<compat::FileIdentity> IdentityAt(const fs::path& path)
{
    compat::FileIdentity identity;
    const compat::FileKind kind = compat::InspectFile(path.string(), &identity);
    if (kind == compat::FileKind::MISSING || kind == compat::FileKind::UNKNOWN) return std::nullopt;
    return identity;
}

namespace {

// Where a path leads now: the directory it is in and its name there, and the file itself
// when it exists.
struct FilePlace {
    // Empty when the parent is not an existing directory; such a place can match by file identity
    // alone.
    std::optional<compat::FileIdentity> directory;
    std::string name;
    std::optional<compat::FileIdentity> file;
};

FilePlace PlaceOf(const fs::path& path)
{
    FilePlace place;
    fs::path absolute = fs::absolute(path);
    // The directory as the system finds it, also through a ".." after one that does not
    // exist; the name stays, so that a link is the link's own place.
    if (absolute.filename() == "." || absolute.filename() == "..") absolute = fsbridge::ResolvedPath(absolute);
    // Taken after the step above, because "." or ".." as a name would never equal the name a
    // database recorded for its file.
    place.name = absolute.filename().string();
    compat::FileIdentity directory;
    if (compat::InspectFile(fsbridge::ResolvedPath(absolute.parent_path()).string(), &directory) ==
        compat::FileKind::DIRECTORY) {
        place.directory = directory;
    }
    // Identity follows links while the name does not, so for a link the place holds the link's own
    // name together with the file it leads to. Either one is enough for a match.
    place.file = IdentityAt(absolute);
    return place;
}

// Two independent ways to match: the same existing file, wherever it is reached from, or the same
// directory and name, which also covers files not created yet. As a prefix, "log." matches
// "log.0000000001"; as a full name, "wallet.dat" does not match "wallet.dat.bak".
bool Uses(const FileInUse& used, const FilePlace& place)
{
    if (used.file && place.file && *used.file == *place.file) return true;
    if (!used.directory || !place.directory || !(*used.directory == *place.directory)) return false;
    return used.name_is_prefix ? place.name.rfind(used.name, 0) == 0 : place.name == used.name;
}

// Built afresh on each call, so the answer reflects the databases open at that moment and should
// not be kept across an open or a close.
FilesInUse CollectFilesInUse()
{
    FilesInUse in_use;
    AddBerkeleyFilesInUse(in_use);
    AddSQLiteFilesInUse(in_use);
    return in_use;
}

// The path of what an open database of this process uses at the place, or will: a
// backup moved over it would replace the file under the library's feet.
std::optional<std::string> UserOf(const FilePlace& place)
{
    const FilesInUse in_use = CollectFilesInUse();
    for (const FileInUse& used : in_use.files) {
        if (Uses(used, place)) return used.path;
    }
    // Here the place is taken by a library directory and not by a known file, so the result is an
    // empty string: still a hit, but without a path. Callers must test the optional and not the
    // text. Both an entry directly in such a directory and the directory itself count.
    for (const compat::FileIdentity& directory : in_use.directories) {
        if ((place.directory && *place.directory == directory) || (place.file && *place.file == directory)) {
            return std::string();
        }
    }
    return std::nullopt;
}

} // namespace

// Only entries marked as data files are considered, so a lock or log of an open database gives no
// result here, whereas UserOf reports those too.
std::optional<std::string> LoadedDataFile(const fs::path& data_file)
{
    const FilePlace place = PlaceOf(data_file);
    for (const FileInUse& used : CollectFilesInUse().files) {
        if (used.data_file && Uses(used, place)) return used.path;
    }
    return std::nullopt;
}

// The target is assigned before the checks are finished, so its value may be used only when the
// result is true. Each failing path sets the reason and writes one log line.
bool ResolveBackupTarget(const fs::path& source, const std::string& destination, fs::path& target,
                         std::string& reason)
{
    const auto refuse = [&](const std::string& why) {
        reason = why;
        LogMessage("cannot backup to %s: %s\n", destination, why);
        return false;
    };
    const std::optional<fs::path> destination_path = fsbridge::ExternalPath(destination);
    if (!destination_path) return refuse("the destination contains a null character");
    target = *destination_path;
    try {
        // With source "/w/wallet.dat" and an existing directory "/b" as destination, the target
        // becomes "/b/wallet.dat", and the checks below apply to that path.
        if (fs::is_directory(target)) {
            target /= source.filename();
        } else if (destination.empty() || destination.back() == '/') {
            LogMessage("backup destination %s is not a directory\n", destination);
            reason = tinyformat::composeText("'%s' is not a directory", destination);
            return false;
        }
        const std::string in_use = tinyformat::composeText("'%s' is in use by a loaded wallet", target.string());
        // Compared as files and places, so that links, other spellings and moved
        // directories of the source count too.
        if (const std::optional<std::string> user = UserOf(PlaceOf(target))) {
            // Backing up onto the source itself gets its own log line, but the caller sees the
            // same reason as for any other file in use. The empty path that stands for a library
            // directory differs from the source and so takes the general refusal.
            if (*user != source.string()) return refuse(in_use);
            LogMessage("cannot backup to wallet source file %s\n", target.string());
            reason = in_use;
            return false;
        }
        // Still possible after the directory case above: "/b/wallet.dat" may itself be a
        // directory, which a file cannot be moved over.
        if (compat::InspectFile(target.string()) == compat::FileKind::DIRECTORY) {
            return refuse(tinyformat::composeText("'%s' is a directory", target.string()));
        }
    } catch (const fs::filesystem_error& e) {
        LogMessage("error checking backup destination %s - %s\n", destination, fsbridge::FilesystemErrorMessage(e));
        reason = tinyformat::composeText("Cannot access '%s': %s", destination, e.code().message());
        return false;
    }
    return true;
}

// The copy passes through three stages: created empty, filled by write_copy, renamed over target.
// Target is touched only by the last, and a failure after creation removes the copy.
bool WriteBackupFile(const fs::path& target,
                     const std::function<bool(const fs::path& copy, std::string& error)>& write_copy,
                     std::string& reason)
{
    // Reads the system's last error, so it has to be called directly after the call that failed,
    // before anything else can change that code.
    const auto cannot_write = [&] {
        reason = tinyformat::composeText("Cannot write '%s': %s", target.string(),
                                         compat::ErrorCodeText(compat::LastErrorCode()));
        return false;
    };
    // Placed in the target's own directory so that the final rename stays within one file system.
    // A target "/b/wallet.dat" gives, for instance, "/b/wallet.dat.tmp48213".
    const fs::path copy = target.string() + ".tmp" + std::to_string(GetUniformRandom(1000000));
    std::FILE* file = compat::CreateOwnerOnlyFile(copy.string());
    if (file == nullptr) return cannot_write();
    // The file is made just to fix its permissions before any wallet data goes in; write_copy
    // receives the path and opens it by itself.
    std::fclose(file);
    bool written = write_copy(copy, reason);
    if (written && !compat::RenameReplacing(copy.string(), target.string())) written = cannot_write();
    if (!written) {
        // The non-throwing removal keeps the reason already set as the result, even if the copy
        // cannot be deleted.
        boost::system::error_code ignored;
        fs::remove(copy, ignored);
    }
    return written;
}

namespace {

// Returns a null pointer so that a caller can set status and error and leave in a single return
// statement.
std::unique_ptr<WalletDatabase> Fail(DbOpenStatus& status, BilingualText& error, DbOpenStatus code,
                                     const std::string& message)
{
    status = code;
    error = UntranslatedText(message);
    return nullptr;
}

// Whether the data file of an existing wallet path is there but cannot be opened for
// reading; the reason names the file and the system's cause.
bool DataFileUnreadable(const fs::path& wallet_path, std::string& reason)
{
    std::string filename;
    const fs::path directory = SplitWalletLocation(wallet_path, filename);
    const fs::path file = directory / filename;
    boost::system::error_code ec;
    // A missing file is not an unreadable one: false here lets the caller go on to report a
    // missing format or to create a database.
    if (!fs::is_regular_file(file, ec)) return false;
    // Opening the file is the test itself, so the answer and the error code come from the system
    // and not from an interpretation of permission bits.
    std::FILE* handle = compat::OpenFile(file.string(), "rb");
    if (handle != nullptr) {
        std::fclose(handle);
        return false;
    }
    reason = tinyformat::composeText("Cannot read '%s': %s", file.string(),
                                     compat::ErrorCodeText(compat::LastErrorCode()));
    return true;
}

} // namespace

bool CheckWalletDataFile(const fs::path& wallet_path, const DbOpenOptions& options, BilingualText& error)
{
    const char* verb = options.must_create ? "create" : "load";
    const auto inaccessible = [&](const fs::path& path, const boost::system::error_code& ec) {
        error = UntranslatedText(tinyformat::composeText("Failed to %s database path '%s'. Cannot access '%s': %s",
                                                         verb, wallet_path.string(), path.string(), ec.message()));
        return false;
    };
    boost::system::error_code ec;
    // Links are followed, so a link to nothing counts as not found and passes, as does any path
    // where a wallet could still be created. The type is compared before ec is looked at, because
    // ec can be set for a missing path too.
    const fs::file_type type = fs::status(wallet_path, ec).type();
    if (type == fs::file_not_found || type == fs::regular_file) return true;
    if (type == fs::status_error) return inaccessible(wallet_path, ec);
    if (type != fs::directory_file) {
        error = UntranslatedText(tinyformat::composeText(
            "Failed to %s database path '%s'. It is neither a directory nor a regular file.", verb,
            wallet_path.string()));
        return false;
    }
    const fs::path data_file = wallet_path / "wallet.dat";
    const fs::file_type data_type = fs::status(data_file, ec).type();
    if (data_type == fs::file_not_found || data_type == fs::regular_file) return true;
    if (data_type == fs::status_error) return inaccessible(data_file, ec);
    error = UntranslatedText(tinyformat::composeText(
        "Failed to %s database path '%s'. Its data file '%s' is not a regular file.", verb, wallet_path.string(),
        data_file.string()));
    return false;
}

std::unique_ptr<WalletDatabase> OpenWalletDatabase(const fs::path& path, const DbOpenOptions& options,
                                                   DbOpenStatus& status, BilingualText& error)
{
    const std::string path_text = path.string();
    boost::system::error_code ec;
    // Looks at the link and not its target, so a link counts as existing even when it leads
    // nowhere.
    const fs::file_type type = fs::symlink_status(path, ec).type();
    if (type == fs::status_error) {
        // The system's reason alone: the path is named once.
        return Fail(status, error, DbOpenStatus::BAD_PATH,
                    tinyformat::composeText("Failed to access database path '%s': %s", path_text, ec.message()));
    }
    const bool exists = type != fs::file_not_found;

    if (exists && !CheckWalletDataFile(path, options, error)) {
        status = DbOpenStatus::BAD_PATH;
        return nullptr;
    }

    if (exists) {
        // A file that this process has open is that wallet, under whatever path it is
        // asked for; it is not read again, by the format tests or by a second database.
        std::string filename;
        const fs::path directory = SplitWalletLocation(path, filename);
        const fs::path data_file = directory / filename;
        if (const std::optional<std::string> loaded = LoadedDataFile(data_file)) {
            // A database can hold a place whose file has not been made yet. A create request then
            // gets IN_USE; EXISTS is reported only when something really is at the path.
            if (options.must_create && IdentityAt(data_file)) {
                return Fail(status, error, DbOpenStatus::EXISTS,
                            tinyformat::composeText("Failed to create database path '%s'. Database already exists.",
                                                    path_text));
            }
            status = DbOpenStatus::IN_USE;
            error = AlreadyLoadedError(*loaded);
            return nullptr;
        }
    }

    // Stays empty when nothing is there or neither test recognises the data; the chain below then
    // decides between an error and a new database.
    std::optional<DbFormat> format;
    if (exists) {
        const bool is_bdb = IsBDBWalletPath(path);
        const bool is_sqlite = IsSQLiteWalletPath(path);
        // Guessing between two matching formats could open the data with the wrong library, so
        // neither is chosen.
        if (is_bdb && is_sqlite) {
            return Fail(status, error, DbOpenStatus::BAD_FORMAT,
                        tinyformat::composeText("Failed to load database path '%s'. Data is in ambiguous format.",
                                                path_text));
        }
        if (is_bdb) {
            format = DbFormat::BDB;
        } else if (is_sqlite) {
            format = DbFormat::SQLITE;
        }
    }

    if (format) {
        if (options.must_create) {
            return Fail(status, error, DbOpenStatus::EXISTS,
                        tinyformat::composeText("Failed to create database path '%s'. Database already exists.",
                                                path_text));
        }
        if (options.required_format && *options.required_format != *format) {
            return Fail(status, error, DbOpenStatus::BAD_FORMAT,
                        tinyformat::composeText("Failed to load database path '%s'. Data is not in required format.",
                                                path_text));
        }
    } else if (std::string reason; exists && DataFileUnreadable(path, reason)) {
        // No format can be seen in a file that cannot be read: say why it cannot.
        return Fail(status, error, DbOpenStatus::BAD_PATH,
                    tinyformat::composeText("Failed to %s database path '%s'. %s",
                                            options.must_create ? "create" : "load", path_text, reason));
    } else if (options.must_exist) {
        if (!exists) {
            return Fail(status, error, DbOpenStatus::MISSING,
                        tinyformat::composeText("Failed to load database path '%s'. Path does not exist.", path_text));
        }
        return Fail(status, error, DbOpenStatus::BAD_FORMAT,
                    tinyformat::composeText("Failed to load database path '%s'. Data is not in recognized format.",
                                            path_text));
    } else if (options.required_format == DbFormat::SQLITE) {
        // An empty required_format does not compare equal to SQLITE, so a new database is SQLite
        // only on explicit request and Berkeley DB otherwise. An existing directory without a
        // wallet.dat also arrives here when must_exist is off.
        format = DbFormat::SQLITE;
    } else {
        format = DbFormat::BDB;
    }

    if (*format == DbFormat::SQLITE) return LoadSQLiteDatabase(path, options, status, error);
    return LoadBerkeleyDatabase(path, options, status, error);
}

std::unique_ptr<WalletDatabase> OpenNamedWalletDatabase(const std::string& name, const DbOpenOptions& options,
                                                        DbOpenStatus& status, BilingualText& error)
{
    const fs::path wallet_dir = ResolveWalletDir();
    const std::optional<fs::path> external_path = fsbridge::ExternalPath(name);
    // A name that cannot be a path becomes an empty one just so that the code can go on; the test
    // of external_path in valid still rejects it.
    const fs::path name_path = external_path.value_or(fs::path());
    // A relative name is placed under the wallet directory, while an absolute one is kept as it
    // is.
    const fs::path wallet_path = fs::absolute(name_path, wallet_dir);
    boost::system::error_code ec;
    fs::file_type type = fs::symlink_status(wallet_path, ec).type();
    if (type == fs::symlink_file) {
        // A link whose target cannot be examined, as in a link loop, is reported as an access
        // error with the system's cause instead of as an invalid name.
        const fs::file_type target_type = fs::status(wallet_path, ec).type();
        if (target_type == fs::status_error) type = fs::status_error;
    }
    if (type == fs::status_error) {
        status = DbOpenStatus::BAD_PATH;
        error = UntranslatedText(tinyformat::composeText("Failed to access database path '%s': %s",
                                                         wallet_path.string(), ec.message()));
        return nullptr;
    }
    // A regular file is accepted only by its bare name: "old.dat" equals its own filename and
    // passes, "sub/old.dat" does not. A link must lead to a directory, so one that leads to a file
    // or to nothing is invalid.
    const bool valid = external_path &&
                       (type == fs::file_not_found || type == fs::directory_file ||
                        (type == fs::symlink_file && fs::is_directory(wallet_path, ec)) ||
                        (type == fs::regular_file && name_path.filename() == name_path));
    if (!valid) {
        status = DbOpenStatus::BAD_PATH;
        error = UntranslatedText(tinyformat::composeText(
            "Invalid -wallet path '%s'. -wallet path should point to a directory where wallet.dat and "
            "database/log.?????????? files can be stored, a location where such a directory could be created, or "
            "(for backwards compatibility) the name of an existing data file in -walletdir (%s)",
            name, wallet_dir));
        return nullptr;
    }
    // Every spelling of one wallet ("w/", "./w", a link to it) opens the one place, so
    // that the backends see the wallet they have open already.
    return OpenWalletDatabase(fsbridge::ResolvedPath(wallet_path), options, status, error);
}

void FlushIdleDatabases(const std::vector<WalletDatabase*>& databases)
{
    static std::atomic<bool> busy{false};
    // The exchange both tests and claims the flag in one step, so of two threads arriving together
    // only one makes the pass.
    if (busy.exchange(true)) return;
    for (WalletDatabase* db : databases) {
        // Read once and used throughout the iteration: an update that arrives during the flush
        // leaves the counter ahead of this value, so a later pass sees it as new.
        const unsigned int count = db->m_update_count.load();
        // A changed counter restarts the waiting time, measured from the pass that noticed the
        // change and not from the write itself.
        if (count != db->m_last_seen_count) {
            db->m_last_seen_count = count;
            db->m_last_update_time = CurrentTimeSeconds();
        }
        // Whole seconds are compared: a change noticed at 100 is not flushed at 101 (difference 1)
        // but is at 102 (difference 2).
        if (count != db->m_last_flushed_count && CurrentTimeSeconds() - db->m_last_update_time > 1) {
            // The count is recorded only after a flush took place, so a database that was busy is
            // tried again on the next pass.
            if (db->FlushIfIdle()) db->m_last_flushed_count = count;
        }
    }
    busy = false;
}
