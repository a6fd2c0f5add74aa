// A CMI client under test with every callback recorded, against the broker
// and cloud stand-ins of tests/peers.
#pragma once

#include "monitoragent/cmi/ClientPrivate.h"
#include "tests/support/PeerHarness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace cmitest {

// libmosquitto is initialised once per test program, and released after the
// last client.
class LibraryEnvironment : public ::testing::Environment {
public:
  // Googletest calls SetUp before the first test and TearDown after the last one. Clients held by
  // fixtures or test bodies are gone by then.
  void SetUp() override { QXCMI_LibInit(); }
  void TearDown() override { QXCMI_LibCleanup(); }
};
// inline: one environment per program, however many of its files include this.
inline ::testing::Environment* const libraryEnvironment =
  ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

// One callback call, flattened to plain values so that nothing points into memory of the library.
// A null pointer is stored as "(null)", which keeps it apart from an empty text.
struct Answer {
  std::string kind;
  std::string name;
  std::string id;
  int code = 0;
  std::vector<std::string> items; // ids of lists and records
  std::string message;            // QXCMI_AnswerErrorMessage during the callback
};

// Kept apart from the mutex so that it can be copied: Snapshot returns this part, while Events
// itself cannot be copied.
struct Recording {
  // One entry per callback call, in order of arrival. Has looks through the whole list, so an old
  // entry satisfies a later wait for the same code.
  std::vector<int> connects, disconnects, provisions, renewals;
  std::vector<std::string> logs;
  std::vector<size_t> logsAtRenewal; // how many log lines came before each renewal report
  std::vector<Answer> answers;

  bool Has(const std::vector<int>& list, int code)
  {
    for (int c : list)
      if (c == code)
        return true;
    return false;
  }
  // Matches any part of a line, so callers can leave out prefixes and endings.
  bool LogHas(const std::string& text)
  {
    for (const auto& l : logs)
      if (l.find(text) != std::string::npos)
        return true;
    return false;
  }
};

// What the callbacks recorded; the mutex guards it against the library's threads.
struct Events : Recording {
  std::mutex mutex;
};

// An empty text or a zero port selects the default, which the TestClient constructor fills in or
// leaves out of the configuration.
struct Options {
  std::string caFile;      // default: the test CA
  std::string clientName;  // default: none
  std::string keepAlive;   // default: none
  std::string host = "localhost";
  std::string identity;    // "dev1" or "rogue": start with that certificate in place
  int provisionPort = 0;   // default: the broker's provisioning listener
  int mainPort = 0;        // default: the broker's authenticated listener
};

// The options of the device "dev1", its certificate in place.
inline Options Dev1(const std::string& keepAlive = "")
{
  Options options;
  options.identity = "dev1";
  options.keepAlive = keepAlive;
  return options;
}

// The broker frozen (SIGSTOP: a link that carries nothing) until Thaw or the
// end of the scope.
class Freeze {
public:
  // The pid is tested first because kill with zero or a negative number would stop a process group
  // instead of the broker. Check Frozen before relying on the effect, since the constructor does
  // not report a failure.
  explicit Freeze(const qxpeers::Broker& broker) : pid_(broker.Pid()) { frozen_ = pid_ > 0 && kill(pid_, SIGSTOP) == 0; }
  ~Freeze() { Thaw(); }
  Freeze(const Freeze&) = delete;
  Freeze& operator=(const Freeze&) = delete;
  // Tells whether the stop succeeded, and does not go back to false after Thaw.
  bool Frozen() const { return frozen_; }
  // May be called early and runs again from the destructor; SIGCONT to a process that is already
  // running changes nothing.
  void Thaw() { kill(pid_, SIGCONT); }

private:
  pid_t pid_;
  bool frozen_ = false;
};

// One double value of metric m1, for pushes.
struct OneValue {
  // The initialiser creates the container before the constructor body adds the value. This object
  // owns it, and copying is deleted because two owners would destroy it twice.
  QXCMI_MetricValueContainerTag* values = QXCMI_CreateMetricValueContainer();
  explicit OneValue(double value) { QXCMI_AddDoubleMetricValue(values, value, "m1"); }
  ~OneValue() { QXCMI_DestroyMetricValueContainer(values); }
  OneValue(const OneValue&) = delete;
  OneValue& operator=(const OneValue&) = delete;
};

