// The legacy key manager against a stand-in wallet: seed, HD derivation at pinned paths,
// MWEB keychain, key pools, used keys, encryption, loading back.
#include <wallet/scriptpubkeyman.h>

#include <key_io.h>
#include <script/sign.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/time.h>
#include <wallet/bdb.h>
#include <wallet/spkm_test_util.h>
#include <wallet/storage_test_util.h>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace spkm_test;

namespace {

// Pinned with an independent BIP32 and BLAKE3 computation.
const std::string SEED_HEX = "c0ffee1111111111111111111111111111111111111111111111111111111111";
const std::string SEED_ID = "64a2302622c5b5ef719f039f6fddfe914c37f048";
const std::string MASTER_FINGERPRINT = "e33ef075";
const std::string SCAN_SECRET = "ee991af875b621dcceeacc0218a218cefa7de1174d622458bd7d90a054c0bf52";
const char* const EXTERNAL_KEYS[] = {
    "0284f68a61d677e1b8a0ba0d5026503e10cc19fad1f4333fee2b1679ad8fedf096",
    "031426efd6a7f725f596f27f23f52ca87c57eac65e6a1957a33091e4385e379ba4",
    "02688a7135157917f5fd76c9cc5745d2e416a80a309757b01f4ae69af2227dd7c7",
};
const char* const INTERNAL_KEYS[] = {
    "03ab562466fc8743b3a5b2a81db7b9c97f1920d82b45b99c341a1807c248e73863",
    "0283a6a7ad162609e31595af0c109ec3cac1aacf55394e6488e5d65e3d5beedeb2",
    "02307bce7b9a989bfe281266a3ffd4c457a7fd79f3b5ab79ae1de6595446804dbc",
};
// Spend and scan public keys of MWEB addresses 0 to 4.
const char* const MWEB_SPEND_KEYS[] = {
    "028fe57adf1e255f5b8a845517280fe9d13a7a37edf375b18150fe8baa2b685c79",
    "02e1809ab3378a8dc5c415b2356e8bc65cf859a6c276d267902e543108d77e4ed9",
    "027be1899ccde592cdcca1261ee71b72f65c2775c217d9863acea83b5977b5f93a",
    "0331c1243cc5b80715540dce21d2db30e893749feb962b9570f52cdb21ba393510",
    "03706693a4651177b419fe57a57b941ce2acf0be28b31f63431e84f9a42ee96957",
};
const char* const MWEB_SCAN_KEYS[] = {
    "0293304fa643be67188bd2b40f6b161ace84a6c4c98f677b677fca5e371adf4e31",
    "02e1179145f7263525b2b16dbfa85cd9449f9c47a43248e23bc014086b109ed457",
    "03facbae54bc08b178d61cedb27ae4640eca558ae71e964b61aa71f0a5517f95cc",
    "037ae692865be7e6e85caa6e67179897bb3c01f2b0066d1fe3b152af7dd9245356",
    "0236683b3a2c4239f5d3f4717148498d992a0ec991b482b21f638fa1eddff3df85",
};

CPubKey PubKeyFromHex(const std::string& hex) { return CPubKey(HexToBytes(hex)); }

KeyId IdOf(const std::string& pubkey_hex) { return PubKeyFromHex(pubkey_hex).ComputeKeyId(); }

StealthAddress MwebAddress(int i)
{
    return StealthAddress(PublicKey(HexToBytes(MWEB_SCAN_KEYS[i])), PublicKey(HexToBytes(MWEB_SPEND_KEYS[i])));
}

class LegacySpkmTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        storage_test::EnsureSigningContext();
        SelectChainParams("regtest");
        g_options.ForceOption("-keypool", "3");
        storage.m_version = FEATURE_HD_SPLIT;
        FakeWalletStorage::lock_order_violations = 0;
    }
    void TearDown() override
    {
        EXPECT_EQ(FakeWalletStorage::lock_order_violations, 0u);
        g_options.ForceOption("-keypool", "1000");
    }

    // A new split wallet with the pinned seed installed, as "create" makes one.
    void InstallPinnedSeed()
    {
        const CPubKey seed = spkm.DeriveNewSeed(KeyFromHex(SEED_HEX));
        spkm.InstallHDSeed(seed);
    }

    MemoryDatabase db;
    FakeWalletStorage storage{db};
    LegacyScriptPubKeyMan spkm{storage};
};

