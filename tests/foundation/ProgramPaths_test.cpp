/*
 * Checks the paths and names a program derives from its location, application name and flavour,
 * then the lookup of system users, and last the clocks and ids. What depends on the executable's
 * place is printed by a real copy of the program and read line by line. What changes names,
 * environment or user id happens in a forked child, which reports through its exit code, its error
 * output or a file. The clock and id checks run in the test process.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "RuntimeTestSupport.h"
#include "foundation/system/ProcessInfo.h"
#include "foundation/system/ProgramPaths.h"
#include "foundation/system/SysUser.h"
#include "foundation/version/Flavour.h"
#include "tests/support/ProgramIdentityScope.h"

using qxtest::TempRoot;

TEST(ProgramPaths, InstallationFolderSkipsTheBinaryFolder)
{
    TempRoot root;
    const std::string program = qxtest::InstallRuntimeChild(root.Path());
    qxtest::PeerProcess child({program, root.Path(), "paths"});
    // The order is that of the child's output: program name, program folder, installation folder,
    // resources and global configuration. Folders end with a slash. Only the installation folder
    // and the configuration leave out "qx_bin"; the resources stay inside it.
    const std::vector<std::string> expected = {
        "halyard",
        root.Path() + "/qx_bin/",
        root.Path() + "/",
        root.Path() + "/qx_bin/resources/",
        root.Path() + "/config/global.conf",
    };
    for (const auto& line : expected)
        EXPECT_EQ(line, child.ReadLine());
    EXPECT_EQ(0, WEXITSTATUS(child.Finish()));

    // Outside a "qx_bin" folder the program folder is the installation.
    const std::string plain = root / "opt/plain/bin";
    boost::filesystem::create_directories(plain);
    // The executable is copied because the result depends on where it lies; the root argument
    // stays the same as before.
    boost::filesystem::copy_file(program, plain + "/halyard");
    qxtest::PeerProcess second({plain + "/halyard", root.Path(), "paths"});
    // Skips the name line. The next two lines are the program folder and the installation folder,
    // which must be equal here.
    second.ReadLine();
    EXPECT_EQ(plain + "/", second.ReadLine());
    EXPECT_EQ(plain + "/", second.ReadLine());
    second.Finish();
}

TEST(ProgramPaths, NamesDeriveFromTheApplicationName)
{
    EXPECT_EQ(0, qxtest::RunInChild([] {
        qxversion::SetFlavour(29);
        qxhelper::Detail::SetSystemRootPrefix("");
        // Checked before a name is set: "Quorix" is the name in force until SetApplicationName
        // replaces it, and the paths follow the change.
        if (qxhelper::GetApplicationNameUtf8() != "Quorix" || qxhelper::GetSystemPidFilePath() != "/run/Quorix.pid")
            return 1;
        qxhelper::SetApplicationName(L"Halyard");
        // The expected home comes from the user database, not from HOME. The entry lies in storage
        // that later lookups may overwrite, so the text is copied at once.
        struct passwd* entry = ::getpwuid(::getuid());
        const std::string home = entry ? entry->pw_dir : "";
        // System paths keep the name as given, "Halyard", while user folders and the daemon use it
        // in lower case: "halyard14", "halyardd". The flag switches between places: true puts the
        // client configuration below the home folder and the daemon's PID file in /var/run, false
        // puts the client configuration and the daemon's IPC file below the installation.
        const std::pair<std::string, std::string> checks[] = {
            {qxhelper::GetSystemLogFolder(), "/var/log/Halyard/"},
            {qxhelper::GetGlobalConfigFilePath(), "/var/lib/Halyard/global.conf"},
            {qxhelper::GetDataFolder(), "/var/lib/Halyard/"},
            {qxhelper::GetSystemPidFilePath(), "/run/Halyard.pid"},
            {qxhelper::GetSystemIpcFilePath(), "/run/Halyard.ipc"},
            {qxhelper::GetUserHomeFolder(), home + "/"},
            {qxhelper::GetUserDataFolder(), home + "/.local/share/halyard14/"},
            {qxhelper::GetLogFolder(true), home + "/.local/share/halyard14/logfiles/"},
            {qxhelper::GetClientConfigFilePath(true), home + "/.config/halyard/client.conf"},
            {qxhelper::GetClientConfigFilePath(false), qxhelper::GetInstallFolder() + "config/client.conf"},
            {qxhelper::GetDaemonName(), "halyardd"},
            {qxhelper::GetDaemonPidFilePath(true), "/var/run/halyardd.pid"},
            {qxhelper::GetDaemonIpcFilePath(false), qxhelper::GetInstallFolder() + "config/halyardd.ipc"},
            {qxhelper::GetProductVersionText(), "2.1.75"},
        };
        for (const auto& check : checks)
            if (check.first != check.second)
            {
                // The parent sees only the exit code, so the first differing pair is printed here
                // before the child gives up.
                std::fprintf(stderr, "%s != %s\n", check.first.c_str(), check.second.c_str());
                return 2;
            }
        return 0;
    }));
}

TEST(ProgramPaths, SystemUserFromTheDatabaseOrTheEnvironment)
{
    const qxsystem::SysUser root(0);
    EXPECT_EQ("root", root.GetName());
    EXPECT_EQ(0, root.GetUid());
    EXPECT_EQ(0, root.GetGid());
    struct passwd* entry = ::getpwuid(0);
    // The entry is dereferenced below, so a missing one must end the test here.
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(entry->pw_dir, root.GetHome());
    EXPECT_EQ(std::string("SysUser: root [uid=0, gid=0 home=") + entry->pw_dir + " gecos=" + entry->pw_gecos
                  + " shell=" + entry->pw_shell + "]",
              root.ToString());
    // A group passed in replaces the one from the database.
    EXPECT_EQ(5, qxsystem::SysUser(0, 5).GetGid());
    EXPECT_FALSE(qxsystem::SysUser(-1).IsValid());

    // A user missing from the database: the environment counts only for an
    // unprivileged process asking about itself.
    struct Case
    {
        const char* user;
        const char* userName;
        bool asRoot;
        const char* name;
    };
    // One variable is enough, but if both are set they must agree: alice with bob is invalid. The
    // last case keeps root and asks about another id, so the environment must be ignored.
    const Case cases[] = {
        {"alice", nullptr, false, "alice"}, {"alice", "bob", false, "INVALID_USER"},
        {nullptr, "bob", false, "bob"},     {"alice", "alice", false, "alice"},
        {nullptr, nullptr, false, "INVALID_USER"}, {"alice", nullptr, true, "INVALID_USER"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.user ? c.user : "-") + "/" + (c.userName ? c.userName : "-")
                     + (c.asRoot ? " as root" : ""));
        TempRoot root;
        ::chmod(root.Path().c_str(), 0777); // the child writes here after giving up root
        const std::string result = root / "result";
        // Giving up root cannot be undone, hence one child per case. The test must start as root,
        // or the child returns 10.
        const int code = qxtest::RunInChild([&] {
            const uid_t unknown = 54321;
            // The group goes first: after setuid the process would no longer be allowed to change
            // it.
            if (!c.asRoot && (::setgid(unknown) != 0 || ::setuid(unknown) != 0))
                return 10;
            c.user ? ::setenv("USER", c.user, 1) : ::unsetenv("USER");
            c.userName ? ::setenv("USERNAME", c.userName, 1) : ::unsetenv("USERNAME");
            ::setenv("HOME", "/home/from-env", 1);
            // Both branches ask about id 54321; the difference is whether the asker is that user
            // or root.
            const qxsystem::SysUser user(c.asRoot ? 54321 : static_cast<std::int32_t>(::getuid()));
            // The temporary stream is destroyed at the end of this statement, so the file is
            // written before the child ends.
            std::ofstream(result) << user.GetName() << "\n" << user.GetHome() << "\n" << user.GetUid() << "\n";
            return 0;
        });
        ASSERT_EQ(0, code);
        const auto lines = qxtest::ReadLines(result);
        // An invalid user still gives three lines: the name, an empty home and -1.
        ASSERT_EQ(3u, lines.size());
        EXPECT_EQ(c.name, lines[0]);
        const bool valid = std::string(c.name) != "INVALID_USER";
        EXPECT_EQ(valid ? "/home/from-env" : "", lines[1]);
        EXPECT_EQ(valid ? "54321" : "-1", lines[2]);
    }
}

TEST(ProgramPaths, ClocksAndIds)
{
    const auto first = qxhelper::GetMillisecondsSinceBoot();
    EXPECT_LT(first.second, 1000u);
    double uptime = 0;
    // The kernel gives seconds, so the value is scaled to milliseconds before comparing, with two
    // seconds of slack.
    std::ifstream("/proc/uptime") >> uptime;
    // Boot-time clock: close to the kernel's uptime (which counts suspend too).
    EXPECT_NEAR(uptime * 1000.0, static_cast<double>(first.first), 2000.0);
    std::uint64_t last = first.first;
    for (int i = 0; i < 1000; ++i)
    {
        const std::uint64_t now = qxhelper::GetMillisecondsSinceBoot().first;
        // Equal values are fine, since many reads fall within one millisecond; only a step back
        // fails.
        EXPECT_GE(now, last);
        last = now;
    }
    // The tick count is the boot clock's milliseconds cut to 32 bits; the
    // clock may pass a millisecond between two reads, so the tick is read
    // between two of the clock and must be the cut of one of them or of a
    // millisecond between.
    const std::uint64_t before = qxhelper::GetMillisecondsSinceBoot().first;
    // The cut to a signed value can turn negative: 3000000000 ms becomes -1294967296. A plain
    // range check would then fail, so the loop below cuts each candidate in the same way.
    const std::int32_t tick = qxhelper::GetTickCountMs();
    const std::uint64_t after = qxhelper::GetMillisecondsSinceBoot().first;
    bool within = false;
    for (std::uint64_t ms = before; ms <= after && !within; ++ms)
        within = static_cast<std::int32_t>(static_cast<std::uint32_t>(ms)) == tick;
    EXPECT_TRUE(within) << before << " <= " << tick << " <= " << after;
    EXPECT_EQ(1337, qxhelper::GetOwnSessionId());
    EXPECT_EQ(static_cast<std::int32_t>(::getpid()), qxhelper::GetCurrentProcessId());
    std::uint64_t other = 0;
    // The join makes the write to other visible before it is read.
    std::thread([&] { other = qxhelper::GetCurrentThreadId(); }).join();
    EXPECT_NE(other, qxhelper::GetCurrentThreadId());
    qxtestidentity::ProgramIdentityScope identity;
    qxversion::SetFlavour(29);
    // The expected value is taken from the actual user, so the check holds both as root and as an
    // ordinary user.
    EXPECT_EQ(::geteuid() == 0, qxhelper::IsRunningAsSystemService());
}
