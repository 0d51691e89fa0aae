#include <mw/models/tx/TxBody.h>

#include <mw/common/CheckedAmount.h>

#include <algorithm>

namespace {

// Every started 42 bytes of free-form data weighs one unit.
uint64_t DataWeight(uint64_t length)
{
    return (length + 41) / 42;
}

// The checked sum of an optional kernel amount; a kernel without one adds nothing.
template <typename Amount>
int64_t SumOverKernels(const std::vector<Kernel>& kernels, Amount amount)
{
    int64_t total = 0;
    for (const Kernel& kernel : kernels) total = mw::CheckedAdd(total, amount(kernel).value_or(0));
    return total;
}

} // namespace

int64_t TxBody::GetPegInAmount() const
{
    return SumOverKernels(m_kernels, [](const Kernel& kernel) { return kernel.GetPegIn(); });
}

int64_t TxBody::GetTotalFee() const
{
    return SumOverKernels(m_kernels, [](const Kernel& kernel) { return kernel.GetFee(); });
}

int64_t TxBody::GetSupplyChange() const
{
    mw::WideAmount total = 0;
    for (const Kernel& kernel : m_kernels) total += kernel.GetSupplyChangeWide();
    return mw::Narrow(total);
}

int32_t TxBody::GetLockHeight() const
{
    int32_t height = 0;
    for (const Kernel& kernel : m_kernels) height = std::max(height, kernel.GetLockHeight().value_or(0));
    return height;
}

uint64_t TxBody::ComputeWeight() const
{
    uint64_t weight = 0;
    for (const Input& input : m_inputs) weight += DataWeight(input.GetExtraData().size());
    for (const Kernel& kernel : m_kernels) {
        weight += 2;
        if (kernel.HasStealthExcess()) weight += 1;
        weight += DataWeight(kernel.GetExtraData().size());
        for (const PegOutCoin& pegout : kernel.GetPegOuts()) weight += DataWeight(pegout.GetScriptPubKey().size());
    }
    for (const Output& output : m_outputs) {
        weight += 17;
        if (output.GetOutputMessage().GetFeatures() & OutputMessage::STANDARD_FIELDS_FEATURE_BIT) weight += 1;
        weight += DataWeight(output.GetOutputMessage().GetExtraData().size());
    }
    return weight;
}

std::vector<PegInCoin> TxBody::CollectPegInCoins() const
{
    std::vector<PegInCoin> coins;
    for (const Kernel& kernel : m_kernels) {
        if (kernel.GetPegIn()) coins.emplace_back(*kernel.GetPegIn(), kernel.GetKernelID());
    }
    return coins;
}

std::vector<PegOutCoin> TxBody::CollectPegOutCoins() const
{
    std::vector<PegOutCoin> coins;
    for (const Kernel& kernel : m_kernels) {
        coins.insert(coins.end(), kernel.GetPegOuts().begin(), kernel.GetPegOuts().end());
    }
    return coins;
}

bool HasDuplicateHashes(const std::vector<mw::Hash>& hashes)
{
    // Sorted rather than hashed: the ids an input spends are chosen by the sender, who
    // could give them all one bucket of any cheap hash and make the check quadratic.
    std::vector<mw::Hash> sorted = hashes;
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
}
