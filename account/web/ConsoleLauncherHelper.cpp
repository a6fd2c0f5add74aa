/*
 * Builds web console addresses and hands them to the opener callback. A page launch turns the page
 * into a key, the key into a configured URL, fills in parameters and, for a logged-in account,
 * requests a temporary token before the final address is put together. Launches that need the
 * console configuration wait for the adapter's ready callback and then start over. Every address
 * ends in OpenWebUrl, which lets only http and https through. Objects must be owned by a
 * shared_ptr, as Create arranges, because the deferred steps hold weak references to the helper
 * and do nothing once it is gone.
 */
#include "account/web/ConsoleLauncherHelper.h"

#include <array>
#include <cwctype>
#include <exception>
#include <utility>

#include <boost/format.hpp>
#include <boost/shared_ptr.hpp>

#include "account/login/IAccount.h"
#include "account/profile/IAccountProfile.h"
#include "account/web/ConsoleURLAdapter.h"
#include "foundation/logging/Log.h"
#include "foundation/resources/StringTable.h"
#include "foundation/system/UrlEscape.h"
#include "foundation/text/TextConversion.h"
#include "foundation/threads/AsioIOServiceRef.h"
#include "ipc/controlcenter/ConsoleUrlPrefix.h"
#include "settings/core/ISettings.h"

namespace qxguibackend
{
namespace
{
// Ids passed to m_texts. The first text is a boost format that takes the URL prefix as its one
// argument, the second a language code, the third a complete address.
constexpr std::int32_t TextConsoleBase = 269;
constexpr std::int32_t TextLanguage = 2052;
constexpr std::int32_t TextLocalizedUrl = 2819;

struct PageKey
{
    IConsoleLauncherHelper::TargetConsolePage page;
    const wchar_t* key;
};

// The array size must match the number of rows. A surplus slot would have a null key and page
// value 0, and GetConsolePageKey would build a string from that null pointer if asked for such a
// page.
const std::array<PageKey, 33> PageKeys = {{
    {IConsoleLauncherHelper::MainPage, L"Console_MainPage"},
    {IConsoleLauncherHelper::ServiceQueue, L"Console_ServiceQueue"},
    {IConsoleLauncherHelper::Harnlow, L"Console_Harnlow"},
    {IConsoleLauncherHelper::AntiMalwareDetails, L"Console_AntiMalwareDetails"},
    {IConsoleLauncherHelper::AntiMalwareThreatDetails, L"Console_AntiMalwareThreatDetails"},
    {IConsoleLauncherHelper::AntiMalwareConfig, L"Console_AntiMalwareConfig"},
    {IConsoleLauncherHelper::AntiMalwareChangePolicies, L"Console_AntiMalwareChangePolicies"},
    {IConsoleLauncherHelper::MonitoringDeviceDetails, L"Console_MonitoringDeviceDetails"},
    {IConsoleLauncherHelper::HarnlowBackupConfig, L"Console_HarnlowBackupConfig"},
    {IConsoleLauncherHelper::AddCustomHost, L"Console_AddCustomHost"},
    {IConsoleLauncherHelper::AlertReport, L"Console_AlertReport"},
    {IConsoleLauncherHelper::BackupPolicy, L"Console_BackupPolicy"},
    {IConsoleLauncherHelper::UserManagement, L"Console_UserManagement"},
    {IConsoleLauncherHelper::BackupRestore, L"Console_BackupRestore"},
    {IConsoleLauncherHelper::ConnectionReports, L"Console_ConnectionReports"},
    {IConsoleLauncherHelper::ManageProfile, L"Console_ManageProfile"},
    {IConsoleLauncherHelper::HarnlowMonitoringOnboarding, L"Console_HarnlowMonitoringOnboarding"},
    {IConsoleLauncherHelper::HarnlowAntiMalwareOnboarding, L"Console_HarnlowAntiMalwareOnboarding"},
    {IConsoleLauncherHelper::HarnlowBackupOnboarding, L"Console_HarnlowBackupOnboarding"},
    {IConsoleLauncherHelper::ManagePartnerAttributes, L"Console_ManagePartnerAttributes"},
    {IConsoleLauncherHelper::AntiMalwareDevices, L"Console_AntiMalwareDevices"},
    {IConsoleLauncherHelper::MonitoringDevices, L"Console_MonitoringDevices"},
    {IConsoleLauncherHelper::BackupDevices, L"Console_BackupDevices"},
    {IConsoleLauncherHelper::OverviewInstallAntiMalware, L"Console_OverviewInstallAntiMalware"},
    {IConsoleLauncherHelper::OverviewInstallMonitoring, L"Console_OverviewInstallMonitoring"},
    {IConsoleLauncherHelper::OverviewInstallBackup, L"Console_OverviewInstallBackup"},
    {IConsoleLauncherHelper::InstallAntiMalware, L"Console_InstallAntiMalware"},
    {IConsoleLauncherHelper::InstallMonitoring, L"Console_InstallMonitoring"},
    {IConsoleLauncherHelper::InstallBackup, L"Console_InstallBackup"},
    {IConsoleLauncherHelper::AntiMalwarePolicies, L"Console_AntiMalwarePolicies"},
    {IConsoleLauncherHelper::MonitoringPolicies, L"Console_MonitoringPolicies"},
    {IConsoleLauncherHelper::BackupPolicies, L"Console_BackupPolicies"},
    {IConsoleLauncherHelper::Scripts, L"Console_Scripts"},
}};

bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix)
{
    std::size_t i = 0;
    for (; prefix[i] != L'\0'; ++i)
    {
        if (i >= text.size() || std::towlower(static_cast<wint_t>(text[i])) != static_cast<wint_t>(prefix[i]))
            return false;
    }
    return true;
}

// %1%, %2%, ... of a page URL; done by hand, since page URLs carry percent
// escapes that a format text would take for directives.
std::wstring FillPlaceholders(std::wstring url, const std::vector<std::wstring>& parameters)
{
    // Parameter 0 fills %1%, parameter 1 fills %2%: "a/%1%/b" with "x" gives "a/x/b". The search
    // resumes behind the inserted text, so a parameter that contains its own placeholder does not
    // loop forever. Placeholders without a parameter stay in the URL.
    for (std::size_t i = 0; i < parameters.size(); ++i)
    {
        const std::wstring placeholder = L"%" + std::to_wstring(i + 1) + L"%";
        for (std::size_t at = url.find(placeholder); at != std::wstring::npos;
             at = url.find(placeholder, at + parameters[i].size()))
            url.replace(at, placeholder.size(), parameters[i]);
    }
    return url;
}
} // namespace

