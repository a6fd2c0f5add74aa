#pragma once

#include <cstdint>
#include <memory>

#include "configtool/wizard/IMicroServiceModel.h"

namespace qxinterprocessbase
{
class IInterProcessBase;
}

namespace qxmodellayer
{

// The switch command of one microservice (class 1, type 128).
class MicroServiceModel : public IMicroServiceModel
{
public:
    // Service numbers of the command.
    static constexpr std::int32_t RuleEngine = 0;
    static constexpr std::int32_t EdgeManagement = 1;

    MicroServiceModel(std::weak_ptr<qxinterprocessbase::IInterProcessBase> ipc, std::int32_t service);

    bool Enable() override;
    bool Disable() override;

private:
    bool Switch(bool on);

    std::weak_ptr<qxinterprocessbase::IInterProcessBase> m_ipc;
    const std::int32_t m_service;
};

} // namespace qxmodellayer
