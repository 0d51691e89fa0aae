/*
 * Declares conversions between keys or payment destinations and their text forms, and a value type
 * that holds an output's target as either a script or a stealth address. Functions ending in For
 * take the chain parameters from the caller; their counterparts take only the value or text.
 * ScriptOrStealthAddress keeps its variant public, and HoldsStealthAddress tells which of the two
 * accessors fits the held value.
 */
#pragma once

#include <key.h>
#include <pubkey.h>
#include <script/script.h>
#include <script/standard.h>

#include <string>
#include <variant>

class ChainParams;

// Private keys in wallet-import format and extended keys as Base58Check text, under the
// selected network's prefixes.
std::string KeyToWif(const CKey& key);
CKey KeyFromWif(const std::string& text);
std::string ExtendedKeyToText(const CExtendedKey& key);
std::string ExtendedPubKeyToText(const CExtendedPubKey& key);
CExtendedKey TextToExtendedKey(const std::string& text);
CExtendedPubKey TextToExtendedPubKey(const std::string& text);

// Address texts of every destination kind, stealth addresses included.
std::string FormatDestination(const DestinationVariant& dest);
std::string FormatDestinationFor(const DestinationVariant& dest, const ChainParams& params);
DestinationVariant ParseDestination(const std::string& text);
DestinationVariant ParseDestinationFor(const std::string& text, const ChainParams& params);
bool IsValidAddressText(const std::string& text);
bool IsValidAddressTextFor(const std::string& text, const ChainParams& params);

// An output's destination: a script, or an MWEB stealth address.
class ScriptOrStealthAddress
{
public:
    std::variant<CScript, StealthAddress> m_script;

    // A default object holds an empty script, so HoldsStealthAddress is false for it.
    ScriptOrStealthAddress() : m_script(CScript()) {}
    // This and the next two constructors are not explicit, so a script, a stealth address or a
    // destination converts silently wherever this type is expected.
    ScriptOrStealthAddress(const CScript& script) : m_script(script) {}
    ScriptOrStealthAddress(const StealthAddress& address) : m_script(address) {}
    ScriptOrStealthAddress(const DestinationVariant& dest);

    bool HoldsStealthAddress() const { return std::holds_alternative<StealthAddress>(m_script); }
    const CScript& AsScript() const;
    const StealthAddress& AsStealthAddress() const;
    bool ToDestination(DestinationVariant& dest) const;
    std::string ToText() const;

    friend bool operator==(const ScriptOrStealthAddress& a, const ScriptOrStealthAddress& b) { return a.m_script == b.m_script; }
    // Variants order by alternative before value, so in a sorted container scripts come ahead of
    // stealth addresses.
    friend bool operator<(const ScriptOrStealthAddress& a, const ScriptOrStealthAddress& b) { return a.m_script < b.m_script; }
};
