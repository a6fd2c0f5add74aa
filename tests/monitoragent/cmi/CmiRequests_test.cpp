#include "CmiTestClient.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <memory>

namespace {

using cmitest::Answer;
using cmitest::Events;
using cmitest::Options;
using cmitest::TestClient;

// One connected device "dev1" with the cloud stand-in, per test.
class CmiRequests : public ::testing::Test {
protected:
  // The certificate of dev1 is put in place beforehand, so a test body starts with a confirmed
  // connection and topics under /v1.0/dev1. The ASSERT stops a test whose client never connected,
  // before its body runs.
  void SetUp() override
  {
    Options options;
    options.identity = "dev1";
    client_ = std::make_unique<TestClient>(broker_, options);
    ASSERT_TRUE(client_->ProvisionedAndConnected());
  }
  QXCMI_ClientTag* C() { return client_->Get(); }

  qxpeers::Broker broker_;
  qxpeers::CloudResponder cloud_{broker_};
  std::unique_ptr<TestClient> client_;
};

// One schema is described by a unit, the other by a value type with an annotation, so both payload
// shapes are covered. The caller owns the container and has to destroy it.
QXCMI_MetricSchemaContainerTag* TwoSchemas()
{
  QXCMI_MetricSchemaContainerTag* schemas = QXCMI_CreateMetricSchemaContainer();
  QXCMI_AddStandardMetricSchema(schemas, "a", "A", QXCMI_UNIT_PERCENT);
  QXCMI_AddCustomMetricSchema(schemas, "b", "B", QXCMI_VALUE_TYPE_DOUBLE, "x");
  return schemas;
}

TEST_F(CmiRequests, EveryRequestPublishesItsTopicAndPayload)
{
  const char* metricIds[] = {"m1", "m2"};
  // Calls are stored as functions so that they run one at a time inside the loop, each directly
  // followed by the check of its own topic.
  struct Case {
    std::function<QXCMI_ErrorTag()> call;
    std::string topic;
    std::string payload;
  } cases[] = {
    {[&] { return QXCMI_CreateSensor(C(), "CPU"); }, "/sensor/create", R"({ "name": "CPU" })"},
    {[&] { return QXCMI_UpdateSensor(C(), "s1", "new/name"); }, "/sensor/s1/update", R"({ "name": "new\/name" })"},
    {[&] { return QXCMI_DeleteSensor(C(), "s1"); }, "/sensor/s1/delete", "{}"},
    {[&] {
       // The container is destroyed before the payload is checked, so the request must not depend
       // on it once the call has returned.
       QXCMI_MetricSchemaContainerTag* schemas = TwoSchemas();
       QXCMI_ErrorTag rc = QXCMI_CreateMetrics(C(), "s1", schemas);
       QXCMI_DestroyMetricSchemaContainer(schemas);
       return rc;
     },
     "/sensor/s1/metric",
     R"({ "metrics": [ { "valueUnit": "NoSI.Dimensionless.PERCENT", "matchingId": "a", "name": "A" }, )"
     R"({ "valueType": "double", "valueAnnotation": "x", "matchingId": "b", "name": "B" } ] })"},
    {[&] { return QXCMI_DeleteMetrics(C(), "s1", metricIds, 2); }, "/sensor/s1/metric/delete",
     R"({ "metrics": [ { "metricId": "m1" }, { "metricId": "m2" } ] })"},
    {[&] { return QXCMI_ReportClientError(C(), 3, "disk gone"); }, "/error",
     R"({ "errocode": 3, "errorMessage": "disk gone" })"},
    {[&] { return QXCMI_ReportSensorError(C(), "s1", 0, "The process is not running"); }, "/sensor/s1/error",
     R"({ "errorcode": 0, "errorMessage": "The process is not running" })"},
    {[&] { return QXCMI_ReportMetricError(C(), "s1", "m1", 4, "bad"); }, "/sensor/s1/metric/m1/error",
     R"({ "errorcode": 4, "errorMessage": "bad" })"},
    {[&] { return QXCMI_ListSensors(C()); }, "/inventory", "{}"},
    {[&] { return QXCMI_DescribeMetric(C(), "s1", "m1"); }, "/sensor/s1/metric/m1/inventory", "{}"},
    {[&] { return QXCMI_CheckConnection(C()); }, "/ping", R"({"request":"CheckProvisioning"})"},
  };
  // The topic suffix names the failing case in the trace, since the loop reports the same source
  // position for all of them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.topic);
    ASSERT_EQ(c.call(), QXCMI_SUCCESS);
    qxpeers::Request request;
    ASSERT_TRUE(cloud_.WaitForRequest("/v1.0/dev1" + c.topic, &request));
    // The payload is compared as exact text. Member order, spacing and the escaped slash in
    // new\/name are therefore part of the expectation, and a change of JSON formatting fails here
    // even if the meaning stays the same.
    EXPECT_EQ(request.payload, c.payload);
  }
}

