/*
 * Keeps two copies of one computer's record: m_backend, which commands and server pushes change on
 * the backend dispatcher, and m_gui, which the public getters read on the GUI side. A change
 * request is posted to the backend, sent as a command, and written to m_backend only once the
 * command has succeeded; a server push writes m_backend directly. Both then post a whole snapshot
 * to the GUI, where it replaces m_gui and the change signal is raised, so the GUI copy may lag
 * behind. Create builds the object, because the router registration needs a shared owner.
 */
#include "partnerlist/elements/PListComputer.h"

#include <utility>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include "crypto/CEncryptionError.h"
#include "foundation/logging/Log.h"
#include "foundation/version/Flavour.h"
#include "partnerlist/commands/BuddyChangeWire.h"
#include "partnerlist/commands/ChangeAliasCommand.h"
#include "partnerlist/commands/ChangeHadConnectionCommand.h"
#include "partnerlist/commands/ChangePListConnectionDataCommand.h"
#include "partnerlist/commands/ChangePasswordCommand.h"
#include "partnerlist/commands/SetNoteCommand.h"
#include "partnerlist/core/IPListManagedDeviceBackend.h"
#include "partnerlist/core/PartnerListWire.h"
#include "partnerlist/elements/GuiErrorStep.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{

using qxguibackend::ErrorCode;

// A 4-byte parameter, or nothing when it is absent or of another length.
boost::optional<unsigned int> ReadU32(const qxhelper::BCommand& command, std::uint8_t id)
{
    const auto value = command.GetParamValue<std::uint32_t>(id);
    // Only first tells that nothing usable was there. A transmitted 0 is a value like any other
    // and is returned.
    if (value.first == 0)
        return boost::none;
    return value.second;
}

// The connection data of the record with every 4-byte parameter of the
// command applied; parameters of any other length are ignored.
PListConnectionData ApplyConnectionParams(PListConnectionData data, const qxhelper::BCommand& command)
{
    if (const auto v = ReadU32(command, PartnerListWire::ParamValue57))
        data.SetValue57(*v);
    // The pair is read, changed and written back as one, so a command that carries only one half
    // keeps the other. With (3, 4) in the record and ParamValue69 sent as 9, the result is (3, 9).
    PListConnectionDataPair pair = data.GetValues68And69();
    if (const auto v = ReadU32(command, PartnerListWire::ParamValue68))
        pair.SetFirst(*v);
    if (const auto v = ReadU32(command, PartnerListWire::ParamValue69))
        pair.SetSecond(*v);
    data.SetValues68And69(pair);
    if (const auto v = ReadU32(command, PartnerListWire::ParamValue58))
        data.SetValue58(*v);
    if (const auto v = ReadU32(command, PartnerListWire::ParamValue59))
        data.SetValue59(*v);
    if (const auto v = ReadU32(command, PartnerListWire::ParamValue60))
        data.SetValue60(*v);
    if (const auto v = ReadU32(command, PartnerListWire::ParamValue61))
        data.SetValue61(*v);
    if (const auto v = ReadU32(command, PartnerListWire::ParamValue62))
        data.SetValue62(*v);
    if (const auto v = ReadU32(command, PartnerListWire::ParamValue70))
        data.SetValue70(*v);
    if (const auto v = ReadU32(command, PartnerListWire::ParamValue63))
        data.SetValue63(*v);
    if (const auto v = ReadU32(command, PartnerListWire::ParamValue64))
        data.SetValue64(*v);
    return data;
}

} // namespace

boost::shared_ptr<PListComputer> PListComputer::Create(const boost::shared_ptr<PListComputerDependecy>& dependency,
                                                       const PListComputerData& data)
{
    boost::shared_ptr<PListComputer> computer(new PListComputer(dependency, data));
    // Not done in the constructor, because shared_from_this works only once a shared_ptr owns the
    // object.
    computer->RegisterWithCommandRouter();
    return computer;
}

