/*
 * Carries one metric from its entry in the sensors file to the cloud and back into the file. Init
 * reads the identity and the kind of value, which is either a unit or a type with an annotation; a
 * unit takes precedence wherever both could apply. The id steers the rest: while it is empty the
 * metric offers its schema, and once it is set the metric offers values instead. A value is kept
 * as integer, double or text and is converted to the wanted type only when it is pushed, where one
 * that does not fit is logged and left out.
 */
#include "monitoragent/Metric.h"

#include <json-c/json.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// Beyond this many decimals the text is printf's alone (a metric asks for 2).
constexpr int kMaxFastDecimals = 64;

// The number is cast straight to the CMI enumeration, so it must equal the enumerator's value. No
// row may use 0, because that is the answer for an unknown name.
struct NameRow
{
    const char* name;
    int number;
};

// Unit names of the sensors file, in the numbering of the CMI unit table.
const NameRow kUnits[] = {
    {"SI_Ampere", 1},
    {"SI_Bit", 2},
    {"SI_Candela", 3},
    {"SI_Celsius", 4},
    {"SI_Farad", 5},
    {"SI_Kilogram", 6},
    {"SI_Hertz", 7},
    {"SI_Joule", 8},
    {"SI_Meter", 9},
    {"SI_Meters_Per_Second", 10},
    {"SI_Meters_Per_Square_Second", 11},
    {"SI_Mole", 12},
    {"SI_Newtone", 13},
    {"SI_Ohm", 14},
    {"SI_Pascal", 15},
    {"SI_Radian", 16},
    {"SI_Second", 17},
    {"SI_Square_meter", 18},
    {"SI_Volt", 19},
    {"SI_Watt", 20},
    {"NoSI_Decibel", 21},
    {"NoSI_Percent", 22},
};

const NameRow kTypes[] = {
    {"integer", 1},
    {"double", 2},
    {"boolean", 3},
    {"string", 4},
};

// The comparison is exact and case matters: "double" gives 2, while "Double" or a null name gives
// 0, which Init's helper treats as a name to refuse.
template <size_t N>
int NumberOf(const NameRow (&rows)[N], const char* name)
{
    if (name == nullptr)
        return 0;
    for (const auto& row : rows)
        if (std::strcmp(row.name, name) == 0)
            return row.number;
    return 0;
}

// "a, b, c": the names a refusal offers instead.
template <size_t N>
std::string NamesOf(const NameRow (&rows)[N])
{
    std::string names;
    for (const auto& row : rows)
        names.append(names.empty() ? "" : ", ").append(row.name);
    return names;
}

// The way back from number to name, used when the metric is written to the file. Null tells the
// caller that the number has no name there.
template <size_t N>
const char* NameOf(const NameRow (&rows)[N], int number)
{
    for (const auto& row : rows)
        if (row.number == number)
            return row.name;
    return nullptr;
}

// A member that is present; *value is null for a JSON null.
bool Member(json_object* object, const char* key, json_object** value)
{
    *value = nullptr;
    // The value found stays owned by the object, so callers must not release it and must copy what
    // they want to keep.
    return json_object_object_get_ex(object, key, value);
}

// Leading number, not out of range; trailing text is tolerated.
bool ParseDouble(const std::string& text, double& value)
{
    const char* start = text.c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but does not reset it on success, so an old ERANGE would
    // otherwise refuse a good number. "12.5 ms" gives 12.5; "abc" and empty text leave end at
    // start and are refused.
    errno = 0;
    value = std::strtod(start, &end);
    // NaN and infinities have no JSON form.
    return end != start && errno != ERANGE && std::isfinite(value);
}

// Reads base 10 and stops at the first character that is no digit, so "42%" gives 42 and "3.7"
// gives 3. Numbers beyond 64 bits are refused, not clamped.
bool ParseInteger(const std::string& text, int64_t& value)
{
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(start, &end, 10);
    value = parsed;
    return end != start && errno != ERANGE;
}
} // namespace

Metric::Metric(std::shared_ptr<ILogger> logger, std::string sensorName)
    : m_logger(std::move(logger)), m_sensorName(std::move(sensorName))
{
}

QXCMI_ValueUnitTag Metric::GetValueUnit(const char* name)
{
    return static_cast<QXCMI_ValueUnitTag>(NumberOf(kUnits, name));
}

