/*
 * Makes an account manager of a managed device in two sends, one after the other: the device first
 * receives the rights, the public key and a new relation id, then the provider is told of the same
 * relation under the same id. Start does the first send, its answer handler InformProvider the
 * second, and Done turns the last answer into the caller's result. An error from the device ends
 * the chain, so the provider hears only of relations for which the device send reported no error.
 */
#include "partnerlist/commands/manageddevice/AddManagertoDeviceCommand.h"

#include "foundation/commands/ErrorCategories.h"
#include "foundation/ids/Uuid.h"
#include "foundation/text/TextConversion.h"
#include "partnerlist/commands/manageddevice/CommandRouterSupport.h"
#include "partnerlist/commands/manageddevice/ManagedDeviceErrors.h"
#include "partnerlist/commands/manageddevice/ManagedDeviceWire.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
// The provider already holds this relation: the account manages the device.
constexpr int kManagerExists = 5;
} // namespace

// Stores the inputs and sends nothing. The object has to be owned by a boost shared pointer before
// Start runs, because the answer handlers are built from shared_from_this.
AddManagertoDeviceCommand::AddManagertoDeviceCommand(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                                                     const boost::uuids::uuid& managementId,
                                                     std::uint32_t deviceClientId, std::uint32_t buddyId,
                                                     std::uint32_t accountId, std::uint32_t rights,
                                                     const std::shared_ptr<qxencrypt::ICryptoKey>& key,
                                                     const boost::shared_ptr<Completion>& completion)
    : m_dependency(dependency), m_completion(completion), m_managementId(managementId),
      m_deviceClientId(deviceClientId), m_rights(rights), m_accountId(accountId), m_buddyId(buddyId), m_key(key)
{
}

void AddManagertoDeviceCommand::Start()
{
    const auto sender = m_dependency ? m_dependency->GetCommandSender() : nullptr;
    // The device learns the manager only by its public key: without one
    // there is nothing to hand over.
    const qxhelper::ByteArrayTuple publicKey = m_key ? m_key->ExportPublicKey() : qxhelper::ByteArrayTuple();
    // The first tuple element is the length of the key bytes, so the zero test covers both a null
    // key and a key that exports nothing.
    if (!sender || std::get<0>(publicKey) == 0)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"AddManagertoDeviceCommand::Start: Failed due to missing parameter (account %1%)",
                             m_accountId);
        // The completion is optional in this command: without one the failure is only logged.
        if (m_completion)
            m_completion->OnError(qxguibackend::ErrorCode(4, qxguibackend::ErrorCode::CategoryBackend));
        return;
    }

    // Made once per Start and kept in a member, because InformProvider has to send the provider
    // the very id the device was given.
    m_relationId = qxhelper::GenerateRandomUuid();
    qxhelper::BCommand command(ManagedDeviceWire::AddManagerType, ManagedDeviceWire::CommandClass, nullptr);
    command.AddParamValue(ManagedDeviceWire::ParamManagerAccountId, m_accountId);
    command.AddParamValue(ManagedDeviceWire::ParamAddRights, m_rights);
    command.AddParamUUID(ManagedDeviceWire::ParamRelationId, m_relationId);
    command.AddParamValue(ManagedDeviceWire::ParamAddBuddyId, m_buddyId);
    command.AddParamByteArray(ManagedDeviceWire::ParamAddPublicKey, publicKey);

    // The handler's copy of this pointer keeps the command alive while the answer is outstanding;
    // the caller need not hold on to it.
    const boost::shared_ptr<AddManagertoDeviceCommand> self = shared_from_this();
    sender->SendToDevice(ManagedDeviceWire::DeviceRouting, m_deviceClientId, m_managementId, command,
                         [self](const boost::system::error_code& error, const qxhelper::BCommand& answer)
                         { self->InformProvider(error, answer); });
}

void AddManagertoDeviceCommand::InformProvider(const boost::system::error_code& error, const qxhelper::BCommand&)
{
    // The relation is not recorded when the device send failed. The caller gets the translated
    // error, and Done is not reached.
    if (error)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError, L"AddManagertoDeviceCommand::InformProvider(): Error %1%",
                             qxstd::FromUtf8(error.message()));
        if (m_completion)
            m_completion->OnError(ToErrorCode(error));
        return;
    }
    const auto sender = m_dependency->GetCommandSender();
    qxhelper::BCommand command(ManagedDeviceWire::InformProviderType, ManagedDeviceWire::CommandClass, nullptr);
    command.AddParamValue(ManagedDeviceWire::ParamManagerAccountId, m_accountId);
    // Rights and buddy id have parameter ids of their own in this command type, while the manager
    // account and the relation id reuse those of the device command.
    command.AddParamValue(ManagedDeviceWire::ParamInformRights, m_rights);
    command.AddParamValue(ManagedDeviceWire::ParamInformDeviceClientId, m_deviceClientId);
    command.AddParamUUID(ManagedDeviceWire::ParamRelationId, m_relationId);
    command.AddParamValue(ManagedDeviceWire::ParamInformBuddyId, m_buddyId);

    const boost::shared_ptr<AddManagertoDeviceCommand> self = shared_from_this();
    sender->SendToProvider(ManagedDeviceWire::ProviderId, command, m_managementId,
                           [self](const boost::system::error_code& error, const qxhelper::BCommand& answer)
                           { self->Done(error, answer); });
}

void AddManagertoDeviceCommand::Done(const boost::system::error_code& error, const qxhelper::BCommand&)
{
    // Has to stand before the general error test: 5 is a non-zero value, so the test below would
    // report an existing relation as a failure. The comparison covers the category too, so a 5
    // from another category, such as a system error, does not match here and ends as an error.
    if (error == qxhelper::DeviceManagement::make_error_code(kManagerExists))
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelVerbose, L"AddManagertoDeviceCommand::Done(): Manager exists already");
        if (m_completion)
            m_completion->OnResult(qxguibackend::Success{});
        return;
    }
    if (error)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"AddManagertoDeviceCommand::Done(): Error adding manager account %1% for device %2% "
                             L"(buddy %3%): %4%",
                             m_accountId, m_deviceClientId, m_buddyId, qxstd::FromUtf8(error.message()));
        if (m_completion)
            m_completion->OnError(ToErrorCode(error));
        return;
    }
    qxhelper::LogAtLevel(qxhelper::LogLevelVerbose, L"AddManagertoDeviceCommand::Done(): Success");
    if (m_completion)
        m_completion->OnResult(qxguibackend::Success{});
}

} // namespace Detail
} // namespace qxpartnerlist
