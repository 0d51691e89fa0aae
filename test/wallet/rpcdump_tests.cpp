/*
 * Drives the wallet's RPC commands for dumping, importing, aborting a rescan and handling pruned
 * funds, as JSON calls against a simulated chain. A test typically derives known keys with
 * FixedKey, creates wallets through the fixture, calls a command on a file in its own directory,
 * then checks the answer or error and inspects the wallet directly. Imports that might exhaust
 * memory or block run in a bounded child, which does its lookups there and returns one string to
 * compare. Hooks on block reads interrupt a rescan at a chosen height, and they must be cleared
 * before the locals they capture go away.
 */
#include <core_io.h>
#include <merkleblock.h>
#include <rpc/protocol.h>
#include <script/interpreter.h>
#include <streams.h>
#include <util/strencodings.h>
#include <util/time.h>
#include <util/translation.h>
#include <wallet/receive.h>
#include <wallet/rpcimport.h>
#include <wallet/scan.h>

#include <support/bounded_child.h>
#include <support/path_cases.h>
#include <support/log_capture.h>

#include "rpc_import_fixture.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace wallet_rpc_test;
namespace bfs = boost::filesystem;

namespace {

// Appends a hole of size NUL bytes (nothing is written: the file is sparse) and then tail.
void AppendHoleAndTail(const bfs::path& file, uint64_t size, const std::string& tail)
{
    // The old size is kept because the hole has to start exactly where the existing text ends, and
    // because the final check adds up all three parts.
    const uint64_t before = bfs::file_size(file);
    // Growing a file this way makes the new range read as NUL bytes, so a gibibyte of input costs
    // neither time nor, on a file system with sparse files, disk space.
    bfs::resize_file(file, before + size);
    {
        // Append mode places the tail after the hole, at the new end of the file. The inner scope
        // closes the stream, which flushes the tail before the size is checked.
        std::ofstream append(file.string(), std::ios::app | std::ios::binary);
        append << tail;
    }
    // A fatal assertion in a helper returns from the helper and not from the test that called it,
    // so the calling test still goes on after a failure here.
    ASSERT_EQ(bfs::file_size(file), before + size + tail.size());
}

// Runs import in a bounded child whose address space may grow by limit: its answer and,
// for each of FixedKey(1) to FixedKey(10), " +" when the wallet then holds it, else " -".
std::optional<std::string> ImportUnderLimit(CWallet& wallet, uint64_t limit, const std::function<UniValue()>& import)
{
    // The wallet is inspected inside the child, right after the import, and the findings travel
    // back as one string. An import that answers null and stores the ten keys gives "null"
    // followed by ten " +".
    return test_support::RunInBoundedChildWithGrowthLimit(limit, [&] {
        std::string answer;
        // A refused call throws its error object. Writing both outcomes as JSON lets one
        // comparison tell success ("null") from a particular code and message.
        try {
            answer = import().write();
        } catch (const UniValue& error) {
            answer = error.write();
        }
        LegacyScriptPubKeyMan& legacy = *wallet.GetLegacyScriptPubKeyManIfAny();
        // The marks follow the key numbers, so the third mark after the answer belongs to
        // FixedKey(3). Tests rely on this order to show which side of a bad line was imported.
        for (uint8_t i = 1; i <= 10; ++i) {
            CKey held;
            answer += legacy.LookupKey(FixedKey(i).DerivePubKey().ComputeKeyId(), held) ? " +" : " -";
        }
        return answer;
    });
}

// One page of text that reads, then a read error: /proc/self/mem over a shared mapping of
// a memory file whose second page was cut off after it was mapped. Reading that page is
// a bus error, which the kernel answers with EIO.
class ReadErrorAfterOnePage
{
public:
    // Builds the pages step by step and returns at the first step that fails. m_ready then stays
    // false and the destructor releases what was obtained so far, so a caller has to ask IsReady()
    // before relying on the object.
    explicit ReadErrorAfterOnePage(const std::string& lines) : m_page(static_cast<size_t>(sysconf(_SC_PAGESIZE)))
    {
        // The lines, and a comment that fills the page.
        if (lines.size() + 2 > m_page) return;
        // The text must fill the page exactly, or the reader would meet NUL bytes before the
        // error. With a page of 4096 bytes and 160 bytes of lines there are 3934 dashes: 160 + 1 +
        // 3934 + 1 = 4096.
        m_text = lines + "#" + std::string(m_page - lines.size() - 2, '-') + "\n";
        m_file = memfd_create("dump", MFD_CLOEXEC);
        // The file spans two pages while it is mapped, so that both pages of the mapping are
        // backed by it at first; the second is taken away further down.
        if (m_file == -1 || ftruncate(m_file, static_cast<off_t>(2 * m_page)) != 0) return;
        if (pwrite(m_file, m_text.data(), m_page, 0) != static_cast<ssize_t>(m_page)) return;
        void* map = mmap(nullptr, 2 * m_page, PROT_READ, MAP_SHARED, m_file, 0);
        if (map == MAP_FAILED) return;
        // Stored after the MAP_FAILED test, so the destructor can use null alone as the sign that
        // there is nothing to unmap.
        m_map = map;
        // Shortening the file leaves the mapping two pages long, but its second page now lies past
        // the end of the file and can no longer be read.
        if (ftruncate(m_file, static_cast<off_t>(m_page)) != 0) return;
        // In this file an offset is an address of the process itself. Reading through it turns the
        // fault on the second page into an error return, where a direct access would raise a
        // signal.
        m_reader = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
        if (m_reader == -1) return;
        // The offset is moved to the start of the mapping here because Redirect() duplicates this
        // descriptor, and duplicates share one offset: the import's first read then starts at the
        // first byte of the text.
        m_ready = lseek(m_reader, static_cast<off_t>(reinterpret_cast<uintptr_t>(m_map)), SEEK_SET) != -1;
    }
    // Handles a partly built object too: each resource is tested against its unset value first.
    ~ReadErrorAfterOnePage()
    {
        if (m_reader != -1) close(m_reader);
        if (m_map != nullptr) munmap(m_map, 2 * m_page);
        if (m_file != -1) close(m_file);
    }
    // A copy would close the same descriptors and unmap the same range a second time.
    ReadErrorAfterOnePage(const ReadErrorAfterOnePage&) = delete;
    ReadErrorAfterOnePage& operator=(const ReadErrorAfterOnePage&) = delete;

    bool IsReady() const { return m_ready; }
    // What the page reads: the lines and the comment after them.
    const std::string& Text() const { return m_text; }

