// The configuration tool's IPC object connected to the stand-in device
// service over loopback TCP, as the tool's start-up wires it: flavour 29,
// machine folders below a private root (the log file lands there), the
// process-wide settings object and IPC object set, dispatch enabled. Every
// wait is bounded.
//
//   qxpeers::ToolIpcSession session(settings, R"("type4_peer": true)");
//   ASSERT_TRUE(session.Connect());
//   session.Service().WaitFor(qxpeers::IsFrame(1, 3), std::chrono::seconds(10));
//
// Needs the ipc library and tests/support/DeviceServicePeer.h.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "foundation/logging/Log.h"
#include "foundation/system/ExitRequest.h"
#include "foundation/system/ProgramPaths.h"
#include "foundation/text/TextConversion.h"
#include "foundation/threads/CEventHub.h"
#include "foundation/version/Flavour.h"
#include "ipc/controlcenter/ControlCenterIPCImplementation.h"
#include "ipc/link/ConfigurationHub.h"
#include "ipc/link/IpcAuthValues.h"
#include "ipc/service/InterProcessGUI.h"
#include "ipc/service/InterProcessKeepAliveLink.h"
#include "settings/schemas/FlagNotificationSender.h"
#include "settings/schemas/ProcessSettings.h"
#include "settings/schemas/UserSettings.h"
#include "settings/schemas/UserSettingsGUI.h"
#include "tests/support/DeviceServicePeer.h"
#include "tests/support/ProgramIdentityScope.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WaitUntil.h"

namespace qxpeers {

// Polls a condition until it holds or the time-out passes.
inline bool WaitForCondition(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
  return testwait::WaitUntil(condition, timeout);
}

// The tool's settings object as the tests start it: its version text stored,
// and every log line kept (the handshake applies the service's log level).
inline std::shared_ptr<qxgui::UserSettingsGUI> MakeToolSettings()
{
  auto settings = std::make_shared<qxgui::UserSettingsGUI>(L"14.1.75 Sandovar");
  settings->SetValue(L"Version", qxhelper::PropertyValue(std::wstring(L"14.1.75 Sandovar")), 0,
                     qxhelper::ChangedByUser);
  settings->SetValue(L"Log_Level", qxhelper::PropertyValue(std::int32_t(50)), 0, qxhelper::ChangedByUser);
  return settings;
}

// The build version the tests announce.
inline qxversion::BuildVersion ToolTestVersion() { return qxversion::BuildVersion(14, 1, 75); }

class ToolIpcSession {
public:
  // scenarioMembers: further members of the stand-in's scenario (JSON text
  // without braces); the authentication values are the build's.
  explicit ToolIpcSession(const std::shared_ptr<qxshared::UserSettings>& settings,
                          const std::string& scenarioMembers = "")
      : root_("qxtoolipc"), settings_(settings)
  {
    ::mkdir((root_ / "var").c_str(), 0700);
    ::mkdir((root_ / "var/log").c_str(), 0700);
    ::mkdir((root_ / "var/log/halyard").c_str(), 0700);
    qxhelper::Detail::SetSystemRootPrefix(root_.Path());
    qxhelper::SetApplicationName(L"halyard");
    qxversion::SetFlavour(29);
    qxhelper::Detail::ResetExitRequest();
    qxhelper::SetLogLevel(qxhelper::LogLevelDebug);
    qxhelper::SetLoggingEnabled(true);

    qxshared::SetProcessSettings(settings_);
    service_ = std::make_unique<DeviceService>(
        MakeDeviceServiceScenario(qxinterprocessbase::IpcAuthValues::GetVerificationValueHex(),
                                  qxinterprocessbase::IpcAuthValues::GetAnswerValueHex(), scenarioMembers));
    ipc_ = qxgui::InterProcessGUI::Create(qxinterprocessbase::OwnProcessTypeOfTool, ToolTestVersion());
    qxgui::InterProcessGUI::SetInstance(ipc_);
    // What the tool hands its IPC object at start-up.
    ipc_->SetUserSettings(settings_);
    ipc_->SetEventHub(qxshared::CEventHub::GetInstance());
  }

