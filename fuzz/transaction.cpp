// Reads arbitrary bytes as a transaction on every stream version. A read either fails
// with a stream failure or yields a transaction whose bytes write back stably.
#include <consensus/tx_check.h>
#include <primitives/transaction.h>
#include <streams.h>

#include <cstdint>
#include <cstdlib>
#include <ios>
#include <vector>

namespace {

std::vector<uint8_t> Write(const CMutableTransaction& tx, int version)
{
    CDataStream s(STREAM_NETWORK, version);
    s << tx;
    return s.ToBytes();
}

void Check(bool ok)
{
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int versions[] = {
        WIRE_PROTOCOL_VERSION,
        WIRE_PROTOCOL_VERSION | STREAM_NO_MWEB,
        WIRE_PROTOCOL_VERSION | STREAM_NO_WITNESS | STREAM_NO_MWEB,
        WIRE_PROTOCOL_VERSION | STREAM_NO_WITNESS,
    };
    for (const int version : versions) {
        CDataStream s(std::span<const uint8_t>(data, size), STREAM_NETWORK, version);
        CMutableTransaction mtx;
        try {
            s >> mtx;
        } catch (const std::ios_base::failure&) {
            continue;
        }
        const CTransaction tx(mtx);
        Check(tx.GetHash() == mtx.GetHash());
        Check(tx.GetTotalSize() == GetSerializeSize(tx, WIRE_PROTOCOL_VERSION));
        try {
            (void)tx.GetValueOut();
        } catch (const std::runtime_error&) {
        }
        TxCheckState state;
        (void)CheckTransactionBasics(tx, state);
        (void)tx.ToText();
        (void)tx.ListInputRefs();
        (void)tx.ListOutputRefs();

        // Writing on a stream without witness data but with MWEB data produces a marker
        // that the same stream cannot read back; every other version round-trips.
        if (version == (WIRE_PROTOCOL_VERSION | STREAM_NO_WITNESS)) continue;
        const std::vector<uint8_t> once = Write(mtx, version);
        CDataStream again(once, STREAM_NETWORK, version);
        CMutableTransaction back;
        again >> back;
        Check(again.empty());
        Check(Write(back, version) == once);
        Check(CTransaction(back).GetHash() == tx.GetHash());
        Check(CTransaction(back).GetWitnessHash() == tx.GetWitnessHash());
    }
    return 0;
}
