// The range-proof prover and rewinder: golden proofs of the independent model, the
// argument checks, the multi-party steps and rewinding.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "secp256k1-zkp/src/group.h"
#include "secp256k1-zkp/src/modules/bulletproofs/bulletproof_test_util.h"
#include "secp256k1-zkp/src/scratch.h"
#include "secp256k1-zkp/src/util.h"
#include "secp256k1-zkp/test_util.h"
#include "secp256k1_bulletproofs.h"
#include "secp256k1_commitment.h"

using namespace zkp;
using bp_test::Bytes;
using bp_test::Case;
using bp_test::env;

namespace {

// Drives the range-proof prover and rewinder with fixed inputs, which allows proofs to be compared
// byte for byte. golden() parses the case file once and returns a copy of the list, and rewind()
// bundles everything the rewinder returns. The multi-party tests call one prover function in three
// steps: produce shares of T1 and T2, turn their sums into a share of tau_x, then write the proof
// from the summed tau_x. The closing tests count wipes of one chosen point through two
// thread-local variables, which must be set just before the call under test and cleared right
// after it.
std::vector<Case> golden() {
    static const std::vector<Case> cases = bp_test::read_cases(TVR_TEST_DATA_DIR "/secp256k1-zkp/bulletproof_proofs.txt");
    return cases;
}

// The other fields mean something only when ok is 1.
struct Rewound {
    int ok;
    uint64_t value;
    Bytes blind, message;
};

Rewound rewind(const Bytes& proof, const secp256k1_pedersen_commitment& commit, const Bytes& nonce,
               const std::optional<Bytes>& extra, uint64_t min_value = 0) {
    // Sizes the buffers before the call, because the library writes 32 bytes of blind and 20 bytes
    // of message through plain pointers.
    Rewound r{0, 0, Bytes(32), Bytes(20)};
    r.ok = secp256k1_bulletproof_rangeproof_rewind(env().ctx, &r.value, r.blind.data(), proof.data(), proof.size(),
                                                   min_value, &commit, secp256k1_generator_h, nonce.data(),
                                                   bp_test::ptr(extra), bp_test::len(extra), r.message.data());
    return r;
}

}  // namespace

TEST(BulletproofProveTest, GoldenProofsOfTheModel) {
    const std::vector<Case> cases = golden();
    // A fatal check, since a missing data file gives an empty list and the loop below would then
    // pass without testing anything.
    ASSERT_EQ(cases.size(), 10u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto proof = bp_test::prove(c);
        ASSERT_TRUE(proof.has_value());
        EXPECT_EQ(zkp_test::to_hex(*proof), zkp_test::to_hex(c.proof));
        auto commits = bp_test::commitments(c);
        for (size_t j = 0; j < commits.size(); ++j) {
            unsigned char ser[33];
            secp256k1_pedersen_commitment_serialize(env().ctx, ser, &commits[j]);
            EXPECT_EQ(zkp_test::to_hex(ser, 33), zkp_test::to_hex(c.commits[j]));
        }
        // Verifies the recorded bytes, not the fresh ones, against commitments recomputed from the
        // values.
        EXPECT_EQ(bp_test::verify(c, c.proof), 1);
        // The rewinder takes a single commitment, so cases with several values end after
        // verification.
        if (c.values.size() == 1) {
            Rewound r = rewind(c.proof, commits[0], c.nonce, c.extra, c.min_value ? (*c.min_value)[0] : 0);
            // A given minimum of zero is hashed by the prover but not by the rewinder.
            bool opens = !c.min_value || (*c.min_value)[0] > 0;
            ASSERT_EQ(r.ok, opens ? 1 : 0);
            if (!opens) continue;
            EXPECT_EQ(r.value, c.values[0]);
            // A prover given no message embeds 20 zero bytes, and that is what the rewinder hands
            // back.
            EXPECT_EQ(r.message, c.message.value_or(Bytes(20, 0)));
            // The rewinder knows only the nonce. When the prover drew its secrets from a different
            // private nonce, the rewind still succeeds and yields the value and message, but the
            // blind it computes is not the real one.
            if (!c.private_nonce || *c.private_nonce == c.nonce) {
                EXPECT_EQ(r.blind, c.blinds[0]);
            } else {
                EXPECT_NE(r.blind, c.blinds[0]);
            }
        }
    }
}

