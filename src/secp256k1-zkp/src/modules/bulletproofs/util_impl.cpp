/*
 * Hashes a proof and its public inputs into a 32-byte running state and reads challenges from it;
 * the proof's length formula and the split of the generator table sit beside this.
 * transcript_start sets the state, header_challenges carries it over A, S, T1 and T2, and
 * absorb_bytes takes in loose data. Each hash replaces the state it started from, so two sides
 * agree on a challenge only if they absorb the same bytes in the same order.
 */
#include <cstring>

#include "secp256k1-zkp/src/hash.h"
#include "secp256k1-zkp/src/modules/bulletproofs/generators_impl.h"
#include "secp256k1-zkp/src/modules/bulletproofs/util_impl.h"

namespace zkp::internal::bp {

// For m = 64, g is 5 and pop is 1, giving 64·6 + 96 + 2 = 482 bytes: five scalars, 10 parity bits
// in 2 bytes, and five L and R pairs.
size_t ip_len(size_t m) {
    if (m == 0) return 0;
    if (m < 2) return 64 * m + 32;
    size_t g = floor_log2(m / 2);
    size_t pop = 0;
    for (size_t v = m; v; v &= v - 1) ++pop;
    return 64 * (pop + g) + 96 + (2 * g + 7) / 8;
}

void absorb(unsigned char* commit, unsigned char parity, const unsigned char* x1, const unsigned char* x2) {
    Sha256Hasher h;
    h.Update(commit, 32).Update(&parity, 1).Update(x1, 32).Update(x2, 32).Finish(commit);
}

void absorb_bytes(unsigned char* commit, const unsigned char* data, size_t len) {
    Sha256Hasher h;
    h.Update(commit, 32);
    if (len) h.Update(data, len);
    h.Finish(commit);
}

bool challenge(Scalar& r, const unsigned char* commit) {
    int overflow;
    sc_set_b32(r, commit, &overflow);
    return !overflow && !sc_is_zero(r);
}

bool header_challenges(unsigned char* commit, const unsigned char* proof, Scalar* y, Scalar& z, Scalar& x) {
    const unsigned char* f = proof + 64;
    const unsigned char p_as = static_cast<unsigned char>(2 * bit_at(f, 0) + bit_at(f, 1));
    const unsigned char p_t = static_cast<unsigned char>(2 * bit_at(f, 2) + bit_at(f, 3));
    absorb(commit, p_as, proof + 65, proof + 97);
    if (y && !challenge(*y, commit)) return false;
    // Hashing the same bytes again gives z a state of its own. Both hashes run even when y is
    // null, or the rewinder's z would not match.
    absorb(commit, p_as, proof + 65, proof + 97);
    if (!challenge(z, commit)) return false;
    absorb(commit, p_t, proof + 129, proof + 161);
    return challenge(x, commit);
}

void transcript_start(unsigned char* commit, const uint64_t* min_value, size_t n_commits,
                      const secp256k1_pedersen_commitment* commits, const secp256k1_generator* value_gen,
                      bool nonsquare_gen, const unsigned char* extra_commit, size_t extra_commit_len) {
    std::memset(commit, 0, 32);
    if (min_value) {
        Sha256Hasher h;
        h.Update(commit, 32);
        unsigned char le[8];
        // The count goes in as 4 little-endian bytes: 258 becomes 02 01 00 00.
        for (int k = 0; k < 4; ++k) le[k] = static_cast<unsigned char>(n_commits >> (8 * k));
        h.Update(le, 4);
        for (size_t j = 0; j < n_commits; ++j) {
            for (int k = 0; k < 8; ++k) le[k] = static_cast<unsigned char>(min_value[j] >> (8 * k));
            h.Update(le, 8);
        }
        h.Finish(commit);
    }
    // A commitment object's first byte is 9 exactly when its y is not a square.
    for (size_t j = 0; j < n_commits; ++j) {
        unsigned char parity = static_cast<unsigned char>(2 * (commits[j].data[0] & 1) + nonsquare_gen);
        absorb(commit, parity, commits[j].data + 1, value_gen->data);
    }
    if (extra_commit) absorb_bytes(commit, extra_commit, extra_commit_len);
}

Generators table_vectors(const secp256k1_bulletproof_generators* gens) {
    return {gens->gens, gens->gens + gens->n / 2, gens->gens + gens->n};
}

}  // namespace zkp::internal::bp
