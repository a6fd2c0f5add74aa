/*
 * Drives a metric from its JSON entry to what is pushed or written back. Init reads the entry, a
 * setter stores a figure as text, number or integer, and the fill calls move it into a container
 * that the tests decode and compare. Whether the metric has an id decides the route: with one it
 * delivers values, without one it delivers metadata for registration. Refusals are checked through
 * a recording logger shared with the metric, so most cases start from a fresh fixture to keep
 * lines and state of earlier cases out.
 */
#include "AgentTestSupport.h"

#include "monitoragent/Metric.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

using agenttest::Decode;
using agenttest::JsonValue;
using agenttest::RecordingLogger;
using Fill = Metric::Fill;

namespace
{
struct MetricFixture
{
    // Must stay declared before the metric: members are initialised in order of declaration, and
    // the metric's initialiser uses this pointer.
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    Metric metric{logger, "disk-health"};

    // A metric defined by its entry alone, as plug-in metrics are.
    bool InitFromFile(const std::string& entry, bool ignoreId = false)
    {
        // No unit and no type are passed in, which leaves the choice to the entry's valueUnit or
        // valueType. The key comes from the argument, so it is "k" whatever the entry says.
        JsonValue json(entry);
        return metric.Init(json.get(), "k", QXCMI_UNIT_NO_UNIT, QXCMI_VALUE_TYPE_NON, "", ignoreId);
    }
};

// A line that names every part: the test checks what the line says, not
// its wording.
bool LoggedWith(RecordingLogger& logger, const std::vector<std::string>& parts)
{
    // All parts have to be on one and the same line; "gauge" on one line and "2.50" on another do
    // not count.
    for (const auto& line : logger.Lines())
        if (std::all_of(parts.begin(), parts.end(),
                        [&](const std::string& part) { return line.find(part) != std::string::npos; }))
            return true;
    return false;
}

// Ties the container to a scope, so that it is also destroyed when a failed ASSERT leaves the test
// early.
struct ValueContainer
{
    QXCMI_MetricValueContainerTag* values = QXCMI_CreateMetricValueContainer();
    ~ValueContainer() { QXCMI_DestroyMetricValueContainer(values); }
};

struct SchemaContainer
{
    QXCMI_MetricSchemaContainerTag* schemas = QXCMI_CreateMetricSchemaContainer();
    ~SchemaContainer() { QXCMI_DestroyMetricSchemaContainer(schemas); }
    // The text returned by json-c belongs to the object and lives no longer than it; the
    // std::string made here is a copy.
    std::string Text() const { return json_object_to_json_string_ext(schemas->object, JSON_C_TO_STRING_PLAIN); }
};
} // namespace

TEST(Metric, EntriesRoundTrip)
{
    // Between them the entries have a unit or one of three types, an id or none, tags or none, and
    // an empty annotation. What an entry lacks must not turn up in the written form, such as an
    // empty id.
    const char* entries[] = {
        R"({"id":"m-1","name":"Temperature","key":"k","enabled":true,"valueUnit":"SI_Celsius","tag":["a","b"]})",
        R"({"name":"Count","key":"k","enabled":false,"valueType":"integer","valueAnnotation":"pieces"})",
        R"({"id":"m-2","name":"Flag","key":"k","enabled":true,"valueType":"boolean","valueAnnotation":""})",
        R"({"name":"Text","key":"k","enabled":true,"valueType":"string","valueAnnotation":"x","tag":["t"]})",
    };
    for (const char* entry : entries)
    {
        MetricFixture f;
        ASSERT_TRUE(f.InitFromFile(entry)) << entry;
        JsonValue written(f.metric.Serialize());
        JsonValue expected(entry);
        // Both sides are printed by the same helper, so the comparison is about content and not
        // about how the entry was typed.
        EXPECT_EQ(written.Text(), expected.Text());
    }
}

