/*
 * Runs an external program and turns the JSON it prints into metric values. With a positive
 * frequency a check runs the program once, reads its output to the end and parses it as one
 * object; otherwise the program stays up and its lines are parsed one by one, at the pace
 * PushPacer allows. Both ways start through StartPlugin and end in ParseMetricValues or in an
 * error for the cloud. Init has to succeed before a check, since it fills in the command and
 * metrics and opens the pipe by which InterruptCheck ends a wait.
 */
#include "monitoragent/PluginMon.h"

#include "monitoragent/PluginProcess.h"
#include "monitoragent/PushPacer.h"

#include <json-c/json.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace
{
// True says that the key is there, not that it has a value: json-c gives a JSON null as a null
// pointer, so {"a":null} yields true with null and {} yields false. The value is still owned by
// the object and must not be released.
bool PluginMember(json_object* object, const char* key, json_object** value)
{
    *value = nullptr;
    return json_object_object_get_ex(object, key, value);
}

// A string member is its text without quotes; numbers and booleans are
// their JSON text, so that "True" and 42 both reach the metric as written.
std::string ValueText(json_object* value)
{
    // An empty result means "no usable value" to ParseMetricValues. Null, objects and arrays give
    // it, and so does an empty string.
    if (value == nullptr)
        return std::string();
    // Copied by length, so that a NUL inside the string does not cut it short.
    if (json_object_is_type(value, json_type_string))
        return std::string(json_object_get_string(value), static_cast<size_t>(json_object_get_string_len(value)));
    if (json_object_is_type(value, json_type_object) || json_object_is_type(value, json_type_array))
        return std::string();
    return json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN);
}
// The whole text as one JSON object (trailing blanks and line ends aside),
// or null and why it is none.
json_object* ParseOutput(const std::string& text, std::string& reason)
{
    json_tokener* tokener = json_tokener_new();
    if (tokener == nullptr)
    {
        reason = "out of memory";
        return nullptr;
    }
    json_object* root = json_tokener_parse_ex(tokener, text.c_str(), static_cast<int>(text.size()));
    const json_tokener_error error = json_tokener_get_error(tokener);
    // Where parsing stopped has to be asked for before the tokener is freed. It is what shows up
    // trailing text: in {"a":1} x the object itself parses, and the x after it makes the output
    // refused.
    const size_t used = json_tokener_get_parse_end(tokener);
    json_tokener_free(tokener);
    if (root == nullptr)
        reason = error == json_tokener_continue ? "it ends within a JSON value" : json_tokener_error_desc(error);
    else if (error != json_tokener_success || text.find_first_not_of(" \t\r\n", used) != std::string::npos)
        reason = "text after the JSON value";
    else if (!json_object_is_type(root, json_type_object))
        reason = "not a JSON object";
    else
        return root;
    // Reached on refusals alone. The root may be null here, which json_object_put accepts.
    json_object_put(root);
    return nullptr;
}
} // namespace

const MonitorKind PluginMon::Kind = MonitorKind::Of<PluginMon>("pluginmon", nullptr);

// Leaves the path empty, so InitCommand demands "pluginPath" in the entry.
PluginMon::PluginMon(std::shared_ptr<IQxcmiClient> client, std::shared_ptr<ILogger> logger)
    : Sensor(std::move(client), std::move(logger))
{
}

// A path given here wins: InitCommand then does not look at "pluginPath", though it still checks
// that the path is absolute.
PluginMon::PluginMon(const std::string& command, std::shared_ptr<IQxcmiClient> client,
                     std::shared_ptr<ILogger> logger)
    : Sensor(std::move(client), std::move(logger)), m_pluginPath(command)
{
}

PluginMon::~PluginMon()
{
    // Has to come before the closes: a check still waiting would otherwise poll a closed
    // descriptor, or another file that was given the same number.
    StopMonitoring();
    if (m_wakeRead >= 0)
        ::close(m_wakeRead);
    if (m_wakeWrite >= 0)
        ::close(m_wakeWrite);
}

