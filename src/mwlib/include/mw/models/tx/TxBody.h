#pragma once

#include <mw/common/Serialization.h>
#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/tx/Input.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/Output.h>
#include <mw/models/tx/PegInCoin.h>
#include <mw/models/tx/PegOutCoin.h>
#include <mw/traits/Serializable.h>

#include <serialize.h>

#include <cstdint>
#include <string>
#include <vector>

// The inputs, outputs and kernels of one MWEB transaction or extension block.
class TxBody : public Traits::ISerializable
{
public:
    TxBody() = default;
    TxBody(std::vector<Input> inputs, std::vector<Output> outputs, std::vector<Kernel> kernels)
        : m_inputs(std::move(inputs)), m_outputs(std::move(outputs)), m_kernels(std::move(kernels))
    {
    }
    ~TxBody() override
    {
        // Kernels, then outputs, then inputs.
        m_kernels.clear();
        m_outputs.clear();
        m_inputs.clear();
    }
    TxBody(const TxBody&) = default;
    TxBody(TxBody&&) noexcept = default;
    TxBody& operator=(const TxBody&) = default;
    TxBody& operator=(TxBody&&) noexcept = default;

    const std::vector<Input>& GetInputs() const noexcept { return m_inputs; }
    const std::vector<Output>& GetOutputs() const noexcept { return m_outputs; }
    const std::vector<Kernel>& GetKernels() const noexcept { return m_kernels; }

    // Sums over the kernels in body order; a result outside the 64-bit range
    // is refused with std::overflow_error.
    int64_t GetPegInAmount() const;
    int64_t GetTotalFee() const;
    int64_t GetSupplyChange() const;
    // Highest kernel lock height; 0 without any.
    int32_t GetLockHeight() const;
    // MWEB weight: every started 42 bytes of free-form data adds one unit.
    uint64_t ComputeWeight() const;

    std::vector<PegInCoin> CollectPegInCoins() const;
    std::vector<PegOutCoin> CollectPegOutCoins() const;

    // Consensus checks; they live with the crypto layer. Count, weight, order and
    // duplicates, then all signatures in one batch and all range proofs in another;
    // the block form checks the kernel sums against the block's own offset. Failures
    // throw ValidationException, and keys or commitments that are no curve points
    // CryptoException: either means invalid.
    void Validate() const;
    void ValidateBlockKernelSums(const BlindingFactor& total_kernel_offset,
                                 const BlindingFactor& prev_total_kernel_offset) const;

    bool operator==(const TxBody& rhs) const noexcept
    {
        return m_inputs == rhs.m_inputs && m_outputs == rhs.m_outputs && m_kernels == rhs.m_kernels;
    }

    std::vector<uint8_t> WriteTo() const override { return mw::SerializeToBytes(*this); }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        WriteMWEBInputs(s, m_inputs);
        WriteMWEBOutputs(s, m_outputs);
        WriteMWEBKernels(s, m_kernels);
    }
    // Fills an empty body, keeping the element order of the stream.
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        ReadMWEBInputs(s, m_inputs);
        ReadMWEBOutputs(s, m_outputs);
        ReadMWEBKernels(s, m_kernels);
    }

private:
    std::vector<Input> m_inputs;
    std::vector<Output> m_outputs;
    std::vector<Kernel> m_kernels;
};

// True when some value occurs more than once.
bool HasDuplicateHashes(const std::vector<mw::Hash>& hashes);

// The kernel texts joined with ", " after a starting text. The kernel text
// comes from FormatKernelText of the chain model, found where this is used.
template <typename Range>
std::string JoinKernelTexts(const Range& kernels, std::string text)
{
    for (const auto& kernel : kernels) {
        if (text.empty()) {
            text = FormatKernelText(kernel);
        } else {
            text += ", ";
            text += FormatKernelText(kernel);
        }
    }
    return text;
}
