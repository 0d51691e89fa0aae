/*
 * Pairs a pegged-in amount with a kernel id and gives the pair a byte form and a readable text.
 * Both fields are set together, by the constructor or by Unserialize, and have no setters.
 */
#pragma once

#include <mw/common/Format.h>
#include <mw/common/Serialization.h>
#include <mw/models/crypto/BigInteger.h>
#include <mw/traits/Printable.h>
#include <mw/traits/Serializable.h>

#include <serialize.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// A peg-in amount with the id of the kernel that carries it.
class PegInCoin : public Traits::ISerializable, public Traits::IPrintable
{
public:
    PegInCoin() = default;
    PegInCoin(int64_t amount, mw::Hash kernel_id) : m_amount(amount), m_kernelID(std::move(kernel_id))
    {
        // Zero is accepted; only amounts below it are refused.
        if (amount < 0) throw std::invalid_argument("PegInCoin amount must not be negative");
    }
    ~PegInCoin() override = default;
    PegInCoin(const PegInCoin&) = default;
    PegInCoin(PegInCoin&&) noexcept = default;
    PegInCoin& operator=(const PegInCoin&) = default;
    PegInCoin& operator=(PegInCoin&&) noexcept = default;

    int64_t GetAmount() const noexcept { return m_amount; }
    const mw::Hash& GetKernelID() const noexcept { return m_kernelID; }

    bool operator==(const PegInCoin& rhs) const noexcept
    {
        // Both parts must match: equal amounts carried by kernels with different ids are different
        // coins.
        return m_amount == rhs.m_amount && m_kernelID == rhs.m_kernelID;
    }

    std::vector<uint8_t> WriteTo() const override { return mw::SerializeToBytes(*this); }
    std::string Describe() const override
    {
        return ComposeMessage("PegInCoin(kernel_id: {}, amount: {})", m_kernelID, m_amount);
    }

    // Amount as a VarInt, then the 32 bytes of the kernel id.
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        // The amount has a variable length, so the id has no fixed offset and Unserialize must
        // read the two in this same order.
        PutVarInt(s, m_amount);
        m_kernelID.Serialize(s);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        m_amount = ReadVarInt<int64_t>(s);
        m_kernelID.Unserialize(s);
    }

private:
    int64_t m_amount{0};
    mw::Hash m_kernelID;
};
