/*
 * Fetches and stores encrypted login tokens on the server, addressed by a verification token. Each
 * call checks its arguments, sends one request over the secure network and translates the answer
 * into an ErrorCode for the callback. Blobs pass through unread; encrypting them is the caller's
 * task. Answers are checked from the outside in: transport error, command class and type, error
 * code, then the data. The callback can run before the call returns, when arguments are refused,
 * or later from the network's answer.
 */
#include "account/sso/SsoTokenStorage.h"

#include <utility>

#include <boost/format.hpp>

#include "account/AccountWire.h"
#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "foundation/text/TextConversion.h"
#include "ipc/securenetwork/ISecureNetwork.h"

namespace qxguibackend
{
namespace Detail
{
namespace
{

using namespace AccountWire::Sso;
// The one server error code given its own meaning when fetching: no token is stored. Other
// non-zero codes become Failed.
constexpr std::int32_t ServerTokenNotFound = 5;

void LogError(const boost::wformat& text) { qxhelper::LogFormat(text, qxhelper::LogLevelError); }

std::wstring ErrorText(const boost::system::error_code& error) { return qxstd::FromUtf8(error.message()); }

} // namespace

// Returns null without a network, so objects made here can use m_secureNetwork unchecked.
std::shared_ptr<SsoTokenStorage> SsoTokenStorage::Create(std::shared_ptr<qxencrypt::ISecureNetwork> secureNetwork)
{
    if (!secureNetwork)
        return nullptr;
    return std::make_shared<SsoTokenStorage>(std::move(secureNetwork));
}

SsoTokenStorage::SsoTokenStorage(std::shared_ptr<qxencrypt::ISecureNetwork> secureNetwork)
    : m_secureNetwork(std::move(secureNetwork))
{
}

// Asks for the blob stored under the verification token. On any result but NoError the callback
// gets id 0 and an empty blob.
void SsoTokenStorage::GetSsoLoginToken(const qxhelper::ByteArrayTuple& verificationToken, GetCallback callback)
{
    if (std::get<0>(verificationToken) == 0)
    {
        qxhelper::LogMessage(L"SsoTokenStorage::GetSsoLoginToken: empty ssoVerificationToken given.",
                             qxhelper::LogLevelError);
        if (callback)
            callback(InvalidArguments, 0, qxhelper::ByteArrayTuple());
        return;
    }
    qxhelper::BCommand request(TypeGetToken);
    request.SetCommandClass(SsoClass);
    request.AddParamByteArray(ParamTokenVerification, verificationToken);
    // The handler captures the callback and not this object, so it does not depend on the storage
    // still existing when the answer comes.
    m_secureNetwork->SendBCommand(
        AccountWire::Sso::Destination, request,
        [callback](const boost::system::error_code& error, const qxhelper::BCommand& answer)
        {
            // Capturing the callback by reference is fine because fail is used only while the
            // handler runs.
            const auto fail = [&callback]
            {
                if (callback)
                    callback(Failed, 0, qxhelper::ByteArrayTuple());
            };
            if (error)
            {
                LogError(boost::wformat(L" SsoTokenStorage::GetSsoLoginToken: Internal error! Error was: %1%") %
                         ErrorText(error));
                return fail();
            }
            // The parameters have their expected meaning only in this answer type, so none is read
            // before this check.
            if (answer.GetCommandClass() != SsoClass || answer.GetCommandType() != TypeGetTokenAnswer)
            {
                qxhelper::LogMessage(L"SsoTokenStorage::GetSsoLoginToken: Received invalid type of command!",
                                     qxhelper::LogLevelError);
                return fail();
            }
            // The first value tells whether the parameter was there, the second is the code.
            // Testing presence separately keeps an answer without a code from passing as code 0,
            // which means success.
            const auto code = answer.GetParamValue<std::int32_t>(ParamTokenErrorCode);
            if (code.first == 0)
            {
                qxhelper::LogMessage(
                    L"SsoTokenStorage::GetSsoLoginToken: Required Parameter (errorCode) missing in response!",
                    qxhelper::LogLevelError);
                return fail();
            }
            // Must come before the general test for non-zero codes. Code 5 gives TokenNotFound,
            // and SsoLoginManager goes on with a password login; code 7 would give Failed, and it
            // cancels the login.
            if (code.second == ServerTokenNotFound)
            {
                if (callback)
                    callback(TokenNotFound, 0, qxhelper::ByteArrayTuple());
                return;
            }
            if (code.second != 0)
            {
                LogError(boost::wformat(L"SsoTokenStorage::GetSsoLoginToken: error occured: ErrorCode: %1%") %
                         code.second);
                return fail();
            }
            // Success without a blob is useless to the caller, so it is reported as Failed and not
            // as TokenNotFound.
            const qxhelper::ByteArrayTuple token = answer.GetParam(ParamToken);
            if (std::get<0>(token) == 0)
            {
                qxhelper::LogMessage(
                    L"SsoTokenStorage::GetSsoLoginToken: Required Parameter (token) missing in response!",
                    qxhelper::LogLevelError);
                return fail();
            }
            const auto tokenId = answer.GetParamValue<std::uint32_t>(ParamTokenId);
            if (tokenId.first == 0)
            {
                qxhelper::LogMessage(
                    L"SsoTokenStorage::GetSsoLoginToken: Required Parameter (tokenid) missing in response!",
                    qxhelper::LogLevelError);
                return fail();
            }
            if (callback)
                callback(NoError, tokenId.second, token);
        });
}

// Stores a blob and its id under the verification token. The callback learns just whether it
// worked; the details go to the log.
void SsoTokenStorage::StoreSsoLoginToken(const qxhelper::ByteArrayTuple& verificationToken, std::uint32_t tokenId,
                                         const qxhelper::ByteArrayTuple& token, StoreCallback callback)
{
    // An empty blob is what failed encryption returns, so such a token stops here and is never
    // sent. An id of 0 is refused as well.
    if (std::get<0>(verificationToken) == 0 || std::get<0>(token) == 0 || tokenId == 0)
    {
        qxhelper::LogMessage(L"SsoTokenStorage::StoreSsoLoginToken: empty ssoVerificationToken or ssoLoginToken "
                             L"given.",
                             qxhelper::LogLevelError);
        if (callback)
            callback(InvalidArguments);
        return;
    }
    qxhelper::BCommand request(TypeStoreToken);
    request.SetCommandClass(SsoClass);
    request.AddParamByteArray(ParamTokenVerification, verificationToken);
    request.AddParamValue(ParamTokenId, tokenId);
    request.AddParamByteArray(ParamToken, token);
    m_secureNetwork->SendBCommand(
        AccountWire::Sso::Destination, request,
        [callback](const boost::system::error_code& error, const qxhelper::BCommand& answer)
        {
            // Starts as Failed, so the branches that merely log need not set it. Only an answer of
            // the right type with error code 0 changes it to NoError.
            ErrorCode result = Failed;
            if (error)
            {
                LogError(boost::wformat(L" SsoTokenStorage::StoreSsoLoginToken: Internal error! Error was: %1%") %
                         ErrorText(error));
            }
            else if (answer.GetCommandClass() != SsoClass || answer.GetCommandType() != TypeStoreTokenAnswer)
            {
                qxhelper::LogMessage(L"SsoTokenStorage::StoreSsoLoginToken: Received invalid type of command!",
                                     qxhelper::LogLevelError);
            }
            else
            {
                // As when fetching, a missing code is told apart from code 0. Code 5 has no
                // special meaning here and ends as Failed like other non-zero codes.
                const auto code = answer.GetParamValue<std::int32_t>(ParamTokenErrorCode);
                if (code.first == 0)
                    qxhelper::LogMessage(
                        L"SsoTokenStorage::StoreSsoLoginToken: Required Parameter (errorCode) missing in response!",
                        qxhelper::LogLevelError);
                else if (code.second == 0)
                    result = NoError;
                else
                    LogError(boost::wformat(L"SsoTokenStorage::StoreSsoLoginToken: error occured: ErrorCode: %1%") %
                             code.second);
            }
            // All branches meet here, so the callback runs once per answer, after any error has
            // been logged.
            if (callback)
                callback(result);
        });
}

} // namespace Detail
} // namespace qxguibackend