TEST(Metric, ReadingRefusals)
{
    struct Case
    {
        const char* entry;
        const char* logLine; // empty: refused without a line
    };
    // A row breaks one rule at a time. A null value is refused as wrong, which differs from an
    // absent key: without a tag or an id an entry is still accepted. A type needs an annotation
    // beside it, and its absence is the refusal that logs nothing.
    const Case cases[] = {
        // The sensors file's own names (SI_Celsius, boolean): a refusal names
        // the sensor, the metric and the names that would do.
        {R"({"name":"n","valueUnit":"SI_Percent"})",
         "key \"valueUnit\" has unknown value \"SI_Percent\" (sensor \"disk-health\", metric \"n\"); the unit names "
         "are: SI_Ampere, SI_Bit, SI_Candela, SI_Celsius, SI_Farad, SI_Kilogram, SI_Hertz, SI_Joule, SI_Meter, "
         "SI_Meters_Per_Second, SI_Meters_Per_Square_Second, SI_Mole, SI_Newtone, SI_Ohm, SI_Pascal, SI_Radian, "
         "SI_Second, SI_Square_meter, SI_Volt, SI_Watt, NoSI_Decibel, NoSI_Percent"},
        {R"({"name":"temperature","valueUnit":"SI.Temperature.CELSIUS"})",
         "key \"valueUnit\" has unknown value \"SI.Temperature.CELSIUS\" (sensor \"disk-health\", metric "
         "\"temperature\"); the unit names are: SI_Ampere,"},
        {R"({"name":"n","valueUnit":null})", "key \"valueUnit\" has wrong value"},
        {R"({"name":"n","valueType":"bool","valueAnnotation":"a"})",
         "key \"valueType\" has unknown value \"bool\" (sensor \"disk-health\", metric \"n\"); the type names are: "
         "integer, double, boolean, string"},
        {R"({"name":"n","valueType":null,"valueAnnotation":"a"})", "key \"valueType\" has wrong value"},
        {R"({"name":"n"})", "no valueUnit or valueType was provided"},
        {R"({"name":"n","valueType":"double"})", ""},
        {R"({"valueType":"double","valueAnnotation":"a"})", "No \"name\" key in the metric"},
        {R"({"name":null,"valueType":"double","valueAnnotation":"a"})", "key \"name\" has wrong value"},
        {R"({"id":null,"name":"n","valueType":"double","valueAnnotation":"a"})", "key \"id\" has wrong value"},
        {R"({"name":"n","tag":"x","valueType":"double","valueAnnotation":"a"})", "key \"tag\" has wrong value"},
        {R"({"name":"n","tag":null,"valueType":"double","valueAnnotation":"a"})", "key \"tag\" has wrong value"},
    };
    for (const auto& c : cases)
    {
        MetricFixture f;
        EXPECT_FALSE(f.InitFromFile(c.entry)) << c.entry;
        // An empty logLine demands that nothing at all was logged, not just that the text is
        // unknown.
        if (*c.logLine != '\0')
            EXPECT_TRUE(f.logger->Has(c.logLine)) << c.entry;
        else
            EXPECT_TRUE(f.logger->Lines().empty()) << c.entry;
    }
}

TEST(Metric, ReadingDetails)
{
    {
        MetricFixture f; // unit and type both given: the unit wins
        ASSERT_TRUE(f.InitFromFile(R"({"name":"n","valueUnit":"SI_Volt","valueType":"string","valueAnnotation":"a"})"));
        EXPECT_EQ(f.metric.GetUnit(), QXCMI_UNIT_VOLT);
        // A metric has a unit or a type, not both; the type given in the entry is dropped and not
        // kept beside the unit.
        EXPECT_EQ(f.metric.GetType(), QXCMI_VALUE_TYPE_NON);
    }
    {
        MetricFixture f; // a null annotation becomes one space
        ASSERT_TRUE(f.InitFromFile(R"({"name":"n","valueType":"double","valueAnnotation":null})"));
        EXPECT_EQ(f.metric.GetAnnotation(), " ");
    }
    {
        MetricFixture f; // null tags are skipped, other values taken as text
        ASSERT_TRUE(f.InitFromFile(R"({"name":"n","tag":["a",null,7],"valueType":"double","valueAnnotation":""})"));
        EXPECT_EQ(f.metric.GetTags(), (std::vector<std::string>{"a", "7"}));
    }
    {
        MetricFixture f; // a new sensor forgets stored metric ids
        // The last argument is ignoreId, which makes Init pass over the stored "old".
        ASSERT_TRUE(f.InitFromFile(R"({"id":"old","name":"n","valueType":"double","valueAnnotation":""})", true));
        EXPECT_EQ(f.metric.GetId(), "");
    }
    {
        MetricFixture f; // "enabled" by json-c's conversion, true by default
        ASSERT_TRUE(f.InitFromFile(R"({"name":"n","valueType":"double","valueAnnotation":""})"));
        EXPECT_TRUE(f.metric.IsEnabled());
        // Init runs again on the same metric, so this also shows that a later entry replaces the
        // earlier state. json-c turns the number 0 into false and a string of non-zero length into
        // true, so "no" would enable the metric just as "yes" does.
        ASSERT_TRUE(f.InitFromFile(R"({"name":"n","enabled":0,"valueType":"double","valueAnnotation":""})"));
        EXPECT_FALSE(f.metric.IsEnabled());
        ASSERT_TRUE(f.InitFromFile(R"({"name":"n","enabled":"yes","valueType":"double","valueAnnotation":""})"));
        EXPECT_TRUE(f.metric.IsEnabled());
    }
    {
        MetricFixture f; // a monitor's own unit/type and annotation override the entry's
        JsonValue entry(R"({"name":"n","valueUnit":"SI_Volt"})");
        // The entry has no annotation, yet Init succeeds: with a type passed in, the empty
        // annotation argument is enough, and the entry's SI_Volt is not looked at.
        ASSERT_TRUE(f.metric.Init(entry.get(), "load5", QXCMI_UNIT_NO_UNIT, QXCMI_VALUE_TYPE_DOUBLE, "", false));
        EXPECT_EQ(f.metric.GetUnit(), QXCMI_UNIT_NO_UNIT);
        EXPECT_EQ(f.metric.GetType(), QXCMI_VALUE_TYPE_DOUBLE);
        EXPECT_EQ(f.metric.GetAnnotation(), "");
        EXPECT_EQ(f.metric.GetKey(), "load5");
    }
}

