// Legacy manager: upgrades to HD and to the split chain, the pre-split pool, earlier
// seeds that turn up on the chain, derivation past held keys, the key store's edges.
#include <wallet/scriptpubkeyman.h>

#include <key_io.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <wallet/spkm_test_util.h>
#include <wallet/storage_test_util.h>

#include <gtest/gtest.h>

using namespace spkm_test;

namespace {

const std::string SEED_HEX = "c0ffee1111111111111111111111111111111111111111111111111111111111";
constexpr uint32_t H = 0x80000000;

class LegacyUpgradeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        storage_test::EnsureSigningContext();
        SelectChainParams("regtest");
        g_options.ForceOption("-keypool", "3");
        FakeWalletStorage::lock_order_violations = 0;
    }
    void TearDown() override
    {
        EXPECT_EQ(FakeWalletStorage::lock_order_violations, 0u);
        g_options.ForceOption("-keypool", "1000");
    }

    KeyPoolEntry StoredEntry(int64_t index)
    {
        WalletBatch batch(db);
        KeyPoolEntry entry;
        EXPECT_TRUE(batch.GetPoolEntry(index, entry)) << index;
        return entry;
    }

    MemoryDatabase db;
    FakeWalletStorage storage{db};
    LegacyScriptPubKeyMan spkm{storage};
};

TEST_F(LegacyUpgradeTest, NonHDWalletUpgradesToHDAndSplit)
{
    storage.m_version = FEATURE_COMPRESSED_KEYS;
    ASSERT_TRUE(spkm.CanMakeNewKeys());
    ASSERT_TRUE(spkm.TopUp());
    // Without HD keys there is one pool of random keys.
    EXPECT_EQ(spkm.GetExternalPool(), (std::set<int64_t>{1, 2, 3}));
    EXPECT_TRUE(spkm.GetInternalPool().empty());
    EXPECT_FALSE(spkm.UsesHDKeys());
    // A change request is served from it.
    int64_t index;
    KeyPoolEntry entry;
    DestinationVariant dest;
    ASSERT_TRUE(spkm.TakeDestinationFromPool(OutputType::LEGACY, true, dest, index, entry));
    EXPECT_EQ(index, 1);
    spkm.ReturnReservedKey(index, KeyPurpose::EXTERNAL, dest);

    storage_test::LogCapture log;
    BilingualText error;
    ASSERT_TRUE(spkm.Upgrade(FEATURE_COMPRESSED_KEYS, FEATURE_PRE_SPLIT_POOL, error));
    EXPECT_TRUE(log.Contains("[test] Upgrading wallet to HD"));
    EXPECT_TRUE(log.Contains("[test] Upgrading wallet to use HD chain split"));
    EXPECT_TRUE(spkm.UsesHDKeys());
    EXPECT_EQ(storage.m_version, FEATURE_PRE_SPLIT_POOL);
    EXPECT_EQ(spkm.GetActiveHDChain().version, HDChainRecord::VERSION_HD_MWEB);
    // The old keys moved to the pre-split pool, with the flag on disk; new pools filled.
    EXPECT_EQ(spkm.GetPreSplitPool(), (std::set<int64_t>{1, 2, 3}));
    for (int64_t i : {1, 2, 3}) EXPECT_TRUE(StoredEntry(i).pre_split);
    EXPECT_EQ(spkm.GetExternalPool().size(), 3u);
    EXPECT_EQ(spkm.GetInternalPool().size(), 3u);
    EXPECT_EQ(spkm.CountExternalPoolKeys(), 6u);
    EXPECT_EQ(spkm.PoolSize(), 9u);

    // Both kinds of request drain the pre-split pool first, misclassification aside.
    ASSERT_TRUE(spkm.TakeDestinationFromPool(OutputType::BECH32, true, dest, index, entry));
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(entry.internal);
    spkm.KeepReservedKey(index, OutputType::BECH32);
    ASSERT_TRUE(spkm.TakeDestinationFromPool(OutputType::BECH32, false, dest, index, entry));
    EXPECT_EQ(index, 2);
    spkm.ReturnReservedKey(index, KeyPurpose::EXTERNAL, dest); // back into the pre-split pool
    EXPECT_EQ(spkm.GetPreSplitPool(), (std::set<int64_t>{2, 3}));
}

