// The methods around addresses: handing them out, labels, address information, the
// amounts received by address and label, groupings, and message signing.
#include <wallet/rpcwallet.h>

#include <core_io.h>
#include <key_io.h>
#include <outputtype.h>
#include <rpc/keys.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <script/descriptor.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <tinyformat.h>
#include <util/bip32.h>
#include <util/check.h>
#include <util/message.h>
#include <util/strencodings.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace {

// These texts are shared by several of the received-amount methods below, so that the same
// argument or reply field reads alike in their help.
const std::string MINCONF_HELP = "Only include transactions confirmed at least this many times.";
const std::string INVOLVES_WATCHONLY_HELP = "Only returns true if imported addresses were involved in transaction";
const std::string CONFIRMATIONS_HELP = "The number of confirmations of the most recent transaction included";
const std::string LABEL_RESULT_HELP = "The label of the receiving address. The default label is \"\"";

// The quotes are part of the returned text, so that it can be joined straight into a command line
// or a JSON parameter list, as in address + ", 6".
std::string QuotedExampleAddress()
{
    return "\"" + HELP_EXAMPLE_ADDRESSES[0] + "\"";
}

// The type named by an "address_type" argument, or the fallback when it is null.
OutputType ReadOutputType(const UniValue& value, OutputType fallback)
{
    if (value.isNull()) return fallback;
    OutputType type;
    // The type variable has no initial value and is filled by the lookup, so it must not be read
    // on the failing path. A value that is not a string already fails in get_str.
    if (!OutputTypeFromName(value.get_str(), type)) {
        throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY,
                                tinyformat::composeText("Unknown address type '%s'", value.get_str()));
    }
    return type;
}

// Stores an address-book entry. A write that failed must not answer as if the label were
// stored, and names the reason the database met, when it met one.
void SaveAddressBookEntry(CWallet& wallet, const DestinationVariant& dest, const std::string& label,
                          const std::string& purpose)
{
    // Created ahead of the write, so that it is in place when SetAddressBookEntry meets a database
    // failure; its text then becomes the error reply.
    const WriteFailureWatch watch(wallet.GetWalletDatabase());
    if (wallet.SetAddressBookEntry(dest, label, purpose)) return;
    throw BuildJSONRPCError(RPC_WALLET_ERROR, watch.Text("Error: the address book entry could not be saved"));
}

// ---- New addresses

UniValue ServeGetNewAddress(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
    // The lock is held from the availability check until the address is handed out, so another
    // thread under the same mutex cannot take the last key in between.
    WalletLock lock(wallet->GetWalletMutex());
    // Before the arguments: a wallet without keys says so whatever they are.
    if (!wallet->HasAddressesAvailable(false)) {
        throw BuildJSONRPCError(RPC_WALLET_ERROR, "Error: This wallet has no available keys");
    }
    // A missing label becomes the empty string, which is the default label. Both arguments are
    // read before a destination is requested, so a bad label or type uses up no address.
    const std::string label = request.params[0].isNull() ? "" : ReadLabelValue(request.params[0]);
    const OutputType type = ReadOutputType(request.params[1], wallet->m_default_output_type);
    // Stealth addresses come from keys that an encrypted wallet keeps locked.
    if (type == OutputType::MWEB) RequireUnlockedWallet(*wallet);

    DestinationVariant dest;
    BilingualText error;
    // The reason for a failure comes back through the error argument, and its original text rather
    // than the translated one goes into the reply.
    if (!wallet->GetNewReceivingDestination(type, label, dest, error)) {
        throw BuildJSONRPCError(RPC_WALLET_KEYPOOL_RAN_OUT, error.original);
    }
    return FormatDestination(dest);
}

UniValue ServeGetRawChangeAddress(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
    WalletLock lock(wallet->GetWalletMutex());
    // Asks with true where ServeGetNewAddress passes false: this is the change side of the
    // wallet's addresses, which can be exhausted independently of the receiving side.
    if (!wallet->HasAddressesAvailable(true)) {
        throw BuildJSONRPCError(RPC_WALLET_ERROR, "Error: This wallet has no available keys");
    }
    // The type is settled in three steps: the argument if given, else the wallet's change type if
    // one is set, else its default type. With no argument, no change type and a bech32 default,
    // the result is bech32.
    const OutputType type =
        ReadOutputType(request.params[0], wallet->m_change_output_type.value_or(wallet->m_default_output_type));
    // Tests the settled type and not the argument, so MWEB is also refused when it comes from the
    // wallet's settings. Refusing here, before TakeNewChangeDestination, leaves no change address
    // taken.
    if (type == OutputType::MWEB) {
        throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "MWEB address type not yet supported for raw transactions");
    }
    DestinationVariant dest;
    BilingualText error;
    if (!wallet->TakeNewChangeDestination(type, dest, error)) {
        throw BuildJSONRPCError(RPC_WALLET_KEYPOOL_RAN_OUT, error.original);
    }
    return FormatDestination(dest);
}

UniValue ServeAddMultisigAddress(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
    // The multisig script and its keys go through the legacy manager, so a wallet without one is
    // turned away before anything is locked.
    LegacyScriptPubKeyMan& legacy = RequireLegacyScriptPubKeyMan(*wallet);
    WalletLock lock(wallet->GetWalletMutex());
    // Lock order matters: wallet mutex first, key store second. Code that took the two the other
    // way round could deadlock with this method.
    const ManagerLock keystore_lock = legacy.LockKeyStore();

    const std::string label = request.params[2].isNull() ? "" : ReadLabelValue(request.params[2]);
    const int required = request.params[0].get_int();
    const UniValue& key_texts = request.params[1].get_array();
    std::vector<CPubKey> pubkeys;
    // The keys keep the order of the argument. In a multisig script the order is part of the
    // script, so the same keys in another order generally give another address.
    for (size_t i = 0; i < key_texts.size(); ++i) {
        const std::string& text = key_texts[i].get_str();
        // 66 hex digits are the 33 bytes of a compressed public key and 130 the 65 bytes of an
        // uncompressed one. Any other text, hex of another length included, is taken as an address
        // whose key the legacy manager has to supply.
        if (IsHexString(text) && (text.size() == 66 || text.size() == 130)) {
            pubkeys.push_back(PubKeyFromHex(text));
        } else {
            pubkeys.push_back(PubKeyFromWalletAddress(legacy, text));
        }
    }
    // The last argument to be read; a bad type name therefore fails before the script is built and
    // before the address book is touched.
    const OutputType type = ReadOutputType(request.params[3], wallet->m_default_output_type);

    CScript redeem_script;
    // The legacy manager goes in as the key store and redeem_script comes back filled.
    // DeduceDescriptor below resolves the new address through that same manager.
    const DestinationVariant dest = BuildMultisigDestination(required, pubkeys, type, legacy, redeem_script);
    // The purpose here is fixed to "send", whoever holds the keys, unlike setlabel, which picks it
    // by ownership. Filters by purpose, such as the one in listlabels, see the address
    // accordingly.
    SaveAddressBookEntry(*wallet, dest, label, "send");
    const std::unique_ptr<Descriptor> descriptor = DeduceDescriptor(ScriptOrStealthAddress(dest), legacy);

    UniValue result(UniValue::VOBJ);
    result.pushKV("address", FormatDestination(dest));
    result.pushKV("redeemScript", EncodeHex(redeem_script.data(), redeem_script.size()));
    result.pushKV("descriptor", descriptor->Render());
    return result;
}

