/*
 * Keeps one contact as two copies of its data: the backend copy, changed on the backend
 * dispatcher, and the GUI copy, which the public getters read. An alias or note change is posted
 * to the backend dispatcher, sent to the server, and written to the backend copy only after the
 * server reports success. Pushes and reloads write the backend copy directly. Either way a
 * snapshot of the backend copy is then posted to the GUI side, where it replaces the GUI copy and
 * the changed signal fires. Disposal is checked before an alias or note change is sent and again
 * when its answer arrives.
 */
#include "partnerlist/elements/PListContact.h"

#include <exception>
#include <utility>

#include "crypto/IBuddyDataEncryption.h"
#include "foundation/logging/Log.h"
#include "partnerlist/commands/BuddyChangeWire.h"
#include "partnerlist/commands/SessionCommandSend.h"
#include "partnerlist/core/PListByteArrays.h"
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

using namespace BuddyChangeWire;

// Values a change-properties push may carry beside the note.
constexpr std::int32_t kEncryptionError = 7;

void LogContactException(const std::wstring& prefix, const std::exception& e)
{
    if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
        qxhelper::LogException(prefix, e);
}

// Stands for a missing encryption service as well as a failed encryption; only the log tells the
// two apart.
ErrorCode EncryptionError() { return ErrorCode(kEncryptionError, ErrorCode::CategoryBackend, L"Encryption error."); }

// Sets `apply`'s field when the command carries the parameter with exactly
// four bytes; anything else leaves it as it was.
template <typename Apply>
void ApplyFourBytes(const qxhelper::BCommand& command, std::uint8_t id, Apply apply)
{
    const auto value = command.GetParamValue<std::uint32_t>(id);
    if (value.first == sizeof(std::uint32_t))
        apply(value.second);
}

// The connection settings a change-properties push carries, over the ones
// the contact has. 68 and 69 are the two halves of one pair and change
// separately.
PListConnectionData ApplyConnectionParams(const qxhelper::BCommand& command, PListConnectionData data)
{
    // Works on its own copy of the settings, so a push that carries none of these parameters
    // returns them unchanged.
    ApplyFourBytes(command, PartnerListWire::ParamValue57, [&data](std::uint32_t v) { data.SetValue57(v); });
    ApplyFourBytes(command, PartnerListWire::ParamValue68,
                   [&data](std::uint32_t v)
                   {
                       // Reads the pair, replaces one half and writes it back. From (1, 2), a push
                       // with 68 = 9 gives (9, 2); if it also carries 69 = 8, the step below reads
                       // the updated pair and gives (9, 8).
                       PListConnectionDataPair pair = data.GetValues68And69();
                       pair.SetFirst(v);
                       data.SetValues68And69(pair);
                   });
    ApplyFourBytes(command, PartnerListWire::ParamValue69,
                   [&data](std::uint32_t v)
                   {
                       PListConnectionDataPair pair = data.GetValues68And69();
                       pair.SetSecond(v);
                       data.SetValues68And69(pair);
                   });
    ApplyFourBytes(command, PartnerListWire::ParamValue58, [&data](std::uint32_t v) { data.SetValue58(v); });
    ApplyFourBytes(command, PartnerListWire::ParamValue59, [&data](std::uint32_t v) { data.SetValue59(v); });
    ApplyFourBytes(command, PartnerListWire::ParamValue60, [&data](std::uint32_t v) { data.SetValue60(v); });
    ApplyFourBytes(command, PartnerListWire::ParamValue61, [&data](std::uint32_t v) { data.SetValue61(v); });
    ApplyFourBytes(command, PartnerListWire::ParamValue62, [&data](std::uint32_t v) { data.SetValue62(v); });
    ApplyFourBytes(command, PartnerListWire::ParamValue70, [&data](std::uint32_t v) { data.SetValue70(v); });
    ApplyFourBytes(command, PartnerListWire::ParamValue63, [&data](std::uint32_t v) { data.SetValue63(v); });
    ApplyFourBytes(command, PartnerListWire::ParamValue64, [&data](std::uint32_t v) { data.SetValue64(v); });
    return data;
}

} // namespace

// Both copies start from the same data, so the getters have valid values before the first forward.
PListContact::PListContact(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                           const PListContactData& data)
    : m_backend(data), m_gui(data), m_dependency(dependency)
{
}

void PListContact::PostToBackend(std::function<void()> step)
{
    // Without a dependency or a dispatcher the step is dropped without running. A step that does
    // run can therefore count on m_dependency having been set when it was posted.
    const auto backend = m_dependency ? m_dependency->GetBackendDispatcher() : nullptr;
    if (backend)
        backend->Post(std::move(step));
}

void PListContact::PostToGui(std::function<void()> step) const
{
    const auto gui = m_dependency ? m_dependency->GetGuiInvoker() : nullptr;
    if (gui)
        gui->Post(std::move(step));
}

