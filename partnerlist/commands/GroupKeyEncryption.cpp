/*
 * Provides the steps shared by commands that send a computer's secret text. A caller first
 * encrypts with EncryptWithGroupKey, then either reports GroupKeyEncryptionError or passes the
 * bytes to ChangeBuddyEncryptedCommand and sends the result itself.
 */
#include "partnerlist/commands/GroupKeyEncryption.h"

#include <exception>
#include <memory>
#include <tuple>

#include "crypto/IBuddyDataEncryption.h"
#include "foundation/logging/Log.h"
#include "partnerlist/commands/BuddyChangeWire.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
using namespace BuddyChangeWire;
constexpr std::int32_t kEncryptionError = 7;
} // namespace

bool EncryptWithGroupKey(const Dependency::PListDependency& dependency, const PListComputerData& computer,
                         const std::wstring& text, const GroupKeyEncryptionLog& log,
                         qxhelper::ByteArrayTuple& encrypted)
{
    // The local shared pointer keeps the encryption object alive until the call below has
    // finished.
    const std::shared_ptr<qxencrypt::IBuddyDataEncryption> encryption = dependency.GetBuddyDataEncryption();
    if (!encryption)
    {
        if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
            qxhelper::LogMessage(log.noKeyRing, qxhelper::LogLevelError);
        return false;
    }
    try
    {
        // The key is chosen by the computer's group id, not its own id. If the call throws, the
        // assignment does not happen and the caller's bytes stay unchanged.
        encrypted = encryption->EncryptStringWithGroupKey(computer.GetGroupID().GetValue(), text);
        return true;
    }
    catch (const std::exception& e)
    {
        if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
            qxhelper::LogException(log.failed, e);
        return false;
    }
}

qxguibackend::ErrorCode GroupKeyEncryptionError()
{
    return qxguibackend::ErrorCode(kEncryptionError, qxguibackend::ErrorCode::CategoryBackend, L"Encryption error.");
}

qxhelper::BCommand ChangeBuddyEncryptedCommand(const PListComputerData& computer, std::uint8_t valueParam,
                                               const qxhelper::ByteArrayTuple& encrypted)
{
    qxhelper::BCommand command(kChangeBuddy);
    command.AddParamValue(kParamBuddyId, computer.GetID().GetValue());
    // The first tuple element is the length; at 0 the command carries just the computer id.
    if (std::get<0>(encrypted) != 0)
        command.AddParamByteArray(valueParam, encrypted);
    return command;
}

} // namespace Detail
} // namespace qxpartnerlist
