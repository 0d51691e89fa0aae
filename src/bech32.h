#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Bech32 (BIP 173) and Bech32m (BIP 350) text codec.
enum class Encoding {
    INVALID = 0,
    BECH32 = 1,
    BECH32M = 2,
};

struct Bech32Decoded {
    Encoding encoding{Encoding::INVALID};
    std::string hrp;            // lower case
    std::vector<uint8_t> data;  // 5-bit values, checksum removed
};

// Texts longer than this are refused unless the long switch is given (stealth
// addresses need it).
constexpr size_t BECH32_MAX_LENGTH = 90;

std::string Bech32Encode(Encoding encoding, const std::string& hrp, const std::vector<uint8_t>& values);
Bech32Decoded Bech32Decode(const std::string& text, bool allow_long = false);

uint32_t Bech32Checksum(const std::vector<uint8_t>& values);
std::vector<uint8_t> Bech32ExpandPrefix(const std::string& hrp);

// Regroups a sequence of FROM-bit values into TO-bit values, most significant bit
// first. With padding the last group is filled with zero bits; without it, left-over
// bits must be fewer than FROM and all zero.
template <int FROM, int TO, bool PAD, typename In>
bool ConvertBits(std::vector<uint8_t>& out, const In& in)
{
    uint32_t acc = 0;
    int bits = 0;
    constexpr uint32_t maxv = (1u << TO) - 1;
    constexpr uint32_t max_acc = (1u << (FROM + TO - 1)) - 1;
    for (auto v : in) {
        uint32_t value = static_cast<uint8_t>(v);
        if (value >> FROM) return false;
        acc = ((acc << FROM) | value) & max_acc;
        bits += FROM;
        while (bits >= TO) {
            bits -= TO;
            out.push_back(static_cast<uint8_t>((acc >> bits) & maxv));
        }
    }
    if (PAD) {
        if (bits) out.push_back(static_cast<uint8_t>((acc << (TO - bits)) & maxv));
    } else if (bits >= FROM || ((acc << (TO - bits)) & maxv)) {
        return false;
    }
    return true;
}
