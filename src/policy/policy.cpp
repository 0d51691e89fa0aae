/*
 * Decides whether a transaction is standard under local policy and computes the weights, virtual
 * sizes and dust thresholds this rests on. CheckStandardTransaction judges the transaction by
 * itself and finishes with its MWEB part. The input and witness checks also need the outputs being
 * spent, which they look up in the coins view. Pegouts are weighed and judged like ordinary
 * outputs. The two data carrier settings are globals, read anew for each null data script.
 */
#include <policy/policy.h>

#include <coins.h>
#include <script/interpreter.h>
#include <streams.h>

#include <algorithm>
#include <limits>
#include <set>

bool g_accept_data_carrier = true;
unsigned int g_max_data_carrier_bytes = DEFAULT_MAX_DATA_CARRIER_BYTES;

// An empty script counts as spendable, and the emptiness test also keeps script[0] from reading
// past the end.
bool IsUnspendable(const CScript& script)
{
    return (!script.empty() && script[0] == OP_RETURN) || script.size() > MAX_SCRIPT_SIZE;
}

namespace {

constexpr int NO_WITNESS_NO_MWEB = WIRE_PROTOCOL_VERSION | STREAM_NO_WITNESS | STREAM_NO_MWEB;
constexpr int NO_MWEB = WIRE_PROTOCOL_VERSION | STREAM_NO_MWEB;
constexpr unsigned char ANNEX_TAG = 0x50;
constexpr unsigned char TAPROOT_LEAF_MASK = 0xfe;
constexpr unsigned char TAPROOT_LEAF_TAPSCRIPT = 0xc0;

// 8 value bytes, the script's length prefix and the script.
int64_t OutputSize(const CScript& script)
{
    // A 25-byte script needs a one-byte prefix, so the output takes 8 + 1 + 25 = 34 bytes.
    return 8 + CompactSizeLength(script.size()) + script.size();
}

// The stack an input script leaves, for looking at a P2SH redeem script; false when the
// script fails or leaves nothing.
bool TopOfScriptSigStack(const CScript& script_sig, std::vector<unsigned char>& top)
{
    ScriptStack stack;
    if (!EvaluateScript(stack, script_sig, SCRIPT_VERIFY_NONE, BaseSignatureChecker(), SigVersion::BASE)) return false;
    if (stack.empty()) return false;
    // The last item pushed is the redeem script, which a P2SH spend puts on top of its arguments.
    top = stack.back();
    return true;
}

} // namespace

int64_t TransactionWeight(const CTransaction& tx)
{
    // With a scale factor of 4, 200 bytes without witness and 300 with it weigh 200 * 3 + 300 =
    // 900. Witness bytes thus count once, the others four times.
    const int64_t transparent = int64_t(GetSerializeSize(tx, NO_WITNESS_NO_MWEB)) * (WITNESS_SCALE_FACTOR - 1) +
                                int64_t(GetSerializeSize(tx, NO_MWEB));
    if (!tx.HasMWEBTx()) return transparent;

    const TxBody& body = tx.m_mweb_tx->GetBody();
    int64_t weight = 0;
    for (const PegOutCoin& pegout : body.CollectPegOutCoins()) {
        // Weighed as the transparent output it pays: 34 bytes at a factor of 4 add 136.
        weight += WITNESS_SCALE_FACTOR * OutputSize(pegout.GetScriptPubKey());
    }
    // With no transparent inputs or outputs the empty outer transaction is not charged, so without
    // pegouts the weight is 0.
    if (tx.vin.empty() && tx.vout.empty()) return weight;
    weight += PEGIN_WEIGHT * int64_t(body.CollectPegInCoins().size());
    return weight + transparent;
}

int64_t VirtualSizeFromWeight(int64_t weight, int64_t sigop_cost, unsigned int bytes_per_sigop)
{
    // The sigop product is formed wide: a caller's cost times its rate may exceed 64 bits.
    const __int128 sigop_bytes = __int128(sigop_cost) * bytes_per_sigop;
    const __int128 larger = std::max<__int128>(weight, sigop_bytes);
    // Rounds up. With a factor of 4, a weight of 561 gives 564 / 4 = 141; a sigop cost of 80 at 20
    // bytes each counts as 1600 and gives 400 instead.
    const __int128 vsize = (larger + WITNESS_SCALE_FACTOR - 1) / WITNESS_SCALE_FACTOR;
    return vsize > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max() : int64_t(vsize);
}

int64_t TransactionVirtualSize(const CTransaction& tx, int64_t sigop_cost, unsigned int bytes_per_sigop)
{
    return VirtualSizeFromWeight(TransactionWeight(tx), sigop_cost, bytes_per_sigop);
}

