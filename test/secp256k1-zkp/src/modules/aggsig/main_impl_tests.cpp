// Aggregated signatures: single signers, multi-party contexts and the verifiers.
#include <gtest/gtest.h>

#include "crypto/sha256.h"
#include "secp256k1-zkp/src/field.h"
#include "secp256k1-zkp/test_util.h"
#include "secp256k1_aggsig.h"
#include "secp256k1_zkp_schnorrsig.h"

using namespace zkp;
using zkp_test::illegal;
using zkp_test::random32;
using Bytes = std::array<unsigned char, 32>;

namespace {

// Exercises aggregated signing along three routes: lone signatures, single signatures added up
// under a shared nonce total, and a context that gathers nonces and partial signatures by signer
// index. The fixture gives each test a fresh sign-and-verify context and a 1 MiB scratch space,
// and frees the scratch first because that call still takes the context. Secret keys come from
// key() and pass through pub() to become points. On the context route the order is fixed: a nonce
// for every index, one partial signature per index, the combination, then verification against the
// same key list.
struct AggsigTest : ::testing::Test {
    secp256k1_context* ctx = secp256k1_context_create(CONTEXT_SIGN | CONTEXT_VERIFY);
    secp256k1_scratch_space* scratch = secp256k1_scratch_space_create(ctx, 1 << 20);
    ~AggsigTest() override {
        secp256k1_scratch_space_destroy(ctx, scratch);
        secp256k1_context_destroy(ctx);
    }
    // Clearing the top bit keeps the number below 2^255, and so below the group order, which lies
    // just under 2^256. A first byte of 0xff becomes 0x7f. A random result can therefore be used
    // as a secret key or tweak without a retry loop; only zero would be refused, and its chance is
    // negligible.
    Bytes key() {
        Bytes k = random32();
        k[0] &= 0x7f;
        return k;
    }
    // Multiplies the generator by k, which must lie between 1 and the group order less one. The
    // check is an EXPECT because the ASSERT macros return from the function and cannot stand in
    // one that returns a value.
    secp256k1_pubkey pub(const Bytes& k) {
        secp256k1_pubkey p;
        EXPECT_EQ(secp256k1_ec_pubkey_create(ctx, &p, k.data()), 1);
        return p;
    }
};

}  // namespace

TEST_F(AggsigTest, SingleSignerMakesKernelSignatures) {
    Bytes k = key(), msg = random32(), seed = random32();
    secp256k1_pubkey p = pub(k);
    unsigned char sig[64];
    // No secret nonce or public nonces are given, so the seed is the only source for the nonce.
    // The key in the ninth argument is hashed into the challenge, which the verifier has to be
    // told as well.
    ASSERT_EQ(secp256k1_aggsig_sign_single(ctx, sig, msg.data(), k.data(), nullptr, nullptr, nullptr, nullptr, &p, seed.data()), 1);
    // The key appears twice: first as the key the equation is checked against, then as the total
    // key hashed into the challenge. For a lone signer the two are the same. The closing 0 marks a
    // finished signature rather than one signer's share.
    EXPECT_EQ(secp256k1_aggsig_verify_single(ctx, sig, msg.data(), nullptr, &p, &p, nullptr, 0), 1);
    // The kernel batch verifier accepts it too.
    secp256k1_schnorrsig s;
    secp256k1_schnorrsig_parse(ctx, &s, sig);
    const secp256k1_schnorrsig* sigs[1] = {&s};
    const unsigned char* msgs[1] = {msg.data()};
    const secp256k1_pubkey* pubs[1] = {&p};
    EXPECT_EQ(secp256k1_schnorrsig_verify_batch(ctx, scratch, sigs, msgs, pubs, 1), 1);
    // Without the key in the challenge it verifies only with no total key.
    ASSERT_EQ(secp256k1_aggsig_sign_single(ctx, sig, msg.data(), k.data(), nullptr, nullptr, nullptr, nullptr, nullptr, seed.data()), 1);
    EXPECT_EQ(secp256k1_aggsig_verify_single(ctx, sig, msg.data(), nullptr, &p, nullptr, nullptr, 0), 1);
    // The verifier hashes the key here and the signer did not, so the two challenges differ and
    // the equation does not hold.
    EXPECT_EQ(secp256k1_aggsig_verify_single(ctx, sig, msg.data(), nullptr, &p, &p, nullptr, 0), 0);
    // A secret key not below n is refused rather than signed with as zero.
    Bytes n;
    // 32 bytes of 0xff make 2^256 - 1, which is above the group order.
    std::memset(n.data(), 0xff, 32);
    EXPECT_EQ(secp256k1_aggsig_sign_single(ctx, sig, msg.data(), n.data(), nullptr, nullptr, nullptr, nullptr, &p, seed.data()), 0);
    // The secret key is good this time and the oversized number sits in the optional sixth
    // argument, which has to pass the same range test.
    EXPECT_EQ(secp256k1_aggsig_sign_single(ctx, sig, msg.data(), k.data(), nullptr, n.data(), nullptr, nullptr, &p, seed.data()), 0);
}