TEST(Metric, ValuesByType)
{
    struct Case
    {
        const char* entry;
        const char* value;
        Fill result;
        // Pushed type as a number: 1 integer, 2 double, 3 boolean, 4 string. It is 0 in rows where
        // nothing is pushed, and not compared there.
        int32_t type;
        double number;
    };
    // Booleans are matched by exact spelling, so "TRUE" and "1" are refused. 99999999999999999999
    // is above the 64-bit maximum of about 9.22e18 and is refused instead of being clamped. "nan"
    // is refused although strtod would read it. The last two rows have a good value but a metric
    // that is disabled or has no id, which counts as nothing to add and not as a failure.
    const Case cases[] = {
        {R"({"id":"i","name":"gauge","valueType":"boolean","valueAnnotation":""})", "True", Fill::Added, 3, 1},
        {R"({"id":"i","name":"gauge","valueType":"boolean","valueAnnotation":""})", "true", Fill::Added, 3, 1},
        {R"({"id":"i","name":"gauge","valueType":"boolean","valueAnnotation":""})", "False", Fill::Added, 3, 0},
        {R"({"id":"i","name":"gauge","valueType":"boolean","valueAnnotation":""})", "TRUE", Fill::NotAdded, 0, 0},
        {R"({"id":"i","name":"gauge","valueType":"boolean","valueAnnotation":""})", "1", Fill::NotAdded, 0, 0},
        {R"({"id":"i","name":"gauge","valueType":"integer","valueAnnotation":""})", "-42", Fill::Added, 1, -42},
        {R"({"id":"i","name":"gauge","valueType":"integer","valueAnnotation":""})", "abc", Fill::NotAdded, 0, 0},
        {R"({"id":"i","name":"gauge","valueType":"integer","valueAnnotation":""})", "99999999999999999999", Fill::NotAdded, 0, 0},
        {R"({"id":"i","name":"gauge","valueType":"double","valueAnnotation":""})", "2.5", Fill::Added, 2, 2.5},
        {R"({"id":"i","name":"gauge","valueType":"double","valueAnnotation":""})", "", Fill::NotAdded, 0, 0},
        {R"({"id":"i","name":"gauge","valueType":"double","valueAnnotation":""})", "nan", Fill::NotAdded, 0, 0},
        {R"({"id":"i","name":"gauge","valueUnit":"SI_Volt"})", "12.75", Fill::Added, 2, 12.75},
        {R"({"id":"i","name":"gauge","valueUnit":"SI_Volt"})", "x", Fill::NotAdded, 0, 0},
        {R"({"id":"i","name":"gauge","valueType":"string","valueAnnotation":""})", "any text", Fill::Added, 4, 0},
        {R"({"id":"i","name":"gauge","enabled":false,"valueType":"double","valueAnnotation":""})", "1", Fill::NothingToAdd, 0, 0},
        {R"({"name":"gauge","valueType":"double","valueAnnotation":""})", "1", Fill::NothingToAdd, 0, 0},
    };
    for (const auto& c : cases)
    {
        MetricFixture f;
        ASSERT_TRUE(f.InitFromFile(c.entry)) << c.entry;
        f.metric.SetText(c.value);
        ValueContainer container;
        EXPECT_EQ(f.metric.FillMetricValue(container.values), c.result) << c.entry << " " << c.value;
        const auto pushed = Decode(container.values);
        if (c.result != Fill::Added)
        {
            // A refused value must leave the container untouched, with no half-filled item in it.
            EXPECT_TRUE(pushed.empty());
            if (c.result == Fill::NotAdded)
            {
                // An empty text could not be seen in a log line, so the line shows N/A in its
                // place.
                EXPECT_TRUE(LoggedWith(*f.logger, {"gauge", *c.value ? c.value : "N/A"})) << c.value;
            }
            continue;
        }
        // ASSERT and not EXPECT, because the lines below index the first element.
        ASSERT_EQ(pushed.size(), 1u);
        EXPECT_EQ(pushed[0].metricId, "i");
        EXPECT_EQ(pushed[0].type, c.type) << c.value;
        if (c.type == 1)
        {
            EXPECT_EQ(pushed[0].intValue, static_cast<int64_t>(c.number));
        }
        if (c.type == 2)
        {
            EXPECT_DOUBLE_EQ(pushed[0].doubleValue, c.number);
        }
        if (c.type == 3)
        {
            EXPECT_EQ(pushed[0].boolValue, c.number != 0);
        }
        if (c.type == 4)
        {
            EXPECT_EQ(pushed[0].text, c.value);
        }
    }
}

