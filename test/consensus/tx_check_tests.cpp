/*
 * Checks CheckTransactionBasics through the reject reason it reports. Simple supplies an accepted
 * transaction, the tests change it so that a chosen rule fails, and Reason turns the outcome into
 * a string to compare. Inputs that break two rules at once pin down which rule is reported first.
 */
#include <consensus/tx_check.h>
#include <streams.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <string>

namespace {

CTxIn Spend(int i)
{
    uint256 h;
    // Adding 1 keeps the hash nonzero for i = 0, so the outpoint is not null and the input does
    // not look like a coinbase input.
    h.data()[0] = uint8_t(i + 1);
    return CTxIn(COutPoint(h, 0));
}

// Besides returning the reason, holds every failure to one form: the return value agrees with the
// state, the result code is 1 and the debug message is empty.
std::string Reason(const CMutableTransaction& mtx)
{
    TxCheckState state;
    const bool ok = CheckTransactionBasics(CTransaction(mtx), state);
    EXPECT_EQ(ok, state.IsValid());
    if (ok) return "ok";
    EXPECT_TRUE(state.IsInvalid());
    EXPECT_EQ(state.GetResult(), 1);
    EXPECT_EQ(state.GetDebugMessage(), "");
    return state.GetRejectReason();
}

CMutableTransaction Simple()
{
    CMutableTransaction tx;
    tx.vin.push_back(Spend(0));
    tx.vout.emplace_back(1000, CScript());
    return tx;
}

TEST(TxCheckTest, RulesInOrder)
{
    EXPECT_EQ(Reason(Simple()), "ok");

    CMutableTransaction no_in = Simple();
    no_in.vin.clear();
    EXPECT_EQ(Reason(no_in), "bad-txns-vin-empty");
    CMutableTransaction no_out = Simple();
    no_out.vout.clear();
    EXPECT_EQ(Reason(no_out), "bad-txns-vout-empty");

    // Each value is checked before the total: INT64_MAX is reported as a too large output, while
    // MAX_MONEY and 1 are both in range and fail only as a sum.
    const struct {
        std::vector<CAmount> values;
        const char* reason;
    } value_cases[] = {
        {{MAX_MONEY, 0}, "ok"},
        {{MAX_MONEY, 1}, "bad-txns-txouttotal-toolarge"},
        {{-1}, "bad-txns-vout-negative"},
        {{MAX_MONEY + 1}, "bad-txns-vout-toolarge"},
        {{INT64_MAX}, "bad-txns-vout-toolarge"},
        {{INT64_MIN}, "bad-txns-vout-negative"},
        {{MAX_MONEY, MAX_MONEY}, "bad-txns-txouttotal-toolarge"},
    };
    for (const auto& c : value_cases) {
        CMutableTransaction tx = Simple();
        tx.vout.clear();
        for (CAmount v : c.values) tx.vout.emplace_back(v, CScript());
        EXPECT_EQ(Reason(tx), c.reason);
    }

    CMutableTransaction dup = Simple();
    dup.vin.push_back(Spend(0));
    dup.vin.back().scriptSig.push_back(0x51); // different script, same outpoint
    EXPECT_EQ(Reason(dup), "bad-txns-inputs-duplicate");

    // The duplicate check runs before the coinbase checks.
    CMutableTransaction dup_null = Simple();
    // Two null outpoints are equal, so the reason is the duplicate and not the null prevout.
    dup_null.vin = {CTxIn(), CTxIn()};
    EXPECT_EQ(Reason(dup_null), "bad-txns-inputs-duplicate");

    CMutableTransaction second_null = Simple();
    // With two inputs the transaction is not a coinbase, so a null outpoint is refused.
    second_null.vin.push_back(CTxIn());
    EXPECT_EQ(Reason(second_null), "bad-txns-prevout-null");
}

TEST(TxCheckTest, CoinbaseScriptLength)
{
    for (const auto& [len, reason] : std::vector<std::pair<size_t, std::string>>{
             {0, "bad-cb-length"}, {1, "bad-cb-length"}, {2, "ok"}, {100, "ok"}, {101, "bad-cb-length"}}) {
        CMutableTransaction cb = Simple();
        // A single input with a null outpoint makes this a coinbase, whose script must have 2 to
        // 100 bytes.
        cb.vin = {CTxIn()};
        for (size_t i = 0; i < len; ++i) cb.vin[0].scriptSig.push_back(0x01);
        EXPECT_EQ(Reason(cb), reason) << len;
    }
}

TEST(TxCheckTest, SizeLimitCountsTheBareForm)
{
    // version 4 + input count 1 + input (36 + 1 + 4) + output count 1 + value 8 + script
    // length 5 + lock time 4 = 64 bytes around the script.
    const size_t fixed = 4 + 1 + 41 + 1 + 8 + 5 + 4;
    for (const auto& [extra, reason] : std::vector<std::pair<size_t, std::string>>{{0, "ok"}, {1, "bad-txns-oversize"}}) {
        CMutableTransaction tx = Simple();
        // The script gets 999936 bytes for extra = 0, which makes exactly 1000000 in total; one
        // byte more is refused.
        tx.vout[0].scriptPubKey.set_size(uint32_t(1000000 - fixed + extra));
        ASSERT_EQ(GetSerializeSize(CTransaction(tx), WIRE_PROTOCOL_VERSION | STREAM_NO_WITNESS | STREAM_NO_MWEB),
                  1000000 + extra);
        // Witness data does not count.
        tx.vin[0].scriptWitness.stack = {std::vector<unsigned char>(500000, 1)};
        EXPECT_EQ(Reason(tx), reason);
    }
}

TEST(TxCheckTest, MwebOnlyTransactionsSkipTheEmptinessRule)
{
    const std::string k1 = "01" "8668" "08" + std::string(64, '1') + std::string(128, '2');
    // The text is 64 bytes of 0xaa, two zero counts and a count of one followed by the kernel k1,
    // so vin and vout stay empty while the MWEB part is present.
    CDataStream s(HexToBytes(std::string(128, 'a') + "00" "00" "01" + k1), STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    CMutableTransaction tx;
    ReadMwebTransaction(s, tx.m_mweb_tx);
    EXPECT_EQ(Reason(tx), "ok");
    // With outputs but no inputs the emptiness rule applies.
    tx.vout.emplace_back(1, CScript());
    EXPECT_EQ(Reason(tx), "bad-txns-vin-empty");
}

TEST(TxCheckTest, InvalidKeepsAnErrorState)
{
    TxCheckState state;
    // Invalid itself returns false, so a check can record its reason and fail in one return
    // statement.
    EXPECT_FALSE(state.Invalid(1, "first"));
    EXPECT_TRUE(state.IsInvalid());
    EXPECT_EQ(state.GetRejectReason(), "first");
}

} // namespace