    // Points the one descriptor of this process that has the file open at the pages.
    bool Redirect(const bfs::path& file) const
    {
        // The links under /proc/self/fd show resolved paths, so a path that goes through a
        // symbolic link would not match without this.
        const bfs::path target = bfs::canonical(file);
        std::vector<int> open_on_file;
        for (const bfs::directory_entry& entry : bfs::directory_iterator("/proc/self/fd")) {
            // With an error code, a descriptor that disappears during the walk is passed over
            // instead of throwing. The && evaluates the link first, so ec is already set when it
            // is tested.
            boost::system::error_code ec;
            if (bfs::read_symlink(entry.path(), ec) == target && !ec) {
                open_on_file.push_back(std::stoi(entry.path().filename().string()));
            }
        }
        // With no match the file is not open, and with several it would be unclear which one is
        // being read, so both cases give false. dup2 keeps the descriptor number, so the code
        // holding it goes on reading without noticing the change.
        return open_on_file.size() == 1 && dup2(m_reader, open_on_file[0]) == open_on_file[0];
    }

private:
    // Page size of the running system. The mapping, the text length and the cut of the file all
    // use it, because the kernel maps and faults whole pages.
    size_t m_page;
    std::string m_text;
    // -1 means not opened, here and for m_reader; the destructor depends on it.
    int m_file = -1;
    void* m_map = nullptr;
    int m_reader = -1;
    // Set by the last step of the constructor, so true means that the steps before it succeeded as
    // well.
    bool m_ready = false;
};

// Installs a translation hook for the scope.
class TranslationHookGuard
{
public:
    // The hook is one variable shared by the process. The destructor clears it instead of
    // restoring an earlier value, so two guards must not be nested.
    explicit TranslationHookGuard(std::function<std::string(const char*)> hook) { TranslationHook = std::move(hook); }
    ~TranslationHookGuard() { TranslationHook = nullptr; }
    TranslationHookGuard(const TranslationHookGuard&) = delete;
    TranslationHookGuard& operator=(const TranslationHookGuard&) = delete;
};

// ---- dumpwallet and importwallet

TEST_F(ImportRpcTest, ImportWalletOfADumpRestoresEveryRecordAndFindsTheFunds)
{
    std::shared_ptr<CWallet> src = Create("src");
    const CKey imported = FixedKey(1);
    // The label holds a space and a percent sign, both of which the dump has to encode, so it
    // shows whether encoding and decoding undo each other. The final false skips the rescan.
    Call("importprivkey", "[" + Quoted(KeyToWif(imported)) + ", \"imported %1\", false]");
    const DestinationVariant receiving = testchain::TestChain::WalletDestination(*src, OutputType::BECH32);
    const DestinationVariant legacy_dest = testchain::TestChain::WalletDestination(*src, OutputType::LEGACY);
    src->SetAddressBookEntry(legacy_dest, "savings box", "receive");
    // A script watched from time 1, and a witness script imported with its time.
    CScript multisig;
    // A one-of-one multisignature script: required count, one public key, key count, then the
    // check opcode.
    multisig << OP_1;
    const CPubKey multisig_key = FixedKey(2).DerivePubKey();
    multisig.AppendPush(std::vector<unsigned char>(multisig_key.begin(), multisig_key.end()));
    multisig << OP_1 << OP_CHECKMULTISIG;
    const std::string multisig_hex = EncodeHex(multisig.data(), multisig.size());
    // The last argument asks for the P2SH form as well, which is what allows the payment to
    // ScriptHash(multisig) below to be noticed. The rescan is off.
    Call("importaddress", "[" + Quoted(multisig_hex) + ", \"\", false, true]");
    const CScript witness_script = PayToPubKeyScript(FixedKey(3).DerivePubKey());
    const DestinationVariant wsh = WitnessV0ScriptHashOf(witness_script);
    // A time unlike both the 1 given by importaddress and the present, so that a record holding it
    // must have got it from the importmulti request.
    const int64_t import_time = chain.Now() - 5000;
    Call("importmulti", "[[{\"scriptPubKey\": {\"address\": " + Quoted(FormatDestination(wsh)) +
                            "}, \"witnessscript\": " + Quoted(EncodeHex(witness_script.data(), witness_script.size())) +
                            ", \"timestamp\": " + std::to_string(import_time) + ", \"watchonly\": true}], " +
                            "{\"rescan\": false}]");

    // The payments come after the imports, none of which rescanned, so the source wallet learns of
    // them as they arrive.
    const uint256 to_receiving = Fund(receiving, 1 * COIN);
    const uint256 to_legacy = Fund(legacy_dest, 2 * COIN);
    const uint256 to_imported = Fund(PKHash(imported.DerivePubKey().ComputeKeyId()), 3 * COIN);
    const uint256 to_multisig = Fund(ScriptHash(ScriptId(multisig)), 4 * COIN);
    const uint256 to_wsh = Fund(wsh, 5 * COIN);
    for (const uint256& txid : {to_receiving, to_legacy, to_imported, to_multisig, to_wsh}) {
        ASSERT_NE(src->FindWalletTransaction(txid), nullptr);
    }

    const std::string src_path = (dir.path() / "src.txt").string();
    const UniValue dumped = Call("dumpwallet", "[" + Quoted(src_path) + "]");
    EXPECT_EQ(dumped["filename"].get_str(), src_path);
    // The dump contains private keys in plain text, so no permission bit for group or others may
    // be set, and the owner may read and write but not execute.
    EXPECT_EQ(bfs::status(src_path).permissions() & bfs::all_all, bfs::owner_read | bfs::owner_write);

    std::shared_ptr<CWallet> dst = Create("dst");
    // An hour passes before the import. A restored record that took the current time instead of
    // the one in the file would then differ from the source.
    chain.SetMockTime(chain.Now() + 3600);
    EXPECT_TRUE(Call("importwallet", "[" + Quoted(src_path) + "]", WalletUri("dst")).isNull());
    const std::string dst_path = (dir.path() / "dst.txt").string();
    Call("dumpwallet", "[" + Quoted(dst_path) + "]", WalletUri("dst"));

    // Record by record: every key with its time and label, every script with its time.
    const WalletDumpContents before = ReadDumpFile(src_path);
    const WalletDumpContents after = ReadDumpFile(dst_path);
    // Indexed by key id because the target's dump need not list the keys in the same order. The
    // pointers refer into after.keys, which stays unchanged for the rest of the test.
    std::map<KeyId, const DumpedKey*> restored;
    for (const DumpedKey& record : after.keys) restored[record.key.DerivePubKey().ComputeKeyId()] = &record;
    // Guards the loop below against passing with nothing to compare.
    ASSERT_GE(before.keys.size(), 10u);
    for (const DumpedKey& record : before.keys) {
        const KeyId id = record.key.DerivePubKey().ComputeKeyId();
        // The comparison goes one way: the target may hold keys of its own, but a key of the
        // source may not be missing.
        ASSERT_EQ(restored.count(id), 1u) << FormatDestination(PKHash(id));
        const DumpedKey& again = *restored[id];
        EXPECT_TRUE(again.key == record.key);
        EXPECT_EQ(again.time, record.time);
        EXPECT_EQ(again.labelled, record.labelled);
        EXPECT_EQ(again.label, record.label);
    }
    std::map<CScript, int64_t> restored_scripts;
    for (const DumpedScript& record : after.scripts) restored_scripts[record.script] = record.time;
    for (const DumpedScript& record : before.scripts) {
        ASSERT_EQ(restored_scripts.count(record.script), 1u);
        EXPECT_EQ(restored_scripts[record.script], record.time);
    }
    // The labels of the test, as the source wrote them.
    std::map<std::string, int> labels;
    // importprivkey labels several address forms of a compressed key, yet the key is one record in
    // the dump, which is why the count expected for its label is 1.
    for (const DumpedKey& record : before.keys) {
        if (record.labelled) ++labels[record.label];
    }
    EXPECT_EQ(labels["imported %1"], 1);
    EXPECT_EQ(labels["savings box"], 1);
    // The comparison above would also pass if both dumps held the same wrong time, so the source's
    // times are checked against the values used for the imports. A missing script makes at() throw
    // and fails the test.
    std::map<CScript, int64_t> source_scripts;
    for (const DumpedScript& record : before.scripts) source_scripts[record.script] = record.time;
    EXPECT_EQ(source_scripts.at(multisig), 1);
    EXPECT_EQ(source_scripts.at(ScriptForDestination(wsh)), import_time);
    EXPECT_EQ(source_scripts.at(witness_script), import_time);

    // The rescan from the earliest key time found every payment to the restored keys;
    // what the source only watched is not part of a dump.
    for (const uint256& txid : {to_receiving, to_legacy, to_imported}) {
        EXPECT_NE(dst->FindWalletTransaction(txid), nullptr);
    }
    for (const uint256& txid : {to_multisig, to_wsh}) EXPECT_EQ(dst->FindWalletTransaction(txid), nullptr);
    src.reset();
    dst.reset();
}

// Lines of any length: a comment of 1 MiB after the header, and a key whose label is
// 1 MiB, take nothing from the import.
TEST_F(ImportRpcTest, ImportWalletReadsLinesOfAnyLength)
{
    std::shared_ptr<CWallet> src = Create("src");
    const std::string dump = (dir.path() / "src.txt").string();
    Call("dumpwallet", "[" + Quoted(dump) + "]");
    const WalletDumpContents dumped = ReadDumpFile(dump);
    ASSERT_GE(dumped.keys.size(), 10u);

    std::string text = TempDir::ReadFile(dump);
    // The search finds the newline that ends the header and the one of the empty line after it.
    // Adding 1 points at the second, so the long comment lands between the header and the empty
    // line.
    const size_t after_header = text.find("\n\n") + 1;
    text.insert(after_header, "# " + std::string(1 << 20, 'c') + "\n");
    const std::string label(1 << 20, 'L');
    // This line is added at the very end of the text, so the label arrives only if reading got
    // past the long comment and the rest of the dump.
    text += KeyToWif(FixedKey(5)) + " 2020-01-01T00:00:00Z label=" + label + " # addr=x\n";
    const bfs::path edited = dir.WriteFile("edited.txt", text);

    std::shared_ptr<CWallet> dst = Create("dst");
    EXPECT_TRUE(Call("importwallet", "[" + Quoted(edited.string()) + "]", WalletUri("dst")).isNull());
    LegacyScriptPubKeyMan& legacy = *dst->GetLegacyScriptPubKeyManIfAny();
    for (const DumpedKey& record : dumped.keys) {
        CKey held;
        ASSERT_TRUE(legacy.LookupKey(record.key.DerivePubKey().ComputeKeyId(), held))
            << AddressOf(record.key) << " not imported";
        EXPECT_TRUE(held == record.key);
    }
    const AddressBookEntry* entry = dst->LookupAddressBookEntry(PKHash(FixedKey(5).DerivePubKey().ComputeKeyId()));
    ASSERT_NE(entry, nullptr);
    // The strings are compared outside EXPECT_EQ so that a mismatch does not print two labels of a
    // mebibyte.
    EXPECT_TRUE(entry->m_label == label);
}

// A line longer than memory allows (a gibibyte of NUL bytes: a hole in a sparse file),
// with the address space allowed to grow by a quarter of it, is no record: it is passed
// over unread, soon, and the keys before and after it are imported.
TEST_F(ImportRpcTest, ImportWalletPassesOverALineTooLongToHold)
{
    // 1,073,741,824 bytes. The child may grow by a quarter, 268,435,456 bytes, so a reader that
    // collected the whole line would run out of memory.
    constexpr uint64_t LONG = uint64_t{1} << 30;
    std::shared_ptr<CWallet> w = MemoryWallet("memory", 0);
    std::string head = "# Wallet dump created by Tolvamere\n\n";
    std::string tail = "\n";
    // Keys 1 to 5 go before the hole and keys 6 to 10 after it, which splits the ten marks into
    // what came before and after the long line.
    for (uint8_t i = 1; i <= 10; ++i) {
        (i <= 5 ? head : tail) += KeyToWif(FixedKey(i)) + " 2020-01-01T00:00:00Z label=k\n";
    }
    tail += "\n# End of dump\n";
    const bfs::path file = dir.WriteFile("long.txt", head);
    // The head ends with a newline and the tail begins with one, so the hole is a line of its own
    // and does not run into a neighbouring key line.
    AppendHoleAndTail(file, LONG, tail);

    const std::optional<std::string> outcome = ImportUnderLimit(
        *w, LONG / 4, [&] { return Call("importwallet", "[" + Quoted(file.string()) + "]"); });
    EXPECT_EQ(outcome, "null + + + + + + + + + +");
}

// The answer does not change at the length bound of a script line's first field. Hex text
// of even length is a script that cannot be added, held (20,000 digits) or not (20,002,
// and 256 MiB where memory may grow by a quarter of that): the import ends with -4 after
// importing the lines around it. Hex text of odd length, or with another character in it,
// far past the bound too, is no record.
TEST_F(ImportRpcTest, ImportWalletCountsAScriptOfAnyLengthAsOneItCouldNotAdd)
{
    // 268,435,456 hex digits, which make a script of 134,217,728 bytes, the size named in the
    // expected log text. The child may grow by 67,108,864 bytes, less than either.
    constexpr uint64_t LONG = uint64_t{1} << 28;
    // Two hex digits stand for one byte, so this is the longest field that can still be a script
    // of permitted size.
    const size_t BOUND = 2 * MAX_SCRIPT_SIZE;
    std::shared_ptr<CWallet> w = MemoryWallet("memory", 0);
    const auto key_line = [](uint8_t i) { return KeyToWif(FixedKey(i)) + " 2020-01-01T00:00:00Z label=k\n"; };
    // One input line and what the import should make of it. The first field is either given in
    // full, or left empty and generated in the file when last_of_long is set, which avoids holding
    // the long ones in memory.
    struct Case {
        std::string field;
        // Made long after the field: LONG hex digits, and a byte written over the last one.
        char last_of_long = 0;
        // The JSON answer, followed by the log text if the script was too long to hold. The marks
        // for the neighbouring keys are added later because they are the same for all cases.
        std::string answer;
    };
    const std::string not_added = R"({"code":-4,"message":"Error adding some keys/scripts to wallet"})";
    // The 'x' and ' ' cases overwrite the last digit. The space ends the field one digit early,
    // leaving 268,435,455 digits: an odd count, so no record. The held script of 20,000 digits
    // fails without the "too long" log text that 20,002 digits produce.
    const std::vector<Case> cases = {
        {std::string(BOUND, 'a'), 0, not_added},
        {std::string(BOUND + 2, 'a'), 0,
         not_added + " logged \"[memory] Error importing script of 10001 bytes: too long\n\""},
        {"", 'a', not_added + " logged \"[memory] Error importing script of 134217728 bytes: too long\n\""},
        {std::string(BOUND + 1, 'a'), 0, "null"},
        {std::string(BOUND + 3, 'a'), 0, "null"},
        {std::string(BOUND + 2, 'a') + "x", 0, "null"},
        {"", 'x', "null"},
        {"", ' ', "null"},
    };
    const std::string rest = " 0 script=1\n";
    std::vector<bfs::path> files;
    // Case i uses keys 2i+1 and 2i+2, so the last case, 7, uses keys 15 and 16. The cases share
    // one wallet, and fresh keys show that the present file, not an earlier one, was imported.
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string before = key_line(static_cast<uint8_t>(2 * i + 1));
        const std::string after = key_line(static_cast<uint8_t>(2 * i + 2));
        const bfs::path file = dir.WriteFile("case" + std::to_string(i) + ".txt", before + cases[i].field);
        // The digits are written in blocks of a mebibyte, 256 of them, so the parent does not need
        // the whole field in memory. LONG has to be a multiple of the block size for the last
        // block to be recognised.
        if (cases[i].last_of_long != 0) {
            std::ofstream append(file.string(), std::ios::app | std::ios::binary);
            std::string digits(1 << 20, 'a');
            for (uint64_t written = 0; written < LONG; written += digits.size()) {
                // True for the final block alone, so the special byte replaces the very last digit
                // and the length stays the same.
                if (written + digits.size() == LONG) digits.back() = cases[i].last_of_long;
                append << digits;
            }
        }
        {
            // The stream above is closed by now, so its digits are in the file before the rest of
            // the line is appended behind them.
            std::ofstream append(file.string(), std::ios::app | std::ios::binary);
            append << rest << after;
        }
        files.push_back(file);
    }
    // Case 2 is the first generated one and uses keys 5 and 6. If digits were lost on the way, for
    // example on a full disk, the test stops here and not with a puzzling answer.
    ASSERT_EQ(bfs::file_size(files[2]), key_line(5).size() + LONG + rest.size() + key_line(6).size());

