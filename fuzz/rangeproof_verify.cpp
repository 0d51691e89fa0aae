// Takes arbitrary bytes as a range proof for a fixed commitment whose opening nobody
// knows: verifying it singly, in a batch and through the MWEB holder, and rewinding it,
// never crashes and never succeeds.
#include <mw/crypto/RangeProofOps.h>

#include <secp256k1_bulletproofs.h>
#include <secp256k1_commitment.h>
#include <secp256k1_generator.h>
#include <secp256k1_zkp.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

// 08 ‖ x with x = SHA-256("tolvamere fuzz commitment 0"), a point of the curve.
const std::vector<uint8_t> COMMITMENT = {
    0x08, 0x02, 0xa1, 0xeb, 0x2b, 0xeb, 0x7d, 0x76, 0xb2, 0x9e, 0x4b, 0x3d, 0xea, 0x02, 0xef, 0x0a, 0x8b,
    0x99, 0xba, 0x1c, 0x9d, 0xba, 0x05, 0xb9, 0xb3, 0x41, 0xf7, 0x57, 0xf0, 0xa1, 0x8f, 0x6c, 0xcc};
const std::vector<uint8_t> EXTRA = {0x01, 0x02, 0x03};

struct Env {
    zkp::secp256k1_context* ctx = zkp::secp256k1_context_create(zkp::CONTEXT_SIGN | zkp::CONTEXT_VERIFY);
    zkp::secp256k1_bulletproof_generators* gens =
        zkp::secp256k1_bulletproof_generators_create(ctx, &zkp::secp256k1_generator_const_g, 256);
    zkp::secp256k1_scratch_space* scratch = zkp::secp256k1_scratch_space_create(ctx, size_t{1} << 24);
    zkp::secp256k1_pedersen_commitment commit;
    Env() { Check(zkp::secp256k1_pedersen_commitment_parse(ctx, &commit, COMMITMENT.data()) == 1); }
};

Env& env()
{
    static Env e;
    return e;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Env& e = env();
    // Any length, as one 64-bit proof and as a proof of fewer bits.
    for (size_t nbits : {size_t{64}, size_t{1} << (size ? data[0] % 7 : 0)}) {
        Check(zkp::secp256k1_bulletproof_rangeproof_verify(e.ctx, e.scratch, e.gens, data, size, nullptr, &e.commit, 1,
                                                           nbits, zkp::secp256k1_generator_h, EXTRA.data(),
                                                           EXTRA.size()) == 0);
    }
    uint64_t value;
    unsigned char blind[32], message[20];
    const unsigned char nonce[32] = {0x42};
    (void)zkp::secp256k1_bulletproof_rangeproof_rewind(e.ctx, &value, blind, data, size, 0, &e.commit,
                                                       zkp::secp256k1_generator_h, nonce, EXTRA.data(), EXTRA.size(),
                                                       message);
    if (size < RangeProof::SIZE) return 0;

    // The first 675 bytes twice in one batch, and through the holder with its cache.
    const unsigned char* proofs[2] = {data, data};
    const zkp::secp256k1_pedersen_commitment* commits[2] = {&e.commit, &e.commit};
    const zkp::secp256k1_generator gens[2] = {zkp::secp256k1_generator_const_h, zkp::secp256k1_generator_const_h};
    Check(zkp::secp256k1_bulletproof_rangeproof_verify_multi(e.ctx, e.scratch, e.gens, proofs, 2, RangeProof::SIZE,
                                                             nullptr, commits, 1, 64, gens, nullptr, nullptr) == 0);
    const auto proof = std::make_shared<const RangeProof>(std::vector<uint8_t>(data, data + RangeProof::SIZE));
    const ProofData record{Commitment(COMMITMENT), proof, EXTRA};
    Check(!RangeProofOps::BatchVerify({record}));
    (void)RangeProofOps::Rewind(Commitment(COMMITMENT), *proof, EXTRA, SecretKey());
    return 0;
}