const char* Metric::GetValueUnitStr(QXCMI_ValueUnitTag unit)
{
    return NameOf(kUnits, unit);
}

QXCMI_ValueTypeTag Metric::GetValueType(const char* name)
{
    return static_cast<QXCMI_ValueTypeTag>(NumberOf(kTypes, name));
}

const char* Metric::GetValueTypeStr(QXCMI_ValueTypeTag type)
{
    return NameOf(kTypes, type);
}

// Leaves name, id, unit and the enabled flag alone. The decimals are set nowhere else, so a metric
// that is not defined by a row keeps the default of 2, and a later Init does not change them.
void Metric::Define(const MetricRow& row)
{
    m_key = row.key;
    m_type = row.type;
    m_annotation = row.annotation;
    m_decimals = row.decimals;
}

namespace
{
// What printf's "%.*f" writes, as far as 511 characters, into text; its
// length. Every sensor formats each value twice a sample: std::to_chars
// writes the same characters (it is defined as printf in the "C" locale) at
// a fifth of the cost. printf stays for what to_chars is not asked to do.
size_t FormatFixed(double value, int decimals, char (&text)[512])
{
    // With 64 decimals the largest double takes 309 digits, a sign, a point and the decimals, 375
    // characters in all, which fits. One byte is held back because to_chars writes no terminator
    // and Round's strtod fallback needs one.
    if (std::isfinite(value) && decimals >= 0 && decimals <= kMaxFastDecimals)
    {
        const auto written = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed, decimals);
        if (written.ec == std::errc())
        {
            *written.ptr = '\0';
            return static_cast<size_t>(written.ptr - text);
        }
    }
    const int length = std::snprintf(text, sizeof text, "%.*f", decimals, value);
    // snprintf returns the length the full text would have had, so it is cut to the 511 characters
    // that are really in the buffer.
    return length < 0 ? 0 : std::min(static_cast<size_t>(length), sizeof text - 1);
}
} // namespace

std::string Metric::Format(double value, int decimals)
{
    char text[512];
    const size_t length = FormatFixed(value, decimals, text);
    return std::string(text, length);
}

double Metric::Round(double value, int decimals)
{
    // printf rounds the exact binary value in decimal, which scaling by a
    // power of ten and rounding does not always match; reading the text back
    // gives the double nearest to the figure shown (from_chars reads it as
    // strtod does in the "C" locale, correctly rounded).
    if (!std::isfinite(value))
        return value;
    // For example 2.675 is stored as slightly less than that, so two decimals give "2.67" and the
    // result is 2.67, whereas multiplying by 100 gives 267.5 and would round to 2.68.
    char text[512];
    const size_t length = FormatFixed(value, decimals, text);
    double nearest = 0;
    if (std::from_chars(text, text + length, nearest).ec != std::errc())
        return std::strtod(text, nullptr);
    return nearest;
}

// A double is formatted with the metric's decimals, the same ones SetNumber rounded it to, so the
// log shows the figure that is pushed. Text comes back as it was set.
std::string Metric::ValueText() const
{
    if (const auto* integer = std::get_if<int64_t>(&m_value))
        return std::to_string(*integer);
    if (const auto* number = std::get_if<double>(&m_value))
        return Format(*number, m_decimals);
    if (const auto* text = std::get_if<std::string>(&m_value))
        return *text;
    return std::string();
}

bool Metric::AsDouble(double& number) const
{
    // AsText gives null only for an integer or a double, and both are taken by the first two
    // branches, so there is a string to dereference in the last one. A metric without a value
    // reads as empty text and fails to parse.
    if (const auto* integer = std::get_if<int64_t>(&m_value))
        number = static_cast<double>(*integer);
    else if (const auto* measured = std::get_if<double>(&m_value))
        number = *measured;
    else
        return ParseDouble(*AsText(), number);
    // SetNumber lets NaN and infinities through unrounded; they are stopped here, before the push.
    return std::isfinite(number);
}

bool Metric::AsInteger(int64_t& number) const
{
    if (const auto* integer = std::get_if<int64_t>(&m_value))
    {
        number = *integer;
        return true;
    }
    // A stored double has no text, so it does not fit an integer metric, even when it is a whole
    // number.
    const std::string* text = AsText();
    return text != nullptr && ParseInteger(*text, number);
}

