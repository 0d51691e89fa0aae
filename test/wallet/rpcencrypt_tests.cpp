// Encryption, unlocking with the relock timer, locking, pass-phrase changes, the HD seed
// and the key pool, through the test host on wallet files; the host's clock drives the
// relock timers.
#include <key.h>
#include <key_io.h>
#include <rpc/protocol.h>
#include <script/signingprovider.h>
#include <support/signing_context.h>
#include <wallet/scriptpubkeyman.h>

#include "rpc_test_fixture.h"

#include <thread>
#include <vector>

using namespace wallet_rpc_test;

namespace {

const std::string WRONG_PASSPHRASE = "Error: The wallet passphrase entered was incorrect.";
const std::string LOCKED = "Error: Please enter the wallet passphrase with walletpassphrase first.";

class EncryptedWalletTest : public WalletRpcTest
{
protected:
    std::shared_ptr<CWallet> wallet;

    void SetUp() override
    {
        WalletRpcTest::SetUp();
        wallet = Create("w1", "false, false, \"pass\"");
    }
    void TearDown() override
    {
        wallet.reset();
        WalletRpcTest::TearDown();
    }
    int64_t RelockTime()
    {
        WalletLock lock(wallet->GetWalletMutex());
        return wallet->m_relock_time;
    }
    void Advance(int64_t seconds)
    {
        chain.SetMockTime(chain.Now() + seconds);
        host->RunDueTimers();
    }
};

} // namespace

// ---- walletpassphrase and the relock timer

TEST_F(EncryptedWalletTest, UnlockRelocksWhenItsTimerRuns)
{
    ASSERT_TRUE(wallet->IsWalletLocked());
    EXPECT_TRUE(Call("walletpassphrase", "[\"pass\", 60]").isNull());
    EXPECT_FALSE(wallet->IsWalletLocked());
    EXPECT_EQ(RelockTime(), chain.Now() + 60);
    EXPECT_EQ(chain.PendingRpcTimers(), 1u);
    Advance(59);
    EXPECT_FALSE(wallet->IsWalletLocked());
    Advance(1);
    EXPECT_TRUE(wallet->IsWalletLocked());
    EXPECT_EQ(RelockTime(), 0);

    // A timeout of 0 unlocks and relocks as soon as the timer runs.
    Call("walletpassphrase", "[\"pass\", 0]");
    EXPECT_FALSE(wallet->IsWalletLocked());
    EXPECT_EQ(RelockTime(), chain.Now());
    host->RunDueTimers();
    EXPECT_TRUE(wallet->IsWalletLocked());

    // Long timeouts are capped at 100000000 seconds.
    Call("walletpassphrase", "[\"pass\", 200000000]");
    EXPECT_EQ(RelockTime(), chain.Now() + 100000000);
}

TEST_F(EncryptedWalletTest, TheLaterUnlockWins)
{
    Call("walletpassphrase", "[\"pass\", 600]");
    Call("walletpassphrase", "[\"pass\", 60]");
    Advance(60);
    EXPECT_TRUE(wallet->IsWalletLocked());

    Call("walletpassphrase", "[\"pass\", 60]");
    const int64_t first_relock = RelockTime();
    Call("walletpassphrase", "[\"pass\", 600]");
    EXPECT_EQ(RelockTime(), first_relock + 540);
    Advance(60);
    // Even a timer of the first unlock that still ran would find another relock time.
    chain.RunRpcTimers(/*all=*/true);
    EXPECT_TRUE(wallet->IsWalletLocked());
    Call("walletpassphrase", "[\"pass\", 60]");
    Call("walletpassphrase", "[\"pass\", 600]");
    // The host keeps one timer per name: the earlier one was replaced.
    EXPECT_EQ(chain.PendingRpcTimers(), 1u);
    Advance(60);
    EXPECT_FALSE(wallet->IsWalletLocked());
    Advance(540);
    EXPECT_TRUE(wallet->IsWalletLocked());
}

TEST_F(EncryptedWalletTest, WalletLockDisarmsThePendingRelock)
{
    Call("walletpassphrase", "[\"pass\", 60]");
    EXPECT_TRUE(Call("walletlock").isNull());
    EXPECT_TRUE(wallet->IsWalletLocked());
    EXPECT_EQ(RelockTime(), 0);
    // Unlocked again by another path: the old timer finds the relock time changed.
    ASSERT_TRUE(wallet->UnlockWithPassphrase(LockedString("pass")));
    Advance(60);
    EXPECT_FALSE(wallet->IsWalletLocked());
}

