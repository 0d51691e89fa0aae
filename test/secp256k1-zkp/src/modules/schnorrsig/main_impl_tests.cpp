// Kernel-scheme Schnorr signatures (single and batch) and BIP-340 verification.
#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

#include <gtest/gtest.h>

#include "crypto/sha256.h"
#include "secp256k1-zkp/src/field.h"
#include "secp256k1-zkp/test_util.h"
#include "secp256k1_aggsig.h"
#include "secp256k1_zkp_schnorrsig.h"

using zkp_test::from_hex;
using zkp_test::illegal;
using zkp_test::random32;
using zkp_test::to_hex;
using Bytes = std::array<unsigned char, 32>;

namespace {

// Holds a zkp context, a system-library context for cross-checks, and scratch memory for the batch
// verifier. Most tests get a valid message, key and signature from sign_random(), change a copy in
// one place and pass it to batch(). Members are initialized in order of declaration, so scratch
// must stay below ctx, which it uses.
struct SchnorrTest : ::testing::Test {
    zkp::secp256k1_context* ctx = zkp::secp256k1_context_create(zkp::CONTEXT_SIGN | zkp::CONTEXT_VERIFY);
    ::secp256k1_context* base = ::secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    // 1 << 28 is 268435456 bytes, ample for the 100 signatures of the largest batch here. Tests of
    // tight memory bring their own smaller scratch space.
    zkp::secp256k1_scratch_space* scratch = zkp::secp256k1_scratch_space_create(ctx, size_t{1} << 28);
    ~SchnorrTest() override {
        // The scratch space goes first because releasing it still needs ctx.
        zkp::secp256k1_scratch_space_destroy(ctx, scratch);
        zkp::secp256k1_context_destroy(ctx);
        ::secp256k1_context_destroy(base);
    }

    // Holds everything by value, so a copy can be corrupted without touching the original.
    struct Signed {
        Bytes key, msg;
        zkp::secp256k1_pubkey pub;
        zkp::secp256k1_schnorrsig sig;
    };
    // Makes a fresh key, message and kernel signature. The null arguments leave out the nonce flag
    // and select the default nonce function. EXPECT is used because the function returns a value,
    // which rules out ASSERT.
    Signed sign_random() {
        Signed s;
        s.key = random32();
        // Clearing the top bit keeps the key below 2^255 and so below n, as signing requires.
        s.key[0] &= 0x7f;
        s.msg = random32();
        EXPECT_EQ(zkp::secp256k1_ec_pubkey_create(ctx, &s.pub, s.key.data()), 1);
        EXPECT_EQ(zkp::secp256k1_schnorrsig_sign(ctx, &s.sig, nullptr, s.msg.data(), s.key.data(), nullptr, nullptr), 1);
        return s;
    }
    // The batch verifier's three arrays over signed messages.
    struct Refs {
        std::vector<const zkp::secp256k1_schnorrsig*> sigs;
        std::vector<const unsigned char*> msgs;
        std::vector<const zkp::secp256k1_pubkey*> pubs;
        // Stores pointers into v and copies nothing, so the vector must outlive this object and
        // must not grow or be reassigned meanwhile.
        explicit Refs(const std::vector<Signed>& v) {
            for (const auto& s : v) {
                sigs.push_back(&s.sig);
                msgs.push_back(s.msg.data());
                pubs.push_back(&s.pub);
            }
        }
    };
    // A null sc selects the fixture's large scratch space. The result is one verdict for the whole
    // batch and does not tell which signature failed.
    int batch(const Refs& r, zkp::secp256k1_scratch_space* sc = nullptr) {
        return zkp::secp256k1_schnorrsig_verify_batch(ctx, sc ? sc : scratch, r.sigs.data(), r.msgs.data(),
                                                      r.pubs.data(), r.sigs.size());
    }
    // The temporary Refs lives until the call has returned, so its pointers stay valid throughout.
    int batch(const std::vector<Signed>& v, zkp::secp256k1_scratch_space* sc = nullptr) { return batch(Refs(v), sc); }
};

}  // namespace

