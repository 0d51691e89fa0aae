/*
 * Checks the wallet's record store from its bytes up. A table of hex fixtures gives the key, the
 * value and the writing call of each record type, and the tests use it in both directions. Writes
 * go through WalletBatch into Berkeley DB, SQLite or an in-memory database and are compared as
 * hex; reads go through ReadKeyValue or LoadWallet into a RecordingWallet that notes what it was
 * given. Other tests change one part of a fixture and check the load result. The typed fixture
 * objects and the hex describe the same data and have to change together.
 */
#include <wallet/walletdb.h>

#include <chainparams.h>
#include <hash.h>
#include <key_io.h>
#include <support/tempdir.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/time.h>
#include <wallet/bdb.h>
#include <wallet/memory_database.h>
#include <wallet/sqlite.h>
#include <wallet/storage_test_util.h>
#include <wallet/storage_test_wallet.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <map>
#include <set>

namespace {

using namespace storage_test;

// The fixed values the fixtures were computed from (independently of this code, from
// the stored layouts).
const std::string SECRET_HEX = "1111111111111111111111111111111111111111111111111111111111111111";
// The compressed public key of SECRET_HEX. It has 33 bytes, which is why the byte 21 (hex for 33)
// stands before it wherever it is stored with its length.
const std::string PUBKEY_HEX = "034f355bdcb7cc0af728ef3cceb9615d90684bb5b2ca5f859ab0f0b704075871aa";
// The eight characters after "#" are a checksum over the text before them, so editing the text
// means computing them anew.
const std::string DESCRIPTOR_TEXT = "pkh(034f355bdcb7cc0af728ef3cceb9615d90684bb5b2ca5f859ab0f0b704075871aa)#hr46xyt7";

// With all bytes equal, the value reads the same in either byte order, so it can be recognised in
// a hex dump without reversing it.
uint256 Filled(uint8_t b)
{
    uint256 v;
    std::fill(v.begin(), v.end(), b);
    return v;
}

// The same for 20-byte key ids.
KeyId FilledKeyId(uint8_t b)
{
    uint160 v;
    std::fill(v.begin(), v.end(), b);
    return KeyId(v);
}

// The private key as an object. The overload further down that takes a type name is something
// else: it returns the hex key of a record. The signing context has to exist before a key is used,
// and true marks the public key as compressed.
CKey FixtureKey()
{
    EnsureSigningContext();
    const std::vector<unsigned char> secret = HexToBytes(SECRET_HEX);
    CKey key;
    key.Set(secret.begin(), secret.end(), true);
    return key;
}

CPubKey FixturePubKey()
{
    return CPubKey(HexToBytes(PUBKEY_HEX));
}

// The script that pays to the fixture key's hash. It is 25 bytes long, the 19 in hex that opens
// the "cscript" value.
CScript FixtureScript()
{
    return ScriptForDestination(PKHashFromPubKey(FixturePubKey()));
}

// Stands for an encrypted secret. Its 48 bytes give the length byte 30 in hex, so length and
// secret together take 98 hex digits. The tests below cut "ckey" values at that point.
std::vector<unsigned char> Crypted()
{
    return std::vector<unsigned char>(48, 0xab);
}

// Gives the derivation path twice, as text and as numbers, where 0x80000000 marks a hardened step.
// The time 1600000000 is 5f5e1000 in hex and appears in the record as 00105e5f, lowest byte first.
KeyMetadata FixtureMeta()
{
    KeyMetadata meta(1600000000);
    meta.hdKeypath = "m/0'/0'/5'";
    meta.seed_id = FilledKeyId(0x22);
    const unsigned char fp[4] = {0xaa, 0xbb, 0xcc, 0xdd};
    std::memcpy(meta.origin.fingerprint, fp, 4);
    meta.origin.path = {0x80000000, 0x80000000, 0x80000005};
    meta.has_origin = true;
    return meta;
}

// Uses the same seed id as FixtureMeta, so that key belongs to this chain. The stored order is
// version, external counter, seed id, internal counter, MWEB counter, then a presence byte and the
// scan secret.
HDChainRecord FixtureChain()
{
    HDChainRecord chain;
    chain.external_counter = 7;
    chain.internal_counter = 3;
    chain.mweb_counter = 2;
    chain.seed_id = FilledKeyId(0x22);
    chain.mweb_scan_secret = SecretKey(std::vector<uint8_t>(32, 0x33));
    return chain;
}

// The number of derivation rounds is left at its default of 25000, which is 61a8 in hex and is
// stored as a8610000.
CMasterKey FixtureMasterKey()
{
    CMasterKey mk;
    mk.vchCryptedKey.assign(48, 0xcd);
    mk.vchSalt = HexToBytes("0102030405060708");
    return mk;
}

// Its stored form takes 1 byte for depth, 4 for the fingerprint, 4 for the child number, 32 for
// the chain code and 33 for the key: 74 in all, the 4a that opens the cache values.
CExtendedPubKey FixtureXpub()
{
    CExtendedPubKey xpub;
    xpub.nDepth = 1;
    const unsigned char fp[4] = {1, 2, 3, 4};
    std::memcpy(xpub.vchFingerprint, fp, 4);
    xpub.nChild = 0x80000000;
    xpub.chaincode = Filled(0x44);
    xpub.pubkey = FixturePubKey();
    return xpub;
}

// Has a blinding factor but no spend key, so the record shows both states of an optional field: 00
// for the missing one and 01 before the one that follows. The amount 123456 is stored as a
// variable-length number in the three bytes 86c340.
mw::Coin FixtureCoin()
{
    mw::Coin coin;
    coin.address_index = 5;
    coin.blind = BlindingFactor(std::vector<uint8_t>(32, 0x66));
    coin.amount = 123456;
    coin.output_id = mw::Hash(std::vector<uint8_t>(32, 0x77));
    return coin;
}

// Carries a hash equal to the id in its record key. A different hash is what several load cases
// below are about.
FakeTx FixtureTx()
{
    FakeTx tx;
    tx.hash = Filled(0x99);
    tx.order_pos = 7;
    return tx;
}

// The numbers after the text are all different except for the start of the range, so swapped
// fields would show in the record: time, next index 3, start 0, end 10.
WalletDescriptor FixtureDescriptor()
{
    WalletDescriptor desc;
    desc.ParseStoredDescriptor(DESCRIPTOR_TEXT);
    desc.creation_time = 1600000002;
    desc.next_index = 3;
    desc.range_start = 0;
    desc.range_end = 10;
    return desc;
}

// One stored record as hex, with the call that produces it. The key starts with the length of the
// type name and the name itself, so 05666c616773 is five characters, "flags"; anything that
// identifies the single record follows.
struct Fixture {
    const char* type;
    const char* key;
    const char* value;
    // Writes the record through the typed batch; empty for types nothing writes.
    std::function<bool(WalletBatch&)> write;
};

// Builds the whole table anew on each call. It has 31 rows for 30 types, because
// "walletdescriptorcache" comes once as a parent entry and once as a derived one. "bestblock" and
// "watchs" have no call of their own: they are written along with the block locator and the
// watched script.
std::vector<Fixture> Fixtures()
{
    return {
        {"acentry", "076163656e74727900", "00", {}},
        {"activeexternalspk", "1161637469766565787465726e616c73706b02",
         "8888888888888888888888888888888888888888888888888888888888888888",
         [](WalletBatch& b) { return b.PutActiveSpkMan(OutputType::BECH32, Filled(0x88), false); }},
        {"activeinternalspk", "11616374697665696e7465726e616c73706b03",
         "8888888888888888888888888888888888888888888888888888888888888888",
         [](WalletBatch& b) { return b.PutActiveSpkMan(OutputType::MWEB, Filled(0x88), true); }},
        {"bestblock_nomerkle", "1262657374626c6f636b5f6e6f6d65726b6c65",
         "4436030002a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2"
         "a2a2a2a2a2a2a2a2a2a2a2a2",
         [](WalletBatch& b) { return b.PutBestBlockLocator({Filled(0xa1), Filled(0xa2)}); }},
        {"bestblock", "0962657374626c6f636b", "4436030000", {}},
        {"mweb_coin", "096d7765625f636f696e7777777777777777777777777777777777777777777777777777777777777777",
         "020500016666666666666666666666666666666666666666666666666666666666666666"
         "86c3407777777777777777777777777777777777777777777777777777777777777777000000",
         [](WalletBatch& b) { return b.PutMWEBCoin(FixtureCoin()); }},
        {"ckey", "04636b657921034f355bdcb7cc0af728ef3cceb9615d90684bb5b2ca5f859ab0f0b704075871aa",
         "30abababababababababababababababababababababababababababababababababababababababababababababababab"
         "0afdae468ee29bc272183dddf1d4b9d1603bec965315a3464c01901a22b27ba9",
         [](WalletBatch& b) { return b.PutEncryptedKey(FixturePubKey(), Crypted(), FixtureMeta()); }},
        {"cscript", "07637363726970743161c7bac54b3849b493ddd011b8549345df8baa",
         "1976a914fc7250a211deddc70ee5a2738de5f07817351cef88ac",
         [](WalletBatch& b) { return b.PutCScript(ScriptId(FixtureScript()), FixtureScript()); }},
        {"defaultkey", "0a64656661756c746b6579",
         "21034f355bdcb7cc0af728ef3cceb9615d90684bb5b2ca5f859ab0f0b704075871aa", {}},
        {"destdata", "08646573746461746104616464720475736564", "0170",
         [](WalletBatch& b) { return b.PutDestData("addr", "used", "p"); }},
        {"flags", "05666c616773", "0300000000000000", [](WalletBatch& b) { return b.PutWalletFlags(3); }},
        {"hdchain", "076864636861696e",
         "04000000070000002222222222222222222222222222222222222222030000000200000001"
         "3333333333333333333333333333333333333333333333333333333333333333",
         [](WalletBatch& b) { return b.PutHDChain(FixtureChain()); }},
        {"keymeta", "076b65796d65746121034f355bdcb7cc0af728ef3cceb9615d90684bb5b2ca5f859ab0f0b704075871aa",
         "0e00000000105e5f000000000a6d2f30272f30272f35272222222222222222222222222222222222222222aabbccdd03000000800000"
         "0080050000800100",
         [](WalletBatch& b) { return b.PutKeyMetadata(FixtureMeta(), FixturePubKey(), true); }},
        {"key", "036b657921034f355bdcb7cc0af728ef3cceb9615d90684bb5b2ca5f859ab0f0b704075871aa",
         "d63081d302010104201111111111111111111111111111111111111111111111111111111111111111a0818530818202010130"
         "2c06072a8648ce3d0101022100fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f300604010004"
         "010704210279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798022100ffffffffffffffffffffff"
         "fffffffffebaaedce6af48a03bbfd25e8cd0364141020101a124032200034f355bdcb7cc0af728ef3cceb9615d90684bb5b2ca"
         "5f859ab0f0b704075871aa65d680a1525331dad1c81d39604b0799d3ef57e1ded76f67629e2cff7ba8a14b",
         [](WalletBatch& b) { return b.PutKey(FixturePubKey(), FixtureKey().ExportDer(), FixtureMeta()); }},
        {"mkey", "046d6b657901000000",
         "30cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd08010203"
         "040506070800000000a861000000",
         [](WalletBatch& b) { return b.PutMasterKey(1, FixtureMasterKey()); }},
        {"minversion", "0a6d696e76657273696f6e", "7c220200", [](WalletBatch& b) { return b.PutMinVersion(139900); }},
        {"name", "046e616d650461646472", "056c6162656c", [](WalletBatch& b) { return b.PutName("addr", "label"); }},
        {"wkey", "04776b657921034f355bdcb7cc0af728ef3cceb9615d90684bb5b2ca5f859ab0f0b704075871aa", "00", {}},
        {"orderposnext", "0c6f72646572706f736e657874", "2a00000000000000",
         [](WalletBatch& b) { return b.PutOrderPosNext(42); }},
        {"pool", "04706f6f6c0100000000000000",
         "4436030001105e5f0000000021034f355bdcb7cc0af728ef3cceb9615d90684bb5b2ca5f859ab0f0b704075871aa010000",
         [](WalletBatch& b) {
             // The flags internal, pre-split and MWEB end the value as 01 00 00.
             KeyPoolEntry entry(FixturePubKey(), true, false);
             // Set after construction, because a new entry takes the current time and the stored
             // bytes need a fixed one.
             entry.creation_time = 1600000001;
             return b.PutPoolEntry(1, entry);
         }},
        {"purpose", "07707572706f73650461646472", "0772656365697665",
         [](WalletBatch& b) { return b.PutPurpose("addr", "receive"); }},
        {"settings", "0873657474696e6773", "00", {}},
        {"tx", "0274789999999999999999999999999999999999999999999999999999999999999999",
         "999999999999999999999999999999999999999999999999999999999999999900010000000007000000000000"
         "00",
         [](WalletBatch& b) { return b.PutTransaction(FixtureTx()); }},
        {"version", "0776657273696f6e", "44360300", {}},
        {"walletdescriptor",
         "1077616c6c657464657363726970746f725555555555555555555555555555555555555555555555555555555555555555",
         "50706b6828303334663335356264636237636330616637323865663363636562393631356439303638346262356232636135663835"
         "39616230663062373034303735383731616129236872343678797437"
         "02105e5f0000000003000000000000000a000000",
         [](WalletBatch& b) { return b.PutWalletDescriptor(Filled(0x55), FixtureDescriptor()); }},
        {"walletdescriptorcache",
         "1577616c6c657464657363726970746f726361636865555555555555555555555555555555555555555555555555555555555555555500"
         "000000",
         "4a0101020304800000004444444444444444444444444444444444444444444444444444444444444444034f355bdcb7cc0af728ef3c"
         "ceb9615d90684bb5b2ca5f859ab0f0b704075871aa",
         [](WalletBatch& b) { return b.PutDescriptorParentCacheEntry(FixtureXpub(), Filled(0x55), 0); }},
        {"walletdescriptorcache",
         "1577616c6c657464657363726970746f726361636865555555555555555555555555555555555555555555555555555555555555555500"
         "00000007000000",
         "4a0101020304800000004444444444444444444444444444444444444444444444444444444444444444034f355bdcb7cc0af728ef3c"
         "ceb9615d90684bb5b2ca5f859ab0f0b704075871aa",
         [](WalletBatch& b) { return b.PutDescriptorDerivedCacheEntry(FixtureXpub(), Filled(0x55), 0, 7); }},
        {"walletdescriptorckey",
         "1477616c6c657464657363726970746f72636b6579555555555555555555555555555555555555555555555555555555555555555521"
         "034f355bdcb7cc0af728ef3cceb9615d90684bb5b2ca5f859ab0f0b704075871aa",
         "30abababababababababababababababababababababababababababababababababababababababababababababababab",
         [](WalletBatch& b) { return b.PutEncryptedDescriptorKey(Filled(0x55), FixturePubKey(), Crypted()); }},
        {"walletdescriptorkey",
         "1377616c6c657464657363726970746f726b6579555555555555555555555555555555555555555555555555555555555555555521"
         "034f355bdcb7cc0af728ef3cceb9615d90684bb5b2ca5f859ab0f0b704075871aa",
         "d63081d302010104201111111111111111111111111111111111111111111111111111111111111111a0818530818202010130"
         "2c06072a8648ce3d0101022100fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f300604010004"
         "010704210279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798022100ffffffffffffffffffffff"
         "fffffffffebaaedce6af48a03bbfd25e8cd0364141020101a124032200034f355bdcb7cc0af728ef3cceb9615d90684bb5b2ca"
         "5f859ab0f0b704075871aa65d680a1525331dad1c81d39604b0799d3ef57e1ded76f67629e2cff7ba8a14b",
         [](WalletBatch& b) { return b.PutDescriptorKey(Filled(0x55), FixturePubKey(), FixtureKey().ExportDer()); }},
        {"watchmeta", "0977617463686d6574611976a914fc7250a211deddc70ee5a2738de5f07817351cef88ac",
         "0e00000000105e5f000000000a6d2f30272f30272f35272222222222222222222222222222222222222222aabbccdd03000000800000"
         "0080050000800100",
         [](WalletBatch& b) { return b.PutWatchedScript(FixtureScript(), FixtureMeta()); }},
        {"watchs", "067761746368731976a914fc7250a211deddc70ee5a2738de5f07817351cef88ac", "31", {}},
    };
}

// Gives each test a temporary directory of its own and the global state that keys and addresses
// depend on. The test framework makes a new object of this class for every test, so no files are
// shared.
class WalletDbTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Chain parameters and the signing context are global and have to be set before the first
        // fixture is built.
        SelectChainParams("main");
        EnsureSigningContext();
    }
    TempDir m_dir;
};