PListComputer::PListComputer(const boost::shared_ptr<PListComputerDependecy>& dependency, const PListComputerData& data)
    : m_backend(data), m_gui(data), m_dependency(dependency)
{
}

// Makes the computer reachable for router commands under the id in its backend record. The router
// is given a weak pointer, so the registration does not keep the computer alive. Dispose
// deregisters under the same flavour condition, and the two conditions must stay alike.
void PListComputer::RegisterWithCommandRouter()
{
    if (!qxversion::IsFlavourOutside2_3_10_11_20_28() || !m_dependency)
        return;
    if (const auto& router = m_dependency->GetComputerCommandRouter())
        router->RegisterCommandReceiver(m_backend.GetID().GetValue(),
                                        boost::weak_ptr<IPListComputerCommandReceiver>(shared_from_this()));
}

boost::shared_ptr<Dependency::PListDependency> PListComputer::GetPListDependency() const
{
    return m_dependency ? m_dependency->GetPListDependency() : nullptr;
}

// Hands a step to the backend dispatcher. With no dependency or no dispatcher the step is dropped,
// and nothing captured in it runs.
void PListComputer::PostToBackend(std::function<void()> step)
{
    const auto dependency = GetPListDependency();
    const auto backend = dependency ? dependency->GetBackendDispatcher() : nullptr;
    if (backend)
        backend->Post(std::move(step));
}

// Counterpart of PostToBackend for the GUI side, with the same rule for a missing dispatcher.
// Steps that write m_gui from backend code have to go through here.
void PListComputer::PostToGui(std::function<void()> step) const
{
    const auto dependency = GetPListDependency();
    const auto gui = dependency ? dependency->GetGuiInvoker() : nullptr;
    if (gui)
        gui->Post(std::move(step));
}

// ---- forwarding to the GUI copy --------------------------------------------

void PListComputer::ForwardToGui(const std::function<void()>& function, bool flag)
{
    // The step holds a strong reference, so the computer lives on while the step waits in the GUI
    // queue.
    const boost::shared_ptr<PListComputer> self = shared_from_this();
    // The copy is made here, on the side that owns m_backend. The posted step must not read
    // m_backend itself, as later pushes may be changing it by then.
    const PListComputerData snapshot(m_backend);
    PostToGui(
        [self, snapshot, function, flag]()
        {
            // The GUI copy is replaced before the signal and the function run, so a slot that
            // calls a getter already finds the new values.
            self->m_gui = snapshot;
            self->m_computerChanged(self, boost::logic::tribool(flag));
            if (function)
                function();
        });
}

// Ends a successful change. On the GUI side the copy is replaced first, then the caller hears the
// success, and the change signal comes last; a caller that uses a getter inside OnResult therefore
// sees its own change. A null callback is skipped and the signal is raised all the same.
void PListComputer::ForwardSuccessToGui(const Callback& callback)
{
    const boost::shared_ptr<PListComputer> self = shared_from_this();
    const PListComputerData snapshot(m_backend);
    PostToGui(
        [self, snapshot, callback]()
        {
            self->m_gui = snapshot;
            if (callback)
                callback->OnResult(qxguibackend::Success());
            self->m_computerChanged(self, boost::logic::tribool(false));
        });
}

// Leaves m_gui and the change signal alone, since the record was not changed on the paths that end
// here.
void PListComputer::ForwardErrorToGui(const Callback& callback, const ErrorCode& error) const
{
    PostToGui(GuiErrorStep(callback, error));
}

void PListComputer::ForwardDisposedError(const Callback& callback, const std::wstring& message) const
{
    ForwardErrorToGui(callback, DisposedError(message));
}

bool PListComputer::IsDisposed() const { return m_disposed; }

// ---- IPListComputer: change operations -------------------------------------
//
// Each posts its work to the backend dispatcher: the command is built from the
// backend copy, which only the backend side may read while pushes apply.