TEST_F(CmiRequests, PushedValuesKeepTheirTypes)
{
  QXCMI_MetricValueContainerTag* values = QXCMI_CreateMetricValueContainer();
  // This number does not fit into 32 bits, so a narrowing anywhere on the way to the payload would
  // show in the int64 comparison below.
  QXCMI_AddIntegerMetricValue(values, -9000000000LL, "m1");
  QXCMI_AddDoubleMetricValue(values, 12.3, "m2");
  // Five stands for any non-zero input: it has to arrive as a JSON boolean that is true, not as
  // the number 5.
  QXCMI_AddBoolMetricValue(values, 5, "m3");
  QXCMI_AddStringMetricValue(values, "up", "m4");
  ASSERT_EQ(QXCMI_PushMetricValues(C(), "s1", values), QXCMI_SUCCESS);
  QXCMI_DestroyMetricValueContainer(values);
  qxpeers::Request request;
  ASSERT_TRUE(cloud_.WaitForRequest("/v1.0/dev1/sensor/s1", &request));
  // Parsed instead of compared as text, because the JSON type of each value is what matters here.
  json_object* root = json_tokener_parse(request.payload.c_str());
  ASSERT_NE(root, nullptr) << request.payload;
  json_object* metrics = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(root, "metrics", &metrics));
  ASSERT_EQ(json_object_array_length(metrics), 4u);
  // Returns a borrowed pointer that lives only as long as root, or null if the member is absent.
  // The items are expected in the order in which they were added, so index 0 is m1 and index 3 is
  // m4.
  auto item = [&](size_t i, const char* key) {
    json_object* member = nullptr;
    json_object_object_get_ex(json_object_array_get_idx(metrics, i), key, &member);
    return member;
  };
  EXPECT_STREQ(json_object_get_string(item(0, "metricId")), "m1");
  EXPECT_TRUE(json_object_is_type(item(0, "value"), json_type_int));
  EXPECT_EQ(json_object_get_int64(item(0, "value")), -9000000000LL);
  EXPECT_TRUE(json_object_is_type(item(1, "value"), json_type_double));
  EXPECT_EQ(json_object_get_double(item(1, "value")), 12.3);
  EXPECT_TRUE(json_object_is_type(item(2, "value"), json_type_boolean));
  EXPECT_TRUE(json_object_get_boolean(item(2, "value")));
  EXPECT_STREQ(json_object_get_string(item(3, "value")), "up");
  // Releases the whole tree, including everything item() handed out, so it has to come after the
  // last check.
  json_object_put(root);
}