TEST_F(SchnorrTest, Bip340Vectors) {
    struct Row {
        const char *pub, *msg, *sig;
        bool ok;
    };
    // Message and key shared by most of the failing rows, which differ mainly in the signature.
    const char* M1 = "243F6A8885A308D313198A2E03707344A4093822299F31D0082EFA98EC4E6C89";
    const char* P1 = "DFF1D77F2A671C5F36183726DB2341BE58FEAE1DA2DECED843240F7B502BA659";
    const Row rows[] = {
        {"F9308A019258C31049344F85F89D5229B531C845836F99B08601F113BCE036F9",
         "0000000000000000000000000000000000000000000000000000000000000000",
         "E907831F80848D1069A5371B402410364BDF1C5F8307B0084C55F1CE2DCA821525F66A4A85EA8B71E482A74F382D2CE5EBEEE8FDB2172F477DF4900D310536C0", true},
        {P1, M1,
         "6896BD60EEAE296DB48A229FF71DFE071BDE413E6D43F917DC8DCF8C78DE33418906D11AC976ABCCB20B091292BFF4EA897EFCB639EA871CFA95F6DE339E4B0A", true},
        {"DD308AFEC5777E13121FA72B9CC1B7CC0139715309B086C960E18FD969774EB8",
         "7E2D58D8B3BCDF1ABADEC7829054F90DDA9805AAB56C77333024B9D0A508B75C",
         "5831AAEED7B44BB74E5EAB94BA9D4294C49BCF2A60728D8B4C200F50DD313C1BAB745879A5AD954A72C45A91C3A51D3C7ADEA98D82F8481E0E1E03674A6F3FB7", true},
        {"25D1DFF95105F5253C4022F628A996AD3A0D95FBF21D468A1B33F8C160D8F517",
         "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
         "7EB0509757E246F19449885651611CB965ECC1A187DD51B64FDA1EDC9637D5EC97582B9CB13DB3933705B32BA982AF5AF25FD78881EBB32771FC5922EFC66EA3", true},
        {"D69C3509BB99E412E68B0FE8544E72837DFA30746D8BE2AA65975F29D22DC7B9",
         "4DF3C3F68FCC83B27E9D42C90431A72499F17875C81A599B566C9889B9696703",
         "00000000000000000000003B78CE563F89A0ED9414F5AA28AD0D96D6795F9C6376AFB1548AF603B3EB45C9F8207DEE1060CB71C04E80F593060B07D28308D7F4", true},
        {"EEFDEA4CDB677750A420FEE807EACF21EB9898AE79B9768766E4FAA04A2D4A34", M1,
         "6CFF5C3BA86C69EA4B7376F31A9BCB4F74C1976089B2D9963DA2E5543E17776969E89B4C5564D00349106B8497785DD7D1D713A8AE82B32FA79D5F7FC407D39B", false},
        {P1, M1, "FFF97BD5755EEEA420453A14355235D382F6472F8568A18B2F057A14602975563CC27944640AC607CD107AE10923D9EF7A73C643E166BE5EBEAFA34B1AC553E2", false},
        {P1, M1, "1FA62E331EDBC21C394792D2AB1100A7B432B013DF3F6FF4F99FCB33E0E1515F28890B3EDB6E7189B630448B515CE4F8622A954CFE545735AAEA5134FCCDB2BD", false},
        {P1, M1, "6CFF5C3BA86C69EA4B7376F31A9BCB4F74C1976089B2D9963DA2E5543E177769961764B3AA9B2FFCB6EF947B6887A226E8D7C93E00C5ED0C1834FF0D0C2E6DA6", false},
        {P1, M1, "0000000000000000000000000000000000000000000000000000000000000000123DDA8328AF9C23A94C1FEECFD123BA4FB73476F0D594DCB65C6425BD186051", false},
        {P1, M1, "00000000000000000000000000000000000000000000000000000000000000017615FBAF5AE28864013C099742DEADB4DBA87F11AC6754F93780D5A1837CF197", false},
        {P1, M1, "4A298DACAE57395A15D0795DDBFD1DCB564DA82B0F269BC70A74F8220429BA1D69E89B4C5564D00349106B8497785DD7D1D713A8AE82B32FA79D5F7FC407D39B", false},
        {P1, M1, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F69E89B4C5564D00349106B8497785DD7D1D713A8AE82B32FA79D5F7FC407D39B", false},
        {P1, M1, "6CFF5C3BA86C69EA4B7376F31A9BCB4F74C1976089B2D9963DA2E5543E177769FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141", false},
        {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC30", M1,
         "6CFF5C3BA86C69EA4B7376F31A9BCB4F74C1976089B2D9963DA2E5543E17776969E89B4C5564D00349106B8497785DD7D1D713A8AE82B32FA79D5F7FC407D39B", false},
    };
    int index = 0;
    for (const auto& r : rows) {
        auto pub = from_hex(r.pub), msg = from_hex(r.msg), sig = from_hex(r.sig);
        zkp::secp256k1_xonly_pubkey pk;
        // A key that does not parse counts as a rejection, and && then skips the verifier. This
        // matters for row 14, whose key is p + 1 and so out of range.
        bool ours = zkp::secp256k1_xonly_pubkey_parse(ctx, &pk, pub.data()) &&
                    zkp::secp256k1_schnorrsig_verify(ctx, sig.data(), msg.data(), &pk);
        EXPECT_EQ(ours, r.ok) << "row " << index;
        // The system library agrees, which also guards the transcription of the rows.
        ::secp256k1_xonly_pubkey bpk;
        // The system verifier takes messages of any length, so the 32 is passed explicitly.
        bool theirs = ::secp256k1_xonly_pubkey_parse(base, &bpk, pub.data()) &&
                      ::secp256k1_schnorrsig_verify(base, sig.data(), msg.data(), 32, &bpk);
        EXPECT_EQ(theirs, r.ok) << "row " << index;
        // The index only labels failures; rows count from 0.
        ++index;
    }
}

TEST_F(SchnorrTest, Bip340MatchesBaseOnRandomSignatures) {
    for (int i = 0; i < 20; ++i) {
        // aux is extra randomness for the system signer. The verifier never sees it, and the
        // signature must verify whatever it is.
        Bytes sk = random32(), msg = random32(), aux = random32();
        ::secp256k1_keypair kp;
        ASSERT_EQ(::secp256k1_keypair_create(base, &kp, sk.data()), 1);
        unsigned char sig[64];
        ASSERT_EQ(::secp256k1_schnorrsig_sign32(base, sig, msg.data(), &kp, aux.data()), 1);
        ::secp256k1_xonly_pubkey bx;
        ASSERT_EQ(::secp256k1_keypair_xonly_pub(base, &bx, nullptr, &kp), 1);
        unsigned char x[32];
        ::secp256k1_xonly_pubkey_serialize(base, x, &bx);
        // The key crosses between the libraries as its 32 serialized bytes, since the two struct
        // types need not share a layout.
        zkp::secp256k1_xonly_pubkey pk;
        ASSERT_EQ(zkp::secp256k1_xonly_pubkey_parse(ctx, &pk, x), 1);
        EXPECT_EQ(zkp::secp256k1_schnorrsig_verify(ctx, sig, msg.data(), &pk), 1);
        // Flips the lowest bit of byte i. With i from 0 to 19 the change always falls in the first
        // 32 bytes, the x coordinate of R.
        sig[i % 64] ^= 1;
        EXPECT_EQ(zkp::secp256k1_schnorrsig_verify(ctx, sig, msg.data(), &pk), 0);
    }
}

TEST_F(SchnorrTest, KernelSignaturesVerify) {
    for (int i = 0; i < 10; ++i) {
        Signed s = sign_random();
        EXPECT_EQ(batch({s}), 1);
        // The aggregate module's single verifier in the MWEB configuration.
        EXPECT_EQ(zkp::secp256k1_aggsig_verify_single(ctx, s.sig.data, s.msg.data(), nullptr, &s.pub, &s.pub, nullptr, 0), 1);
        // Deterministic with the default nonce.
        zkp::secp256k1_schnorrsig again;
        // The same key and message with no nonce function given must produce the same 64 bytes
        // again.
        ASSERT_EQ(zkp::secp256k1_schnorrsig_sign(ctx, &again, nullptr, s.msg.data(), s.key.data(), nullptr, nullptr), 1);
        EXPECT_EQ(to_hex(again.data, 64), to_hex(s.sig.data, 64));
        // Another message fails.
        Signed t = s;
        // Only the message changes; signature and key stay as they were, so both verifiers must
        // notice the mismatch in the message itself.
        t.msg[0] ^= 1;
        EXPECT_EQ(batch({t}), 0);
        EXPECT_EQ(zkp::secp256k1_aggsig_verify_single(ctx, t.sig.data, t.msg.data(), nullptr, &t.pub, &t.pub, nullptr, 0), 0);
    }
}

TEST_F(SchnorrTest, NonceFlagTellsWhetherTheFirstRWasNegated) {
    // Counts how often each flag value occurs, so that the end of the test can show both branches
    // were taken.
    int seen[2] = {0, 0};
    for (int i = 0; i < 24; ++i) {
        Bytes key = random32(), msg = random32();
        key[0] &= 0x7f;
        zkp::secp256k1_schnorrsig sig;
        // -1 is not a value the signer reports, so a flag that was never written fails the
        // comparison below.
        int flag = -1;
        ASSERT_EQ(zkp::secp256k1_schnorrsig_sign(ctx, &sig, &flag, msg.data(), key.data(), nullptr, nullptr), 1);
        // The default nonce is SHA-256(key ‖ msg); R = k·G.
        Bytes k;
        // Repeats the derivation of the nonce outside the signer, to obtain R as it was before any
        // negation.
        Sha256Hasher().Update(key.data(), 32).Update(msg.data(), 32).Finish(k.data());
        zkp::secp256k1_pubkey r;
        ASSERT_EQ(zkp::secp256k1_ec_pubkey_create(ctx, &r, k.data()), 1);
        zkp::internal::Fe y;
        // The stored public key has x in its first 32 bytes and y in the next 32, so this reads y.
        zkp::internal::fe_set_b32(y, r.data + 32);
        // The signer wants R to have a square y. If it already does, the flag is 0; if not, the
        // nonce is negated and the flag is 1.
        EXPECT_EQ(flag, zkp::internal::fe_is_square_var(y) ? 0 : 1);
        // Negation changes only y, so the signature's first half equals the x of the unadjusted R
        // in both cases.
        EXPECT_EQ(to_hex(sig.data, 32), to_hex(r.data, 32));
        seen[flag]++;
    }
    // Each flag value comes up about half the time. The chance that 24 draws miss one of them is 2
    // · 2^-24, about one in 8 million.
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
}

TEST_F(SchnorrTest, BadKeysClearTheSignature) {
    Bytes msg = random32();
    // The two keys just outside the valid range 1 to n - 1: zero and n itself.
    for (const char* k : {"0000000000000000000000000000000000000000000000000000000000000000",
                          "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141"}) {
        auto key = from_hex(k);
        zkp::secp256k1_schnorrsig sig;
        // Filling the signature with 0xaa first makes the zeros expected afterwards proof that the
        // signer cleared it.
        std::memset(sig.data, 0xaa, 64);
        EXPECT_EQ(zkp::secp256k1_schnorrsig_sign(ctx, &sig, nullptr, msg.data(), key.data(), nullptr, nullptr), 0);
        EXPECT_EQ(to_hex(sig.data, 64), std::string(128, '0'));
    }
    // A failing nonce function leaves the signature alone.
    Bytes key = random32();
    // A first byte of 1 makes the key certainly nonzero and below n, so only the nonce function
    // can cause the failure.
    key[0] = 1;
    zkp::secp256k1_schnorrsig sig;
    std::memset(sig.data, 0xaa, 64);
    // Returning 0 signals that no nonce could be made. The lambda captures nothing, so it converts
    // to the plain function pointer the signer expects.
    auto failing = [](unsigned char*, const unsigned char*, const unsigned char*, const unsigned char*, void*, unsigned) { return 0; };
    EXPECT_EQ(zkp::secp256k1_schnorrsig_sign(ctx, &sig, nullptr, msg.data(), key.data(), failing, nullptr), 0);
    // Unlike with a bad key, the output keeps its old contents, so callers have to check the
    // return value and cannot look for a zeroed signature.
    EXPECT_EQ(sig.data[0], 0xaa);
}

TEST_F(SchnorrTest, SchemesDoNotCross) {
    Signed s = sign_random();
    // A kernel signature under BIP-340 for the key's x-only form: rejected (with
    // overwhelming probability the challenges differ).
    zkp::secp256k1_xonly_pubkey x;
    // The first 32 bytes of the stored public key are its x coordinate, which is all that an
    // x-only key consists of.
    ASSERT_EQ(zkp::secp256k1_xonly_pubkey_parse(ctx, &x, s.pub.data), 1);
    EXPECT_EQ(zkp::secp256k1_schnorrsig_verify(ctx, s.sig.data, s.msg.data(), &x), 0);
    // A BIP-340 signature is rejected by the kernel batch verifier.
    ::secp256k1_keypair kp;
    ASSERT_EQ(::secp256k1_keypair_create(base, &kp, s.key.data()), 1);
    // b keeps the message and public key of s and gets its signature replaced, so the scheme is
    // the only thing that differs.
    Signed b = s;
    ASSERT_EQ(::secp256k1_schnorrsig_sign32(base, b.sig.data, b.msg.data(), &kp, nullptr), 1);
    EXPECT_EQ(batch({b}), 0);
}

TEST_F(SchnorrTest, Batches) {
    // An empty batch succeeds, so a result of 1 does not show that anything was checked.
    EXPECT_EQ(batch({}), 1);
    std::vector<Signed> v;
    for (int i = 0; i < 100; ++i) v.push_back(sign_random());
    EXPECT_EQ(batch(v), 1);
    // One bad s, one wrong key, one r that is not on the curve: each fails the batch.
    auto bad_s = v;
    // Byte 63 is the last byte of s, so this changes s by exactly 1 and leaves R alone.
    bad_s[37].sig.data[63] ^= 1;
    EXPECT_EQ(batch(bad_s), 0);
    auto bad_key = v;
    // The key of entry 0 is valid in itself; it just did not sign message 99.
    bad_key[99].pub = v[0].pub;
    EXPECT_EQ(batch(bad_key), 0);
    auto bad_r = v;
    std::memset(bad_r[5].sig.data, 0, 31);
    bad_r[5].sig.data[31] = 5;  // x = 5: x^3 + 7 is not a square
    EXPECT_EQ(batch(bad_r), 0);
    auto s_is_n = v;
    auto n = from_hex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
    // Puts n into the second half of the signature. The verifier must refuse an s that is not
    // below n, not reduce it to 0.
    std::memcpy(s_is_n[2].sig.data + 32, n.data(), 32);
    EXPECT_EQ(batch(s_is_n), 0);
    // Small scratch areas split the work; one too small for a point fails.
    zkp::secp256k1_scratch_space* small = zkp::secp256k1_scratch_space_create(ctx, 40000);
    // The same 100 valid signatures must pass when the scratch space is small and the work is done
    // in parts.
    EXPECT_EQ(batch(v, small), 1);
    zkp::secp256k1_scratch_space_destroy(ctx, small);
    zkp::secp256k1_scratch_space* tiny = zkp::secp256k1_scratch_space_create(ctx, 64);
    // The result is 0 although every signature is valid, so a failed batch can also mean too
    // little scratch memory.
    EXPECT_EQ(batch(v, tiny), 0);
    zkp::secp256k1_scratch_space_destroy(ctx, tiny);
}

TEST_F(SchnorrTest, BatchNeedsNoAllocation) {
    // The first batch builds the variable-time table; with every allocation failing it
    // still neither throws nor fails.
    std::vector<Signed> v;
    for (int i = 0; i < 20; ++i) v.push_back(sign_random());
    // The pointer arrays are built before allocations start to fail, because filling these vectors
    // allocates memory itself.
    const Refs refs(v);
    int ok;
    {
        // The block limits the failing allocations to the batch call. The result is stored and
        // checked only after the block, so that gtest can allocate freely.
        zkp_test::FailingAllocations failing;
        ok = batch(refs);
    }
    EXPECT_EQ(ok, 1);
}

TEST_F(SchnorrTest, SerializeAndParseCopyBytes) {
    unsigned char in[64], out[64];
    // Random bytes are enough: parsing accepts any 64 bytes and makes no range check on either
    // half, which is left to verification.
    zkp_test::random_bytes(in, 64);
    zkp::secp256k1_schnorrsig sig;
    ASSERT_EQ(zkp::secp256k1_schnorrsig_parse(ctx, &sig, in), 1);
    ASSERT_EQ(zkp::secp256k1_schnorrsig_serialize(ctx, out, &sig), 1);
    EXPECT_EQ(to_hex(in, 64), to_hex(out, 64));
}

TEST_F(SchnorrTest, ArgumentChecks) {
    Signed s = sign_random();
    unsigned char buf[64];
    // Zero-initialized on purpose: an x of zero trips the check that a loaded key is not empty,
    // tested below.
    zkp::secp256k1_xonly_pubkey x{};
    const zkp::secp256k1_schnorrsig* sigs[1] = {&s.sig};
    const unsigned char* msgs[1] = {s.msg.data()};
    const zkp::secp256k1_pubkey* pubs[1] = {&s.pub};
    EXPECT_DEATH(zkp::secp256k1_schnorrsig_serialize(ctx, nullptr, &s.sig), illegal("out64 != NULL"));
    EXPECT_DEATH(zkp::secp256k1_schnorrsig_serialize(ctx, buf, nullptr), illegal("sig != NULL"));
    EXPECT_DEATH(zkp::secp256k1_schnorrsig_parse(ctx, nullptr, buf), illegal("sig != NULL"));
    EXPECT_DEATH(zkp::secp256k1_schnorrsig_parse(ctx, &s.sig, nullptr), illegal("in64 != NULL"));
    EXPECT_DEATH(zkp::secp256k1_schnorrsig_sign(ctx, nullptr, nullptr, s.msg.data(), s.key.data(), nullptr, nullptr), illegal("sig != NULL"));
    EXPECT_DEATH(zkp::secp256k1_schnorrsig_sign(ctx, &s.sig, nullptr, nullptr, s.key.data(), nullptr, nullptr), illegal("msg32 != NULL"));
    EXPECT_DEATH(zkp::secp256k1_schnorrsig_sign(ctx, &s.sig, nullptr, s.msg.data(), nullptr, nullptr, nullptr), illegal("seckey != NULL"));
    EXPECT_DEATH(zkp::secp256k1_schnorrsig_verify(ctx, nullptr, s.msg.data(), &x), illegal("sig64 != NULL"));
    EXPECT_DEATH(zkp::secp256k1_schnorrsig_verify(ctx, buf, nullptr, &x), illegal("msg32 != NULL"));
    EXPECT_DEATH(zkp::secp256k1_schnorrsig_verify(ctx, buf, s.msg.data(), nullptr), illegal("pubkey != NULL"));
    // All pointers are valid here, so the call gets as far as loading the key and stops at its
    // zero x.
    EXPECT_DEATH(zkp::secp256k1_schnorrsig_verify(ctx, buf, s.msg.data(), &x), illegal("!secp256k1_fe_is_zero(&ge->x)"));
    EXPECT_DEATH(zkp::secp256k1_schnorrsig_verify_batch(ctx, nullptr, sigs, msgs, pubs, 1), illegal("scratch != NULL"));
    // The arrays have one element, so the count has to be checked before anything is read from
    // them.
    EXPECT_DEATH(zkp::secp256k1_schnorrsig_verify_batch(ctx, scratch, sigs, msgs, pubs, SIZE_MAX), illegal("n_sigs <= SIZE_MAX / 2"));
    EXPECT_DEATH(zkp::secp256k1_schnorrsig_verify_batch(ctx, scratch, nullptr, msgs, pubs, 1), illegal("sig != NULL"));
    EXPECT_DEATH(zkp::secp256k1_schnorrsig_verify_batch(ctx, scratch, sigs, nullptr, pubs, 1), illegal("msg32 != NULL"));
    EXPECT_DEATH(zkp::secp256k1_schnorrsig_verify_batch(ctx, scratch, sigs, msgs, nullptr, 1), illegal("pubkey != NULL"));
    // Each of these contexts has only one capability, so that the missing one can be shown to stop
    // the call.
    zkp::secp256k1_context* sign_only = zkp::secp256k1_context_create(zkp::CONTEXT_SIGN);
    zkp::secp256k1_context* verify_only = zkp::secp256k1_context_create(zkp::CONTEXT_VERIFY);
    EXPECT_DEATH(zkp::secp256k1_schnorrsig_sign(verify_only, &s.sig, nullptr, s.msg.data(), s.key.data(), nullptr, nullptr),
                 illegal("secp256k1_ecmult_gen_context_is_built(&ctx->ecmult_gen_ctx)"));
    // x is still the zeroed key, yet the context message is expected: the context has to be
    // checked before the key is loaded.
    EXPECT_DEATH(zkp::secp256k1_schnorrsig_verify(sign_only, buf, s.msg.data(), &x),
                 illegal("secp256k1_ecmult_context_is_built(&ctx->ecmult_ctx)"));
    EXPECT_DEATH(zkp::secp256k1_schnorrsig_verify_batch(sign_only, scratch, sigs, msgs, pubs, 1),
                 illegal("secp256k1_ecmult_context_is_built(&ctx->ecmult_ctx)"));
    // The aborting calls ended only their child processes, so both contexts still exist here and
    // must be released.
    zkp::secp256k1_context_destroy(sign_only);
    zkp::secp256k1_context_destroy(verify_only);
}
