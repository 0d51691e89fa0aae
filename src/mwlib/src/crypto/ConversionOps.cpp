/*
 * Translates between the byte-based value types and the parsed objects of the secp256k1 libraries.
 * Parsing turns bytes into library objects, serializing goes the other way, and a library refusal
 * becomes a CryptoException. The context is shared through a lock held just for the library call,
 * so results are checked and error text is built after its release. List versions run the
 * single-item conversion item by item. The other crypto operations use these functions at their
 * edges and keep contexts of their own.
 */
#include <mw/crypto/ConversionOps.h>

#include <mw/common/Format.h>
#include <mw/exceptions/CryptoException.h>

#include <cstring>

// The local static is built once on first use, even with several threads calling, so code that
// runs during static initialization can't meet an unbuilt context.
Locked<Context>& ConversionOps::GetContext()
{
    static Locked<Context> s_context(std::make_shared<Context>());
    return s_context;
}

namespace {
// Built before the entry point runs, like the other holders' contexts.
[[maybe_unused]] const Locked<Context>& s_contextAtStartup = ConversionOps::GetContext();

// Overload resolution on In picks the parser, whose return type must fit Out. The result keeps the
// order and length of the input, which lets callers pair entries by index. The first item that
// fails to parse throws, so no partial list is returned.
template <typename Out, typename In>
std::vector<Out> ConvertList(const std::vector<In>& items)
{
    std::vector<Out> result;
    result.reserve(items.size());
    for (const In& item : items) result.push_back(ConversionOps::ToSecp256k1(item));
    return result;
}
} // namespace

// Parsing checks that the bytes name a point on the curve, so a successful result can go straight
// into point arithmetic.
zkp::secp256k1_pubkey ConversionOps::ToSecp256k1(const PublicKey& public_key)
{
    zkp::secp256k1_pubkey result;
    int ok;
    {
        const auto context = GetContext().MakeReader();
        ok = zkp::secp256k1_ec_pubkey_parse(context->Get(), &result, public_key.data(), PublicKey::SIZE);
    }
    if (ok != 1) throw CryptoException(ComposeMessage("Failed to parse pubkey: {}", public_key), "ToSecp256k1");
    return result;
}

// Commitments carry a prefix of 8 or 9 where compressed public keys have 2 or 3, so the public key
// parser can't stand in for this one.
zkp::secp256k1_pedersen_commitment ConversionOps::ToSecp256k1(const Commitment& commitment)
{
    zkp::secp256k1_pedersen_commitment result;
    int ok;
    {
        const auto context = GetContext().MakeReader();
        ok = zkp::secp256k1_pedersen_commitment_parse(context->Get(), &result, commitment.data());
    }
    if (ok != 1) throw CryptoException(ComposeMessage("Failed to parse commitment: {}", commitment), "ToSecp256k1");
    return result;
}

zkp::secp256k1_schnorrsig ConversionOps::ToSecp256k1(const Signature& signature)
{
    zkp::secp256k1_schnorrsig result;
    int ok;
    {
        const auto context = GetContext().MakeReader();
        ok = zkp::secp256k1_schnorrsig_parse(context->Get(), &result, signature.data());
    }
    if (ok != 1) throw CryptoException(ComposeMessage("Failed to parse signature: {}", signature), "ToSecp256k1");
    return result;
}

// Works with the ECDSA object of the library outside the zkp namespace. Parsing fails if r or s is
// not below the group order.
secp256k1_ecdsa_signature ConversionOps::ToSecp256k1(const CompactSignature& signature)
{
    secp256k1_ecdsa_signature result;
    int ok;
    {
        const auto context = GetContext().MakeReader();
        ok = secp256k1_ecdsa_signature_parse_compact(secp256k1_context_static, &result, signature.data());
    }
    if (ok != 1) throw CryptoException(ComposeMessage("Failed to parse signature: {}", signature), "ToSecp256k1");
    return result;
}

std::vector<zkp::secp256k1_pubkey> ConversionOps::ToSecp256k1(const std::vector<PublicKey>& public_keys)
{
    return ConvertList<zkp::secp256k1_pubkey>(public_keys);
}

std::vector<zkp::secp256k1_pedersen_commitment> ConversionOps::ToSecp256k1(const std::vector<Commitment>& commitments)
{
    return ConvertList<zkp::secp256k1_pedersen_commitment>(commitments);
}

