/*
 * Checks how a builder puts together a login state machine and leaves it on the account it was
 * made for. An account without a machine gets a new one with the chosen mode, key storage and the
 * account's keep-alive; an account that has one gets that one back and the builder's settings are
 * dropped. Work posted to the manual dispatchers waits for RunAll, so a test runs the queue before
 * it reads the machine's state.
 */
#include <memory>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "account/login/credentials/LoginKey.h"
#include "account/login/machine/AccountLoginStateMachine.h"
#include "account/login/machine/LoginObjectsBuilder.h"
#include "tests/support/LoginMachineFakes.h"
#include "tests/support/ManualDispatcher.h"

namespace
{

using qxguibackend::Detail::AccountLoginStateMachine;
using qxguibackend::Detail::LoginObjectsBuilder;
using qxlogintest::FakeAccount;
using qxlogintest::FakeCredentialCache;
using qxlogintest::FakeKeepAliveSource;
namespace Account = qxguibackend::Account;

class LoginObjectsBuilderTest : public ::testing::Test
{
protected:
    // Runs what is still queued while the fixture's members exist; they are destroyed only after
    // TearDown.
    void TearDown() override { m_dispatcher->RunAll(); }

    boost::shared_ptr<qxtestdispatch::ManualDispatcher> m_dispatcher =
        boost::make_shared<qxtestdispatch::ManualDispatcher>();
    // Kept apart from the first so that its count of posts shows whether the machine used the
    // wrong one.
    boost::shared_ptr<qxtestdispatch::ManualDispatcher> m_second =
        boost::make_shared<qxtestdispatch::ManualDispatcher>();
    std::shared_ptr<FakeAccount> m_account = std::make_shared<FakeAccount>();
};

TEST_F(LoginObjectsBuilderTest, NewMachineTakesModeStorageAndTheAccountsKeepAlive)
{
    auto keepAlive = std::make_shared<FakeKeepAliveSource>(true, 12);
    // Set before Build, because the builder takes the source from the account and has no setter
    // for it.
    m_account->keepAliveSource = keepAlive;
    auto cache = std::make_shared<FakeCredentialCache>(L"stored@example.org", L"pw");

    const auto built = LoginObjectsBuilder(m_dispatcher, m_second, m_account)
                           .SetMode(Account::IAccountLoginStateMachine::ModeAutomatic)
                           .SetLoginKeyStorage(cache)
                           .Build();
    ASSERT_TRUE(built);
    EXPECT_EQ(built, m_account->machine);
    // Exactly one call: Build itself places the machine on the account and returns the same
    // pointer.
    EXPECT_EQ(1, m_account->machinesSet);
    auto machine = std::dynamic_pointer_cast<AccountLoginStateMachine>(built);
    ASSERT_TRUE(machine);
    EXPECT_EQ(Account::IAccountLoginStateMachine::ModeAutomatic, machine->GetMode());
    EXPECT_EQ(L"stored@example.org", machine->GetLoginKey()->GetLoginName());

    // It runs on the first dispatcher and follows the account's keep-alive.
    machine->StartMachine();
    m_dispatcher->RunAll();
    EXPECT_EQ(0, m_second->Posted());
    // Says only that the machine has left Offline; which state it reached is not pinned down here.
    EXPECT_NE(qxguibackend::Account::DetailedLoginState::Offline, machine->GetLoginState());
    keepAlive->SetOnline(false);
    // The loss of the keep-alive reaches the state only through the dispatcher.
    m_dispatcher->RunAll();
    EXPECT_EQ(qxguibackend::Account::DetailedLoginState::Offline, machine->GetLoginState());
}

TEST_F(LoginObjectsBuilderTest, AccountsOwnMachineIsReturnedUnchanged)
{
    // Built without mode or storage, so this machine has the defaults: interactive mode and an
    // empty login name.
    const auto existing = LoginObjectsBuilder(m_dispatcher, m_second, m_account).Build();
    ASSERT_TRUE(existing);
    ASSERT_EQ(1, m_account->machinesSet);

    // Both values differ from those defaults, so the checks below would notice if either were
    // applied to the existing machine.
    const auto again = LoginObjectsBuilder(m_dispatcher, m_second, m_account)
                           .SetMode(Account::IAccountLoginStateMachine::ModeUnstored)
                           .SetLoginKeyStorage(std::make_shared<FakeCredentialCache>(L"other", L"x"))
                           .Build();
    EXPECT_EQ(existing, again);
    EXPECT_EQ(1, m_account->machinesSet);
    auto machine = std::dynamic_pointer_cast<AccountLoginStateMachine>(again);
    ASSERT_TRUE(machine);
    EXPECT_EQ(Account::IAccountLoginStateMachine::ModeInteractive, machine->GetMode());
    EXPECT_EQ(L"", machine->GetLoginKey()->GetLoginName());
}

} // namespace
