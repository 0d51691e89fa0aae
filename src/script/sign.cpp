/*
 * Produces the scriptSig and witness that spend an output, and recovers signatures and scripts
 * from inputs that are already partly signed. SignScriptPubKey drives the work: it classifies the
 * output, descends through redeem and witness scripts with SignTemplateStep, and verifies the
 * result before calling it complete. ScriptSigningData travels through all steps, supplying known
 * signatures and collecting new ones and what is missing. The signature creator is exchangeable,
 * so the same path serves real signing and dry runs with placeholder signatures. SignAllInputs
 * first extracts what an input holds, then signs, stores and verifies it again.
 */
#include <script/sign.h>

#include <amount.h>
#include <key.h>
#include <script/script_error.h>

#include <cassert>

namespace {

using valtype = std::vector<unsigned char>;

// Accepts every ECDSA signature; answers the other checks as the base checker does.
class DummySignatureChecker final : public BaseSignatureChecker
{
public:
    // With this answer a verification run tests the shape of the scripts and the hashes in them,
    // not ECDSA signatures.
    bool CheckEcdsaSig(const std::vector<unsigned char>&, const std::vector<unsigned char>&, const CScript&,
                       SigVersion) const override
    {
        return true;
    }
};

// Placeholder signatures of the size and DER shape of real ones.
class DummySignatureCreator final : public BaseSignatureCreator
{
    unsigned char m_r_length;
    unsigned char m_s_length;

public:
    DummySignatureCreator(unsigned char r_length, unsigned char s_length) : m_r_length(r_length), m_s_length(s_length) {}
    const BaseSignatureChecker& SignatureCheckerRef() const override;
    // Fills the DER frame with zero bytes and sets R and S to start with 1, so both are positive
    // and not padded. The 7 extra bytes are the sequence tag and length, a tag and length for each
    // integer, and the hash type. For lengths 32 and 32 the result has 71 bytes. No key is looked
    // up, so it succeeds for any key id.
    bool MakeSignature(const SigningProvider&, std::vector<unsigned char>& sig, const KeyId&, const CScript&,
                       SigVersion) const override
    {
        sig.assign(m_r_length + m_s_length + 7, 0);
        sig[0] = 0x30;
        // Covers both integers with their tags and lengths, but neither the two leading bytes nor
        // the trailing hash type: 68 of the 71 bytes.
        sig[1] = static_cast<unsigned char>(m_r_length + m_s_length + 4);
        sig[2] = 0x02;
        sig[3] = m_r_length;
        sig[4] = 0x01;
        sig[4 + m_r_length] = 0x02;
        sig[5 + m_r_length] = m_s_length;
        sig[6 + m_r_length] = 0x01;
        sig[6 + m_r_length + m_s_length] = SIGHASH_ALL;
        return true;
    }
};

const DummySignatureChecker SHARED_DUMMY_CHECKER;
// Yields 71-byte signatures; the maximal creator below yields 72, for size estimates that must not
// fall short by an R of 33 bytes.
const DummySignatureCreator DUMMY_CREATOR_TYPICAL(32, 32);
const DummySignatureCreator DUMMY_CREATOR_MAXIMAL(33, 32);

// Defined outside the class because the shared checker is declared only after it.
const BaseSignatureChecker& DummySignatureCreator::SignatureCheckerRef() const { return SHARED_DUMMY_CHECKER; }

// Records every ECDSA signature that the wrapped checker accepts.
class SignatureExtractorChecker final : public DeferringSignatureChecker
{
    // Refers to the caller's record, which must outlive the checker. The reference also lets the
    // const check method add to it.
    ScriptSigningData& m_sigdata;

public:
    SignatureExtractorChecker(ScriptSigningData& sigdata, const BaseSignatureChecker& checker)
        : DeferringSignatureChecker(checker), m_sigdata(sigdata)
    {
    }
    // Recording happens during evaluation, so signatures found before a script fails are kept. A
    // second valid signature for the same key does not replace the first.
    bool CheckEcdsaSig(const std::vector<unsigned char>& sig, const std::vector<unsigned char>& pubkey,
                       const CScript& script_code, SigVersion sigversion) const override
    {
        if (!m_checker.CheckEcdsaSig(sig, pubkey, script_code, sigversion)) return false;
        const CPubKey key(pubkey);
        m_sigdata.signatures.emplace(key.ComputeKeyId(), std::make_pair(key, sig));
        return true;
    }
};

CScript ScriptOfBytes(const valtype& bytes) { return CScript(bytes.begin(), bytes.end()); }

// Encodes each stack element in its shortest form, since verification under the standard flags
// rejects longer ones. An empty element becomes OP_0, {5} becomes OP_5 (0x51 + 5 - 1), and {0x81}
// becomes OP_1NEGATE. A single zero byte is not the empty element and gets an ordinary push.
CScript PushAll(const std::vector<valtype>& values)
{
    CScript result;
    for (const valtype& v : values) {
        if (v.empty()) {
            result.AppendOpcode(OP_0);
        } else if (v.size() == 1 && v[0] >= 1 && v[0] <= 16) {
            result.AppendOpcode(OP_1 + v[0] - 1);
        } else if (v.size() == 1 && v[0] == 0x81) {
            result.AppendOpcode(OP_1NEGATE);
        } else {
            result.AppendPush(v);
        }
    }
    return result;
}

bool IsWitnessTemplate(ScriptTemplate t)
{
    return t == ScriptTemplate::WITNESS_V0_SCRIPTHASH || t == ScriptTemplate::WITNESS_V0_KEYHASH ||
           t == ScriptTemplate::WITNESS_UNKNOWN;
}

} // namespace