TEST_F(CmiRequests, RefusedRequestsPublishNothing)
{
  // Stays without items on purpose: a push with nothing in it has to be refused, not sent as an
  // empty list.
  QXCMI_MetricValueContainerTag* empty = QXCMI_CreateMetricValueContainer();
  QXCMI_MetricValueContainerTag* notFinite = QXCMI_CreateMetricValueContainer();
  // A valid value comes first, so the case shows that one bad value refuses the whole container
  // and that the good part is not sent alone.
  QXCMI_AddIntegerMetricValue(notFinite, 1, "m1");
  QXCMI_AddDoubleMetricValue(notFinite, NAN, "m2");
  QXCMI_MetricValueContainerTag* badType = QXCMI_CreateMetricValueContainer();
  QXCMI_AddIntegerMetricValue(badType, 1, "m1");
  // The type is overwritten in the container itself, because the Add functions used here each set
  // a type of their own.
  badType->items[0].valueType = 7;
  const char* ids[] = {"m1"};
  struct Case {
    const char* name;
    std::function<QXCMI_ErrorTag()> call;
  } cases[] = {
    {"empty value container", [&] { return QXCMI_PushMetricValues(C(), "s1", empty); }},
    {"value that is not finite", [&] { return QXCMI_PushMetricValues(C(), "s1", notFinite); }},
    {"value of an unknown type", [&] { return QXCMI_PushMetricValues(C(), "s1", badType); }},
    {"no metric ids", [&] { return QXCMI_DeleteMetrics(C(), "s1", ids, 0); }},
    {"sensor id with a slash", [&] { return QXCMI_DeleteSensor(C(), "s1/x"); }},
    {"sensor id +", [&] { return QXCMI_UpdateSensor(C(), "+", "n"); }},
    {"metric id #", [&] { return QXCMI_DescribeMetric(C(), "s1", "#"); }},
    {"empty sensor id", [&] { return QXCMI_ReportSensorError(C(), "", 1, "x"); }},
    {"no name", [&] { return QXCMI_CreateSensor(C(), nullptr); }},
    {"no message", [&] { return QXCMI_ReportClientError(C(), 1, nullptr); }},
    {"no schema container", [&] { return QXCMI_CreateMetrics(C(), "s1", nullptr); }},
  };
  // The loop uses EXPECT, so one wrongly accepted call does not hide the results of the others,
  // and the containers are still destroyed afterwards.
  for (const auto& c : cases)
    EXPECT_EQ(c.call(), QXCMI_ERR_INVAL) << c.name;
  QXCMI_DestroyMetricValueContainer(empty);
  QXCMI_DestroyMetricValueContainer(notFinite);
  QXCMI_DestroyMetricValueContainer(badType);
  // A request that goes out afterwards is the first one the cloud sees.
  ASSERT_EQ(QXCMI_CheckConnection(C()), QXCMI_SUCCESS);
  // The ping doubles as a marker: had one of the refused calls published something, the count
  // below would be more than one.
  ASSERT_TRUE(cloud_.WaitForRequest("/v1.0/dev1/ping"));
  EXPECT_EQ(cloud_.Requests().size(), 1u);
}

