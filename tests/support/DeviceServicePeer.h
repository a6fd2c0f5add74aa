// Test harness for the stand-in device service
// (tests/peers/device_service/device_service.py): starts it with a scenario,
// drives it through its control pipe and reads its record. Every wait is bounded.
//
//   qxpeers::DeviceService service(qxpeers::MakeDeviceServiceScenario(verHex, ansHex, R"("type4_peer": true)"));
//   ... connect the link to service.Port() ...
//   service.WaitFor(qxpeers::IsEvent("ipc_connected"), std::chrono::seconds(20));
//   service.Control(R"({"op":"send","class":1,"type":62,"params":{"1":"07000000"}})");
//
// Header-only; needs nothing beyond the C++17 library, POSIX (the record's
// JSON lines are read by the small reader below) and the hex helpers of
// tests/support/Hex.h.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Hex.h"
#include "tests/support/TestFiles.h"

extern char** environ;

namespace qxpeers {

// ---- a small JSON reader for the record lines ------------------------------------------------------------------

class Json {
public:
  enum class Kind { Null, Bool, Number, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> members;

  static Json Parse(const std::string& input, bool* ok = nullptr)
  {
    size_t pos = 0;
    Json value;
    bool good = ParseValue(input, pos, value, 0);
    SkipSpace(input, pos);
    good = good && pos == input.size();
    if (ok != nullptr)
      *ok = good;
    return good ? value : Json();
  }

  bool IsNull() const { return kind == Kind::Null; }
  bool Has(const std::string& key) const { return members.count(key) != 0; }
  // A missing member or index reads as null, so that chains stay short in tests.
  const Json& operator[](const std::string& key) const
  {
    auto it = members.find(key);
    return it == members.end() ? Null() : it->second;
  }
  const Json& operator[](size_t index) const { return index < items.size() ? items[index] : Null(); }
  size_t Size() const { return kind == Kind::Array ? items.size() : members.size(); }
  std::string Str() const { return kind == Kind::String ? text : std::string(); }
  long long Int() const { return kind == Kind::Number ? static_cast<long long>(number) : (boolean ? 1 : 0); }
  double Num() const { return number; }
  bool Bool() const { return kind == Kind::Bool ? boolean : (kind == Kind::Number && number != 0); }

private:
  static const Json& Null()
  {
    static const Json null;
    return null;
  }
  static void SkipSpace(const std::string& s, size_t& pos)
  {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\r' || s[pos] == '\n'))
      ++pos;
  }
  static void PutUtf8(std::string& out, unsigned cp)
  {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  static bool ParseHex4(const std::string& s, size_t& pos, unsigned& value)
  {
    if (pos + 4 > s.size())
      return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s[pos++];
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= c - '0';
      else if (c >= 'a' && c <= 'f')
        value |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        value |= c - 'A' + 10;
      else
        return false;
    }
    return true;
  }
  static bool ParseString(const std::string& s, size_t& pos, std::string& out)
  {
    if (pos >= s.size() || s[pos] != '"')
      return false;
    ++pos;
    while (pos < s.size()) {
      char c = s[pos++];
      if (c == '"')
        return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos >= s.size())
        return false;
      char e = s[pos++];
      switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        unsigned cp = 0;
        if (!ParseHex4(s, pos, cp))
          return false;
        if (cp >= 0xD800 && cp < 0xDC00 && pos + 6 <= s.size() && s[pos] == '\\' && s[pos + 1] == 'u') {
          size_t save = pos;
          pos += 2;
          unsigned low = 0;
          if (ParseHex4(s, pos, low) && low >= 0xDC00 && low < 0xE000)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          else
            pos = save;
        }
        PutUtf8(out, cp);
        break;
      }
      default: return false;
      }
    }
    return false;
  }
  static bool ParseValue(const std::string& s, size_t& pos, Json& value, int depth)
  {
    if (depth > 64)
      return false;
    SkipSpace(s, pos);
    if (pos >= s.size())
      return false;
    char c = s[pos];
    if (c == '{') {
      value.kind = Kind::Object;
      ++pos;
      SkipSpace(s, pos);
      if (pos < s.size() && s[pos] == '}') {
        ++pos;
        return true;
      }
      for (;;) {
        SkipSpace(s, pos);
        std::string key;
        if (!ParseString(s, pos, key))
          return false;
        SkipSpace(s, pos);
        if (pos >= s.size() || s[pos] != ':')
          return false;
        ++pos;
        Json member;
        if (!ParseValue(s, pos, member, depth + 1))
          return false;
        value.members[key] = std::move(member);
        SkipSpace(s, pos);
        if (pos < s.size() && s[pos] == ',') {
          ++pos;
          continue;
        }
        if (pos < s.size() && s[pos] == '}') {
          ++pos;
          return true;
        }
        return false;
      }
    }
    if (c == '[') {
      value.kind = Kind::Array;
      ++pos;
      SkipSpace(s, pos);
      if (pos < s.size() && s[pos] == ']') {
        ++pos;
        return true;
      }
      for (;;) {
        Json item;
        if (!ParseValue(s, pos, item, depth + 1))
          return false;
        value.items.push_back(std::move(item));
        SkipSpace(s, pos);
        if (pos < s.size() && s[pos] == ',') {
          ++pos;
          continue;
        }
        if (pos < s.size() && s[pos] == ']') {
          ++pos;
          return true;
        }
        return false;
      }
    }
    if (c == '"') {
      value.kind = Kind::String;
      return ParseString(s, pos, value.text);
    }
    if (s.compare(pos, 4, "true") == 0) {
      value.kind = Kind::Bool;
      value.boolean = true;
      pos += 4;
      return true;
    }
    if (s.compare(pos, 5, "false") == 0) {
      value.kind = Kind::Bool;
      pos += 5;
      return true;
    }
    if (s.compare(pos, 4, "null") == 0) {
      pos += 4;
      return true;
    }
    const char* start = s.c_str() + pos;
    char* end = nullptr;
    value.number = std::strtod(start, &end);
    if (end == start)
      return false;
    value.kind = Kind::Number;
    pos += static_cast<size_t>(end - start);
    return true;
  }
};

