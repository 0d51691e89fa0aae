// Whole-process times of the wallet tool: "create" with the default key pool, "info" on
// the wallet it made, and the database tool's own dump of the same file beside them;
// "info" on an SQLite wallet with a large address book beside sqlite3's dump and its
// integrity check of the same file; and "salvage" of a Berkeley DB wallet with the same
// address book beside the database tools' own salvage and reload of it.
#include <fs.h>
#include <key_io.h>
#include <pubkey.h>
#include <script/standard.h>
#include <wallet/db.h>
#include <wallet/walletdb.h>

#include "../test/wallet/wallet_test_fixture.h"

#include "support/beside_reference.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

namespace {

// The tool beside this program's build: <build>/bench/bench_tool -> <build>/bin/.
std::string ToolPath()
{
    if (const char* path = std::getenv("TVR_WALLET_TOOL")) return path;
    char self[4096];
    const ssize_t len = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (len <= 0) return "tolvamere-wallet";
    self[len] = '\0';
    return (fs::path(self).parent_path().parent_path() / "bin" / "tolvamere-wallet").string();
}

std::string Quote(const std::string& text)
{
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool Run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

struct TempDir {
    fs::path path = fs::temp_directory_path() / fs::unique_path("tvr-bench-tool-%%%%-%%%%");
    TempDir() { fs::create_directories(path); }
    ~TempDir()
    {
        boost::system::error_code ec;
        fs::remove_all(path, ec);
    }
};

// One wallet made by the tool, shared by the "info" and dump runs.
struct CreatedWallet {
    TempDir dir;
    bool ok;
    fs::path file = dir.path / "regtest" / "wallets" / "w" / "wallet.dat";
    CreatedWallet() { ok = Run(Quote(ToolPath()) + " -regtest -datadir=" + Quote(dir.path.string()) + " -wallet=w create"); }
};

CreatedWallet& SharedWallet()
{
    static CreatedWallet wallet;
    return wallet;
}

void ToolCreate(benchmark::State& state)
{
    const std::string tool = Quote(ToolPath());
    for (auto _ : state) {
        state.PauseTiming();
        TempDir dir;
        const std::string command = tool + " -regtest -datadir=" + Quote(dir.path.string()) + " -wallet=w create";
        state.ResumeTiming();
        if (!Run(command)) state.SkipWithError("create failed");
    }
}

void ToolInfo(benchmark::State& state)
{
    CreatedWallet& wallet = SharedWallet();
    if (!wallet.ok) {
        state.SkipWithError("create failed");
        return;
    }
    const std::string command =
        Quote(ToolPath()) + " -regtest -datadir=" + Quote(wallet.dir.path.string()) + " -wallet=w info";
    for (auto _ : state) {
        if (!Run(command)) state.SkipWithError("info failed");
    }
}

void DbDumpOfTheSameFile(benchmark::State& state)
{
    CreatedWallet& wallet = SharedWallet();
    if (!wallet.ok) {
        state.SkipWithError("create failed");
        return;
    }
    const std::string command = "db_dump " + Quote(wallet.file.string());
    for (auto _ : state) {
        if (!Run(command)) state.SkipWithError("db_dump failed");
    }
}

// A wallet set up as "create" sets one up, with an address book of 100,000 entries (a
// label and a purpose each).
constexpr int ADDRESS_BOOK = 100000;

struct AddressBookWallet {
    TempDir dir;
    bool ok = false;
    fs::path wallet = dir.path / "regtest" / "wallets" / "w";
    fs::path file = wallet / "wallet.dat";

    explicit AddressBookWallet(DbFormat format)
    {
        wallet_test::SelectTestChain();
        wallet_test::EnsureSigningContext();
        try {
            wallet_test::CreateToolWalletFile(wallet, format, 0);
        } catch (const std::exception&) {
            return;
        }
        DbOpenOptions options;
        options.must_exist = true;
        DbOpenStatus status;
        BilingualText error;
        std::unique_ptr<WalletDatabase> database = OpenWalletDatabase(wallet, options, status, error);
        if (!database) return;
        {
            WalletBatch batch(*database);
            ScopedDbTransaction transaction(batch);
            std::vector<unsigned char> pub(33, 0x02);
            for (int i = 0; i < ADDRESS_BOOK; ++i) {
                pub[1] = uint8_t(i);
                pub[2] = uint8_t(i >> 8);
                pub[3] = uint8_t(i >> 16);
                const std::string address = FormatDestination(PKHash(CPubKey(pub)));
                if (!batch.PutName(address, "label " + std::to_string(i)) || !batch.PutPurpose(address, "send")) return;
            }
            if (!transaction.Commit()) return;
        }
        database->CloseFile();
        ok = true;
    }
};

AddressBookWallet& SharedAddressBookWallet()
{
    static AddressBookWallet wallet(DbFormat::SQLITE);
    return wallet;
}

AddressBookWallet& SharedBdbAddressBookWallet()
{
    static AddressBookWallet wallet(DbFormat::BDB);
    return wallet;
}

// In every iteration "info" on the wallet, then sqlite3's dump and its integrity check of
// the same file, each timed on its own: "vs_dump_and_check" is the time of "info"
// divided by the time of the two together (the check is part of every open).
void ToolInfoOnALargeSQLiteAddressBook(benchmark::State& state)
{
    AddressBookWallet& wallet = SharedAddressBookWallet();
    if (!wallet.ok) {
        state.SkipWithError("the wallet could not be made");
        return;
    }
    const std::string info =
        Quote(ToolPath()) + " -regtest -datadir=" + Quote(wallet.dir.path.string()) + " -wallet=w info";
    const std::string dump = "sqlite3 " + Quote(wallet.file.string()) + " .dump";
    const std::string check = "sqlite3 " + Quote(wallet.file.string()) + " 'PRAGMA integrity_check'";
    double dump_time = 0, check_time = 0;
    const auto times = bench_support::TimeBesideReference(
        state,
        [&] {
            if (!Run(info)) state.SkipWithError("info failed");
        },
        [&] {
            auto start = bench_support::Clock::now();
            if (!Run(dump)) state.SkipWithError("sqlite3 .dump failed");
            const double dump_seconds = bench_support::SecondsSince(start);
            start = bench_support::Clock::now();
            if (!Run(check)) state.SkipWithError("sqlite3 integrity check failed");
            const double check_seconds = bench_support::SecondsSince(start);
            dump_time += dump_seconds;
            check_time += check_seconds;
            return dump_seconds + check_seconds;
        });
    const double n = times.iterations;
    state.counters["info_ms"] = 1000 * times.work_seconds / n;
    state.counters["dump_ms"] = 1000 * dump_time / n;
    state.counters["check_ms"] = 1000 * check_time / n;
    state.counters["vs_dump_and_check"] = times.work_seconds / times.reference_seconds;
}

// In every iteration "salvage" of a fresh copy of the Berkeley DB wallet, then db_dump -r
// and db_load of the same file, each timed on its own: "vs_dump_and_load" is the time of
// the salvage divided by the time of the two together (the library's salvage and a
// reload of what it found, which is what the tool does).
void ToolSalvageOfALargeAddressBook(benchmark::State& state)
{
    AddressBookWallet& wallet = SharedBdbAddressBookWallet();
    if (!wallet.ok) {
        state.SkipWithError("the wallet could not be made");
        return;
    }
    TempDir work;
    const fs::path copy = work.path / "regtest" / "wallets" / "s";
    const fs::path dump_file = work.path / "dump.txt";
    const fs::path loaded = work.path / "loaded.dat";
    const std::string salvage =
        Quote(ToolPath()) + " -regtest -datadir=" + Quote(work.path.string()) + " -wallet=s salvage";
    const std::string dump = "db_dump -r -f " + Quote(dump_file.string()) + " " + Quote(wallet.file.string());
    const std::string load = "db_load -f " + Quote(dump_file.string()) + " " + Quote(loaded.string());
    double dump_time = 0, load_time = 0;
    const auto times = bench_support::TimeBesideReference(
        state,
        [&] {
            if (!Run(salvage)) state.SkipWithError("salvage failed");
        },
        [&] {
            auto start = bench_support::Clock::now();
            if (!Run(dump)) state.SkipWithError("db_dump -r failed");
            const double dump_seconds = bench_support::SecondsSince(start);
            start = bench_support::Clock::now();
            if (!Run(load)) state.SkipWithError("db_load failed");
            const double load_seconds = bench_support::SecondsSince(start);
            dump_time += dump_seconds;
            load_time += load_seconds;
            return dump_seconds + load_seconds;
        },
        [&] {
            boost::system::error_code ec;
            fs::remove_all(copy, ec);
            fs::remove(loaded, ec);
            fs::create_directories(copy);
            fs::copy_file(wallet.file, copy / "wallet.dat");
        });
    const double n = times.iterations;
    state.counters["salvage_ms"] = 1000 * times.work_seconds / n;
    state.counters["dump_ms"] = 1000 * dump_time / n;
    state.counters["load_ms"] = 1000 * load_time / n;
    state.counters["vs_dump_and_load"] = times.work_seconds / times.reference_seconds;
}

} // namespace

BENCHMARK(ToolSalvageOfALargeAddressBook)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(ToolInfoOnALargeSQLiteAddressBook)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(ToolCreate)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(ToolInfo)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(DbDumpOfTheSameFile)->Unit(benchmark::kMillisecond)->Iterations(10);
