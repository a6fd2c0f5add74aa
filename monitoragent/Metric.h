#pragma once

#include "monitoragent/ILogger.h"
#include "monitoragent/cmi/qxcmi.h"

#include <memory>
#include <string>
#include <vector>

struct json_object;

// One measured quantity of a sensor: read from and written to the sensor's
// entry in the sensors file, described to the cloud while it has no id, and
// the source of one value per push.
class Metric
{
public:
    explicit Metric(std::shared_ptr<ILogger> logger);
    virtual ~Metric() = default;

    // Reads the metric's entry. A unit or a type given by the caller (the
    // system monitors define their metrics) wins over the entry's own;
    // ignoreStoredId makes a metric of a new sensor forget its old id.
    virtual bool Init(json_object* entry, const std::string& key, QXCMI_ValueUnitTag unit, QXCMI_ValueTypeTag type,
                      const std::string& annotation, bool ignoreStoredId);
    // A new JSON object, or null (after a log line).
    virtual json_object* Serialize();

    // 0 not added, 1 added, 2 nothing to add.
    int FillMetadata(QXCMI_MetricSchemaContainerTag* schemas);
    int FillMetricValue(QXCMI_MetricValueContainerTag* values);
    // Forgets the id unless the cloud still lists it.
    void SynchronizeMetric(const QXCMI_MetricInfoTag* metrics, int32_t count);
    void ResetRegistration() { m_id.clear(); }

    // Type and annotation of a metric that a monitor defines itself, so that
    // it can be written back also when the entry did not name it.
    void Define(const std::string& key, QXCMI_ValueTypeTag type, const std::string& annotation);

    const std::string& GetId() const { return m_id; }
    void SetId(const std::string& id) { m_id = id; }
    const std::string& GetKey() const { return m_key; }
    const std::string& GetName() const { return m_name; }
    const std::string& GetValue() const { return m_value; }
    void SetValue(const std::string& value) { m_value = value; }
    bool IsEnabled() const { return m_enabled; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    const std::vector<std::string>& GetTags() const { return m_tags; }
    QXCMI_ValueTypeTag GetType() const { return m_type; }
    QXCMI_ValueUnitTag GetUnit() const { return m_unit; }
    const std::string& GetAnnotation() const { return m_annotation; }

    // Names used in the sensors file; unknown names give 0, numbers outside
    // the tables give null.
    static QXCMI_ValueUnitTag GetValueUnit(const char* name);
    static const char* GetValueUnitStr(QXCMI_ValueUnitTag unit);
    static QXCMI_ValueTypeTag GetValueType(const char* name);
    static const char* GetValueTypeStr(QXCMI_ValueTypeTag type);

private:
    bool InitValueKind(json_object* entry);
    bool AddMember(json_object* object, const char* name, json_object* value);

    std::shared_ptr<ILogger> m_logger;
    std::string m_id;
    std::string m_name;
    std::string m_key;
    std::vector<std::string> m_tags;
    bool m_enabled = false;
    QXCMI_ValueTypeTag m_type = QXCMI_VALUE_TYPE_NON;
    QXCMI_ValueUnitTag m_unit = QXCMI_UNIT_NO_UNIT;
    std::string m_annotation;
    std::string m_value;
};
