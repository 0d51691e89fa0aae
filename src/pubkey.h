#pragma once

#include <serialize.h>
#include <uint256.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include <secp256k1.h>

// hash160 of a public key's bytes.
class KeyId : public uint160
{
public:
    KeyId() : uint160() {}
    explicit KeyId(const uint160& in) : uint160(in) {}
};

using ChainCode = uint256;

// RIPEMD-160 of the SHA-256 of the bytes.
uint160 Hash160Of(std::span<const unsigned char> bytes);

class CPubKey
{
public:
    static constexpr unsigned int SIZE = 65;
    static constexpr unsigned int COMPRESSED_SIZE = 33;
    static constexpr unsigned int SIGNATURE_SIZE = 72;
    static constexpr unsigned int COMPACT_SIGNATURE_SIZE = 65;

private:
    unsigned char vch[SIZE];

    void Invalidate() { vch[0] = 0xFF; }

public:
    // Length implied by the first byte: 33 (2, 3), 65 (4, 6, 7) or 0.
    static constexpr unsigned int LengthForHeader(unsigned char header)
    {
        if (header == 2 || header == 3) return COMPRESSED_SIZE;
        if (header == 4 || header == 6 || header == 7) return SIZE;
        return 0;
    }

    CPubKey() { Invalidate(); }
    template <typename It>
    CPubKey(It pbegin, It pend) { Set(pbegin, pend); }
    explicit CPubKey(std::span<const unsigned char> bytes) { Set(bytes.begin(), bytes.end()); }
    explicit CPubKey(const std::vector<unsigned char>& bytes) { Set(bytes.begin(), bytes.end()); }

    // Copies the bytes only when their count matches the length their first byte gives.
    template <typename It>
    void Set(It pbegin, It pend)
    {
        const size_t n = static_cast<size_t>(pend - pbegin);
        if (n > 0 && n == LengthForHeader(static_cast<unsigned char>(*pbegin))) {
            std::memcpy(vch, &*pbegin, n);
        } else {
            Invalidate();
        }
    }

    unsigned int size() const { return LengthForHeader(vch[0]); }
    const unsigned char* data() const { return vch; }
    const unsigned char* begin() const { return vch; }
    const unsigned char* end() const { return vch + size(); }
    const unsigned char& operator[](unsigned int pos) const { return vch[pos]; }
    std::vector<unsigned char> ToBytes() const { return {begin(), end()}; }

    bool IsValid() const { return size() > 0; }
    bool IsCompressed() const { return size() == COMPRESSED_SIZE; }
    // Valid by its header and a point of the curve.
    bool IsValidPoint() const;

    friend bool operator==(const CPubKey& a, const CPubKey& b)
    {
        return a.vch[0] == b.vch[0] && std::memcmp(a.vch, b.vch, a.size()) == 0;
    }
    friend bool operator!=(const CPubKey& a, const CPubKey& b) { return !(a == b); }
    friend bool operator<(const CPubKey& a, const CPubKey& b)
    {
        return a.vch[0] < b.vch[0] || (a.vch[0] == b.vch[0] && std::memcmp(a.vch, b.vch, a.size()) < 0);
    }

    KeyId ComputeKeyId() const;

    bool VerifyEcdsa(const uint256& hash, const std::vector<unsigned char>& sig) const;
    bool Verify(const uint256& hash, const std::vector<unsigned char>& sig) const { return VerifyEcdsa(hash, sig); }
    static bool IsLowSSignature(const std::vector<unsigned char>& sig);
    bool RecoverFromCompact(const uint256& hash, const std::vector<unsigned char>& sig);
    bool ToUncompressed();
    bool DeriveChild(CPubKey& child, ChainCode& cc_child, unsigned int n_child, const ChainCode& cc) const;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        const unsigned int len = size();
        PutCompactSize(s, len);
        s.write(vch, len);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        const uint64_t len = ReadCompactSize(s);
        if (len <= SIZE) {
            s.read(vch, len);
            if (len != size()) Invalidate();
        } else {
            unsigned char dummy;
            for (uint64_t i = 0; i < len; ++i) s.read(&dummy, 1);
            Invalidate();
        }
    }
};

// The bytes of a key as a push operand: 33 or 65 by its first byte, else none.
inline std::vector<unsigned char> PubKeyToBytes(const CPubKey& key) { return key.ToBytes(); }

// 32-byte x coordinate of a curve point (BIP 340).
class XOnlyKey
{
    uint256 m_keydata;

public:
    explicit XOnlyKey(std::span<const unsigned char> bytes);
    bool VerifySchnorr(const uint256& msg, std::span<const unsigned char> sigbytes) const;
    // BIP 341 pay-to-contract: is this key internal + tweak*G with the given parity?
    bool CheckTweakedKey(const XOnlyKey& internal, const uint256& tweak, bool parity) const;
    const unsigned char* data() const { return m_keydata.data(); }
    const unsigned char* begin() const { return m_keydata.begin(); }
    const unsigned char* end() const { return m_keydata.end(); }
    static constexpr unsigned int size() { return 32; }
};
using XOnlyPubKey = XOnlyKey;

constexpr unsigned int BIP32_EXTKEY_SIZE = 74;

struct CExtendedPubKey {
    unsigned char nDepth{0};
    unsigned char vchFingerprint[4]{};
    unsigned int nChild{0};
    ChainCode chaincode;
    CPubKey pubkey;

    friend bool operator==(const CExtendedPubKey& a, const CExtendedPubKey& b)
    {
        return a.nDepth == b.nDepth && std::memcmp(a.vchFingerprint, b.vchFingerprint, 4) == 0 &&
               a.nChild == b.nChild && a.chaincode == b.chaincode && a.pubkey == b.pubkey;
    }
    friend bool operator!=(const CExtendedPubKey& a, const CExtendedPubKey& b) { return !(a == b); }

    void EncodeBytes(unsigned char code[BIP32_EXTKEY_SIZE]) const;
    void DecodeBytes(const unsigned char code[BIP32_EXTKEY_SIZE]);
    bool DeriveChild(CExtendedPubKey& out, unsigned int n_child) const;
};

// Keeps the verification context alive; the first handle creates it, the last one
// destroys it. Handles live on one thread.
class VerifyContextHandle
{
public:
    VerifyContextHandle();
    ~VerifyContextHandle();
    VerifyContextHandle(const VerifyContextHandle&) = delete;
    VerifyContextHandle& operator=(const VerifyContextHandle&) = delete;
};

// Parses DER signatures with the loose encodings old signatures use. Always leaves a
// parsed signature in `sig`; values that do not fit yield one that never verifies.
bool ParseDerSignatureLax(const secp256k1_context* ctx, secp256k1_ecdsa_signature* sig,
                          const unsigned char* input, size_t inputlen);

// The verification context (null while no handle lives).
const secp256k1_context* VerifyContext();
