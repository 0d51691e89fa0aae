// Runs the secret-handling operations with their secrets marked undefined, so that
// valgrind's memcheck reports any branch or memory index that depends on them.
// Results are marked defined again before they are used. Run by ct_test.sh.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>

#include "secp256k1_aggsig.h"
#include "secp256k1_bulletproofs.h"
#include "secp256k1_commitment.h"
#include "secp256k1_generator.h"
#include "secp256k1_zkp.h"
#include "secp256k1_zkp_schnorrsig.h"

using namespace zkp;

// These two macros change memcheck's record of which bytes are defined, not the bytes themselves.
// The mark follows the data through copies and arithmetic, and memcheck reports when a branch or
// an address depends on it.
#define SECRET(p, n) VALGRIND_MAKE_MEM_UNDEFINED((p), (n))
#define PUBLIC(p, n) VALGRIND_MAKE_MEM_DEFINED((p), (n))

namespace {
int failures = 0;
// Counts a failed call and lets the run go on. The return code may itself be computed from
// secrets, so the local copy is marked defined before the comparison; otherwise this branch would
// be reported instead of one in the library.
void expect(int ret, const char* what) {
    PUBLIC(&ret, sizeof(ret));
    if (ret != 1) {
        std::fprintf(stderr, "ct_check: %s failed\n", what);
        ++failures;
    }
}
}  // namespace

