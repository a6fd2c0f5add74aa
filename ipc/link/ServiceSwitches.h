#pragma once

#include <memory>

#include "ipc/link/IServiceSwitches.h"

namespace qxinterprocessbase
{

class IInterProcessBase;

// The switches as commands over the link, which it holds weakly.
class ServiceSwitches : public IServiceSwitches
{
public:
    explicit ServiceSwitches(std::weak_ptr<IInterProcessBase> ipc);

    bool SetBoolSetting(const std::wstring& name, bool value) override;
    bool SwitchMicroService(std::int32_t service, bool on) override;

private:
    std::weak_ptr<IInterProcessBase> m_ipc;
};

} // namespace qxinterprocessbase
