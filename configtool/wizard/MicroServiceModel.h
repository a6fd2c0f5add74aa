#pragma once

#include <cstdint>
#include <memory>

#include "configtool/wizard/IMicroServiceModel.h"

namespace qxinterprocessbase
{
class IServiceSwitches;
}

namespace qxmodellayer
{

// The switch of one microservice's MQTT client.
class MicroServiceModel : public IMicroServiceModel
{
public:
    // Service numbers of the command.
    static constexpr std::int32_t RuleEngine = 0;
    static constexpr std::int32_t EdgeManagement = 1;

    MicroServiceModel(std::shared_ptr<qxinterprocessbase::IServiceSwitches> switches, std::int32_t service);

    bool Enable() override;
    bool Disable() override;

private:
    bool Switch(bool on);

    std::shared_ptr<qxinterprocessbase::IServiceSwitches> m_switches;
    const std::int32_t m_service;
};

} // namespace qxmodellayer
