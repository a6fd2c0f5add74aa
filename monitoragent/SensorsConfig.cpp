/*
 * Loads a JSON sensors file into an ordered list of slots and writes that list back to disk. A
 * slot holds either a live sensor or the raw JSON entry no sensor could be made from, so an entry
 * this agent can't use still survives the next save. Reading first lets an older file replace the
 * current one, then parses the result and appends to the list; a reset empties the list beforehand
 * for that reason. Saving builds the whole text in memory, copies the previous file to a backup
 * and only then replaces it. The list is guarded by m_mutex, which is not held during file access.
 */
#include "monitoragent/SensorsConfig.h"

#include "monitoragent/JsonText.h"
#include "monitoragent/MonitorKinds.h"
#include "monitoragent/PluginMon.h"
#include "foundation/files/AtomicFile.h"
#include "foundation/files/TrustedFile.h"
#include "foundation/locks/MutexLock.h"

#include <json-c/json.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using qxhelper::MutexLock;

namespace
{
// Temporary file in the target's folder, written, synced and renamed over
// the target: a crash leaves the old file or the new one, never a part.
qxfiles::AtomicFile::Result WriteAtomically(const std::string& path, const std::string& content)
{
    // Only the owner may write the result; ReadTrusted refuses a file that group or others can
    // write, so a wider mode would make the next load fail.
    qxfiles::AtomicFile::Options options;
    options.mode = 0644;
    return qxfiles::AtomicFile::Replace(path, content, options);
}
} // namespace

SensorsConfig::SensorsConfig(std::shared_ptr<IQxcmiClient> client, std::shared_ptr<ILogger> logger)
    : m_client(std::move(client)), m_logger(std::move(logger))
{
    // The members are tested, not the parameters, because the parameters have already been moved
    // from.
    if (!m_client || !m_logger)
        throw std::invalid_argument("SensorsConfig needs a client and a logger");
}

SensorsConfig::~SensorsConfig()
{
    Clear();
}

void SensorsConfig::Clear()
{
    // The slots are swapped out under the lock and released after it, so sensor destructors never
    // run while m_mutex is held.
    std::vector<Slot> slots;
    {
        MutexLock lock(m_mutex);
        slots.swap(m_slots);
    }
    // A slot with a live sensor has a null kept entry, which json_object_put accepts.
    for (auto& slot : slots)
        json_object_put(slot.kept);
}

bool SensorsConfig::ReadTrusted(const std::string& path, std::string& text, bool quietWhenMissing)
{
    // The file names programs that run as root: only root (or the agent's
    // own user) may change it.
    qxfiles::TrustedFile::Rules rules;
    rules.maxSize = MaxFileSize;
    rules.followLinks = true;
    rules.trustedOwner = true;
    text.clear();
    const auto result = qxfiles::TrustedFile::Read(path, rules, text);
    switch (result.problem)
    {
    case qxfiles::TrustedFile::Problem::None:
        return true;
    case qxfiles::TrustedFile::Problem::Open:
        if (!quietWhenMissing)
            m_logger->Add2LevelledLog(ILogger::LevelError, "SensorsConfig: cannot open \"%s\", errno %d (%s)",
                                      path.c_str(), result.error, std::strerror(result.error));
        break;
    case qxfiles::TrustedFile::Problem::NotRegular:
        m_logger->Add2LevelledLog(ILogger::LevelError, "SensorsConfig: \"%s\" is not a regular file", path.c_str());
        break;
    case qxfiles::TrustedFile::Problem::Untrusted:
        m_logger->Add2LevelledLog(ILogger::LevelError,
                                  "SensorsConfig: \"%s\" is writable by group or others or has a foreign owner; "
                                  "not loaded",
                                  path.c_str());
        break;
    case qxfiles::TrustedFile::Problem::TooLarge:
        m_logger->Add2LevelledLog(ILogger::LevelError, "SensorsConfig: \"%s\" is larger than %zu bytes",
                                  path.c_str(), MaxFileSize);
        break;
    case qxfiles::TrustedFile::Problem::Read:
        break;
    }
    // Set after the logging, which may itself change errno; MergeConfigs puts this value in its
    // own message.
    errno = result.error;
    return false;
}

