// dumpwallet and importwallet of wallets with 1,000 and 10,000 imported keys (one in ten
// labelled), through the test host as a node would call them; the import reads a dump
// file made once, untimed. References measured in the same run: writing the same bytes
// into a new file (and syncing it), the wallet's own walk over its keys with their
// wallet-import texts, reading the same file line by line, and the wallet's own store of
// the same keys. The 10,000-key run also times the 1,000-key wallet, so that the growth
// per key shows.
#include <compat/platform.h>
#include <key_io.h>
#include <support/tempdir.h>
#include <util/system.h>
#include <util/time.h>
#include <wallet/dump.h>
#include <wallet/lifecycle.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>

#include <wallet/memory_database.h>
#include <wallet/rpc_host/rpc_host.h>

#include "support/beside_reference.h"
#include "support/wallet_chain.h"

#include <benchmark/benchmark.h>

#include <chainparams.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The host, its chain and the source wallets, made once for the whole program.
struct DumpBench {
    testchain::TestChain chain;
    std::unique_ptr<rpc_host::RpcHost> host;
    TempDir dir;
    std::map<int, std::vector<CKey>> keys;
    std::map<int, std::string> import_files;

    DumpBench()
    {
        // The test chain has started the curve contexts.
        SelectChainParams("regtest");
        bench_support::QuietLogs();
        chain.MakeChain(2);
        chain.SetMockTime(chain.Now());
        host = std::make_unique<rpc_host::RpcHost>(chain);
    }

    std::shared_ptr<CWallet> Load(const std::string& name, const std::map<wallet_test::Bytes, wallet_test::Bytes>* records)
    {
        auto database = std::make_unique<wallet_test::MemoryDatabase>();
        if (records != nullptr) database->records = *records;
        BilingualText error;
        std::vector<BilingualText> warnings;
        std::shared_ptr<CWallet> wallet = CWallet::CreateAndLoad(
            chain, name, std::move(database), records ? uint64_t{0} : uint64_t{WALLET_FLAG_BLANK_WALLET}, error, warnings);
        if (!wallet) std::abort();
        AddLoadedWallet(wallet);
        wallet->CompleteStartup();
        return wallet;
    }

    // A blank legacy wallet's records after importing count keys.
    const std::map<wallet_test::Bytes, wallet_test::Bytes>& SourceRecords(int count)
    {
        static auto* records = new std::map<int, std::map<wallet_test::Bytes, wallet_test::Bytes>>();
        auto it = records->find(count);
        if (it != records->end()) return it->second;
        std::shared_ptr<CWallet> wallet = Load("source", nullptr);
        {
            WalletLock lock(wallet->GetWalletMutex());
            wallet->ObtainLegacyScriptPubKeyMan();
            std::map<KeyId, CKey> batch;
            for (int i = 0; i < count; ++i) {
                CKey key;
                key.GenerateRandom(true);
                keys[count].push_back(key);
                const KeyId id = key.DerivePubKey().ComputeKeyId();
                batch[id] = key;
                if (i % 10 == 0) wallet->SetAddressBookEntry(PKHash(id), "label " + std::to_string(i), "receive");
            }
            if (!wallet->AddImportedPrivateKeys(batch, chain.Now() - 3600)) std::abort();
        }
        auto& stored = (*records)[count];
        stored = dynamic_cast<wallet_test::MemoryDatabase&>(wallet->GetWalletDatabase()).records;
        Unload(std::move(wallet));
        return stored;
    }

    static void Unload(std::shared_ptr<CWallet>&& wallet)
    {
        RemoveLoadedWalletNoWarnings(wallet, std::nullopt);
        UnloadWalletAndWait(std::move(wallet));
    }

    std::string PathOf(const std::string& name) const { return (dir.path() / name).string(); }

    // The dump file of the count-key wallet that the import half reads, made once.
    const std::string& ImportFile(int count)
    {
        auto it = import_files.find(count);
        if (it != import_files.end()) return it->second;
        const std::string path = PathOf("import" + std::to_string(count) + ".txt");
        std::shared_ptr<CWallet> source = Load("source", &SourceRecords(count));
        host->Call("dumpwallet", ListOf(path));
        Unload(std::move(source));
        return import_files[count] = path;
    }

    // ---- The dump half: dumpwallet of the count-key wallet, and its references.

    std::string DumpPath(int count) const { return PathOf("dump" + std::to_string(count) + ".txt"); }

    double TimeDump(int count)
    {
        const std::string path = DumpPath(count);
        std::remove(path.c_str());
        std::shared_ptr<CWallet> source = Load("source", &SourceRecords(count));
        const auto start = bench_support::Clock::now();
        host->Call("dumpwallet", ListOf(path));
        const double seconds = bench_support::SecondsSince(start);
        Unload(std::move(source));
        return seconds;
    }

    // The wallet's own walk over its keys with their wallet-import texts.
    double TimeKeyWalk(int count)
    {
        std::shared_ptr<CWallet> source = Load("source", &SourceRecords(count));
        const auto start = bench_support::Clock::now();
        {
            WalletLock lock(source->GetWalletMutex());
            const LegacyScriptPubKeyMan& legacy = *source->GetLegacyScriptPubKeyManIfAny();
            const ManagerLock keystore = legacy.LockKeyStore();
            size_t length = 0;
            for (const KeyId& id : legacy.ListKeyIds()) {
                CKey key;
                if (!legacy.LookupKey(id, key)) std::abort();
                length += KeyToWif(key).size();
            }
            benchmark::DoNotOptimize(length);
        }
        const double seconds = bench_support::SecondsSince(start);
        Unload(std::move(source));
        return seconds;
    }