// Every record type writes exactly the bytes of its layout, in both backends.
TEST_F(WalletDbTest, RecordsHaveTheirStoredLayout)
{
    std::set<std::string> types;
    for (const Fixture& f : Fixtures()) types.insert(f.type);
    // Two of the 31 rows share a type.
    EXPECT_EQ(types.size(), 30u);
    // Ties the table to the list of record types: a type added on one side but not on the other
    // fails here.
    EXPECT_EQ(std::set<std::string>(DBKeys::AllRecordTypes().begin(), DBKeys::AllRecordTypes().end()), types);

    for (bool sqlite : {false, true}) {
        const fs::path path = m_dir.path() / (sqlite ? "sqlite" : "bdb");
        DbOpenOptions options;
        if (sqlite) options.required_format = DbFormat::SQLITE;
        DbOpenStatus status;
        BilingualText error;
        auto db = OpenWalletDatabase(path, options, status, error);
        ASSERT_TRUE(db) << error.original;
        for (const Fixture& f : Fixtures()) {
            // Rows without a call are for reading only.
            if (!f.write) continue;
            {
                // The batch is closed before the records are dumped.
                WalletBatch batch(*db);
                ASSERT_TRUE(f.write(batch)) << f.type;
            }
            std::map<std::string, std::string> records = DumpRecords(*db);
            // Looks for this one record and does not count them all, since a write may bring
            // companions, such as the metadata of a key.
            ASSERT_EQ(records.count(f.key), 1u) << f.type << (sqlite ? " sqlite" : " bdb");
            EXPECT_EQ(records[f.key], f.value) << f.type << (sqlite ? " sqlite" : " bdb");
            // Each record type starts from an empty file: companion records and
            // overwrite rules must not meet the previous type's records.
            auto eraser = db->NewBatch();
            // The keys are the raw ones from the dump, so companion records are removed in the
            // same way.
            for (const auto& [key_hex, value_hex] : records) ASSERT_TRUE(eraser->EraseKey(StreamOfHex(key_hex)));
        }
    }
}

