// Keys, tweaks and point arithmetic of our layer against the system libsecp256k1.
#include <secp256k1.h>
#include <secp256k1_extrakeys.h>

#include <gtest/gtest.h>

#include <thread>

#include "secp256k1-zkp/src/util.h"
#include "secp256k1-zkp/test_util.h"
#include "secp256k1_zkp.h"

using zkp_test::random32;
using Bytes = std::array<unsigned char, 32>;

namespace {

// Gives each test a fresh context from both libraries. The tests run the same input through the
// two and compare return codes first, then serialized results. The helpers keep the two key types
// apart by overload, so a test can write ser(a) and ser(b) for either.
struct Contexts : ::testing::Test {
    ::secp256k1_context* base = ::secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    zkp::secp256k1_context* ours = zkp::secp256k1_context_create(zkp::CONTEXT_SIGN | zkp::CONTEXT_VERIFY);
    ~Contexts() override {
        ::secp256k1_context_destroy(base);
        zkp::secp256k1_context_destroy(ours);
    }

    // Serializes our key (65 bytes) for comparison; empty when the call failed.
    std::vector<unsigned char> ser(const zkp::secp256k1_pubkey& pk, unsigned flags = zkp::EC_UNCOMPRESSED) {
        std::vector<unsigned char> out(65);
        // Goes in as the capacity and comes out as the length written: 65 stays 65 for the
        // uncompressed form and becomes 33 for the compressed one.
        size_t len = 65;
        EXPECT_EQ(zkp::secp256k1_ec_pubkey_serialize(ours, out.data(), &len, &pk, flags), 1);
        out.resize(len);
        return out;
    }
    // The same for the system library's key. Keys are compared in serialized form because the
    // in-memory layout of a key object is each library's own affair.
    std::vector<unsigned char> ser(const ::secp256k1_pubkey& pk, unsigned flags = SECP256K1_EC_UNCOMPRESSED) {
        std::vector<unsigned char> out(65);
        size_t len = 65;
        EXPECT_EQ(::secp256k1_ec_pubkey_serialize(base, out.data(), &len, &pk, flags), 1);
        out.resize(len);
        return out;
    }
    // Makes the same key in both libraries from a secret; false when it is invalid.
    bool make(const Bytes& sk, zkp::secp256k1_pubkey& a, ::secp256k1_pubkey& b) {
        int ra = zkp::secp256k1_ec_pubkey_create(ours, &a, sk.data());
        int rb = ::secp256k1_ec_pubkey_create(base, &b, sk.data());
        // The comparison is made here, so callers that skip an invalid secret have still checked
        // that both libraries reject it.
        EXPECT_EQ(ra, rb);
        return ra == 1;
    }

    // The fixed edge values come first, then 64 random secrets. The list can hold invalid secrets,
    // so callers have to expect failing calls.
    std::vector<Bytes> secrets() {
        auto v = zkp_test::edge_values();
        for (int i = 0; i < 64; ++i) v.push_back(random32());
        return v;
    }
};

}  // namespace

TEST_F(Contexts, PubkeyCreateMatchesBase) {
    for (const auto& sk : secrets()) {
        zkp::secp256k1_pubkey a;
        ::secp256k1_pubkey b;
        if (!make(sk, a, b)) continue;
        EXPECT_EQ(ser(a), ser(b));
        EXPECT_EQ(ser(a, zkp::EC_COMPRESSED), ser(b, SECP256K1_EC_COMPRESSED));
    }
}

// Randomizing changes the blinding inside the fixed-base multiplication and must not change its
// results, so the keys have to match the system library's as before.
TEST_F(Contexts, RandomizedContextGivesSameKeys) {
    auto seed = random32();
    ASSERT_EQ(zkp::secp256k1_context_randomize(ours, seed.data()), 1);
    for (const auto& sk : secrets()) {
        zkp::secp256k1_pubkey a;
        ::secp256k1_pubkey b;
        if (make(sk, a, b)) {
            EXPECT_EQ(ser(a), ser(b));
        }
    }
    // A null seed is accepted as well and must also report success.
    ASSERT_EQ(zkp::secp256k1_context_randomize(ours, nullptr), 1);
}

