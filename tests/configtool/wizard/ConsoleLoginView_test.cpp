// The console login's dialogue with a scripted model, standard input a
// pseudo-terminal (or a pipe) that the test types into and standard output
// captured: the questions and the texts after each outcome, the password
// never echoed nor shown, the two-factor prompt's checks, the end of input
// and a terminal that cannot hide the password as a cancel, a service that
// does not log in, a time-out and an exit at a prompt; names and passwords
// that could not be sent as typed refused with their reason and asked again.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <boost/format.hpp>
#include <gtest/gtest.h>

#include "configtool/console/TextConsole.h"
#include "configtool/wizard/ConsoleLoginView.h"
#include "configtool/wizard/ILoginResultModel.h"
#include "configtool/wizard/IResourceModel.h"
#include "foundation/resources/StringTable.h"
#include "foundation/system/CrashDump.h"
#include "foundation/system/ExitRequest.h"
#include "foundation/system/KernelCore.h"
#include "tests/support/KernelCore.h"
#include "tests/support/WaitUntil.h"

namespace
{
using qxviewlayer::TextConsole;
using qxviewlayer::ConfigurationWizard::ConsoleLoginView;
using qxviewlayer::ConfigurationWizard::ILoginResultModel;
using Model = qxviewlayer::ConfigurationWizard::IConsoleLoginModel;
using Result = Model::DoLoginResult;

const std::string kViewPassword = "Secr3t-Pw!x";

std::string Text(std::int32_t id) { return qxhelper::GetLocalizedTextUtf8(id); }

// Standard output is no terminal here, so texts are wrapped at every blank:
// texts are compared with their blanks and line ends as one blank.
std::string Flat(const std::string& text)
{
    std::string flat;
    for (const char c : text)
    {
        const bool blank = c == ' ' || c == '\n';
        if (blank && (flat.empty() || flat.back() == ' '))
            continue;
        flat.push_back(blank ? ' ' : c);
    }
    return flat;
}

std::size_t Count(const std::string& text, const std::string& rawPart)
{
    const std::string part = Flat(rawPart);
    std::size_t count = 0;
    for (std::size_t at = text.find(part); !part.empty() && at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class Resources : public qxviewlayer::ConfigurationWizard::IResourceModel
{
public:
    std::string GetUserNameQuestion() const override { return Text(3992); }
    std::string GetPasswordQuestion() const override { return Text(3993); }
    std::string GetLoginRejectedText() const override { return Text(3994); }
    std::string GetLicenseReference() const override { return Text(3995); }
};

class NoLoginResult : public ILoginResultModel
{
public:
    bool IsLoggedIn() override { return true; }
    boost::shared_ptr<qxpartnerlist::IPartnerList> GetPartnerList() override { return nullptr; }
    std::shared_ptr<qxguibackend::Account::IAccount> GetAccount() override { return nullptr; }
    std::wstring GetAccountName() override { return L"Ann"; }
    std::uint32_t GetBuddyIdFromCurrentComputer() override { return 0; }
    bool IsCurrentAccountOwner() override { return false; }
    std::uint32_t GetOwningManagerAccountID() override { return 0; }
    std::uint32_t GetAccountID() override { return 4711; }
    std::uint32_t GetMarrockID() override { return 77; }
    bool HasAccountProfile() override { return true; }
};

// Answers each login with the next scripted result; a result may first ask
// for the second factor, and ends as cancelled when no code comes back.
class ScriptedModel : public Model
{
public:
    struct Step
    {
        Result result;
        bool askTfa = false;
    };

    bool HasLoginResult() override { return kept != nullptr; }
    bool IsServiceLoggedIn() override { return serviceLoggedIn; }
    std::shared_ptr<ILoginResultModel> GetLoginResultModel() override { return kept; }
    std::uint32_t GetMarrockID() override { return marrockId; }
    void Logout() override { ++logouts; }
    Result DoLogin(const std::wstring& name, std::wstring_view password,
                   const TfaChallengeCallback& askTfaCode) override
    {
        calls.push_back({name, std::wstring(password)});
        passwordsOutOfCores.push_back(testcore::LeftOutOfCores(password.data()));
        Step step = steps.empty() ? Step{} : steps.front();
        if (!steps.empty())
            steps.pop_front();
        if (step.askTfa)
        {
            bool answered = false;
            askTfaCode(
                [&](std::int32_t code, bool abort)
                {
                    answered = true;
                    tfaCodes.push_back(abort ? 0 : code);
                });
            if (!answered)
                step.result = Result{TfaCancelled, "", nullptr};
        }
        if (step.result.loginResultModel)
            kept = step.result.loginResultModel;
        return step.result;
    }

    bool serviceLoggedIn = true;

    std::uint32_t marrockId = 77;
    std::deque<Step> steps;
    std::vector<std::pair<std::wstring, std::wstring>> calls;
    // Whether the password each login was given lay in memory no core holds.
    std::vector<bool> passwordsOutOfCores;
    std::vector<std::int32_t> tfaCodes;
    std::shared_ptr<ILoginResultModel> kept;
    int logouts = 0;
};

class ConsoleLoginViewTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(qxhelper::LoadStringTable(QX_ENGLISH_TEXTS)); }

    void SetUp() override
    {
        qxhelper::Detail::ResetExitRequest();
        m_savedStdin = ::dup(STDIN_FILENO);
        m_savedOut = std::cout.rdbuf(m_out.rdbuf());
        // The terminal's form, as the tool shows it to a user at the console.
        qxviewlayer::Detail::PinTerminalForm(qxviewlayer::Detail::TerminalForm::Terminal);
        auto model = std::make_unique<ScriptedModel>();
        m_model = model.get();
        ConsoleLoginView::Timing timing;
        timing.serviceWait = std::chrono::milliseconds(300);
        timing.spinnerTick = std::chrono::milliseconds(10);
        m_view = ConsoleLoginView::Create(std::move(model), std::make_shared<Resources>(), timing);
        ASSERT_TRUE(m_view);
    }
    void TearDown() override
    {
        qxviewlayer::Detail::PinTerminalForm(qxviewlayer::Detail::TerminalForm::Unpinned);
        std::cout.rdbuf(m_savedOut);
        if (m_typist.joinable())
            m_typist.join();
        m_stopEcho = true;
        if (m_echoReader.joinable())
            m_echoReader.join();
        ::dup2(m_savedStdin, STDIN_FILENO);
        ::close(m_savedStdin);
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
        m_stopEcho = false;
        m_echo.clear();
        m_out.str("");
        qxhelper::Detail::ResetExitRequest();
    }

    // Standard input becomes a terminal; what it echoes is collected.
    void UseTerminal()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(m_master, 0);
        ASSERT_EQ(::grantpt(m_master), 0);
        ASSERT_EQ(::unlockpt(m_master), 0);
        const int slave = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        ASSERT_EQ(::dup2(slave, STDIN_FILENO), STDIN_FILENO);
        ::close(slave);
        const int master = m_master;
        m_echoReader = std::thread(
            [this, master]
            {
                char buffer[256];
                for (;;)
                {
                    struct pollfd watched = {master, POLLIN, 0};
                    if (::poll(&watched, 1, 100) < 0 || (watched.revents & (POLLHUP | POLLERR | POLLNVAL)))
                        return;
                    if (watched.revents & POLLIN)
                    {
                        const ssize_t got = ::read(master, buffer, sizeof buffer);
                        if (got <= 0)
                            return;
                        std::lock_guard<std::mutex> guard(m_echoMutex);
                        m_echo.append(buffer, static_cast<std::size_t>(got));
                    }
                    if (m_stopEcho)
                        return;
                }
            });
    }
    // Standard input becomes a pipe holding the given bytes, then its end.
    void UsePipe(const std::string& bytes)
    {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
        ::close(ends[1]);
        ASSERT_EQ(::dup2(ends[0], STDIN_FILENO), STDIN_FILENO);
        ::close(ends[0]);
    }
    // Typed on the terminal; the line discipline keeps it until it is read.
    void Type(const std::string& bytes)
    {
        ASSERT_EQ(::write(m_master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    bool EchoIs(bool on) const
    {
        struct termios now = {};
        return ::tcgetattr(m_master, &now) == 0 && ((now.c_lflag & ECHO) != 0) == on;
    }
    // As a user types: the name at any time, the password only once the
    // question for it has turned the echo off (type-ahead would be echoed),
    // then what follows.
    void TypeLogins(int count, const std::string& after = "")
    {
        m_typist = std::thread(
            [this, count, after]
            {
                for (int i = 0; i < count; ++i)
                {
                    if (!testwait::WaitUntil([this] { return EchoIs(true); }))
                        return;
                    Type("ann\n");
                    if (!testwait::WaitUntil([this] { return EchoIs(false); }))
                        return;
                    Type(kViewPassword + "\n");
                }
                if (!after.empty() && testwait::WaitUntil([this] { return EchoIs(true); }))
                    Type(after);
            });
    }
    std::string Echo()
    {
        if (m_typist.joinable())
            m_typist.join();
        m_stopEcho = true;
        if (m_echoReader.joinable())
            m_echoReader.join();
        std::lock_guard<std::mutex> guard(m_echoMutex);
        return m_echo;
    }
    std::string Out() const { return Flat(m_out.str()); }
    bool ExitRequested(std::int32_t code) const
    {
        return qxhelper::IsApplicationExitRequested() && qxhelper::GetApplicationExitCode() == code;
    }

    std::ostringstream m_out;
    std::streambuf* m_savedOut = nullptr;
    int m_savedStdin = -1;
    int m_master = -1;
    std::thread m_echoReader;
    std::thread m_typist;
    std::mutex m_echoMutex;
    std::string m_echo;
    std::atomic<bool> m_stopEcho{false};
    ScriptedModel* m_model = nullptr;
    std::shared_ptr<ConsoleLoginView> m_view;
};

TEST(ConsoleLoginTfaCode, OnlyAWholeNonZeroNumberIn32BitsIsACode)
{
    const std::vector<std::pair<std::string, std::int32_t>> rows = {
        {"123456", 123456},
        {"987650", 987650},
        {"987609", 987609},
        {"-99", -99},
        {"+5", 5},
        {"-5", -5},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"0", 0},
        {"", 0},
        {"abc", 0},
        {" 12", 0},
        {"12 ", 0},
        {"1e3", 0},
        {"+", 0},
        {"-", 0},
        {"2147483648", 0},
        {"-2147483649", 0},
        {"99999999999", 0},
        {"00042", 42},
        {"12\r", 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ConsoleLoginView::ParseTfaCode(row.first), row.second) << '"' << row.first << '"';
}

TEST_F(ConsoleLoginViewTest, EachFailureAsksAgainUntilTheLoginSucceeds)
{
    UseTerminal();
    const auto loggedIn = std::make_shared<NoLoginResult>();
    m_model->steps = {
        {Result{Model::WrongCredentials, "", nullptr}},
        {Result{Model::Failed, "X\x1B[2J", nullptr}},
        {Result{Model::Failed, "", nullptr}},
        {Result{Model::LoggedIn, "", loggedIn}},
    };
    TypeLogins(4);

    EXPECT_EQ(m_view->Login(), loggedIn);
    // A crash from here on leaves no writable memory, so no password, in a
    // dump, and the kernel writes none; the typed password itself was never
    // in memory a core holds.
    EXPECT_TRUE(qxhelper::CrashDumpHoldsSecrets());
    EXPECT_FALSE(qxhelper::KernelCore::IsAllowed());
    EXPECT_EQ(m_model->passwordsOutOfCores, std::vector<bool>(4, true));
    ASSERT_EQ(m_model->calls.size(), 4u);
    for (const auto& call : m_model->calls)
    {
        EXPECT_EQ(call.first, L"ann");
        EXPECT_EQ(call.second, std::wstring(kViewPassword.begin(), kViewPassword.end()));
    }
    const std::string out = Out();
    EXPECT_EQ(Count(out, Text(1623)), 4u);
    EXPECT_EQ(Count(out, Text(3992)), 4u);
    EXPECT_EQ(Count(out, Text(3993)), 4u);
    EXPECT_EQ(Count(out, Text(1574)), 4u);
    EXPECT_EQ(Count(out, Text(3994)), 1u);
    // The server's text in its place, its escape gone; no text: the unknown
    // reason.
    EXPECT_EQ(Count(out, (boost::format(Text(1575)) % "X[2J").str()), 1u);
    EXPECT_EQ(Count(out, (boost::format(Text(1575)) % Text(1576)).str()), 1u);
    EXPECT_EQ(Count(out, "\x1B[2J"), 0u);
    EXPECT_FALSE(qxhelper::IsApplicationExitRequested());
    // Neither shown nor echoed by the terminal; the user name is echoed.
    EXPECT_EQ(Count(out, kViewPassword), 0u);
    const std::string echo = Echo();
    EXPECT_EQ(Count(echo, kViewPassword), 0u);
    EXPECT_EQ(Count(echo, "ann"), 4u);
    // Echo is back on after the password.
    struct termios now = {};
    ASSERT_EQ(::tcgetattr(STDIN_FILENO, &now), 0);
    EXPECT_NE(now.c_lflag & ECHO, 0u);

    // Logged in once: no second question.
    m_out.str("");
    EXPECT_EQ(m_view->Login(), loggedIn);
    EXPECT_EQ(m_model->calls.size(), 4u);
    EXPECT_EQ(Out(), "");
}

TEST_F(ConsoleLoginViewTest, TheSecondFactorIsAskedUntilItIsANumber)
{
    UseTerminal();
    const auto loggedIn = std::make_shared<NoLoginResult>();
    m_model->steps = {{Result{Model::LoggedIn, "", loggedIn}, true}};
    TypeLogins(1, "abc\n\n99999999999\n0\n123456\n");
    EXPECT_EQ(m_view->Login(), loggedIn);
    EXPECT_EQ(m_model->tfaCodes, std::vector<std::int32_t>({123456}));
    const std::string out = Out();
    EXPECT_EQ(Count(out, Text(1618)), 1u);
    EXPECT_EQ(Count(out, Text(1619)), 4u);
}

struct CancelRow
{
    const char* what;
    bool terminal;
    std::string input;
    bool tfa;
    std::size_t logins;
};

TEST_F(ConsoleLoginViewTest, EndOfInputOrNoWayToHideThePasswordCancels)
{
    // Ctrl-D at the start of a line is the terminal's end of input.
    const std::vector<CancelRow> rows = {
        {"end of input at the user name", true, "\x04", false, 0},
        {"end of input after part of a name", true, "an\x04\x04", false, 0},
        {"end of input at the password", true, "ann\n\x04", false, 0},
        {"end of input at the second factor", true, "ann\n" + kViewPassword + "\nabc\n\x04", true, 1},
        {"input from a pipe: no password can be asked", false, "ann\n" + kViewPassword + "\n", false, 0},
        {"input from a closed pipe", false, "", false, 0},
    };
    for (const CancelRow& row : rows)
    {
        SCOPED_TRACE(row.what);
        TearDown();
        SetUp();
        m_model->steps = {{Result{Model::LoggedIn, "", std::make_shared<NoLoginResult>()}, row.tfa}};
        if (row.terminal)
        {
            UseTerminal();
            Type(row.input);
        }
        else
        {
            UsePipe(row.input);
        }
        EXPECT_EQ(m_view->Login(), nullptr);
        EXPECT_TRUE(ExitRequested(2)) << qxhelper::GetApplicationExitCode();
        EXPECT_EQ(m_model->calls.size(), row.logins);
        EXPECT_TRUE(m_model->tfaCodes.empty());
        EXPECT_EQ(Count(Out(), kViewPassword), 0u);
    }
}

TEST_F(ConsoleLoginViewTest, ALoginWithoutAnswerEndsWithItsOwnTextAndExitCodeOne)
{
    UseTerminal();
    m_model->steps = {{Result{Model::TimedOut, "", nullptr}}};
    TypeLogins(1);
    EXPECT_EQ(m_view->Login(), nullptr);
    EXPECT_TRUE(ExitRequested(1));
    const std::string out = Out();
    EXPECT_EQ(Count(out, Text(1577)), 1u);
    EXPECT_EQ(Count(out, Text(2778)), 0u);
}

TEST_F(ConsoleLoginViewTest, AServiceThatDoesNotLogInEndsTheStepBeforeAnyQuestion)
{
    UseTerminal();
    m_model->serviceLoggedIn = false;
    EXPECT_EQ(m_view->Login(), nullptr);
    EXPECT_TRUE(ExitRequested(1));
    const std::string out = Out();
    EXPECT_EQ(Count(out, Text(2778)), 1u);
    EXPECT_EQ(Count(out, Text(1623)), 0u);
    EXPECT_TRUE(m_model->calls.empty());
    // The spinner stays on one line: redrawn with a carriage return.
    const std::string raw = m_out.str();
    const std::string beforeText = raw.substr(0, raw.find(Text(2778).substr(0, 3)));
    EXPECT_GE(Count(beforeText, "\r"), 2u);
    EXPECT_LE(std::count(beforeText.begin(), beforeText.end(), '\n'), 2);
}

TEST_F(ConsoleLoginViewTest, ADeviceWithoutItsIdEndsTheStepBeforeAnyQuestion)
{
    UseTerminal();
    m_model->marrockId = 0;
    EXPECT_EQ(m_view->Login(), nullptr);
    EXPECT_TRUE(ExitRequested(2)) << qxhelper::GetApplicationExitCode();
    EXPECT_EQ(Count(Out(), Text(1623)), 0u);
    EXPECT_TRUE(m_model->calls.empty());
}

TEST_F(ConsoleLoginViewTest, AnExitAtThePasswordPromptEndsTheStepQuietlyWithEchoBack)
{
    UseTerminal();
    Type("ann\n");
    const int master = m_master;
    std::thread interrupt(
        [master]
        {
            // The password is being asked once the terminal stops echoing; then
            // the user presses Ctrl-C, which the signal handler turns into this.
            const bool asked = testwait::WaitUntil(
                [master]
                {
                    struct termios now = {};
                    return ::tcgetattr(master, &now) == 0 && (now.c_lflag & ECHO) == 0;
                });
            EXPECT_TRUE(asked);
            qxhelper::RequestApplicationExit(0);
            TextConsole::CancelReadLine();
        });
    EXPECT_EQ(m_view->Login(), nullptr);
    interrupt.join();
    EXPECT_TRUE(ExitRequested(0));
    EXPECT_TRUE(m_model->calls.empty());
    EXPECT_EQ(Count(Out(), Text(1584).substr(0, 4)), 0u);
    struct termios now = {};
    ASSERT_EQ(::tcgetattr(STDIN_FILENO, &now), 0);
    EXPECT_NE(now.c_lflag & ECHO, 0u);
}

struct RefusedTypingRow
{
    const char* what;
    std::string typed;
    std::string refusal; // the text shown, "" for the answer that is taken
};

TEST_F(ConsoleLoginViewTest, WhatCannotBeSentAsTypedIsRefusedAndAskedAgain)
{
    UseTerminal();
    const auto loggedIn = std::make_shared<NoLoginResult>();
    m_model->steps = {{Result{Model::LoggedIn, "", loggedIn}}};
    const std::vector<RefusedTypingRow> names = {
        {"empty", "", Text(4391)},
        {"no UTF-8", "an\xFFn", Text(4392)},
        {"a control character", "an\x01n", Text(4393)},
        {"an escape sequence", "an\x1B[2Jn", Text(4393)},
        {"a C1 control", "an\xC2\x85n", Text(4393)},
        {"longer than the account takes", std::string(321, 'a'), (boost::format(Text(4394)) % 320).str()},
        {"taken", "\xC3\xA4nn", ""},
    };
    // The first is cut by the terminal at its line limit: it may not be what
    // was typed.
    const std::vector<RefusedTypingRow> passwords = {
        {"longer than a terminal line", std::string(5000, 'p'), (boost::format(Text(4398)) % 4094).str()},
        {"empty", "", Text(4395)},
        {"no UTF-8", "pw\xE4x", Text(4396)},
        {"a NUL", std::string("pw\0x", 4), Text(4397)},
        {"taken", "P\xC3\xA4ss\x01!", ""},
    };
    m_typist = std::thread(
        [&]
        {
            for (const RefusedTypingRow& row : names)
                Type(row.typed + "\n");
            // All passwords arrive while echo is off; each question takes one.
            if (!testwait::WaitUntil([this] { return EchoIs(false); }))
                return;
            for (const RefusedTypingRow& row : passwords)
                Type(row.typed + "\n");
        });

    EXPECT_EQ(m_view->Login(), loggedIn);
    ASSERT_EQ(m_model->calls.size(), 1u);
    EXPECT_EQ(m_model->calls[0].first, L"\u00E4nn");
    EXPECT_EQ(m_model->calls[0].second, L"P\u00E4ss\u0001!");
    const std::string out = Out();
    EXPECT_EQ(Count(out, Text(3992)), names.size());
    EXPECT_EQ(Count(out, Text(3993)), passwords.size());
    // Each refusal as often as rows give it.
    std::map<std::string, std::size_t> refusals;
    for (const auto* rows : {&names, &passwords})
    {
        for (const RefusedTypingRow& row : *rows)
            refusals[row.refusal] += row.refusal.empty() ? 0 : 1;
    }
    refusals.erase("");
    for (const auto& refusal : refusals)
        EXPECT_EQ(Count(out, refusal.first), refusal.second) << refusal.first;
    // Refused passwords are not shown either. (Their echo is the terminal's
    // matter: lines typed ahead behind the long one reach the line discipline
    // only as the questions take them, some while echo is briefly back on.)
    EXPECT_EQ(Count(out, "pw"), 0u);
}

TEST_F(ConsoleLoginViewTest, LogoutIsTheModels)
{
    m_view->Logout();
    EXPECT_EQ(m_model->logouts, 1);
}

} // namespace