// The record reader takes every fixture apart again.
TEST_F(WalletDbTest, ReaderDecodesEveryRecordType)
{
    // Master keys, encrypted keys and the refused "wkey" are read apart below: an
    // encrypted key cannot sit beside a plain one.
    const std::set<std::string> apart{"mkey", "ckey", "wkey"};
    // One wallet and one scan state serve all rows, so the counters checked below are totals over
    // the table.
    RecordingWallet wallet;
    CWalletScanState state;
    for (const Fixture& f : Fixtures()) {
        if (apart.count(f.type)) continue;
        CDataStream key = StreamOfHex(f.key);
        CDataStream value = StreamOfHex(f.value);
        std::string type;
        std::string error;
        // The record reader is called with the wallet lock held; this loop takes and frees it
        // around each record.
        wallet.LockWallet();
        const bool ok = ReadKeyValue(wallet, key, value, state, type, error);
        wallet.UnlockWallet();
        // The type is reported in addition to the result, so the caller can tell which kind of
        // record it was.
        EXPECT_EQ(type, f.type);
        EXPECT_TRUE(ok) << f.type << ": " << error;
    }
    // The legacy manager is reached through a pointer that can be null, so the test stops here if
    // no record has brought it into being.
    ASSERT_TRUE(wallet.legacy);
    const RecordingLegacy& legacy = *wallet.legacy;
    const KeyId id = FixturePubKey().ComputeKeyId();

    EXPECT_EQ(state.m_active_external_spks.at(OutputType::BECH32), Filled(0x88));
    EXPECT_EQ(state.m_active_internal_spks.at(OutputType::MWEB), Filled(0x88));
    ASSERT_EQ(wallet.coins.size(), 1u);
    EXPECT_EQ(wallet.coins[0].amount, 123456);
    EXPECT_EQ(wallet.coins[0].address_index, 5u);
    // The two optional fields of the coin are checked in both states, one set and one not.
    EXPECT_TRUE(wallet.coins[0].blind.has_value());
    EXPECT_FALSE(wallet.coins[0].spend_key.has_value());
    EXPECT_EQ(legacy.keys.count(id), 1u);
    EXPECT_EQ(legacy.keys.at(id), FixtureKey());
    ASSERT_EQ(legacy.cscripts.size(), 1u);
    EXPECT_EQ(legacy.cscripts[0], FixtureScript());
    EXPECT_EQ(wallet.dest_data.size(), 1u);
    EXPECT_EQ(wallet.flags, 3u);
    ASSERT_EQ(legacy.hd_chains.size(), 1u);
    EXPECT_EQ(legacy.hd_chains[0].external_counter, 7u);
    EXPECT_EQ(legacy.hd_chains[0].internal_counter, 3u);
    EXPECT_EQ(legacy.hd_chains[0].mweb_counter, 2u);
    ASSERT_TRUE(legacy.hd_chains[0].mweb_scan_secret.has_value());
    EXPECT_EQ(legacy.key_meta.at(id).hdKeypath, "m/0'/0'/5'");
    EXPECT_EQ(legacy.key_meta.at(id).origin.path.size(), 3u);
    // The text "addr" is not a valid address. It decodes to the empty destination, and the label
    // and the purpose end up under that.
    EXPECT_EQ(wallet.labels.at(DestinationVariant{CNoDestination{}}), "label");
    EXPECT_EQ(wallet.purposes.at(DestinationVariant{CNoDestination{}}), "receive");
    EXPECT_EQ(wallet.order_pos_next, 42);
    ASSERT_EQ(legacy.pool.count(1), 1u);
    EXPECT_TRUE(legacy.pool.at(1).internal);
    EXPECT_EQ(legacy.pool.at(1).vchPubKey, FixturePubKey());
    EXPECT_EQ(legacy.pool.at(1).creation_time, 1600000001);
    ASSERT_EQ(wallet.txs.count(Filled(0x99)), 1u);
    EXPECT_EQ(wallet.txs.at(Filled(0x99)).order_pos, 7);
    ASSERT_EQ(wallet.descriptors.count(Filled(0x55)), 1u);
    // Rendering the parsed descriptor gives back the stored text, checksum included.
    EXPECT_EQ(wallet.descriptors.at(Filled(0x55)).descriptor->Render(), DESCRIPTOR_TEXT);
    EXPECT_EQ(wallet.descriptors.at(Filled(0x55)).range_end, 10);
    const DescriptorKeyCache& cache = state.m_descriptor_caches.at(Filled(0x55));
    CExtendedPubKey found;
    EXPECT_TRUE(cache.FindParentXpub(0, found));
    EXPECT_EQ(found, FixtureXpub());
    EXPECT_TRUE(cache.FindDerivedXpub(0, 7, found));
    // Descriptor keys are collected in the scan state under the pair of descriptor and key id. The
    // state can hold a plain and an encrypted one for the same pair, as this table makes it do.
    EXPECT_EQ(state.m_descriptor_keys.at({Filled(0x55), id}), FixtureKey());
    EXPECT_EQ(state.m_descriptor_crypt_keys.at({Filled(0x55), id}).second, Crypted());
    ASSERT_EQ(legacy.watch_only.size(), 1u);
    EXPECT_EQ(legacy.script_meta.count(ScriptId(FixtureScript())), 1u);
    // Comes from the encrypted descriptor key; the other encrypted records are left out of this
    // pass.
    EXPECT_TRUE(state.m_encrypted);
    // The "key" and "walletdescriptorkey" rows.
    EXPECT_EQ(state.m_plain_keys, 2u);
    EXPECT_EQ(state.m_encrypted_keys, 1u);
    EXPECT_EQ(state.m_watch_keys, 1u);
    // One for the key ("keymeta") and one for the script ("watchmeta").
    EXPECT_EQ(state.m_key_meta, 2u);
    // Types that nothing writes any more, such as "acentry" and "settings", are still known and so
    // are not counted here.
    EXPECT_EQ(state.m_unknown_records, 0u);
    // The key's metadata names a seed: the pass collected its chain.
    EXPECT_EQ(state.m_hd_chains.at(FilledKeyId(0x22)).external_counter, 5u);

    // A second wallet for the rows left out above, so that it holds no plain key when the
    // encrypted one arrives.
    RecordingWallet encrypted;
    for (const Fixture& f : Fixtures()) {
        const std::string t = f.type;
        if (!apart.count(t)) continue;
        CDataStream key = StreamOfHex(f.key);
        CDataStream value = StreamOfHex(f.value);
        std::string type, error;
        const bool ok = ReadKeyValueLocked(encrypted, key, value, type, error);
        if (t == "mkey") {
            EXPECT_TRUE(ok) << error;
            EXPECT_EQ(encrypted.master_keys.at(1).vchSalt, HexToBytes("0102030405060708"));
            EXPECT_EQ(encrypted.master_keys.at(1).nDeriveIterations, 25000u);
        } else if (t == "ckey") {
            EXPECT_TRUE(ok) << error;
            EXPECT_EQ(encrypted.legacy->crypted_keys.at(id).second, Crypted());
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, "Found unsupported 'wkey' record, try loading with version 0.18");
        }
    }
}

// ---- Typed batch operations

using wallet_test::MemoryDatabase;

// Finds the stored key of a type by name. Where a type has two rows the first one is returned, so
// "walletdescriptorcache" gives the parent entry. The name has to be in the table.
std::string FixtureKey(const char* type)
{
    for (const Fixture& f : Fixtures()) {
        if (std::string(f.type) == type) return f.key;
    }
    return "";
}

// The value that belongs to FixtureKey of the same type, again from the first row.
std::string FixtureValue(const char* type)
{
    for (const Fixture& f : Fixtures()) {
        if (std::string(f.type) == type) return f.value;
    }
    return "";
}

