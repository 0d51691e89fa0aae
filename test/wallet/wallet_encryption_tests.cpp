// Encrypting, locking and unlocking a wallet and changing its pass phrase, with the MWEB
// coin spend keys that must never reach the file of an encrypted wallet.
#include <wallet/wallet.h>

#include <mw/wallet/Keychain.h>
#include <mweb/mweb_wallet.h>
#include <random.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/walletdb.h>

#include "wallet_test_fixture.h"

#include <gtest/gtest.h>

using namespace wallet_test;

namespace {

LockedString Phrase(const char* text)
{
    return LockedString(text);
}

SecretKey RandomSecret()
{
    std::vector<uint8_t> bytes(32);
    RandomBytes(bytes.data(), 32);
    return SecretKey(bytes);
}

// A coin of one of the wallet's MWEB addresses, with everything needed to derive its
// spend key again.
mw::Coin WalletCoin(const mw::Keychain& keychain, uint8_t id_byte, uint32_t index)
{
    mw::Coin coin;
    coin.output_id = MWHashOf(id_byte);
    coin.address_index = index;
    coin.amount = 5000;
    coin.shared_secret = RandomSecret();
    coin.spend_key = keychain.ResolveCoinSpendKey(coin);
    return coin;
}

// The coin as the "mweb_coin" record holds it.
std::optional<mw::Coin> StoredCoin(const MemoryDatabase& db, const mw::Hash& id)
{
    const std::optional<Bytes> value = db.ValueOf(std::make_pair(DBKeys::MWEB_COIN, id));
    if (!value) return std::nullopt;
    CDataStream s(*value, STREAM_DISK, WALLET_STREAM_VERSION);
    mw::Coin coin;
    UnserializeMWEBCoin(s, coin);
    return coin;
}

// The received coin inside a stored "tx" record.
std::optional<mw::Coin> StoredTxCoin(const MemoryDatabase& db, const uint256& id)
{
    const std::optional<Bytes> value = db.ValueOf(std::make_pair(DBKeys::TX, id));
    if (!value) return std::nullopt;
    CDataStream s(*value, STREAM_DISK, WALLET_STREAM_VERSION);
    CWalletTx wtx(nullptr, nullptr);
    wtx.ReadFromStream(s);
    if (!wtx.m_mweb_info || !wtx.m_mweb_info->received_coin) return std::nullopt;
    return wtx.m_mweb_info->received_coin;
}

bool MemoryCoinHasKey(CWallet& wallet, const mw::Hash& id)
{
    mw::Coin coin;
    return wallet.GetMWEBWallet().FindCoin(id, coin) && coin.HasSpendKey();
}

bool SpendSecretPresent(LegacyScriptPubKeyMan& legacy)
{
    return !legacy.GetMWEBKeychain()->GetSpendSecret().IsNull();
}

} // namespace

TEST(WalletEncryption, EncryptLocksTheWalletAndEncryptsEveryKey)
{
    LegacyTestWallet lw;
    CWallet& w = *lw.wallet;
    const size_t plain_keys = lw.db->CountOfType(DBKeys::KEY);
    ASSERT_GT(plain_keys, 0u);
    const std::optional<Bytes> version_before = lw.db->ValueOf(DBKeys::MINVERSION);
    const KeyId seed = lw.legacy->GetActiveHDChain().seed_id;
    int lock_changes = 0;
    w.NotifyLockStateChanged.connect([&lock_changes](CWallet*) { ++lock_changes; });

    EXPECT_FALSE(w.LockWallet());
    ASSERT_TRUE(w.EncryptWithPassphrase(Phrase("correct horse")));
    EXPECT_TRUE(w.HasMasterKeys());
    EXPECT_TRUE(w.IsWalletLocked());
    ASSERT_EQ(w.GetMasterKeys().size(), 1u);
    EXPECT_EQ(w.GetMasterKeys().begin()->first, 1u);
    EXPECT_GE(w.GetMasterKeys().begin()->second.nDeriveIterations, 25000u);
    EXPECT_EQ(lw.db->CountOfType(DBKeys::MASTER_KEY), 1u);
    EXPECT_EQ(lw.db->CountOfType(DBKeys::KEY), 0u);
    EXPECT_EQ(lw.db->CountOfType(DBKeys::CRYPTED_KEY), plain_keys);
    EXPECT_EQ(lw.db->ValueOf(DBKeys::MINVERSION), version_before);
    EXPECT_GE(lw.db->rewrites, 1);
    EXPECT_EQ(lw.legacy->GetActiveHDChain().seed_id, seed);
    EXPECT_GT(lock_changes, 0);
    // Locked: the MWEB spend secret is gone, the scan secret stays.
    EXPECT_FALSE(SpendSecretPresent(*lw.legacy));
    EXPECT_FALSE(lw.legacy->GetMWEBKeychain()->GetScanSecret().IsNull());

    EXPECT_FALSE(w.EncryptWithPassphrase(Phrase("again")));
    EXPECT_EQ(w.GetMasterKeys().size(), 1u);

    EXPECT_FALSE(w.UnlockWithPassphrase(Phrase("wrong horse")));
    EXPECT_TRUE(w.IsWalletLocked());
    ASSERT_TRUE(w.UnlockWithPassphrase(Phrase("correct horse")));
    EXPECT_FALSE(w.IsWalletLocked());
    EXPECT_TRUE(SpendSecretPresent(*lw.legacy));
    EXPECT_TRUE(w.LockWallet());
    EXPECT_TRUE(w.IsWalletLocked());
    EXPECT_FALSE(SpendSecretPresent(*lw.legacy));
}

