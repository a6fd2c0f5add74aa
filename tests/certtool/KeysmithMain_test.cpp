#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>

#include "KeysmithRunner.h"
#include "tests/support/KernelCore.h"
#include "tests/support/WaitUntil.h"

namespace
{
// keysmith started in its own working folder, with cores of any size
// allowed; its standard error goes to a file.
pid_t StartKeysmithForCrash(const std::string& store, const std::string& folder, const std::string& errFile)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    testcore::AllowCoresInChild();
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err < 0 || ::dup2(err, STDERR_FILENO) < 0 || ::chdir(folder.c_str()) != 0)
        ::_exit(126);
    ::setenv("KEYSMITH_STORE_DIR", store.c_str(), 1);
    ::setenv("KEYSMITH_LOCK_WAIT", "120", 1);
    const std::string program = certtest::KeysmithPath();
    ::execl(program.c_str(), program.c_str(), "--renewAllCertificates", static_cast<char*>(nullptr));
    ::_exit(127);
}
} // namespace

// keysmith holds private keys and has no crash handler: a crash, whatever
// the size limit and the core pattern allow, leaves no core of the kernel's.
// The run is caught while it waits for the store's lock.
TEST(KeysmithMain, CrashLeavesNoCoreOfTheKernel)
{
    std::cout << testcore::PatternNote() << std::endl;
    for (const int signal : {SIGSEGV, SIGABRT})
    {
        SCOPED_TRACE(signal);
        certtest::TempDir store;
        certtest::TempDir folder;
        certtest::TempDir capture;
        const int lock = ::open(store.File(".keysmith.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        const std::string errFile = capture.File("err");
        const pid_t pid = StartKeysmithForCrash(store.Path(), folder.Path(), errFile);
        ASSERT_GT(pid, 0);
        const bool waiting = testwait::WaitUntil(
            [&] { return certtest::Contains(certtest::ReadFile(errFile), "in use by another keysmith run; waiting"); },
            std::chrono::seconds(60));
        ::kill(pid, signal);
        int raw = 0;
        ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
        ::close(lock);
        ASSERT_TRUE(waiting) << certtest::ReadFile(errFile);
        ASSERT_TRUE(WIFSIGNALED(raw)) << raw;
        EXPECT_EQ(WTERMSIG(raw), signal);
        EXPECT_FALSE(WCOREDUMP(raw)) << "the kernel wrote a core";
        EXPECT_TRUE(testcore::KernelCores(folder.Path()).empty());
    }
}