void PListComputer::ChangeHadConnectionAsync(bool hadConnection, const Callback& callback)
{
    const boost::shared_ptr<PListComputer> self = shared_from_this();
    PostToBackend([self, hadConnection, callback]() { self->ChangeHadConnectionOnBackend(hadConnection, callback); });
}

// Sets the pattern for the other backend halves of the change operations: build a completion on
// the backend dispatcher, give it a result and an error handler, then start the command. The
// handlers capture self, so the computer stays alive as long as they do. The record is written
// only in the result handler; a failed command leaves it as it was.
void PListComputer::ChangeHadConnectionOnBackend(bool hadConnection, const Callback& callback)
{
    if (IsDisposed())
    {
        ForwardDisposedError(callback, L"Called ChangeHadConnectionAsync on a disposed object.");
        return;
    }
    const auto dependency = GetPListDependency();
    const boost::shared_ptr<PListComputer> self = shared_from_this();
    const auto completion =
        boost::make_shared<ChangeHadConnectionCommand::Completion>(dependency->GetBackendDispatcher(), self);
    completion->SetResultHandler(
        [self, callback, hadConnection](const qxguibackend::Success&)
        {
            // Dispose may have run between the start of the command and its answer. The record
            // then stays untouched and the caller hears the disposed error although the command
            // succeeded; the text tells the two cases apart.
            if (self->IsDisposed())
            {
                self->ForwardDisposedError(
                    callback, L"Called ChangeHadConnectionAsync on a disposed object. Operation was successful");
                return;
            }
            // The backend copy must be written first, because ForwardSuccessToGui takes its
            // snapshot at once and a later write would miss this delivery.
            self->m_backend.SetHadConnection(hadConnection);
            self->ForwardSuccessToGui(callback);
        });
    completion->SetErrorHandler(
        [self, callback](const ErrorCode& error)
        {
            // After disposal the disposed error takes the place of the command's own error, which
            // is not passed on.
            if (self->IsDisposed())
                self->ForwardDisposedError(callback,
                                           L"Called ChangeHadConnectionAsync on a disposed object. Operation failed");
            else
                self->ForwardErrorToGui(callback, error);
        });
    // The command gets the record as it stands, still with the old value, and the wanted value as
    // a separate argument.
    boost::make_shared<ChangeHadConnectionCommand>(dependency, m_backend, hadConnection, completion)->Start();
}

void PListComputer::ChangeAliasAsync(const std::wstring& alias, const Callback& callback)
{
    const boost::shared_ptr<PListComputer> self = shared_from_this();
    // The closure copies the alias, because the caller's reference may be gone before the backend
    // runs the step.
    PostToBackend([self, alias, callback]() { self->ChangeAliasOnBackend(alias, callback); });
}

void PListComputer::ChangeAliasOnBackend(const std::wstring& alias, const Callback& callback)
{
    if (IsDisposed())
    {
        ForwardDisposedError(callback, L"Called ChangeAliasAsync on a disposed object.");
        return;
    }
    const auto dependency = GetPListDependency();
    const boost::shared_ptr<PListComputer> self = shared_from_this();
    const auto completion =
        boost::make_shared<ChangeAliasCommand::Completion>(dependency->GetBackendDispatcher(), self);
    completion->SetResultHandler(
        [self, callback, alias](const qxguibackend::Success&)
        {
            if (self->IsDisposed())
            {
                self->ForwardDisposedError(callback,
                                           L"Called ChangeAliasAsync on a disposed object and operation was sucessful");
                return;
            }
            // The text comes from the request, captured by the handler, as the command's result
            // brings no alias with it.
            self->m_backend.SetAlias(alias);
            self->ForwardSuccessToGui(callback);
        });
    completion->SetErrorHandler(
        [self, callback](const ErrorCode& error)
        {
            if (self->IsDisposed())
                self->ForwardDisposedError(callback,
                                           L"Called ChangeAliasAsync on a disposed object and Operation failed");
            else
                self->ForwardErrorToGui(callback, error);
        });
    boost::make_shared<ChangeAliasCommand>(dependency, m_backend, alias, completion)->Start();
}

