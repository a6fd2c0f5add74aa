/*
 * Builds commands for server-side providers, sends them and judges the acknowledgements.
 * SendToProviderInternal creates the command, lets AddParameters fill it and gives it to the
 * secure network with a lambda that leads to HandleAck. Filling is layered: the authenticated
 * request adds the two parts of the login token, then calls AddRequestParameters, where the buddy
 * requests add their own fields. Command type, acknowledgement type, provider and class come from
 * template arguments, so sending and checking are written once for all requests.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/format.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include "crypto/OnlineAuthToken.h"
#include "crypto/SecureNetworkErrorCode.h"
#include "foundation/commands/BCommand.h"
#include "foundation/ids/CommandTracking.h"
#include "foundation/logging/Log.h"
#include "foundation/text/ByteArrayTuple.h"
#include "foundation/threads/CallbackWrapper.h"
#include "ipc/securenetwork/ISecureNetwork.h"
#include "ipc/securenetwork/SecureNetworkWire.h"

namespace qxprovidercommunication
{

// The acknowledgement of a provider request as the secure network delivers
// it: exactly one call, whatever happens to the request.
using AckCallbackWrapper = qxclientbase::CallbackWrapper<qxclientbase::CallbackWrapperBehaviour::MandatoryOneShot,
                                                         const boost::system::error_code&, const qxhelper::BCommand&>;
using AckCallbackWrapperPtr = boost::shared_ptr<AckCallbackWrapper>;

// One request to a server-side provider: a command of the tag's type and the
// given class, sent to the provider's destination through the secure network
// and answered by an acknowledgement command that must be of the same class
// and the tag's acknowledgement type.
template <class CommandTag, qxhelper::MagicMarrockIDs ProviderId, qxhelper::Commands::BCommandClass CommandClass>
class ProviderRequest
{
public:
    virtual ~ProviderRequest() = default;

    // Called during the send, after the class is set. It is const, so an implementation fills the
    // command from the request's state without changing that state.
    virtual void AddParameters(qxhelper::BCommand& command) const = 0;

    // Both pointers must be set, since neither is checked here; Send in BuddyProvider.cpp deals
    // with a missing network before it calls this.
    void SendToProviderInternal(const AckCallbackWrapperPtr& ackWrapper,
                                const std::shared_ptr<qxencrypt::ISecureNetwork>& secureNetwork,
                                const std::wstring& context) const
    {
        qxhelper::BCommand command(CommandTag::RequestType);
        command.SetCommandClass(CommandClass);
        if (m_tracking.IsSet())
            command.AddBCommandHeaderWithNewTracking(m_tracking);
        AddParameters(command);
        const auto sendTime = std::chrono::system_clock::now();
        // The lambda copies the wrapper, the context and the send time and calls a static method.
        // It does not refer to the request, which may be a local of the caller and gone when the
        // acknowledgement arrives.
        secureNetwork->SendBCommand(
            ProviderId, command,
            [ackWrapper, context, sendTime](const boost::system::error_code& error, const qxhelper::BCommand& answer)
            { HandleAck(ackWrapper, context, sendTime, error, answer); });
    }

    // On the thread that delivers the acknowledgement: checks the answer's
    // class and type and hands the outcome to the acknowledgement wrapper.
    static void HandleAck(const AckCallbackWrapperPtr& ackWrapper, const std::wstring& context,
                          std::chrono::system_clock::time_point sendTime, const boost::system::error_code& error,
                          const qxhelper::BCommand& answer)
    {
        // Measured in microseconds and cut to whole milliseconds for the log: 2999 microseconds
        // shows as 2ms.
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now() - sendTime).count();
        // Testing the level first saves the formatting when the line would not be written. A
        // message is due when the current level is at or below its own.
        if (qxhelper::GetLogLevel() <= qxhelper::LogLevelVerbose)
            qxhelper::LogFormat(boost::wformat(L"%1%: [Context: %2%] duration of ProviderRequest => %3%ms") %
                                    L"ProviderRequest::HandleAck" % context % (elapsed / 1000),
                                qxhelper::LogLevelVerbose);
        // A failed error is passed on before class and type count, because its answer may be an
        // empty command; checking that would replace the real cause with InvalidResponse. Without
        // an error both must match, so the right class with another type is still a protocol
        // error.
        if (error.failed() ||
            (answer.GetCommandClass() == CommandClass && answer.GetCommandType() == CommandTag::AcknowledgeType))
        {
            ackWrapper->Call(error, answer);
            return;
        }
        if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
            qxhelper::LogFormat(boost::wformat(L"%1%: [Context: %2%] protocol error, expected commandclass %3%, "
                                               L"commandtype %4%, received commandclass %5% commandtype %6% ") %
                                    L"ProviderRequest::HandleAck" % context % static_cast<unsigned>(CommandClass) %
                                    static_cast<unsigned>(CommandTag::AcknowledgeType) %
                                    static_cast<unsigned>(answer.GetCommandClass()) %
                                    static_cast<unsigned>(answer.GetCommandType()),
                                qxhelper::LogLevelError);
        // The mismatch is reported as a failed transport would be, so result handlers need no
        // class or type check of their own. The received command goes along unchanged.
        ackWrapper->Call(
            qxencrypt::SecureNetworkErrorCode::make_error_code(qxencrypt::SecureNetworkErrorCode::InvalidResponse),
            answer);
    }

private:
    // Never set for the requests of this program; kept so a request chain
    // can be traced through the provider once a caller has one.
    qxhelper::CommandTracking m_tracking;
};

// A provider request that proves the session with the account's login token.
template <class CommandTag, qxhelper::MagicMarrockIDs ProviderId, qxhelper::Commands::BCommandClass CommandClass>
class AuthenticatedProviderRequest : public ProviderRequest<CommandTag, ProviderId, CommandClass>
{
public:
    explicit AuthenticatedProviderRequest(const qxencrypt::OnlineAuthToken& loginToken) : m_loginToken(loginToken) {}

    // Puts the token in before the request's own fields. Derived requests should override
    // AddRequestParameters: overriding this method without calling it would send the command
    // without a token.
    void AddParameters(qxhelper::BCommand& command) const override
    {
        command.AddParamByteArrayWrapper(qxinterprocessbase::securenetworkwire::ParamProviderTokenSignature,
                                         m_loginToken.GetSignature());
        command.AddParamByteArrayWrapper(qxinterprocessbase::securenetworkwire::ParamProviderTokenData,
                                         m_loginToken.GetData());
        AddRequestParameters(command);
    }

    virtual void AddRequestParameters(qxhelper::BCommand& command) const = 0;

private:
    // Held by value, so the request does not depend on the caller's token object staying alive.
    qxencrypt::OnlineAuthToken m_loginToken;
};

// Needs just the buddy id beyond the token. The id is not checked here; Execute refuses 0 before
// it builds the request.
class GetBuddyEncryptionKeyRequest
    : public AuthenticatedProviderRequest<GetBuddyEncryptionKeyCommand, qxhelper::MagicMarrockID_BuddyProvider,
                                          qxhelper::Commands::BCommandClass_Provider>
{
public:
    GetBuddyEncryptionKeyRequest(const qxencrypt::OnlineAuthToken& loginToken, std::uint32_t buddyId)
        : AuthenticatedProviderRequest(loginToken), m_buddyId(buddyId)
    {
    }

    void AddRequestParameters(qxhelper::BCommand& command) const override
    {
        command.AddParamValue(qxinterprocessbase::securenetworkwire::ParamProviderBuddyId, m_buddyId);
    }

private:
    std::uint32_t m_buddyId;
};

// Carries the buddy id and the key to store. Neither is checked here, so a caller must first
// refuse id 0 and an empty key, as Execute does.
class SetBuddyEncryptionKeyRequest
    : public AuthenticatedProviderRequest<SetBuddyEncryptionKeyCommand, qxhelper::MagicMarrockID_BuddyProvider,
                                          qxhelper::Commands::BCommandClass_Provider>
{
public:
    SetBuddyEncryptionKeyRequest(const qxencrypt::OnlineAuthToken& loginToken, std::uint32_t buddyId,
                                 const qxhelper::ByteArrayTuple& key)
        : AuthenticatedProviderRequest(loginToken), m_buddyId(buddyId), m_key(key)
    {
    }

    void AddRequestParameters(qxhelper::BCommand& command) const override
    {
        command.AddParamValue(qxinterprocessbase::securenetworkwire::ParamProviderBuddyId, m_buddyId);
        // A key to be stored goes out as ParamProviderKey, whereas a fetched key comes back as
        // ParamProviderAnswerKey.
        command.AddParamByteArray(qxinterprocessbase::securenetworkwire::ParamProviderKey, m_key);
    }

private:
    std::uint32_t m_buddyId;
    qxhelper::ByteArrayTuple m_key;
};

} // namespace qxprovidercommunication
