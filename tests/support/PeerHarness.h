// Test helpers that start and stop the outside peers of the monitoring agent:
// a test PKI (broker/pki.sh), the mosquitto broker (broker/ctl.py config) and
// the cloud stand-in (cloud_responder.py). Every wait is bounded.
//
//   qxpeers::Broker broker;             // starts on free loopback ports
//   qxpeers::CloudResponder cloud(broker);
//   cloud.SetMode(R"({"errors": {"ping": 7}})");
//   cloud.WaitForRequest([](auto& r) { return r.topic == "/v1.0/dev1/ping"; });
//
// Needs json-c (linked through qxcmi) for reading the responder's records.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <json-c/json.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ReservedPort.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WaitUntil.h"

extern char** environ;

namespace qxpeers {

inline std::string SourceDir()
{
  const char* fromEnv = std::getenv("QX_SOURCE_DIR");
  if (fromEnv != nullptr && *fromEnv != '\0')
    return fromEnv;
#ifdef QX_SOURCE_DIR
  return QX_SOURCE_DIR;
#else
  return ".";
#endif
}

inline std::string PeersDir() { return SourceDir() + "/tests/peers"; }

using testwait::WaitUntil;

using testfiles::ReadFile;

inline void WriteFile(const std::string& path, const std::string& text)
{
  std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::filesystem::rename(temporary, path);
}

// The shared temporary folder (tests/support/TestFiles.h).
using TempDir = testfiles::TempDir;

// The PKI of broker/pki.sh. With QX_BINARY_DIR set (as under ctest) it is made
// once for the build folder and shared by every test process (under a file
// lock), and made anew when older than 30 days; otherwise once per process.
class TestPki {
public:
  static const std::string& Dir()
  {
    static std::string dir;
    static std::once_flag made;
    std::call_once(made, [] {
      const char* binary = std::getenv("QX_BINARY_DIR");
      if (binary == nullptr || *binary == '\0') {
        static TempDir own;
        dir = own.Path();
        Make(dir);
        return;
      }
      dir = std::string(binary) + "/peers-pki";
      std::filesystem::create_directories(dir);
      int lock = open((dir + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (lock < 0 || flock(lock, LOCK_EX) != 0)
        throw std::runtime_error("cannot lock " + dir + ".lock");
      std::string done = dir + "/done";
      std::error_code error;
      auto age = std::filesystem::file_time_type::clock::now() - std::filesystem::last_write_time(done, error);
      if (error || age > std::chrono::hours(24 * 30)) {
        std::filesystem::remove(done, error);
        Make(dir);
        WriteFile(done, "");
      }
      close(lock); // releases the lock
    });
    return dir;
  }
  static std::string File(const std::string& name) { return Dir() + "/" + name; }

private:
  static void Make(const std::string& dir)
  {
    int status = 0;
    Run({"/bin/bash", PeersDir() + "/broker/pki.sh", dir}, &status);
    if (status != 0)
      throw std::runtime_error("broker/pki.sh failed");
  }
};

// A child process that the test starts and always reaps.
class Process {
public:
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() { Stop(); }

  void Start(const std::vector<std::string>& argv, const std::string& logFile)
  {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + argv[0]);
    }
  }