// ---- scenario helpers --------------------------------------------------------------------------------------------

// A scenario JSON object with the two authentication values the C++ side was
// built with (32 hex digits each); extraMembers are further members written
// as JSON, e.g. R"("mode": "silent", "type4_peer": true)".
inline std::string MakeDeviceServiceScenario(const std::string& verificationHex, const std::string& answerHex,
                                             const std::string& extraMembers = "")
{
  std::string json = "{\"verification_value\": \"" + verificationHex + "\", \"answer_value\": \"" + answerHex + "\"";
  if (!extraMembers.empty())
    json += ", " + extraMembers;
  return json + "}";
}

// One line of the stand-in's record.
struct DeviceServiceRecord {
  std::string kind, name, detail;
  int conn = 0, cls = 0, type = 0;
  std::map<int, std::string> params; // id -> lowercase hex
  double t = 0;
  Json json;                          // the whole line (e.g. json["decoded"]["name"].Str())

  bool Has(int id) const { return params.count(id) != 0; }
  std::string Param(int id) const
  {
    auto it = params.find(id);
    return it == params.end() ? std::string() : it->second;
  }
};

// Matchers for WaitFor.
inline std::function<bool(const DeviceServiceRecord&)> IsEvent(const std::string& name, int conn = 0)
{
  return [name, conn](const DeviceServiceRecord& r) {
    return r.kind == "event" && r.name == name && (conn == 0 || r.conn == conn);
  };
}

inline std::function<bool(const DeviceServiceRecord&)> IsFrame(int cls, int type, int conn = 0)
{
  return [cls, type, conn](const DeviceServiceRecord& r) {
    return r.kind == "frame" && r.cls == cls && r.type == type && (conn == 0 || r.conn == conn);
  };
}

