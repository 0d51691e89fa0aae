// The descriptor key manager against a stand-in wallet: set-up texts and ids (pinned with
// an independent BIP32/BIP380 computation), records, top-up, addresses, ownership,
// MWEB descriptors, encryption and signing.
#include <wallet/scriptpubkeyman.h>

#include <key_io.h>
#include <psbt.h>
#include <script/descriptor.h>
#include <script/sign.h>
#include <util/message.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <wallet/spkm_test_util.h>
#include <wallet/storage_test_util.h>

#include <gtest/gtest.h>

using namespace spkm_test;

namespace {

// Every pinned text, id, public key and address below derives from this seed, so a change here
// invalidates them all at once.
const std::string SEED_HEX = "c0ffee1111111111111111111111111111111111111111111111111111111111";

// One expected set-up result. The network decides the key prefix (xpub or tpub) and the coin step
// (2' or 1'), the type decides the wrapper and the first step (44', 49', 84' or 100'), and
// internal decides the last step before the wildcard, 1 for true and 0 for false.
struct SetupCase {
    const char* network;
    OutputType type;
    bool internal;
    const char* text;
    const char* id; // SHA-256 of the text, in byte order
};

// Each output type appears once per network, with the opposite internal flag the second time.
// LEGACY, for example, is external on main and internal on regtest, so eight rows cover both
// networks and both chains for all four types. Keep that pairing when adding a type.
const SetupCase SETUP_CASES[] = {
    {"main", OutputType::LEGACY, false,
     "pkh(xpub661MyMwAqRbcGrDH9ZWdpLBktKyiWxnn96tD99HwBBKpdp91GH1EVAhkoiJgeRT9KFGtLESPbbmCwwRxhUAGioxkpL4YToQtHeyxkoJdXTy/44'/2'/0'/0/*)#rq9p6hdx",
     "41dc74f21a2a26c9f442bb93f98feee4533d8ee46db37c95ecef7d6df3122bc9"},
    {"main", OutputType::P2SH_SEGWIT, true,
     "sh(wpkh(xpub661MyMwAqRbcGrDH9ZWdpLBktKyiWxnn96tD99HwBBKpdp91GH1EVAhkoiJgeRT9KFGtLESPbbmCwwRxhUAGioxkpL4YToQtHeyxkoJdXTy/49'/2'/0'/1/*))#zkw0pfzc",
     "24172af9a74965fef2e7d36d24dfd03a770a8b38120940f94105812f1fafa1d4"},
    {"main", OutputType::BECH32, false,
     "wpkh(xpub661MyMwAqRbcGrDH9ZWdpLBktKyiWxnn96tD99HwBBKpdp91GH1EVAhkoiJgeRT9KFGtLESPbbmCwwRxhUAGioxkpL4YToQtHeyxkoJdXTy/84'/2'/0'/0/*)#wmcswvyu",
     "e5439196162d363c4171649dd26624fdb34f8edf31fc8422b2ceeee75cdc399f"},
    {"main", OutputType::MWEB, true,
     "mweb(xpub661MyMwAqRbcGrDH9ZWdpLBktKyiWxnn96tD99HwBBKpdp91GH1EVAhkoiJgeRT9KFGtLESPbbmCwwRxhUAGioxkpL4YToQtHeyxkoJdXTy/100'/2'/0'/1/*)#8jm48u0m",
     "a9933895451ffdc988ea81fa2347c6f155da895b8a9185516c2e8c0776ad78cc"},
    {"regtest", OutputType::LEGACY, true,
     "pkh(tpubD6NzVbkrYhZ4YeQ8bkVj2FX8DT5NWMHqgjUWVhM5X65iP6oiLVrKdcNb3kPUAvQP79onwoxG8hbFe7va6L1WcFR3svor9L57scaNWoFQJx1/44'/1'/0'/1/*)#fqqnxv6z",
     "d5b1795e3035f0f1dcff63a1c1a51d50c2bea1a3a34701e73d15abfa517c6959"},
    {"regtest", OutputType::P2SH_SEGWIT, false,
     "sh(wpkh(tpubD6NzVbkrYhZ4YeQ8bkVj2FX8DT5NWMHqgjUWVhM5X65iP6oiLVrKdcNb3kPUAvQP79onwoxG8hbFe7va6L1WcFR3svor9L57scaNWoFQJx1/49'/1'/0'/0/*))#n0rejyz7",
     "b02a33188fa0bbd43aa026ba0773113898677f1c388a00b1eb218d71a37001f3"},
    {"regtest", OutputType::BECH32, true,
     "wpkh(tpubD6NzVbkrYhZ4YeQ8bkVj2FX8DT5NWMHqgjUWVhM5X65iP6oiLVrKdcNb3kPUAvQP79onwoxG8hbFe7va6L1WcFR3svor9L57scaNWoFQJx1/84'/1'/0'/1/*)#adq2u9ch",
     "33d37864a95ccd9f50faeb9c2a3c58f9e36921a3b19fd04d581ee09d03d41720"},
    {"regtest", OutputType::MWEB, false,
     "mweb(tpubD6NzVbkrYhZ4YeQ8bkVj2FX8DT5NWMHqgjUWVhM5X65iP6oiLVrKdcNb3kPUAvQP79onwoxG8hbFe7va6L1WcFR3svor9L57scaNWoFQJx1/100'/1'/0'/0/*)#lczcle43",
     "64659752929fa5b8b8a579fa124c5fc372262e309f6278c73fa508ed684f5098"},
};

// Keys of the regtest receiving chains, m/84'/1'/0'/0/i and m/100'/1'/0'/0/i.
const char* const WPKH_KEYS[] = {
    "030259019afdcc1782175b157854616e0605a481110bd54a07c1dd35a8a38a9152",
    "032822a1d1c1d4f4d94108574230c9a366cc866e5849306a0c9478be6c5e6d4248",
    "0213345f536997de784783ea4a93dbd7b5070f30d305f80804368c642fe4ba3655",
};
// Index 7 of the same m/84'/1'/0'/0 chain. It lies beyond the default pool of three, so a manager
// knows this key's script only after a larger top-up.
const char* const WPKH_KEY_7 = "0318bea9418125298d8ac8723347daadbf928b9cf89e47555d36b1762d07737850";
// Stealth addresses of the regtest receiving MWEB descriptor: scan, spend.
const char* const MWEB_ADDRESSES[][2] = {
    {"023e72d3c97a68007c5549fb19af5b4a1d9172e2de3864a83998ea5a191a2e33aa",
     "0394f86283722c9b97e33097219b3a0c74c540619b454c9f469adf44ea6bb60819"},
    {"038e30b571b620a0ff29ebf0242614e10e9f71e089d79536e65760172401044983",
     "034481e801a8773ef5efd146e72aa0cad26ae727a4f7a4bf149c0c353ab6d779c9"},
};

// The master is the same for both networks, because the seed alone determines it. Only its text
// form differs, and that follows the chain parameters selected at the time.
CExtendedKey PinnedMaster()
{
    const Bytes seed = HexToBytes(SEED_HEX);
    CExtendedKey master;
    master.SetFromSeed(seed.data(), seed.size());
    return master;
}

// Builds the version 0 witness script from the hash of the public key, independently of any
// manager, so that a manager's output can be compared with it.
CScript WpkhScript(const char* pubkey_hex)
{
    return ScriptForDestination(WitnessV0KeyHash(CPubKey(HexToBytes(pubkey_hex)).ComputeKeyId()));
}

// Only indices 0 and 1 are valid, since the table has two rows and the index is not checked. The
// order matters too: the scan key comes first and the spend key second.
StealthAddress PinnedMwebAddress(int i)
{
    return StealthAddress(PublicKey(HexToBytes(MWEB_ADDRESSES[i][0])), PublicKey(HexToBytes(MWEB_ADDRESSES[i][1])));
}

// Gives each test a fresh database and wallet storage, while the chain parameters, options and
// lock-order counter are global and have to be set and restored around it.
class DescriptorSpkmTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        storage_test::EnsureSigningContext();
        SelectChainParams("regtest");
        // A pool of three keeps derivation quick, and the tests count on it: range_end is 3 after
        // set-up, and later targets are next_index + 3.
        g_options.ForceOption("-keypool", "3");
        // The blank flag is set on purpose, so that a test can see descriptor set-up clear it.
        storage.m_flags = WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK_WALLET;
        // The counter is static and outlives a fixture. Without the reset, a violation in one test
        // would also fail those that run after it.
        FakeWalletStorage::lock_order_violations = 0;
    }
    // Runs even after a fatal assertion has left the test body early. That matters for the test
    // that switches networks, which could otherwise leave main selected for whatever runs next.
    void TearDown() override
    {
        EXPECT_EQ(FakeWalletStorage::lock_order_violations, 0u);
        g_options.ForceOption("-keypool", "1000");
        SelectChainParams("regtest");
    }

    // The manager keeps using the fixture's storage, so it must not outlive the fixture; as a
    // local in the test body it does not. The check is EXPECT_TRUE because the ASSERT macros
    // return without a value and cannot be used in a function that returns one.
    std::unique_ptr<DescriptorScriptPubKeyMan> SetUpManager(OutputType type, bool internal = false)
    {
        auto spkm = std::make_unique<DescriptorScriptPubKeyMan>(storage, internal);
        EXPECT_TRUE(spkm->SetupDescriptorGeneration(PinnedMaster(), type));
        return spkm;
    }

    // Must stay declared before storage: members are constructed in declaration order, and storage
    // is initialised with a reference to db.
    MemoryDatabase db;
    FakeWalletStorage storage{db};
};