TEST_F(EncryptedWalletTest, TimerNamesAndUnloadedWallets)
{
    Call("walletpassphrase", "[\"pass\", 60]", WalletUri("w1"));
    const std::shared_ptr<CWallet> unnamed = Create("", "false, false, \"other\"");
    Call("walletpassphrase", "[\"other\", 60]", WalletUri(""));
    // One timer per wallet name: "lockwallet(w1)" and "lockwallet()".
    EXPECT_EQ(chain.PendingRpcTimers(), 2u);
    Call("walletpassphrase", "[\"other\", 30]", WalletUri(""));
    EXPECT_EQ(chain.PendingRpcTimers(), 2u);

    // The timer holds the wallet weakly: an unloaded wallet is released and left alone.
    const std::weak_ptr<CWallet> weak = wallet;
    wallet.reset();
    Call("unloadwallet", "[\"w1\"]");
    EXPECT_TRUE(weak.expired());
    Advance(60);
    EXPECT_TRUE(unnamed->IsWalletLocked());
}

TEST_F(EncryptedWalletTest, UnlockAndLockThreadsLeaveOneConsistentRelock)
{
    // Unlocks with different timeouts and a lock, all at once: whichever ends last
    // decides, and no timer of an earlier call can lock the wallet too early.
    std::vector<std::thread> threads;
    for (int i = 1; i <= 4; ++i) {
        threads.emplace_back([this, i] { Call("walletpassphrase", "[\"pass\", " + std::to_string(10 * i) + "]"); });
    }
    threads.emplace_back([this] { Call("walletlock"); });
    for (std::thread& thread : threads) thread.join();

    const int64_t relock = RelockTime();
    if (relock == 0) {
        EXPECT_TRUE(wallet->IsWalletLocked());
    } else {
        EXPECT_FALSE(wallet->IsWalletLocked());
        Advance(relock - chain.Now() - 1);
        EXPECT_FALSE(wallet->IsWalletLocked());
    }
    Advance(40);
    EXPECT_TRUE(wallet->IsWalletLocked());
    EXPECT_EQ(RelockTime(), 0);
}

TEST_F(EncryptedWalletTest, WalletPassphraseRefusals)
{
    ExpectError("walletpassphrase", "[\"wrong\", 60]", RPC_WALLET_PASSPHRASE_INCORRECT, WRONG_PASSPHRASE);
    EXPECT_TRUE(wallet->IsWalletLocked());
    EXPECT_EQ(chain.PendingRpcTimers(), 0u);
    // The timeout is checked before the pass phrase's emptiness.
    ExpectError("walletpassphrase", "[\"\", -1]", RPC_INVALID_PARAMETER, "Timeout cannot be negative.");
    ExpectError("walletpassphrase", "[\"\", 60]", RPC_INVALID_PARAMETER, "passphrase can not be empty");
    ExpectFailure("walletpassphrase", "[\"pass\", \"60\"]", "JSON value is not an integer as expected");
    ExpectFailure("walletpassphrase", "[7, 60]", "JSON value is not a string as expected");

    // An existing pass phrase is read up to its first NUL, as wallets were always unlocked.
    Call("walletpassphrase", R"(["pass\u0000ignored", 60])");
    EXPECT_FALSE(wallet->IsWalletLocked());
    Call("walletlock");
    ExpectError("walletpassphrase", R"(["\u0000pass", 60])", RPC_INVALID_PARAMETER, "passphrase can not be empty");

    // A failed unlock of an unlocked wallet leaves it unlocked until its pending relock.
    Call("walletpassphrase", "[\"pass\", 60]");
    const int64_t relock = RelockTime();
    ExpectError("walletpassphrase", "[\"wrong\", 600]", RPC_WALLET_PASSPHRASE_INCORRECT, WRONG_PASSPHRASE);
    EXPECT_FALSE(wallet->IsWalletLocked());
    EXPECT_EQ(RelockTime(), relock);
}

TEST_F(WalletRpcTest, LockingMethodsRefuseUnencryptedWallets)
{
    Create("plain");
    ExpectError("walletlock", "[]", RPC_WALLET_WRONG_ENC_STATE,
                "Error: running with an unencrypted wallet, but walletlock was called.");
    ExpectError("walletpassphrase", "[\"x\", 1]", RPC_WALLET_WRONG_ENC_STATE,
                "Error: running with an unencrypted wallet, but walletpassphrase was called.");
    ExpectError("walletpassphrasechange", "[\"x\", \"y\"]", RPC_WALLET_WRONG_ENC_STATE,
                "Error: running with an unencrypted wallet, but walletpassphrasechange was called.");
}