// Makes the pipe readable, which ends a wait in ReadSome or WokenWithin. The write cannot block:
// if the pipe is full it fails with EAGAIN and the loop ends, and nothing is lost since the pipe
// is readable already.
void PluginMon::InterruptCheck()
{
    if (m_wakeWrite < 0)
        return;
    const char wake = 'x';
    ssize_t wrote;
    do
        wrote = ::write(m_wakeWrite, &wake, 1);
    while (wrote < 0 && errno == EINTR);
}

bool PluginMon::InitFrequency(json_object* entry)
{
    json_object* value = nullptr;
    // Without the key the sensor keeps the frequency it has.
    if (!PluginMember(entry, "frequency", &value))
        return true;
    // Only a JSON integer: json-c reads "abc" as 0, which would silently
    // select event mode.
    if (!json_object_is_type(value, json_type_int) || json_object_get_int64(value) < 0 ||
        json_object_get_int64(value) > INT32_MAX)
    {
        m_logger->Add2Log("PluginMon: key \"frequency\" has wrong value");
        return false;
    }
    // The range check above makes the cast exact: 2147483647 passes, 2147483648 is refused. 0
    // passes too and selects event mode in MakeCheck.
    SetFrequency(static_cast<int32_t>(json_object_get_int64(value)));
    return true;
}

bool PluginMon::SerializeFrequency(json_object* object)
{
    const int32_t frequency = GetFrequency();
    // Event mode is written as a missing key, not as 0.
    if (frequency <= 0)
        return true;
    json_object* value = json_object_new_int(frequency);
    if (value == nullptr || json_object_object_add(object, "frequency", value) != 0)
    {
        // A successful add hands the value to the object; after a failed one it is still ours to
        // release. Null is accepted here, for when the value could not be made.
        json_object_put(value);
        return false;
    }
    return true;
}

bool PluginMon::Init(json_object* entry)
{
    // The pipe comes last, so that an entry refused by an earlier step opens no descriptors.
    return Sensor::Init(entry) && InitCommand(entry) && InitMetrics(entry) && OpenWakePipe();
}

bool PluginMon::InitCommand(json_object* entry)
{
    json_object* value = nullptr;
    if (m_pluginPath.empty())
    {
        if (!PluginMember(entry, "pluginPath", &value))
        {
            m_logger->Add2Log("No \"pluginPath\" key in the sensor");
            return false;
        }
        if (value == nullptr)
        {
            m_logger->Add2Log("key \"pluginPath\" has wrong value");
            return false;
        }
        // A value that is not a string arrives as its JSON text, so 42 becomes "42" and fails the
        // test for an absolute path below.
        m_pluginPath = json_object_get_string(value);
    }
    // Run as root without a shell: only an absolute path names the program.
    if (m_pluginPath.empty() || m_pluginPath[0] != '/')
    {
        m_logger->Add2LogFmt("PluginMon: the plugin path \"%s\" is not absolute", m_pluginPath.c_str());
        return false;
    }

    // "pluginParams" is looked up just when "monitoringParams" is absent. A "monitoringParams"
    // that is null counts as present and fails the entry.
    if (PluginMember(entry, "monitoringParams", &value) || PluginMember(entry, "pluginParams", &value))
    {
        if (value == nullptr)
        {
            m_logger->Add2Log("key \"monitoringParams\" has wrong value");
            return false;
        }
        m_pluginParams = json_object_get_string(value);
    }
    if (!PluginProcess::SplitParameters(m_pluginParams, m_arguments))
    {
        m_logger->Add2LogFmt("PluginMon: the parameters \"%s\" have an unterminated quote",
                             m_pluginParams.c_str());
        return false;
    }
    return true;
}

