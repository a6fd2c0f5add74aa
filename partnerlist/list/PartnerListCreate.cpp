/*
 * Creates computers, contacts and groups with commands and adds the results to the partner list.
 * Computers and contacts run in steps: a public method posts the work, a start step checks the
 * list and starts an AddBuddyCommand, and an arrived step checks the answer and adds the element.
 * The list can be disposed between the steps, so disposal is tested in the start step, on arrival
 * and on failure, with a different text for each. Groups run through AddGroupCommand, whose result
 * handler adds the group directly.
 */
#include "partnerlist/list/PartnerList.h"

#include <memory>
#include <utility>

#include <boost/make_shared.hpp>

#include "account/async/AsyncOperationCB.h"
#include "foundation/logging/Log.h"
#include "foundation/version/Flavour.h"
#include "partnerlist/commands/AddBuddyCommand.h"
#include "partnerlist/core/IPListComputer.h"
#include "partnerlist/core/IPListContact.h"
#include "partnerlist/core/IPListGroup.h"
#include "partnerlist/elements/AddGroupCommand.h"
#include "partnerlist/elements/PListComputer.h"
#include "partnerlist/elements/PListContact.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{

using qxguibackend::ErrorCode;
using qxpartnerlistparser::ParseListResult;

// The texts callers and scripts match, typos included.
const wchar_t* const kCreateComputerDisposed = L"PartnerList::CreateComputerAsync on a disposed object.";
// The ending tells the caller how far the creation had come: without one no command was started,
// this one means the server has made the computer, and the next means the command failed.
const wchar_t* const kCreateComputerDisposedDone =
    L"PartnerList::CreateComputerAsync on a disposed object. Change was sucessful.";
const wchar_t* const kCreateComputerDisposedFailed =
    L"PartnerList::CreateComputerAsync on a disposed object. Change failed.";
const wchar_t* const kCreateContactDisposed = L"Called PartnerList::CreateContactAsync on a disposed object.";
const wchar_t* const kCreateContactDisposedDone =
    L"Called PartnerList::CreateContactAsync on a disposed object. Change was sucessful";
const wchar_t* const kCreateContactDisposedFailed =
    L"Called PartnerList::CreateContactAsync on a disposed object. Change failed";

// Both codes go out under CategoryBackend: the first before a command is started, the second after
// an answer without exactly one new element.
constexpr std::int32_t kCreateIdWrongArgument = 3;
constexpr std::int32_t kCreateIdUnexpectedAnswer = 7;

} // namespace

// The step copies params and callback, since references to the arguments would dangle if it runs
// after this method has returned.
void PartnerList::CreateComputerAsync(const PListCreateComputerParams& params, const ComputerCallback& callback)
{
    const boost::shared_ptr<PartnerList> self = shared_from_this();
    PostUserStep(callback, [self, params, callback] { self->StartCreateComputer(params, callback); });
}

void PartnerList::StartCreateComputer(const PListCreateComputerParams& params, const ComputerCallback& callback)
{
    if (IsDisposed())
    {
        ForwardDisposedError(callback, kCreateComputerDisposed);
        return;
    }
    // An ID of 0 ends with kCreateIdWrongArgument before a command is built, so the server is not
    // asked.
    if (params.GetMarrockID().GetValue() == 0)
    {
        ForwardErrorToGui(callback, ErrorCode(kCreateIdWrongArgument, ErrorCode::CategoryBackend, L"Wrong Quorix ID"));
        return;
    }

    // The answer may come after the list is gone; then nobody is left to
    // tell, so the steps hold it weakly.
    const boost::weak_ptr<PartnerList> weakSelf = shared_from_this();
    const auto internal = std::make_shared<AddBuddyCommand::Callback>(
        [weakSelf, callback](ParseListResult answer)
        {
            if (const auto self = weakSelf.lock())
                self->CreatedComputerArrived(answer, callback);
        },
        [weakSelf, callback](const ErrorCode& error)
        {
            const auto self = weakSelf.lock();
            if (!self)
                return;
            if (self->IsDisposed())
                self->ForwardDisposedError(callback, kCreateComputerDisposedFailed);
            else
                self->ForwardErrorToGui(callback, error);
        });

    // The kind and the trailing arguments belong together: a computer passes its ID, the
    // had-connection flag and the password. This method keeps no pointer to the command; the
    // outcome comes back through internal.
    const PListConnectionData connectionData = params.GetConnectionData();
    boost::make_shared<AddBuddyCommand>(m_dependency, internal, params.GetNewGroupName(),
                                        params.GetGroupID().GetValue(), params.GetAlias(), params.GetNote(),
                                        AddBuddyCommand::KindComputer, connectionData, params.GetMarrockID().GetValue(),
                                        params.GetHadConnection(), params.GetPassword())
        ->Start();
}