TEST(BulletproofProveTest, SixtyFourBitProofIsDeterministicAndFitsLargerBuffers) {
    Case c = bp_test::simple_case(123456);
    auto first = bp_test::prove(c);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size(), 675u);
    EXPECT_EQ(bp_test::prove(c), first);

    const unsigned char* blinds[1] = {c.blinds[0].data()};
    // 192 bytes is far too short, 674 is one byte short, 675 fits exactly and 1000 leaves room to
    // spare.
    for (size_t capacity : {size_t{192}, size_t{674}, size_t{675}, size_t{1000}}) {
        Bytes buf(capacity);
        size_t plen = capacity;
        int ok = secp256k1_bulletproof_rangeproof_prove(env().ctx, env().scratch, env().gens, buf.data(), &plen, nullptr,
                                                        nullptr, nullptr, c.values.data(), nullptr, blinds, nullptr, 1,
                                                        secp256k1_generator_h, 64, c.nonce.data(),
                                                        c.private_nonce->data(), c.extra->data(), c.extra->size(),
                                                        c.message->data());
        EXPECT_EQ(ok, capacity >= 675 ? 1 : 0) << capacity;
        if (ok) {
            // plen must shrink from the capacity to the length written. With a buffer of 1000
            // bytes it comes back as 675, and the bytes match the first proof, so the capacity
            // does not influence the contents.
            EXPECT_EQ(plen, 675u);
            EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 675), *first);
        }
    }
}

// Covers inputs the prover answers with 0. A value of 2^nbits or more aborts instead and is tested
// with the argument checks, so the rows here keep their values below that bound; the row with 3
// bits, for instance, uses 5.
TEST(BulletproofProveTest, RangeAndBlindingFactorRefusals) {
    struct Row {
        const char* name;
        size_t nbits;
        uint64_t value;
        std::optional<uint64_t> min;
        Bytes blind;
        int expect;
    };
    Bytes good(32, 7);
    // The group order itself is the smallest number that is not a valid scalar.
    Bytes order = zkp_test::from_hex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
    // What is proved is the value less the minimum. At 8 bits, 9 with a minimum of 10 is refused,
    // 10 with 10 proves zero, and 255 with 0 is the largest difference that fits. The largest
    // 64-bit value with a minimum of 1 leaves 2^64 - 2, which fits as well. A blinding factor must
    // be neither zero nor as large as the group order.
    const std::vector<Row> rows = {
        {"nbits 0", 0, 0, std::nullopt, good, 0},
        {"nbits 3", 3, 5, std::nullopt, good, 0},
        {"nbits 8", 8, 255, std::nullopt, good, 1},
        {"below the minimum", 8, 9, 10, good, 0},
        {"at the minimum", 8, 10, 10, good, 1},
        {"minimum plus 2^nbits - 1", 8, 255, 0, good, 1},
        {"64 bits below the minimum", 64, 5, 6, good, 0},
        {"64 bits at the top", 64, ~uint64_t{0}, 1, good, 1},
        {"zero blind", 64, 1, std::nullopt, Bytes(32, 0), 0},
        {"blind of the group order", 64, 1, std::nullopt, order, 0},
    };
    for (const Row& row : rows) {
        Case c = bp_test::simple_case(row.value);
        c.nbits = row.nbits;
        c.blinds = {row.blind};
        if (row.min) c.min_value = std::vector<uint64_t>{*row.min};
        // prove() turns a refusal into an empty optional, so the row's 0 or 1 is compared with
        // whether a proof exists.
        EXPECT_EQ(bp_test::prove(c).has_value(), row.expect == 1) << row.name;
    }
}

