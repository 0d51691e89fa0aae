// Multiplications and the multi-scalar multiplication against independent computations.
#include "secp256k1-zkp/src/ecmult.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#include "secp256k1-zkp/src/scratch.h"
#include "secp256k1-zkp/test_util.h"
#include "secp256k1_zkp.h"

using namespace zkp::internal;

// Allocation failures on demand, for the tests of out-of-memory paths. Every form of
// operator new and delete is replaced, so that they pair up whatever else is linked in
// (the sanitizers bring their own).
bool& zkp_test::fail_allocations() {
    // The flag is per thread, so making allocations fail in one thread leaves the others working.
    // Its constant initial value needs no run-time set-up, which matters because operator new
    // itself reads it.
    static thread_local bool fail = false;
    return fail;
}

namespace {
void* allocate(std::size_t n, std::size_t align) noexcept {
    // Failure is reported as null here. The nothrow forms of operator new hand that null on, and
    // the throwing forms turn it into std::bad_alloc in allocate_or_throw.
    if (zkp_test::fail_allocations()) return nullptr;
    // The forms without an alignment argument pass 0 and so end up here. A request for zero bytes
    // asks for one, because malloc(0) may return null and that would be read as a failure.
    if (align <= alignof(std::max_align_t)) return std::malloc(n ? n : 1);
    // The size is rounded up to a multiple of the alignment, as aligned_alloc may demand: 70 bytes
    // at alignment 64 become (70 + 63) / 64 * 64 = 128. Zero bytes would round to 0, so one whole
    // alignment unit is added instead.
    return std::aligned_alloc(align, (n + align - 1) / align * align + (n ? 0 : align));
}
void* allocate_or_throw(std::size_t n, std::size_t align) {
    if (void* p = allocate(n, align)) return p;
    throw std::bad_alloc();
}
// Out of line, so that the compiler does not pair an inlined free with a new.
[[gnu::noinline]] void release(void* p) noexcept { std::free(p); }
}  // namespace