const BaseSignatureCreator& DUMMY_SIG_CREATOR = DUMMY_CREATOR_TYPICAL;
const BaseSignatureCreator& DUMMY_MAX_SIG_CREATOR = DUMMY_CREATOR_MAXIMAL;
const BaseSignatureChecker& DUMMY_CHECKER = SHARED_DUMMY_CHECKER;

// The transaction is held by pointer, so it must stay alive and unmoved while this object is in
// use. The amount is that of the spent output; witness signatures commit to it.
MutableTransactionSignatureCreator::MutableTransactionSignatureCreator(const CMutableTransaction* tx,
                                                                       unsigned int input_index, CAmount amount_in,
                                                                       int hash_type)
    : txTo(tx), nIn(input_index), nHashType(hash_type), amount(amount_in), checker(tx, input_index, amount_in)
{
}

// Returns false when the key is absent, does not suit the script version, or signing fails.
// SignForPubKey then records the key id as missing.
bool MutableTransactionSignatureCreator::MakeSignature(const SigningProvider& provider, std::vector<unsigned char>& sig,
                                                       const KeyId& keyid, const CScript& script_code,
                                                       SigVersion sigversion) const
{
    // SIGHASH_SINGLE signs the output at the input's own index. Without such an output the legacy
    // hash is a constant that does not depend on the transaction, so signing is refused. The mask
    // removes the ANYONECANPAY bit before the comparison.
    if (sigversion == SigVersion::BASE && (nHashType & 0x1f) == SIGHASH_SINGLE && nIn >= txTo->vout.size()) {
        return false;
    }
    CKey key;
    if (!provider.LookupKey(keyid, key)) return false;
    // No uncompressed keys in witness scripts.
    if (sigversion == SigVersion::WITNESS_V0 && !key.IsCompressed()) return false;
    const uint256 hash = TransactionSignatureHash(script_code, *txTo, nIn, nHashType, amount, sigversion);
    if (!key.SignEcdsa(hash, sig)) return false;
    // Script signatures carry their hash type as the last byte, after the DER data; the verifier
    // reads it from there to compute the same hash.
    sig.push_back(static_cast<unsigned char>(nHashType));
    return true;
}

// A complete record wins outright, with this one taking precedence if both are complete. Otherwise
// gaps are filled: scripts already present stay, and for a key known to both sides the existing
// signature stays. The lists of missing items are not merged.
void ScriptSigningData::Merge(ScriptSigningData other)
{
    if (complete) return;
    if (other.complete) {
        *this = std::move(other);
        return;
    }
    if (redeem_script.empty() && !other.redeem_script.empty()) redeem_script = std::move(other.redeem_script);
    if (witness_script.empty() && !other.witness_script.empty()) witness_script = std::move(other.witness_script);
    signatures.insert(std::make_move_iterator(other.signatures.begin()), std::make_move_iterator(other.signatures.end()));
}

