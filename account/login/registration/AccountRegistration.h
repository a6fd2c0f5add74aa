#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "QX/Common/AccountCreation.pb.h"
#include "account/async/AsyncOperation.h"
#include "account/async/ErrorCode.h"
#include "account/login/registration/IAccountRegistration.h"
#include "foundation/commands/BCommandPtr.h"
#include "foundation/ids/CommandTracking.h"
#include "foundation/threads/IDeadlineTimerFactory.h"
#include "foundation/threads/IDispatcher.h"

namespace qxhelper
{
class ISettings;
}
namespace qxinterprocessbase
{
class IInterProcessBase;
}

namespace qxguibackend
{
namespace Detail
{
class Sender;

// Creates a new account in two commands: account-create (type 2) with the
// names and the key material made from the password, then, once the server
// has answered with the new account id, set-password (type 96) with the SRP
// verifier. Every change of the fields runs on the dispatcher; validation
// runs on the caller's thread. Always owned by a boost::shared_ptr.
class AccountRegistration : public qxguibackend::Account::IAccountRegistration,
                            public boost::enable_shared_from_this<AccountRegistration>
{
public:
    using Operation = AsyncOperation<bool, ErrorCode>;
    using Completion = AsyncOperationCB<bool, ErrorCode>;

    // What the statistics learn of an attempt.
    enum class CreationResult : std::int32_t
    {
        Created = 0,
        Failed = 1,
        NoAnswer = 2,
    };

    // The commands go over the link; the settings choose the master key
    // (neither is kept alive). Without a timer factory the answer time-outs
    // run on the process-wide io service; tests pass a manual clock.
    AccountRegistration(boost::shared_ptr<qxclientbase::IDispatcher> dispatcher,
                        std::weak_ptr<qxinterprocessbase::IInterProcessBase> ipc,
                        std::weak_ptr<qxhelper::ISettings> settings,
                        std::shared_ptr<qxhelper::IDeadlineTimerFactory> timers = {});
    ~AccountRegistration() override;

    AccountRegistration(const AccountRegistration&) = delete;
    AccountRegistration& operator=(const AccountRegistration&) = delete;

    static bool IsUserNameValid(const std::wstring& userName);
    static bool IsEmailValid(const std::wstring& email);
    static bool IsPasswordValid(const std::wstring& password);

    bool SetAndValidateUserName(const std::wstring& userName) override;
    bool SetAndValidateEmail(const std::wstring& email) override;
    bool SetAndValidatePassword(const std::wstring& password) override;
    void RegisterAccount(bool flag, qxhelper::IBuddy::AccountCreatedFrom createdFrom,
                         const boost::shared_ptr<Completion>& completion) override;

    // Stores the three texts as they are (no validation) on the dispatcher,
    // then registers. Nothing happens once the registration is gone.
    void RegisterAccount(const std::wstring& userName, const std::wstring& email, const std::wstring& password,
                         bool flag, qxhelper::IBuddy::AccountCreatedFrom createdFrom,
                         const boost::shared_ptr<Completion>& completion);

private:
    using OperationPtr = boost::shared_ptr<Operation>;
    // One RegisterAccount call: its operation, its sender, its password and
    // what its first statistics report carries. Every handler of the attempt
    // holds it, so that overlapping attempts each complete their own
    // operation.
    struct Attempt;
    using AttemptPtr = std::shared_ptr<Attempt>;

    void PostStore(std::wstring AccountRegistration::*field, std::wstring value);
    void CreateAccount(const AttemptPtr& attempt);
    void RequestSetPassword(const AttemptPtr& attempt, const qxhelper::BCommandPtr& answer);
    void SetPassword(const AttemptPtr& attempt, const qxhelper::CommandTracking& tracking, std::uint32_t accountId,
                     const std::wstring& text);
    void OnRegistrationFinished(const AttemptPtr& attempt);
    void OnError(const AttemptPtr& attempt, const ErrorCode& error, CreationResult result);
    // Ends the attempt without a report to the statistics.
    void Fail(const AttemptPtr& attempt, const ErrorCode& error);
    void ClearInputs();
    void ReportStatistics(Attempt& attempt, CreationResult result, const boost::optional<std::uint32_t>& accountId,
                          const qxhelper::CommandTracking* tracking);

    const boost::shared_ptr<qxclientbase::IDispatcher> m_dispatcher;
    const std::weak_ptr<qxinterprocessbase::IInterProcessBase> m_ipc;
    const std::weak_ptr<qxhelper::ISettings> m_settings;
    const std::shared_ptr<qxhelper::IDeadlineTimerFactory> m_timers;
    // The sender of the latest attempt; an earlier attempt keeps its own
    // until it has ended.
    std::shared_ptr<Sender> m_sender;
    std::wstring m_userName;
    std::wstring m_email;
    std::wstring m_password;
    qxstatisticsevents::AccountCreation m_event;
};

} // namespace Detail
} // namespace qxguibackend