void PListComputer::ChangePListConnectionDataAsync(const PListConnectionData& data, const Callback& callback)
{
    const boost::shared_ptr<PListComputer> self = shared_from_this();
    PostToBackend([self, data, callback]() { self->ChangeConnectionDataOnBackend(data, callback); });
}

void PListComputer::ChangeConnectionDataOnBackend(const PListConnectionData& data, const Callback& callback)
{
    // No test at the start: a disposed computer still sends, and its caller
    // hears error 5 when the command ends.
    const auto dependency = GetPListDependency();
    const boost::shared_ptr<PListComputer> self = shared_from_this();
    const auto completion =
        boost::make_shared<ChangePListConnectionDataCommand::Completion>(dependency->GetBackendDispatcher(), self);
    completion->SetResultHandler(
        [self, callback, data](const qxguibackend::Success&)
        {
            if (self->IsDisposed())
            {
                self->ForwardDisposedError(
                    callback, L"ChangePListConnectionDataAsync called on disposed object. Operation was sucessful");
                return;
            }
            self->m_backend.SetConnectionData(data);
            self->ForwardSuccessToGui(callback);
        });
    completion->SetErrorHandler(
        [self, callback](const ErrorCode& error)
        {
            if (self->IsDisposed())
                self->ForwardDisposedError(
                    callback, L"ChangePListConnectionDataAsync called on disposed object. Operation failed");
            else
                self->ForwardErrorToGui(callback, error);
        });
    // The command receives both the wanted data and the data now in the record. The id is passed
    // as a bare number, so KindComputer states what sort of element it belongs to.
    boost::make_shared<ChangePListConnectionDataCommand>(ChangePListConnectionDataCommand::KindComputer,
                                                         m_backend.GetID().GetValue(), data,
                                                         m_backend.GetConnectionData(), dependency, completion)
        ->Start();
}

void PListComputer::ChangePasswordAsync(const std::wstring& password, const Callback& callback)
{
    const boost::shared_ptr<PListComputer> self = shared_from_this();
    PostToBackend([self, password, callback]() { self->ChangePasswordOnBackend(password, callback); });
}

void PListComputer::ChangePasswordOnBackend(const std::wstring& password, const Callback& callback)
{
    if (IsDisposed())
    {
        ForwardDisposedError(callback, L"ChangePasswordAsync called on disposed object.");
        return;
    }
    const auto dependency = GetPListDependency();
    const boost::shared_ptr<PListComputer> self = shared_from_this();
    const auto completion =
        boost::make_shared<ChangePasswordCommand::Completion>(dependency->GetBackendDispatcher(), self);
    completion->SetResultHandler(
        [self, callback, password](const qxhelper::ByteArrayTuple& encrypted)
        {
            if (self->IsDisposed())
            {
                self->ForwardDisposedError(callback,
                                           L"ChangePasswordAsync called on disposed object. Operation was sucessful");
                return;
            }
            // The command's result is the encrypted form, and only that goes into the record.
            self->m_backend.SetEncryptedPassword(encrypted);
            // Listeners get the clear text, which the record does not hold. The signal is raised
            // right here, ahead of the posted GUI steps, so the slots find the new bytes in the
            // backend copy while the GUI copy does not have them yet.
            self->m_passwordChanged(boost::shared_ptr<IPListComputerBackend>(self), password);
            self->ForwardSuccessToGui(callback);
            // Posts a second snapshot after the one that carried the success. The change signal
            // thus comes twice for one password change, and slots have to bear a repeat that
            // alters nothing.
            self->ForwardToGui({}, false);
        });
    completion->SetErrorHandler(
        [self, callback](const ErrorCode& error)
        {
            if (self->IsDisposed())
                self->ForwardDisposedError(callback,
                                           L"ChangePasswordAsync called on disposed object. Operation failed");
            else
                self->ForwardErrorToGui(callback, error);
        });
    boost::make_shared<ChangePasswordCommand>(dependency, m_backend, password, completion)->Start();
}

