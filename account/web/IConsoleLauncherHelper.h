#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qxguibackend
{
namespace Account
{
class IAccount;
} // namespace Account

// Opens pages of the web console in the user's browser; with a logged-in
// account the browser starts logged in through a temporary login token. The
// configuration tool reaches the launcher only through this interface.
class IConsoleLauncherHelper
{
public:
    // The numbered console pages. The feature configuration names each by a
    // key (GetConsolePageKey); 11 and 16 are not in use.
    enum TargetConsolePage : std::int32_t
    {
        MainPage = 0,
        ServiceQueue = 1,
        Harnlow = 2,
        AntiMalwareDetails = 3,
        AntiMalwareThreatDetails = 4,
        AntiMalwareConfig = 5,
        AntiMalwareChangePolicies = 6,
        MonitoringDeviceDetails = 7,
        HarnlowBackupConfig = 8,
        AddCustomHost = 9,
        AlertReport = 10,
        BackupPolicy = 12,
        UserManagement = 13,
        BackupRestore = 14,
        ConnectionReports = 15,
        ManageProfile = 17,
        HarnlowMonitoringOnboarding = 18,
        HarnlowAntiMalwareOnboarding = 19,
        HarnlowBackupOnboarding = 20,
        ManagePartnerAttributes = 21,
        AntiMalwareDevices = 22,
        MonitoringDevices = 23,
        BackupDevices = 24,
        OverviewInstallAntiMalware = 25,
        OverviewInstallMonitoring = 26,
        OverviewInstallBackup = 27,
        InstallAntiMalware = 28,
        InstallMonitoring = 29,
        InstallBackup = 30,
        AntiMalwarePolicies = 31,
        MonitoringPolicies = 32,
        BackupPolicies = 33,
        Scripts = 34,
    };

    virtual ~IConsoleLauncherHelper() = default;

    // Opens a numbered page; its URL's placeholders %1%, %2%, ... take the
    // parameters in order. A page the configuration has no URL for is not
    // opened when suppressWhenMissing is set, else the console's start page
    // is. Before the console configuration has arrived the launch waits for
    // it (only the last waiting launch is kept). account may be empty.
    virtual void LaunchConsole(const std::shared_ptr<Account::IAccount>& account, TargetConsolePage page,
                               const std::vector<std::wstring>& parameters, bool suppressWhenMissing) = 0;
    // Opens the console base URL followed by url.
    virtual void LaunchConsole(const std::shared_ptr<Account::IAccount>& account, const std::wstring& url) = 0;
    virtual void LaunchAccountValidation() = 0;
    virtual void LaunchRequestPassword() = 0;
    virtual void LaunchLocalizedUrl() = 0;
    virtual std::wstring GetConsoleBaseUrl() = 0;
};

// The key the feature configuration names a page by, e.g. "Console_MainPage";
// empty for a value that names no page.
std::wstring GetConsolePageKey(IConsoleLauncherHelper::TargetConsolePage page);

} // namespace qxguibackend