// A validity end the days from now, as the cloud writes it ("YYYYMMDDTHHMMSS", UTC).
inline std::string ExpiresIn(int days)
{
  // For 30 days this adds 2592000 seconds; a negative number of days gives an end that has already
  // passed.
  std::time_t at = std::time(nullptr) + static_cast<std::time_t>(days) * 86400;
  std::tm utc{};
  gmtime_r(&at, &utc);
  char text[32];
  // The text has 15 characters, so it fits the buffer together with its terminator.
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &utc);
  return text;
}

// The mode is set with chmod after writing, so the umask does not alter it.
inline void CopyFile(const std::string& from, const std::string& to, mode_t mode)
{
  qxpeers::WriteFile(to, qxpeers::ReadFile(from));
  chmod(to.c_str(), mode);
}

class TestClient {
public:
  // Works in the order the client needs: first the CA and certificate files, then the
  // configuration that names them, then the client, and last the callbacks. It does not connect,
  // so the callbacks are set before a test can start any traffic.
  TestClient(const qxpeers::Broker& broker, const Options& options = Options())
  {
    // A CA file given by the test is used where it is; only the default one is copied into the
    // temporary directory.
    caFile_ = options.caFile.empty() ? dir_ / "ca.crt" : options.caFile;
    if (options.caFile.empty())
      CopyFile(qxpeers::TestPki::File("ca.crt"), caFile_, 0644);
    certFolder_ = dir_ / "certs";
    // Without an identity the certificate folder is not even created, so the client starts as a
    // device that has no certificate yet. With one, the folder and the key are readable by their
    // owner only.
    if (!options.identity.empty()) {
      std::filesystem::create_directory(certFolder_);
      chmod(certFolder_.c_str(), 0700);
      CopyFile(qxpeers::TestPki::File(options.identity + ".crt"), CertFile(), 0644);
      CopyFile(qxpeers::TestPki::File(options.identity + ".key"), KeyFile(), 0600);
    }
    // One setting per line, name and value separated by a space. ClientName and MqttKeepAlive are
    // left out entirely when empty, which leaves the choice to the client.
    std::string text = "MqttHost " + options.host + "\nMqttPort " +
                       std::to_string(options.mainPort != 0 ? options.mainPort : broker.MainPort()) +
                       "\nMqttProvisionPort " +
                       std::to_string(options.provisionPort != 0 ? options.provisionPort : broker.ProvPort()) +
                       "\nCaFile " + caFile_ +
                       "\nCertFolder " + certFolder_ + "\n";
    if (!options.clientName.empty())
      text += "ClientName " + options.clientName + "\n";
    if (!options.keepAlive.empty())
      text += "MqttKeepAlive " + options.keepAlive + "\n";
    qxpeers::WriteFile(dir_ / "connector.conf", text);
    QXCMI_ErrorTag code = QXCMI_ERR_UNKNOWN;
    // The address of events_ becomes the userData of the callbacks, so it has to stay valid and in
    // place as long as the client exists. The mutex inside already keeps a TestClient from being
    // copied.
    client_ = QXCMI_NewClient((dir_ / "connector.conf").c_str(), &events_, &code);
    if (client_ == nullptr)
      throw std::runtime_error("QXCMI_NewClient failed: " + std::to_string(code));
    // OnRenewal is not set here; it is public so that a test can register it itself.
    QXCMI_LogCallbackSet(client_, OnLog);
    QXCMI_ConnectCallbackSet(client_, OnConnect);
    QXCMI_DisconnectCallbackSet(client_, OnDisconnect);
    QXCMI_ProvisionClientCallbackSet(client_, OnProvision);
    QXCMI_CreateSensorCallbackSet(client_, OnCreateSensor);
    QXCMI_UpdateSensorCallbackSet(client_, OnUpdateSensor);
    QXCMI_DeleteSensorCallbackSet(client_, OnDeleteSensor);
    QXCMI_CreateMetricsCallbackSet(client_, OnCreateMetrics);
    QXCMI_PushMetricValuesCallbackSet(client_, OnPush);
    QXCMI_DeleteMetricsCallbackSet(client_, OnDeleteMetrics);
    QXCMI_ListSensorsCallbackSet(client_, OnListSensors);
    QXCMI_DescribeMetricCallbackSet(client_, OnDescribe);
    QXCMI_CheckConnectionCallbackSet(client_, OnPing);
  }
  // The client is deleted in the destructor body, while events_ and dir_ still exist, because
  // members are destroyed only afterwards. A callback during the deletion therefore still finds
  // its recorder.
  ~TestClient()
  {
    if (client_ != nullptr)
      QXCMI_DeleteClient(client_);
  }

