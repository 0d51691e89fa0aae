#include <wallet/dump.h>

#include <clientversion.h>
#include <compat/platform.h>
#include <key_io.h>
#include <outputtype.h>
#include <script/interpreter.h>
#include <support/allocators/secure.h>
#include <support/cleanse.h>
#include <tinyformat.h>
#include <util/bip32.h>
#include <util/strencodings.h>
#include <util/time.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <streambuf>
#include <utility>

namespace {

// The secret part of the file (the master key line, and the key text that starts each key
// line) is composed here and wiped when the writer is done, so that private key texts do
// not linger in freed memory. What follows a key text holds no secret and may be of any
// length (a label, say): it is composed in ordinary memory, which the locked pool's
// bounded blocks could not always hold.
using LineBuffer = LockedString;

// A text that held a secret: wiped before it is released.
class WipedText
{
public:
    explicit WipedText(std::string text) : m_text(std::move(text)) {}
    ~WipedText() { WipeMemory(m_text.data(), m_text.size()); }
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    const std::string& Get() const { return m_text; }

private:
    std::string m_text;
};

void Append(LineBuffer& line, std::string_view text)
{
    line.append(text.data(), text.size());
}

bool Emit(DumpSink& sink, const LineBuffer& line)
{
    return sink.Write(std::string_view(line.data(), line.size()));
}

// Keys of the MWEB keychain carry a path text of their own, "x/<index>".
bool IsMWEBKeyPath(const KeyMetadata* meta)
{
    return meta != nullptr && !meta->hdKeypath.empty() && meta->hdKeypath[0] == 'x';
}

// The addresses of one key that the address book knows, with the label of the last of
// them; with none known, the single address a new key of its kind would be handed out as.
void CollectDumpAddresses(const CWallet& wallet, const CPubKey& pubkey, const SecretKey& scan_secret,
                          const KeyMetadata* meta, std::string& addresses, std::optional<std::string>& label)
{
    for (const DestinationVariant& dest : AllDestinationsForKey(pubkey, scan_secret)) {
        const AddressBookEntry* entry = wallet.LookupAddressBookEntry(dest, false);
        if (entry == nullptr) continue;
        if (!addresses.empty()) addresses += ",";
        addresses += FormatDestination(dest);
        label = EncodeDumpLabel(entry->m_label);
    }
    if (!addresses.empty()) return;
    const OutputType type = IsMWEBKeyPath(meta) ? OutputType::MWEB : wallet.m_default_output_type;
    addresses = FormatDestination(DestinationForKey(pubkey, type, scan_secret));
}

std::string KeyPathPiece(const KeyMetadata* meta)
{
    if (meta == nullptr) return "";
    if (IsMWEBKeyPath(meta)) return " hdkeypath=" + meta->hdKeypath;
    if (meta->has_origin) return " hdkeypath=" + KeyPathToString(meta->origin.path);
    return "";
}

class FileSink final : public DumpSink
{
public:
    explicit FileSink(std::FILE* file) : m_file(file) {}
    bool Write(std::string_view bytes) override
    {
        return std::fwrite(bytes.data(), 1, bytes.size(), m_file) == bytes.size();
    }

private:
    std::FILE* m_file;
};

std::vector<std::string_view> SplitAtSpaces(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (true) {
        const size_t space = line.find(' ', start);
        if (space == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, space - start));
        start = space + 1;
    }
}

} // namespace

std::string EncodeDumpLabel(const std::string& label)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(label.size());
    for (const char c : label) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x21 && byte <= 0x7F && byte != '%') {
            out += c;
        } else {
            out += '%';
            out += DIGITS[byte >> 4];
            out += DIGITS[byte & 15];
        }
    }
    return out;
}

std::string DecodeDumpLabel(std::string_view text)
{
    // Each digit is worth (c & 15) + 9 * (c >> 6 as a signed byte): the usual values for
    // 0-9, a-f and A-F, and some value for anything else, as files written so far expect.
    const auto digit = [](char c) {
        const int shifted = static_cast<int8_t>(c) >> 6;
        return (static_cast<unsigned char>(c) & 15) + 9 * shifted;
    };
    std::string out;
    out.reserve(text.size());
    for (uint32_t pos = 0; pos < text.size(); ++pos) {
        if (text[pos] == '%' && pos + 2 < text.size()) {
            out += static_cast<char>(static_cast<unsigned char>((digit(text[pos + 1]) * 16) | digit(text[pos + 2])));
            pos += 2;
        } else {
            out += text[pos];
        }
    }
    return out;
}

