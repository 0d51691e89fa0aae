#pragma once

#include <secp256k1_bulletproofs.h>
#include <secp256k1_zkp.h>

#include <memory>

// One long-lived curve context of a crypto holder, with the Bulletproof generator table
// (256 generators from G). Every holder owns its own context, but the table is the same
// for all of them, so one immutable table is built once per process and shared.
class Context
{
public:
    // Context flags: the context type bit with the sign and verify bits.
    static constexpr unsigned int FLAGS = 769;
    static constexpr size_t NUM_GENERATORS = 256;

    // The shared, read-only generator table and the context it was made with.
    class GeneratorTable;

    Context();
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Re-blinds the context with a fresh 32-byte seed and returns it for signing or
    // proving. Only under the exclusive lock of the holder's Locked<Context>.
    zkp::secp256k1_context* Randomized();

    // For every use under a shared lock.
    const zkp::secp256k1_context* Get() const noexcept { return m_curveContext; }
    const zkp::secp256k1_bulletproof_generators* GetBulletproofGenerators() const noexcept;

private:
    zkp::secp256k1_context* m_curveContext;
    std::shared_ptr<const GeneratorTable> m_bulletproofGenerators;
};

// A curve-library scratch area released with its owner. Creation takes only the
// bookkeeping; the area's frames take memory as a call needs it, up to the maximum.
struct ScratchDeleter {
    const zkp::secp256k1_context* context;
    void operator()(zkp::secp256k1_scratch_space* scratch) const
    {
        zkp::secp256k1_scratch_space_destroy(context, scratch);
    }
};
using ScratchSpace = std::unique_ptr<zkp::secp256k1_scratch_space, ScratchDeleter>;

inline ScratchSpace MakeScratchSpace(const zkp::secp256k1_context* context, size_t max_size)
{
    return ScratchSpace(zkp::secp256k1_scratch_space_create(context, max_size), ScratchDeleter{context});
}
