// Pedersen commitments, sums, blinding sums, the switch blind and key inversion.
#include <secp256k1.h>

#include <gtest/gtest.h>

#include <functional>

#include "crypto/sha256.h"
#include "secp256k1-zkp/src/scalar.h"
#include "secp256k1-zkp/test_util.h"
#include "secp256k1_commitment.h"

using namespace zkp;
using zkp_test::from_hex;
using zkp_test::illegal;
using zkp_test::random32;
using zkp_test::to_hex;
using Bytes = std::array<unsigned char, 32>;

namespace {

// The group order n, the smallest 32-byte value that is no reduced scalar. Tests pass it wherever
// a scalar has to lie below n, to see it refused instead of wrapped to zero.
const char* N_HEX = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";

// Each test gets its own fixture object with two contexts: ctx for the zkp library under test and
// base for the system library, whose results act as an independent reference. Both libraries
// declare types and functions of the same names, so a leading :: picks the system one. Structs are
// not passed between the two; points cross over as serialized bytes.
struct CommitmentTest : ::testing::Test {
    zkp::secp256k1_context* ctx = zkp::secp256k1_context_create(CONTEXT_SIGN | CONTEXT_VERIFY);
    ::secp256k1_context* base = ::secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    ~CommitmentTest() override {
        zkp::secp256k1_context_destroy(ctx);
        ::secp256k1_context_destroy(base);
    }
    // G carries the blinding factor and H the value. The calls below take them in the order H, G,
    // so swapping the two would commit to v·G + r·H.
    const secp256k1_generator* G = &secp256k1_generator_const_g;
    const secp256k1_generator* H = &secp256k1_generator_const_h;

    // Returns a random scalar that needs no overflow handling: clearing the top bit keeps it below
    // 2^255, while n lies just under 2^256. A first byte of 0xff, for example, becomes 0x7f.
    Bytes blind() {
        Bytes b = random32();
        b[0] &= 0x7f;
        return b;
    }
    // Uses EXPECT because gtest's ASSERT macros only work in functions returning void. Callers
    // must not pass v = 0 together with a zero r: that commits to infinity, the call returns 0 and
    // c holds no usable commitment.
    secp256k1_pedersen_commitment commit(uint64_t v, const Bytes& r) {
        secp256k1_pedersen_commitment c;
        EXPECT_EQ(secp256k1_pedersen_commit(ctx, &c, r.data(), v, H, G), 1);
        return c;
    }
    // Gives 66 hex digits, so callers find the prefix byte in substr(0, 2) and the x coordinate in
    // substr(2).
    std::string ser(const secp256k1_pedersen_commitment& c) {
        unsigned char out[33];
        EXPECT_EQ(secp256k1_pedersen_commitment_serialize(ctx, out, &c), 1);
        return to_hex(out, 33);
    }
    // r·G + v·H through the system library, compressed.
    std::string reference(uint64_t v, const Bytes& r) {
        // H->data holds x and y as 64 bytes. With 0x04 in front they form the standard
        // uncompressed encoding, which the system library can parse.
        unsigned char h65[65] = {0x04};
        std::memcpy(h65 + 1, H->data, 64);
        ::secp256k1_pubkey hp, rg, sum;
        EXPECT_EQ(::secp256k1_ec_pubkey_parse(base, &hp, h65, 65), 1);
        Bytes vb{};
        // Writes v big-endian into the last eight bytes of a 32-byte scalar. For v = 12345 =
        // 0x3039, vb[31] becomes 0x39, vb[30] becomes 0x30 and the rest stay zero.
        for (int i = 0; i < 8; ++i) vb[31 - i] = static_cast<unsigned char>(v >> (8 * i));
        std::vector<const ::secp256k1_pubkey*> ins;
        // The system library refuses a zero tweak, so a zero value drops its term from the sum.
        // Otherwise hp, which starts as H, is multiplied in place and becomes v·H.
        if (v) {
            EXPECT_EQ(::secp256k1_ec_pubkey_tweak_mul(base, &hp, vb.data()), 1);
            ins.push_back(&hp);
        }
        // A zero secret key is refused as well, so this term is dropped in the same way. At least
        // one of v and r must be nonzero, since the combine call below needs an input.
        if (r != Bytes{}) {
            EXPECT_EQ(::secp256k1_ec_pubkey_create(base, &rg, r.data()), 1);
            ins.push_back(&rg);
        }
        EXPECT_EQ(::secp256k1_ec_pubkey_combine(base, &sum, ins.data(), ins.size()), 1);
        unsigned char out[33];
        // len is read as the buffer size and overwritten with the length written, so it has to be
        // set before the call.
        size_t len = 33;
        ::secp256k1_ec_pubkey_serialize(base, out, &len, &sum, SECP256K1_EC_COMPRESSED);
        return to_hex(out, 33);
    }
    // Turns the commitment into a public key first, so that the prefix is 02 or 03 by the parity
    // of y. That makes the string directly comparable with reference(), which ser() is not.
    std::string as_pubkey(const secp256k1_pedersen_commitment& c) {
        zkp::secp256k1_pubkey pk;
        EXPECT_EQ(secp256k1_pedersen_commitment_to_pubkey(ctx, &pk, &c), 1);
        unsigned char out[33];
        size_t len = 33;
        secp256k1_ec_pubkey_serialize(ctx, out, &len, &pk, EC_COMPRESSED);
        return to_hex(out, 33);
    }
};

}  // namespace

