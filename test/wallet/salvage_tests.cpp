#include <wallet/salvage.h>

#include <chainparams.h>
#include <hash.h>
#include <support/tempdir.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/time.h>
#include <wallet/bdb.h>
#include <wallet/sqlite.h>
#include <wallet/storage_test_util.h>
#include <wallet/wallet_fixture_util.h>
#include <wallet/storage_test_wallet.h>
#include <wallet/verifier_test_util.h>
#include <wallet/load.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <wallet/wallettool.h>
#include <wallet/walletutil.h>

#include "wallet_test_fixture.h"

#include <support/bounded_child.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace storage_test;

// Of a wallet's records (hex key to hex value), those of the types a salvage keeps.
std::map<std::string, std::string> SalvagedTypesOf(const std::map<std::string, std::string>& records)
{
    std::map<std::string, std::string> kept;
    for (const auto& [k, v] : records) {
        if (SalvageRecordFilter(wallet_test::MemoryDatabase::TypeOf(HexToBytes(k)))) kept[k] = v;
    }
    return kept;
}

// The database of an existing wallet, or null (a test failure) when it does not open.
std::unique_ptr<WalletDatabase> OpenExisting(const fs::path& path)
{
    DbOpenOptions o;
    o.must_exist = true;
    DbOpenStatus status;
    BilingualText error;
    auto db = OpenWalletDatabase(path, o, status, error);
    EXPECT_TRUE(db) << error.original;
    return db;
}

ScratchWalletFactory Scratch()
{
    return [] { return std::make_unique<RecordingWallet>(); };
}

std::string Str(const std::string& text)
{
    CDataStream s = MakeRecordStream();
    s << text;
    return HexOf(s);
}

// The bytes that hex stands for, as they lie in a file's content.
std::string BytesOfHex(const std::string& hex)
{
    const std::vector<unsigned char> bytes = HexToBytes(hex);
    return std::string(bytes.begin(), bytes.end());
}

// Where each copy of needle begins in text.
std::vector<size_t> OffsetsOf(const std::string& text, const std::string& needle)
{
    std::vector<size_t> offsets;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) offsets.push_back(at);
    return offsets;
}

// The texts of warnings, as the user reads them.
std::vector<std::string> Texts(const std::vector<BilingualText>& warnings)
{
    std::vector<std::string> texts;
    for (const BilingualText& w : warnings) texts.push_back(w.original);
    return texts;
}

// Warnings that an aggressive dump gives as a wallet's keys make it: its records fall out
// of step at its end on some wallets, and a key record it prints from a page the tree no
// longer links may not read. The count of what was recovered, and the records kept, still
// say whether a key was lost.
bool IsDumpWarning(const std::string& text)
{
    return text == "Salvage: WARNING: Number of keys in data does not match number of values." ||
           text == "Salvage: WARNING: Unexpected end of file while reading salvage output." ||
           text.rfind("WARNING: WalletBatch::Recover skipping key: ", 0) == 0;
}

// Record keys and values of a few real keys.
struct KeyRecords {
    CKey key;
    CPubKey pubkey;
    std::string key_key, key_value, ckey_key, ckey_value;
};

KeyRecords MakeKey(uint8_t fill)
{
    EnsureSigningContext();
    KeyRecords r;
    const std::vector<unsigned char> secret(32, fill);
    r.key.Set(secret.begin(), secret.end(), true);
    r.pubkey = r.key.DerivePubKey();
    CDataStream k = MakeRecordStream();
    k << std::string("key") << r.pubkey;
    r.key_key = HexOf(k);
    const CPrivKey der = r.key.ExportDer();
    std::vector<unsigned char> both(r.pubkey.begin(), r.pubkey.end());
    both.insert(both.end(), der.begin(), der.end());
    CDataStream v = MakeRecordStream();
    v << der << DoubleSha256OfBytes(both);
    r.key_value = HexOf(v);
    CDataStream ck = MakeRecordStream();
    ck << std::string("ckey") << r.pubkey;
    r.ckey_key = HexOf(ck);
    const std::vector<unsigned char> crypted(48, fill);
    CDataStream cv = MakeRecordStream();
    cv << crypted << DoubleSha256OfBytes(crypted);
    r.ckey_value = HexOf(cv);
    return r;
}

std::string MasterKeyRecord(uint32_t id, std::string& value)
{
    CDataStream k = MakeRecordStream();
    k << std::string("mkey") << id;
    CMasterKey mk;
    mk.vchCryptedKey.assign(48, 0x5a);
    mk.vchSalt.assign(8, 0x01);
    CDataStream v = MakeRecordStream();
    v << mk;
    value = HexOf(v);
    return HexOf(k);
}

class SalvageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SelectChainParams("main");
        EnsureSigningContext();
        SetMockClock(1700000000);
    }
    void TearDown() override { SetMockClock(0); }

    // A Berkeley DB wallet at path holding the given records (hex key -> hex value).
    void MakeWallet(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& records)
    {
        DbOpenOptions o;
        DbOpenStatus status;
        BilingualText error;
        auto db = LoadBerkeleyDatabase(path, o, status, error);
        ASSERT_TRUE(db) << error.original;
        {
            auto batch = db->NewBatch();
            for (const auto& [k, v] : records) ASSERT_TRUE(WriteRaw(*batch, k, v));
        }
        db->CloseFile();
    }

    std::map<std::string, std::string> ReadWallet(const fs::path& path)
    {
        auto db = OpenExisting(path);
        if (!db) return {};
        auto records = DumpRecords(*db);
        records.erase("0776657273696f6e"); // the "version" record every batch adds
        db->CloseFile();
        return records;
    }

    bool Recover(const fs::path& path)
    {
        m_error = BilingualText();
        m_warnings.clear();
        return WalletBatch::Recover(path, m_error, m_warnings, Scratch());
    }

    // A wallet directory of the test's own whose data file holds bytes.
    fs::path WalletOf(const std::string& name, const std::string& bytes)
    {
        const fs::path path = m_dir.path() / name;
        fs::create_directories(path);
        m_dir.WriteFile(name + "/wallet.dat", bytes);
        return path;
    }

    bool Warned(const std::string& text) const
    {
        for (const BilingualText& w : m_warnings) {
            if (w.original.find(text) != std::string::npos) return true;
        }
        return false;
    }

    TempDir m_dir;
    BilingualText m_error;
    std::vector<BilingualText> m_warnings;
};

TEST_F(SalvageTest, KeepsKeyRecordsAndTheOriginal)
{
    const fs::path path = m_dir.path() / "w";
    const KeyRecords k1 = MakeKey(0x11), k2 = MakeKey(0x12);
    const std::string hdchain_key = Str("hdchain");
    const std::string hdchain_value = "0400000007000000" + std::string(40, '2') + "030000000200000000";
    MakeWallet(path, {{k1.key_key, k1.key_value},
                      {k2.key_key, k2.key_value},
                      {hdchain_key, hdchain_value},
                      {Str("name") + Str("addr"), Str("label")},
                      {Str("wkey") + "00", "00"},
                      {Str("tx") + std::string(64, '9'), "00"}});
    const std::string original = TempDir::ReadFile(path / "wallet.dat");

    EXPECT_TRUE(Recover(path)) << m_error.original;
    const fs::path backup = path / "wallet.dat.1700000000.bak";
    ASSERT_TRUE(fs::exists(backup));
    EXPECT_EQ(TempDir::ReadFile(backup), original) << "the damaged file is kept untouched";
    EXPECT_EQ(FileMode(path / "wallet.dat"), 0600u);

    const std::map<std::string, std::string> expected{
        {k1.key_key, k1.key_value}, {k2.key_key, k2.key_value}, {hdchain_key, hdchain_value}};
    EXPECT_EQ(ReadWallet(path), expected);

    // The real tools accept the new file and list exactly those records.
    auto [rc, out] = RunCommand("db_verify -q " + ShellQuote((path / "wallet.dat").string()) + " 2>&1");
    EXPECT_EQ(rc, 0) << out;
    auto [dump_rc, dump] = RunCommand("db_dump -s main " + ShellQuote((path / "wallet.dat").string()));
    EXPECT_EQ(dump_rc, 0);
    EXPECT_NE(dump.find(" " + k1.key_key + "\n"), std::string::npos);
    EXPECT_EQ(dump.find(Str("name")), std::string::npos);
}

// A sound file is salvaged from its tree alone: a record erased from it stays erased, and
// nothing the aggressive dump would find in free space is brought back or reported.
TEST_F(SalvageTest, SoundFileKeepsErasedRecordsErased)
{
    const fs::path path = m_dir.path() / "w";
    std::vector<std::pair<std::string, std::string>> records;
    std::map<std::string, std::string> kept;
    for (int i = 0; i < 40; ++i) {
        const KeyRecords k = MakeKey(uint8_t(0x80 + i));
        records.emplace_back(k.key_key, k.key_value);
        if (i % 2 == 0) kept.emplace(k.key_key, k.key_value);
    }
    MakeWallet(path, records);
    {
        auto db = OpenExisting(path);
        ASSERT_TRUE(db);
        {
            auto batch = db->NewBatch();
            for (int i = 1; i < 40; i += 2) ASSERT_TRUE(batch->EraseKey(StreamOfHex(records[i].first)));
        }
        db->CloseFile();
    }
    ASSERT_TRUE(Recover(path)) << m_error.original;
    for (const BilingualText& w : m_warnings) ADD_FAILURE() << w.original;
    EXPECT_TRUE(ReadWallet(path) == kept);
}

TEST_F(SalvageTest, RefusesWhatItCannotSalvageBeforeMovingIt)
{
    // An SQLite wallet is left where it is.
    const fs::path sqlite = m_dir.path() / "s";
    {
        DbOpenOptions o;
        DbOpenStatus status;
        BilingualText error;
        ASSERT_TRUE(LoadSQLiteDatabase(sqlite, o, status, error));
    }
    const std::string before = TempDir::ReadFile(sqlite / "wallet.dat");
    EXPECT_FALSE(Recover(sqlite));
    EXPECT_EQ(m_error.original, "Failed to load database path '" + sqlite.string() +
                                    "'. Data is not in required format. Salvage handles Berkeley DB files only, and "
                                    "this wallet is an SQLite database.");
    EXPECT_EQ(TempDir::ReadFile(sqlite / "wallet.dat"), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(sqlite), fs::directory_iterator()), 1);
    // Another network's SQLite wallet is no recognized wallet here, and no Berkeley DB
    // file with a damaged first page either.
    SelectChainParams("regtest");
    EXPECT_FALSE(Recover(sqlite));
    SelectChainParams("main");
    EXPECT_EQ(m_error.original, "Failed to load database path '" + sqlite.string() +
                                    "'. Data is not in recognized format. Salvage handles Berkeley DB files only, and "
                                    "this wallet is an SQLite database.");
    EXPECT_EQ(TempDir::ReadFile(sqlite / "wallet.dat"), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(sqlite), fs::directory_iterator()), 1);

    // A wallet directory without a data file has nothing to salvage.
    const fs::path empty = m_dir.path() / "empty";
    fs::create_directories(empty);
    EXPECT_FALSE(Recover(empty));
    EXPECT_EQ(m_error.original, "Failed to load database path '" + empty.string() + "'. Data is not in recognized format.");
    EXPECT_TRUE(fs::is_empty(empty));

    const fs::path missing = m_dir.path() / "missing";
    EXPECT_FALSE(Recover(missing));
    EXPECT_EQ(m_error.original, "Failed to load database path '" + missing.string() + "'. Path does not exist.");
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(SalvageTest, RejectedKeyRecordsAreReported)
{
    KeyRecords k1 = MakeKey(0x21);
    KeyRecords k2 = MakeKey(0x22);
    // The private key of k1 under k2's public key, with a zero hash.
    const fs::path path2 = m_dir.path() / "w2";
    const std::string mismatched = k1.key_value.substr(0, k1.key_value.size() - 64) + std::string(64, '0');
    MakeWallet(path2, {{k1.key_key, k1.key_value}, {k2.key_key, mismatched}});
    EXPECT_TRUE(Recover(path2)) << "a skipped record does not make the salvage unclean";
    EXPECT_TRUE(Warned("WARNING: WalletBatch::Recover skipping key: Error reading wallet database: CPrivKey corrupt"));
    EXPECT_EQ(ReadWallet(path2).size(), 1u);
}