// Asks the provider first, then falls back on the scripts already in the record, so an input that
// carries its own redeem or witness script can be signed further without the provider knowing it.
bool FindScriptForId(const SigningProvider& provider, const ScriptSigningData& sigdata, const ScriptId& id,
                     CScript& script)
{
    if (provider.LookupScript(id, script)) return true;
    if (ScriptId(sigdata.redeem_script) == id) {
        script = sigdata.redeem_script;
        return true;
    }
    if (ScriptId(sigdata.witness_script) == id) {
        script = sigdata.witness_script;
        return true;
    }
    return false;
}

// Reuses a recorded signature for the key before asking the creator, which is how signatures made
// by other parties enter the result. On failure the key id goes into missing_sigs.
bool SignForPubKey(const BaseSignatureCreator& creator, ScriptSigningData& sigdata, const SigningProvider& provider,
                   std::vector<unsigned char>& sig, const CPubKey& pubkey, const CScript& script_code,
                   SigVersion sigversion)
{
    const KeyId keyid = pubkey.ComputeKeyId();
    const auto it = sigdata.signatures.find(keyid);
    if (it != sigdata.signatures.end()) {
        sig = it->second.second;
        return true;
    }
    KeyOrigin origin;
    // Comes before the signing attempt, so the key and its origin are recorded even when this
    // provider cannot sign for it.
    if (provider.LookupKeyOrigin(keyid, origin)) sigdata.misc_pubkeys.emplace(keyid, std::make_pair(pubkey, origin));
    if (creator.MakeSignature(provider, sig, keyid, script_code, sigversion)) {
        [[maybe_unused]] const auto i = sigdata.signatures.emplace(keyid, std::make_pair(pubkey, sig));
        // Holds because the lookup above found no entry for this key.
        assert(i.second);
        return true;
    }
    sigdata.missing_sigs.push_back(keyid);
    return false;
}