TEST_F(CommitmentTest, CommitIsValueTimesHPlusBlindTimesG) {
    Bytes zero{};
    // The first case leaves only the H term and the second only the G term. UINT64_MAX fills all
    // eight value bytes, which would expose a truncated or signed conversion of the value.
    struct {
        uint64_t v;
        Bytes r;
    } cases[] = {{1, zero}, {0, blind()}, {12345, blind()}, {UINT64_MAX, blind()}, {7, blind()}};
    for (const auto& c : cases) {
        auto cm = commit(c.v, c.r);
        EXPECT_EQ(as_pubkey(cm), reference(c.v, c.r));
        // The 33-byte form carries x and a square-y flag: 8 or 9, never 2 or 3.
        std::string s = ser(cm);
        EXPECT_TRUE(s.substr(0, 2) == "08" || s.substr(0, 2) == "09");
        // Dropping two hex digits removes the prefix. The two encodings differ in how they mark y,
        // but x must be the same in both.
        EXPECT_EQ(s.substr(2), as_pubkey(cm).substr(2));
        // Both forms of the blinded commitment agree.
        Bytes vb{};
        // The blinded call takes the value as a 32-byte scalar and not as uint64_t, so it is
        // widened big-endian, as in reference().
        for (int i = 0; i < 8; ++i) vb[31 - i] = static_cast<unsigned char>(c.v >> (8 * i));
        secp256k1_pedersen_commitment b;
        ASSERT_EQ(secp256k1_pedersen_blind_commit(ctx, &b, c.r.data(), vb.data(), H, G), 1);
        EXPECT_EQ(ser(b), s);
    }
}

TEST_F(CommitmentTest, CommitFailures) {
    secp256k1_pedersen_commitment c;
    Bytes zero{};
    EXPECT_EQ(secp256k1_pedersen_commit(ctx, &c, zero.data(), 0, H, G), 0);  // infinity
    auto n = from_hex(N_HEX);
    // A factor of n must be refused, not reduced. Reduced to 0 it would leave 5·H, a valid point,
    // and the call would return 1.
    EXPECT_EQ(secp256k1_pedersen_commit(ctx, &c, n.data(), 5, H, G), 0);
    EXPECT_EQ(secp256k1_pedersen_blind_commit(ctx, &c, zero.data(), n.data(), H, G), 0);
}

