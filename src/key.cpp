/*
 * Implements secp256k1 private keys: drawing, importing and exporting them, signing with them and
 * deriving BIP 32 children. The curve operations share one process-wide context, which
 * StartSigningContext must create before a key is set, drawn or used; access to that pointer is
 * not synchronized. CKey pairs a 32-byte secret with a validity flag and a compression flag, and
 * the latter decides the form of the public key, the DER export and the recoverable signature's
 * header. CExtendedKey adds the chain code and the position in the tree, and leaves the arithmetic
 * to CKey.
 */
#include <key.h>

#include <crypto/hmac_sha512.h>
#include <hash.h>
#include <random.h>
#include <support/cleanse.h>
#include <support/lockedpool.h>

#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <array>
#include <cassert>
#include <cstring>
#include <new>

namespace {

// Null until StartSigningContext has finished and again once StopSigningContext begins. The
// functions below pass it on without checking it.
secp256k1_context* secp256k1_context_sign = nullptr;

// A fixed-size scratch buffer for secrets, in locked memory and wiped on release.
template <size_t N>
class LockedBuffer
{
    unsigned char* m_ptr;

public:
    LockedBuffer()
    {
        m_ptr = static_cast<unsigned char*>(ProcessLockedPool().Allocate(N));
        if (!m_ptr) throw std::bad_alloc();
    }
    ~LockedBuffer()
    {
        // Wiping has to come first: after Deallocate the pool may hand the block to another user.
        WipeMemory(m_ptr, N);
        ProcessLockedPool().Deallocate(m_ptr);
    }
    // A copy would share m_ptr, and the second destructor would wipe and free a block already
    // given back.
    LockedBuffer(const LockedBuffer&) = delete;
    LockedBuffer& operator=(const LockedBuffer&) = delete;
    unsigned char* data() { return m_ptr; }
};

// Curve parameters of the DER private-key form.
constexpr unsigned char CURVE_P[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFC, 0x2F};
constexpr unsigned char CURVE_GX[32] = {
    0x79, 0xBE, 0x66, 0x7E, 0xF9, 0xDC, 0xBB, 0xAC, 0x55, 0xA0, 0x62, 0x95, 0xCE, 0x87, 0x0B, 0x07,
    0x02, 0x9B, 0xFC, 0xDB, 0x2D, 0xCE, 0x28, 0xD9, 0x59, 0xF2, 0x81, 0x5B, 0x16, 0xF8, 0x17, 0x98};
constexpr unsigned char CURVE_GY[32] = {
    0x48, 0x3A, 0xDA, 0x77, 0x26, 0xA3, 0xC4, 0x65, 0x5D, 0xA4, 0xFB, 0xFC, 0x0E, 0x11, 0x08, 0xA8,
    0xFD, 0x17, 0xB4, 0x48, 0xA6, 0x85, 0x54, 0x19, 0x9C, 0x47, 0xD0, 0x8F, 0xFB, 0x10, 0xD4, 0xB8};
constexpr unsigned char CURVE_N[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
    0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48, 0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};

// Both overloads move the caller's pointer past what they wrote and check no bounds, so the output
// must have room beforehand; CKey::SIZE bytes cover either DER form.
void Append(unsigned char*& p, std::initializer_list<unsigned char> bytes)
{
    for (unsigned char b : bytes) *p++ = b;
}
void Append(unsigned char*& p, const unsigned char* src, size_t n)
{
    std::memcpy(p, src, n);
    p += n;
}

// Writes the DER private-key form; length 0 and false when the public key cannot be made.
bool WritePrivateKeyDer(const secp256k1_context* ctx, unsigned char* out, size_t* outlen, const unsigned char* secret,
                        bool compressed)
{
    secp256k1_pubkey pubkey;
    // Fails for a secret that is zero or not below the curve order; nothing has been written to
    // out at this point.
    if (!secp256k1_ec_pubkey_create(ctx, &pubkey, secret)) {
        *outlen = 0;
        return false;
    }
    unsigned char* p = out;
    size_t publen;
    if (compressed) {
        // 0x81 announces one length byte and 0xD3 is 211, the count of bytes after these three: 3
        // + 211 = 214, CKey::COMPRESSED_SIZE. A change to any field below must be carried into
        // this length and the nested ones.
        Append(p, {0x30, 0x81, 0xD3, 0x02, 0x01, 0x01, 0x04, 0x20});
        Append(p, secret, 32);
        Append(p, {0xA0, 0x81, 0x85, 0x30, 0x81, 0x82, 0x02, 0x01, 0x01});
        Append(p, {0x30, 0x2C, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x01, 0x01, 0x02, 0x21, 0x00});
        Append(p, CURVE_P, 32);
        Append(p, {0x30, 0x06, 0x04, 0x01, 0x00, 0x04, 0x01, 0x07});
        Append(p, {0x04, 0x21, 0x02});
        // The compressed form stores the base point as a 0x02 tag and x alone; the other branch
        // uses a 0x04 tag with x and y.
        Append(p, CURVE_GX, 32);
        Append(p, {0x02, 0x21, 0x00});
        Append(p, CURVE_N, 32);
        Append(p, {0x02, 0x01, 0x01, 0xA1, 0x24, 0x03, 0x22, 0x00});
        // Goes in as the room at p and comes back as the bytes written, which then moves p to the
        // end.
        publen = CPubKey::COMPRESSED_SIZE;
        secp256k1_ec_pubkey_serialize(ctx, p, &publen, &pubkey, SECP256K1_EC_COMPRESSED);
    } else {
        // 0x82 announces two length bytes, 0x0113 = 275, and 4 + 275 = 279, CKey::SIZE. The 65
        // bytes more than the compressed form are 32 for CURVE_GY, 32 for the longer public key
        // and 1 for the extra length byte.
        Append(p, {0x30, 0x82, 0x01, 0x13, 0x02, 0x01, 0x01, 0x04, 0x20});
        Append(p, secret, 32);
        Append(p, {0xA0, 0x81, 0xA5, 0x30, 0x81, 0xA2, 0x02, 0x01, 0x01});
        Append(p, {0x30, 0x2C, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x01, 0x01, 0x02, 0x21, 0x00});
        Append(p, CURVE_P, 32);
        Append(p, {0x30, 0x06, 0x04, 0x01, 0x00, 0x04, 0x01, 0x07});
        Append(p, {0x04, 0x41, 0x04});
        Append(p, CURVE_GX, 32);
        Append(p, CURVE_GY, 32);
        Append(p, {0x02, 0x21, 0x00});
        Append(p, CURVE_N, 32);
        Append(p, {0x02, 0x01, 0x01, 0xA1, 0x44, 0x03, 0x42, 0x00});
        publen = CPubKey::SIZE;
        secp256k1_ec_pubkey_serialize(ctx, p, &publen, &pubkey, SECP256K1_EC_UNCOMPRESSED);
    }
    p += publen;
    *outlen = static_cast<size_t>(p - out);
    return true;
}

// Reads the secret out of a DER private key; everything after it is ignored.
bool ReadPrivateKeyDer(const secp256k1_context* ctx, unsigned char* out32, const unsigned char* der, size_t derlen)
{
    const unsigned char* const end = der + derlen;
    // Cleared up front, so a failed parse leaves zeros and not an earlier secret.
    std::memset(out32, 0, 32);
    if (end - der < 1 || *der != 0x30) return false;
    der++;
    if (end - der < 1 || !(*der & 0x80)) return false;
    // The low seven bits count the length bytes: 0x81 gives 1 and 0x82 gives 2, the two cases
    // WritePrivateKeyDer produces.
    const size_t lenb = *der & ~0x80;
    der++;
    if (lenb < 1 || lenb > 2) return false;
    if (end - der < static_cast<ptrdiff_t>(lenb)) return false;
    // The length is big-endian: 0x01, 0x13 gives 275.
    const size_t len = lenb == 1 ? der[0] : (static_cast<size_t>(der[0]) << 8) | der[1];
    der += lenb;
    if (end - der < static_cast<ptrdiff_t>(len)) return false;
    if (end - der < 3 || der[0] != 0x02 || der[1] != 0x01 || der[2] != 0x01) return false;
    der += 3;
    if (end - der < 2 || der[0] != 0x04) return false;
    const size_t oslen = der[1];
    der += 2;
    if (oslen > 32 || end - der < static_cast<ptrdiff_t>(oslen)) return false;
    // Aligned to the right, so a shorter string gains leading zeros: 31 bytes start at out32 + 1
    // and byte 0 stays 0.
    std::memcpy(out32 + (32 - oslen), der, oslen);
    if (!secp256k1_ec_seckey_verify(ctx, out32)) {
        std::memset(out32, 0, 32);
        return false;
    }
    return true;
}

// R fills the first 32 compact bytes, big-endian, so byte 0 carries its top bit: 0x7F passes, 0x80
// does not. With that bit set, DER must put a zero byte in front to keep the number positive.
bool SigHasLowR(const secp256k1_ecdsa_signature* sig)
{
    unsigned char compact[64];
    secp256k1_ecdsa_signature_serialize_compact(secp256k1_context_sign, compact, sig);
    return compact[0] < 0x80;
}

// Shifts fix the byte order whatever the host's own, so extra entropy, and with it the signature,
// is the same everywhere; 1 becomes 01 00 00 00.
void WriteLE32To(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

} // namespace

void StartSigningContext()
{
    // A second start without a stop between aborts here instead of losing the first context.
    assert(secp256k1_context_sign == nullptr);
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_SIGN);
    assert(ctx != nullptr);
    {
        // The seed blinds the context's computations with secrets. The inner scope wipes it before
        // the context is published in the global.
        LockedBuffer<32> seed;
        RandomBytes(seed.data(), 32);
        [[maybe_unused]] const bool ret = secp256k1_context_randomize(ctx, seed.data());
        assert(ret);
    }
    secp256k1_context_sign = ctx;
}

