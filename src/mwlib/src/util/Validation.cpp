// The consensus checks of MWEB bodies and transactions.
#include <mw/util/Validation.h>

#include <mw/common/Logger.h>
#include <mw/crypto/PedersenOps.h>
#include <mw/crypto/ProofData.h>
#include <mw/crypto/PublicKeyOps.h>
#include <mw/crypto/RangeProofOps.h>
#include <mw/crypto/SchnorrOps.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/models/tx/Transaction.h>
#include <mw/models/tx/TxBody.h>

#include <algorithm>
#include <stdexcept>

namespace {

[[noreturn]] void Fail(ConsensusErrorKind kind, const char* function)
{
    throw ValidationException(kind, function);
}

// In a list sorted by id, equal ids are neighbours.
template <typename T, typename IdOf>
bool HasAdjacentDuplicates(const std::vector<T>& items, IdOf id_of)
{
    return std::adjacent_find(items.begin(), items.end(), [&id_of](const T& a, const T& b) {
               return id_of(a) == id_of(b);
           }) != items.end();
}

template <typename T>
std::vector<Commitment> CommitmentsOf(const std::vector<T>& items)
{
    std::vector<Commitment> commitments;
    commitments.reserve(items.size());
    for (const T& item : items) commitments.push_back(item.CommitmentRef());
    return commitments;
}

// Amounts read from the wire can each be as large as 2^63 - 1. The supply change is
// summed wide, so that nothing overflows on the way; a change that does not fit the 64
// bits of the balance check cannot balance.
int64_t SupplyChangeOf(const TxBody& body)
{
    try {
        return body.GetSupplyChange();
    } catch (const std::overflow_error&) {
        Fail(ConsensusErrorKind::BLOCK_SUMS, "ValidateSums");
    }
}

void ValidateKernelSums(const TxBody& body, const BlindingFactor& offset)
{
    const int64_t supply_change = SupplyChangeOf(body);
    ValidateSums(CommitmentsOf(body.GetInputs()), CommitmentsOf(body.GetOutputs()), CommitmentsOf(body.GetKernels()),
                 offset, supply_change);
}

// Sum of the keys; a side without keys is 33 zero bytes.
PublicKey SumKeys(const std::vector<PublicKey>& keys)
{
    if (keys.empty()) return PublicKey();
    return PublicKeyOps::Add(keys, {});
}

// Sender keys plus input keys must equal stealth excesses plus the spent outputs' keys
// plus the stealth offset's key.
void ValidateStealthSums(const mw::Transaction& tx)
{
    const TxBody& body = tx.GetBody();
    std::vector<PublicKey> left;
    std::vector<PublicKey> right;
    left.reserve(body.GetOutputs().size() + body.GetInputs().size());
    right.reserve(body.GetKernels().size() + body.GetInputs().size() + 1);
    for (const Output& output : body.GetOutputs()) left.push_back(output.GetSenderPubKey());
    for (const Input& input : body.GetInputs()) {
        if (input.GetInputPubKey()) left.push_back(*input.GetInputPubKey());
    }
    for (const Kernel& kernel : body.GetKernels()) {
        if (kernel.GetStealthExcess()) right.push_back(*kernel.GetStealthExcess());
    }
    for (const Input& input : body.GetInputs()) right.push_back(input.GetOutputPubKey());
    if (!tx.GetStealthOffset().IsZero()) right.push_back(PublicKeyOps::Calculate(tx.GetStealthOffset().GetBigInt()));

    if (SumKeys(left) != SumKeys(right)) Fail(ConsensusErrorKind::STEALTH_SUMS, "Validate");
}

} // namespace