// A list that is missing or not an array fails the sensor, but a bad element is merely left out.
// Later indexes count the metrics kept, not the elements: if the second of three has no key, the
// third becomes metric 1.
bool PluginMon::InitMetrics(json_object* entry)
{
    json_object* list = nullptr;
    if (!PluginMember(entry, "metrics", &list) || !json_object_is_type(list, json_type_array))
    {
        m_logger->Add2LogFmt("No \"metrics\" key in the sensor (%s - %s)", GetName().c_str(), GetId().c_str());
        return false;
    }
    // A sensor without an id yet is a new one, and its metrics are told so.
    const bool isNew = GetId().empty();
    std::vector<std::shared_ptr<Metric>> metrics;
    const size_t count = json_object_array_length(list);
    for (size_t i = 0; i < count; ++i)
    {
        json_object* element = json_object_array_get_idx(list, i);
        std::string key;
        if (element == nullptr || !GetMetricKey(element, key))
            continue;
        std::shared_ptr<Metric> metric;
        try
        {
            metric = std::make_shared<Metric>(m_logger, GetName());
        }
        catch (const std::bad_alloc&)
        {
            m_logger->Add2Log("PluginMon: failed to create a metric");
            continue;
        }
        if (!metric->Init(element, key, QXCMI_UNIT_NO_UNIT, QXCMI_VALUE_TYPE_NON, "", isNew))
            continue;
        try
        {
            metrics.push_back(metric);
        }
        catch (const std::bad_alloc&)
        {
            m_logger->Add2Log("PluginMon: failed to add a metric");
        }
    }
    AddMetrics(metrics);
    return true;
}

bool PluginMon::OpenWakePipe()
{
    int fds[2];
    // Non-blocking, so that InterruptCheck cannot hang on a full pipe; close-on-exec, so that a
    // started program does not inherit the ends.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        m_logger->Add2Log("PluginMon: Could not create the wake up pipe");
        return false;
    }
    m_wakeRead = fds[0];
    m_wakeWrite = fds[1];
    return true;
}

// The caller owns the object returned. The chain stops at the first member that cannot be added,
// and the half-built object is then released whole, so a caller gets everything or null.
json_object* PluginMon::Serialize()
{
    json_object* object = Sensor::Serialize();
    if (object == nullptr)
        return nullptr;
    const char* failed = nullptr;
    if (json_object_object_add(object, "monitoringService", json_object_new_string(m_pluginPath.c_str())) != 0)
        failed = "monitoringService";
    else if (!m_pluginParams.empty() &&
             json_object_object_add(object, "monitoringParams", json_object_new_string(m_pluginParams.c_str())) != 0)
        failed = "monitoringParams";
    else if (!SerializeMetrics(object))
        failed = "metrics";
    if (failed != nullptr)
    {
        m_logger->Add2LogFmt("PluginMon::Serialize failed to add \"%s\"", failed);
        json_object_put(object);
        return nullptr;
    }
    return object;
}

void PluginMon::MakeCheck()
{
    const std::string id = GetId();
    const std::string name = GetName();
    m_logger->Add2LevelledLog(ILogger::LevelCheck, "(%s) MakeCheck: PluginMon (%s)", id.c_str(), name.c_str());
    m_logger->Add2LevelledLog(ILogger::LevelCheck, "Srating PluginMon monitor (%s, %s, %s)...", id.c_str(),
                              name.c_str(), m_pluginPath.c_str());
    // CheckOnce is bounded by the run's time-out, whereas DoEventCheck keeps this thread until the
    // plug-in ends, reading fails, a line is too long or the pipe wakes it.
    if (GetFrequency() > 0)
        CheckOnce();
    else
        DoEventCheck();
}

// Logs the failure, subject to the repeat limit, and sends the text to the cloud regardless of
// that limit. For a plug-in "db", error 2 and text "x" the line is: Adding error result for plugin
// 'db': errno - 2, (x).
void PluginMon::ReportError(const std::string& text, int error)
{
    // A failure the system did not report (an exit status, a time-out) has
    // no errno to tell.
    std::string line = "Adding error result for plugin '" + GetName() + "': ";
    if (error != 0)
        line += "errno - " + std::to_string(error) + ", ";
    LogRunFailure(line + "(" + text + ")");
    SendError(text);
}

void PluginMon::LogRunFailure(const std::string& line)
{
    // A plug-in that fails every run says so once, and then once a minute
    // with the count, as on standard error; the cloud hears of every run.
    uint64_t quiet = 0;
    if (m_runFailures.Due(line, quiet))
        m_logger->Add2LevelledLog(ILogger::LevelError, "%s%s", line.c_str(), RepeatLimiter::Since(quiet).c_str());
}