TEST(BulletproofProveTest, ArgumentChecks) {
    Case c = bp_test::simple_case(5);
    const unsigned char* blinds[1] = {c.blinds[0].data()};
    // A valid array with a null entry, to get past the check of the array and reach the check of
    // its elements.
    const unsigned char* no_blind[1] = {nullptr};
    // 5 fits in each width used here, while 256 is the first value that does not fit in 8 bits.
    uint64_t value = 5, big = 256;
    Bytes proof(1319), tau(32);
    size_t plen = proof.size();
    // These have no contents because only their addresses matter: the calls that receive them must
    // abort first.
    secp256k1_pubkey t1, t2;
    secp256k1_pedersen_commitment commit;
    const secp256k1_pedersen_commitment* commits[1] = {&commit};
    // One 64-bit commitment needs 2 * 64 * 1 = 128 generators, so a table of 64 is too small.
    auto* small = secp256k1_bulletproof_generators_create(env().ctx, &secp256k1_generator_const_g, 64);
    secp256k1_context* verify_only = secp256k1_context_create(CONTEXT_VERIFY);
    secp256k1_context* sign_only = secp256k1_context_create(CONTEXT_SIGN);
    const unsigned char* n = c.nonce.data();
    // Passes its arguments straight on and fixes only the minimum and the message, both to null.
    // Each call below can then spoil a single argument and leave the rest valid.
    auto prove = [&](secp256k1_context* ctx, secp256k1_scratch_space* scratch, const secp256k1_bulletproof_generators* gens,
                     unsigned char* pr, size_t* pl, unsigned char* tx, secp256k1_pubkey* a, secp256k1_pubkey* b,
                     const uint64_t* v, const unsigned char* const* bl, const secp256k1_pedersen_commitment* const* cm,
                     size_t nc, const secp256k1_generator* vg, size_t nbits, const unsigned char* nonce,
                     const unsigned char* pn, const unsigned char* extra, size_t extra_len) {
        return secp256k1_bulletproof_rangeproof_prove(ctx, scratch, gens, pr, pl, tx, a, b, v, nullptr, bl, cm, nc, vg,
                                                      nbits, nonce, pn, extra, extra_len, nullptr);
    };
    auto& e = env();
    // The condition lists four allowed patterns of null pointers, in this order: a complete proof
    // by one party, then the first, second and third multi-party step. The three multi-party
    // patterns also demand a private nonce. The text has to follow the condition in the library.
    const char* mode =
        "(proof != NULL && plen != NULL && tau_x == NULL && t_one == NULL && t_two == NULL && commits == NULL) || "
        "(proof == NULL && plen == NULL && tau_x == NULL && t_one != NULL && t_two != NULL && commits != NULL && "
        "private_nonce != NULL) || (proof == NULL && plen == NULL && tau_x != NULL && t_one != NULL && t_two != NULL "
        "&& commits != NULL && private_nonce != NULL) || (proof != NULL && plen != NULL && tau_x != NULL && t_one != "
        "NULL && t_two != NULL && commits != NULL && private_nonce != NULL)";
    using zkp_test::illegal;
    const secp256k1_generator* h = secp256k1_generator_h;
    EXPECT_DEATH(prove(e.ctx, nullptr, e.gens, proof.data(), &plen, nullptr, nullptr, nullptr, &value, blinds, nullptr, 1, h, 64, n, n, nullptr, 0), illegal("scratch != NULL"));
    EXPECT_DEATH(prove(e.ctx, e.scratch, nullptr, proof.data(), &plen, nullptr, nullptr, nullptr, &value, blinds, nullptr, 1, h, 64, n, n, nullptr, 0), illegal("gens != NULL"));
    EXPECT_DEATH(prove(e.ctx, e.scratch, small, proof.data(), &plen, nullptr, nullptr, nullptr, &value, blinds, nullptr, 1, h, 64, n, n, nullptr, 0), illegal("gens->n >= 2 * nbits * n_commits"));
    // A proof buffer without a length fits none of the four patterns.
    EXPECT_DEATH(prove(e.ctx, e.scratch, e.gens, proof.data(), nullptr, nullptr, nullptr, nullptr, &value, blinds, nullptr, 1, h, 64, n, n, nullptr, 0), illegal(mode));
    // This is the pattern of the first step, except that the private nonce is missing.
    EXPECT_DEATH(prove(e.ctx, e.scratch, e.gens, nullptr, nullptr, nullptr, &t1, &t2, &value, blinds, commits, 1, h, 64, n, nullptr, nullptr, 0), illegal(mode));
    // This is the pattern of the last step, except that t_one is missing.
    EXPECT_DEATH(prove(e.ctx, e.scratch, e.gens, proof.data(), &plen, tau.data(), nullptr, &t2, &value, blinds, commits, 1, h, 64, n, n, nullptr, 0), illegal(mode));
    EXPECT_DEATH(prove(e.ctx, e.scratch, e.gens, proof.data(), &plen, nullptr, nullptr, nullptr, nullptr, blinds, nullptr, 1, h, 64, n, n, nullptr, 0), illegal("value != NULL"));
    EXPECT_DEATH(prove(e.ctx, e.scratch, e.gens, proof.data(), &plen, nullptr, nullptr, nullptr, &value, nullptr, nullptr, 1, h, 64, n, n, nullptr, 0), illegal("blind != NULL"));
    EXPECT_DEATH(prove(e.ctx, e.scratch, e.gens, proof.data(), &plen, nullptr, nullptr, nullptr, &value, blinds, nullptr, 1, nullptr, 64, n, n, nullptr, 0), illegal("value_gen != NULL"));
    EXPECT_DEATH(prove(e.ctx, e.scratch, e.gens, proof.data(), &plen, nullptr, nullptr, nullptr, &value, blinds, nullptr, 1, h, 64, nullptr, n, nullptr, 0), illegal("nonce != NULL"));
    EXPECT_DEATH(prove(e.ctx, e.scratch, e.gens, proof.data(), &plen, nullptr, nullptr, nullptr, &value, blinds, nullptr, 0, h, 64, n, n, nullptr, 0), illegal("n_commits > 0 && n_commits"));
    EXPECT_DEATH(prove(e.ctx, e.scratch, e.gens, proof.data(), &plen, nullptr, nullptr, nullptr, &value, blinds, nullptr, 1, h, 65, n, n, nullptr, 0), illegal("nbits <= 64"));
    // The bound at 8 bits is 256, and the value is exactly that.
    EXPECT_DEATH(prove(e.ctx, e.scratch, e.gens, proof.data(), &plen, nullptr, nullptr, nullptr, &big, blinds, nullptr, 1, h, 8, n, n, nullptr, 0), illegal("value[i] < (1ull << nbits)"));
    EXPECT_DEATH(prove(e.ctx, e.scratch, e.gens, proof.data(), &plen, nullptr, nullptr, nullptr, &value, no_blind, nullptr, 1, h, 8, n, n, nullptr, 0), illegal("blind[i] != NULL"));
    // The null entry has to be caught at 64 bits too, where the bound 1ull << nbits cannot be
    // computed: shifting a 64-bit number by 64 is undefined.
    EXPECT_DEATH(prove(e.ctx, e.scratch, e.gens, proof.data(), &plen, nullptr, nullptr, nullptr, &value, no_blind, nullptr, 1, h, 64, n, n, nullptr, 0), illegal("blind[i] != NULL"));
    EXPECT_DEATH(prove(e.ctx, e.scratch, e.gens, proof.data(), &plen, nullptr, nullptr, nullptr, &value, blinds, nullptr, 1, h, 64, n, n, nullptr, 3), illegal("extra_commit != NULL || extra_commit_len == 0"));
    // The prover needs both sets of tables, so neither the context for signing alone nor the one
    // for verifying alone is enough.
    EXPECT_DEATH(prove(sign_only, e.scratch, e.gens, proof.data(), &plen, nullptr, nullptr, nullptr, &value, blinds, nullptr, 1, h, 64, n, n, nullptr, 0), illegal("secp256k1_ecmult_context_is_built(&ctx->ecmult_ctx)"));
    EXPECT_DEATH(prove(verify_only, e.scratch, e.gens, proof.data(), &plen, nullptr, nullptr, nullptr, &value, blinds, nullptr, 1, h, 64, n, n, nullptr, 0), illegal("secp256k1_ecmult_gen_context_is_built(&ctx->ecmult_gen_ctx)"));

    uint64_t v = 0;
    unsigned char b[32];
    // The proof length and the minimum are fixed and the message output is left out. The buffer
    // holds no real proof, but each call must abort before that matters.
    auto rw = [&](uint64_t* value_out, unsigned char* blind_out, const unsigned char* pr,
                  const secp256k1_pedersen_commitment* cm, const secp256k1_generator* vg, const unsigned char* nonce,
                  const unsigned char* extra, size_t extra_len) {
        return secp256k1_bulletproof_rangeproof_rewind(e.ctx, value_out, blind_out, pr, 675, 0, cm, vg, nonce, extra,
                                                       extra_len, nullptr);
    };
    EXPECT_DEATH(rw(nullptr, b, proof.data(), &commit, h, n, nullptr, 0), illegal("value != NULL"));
    EXPECT_DEATH(rw(&v, nullptr, proof.data(), &commit, h, n, nullptr, 0), illegal("blind != NULL"));
    EXPECT_DEATH(rw(&v, b, nullptr, &commit, h, n, nullptr, 0), illegal("proof != NULL"));
    EXPECT_DEATH(rw(&v, b, proof.data(), nullptr, h, n, nullptr, 0), illegal("commit != NULL"));
    EXPECT_DEATH(rw(&v, b, proof.data(), &commit, nullptr, n, nullptr, 0), illegal("value_gen != NULL"));
    EXPECT_DEATH(rw(&v, b, proof.data(), &commit, h, nullptr, nullptr, 0), illegal("nonce != NULL"));
    EXPECT_DEATH(rw(&v, b, proof.data(), &commit, h, n, nullptr, 1), illegal("extra_commit != NULL || extra_commit_len == 0"));

    secp256k1_context_destroy(sign_only);
    secp256k1_context_destroy(verify_only);
    // Only the small table is freed here. The shared context, scratch space and large table belong
    // to env() and serve later tests.
    secp256k1_bulletproof_generators_destroy(e.ctx, small);
}

