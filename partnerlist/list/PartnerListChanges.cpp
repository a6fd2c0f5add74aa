#include "partnerlist/list/PartnerListChanges.h"

#include <string>
#include <utility>

#include <boost/optional.hpp>

#include "crypto/CEncryptionError.h"
#include "crypto/IBuddyDataEncryption.h"
#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "foundation/text/TextConversion.h"
#include "partnerlist/commands/BuddyChangeWire.h"
#include "partnerlist/commands/SessionCommandSend.h"
#include "partnerlist/core/IComputerMaps.h"
#include "partnerlist/core/IContactMaps.h"
#include "partnerlist/core/IGroupMaps.h"
#include "partnerlist/core/IPListComputer.h"
#include "partnerlist/core/IPListComputerBackend.h"
#include "partnerlist/core/IPListContactBackend.h"
#include "partnerlist/core/PListElementReasons.h"
#include "partnerlist/core/PListGroupOwnerModelHelper.h"
#include "partnerlist/elements/PListMoveComputerHandler.h"
#include "partnerlist/elements/PListMoveContactHandler.h"
#include "partnerlist/list/PartnerListBackendSide.h"
#include "partnerlist/list/PartnerListOutcomes.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{

using qxguibackend::ErrorCode;

constexpr std::int32_t kChangeIdNotFound = 3;
constexpr std::int32_t kChangeIdEncryption = 7;

// What a change tells its caller when the list was disposed before the
// posted step ran, or while the server was still deciding. Callers and
// scripts match these texts, typos and missing full stops included.
struct ChangeDisposedTexts
{
    const wchar_t* beforeSend;
    const wchar_t* succeeded;
    const wchar_t* failed;
    const wchar_t* timedOut;
};

const ChangeDisposedTexts kRemoveGroupTexts{
    L"Called PartnerList::RemoveGroupAsync on a disposed object.",
    L"Called PartnerList::RemoveGroupAsync on a disposed object. Change was sucessful",
    L"Called PartnerList::RemoveGroupAsync on a disposed object. Change failed",
    L"Called PartnerList::RemoveGroupAsync on a disposed object. Change timeout"};
const ChangeDisposedTexts kRemoveContactTexts{
    L"Called PartnerList::RemoveContactAsync on a disposed object.",
    L"Called PartnerList::RemoveContactAsync on a disposed object. Change was sucessful",
    L"Called PartnerList::RemoveContactAsync on a disposed object. Change failed",
    L"Called PartnerList::RemoveContactAsync on a disposed object. Change timeout"};
const ChangeDisposedTexts kMoveContactTexts{
    L"Called PartnerList::MoveContactAsync on a disposed object.",
    L"Called PartnerList::MoveContactAsync on a disposed object. Change was sucessful",
    L"Called PartnerList::MoveContactAsync on a disposed object. Change failed",
    L"Called PartnerList::MoveContactAsync on a disposed object. Change timeout"};
const ChangeDisposedTexts kRemoveComputerTexts{
    L"Called PartnerList::RemoveComputerAsync on a disposed object.",
    L"Called PartnerList::RemoveComputerAsync on a disposed object. Change was sucessful.",
    L"Called PartnerList::RemoveComputerAsync on a disposed object. Change failed.",
    L"Called PartnerList::RemoveComputerAsync on a disposed object. Change timeout."};
const ChangeDisposedTexts kMoveComputerTexts{
    L"Called PartnerList::MoveComputerAsync on a disposed object.",
    L"Called PartnerList::MoveComputerAsync on a disposed object. Change was sucessful",
    L"Called PartnerList::MoveComputerAsync on a disposed object. Change failed",
    L"Called PartnerList::MoveComputerAsync on a disposed object. Change timeout"};

using ListPtr = boost::shared_ptr<PartnerListChanges>;
using Done = std::function<void()>;
using ChangeCallback = IPartnerList::SuccessCallback;

