// The real mosquitto with the ACL the package ships (monitoragent/
// broker-devices.acl, whose lines the operating guide shows): a device provisions
// itself, registers, pushes, pings, lists, is refused and renews its
// certificate through it, and the broker sends it only the cloud's answers,
// none of the messages it published itself.

#include "CmiTestClient.h"

#include <gtest/gtest.h>

#include <ctime>
#include <sstream>

namespace {

using cmitest::Answer;
using cmitest::Events;
using cmitest::ExpiresIn;
using cmitest::TestClient;

std::string ShippedAcl() { return qxpeers::SourceDir() + "/monitoragent/broker-devices.acl"; }

// The topics of the messages the broker's log says it sent to the client.
std::vector<std::string> SentTo(const qxpeers::Broker& broker, const std::string& client)
{
  std::vector<std::string> topics;
  std::istringstream lines(broker.Log());
  const std::string mark = "Sending PUBLISH to " + client + " (";
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find(mark);
    const size_t open = at == std::string::npos ? at : line.find('\'', at);
    const size_t close = open == std::string::npos ? open : line.find('\'', open + 1);
    if (close != std::string::npos)
      topics.push_back(line.substr(open + 1, close - open - 1));
  }
  return topics;
}

bool EndsWith(const std::string& text, const std::string& end)
{
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(CmiBrokerAcl, EveryExchangeWorksAndNothingTheDeviceSendsComesBack)
{
  qxpeers::Broker broker("broker", ShippedAcl());
  qxpeers::CloudResponder cloud(broker);
  TestClient client(broker);
  QXCMI_ClientTag* c = client.Get();

  // Provisioning, then the connection with the certificate it brought.
  ASSERT_EQ(QXCMI_ProvisionClient(c), QXCMI_SUCCESS);
  ASSERT_TRUE(client.WaitFor([](Events& e) { return !e.provisions.empty(); }));
  ASSERT_EQ(client.Snapshot().provisions, std::vector<int>{0});
  const std::string id = QXCMI_GetClientId(c) != nullptr ? QXCMI_GetClientId(c) : "";
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(QXCMI_Connect(c), QXCMI_SUCCESS);
  ASSERT_TRUE(client.WaitForConnect(0));

  // Registration, values, the ping and the inventory: each answered.
  cloud.SetMode(R"({"inventory": [{"name": "cpu", "sensorId": "s1", "metrics": [{"metricId": "m1"}]}]})");
  QXCMI_MetricSchemaContainerTag* schemas = QXCMI_CreateMetricSchemaContainer();
  QXCMI_AddStandardMetricSchema(schemas, "a", "A", QXCMI_UNIT_PERCENT);
  QXCMI_MetricValueContainerTag* values = QXCMI_CreateMetricValueContainer();
  QXCMI_AddDoubleMetricValue(values, 1.5, "m1");
  ASSERT_EQ(QXCMI_CheckConnection(c), QXCMI_SUCCESS);
  ASSERT_EQ(QXCMI_ListSensors(c), QXCMI_SUCCESS);
  ASSERT_EQ(QXCMI_CreateSensor(c, "CPU"), QXCMI_SUCCESS);
  ASSERT_EQ(QXCMI_CreateMetrics(c, "s1", schemas), QXCMI_SUCCESS);
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(QXCMI_PushMetricValues(c, "s1", values), QXCMI_SUCCESS);
  for (const char* kind : {"ping", "listSensors", "createSensor", "createMetrics"}) {
    Answer a;
    ASSERT_TRUE(client.WaitForAnswer(kind, &a)) << kind;
    EXPECT_EQ(a.code, kind == std::string("createSensor") ? QXCMI_API_SUCCESS : -1) << kind;
  }
  ASSERT_TRUE(qxpeers::WaitUntil([&] { return cloud.Requests().size() >= 10; }, std::chrono::milliseconds(30000)));

  // The error inboxes.
  {
    std::lock_guard<std::mutex> lock(client.Recorded().mutex);
    client.Recorded().answers.clear();
  }
  cloud.SetMode(R"({"errors": {"ping": 7, "sensor/create": 3, "push": 9}})");
  ASSERT_EQ(QXCMI_CheckConnection(c), QXCMI_SUCCESS);
  ASSERT_EQ(QXCMI_CreateSensor(c, "CPU"), QXCMI_SUCCESS);
  ASSERT_EQ(QXCMI_PushMetricValues(c, "s1", values), QXCMI_SUCCESS);
  for (const auto& expected : std::vector<std::pair<const char*, int>>{{"ping", 7}, {"createSensor", 3}, {"push", 9}}) {
    Answer a;
    ASSERT_TRUE(client.WaitForAnswer(expected.first, &a)) << expected.first;
    EXPECT_EQ(a.code, expected.second) << expected.first;
  }
  QXCMI_DestroyMetricSchemaContainer(schemas);
  QXCMI_DestroyMetricValueContainer(values);

  // The renewal: the expiry check's answer, the new certificate, the
  // reconnection with it.
  cloud.SetMode(R"({"expiresAt": ")" + ExpiresIn(20) + "\"}");
  ASSERT_EQ(CheckClientCertificateExpirationDate(c, TestClient::OnRenewal), QXCMI_SUCCESS);
  ASSERT_TRUE(client.WaitFor([](Events& e) { return !e.renewals.empty(); }));
  EXPECT_EQ(client.Snapshot().renewals, std::vector<int>{0});
  ASSERT_TRUE(cloud.WaitForRequest("/v1.0/" + id + "/renewCertificate"));
  ASSERT_EQ(QXCMI_CheckConnection(c), QXCMI_SUCCESS);
  ASSERT_TRUE(qxpeers::WaitUntil([&] { return SentTo(broker, id).size() >= 10; }, std::chrono::milliseconds(30000)));

  // What the broker sent the device: answers only, none of its pushes.
  const std::vector<std::string> sent = SentTo(broker, id);
  EXPECT_GE(sent.size(), 10u);
  for (const auto& topic : sent)
    EXPECT_TRUE(EndsWith(topic, "/inbox")) << topic;
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "/v1.0/" + id + "/sensor/s1"), 0);
}

} // namespace
