// Range-proof verification: every single-bit change of a proof fails, so do mismatched
// inputs and shapes; batches of proofs of equal shape verify in one go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "secp256k1-zkp/src/modules/bulletproofs/bulletproof_test_util.h"
#include "secp256k1-zkp/src/scratch.h"
#include "secp256k1-zkp/test_util.h"
#include "secp256k1_bulletproofs.h"
#include "secp256k1_commitment.h"
#include "secp256k1_generator.h"

using namespace zkp;
using bp_test::Bytes;
using bp_test::Case;
using bp_test::env;

namespace {

// A proof together with the case it was made from and the commitments to that case's values. A
// Batch keeps pointers into the proof, extra data, minimum and commitments here, so a Made must
// outlive the batches it was added to and must not have those vectors resized meanwhile.
struct Made {
    Case c;
    Bytes proof;
    std::vector<secp256k1_pedersen_commitment> commits;
};

// Proves with the default value generator and without changing the case. A test that needs another
// generator or a minimum fills a Made by hand instead, because both must be settled before the
// proof and commitments are computed.
Made make(uint64_t value, uint8_t label = 1) {
    Made m{bp_test::simple_case(value, label), {}, {}};
    m.proof = *bp_test::prove(m.c);
    m.commits = bp_test::commitments(m.c);
    return m;
}

// The generator is derived from a fixed key, so each call gives the same point. Tests use it both
// as a value generator and as a blinding generator, in each case to differ from the usual one.
secp256k1_generator other_generator() {
    secp256k1_generator g;
    unsigned char key[32] = {7};
    secp256k1_generator_generate(env().ctx, &g, key);
    return g;
}

// Batch inputs over proofs of one shape.
struct Batch {
    // Parallel arrays in which entry i of each vector belongs to proof i. All but the lengths and
    // the generators are borrowed pointers, so copying a Batch is cheap and gives a copy whose
    // entries can be swapped without touching the original.
    std::vector<const unsigned char*> proofs, extras;
    std::vector<size_t> extra_lens;
    std::vector<const secp256k1_pedersen_commitment*> commits;
    std::vector<const uint64_t*> mins;
    std::vector<secp256k1_generator> gens;
    // One entry goes into each vector, which keeps them the same length. A case without a minimum
    // adds a null pointer, so proofs with and without minimums can share a batch.
    void add(const Made& m, const secp256k1_generator& gen = secp256k1_generator_const_h) {
        proofs.push_back(m.proof.data());
        extras.push_back(bp_test::ptr(m.c.extra));
        extra_lens.push_back(bp_test::len(m.c.extra));
        commits.push_back(m.commits.data());
        mins.push_back(m.c.min_value ? m.c.min_value->data() : nullptr);
        gens.push_back(gen);
    }
    // The proof length, bit count and the single commitment per proof hold for the whole batch,
    // which is why only proofs of one shape can be combined. Without with_mins the whole array of
    // minimums is replaced by null, even if some proofs were made with one.
    int verify(size_t plen = 675, size_t nbits = 64, bool with_mins = false) const {
        return secp256k1_bulletproof_rangeproof_verify_multi(env().ctx, env().scratch, env().gens, proofs.data(),
                                                             proofs.size(), plen, with_mins ? mins.data() : nullptr,
                                                             commits.data(), 1, nbits, gens.data(), extras.data(),
                                                             extra_lens.data());
    }
};

}  // namespace

// The flips run in slices of the proof's bytes, so that the sanitizer builds, which run
// this far slower, spread them over the cores.
class BulletproofBitFlipTest : public ::testing::TestWithParam<size_t> {};

// The 675-byte proof divides into nine slices of exactly 75 bytes, or 600 flips each and 5400 in
// all.
constexpr size_t kFlipSlices = 9;

