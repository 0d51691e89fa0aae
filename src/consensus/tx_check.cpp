/*
 * Runs the context-free rules over one transaction in a fixed order and returns at the first one
 * broken. Where several are broken, the order therefore decides which reason ends up in the state.
 */
#include <consensus/tx_check.h>

#include <streams.h>

#include <set>

bool CheckTransactionBasics(const CTransaction& tx, TxCheckState& state)
{
    // Skipping both tests when IsMWEBOnly holds lets empty lists through; the loops below then
    // have nothing to visit.
    if (!tx.IsMWEBOnly()) {
        if (tx.vin.empty()) return state.Invalid(TxCheckState::RESULT_CONSENSUS, "bad-txns-vin-empty");
        if (tx.vout.empty()) return state.Invalid(TxCheckState::RESULT_CONSENSUS, "bad-txns-vout-empty");
    }

    // Witness and MWEB data stay out of the count, so a stripped size of 1000000 bytes passes and
    // 1000001 fails.
    SerializedSizeCounter stripped(WIRE_PROTOCOL_VERSION | STREAM_NO_WITNESS | STREAM_NO_MWEB);
    WriteTransaction(stripped, tx);
    if (stripped.size() * 4 > MAX_TX_CHECK_WEIGHT) {
        return state.Invalid(TxCheckState::RESULT_CONSENSUS, "bad-txns-oversize");
    }

    // Each value is range-checked before it is added, so the total cannot overflow.
    CAmount total = 0;
    for (const CTxOut& out : tx.vout) {
        if (out.nValue < 0) return state.Invalid(TxCheckState::RESULT_CONSENSUS, "bad-txns-vout-negative");
        if (out.nValue > MAX_MONEY) return state.Invalid(TxCheckState::RESULT_CONSENSUS, "bad-txns-vout-toolarge");
        total += out.nValue;
        if (!MoneyRange(total)) return state.Invalid(TxCheckState::RESULT_CONSENSUS, "bad-txns-txouttotal-toolarge");
    }

    std::set<COutPoint> spent;
    for (const CTxIn& in : tx.vin) {
        // insert gives false for an outpoint already in the set: one transaction may not spend it
        // twice.
        if (!spent.insert(in.prevout).second) {
            return state.Invalid(TxCheckState::RESULT_CONSENSUS, "bad-txns-inputs-duplicate");
        }
    }

    if (tx.IsCoinBase()) {
        const size_t len = tx.vin[0].scriptSig.size();
        if (len < 2 || len > 100) return state.Invalid(TxCheckState::RESULT_CONSENSUS, "bad-cb-length");
    } else {
        for (const CTxIn& in : tx.vin) {
            if (in.prevout.IsNull()) return state.Invalid(TxCheckState::RESULT_CONSENSUS, "bad-txns-prevout-null");
        }
    }
    return true;
}
