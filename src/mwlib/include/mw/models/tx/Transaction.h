#pragma once

#include <mw/common/Hasher.h>
#include <mw/common/Serialization.h>
#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/tx/TxBody.h>
#include <mw/traits/Hashable.h>
#include <mw/traits/Printable.h>
#include <mw/traits/Serializable.h>

#include <serialize.h>

#include <memory>
#include <string>
#include <vector>

namespace mw {

// A body with its two blinding offsets: the MWEB part of a transaction.
// Immutable; shared as a pointer to a constant object.
class Transaction : public Traits::IPrintable, public Traits::ISerializable, public Traits::IHashable
{
public:
    using CPtr = std::shared_ptr<const Transaction>;

    // Zero offsets, empty body and a hash of 32 zero bytes.
    Transaction() = default;
    Transaction(BlindingFactor kernel_offset, BlindingFactor stealth_offset, TxBody body)
        : m_kernelOffset(std::move(kernel_offset)), m_stealthOffset(std::move(stealth_offset)), m_body(std::move(body))
    {
        m_hash = ComputeHash();
    }
    // For readers that already computed the hash over the bytes they read.
    Transaction(BlindingFactor kernel_offset, BlindingFactor stealth_offset, TxBody body, mw::Hash hash)
        : m_kernelOffset(std::move(kernel_offset)),
          m_stealthOffset(std::move(stealth_offset)),
          m_body(std::move(body)),
          m_hash(std::move(hash))
    {
    }
    ~Transaction() override = default;
    Transaction(const Transaction&) = default;
    Transaction& operator=(const Transaction&) = default;

    // Sorts the three lists into canonical order and builds the transaction.
    static CPtr Create(BlindingFactor kernel_offset, BlindingFactor stealth_offset, std::vector<Input> inputs,
                       std::vector<Output> outputs, std::vector<Kernel> kernels);

    const BlindingFactor& GetKernelOffset() const noexcept { return m_kernelOffset; }
    const BlindingFactor& GetStealthOffset() const noexcept { return m_stealthOffset; }
    const TxBody& GetBody() const noexcept { return m_body; }
    const std::vector<Input>& GetInputs() const noexcept { return m_body.GetInputs(); }
    const std::vector<Output>& GetOutputs() const noexcept { return m_body.GetOutputs(); }
    const std::vector<Kernel>& GetKernels() const noexcept { return m_body.GetKernels(); }
    const mw::Hash& GetHash() const noexcept { return m_hash; }

    int64_t GetSupplyChange() const { return m_body.GetSupplyChange(); }
    int64_t GetTotalFee() const { return m_body.GetTotalFee(); }
    int32_t GetLockHeight() const { return m_body.GetLockHeight(); }

    // Policy: inputs without extra data, kernels without extra data or the
    // meaningless high bits, messages with exactly the standard fields.
    bool HasStandardFeatures() const;

    // Body checks, kernel sums and stealth sums; these live with the crypto layer.
    // Throws as TxBody::Validate does.
    void Validate() const;

    bool operator==(const Transaction& rhs) const noexcept { return m_hash == rhs.m_hash; }

    std::string Describe() const override { return "Tx(" + m_hash.ToHex() + ")"; }
    std::vector<uint8_t> WriteTo() const override { return mw::SerializeToBytes(*this); }
    const mw::Hash& HashRef() const override { return m_hash; }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        m_kernelOffset.Serialize(s);
        m_stealthOffset.Serialize(s);
        m_body.Serialize(s);
    }

private:
    mw::Hash ComputeHash() const
    {
        Blake3Writer hasher;
        Serialize(hasher);
        return hasher.Finish();
    }

    BlindingFactor m_kernelOffset;
    BlindingFactor m_stealthOffset;
    TxBody m_body;
    mw::Hash m_hash;
};

} // namespace mw

// Reads an MWEB transaction (elements kept in stream order) and, only when
// the whole object was read, replaces the caller's pointer. A transaction
// without a kernel fails with "Transaction requires at least one kernel".
template <typename Stream>
void ReadMwebTransaction(Stream& s, std::shared_ptr<const mw::Transaction>& tx)
{
    BlindingFactor kernel_offset;
    BlindingFactor stealth_offset;
    kernel_offset.Unserialize(s);
    stealth_offset.Unserialize(s);
    std::vector<Input> inputs;
    std::vector<Output> outputs;
    std::vector<Kernel> kernels;
    ReadMWEBInputs(s, inputs);
    ReadMWEBOutputs(s, outputs);
    ReadMWEBKernels(s, kernels);
    const bool has_kernel = !kernels.empty();
    auto result = std::make_shared<const mw::Transaction>(
        std::move(kernel_offset), std::move(stealth_offset),
        TxBody(std::move(inputs), std::move(outputs), std::move(kernels)));
    if (!has_kernel) ThrowStreamFailure("Transaction requires at least one kernel");
    tx = std::move(result);
}
