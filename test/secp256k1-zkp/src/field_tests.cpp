// Field and scalar arithmetic against a slow, obviously correct long-division model.
#include "secp256k1-zkp/src/field.h"

#include <gtest/gtest.h>

#include "secp256k1-zkp/src/scalar.h"
#include "secp256k1-zkp/test_util.h"

using namespace zkp::internal;
using zkp_test::random32;

namespace {

using Bytes = std::array<unsigned char, 32>;

// Little-endian 32-bit words; enough room for a 512-bit product.
struct Big {
    // The zero initial value matters: from_be sets just the low eight words, and the small
    // constants in the tests set only w[0].
    uint32_t w[17] = {};
};

Big from_be(const Bytes& b) {
    Big r;
    // Word 0 takes the last four bytes, b[28] to b[31], with b[28] as its highest byte; word 7
    // takes b[0] to b[3].
    for (int i = 0; i < 8; ++i)
        r.w[i] = (uint32_t(b[31 - 4 * i - 3]) << 24) | (uint32_t(b[31 - 4 * i - 2]) << 16) |
                 (uint32_t(b[31 - 4 * i - 1]) << 8) | b[31 - 4 * i];
    return r;
}

// Writes the low eight words and drops the rest, so the value must be below 2^256. Callers reduce
// it with mod first.
Bytes to_be(const Big& a) {
    Bytes b;
    for (int i = 0; i < 8; ++i) {
        b[31 - 4 * i] = uint8_t(a.w[i]);
        b[31 - 4 * i - 1] = uint8_t(a.w[i] >> 8);
        b[31 - 4 * i - 2] = uint8_t(a.w[i] >> 16);
        b[31 - 4 * i - 3] = uint8_t(a.w[i] >> 24);
    }
    return b;
}

bool geq(const Big& a, const Big& b) {
    for (int i = 16; i >= 0; --i)
        if (a.w[i] != b.w[i]) return a.w[i] > b.w[i];
    // Equal values count as greater or equal. mod depends on this: a remainder equal to the
    // modulus must still be subtracted to give 0.
    return true;
}

// Requires a >= b; otherwise the last borrow is lost and the result wraps.
void sub(Big& a, const Big& b) {
    int64_t borrow = 0;
    for (int i = 0; i < 17; ++i) {
        // The 64-bit signed difference shows the borrow as a negative value: 0 - 1 gives -1,
        // stored as 0xFFFFFFFF with a borrow of 1 for the next word.
        int64_t t = int64_t(a.w[i]) - b.w[i] - borrow;
        borrow = t < 0;
        a.w[i] = uint32_t(t);
    }
}

Big mul_full(const Big& a, const Big& b) {
    Big r;
    uint64_t t[17] = {};
    for (int i = 0; i < 8; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < 8; ++j) {
            // This cannot overflow: (2^32-1)^2 + 2·(2^32-1) is exactly 2^64 - 1. Only the low
            // eight words of each factor are read, so both must be below 2^256.
            uint64_t v = uint64_t(a.w[i]) * b.w[j] + t[i + j] + carry;
            t[i + j] = uint32_t(v);
            carry = v >> 32;
        }
        t[i + 8] += carry;
    }
    for (int i = 0; i < 17; ++i) r.w[i] = uint32_t(t[i]);
    return r;
}

// Binary long division over the low 512 bits, from the top bit down. For 13 mod 5 the bits 1, 1,
// 0, 1 take r through 1, 3, 6 - 5 = 1 and 3.
Big mod(const Big& a, const Big& m) {
    Big r;
    for (int bit = 16 * 32 - 1; bit >= 0; --bit) {
        // The words shift from the top down, so that each takes the high bit of its lower
        // neighbour before that neighbour changes.
        for (int i = 16; i > 0; --i) r.w[i] = (r.w[i] << 1) | (r.w[i - 1] >> 31);
        r.w[0] = (r.w[0] << 1) | ((a.w[bit / 32] >> (bit % 32)) & 1);
        // One subtraction is enough: r was below m, so after doubling and adding a bit it is below
        // 2m.
        if (geq(r, m)) sub(r, m);
    }
    return r;
}

Big add_full(const Big& a, const Big& b) {
    Big r;
    uint64_t carry = 0;
    for (int i = 0; i < 17; ++i) {
        uint64_t v = uint64_t(a.w[i]) + b.w[i] + carry;
        r.w[i] = uint32_t(v);
        carry = v >> 32;
    }
    return r;
}