TEST(WalletEncryption, FailedStartOrMasterKeyWriteLeavesTheWalletUnencrypted)
{
    for (const bool fail_begin : {true, false}) {
        LegacyTestWallet lw;
        CWallet& w = *lw.wallet;
        const size_t plain_keys = lw.db->CountOfType(DBKeys::KEY);
        lw.db->fail_begin = fail_begin;
        lw.db->fail_writes = !fail_begin;
        EXPECT_FALSE(w.EncryptWithPassphrase(Phrase("p")));
        EXPECT_FALSE(w.HasMasterKeys());
        EXPECT_FALSE(w.IsWalletLocked());
        EXPECT_EQ(lw.db->CountOfType(DBKeys::KEY), plain_keys);
        EXPECT_EQ(lw.db->CountOfType(DBKeys::MASTER_KEY), 0u);
        // The wallet still works and can be encrypted once the database does.
        lw.db->fail_begin = false;
        lw.db->fail_writes = false;
        EXPECT_TRUE(w.EncryptWithPassphrase(Phrase("p")));
        EXPECT_EQ(w.GetMasterKeys().begin()->first, 1u);
    }
}

TEST(WalletEncryption, EveryMasterKeyRecordIsTried)
{
    LegacyTestWallet lw;
    CWallet& w = *lw.wallet;
    ASSERT_TRUE(w.EncryptWithPassphrase(Phrase("first")));
    ASSERT_TRUE(w.UnlockWithPassphrase(Phrase("first")));

    // A second record of the same master key under another pass phrase, tried first.
    CMasterKey other;
    other.vchSalt.assign(WALLET_CRYPTO_SALT_SIZE, 7);
    WalletCrypter crypter;
    ASSERT_TRUE(crypter.DeriveKeyFromPassphrase(Phrase("second"), other.vchSalt, other.nDeriveIterations, 0));
    ASSERT_TRUE(crypter.EncryptBytes(w.EncryptionKeyMaterial(), other.vchCryptedKey));
    ASSERT_TRUE(w.LoadMasterKey(0, other));
    EXPECT_FALSE(w.LoadMasterKey(0, other));
    w.LockWallet();

    EXPECT_TRUE(w.UnlockWithPassphrase(Phrase("first")));
    w.LockWallet();
    EXPECT_TRUE(w.UnlockWithPassphrase(Phrase("second")));
    w.LockWallet();

    // Changing the pass phrase of the second record works although the first one does
    // not open with it.
    EXPECT_TRUE(w.ChangePassphrase(Phrase("first"), Phrase("third")));
    EXPECT_TRUE(w.IsWalletLocked());
    EXPECT_FALSE(w.UnlockWithPassphrase(Phrase("first")));
    EXPECT_TRUE(w.UnlockWithPassphrase(Phrase("third")));
}

TEST(WalletEncryption, ChangingThePassPhrase)
{
    LegacyTestWallet lw;
    CWallet& w = *lw.wallet;
    ASSERT_TRUE(w.EncryptWithPassphrase(Phrase("old")));

    EXPECT_FALSE(w.ChangePassphrase(Phrase("not it"), Phrase("new")));
    EXPECT_TRUE(w.IsWalletLocked());

    // A record that cannot be written keeps the old pass phrase, in memory as on disk.
    lw.db->fail_writes = true;
    EXPECT_FALSE(w.ChangePassphrase(Phrase("old"), Phrase("new")));
    lw.db->fail_writes = false;
    EXPECT_TRUE(w.IsWalletLocked());
    EXPECT_FALSE(w.UnlockWithPassphrase(Phrase("new")));
    ASSERT_TRUE(w.UnlockWithPassphrase(Phrase("old")));

    // From an unlocked wallet: it stays unlocked, MWEB spend secret included.
    ASSERT_TRUE(w.ChangePassphrase(Phrase("old"), Phrase("new")));
    EXPECT_FALSE(w.IsWalletLocked());
    EXPECT_TRUE(SpendSecretPresent(*lw.legacy));
    w.LockWallet();
    EXPECT_FALSE(w.UnlockWithPassphrase(Phrase("old")));
    EXPECT_TRUE(w.UnlockWithPassphrase(Phrase("new")));
    // The stored record is the new one.
    const std::map<Bytes, Bytes> stored = lw.db->RecordsOfType(DBKeys::MASTER_KEY);
    ASSERT_EQ(stored.size(), 1u);
    CDataStream s(stored.begin()->second, STREAM_DISK, WALLET_STREAM_VERSION);
    CMasterKey record;
    s >> record;
    EXPECT_EQ(record.vchCryptedKey, w.GetMasterKeys().at(1).vchCryptedKey);
}