// ---- IPListContact: getters (GUI copy) -------------------------------------

PListContactID PListContact::GetID() const { return m_gui.GetID(); }
PListGroupID PListContact::GetGroupID() const { return m_gui.GetGroupID(); }
PListAccountID PListContact::GetAccountID() const { return m_gui.GetAccountID(); }
// The getters that return references point into the GUI copy, which each forward overwrites. Copy
// the value if it has to outlast the current GUI step.
const std::string& PListContact::GetValue114() const { return m_gui.GetValue114(); }
PListConnectionData PListContact::GetConnectionData() const { return m_gui.GetConnectionData(); }
const std::wstring& PListContact::GetValue33() const { return m_gui.GetValue33(); }
const std::wstring& PListContact::GetAlias() const { return m_gui.GetAlias(); }
std::uint32_t PListContact::GetValue28() const { return m_gui.GetValue28(); }
std::uint32_t PListContact::GetValue27() const { return m_gui.GetValue27(); }
std::uint32_t PListContact::GetValue52() const { return m_gui.GetValue52(); }
const std::wstring& PListContact::GetIdentifier() const { return m_gui.GetIdentifier(); }
// Copied deeply so that the caller gets bytes of its own and does not share those of the GUI copy.
qxhelper::ByteArrayTuple PListContact::GetValue117() const { return DeepCopyBytes(m_gui.GetValue117()); }

bool PListContact::IsOnline() const
{
    // Three states count as online; a state of 4, for instance, does not, although it lies between
    // 3 and 5.
    const std::uint32_t state = m_gui.GetOnlineState();
    return state == 2 || state == 3 || state == 5;
}

std::wstring PListContact::GetNote() const
{
    return DecryptNote(m_gui, L"PListContact::GetNote: Could not decrypt Group data");
}

std::wstring PListContact::GetBackendNotes() const
{
    // Reads the backend copy, so it belongs on the backend dispatcher and can already see a note
    // that the GUI side has not received.
    return DecryptNote(m_backend, L"PListContact::GetBackendNotes: Could not encrypt Group data");
}

std::wstring PListContact::DecryptNote(const PListContactData& data, const wchar_t* noServiceText) const
{
    // An empty result has three causes: no encryption service, no note, or a failed decryption.
    // The first and the last are logged.
    const auto encryption = m_dependency ? m_dependency->GetBuddyDataEncryption() : nullptr;
    if (!encryption)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError, noServiceText);
        return std::wstring();
    }
    // A contact without a note has nothing to decrypt; that is no failure
    // worth a log line.
    const qxhelper::ByteArrayTuple note = data.GetEncryptedNote();
    if (std::get<0>(note) == 0)
        return std::wstring();
    try
    {
        // The key is chosen by the group id stored in the same copy as the note, so the two have
        // to belong together.
        return encryption->DecryptStringWithGroupKey(data.GetGroupID().GetValue(), note);
    }
    catch (const std::exception& e)
    {
        // Never the note's bytes: only what went wrong.
        LogContactException(L"PListContact note couldn't be encrypted", e);
        return std::wstring();
    }
}

boost::signals2::connection PListContact::RegisterContactChangedSlot(const ContactChangedSlot& slot)
{
    // The returned connection does not disconnect when it is destroyed; the subscriber has to
    // disconnect it or use a scoped connection.
    return m_changed.connect(slot);
}

// ---- IPListContact: changes ------------------------------------------------

void PListContact::ChangeAliasAsync(const std::wstring& alias, const Callback& callback)
{
    const boost::shared_ptr<PListContact> self = shared_from_this();
    PostToBackend([self, alias, callback]() { self->ChangeAliasOnBackend(alias, callback); });
}

void PListContact::ChangeAliasOnBackend(const std::wstring& alias, const Callback& callback)
{
    // Serves as the error text here and as the prefix of the texts that SendChange uses if the
    // contact is disposed before the answer arrives.
    static const std::wstring disposed = L"Called PListContact::ChangeAliasAsync on a disposed object.";
    if (m_disposed)
    {
        ForwardDisposedError(callback, disposed);
        return;
    }
    qxhelper::BCommand command(kChangeAlias);
    command.AddParamValue(kParamBuddyId, m_backend.GetID().GetValue());
    command.AddParamString(kParamAlias, alias);
    // The alias is written only in this continuation, so a refused or unanswered change leaves the
    // old one in both copies.
    SendChange(command, callback, disposed, disposed + L" Change was succesful",
               [alias](PListContact& contact) { contact.m_backend.SetAlias(alias); });
}

void PListContact::SetNoteAsync(const std::wstring& note, const Callback& callback)
{
    const boost::shared_ptr<PListContact> self = shared_from_this();
    PostToBackend([self, note, callback]() { self->SetNoteOnBackend(note, callback); });
}

