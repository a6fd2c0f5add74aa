/*
 * Registers the sensors and their metrics with the cloud and saves the ids they get.
 * RegisterSensor and RegisterMetrics note what they wait for, send the request, and sleep in
 * WaitForAnswer until OnCreateSensor, OnCreateMetrics, a stop or the timeout ends the wait.
 * m_mutex guards that waiting state and m_registrationMutex the map from id to sensor.
 * m_registering lets one registration run at a time, which the single set of waiting state depends
 * on. SetupSensors handles the whole list; Reregister handles one sensor the cloud has forgotten.
 */
#include "monitoragent/SensorManager.h"

#include "foundation/locks/MutexLock.h"

#include <algorithm>
#include <stdexcept>
#include <unistd.h>

using qxhelper::MutexLock;

// Sets m_self, which registration locks to hand the manager to the sensors; without it
// RegisterSensors fails at once. The reference is weak, so the manager does not keep itself alive.
// A missing argument gives null.
std::shared_ptr<SensorManager> SensorManager::CreateSensorManager(std::shared_ptr<IQxcmiClient> client,
                                                                  std::shared_ptr<ILogger> logger,
                                                                  std::shared_ptr<IAgentConfig> config,
                                                                  std::shared_ptr<ISensorsConfig> sensors)
{
    if (!client || !logger || !config || !sensors)
        return nullptr;
    std::shared_ptr<SensorManager> manager(
        new SensorManager(std::move(client), std::move(logger), std::move(config), std::move(sensors)));
    manager->m_self = manager;
    return manager;
}

// m_forgotten calls back through a plain this, so it must be stopped before the manager goes. It
// is given m_logger because logger has been moved from, which requires m_logger to be declared
// before m_forgotten.
SensorManager::SensorManager(std::shared_ptr<IQxcmiClient> client, std::shared_ptr<ILogger> logger,
                             std::shared_ptr<IAgentConfig> config, std::shared_ptr<ISensorsConfig> sensors)
    : m_client(std::move(client)), m_logger(std::move(logger)), m_config(std::move(config)),
      m_sensors(std::move(sensors)),
      m_forgotten([this](const std::shared_ptr<Sensor>& sensor) { return Reregister(sensor); }, m_logger)
{
}

// Loads the file, settles the ids against the cloud's list, registers what lacks an id, and saves
// if anything changed. With a null list every sensor's id is dropped, so all are registered anew.
bool SensorManager::SetupSensors(QXCMI_SensorsInfoTag* sensors)
{
    if (!m_sensors->ReadConfig(m_config->GetOldSystemMonitors(), m_config->GetSystemMonitors()))
    {
        m_logger->Add2LevelledLog(ILogger::LevelError, "SensorManager: the sensors file could not be loaded");
        return false;
    }
    bool changed = false;
    if (sensors != nullptr)
        SynchronizeSensors(sensors, changed);
    else
        ResetRegistrations();

    // Kept apart from changed, because RegisterSensors sets its argument to false on entry and
    // would wipe out what SynchronizeSensors found.
    bool registered = false;
    const bool ok = RegisterSensors(registered);
    changed = changed || registered;
    // Ids that did arrive are saved also when another registration failed:
    // the next start would otherwise register those sensors twice.
    if (changed && !m_sensors->SerializeSensors(m_config->GetSystemMonitors()))
    {
        m_logger->Add2LevelledLog(ILogger::LevelError, "SerializeSensors failed");
        return false;
    }
    if (!ok)
    {
        m_logger->Add2LevelledLog(ILogger::LevelError, "RegisterSensors failed");
        return false;
    }
    return true;
}

