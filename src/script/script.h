// Script byte strings: CScript on prevector storage, the opcode values, and the witness
// stack of an input.
#ifndef TVR_SCRIPT_SCRIPT_H
#define TVR_SCRIPT_SCRIPT_H

#include <prevector.h>
#include <serialize.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// Lock times below this are block heights, from it on Unix times.
constexpr uint32_t LOCKTIME_THRESHOLD = 500000000;

// Opcodes are single bytes.
enum opcodetype : uint32_t {
    // push value
    OP_0 = 0x00,
    OP_FALSE = OP_0,
    OP_PUSHDATA1 = 0x4c,
    OP_PUSHDATA2 = 0x4d,
    OP_PUSHDATA4 = 0x4e,
    OP_1NEGATE = 0x4f,
    OP_RESERVED = 0x50,
    OP_1 = 0x51,
    OP_TRUE = OP_1,
    OP_2 = 0x52,
    OP_3 = 0x53,
    OP_4 = 0x54,
    OP_5 = 0x55,
    OP_6 = 0x56,
    OP_7 = 0x57,
    OP_8 = 0x58,
    OP_9 = 0x59,
    OP_10 = 0x5a,
    OP_11 = 0x5b,
    OP_12 = 0x5c,
    OP_13 = 0x5d,
    OP_14 = 0x5e,
    OP_15 = 0x5f,
    OP_16 = 0x60,

    // control
    OP_NOP = 0x61,
    OP_VER = 0x62,
    OP_IF = 0x63,
    OP_NOTIF = 0x64,
    OP_VERIF = 0x65,
    OP_VERNOTIF = 0x66,
    OP_ELSE = 0x67,
    OP_ENDIF = 0x68,
    OP_VERIFY = 0x69,
    OP_RETURN = 0x6a,

    // stack ops
    OP_TOALTSTACK = 0x6b,
    OP_FROMALTSTACK = 0x6c,
    OP_2DROP = 0x6d,
    OP_2DUP = 0x6e,
    OP_3DUP = 0x6f,
    OP_2OVER = 0x70,
    OP_2ROT = 0x71,
    OP_2SWAP = 0x72,
    OP_IFDUP = 0x73,
    OP_DEPTH = 0x74,
    OP_DROP = 0x75,
    OP_DUP = 0x76,
    OP_NIP = 0x77,
    OP_OVER = 0x78,
    OP_PICK = 0x79,
    OP_ROLL = 0x7a,
    OP_ROT = 0x7b,
    OP_SWAP = 0x7c,
    OP_TUCK = 0x7d,

    // splice ops
    OP_CAT = 0x7e,
    OP_SUBSTR = 0x7f,
    OP_LEFT = 0x80,
    OP_RIGHT = 0x81,
    OP_SIZE = 0x82,

    // bit logic
    OP_INVERT = 0x83,
    OP_AND = 0x84,
    OP_OR = 0x85,
    OP_XOR = 0x86,
    OP_EQUAL = 0x87,
    OP_EQUALVERIFY = 0x88,
    OP_RESERVED1 = 0x89,
    OP_RESERVED2 = 0x8a,

    // numeric
    OP_1ADD = 0x8b,
    OP_1SUB = 0x8c,
    OP_2MUL = 0x8d,
    OP_2DIV = 0x8e,
    OP_NEGATE = 0x8f,
    OP_ABS = 0x90,
    OP_NOT = 0x91,
    OP_0NOTEQUAL = 0x92,
    OP_ADD = 0x93,
    OP_SUB = 0x94,
    OP_MUL = 0x95,
    OP_DIV = 0x96,
    OP_MOD = 0x97,
    OP_LSHIFT = 0x98,
    OP_RSHIFT = 0x99,
    OP_BOOLAND = 0x9a,
    OP_BOOLOR = 0x9b,
    OP_NUMEQUAL = 0x9c,
    OP_NUMEQUALVERIFY = 0x9d,
    OP_NUMNOTEQUAL = 0x9e,
    OP_LESSTHAN = 0x9f,
    OP_GREATERTHAN = 0xa0,
    OP_LESSTHANOREQUAL = 0xa1,
    OP_GREATERTHANOREQUAL = 0xa2,
    OP_MIN = 0xa3,
    OP_MAX = 0xa4,
    OP_WITHIN = 0xa5,

    // crypto
    OP_RIPEMD160 = 0xa6,
    OP_SHA1 = 0xa7,
    OP_SHA256 = 0xa8,
    OP_HASH160 = 0xa9,
    OP_HASH256 = 0xaa,
    OP_CODESEPARATOR = 0xab,
    OP_CHECKSIG = 0xac,
    OP_CHECKSIGVERIFY = 0xad,
    OP_CHECKMULTISIG = 0xae,
    OP_CHECKMULTISIGVERIFY = 0xaf,

    // expansion
    OP_NOP1 = 0xb0,
    OP_CHECKLOCKTIMEVERIFY = 0xb1,
    OP_NOP2 = OP_CHECKLOCKTIMEVERIFY,
    OP_CHECKSEQUENCEVERIFY = 0xb2,
    OP_NOP3 = OP_CHECKSEQUENCEVERIFY,
    OP_NOP4 = 0xb3,
    OP_NOP5 = 0xb4,
    OP_NOP6 = 0xb5,
    OP_NOP7 = 0xb6,
    OP_NOP8 = 0xb7,
    OP_NOP9 = 0xb8,
    OP_NOP10 = 0xb9,

    // tapscript
    OP_CHECKSIGADD = 0xba,

    OP_INVALIDOPCODE = 0xff,
};

