/*
 * Keeps a partner list group in a backend record and a GUI record and moves changes from the first
 * to the second. User operations post themselves to the backend dispatcher, where a rename goes
 * out as a session command and the expanded flag is changed locally. Pushes, reloads and confirmed
 * renames write m_backend first, then post a GUI step that updates m_gui and raises the matching
 * signal; errors reach the callback by the same route. Creation also imports the group key or
 * requests a new one. Once the group is disposed, renaming and expanding answer with an error.
 */
#include "partnerlist/elements/PListGroup.h"

#include <utility>

#include <boost/format.hpp>
#include <boost/make_shared.hpp>

#include "crypto/CEncryptionError.h"
#include "foundation/logging/Log.h"
#include "partnerlist/commands/RequestSetGroupKeyCommand.h"
#include "partnerlist/commands/SessionCommandSend.h"
#include "partnerlist/core/PartnerListWire.h"
#include "partnerlist/elements/ConnectionDataChange.h"
#include "partnerlist/elements/GuiErrorStep.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{

using qxguibackend::ErrorCode;

// A policy getter of a feature this system does not offer.
void LogInvalidFeature(const wchar_t* getter)
{
    // With getter L"GetBackupPolicyState" the text reads "PListGroup::GetBackupPolicyState():
    // invalid feature!".
    qxhelper::LogAtLevel(qxhelper::LogLevelError, std::wstring(L"PListGroup::") + getter + L"(): invalid feature!");
}

std::uint32_t ReadGroupIdParam(const qxhelper::BCommand& command)
{
    return command.GetParamValue<std::uint32_t>(PartnerListWire::ParamGroupId).second;
}

} // namespace

// Construction and Init are separate steps because Init may need shared_from_this, through
// RequestNewKey, and that works only once a shared_ptr owns the group.
boost::shared_ptr<PListGroup> PListGroup::Create(const boost::shared_ptr<PListGroupDependency>& dependency,
                                                 const PListGroupData& data, const qxhelper::ByteArrayTuple& keyBlob)
{
    boost::shared_ptr<PListGroup> group(new PListGroup(dependency, data));
    group->Init(keyBlob);
    return group;
}

PListGroup::PListGroup(const boost::shared_ptr<PListGroupDependency>& dependency, const PListGroupData& data)
    : m_backend(data), m_gui(data), m_dependency(dependency)
{
}

// Null when the group was made without a dependency. The user operations need a real one, since
// they go straight on to its backend dispatcher.
boost::shared_ptr<Dependency::PListDependency> PListGroup::GetPListDependency() const
{
    return m_dependency ? m_dependency->GetPListDependency() : nullptr;
}

// Without a GUI invoker the step is dropped, and with it the callback answer it may carry.
void PListGroup::PostToGui(std::function<void()> step) const
{
    const auto dependency = GetPListDependency();
    const auto gui = dependency ? dependency->GetGuiInvoker() : nullptr;
    if (gui)
        gui->Post(std::move(step));
}

// ---- IPListGroup: signals --------------------------------------------------

boost::signals2::connection PListGroup::RegisterGroupChangedSlot(const GroupChangedHandler& handler)
{
    return m_groupChanged.connect(handler);
}

boost::signals2::connection PListGroup::RegisterGroupRenamedSlot(const RenamedHandler& handler)
{
    return m_renamed.connect(handler);
}

boost::signals2::connection PListGroup::RegisterGroupAdvancedPropertiesSlot(const AdvancedPropertiesHandler& handler)
{
    return m_advancedProperties.connect(handler);
}

boost::signals2::connection PListGroup::RegisterGroupSharedFlagSlot(const SharedFlagHandler& handler)
{
    return m_sharedFlag.connect(handler);
}

boost::signals2::connection PListGroup::RegisterGroupSharedPermissionsSlot(const SharedPermissionsHandler& handler)
{
    return m_sharedPermissions.connect(handler);
}

// ---- IPListGroup: user operations ------------------------------------------

