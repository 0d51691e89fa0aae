#include <wallet/dump.h>

#include <clientversion.h>
#include <compat/platform.h>
#include <key_io.h>
#include <outputtype.h>
#include <script/interpreter.h>
#include <support/lockedpool.h>
#include <util/strencodings.h>
#include <util/time.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>

#include <support/bounded_child.h>
#include <support/tempdir.h>

#include "fixed_key.h"
#include "wallet_test_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>

using namespace wallet_test;

namespace {

class StringSink final : public DumpSink
{
public:
    std::string text;
    // Refuses the write that would take the text past this length.
    size_t limit = std::string::npos;

    bool Write(std::string_view bytes) override
    {
        if (limit != std::string::npos && text.size() + bytes.size() > limit) return false;
        text.append(bytes);
        return true;
    }
};

constexpr int64_t NOW = 1700000000;
constexpr int64_t OLD = 1650000000;

// A legacy wallet on a short test chain with a known seed and known imported keys: an
// active seed and a former one with their pools, keys under one and two address-book
// entries, an unlabelled key, an uncompressed key, a watched key, and two scripts.
class DumpWalletTest : public ::testing::Test
{
protected:
    TestChain chain;
    TestWallet tw{&chain};
    CWallet& w = *tw.wallet;
    LegacyScriptPubKeyMan* legacy = nullptr;
    CScript multisig;
    CScript witness_script;

    void SetUp() override
    {
        SelectTestChain();
        EnsureSigningContext();
        SetMockClock(NOW);
        chain.MakeChain(3);
        w.SetLastBlockProcessed(chain.Height(), chain.TipHash());

        WalletLock lock(w.GetWalletMutex());
        w.RaiseMinVersion(FEATURE_HD_SPLIT);
        legacy = w.ObtainLegacyScriptPubKeyMan();
        legacy->InstallHDSeed(legacy->DeriveNewSeed(FixedKey(1)));
        w.RefillKeyPools(1);
        SetMockClock(NOW + 10);
        legacy->InstallHDSeed(legacy->DeriveNewSeed(FixedKey(2)));
        w.RefillKeyPools(1);

        const CKey two_entries = FixedKey(3);
        const CKey unlabelled = FixedKey(4);
        const CKey uncompressed = FixedKey(5, false);
        ASSERT_TRUE(w.AddImportedPrivateKeys({{two_entries.DerivePubKey().ComputeKeyId(), two_entries}}, OLD));
        ASSERT_TRUE(w.AddImportedPrivateKeys({{unlabelled.DerivePubKey().ComputeKeyId(), unlabelled}}, OLD));
        ASSERT_TRUE(w.AddImportedPrivateKeys({{uncompressed.DerivePubKey().ComputeKeyId(), uncompressed}}, OLD + 1));
        const KeyId two_id = two_entries.DerivePubKey().ComputeKeyId();
        w.SetAddressBookEntry(PKHash(two_id), "first", "receive");
        w.SetAddressBookEntry(WitnessV0KeyHash(two_id), "my label %1", "receive");
        w.SetAddressBookEntry(PKHash(uncompressed.DerivePubKey().ComputeKeyId()), " ", "receive");

        const CPubKey watched = FixedKey(6).DerivePubKey();
        ASSERT_TRUE(w.AddImportedPublicKeys({watched.ComputeKeyId()}, {{watched.ComputeKeyId(), watched}}, {}, false,
                                            false, OLD));

        const CPubKey multisig_key = FixedKey(3).DerivePubKey();
        multisig << OP_1;
        multisig.AppendPush(std::vector<unsigned char>(multisig_key.begin(), multisig_key.end()));
        multisig << OP_1 << OP_CHECKMULTISIG;
        witness_script << OP_TRUE;
        ASSERT_TRUE(w.AddImportedScripts({multisig}, OLD + 5));
        ASSERT_TRUE(w.AddImportedScripts({witness_script}, 0));
    }

    void TearDown() override { SetMockClock(0); }

    std::string Dump()
    {
        WalletLock lock(w.GetWalletMutex());
        const ManagerLock keystore = legacy->LockKeyStore();
        StringSink sink;
        EXPECT_TRUE(WriteWalletDump(w, *legacy, chain.LookupBlock(chain.TipHash())->time, sink));
        return sink.text;
    }
};

} // namespace