    const std::optional<std::string> outcome = test_support::RunInBoundedChildWithGrowthLimit(LONG / 4, [&] {
        std::string answers;
        for (size_t i = 0; i < cases.size(); ++i) {
            // A new capture for each case, so that a message is counted for the file that caused
            // it.
            LogCapture log;
            std::string answer;
            try {
                answer = Call("importwallet", "[" + Quoted(files[i].string()) + "]").write();
            } catch (const UniValue& error) {
                answer = error.write();
            }
            // What is logged of a script too long to hold, after the time.
            for (const std::string& line : log.Lines()) {
                // Cutting at the wallet name drops the time in front. The newline at the end of
                // the logged line is kept, which is why the expected texts contain one before the
                // closing quote.
                const size_t at = line.find("[memory] Error importing script of ");
                if (at != std::string::npos) answer += " logged \"" + line.substr(at) + "\"";
            }
            LegacyScriptPubKeyMan& legacy = *w->GetLegacyScriptPubKeyManIfAny();
            // Both neighbours are looked up even when the import reported an error, since a script
            // that cannot be added must not stop the lines after it.
            for (const size_t key : {2 * i + 1, 2 * i + 2}) {
                CKey held;
                const KeyId id = FixedKey(static_cast<uint8_t>(key)).DerivePubKey().ComputeKeyId();
                answer += legacy.LookupKey(id, held) ? " +" : " -";
            }
            answers += answer + "\n";
        }
        return answers;
    });
    std::string expected;
    // The order of the cases and the newline after each must match what the child builds, because
    // the whole text is compared at once.
    for (const Case& c : cases) expected += c.answer + " + +\n";
    EXPECT_EQ(outcome, expected);
}

// A key line is held whole: one that memory cannot hold (a label of 1.25 GiB of NUL bytes,
// a hole in a sparse file, where memory may grow by a quarter of that) fails the import
// with the number of the line, and nothing of the file is imported.
TEST_F(ImportRpcTest, ImportWalletOfAKeyLineTooLongToReadImportsNothing)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer runtimes end the process where memory runs out, instead of throwing";
#else
    // 1,342,177,280 bytes, with growth limited to 335,544,320.
    constexpr uint64_t LONG = uint64_t{5} << 28;
    std::shared_ptr<CWallet> w = MemoryWallet("memory", 0);
    std::string head = "# Wallet dump created by Tolvamere\n\n";
    for (uint8_t i = 1; i <= 5; ++i) head += KeyToWif(FixedKey(i)) + " 2020-01-01T00:00:00Z label=k\n";
    head += KeyToWif(FixedKey(6)) + " 2020-01-01T00:00:00Z label=";
    std::string tail = "\n";
    for (uint8_t i = 7; i <= 10; ++i) tail += KeyToWif(FixedKey(i)) + " 2020-01-01T00:00:00Z label=k\n";
    tail += "\n# End of dump\n";
    const bfs::path file = dir.WriteFile("long.txt", head);
    AppendHoleAndTail(file, LONG, tail);

    const std::optional<std::string> outcome = ImportUnderLimit(
        *w, LONG / 4, [&] { return Call("importwallet", "[" + Quoted(file.string()) + "]"); });
    // Keys 1 to 5 were read before the failure and are still absent: nothing may be stored until
    // the reading has succeeded to the end.
    EXPECT_EQ(outcome, R"({"code":-1,"message":"Failed to read wallet dump file: line 8 is too long to read"})"
                       " - - - - - - - - - -");
#endif
}

// A file that cannot be read to its end is not the file: importwallet gives the system's
// reason and imports none of the keys it read before the error.
TEST_F(ImportRpcTest, ImportWalletOfAFileThatFailsToReadImportsNothing)
{
    std::shared_ptr<CWallet> w = Create("w");
    std::string keys;
    for (uint8_t i = 1; i <= 3; ++i) keys += KeyToWif(FixedKey(i)) + " 2020-01-01T00:00:00Z label=k\n";
    const ReadErrorAfterOnePage pages(keys);
    ASSERT_TRUE(pages.IsReady());
    // The real file holds the same text as the page. If the redirection failed, the import would
    // find readable key lines and the expected error would not appear.
    const bfs::path file = dir.WriteFile("dump.txt", pages.Text());
    // Once the file is open, before a byte of it is read, its descriptor is pointed at the
    // pages.
    bool redirected = false;
    // The progress title is translated after the file was opened and before it is read, which
    // makes the translation hook a usable point to step in. The text is returned unchanged so that
    // the command behaves as usual.
    const TranslationHookGuard hook([&](const char* literal) {
        // This relies on the title being translated once per import. On a second call the
        // descriptor would no longer lead to the file, and redirected would be overwritten with
        // false.
        if (std::string(literal) == "Importing...") redirected = pages.Redirect(file);
        return std::string(literal);
    });
    ExpectError("importwallet", "[" + Quoted(file.string()) + "]", RPC_MISC_ERROR,
                "Failed to read wallet dump file: Input/output error");
    EXPECT_TRUE(redirected);
    LegacyScriptPubKeyMan& legacy = *w->GetLegacyScriptPubKeyManIfAny();
    // The three keys stood complete in the page that could be read, so finding one would mean that
    // a partial file had been imported.
    for (uint8_t i = 1; i <= 3; ++i) {
        CKey held;
        EXPECT_FALSE(legacy.LookupKey(FixedKey(i).DerivePubKey().ComputeKeyId(), held)) << int{i};
    }
}

