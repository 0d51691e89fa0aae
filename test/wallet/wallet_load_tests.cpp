// Loading a wallet from its records: a wallet comes back as it was stored, a damaged
// file gives a load result and never stops the process.
#include <wallet/wallet.h>

#include <mweb/mweb_wallet.h>
#include <wallet/load.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/walletdb.h>

#include "wallet_test_fixture.h"

#include <gtest/gtest.h>

using namespace wallet_test;

namespace {

// A new wallet over a copy of the given records, loaded.
struct Reloaded {
    // Owns the wallet and its in-memory database, so a test can inspect both after the load,
    // including what the load itself wrote or erased.
    TestWallet tw;
    WalletLoadResult result;
    bool first_run = false;

    explicit Reloaded(const std::map<Bytes, Bytes>& records, interfaces::Chain* chain = nullptr) : tw(chain)
    {
        // The records go straight into the map, past the write path, and have to be there before
        // LoadFromDatabase reads them. They are a copy: the caller's map stays as it was, whatever
        // the load changes.
        tw.db->records = records;
        result = tw.wallet->LoadFromDatabase(first_run);
    }
};

// A key that is just its type. The string is serialized behind its length, so "pool" becomes the
// five bytes 04 'p' 'o' 'o' 'l'.
Bytes KeyBytes(const std::string& type)
{
    CDataStream s = MakeRecordStream();
    s << type;
    return Bytes(s.begin(), s.end());
}

// A key with more behind its type, such as a transaction hash. The parts follow each other without
// a separator, the same bytes a pair of type and rest gives.
template <typename T>
Bytes KeyBytes(const std::string& type, const T& rest)
{
    CDataStream s = MakeRecordStream();
    s << type << rest;
    return Bytes(s.begin(), s.end());
}

// T fixes how many bytes are written, which is why callers spell out uint64_t{...} or
// int32_t{...}: a value of another width would not read back as the record's field.
template <typename T>
Bytes ValueBytes(const T& value)
{
    CDataStream s = MakeRecordStream();
    s << value;
    return Bytes(s.begin(), s.end());
}

// Records of a small legacy wallet with one transaction, one address-book entry and one
// MWEB coin.
std::map<Bytes, Bytes> SampleWallet()
{
    LegacyTestWallet lw;
    CWallet& w = *lw.wallet;
    const CTransactionRef tx = MakeTx({COutPoint(HashOf(1), 0)}, {CTxOut(100, ScriptOf(1))});
    CWalletTx* wtx = LoadRecord(w, tx, {}, std::nullopt, 0, 10);
    WalletBatch batch(*lw.db);
    batch.PutTransaction(*wtx);
    w.SetAddressBookEntry(PKHash(uint160(std::vector<unsigned char>(20, 5))), "friend", "send");
    mw::Coin coin;
    coin.output_id = MWHashOf(3);
    coin.address_index = 1;
    coin.amount = 70;
    w.GetMWEBWallet().StoreCoins({coin});
    // The map is copied out before lw and its database are destroyed, so the records outlive the
    // wallet that made them.
    return lw.db->records;
}

} // namespace

TEST(WalletLoad, AStoredWalletComesBackAsItWas)
{
    const std::map<Bytes, Bytes> records = SampleWallet();
    Reloaded r(records);
    ASSERT_EQ(r.result, WalletLoadResult::OK);
    CWallet& w = *r.tw.wallet;
    EXPECT_FALSE(r.first_run);
    EXPECT_EQ(w.GetVersion(), FEATURE_MWEB_KEYCHAIN);
    EXPECT_TRUE(w.UsesLegacyKeyManager());
    EXPECT_TRUE(w.HasHDKeyDerivation());
    EXPECT_EQ(w.CountKeyPoolKeys(), 6u);
    // SampleWallet stored one transaction, one address-book entry and one coin; a count of 1 for
    // each shows that none was lost or doubled.
    EXPECT_EQ(w.mapWallet.size(), 1u);
    EXPECT_EQ(w.m_address_book.size(), 1u);
    EXPECT_EQ(w.GetMWEBWallet().GetCoins().size(), 1u);
    EXPECT_FALSE(w.HasMasterKeys());
    // The legacy manager's keychain is back, so MWEB addresses can be derived.
    StealthAddress address;
    EXPECT_TRUE(w.GetMWEBWallet().AddressAtIndex(1, address));
    // Loading a legacy wallet records its key origins once.
    EXPECT_TRUE(w.IsWalletFlagSet(WALLET_FLAG_KEY_ORIGIN_METADATA));
}

