#include "CmiTestClient.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <iostream>
#include <memory>

namespace {

using cmitest::Events;
using cmitest::ExpiresIn;
using cmitest::Options;
using cmitest::TestClient;

std::string PublicKeyOfCertificate(const std::string& path)
{
  return qxpeers::Run({"/usr/bin/openssl", "x509", "-in", path, "-pubkey", "-noout"});
}

std::string PublicKeyOfKey(const std::string& path)
{
  return qxpeers::Run({"/usr/bin/openssl", "pkey", "-in", path, "-pubout"});
}

size_t Occurrences(const std::string& text, const std::string& part)
{
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

class CmiRenewal : public ::testing::Test {
protected:
  void TearDown() override
  {
    if (HasFailure()) {
      std::lock_guard<std::mutex> lock(client_->Recorded().mutex);
      for (const auto& line : client_->Recorded().logs)
        std::cerr << "log: " << line.substr(0, 200) << "\n";
      std::cerr << qxpeers::ReadFile(cloud_.Dir() + "/responder.out");
    }
  }
  void SetUp() override
  {
    Options options;
    options.identity = "dev1";
    client_ = std::make_unique<TestClient>(broker_, options);
    ASSERT_TRUE(client_->ProvisionedAndConnected());
    oldKey_ = qxpeers::ReadFile(client_->KeyFile());
    oldCert_ = qxpeers::ReadFile(client_->CertFile());
  }
  QXCMI_ClientTag* C() { return client_->Get(); }
  bool WaitForRenewalReport()
  {
    return client_->WaitFor([](Events& e) { return !e.renewals.empty(); });
  }
  std::vector<int> Reports()
  {
    std::lock_guard<std::mutex> lock(client_->Recorded().mutex);
    return client_->Recorded().renewals;
  }
  // The connection still answers.
  bool StillConnected()
  {
    return QXCMI_CheckConnection(C()) == QXCMI_SUCCESS && client_->WaitForAnswer("ping");
  }

  qxpeers::Broker broker_;
  qxpeers::CloudResponder cloud_{broker_};
  std::unique_ptr<TestClient> client_;
  std::string oldKey_, oldCert_;
};

TEST_F(CmiRenewal, DueCertificateIsRenewedAndTheClientReconnects)
{
  // The new connection counts once the broker confirms it, not when the
  // wait for it is over: that is longer than this test waits.
  QxcmiTesting_SetTimings(C(), 120000, 86400000, 60000, 3600 * 1000);
  cloud_.SetMode(R"({"expiresAt": ")" + ExpiresIn(20) + "\"}");
  ASSERT_EQ(CheckClientCertificateExpirationDate(C(), TestClient::OnRenewal), QXCMI_SUCCESS);
  ASSERT_TRUE(WaitForRenewalReport());
  EXPECT_EQ(Reports(), std::vector<int>{0});
  qxpeers::Request request;
  ASSERT_TRUE(cloud_.WaitForRequest("/v1.0/dev1/renewCertificate", &request));
  EXPECT_EQ(request.payload.rfind("-----BEGIN CERTIFICATE REQUEST-----", 0), 0u);

  std::string newKey = qxpeers::ReadFile(client_->KeyFile());
  std::string newCert = qxpeers::ReadFile(client_->CertFile());
  EXPECT_NE(newKey, oldKey_);
  EXPECT_NE(newCert, oldCert_);
  EXPECT_EQ(PublicKeyOfKey(client_->KeyFile()), PublicKeyOfCertificate(client_->CertFile()));
  struct stat status {};
  stat(client_->KeyFile().c_str(), &status);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  std::string log = broker_.Log();
  EXPECT_EQ(Occurrences(log, "as dev1 (p2"), 2u) << log;
  EXPECT_EQ(Occurrences(log, "Received SUBSCRIBE from dev1"), 2u) << log;
  EXPECT_TRUE(StillConnected());
  // The swap is the library's own business: the caller saw one connection.
  EXPECT_EQ(client_->Snapshot().connects, std::vector<int>{0});
  EXPECT_TRUE(client_->Snapshot().disconnects.empty());
  // Once the swap is over, the connection's events are the caller's again.
  EXPECT_EQ(QXCMI_Disconnect(C()), QXCMI_SUCCESS);
  EXPECT_TRUE(client_->WaitFor([](Events& e) { return e.Has(e.disconnects, 0); }));
}

TEST_F(CmiRenewal, CertificateFarFromExpiryIsKept)
{
  cloud_.SetMode(R"({"expiresAt": ")" + ExpiresIn(40) + "\"}");
  ASSERT_EQ(CheckClientCertificateExpirationDate(C(), TestClient::OnRenewal), QXCMI_SUCCESS);
  ASSERT_TRUE(WaitForRenewalReport());
  // Exactly one report: the request echoed back to the device is no answer.
  EXPECT_EQ(Reports(), std::vector<int>{0});
  EXPECT_TRUE(client_->Snapshot().LogHas("Certificate check: nothing to renew"));
  EXPECT_FALSE(client_->Snapshot().LogHas("Failed to renew the Certificate"));
  EXPECT_EQ(cloud_.Count("/v1.0/dev1/renewCertificate"), 0u);
  EXPECT_EQ(qxpeers::ReadFile(client_->CertFile()), oldCert_);
}