TEST(BulletproofProveTest, MultiPartyStepsMatchTheSingleParty) {
    auto& e = env();
    Case c = bp_test::simple_case(987654321);
    auto single = bp_test::prove(c);
    ASSERT_TRUE(single.has_value());
    auto commits = bp_test::commitments(c);
    const secp256k1_pedersen_commitment* cp[1] = {&commits[0]};
    const unsigned char* blinds[1] = {c.blinds[0].data()};
    const unsigned char* pn = c.private_nonce->data();
    // Which pointers are null decides the step: only t1 and t2 for the first, tau added for the
    // second, proof and plen added for the third. Value, nonce, extra data and message are the
    // same for all parties.
    auto step = [&](unsigned char* proof, size_t* plen, unsigned char* tau, secp256k1_pubkey* t1, secp256k1_pubkey* t2,
                    const unsigned char* const* bl, const unsigned char* private_nonce) {
        return secp256k1_bulletproof_rangeproof_prove(e.ctx, e.scratch, e.gens, proof, plen, tau, t1, t2, c.values.data(),
                                                      nullptr, bl, cp, 1, secp256k1_generator_h, 64, c.nonce.data(),
                                                      private_nonce, c.extra->data(), c.extra->size(),
                                                      c.message->data());
    };

    // One party: its shares are the sums.
    secp256k1_pubkey t1, t2;
    // The first step writes t1 and t2. The second reads them as sums and writes tau, and the third
    // reads all of them and writes the proof.
    ASSERT_EQ(step(nullptr, nullptr, nullptr, &t1, &t2, blinds, pn), 1);
    unsigned char tau[32];
    ASSERT_EQ(step(nullptr, nullptr, tau, &t1, &t2, blinds, pn), 1);
    Bytes proof(675);
    size_t plen = proof.size();
    ASSERT_EQ(step(proof.data(), &plen, tau, &t1, &t2, blinds, pn), 1);
    EXPECT_EQ(plen, 675u);
    // With a single party the three steps must give the very bytes of the one-call proof.
    EXPECT_EQ(proof, *single);

    // Two parties share the blinding factor; each keeps its own private nonce.
    Bytes b1 = zkp_test::from_hex("1111111111111111111111111111111111111111111111111111111111111111");
    Bytes b2 = c.blinds[0];
    unsigned char neg1[32];
    // The negation works in place, and b1 is still needed as the first party's share.
    std::memcpy(neg1, b1.data(), 32);
    ASSERT_EQ(secp256k1_ec_privkey_tweak_neg(e.ctx, neg1), 1);
    // b2 starts as the whole blind and ends as the blind less b1.
    ASSERT_EQ(secp256k1_ec_seckey_tweak_add(e.ctx, b2.data(), neg1), 1);  // b1 + b2 = the blind
    const unsigned char* bl1[1] = {b1.data()};
    const unsigned char* bl2[1] = {b2.data()};
    Bytes pn2(32, 0x5a);
    secp256k1_pubkey s1[2], s2[2];
    ASSERT_EQ(step(nullptr, nullptr, nullptr, &s1[0], &s2[0], bl1, pn), 1);
    ASSERT_EQ(step(nullptr, nullptr, nullptr, &s1[1], &s2[1], bl2, pn2.data()), 1);
    const secp256k1_pubkey* p1[2] = {&s1[0], &s1[1]};
    const secp256k1_pubkey* p2[2] = {&s2[0], &s2[1]};
    // Each sum is a new point, so t1 and t2 from the one-party run are replaced here.
    ASSERT_EQ(secp256k1_ec_pubkey_combine(e.ctx, &t1, p1, 2), 1);
    ASSERT_EQ(secp256k1_ec_pubkey_combine(e.ctx, &t2, p2, 2), 1);
    unsigned char tau1[32], tau2[32];
    // Both parties work from the sums, not from their own shares. The challenge depends on the
    // sums, and shares of tau_x made under different challenges could not be added.
    ASSERT_EQ(step(nullptr, nullptr, tau1, &t1, &t2, bl1, pn), 1);
    ASSERT_EQ(step(nullptr, nullptr, tau2, &t1, &t2, bl2, pn2.data()), 1);
    // Adds in place, so tau1 now holds the total that the last step expects.
    ASSERT_EQ(secp256k1_ec_seckey_tweak_add(e.ctx, tau1, tau2), 1);
    // plen was used as an output before, so the capacity is set again ahead of each call that
    // writes a proof.
    plen = proof.size();
    ASSERT_EQ(step(proof.data(), &plen, tau1, &t1, &t2, bl1, pn), 1);
    EXPECT_EQ(bp_test::verify(c, proof), 1);
    // The second party's private nonce changes T1 and T2. The proof is valid for the same
    // commitment, but its bytes differ from those of the single party.
    EXPECT_NE(proof, *single);

    // A summed tau_x that cannot stand in a proof fails the last step instead of writing
    // a proof that never verifies.
    unsigned char zero[32] = {0};
    plen = proof.size();
    EXPECT_EQ(step(proof.data(), &plen, zero, &t1, &t2, bl1, pn), 0);
    // Shares that are no curve points fail steps 2 and 3.
    secp256k1_pubkey junk;
    // All 0xff bytes make a coordinate above the field prime, so no point can be read from them.
    std::memset(junk.data, 0xff, sizeof(junk.data));
    EXPECT_EQ(step(nullptr, nullptr, tau, &junk, &t2, blinds, pn), 0);
}

