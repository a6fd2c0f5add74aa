/*
 * Takes partner-list commands on the IPC side and carries them over to the list's backend
 * dispatcher, where they are checked and applied. HandleIpcCommand turns the weakly held list into
 * a strong pointer and posts one closure; that closure runs PreconditionFulfilled and, if it
 * agrees, DispatchReceivedCommand. The dispatch picks a target by command type: the list itself,
 * or a group, computer, contact or contact computer that the free functions look up by the ids in
 * the command. Create has to come first and SetPartnerList after it, as commands are refused while
 * no list is bound. The bound list is the only state shared between threads, and m_listLock guards
 * it.
 */
#include "partnerlist/commands/PartnerListCommandHandler.h"

#include <boost/format.hpp>

#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "foundation/text/CException.h"
#include "foundation/locks/MutexLock.h"
#include "partnerlist/commands/BuddyChangeWire.h"
#include "partnerlist/core/BuddyListParser.h"
#include "partnerlist/core/IPListComputerBackend.h"
#include "partnerlist/core/IPListContactBackend.h"
#include "partnerlist/core/IPListContactComputerBackend.h"
#include "partnerlist/core/IPListGroupBackend.h"
#include "partnerlist/core/PartnerListWire.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{

using namespace BuddyChangeWire;

// The ids the handler itself reads from a pushed command.

// A contact computer reported in this state has left the list.
constexpr std::uint32_t kHandlerContactComputerGone = 1;

// Types 6 and 111: a fragment of the list. A fragment that cannot be read
// still reaches the list, empty, so the list sees every add the server made.
void HandlerParseList(IPartnerListBackend& list, const qxhelper::BCommand& command)
{
    // Declared outside the try block so that a parse that throws leaves it default-constructed,
    // which is the empty fragment handed on below.
    qxpartnerlistparser::ParseListResult parsed;
    try
    {
        parsed = qxpartnerlistparser::ParseBuddyListCommand(command);
    }
    catch (const qxstd::CException& e)
    {
        qxhelper::LogException(L"ParseList() Error parsing the buddy list.", e);
    }
    list.ReceivedAddBuddy(parsed);
}

using HandlerGroupOperation = void (IPListGroupBackend::*)(const qxhelper::BCommand&);

// Taking the group method as a member pointer lets all group-directed types share one lookup and
// one way of dealing with an unknown id.
void HandlerForwardToGroup(IPartnerListBackend& list, const qxhelper::BCommand& command,
                           HandlerGroupOperation operation)
{
    const std::uint32_t groupId = ReadU32Param(command, kParamGroupId);
    if (const auto group = list.GetBackendGroup(PListGroupID(groupId)))
    {
        ((*group).*operation)(command);
        return;
    }
    // An unknown group is not created here; the command is dropped and leaves only a verbose log
    // line.
    qxhelper::LogAtLevel(qxhelper::LogLevelVerbose,
                         L"PartnerListCommandHandler::ForwardToGroup: GroupId %1% not found.", groupId);
}

using HandlerComputerOperation = void (IPListComputerBackend::*)(const qxhelper::BCommand&);
using HandlerContactOperation = void (IPListContactBackend::*)(const qxhelper::BCommand&);

// A number may be a computer and a contact at once; the computer wins.
void HandlerForwardToComputerOrContact(IPartnerListBackend& list, const qxhelper::BCommand& command,
                                       HandlerComputerOperation onComputer, HandlerContactOperation onContact)
{
    // One id is tried in both number spaces because the command does not say which kind it means.
    // If 42 is both a computer and a contact, the computer gets the command and the contact is
    // never looked up.
    const std::uint32_t buddyId = ReadU32Param(command, kParamBuddyId);
    if (const auto computer = list.GetBackendComputer(PListComputerID(buddyId)))
    {
        ((*computer).*onComputer)(command);
        return;
    }
    if (const auto contact = list.GetBackendContact(PListContactID(buddyId)))
    {
        ((*contact).*onContact)(command);
        return;
    }
    qxhelper::LogAtLevel(qxhelper::LogLevelVerbose,
                         L"PartnerListCommandHandler::ForwardToComputerOrContact: BuddyId %1% not found.", buddyId);
}

// Type 9: the online state of one of the account's computers or of a
// contact's computer.
void HandlerReceivedOnlineState(IPartnerListBackend& list, const qxhelper::BCommand& command)
{
    const std::uint32_t buddyId = ReadU32Param(command, kParamBuddyId);
    // The account's own computers are tried first, and a hit ends the function, so the computer
    // number is read only when the id has to be a contact's.
    if (const auto computer = list.GetBackendComputer(PListComputerID(buddyId)))
    {
        computer->ApplyOnlineStateChange(command);
        return;
    }
    // A contact computer is keyed by the pair of contact and computer number, so computer 5 of
    // contact 10 and computer 5 of contact 11 are different entries.
    const PListContactComputerID id(PListContactID(buddyId), ReadU32Param(command, kParamComputerNumber));
    const std::uint32_t state = ReadU32Param(command, PartnerListWire::ParamPushedOnlineState);
    const auto contactComputer = list.GetBackendContactComputer(id);
    // Four cases follow. A known computer with state 1 is taken offline, and with another state
    // gets its details updated. An unknown computer with a state other than 1 is reported as newly
    // online, while an unknown one with state 1 needs nothing, as there is no entry to remove.
    if (contactComputer)
    {
        if (state == kHandlerContactComputerGone)
            list.ReceivedContactComputerOffline(id, 0);
        else
            contactComputer->ApplyOnlineStateDetails(command);
    }
    else if (state != kHandlerContactComputerGone)
    {
        // The list does not use the state it is given; the value stays what
        // the server's numbering makes of it.
        list.ReceivedContactComputerOnline(command, state - 1);
    }
}

