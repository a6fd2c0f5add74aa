#pragma once

// The partner list made the way the tool's account client makes it at a
// session start, over an account logged in at the stand-in device service:
// the received-command handler on the tool's IPC object, the bundle with the
// tool's settings, the real command sender and the computer command router,
// the list, its
// session initialised and the final login answer's list applied. The list
// lives on the link's backend and GUI strands; the test reads it on the GUI
// strand through RunOnGui.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>

#include <boost/make_shared.hpp>

#include "account/login/account/AccountFactory.h"
#include "account/login/account/IAccountSessionClient.h"
#include "partnerlist/commands/PartnerListCommandHandler.h"
#include "partnerlist/commands/manageddevice/PListComputerCommandRouter.h"
#include "partnerlist/list/PartnerList.h"
#include "tests/partnerlist/server/PartnerListServerLink.h"
#include "tests/support/PartnerListFixture.h"

namespace qxplserver
{

// What the tool's account client does with the partner list over a
// session's life: made at the first session start, initialised again at
// each later one, disposed when the session ends for good.
class PartnerListSessionClient : public qxguibackend::Detail::IAccountSessionClient,
                                 public std::enable_shared_from_this<PartnerListSessionClient>
{
public:
    using PartnerList = qxpartnerlist::Detail::PartnerList;
    // Runs on the backend strand right after the list is made, before its
    // session is initialised and the login answer's list applied: observers
    // connected here hear every change of the first load.
    using ListMade = std::function<void(const boost::shared_ptr<PartnerList>&)>;

    PartnerListSessionClient(std::shared_ptr<qxinterprocessbase::IInterProcessBase> ipc,
                             boost::shared_ptr<qxclientbase::IDispatcher> backend,
                             boost::shared_ptr<qxclientbase::IDispatcher> gui,
                             std::shared_ptr<qxguibackend::Account::ILoginStatistics> statistics,
                             std::shared_ptr<qxpartnerlist::Detail::IBuddiesKeysMoveHandler> keys,
                             ListMade listMade = {}, std::shared_ptr<qxhelper::ISettings> settings = {},
                             bool deviceChannel = false)
        : m_ipc(std::move(ipc)), m_backend(std::move(backend)), m_gui(std::move(gui)),
          m_statistics(std::move(statistics)), m_keys(std::move(keys)), m_listMade(std::move(listMade)),
          m_settings(std::move(settings)), m_deviceChannel(deviceChannel)
    {
    }

    void SetDependencies(const boost::shared_ptr<qxclientbase::IDispatcher>&,
                         const boost::shared_ptr<qxclientbase::IDispatcher>&) override
    {
    }
    void OnSessionStarting() override {}

    void OnSessionStarted(const std::shared_ptr<qxguibackend::Account::IAccountSession>& session,
                          const qxhelper::BCommandConstPtr& command) override
    {
        const auto self = shared_from_this();
        m_backend->Post([self, session, command] { self->StartSession(session, command); });
    }

    void OnAccountShutdown() override { PostDispose(); }
    void OnSessionEnded(bool suspended) override
    {
        if (!suspended)
            PostDispose();
    }

    boost::shared_ptr<PartnerList> List() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_list;
    }
    int SessionStarts() const { return m_starts; }
    boost::shared_ptr<qxpartnerlist::Detail::PListCommandSender> Sender() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sender;
    }

    // Lets go of everything the client made, on the backend strand.
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_list.reset();
        m_handler.reset();
        m_sender.reset();
    }

private:
    void StartSession(const std::shared_ptr<qxguibackend::Account::IAccountSession>& session,
                      const qxhelper::BCommandConstPtr& command)
    {
        auto list = List();
        if (!list || list->IsDisposed())
        {
            auto handler = qxpartnerlist::Detail::PartnerListCommandHandler::Create(m_ipc);
            // The channel the IPC object wires, as the tool's start-up hands it in.
            const auto channel = qxinterprocessbase::DeviceManagement::ControlCenterIPCImplementation::GetInstance();
            auto sender = boost::make_shared<qxpartnerlist::Detail::PListCommandSender>(m_backend, m_ipc, channel);
            qxpartnerlist::Detail::Dependency::PListDependencyFactories factories;
            const bool deviceChannel = m_deviceChannel;
            factories.createComputerCommandRouter =
                [deviceChannel](const boost::shared_ptr<qxpartnerlist::Detail::Dependency::PListDependency>& bundle)
            {
                return deviceChannel ? qxpartnerlist::Detail::PListComputerCommandRouter::Create(bundle)
                                     : qxpartnerlist::Detail::PListComputerCommandRouter::Create(bundle, nullptr);
            };
            const auto held = sender;
            auto dependency = boost::make_shared<qxpartnerlist::Detail::Dependency::PListDependency>(
                m_gui, m_backend, session, m_settings, nullptr, nullptr, factories, nullptr, nullptr, nullptr,
                std::shared_ptr<qxpartnerlist::Detail::IPListCommandSender>(held.get(), [held](auto*) {}), true,
                channel);
            list = PartnerList::Create(dependency, handler, m_statistics, m_keys, m_ipc);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_list = list;
                m_handler = handler;
                m_sender = sender;
            }
            if (m_listMade)
                m_listMade(list);
        }
        list->InitAccountSession();
        if (command)
            list->HandleSessionStartCommand(*command);
        ++m_starts;
    }

    void PostDispose()
    {
        const auto self = shared_from_this();
        m_backend->Post(
            [self]
            {
                if (const auto list = self->List())
                    list->Dispose();
            });
    }

    const std::shared_ptr<qxinterprocessbase::IInterProcessBase> m_ipc;
    const boost::shared_ptr<qxclientbase::IDispatcher> m_backend;
    const boost::shared_ptr<qxclientbase::IDispatcher> m_gui;
    const std::shared_ptr<qxguibackend::Account::ILoginStatistics> m_statistics;
    const std::shared_ptr<qxpartnerlist::Detail::IBuddiesKeysMoveHandler> m_keys;
    const ListMade m_listMade;
    const std::shared_ptr<qxhelper::ISettings> m_settings;
    const bool m_deviceChannel;
    mutable std::mutex m_mutex;
    boost::shared_ptr<PartnerList> m_list;
    std::shared_ptr<qxpartnerlist::Detail::PartnerListCommandHandler> m_handler;
    boost::shared_ptr<qxpartnerlist::Detail::PListCommandSender> m_sender;
    std::atomic<int> m_starts{0};
};