// ---- Labels

UniValue ServeSetLabel(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
    WalletLock lock(wallet->GetWalletMutex());
    // The address is checked before the label is read, and both before the write, so a refused
    // call leaves the existing entry as it was.
    const DestinationVariant dest = ParseDestination(request.params[0].get_str());
    if (!IsValidDestination(dest)) throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid Tolvamere address");
    const std::string label = ReadLabelValue(request.params[1]);
    // Any kind of ownership counts, so a watch-only address is filed under "receive" just like a
    // spendable one. An address foreign to the wallet can be labelled too and is filed under
    // "send".
    const bool owned = wallet->ClassifyDestinationOwnership(dest) != OwnershipType::NONE;
    SaveAddressBookEntry(*wallet, dest, label, owned ? "receive" : "send");
    return NullUniValue;
}

UniValue ServeGetAddressesByLabel(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
    WalletLock lock(wallet->GetWalletMutex());
    const std::string label = ReadLabelValue(request.params[0]);

    UniValue result(UniValue::VOBJ);
    std::set<std::string> addresses;
    for (const auto& [dest, entry] : wallet->m_address_book) {
        // The label must match exactly, and an empty one selects the entries under the default
        // label. Change entries are passed over before their label is compared.
        if (entry.IsChange() || entry.m_label != label) continue;
        const std::string address = FormatDestination(dest);
        // Two destinations never share a text; the key is appended without a search.
        const bool unique = addresses.insert(address).second;
        // Guards the append below: without this check a repeated address would silently produce an
        // object with the same key twice.
        INTERNAL_CHECK(unique);
        UniValue purpose(UniValue::VOBJ);
        purpose.pushKV("purpose", entry.m_purpose);
        // The plain pushKV searches the existing keys on each call, which would make the time grow
        // with the square of the number of addresses; the set above does that search instead.
        result.__pushKV(address, purpose);
    }
    // A label that matches nothing is an error here and not an empty object, whereas
    // getreceivedbylabel answers 0 for such a label.
    if (result.empty()) {
        throw BuildJSONRPCError(RPC_WALLET_INVALID_LABEL_NAME, "No addresses with label " + label);
    }
    return result;
}

UniValue ServeListLabels(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
    WalletLock lock(wallet->GetWalletMutex());
    // A missing purpose and an empty one both mean no filter. Other texts are not checked against
    // a list: an unknown purpose matches no entry and gives an empty array.
    const std::string purpose = request.params[0].isNull() ? "" : request.params[0].get_str();

    // The set returns a label once however many addresses carry it, and in sorted order.
    std::set<std::string> labels;
    for (const auto& [dest, entry] : wallet->m_address_book) {
        if (entry.IsChange()) continue;
        if (purpose.empty() || entry.m_purpose == purpose) labels.insert(entry.m_label);
    }
    UniValue result(UniValue::VARR);
    for (const std::string& label : labels) result.push_back(label);
    return result;
}

// ---- Address information

UniValue DescribeWalletDestination(const DestinationVariant& dest, const SigningProvider* provider);

// The script behind a script hash: its kind and bytes, then the destination it pays,
// described again (its public key also raised to the outer level), or a multisig's keys.
void DescribeSubScript(const SigningProvider* provider, const CScript& script, UniValue& obj)
{
    // Works in mutual recursion with DescribeWalletDestination. For a script hash around a witness
    // key hash, the outer call looks up the script, this function turns it into the inner
    // destination, and the inner call looks up the key. Each further level needs a script the
    // provider knows, so the descent ends at a key, a multisig or an unknown hash.
    std::vector<std::vector<unsigned char>> solutions;
    const ScriptTemplate type = ClassifyScript(script, solutions);
    obj.pushKV("script", ScriptTemplateName(type));
    obj.pushKV("hex", EncodeHex(script.data(), script.size()));

    DestinationVariant embedded;
    // A bare multisig script has no single destination, so it fails here and reaches the branch
    // below.
    if (DestinationFromScript(script, embedded)) {
        // The inner object is built like the main part of a getaddressinfo reply: flags first,
        // then what the provider knows, then address and script. It carries no ownership or
        // metadata fields, because this function sees a provider and not the wallet.
        UniValue inner = DestinationFlagsToJSON(embedded);
        inner.pushKVs(DescribeWalletDestination(embedded, provider));
        inner.pushKV("address", FormatDestination(embedded));
        inner.pushKV("scriptPubKey", EncodeHex(script.data(), script.size()));
        // Has to come before inner is moved away in the next step. Because each level raises the
        // key from the level below it, a key two wrappers deep still reaches the outermost object.
        if (inner.exists("pubkey")) obj.pushKV("pubkey", inner["pubkey"]);
        obj.pushKV("embedded", std::move(inner));
    } else if (type == ScriptTemplate::MULTISIG) {
        // The first solution holds the number of required signatures in a single byte.
        obj.pushKV("sigsrequired", static_cast<int>(solutions.front()[0]));
        UniValue pubkeys(UniValue::VARR);
        // The first and last solutions are counts, and the keys lie between them. A 2-of-3 script
        // gives five entries (2, key, key, key, 3), so the loop visits indexes 1, 2 and 3.
        for (size_t i = 1; i + 1 < solutions.size(); ++i) {
            const CPubKey key(solutions[i]);
            pubkeys.push_back(EncodeHex(key.begin(), key.size()));
        }
        obj.pushKV("pubkeys", pubkeys);
    }
}