bool Metric::AsBool(bool& truth) const
{
    const std::string* text = AsText();
    if (text == nullptr)
        return false;
    // The whole text must match: "TRUE", "1" or "true" with a trailing newline do not fit, and
    // neither does a stored number. On a false return, truth carries no meaning.
    truth = *text == "true" || *text == "True";
    return truth || *text == "false" || *text == "False";
}

// Null means the value is a number. A value that was not set yet reads as empty text instead,
// which the number and boolean readers refuse but a string metric accepts. The empty string is
// static so that the pointer outlives the call.
const std::string* Metric::AsText() const
{
    static const std::string none;
    if (std::holds_alternative<std::monostate>(m_value))
        return &none;
    return std::get_if<std::string>(&m_value);
}

bool Metric::Init(json_object* entry, const std::string& key, QXCMI_ValueUnitTag unit, QXCMI_ValueTypeTag type,
                  const std::string& annotation, bool ignoreStoredId)
{
    if (entry == nullptr || !json_object_is_type(entry, json_type_object))
    {
        m_logger->Add2Log("No \"name\" key in the metric");
        return false;
    }
    m_key = key;
    json_object* value = nullptr;

    // A stored id that is to be ignored is skipped, not erased: on a newly built metric m_id
    // simply stays empty, which later makes FillMetadata offer the schema.
    if (!ignoreStoredId && Member(entry, "id", &value))
    {
        // A JSON null arrives as a null pointer, for which json_object_get_string returns null,
        // and a std::string must not be assigned from that. The same check guards the name below.
        if (value == nullptr)
        {
            m_logger->Add2Log("key \"id\" has wrong value");
            return false;
        }
        m_id = json_object_get_string(value);
    }

    if (Member(entry, "tag", &value))
    {
        if (!json_object_is_type(value, json_type_array))
        {
            m_logger->Add2Log("key \"tag\" has wrong value");
            return false;
        }
        // A second Init replaces the tags instead of adding to them. An entry without "tag" does
        // not get this far and keeps the tags already held.
        m_tags.clear();
        const size_t count = json_object_array_length(value);
        for (size_t i = 0; i < count; ++i)
        {
            json_object* tag = json_object_array_get_idx(value, i);
            if (tag != nullptr)
                m_tags.emplace_back(json_object_get_string(tag));
        }
    }

    if (!Member(entry, "name", &value))
    {
        m_logger->Add2Log("No \"name\" key in the metric");
        return false;
    }
    if (value == nullptr)
    {
        m_logger->Add2Log("key \"name\" has wrong value");
        return false;
    }
    m_name = json_object_get_string(value);

    // A missing "enabled" means true, while an explicit JSON null counts as false.
    m_enabled = true;
    if (Member(entry, "enabled", &value))
        m_enabled = json_object_get_boolean(value) != 0;

    // With a unit or type from the caller, the entry's own valueUnit, valueType and
    // valueAnnotation are not even looked at, so mistakes in them do not refuse the metric.
    if (unit != QXCMI_UNIT_NO_UNIT || type != QXCMI_VALUE_TYPE_NON)
    {
        m_unit = unit;
        m_type = type;
        m_annotation = annotation;
        return true;
    }
    return InitValueKind(entry);
}

// The sensors file has names of its own, which a person writing it learns
// here: the sensor, the metric and the names that would do.
void Metric::RefuseName(const char* key, const char* given, const char* kind, const std::string& names)
{
    // Uses m_name, so Init has to read the name before it turns to the kind of value.
    m_logger->Add2LogFmt("key \"%s\" has unknown value \"%s\" (sensor \"%s\", metric \"%s\"); the %s names are: %s", key,
                         given, m_sensorName.c_str(), m_name.c_str(), kind, names.c_str());
}