void ValidateSums(const std::vector<Commitment>& input_commits, const std::vector<Commitment>& output_commits,
                  const std::vector<Commitment>& kernel_excesses, const BlindingFactor& offset, int64_t supply_change)
{
    Commitment utxo_sum = PedersenOps::SumCommitments(output_commits, input_commits);
    if (supply_change > 0) {
        utxo_sum = PedersenOps::SumCommitments({utxo_sum}, {Commitment::CommitTransparent(uint64_t(supply_change))});
    } else if (supply_change < 0) {
        // The magnitude as unsigned, which also holds that of the lowest value.
        const uint64_t magnitude = uint64_t(-(supply_change + 1)) + 1;
        utxo_sum = PedersenOps::SumCommitments({utxo_sum, Commitment::CommitTransparent(magnitude)}, {});
    }

    Commitment kernel_sum = PedersenOps::SumCommitments(kernel_excesses, {});
    if (!offset.IsZero()) {
        kernel_sum = PedersenOps::SumCommitments({kernel_sum, Commitment::CommitBlinded(offset, 0)}, {});
    }

    if (utxo_sum != kernel_sum) {
        LogMweb(mw::LOG_LEVEL_ERROR, "ValidateSums", 103, "UTXO sum {} does not match kernel excess sum {}.", utxo_sum,
                kernel_sum);
        Fail(ConsensusErrorKind::BLOCK_SUMS, "ValidateSums");
    }
}

void TxBody::Validate() const
{
    if (m_inputs.size() > mw::MAX_BODY_INPUTS) Fail(ConsensusErrorKind::BLOCK_WEIGHT, "Validate");
    if (ComputeWeight() > mw::MAX_BODY_WEIGHT) Fail(ConsensusErrorKind::BLOCK_WEIGHT, "Validate");

    // Equal neighbours pass here and fail as duplicates below.
    const auto by_output_id = [](const auto& a, const auto& b) { return a.GetOutputID() < b.GetOutputID(); };
    const bool sorted = std::is_sorted(m_inputs.begin(), m_inputs.end(), by_output_id) &&
                        std::is_sorted(m_outputs.begin(), m_outputs.end(), by_output_id) &&
                        std::is_sorted(m_kernels.begin(), m_kernels.end());
    if (!sorted) Fail(ConsensusErrorKind::NOT_SORTED, "Validate");

    // Inputs and outputs sort by their ids, so equal ids are neighbours. Kernels sort by
    // supply change first, and the id leaves out an empty peg-out list or extra data
    // that the features byte announces, so kernels of different supply changes can share
    // an id with others between them: their ids are checked as a whole.
    std::vector<mw::Hash> kernel_ids;
    kernel_ids.reserve(m_kernels.size());
    for (const Kernel& kernel : m_kernels) kernel_ids.push_back(kernel.GetKernelID());
    if (HasAdjacentDuplicates(m_inputs, [](const Input& i) -> const mw::Hash& { return i.GetOutputID(); }) ||
        HasAdjacentDuplicates(m_outputs, [](const Output& o) -> const mw::Hash& { return o.GetOutputID(); }) ||
        HasDuplicateHashes(kernel_ids)) {
        Fail(ConsensusErrorKind::DUPLICATES, "Validate");
    }

    // All signatures in one batch, then all range proofs in one batch.
    std::vector<SignedMessage> messages;
    messages.reserve(m_kernels.size() + m_inputs.size() + m_outputs.size());
    for (const Kernel& kernel : m_kernels) messages.push_back(kernel.BuildSignedMessage());
    for (const Input& input : m_inputs) messages.push_back(input.BuildSignedMessage());
    for (const Output& output : m_outputs) messages.push_back(output.BuildSignedMessage());
    if (!SchnorrOps::BatchVerify(messages)) Fail(ConsensusErrorKind::INVALID_SIG, "Validate");

    std::vector<ProofData> proofs;
    proofs.reserve(m_outputs.size());
    for (const Output& output : m_outputs) proofs.push_back(output.BuildProofData());
    if (!RangeProofOps::BatchVerify(proofs)) Fail(ConsensusErrorKind::BULLETPROOF, "Validate");
}

void TxBody::ValidateBlockKernelSums(const BlindingFactor& total_kernel_offset,
                                     const BlindingFactor& prev_total_kernel_offset) const
{
    const BlindingFactor block_offset = prev_total_kernel_offset.IsZero()
                                            ? total_kernel_offset
                                            : PedersenOps::SumBlindingFactors({total_kernel_offset},
                                                                              {prev_total_kernel_offset});
    ValidateKernelSums(*this, block_offset);
}

void mw::Transaction::Validate() const
{
    m_body.Validate();
    ValidateKernelSums(m_body, m_kernelOffset);
    ValidateStealthSums(*this);
}