TEST(WalletLoad, FirstRun)
{
    // The braces matter: with empty parentheses in their place this line would declare a function.
    Reloaded empty(std::map<Bytes, Bytes>{});
    EXPECT_EQ(empty.result, WalletLoadResult::OK);
    EXPECT_TRUE(empty.first_run);
    // One flags record is enough to tell these wallets from a new one: neither holds a key, yet
    // the blank flag here and the disabled private keys below both keep first_run false.
    Reloaded blank(std::map<Bytes, Bytes>{{KeyBytes(DBKeys::FLAGS), ValueBytes(uint64_t{WALLET_FLAG_BLANK_WALLET})}});
    EXPECT_EQ(blank.result, WalletLoadResult::OK);
    EXPECT_FALSE(blank.first_run);
    Reloaded no_keys(
        std::map<Bytes, Bytes>{{KeyBytes(DBKeys::FLAGS), ValueBytes(uint64_t{WALLET_FLAG_DISABLE_PRIVATE_KEYS})}});
    EXPECT_FALSE(no_keys.first_run);
}

TEST(WalletLoad, DamagedFilesGiveALoadResult)
{
    const std::map<Bytes, Bytes> good = SampleWallet();
    // Finds the first key of a type in map order, looking in the undamaged records. A missing type
    // is reported with ADD_FAILURE, because the ASSERT macros return void and cannot be used in a
    // lambda that returns a value.
    const auto first_of = [&good](const std::string& type) {
        for (const auto& [key, value] : good) {
            if (MemoryDatabase::TypeOf(key) == type) return key;
        }
        ADD_FAILURE() << "no " << type;
        return Bytes();
    };

    // One kind of damage and the result it must give. An unreadable key or a missing active
    // manager gives CORRUPT, flags or a version beyond the known ones TOO_NEW, and the remaining
    // cases DAMAGED_RECORDS.
    struct Case {
        std::string name;
        std::function<void(std::map<Bytes, Bytes>&)> damage;
        WalletLoadResult expected;
    };
    const std::vector<Case> cases{
        {"key value cut short", [&](auto& r) { r[first_of(DBKeys::KEY)].resize(10); }, WalletLoadResult::CORRUPT},
        {"transaction value cut short", [&](auto& r) { r[first_of(DBKeys::TX)].resize(20); },
         WalletLoadResult::DAMAGED_RECORDS},
        {"name value not a text", [&](auto& r) { r[first_of(DBKeys::NAME)] = Bytes{0xFD}; },
         WalletLoadResult::DAMAGED_RECORDS},
        {"MWEB coin of an unknown version", [&](auto& r) { r[first_of(DBKeys::MWEB_COIN)] = Bytes{9, 0}; },
         WalletLoadResult::DAMAGED_RECORDS},
        {"flags above the known ones",
         [&](auto& r) { r[KeyBytes(DBKeys::FLAGS)] = ValueBytes(uint64_t{1} << 35); }, WalletLoadResult::TOO_NEW},
        {"version above the latest",
         [&](auto& r) { r[KeyBytes(DBKeys::MINVERSION)] = ValueBytes(int32_t{FEATURE_LATEST + 1}); },
         WalletLoadResult::TOO_NEW},
        {"active manager that does not exist",
         [&](auto& r) { r[KeyBytes(DBKeys::ACTIVEEXTERNALSPK, uint8_t{2})] = ValueBytes(HashOf(0x77)); },
         WalletLoadResult::CORRUPT},
        // The flag comes after the keys in record order; their metadata then has no manager.
        {"legacy keys in a descriptor wallet",
         [&](auto& r) { r[KeyBytes(DBKeys::FLAGS)] = ValueBytes(uint64_t{WALLET_FLAG_DESCRIPTORS}); },
         WalletLoadResult::DAMAGED_RECORDS},
        {"a transaction stored twice",
         [&](auto& r) {
             // The same value goes under a second hash, since writing it to its own key would only
             // replace the record.
             const Bytes tx_key = first_of(DBKeys::TX);
             r[KeyBytes(DBKeys::TX, HashOf(0x66))] = r[tx_key];
         },
         WalletLoadResult::DAMAGED_RECORDS},
        {"unreadable keys", [&](auto& r) { r[Bytes{0xFF, 0xFF}] = Bytes{1}; r[Bytes{}] = Bytes{}; },
         WalletLoadResult::DAMAGED_RECORDS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages a fresh copy, so the damage of one does not carry over into the next.
        std::map<Bytes, Bytes> records = good;
        c.damage(records);
        Reloaded r(records);
        EXPECT_EQ(r.result, c.expected);
    }
}

TEST(WalletLoad, OldEncryptedFilesAreRewrittenWithoutTheirPool)
{
    LegacyTestWallet lw;
    ASSERT_TRUE(lw.wallet->EncryptWithPassphrase(LockedString("p")));
    std::map<Bytes, Bytes> records = lw.db->records;
    // Without pool records at the start, the count of 0 after the load would prove nothing.
    ASSERT_GT(lw.db->CountOfType(DBKeys::POOL), 0u);
    // The wallet is already encrypted; this stored version is what turns the result from OK into
    // NEEDS_REWRITE.
    records[KeyBytes(DBKeys::VERSION)] = ValueBytes(int32_t{40000});
    Reloaded r(records);
    EXPECT_EQ(r.result, WalletLoadResult::NEEDS_REWRITE);
    EXPECT_EQ(r.tw.db->rewrites, 1);
    // The prefix is the serialized type, length byte first, and so matches the start of every pool
    // key. The escape ends before the 'p', which is no hex digit.
    EXPECT_EQ(r.tw.db->last_rewrite_prefix, "\x04pool");
    EXPECT_EQ(r.tw.db->CountOfType(DBKeys::POOL), 0u);
    EXPECT_GT(r.tw.db->CountOfType(DBKeys::CRYPTED_KEY), 0u);
}

TEST(WalletLoad, ScratchWalletsTestRecordsOnTheirOwn)
{
    const std::map<Bytes, Bytes> good = SampleWallet();
    ScratchWalletFactory factory = MakeScratchWalletFactory();
    std::unique_ptr<WalletLoadTarget> scratch = factory();
    ASSERT_TRUE(scratch);
    size_t keys = 0;
    for (const auto& [key, value] : good) {
        if (MemoryDatabase::TypeOf(key) != DBKeys::KEY) continue;
        // Reading consumes a stream, so each record gets its own pair, built from copies of its
        // bytes.
        CDataStream k(key, STREAM_DISK, WALLET_STREAM_VERSION);
        CDataStream v(value, STREAM_DISK, WALLET_STREAM_VERSION);
        std::string type;
        std::string error;
        EXPECT_TRUE(ReadKeyValueLocked(*scratch, k, v, type, error, SalvageRecordFilter)) << error;
        ++keys;
    }
    // Guards against a loop that skipped every record and so checked nothing.
    EXPECT_GT(keys, 0u);
    // The factory hands out the load interface only; the cast reaches the wallet behind it, while
    // scratch keeps ownership.
    auto* wallet = dynamic_cast<ScratchWallet*>(scratch.get());
    ASSERT_NE(wallet, nullptr);
    EXPECT_EQ(wallet->Wallet().GetWalletDatabase().FormatName(), "dummy");
    EXPECT_TRUE(wallet->Wallet().GetName().empty());
    EXPECT_FALSE(wallet->Wallet().HaveChain());
}