int64_t InputVirtualSize(const CTxIn& txin, int64_t sigop_cost, unsigned int bytes_per_sigop)
{
    const uint64_t script_len = txin.scriptSig.size();
    // The outpoint takes 36 bytes (32 of hash, 4 of index) and the sequence 4. An empty script
    // leaves 36 + 1 + 0 + 4 = 41.
    const int64_t base = 36 + CompactSizeLength(script_len) + script_len + 4;
    const int64_t witness = int64_t(GetSerializeSize(txin.scriptWitness.stack, WIRE_PROTOCOL_VERSION));
    // Only the base is scaled. With a factor of 4, a base of 41 and a witness of 108 bytes weigh
    // 272, or 68 virtual bytes.
    return VirtualSizeFromWeight(base * WITNESS_SCALE_FACTOR + witness, sigop_cost, bytes_per_sigop);
}

CAmount ComputeDustThreshold(const CTxOut& txout, const CTxFeeRate& dust_rate)
{
    // An output that can't be spent never costs an input, so no value is too small for it.
    if (IsUnspendable(txout.scriptPubKey)) return 0;
    int64_t size = OutputSize(txout.scriptPubKey);
    int version;
    std::vector<unsigned char> program;
    // Adds the size of the input that would later spend the output, so the threshold is the fee
    // for creating and spending it. Witness programs use their own spend size.
    size += txout.scriptPubKey.ParseWitnessProgram(version, program) ? DUST_WITNESS_SPEND_SIZE : DUST_SPEND_SIZE;
    return dust_rate.FeeForSize(uint64_t(size));
}

bool IsBelowDustThreshold(const CTxOut& txout, const CTxFeeRate& dust_rate)
{
    // A value equal to the threshold is not dust.
    return txout.nValue < ComputeDustThreshold(txout, dust_rate);
}

bool IsStandardScript(const CScript& script, ScriptTemplate& type)
{
    std::vector<std::vector<unsigned char>> solutions;
    // The type is set whatever the result, and CheckStandardTransaction reads it afterwards.
    type = ClassifyScript(script, solutions);
    switch (type) {
    case ScriptTemplate::NONSTANDARD:
        return false;
    case ScriptTemplate::MULTISIG: {
        // The first solution holds the required signatures and the last the number of keys; 2 of 3
        // passes if the key limit allows 3, while 3 of 2 fails.
        const unsigned int m = solutions.front()[0];
        const unsigned int n = solutions.back()[0];
        return n >= 1 && n <= POLICY_MAX_MULTISIG_KEYS && m >= 1 && m <= n;
    }
    case ScriptTemplate::NULL_DATA:
        return g_accept_data_carrier && script.size() <= g_max_data_carrier_bytes;
    default:
        return true;
    }
}

bool CheckStandardTransaction(const CTransaction& tx, bool permit_bare_multisig, const CTxFeeRate& dust_rate,
                              std::string& reason)
{
    // Read as unsigned, a version of -1 becomes 4294967295 and fails the upper limit.
    const uint32_t version = static_cast<uint32_t>(tx.nVersion);
    if (version < 1 || version > POLICY_MAX_TX_VERSION) {
        reason = "version";
        return false;
    }
    // Compared at full width: a weight beyond 32 bits must not wrap into range.
    if (TransactionWeight(tx) > int64_t{POLICY_MAX_TX_WEIGHT}) {
        reason = "tx-size";
        return false;
    }
    for (const CTxIn& in : tx.vin) {
        if (in.scriptSig.size() > POLICY_MAX_SCRIPTSIG_SIZE) {
            reason = "scriptsig-size";
            return false;
        }
        if (!in.scriptSig.HasOnlyPushes()) {
            reason = "scriptsig-not-pushonly";
            return false;
        }
    }

    // Works on a copy so that pegouts can be appended. They then face the same script, dust and
    // data rules as the transparent outputs.
    std::vector<CTxOut> outputs(tx.vout.begin(), tx.vout.end());
    if (tx.HasMWEBTx()) {
        for (const PegOutCoin& pegout : tx.m_mweb_tx->GetBody().CollectPegOutCoins()) {
            outputs.emplace_back(pegout.GetAmount(), pegout.GetScriptPubKey());
        }
    }
    unsigned int data_outputs = 0;
    for (const CTxOut& out : outputs) {
        ScriptTemplate type;
        if (!IsStandardScript(out.scriptPubKey, type)) {
            reason = "scriptpubkey";
            return false;
        }
        // Data outputs skip the dust test and are only counted, pegouts included; more than one in
        // total is refused after the loop.
        if (type == ScriptTemplate::NULL_DATA) {
            ++data_outputs;
        } else if (type == ScriptTemplate::MULTISIG && !permit_bare_multisig) {
            reason = "bare-multisig";
            return false;
        } else if (IsBelowDustThreshold(out, dust_rate)) {
            reason = "dust";
            return false;
        }
    }
    if (data_outputs > 1) {
        reason = "multi-op-return";
        return false;
    }
    return CheckStandardMWEB(tx, reason);
}