TEST_F(LegacyUpgradeTest, SplitUpgradeOfAnHDWallet)
{
    storage.m_version = FEATURE_HD_KEYS;
    spkm.InstallHDSeed(spkm.DeriveNewSeed(KeyFromHex(SEED_HEX)));
    EXPECT_EQ(spkm.GetActiveHDChain().version, HDChainRecord::VERSION_HD_BASE);
    EXPECT_FALSE(spkm.GetMWEBKeychain()); // no split, no keychain
    ASSERT_TRUE(spkm.TopUp());
    EXPECT_TRUE(spkm.GetInternalPool().empty());

    BilingualText error;
    const unsigned int keys_before = spkm.ListKeyIds().size();
    ASSERT_TRUE(spkm.Upgrade(FEATURE_HD_KEYS, FEATURE_HD_SPLIT, error));
    EXPECT_EQ(spkm.GetActiveHDChain().version, HDChainRecord::VERSION_HD_MWEB);
    EXPECT_EQ(spkm.GetPreSplitPool().size(), 3u);
    EXPECT_TRUE(spkm.GetExternalPool().empty());
    EXPECT_EQ(spkm.ListKeyIds().size(), keys_before); // no top-up
    // The stored chain carries the new version.
    const auto chains = db.RecordsOfType(DBKeys::HDCHAIN);
    ASSERT_EQ(chains.size(), 1u);
    CDataStream s(chains.begin()->second, STREAM_DISK, WALLET_STREAM_VERSION);
    HDChainRecord stored;
    s >> stored;
    EXPECT_EQ(stored.version, HDChainRecord::VERSION_HD_MWEB);

    // Later upgrades have nothing to do.
    storage.m_version = FEATURE_PRE_SPLIT_POOL;
    EXPECT_TRUE(spkm.Upgrade(FEATURE_PRE_SPLIT_POOL, FEATURE_MWEB_KEYCHAIN, error));
    EXPECT_TRUE(error.empty());
}

TEST_F(LegacyUpgradeTest, WatchOnlyWalletUpgradesWithoutASeed)
{
    storage.m_version = FEATURE_COMPRESSED_KEYS;
    storage.m_flags = WALLET_FLAG_DISABLE_PRIVATE_KEYS;
    BilingualText error;
    EXPECT_TRUE(spkm.Upgrade(FEATURE_COMPRESSED_KEYS, FEATURE_MWEB_KEYCHAIN, error));
    EXPECT_FALSE(spkm.UsesHDKeys());
    EXPECT_FALSE(spkm.HoldsPrivateKeys());
    // Nothing to hand out from an empty pool of a wallet without keys.
    DestinationVariant dest;
    EXPECT_FALSE(spkm.GetNewDestination(OutputType::LEGACY, dest, error));
    EXPECT_EQ(error.original, "Error: Keypool ran out, please call keypoolrefill first");
    EXPECT_FALSE(spkm.NewKeyPool());
}

TEST_F(LegacyUpgradeTest, EarlierSeedKeysSeenOnTheChain)
{
    storage.m_version = FEATURE_HD_SPLIT;
    spkm.InstallHDSeed(spkm.DeriveNewSeed(KeyFromHex(SEED_HEX)));
    ASSERT_TRUE(spkm.TopUp());
    const HDChainRecord first = spkm.GetActiveHDChain();

    // The key of m/0'/0'/2' of the first seed.
    const Bytes seed = HexToBytes(SEED_HEX);
    CExtendedKey master, account, branch, child;
    master.SetFromSeed(seed.data(), seed.size());
    ASSERT_TRUE(master.DeriveChild(account, H) && account.DeriveChild(branch, H) && branch.DeriveChild(child, H | 2));
    const CPubKey used = child.key.DerivePubKey();

    // A new seed takes over; the pool is rebuilt from it.
    spkm.InstallHDSeed(spkm.CreateFreshSeed());
    ASSERT_TRUE(spkm.NewKeyPool());
    ASSERT_TRUE(spkm.GetInactiveHDChain(first.seed_id));
    EXPECT_EQ(spkm.GetInactiveHDChain(first.seed_id)->external_counter, 3u);
    const auto hdchain_before = db.RecordsOfType(DBKeys::HDCHAIN);

    storage_test::LogCapture log;
    spkm.MarkUnusedAddresses(ScriptForDestination(PKHash(used.ComputeKeyId())));
    // A full pool beyond the used index 2: three more keys, stored but not pooled.
    EXPECT_EQ(spkm.GetInactiveHDChain(first.seed_id)->external_counter, 6u);
    EXPECT_TRUE(log.Contains("inactive seed with id " + Hex(first.seed_id.begin(), 20) + " added 3 external keys"));
    ASSERT_TRUE(branch.DeriveChild(child, H | 5));
    EXPECT_TRUE(spkm.HasKey(child.key.DerivePubKey().ComputeKeyId()));
    EXPECT_EQ(spkm.GetKeyMetadata().at(child.key.DerivePubKey().ComputeKeyId()).hdKeypath, "m/0'/0'/5'");
    // The inactive chain's counter changes in memory only.
    EXPECT_EQ(db.RecordsOfType(DBKeys::HDCHAIN), hdchain_before);

    // Locked, the earlier seed cannot be topped up; the failure is logged.
    const MasterKeyMaterial material(32, 7);
    {
        WalletBatch batch(db);
        storage.SetEncrypted(material);
        ASSERT_TRUE(spkm.EncryptKeys(material, &batch));
    }
    storage.Lock();
    log.Clear();
    ASSERT_TRUE(branch.DeriveChild(child, H | 5));
    spkm.MarkUnusedAddresses(ScriptForDestination(PKHash(child.key.DerivePubKey().ComputeKeyId())));
    EXPECT_TRUE(log.Contains("[test] MarkUnusedAddresses: Adding inactive seed keys failed"));
}