TEST_F(CmiRequests, AnswersReachTheirCallbacks)
{
  // The description carries a unit and a type: the unit counts.
  cloud_.SetMode(R"({"inventory": [{"name": "cpu", "sensorId": "s1", "metrics": [{"metricId": "m1"}]},
                                   {"name": "disk", "sensorId": "s2", "metrics": []}],
                     "raw": {"describe": ["/inbox", "{\"metricId\": \"m7\", )"
                 R"(\"valueUnit\": \"NoSI.Dimensionless.PERCENT\", \"valueType\": \"double\", \"valueAnnotation\": \"x\", )"
                 R"(\"lastUpdated\": 1700000000, \"value\": \"12.5\", \"name\": \"usage\"}"]}})");
  const char* ids[] = {"m1"};
  QXCMI_MetricSchemaContainerTag* schemas = TwoSchemas();
  // All eight requests go out before the first answer is awaited. Each kind is sent once, because
  // WaitForAnswer looks an answer up by its kind alone and returns the first match.
  ASSERT_EQ(QXCMI_CreateSensor(C(), "CPU"), QXCMI_SUCCESS);
  ASSERT_EQ(QXCMI_UpdateSensor(C(), "s1", "n"), QXCMI_SUCCESS);
  ASSERT_EQ(QXCMI_DeleteSensor(C(), "s2"), QXCMI_SUCCESS);
  ASSERT_EQ(QXCMI_CreateMetrics(C(), "s1", schemas), QXCMI_SUCCESS);
  ASSERT_EQ(QXCMI_DeleteMetrics(C(), "s3", ids, 1), QXCMI_SUCCESS);
  ASSERT_EQ(QXCMI_ListSensors(C()), QXCMI_SUCCESS);
  ASSERT_EQ(QXCMI_DescribeMetric(C(), "s1", "m7"), QXCMI_SUCCESS);
  ASSERT_EQ(QXCMI_CheckConnection(C()), QXCMI_SUCCESS);
  QXCMI_DestroyMetricSchemaContainer(schemas);

  Answer a;
  ASSERT_TRUE(client_->WaitForAnswer("createSensor", &a));
  EXPECT_EQ(a.name, "CPU");
  EXPECT_EQ(a.id.rfind("s-", 0), 0u);
  EXPECT_EQ(a.code, QXCMI_API_SUCCESS);
  ASSERT_TRUE(client_->WaitForAnswer("updateSensor", &a));
  EXPECT_EQ(a.id, "s1");
  // An answer without an error is expected to arrive with code -1; zero would not do, as it
  // appears as an error code in the test of error answers.
  EXPECT_EQ(a.code, -1);
  ASSERT_TRUE(client_->WaitForAnswer("deleteSensor", &a));
  EXPECT_EQ(a.id, "s2");
  EXPECT_EQ(a.code, -1);
  ASSERT_TRUE(client_->WaitForAnswer("createMetrics", &a));
  EXPECT_EQ(a.id, "s1");
  ASSERT_EQ(a.items.size(), 2u);
  // OnCreateMetrics joins matchingId and metricId with an equals sign, so "a=m-" shows that the
  // new id was matched to the schema that was sent as "a".
  EXPECT_EQ(a.items[0].rfind("a=m-", 0), 0u);
  EXPECT_EQ(a.items[1].rfind("b=m-", 0), 0u);
  ASSERT_TRUE(client_->WaitForAnswer("deleteMetrics", &a));
  EXPECT_EQ(a.id, "s3");
  EXPECT_EQ(a.code, -1);
  ASSERT_TRUE(client_->WaitForAnswer("listSensors", &a));
  // Each entry is the name, the sensor id and then its metric ids, joined by colons. The disk
  // sensor has no metrics, so its entry ends after s2.
  EXPECT_EQ(a.items, (std::vector<std::string>{"cpu:s1:m1", "disk:s2"}));
  EXPECT_EQ(a.code, -1);
  ASSERT_TRUE(client_->WaitForAnswer("describe", &a));
  EXPECT_EQ(a.id, "s1");
  // The fields are in the order OnDescribe writes them: metric id, unit, value type, annotation,
  // last update, value, name. The type reads 0 and the annotation "(null)" although the answer
  // carried "double" and "x".
  EXPECT_EQ(a.items, (std::vector<std::string>{"m7", "22", "0", "(null)", "1700000000", "12.5", "usage"}));
  ASSERT_TRUE(client_->WaitForAnswer("ping", &a));
  EXPECT_EQ(a.code, -1);
  // The device's own requests came back on its tree and were not answers.
  EXPECT_EQ(client_->AnswerCount(), 8u);
}

// Each request kind is made to fail with a code of its own, so an answer delivered to the wrong
// callback would show by its number.
TEST_F(CmiRequests, ErrorAnswersCarryTheCloudsCode)
{
  cloud_.SetMode(R"({"errors": {"ping": 7, "inventory": 25, "sensor/create": 3, "sensor/update": 19,
                                "sensor/delete": 20, "metric/create": 1, "metric/delete": 2, "describe": 5,
                                "push": 9}})");
  const char* ids[] = {"m1"};
  QXCMI_MetricSchemaContainerTag* schemas = TwoSchemas();
  QXCMI_MetricValueContainerTag* values = QXCMI_CreateMetricValueContainer();
  QXCMI_AddIntegerMetricValue(values, 1, "m1");
  ASSERT_EQ(QXCMI_CheckConnection(C()), QXCMI_SUCCESS);
  ASSERT_EQ(QXCMI_ListSensors(C()), QXCMI_SUCCESS);
  ASSERT_EQ(QXCMI_CreateSensor(C(), "CPU"), QXCMI_SUCCESS);
  ASSERT_EQ(QXCMI_UpdateSensor(C(), "s1", "n"), QXCMI_SUCCESS);
  ASSERT_EQ(QXCMI_DeleteSensor(C(), "s1"), QXCMI_SUCCESS);
  ASSERT_EQ(QXCMI_CreateMetrics(C(), "s1", schemas), QXCMI_SUCCESS);
  ASSERT_EQ(QXCMI_DeleteMetrics(C(), "s1", ids, 1), QXCMI_SUCCESS);
  ASSERT_EQ(QXCMI_DescribeMetric(C(), "s1", "m1"), QXCMI_SUCCESS);
  ASSERT_EQ(QXCMI_PushMetricValues(C(), "s1", values), QXCMI_SUCCESS);
  QXCMI_DestroyMetricSchemaContainer(schemas);
  QXCMI_DestroyMetricValueContainer(values);
  // The expected codes are not all those sent: 19 arrives as 19, but 20 for deleteSensor and 25
  // for listSensors arrive as 0. Create requests have no id to report and give "(null)", while
  // ping and listSensors record an empty id because their callbacks carry none.
  struct Case {
    const char* kind;
    int code;
    const char* id;
  } cases[] = {
    {"ping", 7, ""},          {"listSensors", 0, ""},     {"createSensor", 3, "(null)"},
    {"updateSensor", 19, "s1"}, {"deleteSensor", 0, "s1"}, {"createMetrics", 1, "(null)"},
    {"deleteMetrics", 2, "s1"}, {"describe", 5, "s1"},      {"push", 9, "s1"},
  };
  for (const auto& c : cases) {
    Answer a;
    ASSERT_TRUE(client_->WaitForAnswer(c.kind, &a)) << c.kind;
    EXPECT_EQ(a.code, c.code) << c.kind;
    EXPECT_EQ(a.id, c.id) << c.kind;
    EXPECT_TRUE(a.items.empty()) << c.kind;
    EXPECT_EQ(a.message, "stand-in error") << c.kind;
  }
  // The text is there only while its callback runs.
  EXPECT_EQ(QXCMI_AnswerErrorMessage(C()), nullptr);
}

