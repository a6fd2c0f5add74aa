#pragma once

#include <cstdint>
#include <memory>

#include <boost/enable_shared_from_this.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "account/async/ResultAndErrorCallback.h"
#include "account/async/Success.h"
#include "ipc/controlcenter/ControlCenterImplementationInterface.h"
#include "partnerlist/core/PListDependency.h"

namespace qxpartnerlist
{
namespace Detail
{

// Assigns this device itself as managed device of the account: asks the
// device service to add the account as manager, with the account's public
// key.
class AssignLocalManagedDeviceCommand : public boost::enable_shared_from_this<AssignLocalManagedDeviceCommand>
{
public:
    using Completion = qxguibackend::ResultAndErrorCallback<qxguibackend::Success>;
    using Channel = qxclientbase::DeviceManagement::ControlCenterImplementationInterface;

    // Asks the bundle's device-management channel.
    AssignLocalManagedDeviceCommand(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                                    std::int32_t computerId, const boost::optional<int>& managerValue,
                                    const boost::shared_ptr<Completion>& completion);
    // Asks the given channel.
    AssignLocalManagedDeviceCommand(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                                    std::int32_t computerId, const boost::optional<int>& managerValue,
                                    const boost::shared_ptr<Completion>& completion,
                                    const std::weak_ptr<Channel>& channel);

    void Start();
    void OnAssignResult(bool assigned);

private:
    const boost::shared_ptr<Dependency::PListDependency> m_dependency;
    const std::int32_t m_computerId;
    const boost::shared_ptr<Completion> m_completion;
    const boost::optional<int> m_managerValue;
    const std::weak_ptr<Channel> m_channel;
};

} // namespace Detail
} // namespace qxpartnerlist