TEST(BulletproofProveTest, RewindOpensOnlyWithItsNonceAndTranscript) {
    Case c = bp_test::simple_case(4242, 9);
    // With both nonces equal, the rewinder can work out the prover's secrets and so return the
    // real blinding factor.
    c.private_nonce = c.nonce;
    auto proof = bp_test::prove(c);
    ASSERT_TRUE(proof.has_value());
    auto commit = bp_test::commitments(c)[0];
    Rewound r = rewind(*proof, commit, c.nonce, c.extra);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.value, 4242u);
    EXPECT_EQ(r.blind, c.blinds[0]);
    EXPECT_EQ(r.message, *c.message);

    // Fixed inputs, so these are deterministic: each changes the challenges.
    EXPECT_EQ(rewind(*proof, commit, Bytes(32, 0x77), c.extra).ok, 0);
    EXPECT_EQ(rewind(*proof, commit, c.nonce, Bytes{1, 2}).ok, 0);
    EXPECT_EQ(rewind(*proof, commit, c.nonce, std::nullopt).ok, 0);
    // The proof was made without a minimum, which the rewinder expresses as 0; passing 1 changes
    // what is hashed.
    EXPECT_EQ(rewind(*proof, commit, c.nonce, c.extra, 1).ok, 0);
    // The same label gives the same blind and nonce, so this commitment differs from the right one
    // only in its value, 4243 instead of 4242.
    auto other = bp_test::commitments(bp_test::simple_case(4243, 9))[0];
    EXPECT_EQ(rewind(*proof, other, c.nonce, c.extra).ok, 0);

    // Lengths outside 193..1319 and header scalars that are zero or not below n.
    Bytes shortp(proof->begin(), proof->begin() + 192);
    // 192 bytes is one short of the header, which ends with T2 at bytes 161 to 192.
    EXPECT_EQ(rewind(shortp, commit, c.nonce, c.extra).ok, 0);
    Bytes header(proof->begin(), proof->begin() + 193);
    // The first 193 bytes are enough. The rewinder uses only the header and does not verify the
    // rest of the proof, so a successful rewind says nothing about whether the proof is valid.
    EXPECT_EQ(rewind(header, commit, c.nonce, c.extra).ok, 1);
    // The front is the genuine proof, so the one byte beyond 1319 is the sole reason for refusal.
    Bytes longp(1320, 0);
    std::memcpy(longp.data(), proof->data(), proof->size());
    EXPECT_EQ(rewind(longp, commit, c.nonce, c.extra).ok, 0);
    // The two header scalars start at bytes 0 and 32. Each is spoiled in turn in a fresh copy,
    // first with zero and then with 2^256 - 1, which is above the group order.
    for (size_t at : {size_t{0}, size_t{32}}) {
        Bytes bad = *proof;
        std::memset(bad.data() + at, 0, 32);
        EXPECT_EQ(rewind(bad, commit, c.nonce, c.extra).ok, 0) << at;
        std::memset(bad.data() + at, 0xff, 32);
        EXPECT_EQ(rewind(bad, commit, c.nonce, c.extra).ok, 0) << at;
    }
}