TEST_F(DescriptorSpkmTest, SetupTextsAndIds)
{
    for (const SetupCase& c : SETUP_CASES) {
        // Has to precede set-up, which takes both the key prefix and the coin step from the
        // selected network.
        SelectChainParams(c.network);
        // Each case gets its own database, so that exactly one descriptor record is expected below
        // whatever the earlier cases wrote.
        MemoryDatabase case_db;
        FakeWalletStorage case_storage{case_db};
        case_storage.m_flags = WALLET_FLAG_DESCRIPTORS;
        DescriptorScriptPubKeyMan spkm(case_storage, c.internal);
        ASSERT_TRUE(spkm.SetupDescriptorGeneration(PinnedMaster(), c.type)) << c.text;
        {
            // The descriptor copy is taken with the manager's lock held, as everywhere in these
            // tests. The inner scope releases the lock before further calls on the manager.
            ManagerLock lock = spkm.LockManager();
            EXPECT_EQ(spkm.CopyWalletDescriptor().descriptor->Render(), c.text);
        }
        const uint256 id = spkm.ManagerId();
        // Prints the bytes in storage order. The usual hex form of a uint256 is reversed and would
        // not match the pinned ids.
        EXPECT_EQ(Hex(id.begin(), 32), c.id) << c.text;
        // The stored descriptor record carries the text with its checksum.
        const auto records = case_db.RecordsOfType(DBKeys::WALLETDESCRIPTOR);
        // Fatal on failure, because the next line dereferences the first record.
        ASSERT_EQ(records.size(), 1u);
        CDataStream value(records.begin()->second, STREAM_DISK, WALLET_STREAM_VERSION);
        // The text is the first field of the serialized descriptor, so it can be read alone and
        // the rest of the record left in the stream.
        std::string stored_text;
        value >> stored_text;
        EXPECT_EQ(stored_text, c.text);
        // Set-up happens once.
        EXPECT_FALSE(spkm.SetupDescriptorGeneration(PinnedMaster(), c.type));
    }
}

