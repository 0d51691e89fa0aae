#pragma once

#include <mw/models/tx/Transaction.h>

#include <vector>

// One transaction holding all inputs, outputs and kernels of the given ones, in
// canonical order, with the offsets summed. None gives an empty transaction, one gives
// that same transaction. Nothing is validated: overlapping transactions make an
// aggregate that fails validation.
mw::Transaction::CPtr AggregateTransactions(const std::vector<mw::Transaction::CPtr>& transactions);