// The cloud's text of a refusal reaches the callback beside its code, as it
// was sent: a value that is no string as its JSON text.
TEST_F(CmiRequests, ARefusedPushCarriesTheCloudsText)
{
  // A JSON null counts as no text: the callback sees a null pointer, which the recorder writes as
  // "(null)". The number 42 is handed on as the text "42".
  struct Case {
    const char* mode;
    const char* message;
  } cases[] = {
    {R"({"errors": {"push": 4}, "errorMessage": "unknown sensor\nsecond line"})", "unknown sensor\nsecond line"},
    {R"({"errors": {"push": 4}, "errorMessage": 42})", "42"},
    {R"({"errors": {"push": 4}, "errorMessage": null})", "(null)"},
  };
  QXCMI_MetricValueContainerTag* values = QXCMI_CreateMetricValueContainer();
  QXCMI_AddIntegerMetricValue(values, 1, "m1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // The mode is switched before the push, so the refusal of this round already carries the text
    // of this case.
    cloud_.SetMode(c.mode);
    ASSERT_EQ(QXCMI_PushMetricValues(C(), "s1", values), QXCMI_SUCCESS);
    Answer a;
    ASSERT_TRUE(client_->WaitForAnswer("push", &a));
    EXPECT_EQ(a.id, "s1");
    EXPECT_EQ(a.code, 4);
    EXPECT_EQ(a.message, c.message);
    // Clearing the list makes the next round wait for its own answer; otherwise WaitForAnswer
    // would find the old one at once. The lock is released at the end of the loop body, before the
    // next wait needs it.
    std::lock_guard<std::mutex> lock(client_->Recorded().mutex);
    client_->Recorded().answers.clear();
  }
  QXCMI_DestroyMetricValueContainer(values);
  EXPECT_EQ(QXCMI_AnswerErrorMessage(nullptr), nullptr);
}

// Without a code there is nothing to pass to the ping callback, so the log line is the only trace.
// Waiting for that line first gives the zero count below its meaning: the message has been handled
// by then.
TEST_F(CmiRequests, ErrorAnswerWithoutCodeIsOnlyLogged)
{
  cloud_.SetMode(R"({"errors": {"ping": "nocode"}})");
  ASSERT_EQ(QXCMI_CheckConnection(C()), QXCMI_SUCCESS);
  ASSERT_TRUE(client_->WaitFor([](Events& e) {
    return e.LogHas("Failed to parse API error: topic - /v1.0/dev1/ping/error/inbox, errMessage - "
                    "{\"errorMessage\": \"stand-in error\"}");
  }));
  EXPECT_EQ(client_->AnswerCount(), 0u);
}