// The failure's line names the code, its name and what failed.
constexpr char kRefused[] = "Failed to renew the Certificate: error - 15 (reply unreadable or refused): ";

TEST_F(CmiRenewal, BadRenewalAnswerLeavesTheOldPairWorking)
{
  const struct {
    const char* mode;
    const char* cause;
  } cases[] = {
    {"garbage", "the renewed certificate was refused"},
    {"other-key", "the renewed certificate was refused"},
    {"other-cn", "the renewed certificate names another client"},
  };
  for (const auto& [mode, cause] : cases) {
    SCOPED_TRACE(mode);
    {
      std::lock_guard<std::mutex> lock(client_->Recorded().mutex);
      client_->Recorded().renewals.clear();
      client_->Recorded().answers.clear();
    }
    cloud_.SetMode(R"({"expiresAt": ")" + ExpiresIn(2) + R"(", "renew": ")" + mode + "\"}");
    ASSERT_EQ(CheckClientCertificateExpirationDate(C(), TestClient::OnRenewal), QXCMI_SUCCESS);
    ASSERT_TRUE(WaitForRenewalReport());
    EXPECT_EQ(Reports(), std::vector<int>{QXCMI_ERR_BAD_REPLY});
    EXPECT_TRUE(client_->Snapshot().LogHas(kRefused + std::string(cause)));
    EXPECT_EQ(qxpeers::ReadFile(client_->KeyFile()), oldKey_);
    EXPECT_EQ(qxpeers::ReadFile(client_->CertFile()), oldCert_);
    EXPECT_TRUE(StillConnected());
  }
  EXPECT_TRUE(client_->Snapshot().disconnects.empty());
  EXPECT_EQ(Occurrences(broker_.Log(), "as dev1 (p2"), 1u);
}

// An answer below the request's topic that is not its inbox (another
// folder, an error answer the renewal has none of) fails the check at once
// rather than leaving it to wait.
TEST_F(CmiRenewal, AnAnswerBesideTheInboxFailsTheCheck)
{
  for (const char* suffix : {"/outbox", "/error/inbox"}) {
    SCOPED_TRACE(suffix);
    {
      std::lock_guard<std::mutex> lock(client_->Recorded().mutex);
      client_->Recorded().renewals.clear();
    }
    cloud_.SetMode(std::string(R"({"raw": {"checkExpireDate": [")") + suffix + R"(", "{}"]}})");
    ASSERT_EQ(CheckClientCertificateExpirationDate(C(), TestClient::OnRenewal), QXCMI_SUCCESS);
    ASSERT_TRUE(WaitForRenewalReport());
    EXPECT_EQ(Reports(), std::vector<int>{QXCMI_ERR_BAD_REPLY});
    EXPECT_TRUE(client_->Snapshot().LogHas(kRefused + std::string("an answer came beside the inbox of the renewal's topic")));
    EXPECT_EQ(qxpeers::ReadFile(client_->CertFile()), oldCert_);
  }
}

// An expiry answer that cannot be judged says which of its members failed;
// a check the broker cannot take says that it was not sent.
TEST_F(CmiRenewal, AFailedCheckNamesItsErrorAndWhatFailed)
{
  const std::string due = ExpiresIn(2);
  const struct {
    std::string answer;
    const char* cause;
  } cases[] = {
    {"{}", "the expiry answer holds no providedExpiresAt"},
    {R"({\"providedExpiresAt\": \"soon\", \"certificateType\": \"client certificate\"})",
     "the providedExpiresAt of the expiry answer is no time"},
    {R"({\"providedExpiresAt\": \")" + due + R"(\"})", "the expiry answer holds no certificateType"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    cloud_.SetMode(R"({"raw": {"checkExpireDate": ["/inbox", ")" + c.answer + "\"]}}");
    ASSERT_EQ(CheckClientCertificateExpirationDate(C(), TestClient::OnRenewal), QXCMI_SUCCESS);
    ASSERT_TRUE(client_->WaitFor([&c](Events& e) { return e.LogHas(kRefused + std::string(c.cause)); }))
      << ::testing::PrintToString(client_->Snapshot().logs);
  }
  broker_.Stop();
  ASSERT_TRUE(client_->WaitFor([](Events& e) { return e.Has(e.disconnects, QXCMI_ERR_CONN_LOST); }));
  EXPECT_EQ(CheckClientCertificateExpirationDate(C(), TestClient::OnRenewal), QXCMI_ERR_NO_CONN);
  EXPECT_TRUE(client_->Snapshot().LogHas("Failed to renew the Certificate: error - 13 (not connected): the client "
                                         "certificate could not be sent for its expiry check"));
}

TEST_F(CmiRenewal, RenewedCaReplacesTheCaFile)
{
  std::string renewed = qxpeers::TestPki::File("ca-renewed.crt");
  cloud_.SetMode(R"({"caExpiresAt": ")" + ExpiresIn(10) + R"(", "caValidity": "new one available", "newCaFile": ")" +
                 renewed + "\"}");
  ASSERT_EQ(CheckCAExpirationDate(C(), TestClient::OnRenewal), QXCMI_SUCCESS);
  ASSERT_TRUE(WaitForRenewalReport());
  EXPECT_EQ(Reports(), std::vector<int>{0});
  EXPECT_EQ(qxpeers::ReadFile(client_->CaFile()), qxpeers::ReadFile(renewed));
  EXPECT_FALSE(std::filesystem::exists(client_->CaFile() + ".bak"));
  EXPECT_EQ(Occurrences(broker_.Log(), "as dev1 (p2"), 2u);
  EXPECT_TRUE(StillConnected());
}