// The unchanged proof is verified first. Without that, a broken setup would refuse everything and
// the flips would seem to be caught.
TEST_P(BulletproofBitFlipTest, EverySingleBitFlipFails) {
    const Made m = make(0x0123456789abcdefULL);
    ASSERT_EQ(bp_test::verify(m.c, m.proof), 1);
    // The division rounds up, so that a proof size that is no multiple of the slice count still
    // has its last bytes covered. The last slice is then cut at the proof's end; with 675 bytes,
    // slice 8 covers bytes 600 to 674.
    const size_t slice = (m.proof.size() + kFlipSlices - 1) / kFlipSlices;
    const size_t begin = GetParam() * slice;
    const size_t end = std::min(m.proof.size(), begin + slice);
    // An empty slice would run no flips and pass without testing anything, which could happen if
    // the slice count grew out of step with the proof size.
    ASSERT_LT(begin, end);
    size_t accepted = 0;
    for (size_t bit = 8 * begin; bit < 8 * end; ++bit) {
        Bytes bad = m.proof;
        // Bits count from the lowest of each byte: bit 1234 is bit 2 of byte 154, since 8 * 154 +
        // 2 = 1234. The copy is made anew for each flip, so exactly one bit differs from the valid
        // proof.
        bad[bit / 8] ^= static_cast<unsigned char>(1 << (bit % 8));
        if (bp_test::verify(m.c, bad, m.commits, m.c.extra, 64) != 0) {
            ADD_FAILURE() << "flip of byte " << bit / 8 << " bit " << bit % 8 << " verifies";
            ++accepted;
        }
    }
    EXPECT_EQ(accepted, 0u);
}

INSTANTIATE_TEST_SUITE_P(Slices, BulletproofBitFlipTest, ::testing::Range(size_t{0}, kFlipSlices));

TEST(BulletproofVerifyTest, UnusedParityBitsAndLargeCoordinatesAreRefused) {
    const Made m = make(77);
    // Bits 4-7 of the header's parity byte; bits 2-7 of the second inner-product parity
    // byte (ten points use the first ten bits).
    for (int bit = 4; bit < 8; ++bit) {
        Bytes bad = m.proof;
        // The header has four points and so uses four parity bits. A verifier that ignored the
        // spare ones would accept several encodings of the same proof.
        bad[64] ^= static_cast<unsigned char>(1 << bit);
        EXPECT_EQ(bp_test::verify(m.c, bad), 0) << bit;
    }
    // The inner-product part starts at 193, after the parity byte at 64 and four 32-byte x
    // coordinates from 65 on. Its parity bytes are at 353 and 354, and ten x coordinates from 355
    // on end the proof at 355 + 320 = 675.
    const size_t ip_parity = 193 + 160;
    for (int bit = 2; bit < 8; ++bit) {
        Bytes bad = m.proof;
        bad[ip_parity + 1] ^= static_cast<unsigned char>(1 << bit);
        EXPECT_EQ(bp_test::verify(m.c, bad), 0) << bit;
    }
    // x coordinates of p or above, for A and for the last R.
    const Bytes p = zkp_test::from_hex("fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f");
    // A's coordinate is the first one in the proof, at 65, and the last R fills the final 32
    // bytes, from 643 on. The two positions cover both the header's points and the inner-product
    // points.
    for (size_t at : {size_t{65}, m.proof.size() - 32}) {
        Bytes bad = m.proof;
        // p is the smallest 32-byte value that is not a reduced field element, and the 0xff bytes
        // below give the largest, so both ends of the refused range are tried.
        std::memcpy(bad.data() + at, p.data(), 32);
        EXPECT_EQ(bp_test::verify(m.c, bad), 0) << at;
        std::memset(bad.data() + at, 0xff, 32);
        EXPECT_EQ(bp_test::verify(m.c, bad), 0) << at;
    }
}

