// Reads arbitrary bytes as a block on the full and the MWEB-less stream version. A read
// either fails with a stream failure or yields a block whose bytes write back stably.
#include <consensus/merkle.h>
#include <primitives/block.h>
#include <streams.h>

#include <cstdint>
#include <cstdlib>
#include <ios>
#include <vector>

namespace {

std::vector<uint8_t> Write(const CBlock& block, int version)
{
    CDataStream s(STREAM_NETWORK, version);
    s << block;
    return s.ToBytes();
}

void Check(bool ok)
{
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (const int version : {WIRE_PROTOCOL_VERSION, WIRE_PROTOCOL_VERSION | STREAM_NO_MWEB}) {
        CDataStream s(std::span<const uint8_t>(data, size), STREAM_NETWORK, version);
        CBlock block;
        try {
            s >> block;
        } catch (const std::ios_base::failure&) {
            continue;
        }
        const uint256 hash = block.GetHash();
        bool mutated = false;
        (void)BlockMerkleRootOf(block, &mutated);
        if (!block.vtx.empty()) (void)BlockWitnessMerkleRootOf(block, &mutated);
        if (CTransactionRef hogex = block.GetHogExTx()) Check(!hogex->vout.empty());
        (void)block.ToText();

        const std::vector<uint8_t> once = Write(block, version);
        CDataStream again(once, STREAM_NETWORK, version);
        CBlock back;
        again >> back;
        Check(again.empty());
        Check(back.GetHash() == hash);
        Check(Write(back, version) == once);
    }
    return 0;
}
