/*
 * Exercises Keychain, which derives stealth addresses from a scan and a spend secret, recognizes
 * outputs paid to them and works out the keys that spend those outputs. SendTo plays the sender by
 * hand, so recognition is checked against a second implementation of the protocol as well as
 * against pinned hex values. A FakeKeyManager stands in for the wallet's key store: tests register
 * addresses or keys in it first, then call RecognizeOutput or ResolveCoinSpendKey, and read its
 * call counters to see how far the keychain went. Rejected outputs are compared through the coin's
 * serialized form, which must not change.
 */
#include <mw/wallet/Keychain.h>

#include <mw/common/Hasher.h>
#include <mw/crypto/PedersenOps.h>
#include <mw/crypto/PublicKeyOps.h>
#include <mw/crypto/SchnorrOps.h>
#include <mw/crypto/SecretKeyOps.h>
#include <mw/exceptions/CryptoException.h>
#include <mw/models/tx/OutputMask.h>

#include <amount.h>
#include <pubkey.h>
#include <util/strencodings.h>

#include "mw_wallet_test_util.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

using mw::Coin;
using mw::Keychain;
using mw::KeychainKeyManager;
using mwtest::FakeKeyManager;

namespace {

std::vector<uint8_t> Hex(const std::string& text) { return HexToBytes(text); }
SecretKey Key(const std::string& hex) { return SecretKey(Hex(hex)); }

// The wallet whose derivations were computed independently (big-integer arithmetic and
// b3sum) for the pinned values below.
const SecretKey SCAN_SECRET = Key("0f11842317358bb9c675b99302314276cfd986e37240d1b1c1a83aa72cbbb6ce");
// The pinned addresses, blinds and spend keys in the tests below follow from this pair, so
// changing either secret means recomputing them.
const SecretKey SPEND_SECRET = Key("a1bffb08c0beebc8e35418727932fc267e3d62d26239496ddbe7a2b8670d8ac0");

// The key store is indexed by the hash of the serialized public key, not by the key itself, so
// tests that plant a private key must file it under this id for the keychain to find it.
KeyId IdOf(const PublicKey& key) { return CPubKey(key.vec()).ComputeKeyId(); }

// Puts the least significant byte first, whatever the host's byte order, because the bytes go
// straight into a hash. 1234567890 is 0x499602D2 and becomes D2 02 96 49 00 00 00 00.
std::array<uint8_t, 8> Le64(uint64_t v)
{
    std::array<uint8_t, 8> out;
    for (size_t i = 0; i < 8; ++i) out[i] = uint8_t(v >> (8 * i));
    return out;
}

// Changes a sender may get wrong.
struct Tamper {
    uint8_t features = OutputMessage::STANDARD_FIELDS_FEATURE_BIT;
    // XORed into the tag after it is computed, so 0 keeps it and any other value is certain to
    // make it wrong; 0x01 turns the tag 128 into 129.
    uint8_t view_tag_xor = 0;
    // Changes only the masked value in the message. The commitment is still made from the real
    // amount, so the two stop agreeing.
    uint64_t masked_value_xor = 0;
};

// The sender's side of the stealth-address protocol, step by step; the range proof is
// a placeholder, since recognition does not look at it.
Output SendTo(const StealthAddress& address, uint64_t amount, const SecretKey& sender_key, const Tamper& tamper = {})
{
    // The nonce comes from the sender key instead of a random source, which makes the whole output
    // a function of address, amount and sender key. The pinned values depend on that.
    const mw::Hash nonce_hash = HashTagged('N', sender_key);
    const BigInt<16> nonce(nonce_hash.data());
    const std::array<uint8_t, 8> amount_bytes = Le64(amount);
    // The sending key s binds both address halves, the amount and the nonce, so a change in any of
    // them gives a different output. The order and the widths (33, 33, 8 and 16 bytes) are part of
    // the hash input and can't be rearranged.
    const SecretKey s(Blake3Writer('S')
                          .AppendBytes(address.A().data(), 33)
                          .AppendBytes(address.B().data(), 33)
                          .AppendBytes(amount_bytes.data(), 8)
                          .AppendBytes(nonce.data(), 16)
                          .Finish());
    // Both sides reach the same point: an address has A = a·B, and the message carries ke = s·B,
    // so the recipient's a·ke equals the sender's s·A. Neither has to reveal its secret.
    const PublicKey shared_point = PublicKeyOps::MultiplyKey(address.A(), s);
    const SecretKey t(Blake3Writer('D').AppendBytes(shared_point.data(), 33).Finish());
    // The receiver key is B times a hash of t. Whoever knows the private key of B can multiply it
    // by the same hash to get the private key of ko, which is what DeriveOutputSpendKey is checked
    // against.
    const PublicKey ko = PublicKeyOps::MultiplyKey(address.B(), SecretKey(HashTagged('O', t)));
    const PublicKey ke = PublicKeyOps::MultiplyKey(address.B(), s);
    // The blind and the masks for value and nonce all come from t, so the recipient can rebuild
    // them from the shared point alone.
    const OutputMask mask = OutputMask::FromShared(t);
    const Commitment commitment = Commitment::CommitSwitched(mask.GetRawBlind(), amount);
    const PublicKey ks = PublicKeyOps::Calculate(sender_key);
    // One byte of a separate hash of the shared point. It lets a scanner drop a foreign output
    // early, though about one in 256 will match by chance, so a match proves nothing by itself.
    const uint8_t view_tag = Blake3Writer('T').AppendBytes(shared_point.data(), 33).Finish()[0];

    const OutputMessage message(tamper.features, ke, uint8_t(view_tag ^ tamper.view_tag_xor),
                                mask.MaskValue(amount) ^ tamper.masked_value_xor, mask.MaskNonce(nonce), {});
    const auto proof = std::make_shared<const RangeProof>(std::vector<uint8_t>(RangeProof::SIZE, 0));
    // The signature covers the commitment, both public keys, the message hash and the proof hash,
    // in this order. The message must therefore be final, tampering included, before this hash is
    // taken.
    const mw::Hash signed_hash = Blake3Writer()
                                     .Append(commitment)
                                     .Append(ks)
                                     .Append(ko)
                                     .Append(message.GetHash())
                                     .Append(proof->HashRef())
                                     .Finish();
    return Output(commitment, ks, ko, message, proof, SchnorrOps::Sign(sender_key, signed_hash));
}

// Together with AMOUNT this fixes the pinned receiver key, view tag, commitment and spend key for
// address 1; a new value for either invalidates them.
const SecretKey SENDER_KEY = Key("5555555555555555555555555555555555555555555555555555555555555501");
constexpr uint64_t AMOUNT = 1234567890;

// A coin with something in every field, to show what recognition changes.
Coin PrefilledCoin()
{
    // Index 77 and amount 5 differ from what a recognized output in these tests would write, so an
    // overwritten or half-filled coin shows up in the comparison.
    Coin coin;
    coin.address_index = 77;
    coin.amount = 5;
    coin.sender_key = Key("0202020202020202020202020202020202020202020202020202020202020202");
    return coin;
}

} // namespace