TEST(DumpLabelTest, EncodesEveryByteOutsidePrintableAsciiAndThePercentSign)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"plain", "plain"},
        {"my label %1", "my%20label%20%251"},
        {" ", "%20"},
        {"tab\there\nnl", "tab%09here%0anl"},
        {std::string("\x7f~!", 3), std::string("\x7f~!", 3)},
        {"\xc3\xa9t\xc3\xa9", "%c3%a9t%c3%a9"},
        {std::string("a\0b", 3), "a%00b"},
    };
    for (const auto& [label, encoded] : cases) {
        EXPECT_EQ(EncodeDumpLabel(label), encoded) << label;
        EXPECT_EQ(DecodeDumpLabel(encoded), label) << encoded;
    }
    for (int byte = 0; byte < 256; ++byte) {
        const std::string one(1, static_cast<char>(byte));
        const std::string encoded = EncodeDumpLabel(one);
        EXPECT_EQ(encoded.find(' '), std::string::npos);
        EXPECT_EQ(DecodeDumpLabel(encoded), one) << byte;
    }
}

TEST(DumpLabelTest, DecodesAsFilesWrittenSoFarExpect)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Upper-case digits are read like lower-case ones.
        {"%4A%4a", "JJ"},
        // A "%" among the last two characters stays as it is.
        {"ab%4", "ab%4"},
        {"ab%", "ab%"},
        {"%", "%"},
        // Digits are not checked: 'z' counts 19 and 'g' counts 16, kept to 8 bits.
        {"%zz", std::string(1, static_cast<char>((19 * 16 | 19) & 0xFF))},
        {"%g0", std::string(1, static_cast<char>((16 * 16) & 0xFF))},
        // A byte above 0x7F counts (c & 15) - 18 or - 9.
        {"%\xc1" "1", std::string(1, static_cast<char>(((1 - 9) * 16 | 1) & 0xFF))},
        {"%%41", "T1"},
    };
    for (const auto& [text, decoded] : cases) EXPECT_EQ(DecodeDumpLabel(text), decoded) << text;
    for (int hi = 0; hi < 16; ++hi) {
        for (int lo = 0; lo < 16; ++lo) {
            const char* digits = "0123456789abcdef";
            const char* upper = "0123456789ABCDEF";
            const std::string expected(1, static_cast<char>(hi * 16 + lo));
            EXPECT_EQ(DecodeDumpLabel(std::string("%") + digits[hi] + digits[lo]), expected);
            EXPECT_EQ(DecodeDumpLabel(std::string("%") + upper[hi] + upper[lo]), expected);
        }
    }
}

TEST_F(DumpWalletTest, WritesTheExactFile)
{
    std::ifstream file(std::string(TVR_TEST_DATA_DIR) + "/wallet/dump_golden.txt");
    ASSERT_TRUE(file.is_open());
    std::stringstream golden;
    golden << file.rdbuf();
    std::string expected = golden.str();
    expected.replace(expected.find("@VERSION@"), 9, FullVersionString());
    expected.replace(expected.find("@TIPHASH@"), 9, chain.TipHash().ToHex());
    EXPECT_EQ(Dump(), expected);
}

TEST_F(DumpWalletTest, ReadsBackEveryKeyLabelScriptAndTime)
{
    const std::string dump = Dump();
    std::istringstream stream(dump);
    std::vector<int> reports;
    WalletDumpContents contents;
    EXPECT_TRUE(ReadWalletDump(stream, static_cast<int64_t>(dump.size()),
                               [&](int percent) { reports.push_back(percent); }, contents));

    WalletLock lock(w.GetWalletMutex());
    std::map<KeyId, int64_t> birth_times;
    w.GetKeyBirthTimes(birth_times);
    std::map<KeyId, const DumpedKey*> read;
    for (const DumpedKey& record : contents.keys) read[record.key.DerivePubKey().ComputeKeyId()] = &record;
    size_t private_keys = 0;
    for (const auto& [id, time] : birth_times) {
        CKey key;
        if (!legacy->LookupKey(id, key)) {
            EXPECT_EQ(read.count(id), 0u);
            continue;
        }
        ++private_keys;
        ASSERT_EQ(read.count(id), 1u) << EncodeHex(id.data(), id.size());
        const DumpedKey& record = *read[id];
        EXPECT_TRUE(record.key == key);
        EXPECT_EQ(record.time, time);
        // The label of the last known address; seeds come back labelled with nothing;
        // pool and change keys unlabelled.
        const KeyMetadata meta = legacy->GetKeyMetadata()[id];
        std::optional<std::string> label;
        for (const DestinationVariant& dest : AllDestinationsForKey(key.DerivePubKey(), legacy->CopyMWEBScanSecret())) {
            if (const AddressBookEntry* entry = w.LookupAddressBookEntry(dest)) label = entry->m_label;
        }
        if (label) {
            EXPECT_TRUE(record.labelled);
            EXPECT_EQ(record.label, *label);
        } else {
            EXPECT_EQ(record.labelled, meta.hdKeypath == "s");
            EXPECT_EQ(record.label, "");
        }
    }
    EXPECT_EQ(contents.keys.size(), private_keys);
    EXPECT_EQ(contents.keys.size(), 12u);

    std::map<CScript, int64_t> scripts;
    for (const DumpedScript& record : contents.scripts) scripts[record.script] = record.time;
    EXPECT_EQ(scripts.size(), contents.scripts.size());
    const std::map<ScriptId, KeyMetadata> script_meta = legacy->GetScriptMetadata();
    for (const ScriptId& id : legacy->ListScriptIds()) {
        CScript script;
        ASSERT_TRUE(legacy->LookupScript(id, script));
        ASSERT_EQ(scripts.count(script), 1u);
        const auto meta = script_meta.find(id);
        EXPECT_EQ(scripts[script], meta == script_meta.end() ? 0 : meta->second.creation_time);
    }
    EXPECT_EQ(scripts.size(), legacy->ListScriptIds().size());
    EXPECT_EQ(scripts[multisig], OLD + 5);
    EXPECT_EQ(scripts[witness_script], 0);

    // One report before each line and one at the end, never below 1 or above 50.
    EXPECT_EQ(reports.size(), static_cast<size_t>(std::count(dump.begin(), dump.end(), '\n')) + 1);
    EXPECT_EQ(reports.front(), 1);
    EXPECT_EQ(reports.back(), 50);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
}