void* operator new(std::size_t n) { return allocate_or_throw(n, 0); }
void* operator new[](std::size_t n) { return allocate_or_throw(n, 0); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate_or_throw(n, static_cast<size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate_or_throw(n, static_cast<size_t>(a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, static_cast<size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, static_cast<size_t>(a));
}
// Memory from both malloc and aligned_alloc goes back through std::free, so the delete forms can
// ignore the size and alignment they are given.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

namespace {

// The overflow flag is not asked for: a draw at or above the group order is reduced and is still a
// usable scalar.
Scalar random_scalar() {
    auto b = zkp_test::random32();
    Scalar s;
    sc_set_b32(s, b.data(), nullptr);
    return s;
}

Ge to_affine(const Gej& a) {
    Ge r;
    ge_set_gej_var(r, a);
    return r;
}

Ge to_affine(const Gep& a) {
    Ge r;
    ge_set_gep(r, a);
    return r;
}

bool same(const Ge& a, const Ge& b) {
    // Infinity is settled before the coordinates are compared, since x and y carry no meaning for
    // that point. Two infinities are equal, and one infinity differs from each finite point.
    if (a.infinity || b.infinity) return a.infinity == b.infinity;
    return fe_equal(a.x, b.x) && fe_equal(a.y, b.y);
}

// The reference for expected values: most tests work out the discrete log of the right answer and
// compare their result with gen of that log.
Ge gen(const Scalar& k) {
    Gep r;
    ecmult_gen_plain(r, k);
    return to_affine(r);
}

// Points i·G for i = 1..n (cheap to make, and their discrete logs are known).
struct Multiples {
    std::vector<Ge> pts;
    // pts[i] holds (i+1)·G, so pts[0] is G itself. The first addition starts from infinity and the
    // second adds G to G, so the loop relies on gej_add_ge_var handling both of these cases.
    explicit Multiples(size_t n) {
        Gej acc;
        gej_set_infinity(acc);
        for (size_t i = 0; i < n; ++i) {
            gej_add_ge_var(acc, acc, GE_G);
            pts.push_back(to_affine(acc));
        }
    }
};

// Feeds one multiplication through callback. The vectors are borrowed and must outlive the call,
// and each run needs a fresh object because next and in_order keep their state.
struct CallbackData {
    const std::vector<Scalar>* sc;
    const std::vector<Ge>* pts;
    size_t next = 0;  // the index expected next
    bool in_order = true;
    // No index used in these tests reaches SIZE_MAX, so by default the callback does not fail.
    size_t fail_at = SIZE_MAX;
};

int callback(Scalar* sc, Ge* pt, size_t idx, void* data) {
    auto* d = static_cast<CallbackData*>(data);
    // A skipped or repeated index clears in_order for good. Indexes 0, 1, 3 would leave next at 4
    // but in_order false, so the tests check both: together they show that each index was asked
    // for once and in order.
    if (idx != d->next) d->in_order = false;
    d->next = idx + 1;
    // On failure neither output is written, so the caller must not use the scalar or the point
    // after a 0.
    if (idx == d->fail_at) return 0;
    *sc = (*d->sc)[idx];
    *pt = (*d->pts)[idx];
    return 1;
}

// Σ s_i·(i+1) + g, so that the expected sum is one fixed-base multiplication.
Scalar expected_log(const std::vector<Scalar>& sc, const Scalar* g) {
    Scalar acc;
    sc_clear(acc);
    for (size_t i = 0; i < sc.size(); ++i) {
        Scalar k, t;
        // Term i belongs to the point (i+1)·G, hence the weight i + 1. With scalars 5 and 7 and g
        // = 2 the log is 5·1 + 7·2 + 2 = 21. This holds only for points taken in order from
        // Multiples.
        sc_set_int(k, i + 1);
        sc_mul(t, sc[i], k);
        sc_add(acc, acc, t);
    }
    if (g) sc_add(acc, acc, *g);
    return acc;
}

}  // namespace

TEST(EcmultTest, ConstantTimeAndVariableTimeAgree) {
    std::vector<Scalar> ks = {random_scalar(), random_scalar()};
    Scalar k;
    sc_set_int(k, 0);
    ks.push_back(k);
    sc_set_int(k, 1);
    ks.push_back(k);
    sc_negate(k, k);  // n - 1
    ks.push_back(k);
    Ge p = gen(random_scalar());
    Gej pj;
    gej_set_ge(pj, p);
    Scalar zero;
    sc_clear(zero);
    for (const Scalar& s : ks) {
        Gep c;
        ecmult_const(c, p, s);
        Gej v;
        // ecmult_var computes s·pj plus its last argument times G. The zero removes the G term
        // here; further down, infinity with a zero scalar leaves nothing but the G term.
        ecmult_var(v, pj, s, zero);
        EXPECT_TRUE(same(to_affine(c), to_affine(v)));
        // s·G three ways.
        Gej g;
        Gej inf;
        gej_set_infinity(inf);
        ecmult_var(g, inf, zero, s);
        Gep gc;
        ecmult_const(gc, GE_G, s);
        EXPECT_TRUE(same(gen(s), to_affine(g)));
        EXPECT_TRUE(same(gen(s), to_affine(gc)));
    }
    // Infinity times anything is infinity.
    Ge inf;
    ge_set_infinity(inf);
    Gep c;
    ecmult_const(c, inf, ks[0]);
    EXPECT_TRUE(to_affine(c).infinity);
}

TEST(EcmultTest, BlindedFixedBaseMatchesPlain) {
    Scalar b = random_scalar(), k = random_scalar();
    Gep bp;
    ecmult_gen_plain(bp, b);
    Gep r;
    // b and bp belong together: bp must be b·G. The blinding has to cancel completely, so the
    // result is k·G whichever b was drawn.
    ecmult_gen(r, k, b, bp);
    EXPECT_TRUE(same(to_affine(r), gen(k)));
}

TEST(EcmultTest, MultiScalarSumsAllSizes) {
    zkp::secp256k1_scratch_space* scratch = zkp::secp256k1_scratch_space_create(nullptr, size_t{64} << 20);
    Multiples m(1000);
    // Size 0 checks the empty sum, which is g·G with g and infinity without it. The values next to
    // 64 and 160 test both sides of those sizes, and no size may exceed the 1000 points in m.
    for (size_t n : {0, 1, 2, 3, 63, 64, 65, 159, 160, 161, 1000}) {
        std::vector<Scalar> sc;
        for (size_t i = 0; i < n; ++i) sc.push_back(random_scalar());
        if (n > 2) sc_clear(sc[1]);  // zero terms are skipped correctly
        Scalar g = random_scalar();
        for (bool with_g : {false, true}) {
            for (bool with_scratch : {true, false}) {
                if (!with_scratch && n > 161) continue;
                // Built anew for each run, because the order check starts from index 0.
                CallbackData d{&sc, &m.pts};
                Gej r;
                ASSERT_EQ(ecmult_multi_var(with_scratch ? scratch : nullptr, r, with_g ? &g : nullptr, callback, &d, n), 1);
                EXPECT_TRUE(d.in_order);
                EXPECT_EQ(d.next, n);
                EXPECT_TRUE(same(to_affine(r), gen(expected_log(sc, with_g ? &g : nullptr)))) << n;
            }
        }
    }
    zkp::secp256k1_scratch_space_destroy(nullptr, scratch);
}

TEST(EcmultTest, MultiScalarResultAtInfinity) {
    // s·P + (-s)·P = O.
    Multiples m(2);
    std::vector<Ge> pts = {m.pts[0], m.pts[0]};
    Scalar s = random_scalar(), ns;
    sc_negate(ns, s);
    std::vector<Scalar> sc = {s, ns};
    zkp::secp256k1_scratch_space* scratch = zkp::secp256k1_scratch_space_create(nullptr, 1 << 20);
    CallbackData d{&sc, &pts};
    Gej r;
    ASSERT_EQ(ecmult_multi_var(scratch, r, nullptr, callback, &d, 2), 1);
    // The flag is read straight from the result, before any conversion to affine form.
    EXPECT_TRUE(r.infinity);
    zkp::secp256k1_scratch_space_destroy(nullptr, scratch);
}

TEST(EcmultTest, SmallScratchSplitsBatchesInOrder) {
    Multiples m(600);
    std::vector<Scalar> sc;
    for (int i = 0; i < 600; ++i) sc.push_back(random_scalar());
    Scalar g = random_scalar();
    // Budgets that force several Strauss batches, or several Pippenger batches.
    for (size_t budget : {strauss_scratch_size(7), strauss_scratch_size(100), pippenger_scratch_size(250, pippenger_best_window(250))}) {
        // Each budget is what a batch of 7, 100 or 250 points asks for, well below the 600 terms
        // of the sum.
        zkp::secp256k1_scratch_space* scratch = zkp::secp256k1_scratch_space_create(nullptr, budget);
        CallbackData d{&sc, &m.pts};
        Gej r;
        // The term g·G must enter the total once, not once per batch; a second copy would shift
        // the result by g·G and fail the comparison below.
        ASSERT_EQ(ecmult_multi_var(scratch, r, &g, callback, &d, sc.size()), 1);
        // Indexes have to run on across batch borders: if one batch ends at index 6, the next must
        // begin at 7 and not at 0.
        EXPECT_TRUE(d.in_order);
        EXPECT_EQ(d.next, sc.size());
        EXPECT_TRUE(same(to_affine(r), gen(expected_log(sc, &g))));
        zkp::secp256k1_scratch_space_destroy(nullptr, scratch);
    }
}

TEST(EcmultTest, FailuresReturnZero) {
    Multiples m(10);
    // Ten copies of one scalar are enough, because this test looks at return values and not at
    // sums.
    std::vector<Scalar> sc(10, random_scalar());
    // Too small for even one point.
    zkp::secp256k1_scratch_space* tiny = zkp::secp256k1_scratch_space_create(nullptr, 100);
    CallbackData d{&sc, &m.pts};
    Gej r;
    EXPECT_EQ(ecmult_multi_var(tiny, r, nullptr, callback, &d, 10), 0);
    zkp::secp256k1_scratch_space_destroy(nullptr, tiny);
    // A failing callback fails the whole sum, with and without scratch.
    zkp::secp256k1_scratch_space* scratch = zkp::secp256k1_scratch_space_create(nullptr, 1 << 20);
    for (auto* s : {scratch, static_cast<zkp::secp256k1_scratch_space*>(nullptr)}) {
        CallbackData f{&sc, &m.pts};
        // Indexes 0 to 3 succeed and index 4 fails, so the sum is abandoned after some terms have
        // already been read.
        f.fail_at = 4;
        EXPECT_EQ(ecmult_multi_var(s, r, nullptr, callback, &f, 10), 0);
    }
    // The scratch area is whole again afterwards.
    EXPECT_EQ(scratch->nframes, 0u);
    zkp::secp256k1_scratch_space_destroy(nullptr, scratch);
}

TEST(EcmultTest, RepeatedPointsInBuckets) {
    // 300 copies of G and -G: buckets see equal and opposite points.
    std::vector<Ge> pts;
    std::vector<Scalar> sc;
    Scalar total;
    sc_clear(total);
    for (int i = 0; i < 300; ++i) {
        Ge g = GE_G;
        if (i % 3 == 0) ge_neg(g, g);
        pts.push_back(g);
        Scalar s;
        // The scalars cycle through 1 to 5, so many terms share the same scalar and meet with
        // equal or opposite points.
        sc_set_int(s, (i % 5) + 1);
        sc.push_back(s);
        Scalar signed_s = s;
        // s·(-G) equals (-s)·G, so the scalar is negated in the expected total wherever the point
        // was. Each run of 15 terms has scalars adding up to 45, of which 15 belong to -G, leaving
        // 30 - 15 = 15; twenty such runs make the total 300.
        sc_cond_negate(signed_s, i % 3 == 0);
        sc_add(total, total, signed_s);
    }
    zkp::secp256k1_scratch_space* scratch = zkp::secp256k1_scratch_space_create(nullptr, 1 << 22);
    CallbackData d{&sc, &pts};
    Gej r;
    ASSERT_EQ(ecmult_multi_var(scratch, r, nullptr, callback, &d, pts.size()), 1);
    EXPECT_TRUE(same(to_affine(r), gen(total)));
    zkp::secp256k1_scratch_space_destroy(nullptr, scratch);
}

TEST(EcmultTest, FixedPointsSumWithOtherTerms) {
    // The fixed list is 1·G .. 40·G; the ranges take 10·G..19·G and 30·G..37·G, and the
    // other terms are (i+1)·G again, so the expected sum is one fixed-base product.
    Multiples m(300);
    std::vector<Ge> fixed_pts(m.pts.begin(), m.pts.begin() + 40);
    FixedPoints* fixed = fixed_points_create(fixed_pts.data(), fixed_pts.size());
    ASSERT_NE(fixed, nullptr);
    // Each range is a start index and a count. Index 10 holds 11·G, so the first range covers 11·G
    // to 20·G and the second 31·G to 38·G.
    const FixedRange ranges[2] = {{10, 10}, {30, 8}};
    zkp::secp256k1_scratch_space* scratch = zkp::secp256k1_scratch_space_create(nullptr, size_t{64} << 20);
    for (size_t n_other : {0, 1, 5, 63, 64, 200}) {
        // The two ranges supply 10 + 8 = 18 terms, which come first in the callback's numbering;
        // the other terms follow from index 18.
        const size_t n = 18 + n_other;
        std::vector<Scalar> sc;
        std::vector<Ge> pts;
        Scalar log;
        sc_clear(log);
        for (size_t k = 0; k < n; ++k) {
            Scalar s = random_scalar();
            // Indexes 3 and 4 lie among the fixed terms, 20 and 21 among the others, so both kinds
            // meet a zero and a unit scalar once n_other is large enough.
            if (k == 3 || k == 20) sc_clear(s);    // zero terms
            if (k == 4 || k == 21) sc_set_int(s, 1);  // unit terms
            sc.push_back(s);
            // The multiple of G behind term k: k = 0 gives 11, k = 10 gives 31, and k = 18 starts
            // the other terms again at 1. It must follow the ranges above, or the expected log no
            // longer fits.
            size_t mult = k < 10 ? 11 + k : k < 18 ? 31 + (k - 10) : k - 17;
            // Fixed terms get a default Ge from the callback. The sum can match only if their
            // points are taken from the fixed list and the callback supplies just the scalar.
            pts.push_back(k < 18 ? Ge{} : m.pts[mult - 1]);
            Scalar km, t;
            sc_set_int(km, mult);
            sc_mul(t, s, km);
            sc_add(log, log, t);
        }
        Scalar g = random_scalar();
        for (bool with_g : {false, true}) {
            CallbackData d{&sc, &pts};
            Gej r;
            ASSERT_EQ(ecmult_multi_fixed_var(scratch, r, with_g ? &g : nullptr, fixed, ranges, 2, callback, &d, n), 1);
            EXPECT_TRUE(d.in_order);
            EXPECT_EQ(d.next, n);
            Scalar expect = log;
            if (with_g) sc_add(expect, expect, g);
            EXPECT_TRUE(same(to_affine(r), gen(expect))) << n_other << " " << with_g;
        }
        EXPECT_EQ(scratch->nframes, 0u);
    }
    // Failures: a failing callback among the fixed or the other terms, a range outside the
    // list, and a scratch area too small.
    std::vector<Scalar> sc(30, random_scalar());
    std::vector<Ge> pts(30, GE_G);
    Gej r;
    // Of the 30 terms, index 5 is a fixed one and index 25 is one of the 12 others.
    for (size_t fail_at : {size_t{5}, size_t{25}}) {
        CallbackData d{&sc, &pts};
        d.fail_at = fail_at;
        EXPECT_EQ(ecmult_multi_fixed_var(scratch, r, nullptr, fixed, ranges, 2, callback, &d, 30), 0);
    }
    // Indexes 35 to 40 are asked for, but the list of 40 points ends at index 39, so the range
    // runs over by one.
    const FixedRange outside[1] = {{35, 6}};
    CallbackData d{&sc, &pts};
    EXPECT_EQ(ecmult_multi_fixed_var(scratch, r, nullptr, fixed, outside, 1, callback, &d, 30), 0);
    zkp::secp256k1_scratch_space* tiny = zkp::secp256k1_scratch_space_create(nullptr, 1000);
    CallbackData t{&sc, &pts};
    EXPECT_EQ(ecmult_multi_fixed_var(tiny, r, nullptr, fixed, ranges, 2, callback, &t, 30), 0);
    // A call that fails for lack of space must also give back each frame it opened.
    EXPECT_EQ(tiny->nframes, 0u);
    zkp::secp256k1_scratch_space_destroy(nullptr, tiny);
    zkp::secp256k1_scratch_space_destroy(nullptr, scratch);
    fixed_points_destroy(fixed);
}

TEST(EcmultTest, MultiplicationsNeedNoAllocation) {
    // The static tables are built on first use; with every allocation failing, that first
    // use still neither throws nor fails.
    zkp::secp256k1_scratch_space* scratch = zkp::secp256k1_scratch_space_create(nullptr, 1 << 22);
    // Everything that needs the heap is prepared before the failing block. None of this set-up
    // multiplies a point; keep gen out of it, or the tables would already exist when the block
    // starts.
    Multiples m(100);
    std::vector<Scalar> sc;
    for (int i = 0; i < 100; ++i) sc.push_back(random_scalar());
    Scalar g = random_scalar(), k = random_scalar(), zero;
    sc_clear(zero);
    Gej r, v, inf;
    Gep c;
    gej_set_infinity(inf);
    // The result is kept in a plain int and checked after the block, because the test macros may
    // allocate.
    int ok;
    {
        zkp_test::FailingAllocations failing;
        CallbackData d{&sc, &m.pts};
        ok = ecmult_multi_var(scratch, r, &g, callback, &d, sc.size());
        ecmult_var(v, inf, zero, k);
        ecmult_gen_plain(c, k);
    }
    EXPECT_EQ(ok, 1);
    EXPECT_TRUE(same(to_affine(r), gen(expected_log(sc, &g))));
    EXPECT_TRUE(same(to_affine(v), gen(k)));
    EXPECT_TRUE(same(to_affine(c), gen(k)));
    zkp::secp256k1_scratch_space_destroy(nullptr, scratch);
}