  QXCMI_ClientTag* Get() const { return client_; }
  // Gives access to the live recording; hold its mutex while reading or clearing it.
  Events& Recorded() { return events_; }
  // A copy taken under the lock, for checks outside WaitFor.
  Recording Snapshot()
  {
    std::lock_guard<std::mutex> lock(events_.mutex);
    // Only the Recording part is copied out, and this happens before the lock is released.
    return events_;
  }
  std::string CertFolder() const { return certFolder_; }
  std::string CertFile() const { return certFolder_ + "/cert.crt"; }
  std::string KeyFile() const { return certFolder_ + "/priv_key.key"; }
  std::string CaFile() const { return caFile_; }
  std::string Dir() const { return dir_.Path(); }

  // The condition runs with the mutex held, so it should use the Events it is given. Calling
  // Snapshot or AnswerCount inside it would lock the same mutex again. It may run many times and
  // should have no side effects that add up.
  bool WaitFor(const std::function<bool(Events&)>& condition,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(30000))
  {
    return qxpeers::WaitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(events_.mutex);
        return condition(events_);
      },
      timeout);
  }
  bool WaitForConnect(int code = 0) { return WaitFor([code](Events& e) { return e.Has(e.connects, code); }); }
  bool WaitForAnswer(const std::string& kind, Answer* found = nullptr)
  {
    // Copies the first answer of this kind and leaves it in the list. A test that sends the same
    // kind twice has to clear the answers in between.
    return WaitFor([&](Events& e) {
      for (const auto& a : e.answers)
        if (a.kind == kind) {
          if (found != nullptr)
            *found = a;
          return true;
        }
      return false;
    });
  }
  size_t AnswerCount()
  {
    std::lock_guard<std::mutex> lock(events_.mutex);
    return events_.answers.size();
  }

  // Uses the dev1 identity and connects; true once the broker confirmed.
  bool ProvisionedAndConnected()
  {
    // The steps stop at the first failure. With the certificate in place, "already provisioned" is
    // the expected result; a plain success would mean that the identity was not found, and counts
    // as a failure here.
    return QXCMI_ProvisionClient(client_) == QXCMI_ERR_ALREADY_PROVISIONED && QXCMI_Connect(client_) == QXCMI_SUCCESS &&
           WaitForConnect(0);
  }

  static void OnRenewal(QXCMI_ClientTag*, void* userData, QXCMI_ErrorTag code)
  {
    std::lock_guard<std::mutex> lock(Of(userData).mutex);
    // Both entries are added under one lock, so they share an index: with three lines logged
    // before the first report, logsAtRenewal[0] is 3.
    Of(userData).renewals.push_back(code);
    Of(userData).logsAtRenewal.push_back(Of(userData).logs.size());
  }

