#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "KeysmithRunner.h"

// A job names paths that a local user may be able to change between the
// moment keysmith (as root) looks at them and the moment it writes. What is
// judged must be what is written: a folder of the job swapped for a link as
// fast as can be, beside a run of 200 jobs, never gets the run to write
// anywhere but into the folder it judged.

namespace
{

using certtest::Quote;
using certtest::Shell;
using certtest::TempDir;

// Swaps two names of one folder (a folder and a link) atomically, again and
// again, until stopped; counts the swaps.
class Swapper
{
public:
    Swapper(const std::string& folder, const std::string& first, const std::string& second)
        : m_thread([this, folder, first, second] {
              const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
              while (!m_stop.load())
              {
                  if (::syscall(SYS_renameat2, dir, first.c_str(), dir, second.c_str(), RENAME_EXCHANGE) == 0)
                      m_swaps.fetch_add(1);
              }
              ::close(dir);
          })
    {
    }
    ~Swapper() { Stop(); }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;

    long Stop()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
        return m_swaps.load();
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_swaps{0};
    std::thread m_thread;
};

TEST(KeysmithJobPaths, ASwappedFolderNeverLeadsTheWriteElsewhere)
{
    if (::syscall(SYS_renameat2, AT_FDCWD, "/nonexistent-a", AT_FDCWD, "/nonexistent-b", RENAME_EXCHANGE) != 0 &&
        errno == ENOSYS)
        GTEST_SKIP() << "renameat2 is not available";
    TempDir store;
    certtest::CopyStore(store.Path());
    TempDir work;
    // The job's folder, and the folder root must never write into: open to
    // everybody, so that no judged walk may pass it.
    const std::string real = work.MakeDir("sw");
    const std::string victim = work.MakeDir("victim");
    ::chmod(victim.c_str(), 0777);
    Shell("cp " + Quote(store.File("CmiClient.crt")) + " " + Quote(real + "/cert.crt") + " && cp " +
          Quote(store.File("CmiClient.key")) + " " + Quote(real + "/cert.key") + " && cp " +
          Quote(store.File("CmiClient.key")) + " " + Quote(victim + "/cert.key"));
    certtest::WriteFile(victim + "/cert.crt", "the victim's own file\n");
    ASSERT_EQ(::symlink(victim.c_str(), work.File("other").c_str()), 0);

    std::string jobs;
    for (int i = 0; i < 200; ++i)
        jobs += (jobs.empty() ? "[" : ",") + std::string("{\"action\":\"renew\",\"certPath\":\"") + real +
                "/cert.crt\",\"keyPath\":\"" + real + "/cert.key\",\"notBefore\":\"20300101T000000\",\"expiresAt\":"
                "\"20310101T000000\"}";
    TempDir jobFolder;
    certtest::WriteFile(jobFolder.File("jobs.json"), jobs + "]");

    Swapper swapper(work.Path(), "sw", "other");
    const auto result = certtest::Keysmith(store.Path(), "--debug " + Quote(jobFolder.File("jobs.json")));
    const long swaps = swapper.Stop();
    EXPECT_GT(swaps, 0);

    // Whatever the swaps did to each job, the victim's folder is as it was.
    EXPECT_EQ(certtest::ReadFile(victim + "/cert.crt"), "the victim's own file\n");
    EXPECT_EQ(Shell("ls -A " + Quote(victim)).out, "cert.crt\ncert.key\n");
    EXPECT_TRUE(result.status == 0 || result.status == 4) << result.status << result.err;
    // Every job either renewed the judged folder's certificate or was
    // refused with its place and cause.
    const std::string written = "New Certificate was written to: " + real + "/cert.crt\n";
    std::size_t done = 0;
    for (std::size_t at = result.out.find(written); at != std::string::npos; at = result.out.find(written, at + 1))
        ++done;
    std::size_t refused = 0;
    for (std::size_t at = result.err.find(" is not renewed"); at != std::string::npos;
         at = result.err.find(" is not renewed", at + 1))
        ++refused;
    EXPECT_EQ(done + refused, 200u) << result.err;
    EXPECT_FALSE(certtest::Contains(result.err, "Can't open")) << result.err;
    // The folder that was judged holds a renewed certificate of the CA's
    // (the swaps leave it under one of the two names).
    struct stat info = {};
    const std::string folder =
        ::lstat(work.File("sw").c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? work.File("sw") : work.File("other");
    if (done > 0)
    {
        EXPECT_EQ(Shell("openssl verify -attime 1900000000 -CAfile " + Quote(store.File("QuorixAuthority.crt")) + " " +
                        Quote(folder + "/cert.crt"))
                      .status,
                  0)
            << folder;
    }
}

} // namespace