// The field prime, 2^256 - 2^32 - 977, built once on first use.
const Big& P() {
    static Big p = from_be([] {
        Bytes b;
        auto v = zkp_test::from_hex("fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f");
        std::copy(v.begin(), v.end(), b.begin());
        return b;
    }());
    return p;
}
// The order of the curve's group, which is the modulus for scalars.
const Big& N() {
    static Big n = from_be([] {
        Bytes b;
        auto v = zkp_test::from_hex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
        std::copy(v.begin(), v.end(), b.begin());
        return b;
    }());
    return n;
}

std::vector<Bytes> inputs() {
    auto v = zkp_test::edge_values();
    // Random values practically never fall close to a modulus, so the edge values have to cover
    // the borders.
    for (int i = 0; i < 200; ++i) v.push_back(random32());
    return v;
}

Bytes fe_bytes(const Fe& a) {
    Bytes b;
    fe_get_b32(b.data(), a);
    return b;
}
Bytes sc_bytes(const Scalar& a) {
    Bytes b;
    sc_get_b32(b.data(), a);
    return b;
}

}  // namespace

TEST(FieldTest, ReadReportsValuesNotBelowP) {
    for (const auto& b : inputs()) {
        Fe f;
        bool ok = fe_set_b32(f, b.data());
        EXPECT_EQ(ok, !geq(from_be(b), P()));
        // The value is stored reduced even when the read reports false; p itself gives false and
        // 0.
        EXPECT_EQ(fe_bytes(f), to_be(mod(from_be(b), P())));
    }
}

TEST(FieldTest, OperationsMatchModel) {
    auto in = inputs();
    for (size_t i = 0; i < in.size(); ++i) {
        const Bytes& x = in[i];
        // A fixed stride pairs each input with another position in the list: input 0 meets input
        // 3, input 1 meets input 10.
        const Bytes& y = in[(i * 7 + 3) % in.size()];
        Fe a, b, r;
        fe_set_b32(a, x.data());
        fe_set_b32(b, y.data());
        Big A = mod(from_be(x), P()), B = mod(from_be(y), P());
        fe_mul(r, a, b);
        EXPECT_EQ(fe_bytes(r), to_be(mod(mul_full(A, B), P())));
        fe_sqr(r, a);
        EXPECT_EQ(fe_bytes(r), to_be(mod(mul_full(A, A), P())));
        fe_add(r, a, b);
        EXPECT_EQ(fe_bytes(r), to_be(mod(add_full(A, B), P())));
        fe_sub(r, a, b);
        // p is added before B is taken away, so that sub does not go below zero: 2 - 5 becomes p -
        // 3. When A >= B the extra p disappears in mod.
        Big d = add_full(A, P());
        sub(d, B);
        EXPECT_EQ(fe_bytes(r), to_be(mod(d, P())));
        fe_mul_int(r, a, 21);
        Big k;
        k.w[0] = 21;
        EXPECT_EQ(fe_bytes(r), to_be(mod(mul_full(A, k), P())));
        fe_neg(r, a);
        fe_add(r, r, a);
        EXPECT_TRUE(fe_is_zero(r));
    }
}

TEST(FieldTest, InverseAndSquareRoot) {
    Fe one;
    fe_set_int(one, 1);
    int squares = 0, total = 0;
    for (const auto& x : inputs()) {
        Fe a, inv, t;
        fe_set_b32(a, x.data());
        fe_inv(inv, a);
        if (fe_is_zero(a)) {
            // Zero has no inverse, and fe_inv gives 0 for it. Skipping the rest also keeps zero
            // out of the count of squares.
            EXPECT_TRUE(fe_is_zero(inv));
            continue;
        }
        fe_mul(t, a, inv);
        EXPECT_TRUE(fe_equal(t, one));
        Fe r, r2;
        bool sq = fe_sqrt(r, a);
        fe_sqr(r2, r);
        // Holds in both directions: a reported root must square to a, and when none is reported r
        // must not square to a.
        EXPECT_EQ(sq, fe_equal(r2, a));
        // The root found is itself a square.
        if (sq) {
            EXPECT_TRUE(fe_is_square_var(r));
        }
        // Exactly one of a and -a is a square (p = 3 mod 4).
        Fe na;
        fe_neg(na, a);
        EXPECT_NE(fe_is_square_var(a), fe_is_square_var(na));
        squares += sq;
        ++total;
    }
    // Half of all nonzero field elements are squares. The limits of a quarter and three quarters
    // leave ample room for chance.
    EXPECT_GT(squares, total / 4);
    EXPECT_LT(squares, total * 3 / 4);
}