void PListComputer::SetNoteAsync(const std::wstring& note, const Callback& callback)
{
    const boost::shared_ptr<PListComputer> self = shared_from_this();
    PostToBackend([self, note, callback]() { self->SetNoteOnBackend(note, callback); });
}

void PListComputer::SetNoteOnBackend(const std::wstring& note, const Callback& callback)
{
    if (IsDisposed())
    {
        ForwardDisposedError(callback, L"SetNoteAsync called on disposed object");
        return;
    }
    const auto dependency = GetPListDependency();
    const boost::shared_ptr<PListComputer> self = shared_from_this();
    const auto completion = boost::make_shared<SetNoteCommand::Completion>(dependency->GetBackendDispatcher(), self);
    completion->SetResultHandler(
        [self, callback](const qxhelper::ByteArrayTuple& encrypted)
        {
            if (self->IsDisposed())
            {
                self->ForwardDisposedError(callback,
                                           L"SetNoteAsync called on disposed object. Operation was sucessful");
                return;
            }
            // The note text is not captured by this handler: the encrypted bytes the command
            // returns are what the record keeps.
            self->m_backend.SetEncryptedNote(encrypted);
            self->ForwardSuccessToGui(callback);
        });
    completion->SetErrorHandler(
        [self, callback](const ErrorCode& error)
        {
            if (self->IsDisposed())
                self->ForwardDisposedError(callback, L"SetNoteAsync called on disposed object. Operation failed");
            else
                self->ForwardErrorToGui(callback, error);
        });
    boost::make_shared<SetNoteCommand>(dependency, m_backend, note, completion)->Start();
}

// ---- IPListComputer: getters (GUI copy) ------------------------------------

boost::signals2::connection PListComputer::RegisterComputerChangedSlot(const ComputerChangedHandler& handler)
{
    // The plain connection returned does not cut itself when it is dropped. A caller that may go
    // before the computer should hold it in a scoped_connection.
    return m_computerChanged.connect(handler);
}

// Read from the GUI copy like the getters that follow. Backend code in this class takes the id
// from m_backend instead.
PListComputerID PListComputer::GetID() const { return m_gui.GetID(); }

PListGroupID PListComputer::GetGroupID() const
{
    OnFrontendAccess();
    return m_gui.GetGroupID();
}

PListConnectionData PListComputer::GetConnectionData() const
{
    OnFrontendAccess();
    return m_gui.GetConnectionData();
}

const std::wstring& PListComputer::GetAlias() const
{
    OnFrontendAccess();
    return m_gui.GetAlias();
}

PListOnlineStateDetails PListComputer::GetOnlineStateDetails() const
{
    OnFrontendAccess();
    return m_gui.GetOnlineStateDetails();
}

const PListMarrockID& PListComputer::GetMarrockID() const
{
    OnFrontendAccess();
    return m_gui.GetMarrockID();
}

boost::posix_time::ptime PListComputer::GetTimestamp() const
{
    OnFrontendAccess();
    return m_gui.GetTimestamp();
}

std::wstring PListComputer::GetPassword() const
{
    OnFrontendAccess();
    // Decrypted afresh on each call; the clear text is not kept in the computer.
    return Decrypt(m_gui, m_gui.GetEncryptedPassword(), L"PListComputer::GetPassword: Could not decrypt Group data");
}

std::wstring PListComputer::GetNote() const
{
    OnFrontendAccess();
    return Decrypt(m_gui, m_gui.GetEncryptedNote(), L"PListComputer::GetNote: Could not decrypt Group data");
}

std::uint32_t PListComputer::GetOnlineState() const
{
    OnFrontendAccess();
    return m_gui.GetOnlineState();
}

std::uint32_t PListComputer::GetValue28() const
{
    OnFrontendAccess();
    return m_gui.GetValue28();
}

std::uint32_t PListComputer::GetValue27() const
{
    OnFrontendAccess();
    return m_gui.GetValue27();
}

