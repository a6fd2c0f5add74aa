#pragma once

// The partner list's dependency bundle as a test needs it: hand-run
// dispatchers for the GUI and backend sides, a connected session (account 4711,
// session 99) with a real key ring, and the recording command sender.

#include <memory>

#include <boost/make_shared.hpp>

#include "partnerlist/core/PListDependency.h"
#include "tests/support/ManualDispatcher.h"
#include "tests/support/PListFakes.h"

namespace qxpltest
{

struct PListTestBundle
{
    boost::shared_ptr<qxtestdispatch::ManualDispatcher> gui = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    boost::shared_ptr<qxtestdispatch::ManualDispatcher> backend =
        boost::make_shared<qxtestdispatch::ManualDispatcher>();
    std::shared_ptr<FakeAccountSession> session = std::make_shared<FakeAccountSession>();
    std::shared_ptr<FakeSessionData> data = std::make_shared<FakeSessionData>();
    std::shared_ptr<FakePListCommandSender> sender = std::make_shared<FakePListCommandSender>();
    boost::shared_ptr<qxpartnerlist::Detail::Dependency::PListDependency> dependency;

    // withEncryption false: a session without key ring (encryption fails).
    explicit PListTestBundle(bool withEncryption = true)
    {
        data->accountId = 4711;
        data->sessionId = 99;
        if (withEncryption)
            data->encryption = MakeKeyRing();
        session->SetSessionData(data);
        dependency = boost::make_shared<qxpartnerlist::Detail::Dependency::PListDependency>(
            gui, backend, session, nullptr, nullptr, nullptr,
            qxpartnerlist::Detail::Dependency::PListDependencyFactories{}, nullptr, nullptr, nullptr, sender, true);
        dependency->RefreshSessionData();
    }

    // Commands the test left unanswered hold the bundle through their
    // continuations, which the sender holds: the ring is cut here.
    ~PListTestBundle()
    {
        sender->sent.clear();
        sender->provider.clear();
    }

    // Runs both sides until neither has work left.
    void RunAll()
    {
        while (backend->RunAll() + gui->RunAll() > 0)
        {
        }
    }
};

} // namespace qxpltest