namespace detail {

inline std::string DeviceServiceScript()
{
  const char* fromEnv = std::getenv("QX_SOURCE_DIR");
  std::string source = fromEnv != nullptr && *fromEnv != '\0' ? fromEnv :
#ifdef QX_SOURCE_DIR
                                                              QX_SOURCE_DIR;
#else
                                                              ".";
#endif
  return source + "/tests/peers/device_service/device_service.py";
}

inline DeviceServiceRecord ToRecord(const Json& json)
{
  DeviceServiceRecord r;
  r.kind = json["kind"].Str();
  r.name = json["name"].Str();
  r.detail = json["detail"].Str();
  r.conn = static_cast<int>(json["conn"].Int());
  r.cls = static_cast<int>(json["class"].Int());
  r.type = static_cast<int>(json["type"].Int());
  r.t = json["t"].Num();
  for (const auto& member : json["params"].members)
    r.params[std::atoi(member.first.c_str())] = member.second.Str();
  r.json = json;
  return r;
}

} // namespace detail

// ---- the stand-in process ----------------------------------------------------------------------------------------

class DeviceService {
public:
  // Starts the stand-in and waits (bounded) until it listens. Throws when it
  // does not come up; the message carries its standard error.
  explicit DeviceService(const std::string& scenarioJson = "{}") : dir_("qxdevsvc")
  {
    // A write to a stand-in that has ended must give EPIPE, not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    testfiles::WriteFile(dir_ / "scenario.json", scenarioJson);
    Start();
  }
  ~DeviceService() { Stop(); }
  DeviceService(const DeviceService&) = delete;
  DeviceService& operator=(const DeviceService&) = delete;

  std::uint16_t Port() const { return port_; }
  std::string Folder() const { return dir_.Path(); }
  pid_t Pid() const { return pid_; }

