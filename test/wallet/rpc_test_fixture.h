// The fixture of the wallet RPC tests: wallets on files in a fresh wallet directory, the
// test chain as host, and the test host that serves the wallet's command table.
#ifndef TVR_TEST_WALLET_RPC_TEST_FIXTURE_H
#define TVR_TEST_WALLET_RPC_TEST_FIXTURE_H

#include <chainparams.h>
#include <rpc/rpc_test_util.h>
#include <support/tempdir.h>
#include <support/testchain/test_chain.h>
#include <util/system.h>
#include <wallet/lifecycle.h>
#include <wallet/rpcwallet.h>
#include <wallet/wallet.h>
#include <wallet/rpc_host/rpc_host.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace wallet_rpc_test {

class WalletRpcTest : public ::testing::Test
{
protected:
    TempDir dir;
    testchain::TestChain chain;
    std::unique_ptr<rpc_host::RpcHost> host;

    void SetUp() override
    {
        testchain::SelectTestChain();
        g_options.ForceOption("-keypool", "3");
        g_options.ForceOption("-walletdir", dir.path().string());
        chain.MakeChain(1);
        chain.SetMockTime(chain.Now());
        host = std::make_unique<rpc_host::RpcHost>(chain);
    }
    void TearDown() override
    {
        UnloadLoadedWallets();
        host.reset();
        g_options.ClearForcedOption("-keypool");
        g_options.ClearForcedOption("-walletdir");
    }

    // params is JSON text: an array, an object of named parameters, or empty for none.
    UniValue Call(const std::string& method, const std::string& params = "[]", const std::string& uri = "")
    {
        return host->Call(method, JsonValue(params), uri);
    }
    // The call's error object must be {code, message}.
    void ExpectError(const std::string& method, const std::string& params, int code, const std::string& message,
                     const std::string& uri = "")
    {
        ExpectRPCError([&] { Call(method, params, uri); }, code, message);
    }
    // The call must fail with a plain runtime error (a JSON type error, a help text).
    void ExpectFailure(const std::string& method, const std::string& params, const std::string& message,
                       const std::string& uri = "")
    {
        ExpectRuntimeError([&] { Call(method, params, uri); }, message);
    }

    std::shared_ptr<CWallet> Create(const std::string& name, const std::string& more_params = "")
    {
        Call("createwallet", "[\"" + name + "\"" + (more_params.empty() ? "" : ", " + more_params) + "]");
        std::shared_ptr<CWallet> wallet = FindLoadedWallet(name);
        EXPECT_TRUE(wallet) << name;
        return wallet;
    }
    static std::string WalletUri(const std::string& name) { return WALLET_ENDPOINT_PREFIX + name; }
};

} // namespace wallet_rpc_test

#endif // TVR_TEST_WALLET_RPC_TEST_FIXTURE_H
