/*
 * Creates computers, contacts and groups with commands and adds the results to the list through
 * PartnerListBackendSide. For computers and contacts the public method posts a start step, which
 * refuses a disposed list and hands AddBuddyCommand the callback pair made by AnswerTo; its
 * success side leads to the matching arrived step, which checks the answer, builds the element and
 * adds it. Posted steps and group creation hold this object strongly, while the wait for
 * AddBuddyCommand holds it weakly. Errors go back to the caller through the shared dependency.
 */
#include "partnerlist/list/PartnerListCreation.h"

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
#include "partnerlist/list/ParsedRecords.h"
#include "partnerlist/list/PartnerListBackendSide.h"
#include "partnerlist/list/PartnerListElementHelpers.h"
#include "partnerlist/list/PartnerListOutcomes.h"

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
const wchar_t* const kCreateComputerDisposedDone =
    L"PartnerList::CreateComputerAsync on a disposed object. Change was sucessful.";
// Used when the command fails and the list has been disposed by then; the error of the command
// itself is not passed on.
const wchar_t* const kCreateComputerDisposedFailed =
    L"PartnerList::CreateComputerAsync on a disposed object. Change failed.";
const wchar_t* const kCreateContactDisposed = L"Called PartnerList::CreateContactAsync on a disposed object.";
const wchar_t* const kCreateContactDisposedDone =
    L"Called PartnerList::CreateContactAsync on a disposed object. Change was sucessful";
const wchar_t* const kCreateContactDisposedFailed =
    L"Called PartnerList::CreateContactAsync on a disposed object. Change failed";

constexpr std::int32_t kCreateIdWrongArgument = 3;
constexpr std::int32_t kCreateIdUnexpectedAnswer = 7;

} // namespace

PartnerListCreation::PartnerListCreation(boost::shared_ptr<Dependency::PListDependency> dependency,
                                         boost::shared_ptr<PartnerListBackendSide> backend,
                                         boost::shared_ptr<const PartnerListElementHelpers> helpers)
    : m_dependency(std::move(dependency)), m_backend(std::move(backend)), m_helpers(std::move(helpers))
{
}

// Serves both AddBuddyCommand creations: arrived is a pointer to a member that takes the answer
// and the caller's callback. failedText is stored as a bare pointer, so it has to outlive the
// command, as the constants above do.
template <typename CallbackPtr, typename Arrived>
std::shared_ptr<AddBuddyCommand::Callback> PartnerListCreation::AnswerTo(const CallbackPtr& callback,
                                                                         const wchar_t* failedText, Arrived arrived)
{
    // The answer may come after the list is gone; then nobody is left to
    // tell, so the steps hold this part weakly.
    const boost::weak_ptr<PartnerListCreation> weakSelf = shared_from_this();
    return std::make_shared<AddBuddyCommand::Callback>(
        [weakSelf, callback, arrived](ParseListResult answer)
        {
            // boost::shared_ptr has no ->* operator, hence the raw pointer. The locked self keeps
            // the object alive during the call.
            if (const auto self = weakSelf.lock())
                (self.get()->*arrived)(answer, callback);
        },
        [weakSelf, callback, failedText](const ErrorCode& error)
        {
            // The strong pointer covers the rest of the lambda, so the object cannot go between
            // the disposed check and the forwarding.
            const auto self = weakSelf.lock();
            if (!self)
                return;
            // The disposed check is made here because no arrived step follows a failure; on
            // success CreatedComputerArrived or CreatedContactArrived makes it.
            if (self->m_backend->IsDisposed())
                ForwardDisposedError(*self->m_dependency, callback, failedText);
            else
                ForwardErrorToGui(*self->m_dependency, callback, error);
        });
}

void PartnerListCreation::CreateComputer(const PListCreateComputerParams& params,
                                         const IPartnerList::ComputerCallback& callback)
{
    // The lambda owns this object and copies of params and callback, so the step can run after the
    // caller has returned and dropped its own references.
    const boost::shared_ptr<PartnerListCreation> self = shared_from_this();
    PostUserStep(*m_dependency, callback, [self, params, callback] { self->StartCreateComputer(params, callback); });
}

void PartnerListCreation::StartCreateComputer(const PListCreateComputerParams& params,
                                              const IPartnerList::ComputerCallback& callback)
{
    // Tested here, not in CreateComputer, since the list may be disposed between the post and this
    // step.
    if (m_backend->IsDisposed())
    {
        ForwardDisposedError(*m_dependency, callback, kCreateComputerDisposed);
        return;
    }
    // An ID of 0 gets code 3 and no command is built; any other value goes on to the command.
    if (params.GetMarrockID().GetValue() == 0)
    {
        ForwardErrorToGui(*m_dependency, callback,
                          ErrorCode(kCreateIdWrongArgument, ErrorCode::CategoryBackend, L"Wrong Quorix ID"));
        return;
    }

    const auto internal =
        AnswerTo(callback, kCreateComputerDisposedFailed, &PartnerListCreation::CreatedComputerArrived);

    // KindComputer goes with the ID, had-connection flag and password at the end; a contact passes
    // other trailing arguments. Nothing here keeps the command after Start, and its outcome comes
    // back through internal.
    const PListConnectionData connectionData = params.GetConnectionData();
    boost::make_shared<AddBuddyCommand>(m_dependency, internal, params.GetNewGroupName(),
                                        params.GetGroupID().GetValue(), params.GetAlias(), params.GetNote(),
                                        AddBuddyCommand::KindComputer, connectionData, params.GetMarrockID().GetValue(),
                                        params.GetHadConnection(), params.GetPassword())
        ->Start();
}