// Loaded sensors are added to those already in the list. A missing old file counts as a successful
// merge, but any failed merge stops the load.
bool SensorsConfig::ReadConfig(const std::string& oldPath, const std::string& path)
{
    if (!MergeConfigs(oldPath, path))
        return false;
    return GetConfigFromFile(path);
}

// On success the caller owns the returned root and must put it; sensors only points into that tree
// and is valid no longer than root. On failure both are null and nothing is left to release.
// {"sensors": []} is accepted, while {"sensors": {}} and a root that is not an object are refused.
json_object* SensorsConfig::ParseSensorsFile(const std::string& path, const std::string& text, json_object*& sensors)
{
    std::string error;
    json_object* root = JsonText::Parse(text, error);
    sensors = nullptr;
    if (root == nullptr)
    {
        m_logger->Add2LogFmt("SensorsConfig: the sensors file \"%s\" is not valid JSON: %s", path.c_str(),
                             error.c_str());
        return nullptr;
    }
    // Anything but an array is read like a missing list.
    if (!json_object_object_get_ex(root, "sensors", &sensors) || !json_object_is_type(sensors, json_type_array))
    {
        json_object_put(root);
        sensors = nullptr;
        m_logger->Add2LogFmt("No \"sensors\" key in the configuration file \"%s\"", path.c_str());
        return nullptr;
    }
    return root;
}

// Tests only that the file can be read and has a "sensors" array. The entries are not tried, so a
// file whose every type is unknown still passes.
bool SensorsConfig::CheckFile(const std::string& path)
{
    std::string text;
    json_object* sensors = nullptr;
    json_object* root = ReadTrusted(path, text, false) ? ParseSensorsFile(path, text, sensors) : nullptr;
    json_object_put(root);
    // Only whether the pointer was null matters here; the object it named has already been
    // released.
    return root != nullptr;
}

// The old file replaces the current one as a whole; entries of the two are not combined.
bool SensorsConfig::MergeConfigs(const std::string& oldPath, const std::string& path)
{
    if (::access(oldPath.c_str(), F_OK) != 0)
    {
        // The normal case: there is no older file.
        m_logger->Add2LevelledLog(ILogger::LevelProgress, "Could not open sensors' old config file \"%s\"",
                                  oldPath.c_str());
        return true;
    }
    std::string text;
    if (!ReadTrusted(oldPath, text, false))
    {
        m_logger->Add2LevelledLog(ILogger::LevelError,
                                  "Failed to copy the old config file '%s' to the new file '%s', errno %d",
                                  oldPath.c_str(), path.c_str(), errno);
        return false;
    }
    // The current file is replaced only by an old file that is a sensors
    // file: an empty or broken one would cost every sensor and its id.
    json_object* sensors = nullptr;
    // The parse serves only as a test. What gets written is the text as it was read, so its
    // formatting is kept.
    json_object* parsed = ParseSensorsFile(oldPath, text, sensors);
    const bool usable = parsed != nullptr;
    json_object_put(parsed);
    const auto written = usable ? WriteAtomically(path, text) : qxfiles::AtomicFile::Result{};
    if (usable && !written.Opened())
    {
        m_logger->Add2LevelledLog(ILogger::LevelError, "Failed to open sensors' config file \"%s\": %s", path.c_str(),
                                  written.Describe().c_str());
        return false;
    }
    // For an unusable old file the result is the default one and is not consulted; the message
    // then shows errno 0, and ParseSensorsFile has already logged the cause.
    if (!usable || !written)
    {
        m_logger->Add2LevelledLog(ILogger::LevelError,
                                  "Failed to copy the old config file '%s' to the new file '%s', errno %d",
                                  oldPath.c_str(), path.c_str(), usable ? written.error : 0);
        return false;
    }
    // Removed only once the new file is in place, so a crash in between merely repeats the copy.
    // An old file left behind would overwrite the current one at the next ReadConfig, along with
    // ids saved since.
    if (::unlink(oldPath.c_str()) != 0)
    {
        m_logger->Add2LevelledLog(ILogger::LevelError, "Failed to remove the old sensors' config file '%s', errno %d",
                                  oldPath.c_str(), errno);
        return false;
    }
    return true;
}