TEST_F(Contexts, SeckeyOperationsMatchBase) {
    auto s = secrets();
    for (size_t i = 0; i < s.size(); ++i) {
        // Pairs each secret with another place in the list, so edge values meet both edge and
        // random tweaks: index 0 goes with 1, index 5 with 16, and the remainder wraps the index
        // round at the end.
        Bytes x = s[i], t = s[(i * 3 + 1) % s.size()];
        EXPECT_EQ(zkp::secp256k1_ec_seckey_verify(ours, x.data()), ::secp256k1_ec_seckey_verify(base, x.data()));
        // The operations overwrite their input, so both sides start from new copies each time. The
        // buffers are compared whether or not the call succeeded, so what a failed call leaves
        // behind has to match as well.
        Bytes a = x, b = x;
        EXPECT_EQ(zkp::secp256k1_ec_seckey_negate(ours, a.data()), ::secp256k1_ec_seckey_negate(base, b.data()));
        EXPECT_EQ(a, b);
        a = x, b = x;
        EXPECT_EQ(zkp::secp256k1_ec_seckey_tweak_add(ours, a.data(), t.data()),
                  ::secp256k1_ec_seckey_tweak_add(base, b.data(), t.data()));
        EXPECT_EQ(a, b);
        a = x, b = x;
        EXPECT_EQ(zkp::secp256k1_ec_seckey_tweak_mul(ours, a.data(), t.data()),
                  ::secp256k1_ec_seckey_tweak_mul(base, b.data(), t.data()));
        EXPECT_EQ(a, b);
    }
}

TEST_F(Contexts, PubkeyTweaksNegationAndSumsMatchBase) {
    auto s = secrets();
    std::vector<zkp::secp256k1_pubkey> ka;
    std::vector<::secp256k1_pubkey> kb;
    for (const auto& sk : s) {
        zkp::secp256k1_pubkey a;
        ::secp256k1_pubkey b;
        // Invalid secrets are dropped from both lists together, so ka[i] and kb[i] stay the same
        // point. Positions here need not match positions in s.
        if (make(sk, a, b)) {
            ka.push_back(a);
            kb.push_back(b);
        }
    }
    for (size_t i = 0; i < ka.size(); ++i) {
        // Tweaks come from the full list, invalid ones included, so the failing paths are compared
        // too.
        const Bytes& t = s[(i * 5 + 2) % s.size()];
        auto a = ka[i];
        auto b = kb[i];
        EXPECT_EQ(zkp::secp256k1_ec_pubkey_tweak_mul(ours, &a, t.data()),
                  ::secp256k1_ec_pubkey_tweak_mul(base, &b, t.data()));
        // A failed tweak may leave a zeroed key, which cannot be serialized. Three bytes serve as
        // the test for that; a real key with all three at zero would merely be skipped, a chance
        // of about one in 2^24.
        if (a.data[0] | a.data[1] | a.data[40]) {
            EXPECT_EQ(ser(a), ser(b));
        }
        a = ka[i];
        b = kb[i];
        EXPECT_EQ(zkp::secp256k1_ec_pubkey_tweak_add(ours, &a, t.data()),
                  ::secp256k1_ec_pubkey_tweak_add(base, &b, t.data()));
        if (a.data[0] | a.data[1] | a.data[40]) {
            EXPECT_EQ(ser(a), ser(b));
        }
        // After this block a and b hold −P, and the last combination below relies on that. Another
        // operation on them in between would break the P + (−P) case.
        a = ka[i];
        b = kb[i];
        ASSERT_EQ(zkp::secp256k1_ec_pubkey_negate(ours, &a), 1);
        ASSERT_EQ(::secp256k1_ec_pubkey_negate(base, &b), 1);
        EXPECT_EQ(ser(a), ser(b));
        // Sums of two and three keys, including P + P (doubling) and P + (-P) (infinity).
        const size_t j = (i + 1) % ka.size();
        std::vector<std::pair<std::vector<size_t>, bool>> combos = {{{i, j}, false}, {{i, i}, false}, {{i, j, i}, false}, {{i}, true}};
        for (auto& [idx, with_neg] : combos) {
            std::vector<const zkp::secp256k1_pubkey*> pa;
            std::vector<const ::secp256k1_pubkey*> pb;
            for (size_t k : idx) {
                // Pointers into the lists are good here because the lists stopped growing before
                // this loop.
                pa.push_back(&ka[k]);
                pb.push_back(&kb[k]);
            }
            if (with_neg) {
                pa.push_back(&a);
                pb.push_back(&b);
            }
            zkp::secp256k1_pubkey ra;
            ::secp256k1_pubkey rb;
            int r1 = zkp::secp256k1_ec_pubkey_combine(ours, &ra, pa.data(), pa.size());
            int r2 = ::secp256k1_ec_pubkey_combine(base, &rb, pb.data(), pb.size());
            EXPECT_EQ(r1, r2);
            // The sum P + (−P) has no encoding: both libraries must return 0, and there is no key
            // to compare.
            if (r1) {
                EXPECT_EQ(ser(ra), ser(rb));
            }
        }
    }
}