TEST_F(LegacySpkmTest, SeedInstallationDerivesKeychainAndFirstMwebKeys)
{
    InstallPinnedSeed();

    const HDChainRecord chain = spkm.GetActiveHDChain();
    EXPECT_EQ(Hex(chain.seed_id.begin(), 20), SEED_ID);
    EXPECT_EQ(chain.version, HDChainRecord::VERSION_HD_MWEB_WATCH);
    ASSERT_TRUE(chain.mweb_scan_secret);
    EXPECT_EQ(Hex(chain.mweb_scan_secret->data(), 32), SCAN_SECRET);
    EXPECT_EQ(chain.mweb_counter, 2u);
    EXPECT_EQ(chain.external_counter, 0u);
    EXPECT_EQ(chain.internal_counter, 0u);
    EXPECT_TRUE(spkm.UsesHDKeys());
    EXPECT_EQ(storage.m_version, FEATURE_MWEB_KEYCHAIN);
    EXPECT_EQ(db.CountOfType(DBKeys::MINVERSION), 1u);

    // MWEB indices 0 and 1 are held, with their metadata, and in no pool.
    const auto meta = spkm.GetKeyMetadata();
    for (int i = 0; i < 2; ++i) {
        const KeyId id = IdOf(MWEB_SPEND_KEYS[i]);
        ASSERT_TRUE(spkm.HasKey(id)) << i;
        const KeyMetadata& m = meta.at(id);
        EXPECT_EQ(m.hdKeypath, "x/" + std::to_string(i));
        EXPECT_EQ(m.mweb_index, uint32_t(i));
        EXPECT_EQ(m.origin.path, std::vector<uint32_t>{uint32_t(i)});
        EXPECT_EQ(Hex(m.origin.fingerprint, 4), MASTER_FINGERPRINT);
        EXPECT_EQ(Hex(m.seed_id.begin(), 20), SEED_ID);
        EXPECT_TRUE(m.has_origin);
    }
    EXPECT_TRUE(spkm.GetMWEBPool().empty());
    EXPECT_EQ(db.CountOfType(DBKeys::POOL), 0u);
    EXPECT_EQ(meta.at(KeyId(uint160(HexToBytes(SEED_ID)))).hdKeypath, "s");

    // The keychain derives the same addresses.
    ASSERT_TRUE(spkm.GetMWEBKeychain());
    EXPECT_EQ(spkm.GetMWEBKeychain()->DeriveStealthAddress(3), MwebAddress(3));
    EXPECT_EQ(Hex(spkm.CopyMWEBScanSecret().data(), 32), SCAN_SECRET);
}

// A top-up is one transaction: when one of its writes fails, the file holds none of its
// records and the pools hand out none of its keys; the next top-up fills them.
TEST_F(LegacySpkmTest, FailedTopUpLeavesFileAndPoolsAsTheyWere)
{
    InstallPinnedSeed();
    ASSERT_TRUE(spkm.TopUp());
    const std::map<Bytes, Bytes> records = db.m_records;
    const std::set<int64_t> external = spkm.GetExternalPool(), internal = spkm.GetInternalPool(),
                            mweb = spkm.GetMWEBPool();
    const HDChainRecord chain = spkm.GetActiveHDChain();

    db.fail_writes_of_type = DBKeys::POOL;
    EXPECT_THROW(spkm.TopUp(6), std::runtime_error);
    EXPECT_TRUE(db.m_records == records) << "no record of the failed top-up is in the file";
    EXPECT_EQ(spkm.GetExternalPool(), external);
    EXPECT_EQ(spkm.GetInternalPool(), internal);
    EXPECT_EQ(spkm.GetMWEBPool(), mweb);
    EXPECT_EQ(spkm.GetActiveHDChain().external_counter, chain.external_counter);
    EXPECT_EQ(spkm.GetActiveHDChain().internal_counter, chain.internal_counter);
    EXPECT_EQ(spkm.GetActiveHDChain().mweb_counter, chain.mweb_counter);

    db.fail_writes_of_type.clear();
    ASSERT_TRUE(spkm.TopUp(6));
    EXPECT_EQ(spkm.GetExternalPool().size(), 6u);
    EXPECT_EQ(spkm.GetInternalPool().size(), 6u);
    EXPECT_EQ(spkm.GetMWEBPool().size(), 6u);
    const auto pool_records = db.RecordsOfType(DBKeys::POOL);
    EXPECT_EQ(pool_records.size(), 18u);
    for (const auto& pool : {spkm.GetExternalPool(), spkm.GetInternalPool(), spkm.GetMWEBPool()}) {
        for (const int64_t index : pool) {
            CDataStream key = MakeRecordStream();
            key << index;
            EXPECT_EQ(pool_records.count(Bytes(key.begin(), key.end())), 1u) << "pool entry " << index << " in the file";
        }
    }
}

