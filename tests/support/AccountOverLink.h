#pragma once

// An account as the tool makes it (its factory over the tool's IPC object),
// logging in at the stand-in device service's account master, and the python
// check of a login token the stand-in stored. Shared by the account tests
// and the tests of what a logged-in account opens.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <boost/make_shared.hpp>

#include "account/login/IAccount.h"
#include "account/login/ILocalDevice.h"
#include "account/login/account/AccountFactory.h"
#include "account/login/account/IAccountSessionClient.h"
#include "foundation/text/TextConversion.h"
#include "foundation/threads/IOServiceStrandDispatcher.h"
#include "tests/support/DeviceServicePeer.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ToolIpcSession.h"

namespace qxpeers
{

// The account the stand-in knows and the device the tool claims to be.
constexpr std::uint32_t kLinkedAccountId = 4711;
constexpr std::uint32_t kLinkedDeviceId = 77;

// The factory, the front-end dispatcher and an account of a connected tool
// session, logged out and online.
struct LinkedAccount
{
    // Tells the stand-in the account "ann" / "first password" (extra: more
    // members of its control line, starting with a comma) and the keep-alive
    // settings, then makes the account.
    ::testing::AssertionResult Make(ToolIpcSession& session, const std::string& extra = "")
    {
        if (!session.Service().Script({R"({"op":"login_account","account":)" + std::to_string(kLinkedAccountId) +
                                           R"(,"name":"ann","password":"first password")" + extra + "}",
                                       R"({"op":"setting","name":"ClientIdOfSession","type":"i32","value":)" +
                                           std::to_string(kLinkedDeviceId) + "}",
                                       R"({"op":"setting","name":"Is_Logged_In","type":"bool","value":true})"}))
            return ::testing::AssertionFailure() << "the stand-in took no script";
        // The device reads the settings when it is made: they are in before.
        if (!session.WaitUntilProcessed())
            return ::testing::AssertionFailure() << "the settings did not arrive";
        factory = std::make_unique<qxguibackend::Account::AccountFactory>(session.Settings(), session.Ipc(), session.KeepAlive());
        if (!WaitForCondition([&] { return factory->GetLocalDevice()->GetKeepAliveFlag(); }, kWait))
            return ::testing::AssertionFailure() << "the device is not kept alive";
        frontend = boost::make_shared<qxclientbase::IOServiceStrandDispatcher>();
        account = factory->CreateAccount(frontend, std::shared_ptr<qxguibackend::Detail::IAccountSessionClient>(),
                                         nullptr, 1, false);
        if (!WaitForCondition([&] { return account->GetLoginState() == qxguibackend::Account::LoginState::LoggedOut; },
                              kWait))
            return ::testing::AssertionFailure() << "the account did not come online";
        return ::testing::AssertionSuccess();
    }

    ~LinkedAccount() { Shutdown(); }

    // Before the session goes: nothing of the account runs on after the test.
    void Shutdown()
    {
        if (account)
            account->Shutdown();
        account.reset();
        factory.reset();
    }

    static constexpr std::chrono::seconds kWait{20};
    std::unique_ptr<qxguibackend::Account::AccountFactory> factory;
    boost::shared_ptr<qxclientbase::IDispatcher> frontend;
    std::shared_ptr<qxguibackend::Account::IAccount> account;
};

// Runs tests/peers/crypto_token.py check on a token the stand-in stored
// (its event login_token_stored) and the account's RSA modulus (its event
// login_account): true when python finds the text the token's verifier and
// the stored key opens with it. output gets what python said.
inline bool PythonTokenCheck(const DeviceServiceRecord& stored, const std::string& modulus, const std::wstring& text,
                             std::string* output)
{
    const char* source = std::getenv("QX_SOURCE_DIR");
    auto run =
        RunProgram({"/usr/bin/python3", std::string(source ? source : QX_SOURCE_DIR) + "/tests/peers/crypto_token.py",
                    "check", std::to_string(kLinkedAccountId), stored.json["salt"].Str(), stored.json["verifier"].Str(),
                    stored.json["blob"].Str(), modulus},
                   qxstd::ToUtf8(text), Stderr::WithOutput);
    *output = std::move(run.out);
    return run.status == 0;
}

} // namespace qxpeers