// ---- walletpassphrasechange

TEST_F(EncryptedWalletTest, PassphraseChange)
{
    // Unlocked before: unlocked after, with the same relock time.
    Call("walletpassphrase", "[\"pass\", 60]");
    const int64_t relock = RelockTime();
    EXPECT_TRUE(Call("walletpassphrasechange", "[\"pass\", \"new pass\"]").isNull());
    EXPECT_FALSE(wallet->IsWalletLocked());
    EXPECT_EQ(RelockTime(), relock);
    Call("walletlock");
    ExpectError("walletpassphrase", "[\"pass\", 60]", RPC_WALLET_PASSPHRASE_INCORRECT, WRONG_PASSPHRASE);
    Call("walletpassphrase", "[\"new pass\", 60]");

    // A wrong old pass phrase leaves the wallet locked, also when it was unlocked.
    ExpectError("walletpassphrasechange", "[\"pass\", \"x\"]", RPC_WALLET_PASSPHRASE_INCORRECT, WRONG_PASSPHRASE);
    EXPECT_TRUE(wallet->IsWalletLocked());
    EXPECT_EQ(RelockTime(), relock);

    ExpectError("walletpassphrasechange", "[\"new pass\", \"\"]", RPC_INVALID_PARAMETER, "passphrase can not be empty");
    ExpectError("walletpassphrasechange", "[\"\", \"x\"]", RPC_INVALID_PARAMETER, "passphrase can not be empty");
    // A new pass phrase with a NUL is refused rather than cut.
    ExpectError("walletpassphrasechange", R"(["new pass", "abc\u0000def"])", RPC_INVALID_PARAMETER,
                "Passphrase must not contain a null character");
    // The old one is read up to its NUL, like an unlock.
    Call("walletpassphrasechange", R"(["new pass\u0000", "third"])");
    Call("walletpassphrase", "[\"third\", 60]");
    EXPECT_FALSE(wallet->IsWalletLocked());
}

// ---- encryptwallet

TEST_F(WalletRpcTest, EncryptWallet)
{
    const std::shared_ptr<CWallet> wallet = Create("w");
    ExpectError("encryptwallet", "[\"\"]", RPC_INVALID_PARAMETER, "passphrase can not be empty");
    ExpectError("encryptwallet", R"(["\u0000abc"])", RPC_INVALID_PARAMETER, "Passphrase must not contain a null character");
    ExpectError("encryptwallet", R"(["abc\u0000def"])", RPC_INVALID_PARAMETER,
                "Passphrase must not contain a null character");
    EXPECT_FALSE(wallet->HasMasterKeys());

    const KeyId seed_before = wallet->GetLegacyScriptPubKeyManIfAny()->ActiveHDSeedId();
    const unsigned int pool_before = wallet->CountKeyPoolKeys();
    // The reply claims no new seed: encryption keeps the seed and the pool.
    EXPECT_EQ(Call("encryptwallet", "[\"secret\"]").get_str(),
              "wallet encrypted; The HD seed and the keypool were not changed, so earlier unencrypted backups still "
              "hold this wallet's keys. You need to make a new backup.");
    EXPECT_EQ(wallet->GetLegacyScriptPubKeyManIfAny()->ActiveHDSeedId(), seed_before);
    EXPECT_EQ(wallet->CountKeyPoolKeys(), pool_before);
    EXPECT_TRUE(wallet->HasMasterKeys());
    EXPECT_TRUE(wallet->IsWalletLocked());

    // Encrypted is encrypted, locked or not.
    Call("walletpassphrase", "[\"secret\", 60]");
    ExpectError("encryptwallet", "[\"secret\"]", RPC_WALLET_WRONG_ENC_STATE,
                "Error: running with an encrypted wallet, but encryptwallet was called.");

    // No private keys: refused before the pass phrase is looked at.
    Create("watch", "true");
    ExpectError("encryptwallet", "[\"\"]", RPC_WALLET_ENCRYPTION_FAILED,
                "Error: wallet does not contain private keys, nothing to encrypt.", WalletUri("watch"));
}

// ---- keypoolrefill

