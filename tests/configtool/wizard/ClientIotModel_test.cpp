// The monitoring switch and the removal of the managers against a fake link
// whose "service" reports settings back: early, late, never or the other
// value.
#include <gtest/gtest.h>

#include "configtool/wizard/ClientIotModel.h"
#include "tests/configtool/wizard/WizardTestSupport.h"
#include "tests/support/BestOf.h"
#include "tests/support/LogCapture.h"

using qxsandovar::ClientIotModel;
using namespace std::chrono_literals;
using wizardtest::Report;

namespace
{
class ClientIotModelTest : public testing::Test
{
protected:
    ClientIotModel::TimeOuts Short()
    {
        ClientIotModel::TimeOuts t;
        t.monitoring = 400ms;
        t.unmanage = 1s;
        t.cleanUp = 1s;
        return t;
    }
    std::unique_ptr<ClientIotModel> Model(ClientIotModel::TimeOuts timeOuts)
    {
        return std::make_unique<ClientIotModel>(
            nullptr, nullptr, m_settings, wizardtest::Switches(m_ipc), [this] { ++m_deletes; }, timeOuts);
    }
    // Milliseconds the operation took.
    template <typename F>
    static long long Timed(F&& f)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(testtime::TimeOf(std::forward<F>(f))).count();
    }

    wizardtest::ExitScope m_exit;
    std::shared_ptr<qxgui::UserSettingsGUI> m_settings = wizardtest::MakeSettings();
    std::shared_ptr<wizardtest::FakeIpc> m_ipc = std::make_shared<wizardtest::FakeIpc>();
    int m_deletes = 0;
};
} // namespace

TEST_F(ClientIotModelTest, MonitoringCommandIsTheServiceSettingWrite)
{
    m_ipc->onSend = [this](const qxhelper::BCommand&) { Report(*m_settings, L"IoTMonitorEnabled", true); };
    EXPECT_EQ(0, Model(Short())->SetMonitoring(true));
    const auto sent = m_ipc->Commands();
    ASSERT_EQ(1u, sent.size());
    const qxhelper::BCommand& command = sent[0].command;
    EXPECT_EQ(1, command.GetCommandClass());
    EXPECT_EQ(3, command.GetCommandType());
    EXPECT_EQ(4u, sent[0].destination);
    EXPECT_EQ(L"IoTMonitorEnabled", command.GetParamString(1).second);
    EXPECT_EQ("01", wizardtest::Hex(command, 2));
    EXPECT_EQ("0000000010000000", wizardtest::Hex(command, 5));
}

