// The fixture of the import and export method tests: the wallet RPC fixture over a
// chain whose faucet has mature coins, keys and wallets made to order, and readers of
// what a dump file holds.
#ifndef TVR_TEST_WALLET_RPC_IMPORT_FIXTURE_H
#define TVR_TEST_WALLET_RPC_IMPORT_FIXTURE_H

#include <key.h>
#include <key_io.h>
#include <wallet/dump.h>
#include <wallet/rpc_test_fixture.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>

#include <wallet/memory_database.h>

#include "fixed_key.h"

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace wallet_rpc_test {

// The P2PKH address of the key.
inline std::string AddressOf(const CKey& key)
{
    return FormatDestination(PKHash(key.DerivePubKey().ComputeKeyId()));
}

inline std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

class ImportRpcTest : public WalletRpcTest
{
protected:
    void SetUp() override
    {
        WalletRpcTest::SetUp();
        chain.MineBlocks(100);
    }

    // A wallet over a database in memory (whose writes can be made to fail), loaded as
    // the host loads wallets.
    std::shared_ptr<CWallet> MemoryWallet(const std::string& name, uint64_t flags,
                                          wallet_test::MemoryDatabase** database_out = nullptr)
    {
        auto database = std::make_unique<wallet_test::MemoryDatabase>();
        if (database_out != nullptr) *database_out = database.get();
        BilingualText error;
        std::vector<BilingualText> warnings;
        std::shared_ptr<CWallet> wallet =
            CWallet::CreateAndLoad(chain, name, std::move(database), flags, error, warnings);
        EXPECT_TRUE(wallet) << error.original;
        if (wallet) {
            AddLoadedWallet(wallet);
            wallet->CompleteStartup();
        }
        return wallet;
    }

    // Pays the destination from the faucet and mines the payment; its txid.
    uint256 Fund(const DestinationVariant& dest, CAmount amount)
    {
        const CTransactionRef tx = chain.Pay(ScriptForDestination(dest), amount);
        chain.MineBlock();
        return tx->GetHash();
    }

    static WalletDumpContents ReadDumpFile(const std::string& path)
    {
        std::ifstream file(path);
        EXPECT_TRUE(file.is_open()) << path;
        WalletDumpContents contents;
        EXPECT_TRUE(ReadWalletDump(file, 1, [](int) {}, contents)) << path;
        return contents;
    }
};

} // namespace wallet_rpc_test

#endif // TVR_TEST_WALLET_RPC_IMPORT_FIXTURE_H
