// Topping up a fresh HD wallet's key pools: 1,000 external, 1,000 internal and 1,000
// MWEB keys, each derived, checked and written with its metadata, pool entry and chain
// counter: in memory (the derivation alone), and on SQLite beside Berkeley DB.
#include <chainparams.h>
#include <fs.h>
#include <key.h>
#include <pubkey.h>
#include <wallet/db.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/walletdb.h>

#include "../test/support/signing_context.h"
#include "../test/wallet/spkm_test_util.h"

#include "support/beside_reference.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

constexpr unsigned int KEYS_PER_PURPOSE = 1000;

// The curve contexts through the test support: the other wallet benchmarks of this
// program start them there too, and a second start would abort.
void Prepare()
{
    static const bool ready = [] {
        SelectChainParams("main");
        return true;
    }();
    (void)ready;
    test_support::EnsureSigningContext();
}

// The time of one top-up of a wallet that holds only its new seed (set-up and clean-up
// not counted).
std::chrono::duration<double> TopUpFreshWallet(std::optional<DbFormat> format)
{
    Prepare();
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
    std::chrono::duration<double> elapsed{0};
    {
        spkm_test::FakeWalletStorage storage(*db);
        storage.m_version = FEATURE_HD_SPLIT;
        LegacyScriptPubKeyMan spkm(storage);
        spkm.InstallHDSeed(spkm.CreateFreshSeed());
        const auto start = std::chrono::steady_clock::now();
        if (!spkm.TopUp(KEYS_PER_PURPOSE)) std::abort();
        elapsed = std::chrono::steady_clock::now() - start;
        if (spkm.PoolSize() != 2 * KEYS_PER_PURPOSE) std::abort();
    }
    db->CloseFile();
    db.reset();
    boost::system::error_code ec;
    fs::remove_all(dir, ec);
    return elapsed;
}

void TopUpMemory(benchmark::State& state)
{
    for (auto _ : state) state.SetIterationTime(TopUpFreshWallet(std::nullopt).count());
    state.SetItemsProcessed(state.iterations() * 3 * KEYS_PER_PURPOSE);
}

// Both backends in every iteration, back to back: "sqlite_vs_bdb" is the SQLite top-up's
// time divided by the Berkeley DB one's (each writes the whole top-up in one transaction).
void TopUpSQLiteBesideBerkeleyDB(benchmark::State& state)
{
    const auto times = bench_support::TimeBesideReference(
        state, [] { return TopUpFreshWallet(DbFormat::SQLITE).count(); },
        [] { return TopUpFreshWallet(DbFormat::BDB).count(); });
    const double n = times.iterations;
    state.counters["bdb_ms"] = 1000 * times.reference_seconds / n;
    state.counters["sqlite_ms"] = 1000 * times.work_seconds / n;
    state.counters["sqlite_vs_bdb"] = times.work_seconds / times.reference_seconds;
    state.SetItemsProcessed(state.iterations() * 3 * KEYS_PER_PURPOSE);
}

} // namespace

BENCHMARK(TopUpMemory)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(TopUpSQLiteBesideBerkeleyDB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
