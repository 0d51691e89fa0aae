/*
 * Parses and checks ECDSA and Schnorr signatures, recovers keys from compact signatures, and
 * derives BIP32 child public keys, delegating curve arithmetic to two library contexts held in
 * globals. A VerifyContextHandle must be alive before those curve operations run, since they
 * assert on the shared context. ECDSA input passes through the lax DER parser into a fixed 64-byte
 * form before the library sees it. Key bytes are parsed into a library point at each use, so a
 * stored key may still turn out not to lie on the curve. Extended keys add a fixed byte layout and
 * parent bookkeeping around the plain key derivation.
 */
#include <pubkey.h>

#include <crypto/ripemd160.h>
#include <crypto/sha256.h>
#include <hash.h>

#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_recovery.h>
#include <secp256k1_zkp.h>
#include <secp256k1_zkp_schnorrsig.h>

#include <cassert>

namespace {
// Null while no VerifyContextHandle exists.
secp256k1_context* secp256k1_context_verify = nullptr;
// BIP340 checks run on the curve modules' own verification, which lives beside the
// system library's context and with it.
zkp::secp256k1_context* g_zkp_verify = nullptr;
// Number of live handles. It is a plain int, so handles must not be created or destroyed
// concurrently.
int g_verify_handles = 0;

void AssertVerifyContext()
{
    assert(secp256k1_context_verify && "secp256k1_context_verify must be initialized to use CPubKey.");
}
} // namespace

const secp256k1_context* VerifyContext() { return secp256k1_context_verify; }

// The first handle creates both contexts and later ones just raise the count, so nested handles
// share one pair.
VerifyContextHandle::VerifyContextHandle()
{
    if (g_verify_handles++ == 0) {
        assert(secp256k1_context_verify == nullptr);
        secp256k1_context_verify = secp256k1_context_create(SECP256K1_CONTEXT_VERIFY);
        assert(secp256k1_context_verify != nullptr);
        g_zkp_verify = zkp::secp256k1_context_create(zkp::CONTEXT_VERIFY);
        assert(g_zkp_verify != nullptr);
    }
}

VerifyContextHandle::~VerifyContextHandle()
{
    // The last handle frees both contexts and resets the pointers to null, which lets a later
    // handle pass the null assertion in the constructor and start again.
    if (--g_verify_handles == 0) {
        assert(secp256k1_context_verify != nullptr);
        secp256k1_context_destroy(secp256k1_context_verify);
        secp256k1_context_verify = nullptr;
        zkp::secp256k1_context_destroy(g_zkp_verify);
        g_zkp_verify = nullptr;
    }
}

