#include "secp256k1-zkp/src/ecmult.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <new>

#include "secp256k1-zkp/src/scratch.h"

namespace zkp::internal {

// beta: (x, y) -> (beta·x, y) multiplies a point by lambda.
constexpr Fe FE_BETA = fe_const(0x7AE96A2B657C0710ULL, 0x6E64479EAC3434E9ULL, 0x9CF0497512F58995ULL, 0xC1396C28719501EEULL);

namespace {
void memclear_scalar(Scalar& s) {
    volatile uint64_t* v = s.d;
    for (int i = 0; i < 4; ++i) v[i] = 0;
}
}  // namespace

void fe_inv_all_var(Fe* r, const Fe* a, size_t n) {
    if (n == 0) return;
    r[0] = a[0];
    for (size_t i = 1; i < n; ++i) fe_mul(r[i], r[i - 1], a[i]);
    Fe inv;
    fe_inv_var(inv, r[n - 1]);
    for (size_t i = n - 1; i > 0; --i) {
        fe_mul(r[i], r[i - 1], inv);
        fe_mul(inv, inv, a[i]);
    }
    r[0] = inv;
}

namespace {

// The static tables live in zero-initialized static storage and are filled once, the
// first time they are needed, in chunks small enough for the stack: building them
// allocates nothing and so cannot fail or throw (the callers are C-style functions).

// Hands put(k, affine) each of count Jacobian points, with one inversion for all; zs
// and zi are count entries of workspace.
template <typename Put>
void to_affine_each(const Gej* in, size_t count, Fe* zs, Fe* zi, Put&& put) {
    for (size_t k = 0; k < count; ++k) zs[k] = in[k].z;
    fe_inv_all_var(zi, zs, count);
    for (size_t k = 0; k < count; ++k) {
        Ge a;
        ge_set_gej_zinv(a, in[k], zi[k]);
        put(k, a);
    }
}

// Converts count Jacobian points to affine, with one inversion per 64.
void jacobian_to_affine(Ge* out, const Gej* in, size_t count) {
    constexpr size_t MAX = 64;
    // Zeroed: under the sanitizers GCC 12 cannot tell that to_affine_each sets zs before
    // it reads it.
    Fe zs[MAX] = {}, zi[MAX];
    for (size_t start = 0; start < count; start += MAX) {
        to_affine_each(in + start, std::min(MAX, count - start), zs, zi,
                       [out, start](size_t k, const Ge& a) { out[start + k] = a; });
    }
}

// --- Fixed-base table: entry [i][j] = j·16^i·G for j = 1..15 (slot 0 holds G). ---

struct GenTable {
    Ge t[64][16];
};

GenTable g_gen_table;

bool build_gen_table() {
    Gej base;
    gej_set_ge(base, GE_G);
    for (int i = 0; i < 64; ++i) {
        Gej row[15];
        Gej acc = base;
        for (int j = 1; j < 16; ++j) {
            row[j - 1] = acc;
            gej_add_var(acc, acc, base);
        }
        // acc is now 16·base.
        base = acc;
        ge_set_xy(g_gen_table.t[i][0], GE_G.x, GE_G.y);
        jacobian_to_affine(&g_gen_table.t[i][1], row, 15);
    }
    return true;
}

const GenTable& gen_table() {
    static const bool built = build_gen_table();
    (void)built;
    return g_gen_table;
}

// --- Odd multiples of G for the variable-time paths. ---

constexpr int WINDOW_G = 15;
constexpr size_t TABLE_G_SIZE = size_t{1} << (WINDOW_G - 2);
constexpr int WINDOW_A = 5;
constexpr size_t TABLE_A_SIZE = size_t{1} << (WINDOW_A - 2);
constexpr int WNAF_BITS = 258;


// Fills pre[0..count) with P, 3P, 5P, ... as Jacobian points.
void odd_multiples_var(Gej* pre, size_t count, const Gej& p) {
    Gej d;
    gej_double_var(d, p);
    pre[0] = p;
    for (size_t i = 1; i < count; ++i) gej_add_var(pre[i], pre[i - 1], d);
}

Ge g_odd_storage[TABLE_G_SIZE];

bool build_g_odd_table() {
    constexpr size_t CHUNK = 64;
    Gej g, d, chunk[CHUNK];
    gej_set_ge(g, GE_G);
    gej_double_var(d, g);
    Gej next = g;
    for (size_t start = 0; start < TABLE_G_SIZE; start += CHUNK) {
        for (size_t k = 0; k < CHUNK; ++k) {
            chunk[k] = next;
            gej_add_var(next, next, d);
        }
        jacobian_to_affine(g_odd_storage + start, chunk, CHUNK);
    }
    return true;
}

const Ge* g_odd_table() {
    static const bool built = build_g_odd_table();
    (void)built;
    return g_odd_storage;
}

uint32_t bits_var(const Scalar& s, int offset, int count) {
    if (offset >= 256) return 0;
    if (offset + count > 256) count = 256 - offset;
    return sc_get_bits(s, static_cast<unsigned>(offset), static_cast<unsigned>(count));
}

// The 64 bits of s from offset on (zeros above bit 255).
uint64_t bits64_var(const Scalar& s, int offset) {
    if (offset >= 256) return 0;
    unsigned limb = static_cast<unsigned>(offset) >> 6, shift = static_cast<unsigned>(offset) & 63;
    uint64_t v = s.d[limb] >> shift;
    if (shift && limb < 3) v |= s.d[limb + 1] << (64 - shift);
    return v;
}

// The non-zero digits of the width-w non-adjacent form, lowest first: emit(bit, digit)
// for each; digits are odd in (-2^(w-1), 2^(w-1)).
template <typename Emit>
void wnaf_digits_var(const Scalar& s, int w, Emit emit) {
    int bit = 0;
    uint32_t carry = 0;
    while (bit < WNAF_BITS) {
        // Skip the run of bits equal to the carry: they make no digit.
        uint64_t run = bits64_var(s, bit) ^ (0 - static_cast<uint64_t>(carry));
        if (run == 0) {
            bit += 64;
            continue;
        }
        if (!(run & 1)) {
            bit += __builtin_ctzll(run);
            continue;
        }
        int now = std::min(w, WNAF_BITS - bit);
        int32_t word = static_cast<int32_t>(bits_var(s, bit, now) + carry);
        carry = (word >> (w - 1)) & 1;
        word -= static_cast<int32_t>(carry << w);
        emit(bit, word);
        bit += now;
    }
}

// The same written out: all WNAF_BITS positions, zeros included. Returns the number of
// digits up to and including the highest non-zero one.
template <typename T>
int wnaf_var(T* wnaf, const Scalar& s, int w) {
    std::fill(wnaf, wnaf + WNAF_BITS, T{0});
    int last = -1;
    wnaf_digits_var(s, w, [&](int bit, int32_t digit) {
        wnaf[bit] = static_cast<T>(digit);
        last = bit;
    });
    return last + 1;
}

inline void add_wnaf_digit(Gej& acc, const Ge* table, int digit) {
    if (digit > 0) {
        gej_add_ge_var(acc, acc, table[(digit - 1) / 2]);
    } else if (digit < 0) {
        Ge neg;
        ge_neg(neg, table[(-digit - 1) / 2]);
        gej_add_ge_var(acc, acc, neg);
    }
}

// Strauss's method over prepared entries (TABLE_A_SIZE affine points and wNAF digits
// each), plus an optional G term split with the endomorphism.
void strauss_core(Gej& r, size_t n, const Ge* tables, const int8_t* wnafs, const int* lens, const Scalar* g) {
    int maxlen = 0;
    for (size_t i = 0; i < n; ++i) maxlen = std::max(maxlen, lens[i]);
    int wnaf_g1[WNAF_BITS], wnaf_g2[WNAF_BITS];
    int len_g1 = 0, len_g2 = 0;
    if (g && !sc_is_zero(*g)) {
        Scalar g1, g2;
        sc_split_lambda(g1, g2, *g);
        bool n1 = sc_is_high(g1), n2 = sc_is_high(g2);
        sc_cond_negate(g1, n1);
        sc_cond_negate(g2, n2);
        len_g1 = wnaf_var(wnaf_g1, g1, WINDOW_G);
        len_g2 = wnaf_var(wnaf_g2, g2, WINDOW_G);
        if (n1) for (int i = 0; i < len_g1; ++i) wnaf_g1[i] = -wnaf_g1[i];
        if (n2) for (int i = 0; i < len_g2; ++i) wnaf_g2[i] = -wnaf_g2[i];
        maxlen = std::max({maxlen, len_g1, len_g2});
    }
    const Ge* gt = (len_g1 || len_g2) ? g_odd_table() : nullptr;
    gej_set_infinity(r);
    for (int bit = maxlen - 1; bit >= 0; --bit) {
        gej_double_var(r, r);
        for (size_t i = 0; i < n; ++i) {
            if (bit < lens[i]) add_wnaf_digit(r, tables + i * TABLE_A_SIZE, wnafs[i * WNAF_BITS + bit]);
        }
        if (bit < len_g1) add_wnaf_digit(r, gt, wnaf_g1[bit]);
        if (bit < len_g2 && wnaf_g2[bit]) {
            int d = wnaf_g2[bit];
            Ge t = gt[(std::abs(d) - 1) / 2];
            fe_mul(t.x, t.x, FE_BETA);
            if (d < 0) fe_neg(t.y, t.y);
            gej_add_ge_var(r, r, t);
        }
    }
}

// Work space of one Strauss batch of n points; each point makes two entries (P with
// k1 and lambda·P with k2).
struct StraussWork {
    Gej* prej;
    Fe* zs;
    Fe* zi;
    Ge* tables;     // 2 entries per point
    int8_t* wnafs;  // 2 entries per point
    int* lens;      // 2 entries per point
};

size_t strauss_bytes(size_t n) {
    return n * (TABLE_A_SIZE * (sizeof(Gej) + 2 * sizeof(Fe) + 2 * sizeof(Ge)) + 2 * WNAF_BITS + 2 * sizeof(int));
}
constexpr size_t STRAUSS_OBJECTS = 6;

void wnaf_signed(StraussWork& w, size_t entry, const Scalar& k) {
    Scalar a = k;
    bool neg = sc_is_high(a);
    sc_cond_negate(a, neg);
    int8_t* out = w.wnafs + entry * WNAF_BITS;
    w.lens[entry] = wnaf_var(out, a, WINDOW_A);
    if (neg) {
        for (int i = 0; i < w.lens[entry]; ++i) out[i] = static_cast<int8_t>(-out[i]);
    }
}

// Adds one point's table and digits at slot m; returns 1, or 0 when the term is zero.
size_t strauss_add_point(StraussWork& w, size_t m, const Scalar& sc, const Ge& pt) {
    if (pt.infinity || sc_is_zero(sc)) return 0;
    Gej p;
    gej_set_ge(p, pt);
    odd_multiples_var(w.prej + m * TABLE_A_SIZE, TABLE_A_SIZE, p);
    Scalar k1, k2;
    sc_split_lambda(k1, k2, sc);
    wnaf_signed(w, 2 * m, k1);
    wnaf_signed(w, 2 * m + 1, k2);
    return 1;
}

// Makes the tables of m points affine with one inversion, and derives the lambda tables.
void strauss_finish(StraussWork& w, size_t m) {
    to_affine_each(w.prej, m * TABLE_A_SIZE, w.zs, w.zi, [&w](size_t k, const Ge& a) {
        Ge* t = w.tables + 2 * (k / TABLE_A_SIZE) * TABLE_A_SIZE;
        const size_t j = k % TABLE_A_SIZE;
        t[j] = a;
        t[TABLE_A_SIZE + j] = a;
        fe_mul(t[TABLE_A_SIZE + j].x, a.x, FE_BETA);
    });
}

// One point (or none) with stack memory.
void strauss_single(Gej& r, const Ge* pt, const Scalar* sc, const Scalar* g) {
    Gej prej[TABLE_A_SIZE];
    Fe zs[TABLE_A_SIZE], zi[TABLE_A_SIZE];
    Ge tables[2 * TABLE_A_SIZE];
    int8_t wnafs[2 * WNAF_BITS];
    int lens[2];
    StraussWork w{prej, zs, zi, tables, wnafs, lens};
    if (pt == nullptr || strauss_add_point(w, 0, *sc, *pt) == 0) {
        // No point term: only the G term is left.
        strauss_core(r, 0, nullptr, nullptr, nullptr, g);
        return;
    }
    strauss_finish(w, 1);
    strauss_core(r, 2, tables, wnafs, lens, g);
}

// --- Pippenger's bucket method. ---

int pip_windows(int c) { return (WNAF_BITS - 1 + c - 1) / c; }

size_t pip_bytes(size_t n, int c) {
    size_t buckets = size_t{1} << (c - 1);
    return n * (sizeof(Ge) + sizeof(int16_t) * static_cast<size_t>(pip_windows(c))) + buckets * sizeof(Gej);
}
constexpr size_t PIPPENGER_OBJECTS = 3;

int pip_window_for(size_t n) {
    int best = 2;
    double best_cost = 1e300;
    for (int c = 2; c <= 16; ++c) {
        double cost = pip_windows(c) * (static_cast<double>(n) + 2.0 * static_cast<double>(size_t{1} << (c - 1)));
        if (cost < best_cost) {
            best_cost = cost;
            best = c;
        }
    }
    return best;
}

// Signed base-2^c digits of s, least significant first, each in [-2^(c-1), 2^(c-1)].
void pip_digits(int16_t* out, const Scalar& s, int c) {
    int nw = pip_windows(c);
    int32_t carry = 0;
    for (int w = 0; w < nw; ++w) {
        int32_t d = static_cast<int32_t>(bits_var(s, w * c, c)) + carry;
        carry = 0;
        if (d > (1 << (c - 1))) {
            d -= 1 << c;
            carry = 1;
        }
        out[w] = static_cast<int16_t>(d);
    }
}

void pippenger_core(Gej& r, size_t n, const Ge* pts, const int16_t* digits, int c, Gej* buckets) {
    int nw = pip_windows(c);
    size_t nb = size_t{1} << (c - 1);
    gej_set_infinity(r);
    for (int w = nw - 1; w >= 0; --w) {
        for (int k = 0; k < c; ++k) gej_double_var(r, r);
        for (size_t b = 0; b < nb; ++b) gej_set_infinity(buckets[b]);
        bool any = false;
        for (size_t i = 0; i < n; ++i) {
            int d = digits[i * nw + w];
            if (d > 0) {
                gej_add_ge_var(buckets[d - 1], buckets[d - 1], pts[i]);
                any = true;
            } else if (d < 0) {
                Ge neg;
                ge_neg(neg, pts[i]);
                gej_add_ge_var(buckets[-d - 1], buckets[-d - 1], neg);
                any = true;
            }
        }
        if (!any) continue;
        Gej running, total;
        gej_set_infinity(running);
        gej_set_infinity(total);
        for (size_t b = nb; b-- > 0;) {
            gej_add_var(running, running, buckets[b]);
            gej_add_var(total, total, running);
        }
        gej_add_var(r, r, total);
    }
}

// --- Fixed points with precomputed odd multiples. ---

// Wide windows pay off for points that are multiplied again and again.
constexpr int WINDOW_FIXED = 11;
constexpr size_t TABLE_FIXED_SIZE = size_t{1} << (WINDOW_FIXED - 2);
// Allocations of the digits' frame and of the frame that builds a table.
constexpr size_t FIXED_FRAME_OBJECTS = 9;
constexpr size_t TABLE_FRAME_OBJECTS = 3;

// One cache line per entry of the long-lived tables.
struct alignas(64) AffineXY {
    Fe x, y;
};

// The same in scratch memory, which is only 16-byte aligned.
struct PlainXY {
    Fe x, y;
};

}  // namespace

struct FixedPoints {
    size_t n = 0;
    const Ge* pts = nullptr;
    // TABLE_FIXED_SIZE odd multiples per point, each made the first time it is needed.
    std::atomic<AffineXY*>* tables = nullptr;
};

FixedPoints* fixed_points_create(const Ge* pts, size_t n) noexcept {
    auto* f = new (std::nothrow) FixedPoints;
    if (!f) return nullptr;
    f->n = n;
    f->pts = pts;
    f->tables = new (std::nothrow) std::atomic<AffineXY*>[n ? n : 1]();
    if (!f->tables) {
        delete f;
        return nullptr;
    }
    return f;
}

void fixed_points_destroy(FixedPoints* f) noexcept {
    if (!f) return;
    for (size_t i = 0; i < f->n; ++i) delete[] f->tables[i].load();
    delete[] f->tables;
    delete f;
}

namespace {

// Checks every range against the table and totals their points; false when one lies outside it.
bool total_in_ranges(const FixedPoints* fixed, const FixedRange* ranges, size_t n_ranges, size_t& total) {
    total = 0;
    for (size_t k = 0; k < n_ranges; ++k) {
        if (ranges[k].start > fixed->n || ranges[k].count > fixed->n - ranges[k].start) return false;
        total += ranges[k].count;
    }
    return true;
}

// The table of point i, made now when it is missing; null when memory runs out.
const AffineXY* fixed_table(secp256k1_scratch_space* scratch, const FixedPoints* f, size_t i) {
    AffineXY* have = f->tables[i].load(std::memory_order_acquire);
    if (have) return have;
    ScratchFrame frame(scratch, TABLE_FIXED_SIZE * (sizeof(Gej) + 2 * sizeof(Fe)), TABLE_FRAME_OBJECTS);
    if (!frame.ok()) return nullptr;
    Gej* pre = frame.alloc<Gej>(TABLE_FIXED_SIZE);
    Fe* zs = frame.alloc<Fe>(TABLE_FIXED_SIZE);
    Fe* zi = frame.alloc<Fe>(TABLE_FIXED_SIZE);
    auto* made = new (std::nothrow) AffineXY[TABLE_FIXED_SIZE];
    if (!pre || !zs || !zi || !made) {
        delete[] made;
        return nullptr;
    }
    Gej p;
    gej_set_ge(p, f->pts[i]);
    odd_multiples_var(pre, TABLE_FIXED_SIZE, p);
    to_affine_each(pre, TABLE_FIXED_SIZE, zs, zi,
                   [made](size_t k, const Ge& a) { made[k] = {fe_normalized(a.x), fe_normalized(a.y)}; });
    // Concurrent first users may each build a copy; one is kept.
    if (f->tables[i].compare_exchange_strong(have, made, std::memory_order_acq_rel, std::memory_order_acquire)) {
        return made;
    }
    delete[] made;
    return have;
}

struct ShiftedCallback {
    MultiCallback cb;
    void* data;
    size_t offset;
};

int shifted_cb(Scalar* sc, Ge* pt, size_t idx, void* data) {
    auto* s = static_cast<ShiftedCallback*>(data);
    return s->cb(sc, pt, idx + s->offset, s->data);
}

// One non-zero digit: the table entry it selects (an affine x followed by its y) and its
// sign.
struct Digit {
    const Fe* xy;
    bool negative;
};

// A scalar made at most n/2 by a sign change has at most this many digit positions.
constexpr int DIGIT_BITS = 257;

constexpr size_t max_digits(int w) { return DIGIT_BITS / (w + 1) + 2; }

// Gathers the digits of many scalars, each in width-w non-adjacent form over a table of
// odd multiples, then sorts them from the highest bit down, so that one doubling chain
// serves them all. The scalars are not split with the endomorphism: the wide tables
// make the additions as few either way, and the longer chain costs less than the splits
// and the lambda multiplications would.
class DigitCollector {
public:
    DigitCollector(Digit* unsorted, int16_t* bits, size_t cap) : m_unsorted(unsorted), m_bits(bits), m_cap(cap) {}

