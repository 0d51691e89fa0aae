// Text forms of BIP32 key paths: lists of 32-bit steps whose bit 31 marks a hardened
// step, written with an apostrophe ("m/0'/1'/2").
#ifndef TVR_UTIL_BIP32_H
#define TVR_UTIL_BIP32_H

#include <cstdint>
#include <string>
#include <vector>

std::string KeyPathStepsToString(const std::vector<uint32_t>& steps);
std::string KeyPathToString(const std::vector<uint32_t>& steps);
// Appends the parsed steps; on failure the steps before the bad element stay appended.
bool KeyPathFromString(const std::string& text, std::vector<uint32_t>& steps);

#endif // TVR_UTIL_BIP32_H
