// sendmany to 100 recipients from a wallet of 10,000 confirmed coins, as a request line
// through the test host's dispatch (parsing, wallet selection, the method's description,
// the recipients, creation with signing, commit, the reply), and the same payment made
// by calling the wallet directly, measured in the same run. The figure is the ratio of
// the two: what the RPC layer adds to the wallet's own work. Broadcasting is off for
// both, so the host's own checks of the transaction stay out of the figures.
#include <chainparams.h>
#include <key.h>
#include <key_io.h>
#include <support/tempdir.h>
#include <support/testchain/test_chain.h>
#include <util/system.h>
#include <wallet/coincontrol.h>
#include <wallet/createtx.h>
#include <wallet/lifecycle.h>
#include <wallet/rpc_host/rpc_host.h>
#include <wallet/wallet.h>

#include "support/beside_reference.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int ADDRESS_COUNT = 1000;
constexpr int COINS_PER_ADDRESS = 10;
constexpr int RECIPIENT_COUNT = 100;
constexpr CAmount COIN_VALUE = COIN / 10;
constexpr CAmount PAYMENT = COIN / 1000;

std::string ForeignAddress()
{
    CKey key;
    key.GenerateRandom(true);
    return FormatDestination(WitnessV0KeyHash(key.DerivePubKey()));
}

// A wallet file with 10,000 coins of 0.1 on 1,000 addresses (ten each), served by the
// test host, and the 100 payees.
struct FundedHost {
    TempDir dir;
    testchain::TestChain chain;
    std::unique_ptr<rpc_host::RpcHost> host;
    std::shared_ptr<CWallet> wallet;
    std::vector<PaymentRecipient> recipients;
    std::string request_line;

    FundedHost()
    {
        SelectChainParams("regtest");
        g_options.ForceOption("-keypool", "10");
        g_options.ForceOption("-walletdir", dir.path().string());
        // Enough mature coinbases for the 1,000 coins the wallet receives.
        chain.MakeChain(150);
        chain.SetMockTime(chain.Now());
        host = std::make_unique<rpc_host::RpcHost>(chain);
        host->Call("createwallet", ParamsOf("[\"bench\"]"));
        wallet = FindLoadedWallet("bench");
        if (!wallet) throw std::runtime_error("no wallet");
        wallet->m_broadcast_enabled = false;

        std::vector<CScript> scripts;
        for (int i = 0; i < ADDRESS_COUNT; ++i) {
            scripts.push_back(testchain::TestChain::WalletScript(*wallet, OutputType::BECH32));
        }
        for (int round = 0; round < COINS_PER_ADDRESS; ++round) {
            std::vector<CTxOut> outputs;
            for (const CScript& script : scripts) outputs.emplace_back(COIN_VALUE, script);
            chain.Pay(outputs);
        }
        chain.MineBlocks(1);

        std::string amounts;
        for (int i = 0; i < RECIPIENT_COUNT; ++i) {
            const std::string address = ForeignAddress();
            amounts += (i == 0 ? "\"" : ", \"") + address + "\": 0.001";
            recipients.push_back(
                PaymentRecipient{ScriptOrStealthAddress(ParseDestination(address)), PAYMENT, false});
        }
        request_line = "{\"method\": \"sendmany\", \"params\": [\"\", {" + amounts + "}], \"id\": 1}";
    }
    ~FundedHost()
    {
        wallet.reset();
        UnloadLoadedWallets();
        host.reset();
    }

    static UniValue ParamsOf(const std::string& text)
    {
        UniValue value;
        if (!value.read(text)) throw std::runtime_error("bad params");
        return value;
    }

    void SendThroughHost()
    {
        const std::string reply = host->HandleLine(request_line);
        if (reply.find("\"error\":null") == std::string::npos) throw std::runtime_error(reply);
    }

    void SendDirectly()
    {
        CTransactionRef tx;
        CAmount fee = 0;
        int32_t change_position = -1;
        BilingualText error;
        FeeCalculationDetails fee_calc;
        if (!wallet->CreateTransactionChoosingGrouping(recipients, tx, fee, change_position, error,
                                                       CoinControlSettings(), fee_calc, true)) {
            throw std::runtime_error(error.original);
        }
        wallet->CommitTransaction(tx, {}, {});
    }

    size_t SpendableCoins()
    {
        WalletLock lock(wallet->GetWalletMutex());
        std::vector<WalletOutput> coins;
        wallet->GatherAvailableCoins(coins, true, nullptr, 1, MAX_MONEY, MAX_MONEY, 0);
        return coins.size();
    }
};

// Built once per process; how long that took is reported beside the figures.
double g_setup_seconds = 0;

FundedHost& Funded()
{
    static const bench_support::Clock::time_point start = bench_support::Clock::now();
    static FundedHost funded;
    if (g_setup_seconds == 0) g_setup_seconds = bench_support::SecondsSince(start);
    return funded;
}

// Each iteration makes one payment through the host (its time is the benchmark's) and
// one directly (the reference); the counter is their ratio.
void SendManyToHundredRecipients(benchmark::State& state)
{
    FundedHost& funded = Funded();
    const size_t coins_before = funded.SpendableCoins();
    const auto times = bench_support::TimeBesideReference(
        state, [&] { funded.SendThroughHost(); },
        [&] {
            const auto start = bench_support::Clock::now();
            funded.SendDirectly();
            return bench_support::SecondsSince(start);
        });
    state.counters["host_over_direct"] = times.work_seconds / times.reference_seconds;
    state.counters["direct_ms"] = times.reference_seconds / times.iterations * 1e3;
    state.counters["coins_at_start"] = double(coins_before);
    state.counters["setup_s"] = g_setup_seconds;
}

BENCHMARK(SendManyToHundredRecipients)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

} // namespace