TEST_F(DescriptorSpkmTest, SetupStoresDescriptorCacheAndKey)
{
    auto spkm = SetUpManager(OutputType::BECH32);
    EXPECT_FALSE(storage.IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET));
    EXPECT_EQ(db.CountOfType(DBKeys::WALLETDESCRIPTOR), 1u);
    EXPECT_EQ(db.CountOfType(DBKeys::WALLETDESCRIPTORKEY), 1u);
    // The hardened steps are cached once as the parent; three derived children follow it.
    EXPECT_EQ(db.CountOfType(DBKeys::WALLETDESCRIPTORCACHE), 1u);
    EXPECT_EQ(spkm->PoolSize(), 3u);
    EXPECT_EQ(spkm->CountExternalPoolKeys(), 3u);
    EXPECT_TRUE(spkm->UsesHDKeys());
    EXPECT_TRUE(spkm->HoldsPrivateKeys());
    EXPECT_EQ(spkm->OldestPoolKeyTime(), 0);
    for (const char* key : WPKH_KEYS) {
        EXPECT_EQ(spkm->ClassifyOwnership(WpkhScript(key)), OwnershipType::SPENDABLE) << key;
    }

    // A manager loaded from the records explains the same scripts from the cache alone.
    const auto records = db.RecordsOfType(DBKeys::WALLETDESCRIPTOR);
    // The record was last written after the initial top-up, so the stored range already ends at 3
    // while no index has been handed out.
    CDataStream value(records.begin()->second, STREAM_DISK, WALLET_STREAM_VERSION);
    WalletDescriptor stored;
    value >> stored;
    EXPECT_EQ(stored.range_end, 3);
    EXPECT_EQ(stored.next_index, 0);
    // The cache is not part of the descriptor record and has its own record type. Here it is
    // copied from the live manager, and the new manager must be given it separately.
    DescriptorKeyCache cache;
    {
        ManagerLock lock = spkm->LockManager();
        cache = spkm->CopyWalletDescriptor().cache;
    }
    // This manager shares the storage but is never given the descriptor key, which is why
    // HoldsPrivateKeys is false below even though the scripts are the same.
    DescriptorScriptPubKeyMan loaded(storage, stored);
    loaded.ApplyDescriptorCache(cache);
    EXPECT_EQ(loaded.ListScriptPubKeys(), spkm->ListScriptPubKeys());
    EXPECT_EQ(loaded.ManagerId(), spkm->ManagerId());
    EXPECT_FALSE(loaded.HoldsPrivateKeys());
    // Without keys it goes on from the cached parent: the steps after it are not hardened.
    BilingualText error;
    DestinationVariant dest;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(loaded.GetNewDestination(OutputType::BECH32, dest, error));
    // The first three calls used indices 0 to 2, all within the stored range. This one hands out
    // index 3, which was not derived when the record was read.
    ASSERT_TRUE(loaded.GetNewDestination(OutputType::BECH32, dest, error));
    // Two remain because the pool is refilled before an address goes out, not after. With
    // next_index at 3 the target is 3 + 3 = 6; index 3 is then handed out, and 6 - 4 = 2.
    EXPECT_EQ(loaded.PoolSize(), 2u);
    EXPECT_EQ(db.CountOfType(DBKeys::WALLETDESCRIPTORCACHE), 1u);
}