// Type 33: every contact computer with that number, in the list's order.
void HandlerReceivedContactComputersState(IPartnerListBackend& list, const qxhelper::BCommand& command)
{
    // No contact id is read here, so one command can reach the computers of several contacts.
    const std::uint32_t number = ReadU32Param(command, kParamComputerNumber);
    for (const auto& contactComputer : list.GetBackendContactComputersByNumber(number))
    {
        // Empty entries are skipped. The state goes to each entry as it is, without the test for a
        // gone computer that type 9 makes.
        if (contactComputer)
            contactComputer->ApplyOnlineState(command);
    }
}

} // namespace

// The handler must be owned by a shared_ptr before it is registered, because HandleIpcCommand
// calls shared_from_this. No list is bound yet at this point, so a command arriving before
// SetPartnerList is answered with false.
std::shared_ptr<PartnerListCommandHandler> PartnerListCommandHandler::Create(
    const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc)
{
    auto handler = std::make_shared<PartnerListCommandHandler>();
    RegisterForCommands(handler, ipc);
    return handler;
}

// Binding an empty pointer unbinds the list. Closures already posted hold their own strong pointer
// and still run against the earlier list.
void PartnerListCommandHandler::SetPartnerList(const boost::shared_ptr<IPartnerListBackend>& list)
{
    qxhelper::MutexLock guard(m_listLock);
    m_list = list;
}

// The lock covers only the promotion to a strong pointer. Callers use the result after the mutex
// is released, so no list or dispatcher call is made while holding it.
boost::shared_ptr<IPartnerListBackend> PartnerListCommandHandler::LockPartnerList() const
{
    qxhelper::MutexLock guard(m_listLock);
    return m_list.lock();
}

// True means only that the command was posted. Whether it passes the session checks is decided
// later in the closure, and a command dropped there does not change this result.
bool PartnerListCommandHandler::HandleIpcCommand(const qxhelper::BCommandPtr& command)
{
    if (!command)
        return false;
    const boost::shared_ptr<IPartnerListBackend> list = LockPartnerList();
    if (!list)
        return false;
    const boost::shared_ptr<qxclientbase::IDispatcher> dispatcher = list->GetBackendDispatcher();
    if (!dispatcher)
        return false;
    // The closure keeps the handler, the list and the command until it ran;
    // the checks belong on the backend side, where the session state lives.
    std::shared_ptr<const PartnerListCommandHandler> self = shared_from_this();
    // Check and dispatch sit in the same closure, so the check sees the session as it is when the
    // command is handled, not as it was on arrival.
    dispatcher->Post(
        [self, list, command]
        {
            if (self->PreconditionFulfilled(list, *command))
                self->DispatchReceivedCommand(list, command);
        });
    return true;
}

// This set and the switch in DispatchReceivedCommand belong together: a type that gets a new case
// there must be named here as well.
void PartnerListCommandHandler::GetHandledCommands(qxinterprocessbase::HandledCommands& commands)
{
    commands[qxhelper::CommandWire::AccountClass][Priority].insert({PartnerListWire::TypeAddBuddy,
                                                                    PartnerListWire::TypeDeleteBuddy,
                                                                    PartnerListWire::TypeBuddyList,
                                                                    PartnerListWire::TypeOnlineState,
                                                                    PartnerListWire::TypeAddGroup,
                                                                    PartnerListWire::TypeMoveBuddy,
                                                                    PartnerListWire::TypeRenameGroup,
                                                                    PartnerListWire::TypeRenameBuddy,
                                                                    PartnerListWire::TypeDeleteGroup,
                                                                    PartnerListWire::TypeIgnored19,
                                                                    PartnerListWire::TypeChangeBuddyProperties,
                                                                    PartnerListWire::TypeContactComputersState,
                                                                    PartnerListWire::TypeChangeGroupProperties,
                                                                    PartnerListWire::TypeGroupShared,
                                                                    PartnerListWire::TypeChangePermissions,
                                                                    PartnerListWire::TypeSetGroupKey,
                                                                    PartnerListWire::TypeBuddyAdded,
                                                                    PartnerListWire::TypeGroupAddedPush,
                                                                    PartnerListWire::TypeIgnored140,
                                                                    PartnerListWire::TypeIgnored141});
}