private:
  static Events& Of(void* userData) { return *static_cast<Events*>(userData); }
  // The member pointer selects which list gets the code, so the connect, disconnect and provision
  // callbacks share one locked append.
  static void Push(void* userData, std::vector<int> Events::*list, int code)
  {
    std::lock_guard<std::mutex> lock(Of(userData).mutex);
    (Of(userData).*list).push_back(code);
  }
  static void Record(QXCMI_ClientTag* client, void* userData, Answer answer)
  {
    // The error text exists only while the callback runs, so it is copied here, before the mutex
    // is taken and without holding it during a call into the library.
    answer.message = S(QXCMI_AnswerErrorMessage(client));
    std::lock_guard<std::mutex> lock(Of(userData).mutex);
    Of(userData).answers.push_back(std::move(answer));
  }
  // Building a std::string from a null pointer is not allowed, so the texts coming from the
  // library pass through here.
  static std::string S(const char* text) { return text != nullptr ? text : "(null)"; }

  static void OnLog(QXCMI_ClientTag*, const char* message, void* userData)
  {
    std::lock_guard<std::mutex> lock(Of(userData).mutex);
    Of(userData).logs.push_back(message);
  }
  static void OnConnect(QXCMI_ClientTag*, void* userData, QXCMI_ErrorTag code) { Push(userData, &Events::connects, code); }
  static void OnDisconnect(QXCMI_ClientTag*, void* userData, QXCMI_ErrorTag code)
  {
    Push(userData, &Events::disconnects, code);
  }
  static void OnProvision(QXCMI_ClientTag*, void* userData, QXCMI_ErrorTag code)
  {
    Push(userData, &Events::provisions, code);
  }
  static void OnCreateSensor(QXCMI_ClientTag* client, void* userData, const char* name, const char* id, QXCMI_ApiErrorTag code)
  {
    Record(client, userData, {"createSensor", S(name), S(id), code, {}, ""});
  }
  static void OnUpdateSensor(QXCMI_ClientTag* client, void* userData, const char* id, QXCMI_ApiErrorTag code)
  {
    Record(client, userData, {"updateSensor", "", S(id), code, {}, ""});
  }
  static void OnDeleteSensor(QXCMI_ClientTag* client, void* userData, const char* id, QXCMI_ApiErrorTag code)
  {
    Record(client, userData, {"deleteSensor", "", S(id), code, {}, ""});
  }
  static void OnPush(QXCMI_ClientTag* client, void* userData, const char* id, QXCMI_ApiErrorTag code)
  {
    Record(client, userData, {"push", "", S(id), code, {}, ""});
  }
  static void OnDeleteMetrics(QXCMI_ClientTag* client, void* userData, const char* id, QXCMI_ApiErrorTag code)
  {
    Record(client, userData, {"deleteMetrics", "", S(id), code, {}, ""});
  }
  // The list belongs to the callback, which copies the texts it needs and then destroys it. On an
  // error the list may be null; the id then reads "(null)" and no items are recorded.
  static void OnCreateMetrics(QXCMI_ClientTag* client, void* userData, QXCMI_CreatedMetricsTag* list, QXCMI_ApiErrorTag code)
  {
    Answer answer{"createMetrics", "", list != nullptr ? S(list->sensorId) : "(null)", code, {}, ""};
    for (int i = 0; list != nullptr && i < list->count; ++i)
      answer.items.push_back(S(list->metrics[i].matchingId) + "=" + S(list->metrics[i].metricId));
    QXCMI_DestroyCreatedMetrics(list);
    Record(client, userData, answer);
  }
  static void OnListSensors(QXCMI_ClientTag* client, QXCMI_SensorsInfoTag* list, void* userData, QXCMI_ApiErrorTag code)
  {
    // The name field serves as a marker here: "list" if a list object arrived, even an empty one,
    // and "(null)" if none did.
    Answer answer{"listSensors", list != nullptr ? "list" : "(null)", "", code, {}, ""};
    for (int i = 0; list != nullptr && i < list->count; ++i) {
      // A sensor cpu with id s1 and one metric m1 becomes "cpu:s1:m1".
      std::string entry = S(list->sensors[i].name) + ":" + S(list->sensors[i].sensorId);
      for (int m = 0; m < list->sensors[i].metricsCount; ++m)
        entry += ":" + S(list->sensors[i].metrics[m].metricId);
      answer.items.push_back(entry);
    }
    QXCMI_DestroySensorsInfo(list);
    Record(client, userData, answer);
  }
  // The sensor id comes as a separate argument and is recorded even without metadata. The items
  // then stay empty, which is how a failed description differs from one with seven fields.
  static void OnDescribe(QXCMI_ClientTag* client, const char* sensorId, QXCMI_MetricMetadataTag* metadata, void* userData,
                         QXCMI_ApiErrorTag code)
  {
    Answer answer{"describe", "", S(sensorId), code, {}, ""};
    if (metadata != nullptr)
      answer.items = {S(metadata->metricId), std::to_string(metadata->valueUnit), std::to_string(metadata->valueType),
                      S(metadata->valueAnnotation), std::to_string(metadata->lastUpdated), S(metadata->value),
                      S(metadata->name)};
    QXCMI_DestroyMetricMetadata(metadata);
    Record(client, userData, answer);
  }
  static void OnPing(QXCMI_ClientTag* client, void* userData, QXCMI_ApiErrorTag code) { Record(client, userData, {"ping", "", "", code, {}, ""}); }

  // Declared first because the paths below are built from it, and destroyed last, so the files
  // outlast the client that uses them.
  qxpeers::TempDir dir_;
  std::string caFile_;
  std::string certFolder_;
  Events events_;
  QXCMI_ClientTag* client_ = nullptr;
};

} // namespace cmitest
