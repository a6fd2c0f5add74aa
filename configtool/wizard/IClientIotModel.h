#pragma once

#include <cstdint>

namespace qxviewlayer
{
namespace ConfigurationWizard
{

// The step runner's view of the command line and of the device service's
// state, and the two device-level changes it can ask for.
class IClientIotModel
{
public:
    // Results of SetMonitoring and Unmanage.
    static constexpr std::int32_t Done = 0;
    static constexpr std::int32_t Failed = 1; // also: no confirmation in time
    static constexpr std::int32_t AlreadySo = 2;

    virtual ~IClientIotModel() = default;

    virtual std::int32_t SetMonitoring(bool enable) = 0;
    virtual std::int32_t Unmanage() = 0;
    virtual bool IsRunningAsRoot() = 0;
    virtual bool IsAssignMode() = 0;
    virtual bool IsUnmanage() = 0;
    virtual bool IsMonitor() = 0;
    virtual bool IsMonitorEnable() = 0;
    virtual bool IsLicenseAcceptedByOption() = 0;
    virtual bool IsLicenseShow() = 0;
    virtual bool IsLoggedIn() = 0;
    virtual bool IsMicroService() = 0;
    virtual bool IsRuleEngine() = 0;
    virtual bool IsEdgeManagement() = 0;
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer
