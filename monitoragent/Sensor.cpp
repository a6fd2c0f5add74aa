/*
 * Reads a sensor's common settings from JSON, registers it and its metrics through the sensor
 * manager, and runs a thread that calls MakeCheck with a fixed pause in between. Figures are
 * stored by metric index and pushed with SendMetricValues, which needs the id that registration
 * set. m_dataMutex guards the name, the id, the store flag and the metric list; the getters take
 * it themselves, so methods here call them before locking. Stopping goes through m_frequency,
 * m_waitMutex and m_wake instead.
 */
#include "monitoragent/Sensor.h"

#include "foundation/locks/MutexLock.h"

#include <json-c/json.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <pthread.h>
#include <stdexcept>
#include <strings.h>

using qxhelper::MutexLock;

namespace
{
// Also true for a key whose value is JSON null; *value is then null, so true alone does not
// promise a value.
bool SensorMember(json_object* object, const char* key, json_object** value)
{
    *value = nullptr;
    return json_object_object_get_ex(object, key, value);
}

// Takes over the reference to value: the object owns it on success, and it is released here on
// failure. Null, as from a failed json_object_new call, counts as a failure.
bool Add(json_object* object, const char* key, json_object* value)
{
    if (value == nullptr)
        return false;
    if (json_object_object_add(object, key, value) != 0)
    {
        json_object_put(value);
        return false;
    }
    return true;
}
} // namespace

Sensor::Sensor(std::shared_ptr<IQxcmiClient> client, std::shared_ptr<ILogger> logger)
    : m_logger(std::move(logger)), m_client(std::move(client))
{
    if (!m_logger || !m_client)
        throw std::invalid_argument("Sensor needs a client and a logger");
    if (!m_client->CreateSensorCallbackSet() || !m_client->CreateMetricsCallbackSet())
        throw std::runtime_error("Sensor: the client refused its callbacks");
}

Sensor::~Sensor()
{
    // Destroying a std::thread that is still joinable ends the process. An override of
    // InterruptCheck is no longer reached from here, as the derived part is gone.
    StopMonitoring();
}

void Sensor::StopMonitoring()
{
    {
        MutexLock lock(m_waitMutex);
        m_frequency = -1;
    }
    // Comes after the flag, so that a check cut short returns to a loop that already sees -1.
    InterruptCheck();
    m_wake.SignalAll();
    if (m_thread.joinable())
        m_thread.join();
}

