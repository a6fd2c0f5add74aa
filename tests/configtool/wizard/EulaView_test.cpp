// The licence step: the model against a fake service link, the question
// with standard input replaced by a pipe.
#include <gtest/gtest.h>

#include "configtool/wizard/ConfigurationWizardEulaModel.h"
#include "configtool/wizard/EulaView.h"
#include "configtool/wizard/IResourceModel.h"
#include "tests/configtool/PipedStdinTest.h"
#include "tests/configtool/wizard/WizardTestSupport.h"
#include "tests/support/BestOf.h"

using namespace qxviewlayer::ConfigurationWizard;
using qxapplication::ConfigurationWizardEulaModel;
using namespace std::chrono_literals;

namespace
{
// Only the licence reference has content; the login's texts are empty because this step asks for
// no name or password.
struct EulaResources : IResourceModel
{
    std::string GetUserNameQuestion() const override { return ""; }
    std::string GetPasswordQuestion() const override { return ""; }
    std::string GetLoginRejectedText() const override { return ""; }
    std::string GetLicenseReference() const override { return "REF"; }
};

// The members are built before SetUp runs, so settings and sender exist before standard input is
// replaced. The views read m_settings when they are created, so a test that swaps the settings or
// the sender must do so before it calls View.
class EulaTest : public qxconfigtooltest::PipedStdinTest
{
protected:
    void SetUp() override
    {
        // Marker texts show the id in place of the wording, as in T1566. The tests search the
        // output for ids, and the words they type for yes and no are markers too: t1582 and t1583.
        ASSERT_TRUE(wizardtest::LoadMarkerTexts());
        PipedStdinTest::SetUp();
    }
    void TearDown() override
    {
        // The sender is registered outside the fixture, so it is taken out here, before m_sender
        // is destroyed.
        qxshared::SetFlagNotificationSender(nullptr);
        PipedStdinTest::TearDown();
    }
    // The service confirms every acceptance at once unless told otherwise.
    std::shared_ptr<EulaView> View(bool confirm = true)
    {
        // Without confirm, onSend stays unset and the model runs into its 300 ms limit. The lambda
        // looks up m_settings when it is called, not when it is made.
        if (confirm)
            m_sender->onSend = [this](const qxhelper::BCommand&)
            { wizardtest::ReportFromService(*m_settings, L"EulaAccepted", true); };
        return EulaView::Create(ConfigurationWizardEulaModel::Create(m_settings, 300ms),
                                std::make_shared<EulaResources>());
    }

    wizardtest::ExitScope m_exit;
    std::shared_ptr<qxgui::UserSettingsGUI> m_settings = wizardtest::MakeSettings();
    std::shared_ptr<wizardtest::FakeSettingsSender> m_sender = wizardtest::FakeSettingsSender::Install();
};
} // namespace

// The steps build on each other: silence, a refusal and a late confirmation each send one command
// through the same sender, and the last leaves the settings accepted for the check that follows.
TEST_F(EulaTest, AcceptanceCountsOnlyOnceTheServiceReportsIt)
{
    auto model = ConfigurationWizardEulaModel::Create(m_settings, 300ms);
    EXPECT_EQ(IEulaModel::StateNotAccepted, model->GetEulaState());

    // Nobody answers: not accepted, and the local value is back as it was.
    EXPECT_EQ(IEulaModel::NotConfirmed, model->AcceptEula());
    EXPECT_EQ(IEulaModel::StateNotAccepted, model->GetEulaState());
    // One command in all: putting the local value back after the time-out sends nothing more.
    ASSERT_EQ(1u, m_sender->Commands().size());
    // The device service keeps the setting: the write is addressed to it (the
    // router, type 1), never to the process of type 4, and names the value it
    // replaces.
    const auto sent = m_sender->Commands()[0];
    EXPECT_EQ(1u, sent.destination);
    EXPECT_EQ(1, sent.command->GetCommandClass());
    EXPECT_EQ(3, sent.command->GetCommandType());
    EXPECT_EQ(L"EulaAccepted", sent.command->GetParamString(1).second);
    // Parameter 2 holds the new value, true as 01, and parameter 4 the old one, false as 00.
    EXPECT_EQ("01", wizardtest::Hex(*sent.command, 2));
    EXPECT_EQ("00", wizardtest::Hex(*sent.command, 4));
    EXPECT_TRUE(sent.command->HasParam(5) && sent.command->HasParam(6));

    // The service refuses: its own value stays in force, and the refusal is
    // an answer, not a wait for the time-out.
    m_sender->onSend = [this](const qxhelper::BCommand&)
    { wizardtest::ReportFromService(*m_settings, L"EulaAccepted", false); };
    // Refusal and time-out both return NotConfirmed, so only the duration tells them apart: a
    // model that missed the refusal would wait 60 s and overrun the 20 s allowed.
    const auto patient = ConfigurationWizardEulaModel::Create(m_settings, 60s);
    EXPECT_TRUE(testtime::EndsWithin([&] { EXPECT_EQ(IEulaModel::NotConfirmed, patient->AcceptEula()); }, 20s));
    EXPECT_EQ(IEulaModel::StateNotAccepted, model->GetEulaState());

    // A report of the value written, late but within the time-out, confirms.
    m_sender->onSend = [this](const qxhelper::BCommand&)
    { m_sender->ReportLater(m_settings, L"EulaAccepted", true, 100ms); };
    // The report comes after 100 ms, inside this model's 300 ms.
    EXPECT_EQ(IEulaModel::Accepted, model->AcceptEula());
    EXPECT_EQ(IEulaModel::StateAccepted, model->GetEulaState());

    EXPECT_EQ(IEulaModel::AlreadyAccepted, model->AcceptEula());
    EXPECT_EQ(3u, m_sender->Commands().size()) << "nothing sent when accepted already";

    EXPECT_EQ(nullptr, ConfigurationWizardEulaModel::Create(nullptr));
    EXPECT_EQ(nullptr, EulaView::Create(nullptr, std::make_shared<EulaResources>()));
}

