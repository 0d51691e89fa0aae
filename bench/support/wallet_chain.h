// Pieces the wallet benchmarks share: a quiet logger, wallets and chains built once per
// program, and chains of made-up transactions of a usual shape.
#ifndef TOLVAMERE_BENCH_SUPPORT_WALLET_CHAIN_H
#define TOLVAMERE_BENCH_SUPPORT_WALLET_CHAIN_H

#include <logging.h>
#include <primitives/transaction.h>
#include <support/testchain/test_chain.h>
#include <uint256.h>

#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace bench_support {

// The wallets' log lines would otherwise pile up in the logger's start-up buffer.
inline void QuietLogs()
{
    GetDebugLogger().DetachOutputs();
    GetDebugLogger().BeginOutput();
}

// The one T built from args, built on first use and never destroyed: the keys it holds
// live in the locked pool, which may be gone by the time function statics are.
template <typename T, typename... Args>
T& Shared(const Args&... args)
{
    static auto* made = new std::map<std::tuple<Args...>, std::unique_ptr<T>>();
    std::unique_ptr<T>& one = (*made)[std::tuple<Args...>(args...)];
    if (!one) one = std::make_unique<T>(args...);
    return *one;
}

// An output of a transaction that is not on the chain, a different one for each n.
inline COutPoint MadeUpOutPoint(uint64_t n, uint32_t index)
{
    uint256 prev;
    for (int k = 0; k < 8; ++k) prev.data()[k] = static_cast<unsigned char>(n >> (8 * k));
    return COutPoint(prev, index);
}

// A transaction spending prevout through one witness input (a signature's and a public
// key's worth of bytes), without outputs yet.
inline CMutableTransaction WitnessSpend(const COutPoint& prevout)
{
    CMutableTransaction tx;
    tx.vin.emplace_back(prevout);
    tx.vin[0].scriptWitness.stack = {std::vector<unsigned char>(72, 0x30), std::vector<unsigned char>(33, 0x02)};
    return tx;
}

// Mines blocks of txs_per_block transactions each, nothing from the memory pool;
// make(n) gives the n-th transaction, n counting from 1 over all the blocks.
template <typename Make>
void MineBlocksOf(testchain::TestChain& chain, int blocks, int txs_per_block, Make make)
{
    uint64_t n = 0;
    for (int b = 0; b < blocks; ++b) {
        testchain::BlockTemplate contents;
        contents.include_mempool = false;
        for (int t = 0; t < txs_per_block; ++t) contents.txs.push_back(make(++n));
        chain.MineBlock(contents);
    }
}

}  // namespace bench_support

#endif
