#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/core/noncopyable.hpp>

#include "account/web/IConsoleLauncherHelper.h"

namespace qxconfiguration
{
class IConfigurationHub;
} // namespace qxconfiguration

namespace qxhelper
{
class IIOService;
class ISettings;
} // namespace qxhelper

namespace qxguibackend
{

class ConsoleURLAdapter;

// Builds console URLs from the localized base address, the host-prefix
// setting and the console configuration, and hands them to the opener.
// Only http and https URLs reach the opener.
class ConsoleLauncherHelper : public IConsoleLauncherHelper,
                              public std::enable_shared_from_this<ConsoleLauncherHelper>,
                              private boost::noncopyable
{
public:
    using Opener = std::function<void(const std::wstring& url)>;
    // Localized text by id.
    using TextSource = std::function<std::wstring(std::int32_t id)>;

    // Over the configuration hub of the IPC object (without one, the console
    // configuration never arrives: a log line says so); the values handler
    // runs on the global io service and the texts are the loaded ones.
    static std::shared_ptr<ConsoleLauncherHelper> Create(Opener opener,
                                                         std::shared_ptr<qxconfiguration::IConfigurationHub> hub,
                                                         std::shared_ptr<qxhelper::ISettings> settings);
    // Empty settings: launches without the language and host-prefix
    // settings. Empty texts: the loaded ones.
    static std::shared_ptr<ConsoleLauncherHelper> Create(Opener opener,
                                                         std::shared_ptr<qxconfiguration::IConfigurationHub> hub,
                                                         std::shared_ptr<qxhelper::IIOService> ioService,
                                                         std::shared_ptr<qxhelper::ISettings> settings,
                                                         TextSource texts);

    ~ConsoleLauncherHelper() override;

    void LaunchConsole(const std::shared_ptr<Account::IAccount>& account, TargetConsolePage page,
                       const std::vector<std::wstring>& parameters, bool suppressWhenMissing) override;
    void LaunchConsole(const std::shared_ptr<Account::IAccount>& account, const std::wstring& url) override;
    void LaunchAccountValidation() override;
    void LaunchRequestPassword() override;
    void LaunchLocalizedUrl() override;
    std::wstring GetConsoleBaseUrl() override;

    const std::shared_ptr<ConsoleURLAdapter>& GetAdapter() const { return m_adapter; }

    // The language code the console expects for the one of the texts: the
    // Chinese codes get their hyphen (zhCN -> zh-CN).
    static std::wstring ToConsoleLanguage(const std::wstring& code);
    // The URL as it may be logged: the value of every token parameter and
    // every occurrence of token replaced.
    static std::wstring RedactToken(const std::wstring& url, const std::wstring& token);

private:
    ConsoleLauncherHelper(Opener opener, std::shared_ptr<ConsoleURLAdapter> adapter,
                          std::shared_ptr<qxhelper::ISettings> settings, TextSource texts);

    void LaunchConsoleWithLoginInformation(const std::wstring& displayName, const std::wstring& secondName,
                                           const std::wstring& token, std::int32_t tokenId, const std::wstring& url);
    std::wstring GetLanguage();
    std::shared_ptr<qxhelper::ISettings> GetSettings() const;
    void OpenWebUrl(const std::wstring& url);

    const Opener m_opener;
    const std::shared_ptr<ConsoleURLAdapter> m_adapter;
    const std::shared_ptr<qxhelper::ISettings> m_settings;
    const TextSource m_texts;
};

// True for an absolute http or https URL (the scheme in any case).
bool IsWebUrl(const std::wstring& url);
// True when the text starts with a URL scheme ("name:" before any "/", "?"
// or "#"), i.e. it is not a path relative to the console.
bool HasUrlScheme(const std::wstring& url);

} // namespace qxguibackend