TEST_F(CmiRequests, MalformedAndForeignMessagesAreDropped)
{
  // The cases cover another device's topic, empty topic levels, missing or unusable ids, wrong
  // JSON types, and topics that continue below an inbox. An error code given as the string "7" is
  // not accepted as a number either.
  struct Case {
    const char* topic;
    const char* payload;
  } cases[] = {
    {"/v1.0/other/ping/info/inbox", "{}"},
    {"/v1.0/dev1//ping/info/inbox", "{}"},
    {"/v1.0/dev1/", "{}"},
    {"/v1.0/dev1/ping/info/inbox", ""},
    {"/v1.0/dev1/sensor/inbox", R"({"name": "x"})"},
    {"/v1.0/dev1/sensor/inbox", R"({"name": "x", "sensorId": "a/b"})"},
    {"/v1.0/dev1/sensor/inbox", R"({"name": null, "sensorId": "s1"})"},
    {"/v1.0/dev1/sensor/inbox", "not json"},
    {"/v1.0/dev1/inventory/inbox", "{}"},
    {"/v1.0/dev1/inventory/inbox", R"([{"name": "a", "sensorId": "s#", "metrics": []}])"},
    {"/v1.0/dev1/inventory/inbox", R"([{"name": "a", "sensorId": "s1"}])"},
    {"/v1.0/dev1/sensor/s1/metric/inbox", R"([{"metricId": "m1"}])"},
    {"/v1.0/dev1/sensor/s1/metric/m1/inventory/inbox", R"({"metricId": "m1", "valueUnit": "No_Unit",
       "lastUpdated": 1, "value": "1", "name": "n"})"},
    {"/v1.0/dev1/ping/error/inbox", R"({"errorcode": "7"})"},
    {"/v1.0/dev1/ping/error/inbox", "[7]"},
    {"/v1.0/dev1/sensor//update/info/inbox", "{}"},
    {"/v1.0/dev1/renewCertificate/inbox", "-----BEGIN CERTIFICATE-----"},
    {"/v1.0/dev1/unknown/inbox", "{}"},
    // Below an inbox is no answer.
    {"/v1.0/dev1/ping/error/inbox/more", R"({"errorcode": 7})"},
    {"/v1.0/dev1/ping/info/inbox/more", "{}"},
    {"/v1.0/dev1/inventory/inbox/more", "[]"},
  };
  // None of these may produce an answer. They are published ahead of three valid messages, so a
  // wrongly accepted one would raise the answer count or shift the indexes checked below.
  for (const auto& c : cases)
    broker_.PublishAsCloud(c.topic, c.payload);
  // Texts are read as their JSON text; an empty inventory is an empty list.
  broker_.PublishAsCloud("/v1.0/dev1/sensor/inbox", R"({"name": 5, "sensorId": "s9"})");
  broker_.PublishAsCloud("/v1.0/dev1/inventory/inbox", "[]");
  broker_.PublishAsCloud("/v1.0/dev1/ping/info/inbox", "{}");
  ASSERT_TRUE(client_->WaitForAnswer("ping"));
  // The answers are read in place here, so the lock is held to the end of the test. The mutex is
  // not recursive: calling WaitFor, Snapshot or AnswerCount from here on would lock it twice.
  std::lock_guard<std::mutex> lock(client_->Recorded().mutex);
  const auto& answers = client_->Recorded().answers;
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].kind, "createSensor");
  EXPECT_EQ(answers[0].name, "5");
  EXPECT_EQ(answers[0].id, "s9");
  EXPECT_EQ(answers[1].kind, "listSensors");
  // The recorder writes "list" when the callback received a list object, so this tells an empty
  // inventory from a missing one.
  EXPECT_EQ(answers[1].name, "list");
  EXPECT_TRUE(answers[1].items.empty());
  EXPECT_TRUE(client_->Recorded().LogHas("Failed to parse API error: topic - /v1.0/dev1/ping/error/inbox"));
}

