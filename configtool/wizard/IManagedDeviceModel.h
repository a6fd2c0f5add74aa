#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qxviewlayer
{
namespace ConfigurationWizard
{

class ILoginResultModel;

// The work behind the managed-device step: find the account's group and this
// device's computer entry, create the entry, hand the device to the account
// as its manager. Every operation runs on the wizard thread and may block
// while the main thread or the device service answers.
class IManagedDeviceModel
{
public:
    using LoginResult = std::shared_ptr<ILoginResultModel>;

    struct ManagerState
    {
        enum Code : std::int32_t
        {
            RemovalPrevented = 1,
            NoOwner = 2,
            Owned = 3,
        };
        std::int32_t code = NoOwner;
        std::string ownerName; // UTF-8, with Owned only
    };

    enum SetupDeviceReturnCode : std::int32_t
    {
        NotAssigned = 0,
        Assigned = 1,
    };

    struct DisplayNameResult
    {
        std::int32_t code = 1; // 0 got it, 1 no account profile
        std::string name;      // UTF-8
    };

    virtual ~IManagedDeviceModel() = default;

    // 0 found, 1 no own unshared group.
    virtual std::int32_t ResolveGroup(const LoginResult& login) = 0;
    // 0 done, 1 this device has no id.
    virtual std::int32_t ResolveMachine(const LoginResult& login) = 0;
    virtual ManagerState GetManagerState() = 0;
    virtual bool IsOwnerRight2Missing() = 0;
    // No computer entry is kept, or the kept one is gone.
    virtual bool IsMachineUnresolved() = 0;
    virtual DisplayNameResult GetDisplayName(const LoginResult& login) = 0;
    virtual void SendOwnerRight2Request() = 0;
    // 0 answered (successfully or not: see IsMachineUnresolved), 1 no answer.
    virtual std::int32_t AddMachineToAccount(const LoginResult& login) = 0;
    virtual void PrepareMachine() = 0;
    virtual void RetrieveLoginName(const LoginResult& login) = 0;
    virtual void RemoveOldManager() = 0;
    virtual SetupDeviceReturnCode SetupDevice() = 0;
    virtual void CheckOwningManager() = 0;
    virtual void ActivateAlwaysOnline() = 0;
    virtual std::string GetMachineName() = 0; // UTF-8
    virtual std::string GetGroupName() = 0;   // UTF-8
    virtual bool IsManagedDevice() = 0;
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer
