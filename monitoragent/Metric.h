#pragma once

#include "monitoragent/ILogger.h"
#include "monitoragent/MetricTable.h"
#include "monitoragent/cmi/qxcmi.h"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

struct json_object;

// One measured quantity of a sensor: read from and written to the sensor's
// entry in the sensors file, described to the cloud while it has no id, and
// the source of one value per push.
class Metric
{
public:
    // The sensor's name goes into the log lines that refuse the metric.
    explicit Metric(std::shared_ptr<ILogger> logger, std::string sensorName = std::string());
    virtual ~Metric() = default;

    // Reads the metric's entry. A unit or a type given by the caller (the
    // system monitors define their metrics) wins over the entry's own;
    // ignoreStoredId makes a metric of a new sensor forget its old id.
    virtual bool Init(json_object* entry, const std::string& key, QXCMI_ValueUnitTag unit, QXCMI_ValueTypeTag type,
                      const std::string& annotation, bool ignoreStoredId);
    // A new JSON object, or null (after a log line).
    virtual json_object* Serialize();

    // What a fill did. NotAdded is a fault, told by its log line;
    // NothingToAdd is none: a registered metric has no schema to send, a
    // disabled one or one without an id no value.
    enum class Fill { NotAdded, Added, NothingToAdd };
    Fill FillMetadata(QXCMI_MetricSchemaContainerTag* schemas);
    Fill FillMetricValue(QXCMI_MetricValueContainerTag* values);
    // Forgets the id unless the cloud still lists it.
    void SynchronizeMetric(const QXCMI_MetricInfoTag* metrics, int32_t count);
    void ResetRegistration() { m_id.clear(); }

    // Key, type, annotation and decimals of a metric that a monitor defines
    // itself, so that it can be written back also when the entry did not
    // name it.
    void Define(const MetricRow& row);

    const std::string& GetId() const { return m_id; }
    void SetId(const std::string& id) { m_id = id; }
    const std::string& GetKey() const { return m_key; }
    const std::string& GetName() const { return m_name; }
    // A measured figure stays a number until the push writes it; it keeps
    // the metric's decimals, rounded once here.
    void SetNumber(double value) { m_value = Round(value, m_decimals); }
    void SetInteger(int64_t value) { m_value = value; }
    // Text as a plug-in printed it, read by the metric's type at the push.
    void SetText(const std::string& value) { m_value = value; }
    // The value as the log shows it; empty before the first.
    std::string ValueText() const;
    int GetDecimals() const { return m_decimals; }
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

    // Fixed-point text with that many decimals.
    static std::string Format(double value, int decimals);
    // The double nearest to the value's decimal rounding: what Format shows
    // is what the cloud gets.
    static double Round(double value, int decimals);

private:
    using Value = std::variant<std::monostate, int64_t, double, std::string>;

    bool InitValueKind(json_object* entry);
    void RefuseName(const char* key, const char* given, const char* kind, const std::string& names);
    bool AddMember(json_object* object, const char* name, json_object* value);
    // "valueUnit", or "valueType" with "valueAnnotation".
    bool SerializeValueKind(json_object* object);
    bool SerializeTags(json_object* object);
    // The value as the metric's type wants it; false when it does not fit.
    bool AsDouble(double& number) const;
    bool AsInteger(int64_t& number) const;
    // "true" and "false", or with a capital first letter.
    bool AsBool(bool& truth) const;
    const std::string* AsText() const;
    // Adds the value as the metric's type wants it; a type name of null: the
    // metric has no type.
    struct Typed
    {
        const char* typeName;
        bool fits;
        QXCMI_ErrorTag code;
    };
    Typed AddTypedValue(QXCMI_MetricValueContainerTag* values) const;

    std::shared_ptr<ILogger> m_logger;
    const std::string m_sensorName;
    std::string m_id;
    std::string m_name;
    std::string m_key;
    std::vector<std::string> m_tags;
    bool m_enabled = false;
    QXCMI_ValueTypeTag m_type = QXCMI_VALUE_TYPE_NON;
    QXCMI_ValueUnitTag m_unit = QXCMI_UNIT_NO_UNIT;
    std::string m_annotation;
    int m_decimals = 2;
    Value m_value;
};
