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
#include <string>

#include <boost/make_shared.hpp>

#include "account/login/IAccount.h"
#include "account/login/LoginKey.h"
#include "account/session/IAccountSession.h"
#include "account/session/IAccountSessionData.h"
#include "foundation/commands/BCommand.h"
#include "foundation/threads/IOServiceStrandDispatcher.h"
#include "partnerlist/commands/PListCommandSender.h"
#include "partnerlist/core/BuddyListParser.h"
#include "partnerlist/core/PListDependency.h"
#include "tests/support/AccountOverLink.h"
#include "tests/support/ToolIpcSession.h"

namespace qxplserver
{

using qxpeers::DeviceServiceRecord;

constexpr std::chrono::seconds kWait{20};

// The hex of what the tool's ByteArrayTuple holds.
inline std::string Hex(const qxhelper::ByteArrayTuple& bytes)
{
    return qxpeers::BytesToHex(std::get<1>(bytes).get(), static_cast<std::size_t>(std::get<0>(bytes)));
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
        auto key = std::make_shared<qxguibackend::Detail::LoginKey>(true);
        key->SetLoginName(L"ann");
        key->SetPassword(L"first password");
        key->SetTwoFactorCallback([](qxguibackend::Detail::LoginKey::TwoFactorResponder responder)
                                  { responder(0, true); });
        const auto outcomes = std::make_shared<std::atomic<int>>(0);
        linked.account->Login(key, std::make_shared<qxguibackend::Account::LoginResultCallback>(
                                       [outcomes](std::shared_ptr<qxguibackend::Account::LoginResult>) { ++*outcomes; },
                                       [outcomes](const qxguibackend::ErrorCode&) { *outcomes += 100; }));
        if (!qxpeers::WaitForCondition([&] { return outcomes->load() != 0; }, kWait) || outcomes->load() != 1)
            return ::testing::AssertionFailure() << "the login failed";
        const auto account = linked.account;
        if (!qxpeers::WaitForCondition(
                [&]
                {
                    return account->GetSession() && account->GetSession()->GetSessionData() &&
                           account->GetSession()->GetSessionData()->GetState() == 1;
                },
                kWait))
            return ::testing::AssertionFailure() << "the session did not connect";
        sender = boost::make_shared<qxpartnerlist::Detail::PListCommandSender>(backend, session.Ipc());
        const auto held = sender;
        dependency = boost::make_shared<qxpartnerlist::Detail::Dependency::PListDependency>(
            gui, backend, account->GetSession(), nullptr, nullptr, nullptr,
            qxpartnerlist::Detail::Dependency::PListDependencyFactories{}, nullptr, nullptr, nullptr,
            std::shared_ptr<qxpartnerlist::Detail::IPListCommandSender>(held.get(), [held](auto*) {}), true);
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

    qxpeers::ToolIpcSession session;
    qxpeers::LinkedAccount linked;
    boost::shared_ptr<qxclientbase::IDispatcher> backend = boost::make_shared<qxclientbase::IOServiceStrandDispatcher>();
    boost::shared_ptr<qxclientbase::IDispatcher> gui = boost::make_shared<qxclientbase::IOServiceStrandDispatcher>();
    boost::shared_ptr<qxpartnerlist::Detail::PListCommandSender> sender;
    boost::shared_ptr<qxpartnerlist::Detail::Dependency::PListDependency> dependency;
};

} // namespace qxplserver
