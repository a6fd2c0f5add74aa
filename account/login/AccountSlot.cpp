/*
 * Runs logins for one slot and numbers them, so that a late answer from a replaced attempt cannot
 * clear the newer one. Authenticate takes a number, wraps the caller's callbacks with it, stores
 * the login and starts it. The wrappers call the caller first and then EndLogin, which empties the
 * slot only if the number is still the latest. m_mutex guards the counter and the current login.
 */
#include "account/login/AccountSlot.h"

#include <utility>

#include "account/login/ILocalDevice.h"
#include "account/login/LoginKey.h"

namespace qxguibackend
{
namespace Detail
{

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
    const std::shared_ptr<AccountSlot> self = shared_from_this();
    // The wrappers go to the login that the slot owns, so a strong capture could keep slot and
    // login alive through each other. Once the slot is gone, the caller's callbacks are not run
    // either.
    const std::weak_ptr<AccountSlot> weakSelf = self;

    std::uint64_t attempt = 0;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // If m_attempt was 4, this attempt is 5; another Authenticate makes it 6, and IsCurrent(5)
        // turns false.
        attempt = ++m_attempt;
    }

    ResultCallback wrappedResult = [weakSelf, attempt, onResult = std::move(onResult)](
                                       std::uint32_t sessionId, const qxhelper::ByteArrayTuple& secret,
                                       const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption,
                                       const qxhelper::BCommandPtr& answer) {
        const std::shared_ptr<AccountSlot> slot = weakSelf.lock();
        if (!slot)
            return;
        // An aborted two-factor step also ends here, with session id 0 and no
        // answer: only a login that really opened a session is reported to the
        // device service as one.
        if (slot->IsCurrent(attempt) && sessionId != 0 && answer && slot->m_localDevice)
            slot->m_localDevice->SendFlagNotification17();
        if (onResult)
            onResult(sessionId, secret, encryption, answer);
        // Comes after onResult, which may itself call Authenticate: the number has then moved on
        // and the new login stays in the slot.
        slot->EndLogin(attempt);
    };
    ErrorCallback wrappedError = [weakSelf, attempt, statistics, onError = std::move(onError)](
                                     const ErrorCode& error) {
        const std::shared_ptr<AccountSlot> slot = weakSelf.lock();
        if (!slot)
            return;
        if (onError)
            onError(error);
        if (statistics)
            statistics->LoginFailed(error);
        slot->EndLogin(attempt);
    };

    // Without a local device the login gets id 0, which ILocalDevice defines as none, and zero
    // capability words.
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
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Unless a newer Authenticate already took the slot meanwhile.
        if (m_attempt == attempt)
            m_currentLogin = login;
    }
    // Called without m_mutex, which is not recursive: a callback that runs inside Start locks it
    // again in EndLogin. The local pointer keeps the login alive even if EndLogin drops the slot's
    // reference meanwhile.
    login->Start(std::move(wrappedResult), std::move(wrappedError));
}

bool AccountSlot::IsCurrent(std::uint64_t attempt)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return attempt == m_attempt;
}

void AccountSlot::EndLogin(std::uint64_t attempt)
{
    // Must stay declared before the guard: locals are destroyed in reverse order, so swapping them
    // would run the login's destructor under m_mutex.
    std::shared_ptr<AccountLogin> ended;
    std::lock_guard<std::mutex> guard(m_mutex);
    if (attempt != m_attempt)
        return;
    // The login object goes out of scope after the lock is released.
    ended = std::move(m_currentLogin);
}

bool AccountSlot::HasLogin()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_currentLogin != nullptr;
}

bool AccountSlot::IsTfaPending()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // Runs under m_mutex, so the login's IsTfaPending must not call back into the slot.
    return m_currentLogin && m_currentLogin->IsTfaPending();
}

bool AccountSlot::CancelLogin() { return false; }

void AccountSlot::Reserved() {}

} // namespace Detail
} // namespace qxguibackend
