// Checks of one transaction that need no chain state.
#ifndef TVR_CONSENSUS_TX_CHECK_H
#define TVR_CONSENSUS_TX_CHECK_H

#include <primitives/transaction.h>

#include <string>

// The outcome of a check: valid until a rule fails.
class TxCheckState
{
public:
    enum class Mode { Valid, Invalid, Error };

    // Result code of a broken consensus rule.
    static constexpr int RESULT_CONSENSUS = 1;

    // Stores the failure and returns false; an error state stays an error.
    bool Invalid(int result, const std::string& reject_reason, const std::string& debug_message = "")
    {
        m_result = result;
        m_reject_reason = reject_reason;
        m_debug_message = debug_message;
        if (m_mode != Mode::Error) m_mode = Mode::Invalid;
        return false;
    }

    bool IsValid() const { return m_mode == Mode::Valid; }
    bool IsInvalid() const { return m_mode == Mode::Invalid; }
    bool IsError() const { return m_mode == Mode::Error; }
    Mode GetMode() const { return m_mode; }
    int GetResult() const { return m_result; }
    const std::string& GetRejectReason() const { return m_reject_reason; }
    const std::string& GetDebugMessage() const { return m_debug_message; }

private:
    Mode m_mode{Mode::Valid};
    int m_result{0};
    std::string m_reject_reason;
    std::string m_debug_message;
};

// The largest block weight a transaction's stripped size times four may reach.
constexpr uint64_t MAX_TX_CHECK_WEIGHT = 4000000;

// True when every context-free rule holds; otherwise false with the first failure's
// reason in the state (result code 1, empty debug message).
bool CheckTransactionBasics(const CTransaction& tx, TxCheckState& state);

#endif // TVR_CONSENSUS_TX_CHECK_H
