// The inner-product prover: halving steps over an even/odd split. The folded generators
// are kept as weights on the table generators: with the table's precomputed multiples for
// every step, else until a level grows short, when they become new points.
#include <cstring>

#include "secp256k1-zkp/src/ecmult.h"
#include "secp256k1-zkp/src/hash.h"
#include "secp256k1-zkp/src/modules/bulletproofs/util_impl.h"
#include "secp256k1-zkp/src/scratch.h"

namespace zkp::internal::bp {

namespace {

struct Terms {
    const Scalar* sc;
    const Ge* const* pt;
};

int terms_cb(Scalar* sc, Ge* pt, size_t idx, void* data) {
    const auto* t = static_cast<const Terms*>(data);
    *sc = t->sc[idx];
    // A fixed term's point comes from its table.
    if (t->pt[idx]) *pt = *t->pt[idx];
    return 1;
}

bool msm(secp256k1_scratch_space* scratch, Ge& out, const Scalar* sc, const Ge* const* pt, size_t n) {
    Terms t{sc, pt};
    Gej r;
    if (!ecmult_multi_var(scratch, r, nullptr, terms_cb, &t, n)) return false;
    ge_set_gej_var(out, r);
    return true;
}

// The same over fixed points: the first terms take their points from the ranges, the rest
// from pt (indexed from the start of sc).
bool msm_fixed(secp256k1_scratch_space* scratch, Ge& out, const FixedPoints* fixed, const FixedRange* ranges,
               size_t n_ranges, const Scalar* sc, const Ge* const* pt, size_t n) {
    Terms t{sc, pt};
    Gej r;
    if (!ecmult_multi_fixed_var(scratch, r, nullptr, fixed, ranges, n_ranges, terms_cb, &t, n)) return false;
    ge_set_gej_var(out, r);
    return true;
}

// Levels that start longer than this are folded into new points after two steps.
constexpr size_t MATERIALIZE_ABOVE = 32;

}  // namespace

bool ip_prove(secp256k1_scratch_space* scratch, unsigned char* out, Scalar* a, Scalar* b, size_t m,
              const Generators& gens, const FixedPoints* fixed, size_t h_start, const Scalar& yinv,
              const unsigned char* commit) {
    Scalar that, t;
    sc_clear(that);
    for (size_t i = 0; i < m; ++i) {
        sc_mul(t, a[i], b[i]);
        sc_add(that, that, t);
    }
    sc_get_b32(out, that);
    if (m <= 2) {
        for (size_t i = 0; i < m; ++i) sc_get_b32(out + 32 + 32 * i, a[i]);
        for (size_t i = 0; i < m; ++i) sc_get_b32(out + 32 + 32 * (m + i), b[i]);
        return true;
    }

    unsigned char f[32];
    {
        Sha256Hasher h;
        h.Update(commit, 32).Update(out, 32).Finish(f);
    }
    Scalar ux;
    if (!challenge(ux, f)) return false;

    const size_t steps = ip_steps(m);
    const size_t nparity = (2 * steps + 7) / 8;
    unsigned char* parity = out + 32 + 128;
    unsigned char* xs = parity + nparity;
    std::memset(parity, 0, nparity);

    const size_t quarter = m / 4;
    ScratchFrame frame(scratch,
                       2 * m * sizeof(Scalar) + (m + 1) * (sizeof(Scalar) + sizeof(Ge*)) + 4 * quarter * sizeof(Ge) +
                           m * sizeof(FixedRange),
                       8);
    if (!frame.ok()) return false;
    Scalar* wg = frame.alloc<Scalar>(m);
    Scalar* wh = frame.alloc<Scalar>(m);
    Scalar* sc = frame.alloc<Scalar>(m + 1);
    const Ge** pt = frame.alloc<const Ge*>(m + 1);
    Ge* bufs[2][2] = {{frame.alloc<Ge>(quarter), frame.alloc<Ge>(quarter)},
                      {frame.alloc<Ge>(quarter), frame.alloc<Ge>(quarter)}};
    FixedRange* ranges = frame.alloc<FixedRange>(m);
    if (!wg || !wh || !sc || !pt || !bufs[0][0] || !bufs[0][1] || !bufs[1][0] || !bufs[1][1] || !ranges) return false;
    // The precomputed multiples need room of their own; a small scratch area folds.
    if (fixed && !ecmult_multi_fixed_fits(scratch, m, 1)) fixed = nullptr;

    // The current level: base points with weights; current position c holds the base
    // points i with i >> s == c.
    const Ge* bg = gens.g;
    const Ge* bh = gens.h;
    size_t level_len = m, s = 0, len = m;
    int next_buf = 0;
    sc_set_int(wg[0], 1);
    sc_set_int(wh[0], 1);
    for (size_t i = 1; i < m; ++i) {
        wg[i] = wg[0];
        sc_mul(wh[i], wh[i - 1], yinv);
    }

    for (size_t step = 0; step < steps; ++step) {
        // L takes the even a with the odd G and the odd b with the even H; R the reverse.
        Scalar cl, cr;
        sc_clear(cl);
        sc_clear(cr);
        for (size_t k = 0; k < len / 2; ++k) {
            sc_mul(t, a[2 * k], b[2 * k + 1]);
            sc_add(cl, cl, t);
            sc_mul(t, a[2 * k + 1], b[2 * k]);
            sc_add(cr, cr, t);
        }
        Ge lr[2];
        for (int side = 0; side < 2 && fixed; ++side) {
            // The table generators themselves: first the G terms, then the H terms, each in
            // runs of consecutive entries, then B.
            size_t n = 0, nr = 0;
            for (int vec = 0; vec < 2; ++vec) {
                const bool want_odd = (vec == 0) == (side == 0);
                for (size_t i = 0; i < m; ++i) {
                    size_t pos = i >> s;
                    if (bool(pos & 1) != want_odd) continue;
                    const size_t entry = vec == 0 ? i : h_start + i;
                    if (nr && ranges[nr - 1].start + ranges[nr - 1].count == entry) {
                        ++ranges[nr - 1].count;
                    } else {
                        ranges[nr++] = {entry, 1};
                    }
                    const size_t from = want_odd ? pos - 1 : pos + 1;
                    pt[n] = nullptr;
                    sc_mul(sc[n++], vec == 0 ? a[from] : b[from], vec == 0 ? wg[i] : wh[i]);
                }
            }
            sc_mul(sc[n], side == 0 ? cl : cr, ux);
            pt[n++] = gens.blind;
            if (!msm_fixed(scratch, lr[side], fixed, ranges, nr, sc, pt, n)) return false;
            if (lr[side].infinity) return false;
        }
        for (int side = 0; side < 2 && !fixed; ++side) {
            size_t n = 0;
            for (size_t i = 0; i < level_len; ++i) {
                size_t pos = i >> s;
                bool odd = pos & 1;
                // L: G at odd positions (a of the even neighbour), H at even positions.
                // R: G at even positions, H at odd positions.
                if (odd == (side == 0)) {
                    sc_mul(sc[n], a[odd ? pos - 1 : pos + 1], wg[i]);
                    pt[n++] = &bg[i];
                } else {
                    sc_mul(sc[n], b[odd ? pos - 1 : pos + 1], wh[i]);
                    pt[n++] = &bh[i];
                }
            }
            sc_mul(sc[n], side == 0 ? cl : cr, ux);
            pt[n++] = gens.blind;
            if (!msm(scratch, lr[side], sc, pt, n)) return false;
            if (lr[side].infinity) return false;
        }
        const unsigned char ns_l = nonsquare(lr[0]);
        const unsigned char ns_r = nonsquare(lr[1]);
        unsigned char p = static_cast<unsigned char>(2 * ns_l + ns_r);
        parity[(2 * step) / 8] |= static_cast<unsigned char>(ns_l << ((2 * step) % 8));
        parity[(2 * step + 1) / 8] |= static_cast<unsigned char>(ns_r << ((2 * step + 1) % 8));
        unsigned char* lx = xs + 64 * step;
        fe_get_b32(lx, lr[0].x);
        fe_get_b32(lx + 32, lr[1].x);
        absorb(f, p, lx, lx + 32);
        Scalar x, xinv;
        if (!challenge(x, f)) return false;
        sc_inverse_var(xinv, x);

        for (size_t k = 0; k < len / 2; ++k) {
            Scalar u, v;
            sc_mul(u, a[2 * k], x);
            sc_mul(v, a[2 * k + 1], xinv);
            sc_add(a[k], u, v);
            sc_mul(u, b[2 * k], xinv);
            sc_mul(v, b[2 * k + 1], x);
            sc_add(b[k], u, v);
        }
        for (size_t i = 0; i < level_len; ++i) {
            bool odd = (i >> s) & 1;
            sc_mul(wg[i], wg[i], odd ? x : xinv);
            sc_mul(wh[i], wh[i], odd ? xinv : x);
        }
        len /= 2;
        ++s;

        if (!fixed && level_len > MATERIALIZE_ABOVE && s == 2 && step + 1 < steps) {
            // Each current generator becomes one point made of its four base points.
            Ge* ng = bufs[next_buf][0];
            Ge* nh = bufs[next_buf][1];
            for (size_t c = 0; c < len; ++c) {
                for (int side = 0; side < 2; ++side) {
                    const Ge* base = side == 0 ? bg : bh;
                    const Scalar* w = side == 0 ? wg : wh;
                    for (size_t q = 0; q < 4; ++q) {
                        sc[q] = w[4 * c + q];
                        pt[q] = &base[4 * c + q];
                    }
                    if (!msm(scratch, side == 0 ? ng[c] : nh[c], sc, pt, 4)) return false;
                }
            }
            bg = ng;
            bh = nh;
            next_buf ^= 1;
            level_len = len;
            s = 0;
            for (size_t i = 0; i < len; ++i) {
                sc_set_int(wg[i], 1);
                wh[i] = wg[i];
            }
        }
    }
    sc_get_b32(out + 32, a[0]);
    sc_get_b32(out + 64, a[1]);
    sc_get_b32(out + 96, b[0]);
    sc_get_b32(out + 128, b[1]);
    return true;
}

}  // namespace zkp::internal::bp
