// dumpwallet and importwallet of wallets with 1,000 and 10,000 imported keys (one in ten
// labelled), through the test host as a node would call them. References measured in
// the same run: writing the same bytes into a new file (and syncing it), the wallet's own
// walk over its keys with their wallet-import texts, reading the same file line by line,
// and the wallet's own store of the same keys. The 10,000-key run also times the 1,000-key wallet, so that the growth per key
// shows.
#include <compat/platform.h>
#include <key_io.h>
#include <logging.h>
#include <support/tempdir.h>
#include <util/system.h>
#include <util/time.h>
#include <wallet/dump.h>
#include <wallet/lifecycle.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>

#include <wallet/memory_database.h>
#include <wallet/rpc_host/rpc_host.h>

#include <benchmark/benchmark.h>

#include <chainparams.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start)
{
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    return elapsed.count();
}

// The host, its chain and the source wallets, made once for the whole program.
struct DumpBench {
    testchain::TestChain chain;
    std::unique_ptr<rpc_host::RpcHost> host;
    TempDir dir;
    std::map<int, std::vector<CKey>> keys;

    DumpBench()
    {
        // The test chain has started the curve contexts.
        SelectChainParams("regtest");
        // The wallets' log lines would pile up in the logger's start-up buffer.
        GetDebugLogger().DetachOutputs();
        GetDebugLogger().BeginOutput();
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

    struct Times {
        double dump = 0;
        double import = 0;
        double write_bytes = 0;
        double key_walk = 0;
        double read_bytes = 0;
        double key_store = 0;
    };

    // One dump of the count-key wallet and one import of it into a fresh wallet.
    Times Run(int count)
    {
        const auto& records = SourceRecords(count);
        Times times;
        const std::string path = (dir.path() / ("dump" + std::to_string(count) + ".txt")).string();
        std::remove(path.c_str());

        std::shared_ptr<CWallet> source = Load("source", &records);
        auto start = Clock::now();
        host->Call("dumpwallet", ListOf(path));
        times.dump = Seconds(start);

        start = Clock::now();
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
        times.key_walk = Seconds(start);
        Unload(std::move(source));

        const std::string text = TempDir::ReadFile(path);
        const std::string copy = path + ".copy";
        std::remove(copy.c_str());
        start = Clock::now();
        std::FILE* file = compat::CreateNewOwnerOnlyFile(copy);
        if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
            std::fflush(file) != 0 || !compat::SyncFileToDisk(file) || std::fclose(file) != 0) {
            std::abort();
        }
        times.write_bytes = Seconds(start);
        std::remove(copy.c_str());

        start = Clock::now();
        {
            std::ifstream in(path);
            std::string line;
            size_t lines = 0;
            while (std::getline(in, line)) ++lines;
            benchmark::DoNotOptimize(lines);
        }
        times.read_bytes = Seconds(start);

        // The wallet's own store of the same keys, all in one call.
        std::shared_ptr<CWallet> store = Load("store", nullptr);
        {
            WalletLock lock(store->GetWalletMutex());
            std::map<KeyId, CKey> batch;
            for (const CKey& key : keys[count]) batch[key.DerivePubKey().ComputeKeyId()] = key;
            start = Clock::now();
            if (!store->AddImportedPrivateKeys(batch, chain.Now())) std::abort();
            times.key_store = Seconds(start);
        }
        Unload(std::move(store));

        std::shared_ptr<CWallet> target = Load("target", nullptr);
        start = Clock::now();
        host->Call("importwallet", ListOf(path));
        times.import = Seconds(start);
        if (target->GetLegacyScriptPubKeyManIfAny()->ListKeyIds().size() != static_cast<size_t>(count)) std::abort();
        Unload(std::move(target));
        return times;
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
    // Never destroyed: keys live in the locked pool, which may be gone by the time
    // function statics are.
    static auto* bench = new DumpBench();
    return *bench;
}

// "keys_per_s": keys per second; "vs_write_bytes" (dump) and "vs_read_bytes" (import):
// the method's time over writing or reading the same file's bytes; "vs_key_walk" (dump):
// over the wallet's own walk of its keys with their texts; "vs_key_store" (import): over
// the wallet's own store of the same keys in one call; "growth_per_key" (10,000
// keys only): the time per key over that of the 1,000-key wallet, 1.0 for a cost that
// grows linearly.
void Report(benchmark::State& state, int count, double method, double reference, const char* reference_name,
            double small_method)
{
    const double keys = static_cast<double>(state.iterations()) * count;
    state.counters["keys_per_s"] = keys / method;
    state.counters[reference_name] = method / reference;
    if (count > 1000) state.counters["growth_per_key"] = (method / count) / (small_method / 1000);
}

void DumpWallet(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    double dump = 0, write_bytes = 0, key_walk = 0, small = 0;
    for (auto _ : state) {
        const DumpBench::Times times = Bench().Run(count);
        if (count > 1000) small += Bench().Run(1000).dump;
        dump += times.dump;
        write_bytes += times.write_bytes;
        key_walk += times.key_walk;
        state.SetIterationTime(times.dump);
    }
    Report(state, count, dump, write_bytes, "vs_write_bytes", small);
    state.counters["vs_key_walk"] = dump / key_walk;
}

void ImportWallet(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    double import = 0, read_bytes = 0, key_store = 0, small = 0;
    for (auto _ : state) {
        const DumpBench::Times times = Bench().Run(count);
        if (count > 1000) small += Bench().Run(1000).import;
        import += times.import;
        read_bytes += times.read_bytes;
        key_store += times.key_store;
        state.SetIterationTime(times.import);
    }
    Report(state, count, import, read_bytes, "vs_read_bytes", small);
    state.counters["vs_key_store"] = import / key_store;
}

} // namespace

BENCHMARK(DumpWallet)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ImportWallet)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