  ~ToolIpcSession()
  {
    Shutdown();
    qxgui::InterProcessGUI::SetInstance(nullptr);
    qxshared::SetFlagNotificationSender(nullptr);
    qxshared::SetProcessSettings(nullptr);
    service_->Stop();
    // InitIPC may still run on its thread when a test failed early; it holds
    // its own reference, so the object stays valid until it returns.
    ipc_.reset();
    // The shutdown disposed the process-wide control-center channel for
    // good, as the tool's does at exit: a later session in this process
    // starts with a new one, as a new tool process would.
    qxinterprocessbase::DeviceManagement::ControlCenterIPCImplementation::ResetProcessInstanceForTesting();
  }

  ToolIpcSession(const ToolIpcSession&) = delete;
  ToolIpcSession& operator=(const ToolIpcSession&) = delete;

  // Runs InitIPC as the tool does (port word = port << 16 | 1, mode 1,
  // service running) on a thread of its own and waits for its result; then
  // enables dispatch. False on failure or when it did not return in time.
  bool Connect(std::chrono::milliseconds timeout = std::chrono::seconds(30))
  {
    auto result = std::make_shared<std::promise<bool>>();
    std::future<bool> done = result->get_future();
    const std::shared_ptr<qxgui::InterProcessGUI> ipc = ipc_;
    const std::shared_ptr<qxhelper::ISettings> settings = settings_;
    const std::uint32_t portWord = (static_cast<std::uint32_t>(service_->Port()) << 16) | 1;
    std::thread([ipc, settings, portWord, result] { result->set_value(ipc->InitIPC(portWord, 1, true, settings, 0)); })
        .detach();
    if (done.wait_for(timeout) != std::future_status::ready)
      return false;
    const bool connected = done.get();
    if (connected)
      ipc_->EnableCommandProcessing(true);
    return connected;
  }

  // The tool's own shutdown (reason 2), once.
  void Shutdown()
  {
    if (!shutDown_.exchange(true))
      ipc_->ShutdownIPC(2);
  }

  DeviceService& Service() { return *service_; }

  // Received commands are handled one after the other on one strand: once the
  // tool has answered a wake-up sent after them, everything the stand-in sent
  // before has been handled, and any callback it caused has been posted.
  bool WaitUntilProcessed(std::chrono::milliseconds timeout = std::chrono::milliseconds(20000))
  {
    static std::atomic<std::uint32_t> marker{0x7000};
    const std::string id = HexU32(++marker);
    service_->Send(13, 5, {{1, id}});
    return service_->WaitFor([&](const DeviceServiceRecord& r) { return IsFrame(1, 70)(r) && r.Param(1) == id; },
                             timeout);
  }
  const std::shared_ptr<qxgui::InterProcessGUI>& Ipc() const { return ipc_; }
  // The device-management channel the IPC object wires, as the tool's
  // start-up hands it to what it builds.
  std::weak_ptr<qxclientbase::DeviceManagement::ControlCenterImplementationInterface> DeviceManagement() const
  {
    return qxinterprocessbase::DeviceManagement::ControlCenterIPCImplementation::GetInstance();
  }
  // The IPC object as the account's local device sees it.
  std::shared_ptr<qxshared::IKeepAliveLink> KeepAlive() const
  {
    return std::make_shared<qxshared::InterProcessKeepAliveLink>(ipc_);
  }
  const std::shared_ptr<qxshared::UserSettings>& Settings() const { return settings_; }

  // For failure messages: the stand-in's record and standard error and the
  // tool's log.
  std::string Diagnostics() const
  {
    return "--- stand-in record:\n" + testfiles::ReadFile(service_->Folder() + "/record.jsonl") +
           "--- stand-in stderr:\n" + service_->StandardError() + "--- tool log:\n" + Log();
  }

  // The tool's log file.
  std::string Log() const { return testfiles::ReadFile(root_ / "var/log/halyard/halyard_logfile.log"); }
  bool LogContains(const std::string& text) const { return Log().find(text) != std::string::npos; }

private:
  // Puts back the flavour, the application name and the root this sets, so
  // that the next test of the program starts as in a process of its own.
  qxtestidentity::ProgramIdentityScope identity_;
  testfiles::TempDir root_;
  std::shared_ptr<qxshared::UserSettings> settings_;
  std::unique_ptr<DeviceService> service_;
  std::shared_ptr<qxgui::InterProcessGUI> ipc_;
  std::atomic<bool> shutDown_{false};
};

} // namespace qxpeers
