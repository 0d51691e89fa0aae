// Opt-in replaceability (BIP125) of a transaction.
#ifndef TVR_UTIL_RBF_H
#define TVR_UTIL_RBF_H

#include <cstdint>

// Sequence numbers at or below this signal replaceability.
inline constexpr uint32_t MAX_BIP125_RBF_SEQUENCE = 0xfffffffd;

// True when any transparent input signals replaceability. Works on any transaction
// type with a vin list of inputs carrying nSequence.
template <typename Tx>
bool HasReplaceableSequence(const Tx& tx)
{
    for (const auto& input : tx.vin) {
        if (input.nSequence <= MAX_BIP125_RBF_SEQUENCE) return true;
    }
    return false;
}

#endif // TVR_UTIL_RBF_H