// Compares the lists in both directions. With A and B in the cloud and A and C here, A has its
// metrics synchronised, B is deleted in the cloud, and C loses its id so that RegisterSensors asks
// for a new one. Only the last case sets changed.
bool SensorManager::SynchronizeSensors(const QXCMI_SensorsInfoTag* sensors, bool& changed)
{
    changed = false;
    const auto local = m_sensors->GetSensors();
    for (int32_t i = 0; sensors != nullptr && i < sensors->count; ++i)
    {
        const QXCMI_SensorInfoTag& cloud = sensors->sensors[i];
        if (cloud.sensorId == nullptr)
            continue;
        const std::string cloudId = cloud.sensorId;
        auto found = std::find_if(local.begin(), local.end(),
                                  [&](const std::shared_ptr<Sensor>& sensor) { return sensor->GetId() == cloudId; });
        if (found != local.end())
            (*found)->SynchroniseMetrics(cloud.metrics, cloud.metricsCount);
        else
            m_client->DeleteSensor(cloudId.c_str());
    }
    for (const auto& sensor : local)
    {
        const std::string id = sensor->GetId();
        if (id.empty())
            continue;
        bool listed = false;
        for (int32_t i = 0; sensors != nullptr && i < sensors->count && !listed; ++i)
            listed = sensors->sensors[i].sensorId != nullptr && id == sensors->sensors[i].sensorId;
        if (!listed)
        {
            // Values pushed to an id the cloud does not know are lost: the
            // sensor is registered anew.
            m_logger->Add2LevelledLog(ILogger::LevelProgress,
                                      "SensorManager: sensor (%s) id %s is unknown to the cloud, registering anew",
                                      sensor->GetName().c_str(), id.c_str());
            sensor->ResetRegistration();
            changed = true;
        }
    }
    return true;
}

void SensorManager::ResetRegistrations()
{
    for (const auto& sensor : m_sensors->GetSensors())
        sensor->ResetRegistration();
}

bool SensorManager::CheckSensorsFile(bool reset)
{
    // An older sensors file that is there replaces the current one, which
    // then does not matter; a reset reads only the defaults.
    if (reset)
        return m_sensors->CheckFile(m_config->GetDefaultSystemMonitors());
    // F_OK asks only whether the old file exists, so one that cannot be read is still the one that
    // gets checked.
    const std::string& old = m_config->GetOldSystemMonitors();
    return m_sensors->CheckFile(::access(old.c_str(), F_OK) == 0 ? old : m_config->GetSystemMonitors());
}

bool SensorManager::ResetToDefaultSensors()
{
    return m_sensors->ResetToDefaultConfig(m_config->GetDefaultSystemMonitors(), m_config->GetSystemMonitors());
}

// One sensor's failure does not stop the others, but makes the result false. m_registering is held
// for the whole run, so a Reregister has to wait. The map serves OnCreateMetrics during the run
// and is emptied afterwards, or the same ids would clash in the next one.
bool SensorManager::RegisterSensors(bool& changed)
{
    changed = false;
    bool result = true;
    auto self = m_self.lock();
    if (!self)
        return false;
    MutexLock registering(m_registering);
    for (const auto& sensor : m_sensors->GetSensors())
        if (!RegisterOne(sensor, self, changed))
            result = false;
    MutexLock lock(m_registrationMutex);
    m_registrationMap.clear();
    return result;
}

// The caller holds m_registering. Gets a sensor id if there is none, then the metric ids. The
// sensor enters the map before the metrics request, because OnCreateMetrics looks it up there on
// another thread, possibly before the request call has returned.
bool SensorManager::RegisterOne(const std::shared_ptr<Sensor>& sensor, const std::shared_ptr<SensorManager>& self,
                                bool& changed)
{
    if (sensor->GetId().empty())
    {
        if (!sensor->Register(self))
            return false;
        changed = true;
    }
    const std::string id = sensor->GetId();
    if (id.empty())
        return true;
    {
        MutexLock lock(m_registrationMutex);
        // emplace refuses an id already in the map: with two sensors under one id, the metric ids
        // could not be assigned.
        if (!m_registrationMap.emplace(id, sensor).second)
        {
            m_logger->Add2LevelledLog(ILogger::LevelError, "Sensor: failed to add to the map: name - %s, id - %s",
                                      sensor->GetName().c_str(), id.c_str());
            return false;
        }
    }
    // Counted before the request, as the answer fills in the ids. With five metrics, one disabled
    // and three of the others holding ids, missing is 1.
    const auto before = sensor->GetMetrics();
    size_t missing = 0;
    for (const auto& metric : before)
        missing += metric->GetId().empty() && metric->IsEnabled();
    const bool registered = sensor->RegisterMetrics(self);
    // Only a request that was made (and answered) changes the file.
    if (missing > 0)
        changed = true;
    return registered;
}

