#pragma once

// What the managed-device command tests share: a command sender that keeps
// every command that leaves, in one ordered list, with its continuations
// (session commands, commands to another client, provider requests and
// commands to a device; locked so that a test thread may read while a backend
// thread sends), a dependency bundle around it (account 4711, session 99, a
// real key ring), completions that record their outcomes, management-information
// lists as the provider writes them, and the runner of the python peer in this
// folder.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/uuid/uuid.hpp>
#include <gtest/gtest.h>

#include "account/async/AsyncOperationCB.h"
#include "account/async/ErrorCode.h"
#include "account/async/ResultAndErrorCallback.h"
#include "account/async/Success.h"
#include "foundation/commands/BCommand.h"
#include "foundation/resources/StringTable.h"
#include "partnerlist/core/IPListCommandSender.h"
#include "partnerlist/core/PListDependency.h"
#include "tests/partnerlist/commands/manageddevice/RouterTestSupport.h"
#include "tests/support/Hex.h"
#include "tests/support/ManualDispatcher.h"
#include "tests/support/PListFakes.h"
#include "tests/support/RunProgram.h"

namespace qxmdtest
{

using qxpartnerlist::Detail::ChannelCallback;

// One command that left through the sender.
struct Outgoing
{
    enum Kind
    {
        Session,
        Client,
        Provider,
        Device,
    };
    Kind kind = Session;
    // The provider id, the device's client id or the other client's id.
    std::uint32_t target = 0;
    std::uint32_t routing = 0;
    // Provider requests: whether one named a management id at all.
    bool withUuid = false;
    boost::uuids::uuid uuid{};
    qxhelper::BCommand command;
    ChannelCallback callback;
    qxpartnerlist::Detail::SessionAnswerCallback onAnswer;
    qxpartnerlist::Detail::SessionErrorCallback onError;
    qxpartnerlist::Detail::SessionTimeoutCallback onTimeout;
    qxpartnerlist::Detail::ClientAnswerCallback onClientAnswer;
    qxpartnerlist::Detail::ClientErrorCallback onClientError;

    std::uint8_t Type() const { return command.GetCommandType(); }
};

class RecordingCommandSender : public qxpartnerlist::Detail::IPListCommandSender
{
public:
    // false: session commands and commands to another client are refused, as
    // the real sender does without a session.
    bool accept = true;

    std::vector<Outgoing> All() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_out;
    }
    // Those of one kind, in the order they left.
    std::vector<Outgoing> Of(Outgoing::Kind kind) const
    {
        std::vector<Outgoing> of;
        for (auto& out : All())
            if (out.kind == kind)
                of.push_back(std::move(out));
        return of;
    }
    std::vector<Outgoing> ToClient() const { return Of(Outgoing::Client); }
    std::vector<Outgoing> ToDevice() const { return Of(Outgoing::Device); }
    std::vector<Outgoing> ToProvider() const { return Of(Outgoing::Provider); }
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
    // Commands that wait for an answer hold the bundle through their
    // continuations: the ring is cut at the end of a test. They are dropped
    // outside the lock, as dropping one may release what sends.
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
        if (!accept)
            return false;
        Outgoing out;
        out.command = command;
        out.onAnswer = onAnswer;
        out.onError = onError;
        out.onTimeout = onTimeout;
        Add(std::move(out));
        return true;
    }
    bool SendSessionBuddyCommand(qxhelper::BCommand& command, std::uint32_t clientId,
                                 const qxpartnerlist::Detail::ClientAnswerCallback& onAnswer,
                                 const qxpartnerlist::Detail::ClientErrorCallback& onError) override
    {
        if (!accept)
            return false;
        Outgoing out;
        out.kind = Outgoing::Client;
        out.target = clientId;
        out.command = command;
        out.onClientAnswer = onAnswer;
        out.onClientError = onError;
        Add(std::move(out));
        return true;
    }
    void SendToProvider(std::uint32_t providerId, qxhelper::BCommand& command,
                        const ChannelCallback& callback) override
    {
        AddProvider(providerId, command, false, boost::uuids::uuid{}, callback);
    }
    void SendToProvider(std::uint32_t providerId, qxhelper::BCommand& command, boost::uuids::uuid uuid,
                        const ChannelCallback& callback) override
    {
        AddProvider(providerId, command, true, uuid, callback);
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
    void AddProvider(std::uint32_t providerId, const qxhelper::BCommand& command, bool withUuid,
                     boost::uuids::uuid uuid, const ChannelCallback& callback)
    {
        Outgoing out;
        out.kind = Outgoing::Provider;
        out.target = providerId;
        out.withUuid = withUuid;
        out.uuid = uuid;
        out.command = command;
        out.callback = callback;
        Add(std::move(out));
    }
    void Add(Outgoing out)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_out.push_back(std::move(out));
    }

    mutable std::mutex m_mutex;
    std::vector<Outgoing> m_out;
};

