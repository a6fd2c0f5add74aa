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

TEST_F(CmiRenewal, BadRenewalAnswerLeavesTheOldPairWorking)
{
  for (const char* mode : {"garbage", "other-key", "other-cn"}) {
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
    EXPECT_TRUE(client_->Snapshot().LogHas("Failed to renew the Certificate: error - 15"));
    EXPECT_EQ(qxpeers::ReadFile(client_->KeyFile()), oldKey_);
    EXPECT_EQ(qxpeers::ReadFile(client_->CertFile()), oldCert_);
    EXPECT_TRUE(StillConnected());
  }
  EXPECT_TRUE(client_->Snapshot().disconnects.empty());
  EXPECT_EQ(Occurrences(broker_.Log(), "as dev1 (p2"), 1u);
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
