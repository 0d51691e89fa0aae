// RPC helpers that turn parameter texts into keys, scripts and destinations, or
// describe a destination as JSON. Refusals throw the error object of BuildJSONRPCError.
#ifndef TVR_RPC_KEYS_H
#define TVR_RPC_KEYS_H

#include <key_io.h>
#include <outputtype.h>
#include <pubkey.h>
#include <script/script.h>
#include <script/signingprovider.h>
#include <script/standard.h>

#include <univalue.h>

#include <cstdint>
#include <string>
#include <vector>

// A fully valid public key from its hex text.
CPubKey PubKeyFromHex(const std::string& hex);
// The full public key that the provider holds for an address of a key.
CPubKey PubKeyFromWalletAddress(const SigningProvider& provider, const std::string& address);
// Makes the bare multisig redeem script (kept in script_out once it is made), adds it
// to the keystore and returns the destination that pays to it; any uncompressed key
// makes it a legacy script hash.
DestinationVariant BuildMultisigDestination(int required, const std::vector<CPubKey>& pubkeys, OutputType type,
                                            FillableSigningProvider& keystore, CScript& script_out);
// "isscript", "iswitness" (with the witness version and program) and "ismweb".
UniValue DestinationFlagsToJSON(const DestinationVariant& dest);
// The scripts of a descriptor scan object: a descriptor text, or {"desc", "range"}.
std::vector<ScriptOrStealthAddress> ScriptsFromScanObject(const UniValue& scan_object, FlatSigningProvider& provider);
// The names of the service flags set in the mask.
UniValue ServiceFlagsToJSON(uint64_t flags);

#endif // TVR_RPC_KEYS_H