void StopSigningContext()
{
    // The null test lets a stop without a start pass as a no-op.
    secp256k1_context* ctx = secp256k1_context_sign;
    secp256k1_context_sign = nullptr;
    if (ctx) secp256k1_context_destroy(ctx);
}

bool CurveSelfCheck()
{
    // Needs the signing context running, since drawing, deriving and signing all use it.
    CKey key;
    key.GenerateRandom(true);
    const CPubKey pubkey = key.DerivePubKey();
    return key.VerifyPubKey(pubkey);
}

// Reads 32 bytes as a big-endian number and accepts 1 up to the curve order minus 1.
bool CKey::IsValidSecret(const unsigned char* secret32)
{
    return secp256k1_ec_seckey_verify(secp256k1_context_sign, secret32);
}

void CKey::GenerateRandom(bool compressed)
{
    // Almost every 32-byte value is a valid secret, so a second draw is very rare. The flags are
    // set only once a valid one is in place.
    do {
        StrongRandomBytes(keydata.data(), keydata.size());
    } while (!IsValidSecret(keydata.data()));
    fValid = true;
    fCompressed = compressed;
}

CPubKey CKey::DerivePubKey() const
{
    assert(fValid);
    secp256k1_pubkey pubkey;
    // Goes in as the capacity of out and comes back as 33 or 65, depending on fCompressed, so just
    // the written bytes reach CPubKey.
    size_t clen = CPubKey::SIZE;
    unsigned char out[CPubKey::SIZE];
    [[maybe_unused]] int ret = secp256k1_ec_pubkey_create(secp256k1_context_sign, &pubkey, keydata.data());
    assert(ret);
    secp256k1_ec_pubkey_serialize(secp256k1_context_sign, out, &clen, &pubkey,
                                  fCompressed ? SECP256K1_EC_COMPRESSED : SECP256K1_EC_UNCOMPRESSED);
    CPubKey result(out, out + clen);
    assert(result.size() == clen);
    assert(result.IsValid());
    return result;
}

