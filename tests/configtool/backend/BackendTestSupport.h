#pragma once

// The full account client over hand-run dispatchers, as the backend root
// holds it: a front end that can be blocked (over a hand-run GUI target), a
// hand-run backend, a scripted account with a connected session (account
// 4711, session 99, a real key ring), the real connector and the recording
// process settings.

#include <memory>

#include <boost/make_shared.hpp>

#include "configtool/backend/FullAccountClient.h"
#include "configtool/backend/PListClientConnector.h"
#include "foundation/commands/BCommand.h"
#include "foundation/threads/BlockableDispatcher.h"
#include "tests/support/LoginMachineFakes.h"
#include "tests/support/ManualDispatcher.h"
#include "tests/support/PListFakes.h"
#include "tests/support/RecordingUserSettings.h"

namespace qxbackendtest
{

// The scripted account with a session to hand out and a count of shutdowns.
class SessionAccount : public qxlogintest::FakeAccount
{
public:
    std::shared_ptr<qxguibackend::Account::IAccountSession> GetSession() const override { return session; }
    void Shutdown() override { ++shutdowns; }

    std::shared_ptr<qxguibackend::Account::IAccountSession> session;
    int shutdowns = 0;
};

// The session-start command as the account passes it: the final login answer.
inline qxhelper::BCommandConstPtr FinalLoginAnswer()
{
    qxhelper::BCommandPtr answer(new qxhelper::BCommand(20, 3, nullptr));
    answer->AddParamValue(201, std::uint32_t(4));
    return answer;
}

struct ClientRig
{
    ClientRig()
    {
        data->accountId = 4711;
        data->sessionId = 99;
        data->state = 1;
        data->encryption = qxpltest::MakeKeyRing();
        session->SetSessionData(data);
        account->session = session;
        client = std::make_shared<qxmodellocator::FullAccountClient>(nullptr, connector, account, nullptr, nullptr,
                                                                     nullptr, Links());
        client->SetDependencies(frontend, backend);
    }

    ~ClientRig()
    {
        // Jobs still queued hold the client and the list.
        RunAll();
    }

    // The account's side of a session start, as it calls the client.
    void Start()
    {
        client->OnSessionStarting();
        client->OnSessionStarted(session, FinalLoginAnswer());
        RunAll();
    }
    void End(bool suspended)
    {
        client->OnSessionEnded(suspended);
        RunAll();
    }
    // The lists' links: the recording settings, no link, channel or network.
    qxmodellocator::PartnerListLinks Links() const
    {
        qxmodellocator::PartnerListLinks links;
        links.settings = settings.settings;
        return links;
    }
    void RunAll()
    {
        while (gui->RunAll() + backend->RunAll() > 0)
        {
        }
    }

    qxpeers::ProcessSettingsScope settings;
    boost::shared_ptr<qxtestdispatch::ManualDispatcher> gui = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    boost::shared_ptr<qxclientbase::BlockableDispatcher> frontend =
        boost::make_shared<qxclientbase::BlockableDispatcher>(gui);
    boost::shared_ptr<qxtestdispatch::ManualDispatcher> backend =
        boost::make_shared<qxtestdispatch::ManualDispatcher>();
    std::shared_ptr<qxpltest::FakeSessionData> data = std::make_shared<qxpltest::FakeSessionData>();
    std::shared_ptr<qxpltest::FakeAccountSession> session = std::make_shared<qxpltest::FakeAccountSession>();
    std::shared_ptr<SessionAccount> account = std::make_shared<SessionAccount>();
    std::shared_ptr<qxmodellocator::PListClientConnector> connector =
        std::make_shared<qxmodellocator::PListClientConnector>(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                               boost::weak_ptr<qxclientbase::IDispatcher>(frontend));
    std::shared_ptr<qxmodellocator::FullAccountClient> client;
};

} // namespace qxbackendtest
