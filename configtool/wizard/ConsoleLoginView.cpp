#include "configtool/wizard/ConsoleLoginView.h"

#include <string.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include <boost/format.hpp>

#include "configtool/console/OutsideText.h"
#include "configtool/console/TextConsole.h"
#include "configtool/wizard/IResourceModel.h"
#include "configtool/wizard/ServiceSignInWait.h"
#include "configtool/wizard/WizardStop.h"
#include "foundation/resources/StringTable.h"
#include "foundation/system/ExitRequest.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{
namespace
{
constexpr std::int32_t kTextLoginHeading = 1623;
constexpr std::int32_t kTextLoggingIn = 1574;
constexpr std::int32_t kTextLoginFailed = 1575;
constexpr std::int32_t kTextUnknownReason = 1576;
constexpr std::int32_t kTextLoginTimedOut = 1577;
constexpr std::int32_t kTextEnterTfaCode = 1618;
constexpr std::int32_t kTextInvalidTfaCode = 1619;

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

// Overwrites the whole buffer of a string that held a secret, its unused
// capacity included, so that nothing of it is left when it is freed.
void WipeSecret(std::string& text)
{
    text.resize(text.capacity());
    explicit_bzero(&text[0], text.size());
    text.clear();
}

void WipeSecret(std::wstring& text)
{
    text.resize(text.capacity());
    explicit_bzero(&text[0], text.size() * sizeof(wchar_t));
    text.clear();
}

// UTF-8 to wide text into a buffer sized once, so that no copy of the
// password is left behind by a growing string. Bytes that are no valid
// character are dropped.
std::wstring SecretToWide(const std::string& utf8)
{
    std::wstring wide;
    wide.reserve(utf8.size() + 1);
    for (std::size_t at = 0; at < utf8.size();)
    {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        if (length == 0 || lead > 0xF4 || utf8.size() - at < length)
        {
            ++at;
            continue;
        }
        std::uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
        bool valid = true;
        for (std::size_t i = 1; i < length && valid; ++i)
        {
            const auto next = static_cast<unsigned char>(utf8[at + i]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
        if (!valid || overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        {
            ++at;
            continue;
        }
        wide.push_back(static_cast<wchar_t>(c));
        at += length;
    }
    return wide;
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
        std::string name = TextConsole::Prompt(m_resources->GetUserNameQuestion(), std::string(), status);
        if (status != TextConsole::ReadStatus::Line)
        {
            EndWithoutAnswer();
            return nullptr;
        }
        TextConsole::NewLines(1);
        if (qxhelper::IsApplicationExitRequested())
            return nullptr;

        std::string password = TextConsole::ReadPassword(m_resources->GetPasswordQuestion(), status);
        if (status != TextConsole::ReadStatus::Line)
        {
            WipeSecret(password);
            EndWithoutAnswer();
            return nullptr;
        }
        std::wstring widePassword = SecretToWide(password);
        WipeSecret(password);
        TextConsole::NewLines(1);
        if (qxhelper::IsApplicationExitRequested())
        {
            WipeSecret(widePassword);
            return nullptr;
        }

        TextConsole::WriteHighlighted(LoginText(kTextLoggingIn));
        IConsoleLoginModel::DoLoginResult result;
        try
        {
            result = m_model->DoLogin(SecretToWide(name), widePassword, &ConsoleLoginView::AskTfaCode);
        }
        catch (...)
        {
            WipeSecret(widePassword);
            throw;
        }
        WipeSecret(widePassword);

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