// A label longer than the locked pool's largest block (encoded, three bytes for each
// space and percent sign) dumps, and the dump imports back with it.
TEST_F(ImportRpcTest, DumpWalletOfALongLabelRoundTrips)
{
    std::shared_ptr<CWallet> src = Create("src");
    std::string label;
    while (label.size() < 131000) label += "a %";
    // The pattern has three characters, so the label is 43,666 repeats and "a ". With three bytes
    // for each space and percent sign a repeat takes 7 bytes and the ending 4, which makes 305,666
    // bytes in the dump.
    label.resize(131000);
    // The import labels the key-hash address of each key.
    const std::string address = Call("getnewaddress", "[" + Quoted(label) + ", \"legacy\"]").get_str();
    const std::string dump = (dir.path() / "long.txt").string();
    Call("dumpwallet", "[" + Quoted(dump) + "]");
    // Checks the encoded label and the address next to it in the raw text, so that a matching pair
    // of encoding and decoding errors cannot hide in the round trip.
    EXPECT_NE(TempDir::ReadFile(dump).find(" label=" + EncodeDumpLabel(label) + " # addr=" + address),
              std::string::npos);

    std::shared_ptr<CWallet> dst = Create("dst");
    EXPECT_TRUE(Call("importwallet", "[" + Quoted(dump) + "]", WalletUri("dst")).isNull());
    const AddressBookEntry* entry = dst->LookupAddressBookEntry(ParseDestination(address));
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->m_label == label);
    EXPECT_EQ(entry->m_purpose, "receive");
}

// Puts a file with text, an empty file, a directory and a dangling link in the way of a dump, then
// covers a missing parent directory and wallets that may not be dumped at all.
TEST_F(ImportRpcTest, DumpWalletNeverReplacesAnythingAndReportsEveryRefusal)
{
    std::shared_ptr<CWallet> w = Create("w");
    const bfs::path taken_file = dir.WriteFile("taken", "keep me");
    const bfs::path empty = dir.WriteFile("empty", "");
    const bfs::path directory = dir.path() / "a directory";
    bfs::create_directory(directory);
    const bfs::path link = dir.path() / "link";
    // The link leads nowhere, so a test that follows links would report the path as free, and
    // opening it for writing would create the target.
    bfs::create_symlink(dir.path() / "nowhere", link);
    for (const bfs::path& taken : {taken_file, empty, directory, link}) {
        ExpectError("dumpwallet", "[" + Quoted(taken.string()) + "]", RPC_INVALID_PARAMETER,
                    taken.string() + " already exists. If you are sure this is what you want, move it out of the way first");
    }
    EXPECT_EQ(TempDir::ReadFile(taken_file), "keep me");
    EXPECT_EQ(TempDir::ReadFile(empty), "");
    // The target of the link must still be absent, which shows that the refused dump did not write
    // through the link.
    EXPECT_FALSE(bfs::exists(dir.path() / "nowhere"));
    ExpectError("dumpwallet", "[" + Quoted((dir.path() / "missing" / "x.txt").string()) + "]", RPC_INVALID_PARAMETER,
                "Cannot open wallet dump file");

    // A relative path is reported back in absolute form.
    const bfs::path cwd = bfs::current_path();
    // The working directory belongs to the whole process, so it is put back right after the call
    // and before the results are checked.
    bfs::current_path(dir.path());
    const UniValue result = Call("dumpwallet", "[\"relative.txt\"]");
    bfs::current_path(cwd);
    EXPECT_EQ(result["filename"].get_str(), (dir.path() / "relative.txt").string());
    EXPECT_TRUE(bfs::is_regular_file(dir.path() / "relative.txt"));
    w.reset();

    // A locked wallet is refused before the path is looked at.
    std::shared_ptr<CWallet> locked = Create("locked", "false, false, \"secret words\"");
    ExpectError("dumpwallet", "[" + Quoted(taken_file.string()) + "]", RPC_WALLET_UNLOCK_NEEDED,
                "Error: Please enter the wallet passphrase with walletpassphrase first.", WalletUri("locked"));
    // A descriptor wallet has no legacy key store to dump. The path is free here, so the refusal
    // must come from the wallet type, and no file may be left behind.
    std::shared_ptr<CWallet> descriptors = MemoryWallet("descriptors", WALLET_FLAG_DESCRIPTORS);
    const std::string unwritten = (dir.path() / "unwritten.txt").string();
    ExpectError("dumpwallet", "[" + Quoted(unwritten) + "]", RPC_WALLET_ERROR,
                "This type of wallet does not support this command", WalletUri("descriptors"));
    EXPECT_FALSE(bfs::exists(unwritten));
}

// Dumps a wallet that is encrypted but unlocked, and compares the keys in the file with the keys
// the wallet itself gives out.
TEST_F(ImportRpcTest, DumpOfAnUnlockedEncryptedWalletHoldsItsDecryptedKeys)
{
    std::shared_ptr<CWallet> w = Create("secret", "false, false, \"secret words\"");
    Call("walletpassphrase", "[\"secret words\", 600]");
    const std::string path = (dir.path() / "secret.txt").string();
    Call("dumpwallet", "[" + Quoted(path) + "]");
    const WalletDumpContents contents = ReadDumpFile(path);
    LegacyScriptPubKeyMan& legacy = *w->GetLegacyScriptPubKeyManIfAny();
    ASSERT_FALSE(contents.keys.empty());
    // Equal counts together with the lookups below tie the two sets: no key of the wallet is left
    // out and no unknown one is added, provided the dump does not repeat a key.
    EXPECT_EQ(contents.keys.size(), legacy.ListKeyIds().size());
    for (const DumpedKey& record : contents.keys) {
        CKey held;
        ASSERT_TRUE(legacy.LookupKey(record.key.DerivePubKey().ComputeKeyId(), held));
        EXPECT_TRUE(held == record.key);
    }
    std::ifstream file(path);
    // The extra parentheses around the first iterator keep this line from being parsed as the
    // declaration of a function.
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("# extended private masterkey: "), std::string::npos);
}

// Goes through the reasons for refusing importwallet: a missing file, a running rescan, a wallet
// without private keys and a pruned chain. Successful imports in between show that a refusal came
// from the condition under test and not from the file.
TEST_F(ImportRpcTest, ImportWalletRefusalsComeBeforeAnythingIsImported)
{
    std::shared_ptr<CWallet> w = Create("w");
    ExpectError("importwallet", "[" + Quoted((dir.path() / "none.txt").string()) + "]", RPC_INVALID_PARAMETER,
                "Cannot open wallet dump file");
    const std::string dump = (dir.path() / "dump.txt").string();
    Call("dumpwallet", "[" + Quoted(dump) + "]");
    {
        // Takes the place of a running rescan until the end of this block; the same import
        // succeeds once the reservation is gone.
        RescanReservation busy(*w);
        ASSERT_TRUE(busy.TryReserve());
        ExpectError("importwallet", "[" + Quoted(dump) + "]", RPC_WALLET_ERROR,
                    "Wallet is currently rescanning. Abort existing rescan or wait.");
    }
    // Importing a wallet's own dump succeeds: every key counts as imported.
    EXPECT_TRUE(Call("importwallet", "[" + Quoted(dump) + "]").isNull());
    w.reset();

    // Keys cannot go into a wallet without private keys, scripts can.
    std::shared_ptr<CWallet> watch = Create("watch", "true");
    // Counted beforehand so that the check below can tell that the failing import made progress
    // reports of its own.
    const size_t reports = chain.ProgressReports().size();
    ExpectError("importwallet", "[" + Quoted(dump) + "]", RPC_WALLET_ERROR,
                "Importing wallets is disabled when private keys are disabled", WalletUri("watch"));
    // Even a refused import has to close its progress display, and 100 is the value that ends it.
    EXPECT_EQ(chain.ProgressReports().back().percent, 100);
    EXPECT_GT(chain.ProgressReports().size(), reports);
    EXPECT_TRUE(watch->GetLegacyScriptPubKeyManIfAny()->ListKeyIds().empty());
    // The script 51 is the single opcode OP_TRUE, built again below to look it up. The file has no
    // key line, so the rule about private keys does not apply to it.
    const bfs::path scripts_only = dir.WriteFile("scripts.txt", "# scripts\n51 0 script=1 # addr=x\n");
    EXPECT_TRUE(Call("importwallet", "[" + Quoted(scripts_only.string()) + "]", WalletUri("watch")).isNull());
    CScript op_true;
    op_true << OP_TRUE;
    EXPECT_TRUE(watch->GetLegacyScriptPubKeyManIfAny()->HasScript(ScriptId(op_true)));

    // This wallet and this dump gave the private key error above. Getting the pruning error now
    // shows that pruning is tested before the keys in the file are considered.
    chain.PruneBlocksUpTo(10);
    ExpectError("importwallet", "[" + Quoted(dump) + "]", RPC_WALLET_ERROR,
                "Importing wallets is disabled when blocks are pruned", WalletUri("watch"));
}