// Decodes each sequence and then tests the code point. C3 A9 gives 3 from the first byte, then (3
// << 6) | 0x29 = 0xE9, which passes; C0 AF gives 0x2F, below the 0x80 that two bytes must reach,
// and is refused. An empty text passes.
bool Sensor::IsUtf8(const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end)
    {
        const unsigned char c = *p++;
        if (c < 0x80)
            continue;
        size_t more;
        uint32_t code;
        uint32_t least;
        // The first byte tells how many continuation bytes follow; least is the smallest code
        // point that needs that length.
        if ((c & 0xE0) == 0xC0)
            more = 1, code = c & 0x1Fu, least = 0x80;
        else if ((c & 0xF0) == 0xE0)
            more = 2, code = c & 0x0Fu, least = 0x800;
        else if ((c & 0xF8) == 0xF0)
            more = 3, code = c & 0x07u, least = 0x10000;
        else
            return false;
        // Tested before the loop reads on, so a sequence cut off at the end is not read past it.
        if (static_cast<size_t>(end - p) < more)
            return false;
        for (size_t i = 0; i < more; ++i, ++p)
        {
            if ((*p & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (*p & 0x3Fu);
        }
        // Overlong forms, surrogates and values past the last code point.
        if (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            return false;
    }
    return true;
}

// Stores each key as soon as it is valid, so after false the earlier ones are already set. "store"
// and "sensorId" may be missing, and their members then keep what they held.
bool Sensor::Init(json_object* entry)
{
    json_object* value = nullptr;
    if (entry == nullptr || !SensorMember(entry, "name", &value))
    {
        m_logger->Add2Log("Sensor: No \"name\" key");
        return false;
    }
    if (value == nullptr)
    {
        m_logger->Add2Log("Sensor: Token \"name\" has wrong value");
        return false;
    }
    // For a value that is not a string json-c answers its JSON text: a name given as 5 becomes
    // "5".
    const std::string name = json_object_get_string(value);
    // The name goes into JSON payloads and log lines: a "\u0000" would cut
    // it short, and bytes that are not UTF-8 would make the payload invalid.
    if (json_object_is_type(value, json_type_string) &&
        static_cast<size_t>(json_object_get_string_len(value)) != name.size())
    {
        m_logger->Add2LogFmt("Sensor: Token \"name\" holds a NUL character; the sensor \"%s...\" is not loaded",
                             name.c_str());
        return false;
    }
    if (!IsUtf8(name))
    {
        m_logger->Add2Log("Sensor: Token \"name\" is not valid UTF-8; the sensor is not loaded");
        return false;
    }
    {
        MutexLock lock(m_dataMutex);
        m_name = name;
    }

    if (!InitFrequency(entry))
        return false;

    if (SensorMember(entry, "store", &value))
    {
        // Only a JSON boolean is a boolean here: json-c would read any other
        // type as some value without complaint.
        const bool isBoolean = json_object_is_type(value, json_type_boolean);
        if (!isBoolean)
            m_logger->Add2Log("Sensor: Token \"store\" has wrong value. Will set it true");
        MutexLock lock(m_dataMutex);
        m_store = !isBoolean || json_object_get_boolean(value) != 0;
    }

    if (SensorMember(entry, "sensorId", &value))
    {
        const std::string id = value == nullptr ? std::string() : json_object_get_string(value);
        if (id.empty() || !IsSafeId(id))
        {
            m_logger->Add2Log("Sensor: Token \"sensorId\" has wrong value.");
            return false;
        }
        MutexLock lock(m_dataMutex);
        m_sensorId = id;
    }
    return true;
}

// Accepts 1 to INT32_MAX. To CheckingThread 0 means a single check and -1 a stop, so neither may
// come from this key.
bool Sensor::InitFrequency(json_object* entry)
{
    json_object* value = nullptr;
    if (!SensorMember(entry, "frequency", &value))
    {
        m_logger->Add2Log("Sensor: No \"frequency\" key");
        return false;
    }
    // json-c turns text such as "abc" into 0 without an error: only a JSON
    // integer counts.
    if (!json_object_is_type(value, json_type_int))
    {
        m_logger->Add2Log("Sensor: Token \"frequency\" has wrong value");
        return false;
    }
    // Read as 64 bits so that 3000000000 is seen as above 2147483647 and refused;
    // json_object_get_int would clamp it into range.
    const int64_t frequency = json_object_get_int64(value);
    if (frequency <= 0 || frequency > INT32_MAX)
    {
        m_logger->Add2Log("Sensor: Token \"frequency\" has wrong value");
        return false;
    }
    m_frequency = static_cast<int32_t>(frequency);
    return true;
}

// The caller owns the object and releases it with json_object_put. The id is left out while it is
// empty, as Init refuses an empty "sensorId".
json_object* Sensor::Serialize()
{
    json_object* object = json_object_new_object();
    if (object == nullptr)
        return nullptr;
    const std::string name = GetName();
    const std::string id = GetId();
    bool ok = Add(object, "name", json_object_new_string(name.c_str()));
    if (ok && !id.empty())
        ok = Add(object, "sensorId", json_object_new_string(id.c_str()));
    ok = ok && SerializeFrequency(object);
    ok = ok && Add(object, "store", json_object_new_boolean(GetStore()));
    if (!ok)
    {
        json_object_put(object);
        return nullptr;
    }
    return object;
}

bool Sensor::SerializeFrequency(json_object* object)
{
    return Add(object, "frequency", json_object_new_int(m_frequency));
}

bool Sensor::SerializeMetrics(json_object* object)
{
    json_object* metrics = json_object_new_array();
    if (metrics == nullptr)
        return false;
    MutexLock lock(m_dataMutex);
    for (const auto& metric : m_metrics)
    {
        json_object* serialized = metric->Serialize();
        if (serialized == nullptr || json_object_array_add(metrics, serialized) != 0)
        {
            // A failed json_object_array_add leaves the element with the caller, and
            // json_object_put ignores null, so both failures share this path.
            json_object_put(serialized);
            json_object_put(metrics);
            return false;
        }
    }
    return Add(object, "metrics", metrics);
}

bool Sensor::GetMetricKey(json_object* metricEntry, std::string& key)
{
    json_object* value = nullptr;
    // A "key" that is present but null ends the search: "type" is read only when "key" is missing.
    if (metricEntry != nullptr &&
        (SensorMember(metricEntry, "key", &value) || SensorMember(metricEntry, "type", &value)))
    {
        if (value == nullptr)
        {
            m_logger->Add2Log("key \"key\" or \"type\" has wrong value");
            return false;
        }
        key = json_object_get_string(value);
        return true;
    }
    m_logger->Add2Log("No \"key\" or \"type\" key in the metric");
    return false;
}

// Needs Init to have run, as it uses the name and the id. Makes one metric per table row, then
// lets the entry's elements fill in the rows they name; if the sensor had no metrics before, row 2
// is index 2 for SetNumber. Nothing is appended unless all elements are accepted.
bool Sensor::InitFixedMetrics(json_object* entry, const MetricTable& table)
{
    json_object* list = nullptr;
    // A "metrics" value that is not an array is read like a missing one.
    if (!SensorMember(entry, "metrics", &list) || !json_object_is_type(list, json_type_array))
    {
        m_logger->Add2LogFmt("No \"metrics\" key in the sensor (%s - %s)", GetName().c_str(), GetId().c_str());
        return false;
    }

    std::vector<std::shared_ptr<Metric>> metrics;
    for (const auto& row : table)
    {
        auto metric = std::make_shared<Metric>(m_logger, GetName());
        metric->Define(row);
        metrics.push_back(metric);
    }

    const bool isNew = GetId().empty();
    const size_t count = json_object_array_length(list);
    for (size_t i = 0; i < count; ++i)
    {
        json_object* element = json_object_array_get_idx(list, i);
        if (element == nullptr)
            continue;
        std::string key;
        if (!GetMetricKey(element, key))
            return false;
        size_t match = 0;
        // Ends at table.Size() when no row matches. A key listed twice finds the same metric,
        // whose Init then runs again.
        while (match < table.Size() && strcasecmp(table[match].key, key.c_str()) != 0)
            ++match;
        if (match == table.Size())
        {
            m_logger->Add2LogFmt("Wrong metric type (%s)", key.c_str());
            return false;
        }
        const MetricRow& row = table[match];
        if (!metrics[match]->Init(element, row.key, QXCMI_UNIT_NO_UNIT, row.type, row.annotation, isNew))
            return false;
    }

    MutexLock lock(m_dataMutex);
    m_metrics.insert(m_metrics.end(), metrics.begin(), metrics.end());
    return true;
}

// An index out of range still gives text, with two decimals. Otherwise the value is rounded to the
// metric's decimals and printed with as many.
std::string Sensor::SetNumber(size_t index, double value)
{
    MutexLock lock(m_dataMutex);
    if (index >= m_metrics.size())
        return Metric::Format(value, 2);
    Metric& metric = *m_metrics[index];
    if (metric.IsEnabled())
        metric.SetNumber(value);
    return Metric::Format(Metric::Round(value, metric.GetDecimals()), metric.GetDecimals());
}

std::string Sensor::SetInteger(size_t index, int64_t value)
{
    MutexLock lock(m_dataMutex);
    if (index < m_metrics.size() && m_metrics[index]->IsEnabled())
        m_metrics[index]->SetInteger(value);
    return std::to_string(value);
}

void Sensor::SetText(size_t index, const std::string& value)
{
    MutexLock lock(m_dataMutex);
    if (index < m_metrics.size() && m_metrics[index]->IsEnabled())
        m_metrics[index]->SetText(value);
}

bool Sensor::IsEnabled(size_t index) const
{
    MutexLock lock(m_dataMutex);
    return index < m_metrics.size() && m_metrics[index]->IsEnabled();
}

void Sensor::SetEnabled(size_t index, bool enabled)
{
    MutexLock lock(m_dataMutex);
    if (index < m_metrics.size())
        m_metrics[index]->SetEnabled(enabled);
}

// joinable() stays true for a thread that has run to its end, so that one is not replaced until
// StopMonitoring has joined it. The thread holds a plain this, so the sensor must outlive it.
bool Sensor::StartMonitoring()
{
    if (GetId().empty())
        return false;
    if (m_thread.joinable())
        return true;
    m_thread = std::thread([this] { CheckingThread(); });
    return true;
}

void Sensor::CheckingThread()
{
    // "sensor:" and the sensor's name, as far as the 15 characters a thread
    // name holds reach, in plain characters (top -H, ps -L).
    std::string thread = "sensor:" + GetName();
    // pthread_setname_np refuses more than 15 bytes. The prefix takes 7, which leaves 8 for the
    // name: "sensor:Processor" becomes "sensor:Processo".
    thread.resize(std::min<size_t>(thread.size(), 15));
    for (char& c : thread)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
            c = '_';
    ::pthread_setname_np(::pthread_self(), thread.c_str());

    // Read once: a frequency set later does not change the period of a running thread.
    const int32_t frequency = m_frequency;
    if (frequency == 0)
    {
        MakeCheck();
        return;
    }
    if (frequency < 0)
        return;
    const auto period = std::chrono::seconds(frequency);
    for (;;)
    {
        MakeCheck();
        // The period counts from the end of a check; only a stop ends the
        // wait early.
        const auto due = std::chrono::steady_clock::now() + period;
        // Held for the wait but not for the check, so a stop can set -1 during a check and the
        // loop condition sees it before sleeping. Other wake-ups go back to waiting for the same
        // due. With a frequency of 60 and checks of 5 seconds, checks start about 65 seconds
        // apart.
        MutexLock lock(m_waitMutex);
        while (m_frequency != -1 && m_wake.WaitUntil(m_waitMutex, due))
        {
        }
        if (m_frequency == -1)
            return;
    }
}

bool Sensor::SendMetricValues()
{
    std::vector<size_t> all(GetMetrics().size());
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    return SendMetricValues(all);
}

void Sensor::AddMetrics(const std::vector<std::shared_ptr<Metric>>& metrics)
{
    MutexLock lock(m_dataMutex);
    m_metrics.insert(m_metrics.end(), metrics.begin(), metrics.end());
}

// Reads the id and the values under one lock, so that they belong to the same registration. The
// push uses the copied id without the lock, leaving setters and registration free meanwhile.
// Indexes out of range are skipped.
bool Sensor::SendMetricValues(const std::vector<size_t>& indexes)
{
    QXCMI_MetricValueContainerTag* values = QXCMI_CreateMetricValueContainer();
    if (values == nullptr)
    {
        m_logger->Add2LevelledLog(ILogger::LevelError, "QXCMI_CreateMetricValueContainer failed");
        return false;
    }
    std::string id;
    {
        MutexLock lock(m_dataMutex);
        id = m_sensorId;
        for (size_t index : indexes)
            if (index < m_metrics.size())
                m_metrics[index]->FillMetricValue(values);
    }
    // A sensor that is being registered again has no id: nothing to push to.
    if (id.empty())
    {
        QXCMI_DestroyMetricValueContainer(values);
        return false;
    }
    const bool pushed = m_client->PushMetricValues(id.c_str(), values);
    QXCMI_DestroyMetricValueContainer(values);
    return pushed;
}

bool Sensor::SendError(const std::string& text)
{
    const std::string id = GetId();
    return !id.empty() && m_client->ReportSensorError(id.c_str(), 0, text.c_str());
}

// Blocks until the manager has an answer or gives up, without holding m_dataMutex. An id that
// fails the check is not stored.
bool Sensor::Register(const std::shared_ptr<ISensorManager>& manager)
{
    if (!manager)
        return false;
    std::string id;
    if (!manager->RegisterSensor(GetName(), id))
        return false;
    if (!IsSafeId(id))
    {
        m_logger->Add2LevelledLog(ILogger::LevelError, "Sensor (%s): refused the sensor id \"%s\"",
                                  GetName().c_str(), id.c_str());
        return false;
    }
    MutexLock lock(m_dataMutex);
    m_sensorId = id;
    return true;
}

// Sends the metrics for which FillMetadata answers Added; with none, no request is made and the
// result is true. The container stays owned here.
bool Sensor::RegisterMetrics(const std::shared_ptr<ISensorManager>& manager)
{
    if (!manager)
        return false;
    QXCMI_MetricSchemaContainerTag* schemas = QXCMI_CreateMetricSchemaContainer();
    if (schemas == nullptr)
        return false;
    int added = 0;
    std::string name;
    std::string id;
    {
        MutexLock lock(m_dataMutex);
        name = m_name;
        id = m_sensorId;
        for (const auto& metric : m_metrics)
            if (metric->FillMetadata(schemas) == Metric::Fill::Added)
                ++added;
    }
    // Not under the lock: the answer sets the metric ids on the network
    // thread while the manager waits for it.
    const bool result = added == 0 || manager->RegisterMetrics(schemas, name, id);
    QXCMI_DestroyMetricSchemaContainer(schemas);
    return result;
}

// Matches each answer to a metric by key and ignores unknown keys. The caller keeps createdMetrics
// and releases it.
void Sensor::SetMetricIds(const QXCMI_CreatedMetricsTag* createdMetrics)
{
    if (createdMetrics == nullptr)
        return;
    MutexLock lock(m_dataMutex);
    for (int32_t i = 0; i < createdMetrics->count; ++i)
    {
        const auto& created = createdMetrics->metrics[i];
        if (created.matchingId == nullptr || created.metricId == nullptr)
            continue;
        for (const auto& metric : m_metrics)
            if (metric->GetKey() == created.matchingId)
            {
                metric->SetId(created.metricId);
                break;
            }
    }
}

// If the cloud lists a and b while the metrics here hold a and c, b is deleted in the cloud and c
// is left to SynchronizeMetric. When the deletion fails, the local metrics stay untouched. A null
// list is accepted with a count of 0.
bool Sensor::SynchroniseMetrics(const QXCMI_MetricInfoTag* metrics, int32_t count)
{
    if (metrics == nullptr && count > 0)
        return false;
    std::vector<std::string> unknown;
    std::string id;
    {
        MutexLock lock(m_dataMutex);
        id = m_sensorId;
        for (int32_t i = 0; i < count; ++i)
        {
            if (metrics[i].metricId == nullptr)
                continue;
            const std::string cloudId = metrics[i].metricId;
            const bool known = std::any_of(m_metrics.begin(), m_metrics.end(),
                                           [&](const std::shared_ptr<Metric>& m) { return m->GetId() == cloudId; });
            if (!known)
                unknown.push_back(cloudId);
        }
    }
    if (!unknown.empty())
    {
        std::vector<const char*> ids;
        // These pointers refer to the strings in unknown, which must not change until
        // DeleteMetrics returns.
        for (const auto& unknownId : unknown)
            ids.push_back(unknownId.c_str());
        if (!m_client->DeleteMetrics(id.c_str(), ids.data(), static_cast<int32_t>(ids.size())))
            return false;
    }
    // Always run: a local id that the cloud no longer lists must be dropped
    // so that the metric is registered again, also when the cloud has no
    // extra ids of its own.
    MutexLock lock(m_dataMutex);
    for (const auto& metric : m_metrics)
        metric->SynchronizeMetric(metrics, count);
    return true;
}

// Clears the sensor id and the metrics' registration under one lock, so SendMetricValues sees
// either the old registration or an empty id, which holds the push back.
void Sensor::ResetRegistration()
{
    MutexLock lock(m_dataMutex);
    m_sensorId.clear();
    for (const auto& metric : m_metrics)
        metric->ResetRegistration();
}

std::string Sensor::GetName() const
{
    MutexLock lock(m_dataMutex);
    return m_name;
}

bool Sensor::GetStore() const
{
    MutexLock lock(m_dataMutex);
    return m_store;
}

std::string Sensor::GetId() const
{
    MutexLock lock(m_dataMutex);
    return m_sensorId;
}

// The list is a copy, but its Metric objects are shared with this sensor.
std::vector<std::shared_ptr<Metric>> Sensor::GetMetrics() const
{
    MutexLock lock(m_dataMutex);
    return m_metrics;
}

std::string Sensor::ToString(uint64_t value)
{
    // The largest uint64_t has 20 digits, so it fits with room to spare.
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIu64, value);
    return text;
}

std::string Sensor::ToString(double value, int precision)
{
    return Metric::Format(value, precision);
}

bool Sensor::IsSafeId(const std::string& id)
{
    // The explicit length 4 keeps the NUL in the set; without it the string would end before the
    // NUL. "a.b" passes, "a..b" and "a/b" do not.
    return !id.empty() && id.find_first_of(std::string("/+#\0", 4)) == std::string::npos &&
           id.find("..") == std::string::npos;
}