// Each check changes one thing about a call that succeeds, so the refusal can be traced to that
// change. The unmodified call comes first to show that the starting point is valid.
TEST(BulletproofVerifyTest, MismatchedInputsAndShapesFail) {
    const Made m = make(5000);
    // The value is the same but the label is not, so the commitment check below shows that a proof
    // is tied to its exact commitment and not just to the committed amount.
    const Made other = make(5000, 2);
    const secp256k1_generator gen = other_generator();
    Bytes padded = m.proof;
    padded.push_back(0);
    Bytes longest(1320, 0), shortest(m.proof.begin(), m.proof.begin() + 224);
    // The long buffer begins with the whole valid proof and is zero after it. A verifier that read
    // only the bytes it needed and ignored the length would accept it.
    std::memcpy(longest.data(), m.proof.data(), m.proof.size());
    EXPECT_EQ(bp_test::verify(m.c, m.proof), 1);
    EXPECT_EQ(bp_test::verify(m.c, m.proof, other.commits, m.c.extra, 64), 0) << "other commitment";
    EXPECT_EQ(bp_test::verify(m.c, m.proof, m.commits, Bytes{1, 2, 4}, 64), 0) << "other extra data";
    EXPECT_EQ(bp_test::verify(m.c, m.proof, m.commits, std::nullopt, 64), 0) << "no extra data";
    EXPECT_EQ(bp_test::verify(m.c, m.proof, m.commits, Bytes{}, 64), 0) << "empty extra data";
    EXPECT_EQ(bp_test::verify(m.c, m.proof, m.commits, m.c.extra, 64, &gen), 0) << "other value generator";
    EXPECT_EQ(bp_test::verify(m.c, m.proof, m.commits, m.c.extra, 32), 0) << "as a 32-bit proof";
    EXPECT_EQ(bp_test::verify(m.c, padded), 0) << "676 bytes";
    EXPECT_EQ(bp_test::verify(m.c, shortest), 0) << "224 bytes";
    EXPECT_EQ(bp_test::verify(m.c, longest), 0) << "1320 bytes";
    Case with_min = m.c;
    // A minimum of 0 rules out no unsigned value, yet it is not equivalent to having no minimum:
    // the proof must be verified with the same choice it was made with.
    with_min.min_value = std::vector<uint64_t>{0};
    EXPECT_EQ(bp_test::verify(with_min, m.proof), 0) << "a minimum the proof was not made with";
    std::vector<secp256k1_pedersen_commitment> two = {m.commits[0], m.commits[0]};
    EXPECT_EQ(bp_test::verify(m.c, m.proof, two, m.c.extra, 64), 0) << "two commitments";
    // Two 32-bit values add up to 64 bits, as one 64-bit value does, so this shape calls for
    // vectors of the same size as the proof's own. The previous check, with two 64-bit values,
    // doubles them.
    EXPECT_EQ(bp_test::verify(m.c, m.proof, two, m.c.extra, 32), 0) << "two 32-bit commitments";
}

// Both forms have length 0, so in the library's verification call only the pointer can tell them
// apart. Each form is proved in turn and then verified as itself and as the other, which shows
// that neither can stand in for the other.
TEST(BulletproofVerifyTest, EmptyExtraDataIsNotAbsentExtraData) {
    for (const std::optional<Bytes>& extra : {std::optional<Bytes>{}, std::optional<Bytes>{Bytes{}}}) {
        Case c = bp_test::simple_case(12, 4);
        c.extra = extra;
        auto proof = bp_test::prove(c);
        ASSERT_TRUE(proof.has_value());
        auto commits = bp_test::commitments(c);
        // This is the opposite of the form in use: absent becomes present but empty, and the other
        // way round.
        std::optional<Bytes> flipped = extra ? std::optional<Bytes>{} : std::optional<Bytes>{Bytes{}};
        EXPECT_EQ(bp_test::verify(c, *proof, commits, extra, 64), 1);
        EXPECT_EQ(bp_test::verify(c, *proof, commits, flipped, 64), 0);
    }
}

