/*
 * Turns script error codes into readable text by using the code as an index into a constant table.
 * The ScriptError overload converts to int and shares the range check of the int overload.
 */
#include <script/script_error.h>

#include <array>

namespace {
// Position is the only link between a text and its ScriptError value, so an entry added to or
// moved in the enum needs the same change here. Surplus texts do not compile, but missing ones
// would leave null pointers at the end, from which no std::string may be built.
constexpr std::array<const char*, SCRIPT_ERROR_COUNT> TEXTS{
    "No error",
    "unknown error",
    "Script evaluated without error but finished with a false/empty top stack element",
    "OP_RETURN was encountered",
    "Script is too big",
    "Push value size limit exceeded",
    "Operation limit exceeded",
    "Stack size limit exceeded",
    "Signature count negative or greater than pubkey count",
    "Pubkey count negative or limit exceeded",
    "Script failed an OP_VERIFY operation",
    "Script failed an OP_EQUALVERIFY operation",
    "Script failed an OP_CHECKMULTISIGVERIFY operation",
    "Script failed an OP_CHECKSIGVERIFY operation",
    "Script failed an OP_NUMEQUALVERIFY operation",
    "Opcode missing or not understood",
    "Attempted to use a disabled opcode",
    "Operation not valid with the current stack size",
    "Operation not valid with the current altstack size",
    "Invalid OP_IF construction",
    "Negative locktime",
    "Locktime requirement not satisfied",
    "Signature hash type missing or not understood",
    "Non-canonical DER signature",
    "Data push larger than necessary",
    "Only push operators allowed in signatures",
    "Non-canonical signature: S value is unnecessarily high",
    "Dummy CHECKMULTISIG argument must be zero",
    "Public key is neither compressed or uncompressed",
    "Stack size must be exactly one after execution",
    "OP_IF/NOTIF argument must be minimal",
    "Signature must be zero for failed CHECK(MULTI)SIG operation",
    "NOPx reserved for soft-fork upgrades",
    "Witness version reserved for soft-fork upgrades",
    "Taproot version reserved for soft-fork upgrades",
    "OP_SUCCESSx reserved for soft-fork upgrades",
    "Public key version reserved for soft-fork upgrades",
    "Witness program has incorrect length",
    "Witness program was passed an empty witness",
    "Witness program hash mismatch",
    "Witness requires empty scriptSig",
    "Witness requires only-redeemscript scriptSig",
    "Witness provided for non-witness script",
    "Using non-compressed keys in segwit",
    "Invalid Schnorr signature size",
    "Invalid Schnorr signature hash type",
    "Invalid Schnorr signature",
    "Invalid Taproot control block size",
    "Too much signature validation relative to witness weight",
    "OP_CHECKMULTISIG(VERIFY) is not available in tapscript",
    "OP_IF/NOTIF argument must be minimal in tapscript",
    "Using OP_CODESEPARATOR in non-witness script",
    "Signature is found in scriptCode",
};
} // namespace

// Takes a plain int so that values outside the enum can be passed too. Negative codes and codes
// from SCRIPT_ERROR_COUNT upwards yield the entry at index 1, \"unknown error\".
std::string ScriptErrorText(int code)
{
    if (code < 0 || code >= SCRIPT_ERROR_COUNT) return TEXTS[1];
    return TEXTS[static_cast<size_t>(code)];
}

// An enum value can hold a number without an enumerator, so this goes through the checked overload
// as well.
std::string ScriptErrorText(ScriptError err) { return ScriptErrorText(static_cast<int>(err)); }
