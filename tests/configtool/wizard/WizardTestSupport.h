#pragma once

// Fakes for the wizard's tests: the IPC link that records what the tool sends
// and lets the test play the device service's reaction, a settings object
// that the "service" reports values into, and the console's output captured.

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "configtool/console/TextConsole.h"
#include "foundation/commands/BCommand.h"
#include "foundation/system/ExitRequest.h"
#include "ipc/link/IInterProcessBase.h"
#include "ipc/link/ServiceSwitches.h"
#include "settings/schemas/FlagNotificationSender.h"
#include "settings/schemas/UserSettingsGUI.h"
#include "tests/support/Hex.h"

namespace wizardtest
{

// A setting report of the device service, as the IPC side hands it to the
// settings object.
inline void Report(qxhelper::ISettings& settings, const std::wstring& name, bool value)
{
    qxhelper::BCommand command(3);
    command.SetCommandClass(1);
    command.AddParamString(1, name);
    command.AddParamAny(2, qxhelper::PropertyValue(value), 5);
    settings.ApplySettingsCommand(command);
}

// The same report as it reaches the tool's settings object from the link:
// through HandleReceivedSetting, which also tells of a value equal to the
// local one.
inline void ReportFromService(qxgui::UserSettingsGUI& settings, const std::wstring& name, bool value)
{
    auto command = boost::make_shared<qxhelper::BCommand>(3);
    command->SetCommandClass(1);
    command->AddParamString(1, name);
    command->AddParamAny(2, qxhelper::PropertyValue(value), 5);
    settings.HandleReceivedSetting(command);
}

// The settings object's way onto the link: records what it announces, and is
// the process-wide sender while it lives.
class FakeSettingsSender : public qxshared::IFlagNotificationSender
{
public:
    struct Sent
    {
        qxhelper::BCommandPtr command;
        std::uint32_t destination;
    };

    static std::shared_ptr<FakeSettingsSender> Install()
    {
        auto sender = std::make_shared<FakeSettingsSender>();
        qxshared::SetFlagNotificationSender(sender);
        return sender;
    }
    ~FakeSettingsSender() override
    {
        for (auto& reporter : m_reporters)
            reporter.join();
    }

    // Runs on the sending thread right after the command is recorded.
    std::function<void(const qxhelper::BCommand&)> onSend;

    void SendFlagNotification(std::uint8_t, bool) override {}
    std::uint32_t GetOwnProcessType() const override { return 0x100000; }
    std::uint32_t GetBroadcastDestinations(bool) override { return 4; }
    void SendSettingsCommand(const qxhelper::BCommandPtr& command, std::uint32_t destinationMask) override
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_sent.push_back({command, destinationMask});
        }
        if (onSend)
            onSend(*command);
    }
    std::vector<Sent> Commands()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_sent;
    }
    // The service's report after a delay, on a thread of its own as the main
    // thread would deliver it.
    void ReportLater(std::shared_ptr<qxgui::UserSettingsGUI> settings, std::wstring name, bool value,
                     std::chrono::milliseconds delay)
    {
        m_reporters.emplace_back(
            [settings, name, value, delay]
            {
                std::this_thread::sleep_for(delay);
                ReportFromService(*settings, name, value);
            });
    }

private:
    std::mutex m_mutex;
    std::vector<Sent> m_sent;
    std::vector<std::thread> m_reporters;
};

class FakeIpc : public qxinterprocessbase::IInterProcessBase
{
public:
    struct Sent
    {
        qxhelper::BCommand command;
        std::uint32_t destination;
    };

    ~FakeIpc() override { Join(); }

    // Runs on the sending thread right after the command is recorded.
    std::function<void(const qxhelper::BCommand&)> onSend;

    std::uint32_t SendCommand(qxhelper::BCommand& command, std::uint32_t destinationMask,
                              const qxinterprocessbase::AnswerCallback&, std::uint32_t, bool) override
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_sent.push_back({command, destinationMask});
        }
        if (onSend)
            onSend(command);
        return 1;
    }
    void RegisterHandlerForCommand(std::uint8_t, const std::set<std::uint8_t>&,
                                   const qxinterprocessbase::PrioritizedHandler&) override
    {
    }

    std::vector<Sent> Commands()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_sent;
    }

    // The service's report after a delay, on a thread of its own as the main
    // thread would deliver it.
    void ReportLater(const std::shared_ptr<qxhelper::ISettings>& settings, std::wstring name, bool value,
                     std::chrono::milliseconds delay)
    {
        m_reporters.emplace_back(
            [settings, name, value, delay]
            {
                std::this_thread::sleep_for(delay);
                Report(*settings, name, value);
            });
    }
    void Join()
    {
        for (auto& reporter : m_reporters)
            if (reporter.joinable())
                reporter.join();
        m_reporters.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<Sent> m_sent;
    std::vector<std::thread> m_reporters;
};

// The tool's own settings object, not loaded from any file.
// The wizard's switches over the given link, as the tool builds them.
inline std::shared_ptr<qxinterprocessbase::IServiceSwitches> Switches(
    const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc)
{
    return std::make_shared<qxinterprocessbase::ServiceSwitches>(ipc);
}

inline std::shared_ptr<qxgui::UserSettingsGUI> MakeSettings()
{
    return std::make_shared<qxgui::UserSettingsGUI>(L"14.1.75 Sandovar");
}

// Standard output captured while it lives, in the terminal's form (escapes,
// a frame-drawing spinner) unless a test asks for the plain one. The width
// stays the real one: 0 when the tests' output is no terminal.
class OutputCapture
{
public:
    explicit OutputCapture(bool terminal = true) : m_saved(std::cout.rdbuf(m_buffer.rdbuf()))
    {
        qxviewlayer::Detail::PinTerminalForm(terminal ? qxviewlayer::Detail::TerminalForm::Terminal
                                                      : qxviewlayer::Detail::TerminalForm::Plain);
    }
    ~OutputCapture()
    {
        qxviewlayer::Detail::PinTerminalForm(qxviewlayer::Detail::TerminalForm::Unpinned);
        std::cout.rdbuf(m_saved);
    }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;
    std::string Text() const { return m_buffer.str(); }

private:
    std::ostringstream m_buffer;
    std::streambuf* m_saved;
};

// The exit request of one test, reset before and after.
class ExitScope
{
public:
    ExitScope() { qxhelper::Detail::ResetExitRequest(); }
    ~ExitScope() { qxhelper::Detail::ResetExitRequest(); }
    ExitScope(const ExitScope&) = delete;
    ExitScope& operator=(const ExitScope&) = delete;
    // -1 when nothing was requested.
    static int Code() { return qxhelper::IsApplicationExitRequested() ? qxhelper::GetApplicationExitCode() : -1; }
};

inline std::string Hex(const qxhelper::BCommand& command, std::uint8_t id)
{
    return qxpeers::BytesToHex(command.GetParamByteString(id).second);
}

} // namespace wizardtest

#ifdef QX_MARKER_LANGUAGE
#include "foundation/resources/StringTable.h"

namespace wizardtest
{
// Every text is "T<id>" while the marker language file is loaded.
inline bool LoadMarkerTexts() { return qxhelper::LoadStringTable(QX_MARKER_LANGUAGE); }
} // namespace wizardtest
#endif
