/*
 * Plays whole logins against an AccountSlot without a server or threads. Authenticate hands the
 * slot a sender that stores each request with its callbacks and two dispatchers whose work runs
 * when a test drains them; Answer and AnswerError then fire the callbacks of the latest request
 * and drain again. Step 1 leads to a second request, step 4 ends the login, and step 5 asks for a
 * second factor through the key's callback. Results gather in a vector the test owns, while the
 * fake device counts login reports and the statistics record resets and failures, so a test can
 * compare what each side was told.
 */
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "account/login/ILocalDevice.h"
#include "account/login/credentials/LoginKey.h"
#include "account/login/exchange/AccountSlot.h"
#include "foundation/commands/BCommand.h"
#include "tests/support/LoginMachineFakes.h"
#include "tests/support/ManualDispatcher.h"

namespace
{

using qxguibackend::ErrorCode;
using qxguibackend::Detail::AccountSlot;
using qxguibackend::Detail::LoginKey;

class FakeLocalDevice : public qxguibackend::Detail::ILocalDevice
{
public:
    boost::signals2::connection ConnectChanged(ChangedHandler) override { return {}; }
    bool GetKeepAliveFlag() const override { return true; }
    // The device id and the two flag words differ from each other, so a request that mixed up
    // parameters 16, 40 and 113 would fail the first test.
    std::uint32_t GetDeviceId() const override { return 9001; }
    std::uint32_t GetCapabilityFlags() const override { return 0x11; }
    std::uint32_t GetExtendedCapabilityFlags() const override { return 0x22; }
    // The tests read this call as the report of a finished login: the count is 1 after step 4 and
    // stays 0 after an abort or a server error.
    void SendFlagNotification17() override { ++loginReports; }
    void SetAccount(std::uint32_t, std::uint32_t) override {}
    void ResetAccount() override {}
    std::shared_ptr<qxguibackend::Detail::IAccountSlot> CreateAccountSlot() override { return nullptr; }

    int loginReports = 0;
};

// Keeps every request with its callbacks; the test answers them.
class FakeSender : public qxguibackend::Detail::ISender
{
public:
    struct Request
    {
        qxhelper::BCommand command;
        AnswerCallback onAnswer;
        ErrorCallback onError;
        FailureCallback onFailure;
    };

    // Accepts the request but calls no callback, so a login stands still between two steps until
    // the test answers it.
    bool SendCommand(qxhelper::BCommand& command, AnswerCallback onAnswer, ErrorCallback onError,
                     FailureCallback onFailure) override
    {
        requests.push_back({command, std::move(onAnswer), std::move(onError), std::move(onFailure)});
        return true;
    }
    bool SendSessionBuddyCommand(qxhelper::BCommand&, AnswerCallback, ErrorCallback, FailureCallback) override
    {
        // Refusing here and in the secure variant means that a login can get on only through
        // SendCommand.
        return false;
    }
    bool SendSecureCommand(qxhelper::BCommand&, std::uint32_t, SecureAnswerCallback, SecureErrorCallback) override
    {
        return false;
    }
    boost::signals2::connection ConnectRequestTimeout(TimeoutHandler) override { return {}; }
    void Shutdown() override {}
    void SetSessionIdentity(const boost::optional<qxguibackend::Detail::SessionIdentity>&) override {}

    std::vector<Request> requests;
};

using FakeStatistics = qxlogintest::RecordingLoginStatistics;

// What one call of either Authenticate callback delivered. An aborted second factor is not an
// error here: it shows as session 0 with hasAnswer and isError both false.
struct SlotOutcome
{
    std::uint32_t sessionId = 0;
    bool hasAnswer = false;
    bool isError = false;
    std::int32_t errorId = 0;
};

class AccountSlotTest : public ::testing::Test
{
protected:
    std::shared_ptr<LoginKey> MakeKey()
    {
        auto key = std::make_shared<LoginKey>(true);
        key->SetLoginName(L"user@example.org");
        key->SetPassword(L"correct horse");
        // The responder is only parked, so the login waits at step 5 until the test plays the
        // user. The callback holds the fixture's plain pointer, so the key must not be used after
        // the fixture is gone.
        key->SetTwoFactorCallback([this](LoginKey::TwoFactorResponder responder) {
            m_responder = std::move(responder);
        });
        return key;
    }