TEST_F(CommitmentTest, ParseAndSerialize) {
    auto c = commit(42, blind());
    auto bytes = from_hex(ser(c));
    secp256k1_pedersen_commitment back;
    ASSERT_EQ(secp256k1_pedersen_commitment_parse(ctx, &back, bytes.data()), 1);
    EXPECT_EQ(ser(back), ser(c));
    // The other prefix is the negated point.
    bytes[0] ^= 1;
    // XOR with 1 turns 8 into 9 and 9 into 8, so the prefix stays valid whichever one the random
    // commitment had.
    ASSERT_EQ(secp256k1_pedersen_commitment_parse(ctx, &back, bytes.data()), 1);
    EXPECT_NE(ser(back), ser(c));
    // Negating a point flips y and keeps x. Exactly one of y and -y is a square in this field,
    // which is why one flag is enough to tell the two points apart.
    EXPECT_EQ(ser(back).substr(2), ser(c).substr(2));
    // 2 and 3 belong to public keys, 10 and 11 to generators. The x bytes are still those of a
    // valid commitment, so only the prefix can cause the rejection.
    for (unsigned char bad : {2, 3, 10, 11, 0}) {
        bytes[0] = bad;
        EXPECT_EQ(secp256k1_pedersen_commitment_parse(ctx, &back, bytes.data()), 0);
    }
    // This x equals the field prime p, the first value out of range; it must not be taken as 0.
    auto high = from_hex(std::string("08") + "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f");
    EXPECT_EQ(secp256k1_pedersen_commitment_parse(ctx, &back, high.data()), 0);
    // For x = 5 the curve equation gives 5^3 + 7 = 132, which is not a square modulo p, so no
    // point has this x.
    auto nonres = from_hex(std::string("08") + "0000000000000000000000000000000000000000000000000000000000000005");
    EXPECT_EQ(secp256k1_pedersen_commitment_parse(ctx, &back, nonres.data()), 0);
}

TEST_F(CommitmentTest, ParseAcceptsExactlyCurveXs) {
    // A commitment 08/09 ‖ x parses exactly when 02 ‖ x is a public key, and then serializes
    // back to the same bytes.
    for (int i = 0; i < 200; ++i) {
        unsigned char in[33];
        zkp_test::random_bytes(in + 1, 32);
        // Even rounds use prefix 8 and odd rounds 9; the generator form below alternates between
        // 10 and 11 in step with it.
        in[0] = 8 + (i & 1);
        unsigned char pk[33];
        std::memcpy(pk, in, 33);
        // The parity chosen here does not matter: an x has either both y values or none, so prefix
        // 2 answers whether x is on the curve.
        pk[0] = 2;
        ::secp256k1_pubkey b;
        int on_curve = ::secp256k1_ec_pubkey_parse(base, &b, pk, 33);
        secp256k1_pedersen_commitment c;
        // Compares the return codes themselves, so the parser has to return exactly 1 or 0, as the
        // system library does.
        ASSERT_EQ(secp256k1_pedersen_commitment_parse(ctx, &c, in), on_curve);
        secp256k1_generator g;
        unsigned char gin[33];
        std::memcpy(gin, in, 33);
        gin[0] = 10 + (i & 1);
        ASSERT_EQ(secp256k1_generator_parse(ctx, &g, gin), on_curve);
        // After a rejected parse neither c nor g holds a point, so there is nothing to serialize.
        if (!on_curve) continue;
        EXPECT_EQ(ser(c), to_hex(in, 33));
        unsigned char gout[33];
        ASSERT_EQ(secp256k1_generator_serialize(ctx, gout, &g), 1);
        EXPECT_EQ(to_hex(gout, 33), to_hex(gin, 33));
    }
}