// The outcomes completions delivered, one per call; a completion may deliver
// on another thread than the test reads on.
struct Outcomes
{
    mutable std::mutex mutex;
    int results = 0;
    std::vector<qxguibackend::ErrorCode> errors;

    Outcomes() = default;
    Outcomes(const Outcomes&) = delete;
    // A test starts over with `outcomes = Outcomes();`.
    Outcomes& operator=(const Outcomes& other)
    {
        if (this == &other)
            return *this;
        std::scoped_lock guard(mutex, other.mutex);
        results = other.results;
        errors = other.errors;
        return *this;
    }

    void Result()
    {
        std::lock_guard<std::mutex> guard(mutex);
        ++results;
    }
    void Error(const qxguibackend::ErrorCode& error)
    {
        std::lock_guard<std::mutex> guard(mutex);
        errors.push_back(error);
    }
    int Count() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return results + static_cast<int>(errors.size());
    }
};

// The partner list's bundle with the recording sender: hand-run dispatchers
// (or those given), a session of account 4711 / session 99 with a key ring.
struct CommandBundle
{
    boost::shared_ptr<qxclientbase::IDispatcher> gui;
    boost::shared_ptr<qxclientbase::IDispatcher> backend;
    boost::shared_ptr<qxtestdispatch::ManualDispatcher> manualGui;
    boost::shared_ptr<qxtestdispatch::ManualDispatcher> manualBackend;
    std::shared_ptr<qxpltest::FakeAccountSession> session = std::make_shared<qxpltest::FakeAccountSession>();
    std::shared_ptr<qxpltest::FakeSessionData> data;
    std::shared_ptr<RecordingCommandSender> sender = std::make_shared<RecordingCommandSender>();
    boost::shared_ptr<qxpartnerlist::Detail::Dependency::PListDependency> dependency;
    // What the completions made by Completion track: the caller.
    std::shared_ptr<int> caller = std::make_shared<int>(0);

    // withSession false: no session data at all; withEncryption false: a
    // session without key ring.
    explicit CommandBundle(bool withSession = true, bool withEncryption = true)
        : CommandBundle(Account(withEncryption), nullptr, nullptr, withSession)
    {
    }
    // The session data given (account 4711 / session 99 with a key ring when
    // it names no account) on the dispatchers given.
    explicit CommandBundle(std::shared_ptr<qxpltest::FakeSessionData> sessionData,
                           boost::shared_ptr<qxclientbase::IDispatcher> guiDispatcher = nullptr,
                           boost::shared_ptr<qxclientbase::IDispatcher> backendDispatcher = nullptr,
                           bool withSession = true)
        : data(sessionData ? std::move(sessionData) : Account(true))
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
        if (withSession)
            session->SetSessionData(data);
        dependency = boost::make_shared<qxpartnerlist::Detail::Dependency::PListDependency>(
            gui, backend, session, nullptr, nullptr, nullptr,
            qxpartnerlist::Detail::Dependency::PListDependencyFactories{}, nullptr, nullptr, nullptr, sender, true);
        dependency->RefreshSessionData();
    }
    // Unanswered commands hold the bundle through their continuations, and
    // jobs still queued on a hand-run side hold what posted them. The caller
    // goes first, so that no completion of this bundle reports any more.
    ~CommandBundle()
    {
        caller.reset();
        sender->Clear();
        RunAll();
        sender->Clear();
    }

    // A completion that posts to the backend dispatcher, as the list's do.
    template <typename T>
    boost::shared_ptr<qxguibackend::AsyncOperationCB<T>> Completion(Outcomes& outcomes,
                                                                    std::vector<T>* values = nullptr)
    {
        auto completion = boost::make_shared<qxguibackend::AsyncOperationCB<T>>(backend, caller);
        completion->SetResultHandler(
            [&outcomes, values](const T& value)
            {
                outcomes.Result();
                if (values)
                    values->push_back(value);
            });
        completion->SetErrorHandler([&outcomes](const qxguibackend::ErrorCode& error) { outcomes.Error(error); });
        return completion;
    }

    // A completion that reports where the command does.
    static boost::shared_ptr<qxguibackend::ResultAndErrorCallback<qxguibackend::Success>> DirectCompletion(
        Outcomes& outcomes)
    {
        return boost::make_shared<qxguibackend::ResultAndErrorCallback<qxguibackend::Success>>(
            [&outcomes](qxguibackend::Success) { outcomes.Result(); },
            [&outcomes](const qxguibackend::ErrorCode& error) { outcomes.Error(error); });
    }

    // Runs both hand-run sides until neither has work left.
    void RunAll()
    {
        while ((manualBackend ? manualBackend->RunAll() : 0) + (manualGui ? manualGui->RunAll() : 0) > 0)
        {
        }
    }

