#!/usr/bin/env python3
"""Independent model of the pinned MWEB fixture transaction (Validation_tests.cpp).

Written from the protocol description with plain integers, hashlib's SHA-256 and the
b3sum command for BLAKE3; it shares no code with the library. It cannot make
Bulletproofs, so it takes the two 675-byte range proofs out of the transaction given
to it and rebuilds every other byte around them: keys, commitments, switch blinds,
masks, view tags, signatures, offsets, ids and the order of the lists.

    python3 fixture_tx_model.py <transaction hex>

prints the transaction hash, the kernel id and the output ids, and fails when the
given bytes differ from the rebuilt ones.
"""
import hashlib
import subprocess
import sys

P = 2**256 - 2**32 - 977
N = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141
G = (0x79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798,
     0x483ADA7726A3C4655DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8)
H = (0x50929B74C1A04954B78B4B6035E97A5E078A5A0F28EC96D547BFEE9ACE803AC0,
     0x31D3C6863973926E049E637CB1B5F40A36DAC28AF1766968C30C2313F3A38904)
J = (0xb860f56795fc03f3c21685383d1b5a2f2954f49b7e398b8d2a0193933621155f,
     0xa43f09d32caa8f53423f427403a56a3165a5a69a74cf56fc5901a2dca6c5c43a)


def add(a, b):
    if a is None:
        return b
    if b is None:
        return a
    if a[0] == b[0] and (a[1] + b[1]) % P == 0:
        return None
    if a == b:
        lam = 3 * a[0] * a[0] * pow(2 * a[1], P - 2, P) % P
    else:
        lam = (b[1] - a[1]) * pow(b[0] - a[0], P - 2, P) % P
    x = (lam * lam - a[0] - b[0]) % P
    return (x, (lam * (a[0] - x) - a[1]) % P)


def mul(k, pt):
    result = None
    k %= N
    while k:
        if k & 1:
            result = add(result, pt)
        pt = add(pt, pt)
        k >>= 1
    return result