// Replaces the secret d by n - d in place, n being the curve order. A valid secret stays valid, so
// the flags are kept, but the public key becomes the point with the opposite y.
bool CKey::NegateSecret()
{
    assert(fValid);
    return secp256k1_ec_seckey_negate(secp256k1_context_sign, keydata.data());
}

// The RFC 6979 nonce makes the result repeatable for the same key, hash and arguments. test_case
// counts only with grind off: with grind on, the first try passes no extra entropy and a retry
// overwrites the value.
bool CKey::SignEcdsa(const uint256& hash, std::vector<unsigned char>& sig, bool grind, uint32_t test_case) const
{
    if (!fValid) return false;
    sig.resize(CPubKey::SIGNATURE_SIZE);
    size_t siglen = CPubKey::SIGNATURE_SIZE;
    unsigned char extra_entropy[32] = {0};
    WriteLE32To(extra_entropy, test_case);
    secp256k1_ecdsa_signature esig;
    uint32_t counter = 0;
    [[maybe_unused]] int ret =
        secp256k1_ecdsa_sign(secp256k1_context_sign, &esig, hash.begin(), keydata.data(), secp256k1_nonce_function_rfc6979,
                             (!grind && test_case) ? extra_entropy : nullptr);
    assert(ret);
    // Retry with fresh extra entropy until R needs no padding byte in DER.
    while (grind && !SigHasLowR(&esig)) {
        // The first retry uses 1, the next 2, and so on. Each try has about even odds of a low R,
        // so the loop ends after a few rounds.
        WriteLE32To(extra_entropy, ++counter);
        ret = secp256k1_ecdsa_sign(secp256k1_context_sign, &esig, hash.begin(), keydata.data(),
                                   secp256k1_nonce_function_rfc6979, extra_entropy);
        assert(ret);
    }
    secp256k1_ecdsa_signature_serialize_der(secp256k1_context_sign, sig.data(), &siglen, &esig);
    // sig was sized for the longest DER signature; siglen now holds the real length.
    sig.resize(siglen);
    return true;
}