TEST(MwKeychain, DerivationsArePinnedPerIndex)
{
    const struct {
        uint32_t index;
        std::string spend_key, spend_pubkey, scan_pubkey;
    } cases[] = {
        // Indices 0 and 1 are the two keys a new wallet derives first (0 is the change
        // address).
        {0, "b54e7d7d00b349aabe951396fa3c29177a153fd9e84f9bddb7ce5fae8115364c",
         "03631c5141936970c6534e94cb4a9d803f833ae24f8fc30864e3082716751a16f6",
         "02f33b96332440f55ad1119abce4f37606594c5871a6905bc05490892460bfa92f"},
        {1, "3f49343bf1ba3462b911fa70bc111c12d393dbeef584726d8362531637558b36",
         "034f1f1261a53db0647084bbfc6a5de2c0cc21e4f1e23f85d5f1d7ba86ef0c0880",
         "02a10e68015bd91a083dde441cf701fb02d3999e4e2ec172ad23871f9b7cb0986f"},
        // The index is hashed little-endian (78 56 34 12).
        {0x12345678, "7ffe19678710fa54bda7c43bbbfbc861bc59743793e5ba17caaba5f384226aba",
         "02c2b89e32350302efcb77ced1a0faa8251ecb5699acf42a741c212692c5bc48d8",
         "03c33bd6d5dbd8be7516e9ac1b61fb1c6f4707b8f4018ba665aa1ffc26a153cd35"},
    };
    const FakeKeyManager manager;
    for (const auto& c : cases) {
        // A fresh keychain from the same secrets gives the same keys every time.
        for (int repeat = 0; repeat < 2; ++repeat) {
            const Keychain keychain(manager, SCAN_SECRET, SPEND_SECRET);
            // The private key is pinned separately from the address, so a mismatch tells whether
            // the spend key derivation or the later point arithmetic has changed.
            EXPECT_EQ(keychain.DeriveAddressSpendKey(c.index).GetBigInt().ToHex(), c.spend_key) << c.index;
            const StealthAddress address = keychain.DeriveStealthAddress(c.index);
            EXPECT_EQ(address.GetSpendPubKey().ToHex(), c.spend_pubkey) << c.index;
            EXPECT_EQ(address.GetScanPubKey().ToHex(), c.scan_pubkey) << c.index;
            EXPECT_EQ(address.B(), PublicKeyOps::Calculate(keychain.DeriveAddressSpendKey(c.index)));
            // The scan half is the scan secret times this address's own spend key, not times the
            // generator. SendTo relies on that relation when it uses A for the shared point and B
            // for the exchange key.
            EXPECT_EQ(address.A(), PublicKeyOps::MultiplyKey(address.B(), SCAN_SECRET));
        }
    }
    // Deriving keys and addresses needs the two secrets and nothing from the key manager, so
    // neither counter may move.
    EXPECT_EQ(manager.metadata_calls + manager.key_calls, 0);
}