TEST_F(DescriptorSpkmTest, AddressesReservationsAndUsedScripts)
{
    auto spkm = SetUpManager(OutputType::BECH32);
    int signals = 0;
    // The counter is only compared with zero at the end, so the test does not fix how often the
    // signal fires.
    spkm->AddressAvailabilityChanged.connect([&] { ++signals; });

    BilingualText error;
    DestinationVariant dest;
    ASSERT_TRUE(spkm->GetNewDestination(OutputType::BECH32, dest, error));
    EXPECT_EQ(ScriptForDestination(dest), WpkhScript(WPKH_KEYS[0]));
    // A wrong output type throws instead of returning false, and it consumes no index: the
    // reservation below still receives index 1.
    EXPECT_THROW(spkm->GetNewDestination(OutputType::LEGACY, dest, error), std::runtime_error);

    // Reservation and return of the most recent index.
    int64_t index = -7;
    KeyPoolEntry entry;
    // A reservation advances next_index just as a plain request does, here from 1 to 2. The odd
    // starting value of index shows that the call really wrote it.
    ASSERT_TRUE(spkm->TakeDestinationFromPool(OutputType::BECH32, false, dest, index, entry));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(ScriptForDestination(dest), WpkhScript(WPKH_KEYS[1]));
    spkm->ReturnReservedKey(0, KeyPurpose::EXTERNAL, dest); // not the most recent: no change
    ASSERT_TRUE(spkm->GetNewDestination(OutputType::BECH32, dest, error));
    EXPECT_EQ(ScriptForDestination(dest), WpkhScript(WPKH_KEYS[2]));
    // Index 2 was the last one handed out, so its return moves next_index from 3 back to 2, and
    // the next request yields the same address again. The earlier return of index 0 had no such
    // effect, as key 2 followed key 1.
    spkm->ReturnReservedKey(2, KeyPurpose::EXTERNAL, dest);
    ASSERT_TRUE(spkm->GetNewDestination(OutputType::BECH32, dest, error));
    EXPECT_EQ(ScriptForDestination(dest), WpkhScript(WPKH_KEYS[2]));
    EXPECT_GT(signals, 0);

    // A used script beyond the handed-out ones moves the next index past it.
    ASSERT_TRUE(spkm->TopUp(10));
    storage_test::LogCapture log;
    // With next_index at 3, the top-up by 10 extended the range to 13, so the script at index 7 is
    // known. Without it the range would end before 7 and the script would look like a stranger's.
    spkm->MarkUnusedAddresses(WpkhScript(WPKH_KEY_7));
    EXPECT_TRUE(log.Contains("[test] MarkUnusedAddresses: Detected a used keypool item at index 7, mark all"));
    {
        ManagerLock lock = spkm->LockManager();
        // The next index becomes 7 + 1, which skips the unused indices 3 to 6 as well, so none of
        // them is handed out later.
        EXPECT_EQ(spkm->CopyWalletDescriptor().next_index, 8);
        // Already derived to 13, more than three beyond the used index.
        EXPECT_EQ(spkm->CopyWalletDescriptor().range_end, 13);
    }
    log.Clear();
    // Index 7 now lies below next_index, so marking it again does nothing and logs nothing. The
    // log is cleared first because the earlier message would otherwise still be found.
    spkm->MarkUnusedAddresses(WpkhScript(WPKH_KEY_7));
    EXPECT_FALSE(log.Contains("Detected"));
    // A stranger's script changes nothing.
    CKey stranger;
    stranger.GenerateRandom(true);
    spkm->MarkUnusedAddresses(ScriptForDestination(WitnessV0KeyHash(stranger.DerivePubKey())));
    ManagerLock lock = spkm->LockManager();
    EXPECT_EQ(spkm->CopyWalletDescriptor().next_index, 8);
}