// Each block has its own in-memory database and shows which records a write brings along, which
// ones it replaces, and when it refuses to overwrite.
TEST_F(WalletDbTest, CompanionRecordsAndOverwriteRules)
{
    const CPubKey pubkey = FixturePubKey();
    const std::string keymeta = FixtureKey("keymeta");
    const std::string key = FixtureKey("key");
    const std::string ckey = FixtureKey("ckey");

    // A key whose metadata exists already is not written.
    {
        MemoryDatabase db;
        // Only the metadata is present. PutKey does not overwrite it and gives up there, so the
        // key record is never written.
        db.Put(keymeta, FixtureValue("keymeta"));
        WalletBatch batch(db);
        EXPECT_FALSE(batch.PutKey(pubkey, FixtureKey().ExportDer(), FixtureMeta()));
        EXPECT_FALSE(db.Has(key));
    }
    // Encrypting replaces the plain record by the encrypted one.
    {
        MemoryDatabase db;
        WalletBatch batch(db);
        ASSERT_TRUE(batch.PutKey(pubkey, FixtureKey().ExportDer(), FixtureMeta()));
        // The metadata from the call before is no obstacle here: unlike PutKey, the encrypted
        // write may replace it.
        ASSERT_TRUE(batch.PutEncryptedKey(pubkey, Crypted(), FixtureMeta()));
        EXPECT_TRUE(db.Has(keymeta));
        EXPECT_EQ(db.Get(ckey), FixtureValue("ckey"));
        // The erasure of the plain record is part of the same call, so plain and encrypted key do
        // not stay side by side.
        EXPECT_FALSE(db.Has(key));
    }
    // An old record of the same secret without checksum gets its checksum.
    {
        MemoryDatabase db;
        // The layout without a checksum: the length byte 30 and the 48 bytes, with nothing after
        // them.
        db.Put(ckey, "30" + EncodeHex(Crypted().data(), 48));
        WalletBatch batch(db);
        ASSERT_TRUE(batch.PutEncryptedKey(pubkey, Crypted(), FixtureMeta()));
        EXPECT_EQ(db.Get(ckey), FixtureValue("ckey"));
    }
    // ...but another secret is not given the checksum of the new one.
    {
        MemoryDatabase db;
        // A secret of the same length, 48 bytes of ee, so that only its content tells it from the
        // new one.
        const std::string other = "30" + std::string(96, 'e');
        db.Put(ckey, other);
        WalletBatch batch(db);
        EXPECT_FALSE(batch.PutEncryptedKey(pubkey, Crypted(), FixtureMeta()));
        // A refused write leaves the old record as it was.
        EXPECT_EQ(db.Get(ckey), other);
    }
    // Writes without overwrite.
    {
        MemoryDatabase db;
        WalletBatch batch(db);
        ASSERT_TRUE(batch.PutCScript(ScriptId(FixtureScript()), FixtureScript()));
        // The same script again, and still refused: the rule looks at the key, not at whether the
        // value would change.
        EXPECT_FALSE(batch.PutCScript(ScriptId(FixtureScript()), FixtureScript()));
        ASSERT_TRUE(batch.PutDescriptorKey(Filled(0x55), pubkey, FixtureKey().ExportDer()));
        EXPECT_FALSE(batch.PutDescriptorKey(Filled(0x55), pubkey, FixtureKey().ExportDer()));
        ASSERT_TRUE(batch.PutEncryptedDescriptorKey(Filled(0x55), pubkey, Crypted()));
        EXPECT_FALSE(db.Has(FixtureKey("walletdescriptorkey"))) << "the plain descriptor key is erased";
        EXPECT_FALSE(batch.PutEncryptedDescriptorKey(Filled(0x55), pubkey, Crypted()));
    }
    // Watched scripts: erasing what is not there succeeds and counts two updates.
    {
        MemoryDatabase db;
        WalletBatch batch(db);
        EXPECT_TRUE(batch.DeleteWatchedScript(FixtureScript()));
        // One for the metadata and one for the script record. An erase counts as an update even
        // when there was nothing to erase.
        EXPECT_EQ(db.m_update_count, 2u);
        ASSERT_TRUE(batch.PutWatchedScript(FixtureScript(), FixtureMeta()));
        // The value is the character "1", not the number 1.
        EXPECT_EQ(db.Get(FixtureKey("watchs")), "31");
        // Two more for the two records of the write.
        EXPECT_EQ(db.m_update_count, 4u);
    }
}

// The locator can sit in two records. Reading tries "bestblock" first and goes on to
// "bestblock_nomerkle" when the first one is empty.
TEST_F(WalletDbTest, BestBlockLocator)
{
    MemoryDatabase db;
    WalletBatch batch(db);
    std::vector<uint256> locator;
    // With neither record present the read fails.
    EXPECT_FALSE(batch.GetBestBlockLocator(locator));
    ASSERT_TRUE(batch.PutBestBlockLocator({Filled(0xa1), Filled(0xa2)}));
    EXPECT_EQ(db.Get(FixtureKey("bestblock")), FixtureValue("bestblock")) << "always written empty";
    ASSERT_TRUE(batch.GetBestBlockLocator(locator));
    EXPECT_EQ(locator, (std::vector<uint256>{Filled(0xa1), Filled(0xa2)}));
    // A filled "bestblock" of an older wallet wins.
    db.Put(FixtureKey("bestblock"), "4436030001" + std::string(64, 'b'));
    // The value put just before is a client version, a count of 1 and one hash, so the list
    // returned has one entry although "bestblock_nomerkle" still holds two.
    ASSERT_TRUE(batch.GetBestBlockLocator(locator));
    EXPECT_EQ(locator, (std::vector<uint256>{Filled(0xbb)}));
}

// The batch counts successful updates on the database object and flushes when the count reaches a
// multiple of 1000.
TEST_F(WalletDbTest, EveryThousandthUpdateFlushes)
{
    MemoryDatabase db;
    WalletBatch batch(db);
    // Each round makes exactly one update, by turns a plain write, an erase and a keyed write, so
    // the loop ends at 999, one short of a flush.
    for (int i = 0; i < 999; ++i) {
        if (i % 3 == 0) {
            ASSERT_TRUE(batch.PutOrderPosNext(i));
        } else if (i % 3 == 1) {
            // No such pool entry was ever written; the erase succeeds and counts all the same.
            ASSERT_TRUE(batch.DeletePoolEntry(i));
        } else {
            ASSERT_TRUE(batch.PutName("a" + std::to_string(i), "x"));
        }
        KeyPoolEntry entry;
        batch.GetPoolEntry(i, entry); // reads do not count
    }
    EXPECT_EQ(db.batch_flushes, 0);
    // Number 1000, and so the first flush.
    ASSERT_TRUE(batch.PutOrderPosNext(1000));
    EXPECT_EQ(db.batch_flushes, 1);
    ASSERT_TRUE(batch.PutOrderPosNext(1001));
    // Number 1001 must not flush again.
    EXPECT_EQ(db.batch_flushes, 1);
    // A failed write counts nothing.
    ASSERT_TRUE(batch.PutCScript(ScriptId(FixtureScript()), FixtureScript()));
    // The count is read after the first script write, so the refused second one can be seen to
    // leave it alone.
    const unsigned int count = db.m_update_count;
    EXPECT_FALSE(batch.PutCScript(ScriptId(FixtureScript()), FixtureScript()));
    EXPECT_EQ(db.m_update_count, count);
}

// ---- Loading

struct LoadCase {
    // Printed when a check fails, to tell the cases apart.
    const char* name;
    // Raw key and value pairs in hex, put into the database without going through the typed batch,
    // so damaged records are possible.
    std::vector<std::pair<std::string, std::string>> records;
    WalletLoadResult expected;
    // A piece of text that has to occur in the wallet's log, or null where the log is not checked.
    const char* logged;
};

// The key of a transaction record: length 2, the characters "tx", then the 32 bytes of the id.
std::string TxKey(uint8_t id_byte)
{
    return "0274" "78" + EncodeHex(Filled(id_byte).begin(), 32);
}

// A FakeTx value: hash, MWEB flag, canonical flag, time flag, order position.
std::string TxValue(uint8_t hash_byte, bool mweb, bool canonical, uint32_t time_flag, int64_t order_pos)
{
    // The id in the key and the hash in the value are chosen separately, so a test can store a
    // transaction under a wrong id. The casts make each flag one byte.
    CDataStream s = MakeRecordStream();
    s << Filled(hash_byte) << uint8_t(mweb) << uint8_t(canonical) << time_flag << order_pos;
    return HexOf(s);
}

// A text in its stored form, with the length in front. Serves for type names as well as for
// values.
std::string Str(const std::string& text)
{
    CDataStream s = MakeRecordStream();
    s << text;
    return HexOf(s);
}

