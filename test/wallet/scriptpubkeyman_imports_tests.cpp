// Legacy imports of scripts, keys, public keys and watched outputs; the lock order of
// the managers under several threads.
#include <wallet/scriptpubkeyman.h>

#include <key_io.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <wallet/spkm_test_util.h>
#include <wallet/storage_test_util.h>

#include <gtest/gtest.h>

#include <thread>

using namespace spkm_test;

namespace {

// Drives imports into a legacy key manager and then runs the legacy and descriptor managers from
// several threads, using an in-memory database and a fake wallet storage in place of a real
// wallet. Each import test feeds the manager a batch, then compares its in-memory view with the
// number of records written per type. The thread tests draw addresses in parallel, join the
// threads and only then look for duplicates. All tests share the process-wide options, the chain
// parameters and a static count of lock order violations, so these are set at the start of a test.
CKey NewKey(bool compressed = true)
{
    CKey key;
    key.GenerateRandom(compressed);
    return key;
}

// The members are built in declaration order, database, storage, manager, because each is handed
// the one before it; reordering them would pass on an object that does not exist yet. GoogleTest
// builds them before SetUp runs, so nothing set there can affect their constructors.
class LegacyImportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        storage_test::EnsureSigningContext();
        SelectChainParams("regtest");
        // The counter is static, so a value left by an earlier test would fail this one in
        // TearDown. It also covers any second storage that a test creates itself.
        FakeWalletStorage::lock_order_violations = 0;
    }
    void TearDown() override { EXPECT_EQ(FakeWalletStorage::lock_order_violations, 0u); }

    MemoryDatabase db;
    FakeWalletStorage storage{db};
    LegacyScriptPubKeyMan spkm{storage};
};

TEST_F(LegacyImportTest, Scripts)
{
    const CScript script = ScriptForDestination(PKHash(NewKey().DerivePubKey().ComputeKeyId()));
    storage_test::LogCapture log;
    ASSERT_TRUE(spkm.AddImportedScripts({script}, 0));
    // A time of 0 leaves the earliest key time at 0 and records no metadata for the script.
    EXPECT_EQ(spkm.FirstKeyTime(), 0);
    EXPECT_TRUE(spkm.GetScriptMetadata().empty());
    EXPECT_EQ(db.CountOfType(DBKeys::CSCRIPT), 1u);
    // A known script is skipped, yet the import still succeeds.
    ASSERT_TRUE(spkm.AddImportedScripts({script}, 1700000000));
    EXPECT_TRUE(log.Contains("[test] Already have script " + EncodeHex(script.data(), script.size()) + ", skipping"));
    // A skipped script gets no time; the earliest key time still takes the import's.
    EXPECT_TRUE(spkm.GetScriptMetadata().empty());
    EXPECT_EQ(spkm.FirstKeyTime(), 1700000000);

    const CScript other = ScriptForDestination(PKHash(NewKey().DerivePubKey().ComputeKeyId()));
    ASSERT_TRUE(spkm.AddImportedScripts({other}, 1600000000));
    EXPECT_EQ(spkm.GetScriptMetadata().at(ScriptId(other)).creation_time, 1600000000);
    // Oversized scripts are refused and stop the import.
    const std::vector<unsigned char> bytes(521, OP_NOP);
    // 521 bytes is one more than the 520-byte limit on a pushed script element, which a P2SH
    // redeem script cannot exceed.
    EXPECT_FALSE(spkm.AddImportedScripts({CScript(bytes.begin(), bytes.end())}, 5));
}

TEST_F(LegacyImportTest, PrivateKeys)
{
    storage.m_flags = WALLET_FLAG_BLANK_WALLET;
    const CKey key = NewKey();
    const CPubKey pubkey = key.DerivePubKey();
    ASSERT_TRUE(spkm.AddImportedPrivateKeys({{pubkey.ComputeKeyId(), key}}, 0));
    // A private key imported with time 0 moves the earliest key time to 1, unlike the script
    // import above, which leaves it at 0.
    EXPECT_EQ(spkm.FirstKeyTime(), 1);
    EXPECT_EQ(db.CountOfType(DBKeys::KEY), 1u);
    // Unencrypted: the blank flag stays.
    EXPECT_TRUE(storage.IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET));
    storage_test::LogCapture log;
    // Importing the same key again, even with another time, is a logged skip and not a failure.
    ASSERT_TRUE(spkm.AddImportedPrivateKeys({{pubkey.ComputeKeyId(), key}}, 5));
    EXPECT_TRUE(log.Contains("[test] Already have key with pubkey " + Hex(pubkey) + ", skipping"));

    // Encrypted: the key is written encrypted only, and the wallet is no longer blank.
    MemoryDatabase db2;
    FakeWalletStorage storage2{db2};
    storage2.m_flags = WALLET_FLAG_BLANK_WALLET;
    storage2.SetEncrypted(MasterKeyMaterial(32, 3));
    LegacyScriptPubKeyMan encrypted{storage2};
    ASSERT_TRUE(encrypted.AddImportedPrivateKeys({{pubkey.ComputeKeyId(), key}}, 1700000000));
    EXPECT_EQ(db2.CountOfType(DBKeys::KEY), 0u);
    EXPECT_EQ(db2.CountOfType(DBKeys::CRYPTED_KEY), 1u);
    EXPECT_FALSE(storage2.IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET));
    CKey back;
    // The storage is still unlocked here, so the key can be decrypted and compared with the one
    // imported.
    ASSERT_TRUE(encrypted.LookupKey(pubkey.ComputeKeyId(), back));
    EXPECT_EQ(back, key);
    EXPECT_EQ(encrypted.GetKeyMetadata().at(pubkey.ComputeKeyId()).creation_time, 1700000000);
    // Locked, no key can be imported.
    storage2.Lock();
    const CKey other = NewKey();
    EXPECT_FALSE(encrypted.AddImportedPrivateKeys({{other.DerivePubKey().ComputeKeyId(), other}}, 1));
}