// A FIFO would block the import forever with the wallet lock and the rescan reservation
// held; a directory or a device is no dump. Each is refused as a file that cannot be
// opened, at once, and leaves the wallet free for the next import.
TEST_F(ImportRpcTest, ImportWalletOpensNothingButARegularFile)
{
    Create("w");
    std::vector<bfs::path> files;
    std::string expected;
    const std::string refused = R"({"code":-8,"message":"Cannot open wallet dump file"})";
    for (const test_support::SpecialFile& special : test_support::SpecialFiles()) {
        files.push_back(dir.path() / ("dump" + std::to_string(files.size()) + ".txt"));
        // Creating the special file can itself fail, and then the import would be refused for the
        // wrong reason, as a missing file.
        ASSERT_TRUE(special.make(files.back())) << special.kind;
        expected += special.kind + " " + refused + "\n";
    }
    // The wallet is free again: a dump that is a file imports.
    files.push_back(dir.WriteFile("empty.txt", ""));
    expected += "empty file null\n";
    // Opening a FIFO that has no writer blocks, so the calls run in the child, where a regression
    // shows as a wrong outcome and does not hang the test program.
    const std::optional<std::string> outcome = test_support::RunInBoundedChild([&] {
        std::string answers;
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string kind = i < test_support::SpecialFiles().size() ? test_support::SpecialFiles()[i].kind
                                                                             : "empty file";
            try {
                answers += kind + " " + Call("importwallet", "[" + Quoted(files[i].string()) + "]").write() + "\n";
            } catch (const UniValue& error) {
                answers += kind + " " + error.write() + "\n";
            }
        }
        return answers;
    });
    EXPECT_EQ(outcome, expected);
}

// Fixes the sequence of progress reports, first for an empty file and then for one with eight
// records.
TEST_F(ImportRpcTest, ImportWalletReportsItsProgressInSteps)
{
    std::shared_ptr<CWallet> w = Create("w");
    const bfs::path empty = dir.WriteFile("empty.txt", "");
    Call("importwallet", "[" + Quoted(empty.string()) + "]");
    std::vector<testchain::ProgressReport> reports = chain.ProgressReports();
    // The title with 0, one report for the read that meets the end of the file, and the closing
    // 100 twice.
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0].title, "[w] Importing...");
    EXPECT_EQ(reports[0].percent, 0);
    // The title is given once at the start; later reports leave it empty.
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(reports[i].title, "");
    EXPECT_EQ(reports[1].percent, 1);
    EXPECT_EQ(reports[2].percent, 100);
    EXPECT_EQ(reports[3].percent, 100);
    for (const auto& report : reports) EXPECT_FALSE(report.resume);

    // Eight keys and scripts: reading stays within 1..50, importing within 50..75 and
    // reaches 75 once a quarter is done.
    std::string text;
    for (uint8_t i = 1; i <= 4; ++i) text += KeyToWif(FixedKey(i)) + " 2020-01-01T00:00:00Z label=k\n";
    // Gives the scripts 51 to 54, four different ones of a single byte.
    for (int i = 0; i < 4; ++i) text += "5" + std::to_string(i + 1) + " 0 script=1\n";
    const bfs::path file = dir.WriteFile("eight.txt", text);
    // Reports pile up across imports, so the earlier ones are counted and skipped. The loop below
    // starts one further on because the first new report carries the title with 0.
    const size_t before = chain.ProgressReports().size();
    Call("importwallet", "[" + Quoted(file.string()) + "]");
    reports = chain.ProgressReports();
    std::vector<int> percents;
    for (size_t i = before + 1; i < reports.size(); ++i) percents.push_back(reports[i].percent);
    // Nine reads (one per line and the end), eight imports, then 100 twice.
    ASSERT_EQ(percents.size(), 9u + 8u + 2u);
    for (size_t i = 0; i < 9; ++i) EXPECT_TRUE(percents[i] >= 1 && percents[i] <= 50) << i;
    const std::vector<int> imports(percents.begin() + 9, percents.begin() + 17);
    // The value rises by the share of records done. None of eight gives 50, one gives 12.5 percent
    // more and is cut to 62, and two give 25 percent more, which is the ceiling of 75 that the
    // remaining records keep.
    EXPECT_EQ(imports, (std::vector<int>{50, 62, 75, 75, 75, 75, 75, 75}));
    EXPECT_EQ(percents[17], 100);
    EXPECT_EQ(percents[18], 100);
}

// Imports the same key with two birth times one second apart, on either side of the limit that
// decides whether the block with its payment is scanned.
TEST_F(ImportRpcTest, ImportWalletRescansFromTheEarliestKeyTime)
{
    const CKey key = FixedKey(7);
    const CTransactionRef pay = chain.Pay(ScriptForDestination(PKHash(key.DerivePubKey().ComputeKeyId())), COIN);
    chain.MineBlock();
    const int64_t paid_at = chain.LookupBlock(chain.TipHash())->time;
    // Later blocks leave the rescan something to read after the payment, so the late wallet misses
    // the payment because of the starting point and not because the chain ends there.
    chain.MineBlocks(5);

    std::shared_ptr<CWallet> late = Create("late");
    std::shared_ptr<CWallet> early = Create("early");
    // Born after the payment's block (beyond the window): that block is not scanned.
    const std::string wif = KeyToWif(key);
    // Going back by the window from this time gives paid_at + 1, one second after the payment's
    // block.
    const bfs::path late_file =
        dir.WriteFile("late.txt", wif + " " + FormatIsoDateTime(paid_at + RESCAN_TIME_WINDOW + 1) + " label=\n");
    // Going back by the window gives paid_at exactly, so the limit itself counts as inside the
    // scanned range.
    const bfs::path early_file =
        dir.WriteFile("early.txt", wif + " " + FormatIsoDateTime(paid_at + RESCAN_TIME_WINDOW) + " label=\n");
    Call("importwallet", "[" + Quoted(late_file.string()) + "]", WalletUri("late"));
    Call("importwallet", "[" + Quoted(early_file.string()) + "]", WalletUri("early"));
    EXPECT_EQ(late->FindWalletTransaction(pay->GetHash()), nullptr);
    EXPECT_NE(early->FindWalletTransaction(pay->GetHash()), nullptr);
    // The key came back with the time of the file.
    EXPECT_EQ(early->GetLegacyScriptPubKeyManIfAny()->GetKeyMetadata()[key.DerivePubKey().ComputeKeyId()].creation_time,
              paid_at + RESCAN_TIME_WINDOW);
}

// A key that the database refuses is logged by its address and turns into one general error when
// the import ends.
TEST_F(ImportRpcTest, ImportWalletReportsKeysItCouldNotStoreAfterImportingTheRest)
{
    wallet_test::MemoryDatabase* database = nullptr;
    std::shared_ptr<CWallet> w = MemoryWallet("memory", 0, &database);
    const bfs::path file = dir.WriteFile("one.txt", KeyToWif(FixedKey(3)) + " 2020-01-01T00:00:00Z label=x\n");
    // Switched on after the wallet was set up, so that the import is what meets the failing
    // writes.
    database->fail_writes = true;
    LogCapture log;
    ExpectError("importwallet", "[" + Quoted(file.string()) + "]", RPC_WALLET_ERROR,
                "Error adding some keys/scripts to wallet");
    EXPECT_TRUE(log.Has("Error importing key for " + FormatDestination(PKHash(FixedKey(3).DerivePubKey().ComputeKeyId()))));
}

// Passes a private key through importprivkey, dumpwallet, importwallet and dumpprivkey, then
// searches the captured log for that key, the other dumped keys and the extended master key.
TEST_F(ImportRpcTest, SecretsNeverReachTheLog)
{
    std::shared_ptr<CWallet> w = Create("w");
    LogCapture log;
    const CKey key = FixedKey(9);
    const std::string wif = KeyToWif(key);
    Call("importprivkey", "[" + Quoted(wif) + ", \"x\", false]");
    const std::string dump = (dir.path() / "dump.txt").string();
    Call("dumpwallet", "[" + Quoted(dump) + "]");
    EXPECT_TRUE(Call("importwallet", "[" + Quoted(dump) + "]").isNull());
    // The key may appear in the answer of the command; this also shows that the value searched for
    // below is the one in use.
    EXPECT_EQ(Call("dumpprivkey", "[" + Quoted(FormatDestination(PKHash(key.DerivePubKey().ComputeKeyId()))) + "]")
                  .get_str(),
              wif);
    const WalletDumpContents contents = ReadDumpFile(dump);
    ASSERT_FALSE(contents.keys.empty());
    std::ifstream file(dump);
    std::string master_line;
    // rfind with position 0 matches at the start of the line alone, which makes it a test for the
    // prefix. The loop has no body because reading the next line is all it does.
    while (std::getline(file, master_line) && master_line.rfind("# extended private masterkey: ", 0) != 0) {
    }
    const std::string master = master_line.substr(std::string("# extended private masterkey: ").size());
    // An empty string is found in any line, so without this stop the checks below would fail for a
    // reason unrelated to the log.
    ASSERT_FALSE(master.empty());
    for (const std::string& line : log.Lines()) {
        EXPECT_EQ(line.find(master), std::string::npos) << line;
        for (const DumpedKey& record : contents.keys) EXPECT_EQ(line.find(KeyToWif(record.key)), std::string::npos);
    }
    // Shows that the capture was working and that the import does log the address, which is
    // public. Without it an empty log would pass the checks above.
    EXPECT_TRUE(log.Has("Importing " + FormatDestination(PKHash(key.DerivePubKey().ComputeKeyId())) + "..."));
}

// ---- importprivkey and dumpprivkey

