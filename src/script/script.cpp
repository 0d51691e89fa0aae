/*
 * Builds, reads and inspects raw script bytes, and converts script numbers between integers and
 * their byte form. ReadScriptOp is the one decoder: both GetOp overloads forward to it, and the
 * signature counters and the push and opcode checks walk a script through GetOp, each with its own
 * answer for a push that runs off the end. The template tests compare bytes at fixed positions
 * instead, with ParseWitnessProgram as the base of the peg-in and HogAddr tests. There is no
 * shared mutable state; the position lives in the caller's iterator.
 */
#include <script/script.h>

#include <util/strencodings.h>

// Chooses the length prefix by size, with multi-byte lengths in little-endian order. 75 bytes take
// the single prefix 4b, 76 bytes take 4c 4c, and 300 bytes take 4d 2c 01. An empty span appends
// one zero byte, which is OP_0. Callers that want OP_1 to OP_16 for small values must pick them
// first, as PushAll in sign.cpp does.
CScript& CScript::AppendPush(std::span<const unsigned char> bytes)
{
    const size_t n = bytes.size();
    if (n < OP_PUSHDATA1) {
        insert(end(), static_cast<unsigned char>(n));
    } else if (n <= 0xff) {
        insert(end(), static_cast<unsigned char>(OP_PUSHDATA1));
        insert(end(), static_cast<unsigned char>(n));
    } else if (n <= 0xffff) {
        insert(end(), static_cast<unsigned char>(OP_PUSHDATA2));
        const unsigned char len[2] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8)};
        insert(end(), len, len + 2);
    } else {
        insert(end(), static_cast<unsigned char>(OP_PUSHDATA4));
        const unsigned char len[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                      static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
        insert(end(), len, len + 4);
    }
    insert(end(), bytes.begin(), bytes.end());
    return *this;
}

bool ReadScriptOp(CScriptBase::const_iterator& pc, CScriptBase::const_iterator end, opcodetype& opcode,
                  std::vector<unsigned char>* data)
{
    // Set before any return, so a failed read leaves the invalid opcode and, apart from the
    // clearing below, no stale data from the previous operation.
    opcode = OP_INVALIDOPCODE;
    if (data) data->clear();
    if (pc >= end) return false;

    unsigned int op = *pc++;
    // Everything up to OP_PUSHDATA4 carries a length, OP_0 included with length 0. Later opcodes,
    // among them OP_1 to OP_16, deliver no data even though they push a value.
    if (op <= OP_PUSHDATA4) {
        uint32_t size = 0;
        if (op < OP_PUSHDATA1) {
            size = op;
        } else if (op == OP_PUSHDATA1) {
            if (end - pc < 1) return false;
            size = *pc++;
        } else if (op == OP_PUSHDATA2) {
            if (end - pc < 2) return false;
            size = static_cast<uint32_t>(pc[0]) | (static_cast<uint32_t>(pc[1]) << 8);
            pc += 2;
        } else {
            if (end - pc < 4) return false;
            size = static_cast<uint32_t>(pc[0]) | (static_cast<uint32_t>(pc[1]) << 8) |
                   (static_cast<uint32_t>(pc[2]) << 16) | (static_cast<uint32_t>(pc[3]) << 24);
            pc += 4;
        }
        // The length can be anything up to 0xffffffff, so it is compared with the bytes left
        // before the iterator moves or data is copied. At this point pc already stands behind the
        // length bytes.
        if (static_cast<uint64_t>(end - pc) < size) return false;
        if (data) data->assign(pc, pc + size);
        pc += size;
    }
    opcode = static_cast<opcodetype>(op);
    return true;
}

bool CScript::GetOp(const_iterator& pc, opcodetype& opcode) const { return ReadScriptOp(pc, end(), opcode, nullptr); }

bool CScript::GetOp(const_iterator& pc, opcodetype& opcode, std::vector<unsigned char>& data) const
{
    return ReadScriptOp(pc, end(), opcode, &data);
}