bool WriteWalletDump(const CWallet& wallet, const LegacyScriptPubKeyMan& manager, int64_t best_block_time,
                     DumpSink& sink)
{
    std::map<KeyId, int64_t> birth_times;
    wallet.GetKeyBirthTimes(birth_times);
    std::vector<std::pair<int64_t, KeyId>> keys_by_time;
    keys_by_time.reserve(birth_times.size());
    for (const auto& [id, time] : birth_times) keys_by_time.emplace_back(time, id);
    std::sort(keys_by_time.begin(), keys_by_time.end());
    const std::set<ScriptId> script_ids = manager.ListScriptIds();

    const std::map<KeyId, KeyMetadata> key_meta = manager.GetKeyMetadata();
    const std::map<ScriptId, KeyMetadata> script_meta = manager.GetScriptMetadata();
    const std::map<KeyId, int64_t> pool_index = manager.GetPoolIndexByKey();
    const KeyId seed_id = manager.GetActiveHDChain().seed_id;
    const SecretKey scan_secret = manager.CopyMWEBScanSecret();

    LineBuffer line;
    line.reserve(4096);
    Append(line, tinyformat::composeText("# Wallet dump created by Tolvamere %s\n", FullVersionString()));
    Append(line, tinyformat::composeText("# * Created on %s\n", FormatIsoDateTime(CurrentTimeSeconds())));
    Append(line, tinyformat::composeText("# * Best block at time of backup was %i (%s),\n", wallet.GetLastBlockHeight(),
                                    wallet.GetLastBlockHash().ToHex()));
    Append(line, tinyformat::composeText("#   mined on %s\n", FormatIsoDateTime(best_block_time)));
    Append(line, "\n");

    CKey seed;
    if (!seed_id.IsNull() && manager.LookupKey(seed_id, seed)) {
        CExtendedKey master;
        master.SetFromSeed(seed.begin(), seed.size());
        const WipedText master_text(ExtendedKeyToText(master));
        Append(line, "# extended private masterkey: ");
        Append(line, master_text.Get());
        Append(line, "\n\n");
    }
    if (!Emit(sink, line)) return false;

    for (const auto& [time, id] : keys_by_time) {
        CKey key;
        if (!manager.LookupKey(id, key)) continue;
        const auto meta_it = key_meta.find(id);
        const KeyMetadata* meta = meta_it == key_meta.end() ? nullptr : &meta_it->second;
        std::string addresses;
        std::optional<std::string> label;
        CollectDumpAddresses(wallet, key.DerivePubKey(), scan_secret, meta, addresses, label);

        line.clear();
        const WipedText wif(KeyToWif(key));
        Append(line, wif.Get());
        Append(line, " ");
        if (!Emit(sink, line)) return false;

        std::string rest = FormatIsoDateTime(time) + " ";
        if (label) {
            rest += "label=" + *label;
        } else if (id == seed_id) {
            rest += "hdseed=1";
        } else if (pool_index.count(id) > 0) {
            rest += "reserve=1";
        } else if (meta != nullptr && meta->hdKeypath == "s") {
            rest += "inactivehdseed=1";
        } else {
            rest += "change=1";
        }
        rest += " # addr=" + addresses + KeyPathPiece(meta) + "\n";
        if (!sink.Write(rest)) return false;
    }

    if (!sink.Write("\n")) return false;
    for (const ScriptId& id : script_ids) {
        CScript script;
        if (!manager.LookupScript(id, script)) continue;
        const auto meta_it = script_meta.find(id);
        const std::string time = meta_it == script_meta.end() ? "0" : FormatIsoDateTime(meta_it->second.creation_time);
        const std::string script_line =
            tinyformat::composeText("%s %s script=1 # addr=%s\n", EncodeHex(script.data(), script.size()), time,
                                    FormatDestination(ScriptHash(id)));
        if (!sink.Write(script_line)) return false;
    }
    return sink.Write("\n# End of dump\n");
}