// The scheme is linear: with one challenge e for both, s1 = n1 + e·k1 and s2 = n2 + e·k2 add up to
// (n1 + n2) + e·(k1 + k2), up to a sign of the nonces that both signers take from the shared
// total. That is a signature by the summed key under the summed nonce.
TEST_F(AggsigTest, ExportedNoncesAndAddedSignatures) {
    // Two signers with exported nonces and a shared nonce total; their single
    // signatures add up to one signature over the summed key.
    Bytes k1 = key(), k2 = key(), msg = random32();
    Bytes n1, n2;
    Bytes s1 = random32(), s2 = random32();
    ASSERT_EQ(secp256k1_aggsig_export_secnonce_single(ctx, n1.data(), s1.data()), 1);
    ASSERT_EQ(secp256k1_aggsig_export_secnonce_single(ctx, n2.data(), s2.data()), 1);
    // A public nonce is its secret nonce times the generator, the same calculation as for a public
    // key, so pub() serves for both.
    secp256k1_pubkey r1 = pub(n1), r2 = pub(n2), p1 = pub(k1), p2 = pub(k2);
    const secp256k1_pubkey* rs[2] = {&r1, &r2};
    const secp256k1_pubkey* ps[2] = {&p1, &p2};
    secp256k1_pubkey rt, pt;
    ASSERT_EQ(secp256k1_ec_pubkey_combine(ctx, &rt, rs, 2), 1);
    ASSERT_EQ(secp256k1_ec_pubkey_combine(ctx, &pt, ps, 2), 1);
    unsigned char sig1[64], sig2[64], sig[64];
    Bytes seed = random32();
    // Both signers must pass the same rt and pt. They feed the challenge, and shares made under
    // different challenges would not add up to a valid signature.
    ASSERT_EQ(secp256k1_aggsig_sign_single(ctx, sig1, msg.data(), k1.data(), n1.data(), nullptr, &rt, &rt, &pt, seed.data()), 1);
    ASSERT_EQ(secp256k1_aggsig_sign_single(ctx, sig2, msg.data(), k2.data(), n2.data(), nullptr, &rt, &rt, &pt, seed.data()), 1);
    // A share is checked against its signer's own key p1, while the challenge still uses the
    // totals rt and pt. The closing 1 tells the verifier that this is a share.
    EXPECT_EQ(secp256k1_aggsig_verify_single(ctx, sig1, msg.data(), &rt, &p1, &pt, nullptr, 1), 1);
    const unsigned char* parts[2] = {sig1, sig2};
    ASSERT_EQ(secp256k1_aggsig_add_signatures_single(ctx, sig, parts, 2, &rt), 1);
    EXPECT_EQ(secp256k1_aggsig_verify_single(ctx, sig, msg.data(), &rt, &pt, &pt, nullptr, 0), 1);
    // One flipped bit of the message changes the challenge, so the sum that just verified must now
    // fail.
    msg[3] ^= 1;
    EXPECT_EQ(secp256k1_aggsig_verify_single(ctx, sig, msg.data(), &rt, &pt, &pt, nullptr, 0), 0);
}

