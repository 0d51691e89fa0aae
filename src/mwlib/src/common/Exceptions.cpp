/*
 * Maps a consensus error kind to a fixed text by using its numeric value as an index.
 */
#include <mw/exceptions/ValidationException.h>

const char* ConsensusErrorKindName(ConsensusErrorKind kind) noexcept
{
    // The order must follow the enum's values.
    static constexpr const char* NAMES[] = {
        "HASH_MISMATCH", "DUPLICATES",  "BLOCK_WEIGHT", "BLOCK_SUMS",     "STEALTH_SUMS",
        "INVALID_SIG",   "BULLETPROOF", "PEGIN_MISMATCH", "PEGOUT_MISMATCH", "MMR_MISMATCH",
        "UTXO_MISSING",  "UTXO_MISMATCH", "NOT_SORTED", "BAD_STATE",
    };
    // As an unsigned number a negative value becomes huge, so one test covers both ends; 13 gives
    // BAD_STATE, 14 gives UNKNOWN.
    const auto index = static_cast<uint32_t>(kind);
    return index < std::size(NAMES) ? NAMES[index] : "UNKNOWN";
}