// Returns false when the tag and length structure cannot be read. Returns true for a well-formed
// signature whose R or S is out of range, leaving a zero signature in sig, so true does not mean
// the values are usable. Bytes after S are ignored.
bool ParseDerSignatureLax(const secp256k1_context* ctx, secp256k1_ecdsa_signature* sig,
                          const unsigned char* input, size_t inputlen)
{
    size_t pos = 0;
    size_t lenbyte;
    unsigned char tmpsig[64] = {0};
    int overflow = 0;

    // Start from a parsed but invalid signature.
    secp256k1_ecdsa_signature_parse_compact(ctx, sig, tmpsig);

    // Sequence tag and length.
    if (pos == inputlen || input[pos] != 0x30) return false;
    pos++;
    if (pos == inputlen) return false;
    lenbyte = input[pos++];
    // The sequence length is skipped, not compared with the data. In the long form the low seven
    // bits count the length bytes that follow: 0x81 skips one more byte.
    if (lenbyte & 0x80) {
        lenbyte -= 0x80;
        // Since pos does not exceed inputlen, the subtraction cannot wrap, whereas pos + lenbyte
        // could overflow.
        if (lenbyte > inputlen - pos) return false;
        pos += lenbyte;
    }

    // An integer: tag, length (long forms with leading zero bytes allowed), then its bytes.
    const auto read_integer = [&](size_t& start, size_t& len) {
        if (pos == inputlen || input[pos] != 0x02) return false;
        pos++;
        if (pos == inputlen) return false;
        lenbyte = input[pos++];
        if (lenbyte & 0x80) {
            lenbyte -= 0x80;
            if (lenbyte > inputlen - pos) return false;
            // Zero padding is dropped before the size limit below applies. For example, 0x82 0x00
            // 0x20 announces two length bytes, loses the zero and yields a length of 32.
            while (lenbyte > 0 && input[pos] == 0) {
                pos++;
                lenbyte--;
            }
            static_assert(sizeof(size_t) >= 4, "size_t too small");
            // At most three significant length bytes remain, so len stays below 2^24 and the
            // shifts cannot overflow a size_t.
            if (lenbyte >= 4) return false;
            len = 0;
            while (lenbyte > 0) {
                len = (len << 8) + input[pos];
                pos++;
                lenbyte--;
            }
        } else {
            len = lenbyte;
        }
        if (len > inputlen - pos) return false;
        start = pos;
        pos += len;
        return true;
    };
    size_t rpos, rlen, spos, slen;
    if (!read_integer(rpos, rlen) || !read_integer(spos, slen)) return false;

    // Strip leading zeros and right-align into the compact form.
    const auto place = [&](size_t start, size_t len, unsigned char* half) {
        // DER puts a zero byte before a value whose top bit is set, so a full 32-byte number may
        // arrive as 33 bytes. A 20-byte value lands at offset 12 of its half, after zeros already
        // in tmpsig.
        while (len > 0 && input[start] == 0) {
            len--;
            start++;
        }
        if (len > 32) {
            overflow = 1;
        } else if (len > 0) {
            std::memcpy(half + 32 - len, input + start, len);
        }
    };
    place(rpos, rlen, tmpsig);
    place(spos, slen, tmpsig + 32);
    // The compact parser fails when R or S is not below the group order, which is treated like a
    // value that is too long.
    if (!overflow) overflow = !secp256k1_ecdsa_signature_parse_compact(ctx, sig, tmpsig);
    if (overflow) {
        // An overflowing value gives a signature that never verifies.
        std::memset(tmpsig, 0, 64);
        secp256k1_ecdsa_signature_parse_compact(ctx, sig, tmpsig);
    }
    return true;
}

uint160 Hash160Of(std::span<const unsigned char> bytes)
{
    unsigned char sha[32];
    Sha256Hasher().Update(bytes.data(), bytes.size()).Finish(sha);
    uint160 out;
    Ripemd160Hasher().Update(sha, sizeof(sha)).Finish(out.begin());
    return out;
}

KeyId CPubKey::ComputeKeyId() const { return KeyId(Hash160Of(std::span<const unsigned char>(vch, size()))); }

// Goes beyond IsValid by having the library parse the bytes as a point on the curve.
bool CPubKey::IsValidPoint() const
{
    if (!IsValid()) return false;
    AssertVerifyContext();
    secp256k1_pubkey pubkey;
    return secp256k1_ec_pubkey_parse(secp256k1_context_verify, &pubkey, vch, size());
}

bool CPubKey::VerifyEcdsa(const uint256& hash, const std::vector<unsigned char>& sig) const
{
    if (!IsValid()) return false;
    AssertVerifyContext();
    secp256k1_pubkey pubkey;
    secp256k1_ecdsa_signature parsed;
    if (!secp256k1_ec_pubkey_parse(secp256k1_context_verify, &pubkey, vch, size())) return false;
    if (!ParseDerSignatureLax(secp256k1_context_verify, &parsed, sig.data(), sig.size())) return false;
    // High-S signatures verify here; the interpreter enforces low S where asked.
    secp256k1_ecdsa_signature_normalize(secp256k1_context_verify, &parsed, &parsed);
    return secp256k1_ecdsa_verify(secp256k1_context_verify, &parsed, hash.begin(), &pubkey);
}