TEST(Metric, MeasuredFiguresStayNumbersUntilThePush)
{
    // Selects the setter, SetNumber or SetInteger. That is separate from the metric's declared
    // type, so the rows can pair a figure with a type it does not fit.
    enum Kind { Number, Integer };
    struct Case
    {
        QXCMI_ValueTypeTag type;
        int decimals;
        Kind kind;
        double value;
        Fill result;
        int32_t pushedType;
        double pushed; // the double of the figure's decimal text, or the integer
        const char* shown;
    };
    const double nan = std::nan("");
    // Decimals apply to numbers alone: the integer 3 in a double metric with two decimals is shown
    // as "3", not "3.00". -9000000000 lies outside the 32-bit range and has to come through whole.
    // 2.5 in an integer metric is refused, not rounded to 2 or 3.
    const Case cases[] = {
        {QXCMI_VALUE_TYPE_DOUBLE, 2, Number, 12.345678, Fill::Added, 2, 12.35, "12.35"},
        {QXCMI_VALUE_TYPE_DOUBLE, 1, Number, 12.345678, Fill::Added, 2, 12.3, "12.3"},
        // The exact binary value is rounded: 0.125 is a true half and goes to even.
        {QXCMI_VALUE_TYPE_DOUBLE, 2, Number, 0.125, Fill::Added, 2, 0.12, "0.12"},
        {QXCMI_VALUE_TYPE_DOUBLE, 2, Number, -1, Fill::Added, 2, -1, "-1.00"},
        {QXCMI_VALUE_TYPE_DOUBLE, 2, Integer, 3, Fill::Added, 2, 3, "3"},
        {QXCMI_VALUE_TYPE_INTEGER, 0, Integer, -9000000000.0, Fill::Added, 1, -9000000000.0, "-9000000000"},
        // A figure that does not fit the metric's type is left out, with a line.
        {QXCMI_VALUE_TYPE_INTEGER, 2, Number, 2.5, Fill::NotAdded, 0, 0, "2.50"},
        {QXCMI_VALUE_TYPE_DOUBLE, 2, Number, nan, Fill::NotAdded, 0, 0, "nan"},
        {QXCMI_VALUE_TYPE_BOOL, 0, Integer, 1, Fill::NotAdded, 0, 0, "1"},
        {QXCMI_VALUE_TYPE_STRING, 0, Integer, 7, Fill::NotAdded, 0, 0, "7"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.shown);
        MetricFixture f;
        // Define supplies the number of decimals, for which Init has no parameter; it has to come
        // before the value is shown or filled.
        f.metric.Define({"k", c.type, "", c.decimals});
        JsonValue entry(R"({"id":"i","name":"gauge"})");
        ASSERT_TRUE(f.metric.Init(entry.get(), "k", QXCMI_UNIT_NO_UNIT, c.type, "", false));
        if (c.kind == Number)
            f.metric.SetNumber(c.value);
        else
            f.metric.SetInteger(static_cast<int64_t>(c.value));
        EXPECT_EQ(f.metric.ValueText(), c.shown);
        ValueContainer container;
        EXPECT_EQ(f.metric.FillMetricValue(container.values), c.result);
        const auto pushed = Decode(container.values);
        if (c.result == Fill::NotAdded)
        {
            EXPECT_TRUE(pushed.empty());
            EXPECT_TRUE(LoggedWith(*f.logger, {"gauge", c.shown}));
            continue;
        }
        ASSERT_EQ(pushed.size(), 1u);
        EXPECT_EQ(pushed[0].type, c.pushedType);
        if (c.pushedType == 1)
        {
            EXPECT_EQ(pushed[0].intValue, static_cast<int64_t>(c.pushed));
        }
        else
        {
            // EXPECT_EQ is used on purpose, since EXPECT_DOUBLE_EQ would let neighbouring doubles
            // pass. For 12.345678 at two decimals the pushed value must be the very double that
            // the text "12.35" reads back as.
            EXPECT_EQ(pushed[0].doubleValue, c.pushed) << "the double nearest to the figure shown, no other";
        }
    }
}

