// Loading a wallet of 100,000 records through each backend, beside the raw dump of the
// same file by the database's own tool.
#include <chainparams.h>
#include <fs.h>
#include <key.h>
#include <pubkey.h>
#include <wallet/bdb.h>
#include <wallet/db.h>
#include <wallet/sqlite.h>
#include <wallet/walletdb.h>

#include "../test/wallet/storage_test_wallet.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Both backends are filled with the same mix of records in one temporary directory, and the timed
// functions then read those files back, either through WalletBatch::LoadWallet or with a shell
// command that dumps them. The four registered functions only pick a path or a command and leave
// the loop to Load or Run. Files() builds the data on its first call, which happens before a timed
// loop starts, and the later benchmarks reuse it.
constexpr int RECORDS = 100000;

struct Wallets {
    fs::path dir;
    fs::path bdb;
    fs::path sqlite;

    Wallets()
    {
        SelectChainParams("main");
        // The percent signs become random hex digits, so runs at the same time get separate
        // directories.
        dir = fs::temp_directory_path() / fs::unique_path("tvr-bench-%%%%-%%%%");
        bdb = dir / "bdb";
        sqlite = dir / "sqlite";
        Fill(bdb, DbFormat::BDB);
        Fill(sqlite, DbFormat::SQLITE);
    }
    ~Wallets()
    {
        // With an error code remove_all reports a failure instead of throwing, and an exception
        // leaving a destructor would end the process.
        boost::system::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Names, key-pool entries and key metadata: records that are read without curve
    // arithmetic, so the storage path dominates.
    static void Fill(const fs::path& path, DbFormat format)
    {
        DbOpenOptions options;
        options.required_format = format;
        DbOpenStatus status;
        BilingualText error;
        auto db = OpenWalletDatabase(path, options, status, error);
        if (!db) std::abort();
        std::vector<unsigned char> pub(33, 0x02);
        {
            // The inner block destroys the batch before CloseFile is called on the database it
            // uses.
            WalletBatch batch(*db, false);
            // SQLite commits every write alone unless told otherwise.
            if (format == DbFormat::SQLITE) batch.BeginDbTransaction();
            for (int i = 0; i < RECORDS; ++i) {
                // The low 24 bits of i go into the key, so no two indices below 100,000 share one.
                // For i = 70000 (0x011170) the bytes are 0x70, 0x11, 0x01.
                pub[1] = uint8_t(i);
                pub[2] = uint8_t(i >> 8);
                pub[3] = uint8_t(i >> 16);
                const CPubKey pubkey(pub);
                switch (i % 3) {
                case 0:
                    batch.PutName("address" + std::to_string(i), "label " + std::to_string(i));
                    break;
                case 1:
                    // Pool indices are 3 apart, so the parity flag alternates: false for 1, true
                    // for 4, false for 7.
                    batch.PutPoolEntry(i, KeyPoolEntry(pubkey, i % 2 == 0, false));
                    break;
                default: {
                    KeyMetadata meta(1600000000 + i);
                    batch.PutKeyMetadata(meta, pubkey, true);
                }
                }
            }
            if (format == DbFormat::SQLITE) batch.CommitDbTransaction();
        }
        db->CloseFile();
    }
};

Wallets& Files()
{
    static Wallets wallets;
    return wallets;
}

void Load(benchmark::State& state, const fs::path& path)
{
    for (auto _ : state) {
        DbOpenOptions options;
        options.must_exist = true;
        // Leaves the check on opening out of the measured time; opening and closing themselves are
        // inside the loop and count.
        options.verify_on_open = false;
        DbOpenStatus status;
        BilingualText error;
        auto db = OpenWalletDatabase(path, options, status, error);
        storage_test::RecordingWallet wallet;
        {
            WalletBatch batch(*db, false);
            if (batch.LoadWallet(wallet) != WalletLoadResult::OK) state.SkipWithError("load failed");
        }
        db->CloseFile();
        benchmark::DoNotOptimize(wallet.legacy);
    }
    state.SetItemsProcessed(state.iterations() * RECORDS);
}

void Run(benchmark::State& state, const std::string& command)
{
    // The time includes starting the shell and the tool, besides the dump itself.
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("the tool failed");
    }
    state.SetItemsProcessed(state.iterations() * RECORDS);
}

void BerkeleyDbLoad(benchmark::State& state)
{
    Load(state, Files().bdb);
}

void BerkeleyDbToolDump(benchmark::State& state)
{
    Run(state, "db_dump -s main '" + (Files().bdb / "wallet.dat").string() + "' > /dev/null");
}

void SQLiteLoad(benchmark::State& state)
{
    Load(state, Files().sqlite);
}

void SQLiteToolDump(benchmark::State& state)
{
    Run(state, "sqlite3 '" + (Files().sqlite / "wallet.dat").string() + "' .dump > /dev/null");
}

} // namespace

// Wall-clock time is needed because the dump tools work in child processes, whose processor time
// is not counted for this one.
BENCHMARK(BerkeleyDbLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BerkeleyDbToolDump)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SQLiteLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SQLiteToolDump)->Unit(benchmark::kMillisecond)->UseRealTime();