// The prover takes its working memory from the scratch space, and a request that does not fit must
// end in a result of 0. Spaces of 0, 200 and 4000 bytes are too small for one 64-bit proof, and
// 20000 is enough.
TEST(BulletproofProveTest, ScratchTooSmallFailsAndLeavesNoFrame) {
    Case c = bp_test::simple_case(17);
    const unsigned char* blinds[1] = {c.blinds[0].data()};
    const std::pair<size_t, int> rows[] = {{0, 0}, {200, 0}, {4000, 0}, {20000, 1}};
    for (auto [size, expect] : rows) {
        secp256k1_scratch_space* s = secp256k1_scratch_space_create(env().ctx, size);
        Bytes proof(675);
        size_t plen = proof.size();
        EXPECT_EQ(secp256k1_bulletproof_rangeproof_prove(env().ctx, s, env().gens, proof.data(), &plen, nullptr, nullptr,
                                                         nullptr, c.values.data(), nullptr, blinds, nullptr, 1,
                                                         secp256k1_generator_h, 64, c.nonce.data(), nullptr, nullptr, 0,
                                                         nullptr),
                  expect)
            << size;
        // Holds for the failing and the succeeding row alike: a frame left open on an early return
        // would take memory from the next user of the space.
        EXPECT_EQ(s->nframes, 0u);
        EXPECT_EQ(s->used, 0u);
        secp256k1_scratch_space_destroy(env().ctx, s);
    }
}

