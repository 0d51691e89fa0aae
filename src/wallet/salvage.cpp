#include <wallet/salvage.h>

#include <logging.h>
#include <pubkey.h>
#include <support/cleanse.h>
#include <tinyformat.h>
#include <util/strencodings.h>
#include <util/time.h>
#include <wallet/bdb.h>
#include <wallet/bdbverify.h>
#include <wallet/db.h>
#include <wallet/walletdb.h>

#include <db_cxx.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool IsKeyRecordType(const std::string& type)
{
    return type == DBKeys::KEY || type == DBKeys::MASTER_KEY || type == DBKeys::CRYPTED_KEY;
}

bool SalvageRecordFilter(const std::string& type)
{
    return IsKeyRecordType(type) || type == DBKeys::HDCHAIN;
}

namespace {

// Decodes hexadecimal like HexToBytes (blanks before each pair skipped, stopping at the
// first pair that is not hexadecimal) straight into a wiping buffer.
SerializeData DecodeHexLine(const uint8_t* begin, const uint8_t* end)
{
    SerializeData out;
    out.reserve(static_cast<size_t>(end - begin) / 2);
    const uint8_t* p = begin;
    while (true) {
        while (p != end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')) ++p;
        if (p == end) break;
        const signed char hi = HexDigitValue(static_cast<char>(*p++));
        if (hi < 0 || p == end) break;
        const signed char lo = HexDigitValue(static_cast<char>(*p++));
        if (lo < 0) break;
        out.push_back(static_cast<uint8_t>((hi << 4) | lo));
    }
    return out;
}

// Walks the lines of a buffer (line end: line feed).
class LineReader
{
    const SerializeData& m_data;
    size_t m_pos = 0;

public:
    explicit LineReader(const SerializeData& data) : m_data(data) {}
    bool Exhausted() const { return m_pos >= m_data.size(); }
    // The next line without its line feed.
    std::pair<const uint8_t*, const uint8_t*> Next()
    {
        const uint8_t* begin = m_data.data() + m_pos;
        size_t end = m_pos;
        while (end < m_data.size() && m_data[end] != '\n') ++end;
        const uint8_t* line_end = m_data.data() + end;
        m_pos = end < m_data.size() ? end + 1 : end;
        return {begin, line_end};
    }
};

bool LineIs(const std::pair<const uint8_t*, const uint8_t*>& line, const char* text)
{
    const size_t len = std::strlen(text);
    return static_cast<size_t>(line.second - line.first) == len && std::memcmp(line.first, text, len) == 0;
}

BilingualText Untranslated(const std::string& text)
{
    return UntranslatedText(text);
}

} // namespace

namespace {

// The verifier's stand-ins for an item whose partner it could not find.
bool IsPlaceholder(const std::pair<const uint8_t*, const uint8_t*>& line)
{
    static const std::string unknown_key = " " + EncodeHex(reinterpret_cast<const unsigned char*>("UNKNOWN_KEY"), 11);
    static const std::string unknown_data = " " + EncodeHex(reinterpret_cast<const unsigned char*>("UNKNOWN_DATA"), 12);
    return LineIs(line, unknown_key.c_str()) || LineIs(line, unknown_data.c_str());
}

// Whether decoded bytes begin like the key of a wallet record: a record-type name.
bool LooksLikeRecordKey(const SerializeData& bytes)
{
    if (bytes.empty() || bytes[0] >= 0xfd || bytes.size() < 1u + bytes[0]) return false;
    const std::string type(bytes.begin() + 1, bytes.begin() + 1 + bytes[0]);
    const auto& types = DBKeys::AllRecordTypes();
    return std::find(types.begin(), types.end(), type) != types.end();
}

// Reads one section of a dump: after "HEADER=END", key and value lines up to "DATA=END".
// Returns whether the section ended with "DATA=END"; the warnings say what was wrong.
// The aggressive dump can fall out of step: it prints placeholders and stray items of
// pages the tree no longer links. Placeholders are dropped, and a stray item that stands
// where a record key belongs, before an item that is one, is passed over, so that the
// records after it pair up again.
bool ParseSection(LineReader& reader, SalvagedRecords& records, std::vector<BilingualText>& warnings)
{
    while (!reader.Exhausted()) {
        if (LineIs(reader.Next(), "HEADER=END")) break;
    }
    bool data_end = false;
    std::vector<SerializeData> items;
    while (!reader.Exhausted()) {
        const auto line = reader.Next();
        if (LineIs(line, "DATA=END")) {
            data_end = true;
            break;
        }
        if (IsPlaceholder(line)) continue;
        items.push_back(DecodeHexLine(line.first, line.second));
    }
    size_t i = 0;
    while (i < items.size()) {
        if (i + 1 == items.size()) {
            // A key whose value line is "DATA=END": the data did not end where it should.
            if (data_end) {
                warnings.push_back(Untranslated("Salvage: WARNING: Number of keys in data does not match number of values."));
                data_end = false;
            }
            break;
        }
        // Before a record key stands either a stray item or a key that lost its value.
        if (LooksLikeRecordKey(items[i + 1])) {
            ++i;
            continue;
        }
        records.emplace_back(std::move(items[i]), std::move(items[i + 1]));
        i += 2;
    }
    if (!data_end) {
        warnings.push_back(Untranslated("Salvage: WARNING: Unexpected end of file while reading salvage output."));
    }
    return data_end;
}

} // namespace

bool ParseSalvageDump(const SerializeData& dump, SalvagedRecords& records, std::vector<BilingualText>& warnings)
{
    LineReader reader(dump);
    return ParseSection(reader, records, warnings);
}

bool ParseAllSalvageSections(const SerializeData& dump, SalvagedRecords& records)
{
    LineReader reader(dump);
    std::vector<BilingualText> ignored;
    bool any = false;
    while (!reader.Exhausted()) {
        if (!ParseSection(reader, records, ignored)) return false;
        any = true;
    }
    return any;
}

namespace {

// The warnings of a salvage that may have lost records: what was recovered, by type.
BilingualText RecoveredCounts(const std::map<std::string, unsigned int>& written)
{
    const auto count = [&written](const std::string& type) {
        const auto it = written.find(type);
        return it == written.end() ? 0u : it->second;
    };
    return Untranslated(tinyformat::composeText(
        "Salvage: WARNING: records may have been lost. Recovered %u key, %u ckey, %u mkey and %u hdchain records.",
        count(DBKeys::KEY), count(DBKeys::CRYPTED_KEY), count(DBKeys::MASTER_KEY), count(DBKeys::HDCHAIN)));
}

// The format check reads the btree magic on the file's first page. A file whose first
// page is damaged fails it, yet the library's recovery finds its records on the pages
// after: such a file is salvaged as a Berkeley DB file all the same. An SQLite file, or a
// wallet without a data file, is refused with the reason.
std::unique_ptr<WalletDatabase> OpenUnrecognizedFile(const fs::path& path, const DbOpenOptions& options,
                                                     DbOpenStatus& status, BilingualText& error,
                                                     std::vector<BilingualText>& warnings)
{
    // Recognized, yet refused: the data is in ambiguous format.
    if (IsBDBWalletPath(path)) return nullptr;
    std::string filename;
    const fs::path directory = SplitWalletLocation(path, filename);
    const fs::path file = directory / filename;
    boost::system::error_code ec;
    if (!fs::is_regular_file(file, ec)) return nullptr;
    char header[16] = {};
    {
        fsbridge::ifstream in{file, std::ios::binary};
        in.read(header, sizeof(header));
    }
    static const char sqlite_header[16] = "SQLite format 3";
    if (std::memcmp(header, sqlite_header, sizeof(header)) == 0) {
        error = Untranslated(error.original + " Salvage handles Berkeley DB files only, and this wallet is an SQLite "
                                              "database.");
        return nullptr;
    }
    std::unique_ptr<WalletDatabase> database = LoadBerkeleyDatabase(path, options, status, error);
    if (database) {
        error = {};
        warnings.push_back(Untranslated(tinyformat::composeText(
            "Salvage: %s is not recognized as a Berkeley DB file (its first page may be damaged); recovering what "
            "the library can still read.",
            file.string())));
    }
    return database;
}

// The file being salvaged. The wallet's database stays open until the salvage ends: it
// holds the wallet's environment and its claim on the file while the file is moved aside
// and written anew.
struct SalvageFiles {
    std::unique_ptr<WalletDatabase> database;
    std::shared_ptr<BerkeleyEnvironment> env;
    // The wallet's data file, written anew, and the name the damaged data is kept under.
    std::string filename;
    std::string backup_filename;
    // Whether the format check knew the file: the library then renames and verifies it
    // inside the environment.
    bool recognized = false;
    // Whether the damaged data is under the backup name.
    bool moved = false;
};

// Only a Berkeley DB file can be salvaged: anything else is refused before it is moved.
bool OpenForSalvage(const fs::path& path, SalvageFiles& files, BilingualText& error,
                    std::vector<BilingualText>& warnings)
{
    DbOpenOptions options;
    options.must_exist = true;
    options.verify_on_open = false;
    options.required_format = DbFormat::BDB;
    DbOpenStatus status;
    files.database = OpenWalletDatabase(path, options, status, error);
    files.recognized = files.database != nullptr;
    if (!files.database && status == DbOpenStatus::BAD_FORMAT) {
        files.database = OpenUnrecognizedFile(path, options, status, error, warnings);
    }
    if (!files.database) return false;
    files.env = LookupBerkeleyEnvironment(path, files.filename);
    return files.env->Open(error);
}

// The library's rename of a data file of the environment, outside a transaction: one
// rename of the file system, which its log never holds. Its transactional rename puts a
// placeholder of its own under the old name until it commits, which a salvage killed
// meanwhile would leave there, and its log would make the rename again, or undo it, at the
// next open's recovery: over a file the user (or the salvage) has put back since. The
// library still refuses a file whose first page it cannot read.
int RenameInEnvironment(const SalvageFiles& files, const std::string& from, const std::string& to)
{
    DbEnv& env = *files.env->m_dbenv;
    env.set_flags(DB_AUTO_COMMIT, 0);
    const int result = env.dbrename(nullptr, from.c_str(), nullptr, to.c_str(), 0);
    env.set_flags(DB_AUTO_COMMIT, 1);
    return result;
}

// Moves the wallet's data file to its backup name, where it stays until the new file is
// written.
bool MoveToBackup(SalvageFiles& files, BilingualText& error)
{
    const std::string& filename = files.filename;
    files.backup_filename = tinyformat::composeText("%s.%d.bak", filename, CurrentTimeSeconds());
    const std::string& backup_filename = files.backup_filename;
    {
        // A salvage earlier in the same second made that name: it is never overwritten.
        boost::system::error_code ec;
        if (fs::symlink_status(files.env->DirectoryPath() / backup_filename, ec).type() != fs::file_not_found) {
            error = Untranslated(tinyformat::composeText(
                "Failed to rename %s to %s: a file of that name exists already. Try again in a second.", filename,
                backup_filename));
            return false;
        }
    }
    std::string failure;
    if (files.recognized) {
        const int result = RenameInEnvironment(files, filename, backup_filename);
        if (result != 0) failure = LibraryErrorText(result);
    } else {
        // The library renames only a file whose first page it can read. The environment
        // has never opened this one, and its lock is held: the file system renames it.
        boost::system::error_code ec;
        fs::rename(files.env->DirectoryPath() / filename, files.env->DirectoryPath() / backup_filename, ec);
        if (ec) failure = ec.message();
    }
    if (!failure.empty()) {
        error = Untranslated(tinyformat::composeText("Failed to rename %s to %s: %s. %s is unchanged, under its own name.",
                                                     filename, backup_filename, failure, filename));
        return false;
    }
    files.moved = true;
    return true;
}

// Moves the damaged file back under its own name, as the salvage found it; false when it
// stays under its backup name.
bool PutBack(SalvageFiles& files)
{
    const fs::path directory = files.env->DirectoryPath();
    boost::system::error_code ec;
    if (fs::symlink_status(directory / files.filename, ec).type() != fs::file_not_found) return false;
    if (files.recognized) {
        const int result = RenameInEnvironment(files, files.backup_filename, files.filename);
        if (result == 0) {
            files.moved = false;
            return true;
        }
        // No handle of this process has the backup open: the file system renames it.
        LogMessage("Salvage: the library could not rename %s back to %s: %s\n", files.backup_filename,
                   files.filename, LibraryErrorText(result));
    }
    if (!compat::RenameNoReplace((directory / files.backup_filename).string(), (directory / files.filename).string())) {
        return false;
    }
    files.moved = false;
    return true;
}

// The directory beside the data file in which the fresh file is written, never under the
// wallet's name: the wallet directory's listing takes neither it nor the files in it for
// a wallet, so nothing that a salvage killed part way leaves there is opened as one.
fs::path FreshDirectory(const SalvageFiles& files)
{
    return files.env->DirectoryPath() / (files.filename + ".salvage");
}

// The fresh file's name in that directory, and the name the library makes it under
// before it renames it to that one.
constexpr const char* FRESH_FILE = "partial";
constexpr const char* FRESH_FILE_BEING_MADE = "__db.partial";

// Removes what is in the fresh file's directory, and the directory; false (with the last
// error set) when something stays.
bool RemoveFreshDirectory(const fs::path& directory)
{
    for (const char* name : {FRESH_FILE, FRESH_FILE_BEING_MADE}) {
        if (::unlink((directory / name).c_str()) != 0 && errno != ENOENT) return false;
    }
    return ::rmdir(directory.c_str()) == 0 || errno == ENOENT;
}

// A salvage killed while it wrote its fresh file left that file's directory: the salvage
// that holds the wallet's lock now removes it. Anything else at that name is no salvage's
// to remove, and the file is not moved while it is in the way.
bool ClearLeftover(const SalvageFiles& files, BilingualText& error)
{
    const fs::path directory = FreshDirectory(files);
    const auto refuse = [&](const std::string& what) {
        error = Untranslated(tinyformat::composeText(
            "Salvage: '%s' is in the way of the fresh file (%s). Move it away and try again. %s is unchanged, under its "
            "own name.",
            directory.string(), what, files.filename));
        return false;
    };
    const auto cannot = [&](const std::string& reason) {
        error = Untranslated(tinyformat::composeText(
            "Salvage: cannot clear '%s', where the fresh file is written: %s. %s is unchanged, under its own name.",
            directory.string(), reason, files.filename));
        return false;
    };
    boost::system::error_code ec;
    const fs::file_type type = fs::symlink_status(directory, ec).type();
    if (type == fs::file_not_found) return true;
    if (type == fs::status_error) return cannot(ec.message());
    if (type == fs::symlink_file) return refuse("a symbolic link");
    if (type == fs::regular_file) return refuse("a file, not a directory");
    if (type != fs::directory_file) return refuse("not a directory");
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if ((name != FRESH_FILE && name != FRESH_FILE_BEING_MADE) ||
            it->symlink_status(ec).type() != fs::regular_file) {
            return refuse("a directory that holds files no salvage left");
        }
    }
    if (ec) return cannot(ec.message());
    if (!RemoveFreshDirectory(directory)) return cannot(compat::ErrorCodeText(compat::LastErrorCode()));
    LogMessage("Salvage: removed %s, which a salvage that did not finish left\n", directory.string());
    return true;
}

// Drops a last line without its line feed: a pass that was cut short may have stopped in
// the middle of one.
void KeepCompleteLines(SerializeData& dump)
{
    const auto last = std::find(dump.rbegin(), dump.rend(), static_cast<uint8_t>('\n'));
    dump.resize(static_cast<size_t>(dump.rend() - last));
}

// What the passes over the backup came to.
struct BackupRead {
    // The file is sound.
    bool clean = false;
    // The result of an aggressive dump that failed, else 0.
    int failed_result = 0;
    // A dump pass was cut short: what it gave before is all there is.
    bool cut_short = false;
    // The salvage was interrupted during a pass.
    bool interrupted = false;
    // A pass that could not write the temporary file it needs (or was not run), as its end
    // says it: the passes tell nothing of the file then.
    std::string no_temporary_file;
};

// Reads the records of the backup into salvaged.
// Whether the file is sound is the library's verification and its plain salvage to say:
// the plain dump walks the tree and keeps every record still linked. The aggressive dump
// also reaches pages the tree no longer links, but it reports errors, falls out of step
// and brings back deleted records even from a sound file: it is read only to find more
// records in a damaged one.
BackupRead ReadBackup(const SalvageFiles& files, const VerifierBounds& bounds, int interrupt_fd,
                      SalvagedRecords& salvaged, std::vector<BilingualText>& warnings)
{
    BackupRead read;
    const auto run = [&](u_int32_t flags, SerializeData* dump) {
        const PassOutcome outcome =
            RunVerifierPassOver(*files.env, files.backup_filename, flags, files.recognized, dump, bounds,
                                interrupt_fd);
        if (outcome.end == PassEnd::INTERRUPTED) read.interrupted = true;
        // A pass in this process whose handles could not be made tells no more.
        const bool no_verdict = outcome.end == PassEnd::NO_TEMPORARY_FILE || outcome.end == PassEnd::NOT_RUN;
        if (no_verdict && read.no_temporary_file.empty()) {
            read.no_temporary_file = PassEndText(outcome);
        }
        return outcome;
    };
    const auto over = [&] { return read.interrupted || !read.no_temporary_file.empty(); };
    // The warnings of dumps that did not end by themselves, each said once. A check that
    // does not end well only says that the file is not sound.
    std::vector<std::string> cut_short;
    const auto note = [&](const PassOutcome& outcome) {
        if (outcome.end == PassEnd::RETURNED) return;
        const std::string text = tinyformat::composeText("Salvage: WARNING: the library's pass over %s %s.",
                                                         files.backup_filename, PassEndText(outcome));
        if (std::find(cut_short.begin(), cut_short.end(), text) == cut_short.end()) cut_short.push_back(text);
    };

    const PassOutcome verify = run(0, nullptr);
    if (over()) return read;
    const bool verified = verify.end == PassEnd::RETURNED && verify.result == 0;
    bool plain_complete = false;
    {
        SerializeData plain;
        const PassOutcome outcome = run(DB_SALVAGE, &plain);
        if (over()) return read;
        note(outcome);
        if (outcome.end != PassEnd::RETURNED) {
            read.cut_short = true;
            KeepCompleteLines(plain);
            ParseAllSalvageSections(plain, salvaged);
        } else if (outcome.result == 0 || outcome.result == DB_VERIFY_BAD) {
            plain_complete = ParseAllSalvageSections(plain, salvaged) && outcome.result == 0;
        }
    }
    read.clean = verified && plain_complete;
    if (read.clean) return read;
    warnings.push_back(Untranslated("Salvage: Database salvage found errors, all data may not be recoverable."));
    SerializeData dump;
    const PassOutcome outcome = run(DB_SALVAGE | DB_AGGRESSIVE, &dump);
    if (over()) return read;
    note(outcome);
    for (const std::string& text : cut_short) warnings.push_back(Untranslated(text));
    if (outcome.end != PassEnd::RETURNED) {
        read.cut_short = true;
        KeepCompleteLines(dump);
        // The warning of the stop says why the dump ends early.
        std::vector<BilingualText> ignored;
        ParseSalvageDump(dump, salvaged, ignored);
        return read;
    }
    if (outcome.result != 0 && outcome.result != DB_VERIFY_BAD) {
        read.failed_result = outcome.result;
        return read;
    }
    ParseSalvageDump(dump, salvaged, warnings);
    return read;
}

// A record kept, in the form the writers give it, never the stored bytes: the reader
// passes over bytes (after a public key, say) that would make a second record of one key,
// which encryption would not find.
struct KeptRecord {
    SerializeData key;
    SerializeData value;
    std::string type;
};

// A copy of a record that did not read, with the warning it gets if nothing makes up for
// it.
struct RejectedRecord {
    const SerializeData* key;
    std::string warning;
};

// What the salvage keeps of the records it read.
struct KeptRecords {
    std::vector<KeptRecord> records;
    std::vector<RejectedRecord> rejected;
    // The stored keys of records that read, and the keys of the records kept.
    std::set<SerializeData> good_stored_keys;
    std::set<SerializeData> seen_keys;
    bool have_master_key = false;
    bool have_plain_key = false;
};

// The type of a record, by its key; empty when the key does not read.
std::string RecordType(const CDataStream& key)
{
    CDataStream peek = key;
    std::string type;
    try {
        peek >> type;
    } catch (const std::exception&) {
        type.clear();
    }
    return type;
}

// The reader takes the public key of a "ckey" record on its length and prefix alone, and
// that of a "key" record whose hash matches without deriving it from the secret. A key
// that is no point on the curve would be kept, and an encrypted wallet that holds one
// never unlocks: salvage leaves such a record out.
bool PublicKeyIsAPoint(const SerializeData& key_bytes)
{
    CDataStream key(std::span<const uint8_t>(key_bytes.data(), key_bytes.size()), STREAM_DISK, WALLET_STREAM_VERSION);
    std::string type;
    CPubKey pubkey;
    try {
        key >> type >> pubkey;
    } catch (const std::exception&) {
        return false;
    }
    return pubkey.IsValidPoint();
}

// Tests each salvaged record of a kept type on a scratch wallet and keeps those that read.
KeptRecords KeepReadableRecords(const SalvagedRecords& salvaged, const ScratchWalletFactory& make_scratch_wallet,
                                const std::function<bool()>& interrupted)
{
    KeptRecords kept;
    // Each record type is tested on a scratch wallet of its own: what one type's records
    // did to a wallet must not decide whether another type's records are kept.
    std::map<std::string, std::unique_ptr<WalletLoadTarget>> scratch;
    std::set<std::pair<SerializeData, SerializeData>> seen_records;
    for (const auto& [key_bytes, value_bytes] : salvaged) {
        if (interrupted()) break;
        // The verifier prints many records more than once; an exact repeat is the same
        // record and says nothing new.
        if (!seen_records.emplace(key_bytes, value_bytes).second) continue;
        CDataStream key(std::span<const uint8_t>(key_bytes.data(), key_bytes.size()), STREAM_DISK,
                        WALLET_STREAM_VERSION);
        CDataStream value(std::span<const uint8_t>(value_bytes.data(), value_bytes.size()), STREAM_DISK,
                          WALLET_STREAM_VERSION);
        // The type alone decides which scratch wallet tests the record.
        const std::string type = RecordType(key);
        if (!SalvageRecordFilter(type)) continue;
        std::unique_ptr<WalletLoadTarget>& wallet = scratch[type];
        if (!wallet) wallet = make_scratch_wallet();
        std::string read_type;
        std::string read_error;
        KeptRecord record;
        bool ok = ReadKeyValueLocked(*wallet, key, value, read_type, read_error, SalvageRecordFilter);
        if (ok && !CanonicalKeyRecord(key_bytes, value_bytes, record.key, record.value)) {
            ok = false;
            read_error = "record does not read";
        }
        if (ok && (type == DBKeys::KEY || type == DBKeys::CRYPTED_KEY) && !PublicKeyIsAPoint(key_bytes)) {
            ok = false;
            read_error = "public key is not a valid point";
        }
        if (!ok) {
            kept.rejected.push_back({&key_bytes, tinyformat::composeText(
                                                     "WARNING: WalletBatch::Recover skipping %s: %s", read_type,
                                                     read_error)});
            continue;
        }
        kept.good_stored_keys.insert(key_bytes);
        // The first copy of a key wins, as the library keeps it.
        if (!kept.seen_keys.insert(record.key).second) continue;
        if (type == DBKeys::MASTER_KEY) kept.have_master_key = true;
        if (type == DBKeys::KEY) kept.have_plain_key = true;
        record.type = type;
        kept.records.push_back(std::move(record));
    }
    return kept;
}

// Warns of the records that did not read, and returns whether any was lost. A rejected
// copy of a record whose key another copy supplies lost nothing: only keys that no good
// copy carries are reported.
bool ReportRejected(const KeptRecords& kept, std::vector<BilingualText>& warnings)
{
    bool skipped = false;
    std::set<SerializeData> reported;
    for (const RejectedRecord& r : kept.rejected) {
        if (kept.good_stored_keys.count(*r.key) || kept.seen_keys.count(*r.key) || !reported.insert(*r.key).second) {
            continue;
        }
        warnings.push_back(Untranslated(r.warning));
        skipped = true;
    }
    return skipped;
}

// Whether a kept record fits beside the others. Plain and encrypted keys cannot live in
// one wallet. Beside a master key, plain keys are left-overs from before the encryption;
// without one, encrypted keys cannot be opened.
bool FitsTheWallet(const KeptRecord& record, const KeptRecords& kept, std::vector<BilingualText>& warnings)
{
    const char* reason = nullptr;
    if (record.type == DBKeys::KEY && kept.have_master_key) {
        reason = "unencrypted key in an encrypted wallet";
    } else if (record.type == DBKeys::CRYPTED_KEY && !kept.have_master_key && kept.have_plain_key) {
        reason = "encrypted key in a wallet without a master key";
    }
    if (reason == nullptr) return true;
    warnings.push_back(
        Untranslated(tinyformat::composeText("WARNING: WalletBatch::Recover skipping %s: %s", record.type, reason)));
    return false;
}

// Drops the kept records that do not fit, with a warning each; returns whether any was.
bool DropMisfits(KeptRecords& kept, std::vector<BilingualText>& warnings)
{
    std::vector<KeptRecord> fitting;
    for (KeptRecord& record : kept.records) {
        if (FitsTheWallet(record, kept, warnings)) fitting.push_back(std::move(record));
    }
    const bool dropped = fitting.size() != kept.records.size();
    kept.records = std::move(fitting);
    return dropped;
}

// The library's messages about the fresh file. The first that reports a write the system
// refused (a full disk, a file-size limit) names the cause of whatever fails after it.
// The handle's own environment is panicked then: every call of the library ends at once,
// instead of trying its buffer pool again for seconds and giving a reason of its own.
struct FreshFileMessages {
    DbEnv* env = nullptr;
    std::string refused;
};

void NoteFreshFileMessage(const DbEnv* dbenv, const char*, const char* message)
{
    auto* notes = static_cast<FreshFileMessages*>(dbenv->get_app_private());
    if (notes == nullptr || message == nullptr || !notes->refused.empty()) return;
    // Nothing may be thrown back into the library.
    try {
        std::string reason = RefusedWriteReason(message);
        if (reason.empty()) return;
        notes->refused = std::move(reason);
    } catch (const std::exception&) {
        notes->refused = "a write was refused";
    }
    notes->env->set_flags(DB_PANIC_ENVIRONMENT, 1);
}

// Syncs a directory's entries to the device; false with the last error set.
bool SyncDirectory(const fs::path& directory)
{
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = compat::SyncDescriptor(fd);
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

// Writes the records into a fresh file and gives it the data file's name once it is
// complete and on disk; written counts them by type. The file is made with a handle of
// its own, outside the environment, whose log never hears of it: under its temporary
// name in a directory of its own until the rename, so that a salvage killed at any moment
// leaves under the data file's name either nothing or the whole file. Returns the first
// sentence of the failure, empty on success; whatever the fresh file left then is gone.
std::string WriteFreshFile(const SalvageFiles& files, std::vector<KeptRecord>& records,
                           std::map<std::string, unsigned int>& written)
{
    const std::string& filename = files.filename;
    const fs::path target = files.env->DirectoryPath() / filename;
    const fs::path directory = FreshDirectory(files);
    const fs::path partial = directory / FRESH_FILE;
    const std::string create = tinyformat::composeText("Cannot create database file %s", filename);
    const std::string write = tinyformat::composeText("Failed to write the salvaged records to %s", filename);
    const std::string write_out = tinyformat::composeText("Failed to write %s out to disk", filename);
    const auto system_failure = [](const std::string& what) {
        return tinyformat::composeText("%s: %s", what, compat::ErrorCodeText(compat::LastErrorCode()));
    };
    if (::mkdir(directory.c_str(), 0700) != 0) return system_failure(create);
    // The directory goes, with whatever is still in it, however this ends.
    struct Removal {
        const fs::path& directory;
        ~Removal()
        {
            if (!RemoveFreshDirectory(directory)) {
                LogMessage("Salvage: cannot remove %s: %s\n", directory.string(),
                           compat::ErrorCodeText(compat::LastErrorCode()));
            }
        }
    } removal{directory};

    // Every count is there before the handle is made: counting a record takes no memory,
    // and running out of it never leaves the handle open.
    for (const KeptRecord& record : records) written[record.type];
    FreshFileMessages notes;
    auto db = std::make_unique<Db>(nullptr, DB_CXX_NO_EXCEPTIONS);
    notes.env = db->get_env();
    notes.env->set_app_private(&notes);
    db->set_errcall(NoteFreshFileMessage);
    {
        // A buffer pool that holds the whole file: no page is written before the close. A
        // page write refused while the pool makes room for another page would hold the
        // write of a record for seconds, panicked or not.
        uint64_t bytes = 0;
        for (const KeptRecord& record : records) bytes += record.key.size() + record.value.size() + 16;
        const uint64_t pool = 3 * bytes + (uint64_t{1} << 20);
        db->set_cachesize(static_cast<u_int32_t>(pool >> 30), static_cast<u_int32_t>(pool & ((1u << 30) - 1)), 1);
    }
    const auto cause = [&notes](int ret) { return notes.refused.empty() ? LibraryErrorText(ret) : notes.refused; };
    const auto abandon = [&](const std::string& what, int ret) {
        const std::string failure = tinyformat::composeText("%s: %s", what, cause(ret));
        db->close(0);
        return failure;
    };
    int ret = db->open(nullptr, partial.c_str(), "main", DB_BTREE, DB_CREATE | DB_EXCL, 0600);
    if (ret != 0) return abandon(create, ret);
    for (KeptRecord& record : records) {
        Dbt dkey(record.key.data(), static_cast<u_int32_t>(record.key.size()));
        Dbt dvalue(record.value.data(), static_cast<u_int32_t>(record.value.size()));
        ret = db->put(nullptr, &dkey, &dvalue, DB_NOOVERWRITE);
        // Only a key that is there already may be passed over.
        if (ret == DB_KEYEXIST) continue;
        if (ret != 0) return abandon(write, ret);
        ++written[record.type];
    }
    ret = db->close(0);
    if (ret != 0 || !notes.refused.empty()) return tinyformat::composeText("%s: %s", write_out, cause(ret));

    const int fd = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return system_failure(write_out);
    const bool synced = compat::SyncDescriptor(fd);
    const int sync_error = errno;
    ::close(fd);
    errno = sync_error;
    if (!synced) return system_failure(write_out);
    if (!compat::RenameNoReplace(partial.string(), target.string())) return system_failure(write_out);
    if (!SyncDirectory(target.parent_path())) {
        const std::string failure = system_failure(write_out);
        // The name may not have reached the device: the fresh file goes back under its
        // temporary name, to go with the directory. Where it cannot, it stays, complete.
        if (!compat::RenameNoReplace(target.string(), partial.string())) {
            LogMessage("Salvage: cannot take %s back: %s\n", target.string(),
                       compat::ErrorCodeText(compat::LastErrorCode()));
        }
        return failure;
    }
    return {};
}

BilingualText BackupKept(const SalvageFiles& files)
{
    return Untranslated(
        tinyformat::composeText("Salvage: the original wallet file is kept as %s.", files.backup_filename));
}

// While a salvage runs, SIGINT, SIGTERM, SIGHUP (a closed terminal) and SIGQUIT interrupt
// it rather than end the process: an end in the middle would leave the damaged data under
// its backup name alone. The pass under way is ended, the file goes back under its own
// name, and the handlers that were there come back. A signal the process ignores stays
// ignored.
std::atomic<bool> g_interrupted{false};
int g_interrupt_write = -1;
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnInterrupt(int)
{
    const int saved = errno;
    g_interrupted.store(true);
    if (g_interrupt_write >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(g_interrupt_write, &byte, 1);
    }
    errno = saved;
}

class InterruptWatch
{
public:
    InterruptWatch() : m_lock(Mutex(), std::try_to_lock)
    {
        // One salvage of the process at a time watches; another runs as before.
        if (!m_lock.owns_lock()) return;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
        m_read = fds[0];
        g_interrupt_write = fds[1];
        g_interrupted.store(false);
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (size_t i = 0; i < SIGNALS.size(); ++i) {
            sigaction(SIGNALS[i], nullptr, &m_old[i]);
            m_caught[i] = m_old[i].sa_handler != SIG_IGN && sigaction(SIGNALS[i], &action, nullptr) == 0;
        }
    }
    ~InterruptWatch()
    {
        if (m_read < 0) return;
        for (size_t i = 0; i < SIGNALS.size(); ++i) {
            if (m_caught[i]) sigaction(SIGNALS[i], &m_old[i], nullptr);
        }
        close(g_interrupt_write);
        g_interrupt_write = -1;
        close(m_read);
    }
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool Interrupted() const { return m_read >= 0 && g_interrupted.load(); }
    // Readable once interrupted; -1 when this salvage does not watch.
    int Descriptor() const { return m_read; }

private:
    static constexpr std::array<int, 4> SIGNALS{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    std::unique_lock<std::mutex> m_lock;
    int m_read = -1;
    std::array<struct sigaction, SIGNALS.size()> m_old{};
    std::array<bool, SIGNALS.size()> m_caught{};
};

bool Salvage(const fs::path& path, SalvageFiles& files, const InterruptWatch& interrupt, BilingualText& error,
             std::vector<BilingualText>& warnings, const ScratchWalletFactory& make_scratch_wallet,
             const VerifierBounds& bounds)
{
    const size_t warnings_before = warnings.size();
    // Until the new file is begun, an interruption puts the damaged file back as it was;
    // what the salvage found by then is no result.
    const auto interrupted = [&] {
        warnings.resize(warnings_before);
        if (!files.moved || PutBack(files)) {
            error = Untranslated(tinyformat::composeText("Salvage: interrupted. %s is unchanged, under its own name.",
                                                         files.filename));
            return false;
        }
        error = Untranslated("Salvage: interrupted.");
        warnings.push_back(BackupKept(files));
        return false;
    };
    if (!OpenForSalvage(path, files, error, warnings)) return false;
    if (!ClearLeftover(files, error)) return false;
    if (interrupt.Interrupted()) return interrupted();
    if (!MoveToBackup(files, error)) return false;
    if (interrupt.Interrupted()) return interrupted();
    // From here on the data exists only under the backup name until the new file is
    // written: every failure names it.
    const auto fail = [&](const std::string& text) {
        error = Untranslated(text);
        warnings.push_back(BackupKept(files));
        return false;
    };

    SalvagedRecords salvaged;
    const BackupRead read = ReadBackup(files, bounds, interrupt.Descriptor(), salvaged, warnings);
    if (read.interrupted || interrupt.Interrupted()) return interrupted();
    if (!read.no_temporary_file.empty()) {
        // What the passes found by then is no result, and the file may well be sound.
        warnings.resize(warnings_before);
        const auto pass = [&](const std::string& name) {
            return tinyformat::composeText("Salvage: the library's pass over %s %s.", name, read.no_temporary_file);
        };
        if (!PutBack(files)) return fail(pass(files.backup_filename));
        error = Untranslated(pass(files.filename) + " " + files.filename + " is unchanged, under its own name.");
        return false;
    }
    const bool clean = read.clean;
    if (read.failed_result != 0) {
        return fail(tinyformat::composeText("Salvage: Database salvage failed with result %d.", read.failed_result));
    }
    const std::string unreadable =
        tinyformat::composeText("Salvage: the damaged file %s could not be read.", files.backup_filename);
    if (salvaged.empty()) {
        if (read.cut_short) return fail(unreadable);
        return fail(tinyformat::composeText("Salvage(aggressive) found no records in %s.", files.backup_filename));
    }

    KeptRecords kept = KeepReadableRecords(salvaged, make_scratch_wallet, [&] { return interrupt.Interrupted(); });
    if (interrupt.Interrupted()) return interrupted();
    // Of a pass that was cut short, only a record that reads makes a new file worth having.
    if (read.cut_short && kept.records.empty()) return fail(unreadable);

    const bool rejected = ReportRejected(kept, warnings);
    const bool dropped = DropMisfits(kept, warnings);
    std::map<std::string, unsigned int> written;
    const std::string failure = WriteFreshFile(files, kept.records, written);
    if (!failure.empty()) {
        // Nothing of the fresh file is left: what the passes found is no result.
        warnings.resize(warnings_before);
        if (PutBack(files)) {
            error = Untranslated(failure + ". " + files.filename + " is unchanged, under its own name.");
            return false;
        }
        return fail(failure + ".");
    }

    if (!clean || rejected || dropped) warnings.push_back(RecoveredCounts(written));
    if (!clean) warnings.push_back(BackupKept(files));
    return clean;
}

} // namespace

bool WalletBatch::Recover(const fs::path& path, BilingualText& error, std::vector<BilingualText>& warnings,
                          const ScratchWalletFactory& make_scratch_wallet, const VerifierBounds& bounds)
{
    const InterruptWatch interrupt;
    SalvageFiles files;
    try {
        return Salvage(path, files, interrupt, error, warnings, make_scratch_wallet, bounds);
    } catch (const std::bad_alloc&) {
        // What the salvage held is released by now.
        if (!files.moved) {
            error = Untranslated("Salvage: out of memory. The wallet file is unchanged, under its own name.");
            return false;
        }
        error = Untranslated("Salvage: out of memory.");
        warnings.push_back(BackupKept(files));
        return false;
    }
}