TEST_F(DumpWalletTest, LaysOutAnEmptyWalletAndOneWithoutItsSeedKey)
{
    TestWallet empty(&chain);
    empty.wallet->SetLastBlockProcessed(chain.Height(), chain.TipHash());
    LegacyScriptPubKeyMan* manager = nullptr;
    {
        WalletLock lock(empty.wallet->GetWalletMutex());
        manager = empty.wallet->ObtainLegacyScriptPubKeyMan();
    }
    StringSink sink;
    ASSERT_TRUE(WriteWalletDump(*empty.wallet, *manager, 0, sink));
    const std::string tail = "#   mined on 1970-01-01T00:00:00Z\n\n\n\n# End of dump\n";
    ASSERT_GE(sink.text.size(), tail.size());
    EXPECT_EQ(sink.text.substr(sink.text.size() - tail.size()), tail);
    EXPECT_EQ(std::count(sink.text.begin(), sink.text.end(), '\n'), 8);

    // A watched seed: the chain names a seed whose private key is not held.
    {
        WalletLock lock(empty.wallet->GetWalletMutex());
        const CPubKey watched = FixedKey(9).DerivePubKey();
        ASSERT_TRUE(empty.wallet->AddImportedPublicKeys({watched.ComputeKeyId()}, {{watched.ComputeKeyId(), watched}},
                                                        {}, false, false, OLD));
        HDChainRecord hd;
        hd.seed_id = watched.ComputeKeyId();
        manager->AddHDChain(hd);
    }
    StringSink again;
    ASSERT_TRUE(WriteWalletDump(*empty.wallet, *manager, 0, again));
    // No master key line and no key line: the header's empty line and the one that ends
    // the keys follow each other.
    EXPECT_EQ(again.text.find("masterkey"), std::string::npos);
    EXPECT_NE(again.text.find("#   mined on 1970-01-01T00:00:00Z\n\n\n"), std::string::npos);
}

TEST_F(DumpWalletTest, StopsAtTheFirstRefusedWrite)
{
    const std::string full = Dump();
    for (const size_t limit : {size_t{0}, size_t{300}, full.size() / 2, full.size() - 1}) {
        WalletLock lock(w.GetWalletMutex());
        StringSink sink;
        sink.limit = limit;
        EXPECT_FALSE(WriteWalletDump(w, *legacy, chain.LookupBlock(chain.TipHash())->time, sink)) << limit;
        EXPECT_LE(sink.text.size(), limit);
    }
}

TEST_F(DumpWalletTest, WritesNewOwnerOnlyFilesAndNeverReplacesOne)
{
    namespace bfs = boost::filesystem;
    TempDir dir;
    const int64_t time = chain.LookupBlock(chain.TipHash())->time;
    const auto write = [&](const bfs::path& path) {
        WalletLock lock(w.GetWalletMutex());
        const ManagerLock keystore = legacy->LockKeyStore();
        return WriteWalletDumpFile(w, *legacy, time, path);
    };

    const bfs::path path = dir.path() / "backup.txt";
    ASSERT_EQ(write(path), DumpFileResult::WRITTEN);
    EXPECT_EQ(TempDir::ReadFile(path), Dump());
    EXPECT_EQ(bfs::status(path).permissions() & bfs::all_all, bfs::owner_read | bfs::owner_write);

    // The written file, an empty one, a directory and a link to nothing stay untouched.
    const std::string written = TempDir::ReadFile(path);
    const bfs::path empty = dir.WriteFile("empty", "");
    const bfs::path directory = dir.path() / "dir";
    bfs::create_directory(directory);
    const bfs::path link = dir.path() / "link";
    bfs::create_symlink(dir.path() / "target", link);
    for (const bfs::path& taken : {path, empty, directory, link}) EXPECT_EQ(write(taken), DumpFileResult::EXISTS);
    EXPECT_EQ(TempDir::ReadFile(path), written);
    EXPECT_EQ(TempDir::ReadFile(empty), "");
    EXPECT_TRUE(bfs::is_empty(directory));
    EXPECT_FALSE(bfs::exists(dir.path() / "target"));

    EXPECT_EQ(write(dir.path() / "missing" / "backup.txt"), DumpFileResult::CANNOT_CREATE);
}