TEST_F(ImportRpcTest, PrivateKeysRoundTripWithTheirCompression)
{
    std::shared_ptr<CWallet> w = Create("w");
    // Key 11 is compressed and key 12 is not; the WIF text records which, so comparing that text
    // also compares the compression.
    for (const bool compressed : {true, false}) {
        const CKey key = FixedKey(compressed ? 11 : 12, compressed);
        const std::string wif = KeyToWif(key);
        EXPECT_TRUE(Call("importprivkey", "[" + Quoted(wif) + ", \"mine\", false]").isNull());
        const KeyId id = key.DerivePubKey().ComputeKeyId();
        std::vector<DestinationVariant> dests{PKHash(id)};
        // Witness outputs require compressed keys, so an uncompressed key has no witness address
        // and no P2SH address wrapping one.
        if (compressed) {
            dests.push_back(WitnessV0KeyHash(id));
            dests.push_back(ScriptHash160(ScriptForDestination(WitnessV0KeyHash(id))));
        }
        for (const DestinationVariant& dest : dests) {
            // All address forms of a key lead back to the same private key, including the P2SH
            // form, where the wallet has to look inside the script to find it.
            EXPECT_EQ(Call("dumpprivkey", "[" + Quoted(FormatDestination(dest)) + "]").get_str(), wif);
            const AddressBookEntry* entry = w->LookupAddressBookEntry(dest);
            ASSERT_NE(entry, nullptr) << FormatDestination(dest);
            EXPECT_EQ(entry->m_label, "mine");
            EXPECT_EQ(entry->m_purpose, "receive");
        }
        // An uncompressed key labels its key-hash address only.
        if (!compressed) {
            EXPECT_EQ(w->LookupAddressBookEntry(WitnessV0KeyHash(id)), nullptr);
        }
    }

    // Without a label the existing one stays; an empty label replaces it everywhere.
    const CKey key = FixedKey(11);
    const KeyId id = key.DerivePubKey().ComputeKeyId();
    // A null label means that none was given, while the empty string further down is a label like
    // others and overwrites "mine".
    Call("importprivkey", "[" + Quoted(KeyToWif(key)) + ", null, false]");
    EXPECT_EQ(w->LookupAddressBookEntry(PKHash(id))->m_label, "mine");
    Call("importprivkey", "[" + Quoted(KeyToWif(key)) + ", \"\", false]");
    EXPECT_EQ(w->LookupAddressBookEntry(PKHash(id))->m_label, "");
    EXPECT_EQ(w->LookupAddressBookEntry(WitnessV0KeyHash(id))->m_label, "");
}

// Checks the default of importprivkey: without a third argument it searches the chain from its
// beginning.
TEST_F(ImportRpcTest, ImportPrivKeyRescansTheWholeChain)
{
    const CKey key = FixedKey(13);
    // The payment is mined before the wallet exists, so a rescan is the way the wallet can come to
    // know it.
    const uint256 paid = Fund(WitnessV0KeyHash(key.DerivePubKey().ComputeKeyId()), 2 * COIN);
    std::shared_ptr<CWallet> w = Create("w");
    EXPECT_TRUE(Call("importprivkey", "[" + Quoted(KeyToWif(key)) + "]").isNull());
    EXPECT_NE(w->FindWalletTransaction(paid), nullptr);
    // A bare WIF key says nothing about its age. The time is therefore set to 1, early enough that
    // no block is left out of a later rescan either.
    EXPECT_EQ(w->GetLegacyScriptPubKeyManIfAny()->GetKeyMetadata()[key.DerivePubKey().ComputeKeyId()].creation_time, 1);
}

// Collects the refusals of importprivkey and dumpprivkey. Where an argument is wrong in a second
// way as well, the error returned shows which test is made first.
TEST_F(ImportRpcTest, PrivateKeyRefusals)
{
    std::shared_ptr<CWallet> w = Create("w");
    const std::string wif = KeyToWif(FixedKey(14));
    ExpectError("importprivkey", "[\"not a key\", \"\", false]", RPC_INVALID_ADDRESS_OR_KEY,
                "Invalid private key encoding");
    {
        // The rescan test comes before the key is even read.
        RescanReservation busy(*w);
        ASSERT_TRUE(busy.TryReserve());
        ExpectError("importprivkey", "[\"not a key\"]", RPC_WALLET_ERROR,
                    "Wallet is currently rescanning. Abort existing rescan or wait.");
        // The reservation is still held here. An import that asks for no rescan does not need it
        // and goes through.
        EXPECT_TRUE(Call("importprivkey", "[" + Quoted(wif) + ", \"\", false]").isNull());
    }
    ExpectError("dumpprivkey", "[\"nonsense\"]", RPC_INVALID_ADDRESS_OR_KEY, "Invalid Tolvamere address");
    CScript op_true;
    op_true << OP_TRUE;
    const StealthAddress stealth = testchain::TestChain::WalletStealthAddress(*w);
    // Two kinds of script hash and a stealth address: valid addresses, but none that names a
    // single key, so the error concerns the type and not the encoding.
    for (const DestinationVariant& dest :
         std::vector<DestinationVariant>{WitnessV0ScriptHashOf(op_true), ScriptHash160(op_true), stealth}) {
        ExpectError("dumpprivkey", "[" + Quoted(FormatDestination(dest)) + "]", RPC_TYPE_ERROR,
                    "Address does not refer to a key");
    }
    // Key 15 is not imported in this test, so its address is well formed but unknown to the
    // wallet.
    const std::string foreign = FormatDestination(PKHash(FixedKey(15).DerivePubKey().ComputeKeyId()));
    ExpectError("dumpprivkey", "[" + Quoted(foreign) + "]", RPC_WALLET_ERROR,
                "Private key for address " + foreign + " is not known");
    // The key was imported above with the rescan off. Asking for a rescan on a pruned chain is
    // refused even though the key itself is known.
    chain.PruneBlocksUpTo(5);
    ExpectError("importprivkey", "[" + Quoted(wif) + "]", RPC_WALLET_ERROR, "Rescan is disabled when blocks are pruned");
    w.reset();

    std::shared_ptr<CWallet> watch = Create("watch", "true");
    ExpectError("importprivkey", "[" + Quoted(wif) + "]", RPC_WALLET_ERROR,
                "Cannot import private keys to a wallet with private keys disabled", WalletUri("watch"));
    std::shared_ptr<CWallet> locked = Create("locked", "false, false, \"secret words\"");
    ExpectError("importprivkey", "[" + Quoted(wif) + ", \"\", false]", RPC_WALLET_UNLOCK_NEEDED,
                "Error: Please enter the wallet passphrase with walletpassphrase first.", WalletUri("locked"));
    // The argument is not an address, yet the answer is about the passphrase: the lock is tested
    // before the address is parsed.
    ExpectError("dumpprivkey", "[\"nonsense\"]", RPC_WALLET_UNLOCK_NEEDED,
                "Error: Please enter the wallet passphrase with walletpassphrase first.", WalletUri("locked"));
    std::shared_ptr<CWallet> descriptors = MemoryWallet("descriptors", WALLET_FLAG_DESCRIPTORS);
    // The WIF text is no address for dumpprivkey, but the wallet type is tested first, so both
    // commands give the same refusal.
    for (const char* method : {"importprivkey", "dumpprivkey"}) {
        ExpectError(method, "[" + Quoted(wif) + "]", RPC_WALLET_ERROR, "This type of wallet does not support this command",
                    WalletUri("descriptors"));
    }
}

// ---- importaddress and importpubkey

TEST_F(ImportRpcTest, ImportAddressWatchesAddressesAndScripts)
{
    const CKey key = FixedKey(16);
    const DestinationVariant address = WitnessV0KeyHash(key.DerivePubKey().ComputeKeyId());
    // Paid before the wallet is created, so finding the transaction below proves that
    // importaddress rescans by default.
    const uint256 paid = Fund(address, COIN);
    std::shared_ptr<CWallet> w = Create("w");
    LegacyScriptPubKeyMan& legacy = *w->GetLegacyScriptPubKeyManIfAny();

    EXPECT_TRUE(Call("importaddress", "[" + Quoted(FormatDestination(address)) + "]").isNull());
    EXPECT_TRUE(legacy.HasWatchOnlyScript(ScriptForDestination(address)));
    EXPECT_NE(w->FindWalletTransaction(paid), nullptr);
    const AddressBookEntry* entry = w->LookupAddressBookEntry(address);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->m_label, "");
    EXPECT_EQ(entry->m_purpose, "receive");

    // A script with its P2SH form: the script is known, both are watched.
    const CScript script = PayToPubKeyScript(FixedKey(17).DerivePubKey());
    const std::string hex = EncodeHex(script.data(), script.size());
    // A script is given as hex and may be combined with the P2SH flag. An address is already a
    // finished output, which is why the same flag is refused for one below.
    EXPECT_TRUE(Call("importaddress", "[" + Quoted(hex) + ", \"p2pk\", false, true]").isNull());
    EXPECT_TRUE(legacy.HasScript(ScriptId(script)));
    EXPECT_TRUE(legacy.HasWatchOnlyScript(script));
    EXPECT_TRUE(legacy.HasWatchOnlyScript(ScriptForDestination(ScriptHash(ScriptId(script)))));
    EXPECT_EQ(w->LookupAddressBookEntry(ScriptHash(ScriptId(script)))->m_label, "p2pk");

    ExpectError("importaddress", "[" + Quoted(FormatDestination(address)) + ", \"\", false, true]",
                RPC_INVALID_ADDRESS_OR_KEY, "Cannot use the p2sh flag with an address - use a script instead");
    ExpectError("importaddress", "[\"xyz\", \"\", false]", RPC_INVALID_ADDRESS_OR_KEY,
                "Invalid Tolvamere address or script");
    // Nothing could be watched for a stealth address; it is refused, not half imported.
    const StealthAddress stealth = testchain::TestChain::WalletStealthAddress(*w);
    // The size is compared after the refusal, because storing the label before the address was
    // rejected would leave an entry behind.
    const size_t book = w->m_address_book.size();
    ExpectError("importaddress", "[" + Quoted(FormatDestination(stealth)) + ", \"s\", false]",
                RPC_INVALID_ADDRESS_OR_KEY, "Cannot watch an MWEB stealth address without its scan secret");
    EXPECT_EQ(w->m_address_book.size(), book);
    chain.PruneBlocksUpTo(3);
    ExpectError("importaddress", "[" + Quoted(hex) + "]", RPC_WALLET_ERROR, "Rescan is disabled when blocks are pruned");
    // The same script on the same pruned chain is accepted once no rescan is requested.
    EXPECT_TRUE(Call("importaddress", "[" + Quoted(hex) + ", \"\", false]").isNull());
}

