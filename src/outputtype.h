#pragma once

#include <pubkey.h>
#include <script/script.h>
#include <script/standard.h>

#include <mw/models/crypto/SecretKey.h>

#include <string>
#include <vector>

enum class OutputType {
    LEGACY = 0,
    P2SH_SEGWIT = 1,
    BECH32 = 2,
    MWEB = 3,
};

bool OutputTypeFromName(const std::string& name, OutputType& type);
const std::string& OutputTypeName(OutputType type);

// The destination of a key for an output type; "mweb" needs the scan secret and a
// compressed key (an uncompressed key gives no destination).
DestinationVariant DestinationForKey(const CPubKey& key, OutputType type, const secret_key_t<32>& scan_secret);
// Every destination of a key: key hash, P2SH-wrapped and native witness key hash, and the
// stealth address when a scan secret is given.
std::vector<DestinationVariant> AllDestinationsForKey(const CPubKey& key, const secret_key_t<32>& scan_secret);

class FillableSigningProvider;

// Adds the script to the provider and gives its destination for the output type. A
// script the provider cannot solve as a witness script (one with an uncompressed key)
// stays a plain script hash. There is no "mweb" form of a script.
DestinationVariant RegisterScriptDestination(FillableSigningProvider& provider, const CScript& script, OutputType type);