    // Starts a login and drains the dispatchers, so its first request is already in the sender on
    // return. The callbacks refer to the caller's vector, which has to outlive the login.
    void Authenticate(std::vector<SlotOutcome>& outcomes)
    {
        m_slot->Authenticate(
            m_sender, m_challengeDispatcher, m_stepDispatcher, MakeKey(), 4, 1,
            [&outcomes](std::uint32_t sessionId, const qxhelper::ByteArrayTuple&,
                        const std::shared_ptr<qxencrypt::IBuddyDataEncryption>&, const qxhelper::BCommandPtr& answer) {
                outcomes.push_back({sessionId, answer != nullptr, false, 0});
            },
            [&outcomes](const ErrorCode& error) { outcomes.push_back({0, false, true, error.GetId()}); },
            m_statistics, false);
        RunAll();
    }

    void RunAll()
    {
        // Work run on one dispatcher can queue work on the other, so the loop ends only after a
        // pass in which neither had any. The sum matters: with a logical or, the second dispatcher
        // would be skipped whenever the first had work.
        while (m_stepDispatcher->RunAll() + m_challengeDispatcher->RunAll() > 0)
        {
        }
    }

    // Answers the latest request with a class-3 type-20 answer of the step.
    void Answer(std::uint8_t step, std::uint32_t sessionId = 77)
    {
        // A fatal assertion leaves just this helper, not the test that called it.
        ASSERT_FALSE(m_sender->requests.empty());
        auto answer = boost::make_shared<qxhelper::BCommand>(20);
        answer->AddParamValue(254, std::uint8_t(3));
        answer->AddParamValue(201, step);
        answer->AddParamValue(6, std::uint32_t(4242));
        // The number comes back as the session id of the outcome: the default gives 77, and
        // Answer(4, 78) gives 78.
        answer->AddParamValue(22, sessionId);
        // Parameters 200 and 97 go with step 1 alone. Constant bytes of the right lengths, 256 and
        // 8, are enough for the login to send its second request.
        if (step == 1)
        {
            const std::vector<std::uint8_t> serverValue(256, 0x5A);
            answer->AddParam(200, serverValue.data(), serverValue.size());
            const std::vector<std::uint8_t> salt(8, 0x33);
            answer->AddParam(97, salt.data(), salt.size());
        }
        // Copied out before the call, because a callback that sends the next request appends to
        // the vector, which may then move its elements and destroy the function being run.
        const auto callback = m_sender->requests.back().onAnswer;
        callback(answer, L"");
        RunAll();
    }

    void AnswerError(std::int32_t code)
    {
        ASSERT_FALSE(m_sender->requests.empty());
        const auto callback = m_sender->requests.back().onError;
        // The code travels in the ErrorCode; the command beside it carries no parameters.
        callback(boost::make_shared<qxhelper::BCommand>(20), ErrorCode(code, ErrorCode::CategoryMaster));
        RunAll();
    }

