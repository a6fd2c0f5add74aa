// links: account
// The account's password login end to end, as the console login runs it: the
// tool's IPC object connected over loopback to the stand-in device service,
// whose account master plays the SRP exchange with its two-factor step in
// python. BM_ConsoleLogin times each login from Login to its result (the
// logout after it is not timed) and reports the median, the fastest and the
// slowest as the counters "median_ms", "fastest_ms" and "slowest_ms". Most of
// a login is the stand-in's python and the SRP arithmetic on both sides, so
// the figures are a report, not a bound; a login that fails ends the run with
// an error.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "account/login/IAccount.h"
#include "account/login/ILocalDevice.h"
#include "account/login/account/AccountFactory.h"
#include "account/login/account/IAccountSessionClient.h"
#include "account/login/credentials/LoginKey.h"
#include "foundation/threads/IOServiceStrandDispatcher.h"
#include "tests/support/ToolIpcSession.h"

using qxguibackend::ErrorCode;
using qxguibackend::Account::LoginResult;
using qxguibackend::Account::LoginResultCallback;
using qxguibackend::Account::LoginState;
using qxguibackend::Account::SuccessCallback;

namespace
{

constexpr auto kBenchWait = std::chrono::seconds(40);

// The account "ann" of the stand-in, logged out and online, on a connected
// tool session.
class LoginBench
{
public:
    bool Start()
    {
        if (!m_session.Connect())
            return false;
        if (!m_session.Service().Script(
                {R"({"op":"login_account","account":4711,"name":"ann","password":"first password"})",
                 R"({"op":"setting","name":"ClientIdOfSession","type":"i32","value":77})",
                 R"({"op":"setting","name":"Is_Logged_In","type":"bool","value":true})"}) ||
            !m_session.WaitUntilProcessed())
            return false;
        m_factory = std::make_unique<qxguibackend::Account::AccountFactory>(m_session.Settings(), m_session.Ipc(),
                                                                            m_session.KeepAlive());
        if (!qxpeers::WaitForCondition([&] { return m_factory->GetLocalDevice()->GetKeepAliveFlag(); }, kBenchWait))
            return false;
        m_account =
            m_factory->CreateAccount(boost::make_shared<qxclientbase::IOServiceStrandDispatcher>(),
                                     std::shared_ptr<qxguibackend::Detail::IAccountSessionClient>(), nullptr, 1, false);
        return WaitForState(LoginState::LoggedOut);
    }

    ~LoginBench()
    {
        if (m_account)
            m_account->Shutdown();
        m_account.reset();
        m_factory.reset();
    }

    // The time from Login to its result; negative when the login failed.
    double LoginMillis()
    {
        auto key = std::make_shared<qxguibackend::Detail::LoginKey>(true);
        key->SetLoginName(L"ann");
        key->SetPassword(L"first password");
        key->SetTwoFactorCallback([](qxguibackend::Detail::LoginKey::TwoFactorResponder responder)
                                  { responder(424242, false); });
        auto outcome = std::make_shared<std::atomic<int>>(0);
        const auto start = std::chrono::steady_clock::now();
        m_account->Login(
            key, std::make_shared<LoginResultCallback>([outcome](std::shared_ptr<LoginResult>) { outcome->store(1); },
                                                       [outcome](const ErrorCode&) { outcome->store(2); }));
        if (!qxpeers::WaitForCondition([&] { return outcome->load() != 0; }, kBenchWait) || outcome->load() != 1)
            return -1;
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }

    bool Logout()
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        m_account->Logout(false, std::make_shared<SuccessCallback>([done](qxguibackend::Success) { done->store(true); },
                                                                   [done](const ErrorCode&) { done->store(true); }));
        return qxpeers::WaitForCondition([&] { return done->load(); }, kBenchWait) &&
               WaitForState(LoginState::LoggedOut);
    }

private:
    bool WaitForState(LoginState state)
    {
        return qxpeers::WaitForCondition([&] { return m_account->GetLoginState() == state; }, kBenchWait);
    }

    qxpeers::ToolIpcSession m_session{qxpeers::MakeToolSettings()};
    std::unique_ptr<qxguibackend::Account::AccountFactory> m_factory;
    std::shared_ptr<qxguibackend::Account::IAccount> m_account;
};

void BM_ConsoleLogin(benchmark::State& state)
{
    LoginBench bench;
    if (!bench.Start())
    {
        state.SkipWithError("the stand-in device service did not come up");
        return;
    }
    std::vector<double> millis;
    for (auto _ : state)
    {
        const double taken = bench.LoginMillis();
        if (taken < 0 || !bench.Logout())
        {
            state.SkipWithError("a login failed");
            return;
        }
        state.SetIterationTime(taken / 1000);
        millis.push_back(taken);
    }
    std::sort(millis.begin(), millis.end());
    const std::size_t n = millis.size();
    state.counters["median_ms"] = n % 2 != 0 ? millis[n / 2] : (millis[n / 2 - 1] + millis[n / 2]) / 2;
    state.counters["fastest_ms"] = millis.front();
    state.counters["slowest_ms"] = millis.back();
}
BENCHMARK(BM_ConsoleLogin)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
