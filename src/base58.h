#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Base58 and Base58Check (payload plus the first 4 bytes of its double SHA-256).
std::string Base58Encode(const std::vector<uint8_t>& bytes);
std::string Base58Encode(const uint8_t* begin, const uint8_t* end);
std::string Base58CheckEncode(const std::vector<uint8_t>& bytes);

// Decoders skip white space around the text, refuse it inside, and fail as soon as
// the result would exceed max_len bytes.
bool Base58Decode(const std::string& text, std::vector<uint8_t>& out, int max_len);
bool Base58DecodeChars(const char* text, std::vector<uint8_t>& out, int max_len);
bool Base58CheckDecode(const std::string& text, std::vector<uint8_t>& out, int max_len);
