#include "configtool/wizard/ConsoleLoginView.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include <boost/format.hpp>

#include "account/login/exchange/AccountLogin.h"
#include "configtool/console/OutsideText.h"
#include "configtool/console/TextConsole.h"
#include "configtool/console/TypedText.h"
#include "configtool/wizard/IResourceModel.h"
#include "configtool/wizard/ServiceSignInWait.h"
#include "configtool/wizard/WizardStop.h"
#include "configtool/wizard/WizardTexts.h"
#include "foundation/resources/StringTable.h"
#include "foundation/system/CrashDump.h"
#include "foundation/system/ExitRequest.h"
#include "foundation/system/SecretMemory.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{
namespace
{
std::string LoginText(std::int32_t id) { return qxhelper::GetLocalizedTextUtf8(id); }

// Text with its first placeholder filled. The argument is only ever an
// argument: a server text never becomes a format.
std::string LoginTextWith(std::int32_t id, const std::string& argument)
{
    try
    {
        return (boost::format(LoginText(id)) % argument).str();
    }
    catch (const boost::io::format_error&)
    {
        return LoginText(id) + " " + argument;
    }
}

// The refusal of a typed name or password, by what is wrong with it; the
// limit fills the texts about length.
void ShowRefusal(TypedText::Fault fault, bool password, std::size_t limit)
{
    std::int32_t id = 0;
    switch (fault)
    {
    case TypedText::Fault::Empty:
        id = password ? kTextPasswordEmpty : kTextNameEmpty;
        break;
    case TypedText::Fault::NotUtf8:
        id = password ? kTextPasswordNotUtf8 : kTextNameNotUtf8;
        break;
    case TypedText::Fault::ControlCharacter:
        id = password ? kTextPasswordNul : kTextNameControl;
        break;
    case TypedText::Fault::TooLong:
        TextConsole::WriteLine(TextConsole::WordWrap(
            LoginTextWith(password ? kTextPasswordTooLong : kTextNameTooLong, std::to_string(limit)), 0));
        return;
    case TypedText::Fault::None:
        return;
    }
    TextConsole::WriteLine(TextConsole::WordWrap(LoginText(id), 0));
}

// Asks until the name can be sent as it was typed; false when the read
// ended without a line.
bool AskName(const std::string& question, std::string& name, TextConsole::ReadStatus& status)
{
    const std::size_t limit = qxguibackend::Detail::AccountLogin::MaxLoginNameLength;
    for (;;)
    {
        name = TextConsole::Prompt(question, std::string(), status);
        if (status != TextConsole::ReadStatus::Line)
            return false;
        const TypedText::Fault fault = TypedText::CheckName(name, limit);
        if (fault == TypedText::Fault::None)
            return true;
        ShowRefusal(fault, false, limit);
    }
}

// The same for the password. A terminal silently cuts a line at its limit,
// so a password that fills a whole line may not be the one typed: it is
// refused too. A refused password is wiped at once.
bool AskPassword(const std::string& question, qxhelper::SecretString& password, TextConsole::ReadStatus& status)
{
    // Copies of the password outlive this function in freed memory: from now
    // on a crash dump holds none of the process's writable memory.
    qxhelper::SetCrashDumpHoldsSecrets();
    for (;;)
    {
        password = TextConsole::ReadPassword(question, status);
        if (status != TextConsole::ReadStatus::Line)
            return false;
        const TypedText::Fault fault = TypedText::CheckSecret(password, TextConsole::kLineLimit);
        if (fault == TypedText::Fault::None)
            return true;
        qxhelper::WipeString(password);
        // The Enter key was not echoed.
        TextConsole::NewLines(1);
        ShowRefusal(fault, true, TextConsole::kLineLimit - 1);
    }
}

// A read that did not end with the Enter key: a stop or exit ends the step
// quietly (the code already requested stays), anything else (end of input,
// no terminal for the password) cancels the wizard.
void EndWithoutAnswer()
{
    if (!IsWizardStopRequested())
        ShowWizardAbortNotice();
}
} // namespace

std::shared_ptr<ConsoleLoginView> ConsoleLoginView::Create(std::unique_ptr<IConsoleLoginModel> model,
                                                           std::shared_ptr<IResourceModel> resources)
{
    return Create(std::move(model), std::move(resources), Timing());
}

std::shared_ptr<ConsoleLoginView> ConsoleLoginView::Create(std::unique_ptr<IConsoleLoginModel> model,
                                                           std::shared_ptr<IResourceModel> resources,
                                                           const Timing& timing)
{
    if (!model || !resources)
        return nullptr;
    return std::shared_ptr<ConsoleLoginView>(new ConsoleLoginView(std::move(model), std::move(resources), timing));
}

ConsoleLoginView::ConsoleLoginView(std::unique_ptr<IConsoleLoginModel> model, std::shared_ptr<IResourceModel> resources,
                                   const Timing& timing)
    : m_model(std::move(model)), m_resources(std::move(resources)), m_timing(timing)
{
}