// Solves one script level. For key templates the stack receives the finished arguments; for script
// hash templates it receives the script behind the hash, and for a witness key hash the hash
// itself, so that the caller can go one level deeper. False means unsolved, though a multisig may
// still leave a partial stack. `type` is set in either case.
bool SignTemplateStep(const SigningProvider& provider, const BaseSignatureCreator& creator, const CScript& script,
                      std::vector<valtype>& stack, ScriptTemplate& type, SigVersion sigversion,
                      ScriptSigningData& sigdata)
{
    stack.clear();
    std::vector<valtype> solutions;
    type = ClassifyScript(script, solutions);
    valtype sig;

    switch (type) {
    case ScriptTemplate::PUBKEY:
        if (!SignForPubKey(creator, sigdata, provider, sig, CPubKey(solutions[0]), script, sigversion)) return false;
        stack.push_back(std::move(sig));
        return true;
    case ScriptTemplate::PUBKEYHASH: {
        const KeyId keyid{uint160(solutions[0])};
        CPubKey pubkey;
        // The hash alone does not reveal the key, so it is sought among recorded signatures, then
        // among keys noted earlier, then at the provider.
        if (const auto s = sigdata.signatures.find(keyid); s != sigdata.signatures.end()) {
            pubkey = s->second.first;
        } else if (const auto m = sigdata.misc_pubkeys.find(keyid); m != sigdata.misc_pubkeys.end()) {
            pubkey = m->second.first;
        } else if (!provider.LookupPubKey(keyid, pubkey)) {
            sigdata.missing_pubkeys.push_back(keyid);
            return false;
        }
        if (!SignForPubKey(creator, sigdata, provider, sig, pubkey, script, sigversion)) return false;
        stack.push_back(std::move(sig));
        // The key goes on top of the signature, since the script starts by duplicating and hashing
        // the top element.
        stack.push_back(pubkey.ToBytes());
        return true;
    }
    case ScriptTemplate::SCRIPTHASH: {
        const uint160 hash(solutions[0]);
        CScript redeem;
        if (FindScriptForId(provider, sigdata, ScriptId(hash), redeem)) {
            stack.emplace_back(redeem.begin(), redeem.end());
            return true;
        }
        sigdata.missing_redeem_script = hash;
        return false;
    }
    case ScriptTemplate::MULTISIG: {
        // The solutions hold the required count, the keys in script order, and one last element
        // that the loop leaves out. For 2-of-3 that makes five entries, with keys at 1 to 3.
        const size_t required = solutions.front()[0];
        stack.emplace_back(); // the extra element CHECKMULTISIG pops
        for (size_t i = 1; i + 1 < solutions.size(); ++i) {
            // Every key is tried, so that the record collects every signature it can.
            if (SignForPubKey(creator, sigdata, provider, sig, CPubKey(solutions[i]), script, sigversion) &&
                stack.size() < required + 1) {
                stack.push_back(std::move(sig));
            }
        }
        // Decided before padding, which would hide the shortage. With one signature for 2-of-3 the
        // stack has 2 elements instead of 3; an empty one is added to keep the layout and the
        // result is false.
        const bool ok = stack.size() == required + 1;
        while (stack.size() < required + 1) stack.emplace_back();
        return ok;
    }
    case ScriptTemplate::WITNESS_V0_KEYHASH:
        stack.push_back(solutions[0]);
        return true;
    case ScriptTemplate::WITNESS_V0_SCRIPTHASH: {
        // The program is the SHA256 of the script, while scripts are looked up by HASH160. Since
        // HASH160 is RIPEMD160 over SHA256, the id can be derived without having the script.
        const ScriptId id = ScriptIdFromWitnessScriptHash(WitnessV0ScriptHash(uint256(solutions[0])));
        CScript witness_script;
        if (FindScriptForId(provider, sigdata, id, witness_script)) {
            stack.emplace_back(witness_script.begin(), witness_script.end());
            return true;
        }
        sigdata.missing_witness_script = uint256(solutions[0]);
        return false;
    }
    case ScriptTemplate::NONSTANDARD:
    case ScriptTemplate::NULL_DATA:
    case ScriptTemplate::WITNESS_V1_TAPROOT:
    case ScriptTemplate::WITNESS_MWEB_PEGIN:
    case ScriptTemplate::WITNESS_MWEB_HOGADDR:
    case ScriptTemplate::WITNESS_UNKNOWN:
        return false;
    }
    return false;
}

