// The fixture of tests that need a wallet following a chain: a wallet with keys that
// hears a test chain whose faucet has mature coins.
#ifndef TVR_TEST_WALLET_CHAIN_WALLET_TEST_H
#define TVR_TEST_WALLET_CHAIN_WALLET_TEST_H

#include <interfaces/handler.h>
#include <util/system.h>
#include <wallet/wallet.h>

#include "wallet_test_fixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace wallet_test {

class ChainWalletTest : public ::testing::Test
{
protected:
    TestChain chain;
    LegacyTestWallet lw{&chain, 5};
    CWallet& w = *lw.wallet;
    // Dropped by tests of a wallet that misses what happens.
    std::unique_ptr<interfaces::Handler> registration = chain.RegisterReceiver(w);

    void SetUp() override
    {
        // Small key pools keep new addresses cheap.
        g_options.ForceOption("-keypool", "5");
        chain.MineBlocks(101);
    }
    void TearDown() override { g_options.ClearForcedOption("-keypool"); }

    CScript NewScript() { return TestChain::WalletScript(w, OutputType::BECH32); }
};

} // namespace wallet_test

#endif // TVR_TEST_WALLET_CHAIN_WALLET_TEST_H