TEST(FieldTest, BatchInverse) {
    std::vector<Fe> a(37), r(37);
    for (auto& f : a) {
        auto b = random32();
        // A leading byte of 1 keeps the value nonzero and below p, so this test puts no zero into
        // the batch.
        b[0] = 1;
        fe_set_b32(f, b.data());
    }
    fe_inv_all_var(r.data(), a.data(), a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        Fe e;
        fe_inv(e, a[i]);
        EXPECT_TRUE(fe_equal(e, r[i]));
    }
}

TEST(ScalarTest, ReadReportsOverflow) {
    for (const auto& b : inputs()) {
        Scalar s;
        // Left without a value on purpose of the check below: sc_set_b32 must write it for values
        // in range as well as for overflowing ones.
        int overflow;
        sc_set_b32(s, b.data(), &overflow);
        EXPECT_EQ(overflow != 0, geq(from_be(b), N()));
        EXPECT_EQ(sc_bytes(s), to_be(mod(from_be(b), N())));
    }
}

TEST(ScalarTest, OperationsMatchModel) {
    auto in = inputs();
    for (size_t i = 0; i < in.size(); ++i) {
        const Bytes& x = in[i];
        const Bytes& y = in[(i * 5 + 1) % in.size()];
        Scalar a, b, r;
        sc_set_b32(a, x.data(), nullptr);
        sc_set_b32(b, y.data(), nullptr);
        Big A = mod(from_be(x), N()), B = mod(from_be(y), N());
        sc_mul(r, a, b);
        EXPECT_EQ(sc_bytes(r), to_be(mod(mul_full(A, B), N())));
        sc_add(r, a, b);
        EXPECT_EQ(sc_bytes(r), to_be(mod(add_full(A, B), N())));
        sc_negate(r, a);
        // For A = 0 the model gives n, which mod turns back into 0.
        Big nA = N();
        sub(nA, A);
        EXPECT_EQ(sc_bytes(r), to_be(mod(nA, N())));
        Scalar c = a;
        sc_cond_negate(c, true);
        EXPECT_TRUE(sc_equal(c, r));
        // c already holds -a, and a false condition must leave it that way.
        sc_cond_negate(c, false);
        EXPECT_TRUE(sc_equal(c, r));
        Scalar inv, t;
        sc_inverse(inv, a);
        sc_mul(t, inv, a);
        if (sc_is_zero(a)) {
            EXPECT_TRUE(sc_is_zero(inv));
        } else {
            EXPECT_TRUE(sc_is_one(t));
        }
    }
}

TEST(ScalarTest, SetFromIntegerAndBits) {
    Scalar s;
    sc_set_int(s, 0xFFFFFFFFFFFFFFFFULL);
    Bytes b = sc_bytes(s);
    EXPECT_EQ(zkp_test::to_hex(b), "000000000000000000000000000000000000000000000000ffffffffffffffff");
    auto v = random32();
    sc_set_b32(s, v.data(), nullptr);
    Big ref = mod(from_be(v), N());
    for (unsigned off = 0; off + 4 <= 256; off += 4) {
        // Offsets are multiples of 4, so the four bits stay within one 32-bit word: offset 36 is
        // word 1, shifted by 4.
        uint32_t nib = (ref.w[off / 32] >> (off % 32)) & 15;
        EXPECT_EQ(sc_get_bits(s, off, 4), nib);
    }
}

TEST(ScalarTest, LambdaSplitIsShortAndExact) {
    // k = k1 + k2·lambda with |k1|, |k2| below 2^129 as signed values.
    static const Scalar lambda = {{0xDF02967C1B23BD72ULL, 0x122E22EA20816678ULL, 0xA5261C028812645AULL,
                                   0x5363AD4CC05C30E0ULL}};
    auto in = inputs();
    for (const auto& b : in) {
        Scalar k, k1, k2, t;
        sc_set_b32(k, b.data(), nullptr);
        sc_split_lambda(k1, k2, k);
        sc_mul(t, k2, lambda);
        sc_add(t, t, k1);
        EXPECT_TRUE(sc_equal(t, k));
        for (Scalar x : {k1, k2}) {
            // A negative half is stored as n minus its size, which counts as high. Negating it
            // gives the size: n - 5 becomes 5.
            sc_cond_negate(x, sc_is_high(x));
            // With the top limb 0 and the next at most 1, the value has at most 128 + 1 bits,
            // which is the bound of 2^129.
            EXPECT_EQ(x.d[3], 0u);
            EXPECT_LE(x.d[2], 1u);
        }
    }
}

