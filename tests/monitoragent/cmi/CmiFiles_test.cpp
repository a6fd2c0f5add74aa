// The CMI library's file access: the same rules as the agent's file layer.
#include "CmiTestClient.h"
#include "monitoragent/cmi/Files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

namespace {

struct Freed {
  char* text;
  ~Freed() { free(text); }
};

TEST(CmiFiles, ReadTakesSmallRegularFilesOnlyAndNeverWaits)
{
  qxpeers::TempDir dir;
  ASSERT_EQ(0, mkfifo((dir / "fifo").c_str(), 0600));
  qxpeers::WriteFile(dir / "exact", std::string(100, 'x'));
  qxpeers::WriteFile(dir / "over", std::string(101, 'x'));
  qxpeers::WriteFile(dir / "empty", "");
  struct Case {
    std::string path;
    int error; // 0: read
  };
  const Case cases[] = {
    {dir / "exact", 0},  {dir / "empty", 0},       {dir / "over", EFBIG}, {dir / "fifo", EINVAL},
    {"/dev/zero", EINVAL}, {dir.Path(), EINVAL}, {dir / "missing", ENOENT},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    size_t length = 12345;
    errno = 0;
    Freed text{CmiFileRead(c.path.c_str(), 100, &length)};
    const int error = errno;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.path;
    if (c.error == 0) {
      ASSERT_NE(nullptr, text.text) << c.path;
      EXPECT_EQ(qxpeers::ReadFile(c.path), std::string(text.text, length)) << c.path;
      EXPECT_EQ('\0', text.text[length]);
    } else {
      EXPECT_EQ(nullptr, text.text) << c.path;
      EXPECT_EQ(c.error, error) << c.path;
    }
  }
}

// A connector file that is a FIFO is refused at once, not waited on.
TEST(CmiFiles, ConnectorFifoIsRefusedAtOnce)
{
  qxpeers::TempDir dir;
  ASSERT_EQ(0, mkfifo((dir / "connector.conf").c_str(), 0600));
  const auto start = std::chrono::steady_clock::now();
  QXCMI_ErrorTag code = QXCMI_SUCCESS;
  QXCMI_ClientTag* client = QXCMI_NewClient((dir / "connector.conf").c_str(), nullptr, &code);
  EXPECT_EQ(nullptr, client);
  EXPECT_EQ(QXCMI_ERR_CONF_OPEN, code);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  if (client != nullptr)
    QXCMI_DeleteClient(client);
}

TEST(CmiFiles, ReplaceFollowsNoLinkAndLeavesNoTemporary)
{
  qxpeers::TempDir dir;
  const std::string path = dir / "priv_key.key";
  const std::string victim = dir / "victim";
  qxpeers::WriteFile(victim, "keep");
  // Links planted at the target and at the temporary name are not followed.
  ASSERT_EQ(0, symlink(victim.c_str(), path.c_str()));
  Freed temporary{CmiFileTemporaryPath(path.c_str())};
  EXPECT_EQ(path + "." + std::to_string(getpid()), temporary.text);
  ASSERT_EQ(0, symlink(victim.c_str(), temporary.text));

  const mode_t mask = umask(022);
  char* staged = nullptr;
  ASSERT_EQ(CMI_FILE_OK, CmiFileStage(path.c_str(), "secret", 6, 0644, &staged));
  Freed stagedName{staged};
  struct stat info {};
  ASSERT_EQ(0, lstat(staged, &info));
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(0644u, info.st_mode & 07777); // the final bits are set once the content is complete
  ASSERT_EQ(CMI_FILE_OK, CmiFileCommit(staged, path.c_str()));
  EXPECT_EQ("secret", qxpeers::ReadFile(path));
  EXPECT_EQ("keep", qxpeers::ReadFile(victim));

  ASSERT_EQ(CMI_FILE_OK, CmiFileReplace(path.c_str(), "other", 5, 0600));
  ASSERT_EQ(0, stat(path.c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 07777);
  EXPECT_EQ("other", qxpeers::ReadFile(path));
  EXPECT_NE(0, lstat(temporary.text, &info));

  EXPECT_EQ(CMI_FILE_CREATE, CmiFileReplace((dir / "missing/file").c_str(), "x", 1, 0600));
  EXPECT_EQ(ENOENT, errno);
  umask(mask);
}

TEST(CmiFiles, OnlyTemporariesOfEndedProcessesAreStale)
{
  qxpeers::TempDir dir;
  const std::string path = dir / "cert.crt";
  const pid_t ended = fork();
  ASSERT_GE(ended, 0);
  if (ended == 0)
    _exit(0);
  ASSERT_EQ(ended, waitpid(ended, nullptr, 0));
  const std::string stale = path + "." + std::to_string(ended);
  const std::string running = path + ".1";
  const std::string own = path + "." + std::to_string(getpid());
  for (const auto& name : {stale, running, own, path + ".bak"})
    qxpeers::WriteFile(name, "left");
  EXPECT_EQ(1, CmiFileRemoveStaleTemporaries(path.c_str()));
  struct stat info {};
  EXPECT_NE(0, stat(stale.c_str(), &info));
  for (const auto& name : {running, own, path + ".bak"})
    EXPECT_EQ(0, stat(name.c_str(), &info)) << name;
}

TEST(CmiFiles, FolderOfAPath)
{
  const std::pair<const char*, const char*> cases[] = {
    {"/var/certs/cert.crt", "/var/certs"}, {"/cert.crt", "/"}, {"cert.crt", "."}, {"certs/", "certs"}};
  for (const auto& c : cases) {
    Freed folder{CmiFileFolderOf(c.first)};
    EXPECT_STREQ(c.second, folder.text) << c.first;
  }
}

} // namespace