// Key records are judged apart by type: an encrypted wallet keeps its master and
// encrypted keys although stale plain keys sort before them.
TEST_F(SalvageTest, EncryptedWalletWithStalePlainKeys)
{
    const fs::path path = m_dir.path() / "w";
    const KeyRecords stale = MakeKey(0x31);
    const KeyRecords current = MakeKey(0x32);
    std::string mkey_value;
    const std::string mkey_key = MasterKeyRecord(1, mkey_value);
    MakeWallet(path, {{stale.key_key, stale.key_value},
                      {stale.ckey_key, stale.ckey_value},
                      {current.ckey_key, current.ckey_value},
                      {mkey_key, mkey_value}});
    EXPECT_TRUE(Recover(path)) << m_error.original;
    const std::map<std::string, std::string> expected{
        {stale.ckey_key, stale.ckey_value}, {current.ckey_key, current.ckey_value}, {mkey_key, mkey_value}};
    EXPECT_EQ(ReadWallet(path), expected);
    EXPECT_TRUE(Warned("skipping key: unencrypted key in an encrypted wallet"));

    // The salvaged wallet loads.
    auto db = OpenExisting(path);
    ASSERT_TRUE(db);
    RecordingWallet wallet;
    WalletBatch batch(*db);
    EXPECT_EQ(batch.LoadWallet(wallet), WalletLoadResult::OK);
    EXPECT_EQ(wallet.legacy->crypted_keys.size(), 2u);
}

TEST_F(SalvageTest, PlainWalletWithAStrayEncryptedKey)
{
    const fs::path path = m_dir.path() / "w";
    const KeyRecords k = MakeKey(0x41);
    const KeyRecords stray = MakeKey(0x42);
    MakeWallet(path, {{k.key_key, k.key_value}, {stray.ckey_key, stray.ckey_value}});
    EXPECT_TRUE(Recover(path));
    EXPECT_EQ(ReadWallet(path), (std::map<std::string, std::string>{{k.key_key, k.key_value}}));
    EXPECT_TRUE(Warned("skipping ckey: encrypted key in a wallet without a master key"));
}

TEST_F(SalvageTest, NothingToSalvageNamesTheBackup)
{
    const fs::path path = m_dir.path() / "w";
    MakeWallet(path, {{Str("name") + Str("a"), Str("b")}});
    // Keep the file's first page and wipe the rest.
    {
        std::string content = TempDir::ReadFile(path / "wallet.dat");
        std::fill(content.begin() + 4096, content.end(), '\0');
        m_dir.WriteFile("w/wallet.dat", content);
    }
    EXPECT_FALSE(Recover(path));
    const std::string backup = "wallet.dat.1700000000.bak";
    EXPECT_TRUE(m_error.original == "Salvage(aggressive) found no records in " + backup + "." ||
                m_error.original.rfind("Salvage: Database salvage failed with result", 0) == 0)
        << m_error.original;
    EXPECT_TRUE(Warned("the original wallet file is kept as " + backup));
    EXPECT_TRUE(fs::exists(path / backup));
}

TEST(SalvageDumpTest, Parsing)
{
    struct Case {
        const char* name;
        std::string dump;
        size_t records;
        bool clean_end;
        std::vector<std::string> warnings;
    };
    const std::string header = "VERSION=3\nformat=bytevalue\ntype=btree\nHEADER=END\n";
    const Case cases[] = {
        {"normal", header + " 0102\n 0304\n 05\n 06\nDATA=END\n", 2, true, {}},
        {"master record before the header", " 6d61696e\n 00000002\n" + header + " 01\n 02\nDATA=END\n", 1, true, {}},
        {"no end", header + " 01\n 02\n", 1, false, {"Unexpected end of file"}},
        {"key without value", header + " 01\n 02\n 03\nDATA=END\n", 1, false,
         {"Number of keys in data does not match", "Unexpected end of file"}},
        {"non-hex tail", header + " 01zz\n 02\nDATA=END\n", 1, true, {}},
        {"empty data", header + "DATA=END\n", 0, true, {}},
        {"no header", " 01\n 02\n", 0, false, {"Unexpected end of file"}},
    };
    for (const Case& c : cases) {
        SerializeData dump(c.dump.begin(), c.dump.end());
        SalvagedRecords records;
        std::vector<BilingualText> warnings;
        EXPECT_EQ(ParseSalvageDump(dump, records, warnings), c.clean_end) << c.name;
        EXPECT_EQ(records.size(), c.records) << c.name;
        ASSERT_EQ(warnings.size(), c.warnings.size()) << c.name;
        for (size_t i = 0; i < warnings.size(); ++i) {
            EXPECT_NE(warnings[i].original.find(c.warnings[i]), std::string::npos) << c.name;
        }
    }
    SerializeData dump(header.begin(), header.end());
    const std::string data = " 0102\n 0304\nDATA=END\n";
    dump.insert(dump.end(), data.begin(), data.end());
    SalvagedRecords records;
    std::vector<BilingualText> warnings;
    ASSERT_TRUE(ParseSalvageDump(dump, records, warnings));
    EXPECT_EQ(EncodeHex(records[0].first.data(), records[0].first.size()), "0102");
    EXPECT_EQ(EncodeHex(records[0].second.data(), records[0].second.size()), "0304");
}

// The aggressive dump falls out of step: placeholders for items without a partner and
// stray items of unlinked pages stand between the records. The records after them still
// pair up.
TEST(SalvageDumpTest, OutOfStepDumpsPairUpAgain)
{
    const std::string header = "VERSION=3\nformat=bytevalue\ntype=btree\nHEADER=END\n";
    const std::string unknown_key = " " + EncodeHex(reinterpret_cast<const unsigned char*>("UNKNOWN_KEY"), 11) + "\n";
    const std::string unknown_data = " " + EncodeHex(reinterpret_cast<const unsigned char*>("UNKNOWN_DATA"), 12) + "\n";
    const std::string k1 = Str("key") + "01", k2 = Str("key") + "02", k3 = Str("name") + Str("a");
    const std::string stray = " 000401070421\n";
    struct Case {
        const char* name;
        std::string data;
    };
    const Case cases[] = {
        {"odd run of placeholders", " " + k1 + "\n aa\n" + unknown_key + unknown_key + unknown_key + " " + k2 + "\n bb\n"},
        {"stray item before a key", " " + k1 + "\n aa\n" + stray + " " + k2 + "\n bb\n"},
        {"key without its value", " " + k1 + "\n aa\n " + k3 + "\n" + unknown_data + " " + k2 + "\n bb\n"},
        {"placeholder pairs", unknown_key + " " + k1 + "\n aa\n" + unknown_data + " " + k2 + "\n bb\n"},
    };
    for (const Case& c : cases) {
        const std::string text = header + c.data + "DATA=END\n";
        SerializeData dump(text.begin(), text.end());
        SalvagedRecords records;
        std::vector<BilingualText> warnings;
        EXPECT_TRUE(ParseSalvageDump(dump, records, warnings)) << c.name;
        EXPECT_TRUE(warnings.empty()) << c.name;
        std::map<std::string, std::string> got;
        for (const auto& [k, v] : records) got[EncodeHex(k.data(), k.size())] = EncodeHex(v.data(), v.size());
        EXPECT_EQ(got[k1], "aa") << c.name;
        EXPECT_EQ(got[k2], "bb") << c.name;
    }
}

// Every key of a wallet with thousands of them comes back from an undamaged file: the
// library's aggressive dump alone loses many of them.
TEST_F(SalvageTest, EveryKeyOfALargeWalletSurvives)
{
    const fs::path path = m_dir.path() / "big";
    std::vector<std::pair<std::string, std::string>> records;
    std::map<std::string, std::string> keys;
    for (int i = 0; i < 3000; ++i) {
        CKey key;
        std::vector<unsigned char> bytes(32, 0);
        bytes[0] = 0x01;
        bytes[30] = static_cast<unsigned char>(i >> 8);
        bytes[31] = static_cast<unsigned char>(i);
        key.Set(bytes.begin(), bytes.end(), true);
        const CPubKey pub = key.DerivePubKey();
        CDataStream kk = MakeRecordStream();
        kk << std::string("key") << pub;
        const CPrivKey der = key.ExportDer();
        std::vector<unsigned char> both(pub.begin(), pub.end());
        both.insert(both.end(), der.begin(), der.end());
        CDataStream kv = MakeRecordStream();
        kv << der << DoubleSha256OfBytes(both);
        keys[HexOf(kk)] = HexOf(kv);
        records.emplace_back(HexOf(kk), HexOf(kv));
        CDataStream mk = MakeRecordStream();
        mk << std::string("keymeta") << pub;
        records.emplace_back(HexOf(mk), std::string(120, 'a'));
    }
    MakeWallet(path, records);
    Recover(path);
    EXPECT_EQ(ReadWallet(path), keys);
    for (const BilingualText& w : m_warnings) {
        EXPECT_EQ(w.original.find("skipping key"), std::string::npos) << w.original;
    }
}

// ---- Whole wallets made by "create"

std::shared_ptr<CWallet> LoadWalletFile(const fs::path& path, WalletLoadResult& result)
{
    auto db = OpenExisting(path);
    if (!db) {
        result = WalletLoadResult::LOAD_FAILED;
        return nullptr;
    }
    std::shared_ptr<CWallet> wallet(new CWallet(nullptr, "", std::move(db)), WalletTool::ReleaseToolWallet);
    bool first_run;
    result = wallet->LoadFromDatabase(first_run);
    return wallet;
}

// The secret bytes of every private key the wallet holds.
std::vector<std::string> SecretsOf(CWallet& wallet)
{
    std::vector<std::string> secrets;
    LegacyScriptPubKeyMan* legacy = wallet.GetLegacyScriptPubKeyManIfAny();
    if (legacy == nullptr) return secrets;
    for (const KeyId& id : legacy->ListKeyIds()) {
        CKey key;
        EXPECT_TRUE(legacy->LookupKey(id, key));
        secrets.emplace_back(key.begin(), key.end());
    }
    return secrets;
}

// Searches every file under the wallet directory but the salvage backups (the damaged
// file as it was) for each secret.
void ExpectNoSecretOnDisk(const fs::path& dir, const std::vector<std::string>& secrets)
{
    for (fs::recursive_directory_iterator it(dir), end; it != end; ++it) {
        if (!fs::is_regular_file(it->path()) || it->path().extension() == ".bak") continue;
        const std::string bytes = TempDir::ReadFile(it->path());
        for (size_t i = 0; i < secrets.size(); ++i) {
            EXPECT_EQ(bytes.find(secrets[i]), std::string::npos) << "secret " << i << " in the clear in " << it->path();
        }
    }
}

// A "key" record of a key no writer would store that way: two bytes after the public key.
std::pair<std::string, std::string> PaddedKeyRecord(const KeyRecords& k)
{
    return {k.key_key + "00ff", k.key_value};
}

void PutRawRecord(const fs::path& path, const std::pair<std::string, std::string>& record)
{
    auto db = OpenExisting(path);
    ASSERT_TRUE(db);
    {
        auto batch = db->NewBatch();
        ASSERT_TRUE(WriteRaw(*batch, record.first, record.second));
    }
    db->CloseFile();
}

// Encrypts the wallet file, checks that no private key it held is left in the clear, and
// that it loads and unlocks again with every key.
void EncryptAndCheck(const fs::path& path)
{
    WalletLoadResult result;
    std::vector<std::string> secrets;
    size_t key_count = 0;
    {
        std::shared_ptr<CWallet> wallet = LoadWalletFile(path, result);
        ASSERT_EQ(result, WalletLoadResult::OK);
        secrets = SecretsOf(*wallet);
        key_count = secrets.size();
        ASSERT_TRUE(wallet->EncryptWithPassphrase(LockedString("a pass phrase")));
        wallet->CloseWalletDatabase();
    }
    ExpectNoSecretOnDisk(path, secrets);

    std::shared_ptr<CWallet> wallet = LoadWalletFile(path, result);
    ASSERT_EQ(result, WalletLoadResult::OK) << "the encrypted wallet loads";
    EXPECT_TRUE(wallet->HasMasterKeys());
    ASSERT_TRUE(wallet->UnlockWithPassphrase(LockedString("a pass phrase")));
    std::vector<std::string> after = SecretsOf(*wallet);
    EXPECT_EQ(after.size(), key_count);
    std::sort(after.begin(), after.end());
    std::sort(secrets.begin(), secrets.end());
    EXPECT_EQ(after, secrets) << "every key survives the encryption";
    wallet->CloseWalletDatabase();
}

// A "key" record with bytes after its public key reads like the record of that key. The
// erase by public key that encryption does would not find it: the key must not stay on
// disk in the clear, in either backend.
TEST_F(SalvageTest, EncryptionLeavesNoPaddedKeyRecord)
{
    for (const DbFormat format : {DbFormat::BDB, DbFormat::SQLITE}) {
        SCOPED_TRACE(format == DbFormat::BDB ? "bdb" : "sqlite");
        const fs::path path = m_dir.path() / (format == DbFormat::BDB ? "padded-bdb" : "padded-sqlite");
        wallet_test::CreateToolWalletFile(path, format, 2);
        const KeyRecords padded = MakeKey(0x61);
        PutRawRecord(path, PaddedKeyRecord(padded));
        EncryptAndCheck(path);
    }
}