TEST(FieldTest, UnreducedRepresentationsChainCorrectly) {
    // Values between p and 2^256 stand for their remainder; long chains of operations
    // on such values stay equal to the model.
    Fe raw = {{0xFFFFFFFEFFFFFC34ULL, ~0ULL, ~0ULL, ~0ULL}};  // p + 5
    Fe five;
    fe_set_int(five, 5);
    EXPECT_TRUE(fe_equal(raw, five));
    // The stored low limb is even, but the value stands for 5. Parity must come from the remainder
    // and not from the raw limbs.
    EXPECT_TRUE(fe_is_odd(raw));
    Fe z = {{0xFFFFFFFEFFFFFC2FULL, ~0ULL, ~0ULL, ~0ULL}};  // p
    EXPECT_TRUE(fe_is_zero(z));
    Fe r;
    fe_sub(r, five, raw);
    EXPECT_TRUE(fe_is_zero(r));
    fe_add(r, raw, raw);
    Fe ten;
    fe_set_int(ten, 10);
    EXPECT_TRUE(fe_equal(r, ten));
    fe_mul(r, raw, raw);
    Fe t25;
    fe_set_int(t25, 25);
    EXPECT_TRUE(fe_equal(r, t25));
    fe_sqr(r, raw);
    EXPECT_TRUE(fe_equal(r, t25));
    fe_neg(r, raw);
    fe_add(r, r, five);
    EXPECT_TRUE(fe_is_zero(r));
    fe_mul_int(r, raw, 3);
    Fe t15;
    fe_set_int(t15, 15);
    EXPECT_TRUE(fe_equal(r, t15));
    unsigned char out[32];
    fe_get_b32(out, raw);
    EXPECT_EQ(zkp_test::to_hex(out, 32), "0000000000000000000000000000000000000000000000000000000000000005");
    // The largest representation, 2^256 - 1 = p + 2^32 + 976.
    Fe top = {{~0ULL, ~0ULL, ~0ULL, ~0ULL}};
    fe_add(r, top, top);
    Fe expect;
    fe_set_int(expect, 2 * (0x100000000ULL + 976));
    EXPECT_TRUE(fe_equal(r, expect));
    // Subtracting a representation above p from a small value needs two corrections.
    Fe small;
    fe_set_int(small, 3);
    // The true difference is 3 - (2^256 - 1), so a single added p would still leave it negative.
    fe_sub(r, small, top);
    fe_add(r, r, top);
    EXPECT_TRUE(fe_equal(r, small));
    fe_sub(r, five, raw);
    EXPECT_TRUE(fe_is_zero(r));

    Fe a = raw, b;
    Big A = mod(from_be(fe_bytes(a)), P()), B;
    auto v = random32();
    fe_set_b32(b, v.data());
    B = mod(from_be(v), P());
    for (int i = 0; i < 2000; ++i) {
        // Cases 0 to 2 change a and cases 3 to 5 change b, each together with its model value.
        // Neither element is reloaded from bytes, so whatever representation one step leaves is
        // the input of the next.
        switch (zkp_test::rng()() % 6) {
        case 0: fe_add(a, a, b); A = mod(add_full(A, B), P()); break;
        case 1: { fe_sub(a, a, b); Big d = add_full(A, P()); sub(d, B); A = mod(d, P()); break; }
        case 2: fe_mul(a, a, b); A = mod(mul_full(A, B), P()); break;
        case 3: fe_sqr(b, b); B = mod(mul_full(B, B), P()); break;
        case 4: { fe_neg(b, b); Big d = P(); sub(d, B); B = mod(d, P()); break; }
        case 5: { fe_mul_int(b, b, 21); Big k; k.w[0] = 21; B = mod(mul_full(B, k), P()); break; }
        }
        // Stops at the first difference, since later steps would only carry the same error on; i
        // tells which step it was.
        ASSERT_EQ(fe_bytes(a), to_be(A)) << i;
        ASSERT_EQ(fe_bytes(b), to_be(B)) << i;
    }
}
