/*
 * Lets tests run a SecureNetwork either against an in-memory IPC object that logs accepted
 * commands, or over a real link that StartLink connects to the service peer. Commands leave
 * through SendCommand; replies return as Control 76, which ends in the callbacks made by
 * AcknowledgeRecorder, or as Control 80, which goes to registered handlers. Both recording classes
 * guard their lists with a mutex, hand out copies and wake waiting tests through a condition
 * variable. StartLink has to come before any send over the real link, because it attaches the link
 * to the network.
 */
#pragma once

// Helpers of the secure-network tests: a stand-in for the IPC object that
// records what the secure network hands to SendCommand, a real link that routes
// the secure-network commands of the stand-in device service, and a recorder of
// the outcomes that acknowledgement callbacks receive; with bounded waits.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/commands/BCommand.h"
#include "foundation/commands/BCommandPtr.h"
#include "foundation/version/BuildVersion.h"
#include "ipc/link/IInterProcessBase.h"
#include "ipc/link/InterProcessBase.h"
#include "ipc/securenetwork/ISecureNetwork.h"
#include "ipc/securenetwork/SecureNetwork.h"
#include "tests/support/DeviceServicePeer.h"

#include <gtest/gtest.h>

namespace securenetworktest
{

// One accepted SendCommand call as it was made. Of the callback only its presence is kept, so
// nothing can be answered through it.
struct SentCommand
{
    qxhelper::BCommand command;
    std::uint32_t destination = 0;
    bool hadCallback = false;
    std::uint32_t timeout = 0;
    bool onlyIfRunning = false;
    std::chrono::steady_clock::time_point at;
};

class FakeInterProcess : public qxinterprocessbase::IInterProcessBase
{
public:
    // Follows the link's contract as the secure network sees it: 0 means the command was refused,
    // other values are request ids counting from 1. A refused command is not recorded.
    std::uint32_t SendCommand(qxhelper::BCommand& command, std::uint32_t destination,
                              const qxinterprocessbase::AnswerCallback& callback, std::uint32_t timeout,
                              bool onlyIfRunning) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_refuse)
            return 0;
        m_sent.push_back(SentCommand{command, destination, static_cast<bool>(callback), timeout, onlyIfRunning,
                                     std::chrono::steady_clock::now()});
        m_changed.notify_all();
        return ++m_lastRequestId;
    }

    void RegisterHandlerForCommand(std::uint8_t, const std::set<std::uint8_t>&,
                                   const qxinterprocessbase::PrioritizedHandler&) override
    {
    }

    void SetRefuse(bool refuse)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refuse = refuse;
    }

    std::vector<SentCommand> Sent() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }

    std::vector<SentCommand> SentOfType(std::uint8_t type) const
    {
        std::vector<SentCommand> matching;
        // Sent takes the lock and returns a copy, so m_mutex must not be held here; it is not
        // recursive.
        for (const SentCommand& sent : Sent())
        {
            if (sent.command.GetCommandType() == type)
                matching.push_back(sent);
        }
        return matching;
    }

    // Bounded wait until at least `count` commands of the type were sent.
    bool WaitForType(std::uint8_t type, std::size_t count,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) const
    {
        // The predicate runs with the lock held, so it counts in m_sent directly; calling
        // SentOfType would lock the mutex twice.
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout,
                                  [&]
                                  {
                                      std::size_t seen = 0;
                                      for (const SentCommand& sent : m_sent)
                                          seen += sent.command.GetCommandType() == type ? 1 : 0;
                                      return seen >= count;
                                  });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<SentCommand> m_sent;
    std::uint32_t m_lastRequestId = 0;
    bool m_refuse = false;
};

// The link as the tool's IPC object uses it, cut down to what the secure
// network needs: Control 76 and 80 go to the secure network.
class SecureNetworkLink : public qxinterprocessbase::InterProcessBase
{
public:
    SecureNetworkLink()
        : InterProcessBase(qxinterprocessbase::OwnProcessTypeOfTool, qxversion::BuildVersion(14, 1, 75, L"14.1.75"))
    {
    }

