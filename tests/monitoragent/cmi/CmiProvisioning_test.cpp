#include "CmiTestClient.h"

#include "tests/support/ReservedPort.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace {

using cmitest::Events;
using cmitest::Options;
using cmitest::TestClient;

int Mode(const std::string& path)
{
  struct stat status {};
  if (stat(path.c_str(), &status) != 0)
    return -1;
  return status.st_mode & 07777;
}

std::string Openssl(const std::vector<std::string>& args)
{
  std::vector<std::string> argv = {"/usr/bin/openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return qxpeers::Run(argv, nullptr, "", true);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(CmiProvisioning, ProvisionsWritesTheFilesAndConnects)
{
  qxpeers::Broker broker;
  qxpeers::CloudResponder cloud(broker);
  TestClient client(broker);
  // A key left from an interrupted run, readable by others.
  std::filesystem::create_directory(client.CertFolder());
  chmod(client.CertFolder().c_str(), 0700);
  qxpeers::WriteFile(client.KeyFile(), "old");
  chmod(client.KeyFile().c_str(), 0644);

  ASSERT_EQ(QXCMI_ProvisionClient(client.Get()), QXCMI_SUCCESS);
  ASSERT_TRUE(client.WaitFor([](Events& e) { return !e.provisions.empty(); }));
  ASSERT_EQ(client.Snapshot().provisions, std::vector<int>{0});

  qxpeers::Request request;
  ASSERT_TRUE(cloud.WaitForRequest("/createConnector", &request));
  qxpeers::WriteFile(client.Dir() + "/csr.pem", request.payload);
  std::string csr = Openssl({"req", "-in", client.Dir() + "/csr.pem", "-noout", "-verify", "-text"});
  EXPECT_TRUE(Has(csr, "verify OK")) << csr;
  EXPECT_TRUE(Has(csr, "Subject: O = QuorixGmbH, CN = IOT-Client")) << csr;
  EXPECT_TRUE(Has(csr, "Version: 1 (0x0)")) << csr;
  EXPECT_TRUE(Has(csr, "Public-Key: (2048 bit)")) << csr;
  EXPECT_TRUE(Has(csr, "Exponent: 65537 (0x10001)")) << csr;
  EXPECT_TRUE(Has(csr, "Signature Algorithm: sha256WithRSAEncryption")) << csr;
  EXPECT_TRUE(Has(csr, "Digital Signature, Key Encipherment, Key Agreement")) << csr;

  EXPECT_EQ(Mode(client.CertFolder()), 0700);
  EXPECT_EQ(Mode(client.KeyFile()), 0600);
  EXPECT_EQ(Mode(client.CertFile()), 0644);
  std::string key = qxpeers::ReadFile(client.KeyFile());
  EXPECT_EQ(key.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
  EXPECT_EQ(Openssl({"pkey", "-in", client.KeyFile(), "-pubout"}),
            Openssl({"x509", "-in", client.CertFile(), "-pubkey", "-noout"}));
  // The request's key is the one written.
  EXPECT_EQ(Openssl({"req", "-in", client.Dir() + "/csr.pem", "-pubkey", "-noout"}),
            Openssl({"pkey", "-in", client.KeyFile(), "-pubout"}));

  const char* id = QXCMI_GetClientId(client.Get());
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(std::string(id).rfind("dev-", 0), 0u);
  EXPECT_TRUE(Has(Openssl({"x509", "-in", client.CertFile(), "-noout", "-subject"}), std::string("CN = ") + id));

  ASSERT_EQ(QXCMI_Connect(client.Get()), QXCMI_SUCCESS);
  ASSERT_TRUE(client.WaitForConnect(0));
  EXPECT_TRUE(Has(broker.Log(), std::string("Received SUBSCRIBE from ") + id));

  // Provisioned now: the answer is synchronous and nothing is published.
  EXPECT_EQ(QXCMI_ProvisionClient(client.Get()), QXCMI_ERR_ALREADY_PROVISIONED);
  EXPECT_EQ(client.Snapshot().provisions, (std::vector<int>{0, QXCMI_ERR_ALREADY_PROVISIONED}));
  EXPECT_EQ(cloud.Count("/createConnector"), 1u);
}

TEST(CmiProvisioning, UsesTheConfiguredClientName)
{
  qxpeers::Broker broker;
  qxpeers::CloudResponder cloud(broker);
  Options options;
  options.clientName = "Box-7";
  TestClient client(broker, options);
  ASSERT_EQ(QXCMI_ProvisionClient(client.Get()), QXCMI_SUCCESS);
  qxpeers::Request request;
  ASSERT_TRUE(cloud.WaitForRequest("/createConnector", &request));
  qxpeers::WriteFile(client.Dir() + "/csr.pem", request.payload);
  EXPECT_TRUE(Has(Openssl({"req", "-in", client.Dir() + "/csr.pem", "-noout", "-subject"}),
                  "subject=O = QuorixGmbH, CN = Box-7"));
  EXPECT_TRUE(client.WaitFor([](Events& e) { return e.Has(e.provisions, 0); }));
}

TEST(CmiProvisioning, RefusesAWrongAnswerBeforeTouchingAnyFile)
{
  struct Case {
    const char* mode;
    int code;
  } cases[] = {
    {"garbage", QXCMI_ERR_BAD_REPLY},
    {"other-key", QXCMI_ERR_BAD_REPLY},
    {"other-ca", QXCMI_ERR_BAD_REPLY},
    {"bad-cn", QXCMI_ERR_READ_NEW_CN},
  };
  qxpeers::Broker broker;
  qxpeers::CloudResponder cloud(broker);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    cloud.SetMode(std::string(R"({"certBack": ")") + c.mode + "\"}");
    TestClient client(broker);
    ASSERT_EQ(QXCMI_ProvisionClient(client.Get()), QXCMI_SUCCESS);
    ASSERT_TRUE(client.WaitFor([](Events& e) { return !e.provisions.empty(); }));
    EXPECT_EQ(client.Snapshot().provisions, std::vector<int>{c.code});
    EXPECT_FALSE(std::filesystem::exists(client.KeyFile()));
    EXPECT_FALSE(std::filesystem::exists(client.CertFile()));
    EXPECT_EQ(QXCMI_GetClientId(client.Get()), nullptr);
  }
}

TEST(CmiProvisioning, IgnoresOtherDigestsAndGivesUpAfterTheTimeOut)
{
  qxpeers::Broker broker;
  qxpeers::CloudResponder cloud(broker);
  cloud.SetMode(R"({"certBack": "wrong-digest"})");
  TestClient client(broker);
  QxcmiTesting_SetTimings(client.Get(), 120000, 86400000, 3000, 15000);
  ASSERT_EQ(QXCMI_ProvisionClient(client.Get()), QXCMI_SUCCESS);
  ASSERT_TRUE(cloud.WaitForRequest("/createConnector"));
  // The answer under another digest arrives and is passed over: only the
  // time-out ends the wait.
  ASSERT_TRUE(client.WaitFor([](Events& e) { return !e.provisions.empty(); }));
  EXPECT_EQ(client.Snapshot().provisions, std::vector<int>{QXCMI_ERR_TIMEOUT});
  EXPECT_FALSE(std::filesystem::exists(client.KeyFile()));
  // A later attempt starts afresh.
  cloud.SetMode("{}");
  ASSERT_EQ(QXCMI_ProvisionClient(client.Get()), QXCMI_SUCCESS);
  ASSERT_TRUE(client.WaitFor([](Events& e) { return e.provisions.size() == 2; }));
  EXPECT_EQ(client.Snapshot().provisions.back(), 0);
}

// A provisioning connection that cannot be made is named within a few
// seconds, with the check that failed where OpenSSL tells it; the attempts go
// on, and the time-out names the reason rather than blaming the cloud.
TEST(CmiProvisioning, FailedConnectionsAreNamedAtOnce)
{
  struct Case {
    const char* name;
    const char* brokerCert;
    const char* caFile; // of the test PKI; empty for its CA
    int port;           // 0: the provisioning listener, 1: the client-certificate listener, -1: closed
    const char* reason;
  } cases[] = {
    {"nothing listens", "broker", "", -1, "Connection refused"},
    {"the client-certificate listener", "broker", "", 1,
     "TLS: the broker ended the TLS connection: tlsv13 alert certificate required (this listener wants a client "
     "certificate: MqttProvisionPort must name the provisioning listener)"},
    {"an unrelated CA", "broker", "other-ca.crt", 0, "TLS: the broker's certificate fails the authority check"},
    {"no host name in the broker's certificate", "broker-nosan", "", 0,
     "TLS: the broker's certificate fails the host name check: it does not name \"localhost\" (hostname mismatch)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qxpeers::Broker broker(c.brokerCert);
    const qxpeers::ReservedPort closed("closed port"); // nobody listens there
    Options options;
    if (*c.caFile != '\0')
      options.caFile = qxpeers::TestPki::File(c.caFile);
    options.provisionPort = c.port == -1 ? closed.Port() : c.port == 1 ? broker.MainPort() : 0;
    TestClient client(broker, options);
    QxcmiTesting_SetTimings(client.Get(), 120000, 86400000, 4000, 15000);
    const auto start = std::chrono::steady_clock::now();
    const QXCMI_ErrorTag rc = QXCMI_ProvisionClient(client.Get());
    const std::string reason = c.reason;
    if (rc != QXCMI_SUCCESS) {
      // The handshake failed inside the connect call itself.
      EXPECT_TRUE(rc == QXCMI_ERR_TLS || rc == QXCMI_ERR_ERRNO) << rc;
      EXPECT_TRUE(client.Snapshot().LogHas("ProvisionClient: connecting to the provisioning listener failed: "))
        << ::testing::PrintToString(client.Snapshot().logs);
      EXPECT_TRUE(client.Snapshot().LogHas(reason)) << ::testing::PrintToString(client.Snapshot().logs);
      continue;
    }
    ASSERT_TRUE(client.WaitFor(
      [&](Events& e) { return e.LogHas("Provisioning connection attempt failed: " + reason); },
      std::chrono::milliseconds(3000)))
      << ::testing::PrintToString(client.Snapshot().logs);
    // Well before the time-out, which then tells the same reason. The
    // rest is the same for every reason after a TLS failure: waited for with
    // the two that the connection itself cannot tell.
    EXPECT_TRUE(client.Snapshot().provisions.empty());
    if (&c - cases >= 2)
      continue;
    ASSERT_TRUE(client.WaitFor([](Events& e) { return !e.provisions.empty(); }));
    EXPECT_EQ(client.Snapshot().provisions, std::vector<int>{QXCMI_ERR_TIMEOUT});
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
    EXPECT_TRUE(client.Snapshot().LogHas("Provisioning: no connection to the provisioning listener localhost:" +
                                         std::to_string(options.provisionPort != 0 ? options.provisionPort
                                                                                   : broker.ProvPort()) +
                                         " within 4 s: " + reason))
      << ::testing::PrintToString(client.Snapshot().logs);
    // The same failure again is not told again.
    size_t told = 0;
    for (const auto& line : client.Snapshot().logs)
      told += line.find("Provisioning connection attempt failed: ") != std::string::npos;
    EXPECT_EQ(told, 1u) << ::testing::PrintToString(client.Snapshot().logs);
  }
}

TEST(CmiProvisioning, ACertificateWithoutItsKeyIsProvisionedAgain)
{
  qxpeers::Broker broker;
  qxpeers::CloudResponder cloud(broker);
  Options options;
  options.identity = "dev1";
  TestClient client(broker, options);
  std::filesystem::remove(client.KeyFile());
  ASSERT_EQ(QXCMI_ProvisionClient(client.Get()), QXCMI_SUCCESS);
  ASSERT_TRUE(client.WaitFor([](Events& e) { return e.Has(e.provisions, 0); }));
  EXPECT_EQ(Openssl({"pkey", "-in", client.KeyFile(), "-pubout"}),
            Openssl({"x509", "-in", client.CertFile(), "-pubkey", "-noout"}));
}

TEST(CmiProvisioning, RefusesACertificateFolderItCannotKeepPrivate)
{
  qxpeers::Broker broker;
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* log;
  } cases[] = {
    {"folder others may write",
     [](const std::string& folder) {
       std::filesystem::create_directory(folder);
       chmod(folder.c_str(), 0777);
     },
     "is not owned by us or writable by others"},
    {"a file in its place", [](const std::string& folder) { qxpeers::WriteFile(folder, "x"); },
     "WriteCertificateFile failed. There is a file with name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestClient client(broker);
    c.make(client.CertFolder());
    EXPECT_EQ(QXCMI_ProvisionClient(client.Get()), QXCMI_ERR_WRITE_KEY);
    EXPECT_TRUE(client.Snapshot().LogHas(c.log));
    EXPECT_TRUE(client.Snapshot().provisions.empty());
  }
  EXPECT_EQ(broker.Log().find("as myid"), std::string::npos);
}

TEST(CmiProvisioning, ExistingCertificateWithUnsafeCommonNameIsRefused)
{
  qxpeers::Broker broker;
  TestClient client(broker);
  std::filesystem::create_directory(client.CertFolder());
  chmod(client.CertFolder().c_str(), 0700);
  // "#" in the id would make the topic tree a wildcard.
  Openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", client.KeyFile(), "-out",
           client.Dir() + "/r.csr", "-subj", "/O=QuorixGmbH/CN=dev#1"});
  Openssl({"x509", "-req", "-in", client.Dir() + "/r.csr", "-CA", qxpeers::TestPki::File("ca.crt"), "-CAkey",
           qxpeers::TestPki::File("ca.key"), "-set_serial", "7", "-days", "10", "-out", client.CertFile()});
  ASSERT_TRUE(Has(Openssl({"x509", "-in", client.CertFile(), "-noout", "-subject"}), "CN = dev#1"));
  EXPECT_EQ(QXCMI_ProvisionClient(client.Get()), QXCMI_ERR_READ_CN);
  EXPECT_EQ(QXCMI_GetClientId(client.Get()), nullptr);
  EXPECT_TRUE(client.Snapshot().provisions.empty());
}

// While the device provisions (no cloud answers here, so it waits), a
// verdict that the certificate or the CA is due starts no renewal: the
// pending key stays the provisioning's, and the refusal is told.
TEST(CmiProvisioning, NoRenewalStartsWhileTheDeviceProvisions)
{
  qxpeers::Broker broker;
  TestClient client(broker);
  QXCMI_ClientTag* c = client.Get();
  ASSERT_EQ(QXCMI_ProvisionClient(c), QXCMI_SUCCESS);
  pthread_mutex_lock(&c->lock);
  CmiSetClientIdLocked(c, "dev1");
  const char* key = c->pendingKey;
  pthread_mutex_unlock(&c->lock);
  ASSERT_NE(key, nullptr);
  std::string newCa = qxpeers::ReadFile(qxpeers::TestPki::File("ca-renewed.crt"));
  for (size_t at = newCa.find('\n'); at != std::string::npos; at = newCa.find('\n', at + 2))
    newCa.replace(at, 1, "\\n");
  const std::string due = cmitest::ExpiresIn(2);
  for (const std::string& answer :
       {R"({"providedExpiresAt": ")" + due + R"(", "certificateType": "client certificate"})",
        R"({"providedExpiresAt": ")" + due + R"(", "certificateType": "certificate authority", )" +
          R"("validity": "new one available", "newCa": ")" + newCa + "\"}"}) {
    SCOPED_TRACE(answer.substr(0, 90));
    {
      std::lock_guard<std::mutex> lock(client.Recorded().mutex);
      client.Recorded().logs.clear();
    }
    HandleCheckExpireDateReply(c, answer.c_str());
    EXPECT_TRUE(client.Snapshot().LogHas("Failed to renew the Certificate: error - 6 (invalid argument or client id "
                                         "not known): a provisioning or another renewal is under way"))
      << ::testing::PrintToString(client.Snapshot().logs);
    pthread_mutex_lock(&c->lock);
    EXPECT_EQ(c->pendingKey, key);
    EXPECT_EQ(c->links.renewal, CMI_RENEWAL_IDLE);
    EXPECT_NE(c->links.provision, CMI_LINK_IDLE);
    pthread_mutex_unlock(&c->lock);
  }
}