// The target is the larger of range_end and next_index + size, capped at the int32_t maximum. For
// example, {4, 5, 3} gives 4 + 3 = 7, while {0, 9, 3} stays at 9. The function is static, so no
// fixture is needed, and the suite has its own name because GoogleTest does not allow TEST and
// TEST_F in one suite.
TEST(DescriptorSpkmTopUp, TargetsStayWithinTheIndexRange)
{
    constexpr int32_t MAX = std::numeric_limits<int32_t>::max();
    struct {
        int32_t next_index, range_end;
        // Wider than the indices on purpose: 4294967295 does not fit in int32_t, and narrowing it
        // would typically give -1 before the cap could apply.
        int64_t size;
        int32_t target;
    } const cases[] = {
        {0, 0, 3, 3},
        {4, 5, 3, 7},
        {0, 9, 3, 9},                   // never below what is derived already
        {0, 0, 4294967295, MAX},        // "-keypool" of 2^32 - 1
        {MAX - 2, MAX - 2, 1000, MAX},  // no wrap to negative targets
        {MAX, MAX, 1, MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DescriptorScriptPubKeyMan::TopUpTarget(c.next_index, c.range_end, c.size), c.target)
            << c.next_index << " " << c.range_end << " " << c.size;
    }
}

TEST_F(DescriptorSpkmTest, MwebDescriptorGetsItsScanSecret)
{
    auto spkm = SetUpManager(OutputType::MWEB);
    BilingualText error;
    DestinationVariant dest;
    ASSERT_TRUE(spkm->GetNewDestination(OutputType::MWEB, dest, error)) << error.original;
    EXPECT_EQ(dest, DestinationVariant(PinnedMwebAddress(0)));
    ASSERT_TRUE(spkm->GetNewDestination(OutputType::MWEB, dest, error));
    EXPECT_EQ(dest, DestinationVariant(PinnedMwebAddress(1)));
    EXPECT_EQ(spkm->ClassifyOwnership(PinnedMwebAddress(1)), OwnershipType::SPENDABLE);
    // MWEB addresses have no solving provider although the manager can solve them. A null provider
    // therefore does not mean that the address is foreign; CanSolve answers that question.
    EXPECT_EQ(spkm->MakeSolvingProvider(PinnedMwebAddress(1)), nullptr);
    ScriptSigningData sigdata;
    EXPECT_TRUE(spkm->CanSolve(PinnedMwebAddress(1), sigdata));

    // Loaded back from its records, the manager finds the same addresses in the cache.
    const auto records = db.RecordsOfType(DBKeys::WALLETDESCRIPTOR);
    ASSERT_EQ(records.size(), 1u);
    CDataStream value(records.begin()->second, STREAM_DISK, WALLET_STREAM_VERSION);
    WalletDescriptor stored;
    value >> stored;
    DescriptorScriptPubKeyMan loaded(storage, stored);
    {
        ManagerLock lock = spkm->LockManager();
        loaded.ApplyDescriptorCache(spkm->CopyWalletDescriptor().cache);
    }
    // The loaded manager was given no private key, yet it reports SPENDABLE. The result says that
    // the descriptor covers the address, not that this manager can sign for it now.
    EXPECT_EQ(loaded.ClassifyOwnership(PinnedMwebAddress(0)), OwnershipType::SPENDABLE);
    EXPECT_EQ(loaded.ListScriptPubKeys(), spkm->ListScriptPubKeys());

    // A parsed "mweb(...)" without a scan secret expands to nothing, and cleanly.
    FlatSigningProvider keys;
    std::string parse_error;
    // Held to the end of the test, because the cache is read again in both expansions below.
    ManagerLock lock = spkm->LockManager();
    // The rendered text holds the public key, path and checksum but no scan secret, so parsing it
    // back cannot restore that secret. The manager has to set it on the parsed descriptor
    // separately.
    const std::string text = spkm->CopyWalletDescriptor().descriptor->Render();
    auto parsed = ParseDescriptor(text, keys, parse_error, true);
    ASSERT_TRUE(parsed) << parse_error;
    std::vector<ScriptOrStealthAddress> outputs;
    FlatSigningProvider out;
    EXPECT_FALSE(parsed->ExpandFromKeyCache(0, spkm->CopyWalletDescriptor().cache, outputs, out));
    EXPECT_TRUE(outputs.empty());
    // With the secret the manager gives it, the same text expands to the same address.
    parsed->SetMWEBScanSecret(DescriptorScriptPubKeyMan::MWEBDescriptorScanSecret(*parsed));
    ASSERT_TRUE(parsed->ExpandFromKeyCache(0, spkm->CopyWalletDescriptor().cache, outputs, out));
    EXPECT_EQ(outputs.at(0), ScriptOrStealthAddress(PinnedMwebAddress(0)));
}

