#pragma once

// A secure network that a test drives by hand: it keeps every sent command
// with its acknowledgement callback for the test to answer, and hands
// commands to the handlers registered for a class, recording the
// acknowledgement each handler gave. Safe to use from several threads.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/optional.hpp>
#include <boost/signals2/signal.hpp>

#include "foundation/commands/BCommand.h"
#include "ipc/securenetwork/ISecureNetwork.h"

namespace qxsntest
{

class ScriptedSecureNetwork : public qxencrypt::ISecureNetwork
{
public:
    struct Sent
    {
        std::uint32_t destination = 0;
        qxhelper::BCommand command;
        AcknowledgeCallback callback;
    };

    // The acknowledgement a handler gave to one delivered command.
    struct Acknowledged
    {
        bool given = false;
        std::int32_t result = 0;
        qxhelper::ByteArrayTuple data;
    };

    void SendBCommand(std::uint32_t destination, const qxhelper::BCommand& command,
                      AcknowledgeCallback callback) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.push_back(Sent{destination, command, std::move(callback)});
    }

    std::shared_ptr<qxinterprocessbase::NetworkCallbackHandleBaseInterface> RegisterBCommandCallback(
        std::uint8_t commandClass, CommandHandler handler) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (refuseRegistrations)
            return nullptr;
        auto& signal = m_handlers[commandClass];
        if (!signal)
            signal = std::make_shared<boost::signals2::signal<void(qxencrypt::SecureNetworkData)>>();
        return std::make_shared<qxinterprocessbase::NetworkCallbackHandleBaseInterface>(signal->connect(handler));
    }

    std::size_t SentCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent.size();
    }

    // The oldest sent command not yet answered (asserts one is there).
    Sent TakeSent()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Sent sent = std::move(m_sent.front());
        m_sent.pop_front();
        return sent;
    }

    // Answers the oldest sent command.
    qxhelper::BCommand Answer(const qxhelper::BCommand& answer, boost::system::error_code error = {})
    {
        Sent sent = TakeSent();
        sent.callback(error, answer);
        return sent.command;
    }

    // Hands a command to the handlers of its class; the acknowledgement they
    // gave (or none, when the record went unacknowledged).
    Acknowledged Deliver(const qxhelper::BCommand& payload)
    {
        auto acknowledged = std::make_shared<Acknowledged>();
        std::shared_ptr<boost::signals2::signal<void(qxencrypt::SecureNetworkData)>> signal;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto found = m_handlers.find(payload.GetCommandClass());
            if (found != m_handlers.end())
                signal = found->second;
        }
        {
            qxencrypt::SecureNetworkData data;
            data.payload = payload;
            data.acknowledgement = qxhelper::CRCmdAck::Create(
                [acknowledged](const boost::shared_ptr<qxhelper::CRCmdAck::TContent>& content)
                {
                    // The destructor's "not handled" (6) is no answer of the handler.
                    if (acknowledged->given)
                        return;
                    acknowledged->given = content->result != 6;
                    acknowledged->result = content->result;
                    acknowledged->data = content->data;
                });
            if (signal)
                (*signal)(data);
        }
        return *acknowledged;
    }

    bool refuseRegistrations = false;

private:
    std::mutex m_mutex;
    std::deque<Sent> m_sent;
    std::map<std::uint8_t, std::shared_ptr<boost::signals2::signal<void(qxencrypt::SecureNetworkData)>>> m_handlers;
};

} // namespace qxsntest
