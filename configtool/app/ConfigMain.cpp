#include "configtool/app/ConfigMain.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <utility>

#include <unistd.h>

#include <boost/make_shared.hpp>

#include "account/login/account/AccountFactory.h"
#include "account/login/credentials/LoginKeyStorageSettings.h"
#include "account/login/credentials/QxFullCredentialCache.h"
#include "configtool/app/ConfigOptionsSandovar.h"
#include "configtool/backend/CreateBackendRoot.h"
#include "configtool/console/TextConsole.h"
#include "configtool/handlers/AccountInfoCommandHandler.h"
#include "configtool/handlers/CQXMessageBoxHandlerGUI.h"
#include "configtool/handlers/LinkLossNotice.h"
#include "configtool/handlers/NameCache.h"
#include "configtool/wizard/ClientIotResourceModel.h"
#include "configtool/wizard/IStepRunner.h"
#include "configtool/wizard/StepRegistry.h"
#include "configtool/wizard/ViewFactoryCreator.h"
#include "configtool/wizard/WizardOptions.h"
#include "foundation/locks/CondVar.h"
#include "foundation/locks/MutexLock.h"
#include "foundation/logfile/Logger.h"
#include "foundation/logging/Log.h"
#include "foundation/resources/ResourceLoader.h"
#include "foundation/resources/StringTable.h"
#include "foundation/system/ExitRequest.h"
#include "foundation/system/IppDispatch.h"
#include "foundation/system/ProcessShutdown.h"
#include "foundation/system/ProgramPaths.h"
#include "foundation/system/RuntimeInfo.h"
#include "foundation/system/SignalHandlers.h"
#include "foundation/text/TextConversion.h"
#include "foundation/threads/BlockableDispatcher.h"
#include "foundation/threads/CEventHub.h"
#include "foundation/threads/GlobalIOService.h"
#include "foundation/threads/MainThreadCall.h"
#include "foundation/threads/MainThreadCallPassive.h"
#include "foundation/threads/MainThreadDispatcher.h"
#include "foundation/threads/ThreadName.h"
#include "ipc/controlcenter/ControlCenterIPCImplementation.h"
#include "ipc/link/ConfigurationHub.h"
#include "ipc/link/InterProcessBase.h"
#include "ipc/securenetwork/SecureNetwork.h"
#include "ipc/service/InterProcessGUI.h"
#include "ipc/service/InterProcessKeepAliveLink.h"
#include "ipc/service/MessageBoxHandlerSlot.h"
#include "settings/schemas/ClientSettings.h"
#include "settings/schemas/ProcessSettings.h"
#include "settings/schemas/UserSettingsGUI.h"