// The library's wipes, seen through the linker's wrapping of memclear (test/CMakeLists.txt):
// while a point is watched, a wipe of a projective point that stands for it is counted.
namespace {

// Null means that nothing is being watched. Both variables are per thread, so wipes on other
// threads are not counted.
thread_local const zkp::internal::Ge* watched_point = nullptr;
thread_local int wipes_of_watched = 0;

// Compares without a division: a projective point (X, Y, Z) stands for x = X/Z and y = Y/Z, so it
// is enough that x·Z equals X and y·Z equals Y.
bool stands_for(const zkp::internal::Gep& p, const zkp::internal::Ge& point) {
    using namespace zkp::internal;
    // Z = 0 is the point at infinity. Without this test, memory that is all zero would match
    // whatever point is watched, since both products would be zero too.
    if (fe_is_zero(p.z)) return false;
    Fe x, y;
    fe_mul(x, point.x, p.z);
    fe_mul(y, point.y, p.z);
    return fe_equal(x, p.x) && fe_equal(y, p.y);
}

}  // namespace

// With the linker's wrap option, calls to memclear go to the __wrap_ name and the original stays
// reachable under the __real_ name. The rest of the symbol is the mangled C++ name, so it must
// change together with the signature of memclear, and extern "C" keeps it from being mangled
// again.
extern "C" void __real__ZN3zkp8internal8memclearEPvm(void* p, size_t n);
extern "C" void __wrap__ZN3zkp8internal8memclearEPvm(void* p, size_t n) {
    // Only wipes of exactly the size of a projective point are examined. A point cleared as part
    // of a larger object would not be counted.
    if (watched_point && n == sizeof(zkp::internal::Gep)) {
        zkp::internal::Gep point;
        // The contents have to be read before the real wipe below destroys them. The copy avoids
        // assuming that p really points to an object of this type.
        std::memcpy(&point, p, sizeof(point));
        if (stands_for(point, *watched_point)) ++wipes_of_watched;
    }
    __real__ZN3zkp8internal8memclearEPvm(p, n);
}

TEST(BulletproofProveTest, TheProverWipesTheBlindingPointOfT2) {
    auto& e = env();
    Case c = bp_test::simple_case(555444333, 7);
    auto commits = bp_test::commitments(c);
    const secp256k1_pedersen_commitment* cp[1] = {&commits[0]};
    const unsigned char* blinds[1] = {c.blinds[0].data()};
    // The first multi-party step publishes tau2·B of this private nonce; in a proof of one
    // party it is a secret: with T2 it gives t2·V.
    secp256k1_pubkey t1, t2;
    // The null proof, plen and tau select the first step, which writes the shares. t2 receives
    // tau2·B for the private nonce that the one-call proof uses further down.
    ASSERT_EQ(secp256k1_bulletproof_rangeproof_prove(e.ctx, e.scratch, e.gens, nullptr, nullptr, nullptr, &t1, &t2,
                                                     c.values.data(), nullptr, blinds, cp, 1, secp256k1_generator_h, 64,
                                                     c.nonce.data(), c.private_nonce->data(), c.extra->data(),
                                                     c.extra->size(), c.message->data()),
              1);
    // Rebuilds the point from the 64 bytes of the public key, x in the first half and y in the
    // second. The infinity flag has to be set by hand, since setting the coordinates does not
    // touch it.
    zkp::internal::Ge tau2_b;
    ASSERT_TRUE(zkp::internal::fe_set_b32(tau2_b.x, t2.data));
    ASSERT_TRUE(zkp::internal::fe_set_b32(tau2_b.y, t2.data + 32));
    tau2_b.infinity = false;

    // The wrapper sees the wipes: a temporary of the right size wiped while watching.
    {
        zkp::internal::Gep held;
        zkp::internal::gep_set_ge(held, tau2_b);
        watched_point = &tau2_b;
        wipes_of_watched = 0;
        zkp::internal::memclear(&held, sizeof(held));
        watched_point = nullptr;
        // Without this control, a count of 0 further down could mean either a missing wipe or a
        // build in which the wrapper is not linked in.
        ASSERT_EQ(wipes_of_watched, 1);
    }

    watched_point = &tau2_b;
    wipes_of_watched = 0;
    // The same case means the same private nonce, so the prover computes the watched point again
    // on its way to T2.
    const auto proof = bp_test::prove(c);
    // Watching stops before the checks, so that nothing they do can change the count.
    watched_point = nullptr;
    ASSERT_TRUE(proof.has_value());
    EXPECT_EQ(wipes_of_watched, 1);
}

namespace {

// A point of the proof from its x coordinate and its parity bit (set when y is not a square).
zkp::internal::Ge proof_point(const Bytes& proof, size_t at, int bit) {
    using namespace zkp::internal;
    Fe x;
    Ge point;
    // EXPECT is used because the function returns a value, which rules out the ASSERT macros.
    EXPECT_TRUE(fe_set_b32(x, proof.data() + at));
    EXPECT_TRUE(ge_set_xquad(point, x));
    // ge_set_xquad yields the root y that is a square. A set bit in byte 64 says that the proof
    // means the other root, so y is negated.
    if ((proof[64] >> bit) & 1) fe_neg(point.y, point.y);
    return point;
}

// a - b, affine.
zkp::internal::Ge difference(const zkp::internal::Ge& a, const zkp::internal::Ge& b) {
    using namespace zkp::internal;
    // Adds the negative of b in projective form and converts back to affine at the end.
    Gep sum;
    gep_set_ge(sum, a);
    Ge neg;
    ge_neg(neg, b);
    gep_add_ge(sum, sum, neg);
    Ge r;
    ge_set_gep(r, sum);
    return r;
}

}  // namespace