bool CPubKey::IsLowSSignature(const std::vector<unsigned char>& sig)
{
    AssertVerifyContext();
    secp256k1_ecdsa_signature parsed;
    if (!ParseDerSignatureLax(secp256k1_context_verify, &parsed, sig.data(), sig.size())) return false;
    // With a null output, normalize just reports whether S was high, hence the negation.
    return !secp256k1_ecdsa_signature_normalize(secp256k1_context_verify, nullptr, &parsed);
}

bool CPubKey::RecoverFromCompact(const uint256& hash, const std::vector<unsigned char>& sig)
{
    if (sig.size() != COMPACT_SIGNATURE_SIZE) return false;
    AssertVerifyContext();
    // The header byte packs the recovery id in its low two bits and the compressed flag in the
    // next. A header of 32 gives v = 5: recovery id 1, compressed. The key is replaced after
    // recovery succeeds, so a failure leaves it unchanged.
    const int v = sig[0] - 27;
    const int recid = v & 3;
    const bool compressed = (v & 4) != 0;
    secp256k1_pubkey pubkey;
    secp256k1_ecdsa_recoverable_signature rsig;
    if (!secp256k1_ecdsa_recoverable_signature_parse_compact(secp256k1_context_verify, &rsig, &sig[1], recid)) {
        return false;
    }
    if (!secp256k1_ecdsa_recover(secp256k1_context_verify, &pubkey, &rsig, hash.begin())) return false;
    unsigned char pub[SIZE];
    size_t publen = SIZE;
    secp256k1_ec_pubkey_serialize(secp256k1_context_verify, pub, &publen, &pubkey,
                                  compressed ? SECP256K1_EC_COMPRESSED : SECP256K1_EC_UNCOMPRESSED);
    Set(pub, pub + publen);
    return true;
}

bool CPubKey::ToUncompressed()
{
    if (!IsValid()) return false;
    AssertVerifyContext();
    secp256k1_pubkey pubkey;
    if (!secp256k1_ec_pubkey_parse(secp256k1_context_verify, &pubkey, vch, size())) return false;
    unsigned char pub[SIZE];
    // Carries the buffer capacity in and the number of bytes written out.
    size_t publen = SIZE;
    secp256k1_ec_pubkey_serialize(secp256k1_context_verify, pub, &publen, &pubkey, SECP256K1_EC_UNCOMPRESSED);
    Set(pub, pub + publen);
    return true;
}

bool CPubKey::DeriveChild(CPubKey& child, ChainCode& cc_child, unsigned int n_child, const ChainCode& cc) const
{
    assert(IsValid());
    // Indexes with the top bit set are hardened and need the private key, so they cannot be
    // derived here.
    assert((n_child >> 31) == 0);
    assert(size() == COMPRESSED_SIZE);
    AssertVerifyContext();
    unsigned char out[64];
    // The left 32 bytes of the hash are the tweak added to the parent point; the right 32 become
    // the child chain code. That chain code is written before the point steps, so on a false
    // return cc_child has changed while child has not.
    Bip32ChildHash(cc.begin(), n_child, vch[0], vch + 1, out);
    std::memcpy(cc_child.begin(), out + 32, 32);
    secp256k1_pubkey pubkey;
    if (!secp256k1_ec_pubkey_parse(secp256k1_context_verify, &pubkey, vch, size())) return false;
    if (!secp256k1_ec_pubkey_tweak_add(secp256k1_context_verify, &pubkey, out)) return false;
    unsigned char pub[COMPRESSED_SIZE];
    size_t publen = COMPRESSED_SIZE;
    secp256k1_ec_pubkey_serialize(secp256k1_context_verify, pub, &publen, &pubkey, SECP256K1_EC_COMPRESSED);
    child.Set(pub, pub + publen);
    return true;
}