TEST(WalletEncryption, MWEBSpendKeysNeverReachTheFileOfAnEncryptedWallet)
{
    LegacyTestWallet lw;
    CWallet& w = *lw.wallet;
    MWEB::Wallet& store = w.GetMWEBWallet();
    const std::shared_ptr<mw::Keychain> keychain = lw.legacy->GetMWEBKeychain();
    ASSERT_TRUE(keychain);

    // Before encryption, coins are stored as they are.
    const mw::Coin coin = WalletCoin(*keychain, 0x41, 1);
    ASSERT_TRUE(coin.HasSpendKey());
    store.StoreCoins({coin});
    ASSERT_TRUE(StoredCoin(*lw.db, coin.output_id));
    EXPECT_TRUE(StoredCoin(*lw.db, coin.output_id)->HasSpendKey());
    const mw::Coin received = WalletCoin(*keychain, 0x42, 2);
    store.RestoreCoin(received);
    CWalletTx* wtx = LoadRecord(w, MakeTx({}, {}, MakeMWEBTx({}, {}, {FeeKernel(10)})), {},
                                MWEB::WalletTxData::ReceivedCoin(received));
    ASSERT_NE(wtx, nullptr);
    {
        WalletBatch batch(*lw.db);
        ASSERT_TRUE(batch.PutTransaction(*wtx));
    }
    ASSERT_TRUE(StoredTxCoin(*lw.db, wtx->GetHash()));
    EXPECT_TRUE(StoredTxCoin(*lw.db, wtx->GetHash())->HasSpendKey());

    // Encryption rewrites both records without the key and leaves none in memory.
    ASSERT_TRUE(w.EncryptWithPassphrase(Phrase("pass")));
    ASSERT_TRUE(StoredCoin(*lw.db, coin.output_id));
    EXPECT_FALSE(StoredCoin(*lw.db, coin.output_id)->HasSpendKey());
    EXPECT_EQ(StoredCoin(*lw.db, coin.output_id)->amount, coin.amount);
    ASSERT_TRUE(StoredTxCoin(*lw.db, wtx->GetHash()));
    EXPECT_FALSE(StoredTxCoin(*lw.db, wtx->GetHash())->HasSpendKey());
    EXPECT_FALSE(MemoryCoinHasKey(w, coin.output_id));
    EXPECT_FALSE(wtx->m_mweb_info->received_coin->HasSpendKey());

    // Unlocking derives the keys again, in memory only.
    ASSERT_TRUE(w.UnlockWithPassphrase(Phrase("pass")));
    EXPECT_TRUE(MemoryCoinHasKey(w, coin.output_id));
    EXPECT_TRUE(MemoryCoinHasKey(w, received.output_id));
    mw::Coin in_memory;
    ASSERT_TRUE(store.FindCoin(coin.output_id, in_memory));
    EXPECT_TRUE(*in_memory.spend_key == *coin.spend_key);
    EXPECT_TRUE(wtx->m_mweb_info->received_coin->HasSpendKey());
    EXPECT_FALSE(StoredCoin(*lw.db, coin.output_id)->HasSpendKey());
    EXPECT_FALSE(StoredTxCoin(*lw.db, wtx->GetHash())->HasSpendKey());

    // A coin found while unlocked is stored without its key as well.
    const mw::Coin later = WalletCoin(*lw.legacy->GetMWEBKeychain(), 0x43, 3);
    ASSERT_TRUE(later.HasSpendKey());
    store.StoreCoins({later});
    EXPECT_TRUE(MemoryCoinHasKey(w, later.output_id));
    ASSERT_TRUE(StoredCoin(*lw.db, later.output_id));
    EXPECT_FALSE(StoredCoin(*lw.db, later.output_id)->HasSpendKey());
    {
        WalletBatch batch(*lw.db);
        ASSERT_TRUE(batch.PutTransaction(*wtx));
    }
    EXPECT_FALSE(StoredTxCoin(*lw.db, wtx->GetHash())->HasSpendKey());

    // Locking forgets them.
    StealthAddress change;
    ASSERT_TRUE(store.AddressAtIndex(0, change));
    EXPECT_TRUE(store.IsChangeAddress(change));
    w.LockWallet();
    EXPECT_FALSE(MemoryCoinHasKey(w, coin.output_id));
    EXPECT_FALSE(MemoryCoinHasKey(w, later.output_id));
    EXPECT_FALSE(wtx->m_mweb_info->received_coin->HasSpendKey());
    // Addresses need the spend secret; a locked wallet derives none.
    StealthAddress address;
    EXPECT_FALSE(store.AddressAtIndex(1, address));
    EXPECT_FALSE(store.IsChangeAddress(change));
}