// Loads a small hand-made database for each case and checks the result together with the message.
// Keys and links between managers and descriptors that cannot be trusted give CORRUPT; most other
// unreadable records give the milder DAMAGED_RECORDS.
TEST_F(WalletDbTest, LoadResults)
{
    const std::string minversion = FixtureKey("minversion");
    const std::string ckey = FixtureKey("ckey");
    // The first 98 digits are the length byte and the 48 bytes of the secret. The 32 bytes after
    // them, where the checksum belongs, are replaced by zeros.
    const std::string bad_checksum = FixtureValue("ckey").substr(0, 98) + std::string(64, '0');
    const std::string desc_key = FixtureKey("walletdescriptor");
    const std::string active = FixtureKey("activeexternalspk");
    // The id of the descriptor in the "walletdescriptor" row, as a value. In the cases here that
    // use it, no such descriptor is stored.
    const std::string manager = "5555555555555555555555555555555555555555555555555555555555555555";
    const std::string flags = FixtureKey("flags");

    // Some of the numbers, lowest byte first: 51340300 is 210001, one above the newest accepted
    // version 210000. The flags value 0000000008000000 is bit 35, which lies in the upper half,
    // where unknown flags are refused. Output type 7 is beyond the last one, 3. In the cases with
    // a foreign transaction id the key says 01 and the hash says 02; such a record is accepted in
    // the one case where it has MWEB information and no rival.
    const LoadCase cases[] = {
        {"too new", {{minversion, "51340300"}, {FixtureKey("name"), FixtureValue("name")}}, WalletLoadResult::TOO_NEW,
         nullptr},
        {"newest known", {{minversion, "50340300"}}, WalletLoadResult::OK, "Wallet File Version = 210000"},
        {"no versions", {{FixtureKey("name"), FixtureValue("name")}}, WalletLoadResult::OK,
         "Wallet File Version = 210500"},
        {"bad ckey checksum", {{ckey, bad_checksum}, {FixtureKey("name"), FixtureValue("name")}},
         WalletLoadResult::CORRUPT, "Error reading wallet database: Crypted key corrupt"},
        {"bad key", {{FixtureKey("key"), "00"}}, WalletLoadResult::CORRUPT, nullptr},
        {"damaged tx", {{TxKey(0x99), "99"}}, WalletLoadResult::DAMAGED_RECORDS, "CDataStream::read(): end of data"},
        {"unknown flags", {{flags, "0000000008000000"}}, WalletLoadResult::TOO_NEW,
         "Error reading wallet database: Unknown non-tolerable wallet flags found"},
        {"wkey", {{FixtureKey("wkey"), "00"}}, WalletLoadResult::DAMAGED_RECORDS, "Found unsupported 'wkey' record"},
        {"unknown type", {{Str("nosuchtype"), "00"}}, WalletLoadResult::OK, "Unknown wallet records: 1"},
        {"active manager without descriptor", {{active, manager}}, WalletLoadResult::CORRUPT,
         "Error: active ScriptPubKeyMan"},
        {"cache without descriptor", {{FixtureKey("walletdescriptorcache"), FixtureValue("walletdescriptorcache")}},
         WalletLoadResult::CORRUPT, "Error: descriptor cache for unknown descriptor"},
        {"descriptor key without descriptor",
         {{FixtureKey("walletdescriptorkey"), FixtureValue("walletdescriptorkey")}}, WalletLoadResult::CORRUPT,
         "Error: descriptor key for unknown descriptor"},
        {"bad descriptor text", {{desc_key, Str("pkh(nonsense)#aaaaaaaa") + std::string(40, '0')}},
         WalletLoadResult::DAMAGED_RECORDS, "Invalid descriptor: "},
        {"short cache entry", {{desc_key, FixtureValue("walletdescriptor")},
                               {FixtureKey("walletdescriptorcache"), "0301020304"}},
         WalletLoadResult::DAMAGED_RECORDS, "descriptor cache entry of 3 bytes"},
        {"bad output type", {{"11616374697665657874" "65726e616c73706b07", manager}}, WalletLoadResult::DAMAGED_RECORDS,
         "unknown output type 7"},
        {"two records of one transaction",
         {{TxKey(0x01), TxValue(0x02, true, true, 0, 1)}, {TxKey(0x02), TxValue(0x02, false, true, 0, 2)}},
         WalletLoadResult::DAMAGED_RECORDS, "duplicate transaction"},
        {"re-keyed old record", {{TxKey(0x01), TxValue(0x02, true, true, 31500, 1)}}, WalletLoadResult::OK,
         "to rewrite is not loaded"},
        {"other id without MWEB information", {{TxKey(0x01), TxValue(0x02, false, true, 0, 1)}},
         WalletLoadResult::DAMAGED_RECORDS, nullptr},
    };
    for (const LoadCase& c : cases) {
        // Database and wallet are new for each case, so nothing carries over.
        MemoryDatabase db;
        for (const auto& [k, v] : c.records) db.Put(k, v);
        RecordingWallet wallet;
        WalletBatch batch(db);
        EXPECT_EQ(batch.LoadWallet(wallet), c.expected) << c.name;
        if (c.logged) {
            EXPECT_TRUE(wallet.Logged(c.logged)) << c.name;
        }
        // Every lock taken while loading has been released again, on the failing paths too.
        EXPECT_EQ(wallet.lock_depth, 0) << c.name;
    }
}

TEST_F(WalletDbTest, LoadGoesOnAfterAFailedRecord)
{
    // A wrong checksum makes the wallet corrupt, but every other record is still read and
    // the active managers are still set.
    MemoryDatabase db;
    db.Put(FixtureKey("ckey"), FixtureValue("ckey").substr(0, 98) + std::string(64, '0'));
    db.Put(FixtureKey("walletdescriptor"), FixtureValue("walletdescriptor"));
    // Names the descriptor stored one line above, so this manager can be made active even though
    // the load as a whole fails.
    db.Put(FixtureKey("activeexternalspk"), "5555555555555555555555555555555555555555555555555555555555555555");
    db.Put(FixtureKey("name"), FixtureValue("name"));
    db.Put(FixtureKey("orderposnext"), FixtureValue("orderposnext"));
    RecordingWallet wallet;
    WalletBatch batch(db);
    EXPECT_EQ(batch.LoadWallet(wallet), WalletLoadResult::CORRUPT);
    EXPECT_EQ(wallet.labels.size(), 1u);
    // 42 is the value of the fixture. It shows that records of other types were still read after
    // the bad one.
    EXPECT_EQ(wallet.order_pos_next, 42);
    ASSERT_EQ(wallet.activated.size(), 1u);
    // The second element is the output type, which came from the last byte of the record's key,
    // 02.
    EXPECT_EQ(std::get<1>(wallet.activated[0]), OutputType::BECH32);
    EXPECT_EQ(wallet.origin_upgrades, 0) << "no upgrade after a damaged load";
}