// What the wallet's signing provider knows behind a destination; the keys of a stealth
// address need no provider.
UniValue DescribeWalletDestination(const DestinationVariant& dest, const SigningProvider* provider)
{
    // The object stays empty when nothing is known, so callers can merge it with pushKVs without
    // testing for that.
    UniValue obj(UniValue::VOBJ);
    std::visit(
        [&](const auto& d) {
            using T = std::decay_t<decltype(d)>;
            // This branch stands ahead of the provider test because a stealth address carries both
            // public keys itself. The branches after that test may use the provider without
            // checking it again.
            if constexpr (std::is_same_v<T, StealthAddress>) {
                obj.pushKV("scan_pubkey", d.GetScanPubKey().ToHex());
                obj.pushKV("spend_pubkey", d.GetSpendPubKey().ToHex());
            } else if (provider == nullptr) {
                // This return, like the one after a failed key lookup below, leaves only the
                // lambda; the function still returns obj as filled so far.
                return;
            } else if constexpr (std::is_same_v<T, PKHash>) {
                CPubKey pubkey;
                // A key hash does not reveal its key, so the public key can be shown only when the
                // provider holds it.
                if (!provider->LookupPubKey(KeyIdFromKeyHash(d), pubkey)) return;
                obj.pushKV("pubkey", EncodeHex(pubkey.begin(), pubkey.size()));
                obj.pushKV("iscompressed", pubkey.IsCompressed());
            } else if constexpr (std::is_same_v<T, WitnessV0KeyHash>) {
                CPubKey pubkey;
                // No compression flag is given here: keys behind version 0 witness programs are
                // expected to be compressed.
                if (provider->LookupPubKey(KeyIdFromWitnessKeyHash(d), pubkey)) {
                    obj.pushKV("pubkey", EncodeHex(pubkey.begin(), pubkey.size()));
                }
            } else if constexpr (std::is_same_v<T, ScriptHash>) {
                CScript script;
                if (provider->LookupScript(ScriptIdFromScriptHash(d), script)) DescribeSubScript(provider, script, obj);
            } else if constexpr (std::is_same_v<T, WitnessV0ScriptHash>) {
                CScript script;
                // A witness script hash is a SHA-256 digest while the provider finds scripts by a
                // 160-bit id, hence the conversion. Past that, both kinds of script hash are
                // described by the same function.
                if (provider->LookupScript(ScriptIdFromWitnessScriptHash(d), script)) {
                    DescribeSubScript(provider, script, obj);
                }
            }
        },
        dest);
    return obj;
}

UniValue ServeGetAddressInfo(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
    WalletLock lock(wallet->GetWalletMutex());
    const DestinationVariant dest = ParseDestination(request.params[0].get_str());
    // Validity is the sole demand on the address: one the wallet does not own is still described,
    // with "ismine" false and less detail.
    if (!IsValidDestination(dest)) throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid address");

    UniValue result(UniValue::VOBJ);
    result.pushKV("address", FormatDestination(dest));
    const ScriptOrStealthAddress receiver(dest);
    // A stealth address has no script, and AsScript may be called only after this test.
    if (!receiver.HoldsStealthAddress()) {
        const CScript& script = receiver.AsScript();
        result.pushKV("scriptPubKey", EncodeHex(script.data(), script.size()));
    }

    // Can be null when the wallet has nothing on this receiver. The solvable test below therefore
    // checks it first, and DescribeWalletDestination accepts a null pointer.
    const std::unique_ptr<SigningProvider> provider = wallet->MakeSolvingProvider(receiver);
    const OwnershipType ownership = wallet->ClassifyDestinationOwnership(dest);
    result.pushKV("ismine", HasOwnershipBits(ownership, OwnershipType::SPENDABLE));
    // Solvable is about knowing the scripts and public keys and is independent of ownership, so it
    // can be true while "ismine" is false.
    const bool solvable = provider && IsSolvable(*provider, receiver);
    result.pushKV("solvable", solvable);
    // The descriptor is dereferenced without a check, which relies on the solvable test: a
    // receiver that cannot be solved has none to deduce.
    if (solvable) result.pushKV("desc", DeduceDescriptor(receiver, *provider)->Render());
    result.pushKV("iswatchonly", HasOwnershipBits(ownership, OwnershipType::WATCH_ONLY));

    UniValue details = DestinationFlagsToJSON(dest);
    // The general flags of the address and the wallet's own knowledge are merged into one object
    // first, and its fields then join the top level of the reply instead of nesting.
    details.pushKVs(DescribeWalletDestination(dest, provider.get()));
    result.pushKVs(details);

    result.pushKV("ischange", wallet->IsChangeAddressOrScript(receiver));

    // Metadata needs both a manager that covers the receiver and a record for this destination. If
    // either is missing, the fields are left out rather than filled with zeros.
    if (const ScriptPubKeyMan* manager = wallet->FindScriptPubKeyManForReceiver(receiver)) {
        if (const std::unique_ptr<KeyMetadata> meta = manager->KeyMetadataFor(dest)) {
            result.pushKV("timestamp", meta->creation_time);
            // A key without a known origin still reports its timestamp, but no path, seed or
            // fingerprint.
            if (meta->has_origin) {
                // For a key with an MWEB index the stored path text is used as it is; for others
                // the text is rendered from the numeric path of the origin.
                result.pushKV("hdkeypath", meta->mweb_index ? meta->hdKeypath : KeyPathToString(meta->origin.path));
                result.pushKV("hdseedid", meta->seed_id.ToHex());
                // The fingerprint is four bytes, so eight hex digits.
                result.pushKV("hdmasterfingerprint", EncodeHex(meta->origin.fingerprint, 4));
            }
        }
    }

    // Stays an empty array without an address-book entry; an entry under the default label gives
    // an array with one empty string. The two cases are thus distinguishable.
    UniValue labels(UniValue::VARR);
    if (const AddressBookEntry* entry = wallet->LookupAddressBookEntry(dest)) labels.push_back(entry->m_label);
    result.pushKV("labels", labels);
    return result;
}

UniValue ServeListAddressGroupings(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
    // The wait comes before the lock, so the wallet mutex is not held while the wallet catches up
    // with the chain.
    wallet->WaitUntilSyncedToChainTip();
    WalletLock lock(wallet->GetWalletMutex());

    // Not const, because the lookup by index below inserts a zero for a destination without a
    // balance entry. That happens for addresses whose transactions are not trusted or not mature:
    // groups are formed from those as well.
    std::map<DestinationVariant, CAmount> balances = wallet->BalancesByAddress();
    UniValue result(UniValue::VARR);
    // GroupLinkedAddresses relies on the lock taken above, while BalancesByAddress also locks for
    // itself. Holding the mutex over both keeps groups and balances from the same state of the
    // wallet.
    for (const std::set<DestinationVariant>& group : wallet->GroupLinkedAddresses()) {
        UniValue entries(UniValue::VARR);
        for (const DestinationVariant& dest : group) {
            // An entry is a positional array: address, amount, and a label as third element only
            // if the address book knows the destination. Callers read it by position, so new
            // values may only go at the end.
            UniValue entry(UniValue::VARR);
            entry.push_back(FormatDestination(dest));
            entry.push_back(AmountToUniValue(balances[dest]));
            if (const AddressBookEntry* book = wallet->LookupAddressBookEntry(dest)) entry.push_back(book->m_label);
            entries.push_back(entry);
        }
        result.push_back(entries);
    }
    return result;
}