TEST_F(DescriptorSpkmTest, EncryptionChecksEveryWrite)
{
    auto spkm = SetUpManager(OutputType::BECH32);
    const MasterKeyMaterial master(32, 0x33);

    // The encrypted record cannot be written: nothing changes, and the caller hears of it.
    db.fail_writes_of_type = DBKeys::WALLETDESCRIPTORCKEY;
    {
        WalletBatch batch(db);
        // The caller owns the transaction. EncryptKeys reports a failed write by returning false,
        // and the caller then aborts, so that the database keeps the plain record and gains no
        // encrypted one.
        ASSERT_TRUE(batch.BeginDbTransaction());
        EXPECT_FALSE(spkm->EncryptKeys(master, &batch));
        batch.AbortDbTransaction();
    }
    EXPECT_EQ(db.CountOfType(DBKeys::WALLETDESCRIPTORCKEY), 0u);
    EXPECT_EQ(db.CountOfType(DBKeys::WALLETDESCRIPTORKEY), 1u);
    EXPECT_TRUE(spkm->VerifyMasterKey(master, false) == false); // still plain

    // Once writes work, no plain key is left on disk.
    db.fail_writes_of_type.clear();
    {
        WalletBatch batch(db);
        // Success replaces one record with the other: the counts go from one plain and no
        // encrypted key to none and one.
        ASSERT_TRUE(spkm->EncryptKeys(master, &batch));
    }
    EXPECT_EQ(db.CountOfType(DBKeys::WALLETDESCRIPTORKEY), 0u);
    EXPECT_EQ(db.CountOfType(DBKeys::WALLETDESCRIPTORCKEY), 1u);
    // The storage is told of the encryption only after the manager has encrypted its own key, the
    // same order as in the steps above.
    storage.SetEncrypted(master);
    EXPECT_TRUE(spkm->VerifyMasterKey(master, false));
    EXPECT_FALSE(spkm->VerifyMasterKey(MasterKeyMaterial(32, 0x44), false));
    // Keys that are already encrypted are not encrypted a second time; the call returns false.
    EXPECT_FALSE(spkm->EncryptKeys(master, nullptr));

    // Locked, the cache still serves addresses; signing has no key.
    storage.Lock();
    BilingualText error;
    DestinationVariant dest;
    // This works while locked because the steps after the cached parent are not hardened, so new
    // public keys need no private key.
    ASSERT_TRUE(spkm->GetNewDestination(OutputType::BECH32, dest, error));
    std::string signature;
    EXPECT_EQ(spkm->SignTextMessage("hi", PKHash(CPubKey(HexToBytes(WPKH_KEYS[0]))), signature),
              SigningResult::PRIVATE_KEY_NOT_AVAILABLE);

    // A descriptor key added to a locked wallet is refused.
    CKey key;
    key.GenerateRandom(true);
    // Throwing keeps the key from being stored in plain form in an encrypted wallet, whose master
    // key is unavailable while it is locked.
    EXPECT_THROW(spkm->AddDescriptorKey(key, key.DerivePubKey()), std::runtime_error);
}

