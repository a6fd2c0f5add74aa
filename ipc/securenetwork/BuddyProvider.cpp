/*
 * Fetches and stores a buddy's encryption key through requests to a server-side provider. Execute
 * checks its arguments, builds a result handler and a request, and passes both to Send, which
 * wraps the handler for the caller's dispatcher and sends over the secure network. The
 * acknowledgement passes the request's own check of class and type before it reaches the handler,
 * which turns a transport error, a provider error or a usable answer into a result code. Refused
 * arguments skip this path and are reported to the caller's wrapper directly.
 */
#include "ipc/securenetwork/BuddyProvider.h"

#include <functional>
#include <string>

#include "crypto/SecureNetworkErrorCode.h"
#include "foundation/logging/Log.h"
#include "foundation/text/TextConversion.h"
#include "ipc/link/InterProcessBase.h"
#include "ipc/securenetwork/ProviderRequest.h"
#include "ipc/securenetwork/SecureNetwork.h"

namespace qxprovidercommunication
{
namespace BuddyProvider
{
namespace
{

// The operation's own secure network, else the process-wide one. No accessor
// installed (the IPC object is not up, or already gone) counts as none.
std::shared_ptr<qxencrypt::ISecureNetwork> ResolveSecureNetwork(const std::shared_ptr<qxencrypt::ISecureNetwork>& own)
{
    if (own)
        return own;
    try
    {
        // Calling an empty std::function throws bad_function_call, which is how a missing accessor
        // shows itself. Other exceptions are not caught here and pass on to the caller of Execute.
        return qxinterprocessbase::SecureNetworkAccessor();
    }
    catch (const std::bad_function_call&)
    {
        return {};
    }
}

// Common part of both operations once the arguments are checked: the
// acknowledgement wrapper runs the result handler on the caller's dispatcher
// while the caller's owner lives, and a missing secure network ends in the
// handler's failure path like any transport error.
template <class Request, class CallerWrapperPtr>
void Send(const Request& request, const CallerWrapperPtr& callerWrapper, const wchar_t* operation,
          AckCallbackWrapper::Callback resultHandler, const std::shared_ptr<qxencrypt::ISecureNetwork>& own)
{
    // Made before the network is looked up, so that the path for a missing network has a wrapper
    // to report through. callerWrapper is dereferenced unchecked; both Execute methods have ruled
    // out null by then.
    const AckCallbackWrapperPtr ackWrapper = AckCallbackWrapper::Factory(
        callerWrapper->GetDispatcher(), callerWrapper->GetTrackee(), std::move(resultHandler), operation);
    const std::shared_ptr<qxencrypt::ISecureNetwork> secureNetwork = ResolveSecureNetwork(own);
    if (!secureNetwork)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError, L"SendToProvider: [Context: %1%] invalid SecureNetwork",
                             operation);
        // The empty command only fills the second argument: on a failed error code AnswerIsUsable
        // returns before it reads the answer.
        ackWrapper->Call(
            qxencrypt::SecureNetworkErrorCode::make_error_code(qxencrypt::SecureNetworkErrorCode::InvalidParameters),
            qxhelper::BCommand());
        return;
    }
    request.SendToProviderInternal(ackWrapper, secureNetwork, operation);
}

// Steps shared by both result handlers: a transport error or a provider error
// is logged and means failure. True when the answer may be used.
bool AnswerIsUsable(const std::wstring& context, const boost::system::error_code& error,
                    const qxhelper::BCommand& answer)
{
    // Tested before the provider error because a failed code may come with an empty command, which
    // holds no provider error and would read as 0, no error.
    if (error.failed())
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError, L"%1%: unexpected system error %2% (%3%)", context, error.value(),
                             qxstd::FromUtf8(error.message()));
        return false;
    }
    // An absent parameter reads as 0 and so counts as no error: absent or 0 passes, while 5 is
    // logged and makes the answer unusable.
    const std::int32_t providerError =
        answer.GetParamValue<std::int32_t>(qxinterprocessbase::securenetworkwire::ParamProviderError).second;
    if (providerError != 0)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError, L"%1%: Provider returned ErrorCode %2%", context, providerError);
        return false;
    }
    return true;
}

// The checks both requests make before anything is sent; a refusal is logged.
bool TokenAndBuddyUsable(const wchar_t* operation, const qxencrypt::OnlineAuthToken& loginToken,
                         std::uint32_t buddyId)
{
    if (!loginToken.IsValid())
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError, L"%1%: loginToken is not valid", operation);
        return false;
    }
    // Only 0 is refused; an id such as 1 goes on to the provider. The token is checked first, so
    // when both are bad the log names just the token.
    if (buddyId == 0)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError, L"%1%: buddyID is not valid", operation);
        return false;
    }
    return true;
}

} // namespace