TEST_F(LegacyUpgradeTest, DerivationSkipsKeysAlreadyHeld)
{
    storage.m_version = FEATURE_HD_SPLIT;
    spkm.InstallHDSeed(spkm.DeriveNewSeed(KeyFromHex(SEED_HEX)));
    const Bytes seed = HexToBytes(SEED_HEX);
    CExtendedKey master, account, branch, child5, child6;
    master.SetFromSeed(seed.data(), seed.size());
    ASSERT_TRUE(master.DeriveChild(account, H) && account.DeriveChild(branch, H));
    ASSERT_TRUE(branch.DeriveChild(child5, H | 5) && branch.DeriveChild(child6, H | 6));
    ASSERT_TRUE(spkm.AddKeyPubKey(child5.key, child5.key.DerivePubKey()));

    HDChainRecord chain = spkm.GetActiveHDChain();
    chain.external_counter = 5;
    spkm.RestoreHDChain(chain);
    WalletBatch batch(db);
    KeyMetadata meta;
    CKey secret;
    HDChainRecord active = spkm.GetActiveHDChain();
    spkm.DeriveNewChildKey(batch, meta, secret, active, KeyPurpose::EXTERNAL);
    EXPECT_EQ(secret, child6.key);
    EXPECT_EQ(meta.hdKeypath, "m/0'/0'/6'");
    EXPECT_EQ(meta.origin.path, (std::vector<uint32_t>{H, H, H | 6}));
    EXPECT_EQ(active.external_counter, 7u);

    // Without the seed there is nothing to derive from.
    HDChainRecord orphan;
    orphan.seed_id = KeyId(uint160(std::vector<unsigned char>(20, 0xab)));
    EXPECT_THROW(spkm.DeriveNewChildKey(batch, meta, secret, orphan, KeyPurpose::EXTERNAL), std::runtime_error);
}

TEST_F(LegacyUpgradeTest, KeyStoreEdges)
{
    storage.m_version = FEATURE_HD_SPLIT;
    EXPECT_TRUE(spkm.CopyMWEBScanSecret().IsNull());

    // The earliest key time: 0 and 1 both mean "beginning of time", and stay.
    spkm.LowerFirstKeyTime(1700000000);
    EXPECT_EQ(spkm.FirstKeyTime(), 1700000000);
    spkm.LowerFirstKeyTime(1600000000);
    EXPECT_EQ(spkm.FirstKeyTime(), 1600000000);
    spkm.LowerFirstKeyTime(0);
    EXPECT_EQ(spkm.FirstKeyTime(), 1);
    spkm.LowerFirstKeyTime(1500000000);
    EXPECT_EQ(spkm.FirstKeyTime(), 1);

    // Redeem scripts up to 520 bytes load; a longer one is skipped with a warning.
    storage_test::LogCapture log;
    const std::vector<unsigned char> ok_bytes(520, OP_NOP);
    const std::vector<unsigned char> long_bytes(521, OP_NOP);
    const CScript ok_script(ok_bytes.begin(), ok_bytes.end());
    const CScript long_script(long_bytes.begin(), long_bytes.end());
    EXPECT_TRUE(spkm.LoadCScript(ok_script));
    EXPECT_TRUE(spkm.HasScript(ScriptId(ok_script)));
    EXPECT_TRUE(spkm.LoadCScript(long_script));
    EXPECT_FALSE(spkm.HasScript(ScriptId(long_script)));
    EXPECT_TRUE(log.Contains("[test] LoadCScript: Warning: This wallet contains a redeemScript of size 521 which "
                             "exceeds maximum size 520 thus can never be redeemed. Do not use address " +
                             FormatDestination(ScriptHash160(long_script))));

    // Plain and encrypted keys never mix.
    const CKey key = KeyFromHex(SEED_HEX);
    ASSERT_TRUE(spkm.LoadKey(key, key.DerivePubKey()));
    EXPECT_FALSE(spkm.LoadCryptedKey(key.DerivePubKey(), std::vector<unsigned char>(48, 1), true));
    EXPECT_FALSE(spkm.VerifyMasterKey(MasterKeyMaterial(32, 1), true));
}

