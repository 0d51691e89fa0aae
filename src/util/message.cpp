#include <util/message.h>

#include <hash.h>
#include <key_io.h>
#include <pubkey.h>
#include <script/standard.h>
#include <serialize.h>
#include <util/strencodings.h>

#include <cassert>
#include <variant>

const std::string MessageSigningPrefix = "Tolvamere Signed Message:\n";

uint256 SignedMessageHash(const std::string& message)
{
    DoubleSha256Writer writer(STREAM_HASHING, 0);
    writer << MessageSigningPrefix << message;
    return writer.Digest();
}

bool SignTextMessage(const CKey& key, const std::string& message, std::string& signature)
{
    std::vector<unsigned char> sig;
    if (!key.SignRecoverable(SignedMessageHash(message), sig)) return false;
    signature = Base64Encode(sig);
    return true;
}

MessageVerifyResult VerifyTextMessage(const std::string& address, const std::string& signature, const std::string& message)
{
    const DestinationVariant dest = ParseDestination(address);
    if (!IsValidDestination(dest)) return MessageVerifyResult::INVALID_ADDRESS;
    const PKHash* key_hash = std::get_if<PKHash>(&dest);
    if (!key_hash) return MessageVerifyResult::ADDRESS_HAS_NO_KEY;

    bool invalid = false;
    const std::vector<unsigned char> sig = Base64DecodeChars(signature.c_str(), &invalid);
    if (invalid) return MessageVerifyResult::MALFORMED_SIGNATURE;

    CPubKey pubkey;
    if (!pubkey.RecoverFromCompact(SignedMessageHash(message), sig)) return MessageVerifyResult::KEY_NOT_RECOVERED;
    if (!(PKHashFromPubKey(pubkey) == *key_hash)) return MessageVerifyResult::NOT_SIGNED;
    return MessageVerifyResult::OK;
}

std::string SigningResultText(SigningResult result)
{
    switch (result) {
    case SigningResult::OK: return "No error";
    case SigningResult::PRIVATE_KEY_NOT_AVAILABLE: return "Private key not available";
    case SigningResult::SIGNING_FAILED: return "Sign failed";
    }
    assert(false);
    return {};
}