// Imports a compressed and an uncompressed public key and checks which output scripts are watched
// for each, then the malformed keys.
TEST_F(ImportRpcTest, ImportPubKeyWatchesEveryScriptOfTheKey)
{
    const CPubKey pubkey = FixedKey(18).DerivePubKey();
    const KeyId id = pubkey.ComputeKeyId();
    // Paid to the P2SH form of the witness script, the least direct of the watched forms, so the
    // rescan finds it only if that script was registered.
    const uint256 paid = Fund(ScriptHash160(ScriptForDestination(WitnessV0KeyHash(id))), COIN);
    std::shared_ptr<CWallet> w = Create("w");
    LegacyScriptPubKeyMan& legacy = *w->GetLegacyScriptPubKeyManIfAny();
    EXPECT_TRUE(Call("importpubkey", "[" + Quoted(EncodeHex(pubkey.data(), pubkey.size())) + ", \"watched\"]").isNull());
    for (const DestinationVariant& dest : std::vector<DestinationVariant>{
             PKHash(id), WitnessV0KeyHash(id), ScriptHash160(ScriptForDestination(WitnessV0KeyHash(id)))}) {
        EXPECT_TRUE(legacy.HasWatchOnlyScript(ScriptForDestination(dest))) << FormatDestination(dest);
        EXPECT_EQ(w->LookupAddressBookEntry(dest)->m_label, "watched");
    }
    EXPECT_TRUE(legacy.HasWatchOnlyScript(PayToPubKeyScript(pubkey)));
    EXPECT_NE(w->FindWalletTransaction(paid), nullptr);

    // An uncompressed key: its key hash and its pay-to-pubkey script.
    const CPubKey uncompressed = FixedKey(19, false).DerivePubKey();
    Call("importpubkey", "[" + Quoted(EncodeHex(uncompressed.data(), uncompressed.size())) + ", \"\", false]");
    EXPECT_TRUE(legacy.HasWatchOnlyScript(ScriptForDestination(PKHash(uncompressed.ComputeKeyId()))));
    EXPECT_TRUE(legacy.HasWatchOnlyScript(PayToPubKeyScript(uncompressed)));
    // Watching a witness script for an uncompressed key would suggest that payments to it can be
    // spent, so it must be absent.
    EXPECT_FALSE(legacy.HasWatchOnlyScript(ScriptForDestination(WitnessV0KeyHash(uncompressed.ComputeKeyId()))));

    std::vector<unsigned char> wrong_prefix(pubkey.begin(), pubkey.end());
    // Prefix 4 announces a key of 65 bytes, but 33 are given, so the length does not fit the
    // prefix.
    wrong_prefix[0] = 4;
    std::vector<unsigned char> not_on_curve(pubkey.begin(), pubkey.end());
    not_on_curve[0] = 2;
    // Changes the x coordinate to one without a point on the curve. About half of all values do
    // have one, so this depends on the key chosen: with another FixedKey the change may have to be
    // a different one.
    not_on_curve[1] ^= 0xff;
    for (const auto& bytes : {wrong_prefix, not_on_curve}) {
        ExpectError("importpubkey", "[" + Quoted(EncodeHex(bytes.data(), bytes.size())) + ", \"\", false]",
                    RPC_INVALID_ADDRESS_OR_KEY, "Pubkey is not a valid public key");
    }
    // An empty text, an odd number of digits and characters that are not hex: all are refused as
    // text, before the bytes are looked at as a key.
    for (const char* text : {"", "abc", "zz"}) {
        ExpectError("importpubkey", "[" + Quoted(text) + ", \"\", false]", RPC_INVALID_ADDRESS_OR_KEY,
                    "Pubkey must be a hex string");
    }
}

// Lets the database refuse writes and runs the import commands in turn; each has to pass the
// failure on as an error.
TEST_F(ImportRpcTest, FailedStoresAreReportedNeverSuccess)
{
    wallet_test::MemoryDatabase* database = nullptr;
    std::shared_ptr<CWallet> w = MemoryWallet("memory", 0, &database);
    database->fail_writes = true;
    const CPubKey pubkey = FixedKey(20).DerivePubKey();
    const std::string address = FormatDestination(PKHash(pubkey.ComputeKeyId()));
    ExpectError("importaddress", "[" + Quoted(address) + ", \"\", false]", RPC_WALLET_ERROR,
                "Error adding address to wallet");
    ExpectError("importaddress", "[\"51\", \"\", false]", RPC_WALLET_ERROR, "Error adding script to wallet");
    ExpectError("importpubkey", "[" + Quoted(EncodeHex(pubkey.data(), pubkey.size())) + ", \"\", false]",
                RPC_WALLET_ERROR, "Error adding address to wallet");
    ExpectError("importprivkey", "[" + Quoted(KeyToWif(FixedKey(20))) + ", \"\", false]", RPC_WALLET_ERROR,
                "Error adding address to wallet");
    // Without a label there is no label to write, so this call covers the storing of the key
    // separately from the case above.
    ExpectError("importprivkey", "[" + Quoted(KeyToWif(FixedKey(21))) + ", null, false]", RPC_WALLET_ERROR,
                "Error adding address to wallet");
}

// ---- abortrescan

TEST_F(ImportRpcTest, AbortRescanStopsARunningImport)
{
    // Without a rescan in progress there is nothing to stop, which abortrescan reports as false
    // and not as an error.
    std::shared_ptr<CWallet> w = Create("w");
    EXPECT_FALSE(Call("abortrescan").get_bool());
    std::vector<bool> answers;
    // The hook runs inside the rescan, so these calls are made while it is under way. The first
    // stops it; the second finds the stop already requested and returns false.
    chain.SetBlockReadHook([&](const uint256&, int height) {
        if (height == 10) {
            answers.push_back(Call("abortrescan").get_bool());
            answers.push_back(Call("abortrescan").get_bool());
        }
    });
    ExpectError("importprivkey", "[" + Quoted(KeyToWif(FixedKey(22))) + "]", RPC_MISC_ERROR, "Rescan aborted by user.");
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    // The key stays imported, and the wallet can rescan again.
    EXPECT_TRUE(w->GetLegacyScriptPubKeyManIfAny()->HasKey(FixedKey(22).DerivePubKey().ComputeKeyId()));
    chain.SetBlockReadHook(nullptr);
    // Works because the request to stop ends with the rescan it was made for. If it were kept,
    // this import would be aborted as well.
    EXPECT_TRUE(Call("importprivkey", "[" + Quoted(KeyToWif(FixedKey(22))) + "]").isNull());
    EXPECT_FALSE(Call("abortrescan").get_bool());
}