// An answer that is dropped says so when it arrives, with the reason, rather
// than leaving the request to time out in silence.
TEST_F(CmiRequests, RefusedAnswersAreLoggedWithTheirReason)
{
  // The reason is the tail of the expected log line and quotes the offending value where there is
  // one, such as a/b or "..".
  struct Case {
    const char* topic;
    const char* payload;
    const char* reason;
  } cases[] = {
    {"/v1.0/dev1/inventory/inbox", R"([{"name": "a", "sensorId": "a/b", "metrics": []}])",
     "\"sensorId\" a/b is not a usable id"},
    {"/v1.0/dev1/inventory/inbox", R"([{"name": "a", "sensorId": "s1"}])", "no \"metrics\" array"},
    {"/v1.0/dev1/inventory/inbox", "{}", "not a JSON array"},
    {"/v1.0/dev1/sensor/inbox", R"({"name": "x", "sensorId": "evil/x"})", "\"sensorId\" evil/x is not a usable id"},
    {"/v1.0/dev1/sensor/inbox", R"({"sensorId": "s1"})", "no \"name\""},
    {"/v1.0/dev1/sensor/s$1/update/info/inbox", "{}", "sensor id s$1 is not a usable id"},
    {"/v1.0/dev1/sensor/s1/metric/inbox", R"([{"metricId": "m1"}])", "no \"matchingId\""},
    {"/v1.0/dev1/sensor/s1/metric/inbox", R"([{"metricId": "..", "matchingId": "a"}])",
     "\"metricId\" .. is not a usable id"},
    {"/v1.0/dev1/sensor/s1/metric/m1/inventory/inbox", R"({"metricId": "m1"})",
     "not a complete metric description"},
  };
  for (const auto& c : cases)
    broker_.PublishAsCloud(c.topic, c.payload);
  // Messages are handled in order, so once this ping is recorded the log lines of all earlier
  // cases are there too.
  broker_.PublishAsCloud("/v1.0/dev1/ping/info/inbox", "{}");
  ASSERT_TRUE(client_->WaitForAnswer("ping"));
  for (const auto& c : cases) {
    // For the third case this gives "Dispatch: answer on /v1.0/dev1/inventory/inbox refused: not a
    // JSON array". LogHas searches for a part of a line, so further text around it does no harm.
    const std::string line = std::string("Dispatch: answer on ") + c.topic + " refused: " + c.reason;
    EXPECT_TRUE(client_->Snapshot().LogHas(line)) << line;
  }
  EXPECT_EQ(client_->AnswerCount(), 1u);
}

// A link that carries nothing (the broker frozen) holds only a bounded number
// of unconfirmed publishes; the next is refused at once, and once the link
// moves again publishing goes on.
TEST_F(CmiRequests, UnconfirmedPublishesAreBounded)
{
  // A failing ASSERT leaves the test early, so the destructor is what surely wakes the broker. As
  // a local object it runs before the fixture is torn down, and the client never has to close
  // against a frozen broker.
  struct Thaw {
    pid_t pid;
    ~Thaw() { kill(pid, SIGCONT); }
  } thaw{broker_.Pid()};
  // Checked before the signal is sent, because kill with zero or a negative number addresses whole
  // process groups, the test program's own among them.
  ASSERT_GT(thaw.pid, 0);
  ASSERT_EQ(kill(thaw.pid, SIGSTOP), 0);
  QXCMI_MetricValueContainerTag* values = QXCMI_CreateMetricValueContainer();
  QXCMI_AddDoubleMetricValue(values, 1.0, "m1");
  int accepted = 0;
  QXCMI_ErrorTag rc = QXCMI_SUCCESS;
  // The loop ends at the first refusal. The factor of four only keeps it finite if no refusal ever
  // comes, and the check of rc then fails.
  for (int i = 0; i < 4 * QXCMI_MAX_PENDING_PUBLISHES && rc == QXCMI_SUCCESS; ++i) {
    rc = QXCMI_PushMetricValues(C(), "s1", values);
    accepted += rc == QXCMI_SUCCESS;
  }
  EXPECT_EQ(rc, QXCMI_ERR_QUEUE_FULL);
  EXPECT_LE(accepted, QXCMI_MAX_PENDING_PUBLISHES);
  // Up to four places may already be taken or reserved when the loop starts: with a limit of 100,
  // between 96 and 100 accepted pushes would pass.
  EXPECT_GE(accepted, QXCMI_MAX_PENDING_PUBLISHES - 4);
  EXPECT_STREQ(QXCMI_ErrorText(rc), "too much waits to be sent");
  ASSERT_EQ(kill(thaw.pid, SIGCONT), 0);
  // The queue empties only as the woken broker confirms publishes, so the push is repeated until
  // one is accepted or 30 seconds have passed.
  EXPECT_TRUE(qxpeers::WaitUntil([&] { return QXCMI_PushMetricValues(C(), "s1", values) == QXCMI_SUCCESS; },
                                 std::chrono::milliseconds(30000)));
  QXCMI_DestroyMetricValueContainer(values);
}

} // namespace