ErrorCode ChangeNotFound(const wchar_t* message)
{
    return ErrorCode(kChangeIdNotFound, ErrorCode::CategoryBackend, message);
}

ErrorCode ChangeEncryptionError()
{
    return ErrorCode(kChangeIdEncryption, ErrorCode::CategoryBackend, L"Encryption error.");
}

// The completion of a confirmed change: the caller hears of success on the
// GUI side, after the GUI maps followed.
Done ReportChangeDone(const ChangeCallback& callback)
{
    return [callback] { callback->OnResult(qxguibackend::Success()); };
}

// Runs an outcome of the sender on the list's backend dispatcher, where the
// backend maps live, whichever thread the sender answers on.
void RunOnListBackend(const ListPtr& list, std::function<void()> step)
{
    const auto backend = list->GetDependency()->GetBackendDispatcher();
    if (backend)
        backend->Post(std::move(step));
    else
        step();
}

// Hands a change to the server and turns the sender's three continuations
// into one outcome for the caller; apply runs only once the server has
// confirmed, and only on a list that is not disposed. Every continuation
// holds the list: a pending change keeps it alive.
void SendListChange(const ListPtr& list, qxhelper::BCommand& command, const ChangeDisposedTexts& texts,
                    const ChangeCallback& callback, const Done& apply)
{
    const bool handedOver = SendSessionCommand(
        *list->GetDependency(), command,
        [list, texts, callback, apply](const qxhelper::BCommandPtr&, const std::wstring&)
        {
            RunOnListBackend(list,
                             [list, texts, callback, apply]
                             {
                                 if (list->GetBackendSide()->IsDisposed())
                                     ForwardDisposedError(*list->GetDependency(), callback, texts.succeeded);
                                 else
                                     apply();
                             });
        },
        [list, texts, callback](const qxhelper::BCommandPtr&, const ErrorCode& error)
        {
            RunOnListBackend(list,
                             [list, texts, callback, error]
                             {
                                 if (list->GetBackendSide()->IsDisposed())
                                     ForwardDisposedError(*list->GetDependency(), callback, texts.failed);
                                 else
                                     ForwardErrorToGui(*list->GetDependency(), callback, error);
                             });
        },
        [list, texts, callback](std::uint8_t)
        {
            RunOnListBackend(list,
                             [list, texts, callback]
                             {
                                 if (list->GetBackendSide()->IsDisposed())
                                     ForwardDisposedError(*list->GetDependency(), callback, texts.timedOut);
                                 else
                                     ForwardErrorToGui(*list->GetDependency(), callback, NoAnswerInTimeError());
                             });
        });
    // A refused command runs none of the continuations; the sender logged
    // why, and the caller must not wait for ever.
    if (!handedOver)
        ForwardErrorToGui(*list->GetDependency(), callback, SendRefusedError());
}

// What tells a removal's element and its message to the server apart.
struct Removal
{
    const ChangeDisposedTexts& texts;
    std::uint8_t type;
    std::uint8_t idParam;
    std::uint32_t id;
    // The list holds the element.
    std::function<bool(const PartnerListMaps&)> held;
    const wchar_t* notFound;
};

// A removal on the backend dispatcher: refused on a disposed list and for an
// element the list does not hold, else sent; apply runs once the server has
// confirmed it.
void PostRemoval(const ListPtr& list, const Removal& removal, const ChangeCallback& callback, const Done& apply)
{
    PostUserStep(*list->GetDependency(), callback,
                 [list, removal, callback, apply]
                 {
                     if (list->GetBackendSide()->IsDisposed())
                     {
                         ForwardDisposedError(*list->GetDependency(), callback, removal.texts.beforeSend);
                         return;
                     }
                     if (!removal.held(list->GetBackendSide()->Maps()))
                     {
                         ForwardErrorToGui(*list->GetDependency(), callback, ChangeNotFound(removal.notFound));
                         return;
                     }
                     qxhelper::BCommand command(removal.type);
                     command.AddParamValue(removal.idParam, removal.id);
                     SendListChange(list, command, removal.texts, callback, apply);
                 });
}