TEST(MwKeychain, RecognizesAnOutputPayingItsAddress)
{
    FakeKeyManager manager;
    const Keychain keychain(manager, SCAN_SECRET, SPEND_SECRET);
    // Recognition finds an address by asking the key manager. Without this registration the output
    // would be treated as foreign, even though the keychain can derive the address itself.
    manager.AddIndexedAddress(keychain, 1);
    const StealthAddress address = keychain.DeriveStealthAddress(1);

    const Output output = SendTo(address, AMOUNT, SENDER_KEY);
    // The sender side agrees with the independent computation.
    EXPECT_EQ(output.GetReceiverPubKey().ToHex(), "034a1e15bfab5311ed9f3aaa067265ac94bf0207bf45d9f5f66e009df27c8de4e5");
    EXPECT_EQ(output.GetOutputMessage().GetKeyExchangePubKey().ToHex(),
              "034e632e9e27cb18d281d7a15fcc382955d975459311855a0e3928ed324435fdde");
    EXPECT_EQ(output.GetOutputMessage().GetViewTag(), 128);
    EXPECT_EQ(output.GetCommitment().ToHex(), "09c7b0ffa2c371f561ec640200b6265503b482bb3371615b08797cc1e80f132e27");

    Coin coin = PrefilledCoin();
    // The coin starts with index 77 and amount 5, so the checks that follow show the fields being
    // replaced with 1 and 1234567890 rather than merely filled in.
    ASSERT_TRUE(keychain.RecognizeOutput(output, coin));
    EXPECT_EQ(coin.address_index, 1u);
    EXPECT_EQ(coin.amount, int64_t(AMOUNT));
    EXPECT_EQ(coin.output_id, output.GetOutputID());
    ASSERT_TRUE(coin.address && coin.blind && coin.shared_secret && coin.spend_key && coin.sender_key);
    EXPECT_EQ(*coin.address, address);
    EXPECT_EQ(coin.blind->GetBigInt().ToHex(), "f7ef89f005d41d24b405346a2dea17d06b7792773e9293e5873a42881f4a5865");
    // The recovered blind has to open the commitment with the recovered amount; otherwise the coin
    // could not be balanced when it is spent.
    EXPECT_EQ(Commitment::CommitSwitched(*coin.blind, AMOUNT), output.GetCommitment());
    EXPECT_EQ(coin.shared_secret->GetBigInt().ToHex(), "501d7536b60bfb6ef0e71c95d5d5190aa30e8f9977718bd4053d7825a4131a38");
    EXPECT_EQ(coin.spend_key->GetBigInt().ToHex(), "9527226b9a6b8e00095fe93b88a278eeb60a1ddedeec8f683668358d47617164");
    EXPECT_EQ(*coin.spend_key,
              Keychain::DeriveOutputSpendKey(keychain.DeriveAddressSpendKey(1), *coin.shared_secret));
    // Ties the recovered private key to the output itself: its public key must be the receiver key
    // that the sender wrote.
    EXPECT_EQ(PublicKeyOps::Calculate(*coin.spend_key), output.GetReceiverPubKey());
    EXPECT_EQ(*coin.sender_key, PrefilledCoin().sender_key) << "recognition leaves the sender key alone";
    EXPECT_EQ(manager.metadata_calls, 1);
    // The address has an index, so its key is derived from the spend secret. One metadata lookup
    // is enough and the key store is not asked for a private key.
    EXPECT_EQ(manager.key_calls, 0);
}

