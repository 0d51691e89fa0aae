// Points of y^2 = x^3 + 7.
//
// Ge:  affine (x, y) with an infinity flag.
// Gej: Jacobian (X, Y, Z) = (X/Z^2, Y/Z^3), for variable-time arithmetic on public data.
// Gep: homogeneous projective (X, Y, Z) = (X/Z, Y/Z), infinity (0 : 1 : 0), used with
//      complete addition formulas so that constant-time code has no exceptional cases.
#pragma once

#include "secp256k1-zkp/src/field.h"

namespace zkp::internal {

struct Ge {
    Fe x, y;
    bool infinity;
};

struct Gej {
    Fe x, y, z;
    bool infinity;
};

struct Gep {
    Fe x, y, z;
};

inline constexpr Fe FE_SEVEN = {{7, 0, 0, 0}};

// The standard base point G.
inline constexpr Ge GE_G = {
    fe_const(0x79BE667EF9DCBBACULL, 0x55A06295CE870B07ULL, 0x029BFCDB2DCE28D9ULL, 0x59F2815B16F81798ULL),
    fe_const(0x483ADA7726A3C465ULL, 0x5DA4FBFC0E1108A8ULL, 0xFD17B448A6855419ULL, 0x9C47D08FFB10D4B8ULL),
    false};

// Coordinates only: callers pass loaded generators, never infinity.
inline bool ge_is_g(const Ge& p) { return fe_equal(p.x, GE_G.x) && fe_equal(p.y, GE_G.y); }

inline void ge_set_xy(Ge& r, const Fe& x, const Fe& y) {
    r.x = x;
    r.y = y;
    r.infinity = false;
}

inline void ge_set_infinity(Ge& r) {
    fe_clear(r.x);
    fe_clear(r.y);
    r.infinity = true;
}

inline bool ge_is_valid_var(const Ge& a) {
    if (a.infinity) return false;
    Fe y2, x3;
    fe_sqr(y2, a.y);
    fe_sqr(x3, a.x);
    fe_mul(x3, x3, a.x);
    fe_add(x3, x3, FE_SEVEN);
    return fe_equal(y2, x3);
}

inline void ge_neg(Ge& r, const Ge& a) {
    r.x = a.x;
    fe_neg(r.y, a.y);
    r.infinity = a.infinity;
}

// The point with this x whose y is the square root (p+1)/4 gives, which is itself a
// square. False when x^3 + 7 is not a square.
inline bool ge_set_xquad(Ge& r, const Fe& x) {
    Fe c;
    fe_sqr(c, x);
    fe_mul(c, c, x);
    fe_add(c, c, FE_SEVEN);
    r.x = x;
    r.infinity = false;
    return fe_sqrt(r.y, c);
}

// The point with this x and a y of the given parity.
inline bool ge_set_xo(Ge& r, const Fe& x, bool odd) {
    if (!ge_set_xquad(r, x)) return false;
    if (fe_is_odd(r.y) != odd) fe_neg(r.y, r.y);
    return true;
}

inline void gej_set_infinity(Gej& r) {
    fe_clear(r.x);
    fe_set_int(r.y, 1);
    fe_clear(r.z);
    r.infinity = true;
}

inline void gej_set_ge(Gej& r, const Ge& a) {
    r.x = a.x;
    r.y = a.y;
    fe_set_int(r.z, 1);
    r.infinity = a.infinity;
}

inline void gej_neg(Gej& r, const Gej& a) {
    r.x = a.x;
    fe_neg(r.y, a.y);
    r.z = a.z;
    r.infinity = a.infinity;
}

inline void ge_set_gej_var(Ge& r, const Gej& a) {
    if (a.infinity) {
        ge_set_infinity(r);
        return;
    }
    Fe zi, zi2, zi3;
    fe_inv_var(zi, a.z);
    fe_sqr(zi2, zi);
    fe_mul(zi3, zi2, zi);
    fe_mul(r.x, a.x, zi2);
    fe_mul(r.y, a.y, zi3);
    r.infinity = false;
}

// The affine point whose Jacobian Z is known to be zi's inverse.
inline void ge_set_gej_zinv(Ge& r, const Gej& a, const Fe& zi) {
    Fe zi2, zi3;
    fe_sqr(zi2, zi);
    fe_mul(zi3, zi2, zi);
    fe_mul(r.x, a.x, zi2);
    fe_mul(r.y, a.y, zi3);
    r.infinity = a.infinity;
}

// y is a square exactly when Y*Z is (Y/Z^3 and Y*Z differ by the square Z^4).
inline bool gej_has_quad_y_var(const Gej& a) {
    if (a.infinity) return false;
    Fe yz;
    fe_mul(yz, a.y, a.z);
    return fe_is_square_var(yz);
}

inline bool ge_has_quad_y_var(const Ge& a) {
    if (a.infinity) return false;
    return fe_is_square_var(a.y);
}

// Whether a's affine x equals x.
inline bool gej_eq_x_var(const Fe& x, const Gej& a) {
    Fe z2, xz;
    fe_sqr(z2, a.z);
    fe_mul(xz, x, z2);
    return fe_equal(xz, a.x);
}

inline void gej_double_var(Gej& r, const Gej& a) {
    if (a.infinity) {
        gej_set_infinity(r);
        return;
    }
    // dbl-2009-l (a = 0).
    Fe A, B, C, D, E, F, t;
    fe_sqr(A, a.x);
    fe_sqr(B, a.y);
    fe_sqr(C, B);
    fe_add(t, a.x, B);
    fe_sqr(t, t);
    fe_sub(t, t, A);
    fe_sub(t, t, C);
    fe_add(D, t, t);
    fe_add(E, A, A);
    fe_add(E, E, A);
    fe_sqr(F, E);
    Fe z3;
    fe_mul(z3, a.y, a.z);
    fe_add(r.z, z3, z3);
    fe_sub(r.x, F, D);
    fe_sub(r.x, r.x, D);
    fe_sub(t, D, r.x);
    fe_mul(t, E, t);
    Fe c8;
    fe_add(c8, C, C);
    fe_add(c8, c8, c8);
    fe_add(c8, c8, c8);
    fe_sub(r.y, t, c8);
    r.infinity = false;
}

inline void gej_add_ge_var(Gej& r, const Gej& a, const Ge& b) {
    if (a.infinity) {
        gej_set_ge(r, b);
        return;
    }
    if (b.infinity) {
        r = a;
        return;
    }
    Fe z1z1, u2, s2, h, rr;
    fe_sqr(z1z1, a.z);
    fe_mul(u2, b.x, z1z1);
    fe_mul(s2, b.y, a.z);
    fe_mul(s2, s2, z1z1);
    fe_sub(h, u2, a.x);
    fe_sub(rr, s2, a.y);
    if (fe_is_zero(h)) {
        if (fe_is_zero(rr)) {
            gej_double_var(r, a);
        } else {
            gej_set_infinity(r);
        }
        return;
    }
    Fe hh, hhh, v, t;
    fe_sqr(hh, h);
    fe_mul(hhh, hh, h);
    fe_mul(v, a.x, hh);
    Fe x3;
    fe_sqr(x3, rr);
    fe_sub(x3, x3, hhh);
    fe_sub(x3, x3, v);
    fe_sub(x3, x3, v);
    fe_sub(t, v, x3);
    fe_mul(t, rr, t);
    Fe y1h;
    fe_mul(y1h, a.y, hhh);
    fe_sub(r.y, t, y1h);
    fe_mul(r.z, a.z, h);
    r.x = x3;
    r.infinity = false;
}

inline void gej_add_var(Gej& r, const Gej& a, const Gej& b) {
    if (a.infinity) {
        r = b;
        return;
    }
    if (b.infinity) {
        r = a;
        return;
    }
    Fe z1z1, z2z2, u1, u2, s1, s2, h, rr;
    fe_sqr(z1z1, a.z);
    fe_sqr(z2z2, b.z);
    fe_mul(u1, a.x, z2z2);
    fe_mul(u2, b.x, z1z1);
    fe_mul(s1, a.y, b.z);
    fe_mul(s1, s1, z2z2);
    fe_mul(s2, b.y, a.z);
    fe_mul(s2, s2, z1z1);
    fe_sub(h, u2, u1);
    fe_sub(rr, s2, s1);
    if (fe_is_zero(h)) {
        if (fe_is_zero(rr)) {
            gej_double_var(r, a);
        } else {
            gej_set_infinity(r);
        }
        return;
    }
    Fe hh, hhh, v, t, x3;
    fe_sqr(hh, h);
    fe_mul(hhh, hh, h);
    fe_mul(v, u1, hh);
    fe_sqr(x3, rr);
    fe_sub(x3, x3, hhh);
    fe_sub(x3, x3, v);
    fe_sub(x3, x3, v);
    fe_sub(t, v, x3);
    fe_mul(t, rr, t);
    Fe s1h;
    fe_mul(s1h, s1, hhh);
    fe_sub(r.y, t, s1h);
    fe_mul(r.z, a.z, b.z);
    fe_mul(r.z, r.z, h);
    r.x = x3;
    r.infinity = false;
}

// --- Projective points with complete formulas (constant time). ---

inline void gep_set_infinity(Gep& r) {
    fe_clear(r.x);
    fe_set_int(r.y, 1);
    fe_clear(r.z);
}

inline void gep_set_ge(Gep& r, const Ge& a) {
    r.x = a.x;
    r.y = a.y;
    fe_set_int(r.z, 1);
}

inline void gep_cmov(Gep& r, const Gep& a, bool flag) {
    fe_cmov(r.x, a.x, flag);
    fe_cmov(r.y, a.y, flag);
    fe_cmov(r.z, a.z, flag);
}

inline void ge_cmov(Ge& r, const Ge& a, bool flag) {
    fe_cmov(r.x, a.x, flag);
    fe_cmov(r.y, a.y, flag);
    uint8_t m = static_cast<uint8_t>(0 - static_cast<uint8_t>(flag));
    r.infinity = static_cast<bool>((static_cast<uint8_t>(r.infinity) & ~m) | (static_cast<uint8_t>(a.infinity) & m));
}

inline void gep_neg(Gep& r, const Gep& a) {
    r.x = a.x;
    fe_neg(r.y, a.y);
    r.z = a.z;
}

// Complete addition for a = 0 (Renes, Costello, Batina 2016, algorithm 7), b3 = 21.
inline void gep_add(Gep& r, const Gep& p, const Gep& q) {
    Fe t0, t1, t2, t3, t4, x3, y3, z3;
    fe_mul(t0, p.x, q.x);
    fe_mul(t1, p.y, q.y);
    fe_mul(t2, p.z, q.z);
    fe_add(t3, p.x, p.y);
    fe_add(t4, q.x, q.y);
    fe_mul(t3, t3, t4);
    fe_add(t4, t0, t1);
    fe_sub(t3, t3, t4);
    fe_add(t4, p.y, p.z);
    fe_add(x3, q.y, q.z);
    fe_mul(t4, t4, x3);
    fe_add(x3, t1, t2);
    fe_sub(t4, t4, x3);
    fe_add(x3, p.x, p.z);
    fe_add(y3, q.x, q.z);
    fe_mul(x3, x3, y3);
    fe_add(y3, t0, t2);
    fe_sub(y3, x3, y3);
    fe_add(x3, t0, t0);
    fe_add(t0, x3, t0);
    fe_mul_int(t2, t2, 21);
    fe_add(z3, t1, t2);
    fe_sub(t1, t1, t2);
    fe_mul_int(y3, y3, 21);
    fe_mul(x3, t4, y3);
    fe_mul(t2, t3, t1);
    fe_sub(x3, t2, x3);
    fe_mul(y3, y3, t0);
    fe_mul(t1, t1, z3);
    fe_add(y3, t1, y3);
    fe_mul(t0, t0, t3);
    fe_mul(z3, z3, t4);
    fe_add(z3, z3, t0);
    r.x = x3;
    r.y = y3;
    r.z = z3;
}

// Complete mixed addition (algorithm 8): q must not be the point at infinity.
inline void gep_add_ge(Gep& r, const Gep& p, const Ge& q) {
    Fe t0, t1, t2, t3, t4, x3, y3, z3;
    fe_mul(t0, p.x, q.x);
    fe_mul(t1, p.y, q.y);
    fe_add(t3, q.x, q.y);
    fe_add(t4, p.x, p.y);
    fe_mul(t3, t3, t4);
    fe_add(t4, t0, t1);
    fe_sub(t3, t3, t4);
    fe_mul(t4, q.y, p.z);
    fe_add(t4, t4, p.y);
    fe_mul(y3, q.x, p.z);
    fe_add(y3, y3, p.x);
    fe_add(x3, t0, t0);
    fe_add(t0, x3, t0);
    fe_mul_int(t2, p.z, 21);
    fe_add(z3, t1, t2);
    fe_sub(t1, t1, t2);
    fe_mul_int(y3, y3, 21);
    fe_mul(x3, t4, y3);
    fe_mul(t2, t3, t1);
    fe_sub(x3, t2, x3);
    fe_mul(y3, y3, t0);
    fe_mul(t1, t1, z3);
    fe_add(y3, t1, y3);
    fe_mul(t0, t0, t3);
    fe_mul(z3, z3, t4);
    fe_add(z3, z3, t0);
    r.x = x3;
    r.y = y3;
    r.z = z3;
}

// Complete doubling (algorithm 9).
inline void gep_double(Gep& r, const Gep& p) {
    Fe t0, t1, t2, x3, y3, z3;
    fe_sqr(t0, p.y);
    fe_add(z3, t0, t0);
    fe_add(z3, z3, z3);
    fe_add(z3, z3, z3);
    fe_mul(t1, p.y, p.z);
    fe_sqr(t2, p.z);
    fe_mul_int(t2, t2, 21);
    fe_mul(x3, t2, z3);
    fe_add(y3, t0, t2);
    fe_mul(z3, t1, z3);
    fe_add(t1, t2, t2);
    fe_add(t2, t1, t2);
    fe_sub(t0, t0, t2);
    fe_mul(y3, t0, y3);
    fe_add(y3, x3, y3);
    fe_mul(t1, p.x, p.y);
    fe_mul(x3, t0, t1);
    fe_add(x3, x3, x3);
    r.x = x3;
    r.y = y3;
    r.z = z3;
}

// Constant time (one inversion whatever the point).
inline void ge_set_gep(Ge& r, const Gep& a) {
    Fe zi;
    fe_inv(zi, a.z);
    fe_mul(r.x, a.x, zi);
    fe_mul(r.y, a.y, zi);
    r.infinity = fe_is_zero(a.z);
}

inline void gej_set_gep(Gej& r, const Gep& a) {
    // (X/Z, Y/Z) = (XZ / Z^2, YZ^2 / Z^3).
    Fe z2;
    fe_sqr(z2, a.z);
    fe_mul(r.x, a.x, a.z);
    fe_mul(r.y, a.y, z2);
    r.z = a.z;
    r.infinity = fe_is_zero(a.z);
    if (r.infinity) gej_set_infinity(r);
}

}  // namespace zkp::internal
