/*
 * Plays an account's logins and requests without a network. The fixture gives an Account a fake
 * device, a recording sender and two dispatchers, and posted work moves when Pump drains them. The
 * account takes a slot from the device, Authenticate parks its two callbacks there, and
 * FinishLogin or FailLogin later fires one of them with an outcome made up here. What the
 * callbacks hear is gathered in a Heard, which the tests then read. StartLogin has to come before
 * FinishLogin or FailLogin, as both act on the device's newest slot.
 */
#pragma once

// The account on a recording sender and hand-run dispatchers: every end of a
// request (answer, error, time-out, refused send) and every login's outcome
// is played by the test, and the local device's keep-alive is switched by
// hand. Shared by the test files of this folder that drive the account so.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/signals2/signal.hpp>

#include "account/handlers/AccountCommandHandlerFactory.h"
#include "account/login/IAccount.h"
#include "account/login/ILocalDevice.h"
#include "account/login/credentials/LoginKey.h"
#include "account/login/exchange/IAccountSlot.h"
#include "crypto/BuddyDataEncryption.h"
#include "foundation/commands/BCommand.h"
#include "foundation/resources/StringTable.h"
#include "tests/support/ManualDispatcher.h"
#include "tests/support/RecordingSender.h"
// Last: inside namespace Detail the class name Account hides the namespace.
#include "account/login/account/Account.h"

namespace
{
using qxguibackend::ErrorCode;
using qxguibackend::Success;
using qxguibackend::Account::AccountVisibility;
using qxguibackend::Account::LoginResult;
using qxguibackend::Account::LoginResultCallback;
using qxguibackend::Account::LoginState;
using qxguibackend::Account::LoginToken;
using qxguibackend::Account::LoginTokenCallback;
using qxguibackend::Account::SuccessCallback;
using qxguibackend::Detail::LoginKey;

constexpr std::uint32_t kAccountId = 4711;
constexpr std::uint32_t kDeviceId = 77;
const std::string kVisibilityEnglish = std::string(QX_BINARY_DIR) + "/resources/QXResource_en.so";

// What one operation's callback heard; shared with the callbacks, which may
// run on other threads and outlive a test's stack.
struct Heard
{
    // Mutable so that the const readers can lock too. It is not recursive, so Note must never be
    // called by code that already holds it.
    mutable std::mutex mutex;
    std::vector<std::string> order; // "result", "error", "signal <v>"
    std::vector<ErrorCode> errors;
    std::vector<LoginToken> tokens;

    void Note(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(what);
    }
    // Counts only the ends of an operation and skips signals: an order of "signal 1", "result"
    // gives 1. An operation that wrongly ended twice gives 2.
    size_t Outcomes() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        size_t n = 0;
        for (const auto& entry : order)
            n += entry == "result" || entry == "error";
        return n;
    }
    std::vector<std::string> Order() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return order;
    }
    // With no error heard this gives (-1, -1) instead of reading the back of an empty vector, so a
    // comparison with an expected code fails cleanly.
    ErrorCode LastError() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return errors.empty() ? ErrorCode(-1, -1) : errors.back();
    }
    LoginToken LastToken() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return tokens.empty() ? LoginToken() : tokens.back();
    }
};

// Both callbacks hold the record by shared pointer, so one that fires after the test has returned
// still writes to live memory.
std::shared_ptr<SuccessCallback> SuccessTo(const std::shared_ptr<Heard>& heard)
{
    return std::make_shared<SuccessCallback>([heard](Success) { heard->Note("result"); },
                                             [heard](const ErrorCode& error)
                                             {
                                                 {
                                                     // The inner scope must close before Note, which
                                                     // locks the same mutex and would otherwise deadlock.
                                                     // The error is stored first, so whoever sees "error"
                                                     // in the order also finds its code.
                                                     std::lock_guard<std::mutex> lock(heard->mutex);
                                                     heard->errors.push_back(error);
                                                 }
                                                 heard->Note("error");
                                             });
}

std::shared_ptr<LoginTokenCallback> TokenTo(const std::shared_ptr<Heard>& heard)
{
    return std::make_shared<LoginTokenCallback>(
        [heard](const LoginToken& token)
        {
            {
                // Same sequence as for errors: store the token, let go of the lock, then note the
                // result, so that a counted result has its token in place.
                std::lock_guard<std::mutex> lock(heard->mutex);
                heard->tokens.push_back(token);
            }
            heard->Note("result");
        },
        [heard](const ErrorCode& error)
        {
            {
                std::lock_guard<std::mutex> lock(heard->mutex);
                heard->errors.push_back(error);
            }
            heard->Note("error");
        });
}

void ExpectError(const Heard& heard, std::int32_t id, std::int32_t category)
{
    // Exactly one outcome is required, so a request answered twice fails here. ASSERT leaves this
    // helper alone; the calling test goes on.
    ASSERT_EQ(1u, heard.Outcomes());
    EXPECT_EQ(id, heard.LastError().GetId());
    EXPECT_EQ(category, heard.LastError().GetCategory());
}

// ================================================================ recording sender