// A page without a row gives an empty string, which LaunchConsole reports as unknown; a new page
// needs a row in PageKeys to be launched.
std::wstring GetConsolePageKey(IConsoleLauncherHelper::TargetConsolePage page)
{
    for (const PageKey& entry : PageKeys)
    {
        if (entry.page == page)
            return entry.key;
    }
    return std::wstring();
}

bool IsWebUrl(const std::wstring& url)
{
    return (StartsWithNoCase(url, L"https://") && url.size() > 8) ||
           (StartsWithNoCase(url, L"http://") && url.size() > 7);
}

bool HasUrlScheme(const std::wstring& url)
{
    const std::size_t colon = url.find(L':');
    if (colon == std::wstring::npos || colon == 0)
        return false;
    const std::size_t delimiter = url.find_first_of(L"/?#");
    if (delimiter != std::wstring::npos && delimiter < colon)
        return false;
    if (!std::iswalpha(static_cast<wint_t>(url[0])))
        return false;
    for (std::size_t i = 1; i < colon; ++i)
    {
        const wchar_t c = url[i];
        if (!std::iswalnum(static_cast<wint_t>(c)) && c != L'+' && c != L'-' && c != L'.')
            return false;
    }
    return true;
}

std::shared_ptr<ConsoleLauncherHelper> ConsoleLauncherHelper::Create(
    Opener opener, std::shared_ptr<qxconfiguration::IConfigurationHub> hub,
    std::shared_ptr<qxhelper::ISettings> settings)
{
    // Only logged: the helper is still created. Launches that need the configuration stay waiting,
    // while those built from texts alone, such as LaunchAccountValidation, still work.
    if (!hub)
        qxhelper::LogMessage(L"ConsoleLauncherHelper::Create: no IPC object, the console configuration will not arrive",
                             qxhelper::LogLevelError);
    return Create(std::move(opener), std::move(hub), qxhelper::MakeGlobalIOServiceStdRef(), std::move(settings),
                  nullptr);
}

