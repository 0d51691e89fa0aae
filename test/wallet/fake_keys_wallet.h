// A wallet on the test chain whose keys are a fake manager's: the test says which
// scripts and stealth addresses it owns, stores the MWEB coins it knows, and loads
// records by hand. MWEB parts made here from fixed bytes have the same ids in every run.
#ifndef TVR_TEST_WALLET_FAKE_KEYS_WALLET_H
#define TVR_TEST_WALLET_FAKE_KEYS_WALLET_H

#include <mw/models/crypto/SecretKey.h>
#include <mweb/mweb_wallet.h>
#include <script/standard.h>
#include <wallet/wallet.h>

#include "wallet_test_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>

namespace wallet_test {

inline StealthAddress FixedStealthAddress(uint8_t seed)
{
    return StealthAddress(PublicKey::FromSecretKey(SecretKey(std::vector<uint8_t>(32, seed))),
                          PublicKey::FromSecretKey(SecretKey(std::vector<uint8_t>(32, seed + 1))));
}

inline Output FixedOutput(uint8_t seed)
{
    return Output(Commitment(std::vector<uint8_t>(33, seed)), PublicKey(std::vector<uint8_t>(33, seed)),
                  PublicKey(std::vector<uint8_t>(33, static_cast<uint8_t>(seed ^ 0xFF))), OutputMessage(),
                  std::make_shared<const RangeProof>(std::vector<uint8_t>(RangeProof::SIZE, seed)), Signature());
}

inline Input FixedInput(const mw::Hash& spent_output_id, uint8_t seed)
{
    return Input(0, spent_output_id, Commitment(), std::nullopt, PublicKey(std::vector<uint8_t>(33, seed)), {},
                 Signature());
}

inline Kernel PegInKernel(CAmount amount)
{
    return Kernel(Kernel::PEGIN_FEATURE_BIT, std::nullopt, amount, {}, std::nullopt, std::nullopt, {}, Commitment(),
                  Signature());
}

inline CScript PegInScriptFor(const Kernel& kernel)
{
    const mw::Hash& id = kernel.GetKernelID();
    return PegInScriptForKernel(uint256(std::span<const unsigned char, 32>(id.data(), 32)));
}

// Runs fn while another thread holds the wallet lock.
inline void WhileAnotherThreadHoldsTheWallet(const CWallet& wallet, const std::function<void()>& fn)
{
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        WalletLock lock(wallet.GetWalletMutex());
        held = true;
        while (!release) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    fn();
    release = true;
    holder.join();
}

class FakeKeysWalletTest : public ::testing::Test
{
protected:
    // The wallet's last processed block.
    static constexpr int TIP = 200;

    TestChain chain;
    TestWallet tw;
    CWallet& w;
    FakeKeyManager& keys;
    uint8_t m_next_foreign = 0;

    explicit FakeKeysWalletTest(const std::string& name = "test") : tw(&chain, name), w(*tw.wallet), keys(tw.AddFakeManager())
    {
        SelectTestChain();
        EnsureSigningContext();
        chain.MakeChain(TIP);
        w.SetLastBlockProcessed(TIP, chain.BlockHashAt(TIP));
    }

    // A script the wallet owns, with an address-book label when given.
    CScript Own(uint8_t byte, OwnershipType type = OwnershipType::SPENDABLE,
                const std::optional<std::string>& label = std::nullopt)
    {
        const CScript script = ScriptOf(byte);
        keys.owned[ScriptOrStealthAddress(script)] = type;
        if (label) {
            DestinationVariant dest;
            EXPECT_TRUE(DestinationFromScript(script, dest));
            EXPECT_TRUE(w.SetAddressBookEntry(dest, *label, "receive"));
        }
        return script;
    }
    StealthAddress OwnStealth(uint8_t seed, const std::optional<std::string>& label = std::nullopt)
    {
        const StealthAddress address = FixedStealthAddress(seed);
        keys.owned[ScriptOrStealthAddress(address)] = OwnershipType::SPENDABLE;
        if (label) {
            EXPECT_TRUE(w.SetAddressBookEntry(DestinationVariant(address), *label, "receive"));
        }
        return address;
    }
    // A coin of the MWEB store; index UNKNOWN_INDEX records a coin paid to somebody else.
    mw::Coin StoreCoin(const mw::Hash& output_id, CAmount amount, uint32_t index,
                       const std::optional<StealthAddress>& address)
    {
        mw::Coin coin;
        coin.output_id = output_id;
        coin.amount = amount;
        coin.address_index = index;
        coin.address = address;
        w.GetMWEBWallet().RestoreCoin(coin);
        return coin;
    }
    COutPoint ForeignOutPoint() { return COutPoint(HashOf(0xE0 + m_next_foreign++), 0); }
    CWalletTx& Load(const CTransactionRef& tx, const Confirmation& confirm = {}, uint32_t time_received = 0,
                    std::optional<MWEB::WalletTxData> mweb_info = std::nullopt)
    {
        CWalletTx* wtx = LoadRecord(w, tx, confirm, mweb_info, 0, time_received);
        EXPECT_NE(wtx, nullptr);
        return *wtx;
    }
    Confirmation At(int height) { return ConfirmedAt(chain, height); }
};

} // namespace wallet_test

#endif // TVR_TEST_WALLET_FAKE_KEYS_WALLET_H
