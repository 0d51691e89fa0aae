// Transaction deserialization throughput for a typical witness transaction and for a
// transaction carrying an MWEB part, reported in bytes per second.
#include <primitives/transaction.h>
#include <streams.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

std::vector<uint8_t> WitnessTransactionBytes()
{
    CMutableTransaction tx;
    for (uint32_t i = 0; i < 4; ++i) {
        uint256 prev;
        prev.data()[0] = uint8_t(i + 1);
        CTxIn in(COutPoint(prev, i));
        in.scriptWitness.stack = {std::vector<unsigned char>(72, 0x30), std::vector<unsigned char>(33, 0x02)};
        tx.vin.push_back(in);
    }
    for (int i = 0; i < 2; ++i) {
        CScript script;
        script << OP_0;
        script.AppendPush(std::vector<unsigned char>(20, uint8_t(i)));
        tx.vout.emplace_back(100000 * (i + 1), script);
    }
    CDataStream s(STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    s << tx;
    return s.ToBytes();
}

// A HogEx-style transaction with an MWEB part of one kernel and two inputs.
std::vector<uint8_t> MwebTransactionBytes()
{
    std::vector<uint8_t> mweb(64, 0xaa);
    mweb.push_back(2);
    for (int i = 0; i < 2; ++i) {
        mweb.push_back(0x00);
        mweb.insert(mweb.end(), 32, uint8_t(0x10 + i));
        mweb.push_back(0x08);
        mweb.insert(mweb.end(), 32, 0x11);
        mweb.push_back(0x02);
        mweb.insert(mweb.end(), 32, 0x22);
        mweb.insert(mweb.end(), 64, 0x33);
    }
    mweb.push_back(0);
    mweb.push_back(1);
    mweb.push_back(0x01);
    mweb.push_back(0x86);
    mweb.push_back(0x68);
    mweb.push_back(0x08);
    mweb.insert(mweb.end(), 32, 0x44);
    mweb.insert(mweb.end(), 64, 0x55);

    std::vector<uint8_t> tx = {0x02, 0, 0, 0, 0x00, 0x08, 0x00, 0x00, 0x01};
    // Room made first: without it GCC 12 wrongly warns of a copy past the vector's end.
    tx.reserve(tx.size() + mweb.size() + 4);
    tx.insert(tx.end(), mweb.begin(), mweb.end());
    tx.insert(tx.end(), 4, 0);
    return tx;
}

template <typename Tx = CMutableTransaction>
void Deserialize(benchmark::State& state, const std::vector<uint8_t>& bytes)
{
    for (auto _ : state) {
        CDataStream s(bytes, STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
        Tx tx;
        s >> tx;
        benchmark::DoNotOptimize(tx);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void DeserializeWitnessTransaction(benchmark::State& state)
{
    Deserialize(state, WitnessTransactionBytes());
}

void DeserializeMwebTransaction(benchmark::State& state)
{
    Deserialize(state, MwebTransactionBytes());
}

// Reading and building the shared immutable transaction, ids included.
void DeserializeTransactionRef(benchmark::State& state)
{
    Deserialize<CTransactionRef>(state, WitnessTransactionBytes());
}

} // namespace

BENCHMARK(DeserializeWitnessTransaction);
BENCHMARK(DeserializeMwebTransaction);
BENCHMARK(DeserializeTransactionRef);