DumpFileResult WriteWalletDumpFile(const CWallet& wallet, const LegacyScriptPubKeyMan& manager,
                                   int64_t best_block_time, const fs::path& path)
{
    // The run-time library's buffer sees every key text: keep it in locked memory, wiped
    // when released. Taken before the file exists, so that its failure leaves none.
    LockedBytes buffer(64 * 1024);
    // The exclusive creation refuses whatever is at the path, a link leading nowhere too.
    std::FILE* file = compat::CreateNewOwnerOnlyFile(path.string());
    if (file == nullptr) {
        return compat::LastErrorCode() == EEXIST ? DumpFileResult::EXISTS : DumpFileResult::CANNOT_CREATE;
    }
    std::setvbuf(file, reinterpret_cast<char*>(buffer.data()), _IOFBF, buffer.size());

    FileSink sink(file);
    bool written = false;
    try {
        written = WriteWalletDump(wallet, manager, best_block_time, sink) && std::fflush(file) == 0 &&
                  compat::SyncFileToDisk(file);
    } catch (...) {
        // Out of memory, say: the half-written file goes, and the file handle is closed
        // before the buffer it writes from is released.
        compat::DiscardNewFile(file, path.string());
        throw;
    }
    if (!written) {
        compat::DiscardNewFile(file, path.string());
        return DumpFileResult::WRITE_FAILED;
    }
    if (std::fclose(file) != 0) {
        // The bytes reached the disk above; a failing close still means an unsure file.
        boost::system::error_code remove_ec;
        fs::remove(path, remove_ec);
        return DumpFileResult::WRITE_FAILED;
    }
    return DumpFileResult::WRITTEN;
}

namespace {

// Room for any private key text, with plenty to spare: a longer first field is no key.
constexpr size_t KEY_TEXT_CAPACITY = 128;
// The longest first field worth reading: the hex text of the longest script there can be
// (the import itself stores redeem scripts of up to 520 bytes, and reports longer ones as
// not imported). A longer field is neither a key nor a script: its line is passed over
// unread, however long it is.
constexpr size_t FIRST_FIELD_CAPACITY = 2 * MAX_SCRIPT_SIZE;
// ParseIsoDateTime reads the 20 characters of its form from the start of a time text and
// nothing after them: no more of a time field is held.
constexpr size_t TIME_TEXT_CAPACITY = 32;

int64_t ReadTimeField(std::string_view field)
{
    return ParseIsoDateTime(std::string(field.substr(0, TIME_TEXT_CAPACITY)));
}

// What a line's first field is: a private key, a script, or neither (the line is
// skipped). Only a key line's other fields are read beyond the time.
struct FirstField {
    CKey key;
    std::optional<CScript> script;
};

FirstField ReadFirstField(std::string_view first)
{
    FirstField field;
    if (first.empty() || first[0] == '#' || first.size() > FIRST_FIELD_CAPACITY) return field;
    // Wiped: it may be a key text, one of another chain too.
    const WipedText text{std::string(first)};
    if (first.size() <= KEY_TEXT_CAPACITY) {
        field.key = KeyFromWif(text.Get());
        if (field.key.IsValid()) return field;
    }
    if (IsHexString(text.Get())) {
        const std::vector<unsigned char> bytes = HexToBytes(text.Get());
        field.script.emplace(bytes.begin(), bytes.end());
    }
    return field;
}

// The fields of a key line after its key: the time and the fields after it.
void ReadKeyFields(CKey key, std::string_view rest, WalletDumpContents& contents)
{
    const std::vector<std::string_view> fields = SplitAtSpaces(rest);
    DumpedKey record;
    record.key = std::move(key);
    record.time = ReadTimeField(fields[0]);
    for (size_t i = 1; i < fields.size(); ++i) {
        const std::string_view field = fields[i];
        if (!field.empty() && field[0] == '#') break;
        if (field == "change=1" || field == "reserve=1") {
            record.labelled = false;
        } else if (field.substr(0, 6) == "label=") {
            record.labelled = true;
            record.label = DecodeDumpLabel(field.substr(6));
        }
    }
    contents.keys.push_back(std::move(record));
}

// A file written where line ends are CR LF, read where they are not.
void DropCarriageReturn(std::string_view& last)
{
    if (!last.empty() && last.back() == '\r') last.remove_suffix(1);
}

bool IsHexDigit(char c)
{
    return HexDigitValue(c) >= 0;
}

bool AllHexDigits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), IsHexDigit);
}

using traits = std::istream::traits_type;
constexpr std::streamsize WHOLE_LINE = std::numeric_limits<std::streamsize>::max();

