#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/uuid/uuid.hpp>

#include "account/async/AsyncOperationCB.h"
#include "account/async/ErrorCode.h"
#include "account/async/Success.h"
#include "crypto/ICryptoKey.h"
#include "foundation/commands/BCommand.h"
#include "partnerlist/core/PListDependency.h"

namespace qxpartnerlist
{
namespace Detail
{

// Brings a managed device in line with the shares of its group: syncs the
// device, adds every sharing account that is not yet a manager (fetching its
// public key first when none is stored) and, when asked, changes the owner.
// Ends in exactly one outcome.
class SyncWithSharesCommand : public boost::enable_shared_from_this<SyncWithSharesCommand>
{
public:
    using Completion = qxguibackend::AsyncOperationCB<qxguibackend::Success>;

    SyncWithSharesCommand(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                          std::uint32_t deviceClientId, const boost::uuids::uuid& managementId, std::uint32_t buddyId,
                          std::uint32_t groupId, std::uint32_t rights, const boost::optional<std::uint32_t>& newOwner,
                          const boost::shared_ptr<Completion>& completion);

    void Start();

private:
    const boost::shared_ptr<Dependency::PListDependency> m_dependency;
    const boost::shared_ptr<Completion> m_completion;
    const std::uint32_t m_deviceClientId;
    const boost::uuids::uuid m_managementId;
    const std::uint32_t m_buddyId;
    const std::uint32_t m_groupId;
    const std::uint32_t m_rights;
    std::uint64_t m_pendingSteps = 0;
    bool m_allStepsSucceeded = true;
    const boost::optional<std::uint32_t> m_newOwner;
};

} // namespace Detail
} // namespace qxpartnerlist