    // entry(k) is the address of the k-th odd multiple's x coordinate.
    template <typename Entry>
    bool add(const Scalar& sc, int w, Entry entry) {
        Scalar a = sc;
        bool neg = sc_is_high(a);
        sc_cond_negate(a, neg);
        bool ok = true;
        wnaf_digits_var(a, w, [&](int b, int32_t d) {
            if (b >= DIGIT_BITS || m_nd == m_cap) {
                ok = false;
                return;
            }
            m_maxlen = std::max(m_maxlen, b + 1);
            m_unsorted[m_nd] = {entry((std::abs(d) - 1) / 2), (d < 0) != neg};
            m_bits[m_nd++] = static_cast<int16_t>(b);
        });
        return ok;
    }

    // A scalar of one: the point itself, once.
    bool add_one(const Fe* xy) {
        if (m_nd == m_cap) return false;
        m_maxlen = std::max(m_maxlen, 1);
        m_unsorted[m_nd] = {xy, false};
        m_bits[m_nd++] = 0;
        return true;
    }

    // Sorts into `sorted`; run[t] .. run[t + 1] become the digits of bit maxlen - 1 - t.
    int sort(Digit* sorted, uint32_t* run) const {
        std::fill(run, run + DIGIT_BITS + 1, 0u);
        for (size_t k = 0; k < m_nd; ++k) ++run[m_maxlen - m_bits[k]];
        for (int t = 0; t < m_maxlen; ++t) run[t + 1] += run[t];
        for (size_t k = 0; k < m_nd; ++k) sorted[run[m_maxlen - 1 - m_bits[k]]++] = m_unsorted[k];
        for (int t = m_maxlen; t > 0; --t) run[t] = run[t - 1];
        run[0] = 0;
        return m_maxlen;
    }

private:
    Digit* m_unsorted;
    int16_t* m_bits;
    size_t m_cap;
    size_t m_nd = 0;
    int m_maxlen = 0;
};

// Strauss's method over sorted digits.
void digits_core(Gej& r, const Digit* digits, const uint32_t* run, int nbits) {
    // The fixed tables are too large for the caches, but the order of lookups is known:
    // fetch a few entries ahead while the additions run.
    constexpr uint32_t AHEAD = 4;
    const uint32_t total = run[nbits];
    for (uint32_t k = 0; k < AHEAD && k < total; ++k) __builtin_prefetch(digits[k].xy);
    gej_set_infinity(r);
    for (int t = 0; t < nbits; ++t) {
        gej_double_var(r, r);
        for (uint32_t k = run[t]; k < run[t + 1]; ++k) {
            if (k + AHEAD < total) __builtin_prefetch(digits[k + AHEAD].xy);
            const Digit& d = digits[k];
            Ge p;
            p.infinity = false;
            p.x = d.xy[0];
            if (d.negative) {
                fe_neg(p.y, d.xy[1]);
            } else {
                p.y = d.xy[1];
            }
            gej_add_ge_var(r, r, p);
        }
    }
}

// The digit capacity and the table entries of a sum over fixed and merged points.
struct FixedCounts {
    size_t cap, n_entries;
};

FixedCounts fixed_counts(size_t n_fixed, size_t n_merged) {
    return {n_fixed * max_digits(WINDOW_FIXED) + n_merged * max_digits(WINDOW_A) + max_digits(WINDOW_G),
            n_merged * TABLE_A_SIZE};
}

size_t fixed_frame_bytes(size_t n_fixed, size_t n_merged) {
    const auto [cap, n_entries] = fixed_counts(n_fixed, n_merged);
    return cap * (2 * sizeof(Digit) + sizeof(int16_t)) + (DIGIT_BITS + 1) * sizeof(uint32_t) +
           n_entries * (sizeof(Gej) + 2 * sizeof(Fe) + sizeof(PlainXY)) + n_merged * sizeof(PlainXY);
}
}  // namespace

bool ecmult_multi_fixed_fits(const secp256k1_scratch_space* scratch, size_t n_fixed, size_t n_other) {
    // The digits' frame, and inside it the frame that builds a missing table.
    const size_t need = fixed_frame_bytes(n_fixed, n_other < STRAUSS_MAX_POINTS ? n_other : 0) +
                        FIXED_FRAME_OBJECTS * secp256k1_scratch_space::ALIGN +
                        TABLE_FIXED_SIZE * (sizeof(Gej) + 2 * sizeof(Fe));
    return scratch_max_allocation(scratch, FIXED_FRAME_OBJECTS + TABLE_FRAME_OBJECTS) >= need;
}

int ecmult_multi_fixed_var(secp256k1_scratch_space* scratch, Gej& r, const Scalar* g, const FixedPoints* fixed,
                           const FixedRange* ranges, size_t n_ranges, MultiCallback cb, void* cbdata, size_t n) {
    size_t n_fixed;
    if (!total_in_ranges(fixed, ranges, n_ranges, n_fixed) || n_fixed > n) return 0;
    // A few other points share the doubling chain; many go to their own multiplication.
    const size_t n_other = n - n_fixed;
    const bool merged = n_other < STRAUSS_MAX_POINTS;
    const size_t n_merged = merged ? n_other : 0;
    const auto [cap, n_entries] = fixed_counts(n_fixed, n_merged);

    Gej sum;
    {
        ScratchFrame frame(scratch, fixed_frame_bytes(n_fixed, n_merged), FIXED_FRAME_OBJECTS);
        if (!frame.ok()) return 0;
        auto* unsorted = frame.alloc<Digit>(cap);
        auto* bits = frame.alloc<int16_t>(cap);
        auto* sorted = frame.alloc<Digit>(cap);
        auto* run = frame.alloc<uint32_t>(DIGIT_BITS + 1);
        auto* prej = frame.alloc<Gej>(n_entries);
        auto* zs = frame.alloc<Fe>(n_entries);
        auto* zi = frame.alloc<Fe>(n_entries);
        auto* tables = frame.alloc<PlainXY>(n_entries);
        auto* ones = frame.alloc<PlainXY>(n_merged);
        if (!unsorted || !bits || !sorted || !run ||
            (n_entries && (!prej || !zs || !zi || !tables || !ones))) {
            return 0;
        }
        DigitCollector digits(unsorted, bits, cap);
        size_t idx = 0;
        for (size_t k = 0; k < n_ranges; ++k) {
            for (size_t j = 0; j < ranges[k].count; ++j, ++idx) {
                Scalar sc;
                Ge unused;
                if (!cb(&sc, &unused, idx, cbdata)) return 0;
                if (sc_is_zero(sc)) continue;
                const AffineXY* table = fixed_table(scratch, fixed, ranges[k].start + j);
                if (!table) return 0;
                if (!digits.add(sc, WINDOW_FIXED, [table](size_t e) { return &table[e].x; })) return 0;
            }
        }
        size_t m = 0, n_ones = 0;
        for (size_t i = 0; i < n_merged; ++i, ++idx) {
            Scalar sc;
            Ge pt;
            if (!cb(&sc, &pt, idx, cbdata)) return 0;
            if (pt.infinity || sc_is_zero(sc)) continue;
            if (sc_is_one(sc)) {
                // One addition, and no table to build.
                ones[n_ones] = {pt.x, pt.y};
                if (!digits.add_one(&ones[n_ones++].x)) return 0;
                continue;
            }
            Gej pj;
            gej_set_ge(pj, pt);
            odd_multiples_var(prej + m * TABLE_A_SIZE, TABLE_A_SIZE, pj);
            const PlainXY* table = tables + m * TABLE_A_SIZE;
            if (!digits.add(sc, WINDOW_A, [table](size_t e) { return &table[e].x; })) return 0;
            ++m;
        }
        to_affine_each(prej, m * TABLE_A_SIZE, zs, zi, [tables](size_t k, const Ge& a) { tables[k] = {a.x, a.y}; });
        if (merged && g && !sc_is_zero(*g)) {
            const Ge* gt = g_odd_table();
            if (!digits.add(*g, WINDOW_G, [gt](size_t e) { return &gt[e].x; })) return 0;
        }
        int nbits = digits.sort(sorted, run);
        digits_core(sum, sorted, run, nbits);
    }
    if (merged) {
        r = sum;
        return 1;
    }
    ShiftedCallback shifted{cb, cbdata, n_fixed};
    if (!ecmult_multi_var(scratch, r, g, shifted_cb, &shifted, n_other)) return 0;
    gej_add_var(r, r, sum);
    return 1;
}

namespace {
// Constant-time sums over fixed points: regular signed windows of this width, every
// digit odd, so every window adds a point and the tables need only odd multiples.
constexpr int CT_WINDOW = 5;
constexpr int CT_WINDOWS = 52;  // 260 bits
constexpr uint32_t CT_ENTRIES = 1u << (CT_WINDOW - 1);
static_assert(CT_ENTRIES <= TABLE_FIXED_SIZE, "the fixed tables hold the multiples needed");
}  // namespace

int ecmult_const_fixed(secp256k1_scratch_space* scratch, Gep& r, const FixedPoints* fixed, const FixedRange* ranges,
                       size_t n_ranges, const Scalar* k) {
    size_t n;
    if (!total_in_ranges(fixed, ranges, n_ranges, n)) return 0;
    ScratchFrame frame(scratch, n * (CT_WINDOWS * sizeof(int8_t) + sizeof(uint8_t) + sizeof(const AffineXY*)), 3);
    if (!frame.ok()) return 0;
    auto* digits = frame.alloc<int8_t>(n * CT_WINDOWS);
    auto* flipped = frame.alloc<uint8_t>(n);
    auto* tables = frame.alloc<const AffineXY*>(n);
    if (!digits || !flipped || !tables) return 0;
    // An odd k' (k itself, or n - k with the point negated) is Σ_j d_j·2^(5j) + 2^260 with
    // d_j = 2·(bits 5j+1 .. 5j+5 of k') - 31: the top term adds the point once more.
    gep_set_infinity(r);
    size_t i = 0;
    for (size_t q = 0; q < n_ranges; ++q) {
        for (size_t j = 0; j < ranges[q].count; ++j, ++i) {
            const AffineXY* table = fixed_table(scratch, fixed, ranges[q].start + j);
            if (!table) return 0;
            tables[i] = table;
            Scalar kk = k[i], neg;
            bool even = !(kk.d[0] & 1);
            sc_negate(neg, kk);
            sc_cmov(kk, neg, even);
            flipped[i] = static_cast<uint8_t>(even);
            for (int w = 0; w < CT_WINDOWS; ++w) {
                unsigned offset = static_cast<unsigned>(CT_WINDOW * w + 1);
                uint32_t bits = offset >= 256 ? 0 : sc_get_bits(kk, offset, std::min(CT_WINDOW, 256 - static_cast<int>(offset)));
                digits[i * CT_WINDOWS + w] = static_cast<int8_t>(2 * static_cast<int32_t>(bits) - 31);
            }
            memclear_scalar(kk);
            memclear_scalar(neg);
            Ge top;
            ge_set_xy(top, table[0].x, table[0].y);
            Fe ny;
            fe_neg(ny, top.y);
            fe_cmov(top.y, ny, even);
            gep_add_ge(r, r, top);
        }
    }
    for (int w = CT_WINDOWS - 1; w >= 0; --w) {
        for (int d = 0; d < CT_WINDOW; ++d) gep_double(r, r);
        for (size_t t = 0; t < n; ++t) {
            int32_t d = digits[t * CT_WINDOWS + w];
            uint32_t sign = static_cast<uint32_t>(d) >> 31;
            uint32_t abs = (static_cast<uint32_t>(d) ^ (0 - sign)) + sign;
            uint32_t idx = (abs - 1) >> 1;
            // Every entry is read; the one wanted is kept.
            Ge sel;
            ge_set_xy(sel, tables[t][0].x, tables[t][0].y);
            for (uint32_t e = 1; e < CT_ENTRIES; ++e) {
                fe_cmov(sel.x, tables[t][e].x, e == idx);
                fe_cmov(sel.y, tables[t][e].y, e == idx);
            }
            Fe ny;
            fe_neg(ny, sel.y);
            fe_cmov(sel.y, ny, (sign ^ flipped[t]) != 0);
            gep_add_ge(r, r, sel);
        }
    }
    return 1;
}

size_t strauss_scratch_size(size_t n_points) {
    return strauss_bytes(n_points) + STRAUSS_OBJECTS * secp256k1_scratch_space::ALIGN;
}
size_t pippenger_scratch_size(size_t n_points, int window) {
    return pip_bytes(n_points, window) + PIPPENGER_OBJECTS * secp256k1_scratch_space::ALIGN;
}
int pippenger_best_window(size_t n_points) { return pip_window_for(n_points); }

void ecmult_gen_plain(Gep& r, const Scalar& k) {
    const GenTable& tab = gen_table();
    gep_set_infinity(r);
    for (int i = 0; i < 64; ++i) {
        uint32_t nib = sc_get_bits(k, static_cast<unsigned>(i * 4), 4);
        Ge sel = tab.t[i][1];
        for (uint32_t j = 2; j < 16; ++j) ge_cmov(sel, tab.t[i][j], j == nib);
        Gep sum;
        gep_add_ge(sum, r, sel);
        gep_cmov(r, sum, nib != 0);
    }
}

void ecmult_gen(Gep& r, const Scalar& k, const Scalar& blind, const Gep& blind_point) {
    Scalar kb;
    sc_sub(kb, k, blind);
    Gep t;
    ecmult_gen_plain(t, kb);
    gep_add(r, t, blind_point);
    std::memset(&kb, 0, sizeof(kb));
}

namespace {

constexpr int CONST_WINDOW = 5;
constexpr int CONST_WINDOWS = 27;  // 135 bits: the 129-bit halves plus the recoding carry
constexpr int CONST_TABLE = 17;    // 0·P .. 16·P

// Signed base-32 digits in [-15, 16], least significant first, without branches.
void recode_signed(int32_t* d, const Scalar& k) {
    uint32_t carry = 0;
    for (int i = 0; i < CONST_WINDOWS; ++i) {
        uint32_t v = sc_get_bits(k, static_cast<unsigned>(i * CONST_WINDOW), CONST_WINDOW) + carry;
        carry = (v + 15) >> 5;
        d[i] = static_cast<int32_t>(v) - static_cast<int32_t>(carry << 5);
    }
}

// table[|d|] with the sign of d applied, reading every entry.
void select_signed(Gep& out, const Gep* table, int32_t d) {
    uint32_t neg = static_cast<uint32_t>(d) >> 31;
    uint32_t abs = (static_cast<uint32_t>(d) ^ (0 - neg)) + neg;
    out = table[0];
    for (uint32_t j = 1; j < CONST_TABLE; ++j) gep_cmov(out, table[j], j == abs);
    Fe ny;
    fe_neg(ny, out.y);
    fe_cmov(out.y, ny, neg != 0);
}

}  // namespace

void ecmult_const(Gep& r, const Ge& p, const Scalar& k) {
    // k = k1 + k2·lambda with both halves made non-negative (below 2^129); the signs move
    // onto the points. Signed 5-bit windows over both halves at once.
    Scalar k1, k2;
    sc_split_lambda(k1, k2, k);
    bool n1 = sc_is_high(k1), n2 = sc_is_high(k2);
    sc_cond_negate(k1, n1);
    sc_cond_negate(k2, n2);
    int32_t d1[CONST_WINDOWS], d2[CONST_WINDOWS];
    recode_signed(d1, k1);
    recode_signed(d2, k2);

    Gep t1[CONST_TABLE], t2[CONST_TABLE];
    gep_set_infinity(t1[0]);
    gep_set_ge(t1[1], p);
    Fe ny;
    fe_neg(ny, t1[1].y);
    fe_cmov(t1[1].y, ny, n1);
    // An infinity input multiplies to infinity: use (0 : 1 : 0) for it.
    Gep inf;
    gep_set_infinity(inf);
    gep_cmov(t1[1], inf, p.infinity);
    for (int j = 2; j < CONST_TABLE; ++j) {
        if (j % 2 == 0) {
            gep_double(t1[j], t1[j / 2]);
        } else {
            gep_add(t1[j], t1[j - 1], t1[1]);
        }
    }
    // j·lambda·P = (beta·X : Y : Z) of j·P, with its own sign.
    bool flip = n1 != n2;
    for (int j = 0; j < CONST_TABLE; ++j) {
        fe_mul(t2[j].x, t1[j].x, FE_BETA);
        t2[j].y = t1[j].y;
        fe_neg(ny, t2[j].y);
        fe_cmov(t2[j].y, ny, flip);
        t2[j].z = t1[j].z;
    }
    gep_set_infinity(r);
    for (int i = CONST_WINDOWS - 1; i >= 0; --i) {
        if (i != CONST_WINDOWS - 1) {
            for (int d = 0; d < CONST_WINDOW; ++d) gep_double(r, r);
        }
        Gep s1, s2;
        select_signed(s1, t1, d1[i]);
        select_signed(s2, t2, d2[i]);
        gep_add(r, r, s1);
        gep_add(r, r, s2);
    }
    memclear_scalar(k1);
    memclear_scalar(k2);
    std::memset(d1, 0, sizeof(d1));
    std::memset(d2, 0, sizeof(d2));
}

void ecmult_var(Gej& r, const Gej& a, const Scalar& na, const Scalar& ng) {
    Ge pa;
    ge_set_gej_var(pa, a);
    strauss_single(r, &pa, &na, &ng);
}

int ecmult_multi_var(secp256k1_scratch_space* scratch, Gej& r, const Scalar* g, MultiCallback cb, void* cbdata,
                     size_t n) {
    gej_set_infinity(r);
    if (n == 0) {
        if (g) strauss_single(r, nullptr, nullptr, g);
        return 1;
    }
    if (!scratch) {
        // One point at a time; the G term rides with the first.
        for (size_t i = 0; i < n; ++i) {
            Scalar sc;
            Ge pt;
            if (!cb(&sc, &pt, i, cbdata)) return 0;
            Gej t;
            strauss_single(t, &pt, &sc, i == 0 ? g : nullptr);
            gej_add_var(r, r, t);
        }
        return 1;
    }

    size_t avail_s = scratch_max_allocation(scratch, STRAUSS_OBJECTS);
    size_t avail_p = scratch_max_allocation(scratch, PIPPENGER_OBJECTS);
    // Largest Strauss batch that fits.
    size_t per_s = strauss_bytes(1);
    size_t max_s = avail_s / per_s;
    // Largest Pippenger batch that fits, with the window it would use.
    auto pip_fit = [&](size_t want) -> size_t {
        // No batch larger than the points the budget could hold at all (keeps the size
        // arithmetic far from overflow).
        size_t lo = 0, hi = std::min(want, avail_p / sizeof(Ge));
        while (lo < hi) {
            size_t mid = lo + (hi - lo + 1) / 2;
            if (pip_bytes(mid, pip_window_for(mid)) <= avail_p) {
                lo = mid;
            } else {
                hi = mid - 1;
            }
        }
        return lo;
    };

    bool use_strauss;
    size_t batch;
    if (n < STRAUSS_MAX_POINTS && max_s >= n) {
        use_strauss = true;
        batch = n;
    } else {
        size_t max_p = pip_fit(n);
        if (max_p >= STRAUSS_MAX_POINTS || (max_p > 0 && max_p >= max_s)) {
            use_strauss = false;
            batch = max_p;
        } else if (max_s > 0) {
            use_strauss = true;
            batch = std::min(max_s, STRAUSS_MAX_POINTS);
        } else {
            return 0;
        }
    }
    size_t nbatches = (n + batch - 1) / batch;
    batch = (n + nbatches - 1) / nbatches;

    const Scalar* gterm = g;
    for (size_t start = 0; start < n; start += batch) {
        size_t cnt = std::min(batch, n - start);
        Gej part;
        if (use_strauss) {
            ScratchFrame frame(scratch, strauss_bytes(cnt), STRAUSS_OBJECTS);
            if (!frame.ok()) return 0;
            StraussWork w{frame.alloc<Gej>(cnt * TABLE_A_SIZE),     frame.alloc<Fe>(cnt * TABLE_A_SIZE),
                          frame.alloc<Fe>(cnt * TABLE_A_SIZE),      frame.alloc<Ge>(2 * cnt * TABLE_A_SIZE),
                          frame.alloc<int8_t>(2 * cnt * WNAF_BITS), frame.alloc<int>(2 * cnt)};
            if (!w.prej || !w.zs || !w.zi || !w.tables || !w.wnafs || !w.lens) return 0;
            size_t m = 0;
            for (size_t i = 0; i < cnt; ++i) {
                Scalar sc;
                Ge pt;
                if (!cb(&sc, &pt, start + i, cbdata)) return 0;
                m += strauss_add_point(w, m, sc, pt);
            }
            strauss_finish(w, m);
            strauss_core(part, 2 * m, w.tables, w.wnafs, w.lens, gterm);
        } else {
            int c = pip_window_for(cnt);
            int nw = pip_windows(c);
            ScratchFrame frame(scratch, pip_bytes(cnt, c), PIPPENGER_OBJECTS);
            if (!frame.ok()) return 0;
            Ge* pts = frame.alloc<Ge>(cnt);
            int16_t* digits = frame.alloc<int16_t>(cnt * static_cast<size_t>(nw));
            Gej* buckets = frame.alloc<Gej>(size_t{1} << (c - 1));
            if (!pts || !digits || !buckets) return 0;
            size_t m = 0;
            for (size_t i = 0; i < cnt; ++i) {
                Scalar sc;
                Ge pt;
                if (!cb(&sc, &pt, start + i, cbdata)) return 0;
                if (pt.infinity || sc_is_zero(sc)) continue;
                pts[m] = pt;
                pip_digits(digits + m * static_cast<size_t>(nw), sc, c);
                ++m;
            }
            pippenger_core(part, m, pts, digits, c, buckets);
            if (gterm) {
                Gej gpart;
                strauss_single(gpart, nullptr, nullptr, gterm);
                gej_add_var(part, part, gpart);
            }
        }
        gterm = nullptr;
        gej_add_var(r, r, part);
    }
    return 1;
}

}  // namespace zkp::internal