// Works from the outside in: the output script, then a redeem script, then a witness script, each
// step running only if the one before was solved. Scripts, signatures and partial stacks are
// stored even when the result is false, so another signer can continue from them. A record already
// marked complete is returned unchanged.
bool SignScriptPubKey(const SigningProvider& provider, const BaseSignatureCreator& creator,
                      const CScript& script_pubkey, ScriptSigningData& sigdata)
{
    if (sigdata.complete) return true;

    std::vector<valtype> result;
    ScriptTemplate type;
    bool solved = SignTemplateStep(provider, creator, script_pubkey, result, type, SigVersion::BASE, sigdata);
    bool p2sh = false;
    CScript subscript;
    // The witness is rebuilt from scratch. Earlier signatures are not lost, since they live in
    // sigdata.signatures.
    sigdata.scriptWitness.stack.clear();

    if (solved && type == ScriptTemplate::SCRIPTHASH) {
        subscript = ScriptOfBytes(result[0]);
        sigdata.redeem_script = subscript;
        // `type` now describes the redeem script, so the witness branches below serve native and
        // P2SH-wrapped outputs alike. A script hash inside a script hash is refused.
        solved = SignTemplateStep(provider, creator, subscript, result, type, SigVersion::BASE, sigdata) &&
                 type != ScriptTemplate::SCRIPTHASH;
        p2sh = true;
    }

    if (solved && type == ScriptTemplate::WITNESS_V0_KEYHASH) {
        // A witness key hash program stands for this pay-to-pubkey-hash script, which is what the
        // signature has to commit to. It is not added to the witness, because the verifier derives
        // it from the program.
        CScript witness_script;
        witness_script.AppendOpcode(OP_DUP);
        witness_script.AppendOpcode(OP_HASH160);
        witness_script.AppendPush(result[0]);
        witness_script.AppendOpcode(OP_EQUALVERIFY);
        witness_script.AppendOpcode(OP_CHECKSIG);
        ScriptTemplate sub_type;
        solved = SignTemplateStep(provider, creator, witness_script, result, sub_type, SigVersion::WITNESS_V0, sigdata);
        sigdata.scriptWitness.stack = result;
        sigdata.witness = true;
        // The arguments now sit in the witness. The scriptSig must stay empty, or hold only the
        // redeem script if there is one.
        result.clear();
    } else if (solved && type == ScriptTemplate::WITNESS_V0_SCRIPTHASH) {
        const CScript witness_script = ScriptOfBytes(result[0]);
        sigdata.witness_script = witness_script;
        ScriptTemplate sub_type;
        // A witness script must lead directly to signatures, so templates that would need a
        // further level are refused.
        solved = SignTemplateStep(provider, creator, witness_script, result, sub_type, SigVersion::WITNESS_V0, sigdata) &&
                 sub_type != ScriptTemplate::SCRIPTHASH && sub_type != ScriptTemplate::WITNESS_V0_SCRIPTHASH &&
                 sub_type != ScriptTemplate::WITNESS_V0_KEYHASH;
        // The witness script goes last, where the verifier takes it and compares its hash with the
        // program. It is added even when signatures are missing.
        result.emplace_back(witness_script.begin(), witness_script.end());
        sigdata.scriptWitness.stack = result;
        sigdata.witness = true;
        result.clear();
    }

    // The redeem script is the last push of the scriptSig. For a wrapped witness output it is the
    // only one, as the result was cleared above.
    if (p2sh) result.emplace_back(subscript.begin(), subscript.end());
    sigdata.scriptSig = PushAll(result);

    // Being solved is not enough: the assembled input must also pass the standard checks, with the
    // checker that matches the creator. For the dummy creators that is the one accepting
    // placeholder signatures.
    sigdata.complete = solved && VerifyInputScripts(sigdata.scriptSig, script_pubkey, &sigdata.scriptWitness,
                                                    STANDARD_SCRIPT_FLAGS, creator.SignatureCheckerRef());
    return sigdata.complete;
}

void ApplySigningDataToInput(CTxIn& input, const ScriptSigningData& sigdata)
{
    input.scriptSig = sigdata.scriptSig;
    input.scriptWitness = sigdata.scriptWitness;
}

// Writes the scripts into the input even when it returns false, so a partly signed input keeps its
// progress. Whatever the input held before is replaced and not read; SignAllInputs is the variant
// that builds on existing signatures.
bool SignInputWithAmount(const SigningProvider& provider, const CScript& script_pubkey, CMutableTransaction& tx,
                         unsigned int nIn, CAmount amount, int hash_type)
{
    assert(nIn < tx.vin.size() && "nIn < txTo.vin.size()");
    const MutableTransactionSignatureCreator creator(&tx, nIn, amount, hash_type);
    ScriptSigningData sigdata;
    const bool ret = SignScriptPubKey(provider, creator, script_pubkey, sigdata);
    ApplySigningDataToInput(tx.vin[nIn], sigdata);
    return ret;
}

// Takes the script and amount from the output that the input spends. tx_from must be the
// transaction the input's prevout refers to; the assertion covers only the output index.
bool SignInputFromPrevTx(const SigningProvider& provider, const CTransaction& tx_from, CMutableTransaction& tx,
                         unsigned int nIn, int hash_type)
{
    assert(nIn < tx.vin.size() && "nIn < txTo.vin.size()");
    const CTxIn& txin = tx.vin[nIn];
    assert(txin.prevout.n < tx_from.vout.size() && "txin.prevout.n < txFrom.vout.size()");
    const CTxOut& txout = tx_from.vout[txin.prevout.n];
    return SignInputWithAmount(provider, txout.scriptPubKey, tx, nIn, txout.nValue, hash_type);
}