std::string OpcodeName(uint32_t opcode)
{
    // Indexed by opcode minus OP_NOP, so the order must follow the enum from 0x61 to 0x6a.
    static const char* const CONTROL[] = {"OP_NOP", "OP_VER", "OP_IF", "OP_NOTIF", "OP_VERIF", "OP_VERNOTIF",
                                          "OP_ELSE", "OP_ENDIF", "OP_VERIFY", "OP_RETURN"};
    static const char* const NAMES_6B[] = {
        // 0x6b..0x7d stack
        "OP_TOALTSTACK", "OP_FROMALTSTACK", "OP_2DROP", "OP_2DUP", "OP_3DUP", "OP_2OVER", "OP_2ROT", "OP_2SWAP",
        "OP_IFDUP", "OP_DEPTH", "OP_DROP", "OP_DUP", "OP_NIP", "OP_OVER", "OP_PICK", "OP_ROLL", "OP_ROT", "OP_SWAP",
        "OP_TUCK",
        // 0x7e..0x82 splice
        "OP_CAT", "OP_SUBSTR", "OP_LEFT", "OP_RIGHT", "OP_SIZE",
        // 0x83..0x8a bit logic
        "OP_INVERT", "OP_AND", "OP_OR", "OP_XOR", "OP_EQUAL", "OP_EQUALVERIFY", "OP_RESERVED1", "OP_RESERVED2",
        // 0x8b..0xa5 numeric
        "OP_1ADD", "OP_1SUB", "OP_2MUL", "OP_2DIV", "OP_NEGATE", "OP_ABS", "OP_NOT", "OP_0NOTEQUAL", "OP_ADD",
        "OP_SUB", "OP_MUL", "OP_DIV", "OP_MOD", "OP_LSHIFT", "OP_RSHIFT", "OP_BOOLAND", "OP_BOOLOR", "OP_NUMEQUAL",
        "OP_NUMEQUALVERIFY", "OP_NUMNOTEQUAL", "OP_LESSTHAN", "OP_GREATERTHAN", "OP_LESSTHANOREQUAL",
        "OP_GREATERTHANOREQUAL", "OP_MIN", "OP_MAX", "OP_WITHIN",
        // 0xa6..0xaf crypto
        "OP_RIPEMD160", "OP_SHA1", "OP_SHA256", "OP_HASH160", "OP_HASH256", "OP_CODESEPARATOR", "OP_CHECKSIG",
        "OP_CHECKSIGVERIFY", "OP_CHECKMULTISIG", "OP_CHECKMULTISIGVERIFY",
        // 0xb0..0xba expansion and tapscript
        "OP_NOP1", "OP_CHECKLOCKTIMEVERIFY", "OP_CHECKSEQUENCEVERIFY", "OP_NOP4", "OP_NOP5", "OP_NOP6", "OP_NOP7",
        "OP_NOP8", "OP_NOP9", "OP_NOP10", "OP_CHECKSIGADD"};
    // Catches a missing or surplus name, but not two names in the wrong order: the lookup below
    // relies on position alone.
    static_assert(sizeof(NAMES_6B) / sizeof(NAMES_6B[0]) == 0xba - 0x6b + 1);

    if (opcode == OP_0) return "0";
    if (opcode == OP_PUSHDATA1) return "OP_PUSHDATA1";
    if (opcode == OP_PUSHDATA2) return "OP_PUSHDATA2";
    if (opcode == OP_PUSHDATA4) return "OP_PUSHDATA4";
    if (opcode == OP_1NEGATE) return "-1";
    if (opcode == OP_RESERVED) return "OP_RESERVED";
    // The number is the distance from OP_1 plus one: OP_16 is 0x60 - 0x51 + 1 = 16.
    if (opcode >= OP_1 && opcode <= OP_16) return std::to_string(opcode - OP_1 + 1);
    if (opcode >= OP_NOP && opcode <= OP_RETURN) return CONTROL[opcode - OP_NOP];
    if (opcode >= OP_TOALTSTACK && opcode <= OP_CHECKSIGADD) return NAMES_6B[opcode - OP_TOALTSTACK];
    if (opcode == OP_INVALIDOPCODE) return "OP_INVALIDOPCODE";
    return "OP_UNKNOWN";
}

// The gaps between the ranges are opcodes with a meaning of their own: 130 is OP_SIZE, 186 is
// OP_CHECKSIGADD, and 255 is kept for OP_INVALIDOPCODE.
bool IsSuccessOpcode(uint32_t opcode)
{
    return opcode == 80 || opcode == 98 || (opcode >= 126 && opcode <= 129) || (opcode >= 131 && opcode <= 134) ||
           opcode == 137 || opcode == 138 || opcode == 141 || opcode == 142 || (opcode >= 149 && opcode <= 153) ||
           (opcode >= 187 && opcode <= 254);
}

// Matches exact bytes, not decoded operations. The same hash pushed through OP_PUSHDATA1 makes 24
// bytes and is not a script hash output.
bool CScript::IsScriptHashTemplate() const
{
    return size() == 23 && (*this)[0] == OP_HASH160 && (*this)[1] == 0x14 && (*this)[22] == OP_EQUAL;
}

bool CScript::IsWitnessScriptHashTemplate() const
{
    return size() == 34 && (*this)[0] == OP_0 && (*this)[1] == 0x20;
}

// Both outputs stay untouched on failure. The limits 4 and 42 are the two leading bytes plus a
// program of 2 to 40 bytes.
bool CScript::ParseWitnessProgram(int& version, std::vector<unsigned char>& program) const
{
    if (size() < 4 || size() > 42) return false;
    const unsigned char first = (*this)[0];
    if (first != OP_0 && (first < OP_1 || first > OP_16)) return false;
    // The push must end exactly at the end of the script: a 34-byte script needs 32 here.
    if (static_cast<size_t>((*this)[1]) + 2 != size()) return false;
    version = first == OP_0 ? 0 : first - (OP_1 - 1);
    program.assign(begin() + 2, end());
    return true;
}

// The null output gives no type to deduce, so one that can be built from the program bytes is
// named; nothing is constructed at run time.
bool CScript::IsPegInScript() const { return MatchProgram32<std::vector<unsigned char>>(9, nullptr); }

bool CScript::IsHogAddrScript() const { return MatchProgram32<std::vector<unsigned char>>(8, nullptr); }