// The tests run from the broadest to the narrowest, and the first that fails drops the command.
// The session ids are compared last, once the list is known to be live, to have session data and
// to be connected.
bool PartnerListCommandHandler::PreconditionFulfilled(const boost::shared_ptr<IPartnerListBackend>& list,
                                                      const qxhelper::BCommand& command) const
{
    if (list->IsDisposed())
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelInfo,
                             L"PartnerListCommandHandler::HandleIpcCommand: partnerlist already disposed.");
        return false;
    }
    if (!list->HasAccountSessionData())
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelInfo,
                             L"PartnerListCommandHandler::HandleIpcCommand: account session data missing.");
        return false;
    }
    if (!list->IsSessionConnected())
    {
        // The level is tested before the wformat is built, so a message that would be filtered out
        // costs no formatting.
        if (qxhelper::GetLogLevel() <= qxhelper::LogLevelWarning)
            qxhelper::LogFormat(boost::wformat(L"%1%: Trying to process a command in suspended state!") %
                                    L"PreconditionFulfilled",
                                qxhelper::LogLevelWarning);
        return false;
    }
    // The server may push without naming a session; such a push is taken.
    const std::uint32_t commandSession = ReadU32Param(command, PartnerListWire::ParamSessionId);
    if (commandSession == 0)
        return true;
    // With an account session of 7, a command naming 7 passes, one naming 5 is logged and dropped,
    // and one carrying 0 has already been accepted above.
    const std::uint32_t accountSession = list->GetSessionId();
    if (commandSession == accountSession)
        return true;
    if (qxhelper::GetLogLevel() <= qxhelper::LogLevelInfo)
        qxhelper::LogFormat(boost::wformat(L"PartnerListCommandHandler::HandleIpcCommand: sessionIDs not equal: "
                                           L"cmdSessionID %1% accountSessionID %2%") %
                                commandSession % accountSession,
                            qxhelper::LogLevelInfo);
    return false;
}

void PartnerListCommandHandler::DispatchReceivedCommand(const boost::shared_ptr<IPartnerListBackend>& list,
                                                        const qxhelper::BCommandPtr& command) const
{
    // Plain references are enough here, as the calling closure owns both list and command for the
    // whole call. Cases that pass the pointer instead hand over the same command object.
    IPartnerListBackend& target = *list;
    const qxhelper::BCommand& received = *command;
    switch (received.GetCommandType())
    {
    case PartnerListWire::TypeAddBuddy:
    case PartnerListWire::TypeBuddyAdded:
        HandlerParseList(target, received);
        break;
    case PartnerListWire::TypeDeleteBuddy:
        target.ReceivedDeleteBuddy(received);
        break;
    case PartnerListWire::TypeBuddyList:
        target.ReceivedBuddyList(command);
        break;
    case PartnerListWire::TypeOnlineState:
        HandlerReceivedOnlineState(target, received);
        break;
    case PartnerListWire::TypeAddGroup:
    case PartnerListWire::TypeGroupAddedPush:
        target.ReceivedAddGroup(received);
        break;
    case PartnerListWire::TypeMoveBuddy:
        target.ReceivedMoveBuddy(command);
        break;
    case PartnerListWire::TypeRenameGroup:
        HandlerForwardToGroup(target, received, &IPListGroupBackend::ReceivedRenameGroup);
        break;
    // Both member pointers are passed because only the lookup shows whether the id is a computer
    // or a contact.
    case PartnerListWire::TypeRenameBuddy:
        HandlerForwardToComputerOrContact(target, received, &IPListComputerBackend::ApplyRenameBuddy,
                                          &IPListContactBackend::ApplyRenameBuddy);
        break;
    case PartnerListWire::TypeDeleteGroup:
        target.ReceivedDeleteGroup(command);
        break;
    // Unlike types 140 and 141, this one is still handed to the list.
    case PartnerListWire::TypeIgnored19:
        target.IgnoreReceivedCommand(command);
        break;
    case PartnerListWire::TypeChangeBuddyProperties:
        HandlerForwardToComputerOrContact(target, received, &IPListComputerBackend::ApplyChangeBuddyProperties,
                                          &IPListContactBackend::ApplyChangeBuddyProperties);
        break;
    case PartnerListWire::TypeContactComputersState:
        HandlerReceivedContactComputersState(target, received);
        break;
    case PartnerListWire::TypeChangeGroupProperties:
        HandlerForwardToGroup(target, received, &IPListGroupBackend::ReceivedChangeGroupProperties);
        break;
    case PartnerListWire::TypeGroupShared:
        HandlerForwardToGroup(target, received, &IPListGroupBackend::ReceivedGroupShared);
        break;
    case PartnerListWire::TypeChangePermissions:
        HandlerForwardToGroup(target, received, &IPListGroupBackend::ReceivedSharedGroupPermissionChange);
        break;
    case PartnerListWire::TypeSetGroupKey:
        HandlerForwardToGroup(target, received, &IPListGroupBackend::ReceivedSetGroupKey);
        break;
    // Any other type without a case also ends here, silently.
    default:
        // TypeIgnored140 and TypeIgnored141 are left alone.
        break;
    }
}

} // namespace Detail
} // namespace qxpartnerlist