void PListContact::SetNoteOnBackend(const std::wstring& note, const Callback& callback)
{
    static const std::wstring disposed = L"PListContact::SetNoteAsync on a disposed object.";
    if (m_disposed)
    {
        ForwardDisposedError(callback, disposed);
        return;
    }
    const auto encryption = m_dependency->GetBuddyDataEncryption();
    if (!encryption)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError, L"PListContact::SetNoteAsync: Could not encrypt Group data");
        ForwardErrorToGui(callback, EncryptionError());
        return;
    }
    // Sealed under the key of the contact's current group before anything is sent; if that fails,
    // no command goes out.
    qxhelper::ByteArrayTuple sealed;
    try
    {
        sealed = encryption->EncryptStringWithGroupKey(m_backend.GetGroupID().GetValue(), note);
    }
    catch (const std::exception& e)
    {
        LogContactException(L"PListContact::SetNoteAsync: Encryption error", e);
        ForwardErrorToGui(callback, EncryptionError());
        return;
    }

    qxhelper::BCommand command(kChangeBuddy);
    command.AddParamValue(kParamBuddyId, m_backend.GetID().GetValue());
    command.AddParamByteArray(kParamNote, sealed);
    // Stores the very bytes that were sent, so the backend copy holds the same sealed note as the
    // command.
    SendChange(command, callback, disposed, disposed + L" Change was sucessful.",
               [sealed](PListContact& contact) { contact.m_backend.SetEncryptedNote(sealed); });
}

void PListContact::SendChange(qxhelper::BCommand& command, const Callback& callback, const std::wstring& disposedPrefix,
                              const std::wstring& successText, std::function<void(PListContact&)> applySuccess)
{
    // The continuations come back to the backend dispatcher before they
    // touch the backend copy, whichever thread the sender answers on.
    const boost::shared_ptr<PListContact> self = shared_from_this();
    const auto backend = m_dependency->GetBackendDispatcher();
    // The failed and timeout texts are used only when the contact turns out to be disposed; a live
    // contact passes on the real error.
    const std::wstring failedText = disposedPrefix + L" Change failed.";
    const std::wstring timeoutText = disposedPrefix + L" Change timeout.";
    const bool sent = SendSessionCommand(
        *m_dependency, command,
        [self, backend, callback, successText, applySuccess](const qxhelper::BCommandPtr&, const std::wstring&)
        {
            backend->Dispatch(
                [self, callback, successText, applySuccess]()
                {
                    // The contact can be disposed while the command is under way. The caller then
                    // gets a disposed error even though the server accepted the change, and the
                    // text says so.
                    if (self->m_disposed)
                    {
                        self->ForwardDisposedError(callback, successText);
                        return;
                    }
                    // Has to come before the forward, which takes its snapshot of the backend copy
                    // at once.
                    applySuccess(*self);
                    self->ForwardSuccessToGui(callback);
                });
        },
        [self, backend, callback, failedText](const qxhelper::BCommandPtr&, const ErrorCode& error)
        {
            backend->Dispatch(
                [self, callback, failedText, error]()
                {
                    if (self->m_disposed)
                        self->ForwardDisposedError(callback, failedText);
                    else
                        self->ForwardErrorToGui(callback, error);
                });
        },
        [self, backend, callback, timeoutText](std::uint8_t)
        {
            backend->Dispatch(
                [self, callback, timeoutText]()
                {
                    if (self->m_disposed)
                        self->ForwardDisposedError(callback, timeoutText);
                    else
                        self->ForwardErrorToGui(callback, NoAnswerInTimeError());
                });
        });
    // Without a session nothing will ever answer: the caller hears it now.
    if (!sent)
        ForwardErrorToGui(callback, SendRefusedError());
}

void PListContact::ChangePListConnectionDataAsync(const PListConnectionData& data, const Callback& callback)
{
    // The contact id and the current settings come from the backend copy,
    // so the whole operation starts on the backend dispatcher.
    const boost::shared_ptr<PListContact> self = shared_from_this();
    PostToBackend([self, data, callback]() { self->ChangeConnectionDataOnBackend(data, callback); });
}

void PListContact::ChangeConnectionDataOnBackend(const PListConnectionData& data, const Callback& callback)
{
    ConnectionDataChange<PListContact>::Start(shared_from_this(), ChangePListConnectionDataCommand::KindContact,
                                              m_dependency, data, callback);
}

void PListContact::SetValue114(const std::string& value)
{
    const boost::shared_ptr<PListContact> self = shared_from_this();
    // A local change: no command is sent and no callback is told, but the GUI side still learns of
    // it through the forward.
    PostToBackend(
        [self, value]()
        {
            self->m_backend.SetValue114(value);
            self->ForwardToGui();
        });
}

