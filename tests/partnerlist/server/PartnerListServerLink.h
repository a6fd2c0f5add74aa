#pragma once

// An account logged in at the stand-in device service, whose partner-list
// server keeps the list the test scripted, and the partner list's dependency
// bundle over that session: the real command sender on the tool's IPC object
// and strands for the backend and GUI sides. What the commands send is read,
// opened and recorded by the stand-in in python; the tests read its events.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "account/async/AsyncOperationCB.h"
#include "account/async/ErrorCode.h"
#include "account/async/ResultAndErrorCallback.h"
#include "account/login/IAccount.h"
#include "account/login/credentials/LoginKey.h"
#include "account/session/IAccountSession.h"
#include "account/session/IAccountSessionData.h"
#include "foundation/commands/BCommand.h"
#include "foundation/threads/IOServiceStrandDispatcher.h"
#include "partnerlist/commands/PListCommandSender.h"
#include "partnerlist/commands/SetNoteCommand.h"
#include "partnerlist/core/BuddyListParser.h"
#include "partnerlist/core/PListDependency.h"
#include "tests/support/AccountOverLink.h"
#include "tests/support/SecretLogScan.h"
#include "tests/support/ToolIpcSession.h"

namespace qxplserver
{

using qxpeers::DeviceServiceRecord;

// Every wait ends as soon as what it waits for has come: the bound only
// decides how long a failing test runs. An assignment's road of nine steps
// took over 20 s on a machine running four tests per core.
constexpr std::chrono::seconds kWait{60};

// The hex of what the tool's ByteArrayTuple holds.
inline std::string Hex(const qxhelper::ByteArrayTuple& bytes)
{
    return qxpeers::BytesToHex(bytes);
}

// What the caller of an operation heard; shared with the callbacks, so
// that none of them reaches a finished test.
template <typename T>
struct Outcome
{
    mutable std::mutex mutex;
    int results = 0;
    int errors = 0;
    std::optional<T> value;
    std::optional<qxguibackend::ErrorCode> error;

    int Count() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return results + errors;
    }
    int Results() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return results;
    }
    void Result(const T& got)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++results;
        value = got;
    }
    void Error(const qxguibackend::ErrorCode& got)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++errors;
        error = got;
    }
    bool Wait() const
    {
        return qxpeers::WaitForCondition([this] { return Count() != 0; }, kWait);
    }
};

// A completion object that reports to the outcome on the dispatcher.
template <typename T>
boost::shared_ptr<qxguibackend::AsyncOperationCB<T, qxguibackend::ErrorCode>> Completion(
    const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher, const std::shared_ptr<Outcome<T>>& outcome)
{
    auto completion =
        boost::make_shared<qxguibackend::AsyncOperationCB<T, qxguibackend::ErrorCode>>(dispatcher, outcome);
    completion->SetResultHandler([outcome](const T& value) { outcome->Result(value); });
    completion->SetErrorHandler([outcome](const qxguibackend::ErrorCode& error) { outcome->Error(error); });
    return completion;
}

// A result-and-error callback that reports to the outcome.
template <typename Pointer, typename T>
Pointer Callback(const std::shared_ptr<Outcome<T>>& outcome)
{
    using Target = typename Pointer::element_type;
    return Pointer(new Target([outcome](T value) { outcome->Result(value); },
                              [outcome](const qxguibackend::ErrorCode& error) { outcome->Error(error); }));
}