// The loader sets "-rescan" for the whole process: each case loads in a child process,
// whose exit status is the option as the load left it. The child first drops what an
// earlier load in the same test program left set.
TEST_F(WalletDbTest, DamagedTransactionAsksForARescan)
{
    // Runs in the child process and reports through its exit status: 0 or 1 is the value of the
    // option after the load, while 10, 11 and 12 mean that a step on the way did not go as
    // expected.
    const auto load_damaged = [](const char* rescan_before) {
        g_options.ClearForcedOption("-rescan");
        // _exit ends the child at once, without the exit handlers and static destructors it has
        // inherited from the test program.
        if (g_options.IsOptionSet("-rescan")) _exit(10);
        // Takes the place of a choice made by the user before the load.
        if (rescan_before != nullptr) g_options.ForceOption("-rescan", rescan_before);
        MemoryDatabase db;
        // A single byte, far too short for a transaction.
        db.Put(TxKey(0x99), "99");
        db.Put(FixtureKey("name"), FixtureValue("name"));
        RecordingWallet wallet;
        WalletBatch batch(db);
        if (batch.LoadWallet(wallet) != WalletLoadResult::DAMAGED_RECORDS) _exit(11);
        // The option has to be set in both cases, by the load or beforehand. This tells "set to
        // false" apart from "not set".
        if (!g_options.IsOptionSet("-rescan")) _exit(12);
        _exit(g_options.GetBoolOption("-rescan", false) ? 1 : 0);
    };
    // Unset: the damaged transaction asks for a rescan.
    EXPECT_EXIT(load_damaged(nullptr), ::testing::ExitedWithCode(1), "");
    // Set by the user: the user's choice stands.
    EXPECT_EXIT(load_damaged("0"), ::testing::ExitedWithCode(0), "");
    // A damaged record of another type asks for nothing.
    EXPECT_EXIT(
        {
            g_options.ClearForcedOption("-rescan");
            MemoryDatabase db;
            db.Put(FixtureKey("name"), FixtureValue("name").substr(0, 2));
            RecordingWallet wallet;
            WalletBatch batch(db);
            if (batch.LoadWallet(wallet) != WalletLoadResult::DAMAGED_RECORDS) _exit(11);
            _exit(g_options.IsOptionSet("-rescan") ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A load without errors also brings old records up to date. The first wallet is plain and is
// upgraded in place; the second is encrypted and has to be rewritten before that.
TEST_F(WalletDbTest, CleanLoadUpgradesAndRewrites)
{
    MemoryDatabase db;
    db.Put(FixtureKey("version"), "409c0000"); // 40000
    db.Put(FixtureKey("key"), FixtureValue("key"));
    // The time flag 31600 marks an old record that goes on after the order position. The 07 added
    // here is the flag it has after the upgrade, and the order position -1 means that none was
    // given.
    db.Put(TxKey(0x05), TxValue(0x05, false, true, 31600, -1) + "07" "00" "00");
    RecordingWallet wallet;
    {
        // The batch ends before the version record is looked at.
        WalletBatch batch(db);
        EXPECT_EQ(batch.LoadWallet(wallet), WalletLoadResult::OK);
    }
    // 44360300 is 210500, the version that the fixtures carry as well.
    EXPECT_EQ(db.Get(FixtureKey("version")), "44360300") << "raised to this version";
    EXPECT_EQ(wallet.renumbered, 1) << "an order position of -1 asks for renumbering";
    EXPECT_EQ(wallet.origin_upgrades, 1);
    EXPECT_EQ(wallet.keychain_loads, 1);
    // The upgraded transaction is written back, so that its record no longer has the old flag.
    ASSERT_EQ(wallet.rewritten.size(), 1u);
    EXPECT_EQ(wallet.txs.at(Filled(0x05)).time_flag, 7u) << "the old time flag is upgraded";
    EXPECT_TRUE(wallet.Logged("LoadWallet() upgrading tx ver=31600 7 "));
    // One key without metadata: the first key time becomes unknown.
    EXPECT_EQ(wallet.legacy->first_key_time, 1);

    // An encrypted wallet last opened by version 40000 must be rewritten first.
    MemoryDatabase encrypted;
    encrypted.Put(FixtureKey("version"), "409c0000");
    encrypted.Put(FixtureKey("ckey"), FixtureValue("ckey"));
    RecordingWallet wallet2;
    WalletBatch batch2(encrypted);
    EXPECT_EQ(batch2.LoadWallet(wallet2), WalletLoadResult::NEEDS_REWRITE);
    // The version stays at 40000, so a further load before the rewrite would ask for it again.
    EXPECT_EQ(encrypted.Get(FixtureKey("version")), "409c0000");
}

// Three failures that happen once the records have been read: in the descriptor cache, in the
// upgrade steps and in the renumbering of transactions.
TEST_F(WalletDbTest, ErrorsAfterThePassGiveCorrupt)
{
    {
        MemoryDatabase db;
        db.Put(FixtureKey("walletdescriptor"), FixtureValue("walletdescriptor"));
        RecordingWallet wallet;
        // The recording wallet throws while the descriptor is expanded from its cache. The
        // exception must not leave LoadWallet.
        wallet.throw_in_cache = true;
        WalletBatch batch(db);
        EXPECT_EQ(batch.LoadWallet(wallet), WalletLoadResult::CORRUPT);
        EXPECT_TRUE(wallet.Logged("Unable to expand wallet descriptor from cache"));
    }
    {
        MemoryDatabase db;
        db.Put(FixtureKey("name"), FixtureValue("name"));
        RecordingWallet wallet;
        // The record itself is fine here; the exception comes from the upgrade that follows a good
        // pass.
        wallet.throw_in_upgrade = true;
        WalletBatch batch(db);
        EXPECT_EQ(batch.LoadWallet(wallet), WalletLoadResult::CORRUPT);
    }
    {
        MemoryDatabase db;
        // The order position -1 is what makes the loader renumber.
        db.Put(TxKey(0x05), TxValue(0x05, false, true, 0, -1));
        RecordingWallet wallet;
        wallet.renumber_result = WalletLoadResult::LOAD_FAILED;
        WalletBatch batch(db);
        // The result of the renumbering is passed on as it is and is not turned into CORRUPT.
        EXPECT_EQ(batch.LoadWallet(wallet), WalletLoadResult::LOAD_FAILED);
    }
}

// Keys derived from an earlier seed need their chain as well, and it can be worked out from their
// metadata alone.
TEST_F(WalletDbTest, InactiveHDChains)
{
    // Metadata of a seed other than the active chain's: that chain is kept as inactive.
    MemoryDatabase db;
    db.Put(FixtureKey("hdchain"), FixtureValue("hdchain")); // seed 0x22..
    KeyMetadata meta = FixtureMeta();
    // One more than the seed id of the active chain, so the key cannot belong to that one.
    meta.seed_id = FilledKeyId(0x23);
    // Without key origin data the path is taken from the text set on the next line.
    meta.has_origin = false;
    // The second step 1' stands for the internal chain and the last one is the key's index, so the
    // chain found has an internal counter of 9.
    meta.hdKeypath = "m/0'/1'/9'";
    CDataStream value = MakeRecordStream();
    value << meta;
    db.Put(FixtureKey("keymeta"), HexOf(value));
    RecordingWallet wallet;
    WalletBatch batch(db);
    EXPECT_EQ(batch.LoadWallet(wallet), WalletLoadResult::OK);
    ASSERT_EQ(wallet.legacy->inactive_chains.size(), 1u);
    const HDChainRecord& chain = wallet.legacy->inactive_chains[0];
    EXPECT_EQ(chain.seed_id, FilledKeyId(0x23));
    EXPECT_EQ(chain.internal_counter, 9u);
    // Version 2 is the first layout that has an internal counter, and an internal key needs one.
    EXPECT_EQ(chain.version, 2);
}

// Reads one metadata record for each case and checks the chain that is derived from its path, or
// the reason why the path is refused.
TEST_F(WalletDbTest, HDChainsFromKeyMetadata)
{
    // The input is a path as text, optionally as origin numbers, and optionally an MWEB index; the
    // output is three counters and a version, or an error. The text "x" with origin numbers shows
    // that the numbers win when they are present. "s" stands for the seed itself and leaves the
    // counters at 0. An MWEB index of 7 raises the version to 4.
    struct Case {
        const char* path;
        bool has_origin;
        std::vector<uint32_t> origin;
        std::optional<uint32_t> mweb_index;
        // Part of the expected message, or null when the record has to be accepted. The figures
        // after it are then not looked at.
        const char* error;
        uint32_t external, internal, mweb;
        int version;
    };
    const Case cases[] = {
        {"m/0'/0'/5'", false, {}, std::nullopt, nullptr, 5, 0, 0, 1},
        {"x", true, {0x80000000, 0x80000064, 0x80000007}, std::nullopt, nullptr, 7, 0, 0, 1},
        {"x/7", false, {}, 7u, nullptr, 0, 0, 7, 4},
        {"s", false, {}, std::nullopt, nullptr, 0, 0, 0, 1},
        {"not a path", false, {}, std::nullopt, "keymeta with invalid HD keypath", 0, 0, 0, 0},
        {"m/0'/0'", false, {}, std::nullopt, "keymeta found with unexpected path", 0, 0, 0, 0},
        {"m/1'/0'/1'", false, {}, std::nullopt,
         "Unexpected path index of 0x80000001 (expected 0x80000000) for the element at index 0", 0, 0, 0, 0},
        {"m/0'/2'/1'", false, {}, std::nullopt,
         "Unexpected path index of 0x80000002 (expected 0x80000000 or 0x80000001) for the element at index 1", 0, 0,
         0, 0},
        {"m/0'/0'/1", false, {}, std::nullopt,
         "Unexpected path index of 0x00000001 (expected to be greater than or equal to 0x80000000)", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        KeyMetadata meta(1);
        meta.hdKeypath = c.path;
        meta.seed_id = FilledKeyId(0x31);
        meta.has_origin = c.has_origin;
        meta.origin.path = c.origin;
        meta.mweb_index = c.mweb_index;
        CDataStream key = StreamOfHex(FixtureKey("keymeta"));
        // The value is produced by the serializer; the key of the fixture is good enough because
        // the chain comes from the value.
        CDataStream value = MakeRecordStream();
        value << meta;
        RecordingWallet wallet;
        CWalletScanState state;
        std::string type, error;
        const bool ok = ReadKeyValue(wallet, key, value, state, type, error);
        if (c.error) {
            EXPECT_FALSE(ok) << c.path;
            EXPECT_NE(error.find(c.error), std::string::npos) << c.path << ": " << error;
            // A refused path leaves no chain to compare.
            continue;
        }
        ASSERT_TRUE(ok) << c.path << ": " << error;
        // Also for the seed path "s": its chain is entered even though it counts no key.
        const HDChainRecord& chain = state.m_hd_chains.at(FilledKeyId(0x31));
        EXPECT_EQ(chain.external_counter, c.external) << c.path;
        EXPECT_EQ(chain.internal_counter, c.internal) << c.path;
        EXPECT_EQ(chain.mweb_counter, c.mweb) << c.path;
        EXPECT_EQ(chain.version, c.version) << c.path;
    }
}

// Older wallets stored shorter values. Each block takes one type and checks that the old lengths
// can still be read, or that an old version is written with its own length.
TEST_F(WalletDbTest, OldValueLayouts)
{
    // Key pool entries of older wallets end early; missing flags read as false.
    struct PoolCase {
        // The bytes after the public key: up to three flags, in the order internal, pre-split,
        // MWEB.
        std::string tail;
        bool internal, pre_split, mweb;
    };
    // What all the entries have in common: client version, creation time, and the length and bytes
    // of the public key.
    const std::string head = "4436030001105e5f0000000021" + PUBKEY_HEX;
    for (const PoolCase& c : {PoolCase{"", false, false, false}, PoolCase{"01", true, false, false},
                              PoolCase{"0001", false, true, false}, PoolCase{"000001", false, false, true}}) {
        // The stream ends right after the tail, so an entry that insisted on all three flags would
        // fail to read here.
        CDataStream value = StreamOfHex(head + c.tail);
        KeyPoolEntry entry;
        value >> entry;
        EXPECT_EQ(entry.internal, c.internal) << c.tail;
        EXPECT_EQ(entry.pre_split, c.pre_split) << c.tail;
        EXPECT_EQ(entry.mweb, c.mweb) << c.tail;
    }
    // Key metadata of version 13 has no MWEB byte; version 14 always has one.
    KeyMetadata v13 = FixtureMeta();
    // The version alone decides the layout when writing; nothing else of the metadata is changed.
    v13.version = 13;
    CDataStream s13 = MakeRecordStream();
    s13 << v13;
    // The fixture without its first byte, the low byte of version 14, and without its last byte,
    // which says that there is no MWEB index. 0d is 13.
    EXPECT_EQ(HexOf(s13), "0d" + FixtureValue("keymeta").substr(2, FixtureValue("keymeta").size() - 4));
    KeyMetadata v14 = FixtureMeta();
    v14.mweb_index = 7;
    CDataStream s14 = MakeRecordStream();
    s14 << v14;
    // The last five bytes: 01 for present, then the index 7 as four bytes.
    EXPECT_EQ(HexOf(s14).substr(HexOf(s14).size() - 10), "0107000000");
    // HD chains of each version.
    for (const auto& [version, size] : {std::pair{1, 28}, {2, 32}, {3, 36}, {4, 69}}) {
        // Version 1 has the version, the external counter and the seed id: 4 + 4 + 20 = 28.
        // Versions 2 and 3 add one counter of 4 bytes each, and version 4 adds a presence byte and
        // a 32-byte secret: 36 + 1 + 32 = 69.
        HDChainRecord chain = FixtureChain();
        chain.version = version;
        CDataStream s = MakeRecordStream();
        s << chain;
        EXPECT_EQ(int(s.size()), size) << version;
        HDChainRecord back;
        s >> back;
        // Reading takes just what its version defines, so a shorter old chain does not run past
        // the end of the stream.
        EXPECT_EQ(back.version, version);
    }
    // Old "key" and "ckey" values end after the key; the "key" record is then checked by
    // deriving the public key.
    const std::string key_value = FixtureValue("key");
    // The last 64 digits of the fixture are the checksum. One variant leaves them out and the
    // other has zeros in their place; both have to be accepted.
    for (const std::string& value_hex : {key_value.substr(0, key_value.size() - 64),
                                         key_value.substr(0, key_value.size() - 64) + std::string(64, '0')}) {
        RecordingWallet wallet;
        CWalletScanState state;
        CDataStream key = StreamOfHex(FixtureKey("key"));
        CDataStream value = StreamOfHex(value_hex);
        std::string type, error;
        EXPECT_TRUE(ReadKeyValue(wallet, key, value, state, type, error)) << error;
    }
    RecordingWallet wallet;
    CWalletScanState state;
    CDataStream key = StreamOfHex(FixtureKey("ckey"));
    // Cut after the length byte and the 48 bytes of the secret, so no checksum follows.
    CDataStream value = StreamOfHex(FixtureValue("ckey").substr(0, 98));
    std::string type, error;
    EXPECT_TRUE(ReadKeyValue(wallet, key, value, state, type, error)) << error;
    // MWEB coins of versions 0 and 1, and the refused version 3.
    const std::string v0 = "00050001" + std::string(64, '6') + "86c340" + std::string(64, '7');
    // The version 0 bytes built just above hold version, address index, no spend key, a blinding
    // factor, amount and output id. They end there.
    mw::Coin coin;
    CDataStream c0 = StreamOfHex(v0);
    UnserializeMWEBCoin(c0, coin);
    // The old layout has no address, so the field has to stay unset after reading.
    EXPECT_FALSE(coin.address.has_value());
    // The same coin with another version byte: the first two digits are dropped and 03 is put in
    // their place. The version must be refused before the rest is used.
    CDataStream c3 = StreamOfHex("03" + v0.substr(2) + "000000");
    try {
        mw::Coin bad;
        UnserializeMWEBCoin(c3, bad);
        FAIL() << "version 3 was read";
    } catch (const std::ios_base::failure& e) {
        EXPECT_EQ(std::string(e.what()), "Unsupported Coin version");
    }
}

// Records can be passed over by type, and an unreadable key is reported as an error.
TEST_F(WalletDbTest, FilterAndUnknownTypes)
{
    RecordingWallet wallet;
    CWalletScanState state;
    CDataStream key = StreamOfHex(FixtureKey("name"));
    CDataStream value = StreamOfHex("ff"); // not even a string
    std::string type, error;
    // The filter refuses "name". The record is then accepted without its value being touched,
    // which is why these bad bytes do no harm.
    EXPECT_TRUE(ReadKeyValue(wallet, key, value, state, type, error,
                             [](const std::string& t) { return t != "name"; }));
    EXPECT_TRUE(wallet.labels.empty());

    // ff announces a length in the next eight bytes, which are missing, so not even the type name
    // can be read. The reader turns this into a false result with a message.
    CDataStream bad_key = StreamOfHex("ff");
    CDataStream v2 = MakeRecordStream();
    EXPECT_FALSE(ReadKeyValue(wallet, bad_key, v2, state, type, error));
    EXPECT_FALSE(error.empty());
}

// The two scans that look at transactions alone: one lists them, the other deletes a chosen few.
TEST_F(WalletDbTest, TransactionScans)
{
    MemoryDatabase db;
    db.Put(TxKey(0x01), TxValue(0x01, false, true, 0, 1));
    db.Put(TxKey(0x02), TxValue(0x02, false, true, 0, 2));
    db.Put(FixtureKey("name"), FixtureValue("name"));
    WalletBatch batch(db);
    std::vector<uint256> ids;
    std::vector<FakeTx> txs;
    EXPECT_EQ(batch.GetAllTransactions(ids, txs), WalletLoadResult::OK);
    // The "name" record is passed over and the ids come in key order.
    EXPECT_EQ(ids, (std::vector<uint256>{Filled(0x01), Filled(0x02)}));
    ASSERT_EQ(txs.size(), 2u);
    EXPECT_EQ(txs[1].order_pos, 2);

    // Given out of order and with one id that is not stored. Neither disturbs the deletion, and
    // only the id found is reported back.
    std::vector<uint256> to_delete{Filled(0x07), Filled(0x02)};
    std::vector<uint256> deleted;
    EXPECT_EQ(batch.DeleteSelectedTransactions<FakeTx>(to_delete, deleted), WalletLoadResult::OK);
    EXPECT_EQ(deleted, std::vector<uint256>{Filled(0x02)});
    EXPECT_FALSE(db.Has(TxKey(0x02)));
    EXPECT_TRUE(db.Has(TxKey(0x01)));

    std::vector<uint256> none{Filled(0x08)};
    deleted.clear();
    // Finding none of the ids is no error.
    EXPECT_EQ(batch.DeleteSelectedTransactions<FakeTx>(none, deleted), WalletLoadResult::OK);
    EXPECT_TRUE(deleted.empty());

    // 210001 again, one more than the newest accepted version.
    db.Put(FixtureKey("minversion"), "51340300");
    ids.clear();
    txs.clear();
    EXPECT_EQ(batch.GetAllTransactions(ids, txs), WalletLoadResult::TOO_NEW);
    db.Put(FixtureKey("minversion"), "7c220200");
    // Too short for a transaction. This scan answers CORRUPT, where a full load would give
    // DAMAGED_RECORDS. The minimum version was set back first, because it would otherwise decide
    // the result.
    db.Put(TxKey(0x03), "00");
    EXPECT_EQ(batch.GetAllTransactions(ids, txs), WalletLoadResult::CORRUPT);
}

} // namespace

namespace {

using namespace storage_test;

// Opens or creates a database in a given format. The check does not stop the test, since the
// framework's stopping form cannot be used in a function that returns a value; after a failed open
// the caller gets a null pointer.
std::unique_ptr<WalletDatabase> OpenFormat(const fs::path& path, DbFormat format)
{
    DbOpenOptions options;
    options.required_format = format;
    DbOpenStatus status;
    BilingualText error;
    auto db = OpenWalletDatabase(path, options, status, error);
    EXPECT_TRUE(db) << error.original;
    return db;
}

// Everything a load handed the wallet, in one comparable text.
std::string Summary(const RecordingWallet& w)
{
    // Mostly counts, with a few plain values. It does not compare contents; the tests do that on
    // the dumped records.
    std::ostringstream out;
    out << "labels " << w.labels.size() << " purposes " << w.purposes.size() << " dest " << w.dest_data.size()
        << " txs " << w.txs.size() << " coins " << w.coins.size() << " mkeys " << w.master_keys.size() << " order "
        << w.order_pos_next << " flags " << w.flags << " descriptors " << w.descriptors.size() << " activated "
        << w.activated.size() << " caches " << w.applied_caches.size() << " dkeys " << w.descriptor_keys.size()
        << " dckeys " << w.descriptor_crypt_keys.size();
    // A wallet without a legacy manager gives a shorter text, so it cannot match one that has such
    // a manager.
    if (w.legacy) {
        out << " keys " << w.legacy->keys.size() << " meta " << w.legacy->key_meta.size() << " smeta "
            << w.legacy->script_meta.size() << " pool " << w.legacy->pool.size() << " scripts "
            << w.legacy->cscripts.size() << " watch " << w.legacy->watch_only.size() << " chains "
            << w.legacy->hd_chains.size();
    }
    return out.str();
}

// Adds what is needed to write one and the same wallet into both file formats, copy it across and
// load it again.
class CrossBackendTest : public WalletDbTest
{
protected:
    // Key-pool entries carry the time they were made.
    void SetUp() override
    {
        // Overriding hides the base class's set-up, which still has to run.
        WalletDbTest::SetUp();
        // The two wallets are written one after the other, and with a running clock their pool
        // entries could differ in time and spoil the comparison of records.
        SetMockClock(1650000000);
    }
    void TearDown() override { SetMockClock(0); }

    // A plain wallet written through the typed batch: every written record type but
    // the encrypted ones.
    void WriteWallet(WalletDatabase& db)
    {
        WalletBatch batch(db);
        // The key's own write brings its metadata; the active managers must name the
        // descriptor that is stored.
        const std::set<std::string> skip{"ckey", "mkey", "walletdescriptorckey", "keymeta", "activeexternalspk",
                                         "activeinternalspk"};
        for (const Fixture& f : Fixtures()) {
            if (!f.write || skip.count(f.type)) continue;
            ASSERT_TRUE(f.write(batch)) << f.type;
        }
        // Has to name the descriptor stored above, whose id is 55 repeated. The rows skipped for
        // this reason name 88, and the load would then end as CORRUPT.
        ASSERT_TRUE(batch.PutActiveSpkMan(OutputType::LEGACY, Filled(0x55), false));
        for (int i = 0; i < 50; ++i) {
            ASSERT_TRUE(batch.PutName("address" + std::to_string(i), "label" + std::to_string(i)));
            // These are numbered from 100 to stay clear of the fixture's entry 1, and they
            // alternate between internal and external keys.
            KeyPoolEntry entry(FixturePubKey(), i % 2 == 0, false);
            ASSERT_TRUE(batch.PutPoolEntry(100 + i, entry));
        }
    }

    // Copies every record through the source's cursor and the target's batch.
    static void Copy(WalletDatabase& from, WalletDatabase& to)
    {
        auto source = from.NewBatch();
        auto target = to.NewBatch();
        ASSERT_TRUE(source->OpenCursor());
        while (true) {
            CDataStream key = MakeRecordStream();
            CDataStream value = MakeRecordStream();
            // Tells the end of the records from a failed read. It has to be tested first, because
            // the result of the call at the end is not the result of a record.
            bool complete = false;
            const bool ok = source->ReadAtCursor(key, value, complete);
            if (complete) break;
            ASSERT_TRUE(ok);
            // Overwriting is allowed because a Berkeley DB target already holds a "version" record
            // that it made itself.
            ASSERT_TRUE(target->WriteKey(std::move(key), std::move(value), true));
        }
        // Copying ends with the cursor closed, before the two batches go away.
        source->ReleaseCursor();
    }

    // Loads into a fresh recording wallet and returns its summary, so that whole loads can be
    // compared as texts.
    std::string Load(WalletDatabase& db)
    {
        RecordingWallet wallet;
        WalletBatch batch(db);
        EXPECT_EQ(batch.LoadWallet(wallet), WalletLoadResult::OK);
        return Summary(wallet);
    }
};

// The typed writes, the raw copies and the loads must all agree, whichever of the two formats
// holds the records.
TEST_F(CrossBackendTest, EachBackendReadsTheOthersRecords)
{
    auto bdb = OpenFormat(m_dir.path() / "bdb", DbFormat::BDB);
    auto sqlite = OpenFormat(m_dir.path() / "sqlite", DbFormat::SQLITE);
    WriteWallet(*bdb);
    WriteWallet(*sqlite);
    // The same writes give the same records in both formats (a Berkeley DB batch adds
    // "version" by itself).
    auto bdb_records = DumpRecords(*bdb);
    // Removing it has to report one record, which proves that the Berkeley DB batch wrote it.
    ASSERT_EQ(bdb_records.erase(FixtureKey("version")), 1u);
    // From here on the SQLite wallet has the record as well, so the comparison can cover all of
    // them.
    ASSERT_TRUE(WriteRaw(*sqlite->NewBatch(), FixtureKey("version"), FixtureValue("version")));
    bdb_records[FixtureKey("version")] = FixtureValue("version");
    EXPECT_EQ(bdb_records, DumpRecords(*sqlite));
    // Guards against two equal but nearly empty wallets. The loop writes 100 records, the fixture
    // rows 18 and their companions 3, and with the active manager and the version that makes 123.
    EXPECT_GT(bdb_records.size(), 120u);

    auto bdb_copy = OpenFormat(m_dir.path() / "bdb_copy", DbFormat::BDB);
    auto sqlite_copy = OpenFormat(m_dir.path() / "sqlite_copy", DbFormat::SQLITE);
    // Each copy crosses over to the other format.
    Copy(*sqlite, *bdb_copy);
    Copy(*bdb, *sqlite_copy);
    EXPECT_EQ(DumpRecords(*bdb_copy), bdb_records);
    EXPECT_EQ(DumpRecords(*sqlite_copy), bdb_records);

    const std::string expected = Load(*bdb);
    // Four equal summaries would prove little if nothing had been loaded, so the text has to show
    // the one key first.
    EXPECT_NE(expected.find("keys 1 "), std::string::npos) << expected;
    EXPECT_EQ(Load(*sqlite), expected);
    EXPECT_EQ(Load(*bdb_copy), expected);
    EXPECT_EQ(Load(*sqlite_copy), expected);
}

// Encrypting keys in one transaction: a failure part-way leaves the file as it was, and
// a finished encryption followed by a rewrite leaves no plain secret in the wallet's
// files.
TEST_F(CrossBackendTest, EncryptionIsAllOrNothing)
{
    const std::vector<unsigned char> secret = HexToBytes(SECRET_HEX);
    for (DbFormat format : {DbFormat::BDB, DbFormat::SQLITE}) {
        const fs::path path = m_dir.path() / (format == DbFormat::BDB ? "enc_bdb" : "enc_sqlite");
        auto db = OpenFormat(path, format);
        {
            WalletBatch batch(*db);
            ASSERT_TRUE(batch.PutKey(FixturePubKey(), FixtureKey().ExportDer(), FixtureMeta()));
            ASSERT_TRUE(batch.PutCScript(ScriptId(FixtureScript()), FixtureScript()));
            // More than the database cache holds, so its buffers are recycled.
            ASSERT_TRUE(batch.BeginDbTransaction());
            for (int i = 0; i < 2000; ++i) {
                ASSERT_TRUE(batch.PutDestData("a" + std::to_string(i), "k", std::string(600, 'x')));
            }
            ASSERT_TRUE(batch.CommitDbTransaction());
        }
        const auto before = DumpRecords(*db);
        {
            WalletBatch batch(*db);
            ASSERT_TRUE(batch.BeginDbTransaction());
            ASSERT_TRUE(batch.PutMasterKey(1, FixtureMasterKey()));
            ASSERT_TRUE(batch.PutEncryptedKey(FixturePubKey(), Crypted(), FixtureMeta()));
            // A write that fails: the caller gives up and aborts.
            ASSERT_FALSE(batch.PutCScript(ScriptId(FixtureScript()), FixtureScript()));
            ASSERT_TRUE(batch.AbortDbTransaction());
        }
        EXPECT_EQ(DumpRecords(*db), before);

        {
            WalletBatch batch(*db);
            ASSERT_TRUE(batch.BeginDbTransaction());
            ASSERT_TRUE(batch.PutMasterKey(1, FixtureMasterKey()));
            ASSERT_TRUE(batch.PutEncryptedKey(FixturePubKey(), Crypted(), FixtureMeta()));
            ASSERT_TRUE(batch.CommitDbTransaction());
        }
        auto after = DumpRecords(*db);
        EXPECT_EQ(after.count(FixtureKey("key")), 0u);
        EXPECT_EQ(after.count(FixtureKey("ckey")), 1u);
        EXPECT_EQ(after.count(FixtureKey("mkey")), 1u);

        ASSERT_TRUE(db->Rewrite());
        for (const auto& [key_hex, value_hex] : DumpRecords(*db)) {
            EXPECT_EQ(value_hex.find(SECRET_HEX), std::string::npos) << key_hex;
        }
        db->CloseFile();
        for (fs::recursive_directory_iterator it(path), end; it != end; ++it) {
            if (!fs::is_regular_file(it->path())) continue;
            const std::string bytes = TempDir::ReadFile(it->path());
            EXPECT_EQ(bytes.find(std::string(secret.begin(), secret.end())), std::string::npos)
                << "plain secret left in " << it->path();
        }
    }
}

} // namespace
