#pragma once

#include <pubkey.h>
#include <support/allocators/secure.h>
#include <uint256.h>

#include <cstdint>
#include <vector>

// DER form of a private key (SEC 1 ECPrivateKey with explicit curve parameters).
using CPrivKey = std::vector<unsigned char, LockedMemoryAllocator<unsigned char>>;

class CKey
{
public:
    // Lengths of the uncompressed and compressed DER forms.
    static constexpr unsigned int SIZE = 279;
    static constexpr unsigned int COMPRESSED_SIZE = 214;

private:
    bool fValid{false};
    bool fCompressed{false};
    // The secret, in locked memory that is wiped on release.
    std::vector<unsigned char, LockedMemoryAllocator<unsigned char>> keydata;

public:
    CKey() : keydata(32) {}

    friend bool operator==(const CKey& a, const CKey& b)
    {
        return a.fCompressed == b.fCompressed && a.size() == b.size() &&
               std::equal(a.keydata.begin(), a.keydata.begin() + a.size(), b.keydata.begin());
    }
    friend bool operator!=(const CKey& a, const CKey& b) { return !(a == b); }

    // Takes exactly 32 bytes forming a valid secret; anything else leaves the key invalid.
    template <typename It>
    void Set(It pbegin, It pend, bool compressed)
    {
        if (static_cast<size_t>(pend - pbegin) != keydata.size()) {
            fValid = false;
        } else if (IsValidSecret(&*pbegin)) {
            std::copy(pbegin, pend, keydata.begin());
            fValid = true;
            fCompressed = compressed;
        } else {
            fValid = false;
        }
    }

    unsigned int size() const { return fValid ? static_cast<unsigned int>(keydata.size()) : 0; }
    const unsigned char* data() const { return keydata.data(); }
    const unsigned char* begin() const { return keydata.data(); }
    const unsigned char* end() const { return keydata.data() + size(); }
    bool IsValid() const { return fValid; }
    bool IsCompressed() const { return fCompressed; }

    static bool IsValidSecret(const unsigned char* secret32);

    void GenerateRandom(bool compressed);
    CPubKey DerivePubKey() const;
    bool NegateSecret();

    // Low-R DER signature of a 32-byte hash.
    bool SignEcdsa(const uint256& hash, std::vector<unsigned char>& sig, bool grind = true, uint32_t test_case = 0) const;
    // 65-byte compact signature from which the public key can be recovered.
    bool SignRecoverable(const uint256& hash, std::vector<unsigned char>& sig) const;
    // Whether the public key belongs to this secret (by a test signature).
    bool VerifyPubKey(const CPubKey& pubkey) const;

    CPrivKey ExportDer() const;
    bool LoadDer(const CPrivKey& der, const CPubKey& pubkey, bool skip_check = false);

    bool DeriveChildKey(CKey& child, ChainCode& cc_child, unsigned int n_child, const ChainCode& cc) const;
};

struct CExtendedKey {
    unsigned char nDepth{0};
    unsigned char vchFingerprint[4]{};
    unsigned int nChild{0};
    ChainCode chaincode;
    CKey key;

    friend bool operator==(const CExtendedKey& a, const CExtendedKey& b)
    {
        return a.nDepth == b.nDepth && std::memcmp(a.vchFingerprint, b.vchFingerprint, 4) == 0 &&
               a.nChild == b.nChild && a.chaincode == b.chaincode && a.key == b.key;
    }

    void SetFromSeed(const unsigned char* seed, size_t len);
    bool DeriveChild(CExtendedKey& out, unsigned int n_child) const;
    CExtendedPubKey PublicPart() const;
    void EncodeBytes(unsigned char code[BIP32_EXTKEY_SIZE]) const;
    void DecodeBytes(const unsigned char code[BIP32_EXTKEY_SIZE]);
};

// The process-wide signing context: started once before keys are used and stopped
// after the last use.
void StartSigningContext();
void StopSigningContext();
// Signs and verifies with a fresh key: a sanity check of the curve library.
bool CurveSelfCheck();