private:
    static std::shared_ptr<qxpltest::FakeSessionData> Account(bool withEncryption)
    {
        auto data = std::make_shared<qxpltest::FakeSessionData>();
        data->accountId = 4711;
        data->sessionId = 99;
        if (withEncryption)
            data->encryption = qxpltest::MakeKeyRing();
        return data;
    }
};

using Completion = qxguibackend::AsyncOperationCB<qxguibackend::Success>;

// A completion on the dispatcher given and the object it tracks (kept by the
// test), with the outcomes it delivered.
struct RecordedCompletion
{
    std::shared_ptr<Outcomes> outcomes = std::make_shared<Outcomes>();
    boost::shared_ptr<int> trackee = boost::make_shared<int>(0);
    boost::shared_ptr<Completion> completion;

    explicit RecordedCompletion(const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher)
        : completion(boost::make_shared<Completion>(dispatcher, trackee))
    {
        auto out = outcomes;
        completion->SetResultHandler([out](const qxguibackend::Success&) { out->Result(); });
        completion->SetErrorHandler([out](const qxguibackend::ErrorCode& error) { out->Error(error); });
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

// A type-9 answer; withList false: without the list parameter at all.
inline qxhelper::BCommand ListAnswer(const qxhelper::ByteArrayTuple& list, bool withList)
{
    qxhelper::BCommand answer(9, 14, nullptr);
    if (withList)
        answer.AddParamByteArray(2, list);
    return answer;
}

// A type-9 answer holding the list; an empty list leaves the parameter out.
inline qxhelper::BCommand ListAnswer(const qxhelper::ByteArrayTuple& list)
{
    return ListAnswer(list, std::get<0>(list) > 0);
}

// The English texts, so that the messages can be compared.
inline void LoadEnglishTexts()
{
    ASSERT_TRUE(qxhelper::LoadStringTable(std::string(QX_BINARY_DIR) + "/resources/QXResource_en.so"));
}

inline std::wstring Text(std::int32_t id) { return qxhelper::GetLocalizedText(id); }

// Runs the peer script of this folder; its standard output, split in lines.
inline std::vector<std::string> RunPeer(const std::string& arguments)
{
    const std::string command = "/usr/bin/python3 '" + std::string(QX_SOURCE_DIR) +
                                "/tests/partnerlist/commands/manageddevice/managed_device_peer.py' " + arguments;
    const auto run = qxpeers::RunShell(command, std::string(), qxpeers::Stderr::Shown);
    EXPECT_EQ(run.status, 0) << command;
    return run.OutLines();
}

inline std::string Hex(const qxhelper::ByteArrayTuple& bytes) { return qxpeers::BytesToHex(bytes); }

inline qxhelper::ByteArrayTuple Unhex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    qxhelper::ByteArrayTuple out(bytes.size(), boost::shared_array<std::uint8_t>(new std::uint8_t[bytes.size() + 1]));
    std::copy(bytes.begin(), bytes.end(), std::get<1>(out).get());
    if (bytes.empty())
        out = qxhelper::ByteArrayTuple();
    return out;
}

inline std::uint32_t U32(const qxhelper::BCommand& command, std::uint8_t id)
{
    const auto value = command.GetParamValue<std::uint32_t>(id);
    EXPECT_EQ(value.first, 4u) << "parameter " << int(id);
    return value.second;
}

inline std::string Describe(const qxguibackend::ErrorCode& error)
{
    std::string message;
    for (const wchar_t c : error.Message)
        message += c < 0x80 ? static_cast<char>(c) : '?';
    return "(" + std::to_string(error.Id) + ", " + std::to_string(error.Category) + ", \"" + message + "\")";
}

// Exactly one outcome: the error given.
inline void ExpectOneError(const Outcomes& outcomes, std::int32_t id, std::int32_t category,
                           const std::wstring& message)
{
    ASSERT_EQ(outcomes.results, 0);
    ASSERT_EQ(outcomes.errors.size(), 1u);
    EXPECT_EQ(outcomes.errors[0].Id, id) << Describe(outcomes.errors[0]);
    EXPECT_EQ(outcomes.errors[0].Category, category) << Describe(outcomes.errors[0]);
    EXPECT_EQ(outcomes.errors[0].Message, message) << Describe(outcomes.errors[0]);
}

} // namespace qxmdtest