std::shared_ptr<ConsoleLauncherHelper> ConsoleLauncherHelper::Create(
    Opener opener, std::shared_ptr<qxconfiguration::IConfigurationHub> hub,
    std::shared_ptr<qxhelper::IIOService> ioService, std::shared_ptr<qxhelper::ISettings> settings, TextSource texts)
{
    auto adapter = std::make_shared<ConsoleURLAdapter>(std::move(hub), std::move(ioService));
    adapter->Init();
    // An empty TextSource, which the shorter Create passes, means the program's own string table.
    if (!texts)
        texts = [](std::int32_t id) { return qxhelper::GetLocalizedText(id); };
    return std::shared_ptr<ConsoleLauncherHelper>(
        new ConsoleLauncherHelper(std::move(opener), std::move(adapter), std::move(settings), std::move(texts)));
}

ConsoleLauncherHelper::ConsoleLauncherHelper(Opener opener, std::shared_ptr<ConsoleURLAdapter> adapter,
                                             std::shared_ptr<qxhelper::ISettings> settings, TextSource texts)
    : m_opener(std::move(opener)), m_adapter(std::move(adapter)), m_settings(std::move(settings)),
      m_texts(std::move(texts))
{
}

ConsoleLauncherHelper::~ConsoleLauncherHelper() = default;

std::shared_ptr<qxhelper::ISettings> ConsoleLauncherHelper::GetSettings() const { return m_settings; }

std::wstring ConsoleLauncherHelper::ToConsoleLanguage(const std::wstring& code)
{
    // Turns "zhCN" into "zh-CN" and "zhTW" into "zh-TW"; other codes pass unchanged.
    if (code == L"zhCN" || code == L"zhTW")
        return code.substr(0, 2) + L"-" + code.substr(2);
    return code;
}

// Works on a copy for the log, first replacing the token wherever it occurs, then the value of any
// query parameter called token. The token must be given in the form it has in the URL, that is,
// already escaped.
std::wstring ConsoleLauncherHelper::RedactToken(const std::wstring& url, const std::wstring& token)
{
    const std::wstring Redacted = L"<redacted>";
    std::wstring out = url;
    // An empty search text is found at every position, so without this test the loop below would
    // insert forever.
    if (!token.empty())
    {
        // The search goes on behind the inserted mark. Otherwise a token such as "red" would be
        // found again inside "<redacted>" without end.
        for (std::size_t at = out.find(token); at != std::wstring::npos; at = out.find(token, at + Redacted.size()))
            out.replace(at, token.size(), Redacted);
    }
    // The query format is configured and may name the value differently, but
    // a parameter called token is never written out either.
    for (std::size_t at = out.find(L"token="); at != std::wstring::npos; at = out.find(L"token=", at + 1))
    {
        // Only a whole parameter name counts: "?token=" and "&token=" match, "mytoken=" does not.
        if (at > 0 && out[at - 1] != L'?' && out[at - 1] != L'&')
            continue;
        const std::size_t start = at + 6;
        // The value ends at the next parameter or the fragment, or else at the end of the text:
        // "?token=abc&x=1" becomes "?token=<redacted>&x=1".
        std::size_t end = out.find_first_of(L"&#", start);
        if (end == std::wstring::npos)
            end = out.size();
        if (out.compare(start, end - start, Redacted) != 0)
            out.replace(start, end - start, Redacted);
    }
    return out;
}

std::wstring ConsoleLauncherHelper::GetLanguage() { return ToConsoleLanguage(m_texts(TextLanguage)); }

std::wstring ConsoleLauncherHelper::GetConsoleBaseUrl()
{
    // Stays 0, the default prefix, when there are no settings or reading the value throws.
    std::int32_t index = 0;
    if (const auto settings = GetSettings())
    {
        try
        {
            index = settings->GetInt(L"ConsoleUrlPrefix");
        }
        catch (const std::exception& e)
        {
            qxhelper::LogException(L"ConsoleLauncherHelper::GetConsoleBaseUrl: ConsoleUrlPrefix", e);
        }
    }
    // Negative values are caught before the cast, which would turn -1 into a huge index. They end
    // up with prefix 0, like any index whose prefix comes back empty.
    std::wstring prefix =
        index < 0 ? std::wstring() : qxinterprocessbase::GetConsoleUrlPrefix(static_cast<unsigned>(index));
    if (prefix.empty())
        prefix = qxinterprocessbase::GetConsoleUrlPrefix(0);

    const std::wstring text = m_texts(TextConsoleBase);
    try
    {
        // boost::format throws when the text is malformed or does not take exactly one argument.
        // The second attempt uses prefix 0, and if that throws as well, the raw text is returned.
        return (boost::wformat(text) % prefix).str();
    }
    catch (const std::exception& e)
    {
        qxhelper::LogException(L"Error when formatting KVD URL.", e);
    }
    try
    {
        return (boost::wformat(text) % qxinterprocessbase::GetConsoleUrlPrefix(0)).str();
    }
    catch (const std::exception&)
    {
        // The text itself does not format: it is used as it stands, and the
        // web-address check before the opener still applies.
        return text;
    }
}