TEST(BulletproofVerifyTest, BatchesOfEqualShape) {
    // The third value is the largest that 64 bits can hold, so the batch also includes the upper
    // end of the range.
    const Made a = make(1, 1), b = make(2, 2), c = make(~uint64_t{0}, 3);
    Batch same;
    for (int i = 0; i < 4; ++i) same.add(a);
    EXPECT_EQ(same.verify(), 1) << "identical proofs";

    Batch mixed;
    mixed.add(a);
    mixed.add(b);
    mixed.add(c);
    EXPECT_EQ(mixed.verify(), 1);
    // The proofs are unchanged and valid; only the bit count given for the whole batch is wrong.
    EXPECT_EQ(mixed.verify(675, 32), 0);

    // Each variant starts from a fresh copy of the valid batch and spoils one entry, leaving the
    // others valid. The single result must then be 0, so one bad proof cannot hide among good
    // ones.
    Batch bad = mixed;
    bad.commits[1] = c.commits.data();
    EXPECT_EQ(bad.verify(), 0) << "one proof against another commitment";
    bad = mixed;
    Bytes flipped = b.proof;
    // Byte 100 lies in the header's second x coordinate, which covers bytes 97 to 128. The changed
    // bytes are a separate vector because the batch only points to them, and that vector must live
    // until the verification below.
    flipped[100] ^= 1;
    bad.proofs[1] = flipped.data();
    EXPECT_EQ(bad.verify(), 0) << "one flipped proof";
    bad = mixed;
    // The pointer stays the same, so the verifier reads just the first two bytes of this proof's
    // extra data.
    bad.extra_lens[2] = 2;
    EXPECT_EQ(bad.verify(), 0) << "one proof with shorter extra data";

    // Proofs under their own value generators, and with minimums for some proofs only.
    const secp256k1_generator gen = other_generator();
    Made g = {bp_test::simple_case(300, 5), {}, {}};
    g.proof = *bp_test::prove(g.c, &gen);
    g.commits = bp_test::commitments(g.c, &gen);
    Made lo = {bp_test::simple_case(300, 6), {}, {}};
    // The minimum has to be set before proving, because the proof depends on it, and before the
    // batch takes its address. The value 300 lies above the minimum of 100.
    lo.c.min_value = std::vector<uint64_t>{100};
    lo.proof = *bp_test::prove(lo.c);
    lo.commits = bp_test::commitments(lo.c);
    Batch gens;
    gens.add(a);
    gens.add(g, gen);
    gens.add(lo);
    // Here the array of minimums is passed with null for the first two proofs and 100 for the
    // third, and the second proof has its own value generator.
    EXPECT_EQ(gens.verify(675, 64, true), 1);
    EXPECT_EQ(gens.verify(675, 64, false), 0) << "minimum left out";
    gens.gens[1] = secp256k1_generator_const_h;
    EXPECT_EQ(gens.verify(675, 64, true), 0) << "the usual generator for the other one";
}