// ---- pushes from the server (backend dispatcher) ---------------------------

void PListContact::ApplyRenameBuddy(const qxhelper::BCommand& command)
{
    m_backend.SetAlias(command.GetParamString(kParamAlias).second);
    ForwardToGui();
}

void PListContact::ApplyChangeBuddyProperties(const qxhelper::BCommand& command)
{
    ApplyFourBytes(command, PartnerListWire::ParamValue27, [this](std::uint32_t v) { m_backend.SetValue27(v); });
    ApplyFourBytes(command, PartnerListWire::ParamValue28, [this](std::uint32_t v) { m_backend.SetValue28(v); });

    // A push without a note, or with one of size zero, keeps the stored note. Value 33 below
    // follows the same rule, whereas value 114 is overwritten whenever it is present.
    const qxhelper::ByteArrayTuple note = command.GetParam(kParamNote);
    if (std::get<0>(note) != 0)
        m_backend.SetEncryptedNote(note);

    const std::wstring value33 = command.GetParamString(PartnerListWire::ParamValue33).second;
    if (!value33.empty())
        m_backend.SetValue33(value33);

    // Present but empty clears the value.
    if (command.HasParam(PartnerListWire::ParamValue114))
        m_backend.SetValue114(command.GetParamByteString(PartnerListWire::ParamValue114).second);

    m_backend.SetConnectionData(ApplyConnectionParams(command, m_backend.GetConnectionData()));
    // A single forward after all the fields, so the GUI side gets the push as one change with one
    // signal.
    ForwardToGui();
}

// ---- lifetime, reloads and moves (backend dispatcher) ----------------------

void PListContact::Dispose() { m_disposed = true; }

// These setters change one copy each and neither forward nor signal. DecryptNote picks the key by
// the group id in the copy it reads, so a move has to bring group id and note into step in both
// copies.
void PListContact::SetBackendGroupID(PListGroupID groupId) { m_backend.SetGroupID(groupId); }
void PListContact::SetGuiGroupID(PListGroupID groupId) { m_gui.SetGroupID(groupId); }
void PListContact::SetBackendEncryptedNote(const qxhelper::ByteArrayTuple& note) { m_backend.SetEncryptedNote(note); }
void PListContact::SetGuiEncryptedNote(const qxhelper::ByteArrayTuple& note) { m_gui.SetEncryptedNote(note); }

void PListContact::Refresh(const PListContactData& data)
{
    // Replaces the whole backend copy, including values that earlier pushes or changes had set.
    m_backend = data;
    ForwardToGui();
}

bool PListContact::DiffersFrom(const PListContactData& data) const { return m_backend != data; }

bool PListContact::RefreshIfChanged(const PListContactData& data)
{
    // Compares with the backend copy first, so a reload that brings nothing new causes no forward
    // and no signal. The result tells whether there was a change.
    if (!DiffersFrom(data))
        return false;
    Refresh(data);
    return true;
}

void PListContact::EmitContactChanged() { m_changed(GetContact()); }

boost::shared_ptr<IPListContact> PListContact::GetContact() { return shared_from_this(); }
// Both accessors return references to the live copies; read this one on the GUI side and
// GetBackendData on the backend dispatcher.
const PListContactData& PListContact::GetGuiData() const { return m_gui; }
const PListContactData& PListContact::GetBackendData() const { return m_backend; }

// ---- forwarding to the GUI side --------------------------------------------

void PListContact::ForwardToGui()
{
    const boost::shared_ptr<PListContact> self = shared_from_this();
    // The snapshot is taken on the backend dispatcher, so the GUI step does not read m_backend
    // while a later change is writing it.
    const PListContactData copy = m_backend;
    PostToGui(
        [self, copy]()
        {
            self->m_gui = copy;
            self->EmitContactChanged();
        });
}

void PListContact::ForwardSuccessToGui(const Callback& callback)
{
    const boost::shared_ptr<PListContact> self = shared_from_this();
    const PListContactData copy = m_backend;
    PostToGui(
        [self, copy, callback]()
        {
            // The order matters: the GUI copy is replaced first, so the callback and then the
            // signal's slots already see the new values through the getters.
            self->m_gui = copy;
            if (callback)
                callback->OnResult(qxguibackend::Success());
            self->EmitContactChanged();
        });
}

void PListContact::ForwardErrorToGui(const Callback& callback, const ErrorCode& error) const
{
    // Carries no snapshot: an error leaves the GUI copy as it is and raises no changed signal.
    PostToGui(GuiErrorStep(callback, error));
}

void PListContact::ForwardDisposedError(const Callback& callback, const std::wstring& message) const
{
    ForwardErrorToGui(callback, DisposedError(message));
}

} // namespace Detail
} // namespace qxpartnerlist
