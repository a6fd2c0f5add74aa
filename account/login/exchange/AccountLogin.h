#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "account/async/ErrorCode.h"
#include "account/login/exchange/ILoginStatistics.h"
#include "account/session/ISender.h"
#include "foundation/commands/BCommandPtr.h"
#include "foundation/text/ByteArrayTuple.h"
#include "foundation/threads/IDispatcher.h"

namespace qxencrypt
{
class IBuddyDataEncryption;
class SRP;
} // namespace qxencrypt

namespace qxguibackend
{
namespace Detail
{

class LoginKey;

// One authentication of the account with the master server: the SRP exchange
// (step 1 with A, step 2 with the proof, an optional two-factor step 6) over the
// account sender. Each attempt ends with exactly one call of the result
// callback (session id 0 after an aborted two-factor step) or of the error
// callback. The object holds no timer; the sender's response handler times the
// steps out. Held by shared pointer; the queued steps keep it alive, the
// answer handlers hold it only weakly.
class AccountLogin : public std::enable_shared_from_this<AccountLogin>
{
public:
    using ResultCallback = std::function<void(std::uint32_t sessionId, const qxhelper::ByteArrayTuple& sessionSecret,
                                              const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption,
                                              const qxhelper::BCommandPtr& answer)>;
    using ErrorCallback = std::function<void(const ErrorCode& error)>;
    using TfaResponder = std::function<void(std::int32_t code, bool abort)>;

    // The longest login name that is sent.
    static constexpr std::size_t MaxLoginNameLength = 320;

    AccountLogin(std::shared_ptr<ISender> sender, boost::shared_ptr<qxclientbase::IDispatcher> challengeDispatcher,
                 boost::shared_ptr<qxclientbase::IDispatcher> stepDispatcher, std::shared_ptr<LoginKey> loginKey,
                 std::int32_t onlineState, std::uint32_t clientValue, std::uint32_t deviceMarrockId,
                 std::uint32_t capabilities1, std::uint32_t capabilities2,
                 std::shared_ptr<Account::ILoginStatistics> statistics, bool clientFlag);
    ~AccountLogin();
    AccountLogin(const AccountLogin&) = delete;
    AccountLogin& operator=(const AccountLogin&) = delete;

    // Stores the callbacks and queues step 1; returns at once.
    void Start(ResultCallback onResult, ErrorCallback onError);
    // The responder handed to the two-factor callback; queues the answer.
    void RespondToTfaChallenge(std::int32_t code, bool abort);
    // True from the two-factor challenge until its answer is sent.
    bool IsTfaPending() const;

private:
    void SendFirstStep();
    qxhelper::BCommandPtr MakeBaseCommand() const;
    void SendStep(qxhelper::BCommand& command);
    void HandleResponse(const qxhelper::BCommandPtr& answer);
    void HandleChallenge(const qxhelper::BCommandPtr& answer);
    void HandleTfaChallenge(const qxhelper::BCommandPtr& answer);
    void HandleLoginFinished(const qxhelper::BCommandPtr& answer);
    void SendTfaAnswer(std::int32_t code, bool abort);
    void InitEncryptionHandler(const qxhelper::ByteArrayTuple& keyBlob);
    void OnResponseError(const qxhelper::BCommandPtr& answer, ErrorCode error);
    void OnTimeout();
    void Error(const ErrorCode& error);
    void NoteRequest();
    // Hands the one outcome over; later outcomes (a late answer after a
    // time-out, say) are dropped.
    bool Finish();

    std::shared_ptr<ISender> m_sender;
    boost::shared_ptr<qxclientbase::IDispatcher> m_challengeDispatcher;
    boost::shared_ptr<qxclientbase::IDispatcher> m_stepDispatcher;
    std::shared_ptr<LoginKey> m_loginKey;
    std::int32_t m_onlineState;
    std::uint32_t m_clientValue;
    std::uint32_t m_deviceMarrockId;
    std::uint32_t m_capabilities1;
    std::uint32_t m_capabilities2;
    boost::optional<qxhelper::ByteArrayTuple> m_ssoData;
    std::shared_ptr<Account::ILoginStatistics> m_statistics;
    bool m_clientFlag;
    ResultCallback m_onResult;
    ErrorCallback m_onError;
    std::shared_ptr<qxencrypt::SRP> m_srp;
    std::uint32_t m_sessionId = 0;
    qxhelper::ByteArrayTuple m_sessionSecret;
    std::shared_ptr<qxencrypt::IBuddyDataEncryption> m_encryption;
    std::atomic<bool> m_tfaPending{false};
    std::atomic<bool> m_finished{false};
    // The token id when the login uses a token (sent as 100), else 0.
    std::uint32_t m_tokenId = 0;
    bool m_usesToken = false;
};

} // namespace Detail
} // namespace qxguibackend
