#pragma once

// What the managed-device command tests share: a command sender that keeps
// every request to another client, to a device and to the provider with its
// continuation, a dependency bundle around it (account 4711, session 99, a real
// key ring), completions that record their outcomes, and the runner of the
// python peer in this folder.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/uuid/uuid.hpp>
#include <gtest/gtest.h>

#include "account/async/AsyncOperationCB.h"
#include "account/async/ErrorCode.h"
#include "account/async/ResultAndErrorCallback.h"
#include "account/async/Success.h"
#include "foundation/resources/StringTable.h"
#include "partnerlist/core/PListDependency.h"
#include "tests/support/ManualDispatcher.h"
#include "tests/support/PListFakes.h"

namespace qxmdtest
{

class RecordingCommandSender : public qxpltest::FakePListCommandSender
{
public:
    struct ToClient
    {
        qxhelper::BCommand command;
        std::uint32_t clientId;
        qxpartnerlist::Detail::ClientAnswerCallback onAnswer;
        qxpartnerlist::Detail::ClientErrorCallback onError;
    };
    struct ToDevice
    {
        std::uint32_t routing;
        std::uint32_t deviceId;
        boost::uuids::uuid managementId;
        qxhelper::BCommand command;
        qxpartnerlist::Detail::ChannelCallback callback;
    };
    struct ToProvider
    {
        std::uint32_t providerId;
        bool withManagementId;
        boost::uuids::uuid managementId;
        qxhelper::BCommand command;
        qxpartnerlist::Detail::ChannelCallback callback;
    };

    std::vector<ToClient> toClient;
    std::vector<ToDevice> toDevice;
    std::vector<ToProvider> toProvider;

    bool SendSessionBuddyCommand(qxhelper::BCommand& command, std::uint32_t clientId,
                                 const qxpartnerlist::Detail::ClientAnswerCallback& onAnswer,
                                 const qxpartnerlist::Detail::ClientErrorCallback& onError) override
    {
        if (!accept)
            return false;
        toClient.push_back({command, clientId, onAnswer, onError});
        return true;
    }
    void SendToDevice(std::uint32_t routing, std::uint32_t deviceId, boost::uuids::uuid uuid,
                      qxhelper::BCommand& command, const qxpartnerlist::Detail::ChannelCallback& callback) override
    {
        toDevice.push_back({routing, deviceId, uuid, command, callback});
    }
    void SendToProvider(std::uint32_t providerId, qxhelper::BCommand& command,
                        const qxpartnerlist::Detail::ChannelCallback& callback) override
    {
        toProvider.push_back({providerId, false, boost::uuids::uuid{}, command, callback});
    }
    void SendToProvider(std::uint32_t providerId, qxhelper::BCommand& command, boost::uuids::uuid uuid,
                        const qxpartnerlist::Detail::ChannelCallback& callback) override
    {
        toProvider.push_back({providerId, true, uuid, command, callback});
    }

    // Commands that wait for an answer hold the bundle through their
    // continuations: the ring is cut at the end of a test.
    void Clear()
    {
        toClient.clear();
        toDevice.clear();
        toProvider.clear();
    }
};

// One outcome per call, as the completions delivered them.
struct Outcomes
{
    int results = 0;
    std::vector<qxguibackend::ErrorCode> errors;

    int Count() const { return results + static_cast<int>(errors.size()); }
};

struct CommandBundle
{
    boost::shared_ptr<qxtestdispatch::ManualDispatcher> gui = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    boost::shared_ptr<qxtestdispatch::ManualDispatcher> backend =
        boost::make_shared<qxtestdispatch::ManualDispatcher>();
    std::shared_ptr<qxpltest::FakeAccountSession> session = std::make_shared<qxpltest::FakeAccountSession>();
    std::shared_ptr<qxpltest::FakeSessionData> data = std::make_shared<qxpltest::FakeSessionData>();
    std::shared_ptr<RecordingCommandSender> sender = std::make_shared<RecordingCommandSender>();
    boost::shared_ptr<qxpartnerlist::Detail::Dependency::PListDependency> dependency;
    // What the completions track: the caller.
    std::shared_ptr<int> caller = std::make_shared<int>(0);

    // withSession false: no session data at all; withEncryption false: a
    // session without key ring.
    explicit CommandBundle(bool withSession = true, bool withEncryption = true)
    {
        data->accountId = 4711;
        data->sessionId = 99;
        if (withEncryption)
            data->encryption = qxpltest::MakeKeyRing();
        if (withSession)
            session->SetSessionData(data);
        dependency = boost::make_shared<qxpartnerlist::Detail::Dependency::PListDependency>(
            gui, backend, session, nullptr, nullptr, nullptr,
            qxpartnerlist::Detail::Dependency::PListDependencyFactories{}, nullptr, nullptr, nullptr, sender, true);
        dependency->RefreshSessionData();
    }
    ~CommandBundle() { sender->Clear(); }

    // A completion that posts to the backend dispatcher, as the list's do.
    template <typename T>
    boost::shared_ptr<qxguibackend::AsyncOperationCB<T>> Completion(Outcomes& outcomes,
                                                                    std::vector<T>* values = nullptr)
    {
        auto completion = boost::make_shared<qxguibackend::AsyncOperationCB<T>>(backend, caller);
        completion->SetResultHandler(
            [&outcomes, values](const T& value)
            {
                ++outcomes.results;
                if (values)
                    values->push_back(value);
            });
        completion->SetErrorHandler([&outcomes](const qxguibackend::ErrorCode& error)
                                    { outcomes.errors.push_back(error); });
        return completion;
    }

    // A completion that reports where the command does.
    static boost::shared_ptr<qxguibackend::ResultAndErrorCallback<qxguibackend::Success>> DirectCompletion(
        Outcomes& outcomes)
    {
        return boost::make_shared<qxguibackend::ResultAndErrorCallback<qxguibackend::Success>>(
            [&outcomes](qxguibackend::Success) { ++outcomes.results; },
            [&outcomes](const qxguibackend::ErrorCode& error) { outcomes.errors.push_back(error); });
    }

    void RunAll()
    {
        while (backend->RunAll() + gui->RunAll() > 0)
        {
        }
    }
};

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
    std::vector<std::string> lines;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
    {
        ADD_FAILURE() << "cannot run " << command;
        return lines;
    }
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        text.append(buffer, n);
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << command;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start))
    {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

inline std::string Hex(const qxhelper::ByteArrayTuple& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::uint64_t i = 0; i < std::get<0>(bytes); ++i)
    {
        const std::uint8_t byte = std::get<1>(bytes)[i];
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
    return out;
}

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

} // namespace qxmdtest
