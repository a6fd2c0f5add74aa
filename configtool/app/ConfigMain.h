#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include "foundation/version/BuildVersion.h"

namespace qxclientbase
{
class IDispatcher;
namespace DeviceManagement
{
class ControlCenterImplementationInterface;
}
} // namespace qxclientbase
namespace qxhelper
{
class RuntimeInfo;
}
namespace qxshared
{
class MainThreadCallPassive;
class MainThreadDispatcher;
class UserSettings;
} // namespace qxshared
namespace qxgui
{
class CQXMessageBoxHandlerGUI;
class InterProcessGUI;
class LinkLossNotice;
} // namespace qxgui
namespace qxmodellocator
{
class IBackendRoot;
}
namespace qxviewlayer
{
namespace ConfigurationWizard
{
class StepRegistry;
}
} // namespace qxviewlayer

namespace qxsandovar
{

class ConfigOptionsSandovar;

// The configuration tool's application object: brings the process up in a
// fixed order, connects to the device service, runs the wizard on a thread
// of its own while the main thread pumps main-thread calls, and tears the
// process-wide objects down again in a fixed order. It keeps what it makes
// and hands it down; the process-wide instances are set once, for the callers
// that have no other way to them.
class ConfigMain
{
public:
    using StepRegistrar = std::function<void(const std::shared_ptr<qxviewlayer::ConfigurationWizard::StepRegistry>&)>;

    // ownSteps, when set, registers a build's own steps before the tool's,
    // so that a step id it takes stays its own (the tests' build of the tool
    // replaces the step runner with a view that waits at a password prompt).
    explicit ConfigMain(const qxversion::BuildVersion& version, StepRegistrar ownSteps = {});
    virtual ~ConfigMain();
    ConfigMain(const ConfigMain&) = delete;
    ConfigMain& operator=(const ConfigMain&) = delete;

    // The exit code: 1 when start-up failed, else the first exit request's.
    std::int32_t Run(int argc, char** argv);
    // Stops the wizard thread and releases the process-wide objects; once,
    // after Run, whatever Run returned.
    void Shutdown();

    // Time-outs of the connection wait: slices of 50 ms, given up on the
    // 301st slice in a row that ends without a result.
    static constexpr int ConnectWaitSliceMs = 50;
    static constexpr int ConnectWaitSlices = 300;
    static constexpr int WizardJoinSeconds = 5;
    // Repeated log lines of one cause are folded into one line per minute.
    static constexpr std::uint64_t LogFoldIntervalMs = 60000;

private:
    bool Init(int argc, char** argv);
    bool InitializeComponents();
    void InitializeLogger();
    void WarnWithoutLogFolder();
    void InitializeMainThreadCall();
    void CreateSettings();
    bool LoadLanguageResources();
    bool CreateInterProcessGUI();
    void CreateBackend();
    void RegisterSteps(const std::weak_ptr<qxviewlayer::ConfigurationWizard::StepRegistry>& registry);
    bool ConnectToService();
    void ReleaseGlobals();

    const qxversion::BuildVersion m_version;
    const StepRegistrar m_ownSteps;
    boost::shared_ptr<qxshared::MainThreadCallPassive> m_mainThreadCall;
    boost::shared_ptr<qxshared::MainThreadDispatcher> m_mainThread;
    std::shared_ptr<qxshared::UserSettings> m_settings;
    std::shared_ptr<qxgui::InterProcessGUI> m_ipc;
    std::weak_ptr<qxclientbase::DeviceManagement::ControlCenterImplementationInterface> m_controlCenter;
    std::shared_ptr<qxgui::CQXMessageBoxHandlerGUI> m_messageBoxes;
    boost::shared_ptr<qxclientbase::IDispatcher> m_dispatcher;
    std::shared_ptr<ConfigOptionsSandovar> m_options;
    std::shared_ptr<qxhelper::RuntimeInfo> m_runtimeInfo;
    std::unique_ptr<boost::thread> m_wizardThread;
    std::shared_ptr<qxmodellocator::IBackendRoot> m_backendRoot;
    std::unique_ptr<qxgui::LinkLossNotice> m_linkLossNotice;
};

} // namespace qxsandovar