// Reads back what an input already contains, as a starting point for further signing. If the input
// verifies, the record is complete. Otherwise the scripts are peeled off layer by layer, and for
// multisig the signatures present are matched to their keys. nIn must be a valid input index.
ScriptSigningData ExtractSigningData(const CMutableTransaction& tx, unsigned int nIn, const CTxOut& spent)
{
    assert(tx.vin.size() > nIn && "tx.vin.size() > nIn");
    ScriptSigningData data;
    data.scriptSig = tx.vin[nIn].scriptSig;
    data.scriptWitness = tx.vin[nIn].scriptWitness;

    // The elements the scriptSig pushes; a failing evaluation keeps those pushed so far.
    ScriptStack stack;
    EvaluateScript(stack, data.scriptSig, SCRIPT_VERIFY_STRICT_ENCODING, BaseSignatureChecker(), SigVersion::BASE);

    const MutableTransactionSignatureChecker tx_checker(&tx, nIn, spent.nValue);
    const SignatureExtractorChecker extractor(data, tx_checker);
    // Has a second purpose besides the verdict: the extractor notes each valid signature it meets,
    // even if verification fails later on.
    if (VerifyInputScripts(data.scriptSig, spent.scriptPubKey, &data.scriptWitness, STANDARD_SCRIPT_FLAGS, extractor)) {
        data.complete = true;
        return data;
    }

    std::vector<valtype> solutions;
    ScriptTemplate type = ClassifyScript(spent.scriptPubKey, solutions);
    CScript next_script = spent.scriptPubKey;
    SigVersion sigversion = SigVersion::BASE;

    if (type == ScriptTemplate::SCRIPTHASH && !stack.empty() && !stack.back().empty()) {
        data.redeem_script = ScriptOfBytes(stack.back());
        next_script = data.redeem_script;
        type = ClassifyScript(next_script, solutions);
        // Without the redeem script on top, the stack holds only the arguments meant for it.
        stack.pop_back();
    }
    if (type == ScriptTemplate::WITNESS_V0_SCRIPTHASH && !data.scriptWitness.stack.empty() &&
        !data.scriptWitness.stack.back().empty()) {
        data.witness_script = ScriptOfBytes(data.scriptWitness.stack.back());
        next_script = data.witness_script;
        type = ClassifyScript(next_script, solutions);
        // The arguments of a witness script come from the witness, so they replace those of the
        // scriptSig; the last element is the script itself. Its signatures also use the witness
        // form of the hash.
        stack.assign(data.scriptWitness.stack.begin(), data.scriptWitness.stack.end() - 1);
        sigversion = SigVersion::WITNESS_V0;
    }
    if (type == ScriptTemplate::MULTISIG && !stack.empty()) {
        assert(solutions.size() > 1);
        // Leaves out the required count in front and the last element, so key i stands at
        // solutions[i + 1].
        const size_t num_pubkeys = solutions.size() - 2;
        size_t next_key = 0;
        for (const valtype& sig : stack) {
            // Multisig signatures stand in key order, so the search resumes behind the last
            // matched key. If the first signature fits key 0, the next is tried from key 1 on. A
            // key with a recorded signature also counts as a match, and an element that matches no
            // key leaves the position unchanged. The call to the extractor does the recording.
            for (size_t i = next_key; i < num_pubkeys; ++i) {
                const valtype& pubkey = solutions[i + 1];
                if (data.signatures.count(CPubKey(pubkey).ComputeKeyId()) ||
                    extractor.CheckEcdsaSig(sig, pubkey, next_script, sigversion)) {
                    next_key = i + 1;
                    break;
                }
            }
        }
    }
    return data;
}

// For scripts this is a signing dry run with placeholder signatures, so it needs the scripts and
// public keys but no private keys. For a stealth address it only asks whether the provider has the
// spend key.
bool IsSolvable(const SigningProvider& provider, const ScriptOrStealthAddress& script)
{
    if (script.HoldsStealthAddress()) {
        const PublicKey& spend = script.AsStealthAddress().GetSpendPubKey();
        return provider.HasKey(CPubKey(spend.data(), spend.data() + PublicKey::SIZE).ComputeKeyId());
    }
    const CScript& script_pubkey = script.AsScript();
    ScriptSigningData sigdata;
    if (!SignScriptPubKey(provider, DUMMY_SIG_CREATOR, script_pubkey, sigdata)) return false;
    // The same check SignScriptPubKey just passed; a failure is a fault here.
    [[maybe_unused]] const bool verified = VerifyInputScripts(sigdata.scriptSig, script_pubkey, &sigdata.scriptWitness,
                                                             STANDARD_SCRIPT_FLAGS, DUMMY_CHECKER);
    assert(verified);
    return true;
}