TEST(MwKeychain, ForeignOrBrokenOutputsLeaveTheCoinAlone)
{
    FakeKeyManager manager;
    const Keychain keychain(manager, SCAN_SECRET, SPEND_SECRET);
    manager.AddIndexedAddress(keychain, 1);
    const StealthAddress known = keychain.DeriveStealthAddress(1);
    const StealthAddress unknown = keychain.DeriveStealthAddress(5);

    const struct {
        const char* name;
        Output output;
        // The expected lookups show where the output was turned down. The feature bit and the view
        // tag are checked before the address is looked up, hence 0; the other cases pass both,
        // cost one lookup, and fail there or on the recovered amount.
        int metadata_calls;
    } cases[] = {
        {"no standard fields", SendTo(known, AMOUNT, SENDER_KEY, Tamper{0x00, 0, 0}), 0},
        {"wrong view tag", SendTo(known, AMOUNT, SENDER_KEY, Tamper{0x01, 0x01, 0}), 0},
        {"address the key manager does not know", SendTo(unknown, AMOUNT, SENDER_KEY), 1},
        {"masked value that does not open the commitment", SendTo(known, AMOUNT, SENDER_KEY, Tamper{0x01, 0, 1}), 1},
        {"amount above the money supply", SendTo(known, uint64_t(MAX_MONEY) + 1, SENDER_KEY), 1},
        {"amount that does not fit the coin", SendTo(known, UINT64_MAX, SENDER_KEY), 1},
    };
    for (const auto& c : cases) {
        // The manager is shared by the cases, so its counter starts again for each. key_calls is
        // not reset, which makes the final check cover the whole test.
        manager.metadata_calls = 0;
        Coin coin = PrefilledCoin();
        EXPECT_FALSE(keychain.RecognizeOutput(c.output, coin)) << c.name;
        EXPECT_EQ(coin.WriteTo(), PrefilledCoin().WriteTo()) << c.name;
        EXPECT_EQ(manager.metadata_calls, c.metadata_calls) << c.name;
    }

    // The largest possible amount is still accepted.
    Coin coin;
    EXPECT_TRUE(keychain.RecognizeOutput(SendTo(known, uint64_t(MAX_MONEY), SENDER_KEY), coin));
    // Marks the inclusive upper limit: MAX_MONEY is taken, while MAX_MONEY + 1 in the table is
    // refused.
    EXPECT_EQ(coin.amount, MAX_MONEY);
    EXPECT_EQ(manager.key_calls, 0);
}

TEST(MwKeychain, KeysThatAreNoCurvePointsThrow)
{
    FakeKeyManager manager;
    const Keychain keychain(manager, SCAN_SECRET, SPEND_SECRET);
    const Output good = SendTo(keychain.DeriveStealthAddress(1), AMOUNT, SENDER_KEY);
    const OutputMessage& m = good.GetOutputMessage();
    // Only the exchange key is replaced, by 33 zero bytes that encode no point. Features and view
    // tag stay as they were, so the failure comes from using the key.
    const OutputMessage bad_message(m.GetFeatures(), PublicKey(std::vector<uint8_t>(33, 0)), m.GetViewTag(),
                                    m.GetMaskedValue(), m.GetMaskedNonce(), {});
    const Output bad(good.GetCommitment(), good.GetSenderPubKey(), good.GetReceiverPubKey(), bad_message,
                     good.GetRangeProof(), good.GetSignature());
    Coin coin = PrefilledCoin();
    // A malformed key raises an exception instead of returning false, so a caller scanning outputs
    // has to expect both results. The coin must be unchanged in either case.
    EXPECT_THROW(keychain.RecognizeOutput(bad, coin), CryptoException);
    EXPECT_EQ(coin.WriteTo(), PrefilledCoin().WriteTo());
}