bool PListComputer::GetHadConnection() const
{
    OnFrontendAccess();
    return m_gui.GetHadConnection();
}

bool PListComputer::IsOnline() const
{
    OnFrontendAccess();
    return m_gui.IsOnline();
}

bool PListComputer::HasNoOnlineState() const
{
    OnFrontendAccess();
    // Tests the raw state for 0 instead of negating IsOnline, so having no state and not being
    // online stay separate questions.
    return m_gui.GetOnlineState() == 0;
}

void PListComputer::StartRemoteAccessInstallationInternal()
{
    // The call only writes an error to the log; the record does not change and the caller gets no
    // error back.
    qxhelper::LogAtLevel(qxhelper::LogLevelError,
                         L"PListComputer::StartRemoteAccessInstallationInternal(): invalid feature!");
}

void PListComputer::StartRemoteAccessDeactivation()
{
    qxhelper::LogAtLevel(qxhelper::LogLevelError, L"PListComputer::StartRemoteAccessDeactivation(): invalid feature!");
}

bool PListComputer::GetLocalFlag() const
{
    OnFrontendAccess();
    // Shows what SetLocalFlag stored only after the snapshot posted there has reached the GUI.
    // Right after the setter the old value may still come back.
    return m_gui.GetClientFlag();
}

// ---- decryption ------------------------------------------------------------

std::wstring PListComputer::Decrypt(const PListComputerData& copy, const qxhelper::ByteArrayTuple& bytes,
                                    const wchar_t* noServiceText) const
{
    const auto dependency = GetPListDependency();
    const auto encryption = dependency ? dependency->GetBuddyDataEncryption() : nullptr;
    // An empty result can mean an empty text, a missing encryption service or bytes that could not
    // be decrypted. Callers cannot tell these apart; the two failures leave a log entry.
    if (!encryption)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError, noServiceText);
        return std::wstring();
    }
    // A getter never throws: whatever the key ring refuses reads as empty.
    try
    {
        // The key is chosen by the group id of the same copy the bytes come from. Mixing the
        // copies could pair the bytes of one group with the key of another while a move has
        // reached only one side.
        return encryption->DecryptStringWithGroupKey(copy.GetGroupID().GetValue(), bytes);
    }
    catch (const std::exception& e)
    {
        qxhelper::LogException(L"PListComputer note couldn't be encrypted", e);
        return std::wstring();
    }
}

// ---- IPListComputerBackend -------------------------------------------------

boost::shared_ptr<IPListComputer> PListComputer::GetComputer() { return shared_from_this(); }

std::wstring PListComputer::GetBackendPassword() const
{
    return Decrypt(m_backend, m_backend.GetEncryptedPassword(),
                   L"PListComputer::GetBackendPassword: Could not decrypt Group data");
}

std::wstring PListComputer::GetBackendNotes() const
{
    return Decrypt(m_backend, m_backend.GetEncryptedNote(),
                   L"PListComputer::GetBackendNotes: Could not decrypt Group data");
}

// Hands out the live record and not a copy, so the reference belongs on the backend side and shows
// later changes.
const PListComputerData& PListComputer::GetBackendData() const { return m_backend; }

// Also a live reference: the next snapshot to arrive overwrites what it refers to, so values that
// must last have to be copied.
const PListComputerData& PListComputer::GetGuiData() const
{
    OnFrontendAccess();
    return m_gui;
}

void PListComputer::Dispose(DisposeReason reason)
{
    // Raised first, so that a command still under way ends with the disposed error instead of
    // writing to the record. Both copies stay readable and the signals stay connected.
    m_disposed = true;
    // The device stays in the record: a second Dispose reaches it again.
    if (const auto device = m_backend.GetManagedDevice())
        device->Dispose(reason);
    if (qxversion::IsFlavourOutside2_3_10_11_20_28() && m_dependency)
        if (const auto& router = m_dependency->GetComputerCommandRouter())
            router->DeregisterCommandReceiver(m_backend.GetID().GetValue());
}

