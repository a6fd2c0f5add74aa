#include "monitoragent/cmi/ClientPrivate.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Item {
  int type;
  const char* id;
  double number; // integer, double and boolean values
  const char* text;
};

QXCMI_MetricValueContainerTag* Container(const std::vector<Item>& items)
{
  QXCMI_MetricValueContainerTag* values = QXCMI_CreateMetricValueContainer();
  for (const Item& item : items) {
    switch (item.type) {
    case QXCMI_VALUE_TYPE_INTEGER:
      QXCMI_AddIntegerMetricValue(values, static_cast<int64_t>(item.number), item.id);
      break;
    case QXCMI_VALUE_TYPE_DOUBLE:
      QXCMI_AddDoubleMetricValue(values, item.number, item.id);
      break;
    case QXCMI_VALUE_TYPE_BOOL:
      QXCMI_AddBoolMetricValue(values, static_cast<int>(item.number), item.id);
      break;
    default:
      QXCMI_AddStringMetricValue(values, item.text, item.id);
      break;
    }
  }
  return values;
}

// What a tree built anew for the values serialises to.
std::string NewTreeText(const QXCMI_MetricValueContainerTag* values)
{
  QXCMI_ErrorTag rc;
  json_object* tree = CmiMetricValuesJson(values, &rc);
  std::string text = rc == QXCMI_SUCCESS ? json_object_to_json_string(tree) : "";
  json_object_put(tree);
  return text;
}

// The push's text through the thread's kept tree; *tree is the tree used.
std::string KeptTreeText(const QXCMI_MetricValueContainerTag* values, json_object** tree = nullptr)
{
  QXCMI_ErrorTag rc;
  int kept = 0;
  json_object* object = CmiMetricValuesTree(values, &rc, &kept);
  if (tree != nullptr)
    *tree = object;
  if (rc != QXCMI_SUCCESS)
    return "";
  std::string text = json_object_to_json_string(object);
  if (!kept)
    json_object_put(object);
  return text;
}

const int kInt = QXCMI_VALUE_TYPE_INTEGER, kDouble = QXCMI_VALUE_TYPE_DOUBLE, kBool = QXCMI_VALUE_TYPE_BOOL,
          kText = QXCMI_VALUE_TYPE_STRING;

// A thread pushes one shape again and again: the kept tree must give the bytes
// of a new one whatever the values, and must be given up when the shape changes.
TEST(CmiValueTree, AKeptTreeGivesTheBytesOfANewOne)
{
  struct Step {
    const char* what;
    std::vector<Item> items;
    bool sameTree; // as the step before
  } steps[] = {
      {"first push",
       {{kInt, "m1", 5, nullptr}, {kDouble, "m2", 12.3, nullptr}, {kBool, "m3", 1, nullptr}, {kText, "m4", 0, "up"}},
       false},
      {"new values",
       {{kInt, "m1", -9e9, nullptr},
        {kDouble, "m2", -0.0, nullptr},
        {kBool, "m3", 0, nullptr},
        {kText, "m4", 0, "a \"long\"/line\n"}},
       true},
      {"a shorter text, a whole double",
       {{kInt, "m1", 0, nullptr}, {kDouble, "m2", 3, nullptr}, {kBool, "m3", 7, nullptr}, {kText, "m4", 0, ""}},
       true},
      {"a type changes",
       {{kInt, "m1", 1, nullptr}, {kInt, "m2", 3, nullptr}, {kBool, "m3", 1, nullptr}, {kText, "m4", 0, "x"}},
       false},
      {"an id changes",
       {{kInt, "m9", 1, nullptr}, {kInt, "m2", 3, nullptr}, {kBool, "m3", 1, nullptr}, {kText, "m4", 0, "x"}},
       false},
      {"one metric fewer", {{kInt, "m9", 2, nullptr}, {kInt, "m2", 4, nullptr}, {kBool, "m3", 0, nullptr}}, false},
      {"the same, again", {{kInt, "m9", 3, nullptr}, {kInt, "m2", 5, nullptr}, {kBool, "m3", 1, nullptr}}, true},
      {"one metric more",
       {{kInt, "m9", 3, nullptr}, {kInt, "m2", 5, nullptr}, {kBool, "m3", 1, nullptr}, {kDouble, "m5", 1e300, nullptr}},
       false},
      {"an id twice", {{kDouble, "m1", 0.5, nullptr}, {kDouble, "m1", 0.25, nullptr}}, false},
      {"the same ids, new values", {{kDouble, "m1", 1e-7, nullptr}, {kDouble, "m1", -2.5, nullptr}}, true},
  };
  json_object* previous = nullptr;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    QXCMI_MetricValueContainerTag* values = Container(step.items);
    json_object* tree = nullptr;
    EXPECT_EQ(KeptTreeText(values, &tree), NewTreeText(values));
    EXPECT_EQ(tree == previous, step.sameTree);
    previous = tree;
    QXCMI_DestroyMetricValueContainer(values);
  }
  QXCMI_MetricValueContainerTag* values = Container({{kDouble, "m1", 12.3, nullptr}, {kText, "m2", 0, "up"}});
  EXPECT_EQ(KeptTreeText(values), R"({ "metrics": [ { "metricId": "m1", "value": 12.300000000000001 }, )"
                                  R"({ "metricId": "m2", "value": "up" } ] })");
  QXCMI_DestroyMetricValueContainer(values);
}