// Opens a page by its configured URL. When none is configured, suppressWhenMissing decides between
// doing nothing and opening the console without a page path.
void ConsoleLauncherHelper::LaunchConsole(const std::shared_ptr<Account::IAccount>& account, TargetConsolePage page,
                                          const std::vector<std::wstring>& parameters, bool suppressWhenMissing)
{
    if (!m_adapter->IsReady())
    {
        // The helper owns the adapter, so a strong reference in the adapter's callback would keep
        // both alive. The arguments are captured by value because the call is repeated from the
        // start after this one has returned.
        std::weak_ptr<ConsoleLauncherHelper> weak = weak_from_this();
        m_adapter->SetReadyCallback(
            [weak, account, page, parameters, suppressWhenMissing]
            {
                if (auto self = weak.lock())
                    self->LaunchConsole(account, page, parameters, suppressWhenMissing);
            });
        return;
    }

    const std::wstring key = GetConsolePageKey(page);
    if (key.empty())
    {
        qxhelper::LogFormat(boost::wformat(L"ConsoleLauncherHelper::LaunchConsole : unknown console page %1%") %
                                static_cast<std::int32_t>(page),
                            qxhelper::LogLevelError);
        return;
    }
    const std::wstring pageUrl = m_adapter->GetPageUrl(key);
    if (pageUrl.empty())
    {
        const std::wstring text =
            L"ConsoleLauncherHelper::LaunchConsole : Could not find matching URL for console page : " + key;
        if (suppressWhenMissing)
        {
            qxhelper::LogMessage(text + L". Launch suppressed.", qxhelper::LogLevelInfo);
            return;
        }
        qxhelper::LogMessage(text, qxhelper::LogLevelError);
        // The empty URL leaves just the console base address, with the login part added if the
        // account is logged in.
        LaunchConsole(account, std::wstring());
        return;
    }
    // The configuration must not make the browser start another program
    // (file:, custom handlers); paths relative to the console are fine.
    if (HasUrlScheme(pageUrl) && !IsWebUrl(pageUrl))
    {
        qxhelper::LogMessage(L"ConsoleLauncherHelper::LaunchConsole : the URL of console page " + key +
                                 L" is neither http nor https. Launch refused.",
                             qxhelper::LogLevelError);
        return;
    }
    LaunchConsole(account, FillPlaceholders(pageUrl, parameters));
}

// Takes the URL as the part that follows the console address. A logged-in account first has to
// supply a temporary token, so the browser opens only after its answer; otherwise the launch goes
// on at once without a login.
void ConsoleLauncherHelper::LaunchConsole(const std::shared_ptr<Account::IAccount>& account, const std::wstring& url)
{
    qxhelper::LogFormat(boost::wformat(L"ConsoleLauncherHelper::LaunchConsole: opening \"%1%\"") % url,
                        qxhelper::LogLevelVerbose);

    if (account && account->IsLoggedIn())
    {
        // Read now and captured by value, so the names are those at the time of the launch, not
        // those when the token arrives. Without a profile both stay empty.
        std::wstring displayName;
        std::wstring secondName;
        if (const auto profile = account->GetProfile())
        {
            displayName = profile->GetDisplayName();
            // The profile's second name is its parameter 23, the e-mail.
            secondName = profile->GetEmail();
        }
        std::weak_ptr<ConsoleLauncherHelper> weak = weak_from_this();
        auto callback = std::make_shared<Account::LoginTokenCallback>(
            [weak, displayName, secondName, url](const Account::LoginToken& token)
            {
                if (auto self = weak.lock())
                    self->LaunchConsoleWithLoginInformation(displayName, secondName, token.TokenText, token.TokenId,
                                                            url);
            },
            [weak, url](const ErrorCode&)
            {
                // A failed token request does not stop the launch: token id 0 opens the same page
                // without login data.
                if (auto self = weak.lock())
                    self->LaunchConsoleWithLoginInformation(std::wstring(), std::wstring(), std::wstring(), 0, url);
            });
        account->CreateTemporaryToken(callback);
        return;
    }
    LaunchConsoleWithLoginInformation(std::wstring(), std::wstring(), std::wstring(), 0, url);
}