// Unit, or type with annotation, of a metric that the file defines itself.
bool Metric::InitValueKind(json_object* entry)
{
    json_object* value = nullptr;
    if (Member(entry, "valueUnit", &value))
    {
        if (value == nullptr)
        {
            m_logger->Add2Log("key \"valueUnit\" has wrong value");
            return false;
        }
        const QXCMI_ValueUnitTag unit = GetValueUnit(json_object_get_string(value));
        if (unit == QXCMI_UNIT_NO_UNIT)
        {
            RefuseName("valueUnit", json_object_get_string(value), "unit", NamesOf(kUnits));
            return false;
        }
        // Once a unit is found, "valueType" is not read, and the type is cleared so that none from
        // earlier remains beside the unit.
        m_unit = unit;
        m_type = QXCMI_VALUE_TYPE_NON;
        return true;
    }

    if (!Member(entry, "valueType", &value))
    {
        m_logger->Add2Log("no valueUnit or valueType was provided");
        return false;
    }
    if (value == nullptr)
    {
        m_logger->Add2Log("key \"valueType\" has wrong value");
        return false;
    }
    const QXCMI_ValueTypeTag type = GetValueType(json_object_get_string(value));
    if (type == QXCMI_VALUE_TYPE_NON)
    {
        RefuseName("valueType", json_object_get_string(value), "type", NamesOf(kTypes));
        return false;
    }

    if (!Member(entry, "valueAnnotation", &value))
        return false;
    // The annotation key must be present for a typed metric, but its value may be JSON null, which
    // is kept as a single space.
    m_unit = QXCMI_UNIT_NO_UNIT;
    m_type = type;
    m_annotation = value == nullptr ? " " : json_object_get_string(value);
    return true;
}

// Takes over the value whatever the outcome: on success it belongs to the object, on failure it is
// released here. Callers can therefore pass a newly created value directly and must not touch it
// afterwards.
bool Metric::AddMember(json_object* object, const char* name, json_object* value)
{
    if (value == nullptr)
    {
        m_logger->Add2LogFmt("Metric::Serialize failed to create \"%s\" object", name);
        return false;
    }
    if (json_object_object_add(object, name, value) != 0)
    {
        json_object_put(value);
        m_logger->Add2LogFmt("Metric::Serialize failed to add \"%s\" object", name);
        return false;
    }
    return true;
}

json_object* Metric::Serialize()
{
    json_object* object = json_object_new_object();
    if (object == nullptr)
    {
        m_logger->Add2Log("Metric::Serialize failed to create new json object");
        return nullptr;
    }
    // The chain stops at the first failure. An empty id and an empty tag list are left out of the
    // object altogether, so an unregistered metric is written without "id".
    const bool ok = (m_id.empty() || AddMember(object, "id", json_object_new_string(m_id.c_str()))) &&
                    AddMember(object, "name", json_object_new_string(m_name.c_str())) &&
                    AddMember(object, "key", json_object_new_string(m_key.c_str())) &&
                    AddMember(object, "enabled", json_object_new_boolean(m_enabled)) && SerializeValueKind(object) &&
                    (m_tags.empty() || SerializeTags(object));
    if (!ok)
    {
        // Releasing the object also releases the members that were already added to it.
        json_object_put(object);
        return nullptr;
    }
    return object;
}

// Writes what InitValueKind reads, with the same precedence of the unit. A type of 2 with the
// annotation "MB" becomes valueType "double" and valueAnnotation "MB".
bool Metric::SerializeValueKind(json_object* object)
{
    if (m_unit != QXCMI_UNIT_NO_UNIT)
    {
        const char* unit = GetValueUnitStr(m_unit);
        if (unit != nullptr)
            return AddMember(object, "valueUnit", json_object_new_string(unit));
        m_logger->Add2LogFmt("Metric::Serialize failed to get the value of \"valueUnit\":%d", m_unit);
        return false;
    }
    if (m_type != QXCMI_VALUE_TYPE_NON)
    {
        const char* type = GetValueTypeStr(m_type);
        if (type != nullptr)
            return AddMember(object, "valueType", json_object_new_string(type)) &&
                   AddMember(object, "valueAnnotation", json_object_new_string(m_annotation.c_str()));
        m_logger->Add2LogFmt("Metric::Serialize failed to get the value of \"valueType\":%d", m_type);
        return false;
    }
    m_logger->Add2Log("Metric::Serialize failed, the metric has neither \"valueUnit\" nor \"valueType\"");
    return false;
}

bool Metric::SerializeTags(json_object* object)
{
    json_object* tags = json_object_new_array();
    if (tags == nullptr)
    {
        m_logger->Add2Log("Metric::Serialize failed to create \"tag\" object");
        return false;
    }
    for (const auto& text : m_tags)
    {
        json_object* tag = json_object_new_string(text.c_str());
        if (tag == nullptr)
        {
            m_logger->Add2Log("Metric::Serialize failed to create a tag object");
            json_object_put(tags);
            return false;
        }
        if (json_object_array_add(tags, tag) != 0)
        {
            // The array has not taken the tag over when adding fails, so the tag is released by
            // itself; the array then goes with the tags it already holds.
            json_object_put(tag);
            m_logger->Add2Log("Metric::Serialize failed to add a tag object");
            json_object_put(tags);
            return false;
        }
    }
    // From here the array belongs to AddMember, also when it fails, so there is nothing left to
    // release.
    return AddMember(object, "tag", tags);
}