TEST_F(DumpWalletTest, AFailedFileWriteLeavesNoPartialKeyFile)
{
    namespace bfs = boost::filesystem;
    TempDir dir;
    const bfs::path path = dir.path() / "backup.txt";
    // Files may grow to 1000 bytes only: the write of the key lines fails part way.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    DumpFileResult result;
    {
        WalletLock lock(w.GetWalletMutex());
        const ManagerLock keystore = legacy->LockKeyStore();
        result = WriteWalletDumpFile(w, *legacy, 0, path);
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(result, DumpFileResult::WRITE_FAILED);
    EXPECT_FALSE(bfs::exists(path));
    EXPECT_TRUE(bfs::is_empty(dir.path()));
}

namespace {

// Runs work in a bounded child where the process's locked pool has no free byte but,
// when spare is not 0, one free block of spare bytes, and can make no new arena: the
// address space may grow by less than one.
std::string WithLockedPoolFull(size_t spare, const std::function<std::string()>& work)
{
    const std::optional<std::string> outcome = test_support::RunInBoundedChild([&] {
        LockedPool& pool = ProcessLockedPool();
        void* spare_block = spare == 0 ? nullptr : pool.Allocate(spare);
        if (spare != 0 && spare_block == nullptr) return std::string("no spare block");
        std::vector<void*> taken;
        std::string answer;
        {
            const test_support::AddressSpaceGrowthLimit limit(LOCKED_ARENA_BYTES - compat::PageSize());
            if (!limit.IsSet()) return std::string("no limit");
            for (const size_t size : {size_t{64 * 1024}, size_t{1024}, LOCKED_ARENA_ALIGNMENT}) {
                while (void* block = pool.Allocate(size)) taken.push_back(block);
            }
            if (pool.Statistics().bytes_free != 0) return std::string("the pool keeps free bytes");
            if (spare_block != nullptr) pool.Deallocate(spare_block);
            answer = work();
        }
        for (void* block : taken) pool.Deallocate(block);
        return answer;
    });
    return outcome.value_or("no answer");
}

} // namespace

// The file's buffer is taken before the file exists: when the locked pool cannot give it,
// there is no file. A write that throws once the file exists (the pool has room for the
// buffer and no more) removes the file and passes the exception on.
TEST_F(DumpWalletTest, NoLockedMemoryLeavesNoFile)
{
    namespace bfs = boost::filesystem;
    for (const size_t spare : {size_t{0}, size_t{64 * 1024}}) {
        TempDir dir;
        const bfs::path path = dir.path() / "backup.txt";
        const std::string answer = WithLockedPoolFull(spare, [&] {
            WalletLock lock(w.GetWalletMutex());
            const ManagerLock keystore = legacy->LockKeyStore();
            try {
                WriteWalletDumpFile(w, *legacy, 0, path);
                return std::string("written");
            } catch (const std::bad_alloc&) {
                return std::string("bad_alloc");
            }
        });
        EXPECT_EQ(answer, "bad_alloc") << spare;
        EXPECT_TRUE(bfs::is_empty(dir.path())) << spare;
    }
}

TEST(DumpReaderTest, TakesLinesApartFieldByField)
{
    SelectTestChain();
    EnsureSigningContext();
    const CKey key = FixedKey(7);
    const std::string wif = KeyToWif(key);
    const std::string t = "2022-04-15T05:20:00Z";
    const int64_t time = 1649999999 + 1;
    struct Case {
        std::string line;
        size_t keys;
        size_t scripts;
        int64_t time;
        bool labelled;
        std::string label;
    };
    const std::vector<Case> cases = {
        {"", 0, 0, 0, false, ""},
        {"# comment " + wif + " " + t, 0, 0, 0, false, ""},
        {" " + wif + " " + t, 0, 0, 0, false, ""},
        {wif, 0, 0, 0, false, ""},
        {wif + " " + t, 1, 0, time, true, ""},
        {wif + " " + t + " change=1 label=x", 1, 0, time, true, "x"},
        {wif + " " + t + " label=x reserve=1", 1, 0, time, false, ""},
        {wif + " " + t + " label=a # label=b", 1, 0, time, true, "a"},
        {wif + " " + t + "  label=a", 1, 0, time, true, "a"},
        {wif + " " + t + " hdseed=1 label=ab%4", 1, 0, time, true, "ab%4"},
        {wif + " " + t + " inactivehdseed=1 # addr=x", 1, 0, time, true, ""},
        {wif + " " + t + " label=my%20label%20%251 ", 1, 0, time, true, "my label %1"},
        {wif + " yesterday label=x", 1, 0, 0, true, "x"},
        {wif + " " + t + " label=x\r", 1, 0, time, true, "x"},
        {wif + " " + t + "\r", 1, 0, time, true, ""},
        {"00 0 script=1", 0, 1, 0, false, ""},
        {"0014abcd " + t + " script=1 # addr=x", 0, 1, time, false, ""},
        {"abc 0 script=1", 0, 0, 0, false, ""},
        {"zz 0 script=1", 0, 0, 0, false, ""},
        {"00", 0, 0, 0, false, ""},
    };
    for (const Case& c : cases) {
        WalletDumpContents contents;
        ReadWalletDumpLine(c.line, contents);
        ASSERT_EQ(contents.keys.size(), c.keys) << c.line;
        ASSERT_EQ(contents.scripts.size(), c.scripts) << c.line;
        if (c.keys == 1) {
            EXPECT_TRUE(contents.keys[0].key == key);
            EXPECT_EQ(contents.keys[0].time, c.time) << c.line;
            EXPECT_EQ(contents.keys[0].labelled, c.labelled) << c.line;
            if (c.labelled) {
                EXPECT_EQ(contents.keys[0].label, c.label) << c.line;
            }
        }
        if (c.scripts == 1) {
            EXPECT_EQ(contents.scripts[0].time, c.time) << c.line;
        }
    }
    WalletDumpContents contents;
    ReadWalletDumpLine("0014abcd 0", contents);
    ASSERT_EQ(contents.scripts.size(), 1u);
    EXPECT_EQ(EncodeHex(contents.scripts[0].script.data(), contents.scripts[0].script.size()), "0014abcd");
}

TEST(DumpReaderTest, ReportsProgressBeforeEachLine)
{
    std::vector<int> reports;
    WalletDumpContents contents;
    std::istringstream empty("");
    EXPECT_TRUE(ReadWalletDump(empty, 0, [&](int percent) { reports.push_back(percent); }, contents));
    EXPECT_EQ(reports, std::vector<int>{1});

    // Positions 0, 40, 80 and the end of 100 bytes.
    const std::string text = std::string(39, '#') + "\n" + std::string(39, '#') + "\n" + std::string(19, '#') + "\n";
    std::istringstream stream(text);
    reports.clear();
    EXPECT_TRUE(ReadWalletDump(stream, static_cast<int64_t>(text.size()),
                               [&](int percent) { reports.push_back(percent); }, contents));
    EXPECT_EQ(reports, (std::vector<int>{1, 40, 50, 50}));
    EXPECT_TRUE(contents.keys.empty());
}

// Lines of any length are read, wherever the length is: a comment, a label, the comment
// of a script line. A first field longer than the hex text of the longest script there
// can be is a script too long to import when it is hex text, else no record.
TEST(DumpReaderTest, ReadsLinesOfAnyLength)
{
    SelectTestChain();
    EnsureSigningContext();
    const std::string wif = KeyToWif(FixedKey(7));
    const std::string t = "2022-04-15T05:20:00Z";
    const std::string label(1 << 20, 'L');
    const std::string script_hex = std::string(2 * MAX_SCRIPT_SIZE, 'a');
    const std::vector<std::string> lines = {
        "# " + std::string(1 << 20, 'c'),
        wif + " " + t + " label=" + label + " # addr=x",
        script_hex + " " + t + " script=1 # addr=" + std::string(300 * 1024, 'x'),
        script_hex + "aa 0 script=1",
        std::string(600 * 1024, 'a') + " 0 script=1",
        std::string(1 << 20, 'z') + " " + t,
        wif + " " + t + " change=1",
    };
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    std::istringstream stream(text);
    WalletDumpContents contents;
    ASSERT_TRUE(ReadWalletDump(stream, static_cast<int64_t>(text.size()), [](int) {}, contents));
    ASSERT_EQ(contents.keys.size(), 2u);
    EXPECT_TRUE(contents.keys[0].key == FixedKey(7));
    EXPECT_TRUE(contents.keys[0].labelled);
    EXPECT_TRUE(contents.keys[0].label == label);
    EXPECT_FALSE(contents.keys[1].labelled);
    ASSERT_EQ(contents.scripts.size(), 1u);
    EXPECT_EQ(contents.scripts[0].script.size(), MAX_SCRIPT_SIZE);
    EXPECT_EQ(contents.scripts[0].time, 1650000000);
    const std::vector<uint64_t> too_long = {MAX_SCRIPT_SIZE + 1, 300 * 1024};
    EXPECT_EQ(contents.too_long_scripts, too_long);

    // Line by line the same.
    WalletDumpContents one_by_one;
    for (const std::string& line : lines) ReadWalletDumpLine(line, one_by_one);
    EXPECT_EQ(one_by_one.keys.size(), 2u);
    ASSERT_EQ(one_by_one.scripts.size(), 1u);
    EXPECT_EQ(one_by_one.scripts[0].script.size(), MAX_SCRIPT_SIZE);
    EXPECT_EQ(one_by_one.too_long_scripts, too_long);
}

namespace {

// Text made as it is read: pieces of text, and runs of one character far longer than
// memory would hold.
class GeneratedText final : public std::streambuf
{
public:
    struct Piece {
        std::string text;
        char fill = 0;
        uint64_t count = 0;
    };
    explicit GeneratedText(std::vector<Piece> pieces) : m_pieces(std::move(pieces)), m_buffer(64 * 1024) {}

protected:
    int_type underflow() override
    {
        while (m_piece < m_pieces.size()) {
            const Piece& piece = m_pieces[m_piece];
            const uint64_t length = piece.text.empty() ? piece.count : piece.text.size();
            if (m_done == length) {
                ++m_piece;
                m_done = 0;
                continue;
            }
            const size_t n = static_cast<size_t>(std::min<uint64_t>(length - m_done, m_buffer.size()));
            if (piece.text.empty()) {
                std::fill_n(m_buffer.begin(), n, piece.fill);
            } else {
                std::copy_n(piece.text.begin() + static_cast<std::ptrdiff_t>(m_done), n, m_buffer.begin());
            }
            m_done += n;
            setg(m_buffer.data(), m_buffer.data(), m_buffer.data() + n);
            return traits_type::to_int_type(m_buffer[0]);
        }
        return traits_type::eof();
    }

private:
    std::vector<Piece> m_pieces;
    std::vector<char> m_buffer;
    size_t m_piece = 0;
    uint64_t m_done = 0;
};

} // namespace

// Lines of a gibibyte each, where memory may grow by a quarter of that: a first field
// longer than any script (hex digits: a script too long to import; or no record), the
// time and the comment of a script line, the rest of a line that is no record. None is
// held; the records around them are read.
TEST(DumpReaderTest, HoldsNoLongLineThatIsNoKeyLine)
{
    SelectTestChain();
    EnsureSigningContext();
    constexpr uint64_t LONG = uint64_t{1} << 30;
    const std::string t = "2022-04-15T05:20:00Z";
    const auto key_line = [&](uint8_t i) { return KeyToWif(FixedKey(i)) + " " + t + " label=k" + std::to_string(i) + "\n"; };
    using Piece = GeneratedText::Piece;
    const std::vector<Piece> pieces = {
        {key_line(1)},
        {"", 'a', LONG}, {" " + t + " script=1\n"},
        {key_line(2)},
        {"", 'z', LONG}, {" 0\n"},
        {"00 " + t}, {"", 'x', LONG}, {"\n"},
        {"0014abcd 0 # addr="}, {"", 'c', LONG}, {"\n"},
        {"zz "}, {"", 'y', LONG}, {"\n"},
        {key_line(3)},
    };
    const std::optional<std::string> outcome = test_support::RunInBoundedChildWithGrowthLimit(LONG / 4, [&] {
        GeneratedText text(pieces);
        std::istream stream(&text);
        WalletDumpContents contents;
        std::string answer = ReadWalletDump(stream, 100, [](int) {}, contents) ? "read" : "failed";
        for (const DumpedKey& record : contents.keys) answer += " " + record.label;
        for (const DumpedScript& record : contents.scripts) {
            answer += " " + EncodeHex(record.script.data(), record.script.size()) + "@" + std::to_string(record.time);
        }
        for (const uint64_t size : contents.too_long_scripts) answer += " too long " + std::to_string(size);
        return answer;
    });
    EXPECT_EQ(outcome, "read k1 k2 k3 00@1650000000 0014abcd@0 too long 536870912");
}

namespace {

// What a reader took: key labels, scripts with their sizes and times, sizes of scripts
// too long to import.
std::string Summary(const WalletDumpContents& contents)
{
    std::string summary;
    for (const DumpedKey& record : contents.keys) summary += " " + record.label;
    for (const DumpedScript& record : contents.scripts) {
        summary += " script " + std::to_string(record.script.size()) + "@" + std::to_string(record.time);
    }
    for (const uint64_t size : contents.too_long_scripts) summary += " too long " + std::to_string(size);
    return summary;
}

} // namespace

// The answer does not change at the length bound of a first field: held or not, hex text
// of even length followed by a space is a script (one too long to import past the bound),
// anything else no record, as for a short field. A field of 256 MiB is read on where
// memory may grow by a quarter of that. A CR before the line feed (a CR LF file) ends a
// field of one line as it ends a short one: no record.
TEST(DumpReaderTest, AFirstFieldIsAScriptAtAnyLengthOnlyWhenItIsHexOfEvenLength)
{
    SelectTestChain();
    EnsureSigningContext();
    constexpr uint64_t LONG = uint64_t{1} << 28;
    const size_t BOUND = 2 * MAX_SCRIPT_SIZE;
    using Piece = GeneratedText::Piece;
    const auto hex = [](uint64_t digits) { return Piece{"", 'a', digits}; };
    const auto text = [](std::string t) { return Piece{std::move(t)}; };
    std::string mixed_case;
    while (mixed_case.size() < BOUND + 2) mixed_case += "aB";
    struct Case {
        std::vector<Piece> line;
        std::string taken;
        // The last line of a file without a line feed at its end, else a line between two
        // key lines.
        bool at_end = false;
    };
    const std::vector<Case> cases = {
        {{hex(BOUND), text(" 0")}, " script 10000@0"},
        {{hex(BOUND + 2), text(" 0 script=1 # addr=x")}, " too long 10001"},
        {{hex(BOUND + 2), text(" ")}, " too long 10001"},
        {{text(mixed_case), text(" 0")}, " too long 10001"},
        {{hex(BOUND + 2), text(" 0")}, " too long 10001", true},
        {{hex(LONG), text(" 0 script=1")}, " too long 134217728"},
        {{hex(BOUND + 1), text(" 0")}, ""},
        {{hex(BOUND + 3), text(" 0")}, ""},
        {{hex(LONG + 1), text(" 0")}, ""},
        {{hex(BOUND), text("g"), hex(1), text(" 0")}, ""},
        {{hex(BOUND + 2), text("x 0")}, ""},
        {{hex(LONG), text("x"), hex(1), text(" 0")}, ""},
        {{text(std::string(BOUND + 2, 'z')), text(" 0")}, ""},
        {{hex(BOUND + 2)}, ""},
        {{hex(BOUND + 2)}, "", true},
        {{hex(BOUND + 2), text("\r")}, ""},
        {{text("00\r")}, ""},
        {{hex(BOUND + 2), text("\r 0")}, ""},
        {{text("00\r 0")}, ""},
    };
    const std::string t = " 2022-04-15T05:20:00Z";
    std::string expected;
    for (size_t i = 0; i < cases.size(); ++i) {
        expected += std::to_string(i) + ": read before" + (cases[i].at_end ? "" : " after") + cases[i].taken + "\n";
    }
    const std::optional<std::string> outcome = test_support::RunInBoundedChildWithGrowthLimit(LONG / 4, [&] {
        std::string answer;
        for (size_t i = 0; i < cases.size(); ++i) {
            std::vector<Piece> pieces = {text(KeyToWif(FixedKey(1)) + t + " label=before\n")};
            pieces.insert(pieces.end(), cases[i].line.begin(), cases[i].line.end());
            if (!cases[i].at_end) pieces.push_back(text("\n" + KeyToWif(FixedKey(2)) + t + " label=after\n"));
            GeneratedText generated(pieces);
            std::istream stream(&generated);
            WalletDumpContents contents;
            const bool read = ReadWalletDump(stream, 100, [](int) {}, contents);
            answer += std::to_string(i) + ": " + (read ? "read" : "failed") + Summary(contents) + "\n";
        }
        return answer;
    });
    EXPECT_EQ(outcome, expected);

    // A line held in memory is taken apart the same way.
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string line;
        bool held = true;
        for (const Piece& piece : cases[i].line) {
            held = held && piece.count < LONG;
            if (held) line += piece.text.empty() ? std::string(piece.count, piece.fill) : piece.text;
        }
        if (!held) continue;
        WalletDumpContents contents;
        ReadWalletDumpLine(line, contents);
        EXPECT_EQ(Summary(contents), cases[i].taken) << i;
    }
}