// Reads a stored secret of an element in plain text. Unlike the elements'
// own getters, which read a text they cannot decrypt as empty, this throws
// CEncryptionError: a move must not go out with a password or note the
// target group would then never see.
std::wstring DecryptStoredText(const qxencrypt::IBuddyDataEncryption& encryption, PListGroupID group,
                               const qxhelper::ByteArrayTuple& stored)
{
    if (std::get<0>(stored) == 0)
        return std::wstring();
    return encryption.DecryptStringWithGroupKey(group.GetValue(), stored);
}

// Puts a text, encrypted for the target group, into the command. An empty
// text travels as no parameter. Throws CEncryptionError: a text that cannot
// be encrypted for the target group aborts the move, since the server would
// otherwise keep the element without it.
void EncryptStringIntoCommand(const qxencrypt::IBuddyDataEncryption& encryption, qxhelper::BCommand& command,
                              std::uint8_t parameterId, const std::wstring& text, PListGroupID targetGroup)
{
    if (text.empty())
        return;
    try
    {
        const qxhelper::ByteArrayTuple encrypted = encryption.EncryptStringWithGroupKey(targetGroup.GetValue(), text);
        if (std::get<0>(encrypted) != 0)
            command.AddParamByteArray(parameterId, encrypted);
    }
    catch (const qxhelper::CEncryptionError& e)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError, L"Encryption error: " + qxstd::FromUtf8(e.what()));
        throw;
    }
}

// Moves one stored secret of an element into the command, sealed for the
// target group. Logs and rethrows what cannot be read or sealed.
void ResealIntoCommand(const qxencrypt::IBuddyDataEncryption& encryption, qxhelper::BCommand& command,
                       std::uint8_t parameterId, PListGroupID storedFor, const qxhelper::ByteArrayTuple& stored,
                       PListGroupID targetGroup, const wchar_t* operation)
{
    std::wstring text;
    try
    {
        text = DecryptStoredText(encryption, storedFor, stored);
    }
    catch (const qxhelper::CEncryptionError& e)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             std::wstring(operation) + L": Decryption of string failed: " + qxstd::FromUtf8(e.what()));
        throw;
    }
    EncryptStringIntoCommand(encryption, command, parameterId, text, targetGroup);
}

} // namespace

PartnerListChanges::PartnerListChanges(boost::shared_ptr<Dependency::PListDependency> dependency,
                                       boost::shared_ptr<PartnerListBackendSide> backend,
                                       KeysMoveHandlerPtr buddyKeysMoveHandler)
    : m_dependency(std::move(dependency)), m_backend(std::move(backend)),
      m_buddyKeysMoveHandler(std::move(buddyKeysMoveHandler))
{
}

void PartnerListChanges::RemoveGroup(const PListRemoveGroupParams& params, const SuccessCallback& callback)
{
    const ListPtr self = shared_from_this();
    const PListGroupID groupId = params.GetGroupID();
    PostRemoval(
        self,
        Removal{kRemoveGroupTexts, BuddyChangeWire::kRemoveGroup, BuddyChangeWire::kParamGroupId, groupId.GetValue(),
                [groupId](const PartnerListMaps& maps) { return maps.groups->GetGroup(groupId) != nullptr; },
                L"Group not found."},
        callback,
        [self, groupId, callback]
        { self->m_backend->RemoveGroupAndForward(groupId, DisposeReasonRemovedByUs, ReportChangeDone(callback)); });
}

void PartnerListChanges::RemoveContact(const PListRemoveContactParams& params, const SuccessCallback& callback)
{
    const ListPtr self = shared_from_this();
    const PListContactID contactId = params.GetContactID();
    PostRemoval(self,
                Removal{kRemoveContactTexts, BuddyChangeWire::kRemoveBuddy, BuddyChangeWire::kParamBuddyId,
                        contactId.GetValue(),
                        [contactId](const PartnerListMaps& maps)
                        { return maps.contacts->GetContact(contactId) != nullptr; },
                        L"Contact not found."},
                callback,
                [self, contactId, callback]
                { self->m_backend->RemoveContactAndForward(contactId, ReportChangeDone(callback)); });
}

