// The client's key and certificate are replaced as a pair: a stop at any point
// of the replacement leaves, after the next start's repair, a key and a
// certificate that belong together (the old pair, the new pair, or none so
// that the client is provisioned anew), and no staged file holding a key.
#include "CmiTestClient.h"
#include "monitoragent/cmi/Files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const char* g_stopAt = nullptr;

void StopHere(const char* step)
{
  if (g_stopAt != nullptr && std::strcmp(step, g_stopAt) == 0)
    _exit(0);
}

struct Logs {
  std::vector<std::string> lines;
  bool Has(const std::string& part) const
  {
    for (const auto& line : lines)
      if (line.find(part) != std::string::npos)
        return true;
    return false;
  }
};

void OnLog(QXCMI_ClientTag*, const char* message, void* userData)
{
  static_cast<Logs*>(userData)->lines.push_back(message);
}

class CmiCertificates : public ::testing::Test {
protected:
  void SetUp() override
  {
    folder_ = dir_ / "certs";
    ASSERT_EQ(0, mkdir(folder_.c_str(), 0700));
    qxpeers::WriteFile(dir_ / "connector.conf", "MqttHost localhost\nMqttPort 1\nMqttProvisionPort 2\nCaFile " +
                                                    qxpeers::TestPki::File("ca.crt") + "\nCertFolder " + folder_ +
                                                    "\n");
    QXCMI_ErrorTag code = QXCMI_ERR_UNKNOWN;
    client_ = QXCMI_NewClient((dir_ / "connector.conf").c_str(), &logs_, &code);
    ASSERT_NE(nullptr, client_) << code;
    QXCMI_LogCallbackSet(client_, OnLog);
  }
  void TearDown() override
  {
    if (client_ != nullptr)
      QXCMI_DeleteClient(client_);
  }

  std::string Key() const { return folder_ + "/priv_key.key"; }
  std::string Cert() const { return folder_ + "/cert.crt"; }
  static std::string Pem(const std::string& name) { return qxpeers::ReadFile(qxpeers::TestPki::File(name)); }

  void Install(const std::string& keyName, const std::string& certName)
  {
    cmitest::CopyFile(qxpeers::TestPki::File(keyName), Key(), 0600);
    cmitest::CopyFile(qxpeers::TestPki::File(certName), Cert(), 0644);
  }