void PartnerListCreation::CreatedComputerArrived(const ParseListResult& answer,
                                                 const IPartnerList::ComputerCallback& callback)
{
    if (m_backend->IsDisposed())
    {
        // The server made the computer; only this list does not show it.
        ForwardDisposedError(*m_dependency, callback, kCreateComputerDisposedDone);
        return;
    }
    // Needed before front() is used below. With 0 or 2 computers the caller gets code 7 and
    // nothing is added.
    if (answer.computers.size() != 1)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"PartnerList::CreateComputerAsync: Did not get exactly one computer.");
        ForwardErrorToGui(
            *m_dependency, callback,
            ErrorCode(kCreateIdUnexpectedAnswer, ErrorCode::CategoryBackend, L"Did not get exactly one computer."));
        return;
    }

    const boost::shared_ptr<PListComputer> computer =
        PListComputer::Create(m_helpers->computerDependency, ToComputerData(answer.computers.front()));
    // The caller gets the computer before the added signal, with both maps
    // already holding it.
    m_backend->AddComputerAndForward(computer, [computer, callback]
                                     { callback->OnResult(boost::shared_ptr<IPListComputer>(computer)); });
    // Runs after the computer was handed to the backend side, and with an empty callback, so its
    // outcome does not reach the creator's callback.
    if (qxversion::IsFlavour1_5_6_16_23_24_29())
        computer->RequestManagementInfo(IPListComputerBackend::Callback());
}

void PartnerListCreation::CreateContact(const PListCreateContactParams& params,
                                        const IPartnerList::ContactCallback& callback)
{
    const boost::shared_ptr<PartnerListCreation> self = shared_from_this();
    PostUserStep(*m_dependency, callback, [self, params, callback] { self->StartCreateContact(params, callback); });
}

// No ID check here: account identifier and account ID go to the command as given.
void PartnerListCreation::StartCreateContact(const PListCreateContactParams& params,
                                             const IPartnerList::ContactCallback& callback)
{
    if (m_backend->IsDisposed())
    {
        ForwardDisposedError(*m_dependency, callback, kCreateContactDisposed);
        return;
    }

    const auto internal = AnswerTo(callback, kCreateContactDisposedFailed, &PartnerListCreation::CreatedContactArrived);

    const PListConnectionData connectionData = params.GetConnectionData();
    boost::make_shared<AddBuddyCommand>(m_dependency, internal, params.GetNewGroupName(),
                                        params.GetGroupID().GetValue(), params.GetAlias(), params.GetNote(),
                                        AddBuddyCommand::KindContact, connectionData, params.GetAccountIdentifier(),
                                        params.GetAccountID().GetValue())
        ->Start();
}

void PartnerListCreation::CreatedContactArrived(const ParseListResult& answer,
                                                const IPartnerList::ContactCallback& callback)
{
    if (m_backend->IsDisposed())
    {
        ForwardDisposedError(*m_dependency, callback, kCreateContactDisposedDone);
        return;
    }
    // The number of contactComputers plays no part: 1 contact with 0 contact computers passes, 0
    // contacts with 2 fails.
    if (answer.contacts.size() != 1)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"PartnerList::CreateContactAsync: Did not get exactly one contact.");
        ForwardErrorToGui(
            *m_dependency, callback,
            ErrorCode(kCreateIdUnexpectedAnswer, ErrorCode::CategoryBackend, L"Did not get exactly one contact."));
        return;
    }

    // Every contact computer of the answer belongs to the one new contact.
    std::vector<PListContactComputerData> computers;
    computers.reserve(answer.contactComputers.size());
    for (const auto& listed : answer.contactComputers)
        computers.push_back(ToContactComputerData(listed));
    // The contact and its computers are handed over in one call. The caller's callback receives
    // the contact as IPListContact.
    m_backend->AddAndForwardContactAndContactComputers(
        ToContactData(answer.contacts.front()), computers,
        [callback](const boost::shared_ptr<PListContact>& contact)
        { callback->OnResult(boost::shared_ptr<IPListContact>(contact)); });
}

void PartnerListCreation::CreateGroup(const PListCreateGroupParams& params, const IPartnerList::GroupCallback& callback)
{
    // No post and no disposed check: the command itself runs its work on the
    // backend dispatcher, and the group it builds arrives there.
    const boost::shared_ptr<PartnerListCreation> self = shared_from_this();
    // Both handlers below hold self strongly, so this object lasts until the operation lets them
    // go, even if its other owners have dropped it.
    const auto operation = boost::make_shared<AddGroupCommand::Completion>(m_dependency->GetBackendDispatcher(), self);
    // The handlers are set before Start, so a quick outcome finds them in place. The caller gets
    // group->GetGroup(), not the backend object.
    operation->SetResultHandler(
        [self, callback](const boost::shared_ptr<IPListGroupBackend>& group)
        { self->m_backend->AddGroupAndForward(group, [group, callback] { callback->OnResult(group->GetGroup()); }); });
    // No disposed check on failure: the command's own error is passed on as it is.
    operation->SetErrorHandler([self, callback](const ErrorCode& error)
                               { ForwardErrorToGui(*self->m_dependency, callback, error); });
    boost::make_shared<AddGroupCommand>(params, m_helpers->groupDependency, operation)->Start();
}

} // namespace Detail
} // namespace qxpartnerlist