// The caller holds m_mutex, which is given up while WaitUntil sleeps. losses is the count of lost
// connections taken before the request. Every false result leaves its reason in m_lastFailure,
// from which Reregister chooses its outcome.
bool SensorManager::WaitForAnswer(const std::function<bool()>& arrived, const char* what, const std::string& name,
                                  uint64_t losses)
{
    // One deadline for the whole wait: wake-ups do not prolong it, and a changed m_answerTimeout
    // moves only later deadlines.
    const auto until = std::chrono::steady_clock::now() + m_answerTimeout;
    const auto lost = [&]
    {
        m_mutex.AssertHeld();
        // Reregister alone turns m_waitEndsAtLoss on; other waits go on through a lost connection.
        // If losses is 3, a count of 4 means the link broke after the request was prepared.
        return m_waitEndsAtLoss && m_losses != losses;
    };
    while (!arrived() && !m_failed && !m_exit && !m_stopRegistration && !lost() && m_answered.WaitUntil(m_mutex, until))
    {
    }
    // Asked first, so an answer that came together with a stop or a loss still counts.
    if (arrived())
        return true;
    if (m_exit || m_stopRegistration)
    {
        m_lastFailure = Failure::Stopped;
        m_logger->Add2LevelledLog(ILogger::LevelProgress, "SensorManager (%s): %s: stopped while waiting",
                                  name.c_str(), what);
    }
    else if (m_failed)
    {
        m_lastFailure = Failure::Refused;
        m_logger->Add2LevelledLog(ILogger::LevelError, "SensorManager (%s): %s failed: error %d", name.c_str(), what,
                                  m_failureCode);
    }
    else if (lost())
    {
        // The connection's own line has told the loss.
        m_lastFailure = Failure::LinkLost;
        m_logger->Add2LevelledLog(ILogger::LevelProgress,
                                  "SensorManager (%s): %s: the connection was lost while waiting", name.c_str(), what);
    }
    else
    {
        m_lastFailure = Failure::NoAnswer;
        m_logger->Add2LevelledLog(ILogger::LevelError, "SensorManager (%s): %s: no answer within %lld ms",
                                  name.c_str(), what, static_cast<long long>(m_answerTimeout.count()));
    }
    return false;
}

// Sets up the waiting state before sending, because the answer can arrive before CreateSensor has
// returned. m_mutex is free during that call, since OnCreateSensor takes it.
bool SensorManager::RegisterSensor(const std::string& name, std::string& sensorId)
{
    m_logger->Add2LevelledLog(ILogger::LevelProgress, "SensorManager: Sensor (%s): registering ...", name.c_str());
    uint64_t losses = 0; // before the request: a loss right after it counts
    {
        MutexLock lock(m_mutex);
        if (m_exit)
            return false;
        m_pendingSensorName = name;
        m_createdSensorId.clear();
        m_failed = false;
        m_lastFailure = Failure::None;
        losses = m_losses;
    }
    if (!m_client->CreateSensor(name.c_str()))
    {
        MutexLock lock(m_mutex);
        m_pendingSensorName.clear();
        m_lastFailure = Failure::NotSent;
        return false;
    }
    MutexLock lock(m_mutex);
    const bool ok = WaitForAnswer(
        [this]
        {
            m_mutex.AssertHeld();
            return !m_createdSensorId.empty();
        },
        "sensor creation", name, losses);
    // From here to the end the lock stays held, so an answer either ends this wait or finds the
    // request counted as given up. A refused request has had its answer and is not counted.
    if (ok)
    {
        sensorId = m_createdSensorId;
        m_logger->Add2LevelledLog(ILogger::LevelProgress, "SensorManager (%s): registered: id - %s", name.c_str(),
                                  sensorId.c_str());
    }
    else if (!m_failed)
    {
        // The request may still reach the cloud, whose answer then comes for
        // nobody (LateSensorAnswer).
        ++m_givenUp[name];
    }
    m_createdSensorId.clear();
    m_pendingSensorName.clear();
    m_failed = false;
    return ok;
}

