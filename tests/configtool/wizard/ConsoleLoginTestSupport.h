#pragma once

// The console login's tests: the test's own thread is the main thread and
// pumps main-thread calls while the code under test runs on a wizard thread
// of its own; an account that records the login and lets the test answer it
// as the backend would; the tool's settings object with the device's
// values.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>

#include "account/login/credentials/LoginKey.h"
#include "foundation/threads/MainThreadCall.h"
#include "foundation/threads/MainThreadCallPassive.h"
#include "settings/schemas/UserSettingsGUI.h"
#include "tests/support/LoginMachineFakes.h"

namespace logintest
{

namespace Account = qxguibackend::Account;

// The test's thread is the main thread while this lives.
class MainThreadPump
{
public:
    MainThreadPump() : m_calls(boost::make_shared<qxshared::MainThreadCallPassive>())
    {
        qxshared::MainThreadCall::SetInstance(m_calls);
    }
    ~MainThreadPump() { qxshared::MainThreadCall::DestroyInstance(); }
    MainThreadPump(const MainThreadPump&) = delete;
    MainThreadPump& operator=(const MainThreadPump&) = delete;

    // Runs work on a wizard thread and serves main-thread calls until it has
    // returned; each pass first gives onPass its turn (as the main thread
    // the backend's answers come from). False when it did not end in time.
    template <typename T>
    bool RunOnWizard(std::function<T()> work, T& result, const std::function<void()>& onPass = nullptr,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        auto promise = std::make_shared<std::promise<T>>();
        std::future<T> done = promise->get_future();
        boost::thread wizard(
            [work, promise]
            {
                try
                {
                    promise->set_value(work());
                }
                catch (...)
                {
                    promise->set_exception(std::current_exception());
                }
            });
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        {
            if (std::chrono::steady_clock::now() >= deadline)
            {
                wizard.interrupt();
                wizard.detach();
                return false;
            }
            if (onPass)
                onPass();
            m_calls->ProcessPendingCalls(5);
        }
        wizard.join();
        result = done.get();
        // Whatever the wizard posted last (an answer to the backend) runs too.
        while (m_calls->GetQueuedCallCount() > 0)
            m_calls->ProcessPendingCalls(0);
        return true;
    }

    // Runs work on a wizard thread, interrupts that thread once interruptNow()
    // answers true (asked on every pass) and serves main-thread calls until
    // the work has ended. True when it ended by the interruption in time.
    bool InterruptOnWizard(std::function<void()> work, const std::function<bool()>& interruptNow,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        auto interrupted = std::make_shared<std::atomic<bool>>(false);
        auto ended = std::make_shared<std::atomic<bool>>(false);
        boost::thread wizard(
            [work, interrupted, ended]
            {
                try
                {
                    work();
                }
                catch (const boost::thread_interrupted&)
                {
                    *interrupted = true;
                }
                *ended = true;
            });
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        bool asked = false;
        while (!*ended)
        {
            if (std::chrono::steady_clock::now() >= deadline)
            {
                wizard.interrupt();
                wizard.detach();
                return false;
            }
            if (!asked && interruptNow())
            {
                wizard.interrupt();
                asked = true;
            }
            m_calls->ProcessPendingCalls(5);
        }
        wizard.join();
        while (m_calls->GetQueuedCallCount() > 0)
            m_calls->ProcessPendingCalls(0);
        return *interrupted;
    }

private:
    boost::shared_ptr<qxshared::MainThreadCallPassive> m_calls;
};

// Records logins and logouts; the test answers them.
class ScriptedAccount : public qxlogintest::FakeAccount
{
public:
    void Logout(bool deleteSecret, std::shared_ptr<Account::SuccessCallback> callback) override
    {
        qxlogintest::FakeAccount::Logout(deleteSecret, nullptr);
        logoutCallbacks.push_back(std::move(callback));
    }
    void Shutdown() override { ++shutdowns; }
    // The account has an id but no profile.
    std::uint32_t GetAccountId() const override { return 4711; }

    std::shared_ptr<qxguibackend::Detail::LoginKey> Key(std::size_t login = 0)
    {
        return login < logins.size() ? std::dynamic_pointer_cast<qxguibackend::Detail::LoginKey>(logins[login].key)
                                     : nullptr;
    }

    std::vector<std::shared_ptr<Account::SuccessCallback>> logoutCallbacks;
    int shutdowns = 0;
};

// The tool's settings object with the device's id and the service's login.
inline std::shared_ptr<qxgui::UserSettingsGUI> DeviceSettings(std::int32_t marrockId, bool serviceLoggedIn)
{
    auto settings = std::make_shared<qxgui::UserSettingsGUI>(L"14.1.75 Sandovar");
    settings->SetValue(L"ClientIdOfSession", qxhelper::PropertyValue(marrockId), 0, qxhelper::ChangedByUser);
    settings->SetValue(L"Is_Logged_In", qxhelper::PropertyValue(serviceLoggedIn), 0, qxhelper::ChangedByUser);
    return settings;
}

} // namespace logintest