bool CKey::SignRecoverable(const uint256& hash, std::vector<unsigned char>& sig) const
{
    if (!fValid) return false;
    sig.resize(CPubKey::COMPACT_SIGNATURE_SIZE);
    int rec = -1;
    secp256k1_ecdsa_recoverable_signature rsig;
    [[maybe_unused]] int ret = secp256k1_ecdsa_sign_recoverable(secp256k1_context_sign, &rsig, hash.begin(), keydata.data(),
                                                                secp256k1_nonce_function_rfc6979, nullptr);
    assert(ret);
    ret = secp256k1_ecdsa_recoverable_signature_serialize_compact(secp256k1_context_sign, &sig[1], &rec, &rsig);
    assert(ret);
    assert(rec != -1);
    // rec is 0 to 3, so the header runs from 27 to 34: rec 1 with a compressed key gives 27 + 1 +
    // 4 = 32. The added 4 tells the recovering side which public key form to rebuild.
    sig[0] = static_cast<unsigned char>(27 + rec + (fCompressed ? 4 : 0));
    return true;
}

bool CKey::VerifyPubKey(const CPubKey& pubkey) const
{
    // The same point in the other form counts as a mismatch, because the flag is part of the key's
    // identity.
    if (pubkey.IsCompressed() != fCompressed) return false;
    static const std::string text = "Tolvamere key verification\n";
    unsigned char rnd[8];
    RandomBytes(rnd, sizeof(rnd));
    std::vector<unsigned char> msg(text.begin(), text.end());
    // Random bytes make each check sign a new message.
    msg.insert(msg.end(), rnd, rnd + sizeof(rnd));
    const uint256 hash = DoubleSha256OfBytes(msg);
    std::vector<unsigned char> sig;
    SignEcdsa(hash, sig);
    return pubkey.VerifyEcdsa(hash, sig);
}

CPrivKey CKey::ExportDer() const
{
    assert(fValid);
    CPrivKey der;
    // Sized for the longer form and cut below to what was written, 214 or 279 bytes.
    der.resize(SIZE);
    size_t len = der.size();
    [[maybe_unused]] const bool ret = WritePrivateKeyDer(secp256k1_context_sign, der.data(), &len, keydata.data(), fCompressed);
    assert(ret);
    assert(der.size() >= CKey::SIZE);
    assert(len == CKey::COMPRESSED_SIZE || len == CKey::SIZE);
    der.resize(len);
    return der;
}

bool CKey::LoadDer(const CPrivKey& der, const CPubKey& pubkey, bool skip_check)
{
    if (!ReadPrivateKeyDer(secp256k1_context_sign, keydata.data(), der.data(), der.size())) {
        // The buffer was cleared while parsing; a key loaded earlier is gone.
        fValid = false;
        return false;
    }
    // ReadPrivateKeyDer stops after the secret and reports no compression, so the flag comes from
    // the public key.
    fCompressed = pubkey.IsCompressed();
    fValid = true;
    if (skip_check) return true;
    // On a mismatch the secret stays loaded and IsValid() stays true, so callers must go by the
    // return value.
    return VerifyPubKey(pubkey);
}

