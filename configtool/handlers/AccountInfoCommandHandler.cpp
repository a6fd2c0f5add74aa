/*
 * Answers two kinds of command from peer processes: an info request, which gets a fixed empty
 * answer, and an account query, which gets data of the current account. Commands enter at
 * HandleIpcCommand, which checks kind and sender and posts the work to the frontend dispatcher;
 * the two answering methods run from there. The link and the backend root are held weakly, so a
 * step that needs one locks it anew and has to cope with its being gone.
 */
#include "configtool/handlers/AccountInfoCommandHandler.h"

#include <string>

#include <boost/shared_ptr.hpp>

#include "account/company/ICompany.h"
#include "account/login/IAccount.h"
#include "account/profile/IAccountProfile.h"
#include "configtool/backend/IBackendRoot.h"
#include "configtool/handlers/AccountInfoWire.h"
#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "foundation/text/TextConversion.h"
#include "foundation/threads/IDispatcher.h"
#include "ipc/link/InterProcessBase.h"
#include "ipc/service/AnnouncedPeers.h"

namespace qxmodellocator
{
namespace Detail
{
namespace
{
namespace Wire = AccountInfoWire;

constexpr const wchar_t* QueryName = L"HandleAccountQueryCmd";

// Hands on the value alone: the first half of the returned pair is dropped, so a caller cannot
// tell what it reported.
std::uint32_t U32(const qxhelper::BCommand& command, std::uint8_t id)
{
    return command.GetParamValue<std::uint32_t>(id).second;
}

// The query's GUID as UTF-8; false when it is not valid text.
bool ClientGuid(const qxhelper::BCommand& query, std::string& guid)
{
    const std::wstring text = query.GetParamString(Wire::ParamQueryClientGuid).second;
    boost::system::error_code error;
    guid = qxstd::ConvertToUtf8WithErrorCode(text, error);
    return !error;
}

} // namespace

std::shared_ptr<AccountInfoCommandHandler> AccountInfoCommandHandler::Create(
    const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc, const std::weak_ptr<IBackendRoot>& root)
{
    // HandleIpcCommand calls shared_from_this, which needs a handler already owned by a
    // shared_ptr, so handlers are made here and not on the stack.
    auto handler = std::make_shared<AccountInfoCommandHandler>(ipc, root);
    qxinterprocessbase::IpcCommandHandlerBase::RegisterForCommands(handler, ipc);
    return handler;
}

AccountInfoCommandHandler::AccountInfoCommandHandler(const std::weak_ptr<qxinterprocessbase::IInterProcessBase>& ipc,
                                                     const std::weak_ptr<IBackendRoot>& root)
    : m_ipc(ipc), m_root(root)
{
}

void AccountInfoCommandHandler::GetHandledCommands(qxinterprocessbase::HandledCommands& commands)
{
    // HandleIpcCommand tests for the same two pairs of class and type; a pair added only here
    // would be turned down there.
    commands[qxhelper::CommandWire::ControlClass][qxinterprocessbase::DefaultHandlerPriority].insert(
        Wire::TypeAccountInfo);
    commands[Wire::QueryClass][qxinterprocessbase::DefaultHandlerPriority].insert(Wire::TypeAccountQuery);
}

bool AccountInfoCommandHandler::IsAcceptable(const qxhelper::BCommand& command) const
{
    // Only the link knows which peers the device service announced.
    const auto link = std::dynamic_pointer_cast<qxinterprocessbase::InterProcessBase>(m_ipc.lock());
    // Without a link the mask is 0, which names no peer as announced.
    const std::uint32_t announced = link ? link->GetConnectedMask() : 0;
    const std::uint32_t own = link ? link->GetOwnProcessType() : 0;
    const wchar_t* where = L"AccountInfoCommandHandler::IsAcceptable";
    if (!qxshared::IsFromAnnouncedPeer(command, announced, own, where))
        return false;
    // An info request names in itself the process to be answered, so that destination is checked
    // as well as the sender. Only the value 0 asks for an answer, and a query's answer goes to a
    // fixed destination, so neither other case needs this.
    if (command.GetCommandClass() == qxhelper::CommandWire::ControlClass && U32(command, Wire::ParamInfoValue) == 0)
        return qxshared::IsAnnouncedDestination(U32(command, Wire::ParamInfoAnswerTo), announced, own, where);
    return true;
}

bool AccountInfoCommandHandler::HandleIpcCommand(const qxhelper::BCommandPtr& command)
{
    const std::shared_ptr<IBackendRoot> root = m_root.lock();
    // False means the command was not taken; from the dispatcher check on, the result is true even
    // when nothing is posted.
    if (!root || !command)
        return false;
    const boost::shared_ptr<qxclientbase::IDispatcher> dispatcher = root->GetFrontendDispatcher();
    const std::uint8_t commandClass = command->GetCommandClass();
    const std::uint8_t type = command->GetCommandType();
    const bool info = commandClass == qxhelper::CommandWire::ControlClass && type == Wire::TypeAccountInfo;
    const bool query = commandClass == Wire::QueryClass && type == Wire::TypeAccountQuery;
    if (!info && !query)
        return false;
    // Taken either way: a refused request is not for another handler.
    if (!dispatcher || !IsAcceptable(*command))
        return true;
    // The posted work holds a strong reference to the handler and to the command, so both live
    // until it has run, even if the owner lets go of the handler first.
    const std::shared_ptr<AccountInfoCommandHandler> self = shared_from_this();
    if (info)
        dispatcher->Post([self, command] { self->HandleAccountInfoRequest(command); });
    else
        dispatcher->Post([self, command] { self->HandleAccountQueryCmd(command); });
    return true;
}

void AccountInfoCommandHandler::HandleAccountInfoRequest(const qxhelper::BCommandPtr& request)
{
    // A value other than 0 is no request and gets no answer.
    if (!request || U32(*request, Wire::ParamInfoValue) != 0)
        return;
    qxhelper::BCommand answer(Wire::TypeAccountInfo, qxhelper::CommandWire::ControlClass, request);
    answer.AddParamValue(Wire::ParamInfoValue, std::uint32_t(0));
    answer.AddParamString(Wire::ParamInfoFirstText, std::wstring());
    answer.AddParamString(Wire::ParamInfoSecondText, std::wstring());
    if (const auto ipc = m_ipc.lock())
        ipc->SendCommand(answer, U32(*request, Wire::ParamInfoAnswerTo), {}, 0, false);
}

void AccountInfoCommandHandler::HandleAccountQueryCmd(const qxhelper::BCommandPtr& query)
{
    // This runs later than the check in HandleIpcCommand, so the root may have gone since and is
    // locked again. Without a root, account or query, no answer is sent.
    const std::shared_ptr<IBackendRoot> root = m_root.lock();
    const auto account = root ? root->GetAccount() : nullptr;
    if (!query || !account)
        return;
    const auto profile = account->GetProfile();
    if (!profile)
    {
        qxhelper::LogFormat(boost::wformat(L"%1% - no AccountProfile") % QueryName, qxhelper::LogLevelError);
        return;
    }
    const auto company = account->GetCompany();
    if (!company)
    {
        qxhelper::LogFormat(boost::wformat(L"%1% - no Company object") % QueryName, qxhelper::LogLevelError);
        return;
    }
    const std::uint32_t correlation = U32(*query, Wire::ParamCorrelation);
    const std::uint32_t marrockId = U32(*query, Wire::ParamQueryMarrockId);
    const std::int32_t companyId = company->GetCompanyId();
    const std::wstring displayName = profile->GetDisplayName();

    // The id only while a login holds it.
    const std::uint32_t accountId = account->IsLoggedIn() || account->IsLoggingIn() ? account->GetAccountId() : 0;
    qxhelper::BCommand answer(Wire::TypeAccountAnswer, Wire::AnswerClass, qxhelper::BCommandConstPtr());
    answer.AddParamValue(Wire::ParamAccountId, accountId);
    answer.AddParamValue(Wire::ParamMarrockId, marrockId);
    std::string guid;
    // A GUID that does not convert costs only its own parameter: the error is logged and the rest
    // of the answer still goes out.
    if (ClientGuid(*query, guid))
        answer.AddParamByteStringOrEmpty(Wire::ParamClientGuid, guid);
    else
        qxhelper::LogFormat(boost::wformat(L"%1% - the client GUID is not valid text, answered without it") % QueryName,
                            qxhelper::LogLevelError);
    answer.AddParamString(Wire::ParamDisplayName, displayName);
    // An id of 0 is left out of the answer instead of being sent as 0.
    if (companyId != 0)
        answer.AddParamValue(Wire::ParamCompanyId, companyId);
    answer.AddParamValue(Wire::ParamClientType, MapClientType(U32(*query, Wire::ParamQueryClientType)));

    // The correlation value from the query is added to a copy, so it travels in what is sent while
    // the first object stays without it.
    qxhelper::BCommand sent(answer);
    sent.AddParamValue(Wire::ParamCorrelation, correlation);
    if (const auto ipc = m_ipc.lock())
        ipc->SendCommand(sent, Wire::AnswerDestination, {}, 0, false);
}

// Several queried types share one answer: 2, 3 and 4 all become 1, while 1 becomes 3. Anything
// else, such as 0 or 5, becomes 0.
std::uint32_t AccountInfoCommandHandler::MapClientType(std::uint32_t queried)
{
    switch (queried)
    {
    case 1:
        return 3;
    case 2:
    case 3:
    case 4:
        return 1;
    default:
        return 0;
    }
}

} // namespace Detail
} // namespace qxmodellocator