void PListGroup::RenameAsync(const std::wstring& name, const Callback& callback)
{
    // The posted step holds self, so the group survives until the rename has started even if the
    // caller lets go of it. Nothing is checked here: a disposed group or an empty name is reported
    // later through the callback.
    const boost::shared_ptr<PListGroup> self = shared_from_this();
    GetPListDependency()->GetBackendDispatcher()->Post([self, name, callback]()
                                                       { self->RenameOnBackend(name, callback); });
}

// Leaves both copies untouched until the server confirms. Success, error and timeout each have a
// continuation, and each looks at the disposed flag again, because Dispose can run on the backend
// dispatcher between the send and the answer.
void PListGroup::RenameOnBackend(const std::wstring& name, const Callback& callback)
{
    // Tested before the name, so a disposed group given an empty name reports the disposal.
    if (IsDisposed())
    {
        ForwardDisposedError(callback, L"Called PListGroup::RenameAsync on a disposed object.");
        return;
    }
    // An empty name is refused locally and no command is built.
    if (name.empty())
    {
        ForwardErrorToGui(callback, ErrorCode(3, ErrorCode::CategoryBackend, L"Empty name not accepted."));
        return;
    }

    qxhelper::BCommand command(PartnerListWire::TypeRenameGroup);
    command.AddParamValue(PartnerListWire::ParamGroupId, m_backend.GetID().GetValue());
    command.AddParamString(PartnerListWire::ParamGroupName, name);

    // The continuations come back to the backend dispatcher before they
    // touch the backend copy, whichever thread the sender answers on.
    const boost::shared_ptr<PListGroup> self = shared_from_this();
    // Captured by the continuations themselves, so they need not ask the group for its dispatcher
    // on the sender's thread.
    const auto backend = GetPListDependency()->GetBackendDispatcher();
    const bool sent = SendSessionCommand(
        *GetPListDependency(), command,
        [self, backend, name, callback](const qxhelper::BCommandPtr&, const std::wstring&)
        {
            backend->Dispatch(
                [self, name, callback]()
                {
                    // The server has accepted the name, but a disposed group no longer takes it
                    // over. The callback gets an error whose text tells that the rename itself
                    // went through.
                    if (self->IsDisposed())
                    {
                        self->ForwardDisposedError(
                            callback, L"Called PListGroup::RenameAsync on a disposed object. Rename was sucessful");
                        return;
                    }
                    // The name comes from the request, not from the answer. It has to be in
                    // m_backend before the next call, which reads it from there.
                    self->m_backend.SetName(name);
                    self->ForwardSuccessfulRename(callback);
                });
        },
        [self, backend, callback](const qxhelper::BCommandPtr&, const ErrorCode& error)
        {
            // A refused rename needs no undoing, since m_backend still holds the old name.
            backend->Dispatch(
                [self, callback, error]()
                {
                    if (self->IsDisposed())
                        self->ForwardDisposedError(
                            callback, L"Called PListGroup::RenameAsync on a disposed object. Rename failed.");
                    else
                        self->ForwardErrorToGui(callback, error);
                });
        },
        [self, backend, callback](std::uint8_t)
        {
            // A missing answer does not prove that the server kept the old name. The backend copy
            // stays as it is, and a later rename push or reload can still bring the new one.
            backend->Dispatch(
                [self, callback]()
                {
                    if (self->IsDisposed())
                        self->ForwardDisposedError(
                            callback, L"Called PListGroup::RenameAsync on a disposed object. Rename timeout.");
                    else
                        self->ForwardErrorToGui(callback, NoAnswerInTimeError());
                });
        });
    // Without a session nothing will ever answer: the caller hears it now.
    if (!sent)
        ForwardErrorToGui(callback, SendRefusedError());
}

void PListGroup::SetGroupExpandedAsync(bool expanded, const Callback& callback)
{
    const boost::shared_ptr<PListGroup> self = shared_from_this();
    GetPListDependency()->GetBackendDispatcher()->Post([self, expanded, callback]()
                                                       { self->SetExpandedOnBackend(expanded, callback); });
}