XOnlyKey::XOnlyKey(std::span<const unsigned char> bytes)
{
    assert(bytes.size() == 32);
    std::copy(bytes.begin(), bytes.end(), m_keydata.begin());
}

bool XOnlyKey::VerifySchnorr(const uint256& msg, std::span<const unsigned char> sigbytes) const
{
    // Callers must pass exactly 64 bytes, with any appended hash type byte already removed.
    assert(sigbytes.size() == 64);
    AssertVerifyContext();
    zkp::secp256k1_xonly_pubkey pubkey;
    if (!zkp::secp256k1_xonly_pubkey_parse(g_zkp_verify, &pubkey, m_keydata.data())) return false;
    return zkp::secp256k1_schnorrsig_verify(g_zkp_verify, sigbytes.data(), msg.begin(), &pubkey) == 1;
}

// This key is the output key: the check holds when internal plus tweak times the generator has
// this x coordinate and the given y parity.
bool XOnlyKey::CheckTweakedKey(const XOnlyKey& internal, const uint256& tweak, bool parity) const
{
    AssertVerifyContext();
    secp256k1_xonly_pubkey internal_key;
    if (!secp256k1_xonly_pubkey_parse(secp256k1_context_verify, &internal_key, internal.data())) return false;
    return secp256k1_xonly_pubkey_tweak_add_check(secp256k1_context_verify, m_keydata.begin(), parity, &internal_key,
                                                  tweak.begin());
}

// Layout: depth at 0, parent fingerprint at 1, child number at 5 in big-endian order, chain code
// at 9, compressed key at 41. Child number 0x01020304 is stored as 01 02 03 04.
void CExtendedPubKey::EncodeBytes(unsigned char code[BIP32_EXTKEY_SIZE]) const
{
    code[0] = nDepth;
    std::memcpy(code + 1, vchFingerprint, 4);
    code[5] = (nChild >> 24) & 0xFF;
    code[6] = (nChild >> 16) & 0xFF;
    code[7] = (nChild >> 8) & 0xFF;
    code[8] = (nChild >> 0) & 0xFF;
    std::memcpy(code + 9, chaincode.begin(), 32);
    assert(pubkey.size() == CPubKey::COMPRESSED_SIZE);
    std::memcpy(code + 41, pubkey.begin(), CPubKey::COMPRESSED_SIZE);
}

void CExtendedPubKey::DecodeBytes(const unsigned char code[BIP32_EXTKEY_SIZE])
{
    nDepth = code[0];
    std::memcpy(vchFingerprint, code + 1, 4);
    // The casts come before the shifts because a byte promotes to signed int, where 0x80 << 24
    // would reach the sign bit.
    nChild = (unsigned int)code[5] << 24 | (unsigned int)code[6] << 16 | (unsigned int)code[7] << 8 | code[8];
    std::memcpy(chaincode.begin(), code + 9, 32);
    // Compressed keys start with 2 or 3. With another prefix the key is reset to a default one
    // while the other fields stay filled in, so callers must check pubkey; the curve is not
    // consulted here.
    if (code[41] == 2 || code[41] == 3) {
        pubkey.Set(code + 41, code + BIP32_EXTKEY_SIZE);
    } else {
        pubkey = CPubKey();
    }
}

bool CExtendedPubKey::DeriveChild(CExtendedPubKey& out, unsigned int n_child) const
{
    out.nDepth = static_cast<unsigned char>(nDepth + 1);
    const KeyId id = pubkey.ComputeKeyId();
    // The fingerprint is the first four bytes of the parent's key id, linking the child to this
    // key.
    std::memcpy(out.vchFingerprint, id.begin(), 4);
    out.nChild = n_child;
    // By now the depth, fingerprint and child number of out are set, so its contents must not be
    // used when this returns false.
    return pubkey.DeriveChild(out.pubkey, out.chaincode, n_child, chaincode);
}
