#pragma once

// What the web console tests drive by hand: a configuration hub whose pushes
// the test makes, an io service that runs when told, page lists in the
// console's layout and an account that hands out a scripted token.

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/commands/BCommand.h"
#include "foundation/threads/IIOService.h"
#include "ipc/link/ConfigurationHub.h"
#include "tests/support/FakeProfile.h"
#include "tests/support/LoginMachineFakes.h"

namespace qxwebtest
{

using qxhelper::BCommand;
using qxhelper::ByteArrayTuple;
using qxtestprofile::FakeProfile;

inline ByteArrayTuple Bytes(const std::string& text)
{
    ByteArrayTuple out = qxhelper::CreateByteArrayTuple(text.size());
    if (!text.empty())
        std::memcpy(std::get<1>(out).get(), text.data(), text.size());
    return out;
}

inline std::string Text(const ByteArrayTuple& bytes)
{
    return std::get<0>(bytes) == 0
               ? std::string()
               : std::string(reinterpret_cast<const char*>(std::get<1>(bytes).get()), std::get<0>(bytes));
}

inline std::string Prefixed(const std::vector<std::string>& elements)
{
    std::string out;
    for (const std::string& element : elements)
    {
        const std::uint32_t length = static_cast<std::uint32_t>(element.size());
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<char>((length >> shift) & 0xFF));
        out += element;
    }
    return out;
}

inline std::string PageEntry(const std::string& key, const std::string& url, std::uint8_t cls = 52,
                             std::uint8_t type = 1)
{
    BCommand entry(type, cls, nullptr);
    entry.AddParamByteStringOrEmpty(0, key);
    entry.AddParamByteStringOrEmpty(1, url);
    return Text(entry.Serialize());
}

// A page list of key/URL pairs.
inline std::string PageList(const std::vector<std::pair<std::string, std::string>>& pages)
{
    std::vector<std::string> entries;
    for (const auto& page : pages)
        entries.push_back(PageEntry(page.first, page.second));
    return Prefixed(entries);
}

// A value record of a push: class 37, type 6, 1 = id, 2 = value.
inline ByteArrayTuple Record(std::uint32_t id, const std::string& value)
{
    BCommand record(6, 37, nullptr);
    record.AddParamValue(1, id);
    record.AddParamByteStringOrEmpty(2, value);
    return record.Serialize();
}

class FakeHub : public qxconfiguration::IConfigurationHub
{
public:
    void RegisterFeature(qxconfiguration::FeatureID feature,
                         const qxconfiguration::RegistrationCallback& registrationCallback,
                         const qxconfiguration::ValuesCallback& valuesCallback) override
    {
        features[feature] = valuesCallback;
        registrationCallback(
            std::make_shared<qxconfiguration::FeatureRegistration>(boost::signals2::connection(), [] {}));
    }
    void SetDecisionDataValue(const std::map<std::uint32_t, qxconfiguration::DecisionDataValue>&) override {}
    void ClearDecisionDataValue(const std::vector<std::uint32_t>&) override {}
    void HandleIPCResponse(const BCommand&) override {}
    void SendToConfigurationHandler(BCommand&, const qxinterprocessbase::AnswerCallback&) override {}

    // Pushes value id -> value bytes to the feature's component.
    void Push(qxconfiguration::FeatureID feature, const std::map<std::uint32_t, std::string>& values)
    {
        std::vector<ByteArrayTuple> records;
        for (const auto& value : values)
            records.push_back(Record(value.first, value.second));
        features.at(feature)(records);
    }

    std::map<qxconfiguration::FeatureID, qxconfiguration::ValuesCallback> features;
};

// Work posted here runs only when the test says so, on the test's thread.
class ManualIOService : public qxhelper::IIOService
{
public:
    void Post(std::function<void()>&& handler) override { queue.push_back(std::move(handler)); }
    void Post(const std::function<void()>& handler) override { queue.push_back(handler); }
    int RunAll()
    {
        int ran = 0;
        while (!queue.empty())
        {
            auto next = std::move(queue.front());
            queue.pop_front();
            next();
            ++ran;
        }
        return ran;
    }
    std::deque<std::function<void()>> queue;
};

// A logged-in account whose temporary token requests are answered at once
// with the scripted token, or with an error when it has id 0.
class TokenAccount : public qxlogintest::FakeAccount
{
public:
    TokenAccount(std::wstring displayName, std::wstring email, qxguibackend::Account::LoginToken token)
        : profile(std::make_shared<FakeProfile>(std::move(displayName), std::move(email))), token(std::move(token))
    {
        EmitLoginState(qxguibackend::Account::LoginState::LoggedIn);
    }
    std::shared_ptr<qxguibackend::Account::IAccountProfile> GetProfile() const override { return profile; }
    void CreateTemporaryToken(std::shared_ptr<qxguibackend::Account::LoginTokenCallback> callback) override
    {
        ++tokenRequests;
        if (!callback)
            return;
        if (token.TokenId != 0)
            callback->OnResult(token);
        else
            callback->OnError(qxguibackend::ErrorCode(2, 5));
    }

    std::shared_ptr<FakeProfile> profile;
    qxguibackend::Account::LoginToken token;
    int tokenRequests = 0;
};

} // namespace qxwebtest
