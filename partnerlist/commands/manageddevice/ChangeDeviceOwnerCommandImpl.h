/*
 * Declares the command that carries one ownership change to a managed device, with a free function
 * that builds and starts it. Its inputs are taken at construction and kept in const members, so
 * one object serves one change. It derives from enable_shared_from_this, so a boost::shared_ptr
 * must own it before anything asks it for a pointer to itself.
 */
#pragma once

#include <cstdint>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/uuid/uuid.hpp>

#include "account/async/AsyncOperationCB.h"
#include "account/async/Success.h"
#include "partnerlist/core/PListDependency.h"

namespace qxpartnerlist
{
namespace Detail
{

// Tells a managed device its new owner account (type 51).
class ChangeDeviceOwnerCommandImpl : public boost::enable_shared_from_this<ChangeDeviceOwnerCommandImpl>
{
public:
    using Completion = qxguibackend::AsyncOperationCB<qxguibackend::Success>;

    ChangeDeviceOwnerCommandImpl(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                                 std::uint32_t newOwner, std::uint32_t deviceClientId,
                                 const boost::uuids::uuid& managementId, const boost::shared_ptr<Completion>& completion);

    void Start();
    void Done(const boost::system::error_code& error);

private:
    const boost::shared_ptr<Dependency::PListDependency> m_dependency;
    const std::uint32_t m_newOwner;
    const std::uint32_t m_deviceClientId;
    const boost::uuids::uuid m_managementId;
    // Ownership is shared with the caller, so the completion lives at least as long as the
    // command.
    const boost::shared_ptr<Completion> m_completion;
};

// Creates the command and starts it.
void ChangeDeviceOwner(const boost::shared_ptr<Dependency::PListDependency>& dependency, std::uint32_t newOwner,
                       std::uint32_t deviceClientId, const boost::uuids::uuid& managementId,
                       const boost::shared_ptr<ChangeDeviceOwnerCommandImpl::Completion>& completion);

} // namespace Detail
} // namespace qxpartnerlist