int main() {
    secp256k1_context* ctx = secp256k1_context_create(CONTEXT_SIGN | CONTEXT_VERIFY);
    unsigned char seed[32], key[32], blind[32], msg[32], tweak[32];
    for (int i = 0; i < 32; ++i) {
        seed[i] = static_cast<unsigned char>(i * 7 + 1);
        key[i] = static_cast<unsigned char>(i * 13 + 5);
        blind[i] = static_cast<unsigned char>(i * 3 + 11);
        msg[i] = static_cast<unsigned char>(i);
        tweak[i] = static_cast<unsigned char>(255 - i);
    }
    // A first byte of 0x11 makes these three non-zero and well below the group order, which starts
    // with 0xff, so they are valid scalars.
    key[0] = blind[0] = tweak[0] = 0x11;

    // Randomizing the context blinds the fixed-base multiplication with a secret.
    SECRET(seed, 32);
    // The seed is not marked defined again afterwards. It stays secret for its later uses, as the
    // signing seed and as the source of the range proof's nonce.
    expect(secp256k1_context_randomize(ctx, seed), "randomize");

    // One 64-bit proof takes two generators per bit, hence 128.
    secp256k1_bulletproof_generators* gens = secp256k1_bulletproof_generators_create(ctx, &secp256k1_generator_const_g, 128);
    secp256k1_scratch_space* scratch = secp256k1_scratch_space_create(ctx, 1 << 24);

    // The second round repeats the operations with a key and a blinding factor altered at the end
    // of the first.
    for (int round = 0; round < 2; ++round) {
        // k·G.
        secp256k1_pubkey pk;
        SECRET(key, 32);
        expect(secp256k1_ec_pubkey_create(ctx, &pk, key), "pubkey_create");
        // A public key is meant to be published, and later calls take it as a public input.
        // Without this, their ordinary branches on it would be reported.
        PUBLIC(&pk, sizeof(pk));

        // k·P with a secret k.
        secp256k1_pubkey tp = pk;
        SECRET(tweak, 32);
        expect(secp256k1_ec_pubkey_tweak_mul(ctx, &tp, tweak), "pubkey_tweak_mul");
        PUBLIC(&tp, sizeof(tp));

        // Kernel-scheme signing.
        secp256k1_schnorrsig sig;
        int negated;
        SECRET(key, 32);
        expect(secp256k1_schnorrsig_sign(ctx, &sig, &negated, msg, key, nullptr, nullptr), "schnorrsig_sign");
        PUBLIC(&sig, sizeof(sig));

        // Aggregated single signing with a secret nonce.
        unsigned char asig[64], nonce[32];
        // The nonce gets its own buffer, so the tweak is left as it is for the steps below.
        std::memcpy(nonce, tweak, 32);
        SECRET(key, 32);
        SECRET(nonce, 32);
        expect(secp256k1_aggsig_sign_single(ctx, asig, msg, key, nonce, nullptr, nullptr, nullptr, &pk, seed), "aggsig_sign_single");
        // With no nonce passed in, the signer has to draw one from the seed, which is still marked
        // secret, so the derivation is checked too.
        expect(secp256k1_aggsig_sign_single(ctx, asig, msg, key, nullptr, nullptr, nullptr, nullptr, &pk, seed), "aggsig_sign_single (drawn nonce)");
        PUBLIC(asig, 64);

        // Commitments with a secret blinding factor and a secret value.
        secp256k1_pedersen_commitment commit;
        uint64_t value = 123456789 + round;
        SECRET(blind, 32);
        SECRET(&value, sizeof(value));
        expect(secp256k1_pedersen_commit(ctx, &commit, blind, value, secp256k1_generator_h, &secp256k1_generator_const_g), "pedersen_commit");
        PUBLIC(&commit, sizeof(commit));
        unsigned char vbytes[32] = {};
        // The same kind of commitment with the value as a 32-byte big-endian number: 42 in the
        // last byte and zeros before it.
        vbytes[31] = 42;
        SECRET(vbytes, 32);
        expect(secp256k1_pedersen_blind_commit(ctx, &commit, blind, vbytes, secp256k1_generator_h, &secp256k1_generator_const_g), "pedersen_blind_commit");
        PUBLIC(&commit, sizeof(commit));

        // The switch-commitment blind.
        unsigned char sw[32];
        SECRET(blind, 32);
        SECRET(&value, sizeof(value));
        expect(secp256k1_blind_switch(ctx, sw, blind, value, secp256k1_generator_h, &secp256k1_generator_const_g, &pk), "blind_switch");
        PUBLIC(sw, 32);

        // The secret-key checks and tweaks the keychain runs on the spend secret.
        unsigned char sk[32];
        // The steps below work on a copy, because the tweaks and the negation change the key in
        // place. Each takes the previous result: the sum is multiplied, and the product is
        // negated.
        std::memcpy(sk, key, 32);
        SECRET(sk, 32);
        expect(secp256k1_ec_seckey_verify(ctx, sk), "seckey_verify");
        SECRET(sk, 32);
        SECRET(tweak, 32);
        expect(secp256k1_ec_seckey_tweak_add(ctx, sk, tweak), "seckey_tweak_add");
        SECRET(sk, 32);
        SECRET(tweak, 32);
        expect(secp256k1_ec_seckey_tweak_mul(ctx, sk, tweak), "seckey_tweak_mul");
        SECRET(sk, 32);
        expect(secp256k1_ec_seckey_negate(ctx, sk), "seckey_negate");
        PUBLIC(sk, 32);

        // Blinding sums and key inversion and negation.
        unsigned char sum[32];
        const unsigned char* blinds[2] = {blind, key};
        SECRET(blind, 32);
        SECRET(key, 32);
        // Of the two inputs the first one counts as positive and the rest as negative, so the
        // result is blind − key.
        expect(secp256k1_pedersen_blind_sum(ctx, sum, blinds, 2, 1), "pedersen_blind_sum");
        PUBLIC(sum, 32);
        unsigned char k2[32];
        // Inversion and negation also overwrite their input, and the key is needed unchanged
        // further down. The negation runs on the inverse.
        std::memcpy(k2, key, 32);
        SECRET(k2, 32);
        expect(secp256k1_ec_privkey_tweak_inv(ctx, k2), "privkey_tweak_inv");
        SECRET(k2, 32);
        expect(secp256k1_ec_privkey_tweak_neg(ctx, k2), "privkey_tweak_neg");

        // Generators derived from secret keys and blinding factors.
        secp256k1_generator gen;
        SECRET(key, 32);
        SECRET(blind, 32);
        expect(secp256k1_generator_generate_blinded(ctx, &gen, key, blind), "generator_generate_blinded");
        PUBLIC(&gen, sizeof(gen));

        // A range proof: value, blinding factor, both nonces and the message are secret;
        // the proof is what is published. Rewinding with the nonce, likewise.
        {
            uint64_t pv = 0x0123456789abcdefULL + round;
            unsigned char nonce32[32], pnonce[32], message[20];
            std::memcpy(nonce32, seed, 32);
            std::memcpy(pnonce, tweak, 32);
            std::memset(message, 0x5a, sizeof(message));
            const unsigned char* blinds[1] = {blind};
            unsigned char proof[675];
            // Passed in as the buffer's capacity and overwritten with the proof's length, which
            // the rewind then uses.
            size_t plen = sizeof(proof);
            SECRET(&pv, sizeof(pv));
            SECRET(blind, 32);
            SECRET(nonce32, 32);
            SECRET(pnonce, 32);
            SECRET(message, 20);
            expect(secp256k1_bulletproof_rangeproof_prove(ctx, scratch, gens, proof, &plen, nullptr, nullptr, nullptr, &pv,
                                                          nullptr, blinds, nullptr, 1, secp256k1_generator_h, 64, nonce32,
                                                          pnonce, msg, 32, message),
                   "bulletproof_rangeproof_prove");
            PUBLIC(proof, sizeof(proof));
            // The length comes back from a call that handled secrets. It has to count as public
            // before the rewind uses it as a size.
            PUBLIC(&plen, sizeof(plen));
            // Committing with secret inputs was checked above. Here the commitment is just setup
            // for the rewind, so its blinding factor and value are made public first.
            PUBLIC(blind, 32);
            PUBLIC(&pv, sizeof(pv));
            secp256k1_pedersen_commitment vc;
            expect(secp256k1_pedersen_commit(ctx, &vc, blind, pv, secp256k1_generator_h, &secp256k1_generator_const_g), "commit for rewind");
            uint64_t rv;
            unsigned char rb[32];
            // From here the nonce is the secret under test: it is what lets the rewind recover the
            // value and the blinding factor from a public proof.
            SECRET(nonce32, 32);
            expect(secp256k1_bulletproof_rangeproof_rewind(ctx, &rv, rb, proof, plen, 0, &vc, secp256k1_generator_h, nonce32,
                                                           msg, 32, message),
                   "bulletproof_rangeproof_rewind");
        }

        // The marks are cleared before the inputs are altered, so the next round starts from
        // defined bytes and sets its own marks.
        PUBLIC(key, 32);
        PUBLIC(blind, 32);
        PUBLIC(tweak, 32);
        // Mixing in published output gives the second round other inputs. Bytes 5 and 7 change
        // while byte 0 stays 0x11, so both scalars remain in range.
        key[5] ^= static_cast<unsigned char>(sig.data[40]);
        blind[7] ^= static_cast<unsigned char>(sw[3]);
    }
    secp256k1_scratch_space_destroy(ctx, scratch);
    secp256k1_bulletproof_generators_destroy(ctx, gens);
    secp256k1_context_destroy(ctx);
    // This counts calls that did not return 1. Secret-dependent branches show up in memcheck's own
    // report and do not affect this exit code unless valgrind is told to change it.
    if (failures) return 1;
    std::printf("ct_check: done\n");
    return 0;
}