std::vector<zkp::secp256k1_schnorrsig> ConversionOps::ToSecp256k1(const std::vector<Signature>& signatures)
{
    return ConvertList<zkp::secp256k1_schnorrsig>(signatures);
}

std::vector<secp256k1_ecdsa_signature> ConversionOps::ToSecp256k1(const std::vector<CompactSignature>& signatures)
{
    return ConvertList<secp256k1_ecdsa_signature>(signatures);
}

PublicKey ConversionOps::ToPublicKey(const zkp::secp256k1_pubkey& public_key)
{
    std::vector<uint8_t> bytes(PublicKey::SIZE, 0);
    // In and out parameter: it goes in as the room available and comes back as the number of bytes
    // written, which is compared with SIZE below.
    size_t length = bytes.size();
    int ok;
    {
        const auto context = GetContext().MakeReader();
        ok = zkp::secp256k1_ec_pubkey_serialize(context->Get(), bytes.data(), &length, &public_key,
                                                zkp::EC_COMPRESSED);
    }
    if (ok != 1 || length != PublicKey::SIZE) throw CryptoException("Failed to convert to PublicKey", "ToPublicKey");
    return PublicKey(bytes);
}

// The bytes can't be copied across, because a commitment's prefix tells whether y is a square
// while a public key's tells whether y is odd. The library therefore works out the point and it is
// serialized again. Parsing comes before the reader is taken, so this method never holds the
// context lock twice at once.
PublicKey ConversionOps::ToPublicKey(const Commitment& commitment)
{
    const zkp::secp256k1_pedersen_commitment parsed = ToSecp256k1(commitment);
    zkp::secp256k1_pubkey public_key;
    int ok;
    {
        const auto context = GetContext().MakeReader();
        ok = zkp::secp256k1_pedersen_commitment_to_pubkey(context->Get(), &public_key, &parsed);
    }
    if (ok != 1) {
        throw CryptoException(ComposeMessage("Failed to convert commitment ({}) to pubkey", commitment), "ToPublicKey");
    }
    return ToPublicKey(public_key);
}

Commitment ConversionOps::ToCommitment(const zkp::secp256k1_pedersen_commitment& commitment)
{
    std::vector<uint8_t> bytes(Commitment::SIZE, 0);
    int ok;
    {
        const auto context = GetContext().MakeReader();
        ok = zkp::secp256k1_pedersen_commitment_serialize(context->Get(), bytes.data(), &commitment);
    }
    if (ok != 1) throw CryptoException("Failed to serialize commitment.", "ToCommitment");
    return Commitment(bytes);
}

Signature ConversionOps::ToSignature(const zkp::secp256k1_schnorrsig& signature)
{
    std::vector<uint8_t> bytes(Signature::SIZE, 0);
    int ok;
    {
        const auto context = GetContext().MakeReader();
        ok = zkp::secp256k1_schnorrsig_serialize(context->Get(), bytes.data(), &signature);
    }
    if (ok != 1) throw CryptoException("Failed to serialize signature.", "ToSignature");
    return Signature(bytes);
}

CompactSignature ConversionOps::ToCompact(const secp256k1_ecdsa_signature& signature)
{
    std::vector<uint8_t> bytes(Signature::SIZE, 0);
    int ok;
    {
        const auto context = GetContext().MakeReader();
        ok = secp256k1_ecdsa_signature_serialize_compact(secp256k1_context_static, bytes.data(), &signature);
    }
    if (ok != 1) throw CryptoException("Failed to serialize signature.", "ToCompact");
    return CompactSignature(bytes);
}

// Treats the 64 bytes as the library's internal signature object, not as serialized r and s, so no
// parsing or range check takes place. Serializing then writes both numbers big-endian. On a
// little-endian machine with native scalar storage this reverses each 32-byte half: byte 0 ends up
// at 31 and byte 32 at 63.
CompactSignature ConversionOps::ToCompact(const Signature& signature)
{
    secp256k1_ecdsa_signature object;
    // The copy below is valid just as long as both forms have the same size.
    static_assert(sizeof(object.data) == Signature::SIZE);
    std::memcpy(object.data, signature.data(), Signature::SIZE);
    return ToCompact(object);
}