// Script storage: up to 28 bytes inline.
using CScriptBase = prevector<28, unsigned char, uint32_t, int32_t>;

class CScript : public CScriptBase
{
public:
    CScript() = default;
    CScript(const_iterator first, const_iterator last) : CScriptBase(first, last) {}
    CScript(std::vector<unsigned char>::const_iterator first, std::vector<unsigned char>::const_iterator last)
        : CScriptBase(first, last)
    {
    }
    explicit CScript(std::span<const unsigned char> bytes) : CScriptBase(bytes.begin(), bytes.end()) {}

    // Appends one opcode byte; values above 0xff are refused.
    CScript& operator<<(opcodetype opcode)
    {
        return AppendOpcode(static_cast<uint32_t>(opcode));
    }
    CScript& AppendOpcode(uint32_t opcode)
    {
        if (opcode > 0xff) throw std::runtime_error("CScript::operator<<(): invalid opcode");
        insert(end(), static_cast<unsigned char>(opcode));
        return *this;
    }

    // Appends a push of the bytes in its smallest form (never a small-number opcode).
    CScript& AppendPush(std::span<const unsigned char> bytes);

    // Reads the operation at pc and advances it (see ReadScriptOp).
    bool GetOp(const_iterator& pc, opcodetype& opcode) const;
    bool GetOp(const_iterator& pc, opcodetype& opcode, std::vector<unsigned char>& data) const;

    // OP_HASH160 <20 bytes> OP_EQUAL.
    bool IsScriptHashTemplate() const;
    // OP_0 <32 bytes>.
    bool IsWitnessScriptHashTemplate() const;
    // A version opcode followed by one direct push of 2 to 40 bytes filling the rest.
    bool ParseWitnessProgram(int& version, std::vector<unsigned char>& program) const;
    // The MWEB peg-in script: version 9 with a 32-byte kernel id.
    bool IsPegInScript() const;
    template <typename Hash32>
    bool IsPegInScript(Hash32* kernel_id) const
    {
        return MatchProgram32(9, kernel_id);
    }
    // The HogEx address script: version 8 with a 32-byte hash.
    bool IsHogAddrScript() const;
    template <typename Hash32>
    bool IsHogAddrScript(Hash32* hash) const
    {
        return MatchProgram32(8, hash);
    }

    // Signature operations; with `accurate`, multisig counts the key count before it.
    unsigned int CountSigOps(bool accurate) const;
    // For a P2SH output, the accurate count of the redeem script the scriptSig pushes last.
    unsigned int CountScriptHashSigOps(const CScript& script_sig) const;
    bool HasOnlyPushesFrom(const_iterator pc) const;
    bool HasOnlyPushes() const { return HasOnlyPushesFrom(begin()); }
    // Every operation reads, none is above OP_NOP10 and no push exceeds 520 bytes.
    bool HasOnlyKnownOps() const;

private:
    template <typename Hash32>
    bool MatchProgram32(int want_version, Hash32* out) const
    {
        int version;
        std::vector<unsigned char> program;
        if (!ParseWitnessProgram(version, program) || version != want_version || program.size() != 32) return false;
        if (out) *out = Hash32(program);
        return true;
    }

public:

    template <typename Stream>
    void Serialize(Stream& s) const;
    template <typename Stream>
    void Unserialize(Stream& s);
};

// Reads one operation at the cursor: the opcode and, for pushes, the pushed bytes. False
// at the end or for a push that runs past it (opcode 0xff; the cursor stays past what was
// consumed).
bool ReadScriptOp(CScriptBase::const_iterator& pc, CScriptBase::const_iterator end, opcodetype& opcode,
                  std::vector<unsigned char>* data);

// Text name of an opcode ("OP_UNKNOWN" for codes without one).
std::string OpcodeName(uint32_t opcode);

// The OP_SUCCESSx opcodes of tapscript.
bool IsSuccessOpcode(uint32_t opcode);

// Decoding of script numbers (little-endian sign-magnitude).
class scriptnum_error : public std::runtime_error
{
public:
    explicit scriptnum_error(const std::string& str) : std::runtime_error(str) {}
};

int64_t DecodeScriptNumber(const std::vector<unsigned char>& bytes, bool require_minimal, size_t max_size = 4);

// Minimal encoding of a script number.
std::vector<unsigned char> EncodeScriptNumber(int64_t value);

// A script on the wire: compact-size length, then the bytes. Reading grows the script in
// steps of at most MAX_BATCH_ALLOCATION bytes, so a false length cannot allocate far
// beyond the data that follows.
template <typename Stream>
void WriteScript(Stream& s, const CScriptBase& script)
{
    PutCompactSize(s, script.size());
    if (!script.empty()) s.write(script.data(), script.size());
}

template <typename Stream>
void WriteScriptBase(Stream& s, const CScriptBase& script)
{
    WriteScript(s, script);
}

template <typename Stream>
void ReadScript(Stream& s, CScriptBase& script)
{
    const uint64_t n = ReadCompactSize(s);
    ReadBytesBatched(s, script, n);
}

template <typename Stream>
void CScript::Serialize(Stream& s) const
{
    WriteScript(s, *this);
}

template <typename Stream>
void CScript::Unserialize(Stream& s)
{
    ReadScript(s, *this);
}

// The witness stack of one input.
struct CScriptWitness {
    std::vector<std::vector<unsigned char>> stack;

    bool IsNull() const { return stack.empty(); }
    void SetNull()
    {
        stack.clear();
        stack.shrink_to_fit();
    }

    // "CScriptWitness(" + each item as lower-case hex, separated by ", " + ")".
    std::string ToText() const;
};

#endif // TVR_SCRIPT_SCRIPT_H