TEST_F(AggsigTest, TwoPartyContext) {
    Bytes k[2] = {key(), key()};
    secp256k1_pubkey p[2] = {pub(k[0]), pub(k[1])};
    Bytes seed = random32(), msg = random32();
    secp256k1_aggsig_context* a = secp256k1_aggsig_context_create(ctx, p, 2, seed.data());
    ASSERT_NE(a, nullptr);
    // partial holds one 32-byte share for each signer, index 0 at offset 0 and index 1 at offset
    // 32.
    unsigned char partial[64], sig[64];
    ASSERT_EQ(secp256k1_aggsig_generate_nonce(ctx, a, 0), 1);
    // Not every nonce exists yet.
    EXPECT_EQ(secp256k1_aggsig_partial_sign(ctx, a, partial, msg.data(), k[0].data(), 0), 0);
    // An index gets one nonce. The second request returns 0 and does not disturb the first nonce,
    // since signer 0 can still sign below.
    EXPECT_EQ(secp256k1_aggsig_generate_nonce(ctx, a, 0), 0);
    ASSERT_EQ(secp256k1_aggsig_generate_nonce(ctx, a, 1), 1);
    // The same call was refused before signer 1 had a nonce. Its success now shows that the early
    // refusal did not use up signer 0's nonce.
    ASSERT_EQ(secp256k1_aggsig_partial_sign(ctx, a, partial, msg.data(), k[0].data(), 0), 1);
    ASSERT_EQ(secp256k1_aggsig_partial_sign(ctx, a, partial + 32, msg.data(), k[1].data(), 1), 1);
    // Signing uses up the nonce of an index, because two shares over different messages with one
    // nonce would reveal the secret key. The refused call is given the slot of the good share, and
    // the later verification shows that the share survived.
    EXPECT_EQ(secp256k1_aggsig_partial_sign(ctx, a, partial + 32, msg.data(), k[1].data(), 1), 0);
    // The count must match the two signers of the context. The refusal leaves the context usable,
    // as the next line combines successfully.
    EXPECT_EQ(secp256k1_aggsig_combine_signatures(ctx, a, sig, partial, 1), 0);
    ASSERT_EQ(secp256k1_aggsig_combine_signatures(ctx, a, sig, partial, 2), 1);
    EXPECT_EQ(secp256k1_aggsig_verify(ctx, scratch, sig, msg.data(), p, 2), 1);
    // This variant takes no scratch space from the caller and must reach the same verdict.
    EXPECT_EQ(secp256k1_aggsig_build_scratch_and_verify(ctx, sig, msg.data(), p, 2), 1);
    // Dropping a key changes both the hashed key list and the sum of keys. An empty list, in the
    // next line, is answered with 0 as well and not with an abort.
    EXPECT_EQ(secp256k1_aggsig_verify(ctx, scratch, sig, msg.data(), p, 1), 0);
    EXPECT_EQ(secp256k1_aggsig_verify(ctx, scratch, sig, msg.data(), p, 0), 0);
    msg[0] ^= 1;
    EXPECT_EQ(secp256k1_aggsig_verify(ctx, scratch, sig, msg.data(), p, 2), 0);
    secp256k1_aggsig_context_destroy(a);
    secp256k1_aggsig_context_destroy(nullptr);
}

