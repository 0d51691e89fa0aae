/*
 * Merges MWEB transactions into one by joining their lists and summing their offsets, which gives
 * BuildNextBlock the body of its block.
 */
#include <mw/util/Aggregation.h>

#include <mw/crypto/PedersenOps.h>

#include <memory>

mw::Transaction::CPtr AggregateTransactions(const std::vector<mw::Transaction::CPtr>& transactions)
{
    if (transactions.empty()) return std::make_shared<const mw::Transaction>();
    // The same shared object comes back, not a copy.
    if (transactions.size() == 1) return transactions.front();

    std::vector<Input> inputs;
    std::vector<Output> outputs;
    std::vector<Kernel> kernels;
    std::vector<BlindingFactor> kernel_offsets;
    std::vector<BlindingFactor> stealth_offsets;
    kernel_offsets.reserve(transactions.size());
    stealth_offsets.reserve(transactions.size());
    // An output that one transaction adds and another spends stays in both lists; nothing is
    // cancelled.
    for (const mw::Transaction::CPtr& tx : transactions) {
        inputs.insert(inputs.end(), tx->GetInputs().begin(), tx->GetInputs().end());
        outputs.insert(outputs.end(), tx->GetOutputs().begin(), tx->GetOutputs().end());
        kernels.insert(kernels.end(), tx->GetKernels().begin(), tx->GetKernels().end());
        kernel_offsets.push_back(tx->GetKernelOffset());
        stealth_offsets.push_back(tx->GetStealthOffset());
    }
    // Offsets of 3 and 5 give 8; the joined lists balance in Transaction::Validate only with the
    // summed offsets.
    return mw::Transaction::Create(PedersenOps::SumBlindingFactors(kernel_offsets, {}),
                                   PedersenOps::SumBlindingFactors(stealth_offsets, {}), std::move(inputs),
                                   std::move(outputs), std::move(kernels));
}