GetBuddyEncryptionKey::GetBuddyEncryptionKey(std::shared_ptr<qxencrypt::ISecureNetwork> secureNetwork)
    : m_secureNetwork(std::move(secureNetwork))
{
}

void GetBuddyEncryptionKey::Execute(const qxencrypt::OnlineAuthToken& loginToken,
                                    const ExecuteParameters& parameters) const
{
    static const wchar_t* const operation = L"GetBuddyEncryptionKey::Execute";
    const auto& cbWrapper = parameters.cbWrapper;
    if (!cbWrapper)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError, L"%1%: cbWrapper is null", operation);
        return;
    }
    // Comes after the wrapper check because a refusal here is reported through that wrapper.
    if (!TokenAndBuddyUsable(operation, loginToken, parameters.buddyId))
    {
        cbWrapper->Call(InvalidArguments, qxhelper::ByteArrayTuple());
        return;
    }

    const std::wstring context = std::wstring(operation) + L"getKeyCallback";
    // cbWrapper is a reference into parameters, but capturing it by value copies the shared
    // pointer. The caller's wrapper therefore stays alive until the answer arrives, even if
    // parameters are gone by then.
    auto resultHandler = [cbWrapper, context](const boost::system::error_code& error, const qxhelper::BCommand& answer)
    {
        if (AnswerIsUsable(context, error, answer))
        {
            // A provider error of 0 does not promise a key, so its presence is tested separately;
            // an answer without one falls through to the Failed result below.
            if (answer.HasParam(qxinterprocessbase::securenetworkwire::ParamProviderAnswerKey))
            {
                cbWrapper->Call(Success,
                                answer.GetParam(qxinterprocessbase::securenetworkwire::ParamProviderAnswerKey));
                return;
            }
            qxhelper::LogAtLevel(qxhelper::LogLevelError, L"%1%: missing key parameter", context);
        }
        // Reached from an unusable answer as well as from a missing key. The cause has been logged
        // by then, so a failure leaves two lines, the cause first.
        qxhelper::LogAtLevel(qxhelper::LogLevelError, L"%1%: get key failed", context);
        cbWrapper->Call(Failed, qxhelper::ByteArrayTuple());
    };

    qxhelper::LogAtLevel(qxhelper::LogLevelVerbose, L"%1%: Sending GetBuddyEncryptionKeyRequest", operation);
    const GetBuddyEncryptionKeyRequest request(loginToken, parameters.buddyId);
    Send(request, cbWrapper, operation, std::move(resultHandler), m_secureNetwork);
}

SetBuddyEncryptionKey::SetBuddyEncryptionKey(std::shared_ptr<qxencrypt::ISecureNetwork> secureNetwork)
    : m_secureNetwork(std::move(secureNetwork))
{
}

// Takes the same path as the fetch, with one more check, on the key, and a callback that carries
// the result code alone.
void SetBuddyEncryptionKey::Execute(const qxencrypt::OnlineAuthToken& loginToken,
                                    const ExecuteParameters& parameters) const
{
    static const wchar_t* const operation = L"SetBuddyEncryptionKey::Execute";
    const auto& cbWrapper = parameters.cbWrapper;
    if (!cbWrapper)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError, L"%1%: cbWrapper is null", operation);
        return;
    }
    if (!TokenAndBuddyUsable(operation, loginToken, parameters.buddyId))
    {
        cbWrapper->Call(InvalidArguments);
        return;
    }
    // A usable key needs both a length, the first element, and a data pointer, the second. A
    // length of 0 with a pointer is refused, and so is a length of 16 with a null pointer.
    if (std::get<0>(parameters.key) == 0 || !std::get<1>(parameters.key))
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError, L"%1%: key is empty", operation);
        cbWrapper->Call(InvalidArguments);
        return;
    }

    const std::wstring context = std::wstring(operation) + L"setKeyCallback";
    auto resultHandler = [cbWrapper, context](const boost::system::error_code& error, const qxhelper::BCommand& answer)
    {
        // No further parameter is read from the answer: a matching acknowledgement without a
        // transport or provider error is taken as success.
        if (AnswerIsUsable(context, error, answer))
        {
            cbWrapper->Call(Success);
            return;
        }
        qxhelper::LogAtLevel(qxhelper::LogLevelError, L"%1%: set key failed", context);
        cbWrapper->Call(Failed);
    };

    qxhelper::LogAtLevel(qxhelper::LogLevelVerbose, L"%1%: Sending SetBuddyEncryptionKeyRequest", operation);
    const SetBuddyEncryptionKeyRequest request(loginToken, parameters.buddyId, parameters.key);
    Send(request, cbWrapper, operation, std::move(resultHandler), m_secureNetwork);
}

} // namespace BuddyProvider
} // namespace qxprovidercommunication