Metric::Fill Metric::FillMetadata(QXCMI_MetricSchemaContainerTag* schemas)
{
    // An id means the cloud knows the metric already. The enabled flag is not asked, so a disabled
    // metric is still described.
    if (!m_id.empty())
        return Fill::NothingToAdd;
    QXCMI_ErrorTag code;
    if (m_unit != QXCMI_UNIT_NO_UNIT)
        code = QXCMI_AddStandardMetricSchema(schemas, m_key.c_str(), m_name.c_str(), m_unit);
    else
        code = QXCMI_AddCustomMetricSchema(schemas, m_key.c_str(), m_name.c_str(), m_type, m_annotation.c_str());
    return code == QXCMI_SUCCESS ? Fill::Added : Fill::NotAdded;
}

Metric::Fill Metric::FillMetricValue(QXCMI_MetricValueContainerTag* values)
{
    if (!m_enabled || m_id.empty())
        return Fill::NothingToAdd;
    const Typed typed = AddTypedValue(values);
    // Tested before the fit, because a metric without a type also reports that its value does not
    // fit and would otherwise get the wrong log line.
    if (typed.typeName == nullptr)
    {
        m_logger->Add2LogFmt("Metric %s has no value type (%d); its value is not pushed", m_name.c_str(), m_type);
        return Fill::NotAdded;
    }
    if (!typed.fits)
    {
        const std::string shown = ValueText();
        m_logger->Add2LogFmt("Metric %s: the value %s does not fit its type %s and is not pushed", m_name.c_str(),
                             shown.empty() ? "N/A" : shown.c_str(), typed.typeName);
        return Fill::NotAdded;
    }
    return typed.code == QXCMI_SUCCESS ? Fill::Added : Fill::NotAdded;
}

Metric::Typed Metric::AddTypedValue(QXCMI_MetricValueContainerTag* values) const
{
    // A unit's value is a number whatever the type says.
    if (m_unit != QXCMI_UNIT_NO_UNIT || m_type == QXCMI_VALUE_TYPE_DOUBLE)
    {
        double number = 0;
        const bool fits = AsDouble(number);
        // The container is touched only when the conversion worked; otherwise the code is a mere
        // filler, since FillMetricValue looks at fits first. The other types follow the same
        // pattern.
        return {"double", fits, fits ? QXCMI_AddDoubleMetricValue(values, number, m_id.c_str()) : QXCMI_ERR_INVAL};
    }
    if (m_type == QXCMI_VALUE_TYPE_INTEGER)
    {
        int64_t number = 0;
        const bool fits = AsInteger(number);
        // The text "3.7" is pushed as 3 here, while a measured 3.7 set through SetNumber does not
        // fit.
        return {"integer", fits, fits ? QXCMI_AddIntegerMetricValue(values, number, m_id.c_str()) : QXCMI_ERR_INVAL};
    }
    if (m_type == QXCMI_VALUE_TYPE_BOOL)
    {
        bool truth = false;
        const bool fits = AsBool(truth);
        return {"boolean", fits,
                fits ? QXCMI_AddBoolMetricValue(values, truth ? 1 : 0, m_id.c_str()) : QXCMI_ERR_INVAL};
    }
    if (m_type == QXCMI_VALUE_TYPE_STRING)
    {
        const std::string* text = AsText();
        return {"string", text != nullptr,
                text != nullptr ? QXCMI_AddStringMetricValue(values, text->c_str(), m_id.c_str()) : QXCMI_ERR_INVAL};
    }
    return {nullptr, false, QXCMI_ERR_INVAL};
}

void Metric::SynchronizeMetric(const QXCMI_MetricInfoTag* metrics, int32_t count)
{
    // Entries without an id are passed over, as a std::string must not be compared with null. A
    // null list or a count of 0 matches nothing, so the id is dropped; the metric then offers its
    // schema again and sends no value until SetId gives it a new id.
    for (int32_t i = 0; metrics != nullptr && i < count; ++i)
        if (metrics[i].metricId != nullptr && m_id == metrics[i].metricId)
            return;
    m_id.clear();
}
