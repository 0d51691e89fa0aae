/*
 * Turns a consensus error kind into an exception whose message is a fixed prefix plus the kind's
 * name. The kind itself is not stored, so a catcher can tell kinds apart only by the text.
 */
#pragma once

#include <mw/exceptions/BRVException.h>

#include <cstdint>
#include <string>

// Consensus error kinds carried by ValidationException.
enum class ConsensusErrorKind : uint32_t {
    HASH_MISMATCH = 0,
    DUPLICATES = 1,
    BLOCK_WEIGHT = 2,
    BLOCK_SUMS = 3,
    STEALTH_SUMS = 4,
    INVALID_SIG = 5,
    BULLETPROOF = 6,
    PEGIN_MISMATCH = 7,
    PEGOUT_MISMATCH = 8,
    MMR_MISMATCH = 9,
    UTXO_MISSING = 10,
    UTXO_MISMATCH = 11,
    NOT_SORTED = 12,
    BAD_STATE = 13,
};

// The kind's name; values outside the table print as "UNKNOWN".
const char* ConsensusErrorKindName(ConsensusErrorKind kind) noexcept;

class ValidationException : public BRVException
{
public:
    // A kind of 99 with function "F" gives what() as "F: Consensus Error: UNKNOWN".
    ValidationException(ConsensusErrorKind kind, std::string function)
        : BRVException("ValidationException", std::string("Consensus Error: ") + ConsensusErrorKindName(kind),
                       std::move(function))
    {
    }
};