// Takes errno first, before the string work and calls in here can change it.
void PluginMon::ReportFailure(const PluginProcess& process, const std::string& text)
{
    // A step with a line of its own says it in place of the general one.
    const int error = errno;
    const std::string line = process.FailureLine(GetName());
    if (line.empty())
    {
        ReportError(text, error);
        return;
    }
    LogRunFailure(line);
    SendError(text);
}

// False means that the cause has already been sent to the cloud and passed to the log, so callers
// just give up or try again.
bool PluginMon::StartPlugin(PluginProcess& process)
{
    std::string why;
    if (!PluginProcess::IsRunnable(m_pluginPath, why))
    {
        // Checked before every run: the log hears of each cause at once and
        // of one that lasts once a minute, the cloud at every run.
        uint64_t quiet = 0;
        if (m_refusals.Due(why, quiet))
            m_logger->Add2LevelledLog(ILogger::LevelError, "PluginMon: will not run \"%s\" of plugin '%s': %s%s",
                                      m_pluginPath.c_str(), GetName().c_str(), why.c_str(),
                                      RepeatLimiter::Since(quiet).c_str());
        SendError("Could not run the plugin " + GetName() + ": " + m_pluginPath + ": " + why);
        return false;
    }
    // The end of a refusal is logged where the refusal was, as no fault.
    if (m_refusals.ForgetAll())
        m_logger->Add2LevelledNote(ILogger::LevelError, "PluginMon: plugin '%s' is no longer refused and runs",
                                   GetName().c_str());
    if (!process.Start(m_pluginPath, m_arguments))
    {
        ReportFailure(process, "Could not run the plugin " + GetName());
        return false;
    }
    return true;
}

void PluginMon::CheckOnce()
{
    PluginProcess process;
    if (!StartPlugin(process))
        return;
    TellRunNote();
    // One deadline covers both the reading and the wait for the exit, so a slow writer gets no
    // extra time to finish.
    const auto deadline = std::chrono::steady_clock::now() + m_runTimeout;
    std::string output;
    for (;;)
    {
        const auto result = process.ReadSome(output, m_wakeRead, deadline);
        if (result == PluginProcess::ReadResult::Data)
        {
            // Tested after the data is added, so the text may pass MaxOutput by what one read
            // brought before the run is stopped.
            if (output.size() <= MaxOutput)
                continue;
            process.Stop(std::chrono::milliseconds(0));
            ReportError("The output of plugin " + GetName() + " is too long", 0);
            return;
        }
        if (result == PluginProcess::ReadResult::End)
            break;
        // What is left is a time-out, a failed read or a wake-up, and in all three the program is
        // stopped with no grace.
        process.Stop(std::chrono::milliseconds(0));
        if (result == PluginProcess::ReadResult::TimedOut)
            ReportError("The plugin " + GetName() + " did not finish in time", 0);
        else if (result == PluginProcess::ReadResult::Failed)
            ReportFailure(process, "Could not get the output of plugin " + GetName());
        return; // woken: the sensor is being destroyed
    }
    // The end of output is not the end of the program, which can close its standard output and run
    // on. The exit status is read only once the process has been reaped.
    if (!process.Reap(deadline))
    {
        ReportError("The plugin " + GetName() + " did not finish in time", 0);
        return;
    }
    // A failed run's output is no measurement.
    const std::string failure = PluginProcess::DescribeExit(process.WaitStatus());
    if (!failure.empty())
    {
        ReportError("The plugin " + GetName() + " " + failure, 0);
        return;
    }
    // The program succeeded but printed nothing. This is caught here so that it is not reported as
    // broken JSON.
    if (output.empty())
    {
        const std::string text = "Failed to read the output of plugin";
        LogRunFailure("Adding error result for plugin '" + GetName() + "': (" + text + ")");
        SendError(text);
        return;
    }
    ParseMetricValues(output);
}

