#pragma once

#include "monitoragent/RepeatLimiter.h"
#include "monitoragent/Sensor.h"

#include <chrono>
#include <string>

// Any measurement as an outside program that prints JSON: once per period
// (timed mode, frequency > 0) or for the life of the sensor, one object per
// line (event mode, frequency 0 or absent).
class PluginMon : public Sensor
{
public:
    PluginMon(std::shared_ptr<IQxcmiClient> client, std::shared_ptr<ILogger> logger);
    // The sensors file made this monitor from an unknown type name, which is
    // the plug-in's path.
    PluginMon(const std::string& command, std::shared_ptr<IQxcmiClient> client, std::shared_ptr<ILogger> logger);
    ~PluginMon() override;

    // Its metrics are those the entry names.
    static const MonitorKind Kind;

    bool Init(json_object* entry) override;
    json_object* Serialize() override;
    void MakeCheck() override;
    bool InitFrequency(json_object* entry) override;
    bool SerializeFrequency(json_object* object) override;

    // Turns one output of the plug-in into one push or one sensor error.
    void ParseMetricValues(const std::string& text);

    const std::string& GetPluginPath() const { return m_pluginPath; }
    const std::string& GetPluginParams() const { return m_pluginParams; }
    // How long a timed run may take before the plug-in is ended.
    void SetRunTimeout(std::chrono::milliseconds timeout) { m_runTimeout = timeout; }
    // How long an event plug-in that could not be started (its path refused)
    // waits before it is tried again.
    void SetRetryInterval(std::chrono::milliseconds interval) { m_retryInterval = interval; }
    // How long an event plug-in has after SIGTERM, at the sensor's end,
    // before it is killed.
    void SetStopGrace(std::chrono::milliseconds grace) { m_stopGrace = grace; }
    // Pushes of an event plug-in: up to burst at once, then rate a second;
    // lines beyond that are coalesced to the newest.
    void SetPushRate(double rate, uint32_t burst)
    {
        m_pushRate = rate;
        m_pushBurst = burst;
    }

    // Longest output of a timed run and longest line of an event plug-in.
    static constexpr size_t MaxOutput = 1 << 20;
    static constexpr size_t MaxLine = 64 * 1024;

protected:
    void InterruptCheck() override;

private:
    // The steps of Init: the program and its parameters, the metrics, the
    // pipe that wakes a check.
    bool InitCommand(json_object* entry);
    bool InitMetrics(json_object* entry);
    bool OpenWakePipe();
    void CheckOnce();
    void DoEventCheck();
    // One read of an event plug-in's output and what it brings; false once
    // the run is over.
    bool ReadEvents(class PluginProcess& process, class PushPacer& pacer, std::string& pending);
    bool TakeLines(PushPacer& pacer, std::string& pending);
    void PushHeld(PushPacer& pacer);
    void TellDropped(PushPacer& pacer, bool force);
    void EndOfOutput(PluginProcess& process, PushPacer& pacer);
    bool StartPlugin(class PluginProcess& process);
    // errno 0: none to tell.
    void ReportError(const std::string& text, int error);
    void LogRunFailure(const std::string& line);
    // A fault the clean-up of runs survived (PluginProcess::TakeNote), logged.
    void TellRunNote();
    // True when the sensor's wake-up came within the time (it is ending).
    bool WokenWithin(std::chrono::milliseconds wait);
    // A failure of the process (errno as it left it) under the text.
    void ReportFailure(const class PluginProcess& process, const std::string& text);

    std::string m_pluginPath;
    std::string m_pluginParams;
    std::vector<std::string> m_arguments;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    std::chrono::milliseconds m_runTimeout{60000};
    std::chrono::milliseconds m_retryInterval{60000};
    std::chrono::milliseconds m_stopGrace{1000};
    double m_pushRate = 10.0;
    uint32_t m_pushBurst = 20;
    std::chrono::seconds m_droppedLogInterval{60};
    RepeatLimiter m_refusals;
    RepeatLimiter m_runFailures;
};