// Every row needs fresh state, since an accepted licence or a pending exit request from the row
// before would keep the question from being asked.
TEST_F(EulaTest, TheQuestionIsAskedUntilTheYesOrTheNoWord)
{
    struct Case
    {
        const char* name;
        const char* typed;
        bool closeAfter;
        bool accepted;
        int asked;
        // -1 means that no exit was requested.
        int exitCode;
    };
    // In the second row "maybe" and the empty line each bring the question back and "t1582" ends
    // it, so it is asked 3 times. In the last, "perhaps" uses up the first question and the second
    // meets the end of input: asked 2, exit code 2.
    const Case cases[] = {
        {"yes in capitals", "T1582\n", false, true, 1, -1},
        {"other text and an empty line first", "maybe\n\nt1582\n", false, true, 3, -1},
        {"no word", "t1583\n", false, false, 1, 0},
        {"end of input", "perhaps\n", true, false, 2, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        qxhelper::Detail::ResetExitRequest();
        m_settings = wizardtest::MakeSettings();
        // Installed before View, which sets onSend on the current m_sender; a new sender also
        // starts its command count at zero.
        m_sender = wizardtest::FakeSettingsSender::Install();
        auto view = View();
        Type(c.typed);
        if (c.closeAfter)
            CloseInput();
        std::string output;
        {
            wizardtest::OutputCapture capture;
            view->Run();
            output = capture.Text();
        }
        EXPECT_EQ(c.accepted, view->IsAccepted());
        // Only a yes writes the setting; the no word and the end of input send nothing.
        EXPECT_EQ(c.accepted ? 1u : 0u, m_sender->Commands().size());
        EXPECT_EQ(c.exitCode, wizardtest::ExitScope::Code());
        std::size_t asked = 0;
        for (std::size_t at = output.find("T1566"); at != std::string::npos; at = output.find("T1566", at + 1))
            ++asked;
        EXPECT_EQ(std::size_t(c.asked), asked) << output;
        EXPECT_NE(std::string::npos, output.find("T3038"));
        if (c.exitCode == 2)
        {
            EXPECT_NE(std::string::npos, output.find("T1584")) << output;
        }
        if (c.closeAfter)
            SetUp();
    }
}

TEST_F(EulaTest, AnUnconfirmedAcceptanceOrAStopEndsTheStep)
{
    {
        SCOPED_TRACE("unconfirmed");
        // Exit code 1 sets a yes that the service never confirmed apart from the no word (0) and
        // the end of input (2).
        auto view = View(false);
        Type("t1582\n");
        wizardtest::OutputCapture capture;
        view->Run();
        EXPECT_EQ(1, wizardtest::ExitScope::Code());
        EXPECT_NE(std::string::npos, capture.Text().find("T4365"));
    }
    {
        SCOPED_TRACE("stop requested before the question");
        qxhelper::Detail::ResetExitRequest();
        // The first block's write is still recorded in the old sender and would spoil the check
        // for no commands.
        m_sender = wizardtest::FakeSettingsSender::Install();
        auto view = View();
        // The request must precede the call: nothing is typed here, so a question that was asked
        // would find no answer.
        qxhelper::RequestApplicationExit(0);
        wizardtest::OutputCapture capture;
        EXPECT_FALSE(view->AskForAcceptance());
        EXPECT_EQ(std::string::npos, capture.Text().find("T1566"));
        EXPECT_TRUE(m_sender->Commands().empty());
    }
    {
        SCOPED_TRACE("accepted already: nothing asked or written");
        qxhelper::Detail::ResetExitRequest();
        // The acceptance comes in as a report, not through the model, so the view has to find it
        // in the settings.
        wizardtest::Report(*m_settings, L"EulaAccepted", true);
        auto view = View();
        wizardtest::OutputCapture capture;
        view->Run();
        EXPECT_EQ("", capture.Text());
        EXPECT_EQ(-1, wizardtest::ExitScope::Code());
    }
}