struct PartnerListOverLink
{
    // scenarioMembers: more members of the stand-in's scenario.
    explicit PartnerListOverLink(const std::string& scenarioMembers = "") : link(scenarioMembers) {}

    ~PartnerListOverLink()
    {
        link.linked.Shutdown();
        if (client)
        {
            // Whatever the strands still hold for the list runs before it goes.
            Drain();
            client->Release();
        }
    }

    // Connects, tells the stand-in the account "ann" and the partner-list
    // lines, attaches the session client and logs in; true once the list
    // has taken the final login answer.
    ::testing::AssertionResult LogIn(std::initializer_list<std::string> listLines = {})
    {
        if (!link.session.Connect())
            return ::testing::AssertionFailure() << "no link";
        const auto made = link.linked.Make(link.session);
        if (!made)
            return made;
        if (!link.session.Service().Script(listLines))
            return ::testing::AssertionFailure() << "the stand-in took no list";
        client = std::make_shared<PartnerListSessionClient>(link.session.Ipc(), link.backend, link.gui, statistics,
                                                            keys, listMade, link.session.Settings(), deviceChannel);
        qxguibackend::Account::AccountFactory::SetAccountSessionClient(link.linked.account, client);
        const auto loggedIn = qxplserver::LogInAnn(link.linked.account);
        if (!loggedIn)
            return loggedIn;
        if (!qxpeers::WaitForCondition([&] { return client->SessionStarts() > 0; }, kWait))
            return ::testing::AssertionFailure() << "the list was not made at the session start";
        return ::testing::AssertionSuccess();
    }

    boost::shared_ptr<qxpartnerlist::Detail::PartnerList> List() const { return client ? client->List() : nullptr; }

    // Runs the function on the strand and waits until it ran; false after
    // the time-out.
    static bool RunOn(const boost::shared_ptr<qxclientbase::IDispatcher>& strand, const std::function<void()>& step)
    {
        const auto done = std::make_shared<std::atomic<bool>>(false);
        strand->Post(
            [step, done]
            {
                step();
                *done = true;
            });
        return qxpeers::WaitForCondition([&] { return done->load(); }, kWait);
    }
    bool RunOnGui(const std::function<void()>& step) { return RunOn(link.gui, step); }
    bool RunOnBackend(const std::function<void()>& step) { return RunOn(link.backend, step); }

    // Both strands ran what they held when called (a backend step that
    // posts to the GUI side is waited for too).
    bool Drain()
    {
        return RunOnBackend([] {}) && RunOnGui([] {});
    }

    // The list completed its first load and the GUI side ran its signal.
    bool WaitListComplete()
    {
        return qxpeers::WaitForCondition(
                   [&]
                   {
                       const auto list = List();
                       return list && list->IsPartnerListComplete();
                   },
                   kWait) &&
               Drain();
    }

    PartnerListServerLink link;
    std::shared_ptr<qxpltest::FakeLoginStatistics> statistics = std::make_shared<qxpltest::FakeLoginStatistics>();
    // Set before LogIn to give the list another keys handler (or none).
    std::shared_ptr<qxpartnerlist::Detail::IBuddiesKeysMoveHandler> keys =
        std::make_shared<qxpltest::FakeBuddiesKeysMoveHandler>();
    // Set before LogIn to connect observers before the first load.
    PartnerListSessionClient::ListMade listMade;
    // Set before LogIn: the computer router registers with the device
    // service's channel, so that the service's manager packets reach the
    // computers.
    bool deviceChannel = false;
    std::shared_ptr<PartnerListSessionClient> client;
};

} // namespace qxplserver
