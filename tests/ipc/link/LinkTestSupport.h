#pragma once

// A small IPC object for the link's tests: the program's IPC object derives
// from the link the same way, so the link is driven through its hooks. It
// routes every command class to its dispatcher, answers the router's
// announcement answer, and reports failures to the waiter of InitIPC the way
// the program's object does while no reconnect is under way.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "foundation/commands/BCommand.h"
#include "foundation/threads/AsioDeadlineTimerFactory.h"
#include "foundation/version/BuildVersion.h"
#include "ipc/link/CommandDispatcher.h"
#include "ipc/link/ConfigurationHub.h"
#include "ipc/link/InterProcessBase.h"
#include "ipc/link/IpcAuthValues.h"
#include "tests/support/DeviceServicePeer.h"
#include "tests/support/WaitUntil.h"

namespace linktest
{

using qxinterprocessbase::InterProcessBase;

// The io service's timers on another clock: every duration a timer is set
// for is multiplied, then divided, so that the 180-second and 16-second steps
// of a start can be watched in a moment, or a 4-second time-out cannot come
// before a flood on a busy machine. Given to a link, it times the start and
// the answers awaited alike.
class ScaledTimerFactory : public qxhelper::IDeadlineTimerFactory
{
public:
    ScaledTimerFactory(std::uint32_t multiplier, std::uint32_t divisor) : m_multiplier(multiplier), m_divisor(divisor)
    {
    }
    boost::shared_ptr<qxhelper::IDeadlineTimer> Create() override
    {
        boost::shared_ptr<qxhelper::IDeadlineTimer> timer = qxhelper::AsioDeadlineTimerFactory().Create();
        return timer ? boost::make_shared<Timer>(timer, m_multiplier, m_divisor) : nullptr;
    }

private:
    class Timer : public qxhelper::IDeadlineTimer
    {
    public:
        Timer(boost::shared_ptr<qxhelper::IDeadlineTimer> timer, std::uint32_t multiplier, std::uint32_t divisor)
            : m_timer(std::move(timer)), m_multiplier(multiplier), m_divisor(divisor)
        {
        }
        std::size_t ExpiresFromNow(const boost::posix_time::time_duration& duration) override
        {
            return m_timer->ExpiresFromNow(duration.is_special() ? duration
                                                                 : duration * static_cast<int>(m_multiplier) /
                                                                       static_cast<int>(m_divisor));
        }
        boost::posix_time::ptime ExpiresAt() const override { return m_timer->ExpiresAt(); }
        std::size_t ExpiresAt(const boost::posix_time::ptime& expiry) override { return m_timer->ExpiresAt(expiry); }
        void AsyncWait(WaitHandler handler) override { m_timer->AsyncWait(std::move(handler)); }
        std::size_t Cancel(boost::system::error_code& error) override { return m_timer->Cancel(error); }
        std::size_t Cancel() override { return m_timer->Cancel(); }

    private:
        const boost::shared_ptr<qxhelper::IDeadlineTimer> m_timer;
        const std::uint32_t m_multiplier;
        const std::uint32_t m_divisor;
    };

    const std::uint32_t m_multiplier;
    const std::uint32_t m_divisor;
};

// Timers running divisor times faster than the io service's.
inline std::shared_ptr<qxhelper::IDeadlineTimerFactory> FastTimers(std::uint32_t divisor)
{
    return std::make_shared<ScaledTimerFactory>(1, divisor);
}

// Timers running multiplier times slower than the io service's.
inline std::shared_ptr<qxhelper::IDeadlineTimerFactory> SlowTimers(std::uint32_t multiplier)
{
    return std::make_shared<ScaledTimerFactory>(multiplier, 1);
}

class TestLink : public InterProcessBase
{
public:
    // Without timers, the io service's.
    static std::shared_ptr<TestLink> Create(std::shared_ptr<qxhelper::IDeadlineTimerFactory> timers = nullptr)
    {
        return std::make_shared<TestLink>(qxinterprocessbase::OwnProcessTypeOfTool, qxversion::BuildVersion(14, 1, 75),
                                          std::move(timers));
    }

    TestLink(std::uint32_t type, const qxversion::BuildVersion& version,
             std::shared_ptr<qxhelper::IDeadlineTimerFactory> timers = nullptr)
        : InterProcessBase(type, version, std::move(timers))
    {
        for (std::uint8_t commandClass : {1, 2, 3, 4, 6, 12, 13, 26})
            SetDispatcher(commandClass, std::make_shared<qxinterprocessbase::CommandDispatcher>());
    }
    ~TestLink() override
    {
        if (GetNetworkConnector())
            StopCommunication(qxinterprocessbase::DisconnectReason_UserEnd);
    }

    std::shared_ptr<qxinterprocessbase::SecureNetwork> GetSecureNetwork() override { return nullptr; }
    void RequestExit() override { ++exitRequests; }
    void EventConnectFailed() override
    {
        ++connectFailures;
        if (!IsReconnecting())
            SetInitDone(InitDoneFailed);
    }
    void EventReadFailed() override
    {
        ++readFailures;
        if (GetState() != StateInitialized && !IsReconnecting())
            SetInitDone(InitDoneFailed);
    }
    std::int32_t GetFixedCode() override { return 71; }
    void OnProcessType4Announced() override { ++type4Announcements; }

