#include <wallet/dump.h>

#include <clientversion.h>
#include <compat/platform.h>
#include <key_io.h>
#include <outputtype.h>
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
#include <map>
#include <set>
#include <utility>

namespace {

// Key lines are composed here and wiped when the writer is done, so that private key
// texts do not linger in freed memory.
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
        Append(line, FormatIsoDateTime(time));
        Append(line, " ");
        if (label) {
            Append(line, "label=");
            Append(line, *label);
        } else if (id == seed_id) {
            Append(line, "hdseed=1");
        } else if (pool_index.count(id) > 0) {
            Append(line, "reserve=1");
        } else if (meta != nullptr && meta->hdKeypath == "s") {
            Append(line, "inactivehdseed=1");
        } else {
            Append(line, "change=1");
        }
        Append(line, " # addr=");
        Append(line, addresses);
        Append(line, KeyPathPiece(meta));
        Append(line, "\n");
        if (!Emit(sink, line)) return false;
    }

    line.clear();
    Append(line, "\n");
    if (!Emit(sink, line)) return false;
    for (const ScriptId& id : script_ids) {
        CScript script;
        if (!manager.LookupScript(id, script)) continue;
        const auto meta_it = script_meta.find(id);
        const std::string time = meta_it == script_meta.end() ? "0" : FormatIsoDateTime(meta_it->second.creation_time);
        line.clear();
        Append(line, tinyformat::composeText("%s %s script=1", EncodeHex(script.data(), script.size()), time));
        Append(line, tinyformat::composeText(" # addr=%s\n", FormatDestination(ScriptHash(id))));
        if (!Emit(sink, line)) return false;
    }
    line.clear();
    Append(line, "\n# End of dump\n");
    return Emit(sink, line);
}

DumpFileResult WriteWalletDumpFile(const CWallet& wallet, const LegacyScriptPubKeyMan& manager,
                                   int64_t best_block_time, const fs::path& path)
{
    // The exclusive creation refuses whatever is at the path, a link leading nowhere too.
    std::FILE* file = compat::CreateNewOwnerOnlyFile(path.string());
    if (file == nullptr) {
        return compat::LastErrorCode() == EEXIST ? DumpFileResult::EXISTS : DumpFileResult::CANNOT_CREATE;
    }
    // The run-time library's buffer sees every key text: keep it in locked memory, wiped
    // when released.
    LockedBytes buffer(64 * 1024);
    std::setvbuf(file, reinterpret_cast<char*>(buffer.data()), _IOFBF, buffer.size());

    FileSink sink(file);
    const bool written = WriteWalletDump(wallet, manager, best_block_time, sink) && std::fflush(file) == 0 &&
                         compat::SyncFileToDisk(file);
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

void ReadWalletDumpLine(std::string_view line, WalletDumpContents& contents)
{
    // A file written where line ends are CR LF, read where they are not.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') return;
    const std::vector<std::string_view> fields = SplitAtSpaces(line);
    if (fields.size() < 2) return;

    const WipedText key_text{std::string(fields[0])};
    CKey key = KeyFromWif(key_text.Get());
    if (key.IsValid()) {
        DumpedKey record;
        record.key = std::move(key);
        record.time = ParseIsoDateTime(std::string(fields[1]));
        for (size_t i = 2; i < fields.size(); ++i) {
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
        return;
    }
    if (IsHexString(key_text.Get())) {
        const std::vector<unsigned char> bytes = HexToBytes(key_text.Get());
        contents.scripts.push_back({CScript(bytes.begin(), bytes.end()), ParseIsoDateTime(std::string(fields[1]))});
    }
}

void ReadWalletDump(std::istream& stream, int64_t size, const std::function<void(int percent)>& progress,
                    WalletDumpContents& contents)
{
    if (size < 1) size = 1;
    LockedString line;
    line.reserve(1024);
    while (stream.good()) {
        const double position = static_cast<double>(stream.tellg());
        const int percent = static_cast<int>(position / static_cast<double>(size) * 100);
        progress(std::max(1, std::min(50, percent)));
        std::getline(stream, line);
        ReadWalletDumpLine(std::string_view(line.data(), line.size()), contents);
    }
}