TEST_F(LegacyUpgradeTest, EncryptionFailuresAndPartialDecryption)
{
    storage.m_version = FEATURE_HD_SPLIT;
    spkm.InstallHDSeed(spkm.DeriveNewSeed(KeyFromHex(SEED_HEX)));
    ASSERT_TRUE(spkm.TopUp());
    const MasterKeyMaterial material(32, 9);
    const std::set<KeyId> ids = spkm.ListKeyIds();

    // A write of an encrypted key fails: the keys stay usable in the clear.
    db.fail_writes_of_type = DBKeys::CRYPTED_KEY;
    {
        WalletBatch batch(db);
        EXPECT_FALSE(spkm.EncryptKeys(material, &batch));
    }
    db.fail_writes_of_type.clear();
    EXPECT_EQ(spkm.ListKeyIds(), ids);
    CKey key;
    EXPECT_TRUE(spkm.LookupKey(*ids.begin(), key));
    EXPECT_EQ(db.CountOfType(DBKeys::KEY), ids.size());

    {
        WalletBatch batch(db);
        storage.SetEncrypted(material);
        ASSERT_TRUE(spkm.EncryptKeys(material, &batch));
    }
    EXPECT_EQ(db.CountOfType(DBKeys::KEY), 0u);

    // Reload with the last key (in key-id order) replaced by garbage: the first ones
    // decrypt, that one does not.
    FakeWalletStorage storage2{db};
    storage2.m_version = FEATURE_HD_SPLIT;
    storage2.SetEncrypted(material);
    LegacyScriptPubKeyMan loaded{storage2};
    for (const auto& [k, v] : db.RecordsOfType(DBKeys::CRYPTED_KEY)) {
        CDataStream ks(k, STREAM_DISK, WALLET_STREAM_VERSION);
        CDataStream vs(v, STREAM_DISK, WALLET_STREAM_VERSION);
        CPubKey pubkey;
        std::vector<unsigned char> crypted;
        ks >> pubkey;
        vs >> crypted;
        if (pubkey.ComputeKeyId() == *ids.rbegin()) crypted.assign(48, 0x42);
        ASSERT_TRUE(loaded.LoadCryptedKey(pubkey, crypted, false));
    }
    storage_test::LogCapture log;
    EXPECT_THROW(
        {
            try {
                loaded.VerifyMasterKey(material, false);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(),
                             "Error unlocking wallet: some keys decrypt but not all. Your wallet file may be corrupt.");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_TRUE(log.Contains("The wallet is probably corrupted: Some keys decrypt but not all."));
}

TEST_F(LegacyUpgradeTest, KeyOriginsAddedToOldMetadata)
{
    storage.m_version = FEATURE_HD_SPLIT;
    spkm.InstallHDSeed(spkm.DeriveNewSeed(KeyFromHex(SEED_HEX)));
    ASSERT_TRUE(spkm.TopUp(1));
    const auto metas = spkm.GetKeyMetadata();
    // Strip the origin of one HD key, as a wallet of an older version stored it.
    KeyId hd_key;
    for (const auto& [id, meta] : metas) {
        if (meta.hdKeypath == "m/0'/1'/0'") hd_key = id;
    }
    ASSERT_FALSE(hd_key.IsNull());
    KeyMetadata old = metas.at(hd_key);
    old.has_origin = false;
    old.origin = KeyOrigin();
    old.version = KeyMetadata::VERSION_WITH_HDDATA;
    spkm.RestoreKeyMetadata(hd_key, old);

    spkm.AddOriginToKeyMetadata();
    const KeyMetadata upgraded = spkm.GetKeyMetadata().at(hd_key);
    EXPECT_TRUE(upgraded.has_origin);
    EXPECT_EQ(upgraded.version, KeyMetadata::VERSION_WITH_KEY_ORIGIN);
    EXPECT_EQ(Hex(upgraded.origin.fingerprint, 4), "e33ef075");
    EXPECT_EQ(upgraded.origin.path, (std::vector<uint32_t>{H, H | 1, H}));
    // The seed's own metadata stays as it was.
    const KeyId seed_id = spkm.GetActiveHDChain().seed_id;
    EXPECT_EQ(spkm.GetKeyMetadata().at(seed_id).hdKeypath, "s");
    EXPECT_FALSE(spkm.GetKeyMetadata().at(seed_id).has_origin);

    // A path that does not parse is reported.
    old.hdKeypath = "m/zero";
    spkm.RestoreKeyMetadata(hd_key, old);
    EXPECT_THROW(spkm.AddOriginToKeyMetadata(), std::runtime_error);
    // Once the wallet says its metadata has origins, nothing is done.
    storage.m_flags = WALLET_FLAG_KEY_ORIGIN_METADATA;
    EXPECT_NO_THROW(spkm.AddOriginToKeyMetadata());
}

} // namespace