void ConsoleLoginView::Logout() { m_model->Logout(); }

bool ConsoleLoginView::WaitForServiceLogin()
{
    if (WaitForServiceSignIn([this] { return m_model->IsServiceLoggedIn(); }, m_timing.serviceWait,
                             m_timing.spinnerTick))
        return true;
    // A shutdown's exit code stands.
    if (!qxhelper::IsApplicationExitRequested())
        qxhelper::RequestApplicationExit(1);
    return false;
}

std::shared_ptr<ILoginResultModel> ConsoleLoginView::Login()
{
    if (m_model->HasLoginResult())
        return m_model->GetLoginResultModel();
    for (;;)
    {
        if (m_model->HasLoginResult() || qxhelper::IsApplicationExitRequested())
            return m_model->GetLoginResultModel();
        TextConsole::NewLines(1);
        if (!WaitForServiceLogin() || qxhelper::IsApplicationExitRequested())
            return nullptr;
        // Without this device's id the account cannot sign in at all (it has
        // no device to sign in from), and the managed-device step would refuse
        // the device anyway: stop before asking for credentials.
        if (m_model->GetMarrockID() == 0)
        {
            EndWithoutAnswer();
            return nullptr;
        }

        TextConsole::WriteHighlighted(LoginText(kTextLoginHeading));
        TextConsole::ReadStatus status = TextConsole::ReadStatus::Line;
        std::string name;
        if (!AskName(m_resources->GetUserNameQuestion(), name, status))
        {
            EndWithoutAnswer();
            return nullptr;
        }
        TextConsole::NewLines(1);
        if (qxhelper::IsApplicationExitRequested())
            return nullptr;

        // Both forms of the password live in memory that no core file holds,
        // and are wiped as they go.
        qxhelper::SecretString password;
        if (!AskPassword(m_resources->GetPasswordQuestion(), password, status))
        {
            EndWithoutAnswer();
            return nullptr;
        }
        const qxhelper::SecretWString widePassword = TypedText::ToWideSecret(password);
        qxhelper::WipeString(password);
        TextConsole::NewLines(1);
        if (qxhelper::IsApplicationExitRequested())
            return nullptr;

        TextConsole::WriteHighlighted(LoginText(kTextLoggingIn));
        const IConsoleLoginModel::DoLoginResult result =
            m_model->DoLogin(TypedText::ToWide(name), widePassword, &ConsoleLoginView::AskTfaCode);

        switch (result.resultCode)
        {
        case IConsoleLoginModel::LoggedIn:
            return result.loginResultModel;
        case IConsoleLoginModel::WrongCredentials:
            TextConsole::NewLines(1);
            TextConsole::WriteLine(TextConsole::WordWrap(m_resources->GetLoginRejectedText(), 0));
            break;
        case IConsoleLoginModel::Failed:
            TextConsole::WriteHighlighted(LoginTextWith(kTextLoginFailed, result.errorText.empty()
                                                                              ? LoginText(kTextUnknownReason)
                                                                              : OutsideText::Clean(result.errorText)));
            break;
        case IConsoleLoginModel::TimedOut:
            TextConsole::WriteLine(TextConsole::WordWrap(LoginText(kTextLoginTimedOut), 0));
            qxhelper::RequestApplicationExit(1);
            return nullptr;
        case IConsoleLoginModel::TfaCancelled:
            EndWithoutAnswer();
            return nullptr;
        default:
            break;
        }
    }
}

std::int32_t ConsoleLoginView::ParseTfaCode(const std::string& answer)
{
    if (answer.empty())
        return 0;
    std::size_t at = 0;
    bool negative = false;
    if (answer[0] == '+' || answer[0] == '-')
    {
        negative = answer[0] == '-';
        at = 1;
    }
    if (at == answer.size())
        return 0;
    long long value = 0;
    for (; at < answer.size(); ++at)
    {
        const char c = answer[at];
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
        if (value > static_cast<long long>(INT32_MAX) + 1)
            return 0;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX || value < INT32_MIN)
        return 0;
    return static_cast<std::int32_t>(value);
}

void ConsoleLoginView::AskTfaCode(const IConsoleLoginModel::TfaResponder& respond)
{
    TextConsole::NewLines(1);
    TextConsole::ReadStatus status = TextConsole::ReadStatus::Line;
    std::string answer = TextConsole::Prompt(LoginText(kTextEnterTfaCode), std::string(), status);
    for (;;)
    {
        // At the end of input the prompt would ask for ever; the caller
        // cancels the login instead.
        if (status != TextConsole::ReadStatus::Line)
            return;
        const std::int32_t code = ParseTfaCode(answer);
        if (code != 0)
        {
            respond(code, false);
            return;
        }
        if (IsWizardStopRequested())
            return;
        answer = TextConsole::Prompt(LoginText(kTextInvalidTfaCode), std::string(), status);
    }
}

} // namespace ConfigurationWizard
} // namespace qxviewlayer
