// The wallet dump file: a text export of a legacy wallet's private keys (in
// wallet-import format) and redeem scripts, one record a line, and its reader.
#ifndef TVR_WALLET_DUMP_H
#define TVR_WALLET_DUMP_H

#include <fs.h>
#include <key.h>
#include <script/script.h>

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class CWallet;
class LegacyScriptPubKeyMan;

// Labels are the file's only free text: every byte outside 0x21..0x7F, and "%", becomes
// "%" and two lower-case hex digits, so an encoded label holds no space.
std::string EncodeDumpLabel(const std::string& label);
// The reverse; hex digits are not checked, and a "%" in the last two positions stays.
std::string DecodeDumpLabel(std::string_view text);

// Where the writer puts the file's bytes.
class DumpSink
{
public:
    virtual ~DumpSink() = default;
    // False when the bytes could not be written.
    virtual bool Write(std::string_view bytes) = 0;
};

// Writes the dump of the wallet's legacy key manager. The caller holds the wallet lock
// and then the manager's key-store lock, so that the dump is one consistent view;
// best_block_time is the time of the wallet's last processed block. False as soon as
// the sink refuses bytes.
bool WriteWalletDump(const CWallet& wallet, const LegacyScriptPubKeyMan& manager, int64_t best_block_time,
                     DumpSink& sink);

enum class DumpFileResult {
    WRITTEN = 0,
    // Something (a file, a directory, a link) is at the path; it is left untouched.
    EXISTS = 1,
    CANNOT_CREATE = 2,
    // The file was removed again; no part of it stays behind.
    WRITE_FAILED = 3,
};

// Writes the dump into a new file at the path that only the current user may read.
// Nothing at the path is ever replaced, and a dump that cannot be finished is removed.
DumpFileResult WriteWalletDumpFile(const CWallet& wallet, const LegacyScriptPubKeyMan& manager,
                                   int64_t best_block_time, const fs::path& path);

// What the reader takes from a dump file, in file order.
struct DumpedKey {
    CKey key;
    int64_t time = 0;
    // An unlabelled key ("change=1", "reserve=1") gets no address-book entry.
    bool labelled = true;
    std::string label;
};

struct DumpedScript {
    CScript script;
    int64_t time = 0;
};

struct WalletDumpContents {
    std::vector<DumpedKey> keys;
    std::vector<DumpedScript> scripts;
    // Scripts whose hex text is longer than that of the longest script there can be: not
    // held, and never importable. Their sizes in bytes, in file order.
    std::vector<uint64_t> too_long_scripts;
};

// Takes one line (without its line feed) apart; comments, empty lines and lines that are
// neither a key nor a script are skipped without a word. A first field longer than the
// hex text of the longest script there can be is a script too long to import when it is
// hex text (of even length), else no record.
void ReadWalletDumpLine(std::string_view line, WalletDumpContents& contents);

// A key line that could not be held: memory ran out. Reading stopped there. The text
// names the line, counted from 1.
class DumpLineTooLong : public std::runtime_error
{
public:
    explicit DumpLineTooLong(uint64_t line);
};

// Reads the whole stream line by line while it is good, as ReadWalletDumpLine takes lines
// apart; before each line, progress gets the position as a share of size (in percent, 1
// to 50). Lines may be of any length: a key line is held whole (its label may be of any
// length), of every other line no more than its first field (the longest script text at
// most) and its time; a longer first field is read on without being held. False when a
// read error stopped reading before the end of the stream: what was read is then not the
// whole file. Throws DumpLineTooLong for a key line that memory cannot hold.
bool ReadWalletDump(std::istream& stream, int64_t size, const std::function<void(int percent)>& progress,
                    WalletDumpContents& contents);

// A dump file opened for reading: a regular file only, opened without waiting (a FIFO
// would hold the import forever). Its bytes pass through a buffer in locked memory that
// is wiped when released, so that no copy of a key text stays behind in freed memory.
class WalletDumpFile : public std::istream
{
public:
    explicit WalletDumpFile(const fs::path& path);
    ~WalletDumpFile() override;
    WalletDumpFile(const WalletDumpFile&) = delete;
    WalletDumpFile& operator=(const WalletDumpFile&) = delete;
    bool is_open() const { return m_buffer != nullptr; }
    // The system's reason when a read failed, else empty.
    std::string ReadFailure() const;

private:
    class Buffer;
    std::unique_ptr<Buffer> m_buffer;
};

#endif // TVR_WALLET_DUMP_H