  // One control line (a JSON object; the line end is added).
  void Control(const std::string& jsonLine)
  {
    std::lock_guard<std::mutex> lock(writeMutex_);
    if (stdin_ < 0)
      throw std::runtime_error("device service is stopped");
    std::string line = jsonLine + "\n";
    size_t done = 0;
    while (done < line.size()) {
      ssize_t n = ::write(stdin_, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        throw std::runtime_error("device service control pipe: " + std::string(std::strerror(errno)));
      done += static_cast<size_t>(n);
    }
  }

  // Sends one command to the connected tool. params: id -> hex.
  void Send(int cls, int type, const std::map<int, std::string>& params = {})
  {
    std::string line = "{\"op\":\"send\",\"class\":" + std::to_string(cls) + ",\"type\":" + std::to_string(type) +
                       ",\"params\":{";
    bool first = true;
    for (const auto& p : params) {
      line += (first ? "\"" : ",\"") + std::to_string(p.first) + "\":\"" + p.second + "\"";
      first = false;
    }
    Control(line + "}}");
  }

  // Waits until the stand-in has handled every control line written before.
  bool Sync(std::chrono::milliseconds timeout = std::chrono::milliseconds(20000))
  {
    std::string id = std::to_string(++syncCounter_);
    Control("{\"op\":\"ping\",\"id\":\"" + id + "\"}");
    return WaitFor([&](const DeviceServiceRecord& r) { return r.kind == "event" && r.name == "pong" && r.detail == id; },
                   timeout);
  }

  // Control lines and the tool's frames reach the stand-in on different
  // channels: a scripted rule is in force only once the stand-in has handled
  // it. Writes the lines and waits for that.
  bool Script(std::initializer_list<std::string> lines)
  {
    for (const std::string& line : lines)
      Control(line);
    return Sync();
  }

  // Every record line written so far (read incrementally from record.jsonl).
  std::vector<DeviceServiceRecord> Records() const
  {
    std::vector<DeviceServiceRecord> copy;
    for (const auto& record : Snapshot())
      copy.push_back(*record);
    return copy;
  }

  size_t Count(const std::function<bool(const DeviceServiceRecord&)>& match) const
  {
    size_t count = 0;
    for (const auto& r : Snapshot())
      count += match(*r) ? 1 : 0;
    return count;
  }

  // Waits (bounded) for the first record line that matches. The matcher runs
  // outside the harness's lock, so it may itself read the record.
  bool WaitFor(const std::function<bool(const DeviceServiceRecord&)>& match, std::chrono::milliseconds timeout,
               DeviceServiceRecord* found = nullptr)
  {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t checked = 0;
    for (;;) {
      std::vector<std::shared_ptr<const DeviceServiceRecord>> fresh;
      {
        std::lock_guard<std::mutex> lock(readMutex_);
        ReadNewLines();
        fresh.assign(records_.begin() + static_cast<std::ptrdiff_t>(checked), records_.end());
        checked = records_.size();
      }
      for (const auto& record : fresh)
        if (match(*record)) {
          if (found != nullptr)
            *found = *record;
          return true;
        }
      if (std::chrono::steady_clock::now() >= deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Ends the stand-in: a quit line, then SIGTERM, then SIGKILL, each waited for a bounded time.
  void Stop()
  {
    if (pid_ <= 0) {
      CloseDescriptors();
      return;
    }
    {
      std::lock_guard<std::mutex> lock(writeMutex_);
      if (stdin_ >= 0) {
        static const char quit[] = "{\"op\":\"quit\"}\n";
        ssize_t ignored = ::write(stdin_, quit, sizeof quit - 1);
        (void)ignored;
        ::close(stdin_);
        stdin_ = -1;
      }
    }
    if (!WaitExit(std::chrono::milliseconds(5000))) {
      ::kill(pid_, SIGTERM);
      if (!WaitExit(std::chrono::milliseconds(5000))) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    pid_ = -1;
    CloseDescriptors();
  }

  std::string StandardError() const { return testfiles::ReadFile(dir_ / "stderr.log"); }
  // The whole record as text, for failure messages.
  std::string RecordText() const { return testfiles::ReadFile(dir_ / "record.jsonl"); }

private:
  // The lines read so far, shared rather than copied: a test that counts or
  // waits often on a long record does not copy it each time.
  std::vector<std::shared_ptr<const DeviceServiceRecord>> Snapshot() const
  {
    std::lock_guard<std::mutex> lock(readMutex_);
    ReadNewLines();
    return records_;
  }

  void CloseDescriptors()
  {
    std::lock_guard<std::mutex> lock(writeMutex_);
    for (int* fd : {&stdin_, &stdout_})
      if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
      }
  }

  void Start()
  {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      throw std::runtime_error("pipe");
    }
    std::string errPath = dir_ / "stderr.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<std::string> argv = {"/usr/bin/python3", detail::DeviceServiceScript(), "--scenario",
                                     dir_ / "scenario.json", "--folder", dir_.Path()};
    std::vector<char*> args;
    for (auto& a : argv)
      args.push_back(&a[0]);
    args.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start the device service: " + std::string(std::strerror(rc)));
    }
    // Python's start can take seconds on a loaded machine.
    std::string line;
    if (!ReadLine(line, std::chrono::milliseconds(60000)) || line.compare(0, 5, "port ") != 0) {
      Stop();
      throw std::runtime_error("device service did not start: " + line + " " + StandardError());
    }
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
  }

  bool ReadLine(std::string& line, std::chrono::milliseconds timeout)
  {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    line.clear();
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0)
        return false;
      pollfd p{stdout_, POLLIN, 0};
      int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR)
        continue;
      if (ready <= 0)
        return false;
      char c = 0;
      ssize_t n = ::read(stdout_, &c, 1);
      if (n <= 0)
        return false;
      if (c == '\n')
        return true;
      line += c;
    }
  }

  bool WaitExit(std::chrono::milliseconds timeout)
  {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_ || (r < 0 && errno == ECHILD))
        return true;
      if (std::chrono::steady_clock::now() >= deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Under readMutex_: appends the complete lines written since the last call.
  void ReadNewLines() const
  {
    std::ifstream in(dir_ / "record.jsonl", std::ios::binary);
    if (!in)
      return;
    in.seekg(static_cast<std::streamoff>(offset_));
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = 0;
    for (;;) {
      size_t end = chunk.find('\n', start);
      if (end == std::string::npos)
        break; // a line still being written waits for the next call
      bool ok = false;
      Json json = Json::Parse(chunk.substr(start, end - start), &ok);
      if (ok)
        records_.push_back(std::make_shared<const DeviceServiceRecord>(detail::ToRecord(json)));
      start = end + 1;
    }
    offset_ += start;
  }

  testfiles::TempDir dir_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::uint16_t port_ = 0;
  int syncCounter_ = 0;
  std::mutex writeMutex_;
  mutable std::mutex readMutex_;
  mutable std::vector<std::shared_ptr<const DeviceServiceRecord>> records_;
  mutable size_t offset_ = 0;
};

} // namespace qxpeers