// No command is sent for the flag: it changes in m_backend, and success is reported without
// waiting for a server.
void PListGroup::SetExpandedOnBackend(bool expanded, const Callback& callback)
{
    if (IsDisposed())
    {
        ForwardDisposedError(callback, L"Called PListGroup::SetGroupExpandedAsync on a disposed object.");
        return;
    }
    m_backend.SetExpanded(expanded);
    ForwardSuccessToGui(callback);
}

void PListGroup::ChangePListConnectionDataAsync(const PListConnectionData& data, const Callback& callback)
{
    // The group id and the current data come from the backend copy, so the
    // whole operation starts on the backend dispatcher.
    const boost::shared_ptr<PListGroup> self = shared_from_this();
    GetPListDependency()->GetBackendDispatcher()->Post([self, data, callback]()
                                                       { self->ChangeConnectionDataOnBackend(data, callback); });
}

void PListGroup::ChangeConnectionDataOnBackend(const PListConnectionData& data, const Callback& callback)
{
    // The helper template also serves contacts; KindGroup marks this request as one for a group.
    ConnectionDataChange<PListGroup>::Start(shared_from_this(), ChangePListConnectionDataCommand::KindGroup,
                                            GetPListDependency(), data, callback);
}

// ---- IPListGroup: getters (GUI copy) ---------------------------------------

PListGroupID PListGroup::GetID() const { return m_gui.GetID(); }
// The reference points into m_gui, whose name later GUI steps replace, so a caller that wants to
// keep the name needs its own copy. Like its neighbours, this getter can trail the backend copy
// while a step is still queued.
const std::wstring& PListGroup::GetName() const { return m_gui.GetName(); }
PListConnectionData PListGroup::GetConnectionData() const { return m_gui.GetConnectionData(); }
bool PListGroup::IsShared() const { return m_gui.IsShared(); }
bool PListGroup::IsOwnGroup() const { return m_gui.IsOwnGroup(); }
const std::wstring& PListGroup::GetValue82() const { return m_gui.GetValue82(); }
PListAccountID PListGroup::GetValue111() const { return m_gui.GetValue111(); }
std::uint32_t PListGroup::GetOwnerAccountID() const { return m_gui.GetOwnerAccountID(); }
std::uint32_t PListGroup::GetValue81() const { return m_gui.GetValue81(); }
std::uint32_t PListGroup::GetSharedPermissions() const { return m_gui.GetSharedPermissions(); }
bool PListGroup::IsExpanded() const { return m_gui.IsExpanded(); }

// This and the policy getters below log an error on each call and return an empty policy or 0.
// That 0 is a placeholder, not a state that was read from somewhere.
RemoteSettingsPolicy PListGroup::GetMonitoringRemoteSettingsPolicy() const
{
    LogInvalidFeature(L"GetMonitoringRemoteSettingsPolicy");
    return {};
}

std::int32_t PListGroup::GettMonitoringPolicyState() const
{
    LogInvalidFeature(L"GettMonitoringPolicyState");
    return 0;
}

RemoteSettingsPolicy PListGroup::GetAntiMalwareRemoteSettingsPolicy() const
{
    LogInvalidFeature(L"GetAntiMalwareRemoteSettingsPolicy");
    return {};
}

std::int32_t PListGroup::GetAntiMalwarePolicyState() const
{
    LogInvalidFeature(L"GetAntiMalwarePolicyState");
    return 0;
}

RemoteSettingsPolicy PListGroup::GetBackupRemoteSettingsPolicy() const
{
    LogInvalidFeature(L"GetBackupRemoteSettingsPolicy");
    return {};
}

std::int32_t PListGroup::GetBackupPolicyState() const
{
    LogInvalidFeature(L"GetBackupPolicyState");
    return 0;
}