    // Writing the bytes of the last dump into a new file, and syncing it.
    double TimeWriteBytes(int count)
    {
        const std::string path = DumpPath(count);
        const std::string text = TempDir::ReadFile(path);
        const std::string copy = path + ".copy";
        std::remove(copy.c_str());
        const auto start = bench_support::Clock::now();
        std::FILE* file = compat::CreateNewOwnerOnlyFile(copy);
        if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
            std::fflush(file) != 0 || !compat::SyncFileToDisk(file) || std::fclose(file) != 0) {
            std::abort();
        }
        const double seconds = bench_support::SecondsSince(start);
        std::remove(copy.c_str());
        return seconds;
    }

    // ---- The import half: importwallet of the made-once dump file into a fresh wallet,
    // and its references.

    double TimeImport(int count)
    {
        const std::string& path = ImportFile(count);
        std::shared_ptr<CWallet> target = Load("target", nullptr);
        const auto start = bench_support::Clock::now();
        host->Call("importwallet", ListOf(path));
        const double seconds = bench_support::SecondsSince(start);
        if (target->GetLegacyScriptPubKeyManIfAny()->ListKeyIds().size() != static_cast<size_t>(count)) std::abort();
        Unload(std::move(target));
        return seconds;
    }

    // Reading the same file line by line, after one untimed read of its bytes, so that
    // it is read warm whatever ran before.
    double TimeReadBytes(int count)
    {
        const std::string& path = ImportFile(count);
        benchmark::DoNotOptimize(TempDir::ReadFile(path).size());
        const auto start = bench_support::Clock::now();
        std::ifstream in(path);
        std::string line;
        size_t lines = 0;
        while (std::getline(in, line)) ++lines;
        benchmark::DoNotOptimize(lines);
        return bench_support::SecondsSince(start);
    }

    // The wallet's own store of the same keys, all in one call.
    double TimeKeyStore(int count)
    {
        SourceRecords(count);
        std::shared_ptr<CWallet> store = Load("store", nullptr);
        double seconds = 0;
        {
            WalletLock lock(store->GetWalletMutex());
            std::map<KeyId, CKey> batch;
            for (const CKey& key : keys[count]) batch[key.DerivePubKey().ComputeKeyId()] = key;
            const auto start = bench_support::Clock::now();
            if (!store->AddImportedPrivateKeys(batch, chain.Now())) std::abort();
            seconds = bench_support::SecondsSince(start);
        }
        Unload(std::move(store));
        return seconds;
    }

    static UniValue ListOf(const std::string& text)
    {
        UniValue list(UniValue::VARR);
        list.push_back(text);
        return list;
    }
};

DumpBench& Bench()
{
    return bench_support::Shared<DumpBench>();
}

// The counters of both halves. "keys_per_s": keys per second; "vs_write_bytes" (dump) and "vs_read_bytes" (import):
// the method's time over writing or reading the same file's bytes; "vs_key_walk" (dump):
// over the wallet's own walk of its keys with their texts; "vs_key_store" (import): over
// the wallet's own store of the same keys in one call; "growth_per_key" (10,000
// keys only): the time per key over that of the 1,000-key wallet, 1.0 for a cost that
// grows linearly.
using Timing = double (DumpBench::*)(int);

// One half: the method on the wallet of the state's size (the benchmark's time) beside
// its two references, and (10,000 keys only) the method on the 1,000-key wallet.
void RunHalf(benchmark::State& state, Timing method, Timing reference, const char* reference_name, Timing second,
             const char* second_name)
{
    const int count = static_cast<int>(state.range(0));
    DumpBench& bench = Bench();
    double second_time = 0, small = 0;
    const auto times = bench_support::TimeBesideReference(
        state, [&] { return (bench.*method)(count); },
        [&] {
            const double seconds = (bench.*reference)(count);
            second_time += (bench.*second)(count);
            if (count > 1000) small += (bench.*method)(1000);
            return seconds;
        });
    state.counters["keys_per_s"] = times.iterations * count / times.work_seconds;
    state.counters[reference_name] = times.work_seconds / times.reference_seconds;
    state.counters[second_name] = times.work_seconds / second_time;
    if (count > 1000) {
        state.counters["growth_per_key"] = bench_support::GrowthPerItem(times.work_seconds, count, small, 1000);
    }
}

void DumpWallet(benchmark::State& state)
{
    RunHalf(state, &DumpBench::TimeDump, &DumpBench::TimeWriteBytes, "vs_write_bytes", &DumpBench::TimeKeyWalk,
            "vs_key_walk");
}

void ImportWallet(benchmark::State& state)
{
    RunHalf(state, &DumpBench::TimeImport, &DumpBench::TimeReadBytes, "vs_read_bytes", &DumpBench::TimeKeyStore,
            "vs_key_store");
}

} // namespace

BENCHMARK(DumpWallet)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ImportWallet)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