bool CKey::DeriveChildKey(CKey& child, ChainCode& cc_child, unsigned int n_child, const ChainCode& cc) const
{
    assert(IsValid());
    assert(IsCompressed());
    LockedBuffer<64> out;
    // The top bit of the index selects hardened derivation. Index 5 hashes the public key, which a
    // holder of the public part can do too; 0x80000005 hashes a zero byte and the secret, which
    // needs the private key.
    if ((n_child >> 31) == 0) {
        const CPubKey pubkey = DerivePubKey();
        assert(pubkey.size() == CPubKey::COMPRESSED_SIZE);
        Bip32ChildHash(cc.begin(), n_child, pubkey.begin()[0], pubkey.begin() + 1, out.data());
    } else {
        assert(size() == 32);
        Bip32ChildHash(cc.begin(), n_child, 0, begin(), out.data());
    }
    std::memcpy(cc_child.begin(), out.data() + 32, 32);
    std::memcpy(child.keydata.data(), keydata.data(), 32);
    // The child secret is the parent's plus the left half of the hash, modulo the curve order.
    // This fails if that half is not below the order or the sum is zero; the child is then invalid
    // although cc_child is already written.
    const bool ok = secp256k1_ec_seckey_tweak_add(secp256k1_context_sign, child.keydata.data(), out.data());
    child.fCompressed = true;
    child.fValid = ok;
    return ok;
}

void CExtendedKey::SetFromSeed(const unsigned char* seed, size_t len)
{
    static const unsigned char hashkey[] = {'B', 'i', 't', 'c', 'o', 'i', 'n', ' ', 's', 'e', 'e', 'd'};
    LockedBuffer<64> out;
    HmacSha512 hmac(hashkey, sizeof(hashkey));
    hmac.Write(seed, len);
    hmac.Finish(out.data());
    // Left half is the secret, right half the chain code. Set refuses an out-of-range secret, and
    // since nothing is returned, key.IsValid() is the way to find out.
    key.Set(out.data(), out.data() + 32, true);
    std::memcpy(chaincode.begin(), out.data() + 32, 32);
    nDepth = 0;
    nChild = 0;
    std::memset(vchFingerprint, 0, sizeof(vchFingerprint));
}

bool CExtendedKey::DeriveChild(CExtendedKey& out, unsigned int n_child) const
{
    out.nDepth = static_cast<unsigned char>(nDepth + 1);
    // The child names its parent by the first 4 bytes of the parent's key id. These fields are
    // filled before the derivation, so out must not be used when the result is false.
    const KeyId id = key.DerivePubKey().ComputeKeyId();
    std::memcpy(out.vchFingerprint, id.begin(), 4);
    out.nChild = n_child;
    return key.DeriveChildKey(out.key, out.chaincode, n_child, chaincode);
}

// The key must be valid, or DerivePubKey asserts.
CExtendedPubKey CExtendedKey::PublicPart() const
{
    CExtendedPubKey ret;
    ret.nDepth = nDepth;
    std::memcpy(ret.vchFingerprint, vchFingerprint, 4);
    ret.nChild = nChild;
    ret.pubkey = key.DerivePubKey();
    ret.chaincode = chaincode;
    return ret;
}

// Layout: depth at 0, parent fingerprint at 1 to 4, child number big-endian at 5 to 8, chain code
// at 9 to 40, a zero at 41, the secret at 42 to 73. DecodeBytes relies on the same offsets.
void CExtendedKey::EncodeBytes(unsigned char code[BIP32_EXTKEY_SIZE]) const
{
    code[0] = nDepth;
    std::memcpy(code + 1, vchFingerprint, 4);
    code[5] = (nChild >> 24) & 0xFF;
    code[6] = (nChild >> 16) & 0xFF;
    code[7] = (nChild >> 8) & 0xFF;
    code[8] = (nChild >> 0) & 0xFF;
    std::memcpy(code + 9, chaincode.begin(), 32);
    code[41] = 0;
    assert(key.size() == 32);
    std::memcpy(code + 42, key.begin(), 32);
}

// Byte 41 is not looked at here; TextToExtendedKey checks it beforehand. If the secret is out of
// range, the other fields are still filled but key is invalid.
void CExtendedKey::DecodeBytes(const unsigned char code[BIP32_EXTKEY_SIZE])
{
    nDepth = code[0];
    std::memcpy(vchFingerprint, code + 1, 4);
    nChild = (unsigned int)code[5] << 24 | (unsigned int)code[6] << 16 | (unsigned int)code[7] << 8 | code[8];
    std::memcpy(chaincode.begin(), code + 9, 32);
    key.Set(code + 42, code + BIP32_EXTKEY_SIZE, true);
}