RemoteSettingsPolicy PListGroup::GetQXClientRemoteSettingsPolicy() const
{
    LogInvalidFeature(L"GetQXClientRemoteSettingsPolicy");
    return {};
}

std::int32_t PListGroup::GetQXClientSettingsPolicyState() const
{
    LogInvalidFeature(L"GetQXClientSettingsPolicyState");
    return 0;
}

// ---- creation: the group key -----------------------------------------------

void PListGroup::Init(const qxhelper::ByteArrayTuple& keyBlob)
{
    // Problems here do not stop the creation: Create returns the group even when there is no
    // dependency, no encryption object or no usable key.
    const auto dependency = GetPListDependency();
    if (!dependency)
        return;
    const auto encryption = dependency->GetBuddyDataEncryption();
    if (!encryption)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError, L"PListGroup::Init: Encryption object missing.");
        return;
    }
    const std::uint32_t groupId = m_backend.GetID().GetValue();
    try
    {
        // A first element of 0 is taken as "no key given" and leads to a request for a new one.
        // Any other value sends the blob to the import.
        if (std::get<0>(keyBlob) != 0)
            encryption->ImportGroupKey(groupId, keyBlob);
        else
            RequestNewKey();
    }
    catch (const qxhelper::CEncryptionError& e)
    {
        // A blob that fails to import is logged and not replaced by a newly requested key. The
        // group is still handed out.
        qxhelper::LogException(boost::wformat(L"PListGroup::Init: Could not import Group key for group %1%:") % groupId,
                               e);
    }
}

void PListGroup::RequestNewKey()
{
    // Nobody waits for the outcome: the key is in the key ring as soon as
    // the command has made it, answered or not.
    const auto dependency = GetPListDependency();
    const auto completion = boost::make_shared<RequestSetGroupKeyCommand::Completion>(
        dependency->GetBackendDispatcher(), shared_from_this());
    boost::make_shared<RequestSetGroupKeyCommand>(dependency, completion, m_backend.GetID())->Start();
}

// ---- pushes from the server (backend dispatcher) ---------------------------

void PListGroup::ReceivedRenameGroup(const qxhelper::BCommand& command)
{
    m_backend.SetName(command.GetParamString(PartnerListWire::ParamGroupName).second);
    // Takes the same route as a confirmed rename, but with no callback, so the GUI side gets the
    // new name and the renamed signal only.
    ForwardSuccessfulRename(nullptr);
}

void PListGroup::ReceivedSharedGroupPermissionChange(const qxhelper::BCommand& command)
{
    const std::uint32_t permissions =
        command.GetParamValue<std::uint32_t>(PartnerListWire::ParamSharedPermissions).second;
    // Stored and forwarded even when the value equals the current one, unlike the shared flag,
    // which is compared first.
    m_backend.SetSharedPermissions(permissions);
    ForwardSharedGroupPermissions(permissions);
}

void PListGroup::ReceivedChangeGroupProperties(const qxhelper::BCommand& command)
{
    const auto shared = command.GetParamValue<bool>(PartnerListWire::ParamGroupShared);
    // A message without the flag leaves the sharing as it is; it must not be read as "not shared".
    if (shared.first == 1)
        UpdateSharedFlag(shared.second);
}

// The arrival of this message is the whole information, so its parameters are not read. If the
// group already counts as shared, nothing further happens.
void PListGroup::ReceivedGroupShared(const qxhelper::BCommand&) { UpdateSharedFlag(true); }

