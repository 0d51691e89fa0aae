#pragma once

#include <coins.h>
#include <key_io.h>
#include <pubkey.h>
#include <script/interpreter.h>
#include <script/keyorigin.h>
#include <script/script.h>
#include <script/signingprovider.h>
#include <script/standard.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

// Makes the signatures of one input; SignatureCheckerRef verifies what it makes.
class BaseSignatureCreator
{
public:
    virtual ~BaseSignatureCreator() = default;
    virtual const BaseSignatureChecker& SignatureCheckerRef() const = 0;
    virtual bool MakeSignature(const SigningProvider& provider, std::vector<unsigned char>& sig, const KeyId& keyid,
                               const CScript& script_code, SigVersion sigversion) const = 0;
};

// Signs input nIn of a transaction with keys from the provider.
class MutableTransactionSignatureCreator : public BaseSignatureCreator
{
    const CMutableTransaction* txTo;
    unsigned int nIn;
    int nHashType;
    CAmount amount;
    const MutableTransactionSignatureChecker checker;

public:
    MutableTransactionSignatureCreator(const CMutableTransaction* tx, unsigned int input_index, CAmount amount_in,
                                       int hash_type);
    const BaseSignatureChecker& SignatureCheckerRef() const override { return checker; }
    // Refuses a legacy SINGLE input without a matching output: its digest is the
    // constant one, and a signature over it would be valid for any such input.
    bool MakeSignature(const SigningProvider& provider, std::vector<unsigned char>& sig, const KeyId& keyid,
                       const CScript& script_code, SigVersion sigversion) const override;
};

// Placeholder signatures of real size (71 and 72 bytes), for solvability and size
// estimates; their checker accepts every ECDSA signature.
extern const BaseSignatureCreator& DUMMY_SIG_CREATOR;
extern const BaseSignatureCreator& DUMMY_MAX_SIG_CREATOR;
extern const BaseSignatureChecker& DUMMY_CHECKER;

// What producing the spend of one input used and missed.
struct ScriptSigningData {
    bool complete{false};
    bool witness{false};
    CScript scriptSig;
    CScript redeem_script;
    CScript witness_script;
    CScriptWitness scriptWitness;
    std::map<KeyId, std::pair<CPubKey, std::vector<unsigned char>>> signatures;
    std::map<KeyId, std::pair<CPubKey, KeyOrigin>> misc_pubkeys;
    std::vector<KeyId> missing_pubkeys;
    std::vector<KeyId> missing_sigs;
    uint160 missing_redeem_script;
    uint256 missing_witness_script;

    // Combines two records of the same input.
    void Merge(ScriptSigningData other);
};

// Produces the spend of a scriptPubKey into the record; returns (and stores) whether it
// is complete and verifies.
bool SignScriptPubKey(const SigningProvider& provider, const BaseSignatureCreator& creator,
                      const CScript& script_pubkey, ScriptSigningData& sigdata);
void ApplySigningDataToInput(CTxIn& input, const ScriptSigningData& sigdata);
bool SignInputWithAmount(const SigningProvider& provider, const CScript& script_pubkey, CMutableTransaction& tx,
                         unsigned int nIn, CAmount amount, int hash_type);
bool SignInputFromPrevTx(const SigningProvider& provider, const CTransaction& tx_from, CMutableTransaction& tx,
                         unsigned int nIn, int hash_type);
// What an input already carries: its scripts and the signatures that verify.
ScriptSigningData ExtractSigningData(const CMutableTransaction& tx, unsigned int nIn, const CTxOut& spent);

bool IsSolvable(const SigningProvider& provider, const ScriptOrStealthAddress& script);
bool IsWitnessOutput(const SigningProvider& provider, const CScript& script);

// Signs every input it can; errors hold an English text per failed input.
bool SignAllInputs(CMutableTransaction& tx, const SigningProvider& provider, const std::map<COutPoint, ChainCoin>& coins,
                   int hash_type, std::map<int, std::string>& input_errors);

// Steps of SignScriptPubKey.
bool FindScriptForId(const SigningProvider& provider, const ScriptSigningData& sigdata, const ScriptId& id,
                     CScript& script);
bool SignForPubKey(const BaseSignatureCreator& creator, ScriptSigningData& sigdata, const SigningProvider& provider,
                   std::vector<unsigned char>& sig, const CPubKey& pubkey, const CScript& script_code,
                   SigVersion sigversion);
bool SignTemplateStep(const SigningProvider& provider, const BaseSignatureCreator& creator, const CScript& script,
                      std::vector<std::vector<unsigned char>>& stack, ScriptTemplate& type, SigVersion sigversion,
                      ScriptSigningData& sigdata);