void ConsoleLauncherHelper::LaunchConsoleWithLoginInformation(const std::wstring& displayName,
                                                              const std::wstring& secondName, const std::wstring& token,
                                                              std::int32_t tokenId, const std::wstring& url)
{
    // Checked here as well, because the LaunchConsole overload that takes a URL does not wait for
    // the configuration, and the logon path and query format below come from the adapter.
    if (!m_adapter->IsReady())
    {
        std::weak_ptr<ConsoleLauncherHelper> weak = weak_from_this();
        m_adapter->SetReadyCallback(
            [weak, displayName, secondName, token, tokenId, url]
            {
                if (auto self = weak.lock())
                    self->LaunchConsoleWithLoginInformation(displayName, secondName, token, tokenId, url);
            });
        return;
    }

    std::wstring target = GetConsoleBaseUrl();
    std::wstring escapedToken;
    // Id 0 stands for no login: the address is then just base plus URL, and the empty escapedToken
    // gives RedactToken nothing to search for.
    if (tokenId != 0)
    {
        const std::wstring language = qxhelper::UrlEscape(GetLanguage());
        escapedToken = qxhelper::UrlEscape(token);
        // The e-mail identifies the user if there is one, the display name otherwise.
        const std::wstring user = qxhelper::UrlEscape(secondName.empty() ? displayName : secondName);
        try
        {
            // The configured format gets five arguments in this order: logon address, user, token,
            // token id, language. User, token and language are escaped beforehand, since
            // boost::format inserts them as they are. If formatting throws, the assignment does
            // not happen, target is still the base address and the console opens without a login.
            target = (boost::wformat(m_adapter->GetLogOnQueryFormat()) % (target + m_adapter->GetLogOnPath()) % user %
                      escapedToken % tokenId % language)
                         .str();
        }
        catch (const std::exception& e)
        {
            qxhelper::LogException(L"Error when formatting KVD URL (parameters).", e);
        }
    }
    // Appended after formatting, so percent signs in the page URL are not read as format
    // directives.
    target += url;
    // The token is a password equivalent: the log shows the address without it.
    qxhelper::LogFormat(boost::wformat(L"ConsoleLauncherHelper::LaunchConsoleWithLoginInformation: opening \"%1%\"") %
                            RedactToken(target, escapedToken),
                        qxhelper::LogLevelVerbose);
    OpenWebUrl(target);
}

void ConsoleLauncherHelper::OpenWebUrl(const std::wstring& url)
{
    // Whatever the texts and the configuration say, the browser is asked for
    // web pages only.
    if (!IsWebUrl(url))
    {
        qxhelper::LogMessage(L"ConsoleLauncherHelper: a URL that is neither http nor https is not opened",
                             qxhelper::LogLevelError);
        return;
    }
    // With an empty opener the address is dropped without a log entry.
    if (m_opener)
        m_opener(url);
}

void ConsoleLauncherHelper::LaunchAccountValidation()
{
    // Uses only texts and settings, not the adapter, so it need not wait for the configuration.
    // Nothing is put between base and page name; the base text has to end with the separator.
    const std::wstring url = GetConsoleBaseUrl() + L"validation.aspx" + L"?lng=" + GetLanguage();
    OpenWebUrl(url);
}

void ConsoleLauncherHelper::LaunchRequestPassword()
{
    const std::wstring url = GetConsoleBaseUrl() + L"requestpassword.aspx" + L"?lng=" + GetLanguage();
    OpenWebUrl(url);
}

void ConsoleLauncherHelper::LaunchLocalizedUrl()
{
    // This text is a full address of its own: neither the console base nor a language parameter is
    // added, and OpenWebUrl refuses it if it is not a web address.
    const std::wstring url = m_texts(TextLocalizedUrl);
    OpenWebUrl(url);
}

} // namespace qxguibackend