void PluginMon::TellRunNote()
{
    const std::string note = PluginProcess::TakeNote();
    if (!note.empty())
        m_logger->Add2LevelledLog(ILogger::LevelError, "PluginMon: %s", note.c_str());
}

// True tells the caller to end: the pipe was woken or cannot be waited on. False means that the
// whole time has passed. The byte is left in the pipe, so a later wait on it ends at once too.
bool PluginMon::WokenWithin(std::chrono::milliseconds wait)
{
    // A fixed end, so that a signal does not start the wait afresh: interrupted after 20 of 60
    // seconds, the next poll gets the remaining 40.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A rest below one millisecond counts as 0 and ends the wait. Poll must not be given a
        // negative time, which would mean waiting without end.
        if (left.count() <= 0)
            return false;
        pollfd wake{m_wakeRead, POLLIN, 0};
        const int ready = ::poll(&wake, 1, static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX)));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return true; // no way to wait: rather end than spin
    }
}

void PluginMon::DoEventCheck()
{
    PluginProcess process;
    // The one run of an event plug-in: while its path is refused (or it
    // cannot be started) it is tried again, so that a mended plug-in starts
    // reporting without a restart.
    while (!StartPlugin(process))
        if (WokenWithin(m_retryInterval))
            return;
    TellRunNote();
    PushPacer pacer(m_pushRate, m_pushBurst, m_droppedLogInterval);
    // Carries an unfinished line from one read to the next.
    std::string pending;
    while (ReadEvents(process, pacer, pending))
    {
    }
    // Forced, so that the final count of dropped values is not held back by the log interval.
    TellDropped(pacer, true);
    // The plug-in runs as long as the sensor; it goes with it.
    process.Stop(m_stopGrace);
}

// One step of the event loop; true asks for another. The deadline is the pacer's, so running into
// it is no fault but the moment to send a held value.
bool PluginMon::ReadEvents(PluginProcess& process, PushPacer& pacer, std::string& pending)
{
    switch (process.ReadSome(pending, m_wakeRead, pacer.Deadline()))
    {
    case PluginProcess::ReadResult::TimedOut:
        PushHeld(pacer);
        return true;
    case PluginProcess::ReadResult::Woken:
        return false;
    case PluginProcess::ReadResult::End:
        EndOfOutput(process, pacer);
        return false;
    case PluginProcess::ReadResult::Data:
        return TakeLines(pacer, pending);
    default:
        ReportFailure(process, "Failed to read the output of the plugin " + GetName());
        return false;
    }
}

// Takes the complete lines out of pending and leaves the rest for the next read. With "A\n\r\nB"
// the first line is "A", the second holds just a carriage return and is skipped, and "B" stays
// until its line end arrives.
bool PluginMon::TakeLines(PushPacer& pacer, std::string& pending)
{
    size_t start = 0;
    for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start))
    {
        const size_t from = start;
        start = end + 1;
        if (end == from || (end == from + 1 && pending[from] == '\r'))
            continue;
        // A carriage return at the end stays in the line; ParseOutput accepts it as trailing
        // blank.
        std::string line(pending, from, end - from);
        if (pacer.MayPush())
            ParseMetricValues(line);
        else
            pacer.Hold(std::move(line));
    }
    // Erased once, after the loop, because start and end are positions in the unshortened text.
    pending.erase(0, start);
    PushHeld(pacer);
    // Only the unfinished rest is measured here, the complete lines being gone. Without this limit
    // a plug-in that writes no line end would make the text grow without bound.
    if (pending.size() <= MaxLine)
        return true;
    m_logger->Add2LevelledLog(ILogger::LevelError, "PluginMon: plugin '%s' wrote a line longer than %zu bytes",
                              GetName().c_str(), MaxLine);
    ReportError("The output of plugin " + GetName() + " is too long", 0);
    return false;
}

// Sends a held line if the pacer gives one up. Called on a time-out and after each batch of lines,
// so a held value goes out even when the plug-in falls silent.
void PluginMon::PushHeld(PushPacer& pacer)
{
    std::string line;
    if (!pacer.TakeHeld(line))
        return;
    ParseMetricValues(line);
    TellDropped(pacer, false);
}