void PListGroup::ReceivedSetGroupKey(const qxhelper::BCommand& command)
{
    // The server's word decides which group the key belongs to; there is
    // nothing in the protocol to verify it against, so a replaced key is at
    // least recorded (never its bytes).
    const std::uint32_t groupId = ReadGroupIdParam(command);
    const qxhelper::ByteArrayTuple blob = command.GetParam(PartnerListWire::ParamGroupKeyBlob);
    const auto dependency = GetPListDependency();
    const auto encryption = dependency ? dependency->GetBuddyDataEncryption() : nullptr;
    if (!encryption)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError, L"PListGroup::ReceivedSetGroupKey: enc is NULL!");
        return;
    }
    try
    {
        // Has to be asked before the import: afterwards the ring holds a key for the group either
        // way, and a first key could not be told from a replaced one.
        const bool replacing = encryption->HasGroupKey(groupId);
        encryption->ImportGroupKey(groupId, blob);
        // The level is looked at first so that the text is built only when warnings are wanted.
        if (replacing && qxhelper::GetLogLevel() <= qxhelper::LogLevelWarning)
            qxhelper::LogFormat(
                boost::wformat(L"PListGroup::ReceivedSetGroupKey: the server replaced the key of group %1%") % groupId,
                qxhelper::LogLevelWarning);
    }
    catch (const qxhelper::CEncryptionError& e)
    {
        // A failed import ends in the log; the exception does not travel on to whoever delivered
        // the push.
        qxhelper::LogException(L"CBuddyClientReceive::ReceivedSetGroupKey: ", e);
    }
}

void PListGroup::UpdateSharedFlag(bool shared)
{
    // Compared with the backend copy, which is already up to date while a GUI step is still
    // waiting. Two messages in a row that both say "shared" therefore raise one signal, not two.
    if (shared == m_backend.IsShared())
        return;
    m_backend.SetShared(shared);
    ForwardGroupShared(shared);
}

// ---- lifetime and reloads (backend dispatcher) -----------------------------

void PListGroup::Dispose() { m_disposed = true; }

// Rename and expand steps ask this on entry, and a rename asks again when its outcome arrives.
bool PListGroup::IsDisposed() const { return m_disposed; }

// The backend side takes the whole record at once, while the GUI step goes field by field so that
// listeners hear just what changed. If name and permissions differ, the renamed signal comes
// first, then the permissions signal, and the other two stay silent.
void PListGroup::Refresh(const PListGroupData& data)
{
    m_backend = data;
    const boost::shared_ptr<PListGroup> self = shared_from_this();
    PostToGui(
        [self, data]()
        {
            PListGroupData& gui = self->m_gui;
            // Compared with the GUI copy as it is when the step runs, so a name that an earlier
            // step has already shown raises no second signal. The handler runs before the fields
            // below are updated: reading the shared flag from it may still give the old value.
            if (gui.GetName() != data.GetName())
            {
                gui.SetName(data.GetName());
                self->m_renamed(PListGroupRenamedSignalArgs(data.GetName()));
            }
            if (gui.IsShared() != data.IsShared())
            {
                gui.SetShared(data.IsShared());
                self->m_sharedFlag(PListGroupSharedFlagSignalArgs(data.IsShared()));
            }
            if (gui.GetSharedPermissions() != data.GetSharedPermissions())
            {
                gui.SetSharedPermissions(data.GetSharedPermissions());
                self->m_sharedPermissions(PListGroupSharedPermissionsSignalArgs(data.GetSharedPermissions()));
            }
            if (gui.GetConnectionData() != data.GetConnectionData())
            {
                gui.SetConnectionData(data.GetConnectionData());
                self->m_advancedProperties(PListGroupAdvancedPropertiesSignalArgs(data.GetConnectionData()));
            }
            // Brings over the fields that have no signal here, such as the owner or the expanded
            // flag. It must stay last: assigned before the comparisons, it would make them all
            // equal and silence the signals.
            gui = data;
        });
}

bool PListGroup::DiffersFrom(const PListGroupData& data) const { return m_backend != data; }

// False means that neither copy was touched and no step was posted. Refresh does not compare with
// m_backend itself, so calling it directly posts a step even for equal data.
bool PListGroup::RefreshIfChanged(const PListGroupData& data)
{
    if (!DiffersFrom(data))
        return false;
    Refresh(data);
    return true;
}