TEST(MwKeychain, AddressWithoutIndexSpendsWithTheStoredKey)
{
    FakeKeyManager manager;
    const Keychain keychain(manager, SCAN_SECRET, SPEND_SECRET);
    // An imported key: the address is (a·X, X) for a private key x the key store holds.
    const SecretKey x = Key("6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b");
    const PublicKey spend_pubkey = PublicKeyOps::Calculate(x);
    const StealthAddress address(PublicKeyOps::MultiplyKey(spend_pubkey, SCAN_SECRET), spend_pubkey);
    // Metadata without an index tells the keychain that the address is known but not derived from
    // the spend secret. Recognition then marks the coin CUSTOM_KEY and takes the private key from
    // the store.
    manager.addresses[address] = KeychainKeyManager::Metadata{};
    manager.keys[IdOf(spend_pubkey)] = x;

    const Output output = SendTo(address, 42, SENDER_KEY);
    Coin coin;
    ASSERT_TRUE(keychain.RecognizeOutput(output, coin));
    EXPECT_EQ(coin.address_index, Coin::CUSTOM_KEY);
    ASSERT_TRUE(coin.spend_key && coin.shared_secret);
    EXPECT_EQ(*coin.spend_key, Keychain::DeriveOutputSpendKey(x, *coin.shared_secret));
    EXPECT_EQ(PublicKeyOps::Calculate(*coin.spend_key), output.GetReceiverPubKey());
    // Unlike an indexed address, this one costs a key lookup, because x cannot be computed from
    // the keychain's own secrets.
    EXPECT_EQ(manager.key_calls, 1);
}

TEST(MwKeychain, ScanOnlyKeychainRecognizesAndTheFullOneCompletesTheKey)
{
    FakeKeyManager manager;
    const Keychain full(manager, SCAN_SECRET, SPEND_SECRET);
    manager.AddIndexedAddress(full, 1);
    // A null spend secret makes a keychain that can still scan. It shares the manager with the
    // full one, so both know address 1.
    const Keychain scan_only(manager, SCAN_SECRET, SecretKey());

    // A coin stored without its spend key, as an encrypted wallet keeps it.
    Coin coin;
    ASSERT_TRUE(scan_only.RecognizeOutput(SendTo(full.DeriveStealthAddress(1), AMOUNT, SENDER_KEY), coin));
    EXPECT_EQ(coin.address_index, 1u);
    // Recognition still succeeds and records index and shared secret. Only the spend key is left
    // out, and those two fields are what the full keychain needs to compute it later.
    EXPECT_FALSE(coin.spend_key.has_value());
    EXPECT_FALSE(scan_only.ResolveCoinSpendKey(coin).has_value());

    const std::optional<SecretKey> resolved = full.ResolveCoinSpendKey(coin);
    ASSERT_TRUE(resolved);
    // This is the value pinned in RecognizesAnOutputPayingItsAddress, since address, amount and
    // sender key are the same. Resolving later must give the key that direct recognition gives.
    EXPECT_EQ(resolved->GetBigInt().ToHex(), "9527226b9a6b8e00095fe93b88a278eeb60a1ddedeec8f683668358d47617164");
}