  bool Running()
  {
    if (pid_ <= 0)
      return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  void Stop(int signal = SIGTERM)
  {
    if (pid_ <= 0)
      return;
    kill(pid_, signal);
    if (!WaitUntil([this] { return !Running(); }, std::chrono::milliseconds(10000)) && pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

  pid_t Pid() const { return pid_; }

private:
  pid_t pid_ = -1;
};

inline bool Listening(int port)
{
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// The mosquitto broker with the authenticated and the provisioning listener.
class Broker {
public:
  // acl: the authenticated listener's ACL file (broker/ctl.py --acl), "" for
  // the stand-in's own.
  explicit Broker(const std::string& brokerCert = "broker", const std::string& acl = "")
    : brokerCert_(brokerCert), acl_(acl)
  {
    Start();
  }
  ~Broker() { Stop(); }

  // The ports stay the broker's from the constructor on (held while it is
  // stopped), so a start after a stop listens where the clients connect.
  void Start()
  {
    if (!TryStart()) {
      process_.Stop();
      throw std::runtime_error("broker did not start: " + ReadFile(dir_ / "broker.out"));
    }
  }

  void Stop() { process_.Stop(); }
  // The certificate the next Start serves, for a broker that comes back as
  // another one on the same ports.
  void UseCertificate(const std::string& brokerCert) { brokerCert_ = brokerCert; }
  void Restart()
  {
    Stop();
    Start();
  }

  int MainPort() const { return mainPort_.Port(); }
  int ProvPort() const { return provPort_.Port(); }
  // For a test that freezes the broker (SIGSTOP) to stand for a link that
  // carries nothing.
  pid_t Pid() const { return process_.Pid(); }
  std::string Log() const { return ReadFile(dir_ / "broker.log"); }
  // How often the log says the broker is running (once per start).
  size_t CountRunning() const
  {
    const std::string log = Log();
    size_t count = 0;
    for (size_t at = log.find(" running\n"); at != std::string::npos; at = log.find(" running\n", at + 1))
      ++count;
    return count;
  }
  bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout = std::chrono::milliseconds(30000)) const
  {
    return WaitUntil([&] { return Log().find(text) != std::string::npos; }, timeout);
  }

private:
  bool TryStart()
  {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     PeersDir() + "/broker/ctl.py",
                                     "config",
                                     "--dir",
                                     dir_.Path(),
                                     "--pki",
                                     TestPki::Dir(),
                                     "--broker-cert",
                                     brokerCert_,
                                     "--main-port",
                                     std::to_string(MainPort()),
                                     "--prov-port",
                                     std::to_string(ProvPort())};
    if (!acl_.empty())
      argv.insert(argv.end(), {"--acl", acl_});
    int status = 0;
    std::string output = Run(argv, &status);
    if (status != 0)
      throw std::runtime_error("broker/ctl.py config failed: " + output);
    const size_t runs = CountRunning();
    process_.Start({"/usr/sbin/mosquitto", "-c", dir_ / "mosquitto.conf"}, dir_ / "broker.out");
    // A broker that cannot bind its ports ends at once; the broker says
    // itself when both of its listeners are open.
    bool up = WaitUntil([this, runs] {
      return !process_.Running() || (CountRunning() > runs && Listening(MainPort()) && Listening(ProvPort()));
    });
    return up && process_.Running();
  }

public:
  // Publishes as the cloud stand-in's identity (full access), QoS 1.
  void PublishAsCloud(const std::string& topic, const std::string& payload) const
  {
    int status = 0;
    Run({"/usr/bin/mosquitto_pub", "-h", "localhost", "-p", std::to_string(MainPort()), "--cafile",
         TestPki::File("ca.crt"), "--cert", TestPki::File("cloud.crt"), "--key", TestPki::File("cloud.key"), "-i",
         "cloud-injector", "-q", "1", "-t", topic, payload.empty() ? "-n" : "-s"},
        &status, payload);
    if (status != 0)
      throw std::runtime_error("mosquitto_pub failed for " + topic);
  }

private:
  std::string brokerCert_;
  std::string acl_;
  TempDir dir_;
  Process process_;
  ReservedPort mainPort_{"broker"};
  ReservedPort provPort_{"broker"};
};

struct Request {
  std::string topic;
  std::string payload;
  bool answered = false;
};

// The requests recorded so far in a cloud stand-in's requests.jsonl. The file
// is read whole and what follows its last line end is left out: the stand-in
// may be writing that line right now.
inline std::vector<Request> ReadRequests(const std::string& path)
{
  std::vector<Request> requests;
  std::string text = ReadFile(path);
  text.erase(text.rfind('\n') + 1);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    json_object* root = json_tokener_parse(line.c_str());
    if (root == nullptr)
      continue;
    json_object* member = nullptr;
    Request request;
    if (json_object_object_get_ex(root, "topic", &member))
      request.topic = json_object_get_string(member);
    if (json_object_object_get_ex(root, "payload", &member))
      request.payload = json_object_get_string(member);
    if (json_object_object_get_ex(root, "answered", &member))
      request.answered = json_object_get_boolean(member);
    requests.push_back(request);
    json_object_put(root);
  }
  return requests;
}

// The cloud stand-in on the broker's authenticated listener.
class CloudResponder {
public:
  explicit CloudResponder(const Broker& broker)
  {
    process_.Start({"/usr/bin/python3", PeersDir() + "/cloud_responder.py", "--port",
                    std::to_string(broker.MainPort()), "--pki", TestPki::Dir(), "--dir", dir_.Path()},
                   dir_ / "responder.out");
    // Python's imports alone can take seconds on a loaded machine.
    bool ready = WaitUntil([this] { return std::filesystem::exists(dir_ / "ready") || !process_.Running(); },
                           std::chrono::milliseconds(60000));
    if (!ready || !process_.Running())
      throw std::runtime_error("cloud responder did not start: " + ReadFile(dir_ / "responder.out"));
  }
  ~CloudResponder() { process_.Stop(); }

  void SetMode(const std::string& json) { WriteFile(dir_ / "mode.json", json); }
  std::string Dir() const { return dir_.Path(); }

  std::vector<Request> Requests() const { return ReadRequests(dir_ / "requests.jsonl"); }

  size_t Count(const std::string& topic) const
  {
    size_t count = 0;
    for (const auto& r : Requests())
      count += r.topic == topic;
    return count;
  }

  bool WaitForRequest(const std::string& topic, Request* found = nullptr,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(30000)) const
  {
    return WaitUntil(
      [&] {
        for (const auto& r : Requests())
          if (r.topic == topic) {
            if (found != nullptr)
              *found = r;
            return true;
          }
        return false;
      },
      timeout);
  }

private:
  TempDir dir_;
  Process process_;
};

} // namespace qxpeers