TEST_F(LegacyImportTest, PublicKeysIntoThePool)
{
    const CPubKey a = NewKey().DerivePubKey();
    const CPubKey b = NewKey().DerivePubKey();
    const CPubKey absent = NewKey().DerivePubKey();
    KeyOrigin origin;
    origin.fingerprint[0] = 0xaa;
    origin.path = {0x80000000 | 44, 0x80000000, 7};
    int signals = 0;
    spkm.AddressAvailabilityChanged.connect([&] { ++signals; });
    // The first argument sets the order of the import, and the map supplies the keys. The id of
    // absent has no entry in the map and is passed over without failing the import.
    ASSERT_TRUE(spkm.AddImportedPublicKeys({a.ComputeKeyId(), absent.ComputeKeyId(), b.ComputeKeyId()},
                                           {{a.ComputeKeyId(), a}, {b.ComputeKeyId(), b}},
                                           {{a.ComputeKeyId(), {a, origin}}}, true, true, 1700000000));
    // One signal for each key that reached the pool: a and b, none for absent.
    EXPECT_EQ(signals, 2);
    EXPECT_EQ(spkm.GetInternalPool().size(), 2u);
    EXPECT_EQ(db.CountOfType(DBKeys::POOL), 2u);
    EXPECT_TRUE(spkm.HasWatchOnlyScript(PayToPubKeyScript(a)));
    EXPECT_EQ(spkm.ClassifyOwnership(PayToPubKeyScript(b)), OwnershipType::WATCH_ONLY);
    const KeyMetadata meta = spkm.GetKeyMetadata().at(a.ComputeKeyId());
    // The high bit marks a hardened step and is printed as an apostrophe: 0x80000000 | 44 becomes
    // 44', 0x80000000 becomes 0', and 7 stays plain.
    EXPECT_EQ(meta.hdKeypath, "m/44'/0'/7");
    EXPECT_TRUE(meta.has_origin);
    KeyOrigin found;
    ASSERT_TRUE(spkm.LookupKeyOrigin(a.ComputeKeyId(), found));
    EXPECT_EQ(found, origin);

    storage_test::LogCapture log;
    ASSERT_TRUE(spkm.AddImportedPublicKeys({a.ComputeKeyId()}, {{a.ComputeKeyId(), a}}, {}, false, false, 1));
    EXPECT_TRUE(log.Contains("Already have pubkey " + Hex(a) + ", skipping"));
}

TEST_F(LegacyImportTest, WatchedOutputs)
{
    const CKey key = NewKey();
    // The private key goes in first, so that the script of its public key hash already counts as
    // owned when the watch import meets it.
    ASSERT_TRUE(spkm.AddKeyPubKey(key, key.DerivePubKey()));
    const CScript owned = ScriptForDestination(PKHash(key.DerivePubKey().ComputeKeyId()));
    const CScript foreign = ScriptForDestination(PKHash(NewKey().DerivePubKey().ComputeKeyId()));
    ASSERT_TRUE(spkm.AddWatchedOutputScripts({owned, foreign}, true, 1700000000));
    // With solving data, what the wallet owns already is left alone.
    EXPECT_FALSE(spkm.HasWatchOnlyScript(owned));
    EXPECT_TRUE(spkm.HasWatchOnlyScript(foreign));
    EXPECT_EQ(spkm.GetScriptMetadata().at(ScriptId(foreign)).creation_time, 1700000000);
    // Watching again refreshes the time.
    ASSERT_TRUE(spkm.AddWatchedOutputScripts({foreign}, false, 1710000000));
    EXPECT_EQ(spkm.GetScriptMetadata().at(ScriptId(foreign)).creation_time, 1710000000);
    // The second time replaced the first under the same key, so there is still one record.
    EXPECT_EQ(db.CountOfType(DBKeys::WATCHMETA), 1u);
    // A failed write stops the import with false.
    db.fail_writes_of_type = DBKeys::WATCHMETA;
    EXPECT_FALSE(spkm.AddWatchedOutputScripts({ScriptForDestination(PKHash(NewKey().DerivePubKey()))}, false, 1));
}