TEST_F(AggsigTest, ManySignersUseMultiByteIndexes) {
    // 130 signers: indexes 128 and 129 hash two index bytes.
    const size_t n = 130;
    std::vector<Bytes> keys;
    std::vector<secp256k1_pubkey> pubs;
    for (size_t i = 0; i < n; ++i) {
        keys.push_back(key());
        pubs.push_back(pub(keys.back()));
    }
    Bytes seed = random32(), msg = random32();
    secp256k1_aggsig_context* a = secp256k1_aggsig_context_create(ctx, pubs.data(), n, seed.data());
    // The nonces need a loop of their own: a partial signature is refused while any signer still
    // lacks a nonce.
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(secp256k1_aggsig_generate_nonce(ctx, a, i), 1);
    // Share i lies at offset 32 * i, so 130 signers take 4160 bytes.
    std::vector<unsigned char> partial(32 * n);
    for (size_t i = 0; i < n; ++i)
        ASSERT_EQ(secp256k1_aggsig_partial_sign(ctx, a, partial.data() + 32 * i, msg.data(), keys[i].data(), i), 1);
    unsigned char sig[64];
    ASSERT_EQ(secp256k1_aggsig_combine_signatures(ctx, a, sig, partial.data(), n), 1);
    EXPECT_EQ(secp256k1_aggsig_verify(ctx, scratch, sig, msg.data(), pubs.data(), n), 1);
    // The equation by hand: s·G = R + Σ e_i·P_i, with e_i = SHA-256(index bytes ‖ h),
    // the index in 7-bit groups (none for 0, "00 01" for 128).
    Sha256Hasher hh;
    // h is SHA-256 over r, the compressed keys in signer order and the message. It is the same for
    // all signers; only the index bytes put before it make their challenges differ.
    hh.Update(sig, 32);
    for (auto& pk : pubs) {
        unsigned char c[33];
        size_t len = 33;
        secp256k1_ec_pubkey_serialize(ctx, c, &len, &pk, EC_COMPRESSED);
        hh.Update(c, 33);
    }
    unsigned char h[32];
    hh.Update(msg.data(), 32).Finish(h);
    std::vector<secp256k1_pubkey> terms;
    for (size_t i = 0; i < n; ++i) {
        std::vector<unsigned char> idx;
        // The lowest group comes first and carries no continuation bit: 5 gives "05", 129 gives
        // "01 01", and 0 never enters the loop, so its list stays empty.
        for (size_t v = i; v; v >>= 7) idx.push_back(static_cast<unsigned char>(v & 0x7f));
        if (i == 128) {
            EXPECT_EQ(idx, (std::vector<unsigned char>{0x00, 0x01}));
        }
        Bytes e;
        // For signer 0 the first Update adds no bytes, so e_0 is the plain SHA-256 of h.
        Sha256Hasher().Update(idx.data(), idx.size()).Update(h, 32).Finish(e.data());
        secp256k1_pubkey t = pubs[i];
        // The multiplication works in place, which is why t starts as a copy of the signer's key.
        ASSERT_EQ(secp256k1_ec_pubkey_tweak_mul(ctx, &t, e.data()), 1);
        terms.push_back(t);
    }
    // R: the lift of r with a square y.
    unsigned char rc[33] = {0x02};
    // The prefix 02 selects the even y for this x, which need not be the square one, so the parsed
    // point may still have the wrong sign.
    std::memcpy(rc + 1, sig, 32);
    secp256k1_pubkey r;
    ASSERT_EQ(secp256k1_ec_pubkey_parse(ctx, &r, rc, 33), 1);
    zkp::internal::Fe y;
    zkp::internal::fe_set_b32(y, r.data + 32);
    // In this field -1 is not a square, so exactly one of y and -y is. If the even root is not the
    // square one, negating the point gives the one wanted.
    if (!zkp::internal::fe_is_square_var(y)) {
        ASSERT_EQ(secp256k1_ec_pubkey_negate(ctx, &r), 1);
    }
    terms.push_back(r);
    std::vector<const secp256k1_pubkey*> ptrs;
    // The pointers are taken only once terms is complete, since a later push_back could move its
    // elements.
    for (auto& t : terms) ptrs.push_back(&t);
    secp256k1_pubkey rhs, lhs;
    // Adds 131 points, the 130 products e_i·P_i and R.
    ASSERT_EQ(secp256k1_ec_pubkey_combine(ctx, &rhs, ptrs.data(), ptrs.size()), 1);
    // The second half of the signature is s, and creating a public key from it yields s·G.
    ASSERT_EQ(secp256k1_ec_pubkey_create(ctx, &lhs, sig + 32), 1);
    EXPECT_EQ(zkp_test::to_hex(lhs.data, 64), zkp_test::to_hex(rhs.data, 64));
    secp256k1_aggsig_context_destroy(a);
}

