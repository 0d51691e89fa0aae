// Key encryption: a pass phrase stretched into an AES-256 key and IV, and private keys
// encrypted with AES-256-CBC under the wallet's random master key.
#ifndef TVR_WALLET_CRYPTER_H
#define TVR_WALLET_CRYPTER_H

#include <serialize.h>
#include <support/allocators/secure.h>
#include <uint256.h>

#include <cstdint>
#include <vector>

class CKey;
class CPubKey;

constexpr unsigned int WALLET_CRYPTO_KEY_SIZE = 32;
constexpr unsigned int WALLET_CRYPTO_SALT_SIZE = 8;
constexpr unsigned int WALLET_CRYPTO_IV_SIZE = 16;

// Decrypted key material (the master key, decrypted secrets) in locked memory.
using MasterKeyMaterial = LockedBytes;

// The stored master key: the master key material encrypted under a key derived from the
// pass phrase, with the parameters of that derivation.
class CMasterKey
{
public:
    std::vector<unsigned char> vchCryptedKey;
    std::vector<unsigned char> vchSalt;
    // 0: SHA-512 stretching; the only method.
    unsigned int nDerivationMethod = 0;
    unsigned int nDeriveIterations = 25000;
    // Parameters of other methods; always empty.
    std::vector<unsigned char> vchOtherDerivationParameters;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        ::Serialize(s, vchCryptedKey);
        ::Serialize(s, vchSalt);
        ::Serialize(s, uint32_t{nDerivationMethod});
        ::Serialize(s, uint32_t{nDeriveIterations});
        ::Serialize(s, vchOtherDerivationParameters);
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        uint32_t method = 0;
        uint32_t iterations = 0;
        ::Unserialize(s, vchCryptedKey);
        ::Unserialize(s, vchSalt);
        ::Unserialize(s, method);
        ::Unserialize(s, iterations);
        ::Unserialize(s, vchOtherDerivationParameters);
        nDerivationMethod = method;
        nDeriveIterations = iterations;
    }
};

class WalletCrypter
{
public:
    WalletCrypter();
    ~WalletCrypter();
    WalletCrypter(const WalletCrypter&) = delete;
    WalletCrypter& operator=(const WalletCrypter&) = delete;

    bool DeriveKeyFromPassphrase(const LockedString& passphrase, const std::vector<unsigned char>& salt,
                                 unsigned int rounds, unsigned int derivation_method);
    bool SetKeyMaterial(const MasterKeyMaterial& key, const std::vector<unsigned char>& iv);
    bool EncryptBytes(const MasterKeyMaterial& plaintext, std::vector<unsigned char>& ciphertext) const;
    bool DecryptBytes(const std::vector<unsigned char>& ciphertext, MasterKeyMaterial& plaintext) const;

    // SHA-512 of pass phrase and salt, hashed again rounds - 1 times: the first 32 bytes
    // are the key, the next 16 the IV. Returns 32, or 0 when it cannot run.
    static int StretchPassphrase(const std::vector<unsigned char>& salt, const LockedString& passphrase,
                                 unsigned int rounds, unsigned char* key, unsigned char* iv);

private:
    void Wipe();

    LockedBytes m_key;
    LockedBytes m_iv;
    bool m_key_set = false;
};

// Encrypts a secret under the master key; the IV is the first 16 bytes of iv_source.
bool EncryptKeySecret(const MasterKeyMaterial& master_key, const MasterKeyMaterial& plaintext,
                      const uint256& iv_source, std::vector<unsigned char>& ciphertext);
bool DecryptKeySecret(const MasterKeyMaterial& master_key, const std::vector<unsigned char>& ciphertext,
                      const uint256& iv_source, MasterKeyMaterial& plaintext);

// The IV source of a private key: the double SHA-256 of its public key's bytes.
uint256 KeySecretIvSource(const CPubKey& pubkey);

// Decrypts an encrypted private key and checks that it belongs to the public key.
bool DecryptPrivateKey(const MasterKeyMaterial& master_key, const std::vector<unsigned char>& crypted_secret,
                       const CPubKey& pubkey, CKey& key);

#endif // TVR_WALLET_CRYPTER_H
