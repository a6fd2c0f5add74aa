#include "account/login/exchange/AccountSlot.h"

#include <atomic>
#include <utility>

#include "account/async/AccountErrors.h"
#include "account/login/ILocalDevice.h"
#include "account/login/credentials/LoginKey.h"
#include "foundation/locks/MutexLock.h"

namespace qxguibackend
{
namespace Detail
{

// One Authenticate call: its caller's callbacks and whether its one outcome
// has been handed over.
struct AccountSlot::Attempt
{
    ResultCallback onResult;
    ErrorCallback onError;
    std::shared_ptr<Account::ILoginStatistics> statistics;
    std::atomic<bool> ended{false};

    // True for the first caller only.
    bool End() { return !ended.exchange(true); }

    void Fail(const ErrorCode& error)
    {
        if (onError)
            onError(error);
        if (statistics)
            statistics->LoginFailed(error);
    }
};

AccountSlot::AccountSlot(std::shared_ptr<ILocalDevice> localDevice) : m_localDevice(std::move(localDevice)) {}

AccountSlot::~AccountSlot() = default;

void AccountSlot::Authenticate(std::shared_ptr<ISender> sender,
                               boost::shared_ptr<qxclientbase::IDispatcher> challengeDispatcher,
                               boost::shared_ptr<qxclientbase::IDispatcher> stepDispatcher,
                               std::shared_ptr<LoginKey> loginKey, std::int32_t onlineState,
                               std::uint32_t clientValue, ResultCallback onResult, ErrorCallback onError,
                               std::shared_ptr<Account::ILoginStatistics> statistics, bool clientFlag)
{
    if (statistics && loginKey)
        statistics->Reset(loginKey->HasToken());

    // Throws bad_weak_ptr for a slot not owned by a shared pointer, before
    // anything starts.
    const std::weak_ptr<AccountSlot> weakSelf = shared_from_this();

    const auto attempt = std::make_shared<Attempt>();
    attempt->onResult = std::move(onResult);
    attempt->onError = std::move(onError);
    attempt->statistics = statistics;

    ResultCallback wrappedResult = [weakSelf, attempt](std::uint32_t sessionId, const qxhelper::ByteArrayTuple& secret,
                                                       const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption,
                                                       const qxhelper::BCommandPtr& answer) {
        {
            const std::shared_ptr<AccountSlot> slot = weakSelf.lock();
            if (!slot || !attempt->End())
                return;
            // An aborted two-factor step also ends here, with session id 0 and
            // no answer: only a login that really opened a session is reported
            // to the device service as one.
            if (slot->IsCurrent(attempt) && sessionId != 0 && answer && slot->m_localDevice)
                slot->m_localDevice->SendFlagNotification17();
        }
        // The slot is not held while its owner hears of the outcome: an owner
        // that gives it back there leaves the device free for the next login.
        if (attempt->onResult)
            attempt->onResult(sessionId, secret, encryption, answer);
        if (const std::shared_ptr<AccountSlot> slot = weakSelf.lock())
            slot->EndLogin(attempt);
    };
    ErrorCallback wrappedError = [weakSelf, attempt](const ErrorCode& error) {
        if (weakSelf.expired() || !attempt->End())
            return;
        attempt->Fail(error);
        if (const std::shared_ptr<AccountSlot> slot = weakSelf.lock())
            slot->EndLogin(attempt);
    };

    std::uint32_t deviceId = 0;
    std::uint32_t capabilities1 = 0;
    std::uint32_t capabilities2 = 0;
    if (m_localDevice)
    {
        deviceId = m_localDevice->GetDeviceId();
        capabilities1 = m_localDevice->GetCapabilityFlags();
        capabilities2 = m_localDevice->GetExtendedCapabilityFlags();
    }

    const auto login = std::make_shared<AccountLogin>(std::move(sender), std::move(challengeDispatcher),
                                                      std::move(stepDispatcher), std::move(loginKey), onlineState,
                                                      clientValue, deviceId, capabilities1, capabilities2,
                                                      statistics, clientFlag);
    std::shared_ptr<Attempt> replaced;
    std::shared_ptr<AccountLogin> replacedLogin;
    {
        qxhelper::MutexLock guard(m_mutex);
        replaced = std::exchange(m_currentAttempt, attempt);
        replacedLogin = std::exchange(m_currentLogin, login);
    }
    // The replaced login's answers are ignored from now on; its caller learns
    // that it was cancelled rather than waiting for ever.
    if (replaced && replaced->End())
        replaced->Fail(AccountErrors::Make(AccountErrors::Backend::Cancelled));
    login->Start(std::move(wrappedResult), std::move(wrappedError));
}

bool AccountSlot::IsCurrent(const std::shared_ptr<Attempt>& attempt)
{
    qxhelper::MutexLock guard(m_mutex);
    return attempt == m_currentAttempt;
}

void AccountSlot::EndLogin(const std::shared_ptr<Attempt>& attempt)
{
    std::shared_ptr<AccountLogin> ended;
    qxhelper::MutexLock guard(m_mutex);
    if (attempt != m_currentAttempt)
        return;
    // The login object goes out of scope after the lock is released.
    ended = std::move(m_currentLogin);
    m_currentAttempt.reset();
}

bool AccountSlot::HasLogin()
{
    qxhelper::MutexLock guard(m_mutex);
    return m_currentLogin != nullptr;
}

bool AccountSlot::IsTfaPending()
{
    qxhelper::MutexLock guard(m_mutex);
    return m_currentLogin && m_currentLogin->IsTfaPending();
}

bool AccountSlot::CancelLogin() { return false; }

void AccountSlot::Reserved() {}

} // namespace Detail
} // namespace qxguibackend
