// Reads MWEB transactions, blocks, headers, kernels and stored records from
// arbitrary bytes. Whatever reads must write back to exactly the bytes it was
// read from, rehash to the same value and never crash; whatever fails must fail
// with a stream error.
#include <mw/models/block/Block.h>
#include <mw/models/block/BlockUndo.h>
#include <mw/models/block/Header.h>
#include <mw/models/tx/Transaction.h>
#include <mw/models/tx/UTXO.h>
#include <mw/models/wallet/Coin.h>

#include <streams.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ios>
#include <stdexcept>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

// The bytes a successful read consumed.
std::vector<uint8_t> Consumed(const std::vector<uint8_t>& input, const CDataStream& stream)
{
    return std::vector<uint8_t>(input.begin(), input.begin() + (input.size() - stream.size()));
}

// Peers hash a kernel without an empty peg-out list or empty extra data that its features
// byte announces, while the wire keeps them; only other kernels hash as written.
bool HashesAsWritten(const Kernel& kernel)
{
    const uint8_t features = kernel.GetFeatures();
    if ((features & Kernel::PEGOUT_FEATURE_BIT) && kernel.GetPegOuts().empty()) return false;
    if ((features & Kernel::EXTRA_DATA_FEATURE_BIT) && kernel.GetExtraData().empty()) return false;
    return true;
}

void ExerciseBody(const TxBody& body)
{
    (void)body.ComputeWeight();
    (void)body.GetLockHeight();
    (void)body.CollectPegInCoins();
    (void)body.CollectPegOutCoins();
    // Amounts from the wire can exceed the 64-bit range when summed; that is
    // refused, never undefined.
    try {
        (void)body.GetSupplyChange();
    } catch (const std::overflow_error&) {
    }
    try {
        (void)body.GetTotalFee();
        (void)body.GetPegInAmount();
    } catch (const std::overflow_error&) {
    }
    std::vector<mw::Hash> ids;
    for (const Output& output : body.GetOutputs()) {
        ids.push_back(output.GetOutputID());
        (void)output.Describe();
    }
    (void)HasDuplicateHashes(ids);
    for (const Input& input : body.GetInputs()) (void)input.Describe();
    for (const Kernel& kernel : body.GetKernels()) {
        try {
            (void)kernel.GetSupplyChange();
            (void)kernel.GetPegOutAmount();
        } catch (const std::overflow_error&) {
        }
    }
    // Sorting uses the exact supply change and must not misbehave either.
    std::vector<Kernel> kernels = body.GetKernels();
    std::sort(kernels.begin(), kernels.end());
}

void FuzzTransaction(const std::vector<uint8_t>& input)
{
    CDataStream stream(input, STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    mw::Transaction::CPtr tx;
    try {
        ReadMwebTransaction(stream, tx);
    } catch (const std::ios_base::failure&) {
        Check(!tx);
        return;
    }
    const std::vector<uint8_t> bytes = Consumed(input, stream);
    Check(tx->WriteTo() == bytes);
    const auto& kernels = tx->GetKernels();
    if (std::all_of(kernels.begin(), kernels.end(), HashesAsWritten)) Check(tx->GetHash() == HashBytes(bytes));
    (void)tx->Describe();
    (void)tx->HasStandardFeatures();
    ExerciseBody(tx->GetBody());

    // The canonical form reads back to the same transaction.
    const auto sorted = mw::Transaction::Create(tx->GetKernelOffset(), tx->GetStealthOffset(), tx->GetInputs(),
                                                tx->GetOutputs(), tx->GetKernels());
    CDataStream again(sorted->WriteTo(), STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    mw::Transaction::CPtr back;
    ReadMwebTransaction(again, back);
    Check(again.empty() && back->GetHash() == sorted->GetHash());
}

void FuzzBlock(const std::vector<uint8_t>& input)
{
    CDataStream stream(input, STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    mw::Block::CPtr block;
    try {
        ReadMwebBlock(stream, block);
    } catch (const std::ios_base::failure&) {
        Check(!block);
        return;
    }
    Check(block->WriteTo() == Consumed(input, stream));
    Check(block->HashRef() == block->GetHeader()->GetHash());
    (void)block->Describe();
    ExerciseBody(block->GetTxBody());
}

void FuzzHeader(const std::vector<uint8_t>& input)
{
    CDataStream stream(input, STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    mw::Header::CPtr header;
    try {
        ReadMwebHeader(stream, header);
    } catch (const std::ios_base::failure&) {
        return;
    }
    const std::vector<uint8_t> bytes = Consumed(input, stream);
    Check(header->WriteTo() == bytes);
    Check(header->GetHash() == HashBytes(bytes));
}

void FuzzKernel(const std::vector<uint8_t>& input)
{
    CDataStream stream(input, STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    Kernel kernel;
    try {
        kernel.Unserialize(stream);
    } catch (const std::ios_base::failure&) {
        return;
    }
    const std::vector<uint8_t> bytes = Consumed(input, stream);
    Check(kernel.WriteTo() == bytes);
    if (HashesAsWritten(kernel)) {
        Check(kernel.GetKernelID() == HashBytes(bytes));
    } else {
        Check(kernel.GetKernelID() != HashBytes(bytes));
    }
    // Reading the written form again gives the same kernel id.
    CDataStream again(bytes, STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    Kernel back;
    back.Unserialize(again);
    Check(again.empty() && back.GetKernelID() == kernel.GetKernelID());
}

// Stored records normalize what they read (coin versions, presence bytes), so
// only a second round trip is exact.
template <typename T>
void FuzzRecord(const std::vector<uint8_t>& input)
{
    CDataStream stream(input, STREAM_DISK, WIRE_PROTOCOL_VERSION);
    T record;
    try {
        record.Unserialize(stream);
    } catch (const std::ios_base::failure&) {
        return;
    }
    const std::vector<uint8_t> bytes = record.WriteTo();
    CDataStream again(bytes, STREAM_DISK, WIRE_PROTOCOL_VERSION);
    T back;
    back.Unserialize(again);
    Check(again.empty() && back.WriteTo() == bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const std::vector<uint8_t> input(data + 1, data + size);
    switch (data[0] % 7) {
    case 0: FuzzTransaction(input); break;
    case 1: FuzzBlock(input); break;
    case 2: FuzzHeader(input); break;
    case 3: FuzzKernel(input); break;
    case 4: FuzzRecord<mw::Coin>(input); break;
    case 5: FuzzRecord<mw::BlockUndo>(input); break;
    case 6: FuzzRecord<UTXO>(input); break;
    }
    return 0;
}