// One login per call of Authenticate, finished by the test.
class FakeSlot : public qxguibackend::Detail::IAccountSlot
{
public:
    // Keeps nothing but the two callbacks and ignores the sender, the dispatchers and the key. The
    // outcome therefore runs directly on the thread that calls FinishLogin or FailLogin.
    void Authenticate(std::shared_ptr<qxguibackend::Detail::ISender>, boost::shared_ptr<qxclientbase::IDispatcher>,
                      boost::shared_ptr<qxclientbase::IDispatcher>, std::shared_ptr<LoginKey>, std::int32_t,
                      std::uint32_t, ResultCallback onResult, ErrorCallback onError,
                      std::shared_ptr<qxguibackend::Account::ILoginStatistics>, bool) override
    {
        running = true;
        result = std::move(onResult);
        error = std::move(onError);
    }
    bool HasLogin() override { return running; }
    bool IsTfaPending() override { return false; }
    // Reports that nothing was cancelled and leaves the callbacks in place, so a test can still
    // play an outcome after the account has tried to cancel.
    bool CancelLogin() override { return false; }
    void Reserved() override {}

    bool running = false;
    ResultCallback result;
    ErrorCallback error;
};

class FakeDevice : public qxguibackend::Detail::ILocalDevice
{
public:
    // The handlers hear nothing when a test merely sets keepAlive; it must also fire changed.
    boost::signals2::connection ConnectChanged(ChangedHandler handler) override { return changed.connect(handler); }
    bool GetKeepAliveFlag() const override { return keepAlive; }
    std::uint32_t GetDeviceId() const override { return kDeviceId; }
    std::uint32_t GetCapabilityFlags() const override { return 0; }
    std::uint32_t GetExtendedCapabilityFlags() const override { return 0; }
    void SendFlagNotification17() override {}
    void SetAccount(std::uint32_t, std::uint32_t) override {}
    void ResetAccount() override {}
    std::shared_ptr<qxguibackend::Detail::IAccountSlot> CreateAccountSlot() override
    {
        // The device keeps a share of each slot, so the test can reach the callbacks whatever the
        // account does with its own share. The newest slot is at the back.
        slots.push_back(std::make_shared<FakeSlot>());
        return slots.back();
    }

    bool keepAlive = true;
    boost::signals2::signal<void()> changed;
    std::vector<std::shared_ptr<FakeSlot>> slots;
};

// A front end that lets a test look at the account's state at the moment
// the account tells it something, before the front end could act on it.
class ProbedFrontend : public qxtestdispatch::ManualDispatcher
{
public:
    void Post(Handler handler) override
    {
        // The hook runs inside the account's own call and before the handler is queued. The check
        // is needed because calling an empty std::function throws. A hook that itself posts here
        // would enter Post again.
        if (onPost)
            onPost();
        ManualDispatcher::Post(std::move(handler));
    }

    std::function<void()> onPost;
};

class NoHandlers : public qxguibackend::Detail::IAccountCommandHandlerFactory
{
public:
    std::shared_ptr<qxguibackend::Detail::IAccountCommandHandler> CreateAccountCommandHandler() override
    {
        return nullptr;
    }
};

// One password for three places: it wraps the account key in SetUpTestSuite, goes into the key
// made by Key, and opens the wrapped account key in FinishLogin.
constexpr wchar_t kVisibilityPassword[] = L"first password";

