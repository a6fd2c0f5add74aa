#include "partnerlist/commands/RequestSetGroupKeyCommand.h"

#include <exception>
#include <stdexcept>

#include <boost/make_shared.hpp>

#include "crypto/IBuddyDataEncryption.h"
#include "foundation/logging/Log.h"
#include "foundation/text/TextConversion.h"
#include "partnerlist/commands/SessionCommandSend.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
constexpr std::uint8_t kSetGroupKey = 93;
constexpr std::uint8_t kParamGroupId = 17;
constexpr std::uint8_t kParamKeyBlob = 89;
constexpr std::int32_t kEncryptionFailed = 7;

boost::shared_ptr<qxclientbase::IDispatcher> BackendOf(const boost::shared_ptr<Dependency::PListDependency>& dependency)
{
    if (!dependency)
        throw std::invalid_argument("RequestSetGroupKeyCommand: no dependency");
    return dependency->GetBackendDispatcher();
}
} // namespace

RequestSetGroupKeyCommand::RequestSetGroupKeyCommand(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                                                     const boost::shared_ptr<Completion>& completion,
                                                     const PListGroupID& groupId)
    : m_dependency(dependency), m_completion(completion), m_groupId(groupId),
      m_operation(boost::make_shared<Operation>(completion, BackendOf(dependency)))
{
}

void RequestSetGroupKeyCommand::Start()
{
    const boost::shared_ptr<RequestSetGroupKeyCommand> self = shared_from_this();
    m_operation->DoAsyncWork(self, [self](const boost::shared_ptr<Operation>&) { self->SendRequestSetGroupKey(); });
}

void RequestSetGroupKeyCommand::SendRequestSetGroupKey()
{
    const std::shared_ptr<qxencrypt::IBuddyDataEncryption> encryption = m_dependency->GetBuddyDataEncryption();
    if (!encryption)
    {
        if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
            qxhelper::LogMessage(L"RequestSetGroupKeyCommand::SendRequestSetGroupKey: Could not encrypt data",
                                 qxhelper::LogLevelError);
        m_operation->OnError(qxguibackend::ErrorCode(kEncryptionFailed, qxguibackend::ErrorCode::CategoryBackend,
                                                     L"Encryption failed."));
        return;
    }

    qxhelper::ByteArrayTuple blob;
    try
    {
        blob = encryption->CreateGroupKey(m_groupId.GetValue());
    }
    catch (const std::exception& e)
    {
        // Left uncaught, this would end the backend dispatcher's thread; the
        // text names the failure, never key bytes.
        if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
            qxhelper::LogException(L"RequestSetGroupKeyCommand::SendRequestSetGroupKey: Encryption failed", e);
        m_operation->OnError(qxguibackend::ErrorCode(kEncryptionFailed, qxguibackend::ErrorCode::CategoryBackend,
                                                     qxstd::TryFromUtf8(e.what(), true)));
        return;
    }

    qxhelper::BCommand command(kSetGroupKey);
    command.AddParamByteArray(kParamKeyBlob, blob);
    command.AddParamValue(kParamGroupId, m_groupId.GetValue());

    const boost::shared_ptr<RequestSetGroupKeyCommand> self = shared_from_this();
    const bool handed = SendSessionCommand(
        *m_dependency, command,
        [self](const qxhelper::BCommandPtr& answer, const std::wstring& text) { self->OnAnswer(answer, text); },
        [self](const qxhelper::BCommandPtr& answer, const qxguibackend::ErrorCode& error)
        { self->OnError(answer, error); },
        [self](std::uint8_t commandType) { self->OnTimeout(commandType); });
    // A refused send keeps the stored key: members may already be encrypted
    // with it.
    if (!handed)
        m_operation->OnError(SendRefusedError());
}

void RequestSetGroupKeyCommand::OnAnswer(const qxhelper::BCommandPtr&, const std::wstring&)
{
    m_operation->OnResult(qxguibackend::Success());
}

void RequestSetGroupKeyCommand::OnError(const qxhelper::BCommandPtr&, const qxguibackend::ErrorCode& error)
{
    m_operation->OnError(error);
}

void RequestSetGroupKeyCommand::OnTimeout(std::uint8_t) { m_operation->OnError(NoAnswerInTimeError()); }

} // namespace Detail
} // namespace qxpartnerlist