def is_square(y):
    return pow(y, (P - 1) // 2, P) == 1


def lift_commit(data):
    """A commitment's point: the square root that is itself a square, negated for prefix 9."""
    x = int.from_bytes(data[1:], 'big')
    y = pow((x ** 3 + 7) % P, (P + 1) // 4, P)
    assert is_square(y) and data[0] in (8, 9)
    return (x, P - y if data[0] == 9 else y)


def ser_pub(pt):
    return bytes([2 + (pt[1] & 1)]) + pt[0].to_bytes(32, 'big')


def ser_commit(pt):
    return bytes([8 if is_square(pt[1]) else 9]) + pt[0].to_bytes(32, 'big')


def b3(data):
    out = subprocess.run(['b3sum', '--no-names', '-'], input=data, capture_output=True, check=True).stdout
    return bytes.fromhex(out.decode().strip())


def sha256(data):
    return hashlib.sha256(data).digest()


def be(k):
    return (k % N).to_bytes(32, 'big')


def num(data):
    return int.from_bytes(data, 'big')


def varint(n):
    out = [n & 0x7F]
    while n > 0x7F:
        n = (n >> 7) - 1
        out.append((n & 0x7F) | 0x80)
    return bytes(reversed(out))


def compact(n):
    assert n < 253
    return bytes([n])


def commit(value, blind):
    return add(mul(value, H), mul(blind, G))


def blind_switch(blind, value):
    c = ser_commit(commit(value, blind))
    return (blind + num(sha256(c + ser_pub(mul(blind, J))))) % N


def sign(key, msg):
    """The kernel scheme: nonce SHA-256(key, message), R with a square y, e = SHA-256(R.x, P, m)."""
    pub = mul(key, G)
    k = num(sha256(be(key) + msg)) % N
    r = mul(k, G)
    if not is_square(r[1]):
        k = N - k
    e = num(sha256(r[0].to_bytes(32, 'big') + ser_pub(pub) + msg)) % N
    return r[0].to_bytes(32, 'big') + be(k + e * key)


def verify(sig, pub, msg):
    r = num(sig[:32])
    s = num(sig[32:])
    e = num(sha256(sig[:32] + ser_pub(pub) + msg)) % N
    pt = add(mul(s, G), mul(N - e, pub))
    return pt is not None and pt[0] == r and is_square(pt[1])


def key(hex_byte):
    return num(bytes.fromhex(hex_byte * 32))


# The fixture's fixed keys and amounts, the same as in Validation_tests.cpp.
COINS = [  # amount, raw blind, spend key, spent output id, input key
    (600000, key('c1'), key('d1'), bytes.fromhex('0f' * 32), key('e1')),
    (450000, key('c2'), key('d2'), bytes.fromhex('f0' * 32), key('e2')),
]
RECIPIENTS = [  # amount, scan secret, spend secret, sender key
    (700000, key('a1'), key('b1'), key('51')),
    (290000, key('a2'), key('b2'), key('52')),
]
PEGOUT_AMOUNT = 50000
PEGOUT_SCRIPT = bytes.fromhex('0014' + 'ab' * 20)
FEE = 10000
KERNEL_OFFSET = key('6f')
STEALTH_KEY = key('5e')


def make_input(amount, blind, spend_key, output_id, input_key):
    c = ser_commit(commit(amount, blind_switch(blind, amount)))
    ki, ko = mul(input_key, G), mul(spend_key, G)
    h = num(b3(ser_pub(ki) + ser_pub(ko)))
    msg = b3(b'\x01' + output_id)
    sig = sign((spend_key * h + input_key) % N, msg)
    assert verify(sig, add(mul(h, ko), ki), msg)
    return output_id, b'\x01' + output_id + c + ser_pub(ko) + ser_pub(ki) + sig


def make_output(amount, scan, spend, sender_key, proof):
    b_pub = mul(spend, G)
    a_pub = mul(scan, b_pub)
    n16 = b3(b'N' + be(sender_key))[:16]
    s = num(b3(b'S' + ser_pub(a_pub) + ser_pub(b_pub) + amount.to_bytes(8, 'little') + n16))
    shared = ser_pub(mul(s, a_pub))
    t = b3(b'D' + shared)
    ko = mul(num(b3(b'O' + t)), b_pub)
    ke = mul(s, b_pub)
    raw_blind = num(b3(b'B' + t))
    value_mask = int.from_bytes(b3(b'Y' + t)[:8], 'little')
    nonce_mask = b3(b'X' + t)[:16]
    switched = blind_switch(raw_blind, amount)
    c = ser_commit(commit(amount, switched))
    ks = mul(sender_key, G)
    view_tag = b3(b'T' + shared)[0]
    message = (b'\x01' + ser_pub(ke) + bytes([view_tag]) + (amount ^ value_mask).to_bytes(8, 'little') +
               bytes(x ^ y for x, y in zip(n16, nonce_mask)))
    assert len(message) == 59
    # The receiver's check: a·Ke is the shared point, and B·s is Ke.
    assert ser_pub(mul(scan, ke)) == shared
    signed = b3(c + ser_pub(ks) + ser_pub(ko) + b3(message) + b3(proof))
    sig = sign(sender_key, signed)
    output_id = b3(c + ser_pub(ks) + ser_pub(ko) + b3(message) + b3(proof) + sig)
    return output_id, c + ser_pub(ks) + ser_pub(ko) + message + proof + sig, switched, sender_key


def proofs_of(tx):
    """The range proofs of the outputs, by their commitments."""
    pos = 64
    pos += 1 + tx[pos] * 196
    count = tx[pos]
    pos += 1
    proofs = {}
    for _ in range(count):
        proofs[tx[pos:pos + 33]] = tx[pos + 99 + 59:pos + 99 + 59 + 675]
        pos += 99 + 59 + 675 + 64
    return proofs


def main():
    given = bytes.fromhex(sys.argv[1])
    proofs = proofs_of(given)

    inputs = [make_input(*coin) for coin in COINS]
    outputs = []
    for r in RECIPIENTS:
        # The commitment does not depend on the proof; it says which proof is whose.
        commitment = make_output(*r, bytes(675))[1][:33]
        if commitment not in proofs:
            sys.exit('no output with the commitment ' + commitment.hex())
        outputs.append(make_output(*r, proofs[commitment]))

    x = (sum(o[2] for o in outputs) - sum(blind_switch(c[1], c[0]) for c in COINS) - KERNEL_OFFSET) % N
    excess = ser_commit(mul(x, G))
    e_pub = mul(STEALTH_KEY, G)
    pegouts = compact(1) + varint(PEGOUT_AMOUNT) + compact(len(PEGOUT_SCRIPT)) + PEGOUT_SCRIPT
    features = b'\x15'
    msg = b3(features + excess + varint(FEE) + pegouts + ser_pub(e_pub))
    h = num(b3(ser_pub(mul(x, G)) + ser_pub(e_pub)))
    ksig = sign((x * h + STEALTH_KEY) % N, msg)
    kernel = features + varint(FEE) + pegouts + ser_pub(e_pub) + excess + ksig
    kernel_id = b3(kernel)

    stealth_offset = (sum(o[3] for o in outputs) + sum(c[4] for c in COINS) - sum(c[2] for c in COINS) -
                      STEALTH_KEY) % N
    tx = (be(KERNEL_OFFSET) + be(stealth_offset) + compact(2) + b''.join(i[1] for i in sorted(inputs)) +
          compact(2) + b''.join(o[1] for o in sorted(outputs)) + compact(1) + kernel)

    # Both balance equations, in the clear.
    utxo = None
    for o in outputs:
        utxo = add(utxo, lift_commit(o[1][:33]))
    for i in inputs:
        c = lift_commit(i[1][33:66])
        utxo = add(utxo, (c[0], P - c[1]))
    supply = -FEE - PEGOUT_AMOUNT
    assert add(utxo, mul(-supply, H)) == mul(x + KERNEL_OFFSET, G)

    print('tx hash    ', b3(tx).hex())
    print('kernel id  ', kernel_id.hex())
    for o in sorted(outputs):
        print('output id  ', o[0].hex())
    if tx != given:
        sys.exit('MISMATCH: rebuilt ' + tx.hex())
    print('the given transaction matches the model byte for byte')


if __name__ == '__main__':
    main()