// ---- Received amounts

// What one destination received: the amount, the smallest depth among the transactions
// counted, their ids in the order counted, and whether a watch-only receipt was among them.
struct ReceivedTally {
    CAmount amount = 0;
    // Starts at the largest int so that the first receipt replaces it. A tally that still holds
    // this value has counted nothing, and ListReceivedTotals shows it as 0 confirmations.
    int min_depth = std::numeric_limits<int>::max();
    std::vector<uint256> txids;
    bool watch_only = false;

    // Called once per receipt: 5 at depth 7 and then 2 at depth 3 give an amount of 7 and a
    // min_depth of 3. A transaction with two outputs to the same destination adds both amounts and
    // lists its id twice.
    void Add(CAmount value, int depth, const uint256& txid, bool watch)
    {
        amount += value;
        min_depth = std::min(min_depth, depth);
        txids.push_back(txid);
        // Once set, the flag stays set, whatever later receipts are.
        watch_only = watch_only || watch;
    }
};

// Tallies what the wallet's destinations received in final, non-coinbase transactions of
// at least min_depth: transparent outputs, MWEB outputs under the stealth address of the
// wallet's coin, and peg-outs (counted with the transaction that made them, not again
// with the integrating transaction that pays them). The caller holds the wallet lock.
std::map<DestinationVariant, ReceivedTally> TallyReceived(const CWallet& wallet, int min_depth, OwnershipType filter,
                                                          const std::optional<DestinationVariant>& only)
{
    std::map<DestinationVariant, ReceivedTally> tally;
    // One memo serves the whole walk, since the same destination can turn up in many transactions.
    OwnershipMemo ownership_of(wallet);
    const auto count = [&](const DestinationVariant& dest, CAmount value, int depth, const uint256& txid) {
        // The comparison with the single wanted destination comes first, so a query for one
        // address asks for no ownership of others.
        if (only && dest != *only) return;
        const OwnershipType ownership = ownership_of.Of(dest);
        if (!HasOwnershipBits(ownership, filter)) return;
        // The map entry is created only after both tests pass. A destination in the result
        // therefore has at least one receipt, and callers may read a missing one as nothing
        // received.
        tally[dest].Add(value, depth, txid, HasOwnershipBits(ownership, OwnershipType::WATCH_ONLY));
    };

    for (const auto& [id, wtx] : wallet.mapWallet) {
        if (wtx.IsCoinBase()) continue;
        // Finality and depth are settled per transaction, before its outputs are looked at.
        if (!wtx.IsFinalInChain()) continue;
        const int depth = wtx.GetConfirmationDepth();
        // A conflicted transaction has a negative depth, so a minimum of 0 lets in unconfirmed
        // ones and still leaves conflicted ones out.
        if (depth < min_depth) continue;
        const uint256 txid = wtx.GetHash();

        const std::vector<CTxOutRef> outputs = wtx.ListOutputRefs();
        // Runs by index because IsPegoutCountedByItsMaker takes the output's position in this same
        // list.
        for (size_t i = 0; i < outputs.size(); ++i) {
            DestinationVariant dest;
            if (!wallet.DestinationOfOutput(outputs[i], dest)) continue;
            if (wallet.IsPegoutCountedByItsMaker(wtx, i)) continue;
            count(dest, wallet.GetOutputAmount(outputs[i]), depth, txid);
        }
        // Counterpart of the IsPegoutCountedByItsMaker test above. The two rules have to agree, or
        // a peg-out would be counted twice or not at all.
        if (!wtx.tx->m_mweb_tx || !wallet.CreditsPegOuts(*wtx.tx)) continue;
        for (const PegOutCoin& pegout : wtx.tx->m_mweb_tx->GetBody().CollectPegOutCoins()) {
            DestinationVariant dest;
            // A peg-out whose script has no destination is passed over, as outputs without one are
            // above.
            if (DestinationFromScript(pegout.GetScriptPubKey(), dest)) count(dest, pegout.GetAmount(), depth, txid);
        }
    }
    return tally;
}

int ReadMinDepth(const UniValue& value)
{
    // The default of 1 leaves unconfirmed receipts out unless the caller passes 0. The help texts
    // state the same default as plain text, so change both together.
    return value.isNull() ? 1 : value.get_int();
}

UniValue ServeGetReceivedByAddress(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
    wallet->WaitUntilSyncedToChainTip();
    WalletLock lock(wallet->GetWalletMutex());

    const DestinationVariant dest = ParseDestination(request.params[0].get_str());
    if (!IsValidDestination(dest)) throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid Tolvamere address");
    // Without this test a foreign address would be answered with 0, which could not be told from
    // an owned address that has received nothing.
    if (wallet->ClassifyDestinationOwnership(dest) == OwnershipType::NONE) {
        throw BuildJSONRPCError(RPC_WALLET_ERROR, "Address not found in wallet");
    }
    const int min_depth = ReadMinDepth(request.params[1]);
    // Passing the destination as the last argument restricts the tally to it, so the map has one
    // entry at most.
    const auto tally = TallyReceived(*wallet, min_depth, OwnershipType::WATCH_ONLY | OwnershipType::SPENDABLE, dest);
    const auto it = tally.find(dest);
    // No entry means no receipt deep enough, and the answer is 0.
    return AmountToUniValue(it == tally.end() ? 0 : it->second.amount);
}

UniValue ServeGetReceivedByLabel(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
    wallet->WaitUntilSyncedToChainTip();
    WalletLock lock(wallet->GetWalletMutex());

    const std::set<DestinationVariant> dests = wallet->ListDestinationsWithLabel(ReadLabelValue(request.params[0]));
    // Read even when the label has no destinations, so an argument of the wrong type is refused in
    // that case too.
    const int min_depth = ReadMinDepth(request.params[1]);
    CAmount total = 0;
    // An unknown label skips the walk over the wallet's transactions and is answered with 0, not
    // with an error.
    if (!dests.empty()) {
        const auto tally =
            TallyReceived(*wallet, min_depth, OwnershipType::WATCH_ONLY | OwnershipType::SPENDABLE, std::nullopt);
        for (const DestinationVariant& dest : dests) {
            const auto it = tally.find(dest);
            if (it != tally.end()) total += it->second.amount;
        }
    }
    return AmountToUniValue(total);
}

