/*
 * Runs Account::AutoLogin::Login against different BuddyLoginFlags values and checks whether the
 * account receives a login machine, and with which mode, name and visibility. The fixture's
 * settings object carries the flags into Login and shows what is left of them afterwards. Work
 * handed to the dispatcher is run by RunAll, which comes after a row's checks and again in
 * TearDown.
 */
#include <cstdint>
#include <memory>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "account/login/credentials/LoginKey.h"
#include "account/login/machine/AccountLoginStateMachine.h"
#include "account/login/machine/AutoLogin.h"
#include "foundation/properties/PropertyValue.h"
#include "settings/schemas/ProcessSettings.h"
#include "settings/schemas/UserSettings.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoginMachineFakes.h"
#include "tests/support/ManualDispatcher.h"

namespace
{

using qxguibackend::Detail::AccountLoginStateMachine;
using qxlogintest::FakeAccount;
using qxlogintest::FakeCredentialCache;
using qxlogintest::FakeKeepAliveSource;
namespace Account = qxguibackend::Account;

using qxlogintest::TestUserSettings;

class AutoLoginTest : public ::testing::Test
{
protected:
    // The object installed for the whole process is the same one the test passes to Login, so both
    // routes see the same flags.
    void SetUp() override { qxshared::SetProcessSettings(m_settings); }
    void TearDown() override
    {
        // Remaining work runs while the process settings are still installed. This matters when a
        // failed ASSERT leaves the test body before its own RunAll.
        m_dispatcher->RunAll();
        qxshared::SetProcessSettings(nullptr);
    }

    void SetFlags(std::int32_t flags)
    {
        m_settings->SetValue(L"BuddyLoginFlags", qxhelper::PropertyValue(flags), 0, qxhelper::ChangedByLogic);
    }
    std::int32_t Flags() { return m_settings->GetInt(L"BuddyLoginFlags"); }

    std::shared_ptr<TestUserSettings> m_settings = std::make_shared<TestUserSettings>();
    boost::shared_ptr<qxtestdispatch::ManualDispatcher> m_dispatcher =
        boost::make_shared<qxtestdispatch::ManualDispatcher>();
};

TEST_F(AutoLoginTest, FlagsDecideWhetherTheMachineStarts)
{
    const struct
    {
        std::int32_t flags;
        bool idle;
        bool started;
        std::int32_t flagsAfter;
        // Follows idle, not the flags: 0x7 gives Visibility0 when idle is false and Visibility2
        // when it is true. A row that doesn't start never has it compared.
        Account::AccountVisibility visibility;
    } cases[] = {
        {0, false, false, 0, Account::AccountVisibility::Visibility0},
        // A one-time login is used up before it is tried.
        {0x38, true, true, 0, Account::AccountVisibility::Visibility2},
        {0x7, false, true, 0x7, Account::AccountVisibility::Visibility0},
        {0x7, true, true, 0x7, Account::AccountVisibility::Visibility2},
        // Not reachable through the helpers; one-time wins and clears both.
        {0x3F, false, true, 0, Account::AccountVisibility::Visibility0},
    };
    for (const auto& c : cases)
    {
        SetFlags(c.flags);
        // A new account for each row keeps a machine from an earlier row from satisfying the
        // checks.
        auto account = std::make_shared<FakeAccount>();
        account->keepAliveSource = std::make_shared<FakeKeepAliveSource>(false, 0);
        qxtestlog::LogCapture log;
        Account::AutoLogin::Login(account, std::make_shared<FakeCredentialCache>(L"name", L"pw"), m_settings, c.idle,
                                  m_dispatcher, m_dispatcher, nullptr, {});
        // Compared before RunAll, so the one-time bits must already be gone when Login returns:
        // 0x38 reads 0 here.
        EXPECT_EQ(c.flagsAfter, Flags()) << c.flags;
        EXPECT_EQ(1u, log.Count(c.started ? "AutoLogin::Login: enabled: true" : "AutoLogin::Login: enabled: false"))
            << c.flags;
        if (!c.started)
        {
            EXPECT_FALSE(account->machine) << c.flags;
            continue;
        }
        auto machine = std::dynamic_pointer_cast<AccountLoginStateMachine>(account->machine);
        // ASSERT rather than EXPECT, because the following lines dereference the machine.
        ASSERT_TRUE(machine) << c.flags;
        EXPECT_EQ(qxguibackend::Account::DetailedLoginState::Offline, machine->GetLoginState()) << c.flags;
        EXPECT_EQ(Account::IAccountLoginStateMachine::ModeAutomatic, machine->GetMode()) << c.flags;
        EXPECT_EQ(c.visibility, machine->GetLoginKey()->GetVisibility()) << c.flags;
        EXPECT_EQ(L"name", machine->GetLoginKey()->GetLoginName()) << c.flags;
        // Empties the queue so that this row's work can't run during the next one.
        m_dispatcher->RunAll();
    }
}

} // namespace