TEST_F(CmiRenewal, CaNotVouchedForByTheCurrentOneIsRefused)
{
  std::string before = qxpeers::ReadFile(client_->CaFile());
  cloud_.SetMode(R"({"caExpiresAt": ")" + ExpiresIn(10) + R"(", "caValidity": "new one available", "newCaFile": ")" +
                 qxpeers::TestPki::File("other-ca.crt") + "\"}");
  ASSERT_EQ(CheckCAExpirationDate(C(), TestClient::OnRenewal), QXCMI_SUCCESS);
  ASSERT_TRUE(WaitForRenewalReport());
  EXPECT_EQ(Reports(), std::vector<int>{QXCMI_ERR_BAD_REPLY});
  EXPECT_TRUE(client_->Snapshot().LogHas(kRefused + std::string("the new CA was refused")));
  EXPECT_EQ(qxpeers::ReadFile(client_->CaFile()), before);
  EXPECT_EQ(Occurrences(broker_.Log(), "as dev1 (p2"), 1u);
  EXPECT_TRUE(StillConnected());
}

TEST_F(CmiRenewal, InstalledCaIsNeverSent)
{
  QxcmiTesting_SetDefaultCaFile(C(), client_->CaFile().c_str());
  ASSERT_EQ(CheckCAExpirationDate(C(), TestClient::OnRenewal), QXCMI_SUCCESS);
  EXPECT_EQ(Reports(), std::vector<int>{0});
  ASSERT_TRUE(StillConnected());
  EXPECT_EQ(cloud_.Count("/v1.0/dev1/checkExpireDate"), 0u);
}

// The first check is due a while after the first connection: the renewal
// thread, asleep with no check scheduled, wakes for it.
TEST(CmiRenewalStart, TheFirstCheckComesSoonAfterTheFirstConnection)
{
  qxpeers::Broker broker;
  qxpeers::CloudResponder cloud(broker);
  TestClient client(broker, cmitest::Dev1());
  cloud.SetMode(R"({"expiresAt": ")" + ExpiresIn(40) + "\"}");
  QxcmiTesting_SetTimings(client.Get(), 100, 3600 * 1000, 60000, 15000);
  ASSERT_TRUE(client.ProvisionedAndConnected());
  EXPECT_TRUE(qxpeers::WaitUntil([&] { return cloud.Count("/v1.0/dev1/checkExpireDate") >= 1; },
                                 std::chrono::milliseconds(30000)));
}

TEST_F(CmiRenewal, DailyCheckStartsSoonAfterTheConnection)
{
  cloud_.SetMode(R"({"expiresAt": ")" + ExpiresIn(40) + R"(", "caExpiresAt": ")" + ExpiresIn(400) + "\"}");
  // Shortened timings stand for the minutes after start and the day between checks.
  QxcmiTesting_SetTimings(C(), 100, 300, 60000, 15000);
  ASSERT_TRUE(qxpeers::WaitUntil([&] { return cloud_.Count("/v1.0/dev1/checkExpireDate") >= 4; }));
  // Client certificate and CA, each round; no answer was taken for an error.
  EXPECT_FALSE(client_->Snapshot().LogHas("error - 15"));
  EXPECT_EQ(cloud_.Count("/v1.0/dev1/renewCertificate"), 0u);
}

} // namespace