TEST(BulletproofVerifyTest, AnotherBlindingGenerator) {
    // A table whose blinding generator is not G takes the general paths.
    secp256k1_generator blind_gen = other_generator();
    // 128 generators are exactly enough for one 64-bit value, which needs 2 * 64 * 1.
    auto* gens = secp256k1_bulletproof_generators_create(env().ctx, &blind_gen, 128);
    Case c = bp_test::simple_case(99, 7);
    const unsigned char* blinds[1] = {c.blinds[0].data()};
    Bytes proof(675);
    // The length goes in as the room in the buffer and is passed by address, so the value handed
    // to verification below is the one the prover left there.
    size_t plen = proof.size();
    ASSERT_EQ(secp256k1_bulletproof_rangeproof_prove(env().ctx, env().scratch, gens, proof.data(), &plen, nullptr,
                                                     nullptr, nullptr, c.values.data(), nullptr, blinds, nullptr, 1,
                                                     secp256k1_generator_h, 64, c.nonce.data(), nullptr, nullptr, 0,
                                                     nullptr),
              1);
    secp256k1_pedersen_commitment commit;
    // The commitment must use the same blinding generator as the table. The proof speaks about 99
    // times the value generator plus the blind times that generator, and a commitment under
    // another one would not match it.
    ASSERT_EQ(secp256k1_pedersen_commit(env().ctx, &commit, c.blinds[0].data(), 99, secp256k1_generator_h, &blind_gen), 1);
    EXPECT_EQ(secp256k1_bulletproof_rangeproof_verify(env().ctx, env().scratch, gens, proof.data(), plen, nullptr,
                                                      &commit, 1, 64, secp256k1_generator_h, nullptr, 0),
              1);
    // The same proof and commitment are refused with the shared table, whose blinding generator is
    // a different one, so the table is part of what the proof depends on.
    EXPECT_EQ(secp256k1_bulletproof_rangeproof_verify(env().ctx, env().scratch, env().gens, proof.data(), plen,
                                                      nullptr, &commit, 1, 64, secp256k1_generator_h, nullptr, 0),
              0);
    secp256k1_bulletproof_generators_destroy(env().ctx, gens);
}

TEST(BulletproofVerifyTest, ScratchTooSmallFailsAndLeavesNoFrame) {
    // Too small for the proof's records fails; a small area that holds them, but not the
    // precomputed multiples' work, still verifies the slower way.
    const Made m = make(31);
    // Each row pairs a scratch size in bytes with the expected result.
    const std::pair<size_t, int> rows[] = {{0, 0}, {3000, 0}, {60000, 1}};
    for (auto [size, expect] : rows) {
        secp256k1_scratch_space* s = secp256k1_scratch_space_create(env().ctx, size);
        EXPECT_EQ(secp256k1_bulletproof_rangeproof_verify(env().ctx, s, env().gens, m.proof.data(), m.proof.size(),
                                                          nullptr, m.commits.data(), 1, 64, secp256k1_generator_h,
                                                          m.c.extra->data(), m.c.extra->size()),
                  expect)
            << size;
        // Failure paths must release the frames they opened just as success does. A leftover frame
        // would keep part of the area occupied for later calls on the same scratch space.
        EXPECT_EQ(s->nframes, 0u);
        secp256k1_scratch_space_destroy(env().ctx, s);
    }
}