// Changes the GUI copy alone and raises no signal. The next snapshot replaces the whole of m_gui,
// so the value lasts only if the backend copy is given it too, here through SetBackendGroupID.
// EmitComputerChanged can then tell the slots.
void PListComputer::SetGuiGroupID(const PListGroupID& group)
{
    OnFrontendAccess();
    m_gui.SetGroupID(group);
}

void PListComputer::SetGuiEncryptedPassword(const qxhelper::ByteArrayTuple& bytes)
{
    OnFrontendAccess();
    m_gui.SetEncryptedPassword(bytes);
}

// Writes the backend copy alone and posts nothing. The GUI side sees the bytes with the next
// snapshot, or earlier through SetGuiEncryptedPassword.
void PListComputer::SetBackendEncryptedPassword(const qxhelper::ByteArrayTuple& bytes)
{
    m_backend.SetEncryptedPassword(bytes);
}

void PListComputer::SetGuiEncryptedNote(const qxhelper::ByteArrayTuple& bytes)
{
    OnFrontendAccess();
    m_gui.SetEncryptedNote(bytes);
}

void PListComputer::SetBackendEncryptedNote(const qxhelper::ByteArrayTuple& bytes)
{
    // The same split as for the password: no snapshot is posted from here.
    m_backend.SetEncryptedNote(bytes);
}

void PListComputer::SetBackendGroupID(const PListGroupID& group, MoveReason reason,
                                      const boost::optional<unsigned int>& newOwner)
{
    // Taken before the record is overwritten, since the device is told both the group it leaves
    // and the one it joins.
    const PListGroupID oldGroup = m_backend.GetGroupID();
    m_backend.SetGroupID(group);
    // The device hears of the move once the record names the new group. The groups are not
    // compared, so it is told even when both are the same.
    if (const auto device = m_backend.GetManagedDevice())
        device->OnDeviceMoved(reason, oldGroup, group, newOwner);
}

// Raises the signal at once on the calling thread, without a snapshot or a post. It therefore
// belongs on the GUI side, after the GUI copy has been set.
void PListComputer::EmitComputerChanged(bool flag) { m_computerChanged(GetComputer(), boost::logic::tribool(flag)); }

void PListComputer::OnFrontendAccess() const {}

boost::signals2::connection PListComputer::RegisterPasswordChangedSlot(const PasswordChangedHandler& handler)
{
    return m_passwordChanged.connect(handler);
}

// ---- pushes from the server (backend dispatcher) ---------------------------

void PListComputer::ApplyRenameBuddy(const qxhelper::BCommand& command)
{
    // An absent or malformed alias reads as the empty text, as the server
    // sends no 9 for a computer without alias.
    m_backend.SetAlias(command.GetParamString(Detail::BuddyChangeWire::kParamAlias).second);
    // The empty braces make an empty function, which ForwardToGui skips: a push has no caller
    // waiting for an answer.
    ForwardToGui({}, false);
}

// Applies a partial update. Only parameters present in the command touch the record, and one
// snapshot at the end carries them to the GUI together.
void PListComputer::ApplyChangeBuddyProperties(const qxhelper::BCommand& command)
{
    if (const auto v = ReadU32(command, PartnerListWire::ParamValue27))
        m_backend.SetValue27(*v);
    if (const auto v = ReadU32(command, PartnerListWire::ParamValue28))
        m_backend.SetValue28(*v);
    // An empty secret means "unchanged", not "cleared".
    const qxhelper::ByteArrayTuple password = command.GetParam(Detail::BuddyChangeWire::kParamPassword);
    // Element 0 of the tuple is 0 when there are no bytes. The bytes are stored as sent, and
    // m_passwordChanged is not raised for a push.
    if (std::get<0>(password) != 0)
        m_backend.SetEncryptedPassword(password);
    const qxhelper::ByteArrayTuple note = command.GetParam(Detail::BuddyChangeWire::kParamNote);
    if (std::get<0>(note) != 0)
        m_backend.SetEncryptedNote(note);
    const auto hadConnection = command.GetParamValue<std::uint8_t>(Detail::BuddyChangeWire::kParamHadConnection);
    // Here first tells whether the byte was sent and second holds its value. A sent 0 clears the
    // flag, a sent 1 or 7 sets it, and an absent byte leaves it as it was.
    if (hadConnection.first != 0)
        m_backend.SetHadConnection(hadConnection.second != 0);
    // Starts from the data in the record, so fields the command does not name keep their values.
    m_backend.SetConnectionData(ApplyConnectionParams(m_backend.GetConnectionData(), command));
    ForwardToGui({}, false);
}