// Works like RegisterSensor, but matches the answer by sensor id. OnCreateMetrics hands the ids to
// the sensor before it reports, so they are in place on true. schemas stays the caller's to
// destroy.
bool SensorManager::RegisterMetrics(QXCMI_MetricSchemaContainerTag* schemas, const std::string& name,
                                    const std::string& sensorId)
{
    if (schemas == nullptr)
        return false;
    m_logger->Add2LevelledLog(ILogger::LevelProgress, "(%s) SensorManager (%s): registering metrics ...",
                              sensorId.c_str(), name.c_str());
    uint64_t losses = 0;
    {
        MutexLock lock(m_mutex);
        if (m_exit)
            return false;
        m_metricsCreated = false;
        m_awaitedMetrics = sensorId;
        m_failed = false;
        m_lastFailure = Failure::None;
        losses = m_losses;
    }
    if (!m_client->CreateMetrics(sensorId.c_str(), schemas))
    {
        m_logger->Add2LevelledLog(ILogger::LevelProgress, "(%s) SensorManager: QXCMI_CreateMetrics failed: %s",
                                  sensorId.c_str(), name.c_str());
        MutexLock lock(m_mutex);
        m_awaitedMetrics.clear();
        m_lastFailure = Failure::NotSent;
        return false;
    }
    MutexLock lock(m_mutex);
    const bool ok = WaitForAnswer(
        [this]
        {
            m_mutex.AssertHeld();
            return m_metricsCreated;
        },
        "metrics creation", name, losses);
    m_awaitedMetrics.clear();
    m_metricsCreated = false;
    m_failed = false;
    return ok;
}

// A successful answer goes one of three ways: it ends the wait for that name, it belongs to a
// request given up earlier and goes to LateSensorAnswer, or nobody here asked and it is ignored.
void SensorManager::OnCreateSensor(const char* name, const char* sensorId, QXCMI_ApiErrorTag code)
{
    if (code != QXCMI_API_SUCCESS && (name == nullptr || sensorId == nullptr))
    {
        // An error answer names no sensor; only one request is outstanding,
        // so it is that one's.
        m_logger->Add2LevelledLog(ILogger::LevelProgress, "OnCreateSensor: error answer, result - %d",
                                  static_cast<int>(code));
        MutexLock lock(m_mutex);
        if (!m_pendingSensorName.empty())
        {
            m_failed = true;
            m_failureCode = code;
            m_answered.SignalAll();
        }
        return;
    }
    if (name == nullptr)
    {
        m_logger->Add2LevelledLog(ILogger::LevelProgress, "OnCreateSensor: empty sensorName");
        return;
    }
    if (sensorId == nullptr || *sensorId == '\0')
    {
        m_logger->Add2LevelledLog(ILogger::LevelProgress, "OnCreateSensor: empty sensorId");
        return;
    }
    m_logger->Add2LevelledLog(ILogger::LevelProgress, "OnCreateSensor (%s): name - %s, result - %d", sensorId, name,
                              static_cast<int>(code));
    if (code != QXCMI_API_SUCCESS)
        return;
    {
        // Any answer for the name serves the request that waits: every
        // request of that name made the same sensor.
        MutexLock lock(m_mutex);
        if (!m_pendingSensorName.empty() && m_pendingSensorName == name)
        {
            m_createdSensorId = sensorId;
            m_answered.SignalAll();
            return;
        }
        auto given = m_givenUp.find(name);
        if (given == m_givenUp.end())
            return; // asked by nobody here: left alone
        // Each late answer uses up one given-up request: after two timeouts for a name the count
        // goes from 2 to 1, and the next answer erases the entry.
        if (--given->second == 0)
            m_givenUp.erase(given);
    }
    // Called with m_mutex released, as it goes through the sensors and calls the client.
    LateSensorAnswer(name, sensorId);
}

// Removes the extra sensor that a repeated request left in the cloud. If the first request timed
// out and the second brought id B, a late id A is deleted and B stays. A is also deleted when the
// sensor has no id yet or no sensor has that name.
void SensorManager::LateSensorAnswer(const std::string& name, const std::string& sensorId)
{
    const std::string current = [&]
    {
        for (const auto& sensor : m_sensors->GetSensors())
            if (sensor->GetName() == name)
                return sensor->GetId();
        return std::string();
    }();
    if (current == sensorId)
        return; // already its id
    const bool deleted = m_client->DeleteSensor(sensorId.c_str());
    const std::string kept = current.empty() ? "has none yet and is registered anew" : "keeps " + current;
    m_logger->Add2LevelledNote(ILogger::LevelError,
                               "SensorManager (%s): the answer to a registration given up came late with the id %s; "
                               "%s in the cloud (the sensor %s)",
                               name.c_str(), sensorId.c_str(), deleted ? "deleted" : "not deleted", kept.c_str());
}