// Misuse ends the process through the illegal-argument callback instead of returning 0. Each
// EXPECT_DEATH runs its call in a child process, so the objects made here remain usable for the
// next check.
TEST(BulletproofVerifyTest, ArgumentChecks) {
    auto& e = env();
    const Made m = make(3);
    const unsigned char* pr = m.proof.data();
    const unsigned char* proofs[1] = {pr};
    const secp256k1_pedersen_commitment* commits[1] = {m.commits.data()};
    const unsigned char* extras[1] = {nullptr};
    size_t lens[1] = {1};
    const secp256k1_generator* h = secp256k1_generator_h;
    // 64 generators are half of the 128 that one 64-bit value needs, which triggers the table size
    // check.
    auto* small = secp256k1_bulletproof_generators_create(e.ctx, &secp256k1_generator_const_g, 64);
    // A context made for signing only lacks the tables for verification's multiplications, so both
    // entry points must refuse it.
    secp256k1_context* sign_only = secp256k1_context_create(CONTEXT_SIGN);
    using zkp_test::illegal;
    // Extra data is fixed to null here, so a nonzero length alone makes the contradictory pair.
    // The calls below each depart in one argument from a well-formed call.
    auto one = [&](const secp256k1_context* ctx, secp256k1_scratch_space* s, const secp256k1_bulletproof_generators* g,
                   const unsigned char* p, const secp256k1_pedersen_commitment* c, size_t nc, size_t nbits,
                   const secp256k1_generator* vg, size_t extra_len) {
        return secp256k1_bulletproof_rangeproof_verify(ctx, s, g, p, 675, nullptr, c, nc, nbits, vg, nullptr, extra_len);
    };
    EXPECT_DEATH(one(e.ctx, nullptr, e.gens, pr, m.commits.data(), 1, 64, h, 0), illegal("scratch != NULL"));
    EXPECT_DEATH(one(e.ctx, e.scratch, nullptr, pr, m.commits.data(), 1, 64, h, 0), illegal("gens != NULL"));
    EXPECT_DEATH(one(e.ctx, e.scratch, small, pr, m.commits.data(), 1, 64, h, 0), illegal("gens->n >= 2 * nbits * n_commits"));
    EXPECT_DEATH(one(e.ctx, e.scratch, e.gens, nullptr, m.commits.data(), 1, 64, h, 0), illegal("proof != NULL"));
    EXPECT_DEATH(one(e.ctx, e.scratch, e.gens, pr, nullptr, 1, 64, h, 0), illegal("commit != NULL"));
    EXPECT_DEATH(one(e.ctx, e.scratch, e.gens, pr, m.commits.data(), 0, 64, h, 0), illegal("n_commits > 0"));
    EXPECT_DEATH(one(e.ctx, e.scratch, e.gens, pr, m.commits.data(), 1, 0, h, 0), illegal("nbits > 0"));
    EXPECT_DEATH(one(e.ctx, e.scratch, e.gens, pr, m.commits.data(), 1, 65, h, 0), illegal("nbits <= 64"));
    EXPECT_DEATH(one(e.ctx, e.scratch, e.gens, pr, m.commits.data(), 1, 64, nullptr, 0), illegal("value_gen != NULL"));
    EXPECT_DEATH(one(e.ctx, e.scratch, e.gens, pr, m.commits.data(), 1, 64, h, 1), illegal("extra_commit != NULL || extra_commit_len == 0"));
    EXPECT_DEATH(one(sign_only, e.scratch, e.gens, pr, m.commits.data(), 1, 64, h, 0), illegal("secp256k1_ecmult_context_is_built(&ctx->ecmult_ctx)"));

    // The single generator and the one-element arrays serve as batches of one, since the batch
    // call takes arrays of these.
    auto multi = [&](const secp256k1_context* ctx, secp256k1_scratch_space* s, const secp256k1_bulletproof_generators* g,
                     const unsigned char* const* p, size_t np, const secp256k1_pedersen_commitment* const* c, size_t nc,
                     size_t nbits, const secp256k1_generator* vg, const unsigned char* const* ex, const size_t* el) {
        return secp256k1_bulletproof_rangeproof_verify_multi(ctx, s, g, p, np, 675, nullptr, c, nc, nbits, vg, ex, el);
    };
    EXPECT_DEATH(multi(e.ctx, nullptr, e.gens, proofs, 1, commits, 1, 64, h, nullptr, nullptr), illegal("scratch != NULL"));
    EXPECT_DEATH(multi(e.ctx, e.scratch, nullptr, proofs, 1, commits, 1, 64, h, nullptr, nullptr), illegal("gens != NULL"));
    EXPECT_DEATH(multi(e.ctx, e.scratch, small, proofs, 1, commits, 1, 64, h, nullptr, nullptr), illegal("gens->n >= 2 * nbits * n_commits"));
    EXPECT_DEATH(multi(e.ctx, e.scratch, e.gens, proofs, 1, nullptr, 1, 64, h, nullptr, nullptr), illegal("commit != NULL"));
    EXPECT_DEATH(multi(e.ctx, e.scratch, e.gens, nullptr, 1, commits, 1, 64, h, nullptr, nullptr), illegal("proof != NULL"));
    EXPECT_DEATH(multi(e.ctx, e.scratch, e.gens, proofs, 0, commits, 1, 64, h, nullptr, nullptr), illegal("n_proofs > 0"));
    EXPECT_DEATH(multi(e.ctx, e.scratch, e.gens, proofs, 1, commits, 0, 64, h, nullptr, nullptr), illegal("n_commits > 0"));
    EXPECT_DEATH(multi(e.ctx, e.scratch, e.gens, proofs, 1, commits, 1, 0, h, nullptr, nullptr), illegal("nbits > 0"));
    EXPECT_DEATH(multi(e.ctx, e.scratch, e.gens, proofs, 1, commits, 1, 65, h, nullptr, nullptr), illegal("nbits <= 64"));
    EXPECT_DEATH(multi(e.ctx, e.scratch, e.gens, proofs, 1, commits, 1, 64, nullptr, nullptr, nullptr), illegal("value_gen != NULL"));
    // The array of extra data and the array of lengths must be both given or both null. The next
    // check gives both, but with a null entry whose length is 1.
    EXPECT_DEATH(multi(e.ctx, e.scratch, e.gens, proofs, 1, commits, 1, 64, h, extras, nullptr), illegal("(extra_commit_len == NULL) == (extra_commit == NULL)"));
    EXPECT_DEATH(multi(e.ctx, e.scratch, e.gens, proofs, 1, commits, 1, 64, h, extras, lens), illegal("extra_commit[i] != NULL || extra_commit_len[i] == 0"));
    EXPECT_DEATH(multi(sign_only, e.scratch, e.gens, proofs, 1, commits, 1, 64, h, nullptr, nullptr), illegal("secp256k1_ecmult_context_is_built(&ctx->ecmult_ctx)"));
    secp256k1_context_destroy(sign_only);
    secp256k1_bulletproof_generators_destroy(e.ctx, small);
}