TEST(CmiProvisioning, DeprovisionTellsTheCloudThenDeletesTheFiles)
{
  qxpeers::Broker broker;
  qxpeers::CloudResponder cloud(broker);
  Options options;
  options.identity = "dev1";
  TestClient client(broker, options);
  ASSERT_TRUE(client.ProvisionedAndConnected());
  EXPECT_EQ(QXCMI_DeprovisionClient(client.Get()), QXCMI_SUCCESS);
  qxpeers::Request request;
  ASSERT_TRUE(cloud.WaitForRequest("/v1.0/dev1/delete", &request));
  EXPECT_EQ(request.payload, "{}");
  EXPECT_FALSE(std::filesystem::exists(client.KeyFile()));
  EXPECT_FALSE(std::filesystem::exists(client.CertFile()));
}

// The files go only once the broker has confirmed the message: a broker
// that is away refuses it at once, a frozen one never confirms it.
TEST(CmiProvisioning, DeprovisionWithoutBrokerKeepsTheFiles)
{
  for (const bool frozen : {false, true}) {
    SCOPED_TRACE(frozen ? "frozen broker" : "stopped broker");
    qxpeers::Broker broker;
    TestClient client(broker, cmitest::Dev1());
    ASSERT_TRUE(client.ProvisionedAndConnected());
    QxcmiTesting_SetTimings(client.Get(), 120000, 86400000, 60000, 500);
    if (frozen) {
      cmitest::Freeze freeze(broker);
      ASSERT_TRUE(freeze.Frozen());
      EXPECT_EQ(QXCMI_DeprovisionClient(client.Get()), QXCMI_ERR_TIMEOUT);
    } else {
      broker.Stop();
      ASSERT_TRUE(client.WaitFor([](Events& e) { return e.Has(e.disconnects, QXCMI_ERR_CONN_LOST); }));
      EXPECT_EQ(QXCMI_DeprovisionClient(client.Get()), QXCMI_ERR_NO_CONN);
    }
    EXPECT_TRUE(std::filesystem::exists(client.KeyFile()));
    EXPECT_TRUE(std::filesystem::exists(client.CertFile()));
  }
}

} // namespace
