// The wallet's RPC command table registered with a host through the wallet client: one
// wrapper per command in table order, and commands served through them with the
// client's wallet context.
#include <interfaces/wallet.h>

#include <chainparams.h>

#include <rpc/rpc_test_util.h>
#include <rpc/server.h>
#include <support/tempdir.h>
#include <support/testchain/test_chain.h>
#include <util/system.h>
#include <wallet/lifecycle.h>
#include <wallet/rpcwallet.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>


namespace {

// The client registers its wrappers with the test chain, and the tests fetch them from the chain
// and run them directly, with no RpcHost in between. Whatever context a command needs must
// therefore come from the wrapper itself.
class WalletClientRpcTest : public ::testing::Test
{
protected:
    TempDir dir;
    testchain::TestChain chain;
    std::unique_ptr<interfaces::WalletClient> client;

    void SetUp() override
    {
        testchain::SelectTestChain();
        g_options.ForceOption("-keypool", "3");
        g_options.ForceOption("-walletdir", dir.path().string());
        chain.MakeChain(1);
        // The command table is set through a free function, not on the client, so it would outlast
        // the fixture if TearDown did not set it back to null.
        interfaces::SetWalletRPCCommandTable(ListWalletRPCCommands);
        client = interfaces::MakeWalletClient(chain, g_options);
    }
    void TearDown() override
    {
        // The client goes first, while the table and the forced options it was made with are still
        // in place.
        client.reset();
        interfaces::SetWalletRPCCommandTable(nullptr);
        g_options.ClearForcedOption("-keypool");
        g_options.ClearForcedOption("-walletdir");
    }

    // Returns a reference to the command the chain points to, so use it only while the client is
    // alive. An unknown name throws, which fails the test and names the command.
    const CRPCCommand& Registered(const std::string& name)
    {
        for (const CRPCCommand* command : chain.RegisteredRpcCommands()) {
            if (command->name == name) return *command;
        }
        throw std::runtime_error("not registered: " + name);
    }
    // Fills in only id, method and params. An error thrown by the command passes through to the
    // caller.
    static UniValue Call(const CRPCCommand& command, const std::string& params)
    {
        JSONRPCRequest request;
        request.id = UniValue(1);
        request.method = command.name;
        request.params = JsonValue(params);
        UniValue result;
        EXPECT_TRUE(command.actor(request, result, true));
        return result;
    }
};

} // namespace

TEST_F(WalletClientRpcTest, EveryCommandOfTheTableIsRegisteredAndServedWithTheWalletContext)
{
    client->registerRpcs();
    const std::span<const CRPCCommand> table = ListWalletRPCCommands();
    const std::vector<const CRPCCommand*> registered = chain.RegisteredRpcCommands();
    // ASSERT, because the loop below indexes both lists with the same i.
    ASSERT_EQ(registered.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(registered[i]->name, table[i].name);
        EXPECT_EQ(registered[i]->category, table[i].category);
        EXPECT_EQ(registered[i]->argNames, table[i].argNames);
        EXPECT_EQ(registered[i]->unique_id, table[i].unique_id);
    }

    // The table's own entry finds no wallet context; the client's wrapper supplies it.
    JSONRPCRequest bare;
    bare.params = JsonValue("[\"direct\"]");
    UniValue ignored;
    const CRPCCommand* createwallet = nullptr;
    for (const CRPCCommand& entry : table) {
        if (entry.name == "createwallet") createwallet = &entry;
    }
    ASSERT_NE(createwallet, nullptr);
    // The wallet "direct" must not come into being here: the listing at the end of the test
    // expects "viaclient" alone.
    ExpectRPCError([&] { createwallet->actor(bare, ignored, true); }, -32603, "Wallet context not found");

    const UniValue created = Call(Registered("createwallet"), "[\"viaclient\"]");
    EXPECT_EQ(created["name"].get_str(), "viaclient");
    const std::vector<std::unique_ptr<interfaces::Wallet>> loaded = client->loadedWallets();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0]->walletName(), "viaclient");
    EXPECT_EQ(Call(Registered("listwallets"), "[]").write(), "[\"viaclient\"]");
}
