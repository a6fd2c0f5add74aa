/*
 * Asks the server for a new group and turns its answer into a group object. Start hands the work
 * to m_operation; SendAddGroup checks the name, makes the wrapped key and sends both; then
 * OnAnswer, OnError or OnTimeout passes the outcome to m_operation. The key blob links the two
 * halves: it goes out with the request and is used again to build the group from the answer. A
 * failure before sending ends the operation through the same object.
 */
#include "partnerlist/elements/AddGroupCommand.h"

#include <boost/bind/bind.hpp>
#include <boost/format.hpp>
#include <boost/make_shared.hpp>

#include "crypto/CEncryptionError.h"
#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "foundation/text/TextConversion.h"
#include "partnerlist/commands/SessionCommandSend.h"
#include "partnerlist/core/PartnerListWire.h"
#include "partnerlist/elements/PListGroupFromCommand.h"

namespace qxpartnerlist
{
namespace Detail
{

using qxguibackend::ErrorCode;

namespace
{

// Runs while the constructor initialises its members, so a null dependency or bundle gives a null
// dispatcher here instead of being dereferenced.
boost::shared_ptr<qxclientbase::IDispatcher> BackendOf(const boost::shared_ptr<PListGroupDependency>& dependency)
{
    const auto bundle = dependency ? dependency->GetPListDependency() : nullptr;
    return bundle ? bundle->GetBackendDispatcher() : nullptr;
}

} // namespace

AddGroupCommand::AddGroupCommand(const PListCreateGroupParams& params,
                                 const boost::shared_ptr<PListGroupDependency>& dependency,
                                 const boost::shared_ptr<Completion>& completion)
    : m_params(params), m_dependency(dependency),
      m_operation(boost::make_shared<qxguibackend::AsyncOperation<Group, ErrorCode>>(completion, BackendOf(dependency)))
{
}

void AddGroupCommand::Start()
{
    // The lambda's copy of self keeps the command alive until the work has run, even if the caller
    // drops its pointer right after Start.
    const boost::shared_ptr<AddGroupCommand> self = shared_from_this();
    m_operation->DoAsyncWork(self, [self](const auto&) { self->SendAddGroup(); });
}

void AddGroupCommand::SendAddGroup()
{
    const std::wstring name = m_params.GetName();
    // Tested before the key is made, so a refused name costs neither a key nor a request.
    if (name.empty())
    {
        m_operation->OnError(ErrorCode(3, ErrorCode::CategoryBackend, L"Empty name not accepted."));
        return;
    }
    const auto bundle = m_dependency->GetPListDependency();
    const auto encryption = bundle->GetBuddyDataEncryption();
    if (!encryption)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError, L"AddGroupCommand::SendAddGroup: Encryption failed.");
        m_operation->OnError(ErrorCode(7, ErrorCode::CategoryBackend, L"Encryption failed."));
        return;
    }
    try
    {
        // Kept in a member because OnAnswer needs the very blob that was sent: a group built with
        // another key would not match the one the server was given.
        m_keyBlob = encryption->CreateWrappedKey();
    }
    catch (const qxhelper::CEncryptionError& e)
    {
        if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
            qxhelper::LogFormat(boost::wformat(L"AddGroupCommand::SendAddGroup: Encryption failed: %1%") %
                                    qxstd::FromUtf8(e.what()),
                                qxhelper::LogLevelError);
        m_operation->OnError(ErrorCode(7, ErrorCode::CategoryBackend, qxstd::FromUtf8(e.what())));
        return;
    }

    qxhelper::BCommand command(PartnerListWire::TypeAddGroup);
    command.AddParamString(PartnerListWire::ParamGroupName, name);
    command.AddParamByteArray(PartnerListWire::ParamGroupKeyBlob, m_keyBlob);
    const boost::shared_ptr<AddGroupCommand> self = shared_from_this();
    using namespace boost::placeholders;
    // Each bound handler holds self, so the command outlives this call for as long as one of them
    // is kept.
    const bool sent = SendSessionCommand(*bundle, command, boost::bind(&AddGroupCommand::OnAnswer, self, _1, _2),
                                         boost::bind(&AddGroupCommand::OnError, self, _1, _2),
                                         boost::bind(&AddGroupCommand::OnTimeout, self, _1));
    // Without a session nothing will ever answer: the caller hears it now.
    if (!sent)
        m_operation->OnError(SendRefusedError());
}

void AddGroupCommand::OnAnswer(const qxhelper::BCommandPtr& answer, const std::wstring&)
{
    const Group group = answer ? CreateGroupFromAddGroupAnswer(*answer, m_dependency, m_keyBlob) : nullptr;
    // Only an answer of type 22 names the group; a caller must never be
    // handed an empty group as a success.
    if (!group)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError, L"AddGroupCommand::OnAnswer: Unexpected command.");
        m_operation->OnError(ErrorCode(8, ErrorCode::CategoryBackend, L"Unexpected command."));
        return;
    }
    m_operation->OnResult(group);
}

void AddGroupCommand::OnError(const qxhelper::BCommandPtr&, const ErrorCode& error) { m_operation->OnError(error); }

// The command type is not looked at, since this command sends a single request.
void AddGroupCommand::OnTimeout(std::uint8_t) { m_operation->OnError(NoAnswerInTimeError()); }

} // namespace Detail
} // namespace qxpartnerlist
