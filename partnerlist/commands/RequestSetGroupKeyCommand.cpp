/*
 * Creates a key for one group and sends it to the server. The base class's Start leads through
 * Send to SendRequestSetGroupKey on the backend dispatcher, which asks the encryption object for
 * the key blob, builds the command and passes it to SendAndReport. Each early exit reports one
 * error and returns, so the sender's continuations cannot add a second outcome.
 */
#include "partnerlist/commands/RequestSetGroupKeyCommand.h"

#include <exception>

#include "crypto/IBuddyDataEncryption.h"
#include "foundation/logging/Log.h"
#include "foundation/text/TextConversion.h"
#include "partnerlist/commands/BuddyChangeWire.h"
#include "partnerlist/core/PartnerListWire.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
using namespace BuddyChangeWire;
// Shared by both failures below; the error text tells them apart.
constexpr std::int32_t kEncryptionFailed = 7;
} // namespace

// The base constructor throws on a missing dependency, so m_dependency can be used later without a
// null test.
RequestSetGroupKeyCommand::RequestSetGroupKeyCommand(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                                                     const boost::shared_ptr<Completion>& completion,
                                                     const PListGroupID& groupId)
    : SessionChangeCommand("RequestSetGroupKeyCommand", dependency, completion), m_completion(completion),
      m_groupId(groupId)
{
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
        // Must succeed before the command is built, so a failure here sends nothing.
        blob = encryption->CreateGroupKey(m_groupId.GetValue());
    }
    catch (const std::exception& e)
    {
        // Left uncaught, this would end the backend dispatcher's thread; the
        // text names the failure, never key bytes.
        if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
            qxhelper::LogException(L"RequestSetGroupKeyCommand::SendRequestSetGroupKey: Encryption failed", e);
        // The exception text is narrow and is converted to a wide string for the error.
        m_operation->OnError(qxguibackend::ErrorCode(kEncryptionFailed, qxguibackend::ErrorCode::CategoryBackend,
                                                     qxstd::TryFromUtf8(e.what(), true)));
        return;
    }

    qxhelper::BCommand command(PartnerListWire::TypeSetGroupKey);
    command.AddParamByteArray(PartnerListWire::ParamGroupKeyBlob, blob);
    command.AddParamValue(kParamGroupId, m_groupId.GetValue());

    // A refused send keeps the stored key: members may already be encrypted
    // with it.
    SendAndReport(command);
}

} // namespace Detail
} // namespace qxpartnerlist