TEST_F(CommitmentTest, SumsAreHomomorphic) {
    Bytes r = blind(), s = blind();
    auto a = commit(1000, r), b = commit(2345, s);
    const unsigned char* bl[2] = {r.data(), s.data()};
    Bytes rs, rms;
    // The last argument says how many leading factors are added; the rest are subtracted. With 2
    // of 2 the result is r + s, with 1 of 2 it is r - s, both modulo n.
    ASSERT_EQ(secp256k1_pedersen_blind_sum(ctx, rs.data(), bl, 2, 2), 1);
    ASSERT_EQ(secp256k1_pedersen_blind_sum(ctx, rms.data(), bl, 2, 1), 1);
    const secp256k1_pedersen_commitment* pos[2] = {&a, &b};
    secp256k1_pedersen_commitment sum;
    ASSERT_EQ(secp256k1_pedersen_commit_sum(ctx, &sum, pos, 2, nullptr, 0), 1);
    // The values add as the blinding factors do: 1000 + 2345 = 3345 under r + s must give the very
    // same point.
    EXPECT_EQ(ser(sum), ser(commit(3345, rs)));
    // commit(a, r) - commit(a, s) = commit(0, r - s).
    auto a2 = commit(1000, s);
    const secp256k1_pedersen_commitment* neg[1] = {&a2};
    // pos still lists both a and b; the count of 1 restricts the sum to a.
    ASSERT_EQ(secp256k1_pedersen_commit_sum(ctx, &sum, pos, 1, neg, 1), 1);
    EXPECT_EQ(ser(sum), ser(commit(0, rms)));
    // Tally: inputs a, b against the single output commit(3345, r + s).
    auto out = commit(3345, rs);
    const secp256k1_pedersen_commitment* outs[1] = {&out};
    EXPECT_EQ(secp256k1_pedersen_verify_tally(ctx, pos, 2, outs, 1), 1);
    // One unit too much leaves a difference of one H between the sides, so the tally must fail
    // although the blinding factors still balance.
    auto off = commit(3346, rs);
    const secp256k1_pedersen_commitment* offs[1] = {&off};
    EXPECT_EQ(secp256k1_pedersen_verify_tally(ctx, pos, 2, offs, 1), 0);
    // A commitment against itself: the sum is infinity (failure), the tally holds.
    const secp256k1_pedersen_commitment* self[1] = {&a};
    EXPECT_EQ(secp256k1_pedersen_commit_sum(ctx, &sum, self, 1, self, 1), 0);
    EXPECT_EQ(secp256k1_pedersen_verify_tally(ctx, self, 1, self, 1), 1);
    // Null arrays are allowed when their count is 0. An empty sum is infinity, which has no
    // commitment form, while an empty tally balances.
    EXPECT_EQ(secp256k1_pedersen_commit_sum(ctx, &sum, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(secp256k1_pedersen_verify_tally(ctx, nullptr, 0, nullptr, 0), 1);
}

TEST_F(CommitmentTest, BlindSums) {
    Bytes a = blind(), b = blind(), out;
    auto n = from_hex(N_HEX);
    const unsigned char* same[2] = {a.data(), a.data()};
    // With one factor added and one subtracted this computes a - a. A zero result counts as
    // success and comes back as 32 zero bytes.
    ASSERT_EQ(secp256k1_pedersen_blind_sum(ctx, out.data(), same, 2, 1), 1);
    EXPECT_EQ(out, Bytes{});
    // Adding everything, then subtracting b again, gives back a.
    const unsigned char* three[3] = {a.data(), b.data(), b.data()};
    ASSERT_EQ(secp256k1_pedersen_blind_sum(ctx, out.data(), three, 3, 2), 1);
    // Exact equality holds because blind() keeps a below n, so the reduction modulo n gives back
    // the same bytes.
    EXPECT_EQ(out, a);
    const unsigned char* over[2] = {a.data(), n.data()};
    // A summand equal to n makes the whole call fail; it is not treated as zero.
    EXPECT_EQ(secp256k1_pedersen_blind_sum(ctx, out.data(), over, 2, 2), 0);
    // With a count of 0 the result is the zero scalar, whatever the array holds.
    ASSERT_EQ(secp256k1_pedersen_blind_sum(ctx, out.data(), three, 0, 0), 1);
    EXPECT_EQ(out, Bytes{});
}

TEST_F(CommitmentTest, GeneratorBlindSumBalances) {
    // The first two entries are inputs and the last two outputs, with 10 + 20 = 25 + 5 = 30.
    uint64_t values[4] = {10, 20, 25, 5};
    Bytes gb[4], bf[4];
    const unsigned char* gbp[4];
    // These pointers are not const because the call writes an adjusted blinding factor through
    // them. The loop further down therefore reads bf after the change; unadjusted random factors
    // would not balance.
    unsigned char* bfp[4];
    for (int i = 0; i < 4; ++i) {
        gb[i] = blind();
        bf[i] = blind();
        gbp[i] = gb[i].data();
        bfp[i] = bf[i].data();
    }
    ASSERT_EQ(secp256k1_pedersen_blind_generator_blind_sum(ctx, values, gbp, bfp, 4, 2), 1);
    using namespace zkp::internal;
    // Recomputes the balance by hand. A commitment to v under a generator blinded by g has the
    // total G factor v·g + r, and these must cancel between inputs and outputs.
    Scalar total;
    sc_clear(total);
    for (int i = 0; i < 4; ++i) {
        Scalar v, g, r;
        sc_set_int(v, values[i]);
        sc_set_b32(g, gb[i].data(), nullptr);
        sc_set_b32(r, bf[i].data(), nullptr);
        sc_mul(v, v, g);
        sc_add(v, v, r);
        // Inputs count negatively and outputs positively: i = 0 adds -(10·gb[0] + bf[0]) and i = 3
        // adds +(5·gb[3] + bf[3]).
        sc_cond_negate(v, i < 2);
        sc_add(total, total, v);
    }
    EXPECT_TRUE(sc_is_zero(total));
    auto n = from_hex(N_HEX);
    // Only the second input's generator factor is replaced by n, so the failure comes from that
    // one out-of-range scalar.
    gbp[1] = n.data();
    EXPECT_EQ(secp256k1_pedersen_blind_generator_blind_sum(ctx, values, gbp, bfp, 4, 2), 0);
    // Null arrays are accepted for a total of 0, so the count check is the one that fires: 0 > 0
    // is false, and at least one output is required.
    EXPECT_DEATH(secp256k1_pedersen_blind_generator_blind_sum(ctx, nullptr, nullptr, nullptr, 0, 0),
                 illegal("n_total > n_inputs"));
}

TEST_F(CommitmentTest, SwitchBlindFollowsItsFormula) {
    // J from the MWEB side: any fixed key serves the test.
    auto jb = from_hex("02b860f56795fc03f3c21685383d1b5a2f2954f49b7e398b8d2a0193933621155f");
    // j is the switch key in the zkp library's type; the same 33 bytes are parsed again below for
    // the system library.
    zkp::secp256k1_pubkey j;
    ASSERT_EQ(secp256k1_ec_pubkey_parse(ctx, &j, jb.data(), 33), 1);
    Bytes r = blind();
    Bytes out;
    ASSERT_EQ(secp256k1_blind_switch(ctx, out.data(), r.data(), 77, H, G, &j), 1);
    // r + SHA-256(commitment ‖ compressed(r·J)) computed with the system library.
    ::secp256k1_pubkey bj;
    ASSERT_EQ(::secp256k1_ec_pubkey_parse(base, &bj, jb.data(), 33), 1);
    ASSERT_EQ(::secp256k1_ec_pubkey_tweak_mul(base, &bj, r.data()), 1);
    unsigned char buf[66];
    auto c = from_hex(ser(commit(77, r)));
    // The first half of the hash input is the commitment in its own 8 or 9 form, not as a public
    // key. The second half is the compressed r·J, giving 33 + 33 = 66 bytes.
    std::memcpy(buf, c.data(), 33);
    size_t len = 33;
    ::secp256k1_ec_pubkey_serialize(base, buf + 33, &len, &bj, SECP256K1_EC_COMPRESSED);
    // expect starts as r because the tweak call adds the hash in place, modulo n.
    Bytes h, expect = r;
    Sha256Hasher().Update(buf, 66).Finish(h.data());
    ASSERT_EQ(::secp256k1_ec_seckey_tweak_add(base, expect.data(), h.data()), 1);
    EXPECT_EQ(out, expect);
    // Deterministic; another value or another switch key changes it.
    Bytes again, other;
    ASSERT_EQ(secp256k1_blind_switch(ctx, again.data(), r.data(), 77, H, G, &j), 1);
    EXPECT_EQ(again, out);
    // Value 78 changes the commitment and through it the hash, while r·J stays the same.
    ASSERT_EQ(secp256k1_blind_switch(ctx, other.data(), r.data(), 78, H, G, &j), 1);
    EXPECT_NE(other, out);
    zkp::secp256k1_pubkey j2;
    // Any valid key will do as the second switch key. Here the commitment stays the same and only
    // the r·J half of the hash input changes.
    ASSERT_EQ(secp256k1_ec_pubkey_create(ctx, &j2, r.data()), 1);
    ASSERT_EQ(secp256k1_blind_switch(ctx, other.data(), r.data(), 77, H, G, &j2), 1);
    EXPECT_NE(other, out);
    // A zero blinding factor cannot tweak the key.
    Bytes zero{};
    EXPECT_EQ(secp256k1_blind_switch(ctx, other.data(), zero.data(), 77, H, G, &j), 0);
}

TEST_F(CommitmentTest, KeyInverseAndNegation) {
    auto n = from_hex(N_HEX);
    Bytes k;
    std::memcpy(k.data(), n.data(), 32);
    // An out-of-range key is refused and the buffer is zeroed, so k has to be loaded with n again
    // before the negation is tried.
    EXPECT_EQ(secp256k1_ec_privkey_tweak_inv(ctx, k.data()), 0);
    EXPECT_EQ(k, Bytes{});
    std::memcpy(k.data(), n.data(), 32);
    EXPECT_EQ(secp256k1_ec_privkey_tweak_neg(ctx, k.data()), 0);
    EXPECT_EQ(k, Bytes{});
    Bytes z{};
    // Zero is in range and counts as success, though it has no inverse: both functions map 0 to 0.
    // Callers cannot rely on the return value to detect a zero key.
    EXPECT_EQ(secp256k1_ec_privkey_tweak_inv(ctx, z.data()), 1);
    EXPECT_EQ(z, Bytes{});
    EXPECT_EQ(secp256k1_ec_privkey_tweak_neg(ctx, z.data()), 1);
    EXPECT_EQ(z, Bytes{});
    Bytes x = blind(), inv = x, neg = x;
    ASSERT_EQ(secp256k1_ec_privkey_tweak_inv(ctx, inv.data()), 1);
    // Multiplying the inverse by x with the system library must give 1, which as a big-endian
    // scalar is 31 zero bytes followed by 0x01.
    ASSERT_EQ(::secp256k1_ec_seckey_tweak_mul(base, inv.data(), x.data()), 1);
    Bytes one{};
    one[31] = 1;
    EXPECT_EQ(inv, one);
    ASSERT_EQ(secp256k1_ec_privkey_tweak_neg(ctx, neg.data()), 1);
    Bytes bneg = x;
    ASSERT_EQ(::secp256k1_ec_seckey_negate(base, bneg.data()), 1);
    EXPECT_EQ(neg, bneg);
}

TEST_F(CommitmentTest, ArgumentCheckTexts) {
    Bytes r = blind();
    unsigned char buf[33] = {};
    auto c = commit(1, r);
    const secp256k1_pedersen_commitment* one[1] = {&c};
    zkp::secp256k1_pubkey pk;
    secp256k1_pedersen_commitment out;
    const unsigned char* bl[1] = {r.data()};
    uint64_t v = 1;
    // Pairs a call with the text of the check it must trip. std::function lets lambdas of
    // different types share one array. They capture by reference, so the locals above must outlive
    // the loop.
    struct Case {
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {[&] { secp256k1_pedersen_commitment_parse(ctx, nullptr, buf); }, "commit != NULL"},
        {[&] { secp256k1_pedersen_commitment_parse(ctx, &out, nullptr); }, "input != NULL"},
        {[&] { secp256k1_pedersen_commitment_serialize(ctx, nullptr, &c); }, "output != NULL"},
        {[&] { secp256k1_pedersen_commitment_serialize(ctx, buf, nullptr); }, "commit != NULL"},
        {[&] { secp256k1_pedersen_commit(ctx, nullptr, r.data(), 1, H, G); }, "commit != NULL"},
        {[&] { secp256k1_pedersen_commit(ctx, &out, nullptr, 1, H, G); }, "blind != NULL"},
        {[&] { secp256k1_pedersen_commit(ctx, &out, r.data(), 1, nullptr, G); }, "value_gen != NULL"},
        {[&] { secp256k1_pedersen_commit(ctx, &out, r.data(), 1, H, nullptr); }, "blind_gen != NULL"},
        {[&] { secp256k1_pedersen_blind_commit(ctx, &out, r.data(), nullptr, H, G); }, "value != NULL"},
        {[&] { secp256k1_pedersen_commitment_to_pubkey(ctx, nullptr, &c); }, "pubkey != NULL"},
        {[&] { secp256k1_pedersen_commitment_to_pubkey(ctx, &pk, nullptr); }, "commit != NULL"},
        {[&] { secp256k1_pedersen_blind_sum(ctx, nullptr, bl, 1, 1); }, "blind_out != NULL"},
        {[&] { secp256k1_pedersen_blind_sum(ctx, buf, nullptr, 1, 1); }, "blinds != NULL"},
        {[&] { secp256k1_pedersen_blind_sum(ctx, buf, bl, 1, 2); }, "npositive <= n"},
        {[&] { secp256k1_pedersen_commit_sum(ctx, &out, nullptr, 1, one, 1); }, "!pcnt || (commits != NULL)"},
        {[&] { secp256k1_pedersen_commit_sum(ctx, &out, one, 1, nullptr, 1); }, "!ncnt || (ncommits != NULL)"},
        {[&] { secp256k1_pedersen_commit_sum(ctx, nullptr, one, 1, one, 1); }, "commit_out != NULL"},
        {[&] { secp256k1_pedersen_verify_tally(ctx, nullptr, 1, one, 1); }, "!n_pos || (pos != NULL)"},
        {[&] { secp256k1_pedersen_verify_tally(ctx, one, 1, nullptr, 1); }, "!n_neg || (neg != NULL)"},
        {[&] { secp256k1_pedersen_blind_generator_blind_sum(ctx, nullptr, nullptr, nullptr, 1, 0); }, "n_total == 0 || value != NULL"},
        {[&] { secp256k1_pedersen_blind_generator_blind_sum(ctx, &v, nullptr, nullptr, 1, 0); }, "n_total == 0 || generator_blind != NULL"},
        {[&] { secp256k1_pedersen_blind_generator_blind_sum(ctx, &v, bl, nullptr, 1, 0); }, "n_total == 0 || blinding_factor != NULL"},
        {[&] { secp256k1_blind_switch(ctx, nullptr, r.data(), 1, H, G, &pk); }, "blind_switch != NULL"},
        {[&] { secp256k1_blind_switch(ctx, buf, nullptr, 1, H, G, &pk); }, "blind != NULL"},
        {[&] { secp256k1_blind_switch(ctx, buf, r.data(), 1, nullptr, G, &pk); }, "value_gen != NULL"},
        {[&] { secp256k1_blind_switch(ctx, buf, r.data(), 1, H, nullptr, &pk); }, "blind_gen != NULL"},
        {[&] { secp256k1_blind_switch(ctx, buf, r.data(), 1, H, G, nullptr); }, "switch_pubkey != NULL"},
        {[&] { secp256k1_ec_privkey_tweak_inv(ctx, nullptr); }, "seckey != NULL"},
        {[&] { secp256k1_ec_privkey_tweak_neg(ctx, nullptr); }, "seckey != NULL"},
    };
    // EXPECT_DEATH runs each call in a child process, so an abort ends only the child and the loop
    // goes on. This c hides the commitment c, but the lambdas already refer to the outer one.
    for (const auto& c : cases) EXPECT_DEATH(c.call(), illegal(c.text)) << c.text;
}