// A first field too long to hold is read a piece at a time, but the rest of its line is
// passed over whole. Its comment runs past the piece and is made of script fields ("00"),
// so that at one of three shifts whatever follows the piece would be a script line: it
// adds nothing. Nor does the same comment of a key line, held whole, or of a line that is
// no record.
TEST(DumpReaderTest, TheRestOfALineIsNeverALineOfItsOwn)
{
    SelectTestChain();
    EnsureSigningContext();
    const size_t BOUND = 2 * MAX_SCRIPT_SIZE;
    using Piece = GeneratedText::Piece;
    const auto hex = [](uint64_t digits) { return Piece{"", 'a', digits}; };
    const auto text = [](std::string t) { return Piece{std::move(t)}; };
    const std::string t = " 2022-04-15T05:20:00Z";
    std::string scripts;
    while (scripts.size() < 3 * 64 * 1024) scripts += "00 ";
    struct Case {
        // The line up to its comment.
        std::vector<Piece> head;
        std::string taken;
    };
    const std::vector<Case> cases = {
        {{hex(BOUND + 2), text(" 0 script=1 # addr=")}, " before after too long 10001"},
        {{hex(uint64_t{1} << 20), text(" 0 script=1 # addr=")}, " before after too long 524288"},
        {{hex(BOUND + 3), text(" 0 # ")}, " before after"},
        {{hex(BOUND + 2), text("x 0 # ")}, " before after"},
        {{text(std::string(BOUND + 2, 'z')), text(" 0 # ")}, " before after"},
        {{text("0014abcd 0 script=1 # addr=")}, " before after script 4@0"},
        {{text(KeyToWif(FixedKey(3)) + t + " label=k3 # addr=")}, " before k3 after"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        for (const size_t shift : {0, 1, 2}) {
            std::vector<Piece> pieces = {text(KeyToWif(FixedKey(1)) + t + " label=before\n")};
            pieces.insert(pieces.end(), cases[i].head.begin(), cases[i].head.end());
            pieces.push_back(text(std::string(shift, 'x') + scripts + "0\n"));
            pieces.push_back(text(KeyToWif(FixedKey(2)) + t + " label=after\n"));
            GeneratedText generated(pieces);
            std::istream stream(&generated);
            WalletDumpContents contents;
            EXPECT_TRUE(ReadWalletDump(stream, 100, [](int) {}, contents));
            EXPECT_EQ(Summary(contents), cases[i].taken) << i << " " << shift;
        }
    }
}

// A key line is held whole: one that memory cannot hold (a label of 1.25 GiB, where memory
// may grow by a quarter of that) stops the reading, named by its number.
TEST(DumpReaderTest, AKeyLineTooLongToHoldStopsTheReadingAtIt)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer runtimes end the process where memory runs out, instead of throwing";
#else
    SelectTestChain();
    EnsureSigningContext();
    constexpr uint64_t LONG = uint64_t{5} << 28;
    const std::string t = " 2022-04-15T05:20:00Z";
    using Piece = GeneratedText::Piece;
    const std::vector<Piece> pieces = {
        {KeyToWif(FixedKey(1)) + t + " label=k1\n"},
        {"# a comment\n"},
        {KeyToWif(FixedKey(2)) + t + " label="}, {"", 'L', LONG}, {"\n"},
        {KeyToWif(FixedKey(3)) + t + " label=k3\n"},
    };
    const std::optional<std::string> outcome = test_support::RunInBoundedChildWithGrowthLimit(LONG / 4, [&] {
        GeneratedText text(pieces);
        std::istream stream(&text);
        WalletDumpContents contents;
        try {
            return std::string(ReadWalletDump(stream, 100, [](int) {}, contents) ? "read" : "failed");
        } catch (const DumpLineTooLong& e) {
            return std::string("too long: ") + e.what();
        }
    });
    EXPECT_EQ(outcome, "too long: line 3 is too long to read");
#endif
}

// A stream that cannot be read to its end is not taken for the whole file.
TEST(DumpReaderTest, AReadErrorIsNoEndOfFile)
{
    class FailingBuffer : public std::streambuf
    {
    public:
        explicit FailingBuffer(std::string text) : m_text(std::move(text))
        {
            setg(m_text.data(), m_text.data(), m_text.data() + m_text.size());
        }

    protected:
        int_type underflow() override { throw std::ios_base::failure("Input/output error"); }

    private:
        std::string m_text;
    };
    SelectTestChain();
    EnsureSigningContext();
    for (const std::string& text : {std::string(""), std::string("# a comment\n"),
                                    KeyToWif(FixedKey(7)) + " 0 label=x\n00", KeyToWif(FixedKey(7)) + " 0 label=x",
                                    std::string(20002, 'a'), std::string(70000, '#')}) {
        FailingBuffer buffer(text);
        std::istream stream(&buffer);
        WalletDumpContents contents;
        EXPECT_FALSE(ReadWalletDump(stream, 100, [](int) {}, contents)) << text.substr(0, 40);
    }
}

