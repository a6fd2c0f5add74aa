#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "account/AccountWire.h"
#include "account/async/ErrorCode.h"
#include "account/profile/IAccountProfile.h"
#include "foundation/commands/BCommandPtr.h"
#include "foundation/threads/IDispatcher.h"
#include "foundation/locks/Mutex.h"

namespace qxhelper
{
class ISettings;
}

namespace qxguibackend
{
namespace Account
{
class IAccountSession;
class IAccountSessionData;
} // namespace Account

namespace Detail
{

// The profile of the logged-in account: filled from the command that
// completes each login and from the server's profile pushes, changed on the
// server with command 16, the display name and option 1 mirrored into the
// settings "BuddyDisplayName" and "Buddy_OnlyPartnersSeeMeAndSendMessages".
// Results, errors and resets reach the front-end dispatcher. Always owned by a
// shared pointer; every handler it installs holds it weakly.
class AccountProfile : public Account::IAccountProfile, public std::enable_shared_from_this<AccountProfile>
{
public:
    using SessionPtr = std::shared_ptr<Account::IAccountSession>;
    using SessionHandler = std::function<void(const SessionPtr& session)>;

    // What the profile needs of its account. Both are used only while
    // CreateInstance runs.
    struct AccountView
    {
        std::function<SessionPtr()> GetSession;
        std::function<boost::signals2::connection(SessionHandler handler)> ConnectSessionCreated;
    };

    // Bits of the option word (account parameter 38).
    static constexpr std::uint32_t Option0Bit = 0x2000;
    static constexpr std::uint32_t Option1Bit = 0x1;
    static constexpr std::uint32_t Option2Bit = 0x2;
    static constexpr std::uint32_t Option3Bit = 0x4;
    static constexpr std::uint32_t Option4Bit = 0x8;
    static constexpr std::uint32_t Option5Bit = 0x800;
    static constexpr std::uint32_t Option6Bit = 0x20;
    static constexpr std::uint32_t Option7Bit = 0x40;
    static constexpr std::uint32_t Option8Bit = 0x80;

    // Empty, with a log line, without a dispatcher or without both account
    // functions. The settings (not kept alive) get the mirrored values.
    static std::shared_ptr<AccountProfile> CreateInstance(boost::shared_ptr<qxclientbase::IDispatcher> frontend,
                                                          const AccountView& account,
                                                          std::weak_ptr<qxhelper::ISettings> settings);

    ~AccountProfile() override;
    AccountProfile(const AccountProfile&) = delete;
    AccountProfile& operator=(const AccountProfile&) = delete;

    std::wstring GetDisplayName() const override;
    std::wstring GetEmail() const override;
    std::string GetValue114() const override;
    bool GetOption0() const override;
    bool GetOption1() const override;
    bool GetOption2() const override;
    bool GetOption3() const override;
    bool GetOption4() const override;
    bool GetOption5() const override;
    bool GetOption6() const override;
    bool GetOption7() const override;
    bool GetOption8() const override;
    bool GetAccountFlag() const override;
    // Exactly one outcome reaches the callback: Success once the server took
    // the change, error (4, 1) when nothing would change, (0, 5) without a
    // session, (6, 1) when the change could not be sent, the server's error,
    // or (2, 1) without an answer.
    void ChangeProfile(const Account::ProfileData& data, std::shared_ptr<ChangeCallback> callback) override;
    boost::signals2::connection ConnectChanged(ChangedHandler handler) override;
    std::wstring GetLoginName() const override;

    // The server's profile push (account command 16).
    void OnProfileCommand(const qxhelper::BCommandConstPtr& command);

private:
    AccountProfile(boost::shared_ptr<qxclientbase::IDispatcher> frontend, std::weak_ptr<qxhelper::ISettings> settings);

    void SetValues(const boost::optional<std::wstring>& displayName, const boost::optional<std::wstring>& email,
                   const boost::optional<std::string>& value114, const boost::optional<std::uint32_t>& optionWord,
                   const std::shared_ptr<ChangeCallback>& callback);
    void ApplyValues(const boost::optional<std::wstring>& displayName, const boost::optional<std::wstring>& email,
                     const boost::optional<std::string>& value114, const boost::optional<std::uint32_t>& optionWord,
                     const std::shared_ptr<ChangeCallback>& callback);
    void OnChangeError(const ErrorCode& error, const std::shared_ptr<ChangeCallback>& callback);
    void OnSessionChanged(const SessionPtr& session);
    void OnSessionDataChanged(const std::shared_ptr<const Account::IAccountSessionData>& data);
    void OnSessionConnected(const qxhelper::BCommandConstPtr& command);
    void OnSessionTerminated();
    void Reset();
    void ReloadDisplayName();
    // The display name and option 1 are mirrored into the settings, outside
    // the lock: the settings' change signals may call back in.
    void MirrorToSettings(const boost::optional<std::wstring>& displayName,
                          const boost::optional<std::uint32_t>& optionWord);
    void DoChangeProfile(const Account::ProfileData& data, std::shared_ptr<ChangeCallback> callback, SessionPtr session,
                         std::wstring displayName, std::wstring email, std::string value114, std::uint32_t optionWord);
    bool HasOption(std::uint32_t bit, bool setMeansTrue) const;

    const boost::shared_ptr<qxclientbase::IDispatcher> m_frontend;
    const std::weak_ptr<qxhelper::ISettings> m_settings;
    boost::signals2::signal<void()> m_changed;
    // The front-end dispatcher writes, any thread reads, and the session's
    // signals arrive on their own threads. Held only while fields are read
    // or set: never across a signal, a callback or the settings.
    mutable qxhelper::Mutex m_lock;
    SessionPtr m_session QX_GUARDED_BY(m_lock);
    boost::signals2::scoped_connection m_accountConnection QX_GUARDED_BY(m_lock);
    boost::signals2::scoped_connection m_stateConnection QX_GUARDED_BY(m_lock);
    boost::signals2::scoped_connection m_connectedConnection QX_GUARDED_BY(m_lock);
    std::wstring m_loginName QX_GUARDED_BY(m_lock);
    bool m_accountFlag QX_GUARDED_BY(m_lock) = false;
    std::wstring m_displayName QX_GUARDED_BY(m_lock);
    std::wstring m_email QX_GUARDED_BY(m_lock);
    std::string m_value114 QX_GUARDED_BY(m_lock);
    std::uint32_t m_optionWord QX_GUARDED_BY(m_lock) = 0;
};

} // namespace Detail
} // namespace qxguibackend
