// The four network names, each network's small base record (data-directory sub-folder
// and two ports) and the options that choose a network.
#ifndef TVR_CHAINPARAMSBASE_H
#define TVR_CHAINPARAMSBASE_H

#include <cstdint>
#include <memory>
#include <string>

class OptionsManager;

namespace ChainName {
extern const std::string MAIN;
extern const std::string TESTNET;
extern const std::string SIGNET;
extern const std::string REGTEST;
} // namespace ChainName

class BaseChainParams
{
public:
    BaseChainParams(uint16_t rpc_port, uint16_t service_port, std::string data_dir)
        : m_rpc_port(rpc_port), m_service_port(service_port), m_data_dir(std::move(data_dir)) {}

    uint16_t RpcPort() const { return m_rpc_port; }
    uint16_t ServicePort() const { return m_service_port; }
    // Empty for the data directory itself.
    const std::string& DataDir() const { return m_data_dir; }

private:
    uint16_t m_rpc_port;
    uint16_t m_service_port;
    std::string m_data_dir;
};

// Throws std::runtime_error for a name that is not one of the four.
std::unique_ptr<BaseChainParams> CreateBaseChainParams(const std::string& chain);
// Makes the network's record the selected one and points the options manager at its
// configuration section.
void SelectBaseChainParams(const std::string& chain);
// The selected record; selecting one first is required.
const BaseChainParams& GetBaseChainParams();

void AddChainSelectionOptions(OptionsManager& manager);

#endif // TVR_CHAINPARAMSBASE_H