TEST(MwKeychain, ResolveCoinSpendKeyCases)
{
    FakeKeyManager manager;
    const Keychain keychain(manager, SCAN_SECRET, SPEND_SECRET);
    const Keychain scan_only(manager, SCAN_SECRET, SecretKey());
    const SecretKey t = Key("1111111111111111111111111111111111111111111111111111111111111111");
    const SecretKey stored = Key("2222222222222222222222222222222222222222222222222222222222222222");
    const SecretKey given = Key("3333333333333333333333333333333333333333333333333333333333333333");
    const PublicKey stored_pubkey = PublicKeyOps::Calculate(stored);
    manager.keys[IdOf(stored_pubkey)] = stored;
    const StealthAddress stored_address(PublicKeyOps::MultiplyKey(stored_pubkey, SCAN_SECRET), stored_pubkey);
    const StealthAddress foreign_address = keychain.DeriveStealthAddress(9);
    std::vector<uint8_t> no_length = stored_pubkey.vec();
    // CPubKey reads the expected length from the first byte. With 33 bytes present and 65
    // announced the key is invalid, so the lookup is given up before the store is asked.
    no_length[0] = 0x04; // announces 65 bytes
    const StealthAddress unreadable_address(stored_address.A(), PublicKey(no_length));

    // Leaves out the spend key, so each coin built here has to be resolved. The shared flag
    // decides whether t is present, as no key can be derived without it.
    auto coin = [&](uint32_t index, bool shared, std::optional<StealthAddress> address) {
        Coin c;
        c.address_index = index;
        if (shared) c.shared_secret = t;
        c.address = address;
        return c;
    };
    // Lacks index, shared secret and address on purpose: a key already in the coin is returned as
    // it is, even by the scan-only keychain.
    Coin with_key = coin(Coin::UNKNOWN_INDEX, false, std::nullopt);
    with_key.spend_key = given;

    const struct {
        const char* name;
        const Keychain& keychain;
        Coin coin;
        std::optional<SecretKey> expected;
        // Tells refusals apart that all return nothing. A missing address or unreadable key gives
        // 0, while the foreign address gives 1 because the store is asked and has no such key.
        // That address is index 9 of this very keychain, yet a CUSTOM_KEY coin is not resolved by
        // derivation.
        int key_calls;
    } cases[] = {
        {"coin that has its key", scan_only, with_key, given, 0},
        {"no spend secret", scan_only, coin(4, true, std::nullopt), std::nullopt, 0},
        {"no shared secret", keychain, coin(4, false, std::nullopt), std::nullopt, 0},
        {"unknown index", keychain, coin(Coin::UNKNOWN_INDEX, true, foreign_address), std::nullopt, 0},
        {"ordinary index", keychain, coin(4, true, std::nullopt),
         Keychain::DeriveOutputSpendKey(keychain.DeriveAddressSpendKey(4), t), 0},
        {"stored key without address", keychain, coin(Coin::CUSTOM_KEY, true, std::nullopt), std::nullopt, 0},
        {"stored key, spend key of no known length", keychain, coin(Coin::CUSTOM_KEY, true, unreadable_address),
         std::nullopt, 0},
        {"stored key not in the key store", keychain, coin(Coin::CUSTOM_KEY, true, foreign_address), std::nullopt, 1},
        {"stored key", keychain, coin(Coin::CUSTOM_KEY, true, stored_address),
         Keychain::DeriveOutputSpendKey(stored, t), 1},
    };
    for (const auto& c : cases) {
        manager.key_calls = 0;
        EXPECT_EQ(c.keychain.ResolveCoinSpendKey(c.coin), c.expected) << c.name;
        EXPECT_EQ(manager.key_calls, c.key_calls) << c.name;
    }
}

TEST(MwKeychain, OutputSpendKeyRefusesAnInvalidAddressKey)
{
    // A null key is the scalar zero, which is not a valid private key, so the derivation throws
    // rather than returning an unusable result. The second argument just needs to be a valid key
    // here.
    EXPECT_THROW(Keychain::DeriveOutputSpendKey(SecretKey(), SCAN_SECRET), CryptoException);
}

TEST(MwKeychainDeathTest, MissingSecretsStopTheProcess)
{
    const FakeKeyManager manager;
    const Keychain scan_only(manager, SCAN_SECRET, SecretKey());
    // The pattern is matched against the text the dying process prints, so it repeats the asserted
    // expression. Renaming that member or rewording the assertion breaks the test.
    EXPECT_DEATH(scan_only.DeriveAddressSpendKey(0), "!m_spendSecret.IsNull\\(\\)");
    EXPECT_DEATH(scan_only.DeriveStealthAddress(0), "!m_spendSecret.IsNull\\(\\)");

    const Keychain full(manager, SCAN_SECRET, SPEND_SECRET);
    const Output output = SendTo(full.DeriveStealthAddress(0), AMOUNT, SENDER_KEY);
    // The spend secret alone is not enough to scan. The output is built beforehand with the full
    // keychain, so that the call under test is what stops the process.
    const Keychain no_scan(manager, SecretKey(), SPEND_SECRET);
    Coin coin;
    EXPECT_DEATH(no_scan.RecognizeOutput(output, coin), "!GetScanSecret\\(\\).IsNull\\(\\)");
}

TEST(MwKeychain, ForgettingTheSpendSecretWipesIt)
{
    const FakeKeyManager manager;
    Keychain keychain(manager, SCAN_SECRET, SPEND_SECRET);
    keychain.ForgetSpendSecret();
    EXPECT_TRUE(keychain.GetSpendSecret().IsNull());
    // Forgetting must leave the scan secret in place, so the keychain can go on recognizing
    // outputs like a scan-only one.
    EXPECT_EQ(keychain.GetScanSecret(), SCAN_SECRET);
}