// Raises the signal at once on the calling thread. ForwardSuccessToGui calls it from inside its
// GUI step, and another caller has to be on the GUI dispatcher too.
void PListGroup::EmitGroupChanged() { m_groupChanged(GetGroup()); }

// ---- backend getters -------------------------------------------------------

PListGroupID PListGroup::GetBackendID() const { return m_backend.GetID(); }

// Only a state of 1 counts as expanded. A set flag with state 1 gives false, a set flag with state
// 0 gives true, and a cleared flag with state 0 gives false.
bool PListGroup::HasExpandedFlagChanged() const
{
    return m_backend.IsExpanded() != (m_backend.GetExpandedState() == 1);
}

bool PListGroup::IsBackendExpanded() const { return m_backend.IsExpanded(); }
PListAccountID PListGroup::GetBackendValue111() const { return m_backend.GetValue111(); }
std::uint32_t PListGroup::GetBackendOwnerAccountID() const { return m_backend.GetOwnerAccountID(); }
// Refers to the live record, which the next push or reload overwrites; take a copy before handing
// it to another thread.
const PListGroupData& PListGroup::GetBackendData() const { return m_backend; }
const PListGroupData& PListGroup::GetGuiData() const { return m_gui; }
boost::shared_ptr<IPListGroup> PListGroup::GetGroup() { return shared_from_this(); }

// ---- forwarding to the GUI side --------------------------------------------

void PListGroup::ForwardSuccessToGui(const Callback& callback)
{
    const boost::shared_ptr<PListGroup> self = shared_from_this();
    // Copied on the backend dispatcher so that the GUI step never reads m_backend while it may be
    // changing.
    const PListGroupData copy = m_backend;
    PostToGui(
        [self, copy, callback]()
        {
            // The record is in place before the callback and the signal, so both can read the new
            // values through the getters. The callback is answered first, then the listeners.
            self->m_gui = copy;
            if (callback)
                callback->OnResult(qxguibackend::Success());
            self->EmitGroupChanged();
        });
}

void PListGroup::ForwardErrorToGui(const Callback& callback, const ErrorCode& error) const
{
    // The step is given just the callback and the error, not the group, so an error changes
    // neither copy.
    PostToGui(GuiErrorStep(callback, error));
}

void PListGroup::ForwardDisposedError(const Callback& callback, const std::wstring& message) const
{
    ForwardErrorToGui(callback, DisposedError(message));
}

// Reads the name from m_backend, so the caller must have stored it there first. It serves both a
// confirmed rename and a rename push; the latter passes no callback.
void PListGroup::ForwardSuccessfulRename(const Callback& callback)
{
    const boost::shared_ptr<PListGroup> self = shared_from_this();
    const std::wstring name = m_backend.GetName();
    PostToGui(
        [self, name, callback]()
        {
            // Only the name is carried over, and the renamed signal is raised instead of the
            // general group signal.
            self->m_gui.SetName(name);
            if (callback)
                callback->OnResult(qxguibackend::Success());
            self->m_renamed(PListGroupRenamedSignalArgs(name));
        });
}

// The value travels in the step rather than being read from m_backend later, so two quick changes
// raise two signals, each with its own permissions.
void PListGroup::ForwardSharedGroupPermissions(std::uint32_t permissions)
{
    const boost::shared_ptr<PListGroup> self = shared_from_this();
    PostToGui(
        [self, permissions]()
        {
            self->m_gui.SetSharedPermissions(permissions);
            self->m_sharedPermissions(PListGroupSharedPermissionsSignalArgs(permissions));
        });
}

void PListGroup::ForwardGroupShared(bool shared)
{
    const boost::shared_ptr<PListGroup> self = shared_from_this();
    PostToGui(
        [self, shared]()
        {
            // Set before the signal is raised, so that a handler asking IsShared gets the same
            // value as the signal carries.
            self->m_gui.SetShared(shared);
            self->m_sharedFlag(PListGroupSharedFlagSignalArgs(shared));
        });
}

} // namespace Detail
} // namespace qxpartnerlist
