/*
 * Declares a command object that holds its input in const members and carries one changing value,
 * the relation id, from its first send to its second. Start is the entry point; InformProvider and
 * Done are the answer handlers, run in that order.
 */
#pragma once

#include <cstdint>
#include <memory>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/uuid/uuid.hpp>

#include "account/async/AsyncOperationCB.h"
#include "account/async/Success.h"
#include "crypto/ICryptoKey.h"
#include "foundation/commands/BCommand.h"
#include "partnerlist/core/PListDependency.h"

namespace qxpartnerlist
{
namespace Detail
{

// Adds one account as manager of a managed device: gives the device the
// account's public key under a fresh relation id (type 10), then records the
// relation with provider 7 (type 4).
class AddManagertoDeviceCommand : public boost::enable_shared_from_this<AddManagertoDeviceCommand>
{
public:
    using Completion = qxguibackend::AsyncOperationCB<qxguibackend::Success>;

    AddManagertoDeviceCommand(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                              const boost::uuids::uuid& managementId, std::uint32_t deviceClientId,
                              std::uint32_t buddyId, std::uint32_t accountId, std::uint32_t rights,
                              const std::shared_ptr<qxencrypt::ICryptoKey>& key,
                              const boost::shared_ptr<Completion>& completion);

    void Start();
    // Looks only at the error; the content of the device's answer is not read.
    void InformProvider(const boost::system::error_code& error, const qxhelper::BCommand& answer);
    void Done(const boost::system::error_code& error, const qxhelper::BCommand& answer);

private:
    const boost::shared_ptr<Dependency::PListDependency> m_dependency;
    // May be null: the steps then run just the same and their outcome is only logged.
    const boost::shared_ptr<Completion> m_completion;
    const boost::uuids::uuid m_managementId;
    const std::uint32_t m_deviceClientId;
    const std::uint32_t m_rights;
    const std::uint32_t m_accountId;
    const std::uint32_t m_buddyId;
    const std::shared_ptr<qxencrypt::ICryptoKey> m_key;
    // All zero until Start fills it, and not const for that reason. Both sends have to carry the
    // same value.
    boost::uuids::uuid m_relationId{};
};

} // namespace Detail
} // namespace qxpartnerlist