TEST(Metric, MetadataOnlyForMetricsWithoutId)
{
    SchemaContainer container;
    MetricFixture withUnit, withType, registered;
    ASSERT_TRUE(withUnit.InitFromFile(R"({"name":"Volts","valueUnit":"NoSI_Percent"})"));
    ASSERT_TRUE(withType.InitFromFile(R"({"name":"Load","valueType":"double","valueAnnotation":""})"));
    ASSERT_TRUE(registered.InitFromFile(R"({"id":"x","name":"R","valueType":"double","valueAnnotation":""})"));
    // The opposite of FillMetricValue, which has nothing to add for a metric without an id: such a
    // metric is described here first, and one that has an id is left out.
    EXPECT_EQ(withUnit.metric.FillMetadata(container.schemas), Fill::Added);
    // An empty annotation is an annotation: metrics such as the load
    // averages have one.
    EXPECT_EQ(withType.metric.FillMetadata(container.schemas), Fill::Added);
    EXPECT_EQ(registered.metric.FillMetadata(container.schemas), Fill::NothingToAdd);
    // Items stand in the order of the fill calls, and matchingId carries the metric's key. The
    // unit is written in the cloud's dotted spelling, not as the NoSI_Percent of the entry, and a
    // metric has either valueUnit or the pair of valueType and valueAnnotation.
    EXPECT_EQ(container.Text(),
              R"({"metrics":[{"valueUnit":"NoSI.Dimensionless.PERCENT","matchingId":"k","name":"Volts"},)"
              R"({"valueType":"double","valueAnnotation":"","matchingId":"k","name":"Load"}]})");
}

TEST(Metric, SynchronizeKeepsOnlyIdsTheCloudLists)
{
    char a[] = "a", b[] = "b";
    QXCMI_MetricInfoTag cloud[] = {{a}, {b}};
    struct Case
    {
        const char* id;
        int32_t count;
        const char* after;
    };
    // "b" is second in the list, so the search must go past the first item. "a" is in the array
    // but the count is 0, so the count and not the array sets the limit, and the id is cleared. A
    // metric cleared this way is again one that FillMetadata describes.
    const Case cases[] = {{"b", 2, "b"}, {"c", 2, ""}, {"a", 0, ""}};
    for (const auto& c : cases)
    {
        MetricFixture f;
        f.metric.SetId(c.id);
        f.metric.SynchronizeMetric(cloud, c.count);
        EXPECT_EQ(f.metric.GetId(), c.after) << c.id;
    }
}

TEST(Metric, NameTables)
{
    // Names are matched exactly, case and odd spelling included: "SI_Newtone" is the accepted form
    // and "si_volt" is unknown. An unknown name gives the "no unit" or "no type" value, while a
    // number without a name gives nullptr, so callers have to check for it before using the text.
    EXPECT_EQ(Metric::GetValueUnit("SI_Newtone"), QXCMI_UNIT_NEWTON);
    EXPECT_EQ(Metric::GetValueUnit("NoSI_Percent"), QXCMI_UNIT_PERCENT);
    EXPECT_EQ(Metric::GetValueUnit("si_volt"), QXCMI_UNIT_NO_UNIT);
    EXPECT_STREQ(Metric::GetValueUnitStr(QXCMI_UNIT_SQUARE_METRE), "SI_Square_meter");
    EXPECT_EQ(Metric::GetValueUnitStr(static_cast<QXCMI_ValueUnitTag>(23)), nullptr);
    EXPECT_EQ(Metric::GetValueType("boolean"), QXCMI_VALUE_TYPE_BOOL);
    EXPECT_EQ(Metric::GetValueType("bool"), QXCMI_VALUE_TYPE_NON);
    EXPECT_STREQ(Metric::GetValueTypeStr(QXCMI_VALUE_TYPE_STRING), "string");
    EXPECT_EQ(Metric::GetValueTypeStr(QXCMI_VALUE_TYPE_NON), nullptr);
}