// Owns createdMetrics and destroys it on every path where it is not null. m_mutex and
// m_registrationMutex are taken one after the other, and SetMetricIds runs with neither held.
void SensorManager::OnCreateMetrics(QXCMI_CreatedMetricsTag* createdMetrics, QXCMI_ApiErrorTag code)
{
    if (createdMetrics == nullptr)
    {
        m_logger->Add2LevelledLog(ILogger::LevelProgress, "OnCreateMetrics: empty createdMetrics");
        if (code != QXCMI_API_SUCCESS)
        {
            MutexLock lock(m_mutex);
            if (!m_awaitedMetrics.empty())
            {
                m_failed = true;
                m_failureCode = code;
                m_answered.SignalAll();
            }
        }
        return;
    }
    if (createdMetrics->sensorId == nullptr)
    {
        m_logger->Add2LevelledLog(ILogger::LevelProgress, "OnCreateMetrics: empty sensorId");
        QXCMI_DestroyCreatedMetrics(createdMetrics);
        return;
    }
    if (code == QXCMI_API_SUCCESS)
    {
        m_logger->Add2LevelledLog(ILogger::LevelProgress, "(%s) OnCreateMetrics", createdMetrics->sensorId);
        bool awaited = false;
        {
            MutexLock lock(m_mutex);
            awaited = !m_awaitedMetrics.empty() && m_awaitedMetrics == createdMetrics->sensorId;
        }
        if (!awaited)
        {
            // Another sensor's request, given up earlier, must not end this
            // wait or set ids its sensor no longer waits for.
            m_logger->Add2LevelledNote(ILogger::LevelError,
                                       "(%s) OnCreateMetrics: the answer to a request given up came late; its %d "
                                       "metric ids are not used",
                                       createdMetrics->sensorId, static_cast<int>(createdMetrics->count));
            QXCMI_DestroyCreatedMetrics(createdMetrics);
            return;
        }
        std::shared_ptr<Sensor> sensor;
        {
            MutexLock lock(m_registrationMutex);
            auto found = m_registrationMap.find(createdMetrics->sensorId);
            if (found != m_registrationMap.end())
                sensor = found->second;
        }
        // Done before the waiter is woken, so that the ids are in place when the sensors are
        // saved.
        if (sensor)
            sensor->SetMetricIds(createdMetrics);
        MutexLock lock(m_mutex);
        // Looked at again, because the wait may have timed out since the first look.
        if (m_awaitedMetrics == createdMetrics->sensorId)
        {
            m_metricsCreated = true;
            m_answered.SignalAll();
        }
    }
    QXCMI_DestroyCreatedMetrics(createdMetrics);
}

// Stops at the first sensor without an id, while those started before it keep running;
// registration therefore has to come first.
bool SensorManager::StartMonitoring()
{
    for (const auto& sensor : m_sensors->GetSensors())
        if (!sensor->StartMonitoring())
            return false;
    return true;
}

void SensorManager::StopMonitoring()
{
    StopRegistration();
    for (const auto& sensor : m_sensors->GetSensors())
        sensor->StopMonitoring();
}

SensorManager::~SensorManager()
{
    StopRegistration();
}

void SensorManager::StopRegistration()
{
    // A registration under way waits for the cloud: it ends first.
    {
        MutexLock lock(m_mutex);
        m_stopRegistration = true;
    }
    m_answered.SignalAll();
    // Called without m_mutex, which a registration needs in order to leave its wait. The flag is
    // taken back afterwards, so that a registration begun later can wait again.
    m_forgotten.Stop();
    MutexLock lock(m_mutex);
    m_stopRegistration = false;
}

void SensorManager::SetAnswerTimeout(std::chrono::milliseconds timeout)
{
    MutexLock lock(m_mutex);
    m_answerTimeout = timeout;
}

void SensorManager::SetRegistrationBackoff(std::chrono::milliseconds first, std::chrono::milliseconds most)
{
    m_forgotten.SetBackoff(first, most);
}

void SensorManager::OnSensorForgotten(const std::string& sensorId)
{
    // An empty id would match every sensor that is not registered.
    if (sensorId.empty())
        return;
    // An old id of a sensor registered again meanwhile is nobody's.
    for (const auto& sensor : m_sensors->GetSensors())
        if (sensor->GetId() == sensorId)
            m_forgotten.Add(sensor, sensorId);
}