  // Replaces the pair with the rogue identity in a child process that stops
  // at the given step, as a crash there would.
  void ReplaceAndStopAt(const char* step)
  {
    const std::string key = Pem("rogue.key");
    const std::string cert = Pem("rogue.crt");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      g_stopAt = step;
      CmiFileStepHook = StopHere;
      QXCMI_ErrorTag rc = CmiWritePair(client_, key.c_str(), cert.c_str(), cert.size());
      _exit(rc == QXCMI_SUCCESS && step == nullptr ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << (step != nullptr ? step : "no stop");
  }

  // The public key of each file, as the openssl command line reads it.
  static std::string PublicOfKey(const std::string& path)
  {
    return qxpeers::Run({"openssl", "pkey", "-in", path, "-pubout"});
  }
  static std::string PublicOfCert(const std::string& path)
  {
    return qxpeers::Run({"openssl", "x509", "-in", path, "-noout", "-pubkey"});
  }

  std::vector<std::string> FolderEntries() const
  {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  qxpeers::TempDir dir_;
  std::string folder_;
  Logs logs_;
  QXCMI_ClientTag* client_ = nullptr;
};

TEST_F(CmiCertificates, StopAtEveryStepLeavesAPairAfterTheRepair)
{
  struct Case {
    const char* step;    // where the replacement stops; nullptr: it completes
    const char* expect;  // identity of the pair after the repair
    bool logged;         // the repair completed the replacement and said so
  };
  const Case cases[] = {
    {"key staged", "dev1", false},
    {"certificate staged", "dev1", false},
    {"key renamed", "rogue", true},
    {"certificate renamed", "rogue", false},
    {nullptr, "rogue", false},
  };
  const std::vector<std::string> pairOnly = {"cert.crt", "priv_key.key"};
  for (const auto& c : cases) {
    const std::string name = c.step != nullptr ? c.step : "completed";
    Install("dev1.key", "dev1.crt");
    logs_.lines.clear();
    ReplaceAndStopAt(c.step);
    CmiRepairPair(client_);
    EXPECT_EQ(qxpeers::ReadFile(qxpeers::TestPki::File(std::string(c.expect) + ".key")), qxpeers::ReadFile(Key()))
      << name;
    EXPECT_EQ(qxpeers::ReadFile(qxpeers::TestPki::File(std::string(c.expect) + ".crt")), qxpeers::ReadFile(Cert()))
      << name;
    EXPECT_EQ(PublicOfKey(Key()), PublicOfCert(Cert())) << name;
    EXPECT_EQ(pairOnly, FolderEntries()) << name;
    struct stat info {};
    ASSERT_EQ(0, stat(Key().c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 07777) << name;
    EXPECT_EQ(c.logged, logs_.Has("did not belong together after an interrupted replacement")) << name;
    EXPECT_TRUE(CheckCertificates(client_)) << name;
  }
}

// A staged certificate that a crash cut short is no candidate; the key staged
// with it is removed all the same.
TEST_F(CmiCertificates, PartlyWrittenStagedFilesAreRemoved)
{
  Install("dev1.key", "dev1.crt");
  const std::string cert = Pem("rogue.crt");
  qxpeers::WriteFile(Cert() + ".999999", cert.substr(0, cert.size() / 2));
  qxpeers::WriteFile(Key() + ".999999", Pem("rogue.key"));
  CmiRepairPair(client_);
  EXPECT_EQ(Pem("dev1.crt"), qxpeers::ReadFile(Cert()));
  EXPECT_EQ(Pem("dev1.key"), qxpeers::ReadFile(Key()));
  EXPECT_EQ((std::vector<std::string>{"cert.crt", "priv_key.key"}), FolderEntries());
  EXPECT_TRUE(logs_.Has("removed 2 temporary file(s) of an interrupted replacement"));
}

TEST_F(CmiCertificates, PairThatCannotBeCompletedIsRemovedForANewProvisioning)
{
  Install("dev1.key", "rogue.crt");
  ASSERT_TRUE(CheckCertificates(client_)); // both files exist: the old check took that for a pair
  CmiRepairPair(client_);
  EXPECT_FALSE(CheckCertificates(client_));
  EXPECT_TRUE(FolderEntries().empty());
  EXPECT_TRUE(logs_.Has("both are removed and the client is provisioned anew"));
}

// The first provisioning stopped after both files were staged: the staged
// pair is what the cloud issued, and it is installed.
TEST_F(CmiCertificates, StagedPairIsInstalledWhereNoneIs)
{
  ReplaceAndStopAt("certificate staged");
  EXPECT_FALSE(CheckCertificates(client_));
  CmiRepairPair(client_);
  EXPECT_TRUE(CheckCertificates(client_));
  EXPECT_EQ(Pem("rogue.crt"), qxpeers::ReadFile(Cert()));
  EXPECT_EQ(PublicOfKey(Key()), PublicOfCert(Cert()));
}

// A pair that belongs together is left alone, also with unreadable extras
// beside it.
TEST_F(CmiCertificates, MatchingPairIsLeftAlone)
{
  Install("dev1.key", "dev1.crt");
  qxpeers::WriteFile(folder_ + "/notes.txt", "kept");
  CmiRepairPair(client_);
  EXPECT_EQ(Pem("dev1.key"), qxpeers::ReadFile(Key()));
  EXPECT_EQ(Pem("dev1.crt"), qxpeers::ReadFile(Cert()));
  EXPECT_EQ("kept", qxpeers::ReadFile(folder_ + "/notes.txt"));
  EXPECT_TRUE(logs_.lines.empty());
}

} // namespace
