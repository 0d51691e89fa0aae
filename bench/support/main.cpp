// The entry point of every benchmark program: the hashes run through the fastest SHA-256
// transforms this processor has, as they do in the tool.
#include <crypto/sha256.h>

#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    SelectSha256Transforms();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
