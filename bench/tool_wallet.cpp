// Whole-process times of the wallet tool: "create" with the default key pool, "info" on
// the wallet it made, and the database tool's own dump of the same file beside them.
#include <fs.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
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

} // namespace

BENCHMARK(ToolCreate)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(ToolInfo)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(DbDumpOfTheSameFile)->Unit(benchmark::kMillisecond)->Iterations(10);
