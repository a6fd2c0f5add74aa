/*
 * Checks the name and number tables for value types and units, and the containers that collect
 * metric schemas and metric values. Schema containers are judged by their JSON text, value
 * containers by their item array. Both follow the same course: create, add entries in order,
 * compare, then destroy. Refused additions must leave the earlier content as it was.
 */
#include "monitoragent/cmi/qxcmi.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <string>

namespace {

// Returns a copy because json-c keeps the text inside the object and may replace it at the next
// serialisation. The test of refused schemas needs its earlier text to outlive later calls. The
// plain flag leaves out whitespace, so results can be compared literally.
std::string Serialised(QXCMI_MetricSchemaContainerTag* container)
{
  return json_object_to_json_string_ext(container->object, JSON_C_TO_STRING_PLAIN);
}

TEST(CmiValueTables, LookupsByNameAndNumber)
{
  // Each name is looked up in both tables, and 0 is the answer for an unknown name as well as for
  // the first entry. "integer" is therefore type 1 but unit 0, and a result of 0 does not tell
  // "Non" from a misspelt name.
  struct Case {
    const char* name;
    int type;
    int unit;
  } cases[] = {
    {"Non", 0, 0},
    {"integer", 1, 0},
    {"string", 4, 0},
    {"No_Unit", 0, 0},
    {"SI.ElectricCurrent.AMPERE", 0, 1},
    {"NoSI.Dimensionless.PERCENT", 0, 22},
    {"percent", 0, 0}, // exact, case-sensitive
    {"int", 0, 0},     // whole names only
    {"SI.ElectricCurrent", 0, 0},
    {"", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetValueTypeFromStr(c.name), c.type) << c.name;
    EXPECT_EQ(GetValueUnitFromStr(c.name), c.unit) << c.name;
  }
  EXPECT_EQ(GetValueTypeFromStr(nullptr), 0);
  EXPECT_STREQ(GetValueTypeStr(QXCMI_VALUE_TYPE_BOOL), "bool");
  EXPECT_STREQ(GetValueUnitStr(QXCMI_UNIT_WATT), "SI.Power.WATT");
  // Numbers outside the table give null instead of a name: 22 is still PERCENT, 23 is past the
  // end.
  EXPECT_EQ(GetValueUnitStr(static_cast<QXCMI_ValueUnitTag>(23)), nullptr);
  EXPECT_EQ(GetValueTypeStr(static_cast<QXCMI_ValueTypeTag>(-1)), nullptr);
  // The table ends at an entry with a null name. Every unit before it must sit at the index equal
  // to its number, so an entry inserted in the middle would break this.
  for (int i = 0; valueUnits[i].name != nullptr; ++i)
    EXPECT_EQ(valueUnits[i].number, i);
}

TEST(CmiSchemaContainer, SchemasKeepMemberAndAppendOrder)
{
  QXCMI_MetricSchemaContainerTag* container = QXCMI_CreateMetricSchemaContainer();
  ASSERT_NE(container, nullptr);
  // The metrics array exists from the start, so an empty container already serialises to a
  // complete object.
  EXPECT_EQ(Serialised(container), R"({"metrics":[]})");
  EXPECT_EQ(QXCMI_AddStandardMetricSchema(container, "load1", "Load 1", QXCMI_UNIT_PERCENT), QXCMI_SUCCESS);
  EXPECT_EQ(QXCMI_AddCustomMetricSchema(container, "cpucount", "CPUs", QXCMI_VALUE_TYPE_INTEGER, ""), QXCMI_SUCCESS);
  // The comparison is on text, so the order of members counts too. A standard schema carries
  // valueUnit, a custom one valueType and valueAnnotation, the latter even when empty.
  EXPECT_EQ(Serialised(container),
            R"({"metrics":[{"valueUnit":"NoSI.Dimensionless.PERCENT","matchingId":"load1","name":"Load 1"},)"
            R"({"valueType":"integer","valueAnnotation":"","matchingId":"cpucount","name":"CPUs"}]})");
  EXPECT_EQ(QXCMI_DestroyMetricSchemaContainer(container), QXCMI_SUCCESS);
  EXPECT_EQ(QXCMI_DestroyMetricSchemaContainer(nullptr), QXCMI_ERR_INVAL);
}

TEST(CmiSchemaContainer, RefusedSchemasLeaveTheContainerUnchanged)
{
  QXCMI_MetricSchemaContainerTag* container = QXCMI_CreateMetricSchemaContainer();
  ASSERT_EQ(QXCMI_AddStandardMetricSchema(container, "a", "A", QXCMI_UNIT_BIT), QXCMI_SUCCESS);
  std::string before = Serialised(container);
  EXPECT_EQ(QXCMI_AddStandardMetricSchema(container, "b", "B", QXCMI_UNIT_NO_UNIT), QXCMI_ERR_INVAL);
  EXPECT_EQ(QXCMI_AddStandardMetricSchema(container, "b", "B", static_cast<QXCMI_ValueUnitTag>(99)), QXCMI_ERR_INVAL);
  EXPECT_EQ(QXCMI_AddStandardMetricSchema(container, nullptr, "B", QXCMI_UNIT_BIT), QXCMI_ERR_INVAL);
  EXPECT_EQ(QXCMI_AddStandardMetricSchema(container, "b", nullptr, QXCMI_UNIT_BIT), QXCMI_ERR_INVAL);
  EXPECT_EQ(QXCMI_AddCustomMetricSchema(container, "b", "B", QXCMI_VALUE_TYPE_NON, "x"), QXCMI_ERR_INVAL);
  // A null annotation is refused, unlike the empty one accepted above.
  EXPECT_EQ(QXCMI_AddCustomMetricSchema(container, "b", "B", QXCMI_VALUE_TYPE_DOUBLE, nullptr), QXCMI_ERR_INVAL);
  EXPECT_EQ(QXCMI_AddStandardMetricSchema(nullptr, "b", "B", QXCMI_UNIT_BIT), QXCMI_ERR_INVAL);
  EXPECT_EQ(Serialised(container), before);
  QXCMI_DestroyMetricSchemaContainer(container);
}

TEST(CmiValueContainer, ItemsKeepOrderTypeAndCopies)
{
  QXCMI_MetricValueContainerTag* values = QXCMI_CreateMetricValueContainer();
  ASSERT_NE(values, nullptr);
  std::string text = "up";
  std::string id = "m4";
  EXPECT_EQ(QXCMI_AddIntegerMetricValue(values, -5, "m1"), QXCMI_SUCCESS);
  EXPECT_EQ(QXCMI_AddDoubleMetricValue(values, 12.3, "m2"), QXCMI_SUCCESS);
  // Any non-zero number is a true value and is stored as 1, so 5 reads back as 1 below.
  EXPECT_EQ(QXCMI_AddBoolMetricValue(values, 5, "m3"), QXCMI_SUCCESS);
  EXPECT_EQ(QXCMI_AddStringMetricValue(values, text.c_str(), id.c_str()), QXCMI_SUCCESS);
  EXPECT_EQ(QXCMI_AddIntegerMetricValue(values, 7, "m1"), QXCMI_SUCCESS); // ids may repeat
  // Changing both strings after the call shows that the container holds its own copies of text and
  // id.
  text = "changed";
  id = "changed";
  // Must stop the test on a wrong count, because items 0 to 4 are read next.
  ASSERT_EQ(values->count, 5);
  EXPECT_EQ(values->items[0].valueType, QXCMI_VALUE_TYPE_INTEGER);
  EXPECT_EQ(values->items[0].value.intValue, -5);
  EXPECT_DOUBLE_EQ(values->items[1].value.doubleValue, 12.3);
  EXPECT_EQ(values->items[2].value.boolValue, 1);
  EXPECT_STREQ(values->items[3].value.stringValue, "up");
  EXPECT_STREQ(values->items[3].metricId, "m4");
  EXPECT_EQ(values->items[4].value.intValue, 7);

  EXPECT_EQ(QXCMI_AddStringMetricValue(values, nullptr, "m5"), QXCMI_ERR_INVAL);
  EXPECT_EQ(QXCMI_AddIntegerMetricValue(values, 1, nullptr), QXCMI_ERR_INVAL);
  EXPECT_EQ(QXCMI_AddDoubleMetricValue(nullptr, 1, "m"), QXCMI_ERR_INVAL);
  // The refused additions must not have counted as items.
  EXPECT_EQ(values->count, 5);
  EXPECT_EQ(QXCMI_DestroyMetricValueContainer(values), QXCMI_SUCCESS);
  EXPECT_EQ(QXCMI_DestroyMetricValueContainer(nullptr), QXCMI_ERR_INVAL);
}

TEST(CmiLists, DestroyAcceptsNothing)
{
  // These calls return nothing, so the test passes if they simply come back from a null list.
  QXCMI_DestroySensorsInfo(nullptr);
  QXCMI_DestroyCreatedMetrics(nullptr);
  QXCMI_DestroyMetricMetadata(nullptr);
}

} // namespace
