/*
 * Lets a test play both the session and the receiving side for partner list code. The test fills a
 * FakeSessionData and hands it out through FakeAccountSession; commands then arrive in
 * FakePListCommandSender, which files session commands in `sent` and provider commands in
 * `provider`. The test answers by calling a callback stored in an entry, and raises command
 * timeouts separately through the `timeouts` signal. MakeKeyRing supplies a ring that fits the
 * session data's `encryption` field.
 */
#pragma once

// Stand-ins for what the partner list reaches of the account: session data
// of a chosen state, an account session handing it out, and a command sender
// that keeps every command with its continuations until the test answers.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "account/session/IAccountSession.h"
#include "account/session/IAccountSessionData.h"
#include "crypto/BuddyDataEncryption.h"
#include "crypto/IBuddyDataEncryption.h"
#include "partnerlist/core/IPListCommandSender.h"

namespace qxpltest
{

// The getters read the public fields at each call, so a change the test makes later shows through
// pointers already handed out. There is no lock: set the fields before other threads read them.
class FakeSessionData : public qxguibackend::Account::IAccountSessionData
{
public:
    std::int32_t state = 1;
    std::uint32_t accountId = 0;
    std::uint32_t sessionId = 0;
    qxhelper::ByteArrayTuple secret;
    std::shared_ptr<qxencrypt::IBuddyDataEncryption> encryption;
    std::shared_ptr<qxguibackend::Detail::ISender> sender;
    std::shared_ptr<qxguibackend::Account::ICompany> company;

    std::int32_t GetState() const override { return state; }
    std::uint32_t GetAccountId() const override { return accountId; }
    std::uint32_t GetSessionId() const override { return sessionId; }
    qxhelper::ByteArrayTuple GetSessionSecret() const override { return secret; }
    std::wstring GetLoginToken() const override { return {}; }
    std::shared_ptr<qxencrypt::IBuddyDataEncryption> GetBuddyDataEncryption() const override { return encryption; }
    std::shared_ptr<qxguibackend::Detail::ISender> GetSender() const override { return sender; }
    std::shared_ptr<qxguibackend::Account::ICompany> GetCompany() const override { return company; }
};

// Hands out whatever session data the test set (may be empty).
class FakeAccountSession : public qxguibackend::Account::IAccountSession
{
public:
    // Swaps the pointer only: whoever fetched the earlier data keeps it alive and unchanged. No
    // signal is raised, so code under test sees the new data when it next calls GetSessionData.
    void SetSessionData(std::shared_ptr<const qxguibackend::Account::IAccountSessionData> data)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_data = std::move(data);
    }
    boost::signals2::connection ConnectStateChanged(StateChangedHandler) override { return {}; }
    boost::signals2::connection ConnectConnected(ConnectedHandler) override { return {}; }
    boost::signals2::connection ConnectDisconnectAnnounced(DisconnectAnnouncedHandler) override { return {}; }
    std::shared_ptr<const qxguibackend::Account::IAccountSessionData> GetSessionData() const override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_data;
    }
    boost::shared_ptr<qxclientbase::IDispatcher> GetDispatcher() const override { return nullptr; }
    bool VerifyIncomingCommand(const qxhelper::BCommandPtr&) const override { return false; }
    qxencrypt::OnlineAuthToken CreateOnlineAuthToken(const std::string&, std::uint32_t,
                                                     const boost::optional<std::uint32_t>&) const override
    {
        return {};
    }

private:
    // Mutable because GetSessionData is const and must lock it to copy the pointer.
    mutable std::mutex m_mutex;
    std::shared_ptr<const qxguibackend::Account::IAccountSessionData> m_data;
};

// Keeps each session command with its three continuations; the test answers
// through them. Refuses everything while `accept` is false, as the real sender
// does without a session.
class FakePListCommandSender : public qxpartnerlist::Detail::IPListCommandSender
{
public:
    struct Sent
    {
        // Held by value, since the sender receives a reference and the caller's command may be
        // gone by the time the test answers.
        qxhelper::BCommand command;
        qxpartnerlist::Detail::SessionAnswerCallback onAnswer;
        qxpartnerlist::Detail::SessionErrorCallback onError;
        qxpartnerlist::Detail::SessionTimeoutCallback onTimeout;
    };
    struct Provider
    {
        std::uint32_t providerId;
        qxhelper::BCommand command;
        qxpartnerlist::Detail::ChannelCallback callback;
    };