// The reply of listreceivedbyaddress (one object per address-book entry) or of
// listreceivedbylabel (one per label). The caller holds the wallet lock.
UniValue ListReceivedTotals(const CWallet& wallet, const UniValue& params, bool by_label)
{
    // Both list methods share these first three positions; their help definitions must keep the
    // same order.
    const int min_depth = ReadMinDepth(params[0]);
    const bool include_empty = params[1].isNull() ? false : params[1].get_bool();
    const OwnershipType filter = ReadWatchOnlyFilter(params[2], wallet);

    std::optional<DestinationVariant> address_filter;
    // The fourth argument has a meaning only in the reply by address; the reply by label does not
    // look at it.
    if (!by_label && params.size() > 3) {
        const std::string& text = params[3].get_str();
        if (!IsValidAddressText(text)) throw BuildJSONRPCError(RPC_WALLET_ERROR, "address_filter parameter was invalid");
        address_filter = ParseDestination(text);
    }

    // The tally holds receipts by destination, but the reply is driven by the address book below.
    // A receipt to a destination that has no entry there, or a change entry, does not show up.
    const std::map<DestinationVariant, ReceivedTally> tally = TallyReceived(wallet, min_depth, filter, address_filter);

    // Turns the starting value of ReceivedTally::min_depth into 0 for the reply, so an entry
    // without receipts does not show a depth of two billion.
    const auto depth_value = [](int depth) { return depth == std::numeric_limits<int>::max() ? 0 : depth; };
    UniValue result(UniValue::VARR);
    std::map<std::string, ReceivedTally> label_tally;
    auto begin = wallet.m_address_book.begin();
    auto end = wallet.m_address_book.end();
    // Narrows the loop to the one matching entry. If the address book lacks the address, begin and
    // end are equal and the reply is an empty array.
    if (address_filter) {
        begin = wallet.m_address_book.find(*address_filter);
        end = begin == wallet.m_address_book.end() ? begin : std::next(begin);
    }
    for (auto it = begin; it != end; ++it) {
        const auto& [dest, entry] = *it;
        if (entry.IsChange()) continue;
        const auto found = tally.find(dest);
        // With include_empty, an entry without receipts carries on with an empty tally. In the
        // reply by label this also brings in labels whose addresses have received nothing.
        if (found == tally.end() && !include_empty) continue;
        // Declared ahead of the reference that may bind to it, so that it lives as long as that
        // reference within this pass.
        const ReceivedTally empty;
        const ReceivedTally& received = found == tally.end() ? empty : found->second;

        if (by_label) {
            // The first entry under a label creates its tally. Two addresses with 3 at depth 2 and
            // 4 at depth 9 give the label an amount of 7 and 2 confirmations. Transaction ids are
            // not collected, since the reply by label has none.
            ReceivedTally& label = label_tally[entry.m_label];
            label.amount += received.amount;
            label.min_depth = std::min(label.min_depth, received.min_depth);
            // Any watch-only receipt under the label counts, not only the last entry's.
            label.watch_only = label.watch_only || received.watch_only;
            continue;
        }
        UniValue obj(UniValue::VOBJ);
        // The key is present only when true; a caller has to read its absence as false.
        if (received.watch_only) obj.pushKV("involvesWatchonly", true);
        obj.pushKV("address", FormatDestination(dest));
        obj.pushKV("amount", AmountToUniValue(received.amount));
        obj.pushKV("confirmations", depth_value(received.min_depth));
        obj.pushKV("label", entry.m_label);
        UniValue txids(UniValue::VARR);
        for (const uint256& txid : received.txids) txids.push_back(txid.ToHex());
        obj.pushKV("txids", txids);
        result.push_back(obj);
    }
    // In the reply by address nothing was put in label_tally, so this loop adds nothing. Otherwise
    // labels come out in the sorted order of the map.
    for (const auto& [label, received] : label_tally) {
        UniValue obj(UniValue::VOBJ);
        if (received.watch_only) obj.pushKV("involvesWatchonly", true);
        obj.pushKV("amount", AmountToUniValue(received.amount));
        obj.pushKV("confirmations", depth_value(received.min_depth));
        obj.pushKV("label", label);
        result.push_back(obj);
    }
    return result;
}

UniValue ServeListReceivedByAddress(const RPCHelpMan&, const JSONRPCRequest& request)
{
    // Waits, then locks, then builds the reply: ListReceivedTotals and TallyReceived read the
    // wallet on the strength of the lock taken here.
    const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
    wallet->WaitUntilSyncedToChainTip();
    WalletLock lock(wallet->GetWalletMutex());
    return ListReceivedTotals(*wallet, request.params, /*by_label=*/false);
}

UniValue ServeListReceivedByLabel(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
    wallet->WaitUntilSyncedToChainTip();
    WalletLock lock(wallet->GetWalletMutex());
    // The flag switches the grouping and drops the address filter; the rest of the work is the
    // same as for the reply by address.
    return ListReceivedTotals(*wallet, request.params, /*by_label=*/true);
}

// ---- Message signing

UniValue ServeSignMessage(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
    WalletLock lock(wallet->GetWalletMutex());
    // Signing needs the private key, so a locked wallet is reported before the arguments are
    // looked at, whatever they contain.
    RequireUnlockedWallet(*wallet);
    const std::string& address = request.params[0].get_str();
    const std::string& message = request.params[1].get_str();

    const DestinationVariant dest = ParseDestination(address);
    if (!IsValidDestination(dest)) throw BuildJSONRPCError(RPC_TYPE_ERROR, "Invalid address");
    // Only key-hash addresses are accepted, because a message signature is checked by recovering a
    // public key and comparing its hash. The pointer refers into dest, which must therefore
    // outlive it.
    const PKHash* pkhash = std::get_if<PKHash>(&dest);
    if (pkhash == nullptr) throw BuildJSONRPCError(RPC_TYPE_ERROR, "Address does not refer to key");

    std::string signature;
    const SigningResult result = wallet->SignTextMessage(message, *pkhash, signature);
    // A failure in the signing itself gets the address-or-key error code; any other failure falls
    // through to the general wallet error below.
    if (result == SigningResult::SIGNING_FAILED) {
        throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, SigningResultText(result));
    }
    if (result != SigningResult::OK) throw BuildJSONRPCError(RPC_WALLET_ERROR, SigningResultText(result));
    return signature;
}

} // namespace