TEST_F(DescriptorSpkmTest, SignsInputsAndMessages)
{
    auto legacy = SetUpManager(OutputType::LEGACY);
    // Both managers come from the same master and differ only in the path, 44' against 84'.
    // Neither holds the other's keys, which the refusals below rely on.
    auto bech32 = SetUpManager(OutputType::BECH32);
    DestinationVariant dest;
    BilingualText error;
    ASSERT_TRUE(legacy->GetNewDestination(OutputType::LEGACY, dest, error));
    const PKHash pkhash = std::get<PKHash>(dest);

    std::string signature;
    ASSERT_EQ(legacy->SignTextMessage("Tolvamere", pkhash, signature), SigningResult::OK);
    EXPECT_EQ(VerifyTextMessage(FormatDestination(dest), signature, "Tolvamere"), MessageVerifyResult::OK);
    EXPECT_EQ(bech32->SignTextMessage("Tolvamere", pkhash, signature), SigningResult::PRIVATE_KEY_NOT_AVAILABLE);

    // Spend one output of each manager's first script.
    CMutableTransaction tx;
    std::map<COutPoint, ChainCoin> coins;
    const CScript scripts[] = {ScriptForDestination(dest), WpkhScript(WPKH_KEYS[0])};
    for (uint32_t i = 0; i < 2; ++i) {
        // The ids are filled with 0x01 and 0x02, which makes the two outpoints distinct and
        // therefore separate keys in the coins map.
        COutPoint prevout(uint256(std::vector<unsigned char>(32, uint8_t(i + 1))), i);
        tx.vin.emplace_back(prevout);
        coins[prevout] = ChainCoin(CTxOut(100000, scripts[i]), 1, false, false);
    }
    tx.vout.emplace_back(150000, scripts[1]);
    std::map<int, std::string> errors;
    // The result is false because one input stays unsigned, but the signature for input 0 remains
    // in tx. The second manager builds on it and can return true only once both inputs are
    // complete.
    EXPECT_FALSE(legacy->SignInputs(tx, coins, 1, errors)); // the bech32 input is not its own
    // Drops what the first pass reported about the other input, so that the final check sees only
    // the second manager's errors.
    errors.clear();
    EXPECT_TRUE(bech32->SignInputs(tx, coins, 1, errors)) << (errors.empty() ? "" : errors.begin()->second);
    EXPECT_TRUE(errors.empty());
    // The two spends keep their signatures in different places: a legacy input in scriptSig, a
    // version 0 witness input in scriptWitness.
    EXPECT_FALSE(tx.vin[0].scriptSig.empty());
    EXPECT_FALSE(tx.vin[1].scriptWitness.IsNull());
}

TEST_F(DescriptorSpkmTest, FillsPartialTransactions)
{
    auto spkm = SetUpManager(OutputType::BECH32);
    const CPubKey ours(HexToBytes(WPKH_KEYS[0]));
    const CKey stranger = [] {
        CKey k;
        k.GenerateRandom(true);
        return k;
    }();
    // Two of two keys are required and only one is ours, so the manager can add a signature to
    // this input but never finish it.
    const CScript multisig = BareMultisigScript(2, {ours, stranger.DerivePubKey()});
    const CScript p2wsh = ScriptForDestination(WitnessV0ScriptHashOf(multisig));

    CMutableTransaction tx;
    tx.vin.emplace_back(COutPoint(uint256(std::vector<unsigned char>(32, 1)), 0));
    tx.vin.emplace_back(COutPoint(uint256(std::vector<unsigned char>(32, 2)), 0));
    tx.vin.emplace_back(COutPoint(uint256(std::vector<unsigned char>(32, 3)), 0));
    tx.vout.emplace_back(1000, WpkhScript(WPKH_KEYS[1]));
    Psbt psbt(tx);
    psbt.m_inputs[0].m_prev_out = CTxOut(5000, WpkhScript(WPKH_KEYS[0]));
    // Not our script, but a key of ours is named with its origin.
    psbt.m_inputs[1].m_prev_out = CTxOut(6000, p2wsh);
    // The output script commits only to a hash of the multisig script, so a signer needs the
    // script itself alongside the output.
    psbt.m_inputs[1].m_witness_script = multisig;
    KeyOrigin origin;
    // The origin is left at its default, so the input is recognised by the public key and not by a
    // path or fingerprint.
    psbt.m_inputs[1].m_key_paths[ours] = origin;
    // Input 2: nothing known of its output.

    int n_signed = -1;
    ASSERT_EQ(spkm->FillPartialTransaction(psbt, 1, true, true, &n_signed), TransactionError::OK);
    // Only input 0 counts. Input 1 has one of its two signatures and input 2 has no known output,
    // yet the call still returns OK: an unfinished input is not an error.
    EXPECT_EQ(n_signed, 1);
    EXPECT_TRUE(psbt.m_inputs[0].HasFinalScripts());
    EXPECT_EQ(psbt.m_inputs[1].m_partial_sigs.count(ours.ComputeKeyId()), 1u);
    EXPECT_FALSE(psbt.m_inputs[1].HasFinalScripts());
    // Our change output gets its key and origin: the master's fingerprint, m/84'/1'/0'/0/1.
    const CPubKey change(HexToBytes(WPKH_KEYS[1]));
    // Fatal on failure, because at() below would throw if the key were absent.
    ASSERT_EQ(psbt.m_outputs[0].m_key_paths.count(change), 1u);
    // Hardened steps carry the top bit, so 0x80000054 is 84' (0x54 is 84) and 0x80000000 is 0'.
    // The last two steps are plain: chain 0, index 1.
    EXPECT_EQ(psbt.m_outputs[0].m_key_paths.at(change).path,
              (std::vector<uint32_t>{0x80000054, 0x80000001, 0x80000000, 0, 1}));
    EXPECT_EQ(Hex(psbt.m_outputs[0].m_key_paths.at(change).fingerprint, 4), "e33ef075");

    // Updating without signing or key paths: processed inputs count, nothing is added.
    Psbt update(tx);
    update.m_inputs[0].m_prev_out = CTxOut(5000, WpkhScript(WPKH_KEYS[0]));
    ASSERT_EQ(spkm->FillPartialTransaction(update, 1, false, false, &n_signed), TransactionError::OK);
    EXPECT_EQ(n_signed, 1);
    EXPECT_TRUE(update.m_inputs[0].m_partial_sigs.empty());
    EXPECT_TRUE(update.m_outputs[0].m_key_paths.empty());

    // The witness output is taken before the previous transaction, so a previous
    // transaction without the spent output matters only when it is all there is.
    CMutableTransaction prev;
    prev.vout.emplace_back(1, WpkhScript(WPKH_KEYS[2]));
    // The previous transaction has a single output, at index 0, so index 7 does not exist in it.
    // The change must come before the two Psbt objects below are built from tx.
    tx.vin[0].prevout.n = 7;
    Psbt both(tx);
    both.m_inputs[0].m_prev_out = CTxOut(5000, WpkhScript(WPKH_KEYS[0]));
    both.m_inputs[0].m_prev_tx = MakeTransactionRef(prev);
    EXPECT_EQ(spkm->FillPartialTransaction(both, 1, false, true, nullptr), TransactionError::OK);
    Psbt beyond(tx);
    beyond.m_inputs[0].m_prev_tx = MakeTransactionRef(prev);
    EXPECT_EQ(spkm->FillPartialTransaction(beyond, 1, true, true, nullptr), TransactionError::MISSING_INPUTS);
    // The requested type is 1 and the input now says 3. The spent output is still missing, so
    // getting SIGHASH_MISMATCH shows that the type is checked before the output is looked up.
    beyond.m_inputs[0].m_sighash = 3;
    EXPECT_EQ(spkm->FillPartialTransaction(beyond, 1, true, true, nullptr), TransactionError::SIGHASH_MISMATCH);
}

