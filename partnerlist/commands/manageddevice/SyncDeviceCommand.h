/*
 * Holds what one sync request to a device needs, from the sender's source to the completion: the
 * constructor only stores the values, Start sends the request and Done reports its outcome.
 */
#pragma once

#include <cstdint>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/uuid/uuid.hpp>

#include "account/async/AsyncOperationCB.h"
#include "account/async/Success.h"
#include "foundation/commands/BCommand.h"
#include "partnerlist/core/PListDependency.h"

namespace qxpartnerlist
{
namespace Detail
{

// Asks one managed device to synchronise its management data (type 11).
class SyncDeviceCommand : public boost::enable_shared_from_this<SyncDeviceCommand>
{
public:
    using Completion = qxguibackend::AsyncOperationCB<qxguibackend::Success>;

    SyncDeviceCommand(const boost::shared_ptr<Dependency::PListDependency>& dependency, std::uint32_t deviceClientId,
                      const boost::uuids::uuid& managementId, const boost::shared_ptr<Completion>& completion);

    // Call it on an object owned by a boost::shared_ptr, not on one on the stack.
    void Start();
    // Reached through the handler that Start gives the sender.
    void Done(const boost::system::error_code& error, const qxhelper::BCommand& answer);

private:
    const boost::shared_ptr<Dependency::PListDependency> m_dependency;
    // May be null; the outcome is then only logged.
    const boost::shared_ptr<Completion> m_completion;
    const std::uint32_t m_deviceClientId;
    const boost::uuids::uuid m_managementId;
};

} // namespace Detail
} // namespace qxpartnerlist