// Salvage writes every key record in the form the writers give it; the salvaged wallet
// then encrypts with no key left in the clear.
TEST_F(SalvageTest, SalvagedRecordsAreCanonical)
{
    const fs::path path = m_dir.path() / "w";
    wallet_test::CreateToolWalletFile(path, DbFormat::BDB, 2);
    const KeyRecords padded = MakeKey(0x62);
    PutRawRecord(path, PaddedKeyRecord(padded));
    // An old "key" record without its hash, and an "hdchain" record with a byte too many.
    const KeyRecords old_key = MakeKey(0x63);
    PutRawRecord(path, {old_key.key_key, old_key.key_value.substr(0, old_key.key_value.size() - 64)});
    const std::map<std::string, std::string> before = ReadWallet(path);
    const std::string hdchain_key = Str("hdchain");
    ASSERT_EQ(before.count(hdchain_key), 1u);
    PutRawRecord(path, {hdchain_key, before.at(hdchain_key) + "00"});

    ASSERT_TRUE(WalletBatch::Recover(path, m_error, m_warnings, MakeScratchWalletFactory())) << m_error.original;
    EXPECT_TRUE(m_warnings.empty()) << m_warnings.front().original;
    const std::map<std::string, std::string> salvaged = ReadWallet(path);
    EXPECT_EQ(salvaged.count(PaddedKeyRecord(padded).first), 0u);
    ASSERT_EQ(salvaged.count(padded.key_key), 1u) << "stored under the key the writers use";
    EXPECT_EQ(salvaged.at(padded.key_key), padded.key_value);
    ASSERT_EQ(salvaged.count(old_key.key_key), 1u);
    EXPECT_EQ(salvaged.at(old_key.key_key), old_key.key_value) << "the hash is added";
    EXPECT_EQ(salvaged.at(hdchain_key), before.at(hdchain_key)) << "the stray byte is dropped";
    // Every other key record comes back byte for byte.
    for (const auto& [key, value] : salvaged) {
        if (key == padded.key_key || key == old_key.key_key) continue;
        ASSERT_EQ(before.count(key), 1u) << key;
        EXPECT_EQ(before.at(key), value) << key;
    }

    EncryptAndCheck(path);
}

// A hundred damaged copies of a wallet made by "create". A copy that loads has lost no
// key; one that does not is refused with a message. Salvage keeps the damaged file as it
// was, writes only records the wallet had (in the writers' form) or an HD chain that the
// damage wrote into (it has no checksum), keeps every key whose page survived, and
// reports success only when no key was lost.
TEST_F(SalvageTest, HundredCorruptions)
{
    const fs::path base = m_dir.path() / "base";
    wallet_test::CreateToolWalletFile(base, DbFormat::BDB, 100);
    const std::string pristine = TempDir::ReadFile(base / "wallet.dat");
    std::map<std::string, std::string> original = ReadWallet(base);
    std::map<std::string, std::string> original_keys;
    for (const auto& [k, v] : original) {
        if (k.rfind(Str("key"), 0) == 0) original_keys[k] = v;
    }
    ASSERT_EQ(original_keys.size(), 303u) << "seed, two MWEB keys and three pools of 100";

    constexpr size_t PAGE = 4096;
    // The pages that hold a copy of each key record's key or value: a record the tree no
    // longer links (moved by a page split) stays in the free space of its old page.
    const auto pages_of = [&pristine](const std::string& hex, std::set<size_t>& pages) {
        for (const size_t at : OffsetsOf(pristine, BytesOfHex(hex))) pages.insert(at / PAGE);
    };
    std::map<std::string, std::set<size_t>> key_pages;
    for (const auto& [k, v] : original_keys) {
        pages_of(k, key_pages[k]);
        pages_of(v, key_pages[k]);
        EXPECT_FALSE(key_pages[k].empty());
    }
    const auto page_intact = [&pristine](const std::string& content, size_t page) {
        return content.size() >= (page + 1) * PAGE &&
               content.compare(page * PAGE, PAGE, pristine, page * PAGE, PAGE) == 0;
    };

    const auto chain = std::find_if(original.begin(), original.end(), [](const auto& record) {
        return wallet_test::MemoryDatabase::TypeOf(HexToBytes(record.first)) == DBKeys::HDCHAIN;
    });
    ASSERT_NE(chain, original.end());
    const std::vector<size_t> chain_copies = OffsetsOf(pristine, BytesOfHex(chain->second));
    ASSERT_FALSE(chain_copies.empty());
    // Where its internal counter lies in the value: after the version, the external
    // counter and the seed's id.
    constexpr size_t INTERNAL_COUNTER_AT = 4 + 4 + 20;

    std::mt19937 rng(20240601);
    int loaded = 0, refused = 0, lossless = 0, lossy = 0, checked_keys = 0, damaged_chains = 0;
    // The last round writes over the internal counter of each copy of the chain, where a
    // run of random bytes lands now and then.
    constexpr int CHAIN_ROUND = 100;
    for (int round = 0; round <= CHAIN_ROUND; ++round) {
        SCOPED_TRACE(round);
        std::string content = pristine;
        // The bytes that the damage changed, for the one record whose value salvage cannot
        // check: [damaged_at, damaged_end).
        size_t damaged_at = 0, damaged_end = 0;
        if (round == CHAIN_ROUND) {
            for (const size_t at : chain_copies) content.replace(at + INTERNAL_COUNTER_AT, 4, 4, '\xff');
            damaged_at = chain_copies.front() + INTERNAL_COUNTER_AT;
            damaged_end = chain_copies.back() + INTERNAL_COUNTER_AT + 4;
        } else switch (round % 3) {
        case 0: { // a run of random bytes
            const size_t len = 1 + rng() % 64;
            const size_t at = rng() % (content.size() - len);
            for (size_t i = 0; i < len; ++i) content[at + i] = char(rng());
            damaged_at = at;
            damaged_end = at + len;
            break;
        }
        case 1: // a truncation
            content.resize(rng() % content.size());
            break;
        default: { // a zeroed page
            const size_t page = rng() % (content.size() / PAGE);
            std::fill(content.begin() + page * PAGE, content.begin() + (page + 1) * PAGE, '\0');
            damaged_at = page * PAGE;
            damaged_end = (page + 1) * PAGE;
        }
        }
        // Loading may write to the file: the load and the salvage get a copy each.
        const std::string name = "case" + std::to_string(round);
        const fs::path load_dir = m_dir.path() / (name + "-load");
        const fs::path dir = m_dir.path() / name;
        fs::create_directories(load_dir);
        fs::create_directories(dir);
        m_dir.WriteFile(name + "-load/wallet.dat", content);
        m_dir.WriteFile(name + "/wallet.dat", content);

        DbOpenOptions o;
        o.must_exist = true;
        DbOpenStatus status;
        BilingualText error;
        bool ok = false;
        {
            auto db = OpenWalletDatabase(load_dir, o, status, error);
            if (db) {
                std::shared_ptr<CWallet> wallet(new CWallet(nullptr, "", std::move(db)),
                                                WalletTool::ReleaseToolWallet);
                try {
                    bool first_run;
                    ok = wallet->LoadFromDatabase(first_run) == WalletLoadResult::OK;
                    if (ok) {
                        EXPECT_EQ(SecretsOf(*wallet).size(), original_keys.size()) << "a wallet that loads has every key";
                    }
                } catch (const std::runtime_error& e) {
                    EXPECT_NE(std::string(e.what()), "");
                }
                wallet->CloseWalletDatabase();
            } else {
                EXPECT_FALSE(error.original.empty());
            }
        }
        ++(ok ? loaded : refused);

        BilingualText salvage_error;
        std::vector<BilingualText> warnings;
        const bool recovered = WalletBatch::Recover(dir, salvage_error, warnings, MakeScratchWalletFactory());
        const fs::path backup = dir / "wallet.dat.1700000000.bak";
        if (!fs::exists(backup)) {
            // Refused before anything moved: the file is where it was.
            EXPECT_FALSE(recovered);
            EXPECT_FALSE(salvage_error.original.empty());
            EXPECT_TRUE(TempDir::ReadFile(dir / "wallet.dat") == content);
            EXPECT_FALSE(page_intact(content, 0)) << "an intact first page is always salvaged";
            continue;
        }
        ASSERT_TRUE(TempDir::ReadFile(backup) == content) << "the backup is the damaged file as it was";
        std::map<std::string, std::string> salvaged;
        if (fs::exists(dir / "wallet.dat")) salvaged = ReadWallet(dir);
        for (const auto& [k, v] : salvaged) {
            ASSERT_EQ(original.count(k), 1u) << "a record the wallet never had: " << k;
            const std::string type = wallet_test::MemoryDatabase::TypeOf(HexToBytes(k));
            EXPECT_TRUE(SalvageRecordFilter(type)) << type;
            if (type != DBKeys::HDCHAIN) {
                EXPECT_EQ(original.at(k), v) << "not the record the wallet had: " << k;
                continue;
            }
            // The chain has no checksum: a value that the damage wrote into is kept as it
            // reads, whatever its seed and counters, where it lies on the damaged bytes.
            const std::string value_bytes = BytesOfHex(v);
            if (pristine.find(value_bytes) == std::string::npos) {
                bool on_damage = false;
                for (const size_t at : OffsetsOf(content, value_bytes)) {
                    on_damage = on_damage || (at < damaged_end && at + value_bytes.size() > damaged_at);
                }
                EXPECT_TRUE(on_damage) << "a chain the wallet never had, not made by the damage: " << v;
                if (round == CHAIN_ROUND) {
                    HDChainRecord have;
                    StreamOfHex(v) >> have;
                    EXPECT_EQ(have.internal_counter, 0xffffffffu);
                    ++damaged_chains;
                }
                continue;
            }
            // An older copy of the chain may be all that is left: the same seed, lower counters.
            HDChainRecord have, had;
            StreamOfHex(v) >> have;
            StreamOfHex(original.at(k)) >> had;
            EXPECT_EQ(have.seed_id, had.seed_id);
            EXPECT_LE(have.external_counter, had.external_counter);
            EXPECT_LE(have.internal_counter, had.internal_counter);
        }
        size_t keys = 0;
        for (const auto& [k, v] : original_keys) {
            keys += salvaged.count(k);
            bool survived = page_intact(content, 0);
            for (size_t page : key_pages[k]) survived = survived && page_intact(content, page);
            if (!survived) continue;
            ++checked_keys;
            EXPECT_EQ(salvaged.count(k), 1u) << "a key on an intact page is lost: " << k;
        }
        bool loss_told = !salvage_error.original.empty();
        bool skipped = false;
        for (const BilingualText& w : warnings) {
            loss_told = loss_told || w.original.find(tinyformat::composeText(
                                         "records may have been lost. Recovered %u key", keys)) != std::string::npos;
            skipped = skipped || w.original.find("skipping") != std::string::npos;
        }
        if (keys < original_keys.size()) {
            ++lossy;
            EXPECT_TRUE(loss_told) << "a salvage that lost keys says so";
        } else {
            ++lossless;
        }
        if (recovered && !skipped) {
            EXPECT_EQ(keys, original_keys.size()) << "a clean salvage loses no key";
        }
    }
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refused, 0);
    EXPECT_GT(lossless, 0);
    EXPECT_GT(lossy, 0);
    EXPECT_GT(checked_keys, 1000);
    EXPECT_EQ(damaged_chains, 1) << "the chain written over is kept as it reads";
}

// A sound wallet made by "create" salvages cleanly, without a warning, and keeps every key
// record and its HD chain as they were. A second salvage in the same second finds the
// backup name taken and moves nothing.
TEST_F(SalvageTest, SoundWalletSalvagesCleanlyOncePerSecond)
{
    const fs::path path = m_dir.path() / "sound";
    wallet_test::CreateToolWalletFile(path, DbFormat::BDB, 0);
    const std::map<std::string, std::string> before = ReadWallet(path);
    ASSERT_TRUE(Recover(path)) << m_error.original;
    for (const BilingualText& w : m_warnings) ADD_FAILURE() << w.original;
    const std::map<std::string, std::string> kept = SalvagedTypesOf(before);
    EXPECT_EQ(kept.size(), 3004u) << "3003 keys and the HD chain";
    EXPECT_TRUE(ReadWallet(path) == kept);

    const std::string backup = "wallet.dat.1700000000.bak";
    const std::string backup_bytes = TempDir::ReadFile(path / backup);
    const std::string salvaged_bytes = TempDir::ReadFile(path / "wallet.dat");
    EXPECT_FALSE(Recover(path));
    EXPECT_EQ(m_error.original, "Failed to rename wallet.dat to " + backup +
                                    ": a file of that name exists already. Try again in a second.");
    EXPECT_TRUE(TempDir::ReadFile(path / backup) == backup_bytes);
    EXPECT_TRUE(TempDir::ReadFile(path / "wallet.dat") == salvaged_bytes);
}

// A command of the tool in a bounded child, as the user runs it: what it printed (its
// output and its error output together), then "true" or "false". set_up runs in the
// child first.
std::optional<std::string> ToolCommand(const std::string& command, const fs::path& path,
                                       const std::function<void()>& set_up = {})
{
    // What the parent printed is not printed again by each child.
    std::cout.flush();
    return test_support::RunInBoundedChild([&] {
        if (set_up) set_up();
        std::ostringstream printed;
        std::streambuf* const out = std::cout.rdbuf(printed.rdbuf());
        std::streambuf* const err = std::cerr.rdbuf(printed.rdbuf());
        const bool ok = WalletTool::RunWalletToolCommand(command, path.string());
        std::cout.rdbuf(out);
        std::cerr.rdbuf(err);
        return printed.str() + (ok ? "true" : "false");
    });
}