    bool accept = true;
    std::vector<Sent> sent;
    std::vector<Provider> provider;
    std::shared_ptr<const qxguibackend::Account::IAccountSessionData> initData;
    int inits = 0;
    // The test calls this with the bytes to report; handlers registered through
    // RegisterCommandTimeoutSlot run inside that call.
    boost::signals2::signal<void(const std::vector<std::uint8_t>&)> timeouts;

    void Init(const std::shared_ptr<const qxguibackend::Account::IAccountSessionData>& data) override
    {
        initData = data;
        ++inits;
    }
    // Nothing is recorded and the answer callback is dropped, so `accept` decides the return value
    // and no answer follows.
    bool SendIpcCommand(qxhelper::BCommand&, std::uint32_t, const qxinterprocessbase::AnswerCallback&) override
    {
        return accept;
    }
    bool SendSessionBuddyCommand(qxhelper::BCommand& command, const qxpartnerlist::Detail::SessionAnswerCallback& onAnswer,
                                 const qxpartnerlist::Detail::SessionErrorCallback& onError,
                                 const qxpartnerlist::Detail::SessionTimeoutCallback& onTimeout) override
    {
        // A refused command leaves no entry and runs none of its callbacks; the false result is
        // the caller's only sign.
        if (!accept)
            return false;
        sent.push_back({command, onAnswer, onError, onTimeout});
        return true;
    }
    // Unlike the overload above, this one stores neither command nor callbacks: even when it
    // returns true, `sent` does not grow.
    bool SendSessionBuddyCommand(qxhelper::BCommand&, std::uint32_t, const qxpartnerlist::Detail::ClientAnswerCallback&,
                                 const qxpartnerlist::Detail::ClientErrorCallback&) override
    {
        return accept;
    }
    // Records whatever `accept` says, as there is no result to refuse with.
    void SendToProvider(std::uint32_t providerId, qxhelper::BCommand& command,
                        const qxpartnerlist::Detail::ChannelCallback& callback) override
    {
        provider.push_back({providerId, command, callback});
    }
    // The uuid is dropped, so the entry looks the same as one from the overload without it.
    void SendToProvider(std::uint32_t providerId, qxhelper::BCommand& command, boost::uuids::uuid,
                        const qxpartnerlist::Detail::ChannelCallback& callback) override
    {
        provider.push_back({providerId, command, callback});
    }
    void SendToDevice(std::uint32_t, std::uint32_t, boost::uuids::uuid, qxhelper::BCommand&,
                      const qxpartnerlist::Detail::ChannelCallback&) override
    {
    }
    void SendToProvider(const std::shared_ptr<qxpartnerlist::Detail::PListProviderRequest>& request) override
    {
        // Reads the request's fields at once, so the pointer must not be null; the request object
        // itself is not kept.
        provider.push_back({request->providerId, request->command, request->callback});
    }
    void SendToOnlineQuorix(const std::shared_ptr<qxpartnerlist::Detail::PListOnlineRequest>&) override {}
    boost::signals2::connection RegisterCommandTimeoutSlot(const qxpartnerlist::Detail::CommandTimeoutHandler& handler) override
    {
        return timeouts.connect(handler);
    }
};

// An account key ring with a fresh account key pair (made once per test
// program: RSA key generation is slow under the sanitizers).
inline std::shared_ptr<qxencrypt::BuddyDataEncryption> MakeKeyRing()
{
    static const std::wstring password = L"partner list";
    // A function-local static: the lambda runs on the first call only, also when several threads
    // call at once, and later calls reuse its result.
    static const qxhelper::ByteArrayTuple accountKey = []
    {
        qxhelper::ByteArrayTuple publicKey, forPassword, first, forMaster, second;
        qxencrypt::BuddyDataEncryption::CreateAccountKeys(password, 1, publicKey, forPassword, first, forMaster,
                                                          second);
        // Of the five outputs this one alone is kept, for ImportAccountKey below; the others are
        // discarded.
        return forPassword;
    }();
    // A new ring for each call, so tests do not share ring objects although they import the same
    // account key. It is built with the password the key was created with; keep the two the same.
    auto ring = std::make_shared<qxencrypt::BuddyDataEncryption>(password);
    ring->ImportAccountKey(accountKey);
    return ring;
}

} // namespace qxpltest