// A malformed push ends the walk, but the operations counted before it still count.
unsigned int CScript::CountSigOps(bool accurate) const
{
    unsigned int n = 0;
    const_iterator pc = begin();
    opcodetype last = OP_INVALIDOPCODE;
    while (pc < end()) {
        opcodetype opcode;
        if (!GetOp(pc, opcode)) break;
        if (opcode == OP_CHECKSIG || opcode == OP_CHECKSIGVERIFY) {
            n++;
        } else if (opcode == OP_CHECKMULTISIG || opcode == OP_CHECKMULTISIGVERIFY) {
            // Only the opcode directly before the multisig is consulted. With OP_3 there (0x53 -
            // 0x50) the count is 3; without `accurate`, or after another opcode, it is the maximum
            // of 20.
            if (accurate && last >= OP_1 && last <= OP_16) {
                n += last - (OP_1 - 1);
            } else {
                n += 20;
            }
        }
        last = opcode;
    }
    return n;
}

// Each read replaces `data`, so after the loop it holds what the last operation pushed, taken as
// the redeem script. A scriptSig that is malformed or contains a non-push gives 0, and so does an
// empty one. For other output types the script's own operations are counted.
unsigned int CScript::CountScriptHashSigOps(const CScript& script_sig) const
{
    if (!IsScriptHashTemplate()) return CountSigOps(true);

    const_iterator pc = script_sig.begin();
    std::vector<unsigned char> data;
    while (pc < script_sig.end()) {
        opcodetype opcode;
        if (!script_sig.GetOp(pc, opcode, data)) return 0;
        if (opcode > OP_16) return 0;
    }
    const CScript subscript(data.begin(), data.end());
    return subscript.CountSigOps(true);
}

bool CScript::HasOnlyPushesFrom(const_iterator pc) const
{
    while (pc < end()) {
        opcodetype opcode;
        if (!GetOp(pc, opcode)) return false;
        // The bound also lets OP_RESERVED through, since 0x50 lies below OP_16.
        if (opcode > OP_16) return false;
    }
    return true;
}

bool CScript::HasOnlyKnownOps() const
{
    const_iterator pc = begin();
    std::vector<unsigned char> data;
    while (pc < end()) {
        opcodetype opcode;
        if (!GetOp(pc, opcode, data)) return false;
        if (opcode > OP_NOP10) return false;
        if (data.size() > 520) return false;
    }
    return true;
}

// Throws scriptnum_error for input that is too long or, on request, not minimal. Empty input is 0,
// {0x81} is -1 and {0x80, 0x00} is 128. The result has 64 bits, so max_size must not exceed 8.
int64_t DecodeScriptNumber(const std::vector<unsigned char>& bytes, bool require_minimal, size_t max_size)
{
    if (bytes.size() > max_size) throw scriptnum_error("script number overflow");
    if (require_minimal && !bytes.empty()) {
        // The last byte may only be a bare sign byte when the byte before needs its top bit.
        if ((bytes.back() & 0x7f) == 0) {
            if (bytes.size() <= 1 || (bytes[bytes.size() - 2] & 0x80) == 0) {
                throw scriptnum_error("non-minimally encoded script number");
            }
        }
    }
    if (bytes.empty()) return 0;
    uint64_t result = 0;
    for (size_t i = 0; i != bytes.size(); ++i) result |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    if (bytes.back() & 0x80) {
        // Clears the sign bit, the top bit of the last byte, before negating: {0xff, 0x80} reads
        // as 0x80ff and becomes -255.
        const uint64_t magnitude = result & ~(0x80ULL << (8 * (bytes.size() - 1)));
        return -static_cast<int64_t>(magnitude);
    }
    return static_cast<int64_t>(result);
}

std::vector<unsigned char> EncodeScriptNumber(int64_t value)
{
    std::vector<unsigned char> result;
    if (value == 0) return result;
    const bool neg = value < 0;
    // Magnitude in unsigned arithmetic (no overflow for INT64_MIN), computed with a mask:
    // GCC 12 with -fsanitize=thread turns the conditional forms into a broken abs().
    const uint64_t mask = 0 - static_cast<uint64_t>(neg);
    // For negatives the mask is all ones, so this inverts the bits and adds one; for others it
    // changes nothing.
    uint64_t absvalue = (static_cast<uint64_t>(value) ^ mask) - mask;
    while (absvalue) {
        result.push_back(static_cast<unsigned char>(absvalue & 0xff));
        absvalue >>= 8;
    }
    // The top bit of the last byte is the sign. If the magnitude already uses it, an extra byte
    // carries the sign: 128 becomes 80 00 and -128 becomes 80 80, while -1 fits in 81.
    if (result.back() & 0x80) {
        result.push_back(neg ? 0x80 : 0);
    } else if (neg) {
        result.back() |= 0x80;
    }
    return result;
}

std::string CScriptWitness::ToText() const
{
    std::string text = "CScriptWitness(";
    for (size_t i = 0; i < stack.size(); ++i) {
        if (i) text += ", ";
        text += EncodeHex(stack[i]);
    }
    return text + ")";
}