void PListComputer::ApplyOnlineStateChange(const qxhelper::BCommand& command)
{
    // A parameter that is absent arrives as an empty optional and leaves its field alone.
    // UpdateOnlineState posts a snapshot itself and the call after it posts another, so slots hear
    // of one push twice.
    UpdateOnlineState(ReadU32(command, PartnerListWire::ParamPushedOnlineState),
                      ReadU32(command, PartnerListWire::ParamValue40), ReadU32(command, PartnerListWire::ParamValue113),
                      false);
    ForwardToGui({}, false);
}

// Takes over whichever of the three values are given and posts a snapshot even when none is. The
// flag goes out with the change signal; OnlineStateHelper passes it on in its own online report.
void PListComputer::UpdateOnlineState(const boost::optional<unsigned int>& state,
                                      const boost::optional<unsigned int>& value40,
                                      const boost::optional<unsigned int>& value113, bool flag)
{
    if (state)
    {
        m_backend.SetOnlineState(*state);
        // The device gets the answer of IsOnline and not the raw state. Asking before
        // SetOnlineState would hand it the previous answer.
        if (const auto device = m_backend.GetManagedDevice())
            device->SetOnline(m_backend.IsOnline());
    }
    PListOnlineStateDetails details = m_backend.GetOnlineStateDetails();
    if (value40)
        details.SetValue40(*value40);
    if (value113)
        details.SetValue113(*value113);
    m_backend.SetOnlineStateDetails(details);
    ForwardToGui({}, flag);
}

// Sends no command: the flag lives in the record only, and Refresh replaces it with the value in
// the new data.
void PListComputer::SetLocalFlag(bool flag)
{
    m_backend.SetClientFlag(flag);
    ForwardToGui({}, false);
}

void PListComputer::Refresh(const PListComputerData& data)
{
    // The assignment below replaces the record together with its device, so the old device is
    // disposed of while the record still leads to it.
    if (const auto device = m_backend.GetManagedDevice())
        device->Dispose(DisposeReasonRefreshed);
    m_backend = data;
    const boost::shared_ptr<PListComputer> self = shared_from_this();
    // The posted step needs a copy of its own, as data is only borrowed for the length of this
    // call.
    const PListComputerData copy(data);
    PostToGui(
        [self, copy]()
        {
            self->m_gui = copy;
            self->m_computerChanged(self, boost::logic::tribool(false));
        });
}

bool PListComputer::NeedsRefresh(const PListComputerData& data) const
{
    // A managed device is refreshed whatever the record says: the new record
    // decides whether it is still managed.
    if (m_backend.GetManagedDevice())
        return true;
    // Without a device, an equal record needs no work, which spares the GUI a change signal that
    // would tell it nothing.
    return m_backend != data;
}

// True when the record was replaced. With a managed device that happens even for an equal record,
// so true does not prove that a value differs.
bool PListComputer::RefreshIfChanged(const PListComputerData& data)
{
    // The answer is kept, because Refresh overwrites the record being compared and the same
    // question could afterwards be answered with no.
    const bool needed = NeedsRefresh(data);
    if (needed)
        Refresh(data);
    return needed;
}

// A session change leaves the record, the device and the signals as they are.
void PListComputer::OnSessionChanged() {}

} // namespace Detail
} // namespace qxpartnerlist