void PluginMon::TellDropped(PushPacer& pacer, bool force)
{
    uint64_t dropped = 0;
    if (pacer.DueToTell(force, dropped))
        m_logger->Add2LevelledLog(ILogger::LevelError,
                                  "PluginMon: plugin '%s' writes faster than its values are sent: %llu values "
                                  "dropped so far, the newest kept",
                                  GetName().c_str(), static_cast<unsigned long long>(dropped));
}

// The held line goes out before the error, so that the plug-in's last values are not sent after
// the news of its end. An exit without failure is reported as an error as well, since an event
// plug-in is meant to run as long as its sensor.
void PluginMon::EndOfOutput(PluginProcess& process, PushPacer& pacer)
{
    std::string last;
    if (pacer.TakeLast(last))
        ParseMetricValues(last); // the last word of a plug-in that ended
    // Its output has ended; so has the plug-in, or it soon will.
    const bool reaped = process.Reap(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    // Without a reaped process there is no status to describe, and the text then says just
    // "ended".
    const std::string failure = reaped ? PluginProcess::DescribeExit(process.WaitStatus()) : std::string();
    const std::string text = "The plugin " + GetName() + (failure.empty() ? " ended" : " " + failure);
    m_logger->Add2LevelledLog(ILogger::LevelError, "PluginMon: plugin '%s' %s", GetName().c_str(),
                              failure.empty() ? "ended" : failure.c_str());
    ReportError(text, 0);
}

// Used for a whole run's output and for a single event line alike. Every path after a successful
// parse has to release root.
void PluginMon::ParseMetricValues(const std::string& text)
{
    std::string reason;
    json_object* root = ParseOutput(text, reason);
    if (root == nullptr)
    {
        // The plug-in is broken, not silent: the cloud is told so.
        m_logger->Add2LogFmt("ParseMetricValues: Wrong json format from plugin '%s': %s", GetName().c_str(),
                             reason.c_str());
        SendError("The output of plugin " + GetName() + " is not valid JSON: " + reason);
        return;
    }

    json_object* value = nullptr;
    // An "error" member outranks the metrics: {"error":"no disk","a":1} sends the error and leaves
    // a unread. One that is empty or not a string is logged, and the metrics are still not read.
    if (PluginMember(root, "error", &value))
    {
        if (value != nullptr && json_object_is_type(value, json_type_string) && json_object_get_string_len(value) > 0)
            SendError(json_object_get_string(value));
        else
            m_logger->Add2LogFmt("ParseMetricValues: Token 'error' has wrong value");
        json_object_put(root);
        return;
    }

    // Only metrics with a value in this output are pushed: a value from an
    // earlier output would look current.
    std::vector<size_t> fresh;
    // The position in this list is also the index that IsEnabled, SetText and SendMetricValues go
    // by. With metrics a, b and c enabled and b missing from the output, fresh becomes 0 and 2.
    const auto metrics = GetMetrics();
    for (size_t i = 0; i < metrics.size(); ++i)
    {
        if (!IsEnabled(i))
            continue;
        const std::string& key = metrics[i]->GetKey();
        if (!PluginMember(root, key.c_str(), &value))
        {
            m_logger->Add2LogFmt("ParseMetricValues: No '%s' key", key.c_str());
            continue;
        }
        const std::string valueText = ValueText(value);
        if (valueText.empty())
        {
            m_logger->Add2LogFmt("ParseMetricValues: Token '%s' has wrong value", key.c_str());
            continue;
        }
        SetText(i, valueText);
        fresh.push_back(i);
    }
    json_object_put(root);
    // With no value taken nothing is sent, and the failures remembered for the log are not
    // forgotten either.
    if (fresh.empty())
        return;
    m_logger->Add2LevelledLog(ILogger::LevelProgress, "Adding success result for plugin '%s'", GetName().c_str());
    // A failure after a good run is news again.
    m_runFailures.ForgetAll();
    SendMetricValues(fresh);
}