// Looks through one script hash layer, which requires the provider to know the redeem script. If
// it does not, the answer is false, although the output may still wrap a witness program.
bool IsWitnessOutput(const SigningProvider& provider, const CScript& script)
{
    std::vector<valtype> solutions;
    const ScriptTemplate type = ClassifyScript(script, solutions);
    if (IsWitnessTemplate(type)) return true;
    if (type == ScriptTemplate::SCRIPTHASH) {
        CScript redeem;
        if (provider.LookupScript(ScriptId(uint160(solutions[0])), redeem)) {
            return IsWitnessTemplate(ClassifyScript(redeem, solutions));
        }
    }
    return false;
}

// Handles each input separately, so a failure does not stop the others. input_errors belongs to
// the caller: entries are overwritten or removed per input, and the result is true only if the map
// ends up empty, including entries it held beforehand.
bool SignAllInputs(CMutableTransaction& tx, const SigningProvider& provider, const std::map<COutPoint, ChainCoin>& coins,
                   int hash_type, std::map<int, std::string>& input_errors)
{
    const bool single = (hash_type & ~SIGHASH_ANYONECANPAY) == SIGHASH_SINGLE;
    // Copied before the inputs change. It remains usable for verification because signature hashes
    // cover neither the scriptSigs nor the witnesses filled in below.
    const CTransaction tx_const(tx);

    for (unsigned int i = 0; i < tx.vin.size(); ++i) {
        CTxIn& txin = tx.vin[i];
        const auto coin = coins.find(txin.prevout);
        if (coin == coins.end() || coin->second.output.IsNull()) {
            input_errors[static_cast<int>(i)] = "Input not found or already spent";
            continue;
        }
        const CScript& prev_script = coin->second.output.scriptPubKey;
        const CAmount amount = coin->second.output.nValue;

        ScriptSigningData sigdata = ExtractSigningData(tx, i, coin->second.output);
        // SIGHASH_SINGLE without an output at this index has nothing to sign. The extracted data
        // is still written back and verified below, so an input signed earlier can pass.
        if (!single || i < tx.vout.size()) {
            const MutableTransactionSignatureCreator creator(&tx, i, amount, hash_type);
            SignScriptPubKey(provider, creator, prev_script, sigdata);
        }
        ApplySigningDataToInput(txin, sigdata);

        // MAX_MONEY marks an amount that was not supplied. Witness signatures commit to the
        // amount, so the input is reported before any verdict is drawn from a wrong value; an
        // input without a witness is verified as usual.
        if (amount == MAX_MONEY && !txin.scriptWitness.IsNull()) {
            input_errors[static_cast<int>(i)] = "Missing amount";
            continue;
        }

        ScriptError error = ScriptError::OK;
        if (VerifyInputScripts(txin.scriptSig, prev_script, &txin.scriptWitness, STANDARD_SCRIPT_FLAGS,
                               TransactionSignatureChecker(&tx_const, i, amount), &error)) {
            // Clears an error left by an earlier pass, for instance when another signer has since
            // completed the input.
            input_errors.erase(static_cast<int>(i));
        } else if (error == ScriptError::STACK_UNDERFLOW) {
            input_errors[static_cast<int>(i)] = "Unable to sign input, invalid stack size (possibly missing key)";
        } else if (error == ScriptError::NONEMPTY_FAILED_SIG) {
            input_errors[static_cast<int>(i)] =
                "CHECK(MULTI)SIG failing with non-zero signature (possibly need more signatures)";
        } else {
            input_errors[static_cast<int>(i)] = ScriptErrorText(error);
        }
    }
    return input_errors.empty();
}