// Any non-zero boolean is true, also one a caller wrote into the item itself.
TEST(CmiValueTree, EveryNonZeroBooleanIsTrueInAKeptTree)
{
  QXCMI_MetricValueContainerTag* values = Container({{kBool, "m1", 0, nullptr}});
  ASSERT_EQ(KeptTreeText(values), NewTreeText(values));
  for (int32_t flag : {2, -1, 0, 1}) {
    SCOPED_TRACE(flag);
    values->items[0].value.boolValue = flag;
    EXPECT_EQ(KeptTreeText(values), NewTreeText(values));
  }
  QXCMI_DestroyMetricValueContainer(values);
}

// A push that cannot be sent builds nothing and leaves the kept tree as it was.
TEST(CmiValueTree, ARefusedPushLeavesTheKeptTree)
{
  QXCMI_MetricValueContainerTag* good = Container({{kDouble, "m1", 1.5, nullptr}, {kText, "m2", 0, "a"}});
  json_object* tree = nullptr;
  ASSERT_EQ(KeptTreeText(good), NewTreeText(good));
  QXCMI_MetricValueContainerTag* bad = Container({{kDouble, "m1", NAN, nullptr}, {kText, "m2", 0, "b"}});
  QXCMI_ErrorTag rc = QXCMI_SUCCESS;
  int kept = 1;
  EXPECT_EQ(CmiMetricValuesTree(bad, &rc, &kept), nullptr);
  EXPECT_EQ(rc, QXCMI_ERR_INVAL);
  EXPECT_EQ(kept, 0);
  EXPECT_EQ(CmiMetricValuesTree(nullptr, &rc, &kept), nullptr);
  EXPECT_EQ(rc, QXCMI_ERR_INVAL);
  // No items, though the container still holds its array.
  QXCMI_MetricValueContainerTag* none = Container({{kInt, "m1", 1, nullptr}});
  none->count = 0;
  EXPECT_EQ(CmiMetricValuesTree(none, &rc, &kept), nullptr);
  EXPECT_EQ(rc, QXCMI_ERR_INVAL);
  none->count = 1;
  QXCMI_DestroyMetricValueContainer(none);
  json_object* before = nullptr;
  KeptTreeText(good, &before);
  EXPECT_EQ(KeptTreeText(good, &tree), NewTreeText(good));
  EXPECT_EQ(tree, before);
  QXCMI_DestroyMetricValueContainer(bad);
  QXCMI_DestroyMetricValueContainer(good);
}

// Each thread keeps its own tree: two sensors of different shapes pushing at
// once never write into each other's, and a thread's tree goes when it ends
// (the leak check of the sanitizer build sees one that stays).
TEST(CmiValueTree, EachThreadKeepsATreeOfItsOwn)
{
  auto pusher = [](const char* id, int type, std::vector<std::string>* failures) {
    for (int i = 0; i < 200; ++i) {
      QXCMI_MetricValueContainerTag* values =
          Container({{type, id, static_cast<double>(i), "t"}, {type, "other", static_cast<double>(-i), "u"}});
      if (KeptTreeText(values) != NewTreeText(values))
        failures->push_back(std::string(id) + " at " + std::to_string(i));
      QXCMI_DestroyMetricValueContainer(values);
    }
  };
  std::vector<std::string> first, second;
  std::thread a(pusher, "a", kDouble, &first);
  std::thread b(pusher, "b", kInt, &second);
  a.join();
  b.join();
  EXPECT_TRUE(first.empty()) << first.front();
  EXPECT_TRUE(second.empty()) << second.front();
}

} // namespace
