#include "CmiTestClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <pthread.h>
#include <time.h>

#include <filesystem>
#include <atomic>
#include <csignal>
#include <set>
#include <thread>

namespace {

using cmitest::Events;
using cmitest::Options;
using cmitest::TestClient;

TEST(CmiConnection, ConfirmsOnlyAfterTheTopicTreeIsSubscribed)
{
  qxpeers::Broker broker;
  Options options;
  options.identity = "dev1";
  TestClient client(broker, options);
  ASSERT_EQ(QXCMI_ProvisionClient(client.Get()), QXCMI_ERR_ALREADY_PROVISIONED);
  // The callback came before the call returned.
  EXPECT_EQ(client.Snapshot().provisions, std::vector<int>{QXCMI_ERR_ALREADY_PROVISIONED});
  ASSERT_STREQ(QXCMI_GetClientId(client.Get()), "dev1");
  ASSERT_EQ(QXCMI_Connect(client.Get()), QXCMI_SUCCESS);
  ASSERT_TRUE(client.WaitForConnect(0));
  std::string log = broker.Log();
  EXPECT_NE(log.find("as dev1 (p2, c1, k0, u'dev1')"), std::string::npos) << log;
  EXPECT_NE(log.find("Received SUBSCRIBE from dev1"), std::string::npos) << log;
  EXPECT_NE(log.find("/v1.0/dev1/# (QoS 2)"), std::string::npos) << log;
  EXPECT_TRUE(client.Snapshot().LogHas("Connecting: host - localhost, port - " + std::to_string(broker.MainPort()) +
                                       ", keep_alive - 0"));

  EXPECT_EQ(QXCMI_Disconnect(client.Get()), QXCMI_SUCCESS);
  EXPECT_TRUE(client.WaitFor([](Events& e) { return e.Has(e.disconnects, 0); }));
  EXPECT_TRUE(broker.WaitForLog("Client dev1 disconnected."));
  EXPECT_EQ(QXCMI_CheckConnection(client.Get()), QXCMI_ERR_NO_CONN);
  EXPECT_EQ(QXCMI_Disconnect(client.Get()), QXCMI_SUCCESS);
}

TEST(CmiConnection, NeverConfirmsAnUntrustedPeer)
{
  struct Case {
    const char* name;
    const char* brokerCert;
    const char* caFile;
    const char* identity;
    const char* clientSees;
    const char* brokerSees;
    const char* checkNamed; // which check of the broker's certificate failed, as OpenSSL tells it
  } cases[] = {
    {"unrelated CA file", "broker", "other-ca.crt", "dev1", "certificate verify failed", "alert unknown ca",
     "TLS: the broker's certificate fails the authority check against the CA file"},
    {"broker certificate without the host name", "broker-nosan", "ca.crt", "dev1", "host name verification failed",
     "alert internal error", "TLS: the broker's certificate fails the host name check: it does not name \"localhost\""},
    // The broker judges the client's certificate after the client has sent
    // its last handshake flight, so the broker's alert races with its reset:
    // the verdict is the broker's, the client only has to fail every attempt.
    {"client certificate of an unknown CA", "broker", "ca.crt", "rogue", "Connection attempt failed: ",
     "certificate verify failed", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qxpeers::Broker broker(c.brokerCert);
    Options options;
    options.identity = c.identity;
    options.caFile = qxpeers::TestPki::File(c.caFile);
    TestClient client(broker, options);
    ASSERT_EQ(QXCMI_ProvisionClient(client.Get()), QXCMI_ERR_ALREADY_PROVISIONED);
    QXCMI_ErrorTag rc = QXCMI_Connect(client.Get());
    if (rc == QXCMI_SUCCESS) {
      // Each failed attempt is reported, and the attempts go on. The verdict
      // is waited for: when the broker closes with our CONNECT still unread,
      // its reset can overtake the alert, and that attempt ends without it.
      const std::string sees = c.clientSees;
      EXPECT_TRUE(client.WaitFor(
        [&sees](Events& e) { return e.connects.size() + e.disconnects.size() >= 3 && e.LogHas(sees); }))
        << ::testing::PrintToString(client.Snapshot().logs);
    } else {
      // The handshake failed inside the connect call itself.
      EXPECT_TRUE(rc == QXCMI_ERR_TLS || rc == QXCMI_ERR_ERRNO) << rc;
    }
    EXPECT_TRUE(broker.WaitForLog(c.brokerSees)) << broker.Log();
    cmitest::Recording seen = client.Snapshot();
    EXPECT_TRUE(seen.LogHas(c.checkNamed)) << ::testing::PrintToString(seen.logs);
    EXPECT_FALSE(seen.Has(seen.connects, 0));
    EXPECT_EQ(broker.Log().find("Received SUBSCRIBE"), std::string::npos);
  }
}

// Every packet and payload reaches the log only while the trace is on; the
// connection's results and errors do either way.
TEST(CmiConnection, PacketTraceOnlyWhenAskedFor)
{
  // The trace has a receiver of its own: the log callback never sees it.
  static std::mutex traceMutex;
  static std::vector<std::string> traced;
  const QXCMI_LogCallback onTrace = [](QXCMI_ClientTag*, const char* message, void*) {
    std::lock_guard<std::mutex> lock(traceMutex);
    traced.push_back(message);
  };
  const auto tracedHas = [](const std::string& part) {
    std::lock_guard<std::mutex> lock(traceMutex);
    return std::any_of(traced.begin(), traced.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
  };
  qxpeers::Broker broker;
  qxpeers::CloudResponder cloud(broker);
  for (int trace : {0, 1}) {
    SCOPED_TRACE(trace);
    {
      std::lock_guard<std::mutex> lock(traceMutex);
      traced.clear();
    }
    Options options;
    options.identity = "dev1";
    TestClient client(broker, options);
    ASSERT_EQ(QXCMI_TraceCallbackSet(client.Get(), trace != 0 ? onTrace : nullptr), QXCMI_SUCCESS);
    ASSERT_TRUE(client.ProvisionedAndConnected());
    ASSERT_EQ(QXCMI_CheckConnection(client.Get()), QXCMI_SUCCESS);
    ASSERT_TRUE(client.WaitForAnswer("ping"));
    cmitest::Recording seen = client.Snapshot();
    EXPECT_TRUE(seen.LogHas("Connecting: host - localhost")) << ::testing::PrintToString(seen.logs);
    EXPECT_FALSE(tracedHas("Connecting: host - localhost"));
    for (const char* packet : {"Client dev1 sending CONNECT", "{\"request\":\"CheckProvisioning\"}",
                               "DispatchResponse: /v1.0/dev1/ping/info/inbox"}) {
      EXPECT_EQ(tracedHas(packet), trace != 0) << packet;
      EXPECT_FALSE(seen.LogHas(packet)) << packet;
    }
    // No more trace once it is cleared: the client goes before the next case.
    ASSERT_EQ(QXCMI_TraceCallbackSet(client.Get(), nullptr), QXCMI_SUCCESS);
  }
  EXPECT_EQ(QXCMI_TraceCallbackSet(nullptr, onTrace), QXCMI_ERR_INVAL);
}

TEST(CmiConnection, ReportsTheLossAndReconnectsAfterABrokerRestart)
{
  qxpeers::Broker broker;
  Options options;
  options.identity = "dev1";
  TestClient client(broker, options);
  ASSERT_TRUE(client.ProvisionedAndConnected());
  broker.Stop();
  ASSERT_TRUE(client.WaitFor([](Events& e) { return e.Has(e.disconnects, QXCMI_ERR_CONN_LOST); }));
  // Nothing is queued while the broker is gone.
  EXPECT_EQ(QXCMI_CheckConnection(client.Get()), QXCMI_ERR_NO_CONN);
  broker.Start();
  ASSERT_TRUE(client.WaitFor([](Events& e) { return e.connects.size() >= 2 && e.connects.back() == 0; }));
  EXPECT_EQ(QXCMI_CheckConnection(client.Get()), QXCMI_SUCCESS);
}

TEST(CmiConnection, BrokerDownAtTheFirstConnectIsTriedAgainUntilItAnswers)
{
  qxpeers::Broker broker;
  broker.Stop();
  Options options;
  options.identity = "dev1";
  TestClient client(broker, options);
  ASSERT_EQ(QXCMI_ProvisionClient(client.Get()), QXCMI_ERR_ALREADY_PROVISIONED);
  QXCMI_ErrorTag rc = QXCMI_Connect(client.Get());
  ASSERT_TRUE(rc == QXCMI_SUCCESS || rc == QXCMI_ERR_ERRNO) << rc;
  if (rc == QXCMI_SUCCESS) {
    // Every refused attempt is reported, and the attempts go on.
    ASSERT_TRUE(client.WaitFor([](Events& e) { return e.connects.size() >= 2; }));
    cmitest::Recording seen = client.Snapshot();
    EXPECT_FALSE(seen.Has(seen.connects, 0));
    EXPECT_TRUE(seen.Has(seen.connects, QXCMI_ERR_ERRNO));
    EXPECT_TRUE(seen.LogHas("Connection attempt failed: ")) << ::testing::PrintToString(seen.logs);
  }
  broker.Start();
  if (rc != QXCMI_SUCCESS) {
    ASSERT_EQ(QXCMI_Connect(client.Get()), QXCMI_SUCCESS);
  }
  ASSERT_TRUE(client.WaitForConnect(0));
  EXPECT_EQ(QXCMI_CheckConnection(client.Get()), QXCMI_SUCCESS);
}

TEST(CmiConnection, IdleConnectionWithoutKeepAliveLeavesItsThreadAsleep)
{
  qxpeers::Broker broker;
  TestClient client(broker, cmitest::Dev1());
  ASSERT_TRUE(client.ProvisionedAndConnected());
  ASSERT_TRUE(client.WaitFor([](Events& e) { return e.Has(e.connects, 0); }));
  // The window itself is what is looked at: a loop that polls without
  // waiting returns from its wait thousands of times in it; one that waits
  // for its work, never.
  const long before = QxcmiTesting_NetworkWakeUps(client.Get());
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(QxcmiTesting_NetworkWakeUps(client.Get()) - before, 0);
  EXPECT_EQ(QXCMI_CheckConnection(client.Get()), QXCMI_SUCCESS);
}

// This process's thread names, as an operator sees them in top -H.
std::multiset<std::string> ThreadNames()
{
  std::multiset<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name = qxpeers::ReadFile(task.path() / "comm");
    if (!name.empty() && name.back() == '\n')
      name.pop_back();
    names.insert(name);
  }
  return names;
}

// An idle connection sleeps until its keep-alive ping is due and sends it
// then: the broker sees the ping about keep-alive seconds after the last
// packet, the connection stays, and in between the network thread's wait did
// not return once a second (the loop counts its own returns, so a wait that
// a lock or the machine's load prolongs counts nothing). The threads carry
// the names an operator sees in top -H.
TEST(CmiConnection, IdleConnectionWakesOnlyForItsKeepAlive)
{
  qxpeers::Broker broker;
  TestClient client(broker, cmitest::Dev1("5"));
  ASSERT_TRUE(client.ProvisionedAndConnected());
  ASSERT_TRUE(broker.WaitForLog("Received SUBSCRIBE from dev1"));
  const auto settled = std::chrono::steady_clock::now();
  const auto names = ThreadNames();
  EXPECT_EQ(names.count("renewal"), 1u);
  EXPECT_EQ(names.count("network"), 1u);
  // The subscription's acknowledgement may still be on its way in.
  ASSERT_TRUE(client.WaitFor([](Events& e) { return e.Has(e.connects, 0); }));
  const long before = QxcmiTesting_NetworkWakeUps(client.Get());
  ASSERT_GE(before, 0);
  ASSERT_TRUE(broker.WaitForLog("Received PINGREQ from dev1", std::chrono::milliseconds(10000)));
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - settled).count();
  const long wakeUps = QxcmiTesting_NetworkWakeUps(client.Get()) - before;
  // libmosquitto counts whole seconds: the ping goes 4 to 5 s after the
  // last packet; the broker would drop the connection after 7.5 s. Up to the
  // ping: at most the wake for the acknowledgement and the one for the ping.
  EXPECT_GT(waited, 3.5);
  EXPECT_LE(wakeUps, 2) << "over " << waited << " s";
  ASSERT_TRUE(broker.WaitForLog("Sending PINGRESP to dev1"));
  EXPECT_EQ(QXCMI_CheckConnection(client.Get()), QXCMI_SUCCESS);
  EXPECT_TRUE(client.Snapshot().disconnects.empty());
}

// The renewal thread waits for its own deadlines and work only: a stream of
// confirmed publishes (each a change of the client's state) leaves it asleep.
TEST(CmiConnection, PublishesLeaveTheRenewalThreadAsleep)
{
  qxpeers::Broker broker;
  TestClient client(broker, cmitest::Dev1());
  ASSERT_TRUE(client.ProvisionedAndConnected());
  // What the connection itself asked of the thread (the first check, the
  // provisioning handle to free) is done before the count starts; on a
  // loaded machine the thread may not have run yet.
  ASSERT_TRUE(qxpeers::WaitUntil([&] { return QxcmiTesting_WorkerAsleep(client.Get()) != 0; },
                                 std::chrono::milliseconds(30000)));
  const long before = QxcmiTesting_WorkerWakeUps(client.Get());
  const cmitest::OneValue value(1.0);
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(QXCMI_PushMetricValues(client.Get(), "s1", value.values), QXCMI_SUCCESS);
  ASSERT_TRUE(qxpeers::WaitUntil(
    [&] {
      pthread_mutex_lock(&client.Get()->lock);
      const int pending = client.Get()->pendingCount;
      pthread_mutex_unlock(&client.Get()->lock);
      return pending == 0;
    },
    std::chrono::milliseconds(30000)));
  EXPECT_EQ(QxcmiTesting_WorkerWakeUps(client.Get()) - before, 0);
}

// A broker that stops answering (frozen) is given up when the answer to the
// keep-alive ping is due, half a period after the ping (2 s of 5), and the
// cause is named; libmosquitto's own verdict would come a whole period after
// the ping. Once the broker answers again, the connection is back.
TEST(CmiConnection, AnUnansweredPingEndsTheConnectionWithItsCause)
{
  qxpeers::Broker broker;
  TestClient client(broker, cmitest::Dev1("5"));
  ASSERT_TRUE(client.ProvisionedAndConnected());
  cmitest::Freeze freeze(broker);
  ASSERT_TRUE(freeze.Frozen());
  // Values go on being published meanwhile: a socket that takes them is no
  // answer of the broker's.
  const cmitest::OneValue value(1.0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool lost = false;
  while (!lost && std::chrono::steady_clock::now() < deadline) {
    QXCMI_PushMetricValues(client.Get(), "s1", value.values);
    lost = client.WaitFor([](Events& e) { return e.Has(e.disconnects, QXCMI_ERR_CONN_LOST); },
                          std::chrono::milliseconds(300));
  }
  ASSERT_TRUE(lost);
  const auto logs = client.Snapshot().logs;
  EXPECT_TRUE(client.Snapshot().LogHas("Connection lost: no answer to the keep-alive ping within 2 s"))
    << ::testing::PrintToString(logs);
  EXPECT_FALSE(client.Snapshot().LogHas("Unknown error")) << ::testing::PrintToString(logs);
  // The end of the socket shut for want of an answer is no news of its own.
  EXPECT_FALSE(client.Snapshot().LogHas("unexpected eof")) << ::testing::PrintToString(logs);
  freeze.Thaw();
  EXPECT_TRUE(client.WaitFor([](Events& e) { return !e.connects.empty() && e.connects.back() == 0; }));
}

// The socket shut for want of a ping's answer is kept out of the log only
// while it is shut: the MQTT library's notices about the attempts after it
// (here a broker that comes back with a certificate of another host) are told.
TEST(CmiConnection, AfterAnUnansweredPingTheLibrarysNoticesAreToldAgain)
{
  qxpeers::Broker broker;
  TestClient client(broker, cmitest::Dev1("5"));
  ASSERT_TRUE(client.ProvisionedAndConnected());
  {
    cmitest::Freeze freeze(broker);
    ASSERT_TRUE(freeze.Frozen());
    ASSERT_TRUE(client.WaitFor([](Events& e) { return e.LogHas("no answer to the keep-alive ping"); }))
        << ::testing::PrintToString(client.Snapshot().logs);
  }
  broker.Stop();
  broker.UseCertificate("broker-nosan");
  broker.Start();
  EXPECT_TRUE(client.WaitFor([](Events& e) { return e.LogHas("host name verification failed"); }))
      << ::testing::PrintToString(client.Snapshot().logs);
}

TEST(CmiConnection, KeepAliveBelowTheLibraryMinimumIsRaisedToFive)
{
  qxpeers::Broker broker;
  Options options;
  options.identity = "dev1";
  options.keepAlive = "3";
  TestClient client(broker, options);
  ASSERT_TRUE(client.ProvisionedAndConnected());
  EXPECT_TRUE(client.Snapshot().LogHas("keep_alive 3 raised to 5"));
  EXPECT_NE(broker.Log().find("as dev1 (p2, c1, k5, u'dev1')"), std::string::npos);
}

TEST(CmiConnection, ConnectWithoutCertificateFilesFailsTlsSetup)
{
  qxpeers::Broker broker;
  TestClient client(broker);
  // A client id alone (as after a lost certificate) is not enough.
  pthread_mutex_lock(&client.Get()->lock);
  CmiSetClientIdLocked(client.Get(), "dev1");
  pthread_mutex_unlock(&client.Get()->lock);
  EXPECT_EQ(QXCMI_Connect(client.Get()), QXCMI_ERR_TLS_SETUP);
  // The file and the system's reason, once however often it is tried again.
  EXPECT_EQ(QXCMI_Connect(client.Get()), QXCMI_ERR_TLS_SETUP);
  const std::string told =
    "Connecting: TLS could not be set up: certificate file \"" + client.CertFile() + "\": No such file or directory";
  size_t count = 0;
  for (const auto& line : client.Snapshot().logs)
    count += line == told;
  EXPECT_EQ(count, 1u) << ::testing::PrintToString(client.Snapshot().logs);
}

// A broker that stays away gives one line for the loss, one for the reason
// the attempts fail (the refusal) and one for the return; the attempts in
// between are reported to the callback but not logged again.
TEST(CmiConnection, AnOutageIsToldOnceWithItsReason)
{
  qxpeers::Broker broker;
  Options options;
  options.identity = "dev1";
  TestClient client(broker, options);
  ASSERT_TRUE(client.ProvisionedAndConnected());
  broker.Stop();
  ASSERT_TRUE(client.WaitFor([](Events& e) {
    size_t failed = 0;
    for (int code : e.connects)
      failed += code != 0;
    return failed >= 3;
  }));
  auto count = [&client](const std::string& part) {
    size_t n = 0;
    for (const auto& line : client.Snapshot().logs)
      n += line.find(part) != std::string::npos;
    return n;
  };
  EXPECT_EQ(count("Connection lost: "), 1u) << ::testing::PrintToString(client.Snapshot().logs);
  // The refusal itself, not the broken pipe of a write into the refused
  // socket; one line for it, not one per attempt.
  EXPECT_EQ(count("Connection attempt failed: Connection refused"), 1u)
      << ::testing::PrintToString(client.Snapshot().logs);
  EXPECT_EQ(count("Broken pipe"), 0u);
  EXPECT_EQ(count("Connection back: "), 0u);
  broker.Start();
  ASSERT_TRUE(client.WaitFor([](Events& e) { return !e.connects.empty() && e.connects.back() == 0; }));
  ASSERT_TRUE(client.WaitFor([](Events& e) { return e.LogHas("Connection back: "); }));
  EXPECT_EQ(count("Connection back: "), 1u);
  EXPECT_EQ(count("Connection lost: "), 1u);
}

// An address as MqttHost is checked against the addresses the broker's
// certificate lists, and the test PKI's lists names only: the cause is the
// address mismatch, named once however often the connection is tried, and
// each of libmosquitto's notices about it once too.
TEST(CmiConnection, AnAddressTheCertificateDoesNotNameIsToldOnce)
{
  qxpeers::Broker broker;
  Options options;
  options.identity = "dev1";
  options.host = "127.0.0.1";
  TestClient client(broker, options);
  ASSERT_EQ(QXCMI_ProvisionClient(client.Get()), QXCMI_ERR_ALREADY_PROVISIONED);
  // The handshake fails inside the connect call or on the network thread;
  // either way at least three attempts are made.
  for (int i = 0; i < 3; ++i) {
    QXCMI_ErrorTag rc = QXCMI_Connect(client.Get());
    if (rc == QXCMI_SUCCESS) {
      ASSERT_TRUE(client.WaitFor([](Events& e) { return e.connects.size() >= 3; }));
      break;
    }
    EXPECT_EQ(rc, QXCMI_ERR_TLS);
  }
  const cmitest::Recording seen = client.Snapshot();
  const std::string named = "the broker's certificate fails the address check: it does not name the address "
                            "\"127.0.0.1\" (MqttHost must be a name or address the broker's certificate holds)";
  size_t namedCount = 0;
  for (const auto& line : seen.logs) {
    namedCount += line.find(named) != std::string::npos;
    EXPECT_EQ(line.find("authority check"), std::string::npos) << line;
    // Each line once; only the note of each new attempt comes again.
    if (line.rfind("Connecting: host - ", 0) != 0) {
      EXPECT_EQ(std::count(seen.logs.begin(), seen.logs.end(), line), 1) << ::testing::PrintToString(seen.logs);
    }
  }
  EXPECT_EQ(namedCount, 1u) << ::testing::PrintToString(seen.logs);
  EXPECT_FALSE(client.Snapshot().Has(client.Snapshot().connects, 0));
}

} // namespace

namespace {
bool Finishing(QXCMI_ClientTag* client)
{
  pthread_mutex_lock(&client->lock);
  const bool finishing = client->links.main == CMI_LINK_FINISHING;
  pthread_mutex_unlock(&client->lock);
  return finishing;
}
} // namespace

// QoS 2 hands a value on only once the broker has the third of its four
// packets: a disconnect lets the values still unconfirmed finish, for a
// bounded time. The broker is frozen while they are sent and thaws while the
// disconnect waits: they arrive. Frozen for good, it delays the disconnect
// by that bounded time only.
TEST(CmiConnection, ADisconnectLetsUnconfirmedValuesFinishForABoundedTime)
{
  for (const bool thawed : {true, false}) {
    SCOPED_TRACE(thawed ? "the broker thaws" : "the broker stays frozen");
    qxpeers::Broker broker;
    qxpeers::CloudResponder cloud(broker);
    TestClient client(broker, cmitest::Dev1());
    ASSERT_TRUE(client.ProvisionedAndConnected());
    cmitest::Freeze freeze(broker);
    ASSERT_TRUE(freeze.Frozen());
    const cmitest::OneValue value(2.5);
    ASSERT_EQ(QXCMI_PushMetricValues(client.Get(), "s1", value.values), QXCMI_SUCCESS);
    std::atomic<bool> done{false};
    std::thread stopper([&] {
      QXCMI_Disconnect(client.Get());
      done = true;
    });
    const bool waiting = qxpeers::WaitUntil([&] { return Finishing(client.Get()) || done; },
                                            std::chrono::milliseconds(30000));
    // A value after the stop was asked is refused, not queued for a
    // connection that ends.
    EXPECT_EQ(QXCMI_PushMetricValues(client.Get(), "s1", value.values), QXCMI_ERR_NO_CONN);
    if (thawed)
      freeze.Thaw();
    const bool ended = qxpeers::WaitUntil([&] { return done.load(); }, std::chrono::milliseconds(30000));
    freeze.Thaw(); // a stop that hangs is let go, to be joined
    stopper.join();
    EXPECT_TRUE(waiting);
    EXPECT_TRUE(ended) << "the disconnect did not end by itself";
    if (thawed) {
      EXPECT_TRUE(qxpeers::WaitUntil(
        [&] {
          size_t pushes = 0;
          for (const auto& request : cloud.Requests())
            pushes += request.topic == "/v1.0/dev1/sensor/s1";
          return pushes == 1;
        },
        std::chrono::milliseconds(30000)));
    }
  }
}

// Values published from several threads at once all go out: every one of
// them wakes the network thread or finds a wake-up that is still to come
// (a lost one would leave values in libmosquitto's queue with nothing to
// send them, for a connection without keep-alive for ever).
TEST(CmiConnection, ValuesPublishedFromManyThreadsAllGoOut)
{
  qxpeers::Broker broker;
  TestClient client(broker, cmitest::Dev1());
  ASSERT_TRUE(client.ProvisionedAndConnected());
  auto pending = [&client] {
    pthread_mutex_lock(&client.Get()->lock);
    const int count = client.Get()->pendingCount;
    pthread_mutex_unlock(&client.Get()->lock);
    return count;
  };
  constexpr int kThreads = 6;
  constexpr int kValues = 1000;
  std::atomic<int> sent{0};
  std::vector<std::thread> publishers;
  for (int t = 0; t < kThreads; ++t)
    publishers.emplace_back([&] {
      const cmitest::OneValue value(3.0);
      for (int i = 0; i < kValues; ++i) {
        QXCMI_ErrorTag rc;
        // A full queue is waited out: the values already on their way free it.
        while ((rc = QXCMI_PushMetricValues(client.Get(), "s1", value.values)) == QXCMI_ERR_QUEUE_FULL)
          if (!qxpeers::WaitUntil([&] { return pending() < QXCMI_MAX_PENDING_PUBLISHES; },
                                  std::chrono::milliseconds(30000)))
            return;
        if (rc != QXCMI_SUCCESS)
          return;
        ++sent;
      }
    });
  for (auto& publisher : publishers)
    publisher.join();
  EXPECT_EQ(sent.load(), kThreads * kValues);
  EXPECT_TRUE(qxpeers::WaitUntil([&] { return pending() == 0; }, std::chrono::milliseconds(30000)))
    << pending() << " values never went out";
}

namespace {
// tests/peers/refusing_broker.py on a port of its own: every CONNECT of dev1
// is answered with the refusal code given.
class RefusingBroker {
public:
  explicit RefusingBroker(int code)
  {
    process_.Start({"/usr/bin/python3", qxpeers::PeersDir() + "/refusing_broker.py", "--port",
                    std::to_string(port_.Port()), "--pki", qxpeers::TestPki::Dir(), "--dir", dir_.Path(), "--client-id",
                    "dev1", "--code", std::to_string(code)},
                   dir_ / "refusing.out");
    // Python's imports alone can take seconds on a loaded machine.
    const bool ready =
        qxpeers::WaitUntil([this] { return std::filesystem::exists(dir_ / "ready") || !process_.Running(); },
                           std::chrono::milliseconds(60000));
    if (!ready || !process_.Running())
      throw std::runtime_error("refusing broker did not start: " + qxpeers::ReadFile(dir_ / "refusing.out"));
  }
  int Port() const { return port_.Port(); }
  std::string Log() const { return qxpeers::ReadFile(dir_ / "connects.log"); }

private:
  qxpeers::ReservedPort port_{"refusing broker"};
  qxpeers::TempDir dir_;
  qxpeers::Process process_;
};
} // namespace

// A broker that refuses the connection in its answer: the connect callback
// hears the broker's reason as its code, at every attempt, and never a
// success.
TEST(CmiConnection, ABrokersRefusalReachesTheConnectCallbackWithItsCode)
{
  const struct {
    int refusal;
    QXCMI_ErrorTag code;
  } cases[] = {
      {1, QXCMI_ERR_PROTOCOL},
      {2, QXCMI_ERR_ID_REJECTED},
      {3, QXCMI_ERR_UNAVAILABLE},
      {5, QXCMI_ERR_UNKNOWN}, // not authorised: no code of its own
  };
  qxpeers::Broker broker;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    RefusingBroker refusing(c.refusal);
    Options options = cmitest::Dev1();
    options.mainPort = refusing.Port();
    TestClient client(broker, options);
    ASSERT_EQ(QXCMI_ProvisionClient(client.Get()), QXCMI_ERR_ALREADY_PROVISIONED);
    ASSERT_EQ(QXCMI_Connect(client.Get()), QXCMI_SUCCESS);
    // Each attempt is refused again: the code comes at each, never a success.
    ASSERT_TRUE(client.WaitFor([&](Events& e) {
      return std::count(e.connects.begin(), e.connects.end(), c.code) >= 2;
    })) << ::testing::PrintToString(client.Snapshot().connects)
        << refusing.Log();
    const cmitest::Recording seen = client.Snapshot();
    // One report an attempt: the refusal is not told again as the attempt's
    // failure once the broker closes the connection.
    EXPECT_EQ(std::count(seen.connects.begin(), seen.connects.end(), c.code), long(seen.connects.size()))
        << ::testing::PrintToString(seen.connects);
  }
}