TEST(Metric, SerializeRefusesAMetricWithoutKind)
{
    // Init is not called, so the metric still has neither unit nor type; the result is a null
    // pointer and a log line, not a partial object.
    MetricFixture f;
    EXPECT_EQ(f.metric.Serialize(), nullptr);
    EXPECT_TRUE(f.logger->Has("Metric::Serialize failed, the metric has neither \"valueUnit\" nor \"valueType\""));
}

// A value's text and its rounding are what printf's "%.*f" and strtod make
// of it, byte for byte: at the halves, the huge, the tiny, the negative zero,
// the ones printf alone handles, and a seeded sweep of doubles of every
// exponent.
TEST(Metric, FormatAndRoundMatchPrintfAndStrtod)
{
    const auto printed = [](double value, int decimals)
    {
        // Holds 511 characters and the terminator. 1e308 with 300 decimals would take 309 + 1 +
        // 300 = 610, so in that row the cut text is what Format is compared with.
        char text[512];
        std::snprintf(text, sizeof text, "%.*f", decimals, value);
        return std::string(text);
    };
    // 0.125 and 0.375 are exact halves in binary and go to the even digit, 0.12 and 0.38, whereas
    // 2.675 is stored slightly below its half and gives 2.67. A negative precision counts as none
    // given, so 3.25 with -1 prints six decimals, 3.250000.
    const struct
    {
        double value;
        int decimals;
    } rows[] = {{0.125, 2},  {0.375, 2},   {2.675, 2},     {1e22, 2},   {-1e300, 3},  {5e-324, 2}, {-0.0, 2},
                {-0.001, 2}, {24099.67, 2}, {0.5, 0},      {1.5, 0},    {2.5, 0},     {1.0, 64},   {0.1, 65},
                {3.25, -1},  {HUGE_VAL, 2}, {-HUGE_VAL, 2}, {NAN, 2},   {1e308, 300}, {123.456, 7}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(printed(row.value, row.decimals) + " with " + std::to_string(row.decimals));
        EXPECT_EQ(Metric::Format(row.value, row.decimals), printed(row.value, row.decimals));
        // Infinities and NaN are compared as text alone; Round is not tried on them.
        if (std::isfinite(row.value))
        {
            const double expected = std::strtod(printed(row.value, row.decimals).c_str(), nullptr);
            const double rounded = Metric::Round(row.value, row.decimals);
            // Bytes are compared because == takes 0.0 and -0.0 as equal. -0.001 at two decimals
            // prints "-0.00" and must round to the negative zero.
            EXPECT_EQ(std::memcmp(&rounded, &expected, sizeof rounded), 0);
        }
    }
    // The fixed seed gives the same sequence in each run, so a difference can be reproduced.
    std::mt19937_64 random(7);
    int differences = 0;
    for (int i = 0; i < 20000; ++i)
    {
        double value;
        const uint64_t bits = random();
        std::memcpy(&value, &bits, sizeof value);
        // Odd rounds keep the raw bit pattern, which reaches very large and very small exponents.
        // Even rounds replace it with an everyday figure in steps of 0.01, from -500000.00 to
        // 499999.99.
        if (i % 2 == 0)
            value = static_cast<double>(random() % 100000000) / 100.0 - 500000.0;
        // A raw pattern whose exponent bits are all ones is an infinity or NaN, which the rows
        // above cover.
        if (!std::isfinite(value))
            continue;
        const int decimals = static_cast<int>(random() % 8);
        const std::string text = printed(value, decimals);
        const double expected = std::strtod(text.c_str(), nullptr);
        const double rounded = Metric::Round(value, decimals);
        if (Metric::Format(value, decimals) != text || std::memcmp(&rounded, &expected, sizeof rounded) != 0)
            ++differences;
    }
    EXPECT_EQ(differences, 0);
}