    std::shared_ptr<qxinterprocessbase::SecureNetwork> GetSecureNetwork() override { return m_secureNetwork; }
    void RequestExit() override {}
    void EventConnectFailed() override {}
    void EventReadFailed() override {}
    std::int32_t GetFixedCode() override { return 71; }

    void ProcessControlCommand(const qxhelper::BCommandPtr& command) override
    {
        // Control 76 completes a send made earlier with Control 75, Control 80 carries a command
        // to a registered handler. Everything else except the init response keeps the base class's
        // treatment.
        switch (command->GetCommandType())
        {
        case qxinterprocessbase::Control_InitIPC_Response:
            ReceivedInitIpcResponse(command);
            break;
        case 76:
            m_secureNetwork->HandleAcknowledge(command);
            break;
        case 80:
            m_secureNetwork->HandleBCmdCallback(command);
            break;
        default:
            InterProcessBase::ProcessControlCommand(command);
            break;
        }
    }

    // Owned by the link, and const so that it stays the same object for the link's whole life. The
    // network does not keep its IPC object alive, so the two form no ownership cycle.
    const std::shared_ptr<qxinterprocessbase::SecureNetwork> m_secureNetwork =
        std::make_shared<qxinterprocessbase::SecureNetwork>();
};

// The outcomes that acknowledgement callbacks receive, by a tag per send.
class AcknowledgeRecorder
{
public:
    struct Outcome
    {
        boost::system::error_code error;
        qxhelper::BCommand answer;
    };

    // The callback holds a bare pointer to the recorder, which must therefore outlive the sends it
    // is used for. Outcomes are appended, never overwritten, so a send completed twice shows up as
    // two entries under its tag.
    qxencrypt::ISecureNetwork::AcknowledgeCallback Callback(int tag)
    {
        return [this, tag](const boost::system::error_code& error, const qxhelper::BCommand& answer)
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_outcomes[tag].push_back(Outcome{error, answer});
            m_changed.notify_all();
        };
    }

    std::vector<Outcome> Of(int tag) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_outcomes.find(tag);
        return found == m_outcomes.end() ? std::vector<Outcome>() : found->second;
    }

    // Returns at the first outcome, so a test for exactly one still has to look at the size of Of.
    bool WaitFor(int tag, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout,
                                  [&]
                                  {
                                      const auto found = m_outcomes.find(tag);
                                      return found != m_outcomes.end() && !found->second.empty();
                                  });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<int, std::vector<Outcome>> m_outcomes;
};

// Brings the link up with the stand-in as the process-wide IPC object (where
// the secure network finds it, as the tool's would) and switches dispatch on.
inline void StartLink(qxpeers::DeviceService& service, const std::shared_ptr<SecureNetworkLink>& link)
{
    using namespace std::chrono_literals;
    qxinterprocessbase::InterProcessBase::SetProcessInstance(link);
    // As the tool's IPC object does with the network it makes.
    link->GetSecureNetwork()->AttachInterProcess(link);
    // Port in the upper 16 bits and 1 in the lower: port 5000 gives 0x13880001.
    const std::uint32_t portWord = (static_cast<std::uint32_t>(service.Port()) << 16) + 1;
    // InitIPC blocks, so it runs on a thread of its own to bound the wait.
    auto init = std::async(std::launch::async, [link, portWord] { return link->InitIPC(portWord, 1, true, nullptr, 0); });
    if (init.wait_for(30s) != std::future_status::ready)
    {
        // The future of std::async waits for its task when destroyed, so the link is stopped
        // first; otherwise leaving here could hang in InitIPC.
        link->StopCommunication(qxinterprocessbase::DisconnectReason_ConnectionClosed);
        FAIL() << "the link did not come up:\n" << service.RecordText();
    }
    ASSERT_TRUE(init.get()) << service.RecordText();
    link->EnableCommandProcessing(true);
    ASSERT_TRUE(service.WaitFor(qxpeers::IsEvent("ipc_connected"), 20s)) << service.RecordText();
}

} // namespace securenetworktest