// The texts of a salvage that could not finish, at each of its steps, for a reason.
std::map<std::string, std::string> FailedSteps(const std::string& reason)
{
    const std::string unchanged = ". wallet.dat is unchanged, under its own name.\n";
    return {
        {"rename", "Failed to rename wallet.dat to wallet.dat.1700000000.bak: " + reason + unchanged},
        {"create", "Cannot create database file wallet.dat: " + reason + unchanged},
        {"records", "Failed to write the salvaged records to wallet.dat: " + reason + unchanged},
        {"write out", "Failed to write wallet.dat out to disk: " + reason + unchanged},
    };
}

// The step whose text a salvage printed, or the text itself when it is none of them.
std::string StepOf(const std::map<std::string, std::string>& steps, const std::string& output)
{
    for (const auto& [step, text] : steps) {
        if (output == text + "false") return step;
    }
    return output;
}

// Under a file-size limit (SIGXFSZ ignored) anywhere from 1 KiB to just below the size of
// the fresh file, a salvage cannot finish: the tool names the step that failed with the
// system's reason, and the wallet's file is as it was, under its own name, with no backup
// and nothing of the fresh file left beside it. The limits stop it at the fresh file's
// creation and as the fresh file goes to disk; the renames, which write nothing, pass. The
// next open finds the wallet there, and a salvage without the limit keeps every key.
TEST_F(SalvageTest, RefusedWritesAreNamed)
{
    const fs::path original = m_dir.path() / "original";
    wallet_test::CreateToolWalletFile(original, DbFormat::BDB, 0);
    const std::string bytes = TempDir::ReadFile(original / "wallet.dat");
    const std::map<std::string, std::string> kept = SalvagedTypesOf(ReadWallet(original));
    ASSERT_EQ(kept.size(), 3004u) << "3003 keys and the HD chain";
    const fs::path sized = WalletOf("sized", bytes);
    ASSERT_EQ(ToolCommand("salvage", sized), "true");
    const rlim_t fresh = fs::file_size(sized / "wallet.dat");
    const std::map<std::string, std::string> steps = FailedSteps("File too large");
    const rlim_t kib = 1024;
    std::set<std::string> seen;
    for (const rlim_t limit : {1 * kib, 2 * kib, 4 * kib, 16 * kib, 64 * kib, fresh / 2, fresh - 4 * kib, fresh - kib}) {
        SCOPED_TRACE(limit);
        const fs::path path = WalletOf("limited" + std::to_string(limit), bytes);
        const std::optional<std::string> output = ToolCommand("salvage", path, [limit] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit small{limit, limit};
            setrlimit(RLIMIT_FSIZE, &small);
        });
        const std::string step = StepOf(steps, output.value_or("no answer"));
        EXPECT_TRUE(steps.count(step)) << step;
        seen.insert(step);
        EXPECT_TRUE(TempDir::ReadFile(path / "wallet.dat") == bytes);
        EXPECT_FALSE(fs::exists(path / "wallet.dat.1700000000.bak"));
        EXPECT_FALSE(fs::exists(path / "wallet.dat.salvage"));
        EXPECT_TRUE(SalvagedTypesOf(ReadWallet(path)) == kept) << "the next open finds the wallet where it was";
        EXPECT_EQ(ToolCommand("salvage", path), "true");
        EXPECT_TRUE(ReadWallet(path) == kept);
    }
    EXPECT_EQ(seen, (std::set<std::string>{"create", "write out"}));
}

// Zeroed pages lose the records they held. The library's salvage itself reports success;
// salvage says that records may have been lost and how many of each type it recovered.
TEST_F(SalvageTest, ZeroedPagesAreReported)
{
    const fs::path path = m_dir.path() / "zeroed";
    wallet_test::CreateToolWalletFile(path, DbFormat::BDB, 100);
    std::string content = TempDir::ReadFile(path / "wallet.dat");
    // Two pages that hold key records.
    const std::vector<unsigned char> key_prefix = HexToBytes(Str("key") + "21");
    std::set<size_t> pages;
    const std::string needle(key_prefix.begin(), key_prefix.end());
    for (size_t at = content.find(needle); at != std::string::npos && pages.size() < 2; at = content.find(needle, at + 1)) {
        if (at / 4096 > 1) pages.insert(at / 4096);
    }
    ASSERT_EQ(pages.size(), 2u);
    for (size_t page : pages) std::fill(content.begin() + page * 4096, content.begin() + (page + 1) * 4096, '\0');
    m_dir.WriteFile("zeroed/wallet.dat", content);

    EXPECT_FALSE(Recover(path));
    const std::map<std::string, std::string> salvaged = ReadWallet(path);
    size_t keys = 0;
    for (const auto& [k, v] : salvaged) keys += k.rfind(Str("key"), 0) == 0 ? 1 : 0;
    EXPECT_LT(keys, 303u);
    EXPECT_GT(keys, 200u);
    EXPECT_TRUE(Warned("Salvage: Database salvage found errors, all data may not be recoverable."));
    EXPECT_TRUE(Warned(tinyformat::composeText(
        "Salvage: WARNING: records may have been lost. Recovered %u key, 0 ckey, 0 mkey and 1 hdchain records.", keys)))
        << keys;
    EXPECT_TRUE(Warned("the original wallet file is kept as wallet.dat.1700000000.bak"));
}

// The format check reads the first page only. A file whose first page is damaged is
// salvaged all the same: the library's recovery reads the pages after it.
TEST_F(SalvageTest, DamagedFirstPageIsSalvaged)
{
    const fs::path original = m_dir.path() / "original";
    wallet_test::CreateToolWalletFile(original, DbFormat::BDB, 100);
    const std::map<std::string, std::string> keys = SalvagedTypesOf(ReadWallet(original));
    ASSERT_EQ(keys.size(), 304u) << "303 keys and the HD chain";
    const std::string content = TempDir::ReadFile(original / "wallet.dat");

    // The magic only (the page size survives), the header, the whole first page.
    for (const size_t damaged : {16u, 512u, 4096u}) {
        SCOPED_TRACE(damaged);
        const std::string name = "first" + std::to_string(damaged);
        const fs::path path = m_dir.path() / name;
        std::string bytes = content;
        std::fill(bytes.begin(), bytes.begin() + damaged, 'X');
        fs::create_directories(path);
        m_dir.WriteFile(name + "/wallet.dat", bytes);
        ASSERT_FALSE(IsBDBWalletPath(path));

        EXPECT_FALSE(Recover(path)) << "records may have been lost";
        EXPECT_EQ(m_error.original, "");
        const std::vector<std::string> expected{
            "Salvage: " + (path / "wallet.dat").string() +
                " is not recognized as a Berkeley DB file (its first page may be damaged); recovering what the "
                "library can still read.",
            "Salvage: Database salvage found errors, all data may not be recoverable.",
            "Salvage: WARNING: records may have been lost. Recovered 303 key, 0 ckey, 0 mkey and 1 hdchain records.",
            "Salvage: the original wallet file is kept as wallet.dat.1700000000.bak.",
        };
        std::vector<std::string> texts = Texts(m_warnings);
        std::erase_if(texts, IsDumpWarning);
        EXPECT_EQ(texts, expected);
        EXPECT_TRUE(ReadWallet(path) == keys);
        EXPECT_TRUE(TempDir::ReadFile(path / "wallet.dat.1700000000.bak") == bytes);
    }
}

// ---- Public keys that are no point on the curve

// Flips one bit of the x coordinate of a compressed public key so that it is no point on
// the curve. About half of all x are none, so one of its 256 bits does it (the last
// byte's first); false only where none does, for about one key in 2^256.
bool MoveOffTheCurve(std::vector<unsigned char>& pubkey)
{
    for (int bit = 255; bit >= 0; --bit) {
        const size_t at = 1 + static_cast<size_t>(bit / 8);
        const auto mask = static_cast<uint8_t>(1 << (7 - bit % 8));
        pubkey[at] ^= mask;
        if (CPubKey(pubkey).IsValid() && !CPubKey(pubkey).IsValidPoint()) return true;
        pubkey[at] ^= mask;
    }
    return false;
}