// The importing thread pauses in the hook at height 10, and the main thread makes its calls during
// the pause. scanning announces the pause and released ends it; both are protected by the mutex.
TEST_F(ImportRpcTest, AbortRescanFromAnotherThreadConcurrentWithAnImport)
{
    std::shared_ptr<CWallet> w = Create("w");
    std::mutex mutex;
    std::condition_variable changed;
    bool scanning = false;
    bool released = false;
    // The scan waits at one block until the other thread has had its say.
    chain.SetBlockReadHook([&](const uint256&, int height) {
        if (height != 10) return;
        std::unique_lock<std::mutex> lock(mutex);
        scanning = true;
        changed.notify_all();
        // Waiting gives up the mutex, which lets the main thread take it. The condition is tested
        // again on waking, so a spurious wake-up does not continue the scan too early.
        changed.wait(lock, [&] { return released; });
    });
    std::thread importer([&] {
        ExpectError("importprivkey", "[" + Quoted(KeyToWif(FixedKey(25))) + "]", RPC_MISC_ERROR,
                    "Rescan aborted by user.");
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Until this returns it is not certain that the rescan has begun, and the calls below
        // would have results that depend on timing.
        changed.wait(lock, [&] { return scanning; });
    }
    // While one import scans, another one is refused, and the first can be stopped.
    ExpectError("importaddress", "[" + Quoted(AddressOf(FixedKey(26))) + "]", RPC_WALLET_ERROR,
                "Wallet is currently rescanning. Abort existing rescan or wait.");
    EXPECT_TRUE(Call("abortrescan").get_bool());
    EXPECT_FALSE(Call("abortrescan").get_bool());
    {
        // Changing the flag under the mutex keeps the change from falling between the other
        // thread's test of it and its going to sleep, in which case the wake-up would be lost.
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    changed.notify_all();
    // The thread uses the hook, the mutex and the flags, so it has to finish before the hook is
    // removed and these locals end.
    importer.join();
    chain.SetBlockReadHook(nullptr);
    EXPECT_FALSE(w->m_scanning);
    EXPECT_TRUE(Call("importaddress", "[" + Quoted(AddressOf(FixedKey(26))) + "]").isNull());
}

// Prunes blocks while a rescan is running. The test for pruned blocks at the start has passed by
// then, so the rescan itself has to notice the gap and report it.
TEST_F(ImportRpcTest, RescansThatCannotReadEveryBlockAreReported)
{
    std::shared_ptr<CWallet> w = Create("w");
    // Pruning up to the height being read takes away the block that the scan is about to use.
    chain.SetBlockReadHook([&](const uint256&, int height) {
        if (height == 20) chain.PruneBlocksUpTo(20);
    });
    ExpectError("importprivkey", "[" + Quoted(KeyToWif(FixedKey(23))) + "]", RPC_WALLET_ERROR,
                "Rescan was unable to fully rescan the blockchain. Some transactions may be missing.");
    chain.SetBlockReadHook(nullptr);
    EXPECT_TRUE(w->GetLegacyScriptPubKeyManIfAny()->HasKey(FixedKey(23).DerivePubKey().ComputeKeyId()));
}

// Covers an import whose rescan stops early although the wallet already has a transaction paying
// the imported key. The balance must include that output without the rescan's help.
TEST_F(ImportRpcTest, ImportWalletStoppedInItsRescanStillCountsTheImportedKeys)
{
    std::shared_ptr<CWallet> w = Create("w");
    const CKey key = FixedKey(27);
    // The wallet holds this payment for its own output; the other one is the key's.
    const DestinationVariant own = testchain::TestChain::WalletDestination(*w, OutputType::BECH32);
    // One transaction with two outputs: 1 coin to the wallet and 2 coins to the key that is
    // imported later. The first output is the reason the wallet stores the transaction.
    chain.Pay({CTxOut(COIN, ScriptForDestination(own)),
               CTxOut(2 * COIN, ScriptForDestination(PKHash(key.DerivePubKey().ComputeKeyId())))});
    chain.MineBlock();
    const auto trusted = [&] { return ComputeWalletBalance(*w, 0, false).m_mine_trusted; };
    // Computed once, so that the amounts are cached before the import.
    EXPECT_EQ(trusted(), COIN);

    // Stopped long before the payment's block.
    const bfs::path file = dir.WriteFile("key.txt", KeyToWif(key) + " " + FormatIsoDateTime(1) + " label=\n");
    chain.SetBlockReadHook([&](const uint256&, int height) {
        if (height == 10) Call("abortrescan");
    });
    ExpectError("importwallet", "[" + Quoted(file.string()) + "]", RPC_MISC_ERROR, "Rescan aborted by user.");
    chain.SetBlockReadHook(nullptr);
    EXPECT_TRUE(w->GetLegacyScriptPubKeyManIfAny()->HasKey(key.DerivePubKey().ComputeKeyId()));
    // 1 + 2 = 3 coins. The rescan stopped before reaching the payment, so this holds only if the
    // import discarded the amounts computed earlier; the cached value would still be 1.
    EXPECT_EQ(trusted(), 3 * COIN);
}

// ---- importprunedfunds and removeprunedfunds

class PrunedFundsTest : public ImportRpcTest
{
protected:
    // Builds the proof argument of importprunedfunds: the block's header with a partial merkle
    // tree in which the given transactions are marked, serialized for the network and written as
    // hex. An empty set gives a proof that marks none.
    std::string ProofHex(const uint256& block_hash, const std::set<uint256>& txids)
    {
        const CFilteredBlock proof(chain.LookupBlock(block_hash)->block, txids);
        CDataStream stream(STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
        stream << proof;
        return EncodeHex(reinterpret_cast<const unsigned char*>(stream.data()), stream.size());
    }
};

// Imports a payment with its proof, repeats it, tries two mismatched pairs and finally removes the
// payment.
TEST_F(PrunedFundsTest, ImportsAProvenPaymentAndRemovesItOnce)
{
    const CKey key = FixedKey(24);
    const DestinationVariant dest = PKHash(key.DerivePubKey().ComputeKeyId());
    const CTransactionRef pay = chain.Pay(ScriptForDestination(dest), 3 * COIN);
    const CTransactionRef other = chain.Pay(testchain::AnyoneScript(), COIN);
    const uint256 block = chain.MineBlock();
    // Created after the block was mined, and the address is imported without a rescan, so the
    // wallet does not know the payment until importprunedfunds brings it in.
    std::shared_ptr<CWallet> w = Create("w");
    Call("importaddress", "[" + Quoted(FormatDestination(dest)) + ", \"\", false]");

    const std::string pay_hex = TransactionToHex(*pay);
    const std::string proof = ProofHex(block, {pay->GetHash()});
    // The second round repeats the same call on a wallet that already has the transaction: it must
    // succeed again and leave the same block hash and height.
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(Call("importprunedfunds", "[" + Quoted(pay_hex) + ", " + Quoted(proof) + "]").isNull());
        const CWalletTx* wtx = w->FindWalletTransaction(pay->GetHash());
        ASSERT_NE(wtx, nullptr);
        EXPECT_TRUE(wtx->IsConfirmed());
        EXPECT_EQ(wtx->m_confirm.hashBlock, block);
        EXPECT_EQ(wtx->m_confirm.block_height, chain.Height());
    }
    // The proof is correct, but the output pays a script the wallet does not watch, so nothing may
    // be stored.
    ExpectError("importprunedfunds", "[" + Quoted(TransactionToHex(*other)) + ", " +
                                         Quoted(ProofHex(block, {other->GetHash()})) + "]",
                RPC_INVALID_ADDRESS_OR_KEY, "No addresses in wallet correspond to included transaction");
    EXPECT_EQ(w->FindWalletTransaction(other->GetHash()), nullptr);
    // The opposite mismatch: the wallet watches the payment, but the proof marks the other
    // transaction of the same block.
    ExpectError("importprunedfunds", "[" + Quoted(pay_hex) + ", " + Quoted(ProofHex(block, {other->GetHash()})) + "]",
                RPC_INVALID_ADDRESS_OR_KEY, "Transaction given doesn't exist in proof");

    const std::string txid = pay->GetHash().ToHex();
    EXPECT_TRUE(Call("removeprunedfunds", "[" + Quoted(txid) + "]").isNull());
    EXPECT_EQ(w->FindWalletTransaction(pay->GetHash()), nullptr);
    // The first removal took the transaction out, so repeating it is an error and not a silent
    // success.
    ExpectError("removeprunedfunds", "[" + Quoted(txid) + "]", RPC_INVALID_PARAMETER,
                "Transaction does not exist in wallet.");
}

// Feeds importprunedfunds with arguments that fail one after another: the transaction, the hex
// text, the length, the merkle tree and the block. removeprunedfunds gets malformed ids at the
// end.
TEST_F(PrunedFundsTest, RefusesProofsThatDoNotHold)
{
    const CTransactionRef pay = chain.Pay(testchain::AnyoneScript(), COIN);
    const uint256 block = chain.MineBlock();
    std::shared_ptr<CWallet> w = Create("w");
    const std::string pay_hex = TransactionToHex(*pay);
    // The array is left open on purpose; each call adds its proof and the closing bracket.
    const std::string params = "[" + Quoted(pay_hex) + ", ";

    ExpectError("importprunedfunds", "[\"zz\", \"00\"]", RPC_DESERIALIZATION_ERROR,
                "TX decode failed. Make sure the tx has at least one input.");
    for (const char* proof : {"", "abc", "xy"}) {
        ExpectError("importprunedfunds", params + Quoted(proof) + "]", RPC_INVALID_PARAMETER,
                    std::string("proof must be hexadecimal string (not '") + proof + "')");
    }
    // Valid hex, but two bytes are far fewer than a block header needs, so the text passes and the
    // deserialization fails.
    ExpectFailure("importprunedfunds", params + "\"0011\"]", "CDataStream::read(): end of data");

    // A tree with an extra hash does not give the header's root.
    const CFilteredBlock good(chain.LookupBlock(block)->block, std::set<uint256>{pay->GetHash()});
    // The proof is written by hand in the order in which it is read back: header, transaction
    // count, hashes, then the packed bits.
    CDataStream stream(STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    stream << good.header;
    std::vector<uint256> hashes = good.txn.GetHashes();
    // The tree consumes as many hashes as its bits call for. One left over makes the tree invalid,
    // although the header and the other fields are unchanged.
    hashes.push_back(pay->GetHash());
    WriteLE32(stream, good.txn.GetTransactionCount());
    stream << hashes << PackBits(good.txn.GetBits());
    ExpectError("importprunedfunds",
                params + Quoted(EncodeHex(reinterpret_cast<const unsigned char*>(stream.data()), stream.size())) + "]",
                RPC_INVALID_ADDRESS_OR_KEY, "Something wrong with merkleblock");

    // A block of another branch, checked before the transaction is looked for.
    const uint256 stale = chain.MineBlockOn(chain.BlockHashAt(chain.Height() - 1));
    // The proof comes from a block built beside the current tip and marks no transaction, so a
    // search for the transaction would fail too. The error about the block shows which test comes
    // first.
    ExpectError("importprunedfunds", params + Quoted(ProofHex(stale, {})) + "]", RPC_INVALID_ADDRESS_OR_KEY,
                "Block not found in chain");

    ExpectError("removeprunedfunds", "[\"abc\"]", RPC_INVALID_PARAMETER,
                "txid must be of length 64 (not 3, for 'abc')");
    // Has the right length, so it passes the length test that refused "abc" and fails on its
    // characters.
    const std::string not_hex(64, 'g');
    ExpectError("removeprunedfunds", "[" + Quoted(not_hex) + "]", RPC_INVALID_PARAMETER,
                "txid must be hexadecimal string (not '" + not_hex + "')");
}

} // namespace
