#!/usr/bin/env python3
"""A small, slow model of the Bulletproof range proofs, for golden proofs.

It follows the published rules directly and shares no code or method with the C++
module: plain integers, textbook point arithmetic, the polynomial coefficients of t(X)
written out, the generators of the inner-product argument folded into new points at every
step, and the two verification equations evaluated one by one.

    bulletproof_model.py generate FILE   writes the golden cases to FILE
    bulletproof_model.py check FILE...   proves every case of each file again, compares
                                         the bytes, verifies the proof (and refuses
                                         flipped copies of it) and rewinds it
"""

import hashlib
import hmac
import struct
import sys

P = 2**256 - 2**32 - 977
N = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141
G = (0x79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798,
     0x483ADA7726A3C4655DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8)
H = (0x50929B74C1A04954B78B4B6035E97A5E078A5A0F28EC96D547BFEE9ACE803AC0,
     0x31D3C6863973926E049E637CB1B5F40A36DAC28AF1766968C30C2313F3A38904)
SVDW_C = 0x0A2D2BA93507F1DF233770C2A797962CC61F6D15DA14ECD47D8D27AE1CD5F852
SVDW_D = 0x851695D49A83F8EF919BB86153CBCB16630FB68AED0A766A3EC693D68E6AFA40


class Refused(Exception):
    """The rules say 0 here."""


# --- Field, scalars and points -------------------------------------------------------

def inv(a, m):
    return pow(a, -1, m)