// ---- New addresses

RPCHelpMan getnewaddress()
{
    // Ties the method's name, help and result description to its handler. The handler reads
    // arguments by position, so label is params[0] and address_type params[1]; reordering them
    // here without changing ServeGetNewAddress would swap their meaning.
    return RPCHelpMan{
        "getnewaddress",
        "\nReturns a new Tolvamere address for receiving payments.\nIf 'label' is specified, it is added to the "
        "address book \nso payments received with the address will be associated with 'label'.\n",
        {
            {"label", RPCArg::Type::STR, "\"\"",
             "The label name for the address to be linked to. It can also be set to the empty string \"\" to "
             "represent the default label. The label does not need to exist, it will be created if there is no label "
             "by the given name."},
            {"address_type", RPCArg::Type::STR, "set by -addresstype",
             "The address type to use. Options are \"legacy\", \"p2sh-segwit\", and \"bech32\", and \"mweb\"."},
        },
        RPCResult{RPCResult::Type::STR, "address", "The new tolvamere address"},
        FormatCliHelpExample("getnewaddress", "") + FormatRpcHelpExample("getnewaddress", ""),
        ServeGetNewAddress};
}

RPCHelpMan getrawchangeaddress()
{
    // The default given for address_type is display text. The actual fallback is worked out in
    // ServeGetRawChangeAddress and goes on to the wallet's default type when no change type is
    // set.
    return RPCHelpMan{
        "getrawchangeaddress",
        "\nReturns a new Tolvamere address, for receiving change.\nThis is for use with raw transactions, NOT normal "
        "use.\n",
        {
            {"address_type", RPCArg::Type::STR, "set by -changetype",
             "The address type to use. Options are \"legacy\", \"p2sh-segwit\", and \"bech32\"."},
        },
        RPCResult{RPCResult::Type::STR, "address", "The address"},
        FormatCliHelpExample("getrawchangeaddress", "") + FormatRpcHelpExample("getrawchangeaddress", ""),
        ServeGetRawChangeAddress};
}

RPCHelpMan addmultisigaddress()
{
    // Builds a quoted JSON array with its inner quotes escaped, so that a shell passes the whole
    // list of two addresses on as one argument.
    const std::string keys = "\"[\\\"" + HELP_EXAMPLE_ADDRESSES[0] + "\\\",\\\"" + HELP_EXAMPLE_ADDRESSES[1] + "\\\"]\"";
    return RPCHelpMan{
        "addmultisigaddress",
        "\nAdd an nrequired-to-sign multisignature address to the wallet. Requires a new wallet backup.\n"
        "Each key is a Tolvamere address or hex-encoded public key.\n"
        "This functionality is only intended for use with non-watchonly addresses.\n"
        "See `importaddress` for watchonly p2sh address support.\n"
        "If 'label' is specified, assign address to that label.\n",
        {
            {"nrequired", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED,
             "The number of required signatures out of the n keys or addresses."},
            {"keys", RPCArg::Type::ARR, RPCArg::Presence::REQUIRED, "The tolvamere addresses or hex-encoded public keys",
             {
                 {"key", RPCArg::Type::STR, RPCArg::Presence::OMITTED, "tolvamere address or hex-encoded public key"},
             }},
            {"label", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, "A label to assign the addresses to."},
            {"address_type", RPCArg::Type::STR, "set by -addresstype",
             "The address type to use. Options are \"legacy\", \"p2sh-segwit\", and \"bech32\"."},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "address", "The value of the new multisig address"},
                      {RPCResult::Type::STR_HEX, "redeemScript", "The string value of the hex-encoded redemption script"},
                      {RPCResult::Type::STR, "descriptor", "The descriptor for this multisig"},
                  }},
        "\nAdd a multisig address from 2 addresses\n" + FormatCliHelpExample("addmultisigaddress", "2 " + keys) +
            "\nAs a JSON-RPC call\n" + FormatRpcHelpExample("addmultisigaddress", "2, " + keys),
        ServeAddMultisigAddress};
}

// ---- Labels

