// Standardness: what a transaction must be beyond valid to be relayed, how heavy it is,
// and which outputs are too small to be worth spending.
#ifndef TVR_POLICY_POLICY_H
#define TVR_POLICY_POLICY_H

#include <amount.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <script/standard.h>

#include <cstdint>
#include <string>

class CCoinsViewCache;

static constexpr unsigned int POLICY_MAX_TX_VERSION = 2;
static constexpr unsigned int POLICY_MAX_TX_WEIGHT = 400000;
static constexpr unsigned int POLICY_MAX_SCRIPTSIG_SIZE = 1650;
static constexpr unsigned int POLICY_MAX_P2SH_SIGOPS = 15;
static constexpr unsigned int POLICY_MAX_P2WSH_SCRIPT_SIZE = 3600;
static constexpr unsigned int POLICY_MAX_P2WSH_STACK_ITEMS = 100;
static constexpr unsigned int POLICY_MAX_P2WSH_ITEM_SIZE = 80;
static constexpr unsigned int POLICY_MAX_TAPSCRIPT_ITEM_SIZE = 80;
static constexpr unsigned int POLICY_MAX_MULTISIG_KEYS = 3;
// Weight charged for each peg-in of an MWEB part.
static constexpr int64_t PEGIN_WEIGHT = 164;
// Bytes assumed to spend an output later: a legacy input, or a witness-program input.
static constexpr unsigned int DUST_SPEND_SIZE = 148;
static constexpr unsigned int DUST_WITNESS_SPEND_SIZE = 67;
static constexpr int WITNESS_SCALE_FACTOR = 4;
static constexpr unsigned int DEFAULT_MAX_DATA_CARRIER_BYTES = 83;

// Whether null-data outputs are standard, and their longest standard script. A host may
// set them before it tests transactions; the wallet library only reads them.
extern bool g_accept_data_carrier;
extern unsigned int g_max_data_carrier_bytes;

// 3 x the size without witness and MWEB data, plus the size with witness; the MWEB part
// adds its peg-outs as outputs and PEGIN_WEIGHT per peg-in.
int64_t TransactionWeight(const CTransaction& tx);
// The larger of the weight and the signature-operation cost, in whole virtual bytes.
int64_t VirtualSizeFromWeight(int64_t weight, int64_t sigop_cost, unsigned int bytes_per_sigop);
int64_t TransactionVirtualSize(const CTransaction& tx, int64_t sigop_cost = 0, unsigned int bytes_per_sigop = 0);
// The virtual size of one transparent input with its witness.
int64_t InputVirtualSize(const CTxIn& txin, int64_t sigop_cost = 0, unsigned int bytes_per_sigop = 0);

// A null-data script, or one too long to run: no output of it can be spent.
bool IsUnspendable(const CScript& script);
// The fee at dust_rate for the output and the input that would later spend it; 0 for an
// unspendable output.
CAmount ComputeDustThreshold(const CTxOut& txout, const CTxFeeRate& dust_rate);
bool IsBelowDustThreshold(const CTxOut& txout, const CTxFeeRate& dust_rate);

bool IsStandardScript(const CScript& script, ScriptTemplate& type);

// On failure the reason is set to one of: "version", "tx-size", "scriptsig-size",
// "scriptsig-not-pushonly", "scriptpubkey", "bare-multisig", "dust", "multi-op-return",
// "kernel-mismatch", "non-standard-mweb-tx"; on success it is left alone.
bool CheckStandardTransaction(const CTransaction& tx, bool permit_bare_multisig, const CTxFeeRate& dust_rate,
                              std::string& reason);
bool CheckStandardMWEB(const CTransaction& tx, std::string& reason);

// The spent outputs' scripts must be standard, and P2SH redeem scripts light on sigops.
bool HasStandardInputs(const CTransaction& tx, const CCoinsViewCache& inputs, bool taproot_active);
// Witness stacks within the P2WSH and tapscript limits.
bool HasStandardWitnesses(const CTransaction& tx, const CCoinsViewCache& inputs);

#endif // TVR_POLICY_POLICY_H