// EXPECT_DEATH runs each call in a child process, so an abort there leaves ctx and a of the parent
// untouched. Each call breaks one rule, and illegal() builds the expected message from the text of
// the violated condition.
TEST_F(AggsigTest, ArgumentChecks) {
    Bytes k = key(), msg = random32(), seed = random32();
    secp256k1_pubkey p = pub(k);
    unsigned char sig[64] = {};
    secp256k1_aggsig_context* a = secp256k1_aggsig_context_create(ctx, &p, 1, seed.data());
    // The array itself is valid and its entry is null, which gets past the check of sigs and
    // reaches the check of sigs[i].
    const unsigned char* sigs[1] = {nullptr};
    EXPECT_DEATH(secp256k1_aggsig_context_create(ctx, nullptr, 1, seed.data()), illegal("pubkeys != NULL"));
    EXPECT_DEATH(secp256k1_aggsig_context_create(ctx, &p, 1, nullptr), illegal("seed != NULL"));
    EXPECT_DEATH(secp256k1_aggsig_export_secnonce_single(ctx, nullptr, seed.data()), illegal("secnonce32 != NULL"));
    EXPECT_DEATH(secp256k1_aggsig_generate_nonce(ctx, nullptr, 0), illegal("aggctx != NULL"));
    // The context has one signer, so 1 is the first index out of range.
    EXPECT_DEATH(secp256k1_aggsig_generate_nonce(ctx, a, 1), illegal("index < aggctx->n_sigs"));
    EXPECT_DEATH(secp256k1_aggsig_sign_single(ctx, nullptr, msg.data(), k.data(), nullptr, nullptr, nullptr, nullptr, nullptr, seed.data()), illegal("sig64 != NULL"));
    EXPECT_DEATH(secp256k1_aggsig_sign_single(ctx, sig, nullptr, k.data(), nullptr, nullptr, nullptr, nullptr, nullptr, seed.data()), illegal("msg32 != NULL"));
    EXPECT_DEATH(secp256k1_aggsig_sign_single(ctx, sig, msg.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, seed.data()), illegal("seckey32 != NULL"));
    EXPECT_DEATH(secp256k1_aggsig_sign_single(ctx, sig, msg.data(), k.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), illegal("seed != NULL"));
    EXPECT_DEATH(secp256k1_aggsig_partial_sign(ctx, a, nullptr, msg.data(), k.data(), 0), illegal("partial != NULL"));
    EXPECT_DEATH(secp256k1_aggsig_partial_sign(ctx, a, sig, nullptr, k.data(), 0), illegal("msghash32 != NULL"));
    EXPECT_DEATH(secp256k1_aggsig_partial_sign(ctx, a, sig, msg.data(), nullptr, 0), illegal("seckey32 != NULL"));
    EXPECT_DEATH(secp256k1_aggsig_partial_sign(ctx, a, sig, msg.data(), k.data(), 1), illegal("index < aggctx->n_sigs"));
    EXPECT_DEATH(secp256k1_aggsig_combine_signatures(ctx, nullptr, sig, sig, 1), illegal("aggctx != NULL"));
    EXPECT_DEATH(secp256k1_aggsig_combine_signatures(ctx, a, nullptr, sig, 1), illegal("sig64 != NULL"));
    EXPECT_DEATH(secp256k1_aggsig_combine_signatures(ctx, a, sig, nullptr, 1), illegal("partial != NULL"));
    EXPECT_DEATH(secp256k1_aggsig_add_signatures_single(ctx, nullptr, sigs, 1, &p), illegal("sig64 != NULL"));
    EXPECT_DEATH(secp256k1_aggsig_add_signatures_single(ctx, sig, nullptr, 1, &p), illegal("sigs != NULL"));
    EXPECT_DEATH(secp256k1_aggsig_add_signatures_single(ctx, sig, sigs, 1, &p), illegal("sigs[i] != NULL"));
    // A count of 0 keeps the null entry of sigs out of play, leaving the missing nonce total as
    // the error.
    EXPECT_DEATH(secp256k1_aggsig_add_signatures_single(ctx, sig, sigs, 0, nullptr), illegal("pubnonce_total != NULL"));
    EXPECT_DEATH(secp256k1_aggsig_verify(ctx, nullptr, sig, msg.data(), &p, 1), illegal("scratch != NULL"));
    EXPECT_DEATH(secp256k1_aggsig_verify(ctx, scratch, nullptr, msg.data(), &p, 1), illegal("sig64 != NULL"));
    EXPECT_DEATH(secp256k1_aggsig_verify(ctx, scratch, sig, nullptr, &p, 1), illegal("msg32 != NULL"));
    EXPECT_DEATH(secp256k1_aggsig_verify(ctx, scratch, sig, msg.data(), nullptr, 1), illegal("pubkeys != NULL"));
    EXPECT_DEATH(secp256k1_aggsig_build_scratch_and_verify(ctx, sig, msg.data(), nullptr, 1), illegal("pubkeys != NULL"));
    EXPECT_DEATH(secp256k1_aggsig_verify_single(ctx, nullptr, msg.data(), nullptr, &p, nullptr, nullptr, 0), illegal("sig64 != NULL"));
    EXPECT_DEATH(secp256k1_aggsig_verify_single(ctx, sig, nullptr, nullptr, &p, nullptr, nullptr, 0), illegal("msg32 != NULL"));
    EXPECT_DEATH(secp256k1_aggsig_verify_single(ctx, sig, msg.data(), nullptr, nullptr, nullptr, nullptr, 0), illegal("pubkey != NULL"));
    // Each of these contexts has one capability. Signing and nonce calls need the generator
    // tables, verification needs the multiplication tables, and each must abort when given the
    // context without them.
    secp256k1_context* vonly = secp256k1_context_create(CONTEXT_VERIFY);
    secp256k1_context* sonly = secp256k1_context_create(CONTEXT_SIGN);
    const char* gen_text = "secp256k1_ecmult_gen_context_is_built(&ctx->ecmult_gen_ctx)";
    const char* mult_text = "secp256k1_ecmult_context_is_built(&ctx->ecmult_ctx)";
    EXPECT_DEATH(secp256k1_aggsig_export_secnonce_single(vonly, sig, seed.data()), illegal(gen_text));
    EXPECT_DEATH(secp256k1_aggsig_generate_nonce(vonly, a, 0), illegal(gen_text));
    EXPECT_DEATH(secp256k1_aggsig_sign_single(vonly, sig, msg.data(), k.data(), nullptr, nullptr, nullptr, nullptr, nullptr, seed.data()), illegal(gen_text));
    EXPECT_DEATH(secp256k1_aggsig_partial_sign(vonly, a, sig, msg.data(), k.data(), 0), illegal(gen_text));
    EXPECT_DEATH(secp256k1_aggsig_verify(sonly, scratch, sig, msg.data(), &p, 1), illegal(mult_text));
    EXPECT_DEATH(secp256k1_aggsig_verify_single(sonly, sig, msg.data(), nullptr, &p, nullptr, nullptr, 0), illegal(mult_text));
    secp256k1_context_destroy(vonly);
    secp256k1_context_destroy(sonly);
    secp256k1_aggsig_context_destroy(a);
}