// Each pegin output names a kernel, and the two sides must agree: the IDs named by the outputs
// have to be the same set as those of the kernels.
bool CheckStandardMWEB(const CTransaction& tx, std::string& reason)
{
    std::set<mw::Hash> pegin_ids;
    for (const CTxOut& out : tx.vout) {
        mw::Hash kernel_id;
        if (out.scriptPubKey.IsPegInScript(&kernel_id)) pegin_ids.insert(kernel_id);
    }
    if (!tx.HasMWEBTx()) {
        // Without MWEB data there is no kernel that a pegin output could refer to.
        if (pegin_ids.empty()) return true;
        reason = "kernel-mismatch";
        return false;
    }
    // A transaction of MWEB data alone has no pegin outputs to compare with. In a mixed one, a
    // kernel that no output names is a mismatch too.
    if (!tx.vin.empty() || !tx.vout.empty()) {
        std::set<mw::Hash> kernel_ids;
        for (const Kernel& kernel : tx.m_mweb_tx->GetKernels()) kernel_ids.insert(kernel.GetKernelID());
        if (kernel_ids != pegin_ids) {
            reason = "kernel-mismatch";
            return false;
        }
    }
    if (!tx.m_mweb_tx->HasStandardFeatures()) {
        reason = "non-standard-mweb-tx";
        return false;
    }
    return true;
}

// Judges each input by the script it spends. Transactions without transparent inputs pass, having
// nothing to look up.
bool HasStandardInputs(const CTransaction& tx, const CCoinsViewCache& inputs, bool taproot_active)
{
    if (tx.IsCoinBase() || tx.vin.empty()) return true;
    for (const CTxIn& in : tx.vin) {
        const CScript& prev_script = inputs.CoinAt(in.prevout).output.scriptPubKey;
        std::vector<std::vector<unsigned char>> solutions;
        const ScriptTemplate type = ClassifyScript(prev_script, solutions);
        if (type == ScriptTemplate::NONSTANDARD || type == ScriptTemplate::WITNESS_UNKNOWN) return false;
        if (type == ScriptTemplate::SCRIPTHASH) {
            std::vector<unsigned char> redeem;
            if (!TopOfScriptSigStack(in.scriptSig, redeem)) return false;
            // Counted on the revealed script, as the spent output shows only its hash. Exactly the
            // limit still passes.
            if (CScript(redeem.begin(), redeem.end()).CountSigOps(true) > POLICY_MAX_P2SH_SIGOPS) return false;
        } else if (type == ScriptTemplate::WITNESS_V1_TAPROOT) {
            // Until activation the taproot rules are not enforced on such a spend, so policy holds
            // it back.
            if (!taproot_active) return false;
        }
    }
    return true;
}

bool HasStandardWitnesses(const CTransaction& tx, const CCoinsViewCache& inputs)
{
    if (tx.IsCoinBase() || tx.vin.empty()) return true;
    for (const CTxIn& in : tx.vin) {
        const auto& stack = in.scriptWitness.stack;
        // Later code may rely on the stack having at least one item.
        if (stack.empty()) continue;

        CScript prev_script = inputs.CoinAt(in.prevout).output.scriptPubKey;
        bool wrapped = false;
        if (prev_script.IsScriptHashTemplate()) {
            std::vector<unsigned char> redeem;
            if (!TopOfScriptSigStack(in.scriptSig, redeem)) return false;
            // Takes the place of the spent script, so a witness program wrapped in P2SH meets the
            // same checks as a native one.
            prev_script = CScript(redeem.begin(), redeem.end());
            wrapped = true;
        }
        int version;
        std::vector<unsigned char> program;
        // A witness is refused where the script is no witness program, since nothing there would
        // use it.
        if (!prev_script.ParseWitnessProgram(version, program)) return false;

        if (version == 0 && program.size() == 32) {
            if (stack.back().size() > POLICY_MAX_P2WSH_SCRIPT_SIZE) return false;
            // The last item is the script, with its own size limit, so it is not counted as an
            // argument: a stack of 4 has 3 arguments, and the loop below measures just those.
            if (stack.size() - 1 > POLICY_MAX_P2WSH_STACK_ITEMS) return false;
            for (size_t i = 0; i + 1 < stack.size(); ++i) {
                if (stack[i].size() > POLICY_MAX_P2WSH_ITEM_SIZE) return false;
            }
        } else if (version == 1 && program.size() == 32 && !wrapped) {
            // A single item is a key path spend, which carries only a signature and has no script
            // or arguments to limit.
            if (stack.size() >= 2) {
                const auto& last = stack.back();
                // The last item should be the control block. An empty one has no leaf version to
                // read, and a first byte of 0x50 marks an annex, which is not standard.
                if (last.empty() || last[0] == ANNEX_TAG) return false;
                // The lowest bit is the parity of the output key and not part of the leaf version,
                // so 0xc0 and 0xc1 both mean tapscript.
                if ((last[0] & TAPROOT_LEAF_MASK) == TAPROOT_LEAF_TAPSCRIPT) {
                    // Leaves out the script and the control block at the end: of 5 items, the
                    // first 3 are measured.
                    for (size_t i = 0; i + 2 < stack.size(); ++i) {
                        if (stack[i].size() > POLICY_MAX_TAPSCRIPT_ITEM_SIZE) return false;
                    }
                }
            }
        }
    }
    return true;
}
