/*
 * Derives the keys of stealth addresses from a scan secret and a spend secret, and decides whether
 * an output was sent to one of them. Recognition needs the scan secret and the key manager's
 * metadata: the output is unmasked, checked against its own commitment and key exchange key, and
 * then written into a coin. Its last step resolves the coin's one-time spend key, from the address
 * index or from a stored private key. With a null spend secret, outputs are still recognized, but
 * no new spend key is worked out for them.
 */
#include <mw/wallet/Keychain.h>

#include <mw/common/Assert.h>
#include <mw/common/Hasher.h>
#include <mw/crypto/PublicKeyOps.h>
#include <mw/crypto/SecretKeyOps.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/tx/OutputMask.h>
#include <mw/wallet/Stealth.h>

#include <amount.h>

#include <array>

namespace mw {

namespace {

constexpr uint8_t TAG_ADDRESS = 'A';

// Lowest byte first on every platform, so an index gives the same key everywhere: 0x01020304
// becomes 04 03 02 01.
std::array<uint8_t, 4> Le32(uint32_t value)
{
    return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

} // namespace

Keychain::Keychain(const KeychainKeyManager& key_manager, SecretKey scan_secret, SecretKey spend_secret)
    : m_keyManager(key_manager), m_scanSecret(std::move(scan_secret)), m_spendSecret(std::move(spend_secret))
{
}

// Adds a tweak, hashed from the index and the scan secret, to the spend secret. The same index
// gives the same key again, so it need not be stored.
SecretKey Keychain::DeriveAddressSpendKey(uint32_t index) const
{
    MW_ASSERT_TEXT(!m_spendSecret.IsNull(), "!m_spendSecret.IsNull()");
    const std::array<uint8_t, 4> index_bytes = Le32(index);
    const SecretKey tweak(Blake3Writer(TAG_ADDRESS)
                              .AppendBytes(index_bytes.data(), index_bytes.size())
                              .AppendBytes(m_scanSecret.data(), m_scanSecret.size())
                              .Finish());
    SecretKey result = SecretKeyOps::From(m_spendSecret).Add(tweak).GetKey();
    return result;
}

StealthAddress Keychain::DeriveStealthAddress(uint32_t index) const
{
    MW_ASSERT_TEXT(!m_spendSecret.IsNull(), "!m_spendSecret.IsNull()");
    PublicKey spend_pubkey;
    {
        // The private key leaves scope as soon as its public key is known.
        const SecretKey spend_key = DeriveAddressSpendKey(index);
        spend_pubkey = PublicKeyOps::Calculate(spend_key);
    }
    // The scan half depends on the spend half, so it differs for each address. RecognizeOutput
    // rebuilds the pair by the same multiplication, and the two must stay alike for the lookup to
    // match.
    PublicKey scan_pubkey = PublicKeyOps::MultiplyKey(spend_pubkey, m_scanSecret);
    return StealthAddress(std::move(scan_pubkey), std::move(spend_pubkey));
}

// Multiplies by the factor that RecognizeOutput divides out of the receiver key, so the result is
// the private key of that output alone.
SecretKey Keychain::DeriveOutputSpendKey(const SecretKey& address_spend_key, const SecretKey& shared_secret)
{
    const SecretKey factor = stealth::OutputKeyFactor(shared_secret);
    SecretKey result = SecretKeyOps::From(address_spend_key).Mul(factor).GetKey();
    return result;
}

std::optional<SecretKey> Keychain::ResolveCoinSpendKey(const Coin& coin) const
{
    if (coin.spend_key) return *coin.spend_key;
    // Stands ahead of both routes below: without a spend secret, not even an address with a stored
    // private key is resolved.
    if (m_spendSecret.IsNull()) return std::nullopt;
    if (!coin.shared_secret || coin.address_index == Coin::UNKNOWN_INDEX) return std::nullopt;
    if (coin.address_index != Coin::CUSTOM_KEY) {
        const SecretKey address_key = DeriveAddressSpendKey(coin.address_index);
        return DeriveOutputSpendKey(address_key, *coin.shared_secret);
    }

    // An address the key manager holds a plain private key for.
    if (!coin.address) return std::nullopt;
    const CPubKey spend_pubkey(coin.address->GetSpendPubKey().vec());
    // Bytes whose first byte does not announce their length match no stored key.
    if (!spend_pubkey.IsValid()) return std::nullopt;
    const std::optional<SecretKey> stored_key = m_keyManager.LookupPrivateKey(spend_pubkey.ComputeKeyId());
    if (!stored_key) return std::nullopt;
    return DeriveOutputSpendKey(*stored_key, *coin.shared_secret);
}

bool Keychain::RecognizeOutput(const Output& output, Coin& coin) const
{
    const OutputMessage& message = output.GetOutputMessage();
    // The key exchange key, view tag and masked values read below belong to the standard fields.
    if ((message.GetFeatures() & OutputMessage::STANDARD_FIELDS_FEATURE_BIT) == 0) return false;
    MW_ASSERT_TEXT(!GetScanSecret().IsNull(), "!GetScanSecret().IsNull()");

    // The view tag turns away almost every foreign output after one multiplication.
    const PublicKey shared_point = PublicKeyOps::MultiplyKey(message.GetKeyExchangePubKey(), m_scanSecret);
    if (stealth::ViewTag(shared_point) != message.GetViewTag()) return false;

    const SecretKey shared_secret = stealth::SharedSecret(shared_point);
    PublicKey spend_pubkey;
    {
        const SecretKey factor = stealth::OutputKeyFactor(shared_secret);
        // An output that passed the one-byte view tag by chance, about 1 in 256, gives an
        // unrelated key here, and the address lookup then turns it away.
        spend_pubkey = PublicKeyOps::DivideKey(output.GetReceiverPubKey(), factor);
    }
    PublicKey scan_pubkey = PublicKeyOps::MultiplyKey(spend_pubkey, m_scanSecret);
    StealthAddress address(std::move(scan_pubkey), std::move(spend_pubkey));

    const std::optional<KeychainKeyManager::Metadata> metadata = m_keyManager.KeyMetadataForAddress(address);
    if (!metadata) return false;

    const OutputMask mask = OutputMask::FromShared(shared_secret);
    const uint64_t amount = mask.MaskValue(message.GetMaskedValue());
    // The coin holds a signed amount, and no real output exceeds the money supply.
    if (amount > uint64_t(MAX_MONEY)) return false;
    const BigInt<16> nonce = mask.MaskNonce(message.GetMaskedNonce());

    // Until this matches, the unmasked amount is only the sender's claim; a different amount or
    // blind gives another commitment.
    if (Commitment::CommitSwitched(mask.GetRawBlind(), amount) != output.GetCommitment()) return false;

    {
        // Repeats the sender's calculation from the address, amount and nonce; the key exchange
        // key must come out the same.
        const SecretKey sender_scalar = stealth::SenderScalar(address, amount, nonce);
        if (PublicKeyOps::MultiplyKey(address.B(), sender_scalar) != message.GetKeyExchangePubKey()) return false;
    }

    // Filled on a copy, so a failure while resolving the spend key leaves the coin as
    // it was.
    Coin filled = coin;
    // A known address without an index is marked as a custom key, which sends ResolveCoinSpendKey
    // to the key manager.
    filled.address_index = metadata->mweb_index.value_or(Coin::CUSTOM_KEY);
    filled.blind = mask.GetRawBlind();
    filled.amount = int64_t(amount);
    filled.output_id = output.GetOutputID();
    filled.address = std::move(address);
    filled.shared_secret = shared_secret;
    // Has to follow the address, index and shared secret, which it reads from the copy. An empty
    // result does not undo the recognition.
    filled.spend_key = ResolveCoinSpendKey(filled);
    coin = std::move(filled);
    return true;
}

} // namespace mw