// An encrypted wallet with "ckey" records whose public keys were moved off the curve: the
// reader checks only their length and prefix. Salvage leaves them out, so that the
// salvaged wallet unlocks with its pass phrase and keeps every other key.
TEST_F(SalvageTest, OffCurveEncryptedKeysAreLeftOut)
{
    const fs::path base = m_dir.path() / "encrypted";
    wallet_test::CreateToolWalletFile(base, DbFormat::BDB, 3);
    const LockedString passphrase("a pass phrase");
    {
        WalletLoadResult result;
        std::shared_ptr<CWallet> wallet = LoadWalletFile(base, result);
        ASSERT_EQ(result, WalletLoadResult::OK);
        ASSERT_TRUE(wallet->EncryptWithPassphrase(passphrase));
        wallet->CloseWalletDatabase();
    }
    const std::map<std::string, std::string> records = ReadWallet(base);
    std::vector<std::string> ckeys;
    for (const auto& [k, v] : records) {
        if (k.rfind(Str("ckey"), 0) == 0) ckeys.push_back(k);
    }
    ASSERT_EQ(ckeys.size(), 12u) << "seed, two MWEB keys and three pools of 3";
    const std::string bytes = TempDir::ReadFile(base / "wallet.dat");

    struct Case {
        const char* name;
        std::vector<size_t> damaged;
    };
    const Case cases[] = {{"one", {4}}, {"several", {0, 5, 11}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = WalletOf(c.name, bytes);
        std::map<std::string, std::string> kept_ckeys;
        for (const std::string& k : ckeys) kept_ckeys[k] = records.at(k);
        {
            auto db = OpenExisting(path);
            ASSERT_TRUE(db);
            auto batch = db->NewBatch();
            for (const size_t i : c.damaged) {
                std::vector<unsigned char> key = HexToBytes(ckeys[i]);
                std::vector<unsigned char> pubkey(key.end() - 33, key.end());
                ASSERT_TRUE(CPubKey(pubkey).IsValidPoint());
                ASSERT_TRUE(MoveOffTheCurve(pubkey));
                std::copy(pubkey.begin(), pubkey.end(), key.end() - 33);
                ASSERT_TRUE(batch->EraseKey(StreamOfHex(ckeys[i])));
                ASSERT_TRUE(WriteRaw(*batch, EncodeHex(key.data(), key.size()), records.at(ckeys[i])));
                kept_ckeys.erase(ckeys[i]);
            }
            batch.reset();
            db->CloseFile();
        }

        EXPECT_TRUE(Recover(path)) << m_error.original;
        std::vector<std::string> expected(c.damaged.size(),
                                          "WARNING: WalletBatch::Recover skipping ckey: public key is not a valid point");
        expected.push_back(tinyformat::composeText(
            "Salvage: WARNING: records may have been lost. Recovered 0 key, %u ckey, 1 mkey and 1 hdchain records.",
            kept_ckeys.size()));
        EXPECT_EQ(Texts(m_warnings), expected);
        std::map<std::string, std::string> salvaged_ckeys;
        for (const auto& [k, v] : ReadWallet(path)) {
            if (k.rfind(Str("ckey"), 0) == 0) salvaged_ckeys[k] = v;
        }
        EXPECT_TRUE(salvaged_ckeys == kept_ckeys) << "every other encrypted key is kept as it was";

        WalletLoadResult result;
        std::shared_ptr<CWallet> wallet = LoadWalletFile(path, result);
        ASSERT_EQ(result, WalletLoadResult::OK);
        bool unlocked = false;
        try {
            unlocked = wallet->UnlockWithPassphrase(passphrase);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        EXPECT_TRUE(unlocked) << "the salvaged wallet unlocks with its pass phrase";
        if (unlocked) {
            EXPECT_EQ(SecretsOf(*wallet).size(), kept_ckeys.size());
        }
        wallet->CloseWalletDatabase();
    }
}

// A "key" record whose hash matches is taken without deriving its public key from the
// secret: one whose public key is no point is left out too.
TEST_F(SalvageTest, OffCurvePlainKeyIsLeftOut)
{
    const fs::path path = m_dir.path() / "w";
    const KeyRecords good = MakeKey(0x71);
    const KeyRecords other = MakeKey(0x72);
    std::vector<unsigned char> pubkey(other.pubkey.begin(), other.pubkey.end());
    ASSERT_TRUE(MoveOffTheCurve(pubkey));
    CDataStream k = MakeRecordStream();
    k << std::string("key") << CPubKey(pubkey);
    const CPrivKey der = other.key.ExportDer();
    std::vector<unsigned char> both(pubkey);
    both.insert(both.end(), der.begin(), der.end());
    CDataStream v = MakeRecordStream();
    v << der << DoubleSha256OfBytes(both);
    MakeWallet(path, {{good.key_key, good.key_value}, {HexOf(k), HexOf(v)}});

    EXPECT_TRUE(Recover(path)) << m_error.original;
    EXPECT_EQ(Texts(m_warnings),
              (std::vector<std::string>{
                  "WARNING: WalletBatch::Recover skipping key: public key is not a valid point",
                  "Salvage: WARNING: records may have been lost. Recovered 1 key, 0 ckey, 0 mkey and 0 hdchain records."}));
    EXPECT_EQ(ReadWallet(path), (std::map<std::string, std::string>{{good.key_key, good.key_value}}));
}

// ---- Files on which the library's verifier does not end well

// A salvage's result, error and warnings, one line each.
std::string SalvageText(const fs::path& path, const VerifierBounds& bounds)
{
    BilingualText error;
    std::vector<BilingualText> warnings;
    const bool ok = WalletBatch::Recover(path, error, warnings, MakeScratchWalletFactory(), bounds);
    std::string text = std::string(ok ? "true" : "false") + "\n" + error.original + "\n";
    for (const BilingualText& w : warnings) text += w.original + "\n";
    return text;
}

// What a salvage in a bounded child came to. act, when given, is called with each of
// its verifier children as its pass begins, and the number of the pass (the check 1, the
// plain dump 2, the aggressive dump 3); the salvage runs in a process group of its own,
// as a shell runs a command, with the signals of a terminal at their defaults even where
// the tests were started with one ignored (under nohup, say).
std::string SalvageInChild(const fs::path& path, const VerifierBounds& bounds,
                           const verifier_test::PassWatch::Act& act = {})
{
    const std::optional<std::string> answer = test_support::RunInBoundedChild(
        [&] {
            if (!act) return SalvageText(path, bounds);
            if (setpgid(0, 0) != 0) return std::string("no group");
            for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(signal, SIG_DFL);
            const verifier_test::PassWatch watch(act);
            return SalvageText(path, bounds);
        },
        120);
    return answer.value_or("no answer: the salvage did not end within 120 seconds, or its process died");
}

// The verifier child of a process, when it has one.
std::optional<pid_t> ChildOf(pid_t pid)
{
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child = 0;
    if (children >> child) return child;
    return std::nullopt;
}

// Runs a salvage in a child process that leads a process group of its own, as a shell
// runs a command, and calls act with the group once a pass of the library's verifier is
// under way. What the salvage came to, or none when it did not end within 120 seconds;
// act is not called when no pass was seen.
std::optional<std::string> SalvageWhileAPassRuns(const fs::path& path, const VerifierBounds& bounds,
                                                 const std::function<void(pid_t group)>& act, bool& acted)
{
    acted = false;
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    const pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        setpgid(0, 0);
        close(fds[0]);
        std::string answer;
        try {
            answer = SalvageText(path, bounds);
        } catch (const std::exception& e) {
            answer = std::string("exception: ") + e.what();
        }
        const bool written = write(fds[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
        _exit(written ? 0 : 2);
    }
    setpgid(pid, pid);
    close(fds[1]);
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        if (ChildOf(pid)) {
            act(pid);
            acted = true;
            break;
        }
        pollfd pfd{fds[0], POLLIN, 0};
        if (poll(&pfd, 1, 1) > 0) break; // the salvage ended before a pass was seen
    }
    std::string answer;
    bool finished = false;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(120)) {
        pollfd pfd{fds[0], POLLIN, 0};
        if (poll(&pfd, 1, 100) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(fds[0], buf, sizeof(buf));
        if (n <= 0) {
            finished = true;
            break;
        }
        answer.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (!finished) kill(-pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!finished || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return answer;
}

// The first 48 KiB of a wallet made by the tool ("create", default key pools), its first
// 4096 bytes replaced by random bytes (Python's random.Random(554), getrandbits(8) for
// each). Its dumps print some hundred KB and then go round the pages they hold without
// end, reading nothing more, or crash: the library decides which in each run. Each bound
// stops a dump that goes round on its own, with the others far away, and is named:
// processor time without reading from the file, processor time in all, and memory (the
// bound on what a pass prints stops the dumps of
// APassCutShortWhoseRecordsAllFailToReadWritesNoFile). Salvage keeps the file under its
// backup name and writes no new one.
TEST_F(SalvageTest, EachBoundStopsThePassesThatDoNotEndAndIsNamed)
{
    const std::string bytes = WalletFixture("salvage_first_page_random_554.dat");
    ASSERT_EQ(bytes.size(), 48u * 1024);
    struct Case {
        const char* name;
        VerifierBounds bounds;
        std::string bound;
    };
    const auto far = std::chrono::seconds(600);
    VerifierBounds no_progress;
    no_progress.no_progress = std::chrono::seconds(1);
    no_progress.output_per_byte = 2000;
    VerifierBounds cpu;
    cpu.no_progress = far;
    cpu.cpu_total = std::chrono::seconds(2);
    cpu.cpu_per_mebibyte = std::chrono::seconds(0);
    cpu.output_per_byte = 2000;
    VerifierBounds memory;
    memory.memory = 48 * 1024;
    const Case cases[] = {
        {"no-progress", no_progress, "used 1 s of processor time without reading from the file"},
        {"cpu", cpu, "used more than 2 s of processor time"},
        {"memory", memory, "used more than 48 KiB of memory"},
    };
    const std::string backup = "wallet.dat.1700000000.bak";
    const std::string pass = "Salvage: WARNING: the library's pass over " + backup + " ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = WalletOf(c.name, bytes);
        const std::string begins =
            "false\n"
            "Salvage: the damaged file " + backup + " could not be read.\n"
            "Salvage: " + (path / "wallet.dat").string() +
            " is not recognized as a Berkeley DB file (its first page may be damaged); recovering what the library "
            "can still read.\n"
            "Salvage: Database salvage found errors, all data may not be recoverable.\n";
        const std::string ends = "Salvage: the original wallet file is kept as " + backup + ".\n";
        const std::string answer = SalvageInChild(path, c.bounds);
        ASSERT_EQ(answer.rfind(begins, 0), 0u) << answer;
        ASSERT_GE(answer.size(), begins.size() + ends.size()) << answer;
        ASSERT_EQ(answer.substr(answer.size() - ends.size()), ends) << answer;
        // Between them, one warning for each way the two dumps ended, which the library
        // decides in each run: stopped at the bound, or crashed.
        std::vector<std::string> ended;
        std::istringstream lines(answer.substr(begins.size(), answer.size() - begins.size() - ends.size()));
        for (std::string line; std::getline(lines, line);) ended.push_back(line);
        const std::set<std::string> ends_of_a_pass = {pass + "was stopped after it " + c.bound + ".",
                                                      pass + "crashed."};
        EXPECT_TRUE(!ended.empty() && ended.size() <= 2) << answer;
        for (const std::string& line : ended) EXPECT_EQ(ends_of_a_pass.count(line), 1u) << line;
        EXPECT_TRUE(TempDir::ReadFile(path / backup) == bytes) << "the backup holds the original bytes";
        EXPECT_FALSE(fs::exists(path / "wallet.dat")) << "no new file without a record";
    }
}

// Of a salvage's text, all but the aggressive dump's warnings of the wallet's keys.
std::string WithoutDumpWarnings(const std::string& text)
{
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        if (IsDumpWarning(line)) continue;
        out += line + "\n";
    }
    return out;
}

// Passes made to crash (here: sent SIGSEGV as they begin). A check that crashed says
// nothing of the file: it is no sound file, and the aggressive dump reads it too. A dump
// that crashed is said to have crashed, never taken for one that returned. Either way
// every key record is kept from the passes that ended, and the backup is named, with the
// original bytes.
TEST_F(SalvageTest, APassMadeToCrashIsNoPassThatEndedWell)
{
    struct Case {
        const char* name;
        std::set<int> crashed; // the passes made to crash
        std::string warnings;
    };
    const std::string backup = "wallet.dat.1700000000.bak";
    const std::string kept = "Salvage: the original wallet file is kept as " + backup + ".\n";
    const std::string errors = "Salvage: Database salvage found errors, all data may not be recoverable.\n";
    const Case cases[] = {
        {"the check", {1}, errors},
        {"the plain dump", {2}, errors + "Salvage: WARNING: the library's pass over " + backup + " crashed.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A sound wallet made as the tool makes one (key pools of 10) with 30,000
        // address-book entries beside its keys (4 MB): each pass of the library over it
        // takes a while (many times what a signal takes to arrive), so that one made to
        // crash as it begins is still under way then.
        const fs::path path = m_dir.path() / c.name;
        wallet_test::CreateToolWalletFile(path, DbFormat::BDB, 10);
        const std::map<std::string, std::string> before = ReadWallet(path);
        EXPECT_TRUE(verifier_test::AddAddressBookEntries(path / "wallet.dat", 30000));
        // Every key (10 in each pool, 3 beside them) and the HD chain.
        const std::string lost = "Salvage: WARNING: records may have been lost. Recovered 33 key, 0 ckey, 0 mkey and 1 "
                                 "hdchain records.\n";
        ASSERT_EQ(SalvagedTypesOf(before).size(), 34u);
        const std::string bytes = TempDir::ReadFile(path / "wallet.dat");
        EXPECT_EQ(WithoutDumpWarnings(SalvageInChild(path, VerifierBounds{},
                                                     [&](pid_t child, int pass) {
                                                         if (c.crashed.count(pass)) kill(child, SIGSEGV);
                                                     })),
                  "false\n\n" + c.warnings + lost + kept);
        EXPECT_TRUE(TempDir::ReadFile(path / backup) == bytes);
        EXPECT_TRUE(ReadWallet(path) == SalvagedTypesOf(before));
        fs::remove_all(path);
    }
}

// 6000 "key" records that do not read (random public keys and values): every dump of the
// file takes more than 1 MiB.
std::vector<std::pair<std::string, std::string>> UnreadableKeyRecords()
{
    std::mt19937 rng(11);
    std::vector<std::pair<std::string, std::string>> records;
    for (int i = 0; i < 6000; ++i) {
        std::vector<unsigned char> pubkey(33), value(120);
        for (auto& b : pubkey) b = static_cast<unsigned char>(rng());
        for (auto& b : value) b = static_cast<unsigned char>(rng());
        pubkey[0] = 0x02;
        CDataStream k = MakeRecordStream();
        k << std::string("key") << pubkey;
        records.emplace_back(HexOf(k), EncodeHex(value.data(), value.size()));
    }
    return records;
}

// A dump cut short at its bound (what a pass prints: 1 MiB here, and every dump of the
// file takes more), of records that all fail to read: nothing of the file is worth a new
// one, and none is written.
TEST_F(SalvageTest, APassCutShortWhoseRecordsAllFailToReadWritesNoFile)
{
    const fs::path path = m_dir.path() / "unreadable";
    MakeWallet(path, UnreadableKeyRecords());
    VerifierBounds bounds;
    bounds.output_per_byte = 0;
    const std::string bytes = TempDir::ReadFile(path / "wallet.dat");
    const std::string backup = "wallet.dat.1700000000.bak";
    EXPECT_EQ(SalvageInChild(path, bounds),
              "false\n"
              "Salvage: the damaged file " + backup + " could not be read.\n"
              "Salvage: Database salvage found errors, all data may not be recoverable.\n"
              "Salvage: WARNING: the library's pass over " + backup + " was stopped after it printed more than 1 "
              "MiB.\n"
              "Salvage: the original wallet file is kept as " + backup + ".\n");
    EXPECT_TRUE(TempDir::ReadFile(path / backup) == bytes);
    EXPECT_FALSE(fs::exists(path / "wallet.dat"));
}

// Where no child can begin the library's passes (its image cannot load its libraries, here
// through LD_LIBRARY_PATH, which this process read at its start only), they run in this
// process: a sound wallet salvages cleanly and keeps wallet.dat, with every key record.
TEST_F(SalvageTest, PassesNoChildBeganRunHere)
{
    const fs::path path = m_dir.path() / "here";
    wallet_test::CreateToolWalletFile(path, DbFormat::BDB, 10);
    const std::map<std::string, std::string> before = ReadWallet(path);
    m_dir.WriteFile("libdb_cxx-5.3.so", "not a library");
    const std::optional<std::string> answer = test_support::RunInBoundedChild(
        [&] {
            setenv("LD_LIBRARY_PATH", m_dir.path().string().c_str(), 1);
            storage_test::LogCapture log;
            std::string text = SalvageText(path, VerifierBounds{});
            for (const std::string& line : log.Lines()) {
                if (line.find("Warning: the library's verifier ran over ") != std::string::npos) text += "ran here\n";
            }
            return text;
        },
        120);
    EXPECT_EQ(answer, "true\n\nran here\nran here\n");
    EXPECT_TRUE(ReadWallet(path) == SalvagedTypesOf(before));
}

// The library renames a file it knows through its environment, whose log keeps the
// rename for the next open's recovery. After a salvage that failed, the user puts the
// backup back under its own name, as the salvage says where it is: the next open keeps it
// there and reads its records, instead of moving it away again and making an empty wallet.
TEST_F(SalvageTest, ABackupPutBackAfterAFailedSalvageStaysWhereItIsPut)
{
    const fs::path path = m_dir.path() / "put-back";
    const std::vector<std::pair<std::string, std::string>> records = UnreadableKeyRecords();
    MakeWallet(path, records);
    const std::map<std::string, std::string> before = ReadWallet(path);
    VerifierBounds bounds;
    bounds.output_per_byte = 0;
    ASSERT_EQ(SalvageInChild(path, bounds).rfind("false\nSalvage: the damaged file", 0), 0u);
    fs::rename(path / "wallet.dat.1700000000.bak", path / "wallet.dat");
    EXPECT_TRUE(ReadWallet(path) == before);
    EXPECT_FALSE(fs::exists(path / "wallet.dat.1700000000.bak"));
}

// A sound wallet followed by 1 GiB of zero pages: the dumps read them for a second or more
// without printing a line, and each stays within a bound of 250 ms of processor time
// without reading. No pass is stopped, and every key record is kept.
TEST_F(SalvageTest, ALongSilentRunOfZeroPagesStopsNoPass)
{
    const fs::path path = m_dir.path() / "zeros";
    wallet_test::CreateToolWalletFile(path, DbFormat::BDB, 0);
    const std::map<std::string, std::string> before = ReadWallet(path);
    fs::resize_file(path / "wallet.dat", fs::file_size(path / "wallet.dat") + (uint64_t{1} << 30));
    VerifierBounds bounds;
    bounds.no_progress = std::chrono::milliseconds(250);
    // The library takes the zero pages for damage, and says so (what its aggressive dump
    // makes of the wallet's free pages varies with the wallet's keys), but stops at none.
    const std::string answer = SalvageInChild(path, bounds);
    EXPECT_EQ(answer.find("was stopped"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\nSalvage: WARNING: records may have been lost. Recovered 3003 key, 0 ckey, 0 mkey and 1 "
                          "hdchain records.\n"),
              std::string::npos)
        << answer;
    const std::map<std::string, std::string> kept = SalvagedTypesOf(before);
    EXPECT_EQ(kept.size(), 3004u);
    EXPECT_TRUE(ReadWallet(path) == kept);
}

// A salvage stopped in the middle of a pass (Ctrl-Z, a suspended machine) for longer than
// every bound of its passes, then resumed: its passes used no processor time while they
// stood, and none is stopped. Every key record is kept.
TEST_F(SalvageTest, ASalvageStoppedAndResumedMidPassStopsNoPass)
{
    const fs::path path = m_dir.path() / "resumed";
    wallet_test::CreateToolWalletFile(path, DbFormat::BDB, 0);
    const std::map<std::string, std::string> before = ReadWallet(path);
    VerifierBounds bounds;
    bounds.no_progress = std::chrono::seconds(1);
    bounds.cpu_total = std::chrono::seconds(2);
    bounds.cpu_per_mebibyte = std::chrono::seconds(0);
    bool acted = false;
    const std::optional<std::string> answer = SalvageWhileAPassRuns(
        path, bounds,
        [](pid_t group) {
            kill(-group, SIGSTOP);
            std::this_thread::sleep_for(std::chrono::seconds(3));
            kill(-group, SIGCONT);
        },
        acted);
    EXPECT_TRUE(acted) << "no pass was seen";
    EXPECT_EQ(answer, "true\n\n");
    const std::map<std::string, std::string> kept = SalvagedTypesOf(before);
    EXPECT_TRUE(ReadWallet(path) == kept);
}

// SIGINT (Ctrl-C), SIGTERM, SIGHUP (a closed terminal) or SIGQUIT (Ctrl-\) to the
// salvage's process group in the middle of a pass that would not end for an hour (the
// aggressive dump of a file with a tail of 1 TiB of zero pages, after the check and the
// plain dump were made to crash): the salvage ends the pass at once, puts the damaged
// file back under its own name and says only that; the wallet opens there as before. A
// signal the process ignores (a command in a script's background ignores SIGINT) stays
// ignored, and that salvage goes on to its end.
TEST_F(SalvageTest, AnInterruptedSalvagePutsTheFileBack)
{
    const uint64_t tail = uint64_t{1} << 40;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal);
        const fs::path path = m_dir.path() / ("interrupted" + std::to_string(signal));
        wallet_test::CreateToolWalletFile(path, DbFormat::BDB, 10);
        const std::map<std::string, std::string> before = ReadWallet(path);
        const uint64_t head = fs::file_size(path / "wallet.dat");
        verifier_test::AppendZeroPages(path / "wallet.dat", tail);
        const std::string state = verifier_test::FileState(path / "wallet.dat", head);
        EXPECT_EQ(SalvageInChild(path, VerifierBounds{},
                                 [&](pid_t child, int pass) {
                                     if (pass < 3) {
                                         kill(child, SIGKILL);
                                     } else {
                                         kill(0, signal);
                                     }
                                 }),
                  "false\nSalvage: interrupted. wallet.dat is unchanged, under its own name.\n");
        EXPECT_TRUE(verifier_test::FileState(path / "wallet.dat", head) == state);
        EXPECT_FALSE(fs::exists(path / "wallet.dat.1700000000.bak"));
        // The next open finds every record where it was.
        fs::resize_file(path / "wallet.dat", head);
        EXPECT_TRUE(ReadWallet(path) == before);
        EXPECT_FALSE(fs::exists(path / "wallet.dat.1700000000.bak"));
    }
    SCOPED_TRACE("ignored");
    const fs::path path = m_dir.path() / "ignored";
    wallet_test::CreateToolWalletFile(path, DbFormat::BDB, 10);
    const std::map<std::string, std::string> before = ReadWallet(path);
    const std::optional<std::string> answer = test_support::RunInBoundedChild(
        [&] {
            if (setpgid(0, 0) != 0) return std::string("no group");
            std::signal(SIGINT, SIG_IGN);
            const verifier_test::PassWatch watch([](pid_t, int pass) {
                if (pass == 1) kill(0, SIGINT);
            });
            return SalvageText(path, VerifierBounds{});
        },
        120);
    EXPECT_EQ(answer, "true\n\n");
    EXPECT_TRUE(ReadWallet(path) == SalvagedTypesOf(before));
}

// Where the passes run in this process (no child can load its library), SIGINT in the
// middle of one (here the check of a file with a tail of 1 TiB of zero pages, which would go
// on for hours) ends it there too: the pass gives up at its next reads, and the damaged
// file goes back under its own name. A file-size limit keeps the pass's records in memory,
// where a pass that went on would end at its memory bound rather than fill the disk.
TEST_F(SalvageTest, AnInterruptedSalvageWhosePassesRunHerePutsTheFileBack)
{
    const fs::path path = m_dir.path() / "here";
    wallet_test::CreateToolWalletFile(path, DbFormat::BDB, 10);
    const std::map<std::string, std::string> before = ReadWallet(path);
    const uint64_t head = fs::file_size(path / "wallet.dat");
    verifier_test::AppendZeroPages(path / "wallet.dat", uint64_t{1} << 40);
    const std::string state = verifier_test::FileState(path / "wallet.dat", head);
    m_dir.WriteFile("libdb_cxx-5.3.so", "not a library");
    const std::optional<std::string> answer = test_support::RunInBoundedChild(
        [&] {
            setenv("LD_LIBRARY_PATH", m_dir.path().string().c_str(), 1);
            std::signal(SIGINT, SIG_DFL);
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{1 << 20, 1 << 20};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
            std::thread interrupt;
            DebugLogger& logger = GetDebugLogger();
            logger.DetachOutputs();
            logger.m_console_output = false;
            logger.m_file_output = false;
            logger.AddLineSink([&](const std::string& line) {
                if (line.find("Warning: the library's verifier ran over ") == std::string::npos || interrupt.joinable()) {
                    return;
                }
                interrupt = std::thread([] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    kill(getpid(), SIGINT);
                });
            });
            logger.BeginOutput();
            std::string text = SalvageText(path, VerifierBounds{});
            if (interrupt.joinable()) interrupt.join();
            logger.DetachOutputs();
            return text;
        },
        120);
    EXPECT_EQ(answer, "false\nSalvage: interrupted. wallet.dat is unchanged, under its own name.\n");
    EXPECT_TRUE(verifier_test::FileState(path / "wallet.dat", head) == state);
    EXPECT_FALSE(fs::exists(path / "wallet.dat.1700000000.bak"));
    fs::resize_file(path / "wallet.dat", head);
    EXPECT_TRUE(ReadWallet(path) == before);
}