    // Both dispatchers have the same type, so the compiler would not notice if Authenticate got
    // them in the wrong order: the challenge one comes first.
    boost::shared_ptr<qxtestdispatch::ManualDispatcher> m_stepDispatcher =
        boost::make_shared<qxtestdispatch::ManualDispatcher>();
    boost::shared_ptr<qxtestdispatch::ManualDispatcher> m_challengeDispatcher =
        boost::make_shared<qxtestdispatch::ManualDispatcher>();
    std::shared_ptr<FakeLocalDevice> m_device = std::make_shared<FakeLocalDevice>();
    std::shared_ptr<FakeSender> m_sender = std::make_shared<FakeSender>();
    std::shared_ptr<FakeStatistics> m_statistics = std::make_shared<FakeStatistics>();
    // Declared after m_device, which its initializer needs. It has to be a shared pointer, since
    // Authenticate throws on a slot without a shared owner.
    std::shared_ptr<AccountSlot> m_slot = std::make_shared<AccountSlot>(m_device);
    LoginKey::TwoFactorResponder m_responder;
};

TEST_F(AccountSlotTest, SuccessfulLoginIsReportedToTheDeviceOnce)
{
    std::vector<SlotOutcome> outcomes;
    EXPECT_FALSE(m_slot->HasLogin());
    Authenticate(outcomes);
    EXPECT_TRUE(m_slot->HasLogin());
    ASSERT_EQ(1u, m_sender->requests.size());
    // The device's values go into every step.
    const auto& first = m_sender->requests[0].command;
    EXPECT_EQ(9001u, first.GetParamValue<std::uint32_t>(16).second);
    EXPECT_EQ(0x11u, first.GetParamValue<std::uint32_t>(40).second);
    EXPECT_EQ(0x22u, first.GetParamValue<std::uint32_t>(113).second);
    EXPECT_EQ(std::vector<bool>{false}, m_statistics->resets);

    Answer(1);
    ASSERT_EQ(2u, m_sender->requests.size());
    // Step 1 is only the halfway point, so the device must not have heard of a login yet.
    EXPECT_EQ(0, m_device->loginReports);
    Answer(4);
    ASSERT_EQ(1u, outcomes.size());
    EXPECT_FALSE(outcomes[0].isError);
    EXPECT_EQ(77u, outcomes[0].sessionId);
    EXPECT_TRUE(outcomes[0].hasAnswer);
    EXPECT_EQ(1, m_device->loginReports);
    EXPECT_FALSE(m_slot->HasLogin());
    EXPECT_TRUE(m_statistics->failures.empty());
}

// An aborted two-factor step ends through the result path with session 0
// and no answer: the caller learns of it, the device service is not told of
// a login.
TEST_F(AccountSlotTest, AbortedTwoFactorStepIsNotReportedAsLogin)
{
    std::vector<SlotOutcome> outcomes;
    Authenticate(outcomes);
    Answer(1);
    EXPECT_FALSE(m_slot->IsTfaPending());
    Answer(5);
    ASSERT_TRUE(m_responder);
    EXPECT_TRUE(m_slot->IsTfaPending());
    EXPECT_TRUE(m_slot->HasLogin());

    // The second argument is the abort flag. With it set, the code 0 is not taken as an entered
    // code, and the request count stays at 2.
    m_responder(0, true);
    RunAll();
    ASSERT_EQ(1u, outcomes.size());
    EXPECT_FALSE(outcomes[0].isError);
    EXPECT_EQ(0u, outcomes[0].sessionId);
    EXPECT_FALSE(outcomes[0].hasAnswer);
    EXPECT_EQ(0, m_device->loginReports);
    EXPECT_FALSE(m_slot->HasLogin());
    EXPECT_FALSE(m_slot->IsTfaPending());
    // Nothing was sent for the abort.
    EXPECT_EQ(2u, m_sender->requests.size());
}

TEST_F(AccountSlotTest, TwoFactorCodeLeadsToAReportedLogin)
{
    std::vector<SlotOutcome> outcomes;
    Authenticate(outcomes);
    Answer(1);
    Answer(5);
    ASSERT_TRUE(m_responder);
    m_responder(424242, false);
    RunAll();
    // One request from the start, one after step 1 and one that carries the code in parameter 212.
    // The pending flag drops once the code is out, before the server has judged it.
    ASSERT_EQ(3u, m_sender->requests.size());
    EXPECT_EQ(424242, m_sender->requests[2].command.GetParamValue<std::int32_t>(212).second);
    EXPECT_FALSE(m_slot->IsTfaPending());
    Answer(4);
    ASSERT_EQ(1u, outcomes.size());
    EXPECT_EQ(77u, outcomes[0].sessionId);
    EXPECT_EQ(1, m_device->loginReports);
}

TEST_F(AccountSlotTest, ServerErrorReachesCallerAndStatisticsOnly)
{
    std::vector<SlotOutcome> outcomes;
    Authenticate(outcomes);
    Answer(1);
    AnswerError(24);
    ASSERT_EQ(1u, outcomes.size());
    EXPECT_TRUE(outcomes[0].isError);
    EXPECT_EQ(24, outcomes[0].errorId);
    EXPECT_EQ(std::vector<std::int32_t>{24}, m_statistics->failures);
    EXPECT_EQ(0, m_device->loginReports);
    EXPECT_FALSE(m_slot->HasLogin());
}

// One login per slot: a second Authenticate replaces the running one, whose
// caller is told it was cancelled; only the new login's outcome counts.
TEST_F(AccountSlotTest, NewLoginReplacesTheRunningOne)
{
    std::vector<SlotOutcome> first;
    std::vector<SlotOutcome> second;
    Authenticate(first);
    Answer(1);
    // Taken now, because after the second Authenticate the last request belongs to the new login.
    const auto staleAnswer = m_sender->requests.back().onAnswer;

    Authenticate(second);
    ASSERT_EQ(1u, first.size());
    EXPECT_TRUE(first[0].isError);
    EXPECT_EQ(9, first[0].errorId);
    EXPECT_TRUE(m_slot->HasLogin());

    // The replaced login's answer arrives late: nobody hears of it.
    auto answer = boost::make_shared<qxhelper::BCommand>(20);
    // Step 4 would end a running login, and session 5 is used nowhere else, so a leak into either
    // outcome list would be easy to recognise.
    answer->AddParamValue(201, std::uint8_t(4));
    answer->AddParamValue(6, std::uint32_t(4242));
    answer->AddParamValue(22, std::uint32_t(5));
    staleAnswer(answer, L"");
    RunAll();
    EXPECT_EQ(1u, first.size());
    EXPECT_TRUE(second.empty());
    EXPECT_EQ(0, m_device->loginReports);
    EXPECT_TRUE(m_slot->HasLogin());

    Answer(1);
    Answer(4, 78);
    ASSERT_EQ(1u, second.size());
    EXPECT_EQ(78u, second[0].sessionId);
    EXPECT_EQ(1, m_device->loginReports);
    EXPECT_FALSE(m_slot->HasLogin());
}

// The account gives its slot back while it hears that the login is over, and
// the device lends a new one only once no one holds the old: the slot must be
// gone there, before the front end can start the next login.
TEST_F(AccountSlotTest, AnOwnerGivingTheSlotBackOnTheOutcomeFreesItThere)
{
    // Each finish function runs after step 1 was answered and has to bring the login to its end.
    struct Case
    {
        const char* name;
        std::function<void()> finish;
    };
    const std::vector<Case> cases = {
        {"server error", [this] { AnswerError(24); }},
        {"aborted second factor",
         [this]
         {
             Answer(5);
             ASSERT_TRUE(m_responder);
             m_responder(0, true);
             RunAll();
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The callback gives up the previous case's slot, so every case needs a fresh one.
        m_slot = std::make_shared<AccountSlot>(m_device);
        const std::weak_ptr<AccountSlot> lent = m_slot;
        int outcomes = 0;
        bool freedThere = false;
        // Drops the fixture's reference from inside the callback and looks at once whether the
        // slot died. That works only if the login holds no strong reference to the slot while it
        // calls its caller. The weak pointer lets the test watch without keeping the slot alive.
        const auto giveBack = [this, lent, &outcomes, &freedThere]
        {
            ++outcomes;
            m_slot.reset();
            freedThere = lent.expired();
        };
        m_slot->Authenticate(
            m_sender, m_challengeDispatcher, m_stepDispatcher, MakeKey(), 4, 1,
            [giveBack](std::uint32_t, const qxhelper::ByteArrayTuple&,
                       const std::shared_ptr<qxencrypt::IBuddyDataEncryption>&,
                       const qxhelper::BCommandPtr&) { giveBack(); },
            [giveBack](const ErrorCode&) { giveBack(); }, m_statistics, false);
        RunAll();
        Answer(1);
        c.finish();
        EXPECT_EQ(1, outcomes);
        EXPECT_TRUE(freedThere);
        EXPECT_TRUE(lent.expired());
    }
}

TEST_F(AccountSlotTest, OutcomeAfterTheSlotIsGoneIsDropped)
{
    std::vector<SlotOutcome> outcomes;
    Authenticate(outcomes);
    Answer(1);
    const auto onAnswer = m_sender->requests.back().onAnswer;
    // The stored callback outlives the slot here. Neither a result nor a cancellation may reach
    // the caller afterwards, hence the empty list.
    m_slot.reset();
    auto answer = boost::make_shared<qxhelper::BCommand>(20);
    answer->AddParamValue(201, std::uint8_t(4));
    onAnswer(answer, L"");
    RunAll();
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(0, m_device->loginReports);
}

TEST(AccountSlotOwnership, AuthenticateNeedsASharedOwner)
{
    // A slot on the stack has no shared owner, so Authenticate throws before it takes up a login;
    // the checks below show that its state is unchanged.
    AccountSlot slot(nullptr);
    EXPECT_THROW(slot.Authenticate(nullptr, nullptr, nullptr, nullptr, 1, 1, nullptr, nullptr, nullptr, false),
                 std::bad_weak_ptr);
    EXPECT_FALSE(slot.HasLogin());
    EXPECT_FALSE(slot.IsTfaPending());
    EXPECT_FALSE(slot.CancelLogin());
}

} // namespace