TEST(BulletproofVerifyTest, OutOfMemoryIsAResultNotAnException) {
    auto& e = env();
    const Made m = make(4321, 8);
    Case small_case = bp_test::simple_case(200, 9);
    // The value 200 fits in 8 bits. This proof needs only 2 * 8 = 16 generators, against 128 for
    // the 64-bit one, and that difference sets up the partly filled table further down.
    small_case.nbits = 8;
    auto small_proof = bp_test::prove(small_case);
    ASSERT_TRUE(small_proof.has_value());
    auto small_commits = bp_test::commitments(small_case);
    auto verify = [&](const secp256k1_bulletproof_generators* gens, const Bytes& proof,
                      const std::vector<secp256k1_pedersen_commitment>& commits, const Case& c) {
        return secp256k1_bulletproof_rangeproof_verify(e.ctx, e.scratch, gens, proof.data(), proof.size(), nullptr,
                                                       commits.data(), 1, c.nbits, secp256k1_generator_h,
                                                       bp_test::ptr(c.extra), bp_test::len(c.extra));
    };
    // A fresh table cannot make its precomputed multiples: verification multiplies the
    // generators like other points and still succeeds, and so does proving.
    auto* fresh = secp256k1_bulletproof_generators_create(e.ctx, &secp256k1_generator_const_g, 256);
    // The results and the output buffer exist before allocations start to fail, and the
    // expectations come after the block, so that the failures hit the library calls and not the
    // test's own bookkeeping.
    int verified, proved;
    Bytes proof(675);
    size_t plen = proof.size();
    const unsigned char* blinds[1] = {m.c.blinds[0].data()};
    {
        zkp_test::FailingAllocations failing;
        verified = verify(fresh, m.proof, m.commits, m.c);
        proved = secp256k1_bulletproof_rangeproof_prove(e.ctx, e.scratch, fresh, proof.data(), &plen, nullptr, nullptr,
                                                        nullptr, m.c.values.data(), nullptr, blinds, nullptr, 1,
                                                        secp256k1_generator_h, 64, m.c.nonce.data(),
                                                        m.c.private_nonce->data(), m.c.extra->data(),
                                                        m.c.extra->size(), m.c.message->data());
    }
    EXPECT_EQ(verified, 1);
    EXPECT_EQ(proved, 1);
    // With the same nonces, blinds and message the prover is deterministic, so the slower path
    // must give the very same bytes and not merely a valid proof.
    EXPECT_EQ(proof, m.proof);
    secp256k1_bulletproof_generators_destroy(e.ctx, fresh);

    // A table whose multiples exist only for the first generators: a proof that needs the
    // others fails cleanly while memory is short, and verifies once it is back.
    fresh = secp256k1_bulletproof_generators_create(e.ctx, &secp256k1_generator_const_g, 256);
    // This verification succeeds with memory available and fills in the multiples for the small
    // proof's generators only.
    ASSERT_EQ(verify(fresh, *small_proof, small_commits, small_case), 1);
    {
        zkp_test::FailingAllocations failing;
        verified = verify(fresh, m.proof, m.commits, m.c);
    }
    // Unlike the table with no multiples at all, which falls back to the slower way, a partly
    // filled one gives 0 here. So a 0 can mean lack of memory and not only a bad proof.
    EXPECT_EQ(verified, 0);
    // The same table must work again once memory is back, so the failed attempt may not leave it
    // half changed.
    EXPECT_EQ(verify(fresh, m.proof, m.commits, m.c), 1);
    EXPECT_EQ(e.scratch->nframes, 0u);
    secp256k1_bulletproof_generators_destroy(e.ctx, fresh);
}