TEST_F(Contexts, ParseAndSerializeMatchBase) {
    std::vector<std::vector<unsigned char>> cases;
    for (int i = 0; i < 40; ++i) {
        Bytes sk = random32();
        ::secp256k1_pubkey b;
        if (!::secp256k1_ec_pubkey_create(base, &b, sk.data())) continue;
        auto u = ser(b);
        auto c = ser(b, SECP256K1_EC_COMPRESSED);
        cases.push_back(u);
        cases.push_back(c);
        auto hybrid = u;
        // A hybrid key is the uncompressed form with a tag that also carries the parity of y: 0x06
        // for even and 0x07 for odd. The parity is taken from the last byte of y.
        hybrid[0] = 0x06 | (u[64] & 1);
        cases.push_back(hybrid);
        hybrid[0] ^= 1;  // wrong hybrid parity
        cases.push_back(hybrid);
        auto bad = u;
        bad[64] ^= 1;  // off the curve
        cases.push_back(bad);
        auto rnd = c;
        // Alternates between the tags for even and odd y, so both square roots are asked for.
        rnd[0] = 0x02 + (i & 1);
        zkp_test::random_bytes(rnd.data() + 1, 32);  // about half are not on the curve
        cases.push_back(rnd);
        auto pre = c;
        // The length is right for a compressed key but the tag is neither 0x02 nor 0x03.
        pre[0] = 0x05;
        cases.push_back(pre);
    }
    // x >= p and x = 0.
    for (auto& v : zkp_test::edge_values()) {
        // Uses the edge values as x coordinates of compressed keys.
        std::vector<unsigned char> c(33);
        c[0] = 0x02;
        std::copy(v.begin(), v.end(), c.begin() + 1);
        cases.push_back(c);
    }
    for (const auto& in : cases) {
        zkp::secp256k1_pubkey a;
        ::secp256k1_pubkey b;
        int r1 = zkp::secp256k1_ec_pubkey_parse(ours, &a, in.data(), in.size());
        int r2 = ::secp256k1_ec_pubkey_parse(base, &b, in.data(), in.size());
        // Stops at the first disagreement, since the keys could not be compared after it, and
        // prints the input that caused it.
        ASSERT_EQ(r1, r2) << zkp_test::to_hex(in);
        if (!r1) continue;
        EXPECT_EQ(ser(a), ser(b));
        EXPECT_EQ(ser(a, zkp::EC_COMPRESSED), ser(b, SECP256K1_EC_COMPRESSED));
    }
}

TEST_F(Contexts, XonlyParseMatchesBase) {
    for (int i = 0; i < 60; ++i) {
        Bytes x = random32();
        // The first 14 rounds take edge values in place of random ones, so edge_values() must
        // return at least 14 entries.
        if (i < 14) x = zkp_test::edge_values()[i];
        zkp::secp256k1_xonly_pubkey a;
        ::secp256k1_xonly_pubkey b;
        int r1 = zkp::secp256k1_xonly_pubkey_parse(ours, &a, x.data());
        int r2 = ::secp256k1_xonly_pubkey_parse(base, &b, x.data());
        ASSERT_EQ(r1, r2);
        if (!r1) continue;
        Bytes o1, o2;
        ASSERT_EQ(zkp::secp256k1_xonly_pubkey_serialize(ours, o1.data(), &a), 1);
        ASSERT_EQ(::secp256k1_xonly_pubkey_serialize(base, o2.data(), &b), 1);
        EXPECT_EQ(o1, o2);
        // The even-y point: its y (last byte of the object) is even.
        EXPECT_EQ(a.data[63] & 1, 0);
    }
}