namespace {

// A database that refuses the writes of one record type, or the commits, and names its
// reason as a real backend does when its file refuses them.
class RefusingDatabase : public MemoryDatabase
{
public:
    static constexpr const char* COMMIT = "commit";
    static constexpr const char* REASON = "Disk quota exceeded";
    // A record type, or COMMIT; empty: nothing is refused.
    std::string refused;
    // The reads of that type are refused, not its writes.
    bool reads = false;
    std::unique_ptr<DatabaseBatch> NewBatch(bool = true) override;
};

class RefusingBatch : public MemoryBatch
{
public:
    explicit RefusingBatch(RefusingDatabase& db) : MemoryBatch(db), m_refusing(db) {}
    bool ReadKey(CDataStream&& key, CDataStream& value) override
    {
        if (m_refusing.reads && Refused(key)) return false;
        return MemoryBatch::ReadKey(std::move(key), value);
    }
    bool WriteKey(CDataStream&& key, CDataStream&& value, bool overwrite = true) override
    {
        if (!m_refusing.reads && Refused(key)) return false;
        return MemoryBatch::WriteKey(std::move(key), std::move(value), overwrite);
    }
    bool CommitTransaction() override
    {
        if (m_refusing.refused != RefusingDatabase::COMMIT) return MemoryBatch::CommitTransaction();
        m_refusing.NoteWriteFailure(RefusingDatabase::REASON);
        AbortTransaction();
        return false;
    }

private:
    RefusingDatabase& m_refusing;

    bool Refused(const CDataStream& key)
    {
        if (MemoryDatabase::TypeOf(Bytes(key.begin(), key.end())) != m_refusing.refused) return false;
        m_refusing.NoteWriteFailure(RefusingDatabase::REASON);
        return true;
    }
};

std::unique_ptr<DatabaseBatch> RefusingDatabase::NewBatch(bool) { return std::make_unique<RefusingBatch>(*this); }

} // namespace

