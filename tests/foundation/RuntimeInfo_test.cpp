/*
 * Checks how a runtime info object learns the process id and the IPC port of a service from two
 * files, and how it writes them. The tests pass 3 as first argument to read what another process
 * left, and 1 to write and lock the files themselves. A global environment points the system root
 * at a temporary folder, so that the paths below and the log belong to this program. Since a
 * process never conflicts with its own record locks, a Python peer or a forked child plays the
 * other process. Tests share the folder and the log, so log checks often compare counts before and
 * after.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "RuntimeTestSupport.h"
#include "foundation/logging/Log.h"
#include "foundation/system/ProgramPaths.h"
#include "foundation/system/RuntimeInfo.h"
#include "foundation/version/Flavour.h"

namespace
{
// One private root per test program; the logger writes to its log folder
// there (a root process has no /tmp fallback).
class RuntimeEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // Logging starts last: by then the log folder exists and the root prefix and application
        // name are set, and LogText() reads from that folder.
        root.reset(new qxtest::TempRoot);
        root->MakeDir("run");
        root->MakeDir("var/log/halyard");
        qxhelper::Detail::SetSystemRootPrefix(root->Path());
        qxhelper::SetApplicationName(L"halyard");
        qxversion::SetFlavour(29);
        StartLogging();
    }
    // Also in a forked child, which starts with a logger of its own.
    static void StartLogging()
    {
        qxhelper::SetLogLevel(50);
        qxhelper::SetLoggingEnabled(true);
    }
    void TearDown() override { root.reset(); }
    // Static so that the path functions below can reach it; they dereference it, so call them only
    // between SetUp and TearDown.
    static std::unique_ptr<qxtest::TempRoot> root;
};
std::unique_ptr<qxtest::TempRoot> RuntimeEnvironment::root;
// GoogleTest takes ownership and deletes the environment, so it must not be deleted here.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new RuntimeEnvironment);

std::string PidPath() { return *RuntimeEnvironment::root / "run/halyard.pid"; }
std::string IpcPath() { return *RuntimeEnvironment::root / "run/halyard.ipc"; }
std::string LogText() { return qxtest::ReadFile(*RuntimeEnvironment::root / "var/log/halyard/halyard_logfile.log"); }

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
std::size_t CountOf(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Another process holding locks on files given as "path=content". The constructor returns once the
// peer has reported or failed to, so check ready before relying on the locks.
struct LockPeer
{
    explicit LockPeer(std::vector<std::string> files)
        : process([&] {
              // The interpreter goes first with its full path, because PeerProcess uses execv,
              // which does not search PATH.
              files.insert(files.begin(), {"/usr/bin/python3", qxtest::PeerScript("runtime_lock_peer.py")});
              return files;
          }())
    {
        // ReadLine gives an empty line on time-out or when the script dies, which leaves ready
        // false.
        const std::string first = process.ReadLine();
        ready = first.rfind("locked ", 0) == 0;
    }
    ~LockPeer()
    {
        // Waiting for the exit ensures that the peer's locks are gone before the next peer starts
        // on the same files.
        process.Send("quit");
        process.Finish();
    }
    qxtest::PeerProcess process;
    bool ready = false;
};
} // namespace

TEST(RuntimeInfo, SeesTheLockedFilesOfARunningServiceAndForgetsReleasedOnes)
{
    // 812 is made up and not the peer's own id, so the test shows that GetPid() takes the file's
    // content and not the lock's holder.
    LockPeer peer({PidPath() + "=812", IpcPath() + "=41234"});
    ASSERT_TRUE(peer.ready);

    const auto info = qxhelper::CreateRuntimeInfo(3, 0);
    EXPECT_EQ(812, info->GetPid());
    EXPECT_EQ(41234, info->GetIpcPort());
    EXPECT_EQ(info, qxhelper::GetRuntimeInfo());
    EXPECT_EQ("", info->GetPidFileProblem());

    peer.process.Send("release");
    // The answer must arrive before Refresh() runs, or the locks could still be held.
    ASSERT_EQ("released", peer.process.ReadLine());
    const std::size_t before = CountOf(LogText(), "no lock for");
    info->Refresh();
    EXPECT_EQ(0, info->GetPid());
    EXPECT_EQ(0, info->GetIpcPort());
    EXPECT_EQ("no process holds a lock on it", info->GetPidFileProblem());
    const std::string log = LogText();
    // Two more lines, one for each file.
    EXPECT_EQ(before + 2, CountOf(log, "no lock for"));
    EXPECT_NE(std::string::npos,
              log.find("!! RuntimeInfo: no lock for " + PidPath() + " set, assuming daemon is not running"));
    EXPECT_NE(std::string::npos,
              log.find("!! RuntimeInfo: no lock for " + IpcPath() + " set, assuming daemon is not running"));
}

TEST(RuntimeInfo, RefusesContentThatIsNotOneNumber)
{
    struct Case
    {
        const char* content;
        std::uint16_t expectedPort;
    };
    // The default port 7 marks a refusal. 70000 is above the 65535 a port can hold and must not
    // wrap to 4464; the last number exceeds even 64 bits. White space around a single number is
    // accepted, a second number is not.
    const Case cases[] = {
        {"", 7},          {"abc", 7},   {"70000", 7}, {"12 34", 7},
        {"4711", 4711},   {" 4711\n", 4711}, {"99999999999999999999", 7},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string("content '") + c.content + "'");
        // The pid file is locked but empty in each case, so its error stays the same while the
        // port content varies.
        LockPeer peer({PidPath() + "=", IpcPath() + "=" + c.content});
        ASSERT_TRUE(peer.ready);
        const std::size_t before = CountOf(LogText(), "error reading from " + PidPath());
        const auto info = qxhelper::CreateRuntimeInfo(3, 7);
        EXPECT_EQ(0, info->GetPid());
        EXPECT_EQ("it holds no process id", info->GetPidFileProblem());
        EXPECT_EQ(before + 1, CountOf(LogText(), "error reading from " + PidPath()));
        EXPECT_EQ(c.expectedPort, info->GetIpcPort());
    }
}

TEST(RuntimeInfo, WriterLocksReplacesAndRemovesItsFiles)
{
    // Old content longer than a process id: if 4321 were written over it without truncation, the
    // file would read 432156789.
    qxtest::WriteFile(PidPath(), "123456789");
    {
        const auto info = qxhelper::CreateRuntimeInfo(1, 5938);
        EXPECT_EQ(static_cast<std::int32_t>(::getpid()), info->GetPid());

        // The content is read by the peer: closing any descriptor of a file
        // here would drop this process's record locks on it.
        LockPeer peer({});
        ASSERT_TRUE(peer.ready);
        peer.process.Send("cat " + PidPath());
        EXPECT_EQ("'" + std::to_string(::getpid()) + "'", peer.process.ReadLine());
        peer.process.Send("cat " + IpcPath());
        EXPECT_EQ("'5938'", peer.process.ReadLine());
        for (const auto& path : {PidPath(), IpcPath()})
        {
            // Asked from the peer because F_GETLK does not report locks of the calling process;
            // the answer is the holder's process id.
            peer.process.Send("getlk " + path);
            EXPECT_EQ(std::to_string(::getpid()), peer.process.ReadLine()) << path;
        }
        // A second writer elsewhere fails on the lock and keeps the defaults.
        const int code = qxtest::RunInChild(
            []
            {
                // The forked child has a fresh logger, which needs its level and switch set again.
                // Record locks are not inherited through fork, so the child really competes with
                // its parent.
                RuntimeEnvironment::StartLogging();
                const auto second = qxhelper::CreateRuntimeInfo(1, 1);
                return second->GetIpcPort() == 1 && second->GetPid() == 0 ? 0 : 1;
            });
        EXPECT_EQ(0, code);
        EXPECT_NE(std::string::npos, LogText().find("locked by other process (" + std::to_string(::getpid()) + ")"));
    }
    // The info object went out of scope with the block above, and its files must have gone with
    // it.
    struct stat st;
    EXPECT_NE(0, ::stat(PidPath().c_str(), &st));
    EXPECT_NE(0, ::stat(IpcPath().c_str(), &st));
}

// Earlier tests may leave the files behind, so both are unlinked first; a failing unlink just
// means there was nothing to remove.
TEST(RuntimeInfo, MissingFilesGiveTheDefaults)
{
    ::unlink(PidPath().c_str());
    ::unlink(IpcPath().c_str());
    const auto info = qxhelper::CreateRuntimeInfo(3, 5938);
    EXPECT_EQ(0, info->GetPid());
    EXPECT_EQ(5938, info->GetIpcPort());
    EXPECT_EQ("No such file or directory", info->GetPidFileProblem());
    EXPECT_NE(std::string::npos, LogText().find("!! RuntimeInfo: error opening " + PidPath()));
}
