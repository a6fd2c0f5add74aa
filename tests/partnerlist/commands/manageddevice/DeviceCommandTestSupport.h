#pragma once

// What the managed-device command tests share: a command sender that keeps
// every command that leaves with its continuation (session commands, provider
// requests and commands to a device, locked so that a test thread may read
// while a backend thread sends), a bundle around it, management-information
// lists as the provider writes them, and a recorder of a completion's
// outcomes.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/uuid/uuid.hpp>
#include <gtest/gtest.h>

#include "account/async/AsyncOperationCB.h"
#include "account/async/ErrorCode.h"
#include "account/async/Success.h"
#include "foundation/commands/BCommand.h"
#include "partnerlist/core/IPListCommandSender.h"
#include "partnerlist/core/PListDependency.h"
#include "tests/support/ManualDispatcher.h"
#include "tests/support/PListFakes.h"

namespace qxdevicetest
{

using qxpartnerlist::Detail::ChannelCallback;

// One command that left through the sender.
struct Outgoing
{
    enum Kind
    {
        Session,
        Provider,
        Device,
    };
    Kind kind = Session;
    // Provider id, or the device's client id.
    std::uint32_t target = 0;
    std::uint32_t routing = 0;
    boost::uuids::uuid uuid{};
    qxhelper::BCommand command;
    ChannelCallback callback;
    qxpartnerlist::Detail::SessionAnswerCallback onAnswer;
    qxpartnerlist::Detail::SessionErrorCallback onError;
    qxpartnerlist::Detail::SessionTimeoutCallback onTimeout;

    std::uint8_t Type() const { return command.GetCommandType(); }
};

class ChannelSender : public qxpartnerlist::Detail::IPListCommandSender
{
public:
    // false: session commands are refused (no session).
    bool acceptSession = true;

    std::vector<Outgoing> All() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_out;
    }
    std::vector<std::uint8_t> Types() const
    {
        std::vector<std::uint8_t> types;
        for (const auto& out : All())
            types.push_back(out.Type());
        return types;
    }
    std::size_t Count() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_out.size();
    }
    // The n-th command of the type (from 0); the test fails when there is none.
    Outgoing Find(std::uint8_t type, std::size_t n = 0) const
    {
        for (const auto& out : All())
            if (out.Type() == type && n-- == 0)
                return out;
        ADD_FAILURE() << "no command of type " << int(type);
        return {};
    }
    void Clear()
    {
        std::vector<Outgoing> dropped;
        std::lock_guard<std::mutex> guard(m_mutex);
        dropped.swap(m_out);
    }

    void Init(const std::shared_ptr<const qxguibackend::Account::IAccountSessionData>&) override {}
    bool SendIpcCommand(qxhelper::BCommand&, std::uint32_t, const qxinterprocessbase::AnswerCallback&) override
    {
        return false;
    }
    bool SendSessionBuddyCommand(qxhelper::BCommand& command,
                                 const qxpartnerlist::Detail::SessionAnswerCallback& onAnswer,
                                 const qxpartnerlist::Detail::SessionErrorCallback& onError,
                                 const qxpartnerlist::Detail::SessionTimeoutCallback& onTimeout) override
    {
        if (!acceptSession)
            return false;
        Outgoing out;
        out.command = command;
        out.onAnswer = onAnswer;
        out.onError = onError;
        out.onTimeout = onTimeout;
        Add(std::move(out));
        return true;
    }
    bool SendSessionBuddyCommand(qxhelper::BCommand&, std::uint32_t, const qxpartnerlist::Detail::ClientAnswerCallback&,
                                 const qxpartnerlist::Detail::ClientErrorCallback&) override
    {
        return false;
    }
    void SendToProvider(std::uint32_t providerId, qxhelper::BCommand& command,
                        const ChannelCallback& callback) override
    {
        SendToProvider(providerId, command, boost::uuids::uuid{}, callback);
    }
    void SendToProvider(std::uint32_t providerId, qxhelper::BCommand& command, boost::uuids::uuid uuid,
                        const ChannelCallback& callback) override
    {
        Outgoing out;
        out.kind = Outgoing::Provider;
        out.target = providerId;
        out.uuid = uuid;
        out.command = command;
        out.callback = callback;
        Add(std::move(out));
    }
    void SendToDevice(std::uint32_t routing, std::uint32_t deviceId, boost::uuids::uuid uuid,
                      qxhelper::BCommand& command, const ChannelCallback& callback) override
    {
        Outgoing out;
        out.kind = Outgoing::Device;
        out.target = deviceId;
        out.routing = routing;
        out.uuid = uuid;
        out.command = command;
        out.callback = callback;
        Add(std::move(out));
    }
    void SendToProvider(const std::shared_ptr<qxpartnerlist::Detail::PListProviderRequest>& request) override
    {
        SendToProvider(request->providerId, request->command, request->callback);
    }
    void SendToOnlineQuorix(const std::shared_ptr<qxpartnerlist::Detail::PListOnlineRequest>&) override {}
    boost::signals2::connection RegisterCommandTimeoutSlot(const qxpartnerlist::Detail::CommandTimeoutHandler&) override
    {
        return {};
    }

private:
    void Add(Outgoing out)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_out.push_back(std::move(out));
    }

    mutable std::mutex m_mutex;
    std::vector<Outgoing> m_out;
};