// The lines of a log text.
inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start))
    {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

inline std::string Raw(const std::string& hex)
{
    const auto bytes = qxpeers::HexToBytes(hex);
    return std::string(bytes.begin(), bytes.end());
}

// Logs the stand-in's account "ann" in with her first password and waits
// for the login's one outcome.
inline ::testing::AssertionResult LogInAnn(const std::shared_ptr<qxguibackend::Account::IAccount>& account)
{
    auto key = std::make_shared<qxguibackend::Detail::LoginKey>(true);
    key->SetLoginName(L"ann");
    key->SetPassword(L"first password");
    key->SetTwoFactorCallback([](qxguibackend::Detail::LoginKey::TwoFactorResponder responder) { responder(0, true); });
    const auto outcomes = std::make_shared<std::atomic<int>>(0);
    account->Login(key, std::make_shared<qxguibackend::Account::LoginResultCallback>(
                            [outcomes](std::shared_ptr<qxguibackend::Account::LoginResult>) { ++*outcomes; },
                            [outcomes](const qxguibackend::ErrorCode&) { *outcomes += 100; }));
    if (!qxpeers::WaitForCondition([&] { return outcomes->load() != 0; }, kWait) || outcomes->load() != 1)
        return ::testing::AssertionFailure() << "the login failed";
    return ::testing::AssertionSuccess();
}

struct PartnerListServerLink
{
    // scenarioMembers: more members of the stand-in's scenario; the
    // partner-list server is on from the start.
    explicit PartnerListServerLink(const std::string& scenarioMembers = "")
        : session(qxpeers::MakeToolSettings(),
                  R"("control_center":{},"partner_list":{})" + (scenarioMembers.empty() ? "" : "," + scenarioMembers))
    {
    }

    ~PartnerListServerLink()
    {
        // Nothing of the account or the bundle runs on after the test; the
        // callbacks of the commands hold their own outcome records.
        dependency.reset();
        sender.reset();
        linked.Shutdown();
    }

    // Connects, tells the stand-in the account "ann" and the partner-list
    // lines (they go to ann's list), logs in and makes the bundle.
    ::testing::AssertionResult LogIn(std::initializer_list<std::string> listLines = {})
    {
        if (!session.Connect())
            return ::testing::AssertionFailure() << "no link";
        const auto made = linked.Make(session);
        if (!made)
            return made;
        if (!session.Service().Script(listLines))
            return ::testing::AssertionFailure() << "the stand-in took no list";
        const auto loggedIn = LogInAnn(linked.account);
        if (!loggedIn)
            return loggedIn;
        const auto account = linked.account;
        if (!qxpeers::WaitForCondition(
                [&]
                {
                    return account->GetSession() && account->GetSession()->GetSessionData() &&
                           account->GetSession()->GetSessionData()->GetState() == 1;
                },
                kWait))
            return ::testing::AssertionFailure() << "the session did not connect";
        sender = boost::make_shared<qxpartnerlist::Detail::PListCommandSender>(backend, session.Ipc(),
                                                                               session.DeviceManagement());
        const auto held = sender;
        dependency = boost::make_shared<qxpartnerlist::Detail::Dependency::PListDependency>(
            gui, backend, account->GetSession(), nullptr, nullptr, nullptr,
            qxpartnerlist::Detail::Dependency::PListDependencyFactories{}, nullptr, nullptr, nullptr,
            std::shared_ptr<qxpartnerlist::Detail::IPListCommandSender>(held.get(), [held](auto*) {}), true,
            session.DeviceManagement());
        dependency->RefreshSessionData();
        return ::testing::AssertionSuccess();
    }

    std::shared_ptr<qxencrypt::IBuddyDataEncryption> Encryption() const
    {
        return dependency ? dependency->GetBuddyDataEncryption() : nullptr;
    }

    // The list that the final login answer carried, as the tool reads it.
    qxpartnerlistparser::ParseListResult LoginList()
    {
        for (const auto& r : session.Service().Records())
            if (r.kind == "sent" && r.cls == 3 && r.type == 20 && r.Param(201) == "04")
            {
                qxhelper::BCommand answer(20, 3, nullptr);
                for (int id : {15, 94})
                    if (r.Has(id))
                    {
                        const auto bytes = qxpeers::HexToBytes(r.Param(id));
                        answer.AddParam(static_cast<std::uint8_t>(id), bytes.data(), bytes.size());
                    }
                return qxpartnerlistparser::ParseBuddyListCommand(answer);
            }
        return {};
    }

    // The key of every listed group that has one, as the list's load does.
    ::testing::AssertionResult ImportListedGroupKeys()
    {
        const auto encryption = Encryption();
        if (!encryption)
            return ::testing::AssertionFailure() << "no key ring";
        for (const auto& group : LoginList().groups)
            if (std::get<0>(group.keyBlob) != 0)
                encryption->ImportGroupKey(group.groupId, group.keyBlob);
        return ::testing::AssertionSuccess();
    }

    // The first stand-in event of that name for which `also` holds.
    bool WaitEvent(const std::string& name, DeviceServiceRecord* found,
                   const std::function<bool(const DeviceServiceRecord&)>& also = {})
    {
        return session.Service().WaitFor([&](const DeviceServiceRecord& r)
                                         { return qxpeers::IsEvent(name)(r) && (!also || also(r)); },
                                         kWait, found);
    }

    // No line of the tool's log holds a secret that crossed the link in this
    // run: the session secret (93), key blobs (89, 90, 92, 203), encrypted
    // texts (35, 36) and the account record of a device-management send (5)
    // as the stand-in recorded them, the group keys it opened or made, and
    // the plain texts the test gave. A plain text too short for the scan
    // fails the check: it would be looked for nowhere.
    ::testing::AssertionResult LogHoldsNoSecret(std::initializer_list<std::wstring> plainTexts = {})
    {
        qxtestlog::SecretLogScan scan;
        for (const auto& r : session.Service().Records())
        {
            const std::string label = r.kind + " " + std::to_string(r.cls) + "/" + std::to_string(r.type);
            if ((r.kind == "frame" || r.kind == "sent") && r.cls == 3)
                for (const int id : {35, 36, 89, 90, 92, 93, 203})
                    scan.AddBytes(label + " param " + std::to_string(id), Raw(r.Param(id)));
            if (r.kind == "frame" && r.cls == 1 && r.type == 71)
                scan.AddBytes(label + " param 5", Raw(r.Param(5)));
            if (r.kind == "event")
                for (const char* member : {"key", "new_key"})
                    scan.AddBytes(r.name + " " + member, Raw(r.json[member].Str()));
        }
        for (const auto& group : LoginList().groups)
            scan.AddBytes("listed key blob", group.keyBlob);
        for (const auto& text : plainTexts)
            if (!scan.AddBytes("plain text", qxstd::ToUtf8(text)))
                return ::testing::AssertionFailure()
                       << "the plain text '" << qxstd::ToUtf8(text) << "' is shorter than the scan's "
                       << qxtestlog::SecretLogScan::kMinimum << " bytes";
        // The login alone brings the session secret and the account key blob.
        if (scan.Size() < 2)
            return ::testing::AssertionFailure() << "only " << scan.Size() << " secrets to look for";
        return scan.Check(Lines(session.Log()));
    }

    qxpeers::ToolIpcSession session;
    qxpeers::LinkedAccount linked;
    boost::shared_ptr<qxclientbase::IDispatcher> backend =
        boost::make_shared<qxclientbase::IOServiceStrandDispatcher>();
    boost::shared_ptr<qxclientbase::IDispatcher> gui = boost::make_shared<qxclientbase::IOServiceStrandDispatcher>();
    boost::shared_ptr<qxpartnerlist::Detail::PListCommandSender> sender;
    boost::shared_ptr<qxpartnerlist::Detail::Dependency::PListDependency> dependency;
};

// The stand-in opens a note that the tool encrypted for the group: true when
// it opened to the text under the key the server holds for that group.
inline ::testing::AssertionResult NoteOpensAtTheServer(PartnerListServerLink& link, std::uint32_t computer,
                                                       std::uint32_t group, const std::wstring& note)
{
    auto outcome = std::make_shared<Outcome<qxhelper::ByteArrayTuple>>();
    boost::make_shared<qxpartnerlist::Detail::SetNoteCommand>(
        link.dependency,
        qxpartnerlist::Detail::PListComputerData(qxpartnerlist::PListComputerID(computer),
                                                 qxpartnerlist::PListMarrockID(5), qxpartnerlist::PListGroupID(group),
                                                 L"pc", {}, {}, {}, {}, 0, 0, 0, false, {}),
        note, Completion(link.gui, outcome))
        ->Start();
    if (!outcome->Wait() || outcome->Results() != 1)
        return ::testing::AssertionFailure() << "the note change did not succeed";
    qxpeers::DeviceServiceRecord opened;
    if (!link.WaitEvent("pl_change_buddy", &opened,
                        [&](const qxpeers::DeviceServiceRecord& r) { return r.json["buddy"].Int() == computer; }))
        return ::testing::AssertionFailure() << "the stand-in saw no note";
    if (!opened.json["note_opened"].Bool() || opened.json["note"].Str() != qxstd::ToUtf8(note))
        return ::testing::AssertionFailure() << "the note did not open: " << opened.json["note"].Str();
    return ::testing::AssertionSuccess();
}

} // namespace qxplserver
