/*
 * Pairs an amount with the script that receives it, and gives the pair a byte form and a readable
 * text. Kernel keeps a list of these coins and serializes each one through the templates here, so
 * a change to this layout also changes the kernel bytes and the kernel id.
 */
#pragma once

#include <mw/common/Format.h>
#include <mw/common/Serialization.h>
#include <mw/traits/Printable.h>
#include <mw/traits/Serializable.h>

#include <script/script.h>
#include <serialize.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// An amount sent out of MWEB to a canonical output script.
class PegOutCoin : public Traits::ISerializable, public Traits::IPrintable
{
public:
    PegOutCoin() = default;
    PegOutCoin(int64_t amount, CScript script) : m_amount(amount), m_scriptPubKey(std::move(script))
    {
        // Only the amount is checked. An empty script is accepted here, while Kernel::ReadFrom
        // refuses a coin that has one.
        if (amount < 0) throw std::invalid_argument("PegOutCoin amount must not be negative");
    }
    ~PegOutCoin() override = default;
    PegOutCoin(const PegOutCoin&) = default;
    PegOutCoin(PegOutCoin&&) noexcept = default;
    PegOutCoin& operator=(const PegOutCoin&) = default;
    PegOutCoin& operator=(PegOutCoin&&) noexcept = default;

    int64_t GetAmount() const noexcept { return m_amount; }
    const CScript& GetScriptPubKey() const noexcept { return m_scriptPubKey; }

    bool operator==(const PegOutCoin& rhs) const noexcept
    {
        return m_amount == rhs.m_amount && m_scriptPubKey == rhs.m_scriptPubKey;
    }

    std::vector<uint8_t> WriteTo() const override { return mw::SerializeToBytes(*this); }
    std::string Describe() const override
    {
        // The script is shown as hex of its raw bytes, not as decoded opcodes.
        return ComposeMessage("PegOutCoin(scriptPubKey:{}, amount:{})",
                              mw::ToHex(m_scriptPubKey.data(), m_scriptPubKey.size()), m_amount);
    }

    // Amount as a VarInt, then the script with its compact-size length.
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        PutVarInt(s, m_amount);
        WriteScript(s, m_scriptPubKey);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        m_amount = ReadVarInt<int64_t>(s);
        // The script follows the amount, as in Serialize.
        ReadScript(s, m_scriptPubKey);
    }

private:
    int64_t m_amount{0};
    CScript m_scriptPubKey;
};