bool SensorsConfig::GetConfigFromFile(const std::string& path)
{
    std::string text;
    if (!ReadTrusted(path, text, false))
    {
        m_logger->Add2Log("Could not load sensors");
        return false;
    }
    json_object* sensors = nullptr;
    json_object* root = ParseSensorsFile(path, text, sensors);
    if (root == nullptr)
        return false;
    try
    {
        const size_t count = json_object_array_length(sensors);
        for (size_t i = 0; i < count; ++i)
        {
            json_object* entry = json_object_array_get_idx(sensors, i);
            // json-c represents a JSON null as a null pointer, so such an element gets no slot.
            if (entry == nullptr)
                continue;
            auto sensor = CreateSensor(entry);
            if (sensor)
            {
                AddSensor(sensor);
                continue;
            }
            MutexLock lock(m_mutex);
            // The slot takes its own reference, since the put of root below would otherwise free
            // the entry. With a good entry followed by one of unknown type, the list gains
            // {sensor, null} and then {null, entry}, in file order.
            m_slots.push_back({nullptr, json_object_get(entry)});
        }
    }
    catch (const std::exception&)
    {
        json_object_put(root);
        m_logger->Add2Log("Could not load sensors");
        return false;
    }
    json_object_put(root);
    return true;
}

// Returns null for an entry that can't become a sensor; GetConfigFromFile then keeps the raw
// entry.
std::shared_ptr<Sensor> SensorsConfig::CreateSensor(json_object* entry)
{
    json_object* value = nullptr;
    // "type" is looked up only when "monitoringService" is absent, so the latter wins if both are
    // present.
    if (!json_object_is_type(entry, json_type_object) ||
        (!json_object_object_get_ex(entry, "monitoringService", &value) &&
         !json_object_object_get_ex(entry, "type", &value)))
    {
        m_logger->Add2Log("SensorsConfig: No \"monitoringService\" or \"type\" key found");
        return nullptr;
    }
    // A key whose value is JSON null is found but yields a null pointer, which becomes the empty
    // type refused below. A number is read as its text: 5 becomes "5", which, unless it names a
    // known kind, is refused for not starting with a slash.
    const std::string type = value == nullptr ? std::string() : json_object_get_string(value);
    if (type.empty())
    {
        m_logger->Add2Log("SensorsConfig: Token \"monitoringService\" has wrong value");
        return nullptr;
    }

    std::shared_ptr<Sensor> sensor;
    const MonitorKind* kind = MonitorKinds::Find(type);
    if (kind != nullptr)
        sensor = kind->make(m_client, m_logger);
    else if (type[0] == '/')
    {
        // An unknown type names the plug-in itself (the written form of a
        // plug-in sensor). It is a sensor even while its path is refused
        // (a folder others may write, a file not there yet): the trust check
        // comes before every run, the cause goes to the cloud each time, and
        // a mended plug-in reports without a restart.
        sensor = std::make_shared<PluginMon>(type, m_client, m_logger);
    }
    else
    {
        // Only an absolute path names a program: a mistyped type such as
        // "cpumonn" is never run.
        m_logger->Add2LogFmt("SensorsConfig: unknown monitoringService \"%s\" is no plugin (the path is not "
                             "absolute)",
                             type.c_str());
    }
    if (!sensor)
    {
        m_logger->Add2LogFmt("SensorsConfig: Failed to create a monitoringService \"%s\"", type.c_str());
        return nullptr;
    }
    if (!sensor->Init(entry))
    {
        m_logger->Add2LogFmt("SensorsConfig: Parsing failed for %s", type.c_str());
        return nullptr;
    }
    return sensor;
}

// The sensor must not be null. Names are not compared, so adding the same one twice gives two
// slots.
bool SensorsConfig::AddSensor(const std::shared_ptr<Sensor>& sensor)
{
    const std::string name = sensor->GetName();
    m_logger->Add2LevelledLog(ILogger::LevelProgress, "Adding sensor: %s", name.c_str());
    try
    {
        MutexLock lock(m_mutex);
        m_slots.push_back({sensor, nullptr});
    }
    catch (const std::exception&)
    {
        m_logger->Add2LevelledLog(ILogger::LevelProgress, "Adding sensor: %s failed", name.c_str());
        return false;
    }
    return true;
}