void PartnerList::CreatedComputerArrived(const ParseListResult& answer, const ComputerCallback& callback)
{
    if (IsDisposed())
    {
        // The server made the computer; only this list does not show it.
        ForwardDisposedError(callback, kCreateComputerDisposedDone);
        return;
    }
    // Guards the front() below, which needs at least one element. Two computers are refused as
    // well as none, and in both cases nothing is added to the list.
    if (answer.computers.size() != 1)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"PartnerList::CreateComputerAsync: Did not get exactly one computer.");
        ForwardErrorToGui(callback, ErrorCode(kCreateIdUnexpectedAnswer, ErrorCode::CategoryBackend,
                                              L"Did not get exactly one computer."));
        return;
    }

    // Built from the server's answer, not from the caller's params, so the list shows what the
    // server returned.
    const boost::shared_ptr<PListComputer> computer =
        PListComputer::Create(m_computerDependency, ToComputerData(answer.computers.front()));
    // The caller gets the computer before the added signal, with both maps
    // already holding it.
    AddComputerAndForward(computer,
                          [computer, callback] { callback->OnResult(boost::shared_ptr<IPListComputer>(computer)); });
    // Done after the computer was handed to the list. The empty callback means that the outcome of
    // this request is not reported to the caller who created the computer.
    if (qxversion::IsFlavour1_5_6_16_23_24_29())
        computer->RequestManagementInfo(IPListComputerBackend::Callback());
}

void PartnerList::CreateContactAsync(const PListCreateContactParams& params, const ContactCallback& callback)
{
    const boost::shared_ptr<PartnerList> self = shared_from_this();
    PostUserStep(callback, [self, params, callback] { self->StartCreateContact(params, callback); });
}

// Follows StartCreateComputer, but without an ID check: the account identifier and account ID go
// to the command as given.
void PartnerList::StartCreateContact(const PListCreateContactParams& params, const ContactCallback& callback)
{
    if (IsDisposed())
    {
        ForwardDisposedError(callback, kCreateContactDisposed);
        return;
    }

    const boost::weak_ptr<PartnerList> weakSelf = shared_from_this();
    const auto internal = std::make_shared<AddBuddyCommand::Callback>(
        [weakSelf, callback](ParseListResult answer)
        {
            if (const auto self = weakSelf.lock())
                self->CreatedContactArrived(answer, callback);
        },
        [weakSelf, callback](const ErrorCode& error)
        {
            const auto self = weakSelf.lock();
            if (!self)
                return;
            // On a disposed list the fixed text replaces the command's own error, which is then
            // not passed on.
            if (self->IsDisposed())
                self->ForwardDisposedError(callback, kCreateContactDisposedFailed);
            else
                self->ForwardErrorToGui(callback, error);
        });

    const PListConnectionData connectionData = params.GetConnectionData();
    boost::make_shared<AddBuddyCommand>(m_dependency, internal, params.GetNewGroupName(),
                                        params.GetGroupID().GetValue(), params.GetAlias(), params.GetNote(),
                                        AddBuddyCommand::KindContact, connectionData, params.GetAccountIdentifier(),
                                        params.GetAccountID().GetValue())
        ->Start();
}

void PartnerList::CreatedContactArrived(const ParseListResult& answer, const ContactCallback& callback)
{
    if (IsDisposed())
    {
        ForwardDisposedError(callback, kCreateContactDisposedDone);
        return;
    }
    // Only the number of contacts is checked. One contact with three contact computers passes;
    // three contact computers without a contact do not.
    if (answer.contacts.size() != 1)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"PartnerList::CreateContactAsync: Did not get exactly one contact.");
        ForwardErrorToGui(callback, ErrorCode(kCreateIdUnexpectedAnswer, ErrorCode::CategoryBackend,
                                              L"Did not get exactly one contact."));
        return;
    }

    // Every contact computer of the answer belongs to the one new contact.
    std::vector<PListContactComputerData> computers;
    computers.reserve(answer.contactComputers.size());
    for (const auto& listed : answer.contactComputers)
        computers.push_back(ToContactComputerData(listed));
    // With no contact computers in the answer the vector is empty and the contact is still handed
    // over. The callback gets the contact as its IPListContact interface.
    AddAndForwardContactAndContactComputers(ToContactData(answer.contacts.front()), computers,
                                            [callback](const boost::shared_ptr<PListContact>& contact)
                                            { callback->OnResult(boost::shared_ptr<IPListContact>(contact)); });
}

void PartnerList::CreateGroupAsync(const PListCreateGroupParams& params, const GroupCallback& callback)
{
    // No post and no disposed check: the command itself runs its work on the
    // backend dispatcher, and the group it builds arrives there.
    const boost::shared_ptr<PartnerList> self = shared_from_this();
    // The strong pointer to the list means that, unlike the wait for AddBuddyCommand, this
    // creation does not give up when the other owners let go of the list.
    const auto operation = boost::make_shared<AddGroupCommand::Completion>(GetBackendDispatcher(), self);
    // Both handlers are set before Start, so an outcome cannot arrive while none is in place. The
    // inner lambda holds the group until the caller has got it.
    operation->SetResultHandler(
        [self, callback](const boost::shared_ptr<IPListGroupBackend>& group)
        { self->AddGroupAndForward(group, [group, callback] { callback->OnResult(group->GetGroup()); }); });
    operation->SetErrorHandler([self, callback](const ErrorCode& error) { self->ForwardErrorToGui(callback, error); });
    boost::make_shared<AddGroupCommand>(params, m_groupDependency, operation)->Start();
}

} // namespace Detail
} // namespace qxpartnerlist