    void ProcessControlCommand(const qxhelper::BCommandPtr& command) override
    {
        if (DispatchToHandlers(command))
            return;
        if (command->GetCommandType() == qxinterprocessbase::Control_InitIPC_Response)
            ReceivedInitIpcResponse(command);
        else
            InterProcessBase::ProcessControlCommand(command);
    }
    void ReceivedDisconnectIpc(const qxhelper::BCommandPtr& command) override
    {
        // The program's object gives up on a service of another version.
        if (command->GetParamValue<std::int32_t>(1).second == qxinterprocessbase::DisconnectReason_IncompatibleVersion)
        {
            SetState(StateIdle);
            AbortInitializingIPC();
            SetInitDone(InitDoneFailed);
            return;
        }
        InterProcessBase::ReceivedDisconnectIpc(command);
    }
    void ProcessCommandClass2(const qxhelper::BCommandPtr& c) override { DispatchToHandlers(c); }
    void ProcessCommandClass3(const qxhelper::BCommandPtr& c) override { DispatchToHandlers(c); }
    void ProcessCommandClass4(const qxhelper::BCommandPtr& c) override { DispatchToHandlers(c); }
    void ProcessCommandClass6(const qxhelper::BCommandPtr& c) override { DispatchToHandlers(c); }
    void ProcessCommandClass13(const qxhelper::BCommandPtr& c) override { DispatchToHandlers(c); }
    void ProcessCommandClass26(const qxhelper::BCommandPtr& c) override { DispatchToHandlers(c); }

    // Ends a start that is still waiting, as the program does when it quits.
    void Abandon()
    {
        StopCommunication(qxinterprocessbase::DisconnectReason_UserEnd);
        SetInitDone(InitDoneFailed);
    }

    std::atomic<int> exitRequests{0};
    std::atomic<int> connectFailures{0};
    std::atomic<int> readFailures{0};
    std::atomic<int> type4Announcements{0};
};

// A handler that records what it is given.
class RecordingHandler : public qxinterprocessbase::IpcCommandHandlerBase
{
public:
    RecordingHandler(std::uint8_t commandClass, std::set<std::uint8_t> types, bool takes = true)
        : m_class(commandClass), m_types(std::move(types)), m_takes(takes)
    {
    }
    bool HandleIpcCommand(const qxhelper::BCommandPtr& command) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.push_back(command);
        return m_takes;
    }
    void GetHandledCommands(qxinterprocessbase::HandledCommands& commands) override
    {
        commands[m_class][qxinterprocessbase::DefaultHandlerPriority] = m_types;
    }
    std::vector<qxhelper::BCommandPtr> Received()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received.size();
    }

private:
    std::uint8_t m_class;
    std::set<std::uint8_t> m_types;
    bool m_takes;
    std::mutex m_mutex;
    std::vector<qxhelper::BCommandPtr> m_received;
};

// Collects the outcomes of answer callbacks by a name.
class Outcomes
{
public:
    qxinterprocessbase::AnswerCallback Make(const std::string& name)
    {
        return [this, name](const qxhelper::BCommand& answer, qxinterprocessbase::CallbackResult result) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_results[name].push_back(result);
            m_answers[name] = answer;
        };
    }
    std::vector<int> Of(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_results[name];
    }
    qxhelper::BCommand Answer(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_answers[name];
    }
    bool WaitFor(const std::string& name, std::chrono::milliseconds timeout = std::chrono::milliseconds(20000))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (Of(name).empty())
        {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::vector<int>> m_results;
    std::map<std::string, qxhelper::BCommand> m_answers;
};

// The scenario of the stand-in with this build's authentication values.
inline std::string Scenario(const std::string& extra = "")
{
    return qxpeers::MakeDeviceServiceScenario(qxinterprocessbase::IpcAuthValues::GetVerificationValueHex(),
                                              qxinterprocessbase::IpcAuthValues::GetAnswerValueHex(), extra);
}

// Runs InitIPC on a thread of its own (it blocks), against the stand-in's port.
inline std::future<bool> StartInit(const std::shared_ptr<TestLink>& link, std::uint16_t port, bool serviceRunning)
{
    return std::async(std::launch::async, [link, port, serviceRunning] {
        return link->InitIPC((static_cast<std::uint32_t>(port) << 16) + 1, 1, serviceRunning, nullptr, 0);
    });
}

// Waits (bounded) for the start to end and answers its result; false when it
// did not end in time, after ending the start so that the test can go on.
inline bool Finished(std::future<bool>& init, TestLink& link, std::chrono::milliseconds timeout, bool* result)
{
    if (init.wait_for(timeout) != std::future_status::ready)
    {
        link.Abandon();
        init.wait();
        return false;
    }
    *result = init.get();
    return true;
}

using testwait::WaitUntil;

} // namespace linktest