// The partner list's bundle with the channel sender: hand-run dispatchers
// (or those given), session of account 4711 / session 99 with a key ring.
struct DeviceBundle
{
    boost::shared_ptr<qxclientbase::IDispatcher> gui;
    boost::shared_ptr<qxclientbase::IDispatcher> backend;
    boost::shared_ptr<qxtestdispatch::ManualDispatcher> manualGui;
    boost::shared_ptr<qxtestdispatch::ManualDispatcher> manualBackend;
    std::shared_ptr<qxpltest::FakeAccountSession> session = std::make_shared<qxpltest::FakeAccountSession>();
    std::shared_ptr<qxpltest::FakeSessionData> data;
    std::shared_ptr<ChannelSender> sender = std::make_shared<ChannelSender>();
    boost::shared_ptr<qxpartnerlist::Detail::Dependency::PListDependency> dependency;

    explicit DeviceBundle(std::shared_ptr<qxpltest::FakeSessionData> sessionData = nullptr,
                          boost::shared_ptr<qxclientbase::IDispatcher> guiDispatcher = nullptr,
                          boost::shared_ptr<qxclientbase::IDispatcher> backendDispatcher = nullptr)
        : data(sessionData ? std::move(sessionData) : std::make_shared<qxpltest::FakeSessionData>())
    {
        if (!guiDispatcher)
            guiDispatcher = manualGui = boost::make_shared<qxtestdispatch::ManualDispatcher>();
        if (!backendDispatcher)
            backendDispatcher = manualBackend = boost::make_shared<qxtestdispatch::ManualDispatcher>();
        gui = guiDispatcher;
        backend = backendDispatcher;
        if (data->accountId == 0)
        {
            data->accountId = 4711;
            data->sessionId = 99;
            data->encryption = qxpltest::MakeKeyRing();
        }
        session->SetSessionData(data);
        dependency = boost::make_shared<qxpartnerlist::Detail::Dependency::PListDependency>(
            gui, backend, session, nullptr, nullptr, nullptr,
            qxpartnerlist::Detail::Dependency::PListDependencyFactories{}, nullptr, nullptr, nullptr, sender, true);
        dependency->RefreshSessionData();
    }
    // Unanswered commands hold the bundle through their continuations, and
    // jobs still queued on a hand-run side hold what posted them.
    ~DeviceBundle()
    {
        sender->Clear();
        RunAll();
        sender->Clear();
    }

    // Runs both hand-run sides until neither has work left.
    void RunAll()
    {
        while ((manualBackend ? manualBackend->RunAll() : 0) + (manualGui ? manualGui->RunAll() : 0) > 0)
        {
        }
    }
};

// Answers a provider or device request: success (no error) with the answer.
inline void Succeed(const Outgoing& out, const qxhelper::BCommand& answer = qxhelper::BCommand(1))
{
    out.callback(boost::system::error_code(), answer);
}

inline void Fail(const Outgoing& out, const boost::system::error_code& error)
{
    out.callback(error, qxhelper::BCommand());
}

// One entry of a management-information list.
struct Entry
{
    boost::uuids::uuid managementId{};
    std::map<std::uint8_t, std::uint32_t> values;
};

inline qxhelper::BCommand EntryCommand(const Entry& entry)
{
    qxhelper::BCommand command(0);
    command.AddParamUUID(1, entry.managementId);
    for (const auto& value : entry.values)
        command.AddParamValue(value.first, value.second);
    return command;
}

// The list form: per entry a u32 little-endian length, then the entry.
inline qxhelper::ByteArrayTuple ManagementList(const std::vector<Entry>& entries)
{
    std::vector<std::uint8_t> bytes;
    for (const auto& entry : entries)
    {
        const qxhelper::ByteArrayTuple one = EntryCommand(entry).Serialize();
        const auto length = static_cast<std::uint32_t>(std::get<0>(one));
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
        bytes.insert(bytes.end(), std::get<1>(one).get(), std::get<1>(one).get() + length);
    }
    boost::shared_array<std::uint8_t> array(new std::uint8_t[bytes.size() + 1]);
    std::copy(bytes.begin(), bytes.end(), array.get());
    return qxhelper::ByteArrayTuple(bytes.size(), array);
}

// A type-9 answer holding the list.
inline qxhelper::BCommand ListAnswer(const qxhelper::ByteArrayTuple& list)
{
    qxhelper::BCommand answer(9, 14, nullptr);
    if (std::get<0>(list) > 0)
        answer.AddParamByteArray(2, list);
    return answer;
}

inline boost::uuids::uuid Uuid(std::uint8_t fill)
{
    boost::uuids::uuid id;
    for (auto& byte : id.data)
        byte = fill;
    return id;
}

// The outcomes a completion delivered, in order, on the dispatcher given.
struct Outcomes
{
    std::mutex mutex;
    int results = 0;
    std::vector<qxguibackend::ErrorCode> errors;

    int Count()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return results + static_cast<int>(errors.size());
    }
};

using Completion = qxguibackend::AsyncOperationCB<qxguibackend::Success>;

// The completion and the object it tracks (kept by the test).
struct RecordedCompletion
{
    std::shared_ptr<Outcomes> outcomes = std::make_shared<Outcomes>();
    boost::shared_ptr<int> trackee = boost::make_shared<int>(0);
    boost::shared_ptr<Completion> completion;

    explicit RecordedCompletion(const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher)
        : completion(boost::make_shared<Completion>(dispatcher, trackee))
    {
        auto out = outcomes;
        completion->SetResultHandler(
            [out](const qxguibackend::Success&)
            {
                std::lock_guard<std::mutex> guard(out->mutex);
                ++out->results;
            });
        completion->SetErrorHandler(
            [out](const qxguibackend::ErrorCode& error)
            {
                std::lock_guard<std::mutex> guard(out->mutex);
                out->errors.push_back(error);
            });
    }
};

} // namespace qxdevicetest