// Returns a copy of the list, so callers can go through it without the lock, though the sensors
// themselves are shared. Kept raw entries are left out, so there may be fewer sensors than slots.
std::vector<std::shared_ptr<Sensor>> SensorsConfig::GetSensors()
{
    MutexLock lock(m_mutex);
    std::vector<std::shared_ptr<Sensor>> sensors;
    for (const auto& slot : m_slots)
        if (slot.sensor)
            sensors.push_back(slot.sensor);
    return sensors;
}

// Writes the slots in list order. Each failure returns false before the file at path has been
// replaced.
bool SensorsConfig::SerializeSensors(const std::string& path)
{
    json_object* root = json_object_new_object();
    if (root == nullptr)
    {
        m_logger->Add2LogFmt("SensorsConfig: out of memory; the sensors file %s is left as it was", path.c_str());
        return false;
    }
    json_object* list = json_object_new_array();
    if (list == nullptr)
    {
        json_object_put(root);
        m_logger->Add2LogFmt("SensorsConfig: out of memory; the sensors file %s is left as it was", path.c_str());
        return false;
    }
    bool complete = true;
    {
        MutexLock lock(m_mutex);
        for (const auto& slot : m_slots)
        {
            // The array takes over one reference per added entry, so a kept entry needs an extra
            // one for the slot to retain its own. Serialize is called with m_mutex held.
            json_object* entry = slot.sensor ? slot.sensor->Serialize() : json_object_get(slot.kept);
            if (entry == nullptr || json_object_array_add(list, entry) != 0)
            {
                // A failed add leaves the reference with this function; a null entry is harmless
                // here.
                json_object_put(entry);
                complete = false;
                break;
            }
        }
    }
    if (json_object_object_add(root, "sensors", list) != 0)
    {
        // The list belongs to root only after a successful add, so here both need releasing, while
        // the later exits put root alone.
        json_object_put(list);
        json_object_put(root);
        m_logger->Add2LogFmt("SensorsConfig: out of memory; the sensors file %s is left as it was", path.c_str());
        return false;
    }
    // A file without one of the sensors would lose it for good: the old
    // file stays instead.
    if (!complete)
    {
        json_object_put(root);
        m_logger->Add2LogFmt("SensorsConfig: a sensor could not be written; the sensors file %s is left as it was",
                             path.c_str());
        return false;
    }
    // The text json-c returns belongs to root, so it is copied before root is released.
    // NOSLASHESCAPE keeps a plug-in path as "/a/b" instead of "\/a\/b".
    const std::string text =
        std::string(json_object_to_json_string_ext(root, JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE)) +
        "\n";
    json_object_put(root);

    // The backup is a copy, so the sensors file exists at every moment.
    const std::string backup = path + ".back";
    std::string previous;
    // If the read fails, the write is skipped and an earlier backup stays untouched. A missing
    // backup does not stop the save.
    if (!ReadTrusted(path, previous, true) || !WriteAtomically(backup, previous))
        m_logger->Add2LogFmt("SensorsConfig: no backup %s of the sensors file %s could be made; the file is written "
                             "without one",
                             backup.c_str(), path.c_str());
    const auto written = WriteAtomically(path, text);
    if (!written)
    {
        m_logger->Add2LogFmt("SensorsConfig: the sensors file %s could not be written: %s", path.c_str(),
                             std::strerror(written.error));
        return false;
    }
    return true;
}

// The list is emptied first because loading appends. If the default file can't be read, false is
// returned with an empty list, while the file at path keeps its former content: five sensors in
// memory become none, yet the file still lists them.
bool SensorsConfig::ResetToDefaultConfig(const std::string& defaultPath, const std::string& path)
{
    Clear();
    if (!GetConfigFromFile(defaultPath))
        return false;
    return SerializeSensors(path);
}