// The library keeps its records of a pass in a temporary file in the machine's temporary
// directory (/var/tmp) once they outgrow its buffer pool. A sound wallet large enough for
// that (two keys and 60,000 address-book entries with labels of 800 bytes: 84 MB, whose
// pages the library keeps records of, in few records that salvage reads quickly under the
// sanitizers too) opens and salvages whole where that directory is read-only or full, or
// a file-size limit stops their file: the records are kept in the child's memory. Where
// they need more than its memory bound (here 4 MiB, of which the pass itself takes some
// 1.3 MiB and the records 5 MiB), the pass ends at once, named: salvage puts the file
// back. Where no child can begin the passes, they run in this process and do the same:
// with the directory read-only, the open's check there gives the child's verdict, and
// salvage ends. No pass leaves a complaint of the library about a file it never had in
// the directory's error file. Needs a mount namespace of its own (root).
TEST_F(SalvageTest, ASoundWalletSalvagesWhateverTheStateOfTheTemporaryDirectory)
{
    const fs::path tmp = "/var/tmp";
    boost::system::error_code ec;
    if (!fs::is_directory(tmp, ec)) GTEST_SKIP() << "no " << tmp << ", where the library keeps its records";
    const std::string here = fs::canonical(m_dir.path()).string() + "/";
    if (here.rfind(fs::canonical(tmp).string() + "/", 0) == 0) GTEST_SKIP() << "the test's files are in " << tmp;
    const KeyRecords k1 = MakeKey(0x41), k2 = MakeKey(0x42);
    const fs::path made = m_dir.path() / "made";
    MakeWallet(made, {{k1.key_key, k1.key_value}, {k2.key_key, k2.key_value}});
    // The label's serialized size, fd2003, then its bytes.
    ASSERT_TRUE(verifier_test::AddAddressBookEntries(made / "wallet.dat", 60000, "fd2003" + std::string(1600, '6')));
    const std::string bytes = TempDir::ReadFile(made / "wallet.dat");
    const std::map<std::string, std::string> keys{{k1.key_key, k1.key_value}, {k2.key_key, k2.key_value}};

    const fs::path unloadable = m_dir.path() / "unloadable";
    fs::create_directories(unloadable);
    m_dir.WriteFile("unloadable/libdb_cxx-5.3.so", "not a library");
    struct Case {
        const char* name;
        std::function<bool()> set_up;
        std::string reason;
        // The passes run in this process: no child can load its library.
        bool here = false;
    };
    const Case cases[] = {
        {"read-only",
         [&] {
             return ::mount(tmp.c_str(), tmp.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                    ::mount(nullptr, tmp.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
         },
         "Read-only file system", true},
        {"read-only",
         [&] {
             return ::mount(tmp.c_str(), tmp.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                    ::mount(nullptr, tmp.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
         },
         "Read-only file system"},
        {"full",
         [&] {
             if (::mount("tmpfs", tmp.c_str(), "tmpfs", 0, "size=4k") != 0) return false;
             std::FILE* fill = std::fopen((tmp / "fill").c_str(), "w");
             if (fill == nullptr) return false;
             const std::string page(4096, 'f');
             for (int i = 0; i < 16; ++i) std::fwrite(page.data(), 1, page.size(), fill);
             std::fclose(fill);
             return true;
         },
         "No space left on device"},
        // The first MiB of the records is written there, then moved to memory.
        {"past a file-size limit",
         [&] {
             const rlimit limit{1 << 20, 1 << 20};
             return std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
         },
         "File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.here ? ", passes in this process" : ""));
        const fs::path path = WalletOf(std::string(c.name) + (c.here ? "-here" : ""), bytes);
        const std::optional<std::string> answer = test_support::RunInBoundedChild(
            [&] {
                if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    !c.set_up()) {
                    return std::string("no mount");
                }
                if (c.here) setenv("LD_LIBRARY_PATH", unloadable.string().c_str(), 1);
                LogCapture log;
                // No file of the records' size can be written there now.
                if (std::FILE* probe = std::fopen((tmp / "probe").c_str(), "w")) {
                    const std::string some(2 << 20, 'p');
                    const bool written = std::fwrite(some.data(), 1, some.size(), probe) == some.size() &&
                                         std::fflush(probe) == 0;
                    std::fclose(probe);
                    fs::remove(tmp / "probe", ec);
                    if (written) return std::string("a file can be written in /var/tmp");
                }
                std::string text;
                {
                    DbOpenOptions options;
                    options.must_exist = true;
                    DbOpenStatus status;
                    BilingualText error;
                    text = OpenWalletDatabase(path, options, status, error) ? "opened\n" : error.original + "\n";
                }
                VerifierBounds small;
                small.memory = 4 << 20;
                text += SalvageText(path, small);
                const bool unchanged = TempDir::ReadFile(path / "wallet.dat") == bytes;
                text += std::string("unchanged: ") + (unchanged ? "yes" : "no") + "\n";
                text += SalvageText(path, VerifierBounds{});
                size_t ran_here = 0;
                for (const std::string& line : log.Lines()) {
                    ran_here += line.find("Warning: the library's verifier ran over ") != std::string::npos;
                }
                // The open's check, the check of the first salvage, which ends there, and the
                // check and plain dump of the second (a sound file needs no aggressive dump).
                if (ran_here != (c.here ? 4u : 0u)) text += "passes here: " + std::to_string(ran_here) + "\n";
                std::istringstream db_log(TempDir::ReadFile(path / "db.log"));
                for (std::string line; std::getline(db_log, line);) {
                    if (line.find("unlink") != std::string::npos) text += "db.log: " + line + "\n";
                }
                return text;
            },
            300);
        if (answer == "no mount") GTEST_SKIP() << "no mount namespace";
        EXPECT_EQ(answer, "opened\n"
                          "false\n"
                          "Salvage: the library's pass over wallet.dat could not write the temporary file it needs in "
                          "/var/tmp (" + c.reason + "). wallet.dat is unchanged, under its own name.\n"
                          "unchanged: yes\n"
                          "true\n\n");
        EXPECT_TRUE(ReadWallet(path) == keys) << "the salvaged wallet opens with every key";
        EXPECT_TRUE(TempDir::ReadFile(path / "wallet.dat.1700000000.bak") == bytes);
    }
}

// A salvage whose memory runs out (here: its address space may grow by 32 MiB, and the
// dumps of the file take about 90 MB) says so and names the backup that holds the
// original bytes.
TEST_F(SalvageTest, ASalvageOutOfMemoryNamesTheBackup)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer runtimes end the process where memory runs out, instead of throwing";
#else
    const fs::path path = m_dir.path() / "large";
    fs::create_directories(path);
    {
        Db db(nullptr, DB_CXX_NO_EXCEPTIONS);
        ASSERT_EQ(db.open(nullptr, (path / "wallet.dat").string().c_str(), "main", DB_BTREE, DB_CREATE, 0600), 0);
        std::vector<unsigned char> value(400, 0x5a);
        for (uint32_t i = 0; i < 100000; ++i) {
            CDataStream k = MakeRecordStream();
            k << std::string("name") << std::to_string(i);
            Dbt dkey(k.data(), static_cast<u_int32_t>(k.size()));
            Dbt dvalue(value.data(), static_cast<u_int32_t>(value.size()));
            ASSERT_EQ(db.put(nullptr, &dkey, &dvalue, 0), 0);
        }
        ASSERT_EQ(db.close(0), 0);
    }
    const std::string bytes = TempDir::ReadFile(path / "wallet.dat");
    const std::optional<std::string> answer = test_support::RunInBoundedChildWithGrowthLimit(
        rlim_t{32} << 20, [&] { return SalvageText(path, VerifierBounds{}); });
    const std::string backup = "wallet.dat.1700000000.bak";
    EXPECT_EQ(answer, "false\n"
                      "Salvage: out of memory.\n"
                      "Salvage: the original wallet file is kept as " + backup + ".\n");
    EXPECT_TRUE(TempDir::ReadFile(path / backup) == bytes);
    EXPECT_FALSE(fs::exists(path / "wallet.dat"));
#endif
}

// The library refuses to rename a file whose first page fails its checksum, and names
// that only by a number ("BDB0092 Unknown error: -30898"). The error says it in words,
// and that the file is unchanged. The file: the first 8 KiB of a wallet made by the tool,
// its first 4096 bytes random (Python's random.Random(40)) but for the library's magic
// number and page size.
TEST_F(SalvageTest, TheLibrarysRefusalToRenameNamesTheReason)
{
    const std::string bytes = WalletFixture("open_first_page_random_40.dat");
    const fs::path path = WalletOf("checksum", bytes);
    EXPECT_EQ(SalvageInChild(path, VerifierBounds{}),
              "false\n"
              "Failed to rename wallet.dat to wallet.dat.1700000000.bak: a page of the file fails its checksum: the "
              "file is damaged (the library's result -30898). wallet.dat is unchanged, under its own name.\n");
    EXPECT_TRUE(TempDir::ReadFile(path / "wallet.dat") == bytes);
    EXPECT_FALSE(fs::exists(path / "wallet.dat.1700000000.bak"));
}

// A wallet made as "create" makes one, with key pools of 3, its first 4096 bytes replaced
// by random bytes (Python's random.Random(406), getrandbits(8) for each). Its dumps read
// the pages after the first: where no pass crashed (the library decides that in each
// run), salvage keeps every key record that db_dump -r finds, 12 of them. Whatever it
// keeps of those holds what db_dump -r finds, and every key it keeps loads with its
// secret; the backup holds the original bytes.
TEST_F(SalvageTest, ADamagedFirstPageLeavesTheRecordsTheDumpsFind)
{
    const std::string bytes = WalletFixture("salvage_first_page_random_406.dat");
    const fs::path path = WalletOf("aborts", bytes);
    const std::string backup = "wallet.dat.1700000000.bak";
    const std::string kept = "Salvage: the original wallet file is kept as " + backup + ".\n";
    const std::string answer = SalvageInChild(path, VerifierBounds{});
    const bool crashed = answer.find(" crashed.\n") != std::string::npos;
    if (!crashed) {
        EXPECT_EQ(answer, "false\n"
                          "\n"
                          "Salvage: " + (path / "wallet.dat").string() +
                              " is not recognized as a Berkeley DB file (its first page may be damaged); recovering "
                              "what the library can still read.\n"
                              "Salvage: Database salvage found errors, all data may not be recoverable.\n"
                              "Salvage: WARNING: records may have been lost. Recovered 12 key, 0 ckey, 0 mkey and 1 "
                              "hdchain records.\n" + kept);
    } else {
        EXPECT_EQ(answer.rfind("false\n", 0), 0u) << answer;
        ASSERT_GE(answer.size(), kept.size());
        EXPECT_EQ(answer.substr(answer.size() - kept.size()), kept) << answer;
    }
    EXPECT_TRUE(TempDir::ReadFile(path / backup) == bytes);

    // The key records of the library's own recovery.
    auto [rc, dump] = RunCommand("db_dump -r " + ShellQuote((path / backup).string()) + " 2>/dev/null");
    std::map<std::string, std::string> recovered;
    for (const auto& [k, v] : DumpedRecords(dump)) {
        if (k.rfind(Str("key"), 0) == 0) recovered[k] = v;
    }
    if (!crashed) {
        EXPECT_EQ(recovered.size(), 12u) << rc;
    }
    if (!fs::exists(path / "wallet.dat")) return;
    const std::map<std::string, std::string> salvaged = ReadWallet(path);
    size_t keys = 0;
    for (const auto& [k, v] : salvaged) {
        if (k.rfind(Str("key"), 0) != 0) continue;
        ++keys;
        if (recovered.count(k)) {
            EXPECT_EQ(recovered.at(k), v) << k;
        }
    }
    if (!crashed) {
        for (const auto& [k, v] : recovered) EXPECT_EQ(salvaged.count(k), 1u) << k;
    }
    WalletLoadResult result;
    std::shared_ptr<CWallet> wallet = LoadWalletFile(path, result);
    ASSERT_EQ(result, WalletLoadResult::OK);
    EXPECT_EQ(SecretsOf(*wallet).size(), keys);
    wallet->CloseWalletDatabase();
}

// ---- The fresh file: written beside the wallet's file, under its name only when whole

// The names in a wallet's directory beside those of its environment.
std::string NamesIn(const fs::path& directory)
{
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name != ".walletlock" && name != "db.log" && name != "database") names.insert(name);
    }
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
    return text;
}

// What a salvage killed while it wrote its fresh file leaves in the fresh file's directory
// (nothing, the file under the library's name while it makes it, or under its own) is
// removed by the next salvage, which goes on to the end; a create beside it makes its
// wallet, and the directory's listing shows that wallet alone. Anything else there (a
// link, a file, other names, or those names on other than files) is no salvage's: it is
// refused before the file is moved, and left as it is.
TEST_F(SalvageTest, ALeftoverOfAKilledSalvageIsRemovedAndAnythingElseRefused)
{
    const KeyRecords k = MakeKey(0x51);
    const fs::path made = m_dir.path() / "made";
    MakeWallet(made, {{k.key_key, k.key_value}});
    const std::string bytes = TempDir::ReadFile(made / "wallet.dat");
    const std::map<std::string, std::string> kept{{k.key_key, k.key_value}};
    const std::string part = bytes.substr(0, 8192);
    const fs::path elsewhere = m_dir.path() / "elsewhere";
    fs::create_directories(elsewhere);
    m_dir.WriteFile("elsewhere/partial", part);

    struct Case {
        const char* name;
        std::function<void(const fs::path& leftover)> leave;
        // Empty: the leftover is removed and the salvage goes on.
        std::string in_the_way;
    };
    const auto file = [](const fs::path& at, const std::string& content) {
        std::ofstream(at.string(), std::ios::binary) << content;
    };
    const Case cases[] = {
        {"empty", [](const fs::path& leftover) { fs::create_directory(leftover); }, ""},
        {"being made",
         [&](const fs::path& leftover) {
             fs::create_directory(leftover);
             file(leftover / "__db.partial", "");
         },
         ""},
        {"partial",
         [&](const fs::path& leftover) {
             fs::create_directory(leftover);
             file(leftover / "partial", part);
         },
         ""},
        {"both",
         [&](const fs::path& leftover) {
             fs::create_directory(leftover);
             file(leftover / "__db.partial", part);
             file(leftover / "partial", part);
         },
         ""},
        {"link", [&](const fs::path& leftover) { fs::create_symlink(elsewhere, leftover); }, "a symbolic link"},
        {"file", [&](const fs::path& leftover) { file(leftover, part); }, "a file, not a directory"},
        {"fifo", [](const fs::path& leftover) { ::mkfifo(leftover.c_str(), 0600); }, "not a directory"},
        {"other names",
         [&](const fs::path& leftover) {
             fs::create_directory(leftover);
             file(leftover / "partial", part);
             file(leftover / "notes", "mine");
         },
         "a directory that holds files no salvage left"},
        {"a directory named partial",
         [](const fs::path& leftover) { fs::create_directories(leftover / "partial"); },
         "a directory that holds files no salvage left"},
        {"a link named partial",
         [&](const fs::path& leftover) {
             fs::create_directory(leftover);
             fs::create_symlink(elsewhere / "partial", leftover / "partial");
         },
         "a directory that holds files no salvage left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = WalletOf(std::string("left ") + c.name, bytes);
        const fs::path leftover = path / "wallet.dat.salvage";
        c.leave(leftover);
        const std::string answer = SalvageInChild(path, VerifierBounds{});
        if (c.in_the_way.empty()) {
            EXPECT_EQ(answer, "true\n\n");
            EXPECT_EQ(NamesIn(path), "wallet.dat wallet.dat.1700000000.bak");
            EXPECT_TRUE(ReadWallet(path) == kept);
            continue;
        }
        EXPECT_EQ(answer, "false\nSalvage: '" + leftover.string() + "' is in the way of the fresh file (" +
                              c.in_the_way +
                              "). Move it away and try again. wallet.dat is unchanged, under its own name.\n");
        EXPECT_EQ(NamesIn(path), "wallet.dat wallet.dat.salvage");
        EXPECT_TRUE(TempDir::ReadFile(path / "wallet.dat") == bytes);
    }
    EXPECT_EQ(TempDir::ReadFile(elsewhere / "partial"), part);
    EXPECT_TRUE(fs::exists(m_dir.path() / "left other names" / "wallet.dat.salvage" / "notes"));

    // A create beside a leftover.
    const fs::path parent = m_dir.path() / "listed";
    const fs::path created = parent / "created";
    fs::create_directories(created / "wallet.dat.salvage");
    file(created / "wallet.dat.salvage" / "partial", part);
    EXPECT_EQ(ToolCommand("create", created).value_or("no answer").rfind("Topping up keypool...\n"), 0u);
    g_options.ForceOption("-walletdir", parent.string());
    std::vector<std::string> listed;
    for (const fs::path& p : ListWalletDir()) listed.push_back(p.string());
    g_options.ForceOption("-walletdir", "");
    EXPECT_EQ(listed, std::vector<std::string>{"created"});
    EXPECT_EQ(ReadWallet(created).size() > 3000, true) << "the created wallet opens with its keys";
}

// The fresh file reaches the device under its temporary name before it takes the
// wallet's, and the directory that holds that name after. A sync that fails (the device
// refuses it) fails the salvage, which takes the fresh file back, whichever sync it was:
// the wallet's file is as it was, under its own name, and nothing else is left.
std::vector<std::string> g_syncs;
int g_failing_sync_kind = 0;
bool RecordSyncAndFail(int fd)
{
    char target[4096] = {};
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof(target) - 1);
    struct stat st {};
    ::fstat(fd, &st);
    g_syncs.push_back(n > 0 ? std::string(target, static_cast<size_t>(n)) : "?");
    if (g_failing_sync_kind != 0 && static_cast<int>(st.st_mode & S_IFMT) == g_failing_sync_kind) {
        errno = EIO;
        return false;
    }
    return compat::SystemSyncDescriptor(fd);
}

TEST_F(SalvageTest, TheFreshFileReachesTheDeviceBeforeItsName)
{
    const KeyRecords k = MakeKey(0x52);
    const fs::path made = m_dir.path() / "made";
    MakeWallet(made, {{k.key_key, k.key_value}});
    const std::string bytes = TempDir::ReadFile(made / "wallet.dat");
    const std::map<std::string, std::string> kept{{k.key_key, k.key_value}};
    struct Case {
        const char* name;
        int failing;
        std::string answer;
    };
    const std::string failed =
        "false\nFailed to write wallet.dat out to disk: Input/output error. wallet.dat is unchanged, under its own "
        "name.\n";
    const Case cases[] = {
        {"none", 0, "true\n\n"},
        {"the file's", S_IFREG, failed},
        {"the directory's", S_IFDIR, failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = WalletOf(std::string("sync ") + c.name, bytes);
        const std::string directory = fs::canonical(path).string();
        const std::optional<std::string> answer = test_support::RunInBoundedChild([&] {
            g_failing_sync_kind = c.failing;
            compat::SetSyncFunction(&RecordSyncAndFail);
            std::string text = SalvageText(path, VerifierBounds{});
            for (const std::string& synced : g_syncs) text += "synced " + synced + "\n";
            return text;
        });
        EXPECT_EQ(answer, c.answer + "synced " + directory + "/wallet.dat.salvage/partial\n" +
                              (c.failing == S_IFREG ? "" : "synced " + directory + "\n"));
        if (c.failing == 0) {
            EXPECT_EQ(NamesIn(path), "wallet.dat wallet.dat.1700000000.bak");
            EXPECT_TRUE(ReadWallet(path) == kept);
        } else {
            EXPECT_EQ(NamesIn(path), "wallet.dat");
            EXPECT_TRUE(TempDir::ReadFile(path / "wallet.dat") == bytes);
        }
    }
}

// On a file system too full for the fresh file (a small tmpfs that holds the wallet's
// directory, with a few sizes of room left up to the fresh file's size), a salvage cannot
// finish: it names the step that failed with the system's reason, at once, and the
// wallet's file is as it was, under its own name, with nothing else beside it. Once there
// is room, the next open finds it there, and a salvage keeps every key. Needs a mount
// namespace of its own (root).
TEST_F(SalvageTest, AFullDiskLeavesTheWalletAsItWas)
{
    const fs::path made = m_dir.path() / "made";
    wallet_test::CreateToolWalletFile(made, DbFormat::BDB, 0);
    const std::string bytes = TempDir::ReadFile(made / "wallet.dat");
    const std::map<std::string, std::string> kept = SalvagedTypesOf(ReadWallet(made));
    ASSERT_EQ(kept.size(), 3004u);
    const fs::path sized = WalletOf("sized", bytes);
    ASSERT_EQ(SalvageInChild(sized, VerifierBounds{}), "true\n\n");
    const uint64_t fresh = fs::file_size(sized / "wallet.dat");
    const std::map<std::string, std::string> steps = FailedSteps("No space left on device");
    std::set<std::string> seen;
    for (const uint64_t room : {uint64_t{4096}, uint64_t{16384}, uint64_t{65536}, fresh / 2, fresh - 8192}) {
        SCOPED_TRACE(room);
        const fs::path path = m_dir.path() / ("full" + std::to_string(room));
        fs::create_directories(path);
        const std::optional<std::string> answer = test_support::RunInBoundedChild(
            [&] {
                if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=16m") != 0) {
                    return std::string("no mount");
                }
                m_dir.WriteFile(path.filename().string() + "/wallet.dat", bytes);
                struct statvfs vfs {};
                if (::statvfs(path.c_str(), &vfs) != 0) return std::string("no statvfs");
                const uint64_t available = uint64_t{vfs.f_bavail} * vfs.f_frsize;
                if (available < room) return std::string("too small a file system");
                {
                    std::ofstream fill((path / "fill").string(), std::ios::binary);
                    const std::string block(4096, 'f');
                    for (uint64_t n = 0; n < (available - room) / block.size(); ++n) fill << block;
                    if (!fill.flush()) return std::string("cannot fill");
                }
                std::string text = SalvageText(path, VerifierBounds{});
                text += std::string("unchanged: ") + (TempDir::ReadFile(path / "wallet.dat") == bytes ? "yes" : "no") +
                        "\n";
                text += "left: " + NamesIn(path) + "\n";
                fs::remove(path / "fill");
                text += std::string("opens: ") + (SalvagedTypesOf(ReadWallet(path)) == kept ? "yes" : "no") + "\n";
                text += SalvageText(path, VerifierBounds{});
                text += std::string("kept: ") + (ReadWallet(path) == kept ? "yes" : "no") + "\n";
                return text;
            },
            120);
        if (answer == "no mount") GTEST_SKIP() << "no mount namespace";
        ASSERT_TRUE(answer);
        const std::string prefix = "false\n";
        const std::string suffix = "unchanged: yes\n"
                                   "left: fill wallet.dat\n"
                                   "opens: yes\n"
                                   "true\n\n"
                                   "kept: yes\n";
        ASSERT_GT(answer->size(), prefix.size() + suffix.size()) << *answer;
        EXPECT_EQ(answer->substr(0, prefix.size()), prefix) << *answer;
        EXPECT_EQ(answer->substr(answer->size() - suffix.size()), suffix) << *answer;
        const std::string step =
            StepOf(steps, answer->substr(prefix.size(), answer->size() - prefix.size() - suffix.size()) + "false");
        EXPECT_TRUE(steps.count(step)) << step;
        seen.insert(step);
    }
    EXPECT_TRUE(seen.count("write out")) << "the fresh file was begun";
}

// The moments at which a salvage is killed: as the backup takes its name; as anything
// takes the data file's name before the fresh file's directory is made (the library's
// transactional rename would leave a placeholder of its own there); as that directory is
// made; and as a file takes the data file's name after that.
enum class KillAt { BACKUP, EARLY_WALLET_NAME, FRESH_DIRECTORY, MOVED_IN };

// Runs a salvage in a child process that leads a group of its own, and kills the group
// with SIGKILL delay after the wallet's directory saw the moment. Whether that was seen
// while the salvage ran.
bool KillSalvageWhenSeen(const fs::path& path, KillAt moment, std::chrono::milliseconds delay)
{
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0) return false;
    if (::inotify_add_watch(watch, path.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
        ::close(watch);
        return false;
    }
    std::cout.flush();
    const pid_t pid = fork();
    if (pid < 0) {
        ::close(watch);
        return false;
    }
    if (pid == 0) {
        setpgid(0, 0);
        BilingualText error;
        std::vector<BilingualText> warnings;
        WalletBatch::Recover(path, error, warnings, MakeScratchWalletFactory());
        _exit(0);
    }
    setpgid(pid, pid);
    bool made = false;
    bool seen = false;
    bool ended = false;
    const auto start = std::chrono::steady_clock::now();
    while (!seen && !ended && std::chrono::steady_clock::now() - start < std::chrono::seconds(120)) {
        pollfd pfd{watch, POLLIN, 0};
        if (::poll(&pfd, 1, 100) <= 0) {
            int status = 0;
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
            continue;
        }
        alignas(inotify_event) char buffer[4096];
        const ssize_t n = ::read(watch, buffer, sizeof(buffer));
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            const std::string name = event->len > 0 ? event->name : "";
            const bool fresh_directory =
                name == "wallet.dat.salvage" && (event->mask & IN_CREATE) && (event->mask & IN_ISDIR);
            switch (moment) {
            case KillAt::BACKUP:
                seen = seen || ((event->mask & IN_MOVED_TO) && name.ends_with(".bak"));
                break;
            case KillAt::EARLY_WALLET_NAME:
                seen = seen || (!made && name == "wallet.dat");
                break;
            case KillAt::FRESH_DIRECTORY:
                seen = seen || fresh_directory;
                break;
            case KillAt::MOVED_IN:
                seen = seen || (made && name == "wallet.dat");
                break;
            }
            if (fresh_directory) made = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (seen) std::this_thread::sleep_for(delay);
    if (!ended) {
        ::kill(-pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ::close(watch);
    return seen;
}

// A salvage killed (SIGKILL) as the backup takes its name, as its fresh file's directory
// appears, a little later, or as the fresh file takes the wallet's name, leaves one of
// three states: wallet.dat missing with the original whole under its backup name, the
// original under its own name, or the whole fresh file under it. Nothing else ever takes
// the wallet's name before the fresh file (a salvage killed then leaves the same states,
// and one that sees nothing ends with the whole fresh file). What the fresh file left is never listed as a wallet, and
// "info" opens no wallet where wallet.dat is missing, and makes none. The one step back
// (the backup moved back where wallet.dat is missing) and a salvage keep every key, and
// that salvage removes the leftover.
TEST_F(SalvageTest, AKilledSalvageLeavesTheWalletWholeOrMissing)
{
    const fs::path made = m_dir.path() / "made";
    wallet_test::CreateToolWalletFile(made, DbFormat::BDB, 0);
    const std::string bytes = TempDir::ReadFile(made / "wallet.dat");
    const std::map<std::string, std::string> kept = SalvagedTypesOf(ReadWallet(made));
    ASSERT_EQ(kept.size(), 3004u);
    struct Case {
        KillAt moment;
        int delay_ms;
        const char* name;
    };
    const Case cases[] = {{KillAt::BACKUP, 0, "backup"},         {KillAt::EARLY_WALLET_NAME, 0, "early"},
                          {KillAt::FRESH_DIRECTORY, 0, "made"},  {KillAt::FRESH_DIRECTORY, 5, "made"},
                          {KillAt::FRESH_DIRECTORY, 20, "made"}, {KillAt::FRESH_DIRECTORY, 50, "made"},
                          {KillAt::MOVED_IN, 0, "moved in"}};
    for (const Case& c : cases) {
        const std::string name = std::string(c.name) + " +" + std::to_string(c.delay_ms);
        SCOPED_TRACE(name);
        const fs::path parent = m_dir.path() / name;
        const fs::path path = parent / "w";
        fs::create_directories(path);
        m_dir.WriteFile(name + "/w/wallet.dat", bytes);
        SetMockClock(1700000000);
        const bool seen = KillSalvageWhenSeen(path, c.moment, std::chrono::milliseconds(c.delay_ms));
        if (c.moment != KillAt::EARLY_WALLET_NAME) {
            ASSERT_TRUE(seen);
        }
        const fs::path data = path / "wallet.dat";
        const fs::path backup = path / "wallet.dat.1700000000.bak";
        const bool missing = !fs::exists(data);
        const bool original = !missing && !fs::exists(backup) && TempDir::ReadFile(data) == bytes;
        const bool salvaged = !missing && !original;
        if (missing || salvaged) {
            EXPECT_TRUE(TempDir::ReadFile(backup) == bytes) << "the original is whole under its backup name";
        }
        if (c.moment == KillAt::MOVED_IN) {
            EXPECT_TRUE(salvaged) << "the fresh file took the wallet's name";
        }
        const fs::path leftover = path / "wallet.dat.salvage";
        if (fs::exists(leftover)) {
            EXPECT_EQ(fs::status(leftover).permissions() & fs::all_all, fs::owner_all);
        }

        g_options.ForceOption("-walletdir", parent.string());
        std::vector<std::string> listed;
        for (const fs::path& p : ListWalletDir()) listed.push_back(p.string());
        g_options.ForceOption("-walletdir", "");
        EXPECT_EQ(listed, missing ? std::vector<std::string>{} : std::vector<std::string>{"w"});
        if (missing) {
            EXPECT_EQ(ToolCommand("info", path),
                      "Failed to load database path '" + path.string() + "'. Data is not in recognized format.\nfalse");
            EXPECT_FALSE(fs::exists(data));
            fs::rename(backup, data);
        } else {
            EXPECT_TRUE(SalvagedTypesOf(ReadWallet(path)) == kept) << "the wallet opens with every key";
        }
        SetMockClock(1700000001);
        EXPECT_EQ(SalvageInChild(path, VerifierBounds{}), "true\n\n");
        EXPECT_FALSE(fs::exists(leftover));
        EXPECT_TRUE(ReadWallet(path) == kept);
    }
}

} // namespace