def is_square(a):
    a %= P
    return a == 0 or pow(a, (P - 1) // 2, P) == 1


def sqrt_or_none(a):
    r = pow(a % P, (P + 1) // 4, P)
    return r if r * r % P == a % P else None


def lift(x):
    """The point with this x whose y is the square root that is itself a square."""
    y = sqrt_or_none(x**3 + 7)
    return None if y is None else (x, y)


def neg(pt):
    return None if pt is None else (pt[0], (-pt[1]) % P)


def add(a, b):
    if a is None:
        return b
    if b is None:
        return a
    if a[0] == b[0]:
        if (a[1] + b[1]) % P == 0:
            return None
        lam = 3 * a[0] * a[0] * inv(2 * a[1], P) % P
    else:
        lam = (b[1] - a[1]) * inv(b[0] - a[0], P) % P
    x = (lam * lam - a[0] - b[0]) % P
    return (x, (lam * (a[0] - x) - a[1]) % P)


# Jacobian arithmetic only to make the model bearable; the results are affine points.
def _jdouble(p):
    x, y, z = p
    if y == 0:
        return (0, 1, 0)
    s = 4 * x * y * y % P
    m = 3 * x * x % P
    x3 = (m * m - 2 * s) % P
    return (x3, (m * (s - x3) - 8 * y**4) % P, 2 * y * z % P)


def _jadd(p, q):
    if p[2] == 0:
        return q
    if q[2] == 0:
        return p
    z1s, z2s = p[2] * p[2] % P, q[2] * q[2] % P
    u1, u2 = p[0] * z2s % P, q[0] * z1s % P
    s1, s2 = p[1] * z2s * q[2] % P, q[1] * z1s * p[2] % P
    if u1 == u2:
        return _jdouble(p) if s1 == s2 else (0, 1, 0)
    h, r = (u2 - u1) % P, (s2 - s1) % P
    h2 = h * h % P
    h3 = h2 * h % P
    x3 = (r * r - h3 - 2 * u1 * h2) % P
    return (x3, (r * (u1 * h2 - x3) - s1 * h3) % P, h * p[2] * q[2] % P)


def _affine(j):
    if j[2] == 0:
        return None
    zi = inv(j[2], P)
    return (j[0] * zi * zi % P, j[1] * zi * zi * zi % P)


def mul(pt, k):
    k %= N
    if pt is None or k == 0:
        return None
    acc, base = (0, 1, 0), (pt[0], pt[1], 1)
    for bit in bin(k)[2:]:
        acc = _jdouble(acc)
        if bit == '1':
            acc = _jadd(acc, base)
    return _affine(acc)


def msum(terms):
    """Σ k·P, one product at a time."""
    acc = None
    for k, pt in terms:
        acc = add(acc, mul(pt, k))
    return acc


def b32(v):
    return v.to_bytes(32, 'big')


def i32(b):
    return int.from_bytes(b, 'big')


def sha256(*parts):
    return hashlib.sha256(b''.join(parts)).digest()


# --- ChaCha20 scalar pair and the RFC 6979 generator ---------------------------------

def _rotl(v, c):
    return ((v << c) | (v >> (32 - c))) & 0xFFFFFFFF


def _quarter(s, a, b, c, d):
    s[a] = (s[a] + s[b]) & 0xFFFFFFFF; s[d] = _rotl(s[d] ^ s[a], 16)
    s[c] = (s[c] + s[d]) & 0xFFFFFFFF; s[b] = _rotl(s[b] ^ s[c], 12)
    s[a] = (s[a] + s[b]) & 0xFFFFFFFF; s[d] = _rotl(s[d] ^ s[a], 8)
    s[c] = (s[c] + s[d]) & 0xFFFFFFFF; s[b] = _rotl(s[b] ^ s[c], 7)


def chacha_block(state):
    s = list(state)
    for _ in range(10):
        _quarter(s, 0, 4, 8, 12); _quarter(s, 1, 5, 9, 13)
        _quarter(s, 2, 6, 10, 14); _quarter(s, 3, 7, 11, 15)
        _quarter(s, 0, 5, 10, 15); _quarter(s, 1, 6, 11, 12)
        _quarter(s, 2, 7, 8, 13); _quarter(s, 3, 4, 9, 14)
    return b''.join(struct.pack('<I', (a + b) & 0xFFFFFFFF) for a, b in zip(s, state))


def chacha_scalars(seed, idx):
    retry = 0
    while True:
        state = [0x61707865, 0x3320646E, 0x79622D32, 0x6B206574]
        state += list(struct.unpack('<8I', seed))
        state += [idx & 0xFFFFFFFF, idx >> 32, 0, retry]
        out = chacha_block(state)
        a, b = i32(out[:32]), i32(out[32:])
        if a < N and b < N:
            return a, b
        retry += 1


class Rfc6979:
    def __init__(self, material):
        self.v, self.k = b'\x01' * 32, b'\x00' * 32
        self.k = hmac.new(self.k, self.v + b'\x00' + material, hashlib.sha256).digest()
        self.v = hmac.new(self.k, self.v, hashlib.sha256).digest()
        self.k = hmac.new(self.k, self.v + b'\x01' + material, hashlib.sha256).digest()
        self.v = hmac.new(self.k, self.v, hashlib.sha256).digest()
        self.first = True

    def draw32(self):
        if not self.first:
            self.k = hmac.new(self.k, self.v + b'\x00', hashlib.sha256).digest()
            self.v = hmac.new(self.k, self.v, hashlib.sha256).digest()
        self.first = False
        self.v = hmac.new(self.k, self.v, hashlib.sha256).digest()
        return self.v


# --- Generators and the table --------------------------------------------------------

def svdw(t):
    s = (t * t + 8) % P
    x1 = (SVDW_D - SVDW_C * t * t * inv(s, P)) % P
    x2 = (-(x1 + 1)) % P
    x3 = (1 + s * s * inv(-3 * t * t, P)) % P
    for x in (x1, x2, x3):
        pt = lift(x)
        if pt is not None:
            return neg(pt) if t % 2 else pt
    raise AssertionError('no candidate lifts')


def generator_generate(key32):
    t1 = i32(sha256(b'1st generation: ', key32))
    t2 = i32(sha256(b'2nd generation: ', key32))
    assert t1 < P and t2 < P
    return add(svdw(t1), svdw(t2))


_TABLE = {}


def table(n, blind_gen=G):
    if n not in _TABLE:
        rng = Rfc6979(b32(G[0]) + b32(G[1]))
        _TABLE[n] = [generator_generate(rng.draw32()) for _ in range(n)]
    pts = _TABLE[n]
    return pts[:n // 2], pts[n // 2:], blind_gen


TABLE_N = 256


# --- The prover ----------------------------------------------------------------------

def nonsquare_y(pt):
    return 0 if is_square(pt[1]) else 1


def commitment_bytes(pt):
    return bytes([8 + nonsquare_y(pt)]) + b32(pt[0])


def commitment_point(b33):
    pt = lift(i32(b33[1:]))
    return neg(pt) if b33[0] == 9 else pt


def absorb(commit, a, b):
    return sha256(commit, bytes([2 * nonsquare_y(a) + nonsquare_y(b)]), b32(a[0]), b32(b[0]))


def challenge(h):
    v = i32(h)
    if v == 0 or v >= N:
        raise Refused('challenge')
    return v


def ip_len(m):
    if m < 2:
        return 64 * m + 32
    g = (m // 2).bit_length() - 1
    return 64 * (bin(m).count('1') + g) + 96 + (2 * g + 7) // 8


def transcript_start(commits, value_gen, min_value, extra):
    commit = b'\x00' * 32
    if min_value is not None:
        commit = sha256(commit, struct.pack('<I', len(commits)),
                        b''.join(struct.pack('<Q', v) for v in min_value))
    for c in commits:
        commit = absorb(commit, c, value_gen)
    if extra is not None:
        commit = sha256(commit, extra)
    return commit


def inner_product_prove(a, b, gs, hs, u, commit):
    """Folds a, b and the generators themselves at every step."""
    out = b32(sum(x * y for x, y in zip(a, b)) % N)
    if len(a) <= 2:
        return out + b''.join(b32(v) for v in a + b)
    h = sha256(commit, out)
    ux = challenge(h)
    f = h
    lrs, bits = [], []
    while len(a) > 2:
        half = len(a) // 2
        cl = sum(a[2 * k] * b[2 * k + 1] for k in range(half)) % N
        cr = sum(a[2 * k + 1] * b[2 * k] for k in range(half)) % N
        left = msum([(a[2 * k], gs[2 * k + 1]) for k in range(half)] +
                    [(b[2 * k + 1], hs[2 * k]) for k in range(half)] + [(cl * ux, u)])
        right = msum([(a[2 * k + 1], gs[2 * k]) for k in range(half)] +
                     [(b[2 * k], hs[2 * k + 1]) for k in range(half)] + [(cr * ux, u)])
        f = absorb(f, left, right)
        x = challenge(f)
        xi = inv(x, N)
        a = [(x * a[2 * k] + xi * a[2 * k + 1]) % N for k in range(half)]
        b = [(xi * b[2 * k] + x * b[2 * k + 1]) % N for k in range(half)]
        gs = [add(mul(gs[2 * k], xi), mul(gs[2 * k + 1], x)) for k in range(half)]
        hs = [add(mul(hs[2 * k], x), mul(hs[2 * k + 1], xi)) for k in range(half)]
        lrs += [left, right]
        bits += [nonsquare_y(left), nonsquare_y(right)]
    parity = bytearray((len(bits) + 7) // 8)
    for i, bit in enumerate(bits):
        parity[i // 8] |= bit << (i % 8)
    return out + b''.join(b32(v) for v in a + b) + bytes(parity) + b''.join(b32(pt[0]) for pt in lrs)


def prove(values, blinds, nbits, nonce, private_nonce=None, min_value=None, extra=None, message=None,
          value_gen=H):
    n = len(values)
    m = n * nbits
    gs, hs, bgen = table(TABLE_N)
    gs, hs = gs[:m], hs[:m]
    mins = min_value or [0] * n
    commits = [add(mul(value_gen, v), mul(bgen, r)) for v, r in zip(values, blinds)]
    commit = transcript_start(commits, value_gen, min_value, extra)

    alpha, rho = chacha_scalars(nonce, 0)
    tau1, tau2 = chacha_scalars(private_nonce or nonce, 1)
    if n == 1:
        vals = b'\x00' * 4 + (message or b'\x00' * 20) + values[0].to_bytes(8, 'big')
        alpha = (alpha - i32(vals)) % N
    sl, sr = zip(*[chacha_scalars(nonce, 2 + i) for i in range(m)])
    bits = [((values[i // nbits] - mins[i // nbits]) >> (i % nbits)) & 1 for i in range(m)]

    big_a = add(mul(bgen, alpha), msum([(1, gs[i]) if bits[i] else (N - 1, hs[i]) for i in range(m)]))
    big_s = add(mul(bgen, rho), msum([(sl[i], gs[i]) for i in range(m)] + [(sr[i], hs[i]) for i in range(m)]))
    commit = absorb(commit, big_a, big_s)
    y = challenge(commit)
    commit = absorb(commit, big_a, big_s)
    z = challenge(commit)

    # l_i(X) = l0 + l1·X, r_i(X) = r0 + r1·X; t1 and t2 from the coefficients.
    l0 = [(bits[i] - z) % N for i in range(m)]
    l1 = list(sl)
    r0 = [(pow(y, i, N) * (bits[i] - 1 + z) + pow(z, 2 + i // nbits, N) * 2**(i % nbits)) % N for i in range(m)]
    r1 = [pow(y, i, N) * sr[i] % N for i in range(m)]
    t1 = sum(l0[i] * r1[i] + l1[i] * r0[i] for i in range(m)) % N
    t2 = sum(l1[i] * r1[i] for i in range(m)) % N
    big_t1 = add(mul(value_gen, t1), mul(bgen, tau1))
    big_t2 = add(mul(value_gen, t2), mul(bgen, tau2))
    commit = absorb(commit, big_t1, big_t2)
    x = challenge(commit)

    taux = (tau1 * x + tau2 * x * x + sum(pow(z, 2 + j, N) * blinds[j] for j in range(n))) % N
    mu = (alpha + rho * x) % N
    head = b32((-taux) % N) + b32((-mu) % N)
    flags = nonsquare_y(big_a) | nonsquare_y(big_s) << 1 | nonsquare_y(big_t1) << 2 | nonsquare_y(big_t2) << 3
    head += bytes([flags]) + b''.join(b32(pt[0]) for pt in (big_a, big_s, big_t1, big_t2))
    commit = sha256(commit, head[:64])

    yinv = inv(y, N)
    hprime = [mul(hs[i], pow(yinv, i, N)) for i in range(m)]
    lx = [(l0[i] + l1[i] * x) % N for i in range(m)]
    rx = [(r0[i] + r1[i] * x) % N for i in range(m)]
    proof = head + inner_product_prove(lx, rx, list(gs), hprime, bgen, commit)
    assert len(proof) == 193 + ip_len(m)
    return [commitment_bytes(c) for c in commits], proof


# --- Rewinding -----------------------------------------------------------------------

def rewind(proof, commit33, nonce, min_value=0, extra=None, value_gen=H):
    if not 193 <= len(proof) <= 1319:
        return None
    ntaux, nmu = i32(proof[0:32]), i32(proof[32:64])
    if not (0 < ntaux < N and 0 < nmu < N):
        return None
    alpha, rho = chacha_scalars(nonce, 0)
    tau1, tau2 = chacha_scalars(nonce, 1)
    commit = b'\x00' * 32
    if min_value > 0:
        commit = sha256(commit, b'\x01\x00\x00\x00', struct.pack('<Q', min_value))
    commit = sha256(commit, bytes([2 * (commit33[0] & 1) + nonsquare_y(value_gen)]), commit33[1:], b32(value_gen[0]))
    if extra is not None:
        commit = sha256(commit, extra)
    f = proof[64]
    p1 = bytes([2 * (f & 1) + (f >> 1 & 1)])
    p2 = bytes([2 * (f >> 2 & 1) + (f >> 3 & 1)])
    commit = sha256(commit, p1, proof[65:129])
    commit = sha256(commit, p1, proof[65:129])
    z = i32(commit)
    if not 0 < z < N:
        return None
    commit = sha256(commit, p2, proof[129:193])
    x = i32(commit)
    if not 0 < x < N:
        return None
    vals = b32((nmu + rho * x + alpha) % N)
    if vals[:4] != b'\x00' * 4:
        return None
    blind = (-(ntaux + tau1 * x + tau2 * x * x) * inv(z * z, N)) % N
    return i32(vals[24:]), b32(blind), vals[4:24]


# --- Verification --------------------------------------------------------------------

def verify(proof, commits33, nbits, min_value=None, extra=None, value_gen=H):
    """Both equations of one proof, each on its own."""
    try:
        return _verify(proof, commits33, nbits, min_value, extra, value_gen)
    except Refused:
        return False


def _point(x32, odd_parity):
    x = i32(x32)
    if x >= P:
        raise Refused('coordinate')
    pt = lift(x)
    if pt is None:
        raise Refused('lift')
    return neg(pt) if odd_parity else pt


def _scalar(b):
    v = i32(b)
    if v == 0 or v >= N:
        raise Refused('scalar')
    return v


def _verify(proof, commits33, nbits, min_value, extra, value_gen):
    n = len(commits33)
    m = n * nbits
    if not 225 <= len(proof) <= 1319 or nbits & (nbits - 1) or m & (m - 1):
        return False
    if len(proof) != 193 + ip_len(m):
        return False
    gs, hs, bgen = table(TABLE_N)
    gs, hs = gs[:m], hs[:m]
    vs = [commitment_point(c) for c in commits33]
    commit = transcript_start(vs, value_gen, min_value, extra)
    f = proof[64]
    if f & 0xF0:
        raise Refused('unused parity bits')
    big_a, big_s, big_t1, big_t2 = (_point(proof[65 + 32 * k:97 + 32 * k], f >> k & 1) for k in range(4))
    commit = absorb(commit, big_a, big_s)
    y = challenge(commit)
    commit = absorb(commit, big_a, big_s)
    z = challenge(commit)
    commit = absorb(commit, big_t1, big_t2)
    x = challenge(commit)
    ntaux, nmu = _scalar(proof[0:32]), _scalar(proof[32:64])
    commit = sha256(commit, proof[:64])
    that = _scalar(proof[193:225])

    # E1: z²·Σ z^j·(V_j - min_j·V) + δ·V + x·T1 + x²·T2 - t̂·V - τx·B = O.
    mins = min_value or [0] * n
    delta = ((z - z * z) * sum(pow(y, i, N) for i in range(m)) -
             sum(pow(z, j + 3, N) for j in range(n)) * (2**nbits - 1)) % N
    lhs = msum([(pow(z, 2 + j, N), vs[j]) for j in range(n)] +
               [(-pow(z, 2 + j, N) * mins[j], value_gen) for j in range(n)] +
               [(delta - that, value_gen), (x, big_t1), (x * x, big_t2), (ntaux, bgen)])
    if lhs is not None:
        return False

    # E2 with the generators folded step by step.
    ip = proof[193:]
    ux = challenge(sha256(commit, ip[:32]))
    f = sha256(commit, ip[:32])
    yinv = inv(y, N)
    hprime = [mul(hs[i], pow(yinv, i, N)) for i in range(m)]
    big_p = msum([(1, big_a), (x, big_s), (nmu, bgen)] + [(-z, g) for g in gs] +
                 [(z + pow(z, 2 + i // nbits, N) * 2**(i % nbits) * pow(yinv, i, N), hs[i]) for i in range(m)])
    big_p = add(big_p, mul(bgen, that * ux))
    if m <= 2:
        a, b = [_scalar(ip[32 + 32 * k:64 + 32 * k]) for k in range(m)], \
               [_scalar(ip[32 + 32 * (m + k):64 + 32 * (m + k)]) for k in range(m)]
    else:
        a = [_scalar(ip[32:64]), _scalar(ip[64:96])]
        b = [_scalar(ip[96:128]), _scalar(ip[128:160])]
        steps = m.bit_length() - 2
        nparity = (2 * steps + 7) // 8
        parity = int.from_bytes(ip[160:160 + nparity], 'little')
        if parity >> (2 * steps):
            raise Refused('unused parity bits')
        xs = ip[160 + nparity:]
        for t in range(steps):
            left = _point(xs[64 * t:64 * t + 32], parity >> (2 * t) & 1)
            right = _point(xs[64 * t + 32:64 * t + 64], parity >> (2 * t + 1) & 1)
            f = absorb(f, left, right)
            xt = challenge(f)
            xti = inv(xt, N)
            big_p = add(big_p, msum([(xt * xt, left), (xti * xti, right)]))
            half = len(gs) // 2
            gs = [add(mul(gs[2 * k], xti), mul(gs[2 * k + 1], xt)) for k in range(half)]
            hprime = [add(mul(hprime[2 * k], xt), mul(hprime[2 * k + 1], xti)) for k in range(half)]
    rhs = msum([(a[k], gs[k]) for k in range(len(a))] + [(b[k], hprime[k]) for k in range(len(b))] +
               [(sum(p * q for p, q in zip(a, b)) * ux, bgen)])
    return big_p == rhs


# --- Cases and their file form -------------------------------------------------------

def _seed(label):
    return sha256(b'bulletproof model case ', label.encode())


def _scalar_from(label):
    return b32(i32(_seed(label)) % N)


def golden_cases():
    cases = []

    def case(name, values, nbits, **kw):
        blinds = [i32(_scalar_from(name + ' blind %d' % j)) for j in range(len(values))]
        c = dict(name=name, values=values, nbits=nbits, blinds=blinds, nonce=_seed(name + ' nonce'),
                 private_nonce=_seed(name + ' private nonce'), min_value=None, extra=None, message=None)
        c.update(kw)
        cases.append(c)

    msg = bytes(range(1, 21))
    case('zero', [0], 64)
    case('one, empty extra data', [1], 64, extra=b'', message=msg)
    case('two to the 32, no private nonce', [2**32], 64, private_nonce=None, extra=b'\x01\x02\x03')
    case('largest', [2**64 - 1], 64, extra=bytes(59), message=msg)
    case('random', [i32(_seed('random value')[:8])], 64, message=b'\xff' * 20, extra=b'mweb')
    case('minimum', [200], 8, min_value=[10], extra=b'x')
    case('two commitments', [7, 2**32 - 1], 32)
    case('one bit', [1], 1)
    case('two bits', [2], 2)
    case('four bits', [9], 4, min_value=[0])
    return cases


def _hex_or(v, absent='-'):
    return absent if v is None else (v.hex() or '""')


def write_case(out, c, commits, proof):
    out.write('case: %s\n' % c['name'])
    out.write('nbits: %d\n' % c['nbits'])
    out.write('values: %s\n' % ' '.join(str(v) for v in c['values']))
    out.write('min_value: %s\n' % ('-' if c['min_value'] is None else ' '.join(str(v) for v in c['min_value'])))
    out.write('blinds: %s\n' % ' '.join(b32(b).hex() for b in c['blinds']))
    out.write('nonce: %s\n' % c['nonce'].hex())
    out.write('private_nonce: %s\n' % _hex_or(c['private_nonce']))
    out.write('extra: %s\n' % _hex_or(c['extra']))
    out.write('message: %s\n' % _hex_or(c['message']))
    out.write('commits: %s\n' % ' '.join(x.hex() for x in commits))
    out.write('proof: %s\n\n' % proof.hex())


def _opt_bytes(text):
    if text == '-':
        return None
    return b'' if text == '""' else bytes.fromhex(text)


def read_cases(path):
    cases, cur = [], {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith('#'):
                if cur:
                    cases.append(cur)
                    cur = {}
                continue
            key, _, val = line.partition(': ')
            cur[key] = val
    if cur:
        cases.append(cur)
    out = []
    for raw in cases:
        out.append(dict(
            name=raw['case'], nbits=int(raw['nbits']), values=[int(v) for v in raw['values'].split()],
            min_value=None if raw['min_value'] == '-' else [int(v) for v in raw['min_value'].split()],
            blinds=[i32(bytes.fromhex(b)) for b in raw['blinds'].split()], nonce=bytes.fromhex(raw['nonce']),
            private_nonce=_opt_bytes(raw['private_nonce']), extra=_opt_bytes(raw['extra']),
            message=_opt_bytes(raw['message']), commits=[bytes.fromhex(c) for c in raw['commits'].split()],
            proof=bytes.fromhex(raw['proof'])))
    return out


def _prove_case(c):
    return prove(c['values'], c['blinds'], c['nbits'], c['nonce'], c['private_nonce'], c['min_value'], c['extra'],
                 c['message'])


def check_case(c):
    """Every way the model can disagree with a case: a list of complaints."""
    problems = []
    commits, proof = _prove_case(c)
    if commits != c['commits']:
        problems.append('commitments differ')
    if proof != c['proof']:
        problems.append('proof bytes differ')
    if not verify(c['proof'], c['commits'], c['nbits'], c['min_value'], c['extra']):
        problems.append('proof does not verify')
    # A few flips the rules must refuse: a scalar, each parity field's unused bits, a point.
    flips = [(0, 0x01), (64, 0x10), (64, 0x80), (70, 0x04), (len(proof) - 1, 0x80)]
    m = c['nbits'] * len(c['values'])
    steps = m.bit_length() - 2 if m > 2 else 0
    if steps and (2 * steps) % 8:
        last_parity = 193 + 160 + (2 * steps + 7) // 8 - 1
        flips.append((last_parity, 0x80))
    for at, mask in flips:
        bad = bytearray(c['proof'])
        bad[at] ^= mask
        if verify(bytes(bad), c['commits'], c['nbits'], c['min_value'], c['extra']):
            problems.append('flip of byte %d mask %#x verifies' % (at, mask))
    wrong_extra = (c['extra'] or b'') + b'!'
    if verify(c['proof'], c['commits'], c['nbits'], c['min_value'], wrong_extra):
        problems.append('verifies with other extra data')
    if len(c['values']) == 1:
        got = rewind(c['proof'], c['commits'][0], c['nonce'], (c['min_value'] or [0])[0], c['extra'])
        # The prover hashes a given minimum even when it is zero; the rewinder only when
        # it is above zero, so such a proof does not rewind.
        opens = c['min_value'] is None or c['min_value'][0] > 0
        if (got is not None) != opens:
            problems.append('rewinds' if got is not None else 'does not rewind')
        elif got is not None:
            value, blind, message = got
            if value != c['values'][0]:
                problems.append('rewound value differs')
            if message != (c['message'] or b'\x00' * 20):
                problems.append('rewound message differs')
            same_nonce = c['private_nonce'] in (None, c['nonce'])
            if same_nonce and blind != b32(c['blinds'][0]):
                problems.append('rewound blind differs')
    return problems


def self_test():
    # The first entries of the generator table, as the C++ tests pin them.
    gs, hs, _ = table(TABLE_N)
    assert (b32(gs[0][0]) + b32(gs[0][1])).hex() == (
        'b34d5fa6b8f3d13849ce5191b7f67618fe5bd12a88b20eac338945667fb33056'
        '45764c5127badee8be74c88f9b55fcdd466947217f9985a89e33d492d331026e')
    assert (b32(hs[-1][0]) + b32(hs[-1][1])).hex() == (
        '242cdce4b5605f85498c014b78dd29b1ce1a88e361199b5a98be64cff233f976'
        '2b351fef76f22d11e5f010d6d5cd4c1a8fbe5229b59d22b45617ebc963b0102b')
    # RFC 8439 section 2.3.2: the block function.
    key = bytes(range(32))
    state = [0x61707865, 0x3320646E, 0x79622D32, 0x6B206574] + list(struct.unpack('<8I', key))
    state += [1, 0x09000000, 0x4A000000, 0]
    assert chacha_block(state)[:16].hex() == '10f1e7e4d13b5915500fdd1fa32071c4'
    assert ip_len(64) == 482 and ip_len(4) == 225 and ip_len(1) == 96 and ip_len(2) == 160


def main(argv):
    if len(argv) < 3 or argv[1] not in ('generate', 'check'):
        sys.stderr.write(__doc__)
        return 2
    self_test()
    if argv[1] == 'generate':
        with open(argv[2], 'w') as out:
            out.write('# Bulletproof golden proofs, written by test/secp256k1-zkp/bulletproof_model.py.\n'
                      '# private_nonce, extra and message: "-" is absent, "" is empty.\n\n')
            for c in golden_cases():
                commits, proof = _prove_case(c)
                write_case(out, c, commits, proof)
        return 0
    failed = 0
    for path in argv[2:]:
        cases = read_cases(path)
        if not cases:
            print('%s: no cases' % path)
            failed += 1
        for c in cases:
            problems = check_case(c)
            print('%s: %s: %s' % (path, c['name'], '; '.join(problems) or 'ok'))
            failed += bool(problems)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