// Drops the old id, registers again and saves. If an attempt ends without a new id, the next one
// finds none and skips the first step. LinkFailed covers a stop, a lost connection, a timeout and
// a request not sent, after which the cloud has refused nothing.
ForgottenSensors::Outcome SensorManager::Reregister(const std::shared_ptr<Sensor>& sensor)
{
    using Outcome = ForgottenSensors::Outcome;
    auto self = m_self.lock();
    if (!self)
        return Outcome::LinkFailed;
    MutexLock registering(m_registering);
    const std::string name = sensor->GetName();
    const std::string old = sensor->GetId();
    if (!old.empty())
    {
        // Its values are lost while they go to an id the cloud does not know;
        // without an id the sensor holds them back.
        m_logger->Add2LevelledLog(ILogger::LevelError,
                                  "SensorManager (%s): the cloud does not know the sensor id %s any more; registering "
                                  "the sensor again",
                                  name.c_str(), old.c_str());
        // SensorName no longer finds the old id after the reset; FormerSensorName still does.
        RememberFormerId(old, name);
        sensor->ResetRegistration();
    }
    {
        MutexLock lock(m_mutex);
        // Lets a lost connection end this registration's waits early; it is switched off below, so
        // that waits under SetupSensors run on.
        m_waitEndsAtLoss = true;
        m_lastFailure = Failure::None;
    }
    bool changed = false;
    const bool registered = RegisterOne(sensor, self, changed);
    Failure failure = Failure::None;
    {
        MutexLock lock(m_mutex);
        m_waitEndsAtLoss = false;
        failure = m_lastFailure;
    }
    {
        // A leftover entry would make a later registration under the same id fail in emplace.
        MutexLock lock(m_registrationMutex);
        m_registrationMap.clear();
    }
    // Saved after a failure too: the sensor may have its new id although the metrics request
    // failed.
    if (changed && !m_sensors->SerializeSensors(m_config->GetSystemMonitors()))
        m_logger->Add2LevelledLog(ILogger::LevelError, "SerializeSensors failed");
    if (registered)
    {
        // Its return is no fault: the log has it, standard error not.
        m_logger->Add2LevelledNote(ILogger::LevelError, "SensorManager (%s): registered again: id - %s", name.c_str(),
                                   sensor->GetId().c_str());
        return Outcome::Registered;
    }
    // Only an answer of the cloud's (an error, an unusable id) is a refusal.
    return failure == Failure::Refused || failure == Failure::None ? Outcome::Refused : Outcome::LinkFailed;
}

// Keeps at most MaxFormerIds pairs; the oldest makes room for the newest.
void SensorManager::RememberFormerId(const std::string& sensorId, const std::string& name)
{
    MutexLock lock(m_mutex);
    if (m_formerIds.size() >= MaxFormerIds)
        m_formerIds.pop_front();
    m_formerIds.emplace_back(sensorId, name);
}

std::string SensorManager::FormerSensorName(const std::string& sensorId)
{
    MutexLock lock(m_mutex);
    for (const auto& former : m_formerIds)
        if (former.first == sensorId)
            return former.second;
    return std::string();
}

// A count needs no resetting: each wait compares it with the value taken before its request, so a
// loss between sending and waiting is noticed as well.
void SensorManager::OnConnectionLost()
{
    {
        MutexLock lock(m_mutex);
        ++m_losses;
    }
    m_answered.SignalAll();
}

void SensorManager::OnConnectionBack() { m_forgotten.Retry(); }

// Unlike the flag in StopRegistration, m_exit is not set back here, so later RegisterSensor and
// RegisterMetrics calls return false before sending anything.
void SensorManager::Exit()
{
    MutexLock lock(m_mutex);
    m_exit = true;
    m_answered.SignalAll();
}

// Knows current ids only. An empty id is turned away because it would match the first unregistered
// sensor.
std::string SensorManager::SensorName(const std::string& sensorId)
{
    if (sensorId.empty())
        return std::string();
    for (const auto& sensor : m_sensors->GetSensors())
        if (sensor->GetId() == sensorId)
            return sensor->GetName();
    return std::string();
}
