// How a host registers the wallet's RPC commands: each row is registered as a copy whose
// actor hands the row's actor a copy of the request carrying the wallet context.
#ifndef TVR_INTERFACES_WALLET_RPC_COMMANDS_H
#define TVR_INTERFACES_WALLET_RPC_COMMANDS_H

#include <interfaces/chain.h>
#include <interfaces/handler.h>
#include <rpc/server.h>
#include <wallet/lifecycle.h>

#include <list>
#include <memory>
#include <span>
#include <vector>

namespace interfaces {

// Registers the rows with the chain. The copies go to commands and the registrations to
// registrations; the chain refers to the copies, so both must outlive the registrations,
// and context must outlive every call.
void RegisterWalletRpcCommands(Chain& chain, std::span<const CRPCCommand> rows, WalletContext& context,
                               std::list<CRPCCommand>& commands,
                               std::vector<std::unique_ptr<Handler>>& registrations);

} // namespace interfaces

#endif