TEST_F(Contexts, CompactEcdsaSignaturesMatchBase) {
    auto edges = zkp_test::edge_values();
    for (int i = 0; i < 40; ++i) {
        unsigned char in[64];
        zkp_test::random_bytes(in, 64);
        // Rounds 0 to 13 put an edge value in the first half, r, and rounds 14 to 27 in the second
        // half, s; round 20, for example, uses edges[6] for s. The remaining rounds are random in
        // both halves.
        if (i < 14) std::memcpy(in, edges[i].data(), 32);
        if (i >= 14 && i < 28) std::memcpy(in + 32, edges[i - 14].data(), 32);
        zkp::secp256k1_ecdsa_signature a;
        ::secp256k1_ecdsa_signature b;
        int r1 = zkp::secp256k1_ecdsa_signature_parse_compact(ours, &a, in);
        int r2 = ::secp256k1_ecdsa_signature_parse_compact(base, &b, in);
        ASSERT_EQ(r1, r2) << i;
        if (!r1) continue;
        unsigned char o1[64], o2[64];
        ASSERT_EQ(zkp::secp256k1_ecdsa_signature_serialize_compact(ours, o1, &a), 1);
        ASSERT_EQ(::secp256k1_ecdsa_signature_serialize_compact(base, o2, &b), 1);
        EXPECT_EQ(zkp_test::to_hex(o1, 64), zkp_test::to_hex(o2, 64));
    }
}

TEST_F(Contexts, ArgumentChecksAbort) {
    zkp::secp256k1_pubkey pk;
    // A death test runs its statement in a child process, so the abort ends the child and the
    // fixture's context stays usable here.
    EXPECT_DEATH(zkp::secp256k1_ec_pubkey_create(ours, &pk, nullptr), zkp_test::illegal("seckey != NULL"));
    // A context made without the signing flag lacks what fixed-base multiplication needs, so
    // making a key with it has to abort rather than return 0.
    zkp::secp256k1_context* none = zkp::secp256k1_context_create(zkp::CONTEXT_NONE);
    Bytes sk = random32();
    EXPECT_DEATH(zkp::secp256k1_ec_pubkey_create(none, &pk, sk.data()),
                 zkp_test::illegal("secp256k1_ecmult_gen_context_is_built(&ctx->ecmult_gen_ctx)"));
    zkp::secp256k1_context_destroy(none);
    // An all-zero key object has x = 0, which is how an unset or cleared key is recognized when it
    // is loaded.
    zkp::secp256k1_pubkey zero{};
    EXPECT_DEATH(zkp::secp256k1_ec_pubkey_negate(ours, &zero), zkp_test::illegal("!secp256k1_fe_is_zero(&ge->x)"));
}