void PartnerListChanges::RemoveComputer(const PListRemoveComputerParams& params, const SuccessCallback& callback)
{
    const ListPtr self = shared_from_this();
    const PListComputerID computerId = params.GetComputerID();
    PostRemoval(
        self,
        Removal{
            kRemoveComputerTexts, BuddyChangeWire::kRemoveBuddy, BuddyChangeWire::kParamBuddyId, computerId.GetValue(),
            [computerId](const PartnerListMaps& maps) { return maps.computers->GetComputer(computerId) != nullptr; },
            L"Computer not found."},
        callback,
        [self, computerId, callback] {
            self->m_backend->RemoveComputerAndForward(computerId, DisposeReasonRemovedByUs, ReportChangeDone(callback));
        });
}

void PartnerListChanges::MoveContact(const PListMoveContactParams& params, const SuccessCallback& callback)
{
    const ListPtr self = shared_from_this();
    PostUserStep(*m_dependency, callback, [self, params, callback] { self->StartMoveContact(params, callback); });
}

void PartnerListChanges::StartMoveContact(const PListMoveContactParams& params, const SuccessCallback& callback)
{
    if (m_backend->IsDisposed())
    {
        ForwardDisposedError(*m_dependency, callback, kMoveContactTexts.beforeSend);
        return;
    }
    const boost::shared_ptr<IPListContactBackend> contact =
        m_backend->Maps().contacts->GetContact(params.GetContactID());
    if (!contact)
    {
        ForwardErrorToGui(*m_dependency, callback, ChangeNotFound(L"Contact not found."));
        return;
    }
    const PListGroupID target = params.GetTargetGroupID();

    qxhelper::BCommand command(BuddyChangeWire::kMoveBuddy);
    command.AddParamValue(BuddyChangeWire::kParamBuddyId, params.GetContactID().GetValue());
    command.AddParamValue(BuddyChangeWire::kParamGroupId, target.GetValue());

    const auto encryption = m_dependency->GetBuddyDataEncryption();
    if (!encryption)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError, L"PartnerList::MoveContactAsync: Could not decrypt Group data");
        ForwardErrorToGui(*m_dependency, callback, ChangeEncryptionError());
        return;
    }
    try
    {
        const PListContactData& stored = contact->GetBackendData();
        ResealIntoCommand(*encryption, command, BuddyChangeWire::kParamNote, stored.GetGroupID(),
                          stored.GetEncryptedNote(), target, L"PartnerList::MoveContactAsync");
    }
    catch (const qxhelper::CEncryptionError&)
    {
        ForwardErrorToGui(*m_dependency, callback, ChangeEncryptionError());
        return;
    }

    const ListPtr self = shared_from_this();
    SendListChange(self, command, kMoveContactTexts, callback,
                   [self, contact, target, callback]
                   { self->m_backend->MoveContact(contact, target, ReportChangeDone(callback)); });
}

void PartnerListChanges::MoveComputer(const PListMoveComputerParams& params, const SuccessCallback& callback)
{
    const ListPtr self = shared_from_this();
    PostUserStep(*m_dependency, callback, [self, params, callback] { self->StartMoveComputer(params, callback); });
}