TEST_F(LegacyImportTest, KeyStoreLockTakesTheWalletLockFirst)
{
    // What the wallet's import forwarder does: hold the key store, then write the address
    // book under the wallet lock. The guard took the wallet lock already.
    const ManagerLock lock = spkm.LockKeyStore();
    // The count is per thread and must include the guard returned by LockKeyStore.
    EXPECT_EQ(ManagerLocksHeldByThisThread(), 1u);
    storage.AcquireWalletLock();
    storage.ReleaseWalletLock();
    EXPECT_EQ(FakeWalletStorage::lock_order_violations, 0u);
}

// Several threads use one manager while another holds the wallet lock as the wallet
// does; the wallet lock is always taken before the manager's, so nobody waits forever.
TEST(LegacySpkmThreads, WalletLockBeforeManagerLock)
{
    storage_test::EnsureSigningContext();
    // Five keys per pool are far fewer than the 20 to 40 addresses drawn from each, so new keys
    // have to be made while the threads compete.
    g_options.ForceOption("-keypool", "5");
    FakeWalletStorage::lock_order_violations = 0;
    MemoryDatabase db;
    FakeWalletStorage storage{db};
    storage.m_version = FEATURE_HD_SPLIT;
    LegacyScriptPubKeyMan spkm{storage};
    spkm.InstallHDSeed(spkm.CreateFreshSeed());
    ASSERT_TRUE(spkm.TopUp());

    // Each thread appends only to its own vector, so the results need no lock of their own.
    std::vector<DestinationVariant> dests[3];
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                DestinationVariant dest;
                BilingualText error;
                // Threads 0 and 1 compete for the same kind of address, while thread 2 draws MWEB
                // addresses.
                const OutputType type = t == 2 ? OutputType::MWEB : OutputType::BECH32;
                if (spkm.GetNewDestination(type, dest, error)) dests[t].push_back(dest);
                spkm.ClassifyOwnership(ScriptOrStealthAddress(dest));
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) {
            // The wallet lock is held across both manager calls. If another thread held the
            // manager's lock while waiting for the wallet's, the two would block each other.
            storage.AcquireWalletLock();
            spkm.TopUp();
            (void)spkm.PoolSize();
            storage.ReleaseWalletLock();
        }
    });
    // The vectors may be read only after every thread has been joined.
    for (std::thread& thread : threads) thread.join();

    std::set<DestinationVariant> all;
    size_t count = 0;
    for (const auto& list : dests) {
        all.insert(list.begin(), list.end());
        count += list.size();
    }
    // Three threads with 20 draws each give 60; a failed draw adds nothing and shows up as a lower
    // count.
    EXPECT_EQ(count, 60u);
    EXPECT_EQ(all.size(), count); // no address handed out twice
    EXPECT_EQ(FakeWalletStorage::lock_order_violations, 0u);
    g_options.ForceOption("-keypool", "1000");
}

TEST(DescriptorSpkmThreads, AddressesAndOwnershipFromSeveralThreads)
{
    storage_test::EnsureSigningContext();
    SelectChainParams("regtest");
    g_options.ForceOption("-keypool", "5");
    MemoryDatabase db;
    FakeWalletStorage storage{db};
    // The storage is marked as a descriptor wallet before the manager is created on it.
    storage.m_flags = WALLET_FLAG_DESCRIPTORS;
    DescriptorScriptPubKeyMan spkm{storage, false};
    CExtendedKey master;
    const CKey seed = NewKey();
    // The 32 bytes of a fresh private key serve as random seed material for the master key.
    master.SetFromSeed(seed.begin(), 32);
    ASSERT_TRUE(spkm.SetupDescriptorGeneration(master, OutputType::BECH32));

    std::vector<DestinationVariant> dests[3];
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                DestinationVariant dest;
                BilingualText error;
                if (spkm.GetNewDestination(OutputType::BECH32, dest, error)) dests[t].push_back(dest);
                // An address must be recognized as spendable as soon as it is handed out, even
                // while other threads are drawing more.
                EXPECT_EQ(spkm.ClassifyOwnership(ScriptOrStealthAddress(dest)), OwnershipType::SPENDABLE);
                // Marking the address as used runs in parallel with the draws, so both paths
                // change the manager's state at once.
                spkm.MarkUnusedAddresses(ScriptForDestination(dest));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::set<DestinationVariant> all;
    for (const auto& list : dests) all.insert(list.begin(), list.end());
    // The set drops duplicates, so 60 entries prove both that every draw succeeded and that no
    // address was given out twice.
    EXPECT_EQ(all.size(), 60u);
    EXPECT_EQ(FakeWalletStorage::lock_order_violations, 0u);
    g_options.ForceOption("-keypool", "1000");
}

} // namespace