// The reaction of the service decides the result and how long it takes.
TEST_F(ClientIotModelTest, MonitoringResultFollowsTheServiceReport)
{
    struct Case
    {
        const char* name;
        bool before; // the value before the switch
        bool enable;
        int reportAfterMs; // -1: never; 0: inside the send, before the wait
        bool reported;     // the value the service reports
        int result;
        bool sends;
        long long maxMs; // the wait ends before the 2 s time-out where that is not the outcome
    };
    const Case cases[] = {
        {"already on", true, true, -1, true, 2, false, 1000},
        {"already off", false, false, -1, false, 2, false, 1000},
        {"reported before the wait starts", false, true, 0, true, 0, true, 1000},
        {"reported after 100 ms", false, true, 100, true, 0, true, 1900},
        {"disabled after 100 ms", true, false, 100, false, 0, true, 1900},
        {"never reported", false, true, -1, true, 1, true, 10000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto attempt = [&]
        {
            m_settings = wizardtest::MakeSettings();
            m_ipc = std::make_shared<wizardtest::FakeIpc>();
            Report(*m_settings, L"IoTMonitorEnabled", c.before);
            if (c.reportAfterMs == 0)
                m_ipc->onSend = [&](const qxhelper::BCommand&)
                { Report(*m_settings, L"IoTMonitorEnabled", c.reported); };
            else if (c.reportAfterMs > 0)
                m_ipc->onSend = [&](const qxhelper::BCommand&) {
                    m_ipc->ReportLater(m_settings, L"IoTMonitorEnabled", c.reported,
                                       std::chrono::milliseconds(c.reportAfterMs));
                };
            // A time-out long enough that only a wait that missed the report reaches it.
            auto timeOuts = Short();
            timeOuts.monitoring = 2s;
            int result = -1;
            const long long took = Timed([&] { result = Model(timeOuts)->SetMonitoring(c.enable); });
            m_ipc->Join();
            EXPECT_EQ(c.result, result);
            EXPECT_EQ(c.sends, !m_ipc->Commands().empty());
            if (c.reportAfterMs > 0)
            {
                EXPECT_GE(took, c.reportAfterMs - 5);
            }
            if (c.reportAfterMs < 0 && c.sends)
            {
                EXPECT_GE(took, 1990);
            }
            return took;
        };
        EXPECT_LE(testtime::BestOf(3, attempt, [&c](long long took) { return took <= c.maxMs; }), c.maxMs);
    }
}

TEST_F(ClientIotModelTest, OnlyTheFirstReportOfTheSettingItselfCounts)
{
    // The service answers with a change, but not to the wanted value: on,
    // then at once off again.
    m_ipc->onSend = [this](const qxhelper::BCommand&)
    {
        Report(*m_settings, L"IoTMonitorEnabled", true);
        Report(*m_settings, L"IoTMonitorEnabled", false);
    };
    // The first report was the wanted value; the later one does not undo it.
    EXPECT_EQ(0, Model(Short())->SetMonitoring(true));

    // A device service that reports a different setting leaves the wait running.
    m_settings = wizardtest::MakeSettings();
    m_ipc->onSend = [this](const qxhelper::BCommand&) { Report(*m_settings, L"IsManagedDevice", true); };
    EXPECT_EQ(1, Model(Short())->SetMonitoring(true));
}

TEST_F(ClientIotModelTest, AStopRequestEndsTheWaitAtOnce)
{
    auto timeOuts = Short();
    timeOuts.monitoring = 10s;
    m_ipc->onSend = [](const qxhelper::BCommand&) { qxhelper::RequestApplicationExit(0); };
    const auto attempt = [&]
    {
        int result = -1;
        const long long took = Timed([&] { result = Model(timeOuts)->SetMonitoring(true); });
        EXPECT_EQ(1, result);
        qxhelper::Detail::ResetExitRequest();
        return took;
    };
    EXPECT_LT(testtime::BestOf(3, attempt, [](long long took) { return took < 1000; }), 1000);
}

TEST_F(ClientIotModelTest, UnmanageWaitsForTheServiceAndItsCleanUp)
{
    qxtestlog::LogCapture log;
    struct Case
    {
        const char* name;
        bool monitoring;
        bool unmanaged;     // the service reports "IsManagedDevice" false
        bool deprovisioned; // reports "CloudDeprovisionCommandSend" true
        bool metaDataDeleted;
        int result;
        const char* logLine;
    };
    const Case cases[] = {
        {"monitoring off", false, true, false, false, 0, nullptr},
        {"no answer", false, false, false, false, 1, "deleting all mangers for this device timed out"},
        {"monitoring on, cleaned up", true, true, true, true, 0, nullptr},
        {"monitoring on, never deprovisioned", true, true, false, false, 1,
         "Setting [CloudDeprovisionCommandSend] didn't changed within time frame."},
        {"monitoring on, data not deleted", true, true, true, false, 1,
         "Setting [MonitoringMetaDataDeleted] didn't changed within time frame."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.Mark();
        m_settings = wizardtest::MakeSettings();
        Report(*m_settings, L"IsManagedDevice", true);
        Report(*m_settings, L"IoTMonitorEnabled", c.monitoring);
        m_deletes = 0;
        auto model = std::make_unique<ClientIotModel>(
            nullptr, nullptr, m_settings, wizardtest::Switches(m_ipc),
            [&]
            {
                ++m_deletes;
                if (c.unmanaged)
                    m_ipc->ReportLater(m_settings, L"IsManagedDevice", false, 50ms);
                if (c.deprovisioned)
                    m_ipc->ReportLater(m_settings, L"CloudDeprovisionCommandSend", true, 150ms);
                if (c.metaDataDeleted)
                    m_ipc->ReportLater(m_settings, L"MonitoringMetaDataDeleted", true, 250ms);
            },
            Short());
        EXPECT_EQ(c.result, model->Unmanage());
        m_ipc->Join();
        EXPECT_EQ(1, m_deletes);
        if (c.logLine)
        {
            EXPECT_TRUE(log.Contains(c.logLine)) << log.Since();
        }
    }
}

TEST(WaitForBoolSettingToChange, AValueAlreadyThereNeedsNoWait)
{
    auto settings = wizardtest::MakeSettings();
    Report(*settings, L"MonitoringMetaDataDeleted", true);
    const auto wait = [&settings]
    { EXPECT_FALSE(qxsandovar::WaitForBoolSettingToChange(settings, L"MonitoringMetaDataDeleted", true, 5s)); };
    EXPECT_LT(testtime::BestTimeOf(3, 1s, wait), 1s);
}