namespace qxsandovar
{
namespace
{
using qxviewlayer::TextConsole;
using qxviewlayer::ConfigurationWizard::IStepRunner;
using qxviewlayer::ConfigurationWizard::StepRegistry;
using qxviewlayer::ConfigurationWizard::WizardStep;

// Text shown when the device service does not run or cannot be reached.
constexpr std::int32_t ServiceUnreachableText = 1609;

void Note(const wchar_t* text)
{
    if (qxhelper::GetLogLevel() <= qxhelper::LogLevelInfo)
        qxhelper::LogMessage(text, qxhelper::LogLevelInfo);
}

// A start-up that ends before the console is up says why on standard error:
// an exit code alone leaves the user guessing.
void StartupFailure(const std::string& cause)
{
    std::fprintf(stderr, "halyard: %s\n", cause.c_str());
    std::fflush(stderr);
    qxhelper::LogMessage(qxstd::FromUtf8("Configuration: " + cause), qxhelper::LogLevelError);
}

// A line end, then the text in bold as a line.
void ShowServiceUnreachable()
{
    TextConsole::NewLines(1);
    TextConsole::WriteLine(TextConsole::Bold(qxhelper::GetLocalizedTextUtf8(ServiceUnreachableText)));
}

// The service's own pid file says it does not run: the console gets the
// text between line ends, and standard error the file and what was found
// there, which the text cannot say.
void ShowServiceNotRunning(const qxhelper::RuntimeInfo* runtimeInfo)
{
    ShowServiceUnreachable();
    TextConsole::NewLines(1);
    std::cout.flush();
    std::string found;
    if (runtimeInfo)
    {
        const std::string& problem = runtimeInfo->GetPidFileProblem();
        found = " (" + runtimeInfo->GetPidFilePath() + (problem.empty() ? "" : ": " + problem) + ")";
    }
    std::fprintf(stderr, "halyard: the device service is not running%s\n", found.c_str());
    std::fflush(stderr);
}
} // namespace

ConfigMain::ConfigMain(const qxversion::BuildVersion& version, StepRegistrar ownSteps)
    : m_version(version), m_ownSteps(std::move(ownSteps))
{
}

ConfigMain::~ConfigMain() = default;

std::int32_t ConfigMain::Run(int argc, char** argv)
{
    if (!Init(argc, argv))
        return 1;
    if (m_ipc)
        m_ipc->EnableCommandProcessing(true);

    auto registry = std::make_shared<StepRegistry>();
    RegisterSteps(registry);
    const std::shared_ptr<IStepRunner> view =
        std::dynamic_pointer_cast<IStepRunner>(registry->GetView(WizardStep::StepRunner));
    if (!view)
        return 1;

    m_wizardThread = std::make_unique<boost::thread>([view] {
        try
        {
            view->Run();
        }
        catch (const boost::thread_interrupted&)
        {
        }
    });

    while (!qxhelper::IsApplicationExitRequested())
    {
        if (m_mainThreadCall)
            m_mainThreadCall->ProcessPendingCalls(100);
    }
    return qxhelper::GetApplicationExitCode();
}

bool ConfigMain::Init(int argc, char** argv)
{
    // A crash at a password prompt must not leave the terminal without echo.
    qxhelper::SetFatalSignalCleanup(&TextConsole::RestoreTerminal);

    // The parser requests exit code 1 after printing the usage.
    m_options = ConfigOptionsSandovar::Create(argc, argv);
    if (qxhelper::IsApplicationExitRequested())
        return false;

    m_runtimeInfo = qxhelper::CreateRuntimeInfo(qxhelper::RuntimeInfo::ModeReadService, 0);

    qxshared::SetUiMode(qxshared::UiModeConsole);

    // Only root may configure the device; checked before any code from the
    // language files is loaded and before any socket is opened.
    if (::geteuid() != 0)
    {
        // Not through StartupFailure: nothing, not even the log, is set up for
        // a user who may not configure the device.
        std::fputs("halyard: must be run as root\n", stderr);
        return false;
    }

    try
    {
        if (!InitializeComponents())
            return false;
    }
    catch (const std::exception& e)
    {
        StartupFailure(std::string("start-up failed: ") + e.what());
        return false;
    }

    if (!m_runtimeInfo || m_runtimeInfo->GetPid() == 0)
    {
        qxhelper::LogMessage(L"Configuration: Daemon not running", qxhelper::LogLevelError);
        ShowServiceNotRunning(m_runtimeInfo.get());
        return false;
    }
    return ConnectToService();
}

bool ConfigMain::InitializeComponents()
{
    InitializeLogger();
    WarnWithoutLogFolder();
    qxhelper::InitializeIppDispatch();
    InitializeMainThreadCall();
    CreateSettings();
    if (!LoadLanguageResources())
        return false;
    if (!CreateInterProcessGUI())
        return false;
    CreateBackend();
    return true;
}

void ConfigMain::InitializeLogger()
{
    qxhelper::SetVersionText(m_version.GetFullVersionText());
    qxhelper::SetLogLevel(qxhelper::LogLevelInfo);
    // The service, or whoever plays it on the local port, can make the tool
    // log per command it sends: repeats of one cause are folded.
    qxhelper::Logger::Instance().SetRepeatFolding(LogFoldIntervalMs);
    qxhelper::SetLoggingEnabled(true);
}

void ConfigMain::InitializeMainThreadCall()
{
    m_mainThreadCall = boost::shared_ptr<qxshared::MainThreadCallPassive>(new qxshared::MainThreadCallPassive());
    qxshared::MainThreadCall::SetInstance(m_mainThreadCall);
    m_mainThread = qxshared::MainThreadDispatcher::GetInstance();
    // Held weakly: once the pump is shut down an exit request wakes nothing.
    const boost::weak_ptr<qxshared::MainThreadCallPassive> pump = m_mainThreadCall;
    qxhelper::SetExitRequestCallback(
        [pump]
        {
            if (const auto locked = pump.lock())
                locked->WakeUp();
        });
}

void ConfigMain::CreateSettings()
{
    m_settings = qxgui::UserSettingsGUI::Create(m_version.GetFullVersionText());
    qxshared::SetProcessSettings(m_settings);
}

void ConfigMain::WarnWithoutLogFolder()
{
    // Without its own folder (the package creates it) the log goes to the
    // installation's logfiles/ when there is one, else nowhere: a root
    // process opens no file in a folder that others may write. Either way the
    // user learns where to look.
    const std::string own = qxhelper::GetSystemLogFolder();
    const std::wstring folder = qxhelper::GetLogDirectory();
    if (folder.empty())
        std::fprintf(stderr, "halyard: no log folder %s: running without a log file\n", own.c_str());
    else if (qxstd::ToUtf8(folder) != own)
        std::fprintf(stderr, "halyard: no log folder %s: the log goes to %s\n", own.c_str(),
                     qxstd::ToUtf8(qxhelper::Logger::Instance().GetCurrentPath()).c_str());
}

bool ConfigMain::LoadLanguageResources()
{
    if (!qxhelper::LoadLanguageSetting(m_version).empty())
        return true;
    std::string folders;
    for (const std::string& folder : qxhelper::ResourceLoader::SearchFolders())
        folders += (folders.empty() ? "" : ", ") + folder;
    StartupFailure("cannot load the language resources (" + qxhelper::ResourceLoader::MakeFileName(L"en") + " or " +
                   qxhelper::ResourceLoader::MakeFileName(L"") + ", owned by root and writable by nobody else) from " +
                   folders);
    return false;
}

bool ConfigMain::CreateInterProcessGUI()
{
    try
    {
        m_ipc = qxgui::InterProcessGUI::Create(qxinterprocessbase::OwnProcessTypeOfTool, m_version);
    }
    catch (const std::system_error& e)
    {
        qxhelper::LogException(L"Caught exception while creating InterProcessGUI.", e);
        StartupFailure(std::string("cannot set up the connection to the device service: ") + e.what());
    }
    qxgui::InterProcessGUI::SetInstance(m_ipc);
    if (!m_ipc)
        return false;
    // The object applies the service's settings to these, and raises its
    // session events on the process's hub.
    m_ipc->SetUserSettings(m_settings);
    m_ipc->SetEventHub(qxshared::CEventHub::GetInstance());
    m_linkLossNotice = std::make_unique<qxgui::LinkLossNotice>(m_ipc->LinkLost, m_mainThread);
    // Made with the object, which wires it to itself.
    m_controlCenter = qxinterprocessbase::DeviceManagement::ControlCenterIPCImplementation::GetInstance();
    return true;
}

void ConfigMain::CreateBackend()
{
    const std::shared_ptr<qxgui::InterProcessGUI>& ipc = m_ipc;
    const std::shared_ptr<qxhelper::ISettings> settings = m_settings;
    const auto& mainThread = m_mainThread;

    qxgui::MessageBoxLinks boxLinks;
    boxLinks.mainThread = mainThread;
    boxLinks.settings = settings;
    m_messageBoxes = std::make_shared<qxgui::CQXMessageBoxHandlerGUI>(boxLinks);
    qxshared::SetMessageBoxHandler(m_messageBoxes);
    ipc->SetMessageBoxes(m_messageBoxes);

    if (mainThread)
        m_dispatcher = boost::make_shared<qxclientbase::BlockableDispatcher>(mainThread);

    auto keyStorage = std::make_shared<qxguibackend::Detail::LoginKeyStorageSettings>(settings);
    auto credentialCache = std::make_shared<qxguibackend::Detail::QxFullCredentialCache>(keyStorage, settings);
    auto accountFactory = std::make_shared<qxguibackend::Account::AccountFactory>(
        settings, ipc, std::make_shared<qxshared::InterProcessKeepAliveLink>(ipc));
    qxmodellocator::BackendLinks links;
    links.ipc = ipc;
    links.settings = settings;
    links.configurationHub = ipc->GetConfigurationHub();
    links.deviceManagement = m_controlCenter;
    links.secureNetwork = ipc->GetSecureNetwork();
    // The root makes the account-info handler while it is built.
    links.accountInfoHandlerFactory = [ipc](const std::weak_ptr<qxmodellocator::IBackendRoot>& root)
    { return qxmodellocator::Detail::AccountInfoCommandHandler::Create(ipc, root); };
    m_backendRoot = qxmodellocator::CreateBackendRoot(accountFactory, m_dispatcher, credentialCache, std::move(links));
    m_messageBoxes->RegisterIpcCommandHandlers(m_backendRoot, ipc, settings);

    qxshared::CNameCache::Create(m_backendRoot, ipc);
}

void ConfigMain::RegisterSteps(const std::weak_ptr<StepRegistry>& registry)
{
    const std::shared_ptr<StepRegistry> locked = registry.lock();
    if (!locked)
        return;
    // A build's own steps first.
    if (m_ownSteps)
        m_ownSteps(locked);
    using qxapplication::ViewFactoryCreator;
    const std::shared_ptr<qxhelper::ISettings> settings = m_settings;
    const std::shared_ptr<qxgui::InterProcessGUI>& ipc = m_ipc;
    const auto options = std::make_shared<const qxviewlayer::ConfigurationWizard::WizardOptions>(
        m_options ? m_options->GetWizardOptions() : qxviewlayer::ConfigurationWizard::WizardOptions());
    // Shared by the console login and the licence steps.
    const auto resources = std::make_shared<qxviewlayer::ConfigurationWizard::ClientIotResourceModel>();
    const auto& controlCenter = m_controlCenter;
    locked->RegisterStep(WizardStep::StepRunner, ViewFactoryCreator::CreateClientIotView(
                                                     registry, m_backendRoot, options, settings, ipc, controlCenter));
    locked->RegisterStep(WizardStep::ManagedDevice,
                         ViewFactoryCreator::CreateManagedDeviceFactory(registry, settings, controlCenter));
    locked->RegisterStep(WizardStep::Licence, ViewFactoryCreator::CreateEulaFactory(resources, settings));
    locked->RegisterStep(WizardStep::ConsoleLogin,
                         ViewFactoryCreator::CreateConsoleLoginFactory(registry, m_backendRoot, resources, m_mainThread,
                                                                       settings, ipc, controlCenter));
    locked->RegisterStep(WizardStep::Provisioning, ViewFactoryCreator::CreateProvisioningView(registry, settings));
}

bool ConfigMain::ConnectToService()
{
    struct Attempt
    {
        qxhelper::Mutex mutex;
        qxhelper::CondVar done;
        bool finished QX_GUARDED_BY(mutex) = false;
        bool connected QX_GUARDED_BY(mutex) = false;
    };
    auto attempt = std::make_shared<Attempt>();
    qxhelper::MutexLock lock(attempt->mutex);

    std::thread connector(
        [attempt, ipc = m_ipc, settings = std::shared_ptr<qxhelper::ISettings>(m_settings)]
        {
            qxhelper::SetThreadName(L"IPCConnector");
            {
                qxhelper::MutexLock wait(attempt->mutex);
            }
            bool connected = false;
            if (ipc && settings)
            {
                // The service's runtime information first, then the setting,
                // then its default.
                std::uint16_t port = 0;
                if (auto client = std::dynamic_pointer_cast<qxclientbase::ClientSettings>(settings))
                    port = client->GetIpcPortService(qxinterprocessbase::OwnProcessTypeOfTool);
                connected = ipc->InitIPC((static_cast<std::uint32_t>(port) << 16) + 1, 1, true, settings, 0);
            }
            qxhelper::MutexLock done(attempt->mutex);
            attempt->finished = true;
            attempt->connected = connected;
            attempt->done.SignalAll();
        });

    int timeouts = 0;
    // The slices keep to one schedule from the start: a slice that ends late
    // on a busy machine does not push the later ones back, so the give-up
    // comes just after 301 slices of wall time.
    const auto start = std::chrono::steady_clock::now();
    while (!qxhelper::IsApplicationExitRequested())
    {
        if (attempt->finished)
            break;
        const auto deadline = start + std::chrono::milliseconds(ConnectWaitSliceMs) * (timeouts + 1);
        if (attempt->done.WaitUntil(attempt->mutex, deadline) || attempt->finished)
            break;
        if (++timeouts > ConnectWaitSlices)
        {
            ShowServiceUnreachable();
            qxhelper::RequestApplicationExit(1);
        }
    }

    // A refused handshake (wrong authentication, a version the service does
    // not accept) is as unreachable as a service that never answers, and is
    // reported the same way, at once.
    if (attempt->finished && !attempt->connected && !qxhelper::IsApplicationExitRequested())
    {
        ShowServiceUnreachable();
        qxhelper::RequestApplicationExit(1);
    }

    lock.Unlock();
    // Every road out ends the attempt and waits for its thread: a thread left
    // inside InitIPC would run on while the process's objects are destroyed.
    const bool gaveUp = qxhelper::IsApplicationExitRequested();
    if (gaveUp && m_ipc)
        m_ipc->CancelInitIPC();
    if (connector.joinable())
        connector.join();
    return !gaveUp;
}

void ConfigMain::Shutdown()
{
    Note(L"ConfigMain: Shutdown initiated");
    if (m_wizardThread)
    {
        // A prompt waiting for a line would otherwise hold the shutdown for
        // the whole join.
        m_wizardThread->interrupt();
        TextConsole::CancelReadLine();
        if (m_wizardThread->try_join_for(boost::chrono::seconds(WizardJoinSeconds)))
        {
            Note(L"ConfigMain: Wizard shut down");
        }
        else
        {
            qxhelper::LogMessage(L"ConfigMain: Wizard did not shut down in time", qxhelper::LogLevelWarning);
            m_wizardThread->detach();
        }
        m_wizardThread.reset();
        // A password prompt cut short leaves the terminal without echo.
        TextConsole::RestoreTerminal();
    }
    ReleaseGlobals();
}

void ConfigMain::ReleaseGlobals()
{
    if (m_messageBoxes)
        m_messageBoxes->ClearMessageBoxes();
    Note(L"ConfigMain: ReleaseGlobals: message boxes cleared");
    if (m_ipc)
        m_ipc->EnableCommandProcessing(false);
    Note(L"ConfigMain: ReleaseGlobals: command processing stopped");
    m_backendRoot.reset();
    Note(L"ConfigMain: ReleaseGlobals: backend root released");
    m_dispatcher.reset();
    Note(L"ConfigMain: ReleaseGlobals: dispatcher released");
    qxshared::SetMessageBoxHandler(nullptr);
    if (m_ipc)
        m_ipc->SetMessageBoxes(nullptr);
    m_messageBoxes.reset();
    Note(L"ConfigMain: ReleaseGlobals: message-box handler released");
    Note(L"ConfigMain: ReleaseGlobals: logger detached");
    qxhelper::Logger::Instance().Detach();
    qxhelper::NotifyProcessShutdown();
    Note(L"ConfigMain: ReleaseGlobals: shutdown notified");
    qxinterprocessbase::InterProcessBase::ShutdownProcessIPC(2, true);
    Note(L"ConfigMain: ReleaseGlobals: IPC shut down");
    qxshared::MainThreadCall::DestroyInstance();
    m_mainThreadCall.reset();
    Note(L"ConfigMain: ReleaseGlobals: main-thread calls shut down");
    qxhelper::StopGlobalIOService();
    Note(L"ConfigMain: ReleaseGlobals: io service stopped");
    m_linkLossNotice.reset();
    qxgui::InterProcessGUI::SetInstance(nullptr);
    m_ipc.reset();
    Note(L"ConfigMain: ReleaseGlobals: IPC object released");
    qxhelper::DestroyGlobalIOService();
    Note(L"ConfigMain: ReleaseGlobals: io service destroyed");
    qxshared::CEventHub::DestroyInstance();
    Note(L"ConfigMain: ReleaseGlobals: event hub destroyed");
    qxshared::SetProcessSettings(nullptr);
    m_settings.reset();
    Note(L"ConfigMain: ReleaseGlobals: settings released");
    // What is still folded is told before the process ends.
    qxhelper::Logger::Instance().SetRepeatFolding(0);
}

} // namespace qxsandovar
