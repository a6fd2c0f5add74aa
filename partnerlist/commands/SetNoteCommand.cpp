#include "partnerlist/commands/SetNoteCommand.h"

#include <exception>
#include <stdexcept>

#include <boost/make_shared.hpp>

#include "crypto/IBuddyDataEncryption.h"
#include "foundation/logging/Log.h"
#include "partnerlist/commands/SessionCommandSend.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
constexpr std::uint8_t kChangeBuddy = 25;
constexpr std::uint8_t kParamBuddyId = 18;
constexpr std::uint8_t kParamNote = 36;
constexpr std::int32_t kEncryptionError = 7;

boost::shared_ptr<qxclientbase::IDispatcher> BackendOf(const boost::shared_ptr<Dependency::PListDependency>& dependency)
{
    if (!dependency)
        throw std::invalid_argument("SetNoteCommand: no dependency");
    return dependency->GetBackendDispatcher();
}
} // namespace

SetNoteCommand::SetNoteCommand(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                               const PListComputerData& computer, const std::wstring& note,
                               const boost::shared_ptr<Completion>& completion)
    : m_dependency(dependency), m_note(note), m_computer(computer),
      m_operation(boost::make_shared<Operation>(completion, BackendOf(dependency)))
{
}

void SetNoteCommand::Start()
{
    const boost::shared_ptr<SetNoteCommand> self = shared_from_this();
    m_operation->DoAsyncWork(self, [self](const boost::shared_ptr<Operation>&) { self->Send(); });
}

bool SetNoteCommand::EncryptNote()
{
    const std::shared_ptr<qxencrypt::IBuddyDataEncryption> encryption = m_dependency->GetBuddyDataEncryption();
    if (!encryption)
    {
        if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
            qxhelper::LogMessage(L"SetNoteCommand::EncryptNote: Could not encrypt data", qxhelper::LogLevelError);
        return false;
    }
    try
    {
        m_encryptedNote = encryption->EncryptStringWithGroupKey(m_computer.GetGroupID().GetValue(), m_note);
        return true;
    }
    catch (const std::exception& e)
    {
        if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
            qxhelper::LogException(L"SetNoteCommand::EncryptNote: Encryption error", e);
        return false;
    }
}

void SetNoteCommand::Send()
{
    if (!EncryptNote())
    {
        m_operation->OnError(
            qxguibackend::ErrorCode(kEncryptionError, qxguibackend::ErrorCode::CategoryBackend, L"Encryption error."));
        return;
    }

    qxhelper::BCommand command(kChangeBuddy);
    command.AddParamValue(kParamBuddyId, m_computer.GetID().GetValue());
    if (std::get<0>(m_encryptedNote) != 0)
        command.AddParamByteArray(kParamNote, m_encryptedNote);

    const boost::shared_ptr<SetNoteCommand> self = shared_from_this();
    const bool handed = SendSessionCommand(
        *m_dependency, command,
        [self](const qxhelper::BCommandPtr& answer, const std::wstring& text) { self->OnAnswer(answer, text); },
        [self](const qxhelper::BCommandPtr& answer, const qxguibackend::ErrorCode& error)
        { self->OnError(answer, error); },
        [self](std::uint8_t commandType) { self->OnTimeout(commandType); });
    if (!handed)
        m_operation->OnError(SendRefusedError());
}

void SetNoteCommand::OnAnswer(const qxhelper::BCommandPtr&, const std::wstring&)
{
    m_operation->OnResult(m_encryptedNote);
}

void SetNoteCommand::OnError(const qxhelper::BCommandPtr&, const qxguibackend::ErrorCode& error)
{
    m_operation->OnError(error);
}

void SetNoteCommand::OnTimeout(std::uint8_t) { m_operation->OnError(NoAnswerInTimeError()); }

} // namespace Detail
} // namespace qxpartnerlist