// Reads a first field too long to hold on to the end of its line without holding it,
// given its length so far, all of it hex digits. True when the field is hex text of even
// length before a space: a script, though one that cannot be imported. The line is read
// a piece at a time, and each piece looked over by the C library: such a field may be
// gigabytes long.
bool PassOverLongHexField(std::istream& stream, uint64_t& length)
{
    std::vector<char> piece(64 * 1024);
    while (true) {
        stream.getline(piece.data(), static_cast<std::streamsize>(piece.size()));
        if (stream.bad()) return false;
        size_t got = static_cast<size_t>(stream.gcount());
        bool line_ended = true;
        if (stream.fail() && !stream.eof()) {
            // The piece is full, and the line goes on.
            stream.clear(stream.rdstate() & ~std::ios_base::failbit);
            line_ended = false;
        } else if (!stream.eof()) {
            // The line feed was taken too.
            --got;
        }
        // The piece ends in a zero byte, which is no hex digit either.
        const size_t digits = std::strspn(piece.data(), "0123456789abcdefABCDEF");
        length += digits;
        if (digits < got) {
            if (!line_ended) stream.ignore(WHOLE_LINE, '\n');
            return piece[digits] == ' ' && length % 2 == 0;
        }
        if (line_ended) return false;
    }
}

// Reads the rest of a key line (its key read) and takes it apart. False when the line is
// too long for memory to hold. A read error makes the stream bad.
bool ReadKeyLine(std::istream& stream, CKey key, std::string& rest, WalletDumpContents& contents)
{
    // The stream turns whatever its reads throw into its bad state, no memory too: with
    // the bad state's exception on, what was thrown comes through.
    const std::ios_base::iostate mask = stream.exceptions();
    stream.exceptions(mask | std::ios_base::badbit);
    bool held = true;
    try {
        std::getline(stream, rest);
    } catch (const std::bad_alloc&) {
        held = false;
    } catch (const std::length_error&) {
        held = false;
    } catch (...) {
        // A read error: the stream is bad, and the caller reports it.
    }
    stream.exceptions(mask);
    if (!held || stream.bad()) return held;
    try {
        std::string_view fields(rest);
        DropCarriageReturn(fields);
        ReadKeyFields(std::move(key), fields, contents);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

} // namespace

DumpLineTooLong::DumpLineTooLong(uint64_t line)
    : std::runtime_error(tinyformat::composeText("line %u is too long to read", line))
{
}

void ReadWalletDumpLine(std::string_view line, WalletDumpContents& contents)
{
    const size_t space = line.find(' ');
    // A line of one field is no record.
    if (space == std::string_view::npos) return;
    if (space > FIRST_FIELD_CAPACITY) {
        if (space % 2 == 0 && AllHexDigits(line.substr(0, space))) contents.too_long_scripts.push_back(space / 2);
        return;
    }
    FirstField first = ReadFirstField(line.substr(0, space));
    std::string_view rest = line.substr(space + 1);
    DropCarriageReturn(rest);
    if (first.key.IsValid()) {
        ReadKeyFields(std::move(first.key), rest, contents);
    } else if (first.script) {
        contents.scripts.push_back({std::move(*first.script), ReadTimeField(rest.substr(0, rest.find(' ')))});
    }
}

bool ReadWalletDump(std::istream& stream, int64_t size, const std::function<void(int percent)>& progress,
                    WalletDumpContents& contents)
{
    if (size < 1) size = 1;
    // A key text stands in a line's first field: it is read into locked memory. A first
    // field too long to be one holds no secret: it is read into ordinary memory, up to the
    // longest script text. A key line is held whole, as its label may be of any length; of
    // every other line no more than the first field and the time: a comment line (the
    // master key line among them), a line that is no record and the comment of a script
    // line are passed over without being held anywhere. A first field longer than any
    // script text is read on only as far as it could still be hex text.
    LockedString key_field;
    key_field.reserve(KEY_TEXT_CAPACITY);
    std::string long_field;
    std::string rest;
    uint64_t line_number = 0;
    while (stream.good()) {
        // Bounded before it is made a whole number: a file may have grown since its size
        // was taken, and a position that cannot be told is -1.
        const double share = static_cast<double>(stream.tellg()) / static_cast<double>(size) * 100;
        progress(static_cast<int>(std::max(1.0, std::min(50.0, share))));
        ++line_number;

        std::istream::int_type c = stream.get();
        if (c == '#') {
            stream.ignore(WHOLE_LINE, '\n');
            continue;
        }
        key_field.clear();
        long_field.clear();
        bool long_first = false;
        bool too_long = false;
        for (; c != traits::eof() && c != '\n' && c != ' '; c = stream.get()) {
            if (!long_first && key_field.size() == KEY_TEXT_CAPACITY) {
                long_field.assign(key_field.data(), key_field.size());
                long_first = true;
            }
            if (long_first && long_field.size() == FIRST_FIELD_CAPACITY) {
                too_long = true;
                break;
            }
            if (long_first) {
                long_field.push_back(traits::to_char_type(c));
            } else {
                key_field.push_back(traits::to_char_type(c));
            }
        }
        if (too_long) {
            // Hex text of even length before a space is still a script, one that cannot be
            // imported; anything else is no record, as for a shorter field.
            uint64_t length = long_field.size() + 1;
            if (AllHexDigits(long_field) && IsHexDigit(traits::to_char_type(c))) {
                if (PassOverLongHexField(stream, length)) contents.too_long_scripts.push_back(length / 2);
            } else {
                stream.ignore(WHOLE_LINE, '\n');
            }
            continue;
        }
        // A line of one field is no record.
        if (c != ' ') continue;
        FirstField first = ReadFirstField(long_first ? std::string_view(long_field)
                                                     : std::string_view(key_field.data(), key_field.size()));
        if (first.key.IsValid()) {
            if (!ReadKeyLine(stream, std::move(first.key), rest, contents)) {
                // What was held goes before the error is made.
                std::string().swap(rest);
                throw DumpLineTooLong(line_number);
            }
        } else if (first.script) {
            rest.clear();
            for (c = stream.get(); c != traits::eof() && c != '\n' && c != ' '; c = stream.get()) {
                if (rest.size() == TIME_TEXT_CAPACITY) break;
                rest.push_back(traits::to_char_type(c));
            }
            std::string_view time(rest);
            if (c == traits::eof() || c == '\n') {
                DropCarriageReturn(time);
            } else {
                stream.ignore(WHOLE_LINE, '\n');
            }
            contents.scripts.push_back({std::move(*first.script), ReadTimeField(time)});
        } else {
            stream.ignore(WHOLE_LINE, '\n');
        }
    }
    // Reading stops early only when the file could not be read (a line that cannot be
    // held throws): never an end to take for the whole file.
    return stream.eof() && !stream.bad();
}

// Reads a stdio file through a buffer in locked memory. The file itself is read
// unbuffered, so that its bytes have no other copy in this process. A read error is
// thrown, which the stream turns into its bad state: never an end of file.
class WalletDumpFile::Buffer final : public std::streambuf
{
public:
    explicit Buffer(std::FILE* file) : m_file(file), m_bytes(4096)
    {
        std::setvbuf(m_file, nullptr, _IONBF, 0);
        setg(Begin(), Begin(), Begin());
    }
    ~Buffer() override { std::fclose(m_file); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    const std::string& Failure() const { return m_failure; }

protected:
    int_type underflow() override
    {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        const size_t read = std::fread(Begin(), 1, m_bytes.size(), m_file);
        if (read == 0) {
            if (std::ferror(m_file)) {
                m_failure = compat::ErrorCodeText(compat::LastErrorCode());
                throw std::ios_base::failure(m_failure);
            }
            return traits_type::eof();
        }
        setg(Begin(), Begin(), Begin() + read);
        return traits_type::to_int_type(*gptr());
    }

    pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode) override
    {
        // The file stands after the bytes still waiting in the buffer.
        const off_type waiting = egptr() - gptr();
        if (dir == std::ios_base::cur) {
            if (offset == 0) {
                const off_type at = ftello(m_file);
                return at < 0 ? pos_type(off_type(-1)) : pos_type(at - waiting);
            }
            offset -= waiting;
        }
        const int whence = dir == std::ios_base::beg ? SEEK_SET : dir == std::ios_base::cur ? SEEK_CUR : SEEK_END;
        if (fseeko(m_file, offset, whence) != 0) return pos_type(off_type(-1));
        setg(Begin(), Begin(), Begin());
        return pos_type(ftello(m_file));
    }

    pos_type seekpos(pos_type position, std::ios_base::openmode which) override
    {
        return seekoff(off_type(position), std::ios_base::beg, which);
    }

private:
    char* Begin() { return reinterpret_cast<char*>(m_bytes.data()); }

    std::FILE* m_file;
    LockedBytes m_bytes;
    std::string m_failure;
};

WalletDumpFile::WalletDumpFile(const fs::path& path) : std::istream(nullptr)
{
    std::FILE* file = fsbridge::OpenRegularCFile(path, "r");
    if (file == nullptr) {
        setstate(std::ios_base::failbit);
        return;
    }
    m_buffer = std::make_unique<Buffer>(file);
    rdbuf(m_buffer.get());
}

WalletDumpFile::~WalletDumpFile()
{
    rdbuf(nullptr);
}

std::string WalletDumpFile::ReadFailure() const
{
    return m_buffer ? m_buffer->Failure() : std::string();
}
