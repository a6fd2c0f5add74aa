// The removal of the managers against a "service" that reports settings
// back: late or never.
#include <gtest/gtest.h>

#include "configtool/wizard/ClientIotModel.h"
#include "tests/configtool/wizard/WizardTestSupport.h"
#include "tests/support/LogCapture.h"

using qxsandovar::ClientIotModel;
using qxviewlayer::ConfigurationWizard::ChangeOutcome;
using namespace std::chrono_literals;
using wizardtest::Report;

namespace
{
class ClientIotModelTest : public testing::Test
{
protected:
    // Both limits lie well above the latest scheduled report, at 250 ms, so only a report that
    // never comes runs into one. Raising them makes each failing row slower by as much.
    ClientIotModel::TimeOuts Short()
    {
        ClientIotModel::TimeOuts t;
        t.unmanage = 1s;
        t.cleanUp = 1s;
        return t;
    }

    wizardtest::ExitScope m_exit;
    std::shared_ptr<qxgui::UserSettingsGUI> m_settings = wizardtest::MakeSettings();
    std::shared_ptr<wizardtest::FakeIpc> m_ipc = std::make_shared<wizardtest::FakeIpc>();
    // Counts the calls of the delete callback; set back to 0 for each row.
    int m_deletes = 0;
};
} // namespace

TEST_F(ClientIotModelTest, UnmanageWaitsForTheServiceAndItsCleanUp)
{
    qxtestlog::LogCapture log;
    struct Case
    {
        const char* name;
        // The state of "IoTMonitorEnabled" before the removal. It decides whether the clean-up
        // counts: with monitoring off the first row is Done although neither clean-up setting is
        // reported.
        bool monitoring;
        bool unmanaged;     // the service reports "IsManagedDevice" false
        bool deprovisioned; // reports "CloudDeprovisionCommandSend" true
        bool metaDataDeleted;
        ChangeOutcome result;
        const char* logLine;
    };
    const Case cases[] = {
        {"monitoring off", false, true, false, false, ChangeOutcome::Done, nullptr},
        {"no answer", false, false, false, false, ChangeOutcome::Failed,
         "deleting all mangers for this device timed out"},
        {"monitoring on, cleaned up", true, true, true, true, ChangeOutcome::Done, nullptr},
        {"monitoring on, never deprovisioned", true, true, false, false, ChangeOutcome::Failed,
         "Setting [CloudDeprovisionCommandSend] didn't changed within time frame."},
        {"monitoring on, data not deleted", true, true, true, false, ChangeOutcome::Failed,
         "Setting [MonitoringMetaDataDeleted] didn't changed within time frame."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.Mark();
        // Fresh settings for each row: a "CloudDeprovisionCommandSend" left at true by an earlier
        // row would let the "never deprovisioned" row pass its wait.
        m_settings = wizardtest::MakeSettings();
        Report(*m_settings, L"IsManagedDevice", true);
        Report(*m_settings, L"IoTMonitorEnabled", c.monitoring);
        m_deletes = 0;
        auto model = std::make_unique<ClientIotModel>(
            nullptr, m_settings,
            [&]
            {
                // The deletion itself starts the service's answers, at 50, 150 and 250 ms, the
                // order in which the failing rows show them to be waited for. A report left out
                // makes the model time out at that point.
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
        // Ends this row's delayed reports before the next row replaces the settings they write to.
        m_ipc->Join();
        // The deletion is asked for once, also when a later wait fails: a time-out does not repeat
        // it.
        EXPECT_EQ(1, m_deletes);
        if (c.logLine)
        {
            EXPECT_TRUE(log.Contains(c.logLine)) << log.Since();
        }
    }
}

TEST(WaitForBoolSettingToChange, AValueAlreadyThereNeedsNoWait)
{
    // The value is reported before the wait begins and does not change during it. A wait that only
    // listened for changes, without looking at the present value first, would run for the whole
    // 300 ms.
    auto settings = wizardtest::MakeSettings();
    Report(*settings, L"MonitoringMetaDataDeleted", true);
    // A wait for a change that never comes ends only with the time-out, and
    // the answer tells which: no clock needs to.
    EXPECT_FALSE(qxsandovar::WaitForBoolSettingToChange(settings, L"MonitoringMetaDataDeleted", true, 300ms));
}
