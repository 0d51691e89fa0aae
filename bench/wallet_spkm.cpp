// Topping up a fresh HD wallet's key pools: 1,000 external, 1,000 internal and 1,000
// MWEB keys, each derived, checked and written with its metadata, pool entry and chain
// counter, on each backend and in memory (the derivation alone).
#include <chainparams.h>
#include <fs.h>
#include <key.h>
#include <pubkey.h>
#include <wallet/db.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/walletdb.h>

#include "../test/wallet/spkm_test_util.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace {

constexpr unsigned int KEYS_PER_PURPOSE = 1000;

void Prepare()
{
    static const bool ready = [] {
        SelectChainParams("main");
        StartSigningContext();
        return true;
    }();
    (void)ready;
}

// One top-up of a wallet that holds only its new seed.
void TopUpFreshWallet(benchmark::State& state, std::optional<DbFormat> format)
{
    Prepare();
    static VerifyContextHandle verify_handle;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path dir = fs::temp_directory_path() / fs::unique_path("tvr-bench-spkm-%%%%-%%%%");
        std::unique_ptr<WalletDatabase> db;
        if (format) {
            DbOpenOptions options;
            options.required_format = *format;
            DbOpenStatus status;
            BilingualText error;
            db = OpenWalletDatabase(dir / "w", options, status, error);
            if (!db) std::abort();
        } else {
            db = std::make_unique<spkm_test::MemoryDatabase>();
        }
        {
            spkm_test::FakeWalletStorage storage(*db);
            storage.m_version = FEATURE_HD_SPLIT;
            LegacyScriptPubKeyMan spkm(storage);
            spkm.InstallHDSeed(spkm.CreateFreshSeed());
            state.ResumeTiming();

            if (!spkm.TopUp(KEYS_PER_PURPOSE)) std::abort();

            state.PauseTiming();
            if (spkm.PoolSize() != 2 * KEYS_PER_PURPOSE) std::abort();
        }
        db->CloseFile();
        db.reset();
        boost::system::error_code ec;
        fs::remove_all(dir, ec);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 3 * KEYS_PER_PURPOSE);
}

void TopUpMemory(benchmark::State& state) { TopUpFreshWallet(state, std::nullopt); }
void TopUpBerkeleyDB(benchmark::State& state) { TopUpFreshWallet(state, DbFormat::BDB); }
void TopUpSQLite(benchmark::State& state) { TopUpFreshWallet(state, DbFormat::SQLITE); }

} // namespace

BENCHMARK(TopUpMemory)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(TopUpBerkeleyDB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(TopUpSQLite)->Unit(benchmark::kMillisecond)->Iterations(1);