// A write that the file refuses names the database's reason in the manager's error, for
// every write that the manager's errors report: the top-up's commit and its records, a
// new seed, a chain; so does a key-pool read that fails with the file.
TEST_F(LegacySpkmTest, RefusedWritesNameTheDatabasesReason)
{
    const std::string reason = std::string(": ") + RefusingDatabase::REASON;
    const CKey other_seed = KeyFromHex("c0ffee2222222222222222222222222222222222222222222222222222222222");
    const auto top_up = [](LegacyScriptPubKeyMan& m) { m.TopUp(5); };
    const auto upgrade_to_split = [](LegacyScriptPubKeyMan& m) {
        BilingualText error;
        m.Upgrade(FEATURE_HD_KEYS, FEATURE_HD_SPLIT, error);
    };
    // Makes the active chain one that the run writes again.
    const auto chain_with = [](int version, bool scan_secret) {
        return [=](LegacyScriptPubKeyMan& m) {
            HDChainRecord chain = m.GetActiveHDChain();
            chain.version = version;
            if (!scan_secret) chain.mweb_scan_secret.reset();
            m.AddHDChain(chain);
        };
    };
    struct Case {
        std::string refused;
        bool reads;
        std::function<void(LegacyScriptPubKeyMan&)> run;
        std::string error;
        std::function<void(LegacyScriptPubKeyMan&)> prepare = {};
    };
    const std::vector<Case> cases{
        {RefusingDatabase::COMMIT, false, top_up, "TopUp: writing the new keys failed" + reason},
        {DBKeys::HDCHAIN, false, top_up, "DeriveNewChildKey: writing HD chain model failed" + reason},
        {DBKeys::KEYMETA, false, top_up, "GenerateNewKey: AddKey failed" + reason},
        {DBKeys::KEY, false, top_up, "GenerateNewKey: AddKey failed" + reason},
        {DBKeys::POOL, false, top_up, "AddKeypoolPubkeyWithDB: writing imported pubkey failed" + reason},
        {DBKeys::KEY, false, [&](LegacyScriptPubKeyMan& m) { m.DeriveNewSeed(other_seed); },
         "DeriveNewSeed: AddKeyPubKey failed" + reason},
        {DBKeys::HDCHAIN, false, [](LegacyScriptPubKeyMan& m) { m.AddHDChain(m.GetActiveHDChain()); },
         "AddHDChain: writing chain failed" + reason},
        {DBKeys::POOL, true,
         [](LegacyScriptPubKeyMan& m) {
             DestinationVariant dest;
             BilingualText error;
             m.GetNewDestination(OutputType::BECH32, dest, error);
         },
         "ReserveKeyFromKeyPool: read failed" + reason},
        {DBKeys::POOL, true, [](LegacyScriptPubKeyMan& m) { m.OldestPoolKeyTime(); },
         "GetOldestKeyTimeInPool: read oldest key in keypool failed" + reason},
        {DBKeys::POOL, true, [](LegacyScriptPubKeyMan& m) { m.MarkPreSplitKeys(); },
         "MarkPreSplitKeys: read keypool entry failed" + reason},
        {DBKeys::POOL, false, upgrade_to_split, "MarkPreSplitKeys: writing modified keypool entry failed" + reason},
        {DBKeys::HDCHAIN, false, upgrade_to_split, "Upgrade: writing chain failed" + reason,
         chain_with(HDChainRecord::VERSION_HD_CHAIN_SPLIT, true)},
        {DBKeys::HDCHAIN, false, [](LegacyScriptPubKeyMan& m) { m.LoadMWEBKeychain(); },
         "LoadMWEBKeychain: writing chain failed" + reason, chain_with(HDChainRecord::CURRENT_VERSION, false)},
        // A record that exists already is no failure of the file: no reason, also after one.
        {"", false, [&](LegacyScriptPubKeyMan& m) { m.DeriveNewSeed(KeyFromHex(SEED_HEX)); },
         "DeriveNewSeed: AddKeyPubKey failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        RefusingDatabase refusing;
        FakeWalletStorage refusing_storage{refusing};
        refusing_storage.m_version = FEATURE_HD_SPLIT;
        LegacyScriptPubKeyMan manager{refusing_storage};
        manager.InstallHDSeed(manager.DeriveNewSeed(KeyFromHex(SEED_HEX)));
        ASSERT_TRUE(manager.TopUp());
        if (c.prepare) c.prepare(manager);
        // An earlier write that failed for a reason.
        refusing.refused = DBKeys::NAME;
        EXPECT_FALSE(WalletBatch(refusing).PutName("address", "label"));
        refusing.refused = c.refused;
        refusing.reads = c.reads;
        try {
            c.run(manager);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

// Everything a top-up writes goes through its own transaction, also the erase of a watched
// script that a new key now covers: a batch of its own would wait forever for the
// transaction's locks in Berkeley DB.
TEST_F(LegacySpkmTest, TopUpInOneBerkeleyTransaction)
{
    alarm(120);
    std::unique_ptr<WalletDatabase> bdb = NewMockWalletDatabase();
    FakeWalletStorage bdb_storage{*bdb};
    bdb_storage.m_version = FEATURE_HD_SPLIT;
    LegacyScriptPubKeyMan manager{bdb_storage};
    manager.InstallHDSeed(manager.DeriveNewSeed(KeyFromHex(SEED_HEX)));
    const CScript watched = ScriptForDestination(PKHashFromPubKey(PubKeyFromHex(EXTERNAL_KEYS[2])));
    ASSERT_TRUE(manager.AddWatchOnlyScript(watched));
    ASSERT_TRUE(manager.HasWatchOnlyScript(watched));

    ASSERT_TRUE(manager.TopUp(3));
    EXPECT_TRUE(manager.HasKey(IdOf(EXTERNAL_KEYS[2])));
    EXPECT_FALSE(manager.HasWatchOnlyScript(watched));
    {
        WalletBatch batch(*bdb);
        EXPECT_FALSE(batch.GetDatabaseBatch().HasRecord(std::make_pair(DBKeys::WATCHS, watched)));
        KeyPoolEntry entry;
        for (const int64_t index : manager.GetExternalPool()) EXPECT_TRUE(batch.GetPoolEntry(index, entry)) << index;
    }
    alarm(0);
}

TEST_F(LegacySpkmTest, TopUpDerivesThePinnedPathsInOrder)
{
    InstallPinnedSeed();
    ASSERT_TRUE(spkm.TopUp());

    EXPECT_EQ(spkm.GetExternalPool().size(), 3u);
    EXPECT_EQ(spkm.GetInternalPool().size(), 3u);
    EXPECT_EQ(spkm.GetMWEBPool().size(), 3u);
    EXPECT_EQ(spkm.PoolSize(), 6u); // MWEB entries are not counted
    EXPECT_EQ(spkm.CountExternalPoolKeys(), 3u);
    EXPECT_EQ(db.CountOfType(DBKeys::POOL), 9u);
    // Seed, MWEB 0 and 1, nine pooled keys.
    EXPECT_EQ(db.CountOfType(DBKeys::KEY), 12u);
    EXPECT_EQ(db.CountOfType(DBKeys::KEYMETA), 12u);

    // External keys first, then MWEB, then internal: indices 1-3, 4-6, 7-9.
    const auto meta = spkm.GetKeyMetadata();
    const auto by_key = spkm.GetPoolIndexByKey();
    for (int i = 0; i < 3; ++i) {
        const KeyId ext = IdOf(EXTERNAL_KEYS[i]);
        const KeyId in = IdOf(INTERNAL_KEYS[i]);
        const KeyId mweb = IdOf(MWEB_SPEND_KEYS[i + 2]);
        EXPECT_EQ(by_key.at(ext), 1 + i);
        EXPECT_EQ(by_key.at(mweb), 4 + i);
        EXPECT_EQ(by_key.at(in), 7 + i);
        EXPECT_EQ(meta.at(ext).hdKeypath, "m/0'/0'/" + std::to_string(i) + "'");
        EXPECT_EQ(meta.at(in).hdKeypath, "m/0'/1'/" + std::to_string(i) + "'");
        EXPECT_EQ(meta.at(mweb).hdKeypath, "x/" + std::to_string(i + 2));
        EXPECT_EQ(meta.at(ext).origin.path, (std::vector<uint32_t>{0x80000000, 0x80000000, 0x80000000u + i}));
        EXPECT_EQ(meta.at(in).origin.path, (std::vector<uint32_t>{0x80000000, 0x80000001, 0x80000000u + i}));
        EXPECT_EQ(Hex(meta.at(in).origin.fingerprint, 4), MASTER_FINGERPRINT);
        EXPECT_FALSE(meta.at(ext).mweb_index);
    }
    const HDChainRecord chain = spkm.GetActiveHDChain();
    EXPECT_EQ(chain.external_counter, 3u);
    EXPECT_EQ(chain.internal_counter, 3u);
    EXPECT_EQ(chain.mweb_counter, 5u);

    // Stored pool entries carry their flags.
    WalletBatch batch(db);
    KeyPoolEntry entry;
    ASSERT_TRUE(batch.GetPoolEntry(5, entry));
    EXPECT_TRUE(entry.mweb);
    EXPECT_FALSE(entry.internal);
    ASSERT_TRUE(batch.GetPoolEntry(8, entry));
    EXPECT_TRUE(entry.internal);
    EXPECT_EQ(Hex(entry.vchPubKey), INTERNAL_KEYS[1]);

    // A pool already at its target writes nothing more.
    const unsigned int writes = db.writes;
    int signals = 0;
    spkm.AddressAvailabilityChanged.connect([&] { ++signals; });
    ASSERT_TRUE(spkm.TopUp());
    EXPECT_EQ(db.writes, writes);
    EXPECT_EQ(signals, 1);
}

TEST_F(LegacySpkmTest, KeyPoolTargetFromOption)
{
    InstallPinnedSeed();
    for (const char* value : {"0", "-5"}) {
        g_options.ForceOption("-keypool", value);
        spkm.RewriteRecords();
        ASSERT_TRUE(spkm.TopUp());
        EXPECT_EQ(spkm.GetExternalPool().size(), 1u) << value;
        EXPECT_EQ(spkm.GetInternalPool().size(), 1u) << value;
        EXPECT_EQ(spkm.GetMWEBPool().size(), 1u) << value;
    }
    // An explicit size wins over the option.
    ASSERT_TRUE(spkm.TopUp(4));
    EXPECT_EQ(spkm.GetExternalPool().size(), 4u);
}

TEST_F(LegacySpkmTest, ReserveKeepAndReturn)
{
    InstallPinnedSeed();
    ASSERT_TRUE(spkm.TopUp());

    // Reserving takes the lowest index; giving back files it in its pool again.
    DestinationVariant dest;
    int64_t index;
    KeyPoolEntry entry;
    ASSERT_TRUE(spkm.TakeDestinationFromPool(OutputType::BECH32, false, dest, index, entry));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(Hex(entry.vchPubKey), EXTERNAL_KEYS[0]);
    EXPECT_EQ(dest, DestinationVariant(WitnessV0KeyHash(IdOf(EXTERNAL_KEYS[0]))));
    EXPECT_EQ(spkm.GetReservedKeys().count(1), 1u);
    EXPECT_EQ(spkm.GetPoolIndexByKey().count(IdOf(EXTERNAL_KEYS[0])), 0u);
    spkm.ReturnReservedKey(index, KeyPurpose::EXTERNAL, dest);
    EXPECT_EQ(spkm.GetExternalPool().count(1), 1u);
    EXPECT_TRUE(spkm.GetReservedKeys().empty());
    EXPECT_EQ(spkm.GetPoolIndexByKey().at(IdOf(EXTERNAL_KEYS[0])), 1);

    // Change from the change pool, kept: its record goes, its witness script is learned.
    ASSERT_TRUE(spkm.TakeDestinationFromPool(OutputType::P2SH_SEGWIT, true, dest, index, entry));
    EXPECT_EQ(index, 7);
    spkm.KeepReservedKey(index, OutputType::P2SH_SEGWIT);
    EXPECT_EQ(spkm.GetInternalPool().count(7), 0u);
    WalletBatch batch(db);
    EXPECT_FALSE(batch.GetPoolEntry(7, entry));
    const CScript witprog = ScriptForDestination(WitnessV0KeyHash(IdOf(INTERNAL_KEYS[0])));
    EXPECT_TRUE(spkm.HasScript(ScriptId(witprog)));
    EXPECT_EQ(db.CountOfType(DBKeys::CSCRIPT), 1u);

    // An MWEB reservation gives a stealth address of the keychain.
    ASSERT_TRUE(spkm.TakeDestinationFromPool(OutputType::MWEB, false, dest, index, entry));
    EXPECT_EQ(index, 4);
    EXPECT_EQ(dest, DestinationVariant(MwebAddress(2)));
    spkm.ReturnReservedKey(index, KeyPurpose::MWEB, dest);
    EXPECT_EQ(spkm.GetMWEBPool().count(4), 1u);

    // Keeping or returning what was never reserved is refused.
    EXPECT_THROW(spkm.KeepReservedKey(42, OutputType::LEGACY), std::out_of_range);
    // A pooled index is not reserved either, and keeps its record.
    EXPECT_THROW(spkm.KeepReservedKey(2, OutputType::LEGACY), std::out_of_range);
    EXPECT_TRUE(batch.GetPoolEntry(2, entry));
    EXPECT_THROW(spkm.ReturnReservedKey(42, KeyPurpose::EXTERNAL, dest), std::out_of_range);
}

TEST_F(LegacySpkmTest, NewDestinationsOfEveryType)
{
    InstallPinnedSeed();
    ASSERT_TRUE(spkm.TopUp());
    BilingualText error;
    DestinationVariant dest;
    ASSERT_TRUE(spkm.GetNewDestination(OutputType::LEGACY, dest, error));
    EXPECT_EQ(dest, DestinationVariant(PKHash(IdOf(EXTERNAL_KEYS[0]))));
    ASSERT_TRUE(spkm.GetNewDestination(OutputType::P2SH_SEGWIT, dest, error));
    const CScript witprog = ScriptForDestination(WitnessV0KeyHash(IdOf(EXTERNAL_KEYS[1])));
    EXPECT_EQ(dest, DestinationVariant(ScriptHash160(witprog)));
    ASSERT_TRUE(spkm.GetNewDestination(OutputType::MWEB, dest, error));
    EXPECT_EQ(dest, DestinationVariant(MwebAddress(2)));
    EXPECT_TRUE(error.empty());
    // The pool of external keys is empty now; a new key is made on the spot.
    ASSERT_TRUE(spkm.GetNewDestination(OutputType::BECH32, dest, error));
    ASSERT_TRUE(spkm.GetNewDestination(OutputType::BECH32, dest, error));
    EXPECT_TRUE(spkm.GetExternalPool().empty());
    EXPECT_EQ(spkm.GetActiveHDChain().external_counter, 4u);
}

TEST_F(LegacySpkmTest, UsedKeyEndsThePoolUpToItAndTopsUp)
{
    InstallPinnedSeed();
    ASSERT_TRUE(spkm.TopUp());
    storage_test::LogCapture log;

    // The third external key (index 3) turns up on the chain.
    spkm.MarkUnusedAddresses(ScriptForDestination(PKHash(IdOf(EXTERNAL_KEYS[2]))));
    EXPECT_TRUE(log.Contains("[test] MarkUnusedAddresses: Detected a used keypool key"));
    EXPECT_TRUE(log.Contains("keypool index 3 removed"));
    const std::set<int64_t> external = spkm.GetExternalPool();
    // 1 to 3 ended, three new ones at 10 to 12.
    EXPECT_EQ(external, (std::set<int64_t>{10, 11, 12}));
    WalletBatch batch(db);
    KeyPoolEntry entry;
    EXPECT_FALSE(batch.GetPoolEntry(1, entry));
    // The used keys' witness scripts are known now.
    EXPECT_TRUE(spkm.HasScript(ScriptId(ScriptForDestination(WitnessV0KeyHash(IdOf(EXTERNAL_KEYS[0]))))));

    // An MWEB address in the pool works the same way, by its spend key.
    spkm.MarkUnusedAddresses(ScriptOrStealthAddress(MwebAddress(3)));
    EXPECT_EQ(spkm.GetMWEBPool().count(4), 0u);
    EXPECT_EQ(spkm.GetMWEBPool().count(5), 0u);
    EXPECT_EQ(spkm.GetMWEBPool().size(), 3u);

    // A script that is not the wallet's changes nothing.
    const unsigned int writes = db.writes;
    CKey stranger;
    stranger.GenerateRandom(true);
    spkm.MarkUnusedAddresses(ScriptForDestination(PKHashFromPubKey(stranger.DerivePubKey())));
    EXPECT_EQ(db.writes, writes);
}

TEST_F(LegacySpkmTest, EncryptLockAndUnlock)
{
    InstallPinnedSeed();
    ASSERT_TRUE(spkm.TopUp());
    const MasterKeyMaterial master(32, 0x5a);

    WalletBatch batch(db);
    ASSERT_TRUE(batch.BeginDbTransaction());
    storage.SetEncrypted(master);
    ASSERT_TRUE(spkm.EncryptKeys(master, &batch));
    ASSERT_TRUE(batch.CommitDbTransaction());
    EXPECT_EQ(db.CountOfType(DBKeys::KEY), 0u);
    EXPECT_EQ(db.CountOfType(DBKeys::CRYPTED_KEY), 12u);
    // Encrypting twice is refused.
    EXPECT_FALSE(spkm.EncryptKeys(master, nullptr));

    // Unlocked: keys decrypt.
    CKey key;
    EXPECT_TRUE(spkm.LookupKey(IdOf(EXTERNAL_KEYS[1]), key));
    EXPECT_EQ(Hex(key.DerivePubKey()), EXTERNAL_KEYS[1]);
    EXPECT_TRUE(spkm.VerifyMasterKey(master, false));
    EXPECT_FALSE(spkm.VerifyMasterKey(MasterKeyMaterial(32, 0x11), false));

    // Locked: no private key, no top-up, no new key; the pool still serves.
    storage.Lock();
    EXPECT_FALSE(spkm.LookupKey(IdOf(EXTERNAL_KEYS[1]), key));
    EXPECT_TRUE(spkm.HasKey(IdOf(EXTERNAL_KEYS[1])));
    EXPECT_FALSE(spkm.TopUp(5));
    DestinationVariant dest;
    BilingualText error;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(spkm.GetNewDestination(OutputType::BECH32, dest, error));
    EXPECT_FALSE(spkm.GetNewDestination(OutputType::BECH32, dest, error));
    EXPECT_EQ(error.original, "Error: Keypool ran out, please call keypoolrefill first");

    // The keychain reloaded while locked recognizes but cannot spend.
    spkm.LoadMWEBKeychain();
    ASSERT_TRUE(spkm.GetMWEBKeychain());
    EXPECT_TRUE(spkm.GetMWEBKeychain()->GetSpendSecret().IsNull());
    EXPECT_EQ(Hex(spkm.GetMWEBKeychain()->GetScanSecret().data(), 32), SCAN_SECRET);

    storage.Unlock(master);
    EXPECT_TRUE(spkm.VerifyMasterKey(master, false));
    // Unlocked before the keychain was reloaded: a new MWEB key reloads it instead of
    // asking a scan-only keychain for spend keys.
    ASSERT_TRUE(spkm.GetNewDestination(OutputType::MWEB, dest, error));
    ASSERT_TRUE(spkm.GetNewDestination(OutputType::MWEB, dest, error));
    ASSERT_TRUE(spkm.GetNewDestination(OutputType::MWEB, dest, error));
    ASSERT_TRUE(spkm.GetNewDestination(OutputType::MWEB, dest, error)); // the pool is empty now
    EXPECT_FALSE(spkm.GetMWEBKeychain()->GetSpendSecret().IsNull());
    EXPECT_EQ(dest, DestinationVariant(spkm.GetMWEBKeychain()->DeriveStealthAddress(5)));
    spkm.LoadMWEBKeychain();
    EXPECT_FALSE(spkm.GetMWEBKeychain()->GetSpendSecret().IsNull());
    EXPECT_EQ(spkm.GetMWEBKeychain()->DeriveStealthAddress(1), MwebAddress(1));
    // New keys are stored encrypted only.
    ASSERT_TRUE(spkm.TopUp());
    EXPECT_EQ(db.CountOfType(DBKeys::KEY), 0u);
    EXPECT_TRUE(spkm.LookupKey(IdOf(EXTERNAL_KEYS[1]), key));
}

TEST_F(LegacySpkmTest, LoadingTheRecordsGivesTheSameManager)
{
    InstallPinnedSeed();
    ASSERT_TRUE(spkm.TopUp());
    const MasterKeyMaterial master(32, 0x5a);
    storage.SetEncrypted(master);
    {
        WalletBatch batch(db);
        ASSERT_TRUE(spkm.EncryptKeys(master, &batch));
    }

    // Feed the stored records to a fresh manager the way the record reader does.
    FakeWalletStorage storage2{db};
    storage2.m_version = storage.m_version;
    storage2.SetEncrypted(master);
    storage2.Lock();
    LegacyScriptPubKeyMan loaded{storage2};
    for (const auto& [key, value] : db.RecordsOfType(DBKeys::CRYPTED_KEY)) {
        CDataStream ks(key, STREAM_DISK, WALLET_STREAM_VERSION);
        CDataStream vs(value, STREAM_DISK, WALLET_STREAM_VERSION);
        CPubKey pubkey;
        std::vector<unsigned char> crypted;
        ks >> pubkey;
        vs >> crypted;
        ASSERT_TRUE(loaded.LoadCryptedKey(pubkey, crypted, false));
    }
    for (const auto& [key, value] : db.RecordsOfType(DBKeys::KEYMETA)) {
        CDataStream ks(key, STREAM_DISK, WALLET_STREAM_VERSION);
        CDataStream vs(value, STREAM_DISK, WALLET_STREAM_VERSION);
        CPubKey pubkey;
        KeyMetadata meta;
        ks >> pubkey;
        vs >> meta;
        loaded.RestoreKeyMetadata(pubkey.ComputeKeyId(), meta);
    }
    for (const auto& [key, value] : db.RecordsOfType(DBKeys::POOL)) {
        CDataStream ks(key, STREAM_DISK, WALLET_STREAM_VERSION);
        CDataStream vs(value, STREAM_DISK, WALLET_STREAM_VERSION);
        int64_t index;
        KeyPoolEntry entry;
        ks >> index;
        vs >> entry;
        loaded.RestoreKeyPoolEntry(index, entry);
    }
    for (const auto& [key, value] : db.RecordsOfType(DBKeys::HDCHAIN)) {
        CDataStream vs(value, STREAM_DISK, WALLET_STREAM_VERSION);
        HDChainRecord chain;
        vs >> chain;
        loaded.RestoreHDChain(chain);
    }
    loaded.LoadMWEBKeychain();

    EXPECT_EQ(loaded.GetExternalPool(), spkm.GetExternalPool());
    EXPECT_EQ(loaded.GetInternalPool(), spkm.GetInternalPool());
    EXPECT_EQ(loaded.GetMWEBPool(), spkm.GetMWEBPool());
    EXPECT_EQ(loaded.GetPoolIndexByKey(), spkm.GetPoolIndexByKey());
    EXPECT_EQ(loaded.GetMaxKeypoolIndex(), 9);
    EXPECT_EQ(loaded.GetActiveHDChain().mweb_counter, 5u);
    EXPECT_EQ(loaded.GetActiveHDChain().external_counter, 3u);
    EXPECT_EQ(loaded.ListKeyIds(), spkm.ListKeyIds());
    // Locked: the keychain comes from the stored scan secret and can only recognize.
    ASSERT_TRUE(loaded.GetMWEBKeychain());
    EXPECT_TRUE(loaded.GetMWEBKeychain()->GetSpendSecret().IsNull());
    EXPECT_EQ(loaded.ClassifyOwnership(MwebAddress(0)), OwnershipType::SPENDABLE);

    // The first unlock decrypts every key and rewrites its record with a checksum.
    storage2.Unlock(master);
    EXPECT_TRUE(loaded.VerifyMasterKey(master, false));
    loaded.LoadMWEBKeychain();
    EXPECT_EQ(loaded.GetMWEBKeychain()->DeriveStealthAddress(2), MwebAddress(2));
}

} // namespace