class AccountOnRecordingSender : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(qxhelper::LoadStringTable(kVisibilityEnglish));
        qxhelper::ByteArrayTuple publicKey, forPassword, first, forMaster, second;
        // Of the five outputs only forPassword is kept. It is the form of the account key that
        // FinishLogin imports with the password.
        qxencrypt::BuddyDataEncryption::CreateAccountKeys(kVisibilityPassword, 1, publicKey, forPassword, first, forMaster,
                                                          second);
        s_wrappedAccountKey = new qxhelper::ByteArrayTuple(forPassword);
    }

    void SetUp() override
    {
        // The two empty weak pointers leave this account without an IPC link and without settings.
        account_ = std::make_shared<qxguibackend::Detail::Account>(
            device_, sender_, std::make_unique<NoHandlers>(), frontend_, backend_, nullptr, 1, false,
            std::weak_ptr<qxinterprocessbase::IInterProcessBase>(), std::weak_ptr<qxhelper::ISettings>());
        account_->InitLoginState(LoginState::LoggedOut);
        account_->SetActive(true);
        // The lambda takes its own share of the record instead of the fixture's this. A visibility
        // with the value 1 is noted as "signal 1".
        account_->ConnectVisibilityChanged([heard = visibilitySignals_](AccountVisibility visibility)
                                           { heard->Note("signal " + std::to_string(static_cast<int>(visibility))); });
        // Runs what the set-up has posted, so each test starts with both dispatchers idle.
        Pump();
    }

    void TearDown() override
    {
        account_->Shutdown();
        Pump();
        for (const auto& slot : device_->slots)
        {
            // A login the test never finished still has its callbacks here. They hold the account
            // and the account holds the slot, so emptying them breaks the ring.
            slot->result = nullptr;
            slot->error = nullptr;
        }
    }

    // Runs both dispatchers until neither has work.
    void Pump()
    {
        // The plus sign makes both dispatchers run in each round, where a logical or could skip
        // the second. Work on one may post to the other, so a round of 1 + 0 is followed by
        // another, and 0 + 0 ends the loop.
        while (backend_->RunAll() + frontend_->RunAll() > 0)
        {
        }
    }

    std::shared_ptr<LoginKey> Key(bool transient)
    {
        auto key = std::make_shared<LoginKey>(transient);
        key->SetLoginName(L"ann");
        key->SetPassword(kVisibilityPassword);
        // A password key logs in only with someone to ask for a second factor.
        key->SetTwoFactorCallback([](LoginKey::TwoFactorResponder responder) { responder(0, true); });
        return key;
    }

    // Starts a login; the latest slot holds it until FinishLogin.
    void StartLogin(const std::shared_ptr<LoginKey>& key, const std::shared_ptr<Heard>& heard = nullptr)
    {
        // A caller that does not care about the outcome gets a throwaway record, so the callbacks
        // need no null check.
        const auto target = heard ? heard : std::make_shared<Heard>();
        account_->Login(key, std::make_shared<LoginResultCallback>(
                                 [target](std::shared_ptr<LoginResult>) { target->Note("result"); },
                                 [target](const ErrorCode& error)
                                 {
                                     {
                                         std::lock_guard<std::mutex> lock(target->mutex);
                                         target->errors.push_back(error);
                                     }
                                     target->Note("error");
                                 }));
        Pump();
        // Pump must have carried the login as far as Authenticate. This check also protects the
        // back() on the next line from an empty vector.
        ASSERT_FALSE(device_->slots.empty());
        ASSERT_TRUE(device_->slots.back()->running);
    }

    // extend adds to the final answer what a case needs (a company, say).
    void FinishLogin(const std::function<void(qxhelper::BCommand&)>& extend = nullptr)
    {
        // A share of its own keeps the slot alive and fixed, even if the callback makes the
        // account drop it or ask the device for another.
        const auto slot = device_->slots.back();
        auto encryption = std::make_shared<qxencrypt::BuddyDataEncryption>(kVisibilityPassword);
        encryption->ImportAccountKey(*s_wrappedAccountKey);
        auto answer = boost::make_shared<qxhelper::BCommand>(20);
        answer->AddParamValue(6, kAccountId);
        // Runs after parameter 6 is in place, so a case adds to an answer that already names the
        // account.
        if (extend)
            extend(*answer);
        std::vector<std::uint8_t> secret(32, 0x5A);
        // Cleared before the callback runs, so an account that asks HasLogin from within it sees
        // the login as over.
        slot->running = false;
        // Handed out once: the callback holds the account, the slot is held by it.
        const auto result = std::move(slot->result);
        // A moved-from callback is left in an unspecified state, so it is emptied explicitly.
        // Emptying the other one too leaves this login no second end.
        slot->result = nullptr;
        slot->error = nullptr;
        result(7001, qxhelper::CreateByteArrayTupleCopy(secret.data(), secret.size()), encryption, answer);
        Pump();
    }

    // The latest slot's login fails with this error.
    void FailLogin(const ErrorCode& failure)
    {
        const auto slot = device_->slots.back();
        slot->running = false;
        // The mirror image of FinishLogin: the error callback is taken out and fired once, and the
        // result callback is dropped unused.
        const auto error = std::move(slot->error);
        slot->result = nullptr;
        slot->error = nullptr;
        error(failure);
        Pump();
    }

    void LogIn(bool transient = true)
    {
        StartLogin(Key(transient));
        FinishLogin();
        ASSERT_EQ(LoginState::LoggedIn, account_->GetLoginState());
    }

    // The commands of one type the account sent.
    std::vector<qxpeers::RecordingSender::Sent*> SentOfType(std::uint8_t type)
    {
        // The pointers refer to the sender's own entries, not to copies, so fetch them again after
        // the account has sent more.
        std::vector<qxpeers::RecordingSender::Sent*> out;
        for (auto& sent : sender_->sent)
            if (sent.command.GetCommandType() == type)
                out.push_back(&sent);
        return out;
    }

    // Shared by the tests of a suite. The class is in an unnamed namespace, so each source file
    // that includes this header has a pointer of its own.
    static inline qxhelper::ByteArrayTuple* s_wrappedAccountKey = nullptr;
    const boost::shared_ptr<ProbedFrontend> frontend_ = boost::make_shared<ProbedFrontend>();
    const boost::shared_ptr<qxtestdispatch::ManualDispatcher> backend_ =
        boost::make_shared<qxtestdispatch::ManualDispatcher>();
    const std::shared_ptr<qxpeers::RecordingSender> sender_ = std::make_shared<qxpeers::RecordingSender>();
    const std::shared_ptr<FakeDevice> device_ = std::make_shared<FakeDevice>();
    const std::shared_ptr<Heard> visibilitySignals_ = std::make_shared<Heard>();
    // Declared last and so destroyed first, while the dispatchers, the sender and the device it
    // was given still exist.
    std::shared_ptr<qxguibackend::Detail::Account> account_;
};

} // namespace
