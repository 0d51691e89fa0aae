/*
 * Encrypts and decrypts wallet secrets with AES-256 in CBC mode. A WalletCrypter must first
 * receive a key and IV, either stretched from a passphrase or set directly; until then encryption
 * and decryption return false. The free functions below use a temporary crypter with the master
 * key and an IV taken from a hash. For private keys that hash comes from the public key, which
 * also serves to check the decrypted result.
 */
#include <wallet/crypter.h>

#include <crypto/aes.h>
#include <crypto/sha512.h>
#include <hash.h>
#include <key.h>
#include <pubkey.h>
#include <support/cleanse.h>

#include <cstring>

// The buffers get their full size here because later code copies into them without resizing.
WalletCrypter::WalletCrypter() : m_key(WALLET_CRYPTO_KEY_SIZE, 0), m_iv(WALLET_CRYPTO_IV_SIZE, 0) {}

WalletCrypter::~WalletCrypter()
{
    // The allocator wipes the buffers again when they go back to the pool.
    Wipe();
    m_key_set = false;
}

// Clears the contents but keeps the sizes, so the object can be loaded again. m_key_set is left to
// the caller.
void WalletCrypter::Wipe()
{
    WipeMemory(m_key.data(), m_key.size());
    WipeMemory(m_iv.data(), m_iv.size());
}

int WalletCrypter::StretchPassphrase(const std::vector<unsigned char>& salt, const LockedString& passphrase,
                                     unsigned int rounds, unsigned char* key, unsigned char* iv)
{
    if (rounds == 0 || key == nullptr || iv == nullptr) return 0;

    unsigned char digest[Sha512Hasher::OUTPUT_SIZE];
    Sha512Hasher hasher;
    hasher.Update(reinterpret_cast<const unsigned char*>(passphrase.data()), passphrase.size());
    hasher.Update(salt.data(), salt.size());
    hasher.Finish(digest);
    // Counts from 1 because the hash of passphrase and salt is the first round: rounds of 1 skips
    // the loop.
    for (unsigned int i = 1; i < rounds; ++i) {
        hasher.Restart().Update(digest, sizeof(digest)).Finish(digest);
    }
    // The 64-byte digest supplies both: bytes 0 to 31 are the key and the next 16 the IV.
    std::memcpy(key, digest, WALLET_CRYPTO_KEY_SIZE);
    std::memcpy(iv, digest + WALLET_CRYPTO_KEY_SIZE, WALLET_CRYPTO_IV_SIZE);
    WipeMemory(digest, sizeof(digest));
    return WALLET_CRYPTO_KEY_SIZE;
}

bool WalletCrypter::DeriveKeyFromPassphrase(const LockedString& passphrase, const std::vector<unsigned char>& salt,
                                            unsigned int rounds, unsigned int derivation_method)
{
    // Returns before anything is touched, so a key set earlier stays in place.
    if (rounds < 1 || salt.size() != WALLET_CRYPTO_SALT_SIZE) return false;

    int result = 0;
    // Only method 0 is known. Any other leaves result at 0 and ends in the wipe below.
    if (derivation_method == 0) result = StretchPassphrase(salt, passphrase, rounds, m_key.data(), m_iv.data());
    if (result != static_cast<int>(WALLET_CRYPTO_KEY_SIZE)) {
        // The wiped key is all zeros: it must not stay usable.
        Wipe();
        m_key_set = false;
        return false;
    }
    m_key_set = true;
    return true;
}

bool WalletCrypter::SetKeyMaterial(const MasterKeyMaterial& key, const std::vector<unsigned char>& iv)
{
    if (key.size() != WALLET_CRYPTO_KEY_SIZE || iv.size() != WALLET_CRYPTO_IV_SIZE) return false;
    std::memcpy(m_key.data(), key.data(), WALLET_CRYPTO_KEY_SIZE);
    std::memcpy(m_iv.data(), iv.data(), WALLET_CRYPTO_IV_SIZE);
    m_key_set = true;
    return true;
}

bool WalletCrypter::EncryptBytes(const MasterKeyMaterial& plaintext, std::vector<unsigned char>& ciphertext) const
{
    if (!m_key_set) return false;
    // A whole padding block at most.
    ciphertext.resize(plaintext.size() + AES_BLOCKSIZE);
    Aes256CbcEncryptor enc(m_key.data(), m_iv.data(), true);
    const int len = enc.Encrypt(plaintext.data(), static_cast<int>(plaintext.size()), ciphertext.data());
    // Padding always lengthens the data, 32 bytes becoming 48, so a shorter result means failure.
    if (len < static_cast<int>(plaintext.size())) {
        ciphertext.clear();
        return false;
    }
    ciphertext.resize(static_cast<size_t>(len));
    return true;
}

bool WalletCrypter::DecryptBytes(const std::vector<unsigned char>& ciphertext, MasterKeyMaterial& plaintext) const
{
    if (!m_key_set) return false;
    plaintext.resize(ciphertext.size());
    Aes256CbcDecryptor dec(m_key.data(), m_iv.data(), true);
    const int len = dec.Decrypt(ciphertext.data(), static_cast<int>(ciphertext.size()), plaintext.data());
    // On failure plaintext keeps the size of the ciphertext, so its contents count only when true
    // is returned.
    if (len == 0) return false;
    plaintext.resize(static_cast<size_t>(len));
    return true;
}

bool EncryptKeySecret(const MasterKeyMaterial& master_key, const MasterKeyMaterial& plaintext,
                      const uint256& iv_source, std::vector<unsigned char>& ciphertext)
{
    WalletCrypter crypter;
    const std::vector<unsigned char> iv(iv_source.begin(), iv_source.begin() + WALLET_CRYPTO_IV_SIZE);
    if (!crypter.SetKeyMaterial(master_key, iv)) return false;
    return crypter.EncryptBytes(plaintext, ciphertext);
}

bool DecryptKeySecret(const MasterKeyMaterial& master_key, const std::vector<unsigned char>& ciphertext,
                      const uint256& iv_source, MasterKeyMaterial& plaintext)
{
    WalletCrypter crypter;
    const std::vector<unsigned char> iv(iv_source.begin(), iv_source.begin() + WALLET_CRYPTO_IV_SIZE);
    if (!crypter.SetKeyMaterial(master_key, iv)) return false;
    return crypter.DecryptBytes(ciphertext, plaintext);
}

// Deriving the IV from the public key gives each key its own, with nothing extra to store.
uint256 KeySecretIvSource(const CPubKey& pubkey)
{
    return DoubleSha256OfBytes(std::span<const unsigned char>(pubkey.data(), pubkey.size()));
}

bool DecryptPrivateKey(const MasterKeyMaterial& master_key, const std::vector<unsigned char>& crypted_secret,
                       const CPubKey& pubkey, CKey& key)
{
    MasterKeyMaterial secret;
    if (!DecryptKeySecret(master_key, crypted_secret, KeySecretIvSource(pubkey), secret)) return false;
    if (secret.size() != 32) return false;
    key.Set(secret.begin(), secret.end(), pubkey.IsCompressed());
    // A wrong master key can by chance still produce valid padding and 32 bytes. Only the match
    // with the public key proves the secret right; key is already set when this returns false.
    return key.VerifyPubKey(pubkey);
}