TEST_F(Contexts, PointsWithXAtLeastN) {
    // x in [n, p): such points exist (x^3 + 7 a square for about half of them) and must
    // not be reduced modulo n anywhere.
    auto v = zkp_test::from_hex("02fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
    int found = 0;
    for (int i = 0; i < 64 && found < 4; ++i) {
        // The starting x is n itself, ending in 0x41, so round i tries x = n + i. The last byte
        // reaches at most 0x41 + 63 = 0x80, so there is no carry and x stays below p.
        v[32] = static_cast<unsigned char>(0x41 + i);
        ::secp256k1_pubkey b;
        zkp::secp256k1_pubkey a;
        int r1 = zkp::secp256k1_ec_pubkey_parse(ours, &a, v.data(), 33);
        int r2 = ::secp256k1_ec_pubkey_parse(base, &b, v.data(), 33);
        ASSERT_EQ(r1, r2);
        if (!r1) continue;
        ++found;
        EXPECT_EQ(ser(a), ser(b));
        // The tag 0x02 asks for the even y, so compressing the parsed key must give back the very
        // input. An x reduced modulo n would come out as the small number i.
        EXPECT_EQ(ser(a, zkp::EC_COMPRESSED), v);
        Bytes t = random32();
        ASSERT_EQ(zkp::secp256k1_ec_pubkey_tweak_mul(ours, &a, t.data()), 1);
        ASSERT_EQ(::secp256k1_ec_pubkey_tweak_mul(base, &b, t.data()), 1);
        EXPECT_EQ(ser(a), ser(b));
        // Adds to the product from the step before, so the two operations are also checked in
        // sequence.
        ASSERT_EQ(zkp::secp256k1_ec_pubkey_tweak_add(ours, &a, t.data()), 1);
        ASSERT_EQ(::secp256k1_ec_pubkey_tweak_add(base, &b, t.data()), 1);
        EXPECT_EQ(ser(a), ser(b));
    }
    // Without this the test would pass even if both libraries rejected all the candidates and
    // nothing had been compared.
    EXPECT_GT(found, 0);
}

TEST(CompressedSerializationTest, ParityOfAnUnreducedY) {
    // (x, 1) lies on the curve for this x (x^3 = -6); y stored as p + 1 is even as a
    // number but stands for the odd 1.
    using namespace zkp::internal;
    auto xb = zkp_test::from_hex("1fe1e5ef3fceb5c135ab7741333ce5a6e80d68167653f6b2b24bcbcfaaaff507");
    Ge pt;
    ASSERT_TRUE(fe_set_b32(pt.x, xb.data()));
    // The limbs run from least to most significant. The lowest limb of p ends in FC2F, so FC30
    // makes p + 1 with no carry into the others.
    pt.y = Fe{{0xFFFFFFFEFFFFFC30ULL, ~0ULL, ~0ULL, ~0ULL}};  // p + 1
    pt.infinity = false;
    ASSERT_TRUE(ge_is_valid_var(pt));
    unsigned char out[33];
    ge_serialize_compressed(out, pt);
    // Parity read straight from the stored limb would be even and give 0x02. Getting 0x03 shows
    // that y was reduced to 1 first.
    EXPECT_EQ(out[0], 0x03);
    EXPECT_EQ(zkp_test::to_hex(out + 1, 32), zkp_test::to_hex(xb));
    // The system library agrees on the point's encoding.
    ::secp256k1_context* base = ::secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    ::secp256k1_pubkey parsed;
    EXPECT_EQ(::secp256k1_ec_pubkey_parse(base, &parsed, out, 33), 1);
    unsigned char full[65];
    size_t len = sizeof(full);
    ::secp256k1_ec_pubkey_serialize(base, full, &len, &parsed, SECP256K1_EC_UNCOMPRESSED);
    // The last byte of the uncompressed form is the low byte of y, so the system library must have
    // recovered y = 1 and not its negative.
    EXPECT_EQ(full[64], 0x01);
    ::secp256k1_context_destroy(base);
}

TEST(ContextThreadsTest, ConcurrentFirstUseOfTables) {
    // The fixed-base and odd-multiple tables are built on first use; many threads may
    // get there at once.
    zkp::secp256k1_context* ctx = zkp::secp256k1_context_create(zkp::CONTEXT_SIGN | zkp::CONTEXT_VERIFY);
    std::vector<std::thread> threads;
    // Sized before the threads start, so each one writes to its own slot and no lock is needed.
    std::vector<std::vector<unsigned char>> out(8);
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value because the loop goes on changing it; the rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            Bytes k{};
            k[31] = 7;
            zkp::secp256k1_pubkey p;
            if (!zkp::secp256k1_ec_pubkey_create(ctx, &p, k.data())) return;
            // tweak_add runs the variable-time path with its own table.
            if (!zkp::secp256k1_ec_pubkey_tweak_add(ctx, &p, k.data())) return;
            // Starting from 7·G and adding 7·G, each thread should end at 14·G. The raw key bytes
            // can be compared directly since they come from one library.
            out[i].assign(p.data, p.data + 64);
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 1; i < 8; ++i) EXPECT_EQ(out[i], out[0]);
    // A thread whose call failed leaves its slot empty. If all eight failed, the slots would still
    // be equal, and this size check is what catches it.
    EXPECT_EQ(out[0].size(), 64u);
    zkp::secp256k1_context_destroy(ctx);
}

TEST(CallbackTest, DefaultCallbackAndAbortTexts) {
    // The expected text of a death test is a regular expression, so the brackets and dots of these
    // messages are escaped to match literally.
    EXPECT_DEATH(zkp::internal::illegal_callback("x != NULL"), zkp_test::re_escape("[libsecp256k1] illegal argument: x != NULL\n"));
    EXPECT_DEATH(zkp::internal::error_callback("Out of memory"),
                 zkp_test::re_escape("[libsecp256k1] internal consistency check failed: Out of memory\n"));
    // The file name, line number and condition passed in must appear in the message in that order,
    // as file:42 followed by the failed condition.
    EXPECT_DEATH(zkp::internal::check_failed("src/modules/generator/main_impl", 42, "ret"),
                 zkp_test::re_escape("src/modules/generator/main_impl:42: test condition failed: ret\n"));
}