TEST(BulletproofProveTest, TheProverWipesTkVWhenASummedShareIsNoPoint) {
    auto& e = env();
    Case c = bp_test::simple_case(555444333, 7);
    auto commits = bp_test::commitments(c);
    const secp256k1_pedersen_commitment* cp[1] = {&commits[0]};
    const unsigned char* blinds[1] = {c.blinds[0].data()};
    // The same calling scheme as in the multi-party test: null tau, proof and plen select the
    // step. The case is fixed, so calls differ only in the outputs and the shares passed in.
    auto step = [&](unsigned char* proof, size_t* plen, unsigned char* tau, secp256k1_pubkey* t1,
                    secp256k1_pubkey* t2) {
        return secp256k1_bulletproof_rangeproof_prove(e.ctx, e.scratch, e.gens, proof, plen, tau, t1, t2,
                                                      c.values.data(), nullptr, blinds, cp, 1, secp256k1_generator_h,
                                                      64, c.nonce.data(), c.private_nonce->data(), c.extra->data(),
                                                      c.extra->size(), c.message->data());
    };
    // One party: its shares are the sums and its proof the single party's. T1 and T2 less
    // the shares are t1·V and t2·V, which with T1 or T2 give tau1·B or tau2·B: a step that
    // fails on the other share must not leave them behind.
    secp256k1_pubkey t1, t2;
    ASSERT_EQ(step(nullptr, nullptr, nullptr, &t1, &t2), 1);
    const auto proof = bp_test::prove(c);
    ASSERT_TRUE(proof.has_value());
    zkp::internal::Ge share1, share2;
    ASSERT_TRUE(zkp::internal::fe_set_b32(share1.x, t1.data) && zkp::internal::fe_set_b32(share1.y, t1.data + 32));
    ASSERT_TRUE(zkp::internal::fe_set_b32(share2.x, t2.data) && zkp::internal::fe_set_b32(share2.y, t2.data + 32));
    share1.infinity = share2.infinity = false;
    // T1 has its x coordinate at byte 129 and its sign in bit 2, T2 at byte 161 with bit 3. Taking
    // tau1·B or tau2·B away leaves the part that depends on the secret value.
    const zkp::internal::Ge t1_v = difference(proof_point(*proof, 129, 2), share1);
    const zkp::internal::Ge t2_v = difference(proof_point(*proof, 161, 3), share2);

    // A sum that is no point of the curve: x = 1, y = 1.
    secp256k1_pubkey bad;
    std::memset(bad.data, 0, sizeof(bad.data));
    // The curve is y² = x³ + 7. For x = 1 the right side is 8 and for y = 1 the left side is 1, so
    // both coordinates are valid field elements but the point is not on the curve.
    bad.data[31] = bad.data[63] = 1;
    // left is the point whose wipe is expected, taken from the same side as the bad share: t1_v
    // goes with a bad t_one and t2_v with a bad t_two.
    struct Row {
        const char* name;
        bool last_step;
        const secp256k1_pubkey* t_one;
        const secp256k1_pubkey* t_two;
        const zkp::internal::Ge* left;
    };
    const Row rows[] = {
        {"second step, bad t_one", false, &bad, &t2, &t1_v},
        {"second step, bad t_two", false, &t1, &bad, &t2_v},
        {"last step, bad t_one", true, &bad, &t2, &t1_v},
        {"last step, bad t_two", true, &t1, &bad, &t2_v},
    };
    unsigned char tau[32];
    // A valid tau_x made from the good shares, so that the rows for the last step can fail only
    // because of the bad point.
    ASSERT_EQ(step(nullptr, nullptr, tau, &t1, &t2), 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes out(675);
        size_t plen = out.size();
        watched_point = row.left;
        wipes_of_watched = 0;
        // The prover takes these through pointers that are not const. Copies keep t1, t2 and bad
        // unchanged for the rows that follow.
        secp256k1_pubkey t_one = *row.t_one, t_two = *row.t_two;
        const int result = row.last_step ? step(out.data(), &plen, tau, &t_one, &t_two)
                                         : step(nullptr, nullptr, tau, &t_one, &t_two);
        watched_point = nullptr;
        EXPECT_EQ(result, 0);
        // The call must fail and still have cleared the point exactly once, which shows that the
        // error path reaches the wipe.
        EXPECT_EQ(wipes_of_watched, 1);
    }
}