TEST(BulletproofThreadsTest, ConcurrentFirstUseOfTheGeneratorsMultiples) {
    // The precomputed multiples of a fresh table are made by whichever verifications and
    // proofs get there first, from several threads at once.
    auto& e = env();
    const Made m = make(2024, 10);
    auto* fresh = secp256k1_bulletproof_generators_create(e.ctx, &secp256k1_generator_const_g, 256);
    std::vector<std::thread> threads;
    // The -1 marks a thread that stored nothing, which would then fail the final check. Each
    // thread writes its own int and the vector is never resized, so the writes need no lock.
    std::vector<int> results(6, -1);
    for (int t = 0; t < 6; ++t) {
        // The thread number is captured by value because the loop changes it while threads run.
        // Everything else is captured by reference and stays alive until the joins.
        threads.emplace_back([&, t] {
            // Each thread has its own 16 MiB scratch space, since the frames on one are changed by
            // the calls that use it. The context and the fresh table are what the threads share.
            secp256k1_scratch_space* s = secp256k1_scratch_space_create(e.ctx, size_t{1} << 24);
            // Even threads verify and odd ones prove, three of each, so both kinds of first use
            // can meet.
            if (t % 2 == 0) {
                results[t] = secp256k1_bulletproof_rangeproof_verify(e.ctx, s, fresh, m.proof.data(), m.proof.size(),
                                                                     nullptr, m.commits.data(), 1, 64,
                                                                     secp256k1_generator_h, m.c.extra->data(),
                                                                     m.c.extra->size());
            } else {
                const unsigned char* blinds[1] = {m.c.blinds[0].data()};
                Bytes proof(675);
                size_t plen = proof.size();
                int ok = secp256k1_bulletproof_rangeproof_prove(e.ctx, s, fresh, proof.data(), &plen, nullptr, nullptr,
                                                                nullptr, m.c.values.data(), nullptr, blinds, nullptr, 1,
                                                                secp256k1_generator_h, 64, m.c.nonce.data(),
                                                                m.c.private_nonce->data(), m.c.extra->data(),
                                                                m.c.extra->size(), m.c.message->data());
                // Comparing with the proof made beforehand also catches multiples that were
                // corrupted by a race but still let the prover report success.
                results[t] = ok && proof == m.proof;
            }
            secp256k1_scratch_space_destroy(e.ctx, s);
        });
    }
    // All threads must finish before the results are read and before the table they use is
    // destroyed.
    for (auto& t : threads) t.join();
    for (int r : results) EXPECT_EQ(r, 1);
    secp256k1_bulletproof_generators_destroy(e.ctx, fresh);
}