TEST_F(WalletRpcTest, KeypoolRefill)
{
    const std::shared_ptr<CWallet> wallet = Create("w");
    const unsigned int before = wallet->CountKeyPoolKeys();
    EXPECT_TRUE(Call("keypoolrefill", "[0]").isNull());
    EXPECT_EQ(wallet->CountKeyPoolKeys(), before);
    Call("keypoolrefill", "[20]");
    EXPECT_GE(wallet->CountKeyPoolKeys(), 20u);
    EXPECT_GT(wallet->CountKeyPoolKeys(), before);
    ExpectError("keypoolrefill", "[-1]", RPC_INVALID_PARAMETER, "Invalid parameter, expected valid size.");

    // The size is checked before the lock.
    Create("locked", "false, false, \"pass\"");
    ExpectError("keypoolrefill", "[-1]", RPC_INVALID_PARAMETER, "Invalid parameter, expected valid size.",
                WalletUri("locked"));
    ExpectError("keypoolrefill", "[]", RPC_WALLET_UNLOCK_NEEDED, LOCKED, WalletUri("locked"));

    Create("watch", "true");
    for (const char* size : {"[]", "[-1]", "[5]"}) {
        ExpectError("keypoolrefill", size, RPC_WALLET_ERROR, "Error: Private keys are disabled for this wallet",
                    WalletUri("watch"));
    }
}

// ---- sethdseed

TEST_F(WalletRpcTest, SetHDSeed)
{
    const std::shared_ptr<CWallet> wallet = Create("w");
    LegacyScriptPubKeyMan* legacy = wallet->GetLegacyScriptPubKeyManIfAny();
    const KeyId first_seed = legacy->ActiveHDSeedId();

    // A random seed; the pool is rebuilt from it by default.
    EXPECT_TRUE(Call("sethdseed").isNull());
    const KeyId second_seed = legacy->ActiveHDSeedId();
    EXPECT_NE(second_seed, first_seed);
    EXPECT_EQ(legacy->GetActiveHDChain().seed_id, second_seed);

    // A given seed, keeping the pool.
    CKey key;
    key.GenerateRandom(true);
    const unsigned int pool = wallet->CountKeyPoolKeys();
    Call("sethdseed", "[false, \"" + KeyToWif(key) + "\"]");
    EXPECT_EQ(legacy->ActiveHDSeedId(), key.DerivePubKey().ComputeKeyId());
    EXPECT_EQ(wallet->CountKeyPoolKeys(), pool);

    // The same key again, in either compression form, is refused.
    CKey uncompressed;
    uncompressed.Set(key.begin(), key.end(), false);
    for (const CKey& form : {key, uncompressed}) {
        ExpectError("sethdseed", "[true, \"" + KeyToWif(form) + "\"]", RPC_INVALID_ADDRESS_OR_KEY,
                    "Already have this key (either as an HD seed or as a loose private key)");
    }
    ExpectError("sethdseed", "[true, \"not a key\"]", RPC_INVALID_ADDRESS_OR_KEY, "Invalid private key");
    ExpectFailure("sethdseed", "[\"yes\"]", "JSON value is not a boolean as expected");

    Create("watch", "true");
    ExpectError("sethdseed", "[]", RPC_WALLET_ERROR, "Cannot set a HD seed to a wallet with private keys disabled",
                WalletUri("watch"));
    Create("locked", "false, false, \"pass\"");
    ExpectError("sethdseed", "[]", RPC_WALLET_UNLOCK_NEEDED, LOCKED, WalletUri("locked"));
    // A blank wallet gets its first seed.
    const std::shared_ptr<CWallet> blank = Create("blank", "false, true");
    Call("sethdseed", "[]", WalletUri("blank"));
    EXPECT_TRUE(blank->HasHDKeyDerivation());
    EXPECT_FALSE(blank->IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET));
}

TEST(HoldsPrivateKey, FindsTheKeyUnderEitherPublicKey)
{
    test_support::EnsureSigningContext();
    CKey compressed;
    compressed.GenerateRandom(true);
    CKey uncompressed;
    uncompressed.Set(compressed.begin(), compressed.end(), false);
    CKey other;
    other.GenerateRandom(true);

    FillableSigningProvider holds_uncompressed;
    holds_uncompressed.AddKeyPubKey(uncompressed, uncompressed.DerivePubKey());
    EXPECT_TRUE(HoldsPrivateKey(holds_uncompressed, compressed));
    EXPECT_TRUE(HoldsPrivateKey(holds_uncompressed, uncompressed));
    EXPECT_FALSE(HoldsPrivateKey(holds_uncompressed, other));
    FillableSigningProvider holds_compressed;
    holds_compressed.AddKeyPubKey(compressed, compressed.DerivePubKey());
    EXPECT_TRUE(HoldsPrivateKey(holds_compressed, uncompressed));
}
