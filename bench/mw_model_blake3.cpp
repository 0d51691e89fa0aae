// BLAKE3 throughput of the MWEB hashing against the b3sum tool on the same
// data. b3sum reads a temporary file holding the bytes; its runs include
// process start, so the large sizes are the fair comparison. Both a single
// thread and b3sum's default (all cores) are measured, in wall-clock time.
#include <mw/common/Hasher.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<uint8_t> RandomBytes(size_t len)
{
    std::mt19937_64 rng(len);
    std::vector<uint8_t> bytes(len);
    for (auto& b : bytes) b = uint8_t(rng());
    return bytes;
}

// One temporary file per size, removed at exit.
class TempFiles
{
public:
    ~TempFiles()
    {
        for (const auto& [len, name] : m_files) std::remove(name.c_str());
    }
    const std::string& For(size_t len)
    {
        auto it = m_files.find(len);
        if (it != m_files.end()) return it->second;
        char name[] = "/tmp/mw_bench_b3_XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) std::abort();
        const std::vector<uint8_t> bytes = RandomBytes(len);
        if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) std::abort();
        close(fd);
        return m_files.emplace(len, name).first->second;
    }

private:
    std::map<size_t, std::string> m_files;
};

TempFiles g_files;

bool HaveB3sum()
{
    static const bool have = std::system("b3sum --version >/dev/null 2>&1") == 0;
    return have;
}

void HashBytesThroughput(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = RandomBytes(size_t(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(HashBytes(bytes));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
    state.SetLabel("library");
}

void RunB3sum(benchmark::State& state, const char* threads)
{
    if (!HaveB3sum()) {
        state.SkipWithError("b3sum not installed");
        return;
    }
    const size_t len = size_t(state.range(0));
    const std::string cmd = std::string("b3sum --no-names ") + threads + g_files.For(len);
    const std::string expected = HashBytes(RandomBytes(len)).ToHex();
    for (auto _ : state) {
        FILE* p = popen(cmd.c_str(), "r");
        char out[128] = {0};
        const bool ok = p && std::fgets(out, sizeof(out), p);
        if (p) pclose(p);
        if (!ok || expected != std::string(out, 64)) {
            state.SkipWithError("b3sum disagrees with the library");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
    state.SetLabel(std::string("b3sum ") + threads);
}

void B3sumOneThread(benchmark::State& state)
{
    RunB3sum(state, "--num-threads=1 ");
}

void B3sumAllThreads(benchmark::State& state)
{
    RunB3sum(state, "");
}

// An MWEB output id: 227 bytes fed field by field.
void OutputIdPreimage(benchmark::State& state)
{
    const std::vector<uint8_t> commit = RandomBytes(33), keys = RandomBytes(66), hashes = RandomBytes(64),
                               sig = RandomBytes(64);
    for (auto _ : state) {
        Blake3Writer writer;
        writer.AppendBytes(commit).AppendBytes(keys).AppendBytes(hashes).AppendBytes(sig);
        benchmark::DoNotOptimize(writer.Finish());
    }
}

} // namespace

BENCHMARK(HashBytesThroughput)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(64 << 20);
BENCHMARK(B3sumOneThread)->Arg(1 << 20)->Arg(64 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(B3sumAllThreads)->Arg(1 << 20)->Arg(64 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(OutputIdPreimage);