RPCHelpMan setlabel()
{
    // Both arguments are required, so the handler reads them without null tests. Naming the
    // default label takes an explicit empty string.
    return RPCHelpMan{
        "setlabel",
        "\nSets the label associated with the given address.\n",
        {
            {"address", RPCArg::Type::STR, RPCArg::Presence::REQUIRED,
             "The tolvamere address to be associated with a label."},
            {"label", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The label to assign to the address."},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        FormatCliHelpExample("setlabel", QuotedExampleAddress() + " \"tabby\"") +
            FormatRpcHelpExample("setlabel", QuotedExampleAddress() + ", \"tabby\""),
        ServeSetLabel};
}

RPCHelpMan getaddressesbylabel()
{
    // The reply is an object keyed by address and not an array, which is why the handler has to
    // make sure that an address appears once.
    return RPCHelpMan{
        "getaddressesbylabel",
        "\nReturns the list of addresses assigned the specified label.\n",
        {
            {"label", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The label."},
        },
        RPCResult{RPCResult::Type::OBJ_ANY_KEYS, "", "json object with addresses as keys",
                  {
                      {RPCResult::Type::OBJ, "address", "json object with information about address",
                       {
                           {RPCResult::Type::STR, "purpose",
                            "Purpose of address (\"send\" for sending address, \"receive\" for receiving address)"},
                       }},
                  }},
        FormatCliHelpExample("getaddressesbylabel", "\"tabby\"") + FormatRpcHelpExample("getaddressesbylabel", "\"tabby\""),
        ServeGetAddressesByLabel};
}

RPCHelpMan listlabels()
{
    // Leaving the argument out and passing an empty string have the same effect, as the handler
    // turns a null into the empty string.
    return RPCHelpMan{
        "listlabels",
        "\nReturns the list of all labels, or labels that are assigned to addresses with a specific purpose.\n",
        {
            {"purpose", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL,
             "Address purpose to list labels for ('send','receive'). An empty string is the same as not providing "
             "this argument."},
        },
        RPCResult{RPCResult::Type::ARR, "", "",
                  {
                      {RPCResult::Type::STR, "label", "Label name"},
                  }},
        "\nList all labels\n" + FormatCliHelpExample("listlabels", "") + "\nList labels that have receiving addresses\n" +
            FormatCliHelpExample("listlabels", "receive") + "\nList labels that have sending addresses\n" +
            FormatCliHelpExample("listlabels", "send") + "\nAs a JSON-RPC call\n" +
            FormatRpcHelpExample("listlabels", "receive"),
        ServeListLabels};
}

// ---- Address information and groupings

RPCHelpMan getaddressinfo()
{
    // The fields marked optional depend on what the wallet knows: a descriptor needs a solvable
    // address, the script fields a known script, and the key path fields a key with an origin. The
    // same handler answers for addresses outside the wallet.
    return RPCHelpMan{
        "getaddressinfo",
        "\nReturn information about the given tolvamere address.\nSome of the information will only be present if the "
        "address is in the active wallet.\n",
        {
            {"address", RPCArg::Type::STR, RPCArg::Presence::REQUIRED,
             "The tolvamere address for which to get information."},
        },
        RPCResult{
            RPCResult::Type::OBJ, "", "",
            {
                {RPCResult::Type::STR, "address", "The tolvamere address validated."},
                {RPCResult::Type::STR_HEX, "scriptPubKey", "The hex-encoded scriptPubKey generated by the address."},
                {RPCResult::Type::BOOL, "ismine", "If the address is yours."},
                {RPCResult::Type::BOOL, "iswatchonly", "If the address is watchonly."},
                {RPCResult::Type::BOOL, "solvable",
                 "If we know how to spend coins sent to this address, ignoring the possible lack of private keys."},
                {RPCResult::Type::STR, "desc", /*optional=*/true,
                 "A descriptor for spending coins sent to this address (only when solvable)."},
                {RPCResult::Type::BOOL, "isscript", "If the key is a script."},
                {RPCResult::Type::BOOL, "ischange", "If the address was used for change output."},
                {RPCResult::Type::BOOL, "iswitness", "If the address is a witness address."},
                {RPCResult::Type::NUM, "witness_version", /*optional=*/true, "The version number of the witness program."},
                {RPCResult::Type::STR_HEX, "witness_program", /*optional=*/true, "The hex value of the witness program."},
                {RPCResult::Type::STR, "script", /*optional=*/true,
                 "The output script type. Only if isscript is true and the redeemscript is known. Possible\ntypes: "
                 "nonstandard, pubkey, pubkeyhash, scripthash, multisig, nulldata, witness_v0_keyhash,\n"
                 "witness_v0_scripthash, witness_unknown."},
                {RPCResult::Type::STR_HEX, "hex", /*optional=*/true, "The redeemscript for the p2sh address."},
                {RPCResult::Type::ARR, "pubkeys", /*optional=*/true,
                 "Array of pubkeys associated with the known redeemscript (only if script is multisig).",
                 {
                     {RPCResult::Type::STR, "pubkey", ""},
                 }},
                {RPCResult::Type::NUM, "sigsrequired", /*optional=*/true,
                 "The number of signatures required to spend multisig output (only if script is multisig)."},
                {RPCResult::Type::STR_HEX, "pubkey", /*optional=*/true,
                 "The hex value of the raw public key for single-key addresses (possibly embedded in P2SH or P2WSH)."},
                {RPCResult::Type::OBJ, "embedded", /*optional=*/true,
                 "Information about the address embedded in P2SH or P2WSH, if relevant and known.",
                 {
                     {RPCResult::Type::ELISION, "",
                      "Includes all getaddressinfo output fields for the embedded address, excluding metadata "
                      "(timestamp, hdkeypath, hdseedid)\nand relation to the wallet (ismine, iswatchonly)."},
                 }},
                {RPCResult::Type::BOOL, "iscompressed", /*optional=*/true, "If the pubkey is compressed."},
                {RPCResult::Type::NUM_TIME, "timestamp", /*optional=*/true,
                 "The creation time of the key, if available, expressed in " + EPOCH_TIME_TEXT + "."},
                {RPCResult::Type::STR, "hdkeypath", /*optional=*/true, "The HD keypath, if the key is HD and available."},
                {RPCResult::Type::STR_HEX, "hdseedid", /*optional=*/true, "The Hash160 of the HD seed."},
                {RPCResult::Type::STR_HEX, "hdmasterfingerprint", /*optional=*/true, "The fingerprint of the master key."},
                {RPCResult::Type::ARR, "labels",
                 "Array of labels associated with the address. Currently limited to one label but returned\nas an "
                 "array to keep the API stable if multiple labels are enabled in the future.",
                 {
                     {RPCResult::Type::STR, "label name", "Label name (defaults to \"\")."},
                 }},
            }},
        FormatCliHelpExample("getaddressinfo", QuotedExampleAddress()) +
            FormatRpcHelpExample("getaddressinfo", QuotedExampleAddress()),
        ServeGetAddressInfo};
}

RPCHelpMan listaddressgroupings()
{
    // Three nested arrays: the groups, the addresses in a group, and the positional values of one
    // address, the last of which is optional. The method takes no arguments, so the handler
    // ignores the request's parameters.
    return RPCHelpMan{
        "listaddressgroupings",
        "\nLists groups of addresses which have had their common ownership\nmade public by common use as inputs or as "
        "the resulting change\nin past transactions\n",
        {},
        RPCResult{RPCResult::Type::ARR, "", "",
                  {
                      {RPCResult::Type::ARR, "", "",
                       {
                           {RPCResult::Type::ARR_FIXED, "", "",
                            {
                                {RPCResult::Type::STR, "address", "The tolvamere address"},
                                {RPCResult::Type::STR_AMOUNT, "amount", "The amount in " + CURRENCY_TICKER},
                                {RPCResult::Type::STR, "label", /*optional=*/true, "The label"},
                            }},
                       }},
                  }},
        FormatCliHelpExample("listaddressgroupings", "") + FormatRpcHelpExample("listaddressgroupings", ""),
        ServeListAddressGroupings};
}

// ---- Received amounts

RPCHelpMan getreceivedbyaddress()
{
    // Kept in a variable because the examples append the minconf argument to it, after a space for
    // the command line and after a comma for JSON-RPC.
    const std::string address = QuotedExampleAddress();
    return RPCHelpMan{
        "getreceivedbyaddress",
        "\nReturns the total amount received by the given address in transactions with at least minconf "
        "confirmations.\n",
        {
            {"address", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The tolvamere address for transactions."},
            {"minconf", RPCArg::Type::NUM, "1", MINCONF_HELP},
        },
        RPCResult{RPCResult::Type::STR_AMOUNT, "amount",
                  "The total amount in " + CURRENCY_TICKER + " received at this address."},
        "\nThe amount from transactions with at least 1 confirmation\n" +
            FormatCliHelpExample("getreceivedbyaddress", address) +
            "\nThe amount including unconfirmed transactions, zero confirmations\n" +
            FormatCliHelpExample("getreceivedbyaddress", address + " 0") + "\nThe amount with at least 6 confirmations\n" +
            FormatCliHelpExample("getreceivedbyaddress", address + " 6") + "\nAs a JSON-RPC call\n" +
            FormatRpcHelpExample("getreceivedbyaddress", address + ", 6"),
        ServeGetReceivedByAddress};
}

RPCHelpMan getreceivedbylabel()
{
    // Several addresses can share the label; the handler adds up their amounts. The empty label is
    // allowed and stands for the default one.
    return RPCHelpMan{
        "getreceivedbylabel",
        "\nReturns the total amount received by addresses with <label> in transactions with at least [minconf] "
        "confirmations.\n",
        {
            {"label", RPCArg::Type::STR, RPCArg::Presence::REQUIRED,
             "The selected label, may be the default label using \"\"."},
            {"minconf", RPCArg::Type::NUM, "1", MINCONF_HELP},
        },
        RPCResult{RPCResult::Type::STR_AMOUNT, "amount",
                  "The total amount in " + CURRENCY_TICKER + " received for this label."},
        "\nAmount received by the default label with at least 1 confirmation\n" +
            FormatCliHelpExample("getreceivedbylabel", "\"\"") +
            "\nAmount received at the tabby label including unconfirmed amounts with zero confirmations\n" +
            FormatCliHelpExample("getreceivedbylabel", "\"tabby\" 0") + "\nThe amount with at least 6 confirmations\n" +
            FormatCliHelpExample("getreceivedbylabel", "\"tabby\" 6") + "\nAs a JSON-RPC call\n" +
            FormatRpcHelpExample("getreceivedbylabel", "\"tabby\", 6"),
        ServeGetReceivedByLabel};
}

RPCHelpMan listreceivedbyaddress()
{
    // The fourth argument exists here but not in listreceivedbylabel, and the shared
    // ListReceivedTotals reads it only for this method. The first three must stay in the same
    // positions in both.
    return RPCHelpMan{
        "listreceivedbyaddress",
        "\nList balances by receiving address.\n",
        {
            {"minconf", RPCArg::Type::NUM, "1", "The minimum number of confirmations before payments are included."},
            {"include_empty", RPCArg::Type::BOOL, "false",
             "Whether to include addresses that haven't received any payments."},
            {"include_watchonly", RPCArg::Type::BOOL, WATCHONLY_DEFAULT,
             "Whether to include watch-only addresses (see 'importaddress')"},
            {"address_filter", RPCArg::Type::STR, RPCArg::Presence::OMITTED,
             "If present, only return information on this address."},
        },
        RPCResult{RPCResult::Type::ARR, "", "",
                  {
                      {RPCResult::Type::OBJ, "", "",
                       {
                           {RPCResult::Type::BOOL, "involvesWatchonly", INVOLVES_WATCHONLY_HELP},
                           {RPCResult::Type::STR, "address", "The receiving address"},
                           {RPCResult::Type::STR_AMOUNT, "amount",
                            "The total amount in " + CURRENCY_TICKER + " received by the address"},
                           {RPCResult::Type::NUM, "confirmations", CONFIRMATIONS_HELP},
                           {RPCResult::Type::STR, "label", LABEL_RESULT_HELP},
                           {RPCResult::Type::ARR, "txids", "",
                            {
                                {RPCResult::Type::STR_HEX, "txid", "The ids of transactions received with the address"},
                            }},
                       }},
                  }},
        FormatCliHelpExample("listreceivedbyaddress", "") + FormatCliHelpExample("listreceivedbyaddress", "6 true") +
            FormatRpcHelpExample("listreceivedbyaddress", "6, true, true") +
            FormatRpcHelpExample("listreceivedbyaddress", "6, true, true, " + QuotedExampleAddress()),
        ServeListReceivedByAddress};
}

RPCHelpMan listreceivedbylabel()
{
    // Differs from the reply by address in that amounts are summed per label, so it names neither
    // addresses nor transaction ids. The confirmations are those of the most recent receipt under
    // the label.
    return RPCHelpMan{
        "listreceivedbylabel",
        "\nList received transactions by label.\n",
        {
            {"minconf", RPCArg::Type::NUM, "1", "The minimum number of confirmations before payments are included."},
            {"include_empty", RPCArg::Type::BOOL, "false", "Whether to include labels that haven't received any payments."},
            {"include_watchonly", RPCArg::Type::BOOL, WATCHONLY_DEFAULT,
             "Whether to include watch-only addresses (see 'importaddress')"},
        },
        RPCResult{RPCResult::Type::ARR, "", "",
                  {
                      {RPCResult::Type::OBJ, "", "",
                       {
                           {RPCResult::Type::BOOL, "involvesWatchonly", INVOLVES_WATCHONLY_HELP},
                           {RPCResult::Type::STR_AMOUNT, "amount", "The total amount received by addresses with this label"},
                           {RPCResult::Type::NUM, "confirmations", CONFIRMATIONS_HELP},
                           {RPCResult::Type::STR, "label", LABEL_RESULT_HELP},
                       }},
                  }},
        FormatCliHelpExample("listreceivedbylabel", "") + FormatCliHelpExample("listreceivedbylabel", "6 true") +
            FormatRpcHelpExample("listreceivedbylabel", "6, true, true"),
        ServeListReceivedByLabel};
}

// ---- Message signing

RPCHelpMan signmessage()
{
    // The examples place the address differently for signing and verifying: signmessage takes
    // address and message, while verifymessage has the signature between the two.
    const std::string address = QuotedExampleAddress();
    return RPCHelpMan{
        "signmessage",
        "\nSign a message with the private key of an address" + PASSPHRASE_HELP_NOTE,
        {
            {"address", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The tolvamere address to use for the private key."},
            {"message", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The message to create a signature of."},
        },
        RPCResult{RPCResult::Type::STR, "signature", "The signature of the message encoded in base 64"},
        "\nUnlock the wallet for 30 seconds\n" + FormatCliHelpExample("walletpassphrase", "\"sunnyorchard\" 30") +
            "\nCreate the signature\n" + FormatCliHelpExample("signmessage", address + " \"my message\"") +
            "\nVerify the signature\n" +
            FormatCliHelpExample("verifymessage", address + " \"signature\" \"my message\"") + "\nAs a JSON-RPC call\n" +
            FormatRpcHelpExample("signmessage", address + ", \"my message\""),
        ServeSignMessage};
}