TEST_F(DescriptorSpkmTest, NonRangedDescriptorHasOneIndex)
{
    CKey key;
    key.GenerateRandom(true);
    FlatSigningProvider keys;
    std::string error;
    const std::string text = "wpkh(" + EncodeHex(key.DerivePubKey().data(), 33) + ")";
    // The text is assembled by hand without a checksum, so the last argument must be false here;
    // the rendered text in the MWEB test was parsed with true.
    std::shared_ptr<Descriptor> desc = ParseDescriptor(text, keys, error, false);
    ASSERT_TRUE(desc) << error;
    DescriptorScriptPubKeyMan spkm(storage, WalletDescriptor(desc, 0, 0, 0, 0));
    ASSERT_TRUE(spkm.TopUp());
    // The pool size of three has no effect here: without a wildcard every index would give the
    // same script, so only one is derived.
    EXPECT_EQ(spkm.ListScriptPubKeys().size(), 1u);
    EXPECT_FALSE(spkm.UsesHDKeys());
    EXPECT_FALSE(spkm.CanProduceAddresses(KeyPurpose::EXTERNAL));
    BilingualText message;
    DestinationVariant dest;
    // An exhausted or fixed descriptor is reported through the return value and message, unlike a
    // wrong output type, which throws.
    EXPECT_FALSE(spkm.GetNewDestination(OutputType::BECH32, dest, message));
    EXPECT_EQ(message.original, "No addresses available");
    // The same text gives the same id.
    DescriptorScriptPubKeyMan twin(storage, WalletDescriptor(ParseDescriptor(text, keys, error, false), 5, 0, 0, 0));
    // The second constructor argument differs, 5 against 0, and the id is still equal, because it
    // is the hash of the descriptor text alone.
    EXPECT_EQ(twin.ManagerId(), spkm.ManagerId());
    WalletDescriptor other;
    // A default-constructed WalletDescriptor was given no descriptor, and the comparison has to
    // answer false for it.
    EXPECT_FALSE(twin.HoldsSameDescriptor(other));
    EXPECT_TRUE(twin.HoldsSameDescriptor(WalletDescriptor(desc, 0, 0, 0, 0)));
}

} // namespace
