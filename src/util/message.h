#pragma once

#include <key.h>
#include <uint256.h>

#include <string>

extern const std::string MessageSigningPrefix;

enum class SigningResult {
    OK = 0,
    PRIVATE_KEY_NOT_AVAILABLE,
    SIGNING_FAILED,
};

enum class MessageVerifyResult {
    INVALID_ADDRESS = 0,
    ADDRESS_HAS_NO_KEY,
    MALFORMED_SIGNATURE,
    KEY_NOT_RECOVERED,
    NOT_SIGNED,
    OK,
};

// Double SHA-256 of the serialized prefix and message.
uint256 SignedMessageHash(const std::string& message);
// Signs with a recoverable signature, handed out as Base64.
bool SignTextMessage(const CKey& key, const std::string& message, std::string& signature);
// Checks a Base64 signature against a key-hash address of the selected network.
MessageVerifyResult VerifyTextMessage(const std::string& address, const std::string& signature, const std::string& message);
std::string SigningResultText(SigningResult result);