void PartnerListChanges::StartMoveComputer(const PListMoveComputerParams& params, const SuccessCallback& callback)
{
    if (m_backend->IsDisposed())
    {
        ForwardDisposedError(*m_dependency, callback, kMoveComputerTexts.beforeSend);
        return;
    }
    const boost::shared_ptr<IPListComputerBackend> computer =
        m_backend->Maps().computers->GetComputer(params.GetComputerID());
    if (!computer)
    {
        ForwardErrorToGui(*m_dependency, callback, ChangeNotFound(L"Computer not found."));
        return;
    }
    const PListGroupID target = params.GetTargetGroupID();

    qxhelper::BCommand command(BuddyChangeWire::kMoveBuddy);
    command.AddParamValue(BuddyChangeWire::kParamBuddyId, params.GetComputerID().GetValue());
    command.AddParamValue(BuddyChangeWire::kParamGroupId, target.GetValue());
    command.AddParamValue(BuddyChangeWire::kParamMoveValue, params.GetValue().value_or(0u));

    const auto encryption = m_dependency->GetBuddyDataEncryption();
    if (!encryption)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError, L"PartnerList::MoveComputerAsync: Could not decrypt Group data");
        ForwardErrorToGui(*m_dependency, callback, ChangeEncryptionError());
        return;
    }
    try
    {
        const PListComputerData& stored = computer->GetBackendData();
        ResealIntoCommand(*encryption, command, BuddyChangeWire::kParamPassword, stored.GetGroupID(),
                          stored.GetEncryptedPassword(), target, L"PartnerList::MoveComputerAsync");
        ResealIntoCommand(*encryption, command, BuddyChangeWire::kParamNote, stored.GetGroupID(),
                          stored.GetEncryptedNote(), target, L"PartnerList::MoveComputerAsync");
    }
    catch (const qxhelper::CEncryptionError&)
    {
        ForwardErrorToGui(*m_dependency, callback, ChangeEncryptionError());
        return;
    }

    const ListPtr self = shared_from_this();
    const PListGroupID current = params.GetCurrentGroupID();
    const Done apply = [self, computer, current, target, callback]
    { self->ApplyComputerMove(computer, current, target, callback); };
    const KeysMoveHandlerPtr keys = m_buddyKeysMoveHandler;
    if (!keys)
    {
        SendListChange(self, command, kMoveComputerTexts, callback, apply);
        return;
    }
    // The computer's buddy key goes along, wrapped for the target group. When
    // there is none to give, the move goes out without it.
    keys->HandleMoveBuddy(
        params.GetComputerID().GetValue(), target.GetValue(),
        [self, command, callback, apply](const qxhelper::CByteArrayWrapper& key)
        {
            qxhelper::BCommand withKey = command;
            if (!key.IsEmpty())
                withKey.AddParamByteArrayWrapper(BuddyChangeWire::kParamMoveBuddyKey, key);
            SendListChange(self, withKey, kMoveComputerTexts, callback, apply);
        },
        [self, command, callback, apply]
        {
            qxhelper::BCommand withoutKey = command;
            SendListChange(self, withoutKey, kMoveComputerTexts, callback, apply);
        });
}

void PartnerListChanges::ApplyComputerMove(const boost::shared_ptr<IPListComputerBackend>& computer,
                                           PListGroupID current, PListGroupID target, const SuccessCallback& callback)
{
    // Moving between groups of two different owners hands the computer to
    // the target's owner; a group this side does not know changes no owner.
    boost::optional<unsigned int> newOwner;
    const auto currentGroup = m_backend->Maps().groups->GetGroup(current);
    const auto targetGroup = m_backend->Maps().groups->GetGroup(target);
    if (currentGroup && targetGroup)
    {
        const PListAccountID currentOwner =
            PListGroupOwnerModelHelper::GetGroupOwnerAccountID(currentGroup, m_dependency);
        const PListAccountID targetOwner =
            PListGroupOwnerModelHelper::GetGroupOwnerAccountID(targetGroup, m_dependency);
        if (targetOwner.GetValue() != 0 && currentOwner.GetValue() != 0 && currentOwner != targetOwner)
            newOwner = targetOwner.GetValue();
    }

    m_backend->MoveComputer(computer, target, MoveReasonOwnMove, newOwner, ReportChangeDone(callback));
}

} // namespace Detail
} // namespace qxpartnerlist
