#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "account/AccountWire.h"
#include "account/sso/ISSOAuthentication.h"
#include "crypto/IRandomSource.h"
#include "ipc/securenetwork/ISecureNetwork.h"
#include "foundation/locks/Mutex.h"

namespace qxhelper
{
class ISettings;
}

namespace qxguibackend
{
namespace Detail
{

// Talks single sign-on with the service behind secure-network destination 25
// (query 66/1, answered by 66/2) and receives its notifications (class 61,
// type 1, replied to with 61/2). The correlation id, drawn once from the
// cryptographic random source, binds a notification to this object: one that
// carries another id is refused and leaves the waiting login in place, so a
// foreign notification can neither complete nor end it.
//
// Notifications and answers arrive on the secure network's threads while the
// login state machine calls in from its own; the fields they share are kept
// under one mutex, which is never held while a callback runs.
class SSOAuthentication : public ISSOAuthentication, public std::enable_shared_from_this<SSOAuthentication>
{
public:
    // Empty for a client id of 0 or without a secure network. The settings
    // (not kept alive) hold the user token ClearUserToken clears; without
    // them it clears nothing.
    static std::shared_ptr<SSOAuthentication> Create(std::uint32_t clientMarrockId,
                                                     std::shared_ptr<qxencrypt::ISecureNetwork> secureNetwork,
                                                     std::weak_ptr<qxhelper::ISettings> settings = {});
    // The same with the source the correlation id is drawn from.
    static std::shared_ptr<SSOAuthentication> Create(std::uint32_t clientMarrockId,
                                                     std::shared_ptr<qxencrypt::ISecureNetwork> secureNetwork,
                                                     const qxencrypt::IRandomSource& source,
                                                     std::weak_ptr<qxhelper::ISettings> settings = {});

    ~SSOAuthentication() override;
    SSOAuthentication(const SSOAuthentication&) = delete;
    SSOAuthentication& operator=(const SSOAuthentication&) = delete;

    void Start(const std::wstring& email, ResultCallback onResult, CancelCallback onCancel) override;
    void IsSSOActive(const std::wstring& email, ActiveCallback callback) override;
    void Cancel() override;
    void SetStateCallback(StateCallback callback) override;
    void ClearUserToken() override;

    std::int32_t GetCorrelationId() const { return m_correlationId; }

private:
    using PendingLogin = std::function<void(bool success, const qxhelper::ByteArrayTuple& verificationToken,
                                            const std::wstring& keyText)>;

    SSOAuthentication(std::uint32_t clientMarrockId, std::shared_ptr<qxencrypt::ISecureNetwork> secureNetwork,
                      std::weak_ptr<qxhelper::ISettings> settings, std::int32_t correlationId);

    static std::int32_t CreateCorrelationId(const qxencrypt::IRandomSource& source);
    void RegisterNotificationHandler();
    void HandleNotificationCommand(qxencrypt::SecureNetworkData data);
    void NotificationCallback(bool success, const qxhelper::ByteArrayTuple& verificationToken,
                              const std::wstring& keyText, const ResultCallback& onResult,
                              const CancelCallback& onCancel);
    void ReportState(std::int32_t state, const std::wstring& text);
    std::wstring BuildSsoLoginUrl(const std::wstring& baseUrl) const;
    std::wstring GetEmail() const;

    const std::uint32_t m_clientMarrockId;
    const std::int32_t m_correlationId;
    const std::shared_ptr<qxencrypt::ISecureNetwork> m_secureNetwork;
    const std::weak_ptr<qxhelper::ISettings> m_settings;
    std::shared_ptr<qxinterprocessbase::NetworkCallbackHandleBaseInterface> m_notificationRegistration;

    mutable qxhelper::Mutex m_mutex;
    std::wstring m_email QX_GUARDED_BY(m_mutex);
    StateCallback m_stateCallback QX_GUARDED_BY(m_mutex);
    std::shared_ptr<PendingLogin> m_pendingLogin QX_GUARDED_BY(m_mutex);
};

} // namespace Detail
} // namespace qxguibackend
