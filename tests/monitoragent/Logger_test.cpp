#include "AgentTestSupport.h"

#include "foundation/files/FileIo.h"
#include "monitoragent/Logger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <regex>
#include <sstream>
#include <cstring>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using agenttest::CountOf;
using agenttest::ReadFile;
using agenttest::TempDir;
using agenttest::WaitFor;
using agenttest::WriteFile;

namespace
{
bool FileHas(const std::string& path, const std::string& part)
{
    return ReadFile(path).find(part) != std::string::npos;
}

// A file system of 64 KiB (16 blocks) for the log, unmounted at the end.
struct SmallFileSystem
{
    TempDir dir;
    std::string folder = dir / "small";
    bool mounted = ::mkdir(folder.c_str(), 0755) == 0 && ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") == 0;
    std::string error = mounted ? "" : std::strerror(errno);
    ~SmallFileSystem()
    {
        if (mounted)
            ::umount2(folder.c_str(), MNT_DETACH);
    }
};
// Fills the rest of the file system with a file of its own; false when it
// could not be made.
bool FillUp(const std::string& filler)
{
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::string block(4096, 'b');
    while (::write(fd, block.data(), block.size()) > 0)
    {
    }
    ::close(fd);
    return true;
}
} // namespace

TEST(Logger, LinesCarryTheUtcTimeStamp)
{
    TempDir dir;
    const std::string path = dir / "agent.log";
    const std::time_t before = std::time(nullptr);
    {
        Logger logger(path, 7, 1 << 20);
        logger.Add2Log("first line");
        logger.Add2LogFmt("formatted %d-%s", 42, "x");
    }
    const std::time_t after = std::time(nullptr);
    const std::string text = ReadFile(path);
    const std::regex line(R"(\[(\d{2})/(\d{2})/(\d{4}):(\d{2}):(\d{2}):(\d{2})\]\tfirst line\n)"
                          R"(\[\d{2}/\d{2}/\d{4}:\d{2}:\d{2}:\d{2}\]\tformatted 42-x\n)");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(text, parts, line)) << text;

    struct tm stamp{};
    stamp.tm_mday = std::stoi(parts[1]);
    stamp.tm_mon = std::stoi(parts[2]) - 1;
    stamp.tm_year = std::stoi(parts[3]) - 1900;
    stamp.tm_hour = std::stoi(parts[4]);
    stamp.tm_min = std::stoi(parts[5]);
    stamp.tm_sec = std::stoi(parts[6]);
    const std::time_t written = ::timegm(&stamp);
    EXPECT_GE(written, before);
    EXPECT_LE(written, after);
}

TEST(Logger, LevelFilter)
{
    struct Case
    {
        int32_t configured;
        int32_t level;
        bool written;
    };
    const Case cases[] = {
        {0, -1, true}, {0, 0, true},  {0, 1, false}, {3, 1, true},   {3, 3, true},
        {3, 6, false}, {7, 7, true},  {-1, -1, true}, {-1, 0, false}, {-2, -1, false},
    };
    for (const auto& c : cases)
    {
        TempDir dir;
        {
            Logger logger(dir / "agent.log", c.configured, 1 << 20);
            logger.Add2LevelledLog(c.level, "levelled %d", c.level);
            logger.Add2Log("plain");
            logger.Add2LogFmt("fmt");
        }
        const std::string text = ReadFile(dir / "agent.log");
        EXPECT_EQ(text.find("levelled") != std::string::npos, c.written)
            << "configured " << c.configured << " level " << c.level;
        // Add2Log and Add2LogFmt are written whatever the level.
        EXPECT_NE(text.find("plain"), std::string::npos);
        EXPECT_NE(text.find("fmt"), std::string::npos);
    }
}

// What a failed start prints on standard error: the error lines since a
// moment, written or held back by the level, never the progress lines.
TEST(Logger, RecentErrorsAreKeptWhateverTheLevel)
{
    TempDir dir;
    Logger logger(dir / "agent.log", 0, 1 << 20);
    logger.Add2Log("before");
    const uint64_t since = logger.ErrorCount();
    logger.Add2LevelledLog(ILogger::LevelError, "held back %d", 1);
    logger.Add2LevelledLog(ILogger::LevelProgress, "progress");
    logger.Add2LevelledLog(ILogger::LevelAlways, "always");
    logger.Add2LogFmt("direct %s", "line");
    EXPECT_EQ(logger.RecentErrors(since), (std::vector<std::string>{"held back 1", "always", "direct line"}));
    EXPECT_EQ(logger.RecentErrors(0).front(), "before");
    // Only the latest are kept.
    for (int i = 0; i < 40; ++i)
        logger.Add2LevelledLog(ILogger::LevelError, "error %d", i);
    const auto latest = logger.RecentErrors(since);
    ASSERT_EQ(latest.size(), Logger::MaxHeldBack);
    EXPECT_EQ(latest.back(), "error 39");
}

// A foreground agent's error lines reach standard error as they are logged
// (here a pipe), whatever the file's level holds back; progress lines and
// lines standard error had already do not. A reader that is gone ends the
// echo without breaking the log.
TEST(Logger, ErrorLinesAreEchoedAsTheyAreLogged)
{
    TempDir dir;
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC | O_NONBLOCK), 0);
    // Closed after the logger is gone, which may write to it until then.
    const qxfiles::UniqueFd writeEnd(pipe[1]);
    std::string echoed;
    const auto read = [&] {
        char buffer[512];
        ssize_t got;
        while ((got = ::read(pipe[0], buffer, sizeof buffer)) > 0)
            echoed.append(buffer, static_cast<size_t>(got));
        return echoed;
    };
    Logger logger(dir / "agent.log", 0, 1 << 20, pipe[1]);
    EXPECT_TRUE(logger.Echoes());
    logger.Add2LevelledLog(ILogger::LevelError, "held back %d", 1);
    logger.Add2LevelledLog(ILogger::LevelProgress, "progress");
    logger.Add2LevelledLog(ILogger::LevelAlways, "always");
    logger.AddShown(ILogger::LevelAlways, "shown before");
    logger.Add2LogFmt("direct %s", "line");
    ASSERT_TRUE(WaitFor([&] { return read().find("direct line\n") != std::string::npos; })) << echoed;
    EXPECT_EQ(echoed, "held back 1\nalways\ndirect line\n");
    EXPECT_TRUE(WaitFor([&] { return FileHas(dir / "agent.log", "shown before"); }));
    // The same cause again within the minute is held back; another is not.
    logger.Add2LevelledLog(ILogger::LevelError, "held back %d", 1);
    logger.Add2LevelledLog(ILogger::LevelError, "held back %d", 2);
    logger.Add2Log("marker");
    ASSERT_TRUE(WaitFor([&] { return read().find("marker\n") != std::string::npos; })) << echoed;
    EXPECT_EQ(echoed, "held back 1\nalways\ndirect line\nheld back 2\nmarker\n");

    // The log says once that standard error is gone.
    ::close(pipe[0]);
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    logger.Add2Log("nobody reads this on the pipe");
    logger.Add2Log("still logged");
    EXPECT_TRUE(WaitFor([&] { return FileHas(dir / "agent.log", "still logged"); }));
    logger.Add2Log("later");
    EXPECT_TRUE(WaitFor([&] { return FileHas(dir / "agent.log", "later"); }));
    EXPECT_EQ(CountOf(ReadFile(dir / "agent.log"), "\tLogger: standard error cannot be written any more (Broken pipe); "
                                                   "error lines are in this log only from now on\n"),
              1u)
        << ReadFile(dir / "agent.log");
    ::signal(SIGPIPE, previous);
}

TEST(Logger, SetLogLevelReplacesTheLevel)
{
    TempDir dir;
    {
        Logger logger(dir / "agent.log", 0, 1 << 20);
        logger.Add2LevelledLog(3, "hidden");
        logger.SetLogLevel(3);
        logger.Add2LevelledLog(3, "shown");
    }
    const std::string text = ReadFile(dir / "agent.log");
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_NE(text.find("shown"), std::string::npos);
}

TEST(Logger, LongMessagesAreWrittenWhole)
{
    TempDir dir;
    const std::string big(5000, 'q');
    {
        Logger logger(dir / "agent.log", 7, 1 << 20);
        logger.Add2LogFmt("<%s>", big.c_str());
        logger.Add2LevelledLog(1, "[%s]", big.c_str());
        logger.Add2LogFmt("%s", std::string(99, 'a').c_str()); // around the first buffer size
        logger.Add2LogFmt("%s", std::string(100, 'b').c_str());
    }
    const std::string text = ReadFile(dir / "agent.log");
    EXPECT_NE(text.find("<" + big + ">\n"), std::string::npos);
    EXPECT_NE(text.find("[" + big + "]\n"), std::string::npos);
    EXPECT_NE(text.find("\t" + std::string(99, 'a') + "\n"), std::string::npos);
    EXPECT_NE(text.find("\t" + std::string(100, 'b') + "\n"), std::string::npos);
}

TEST(Logger, NullTextWritesNothing)
{
    TempDir dir;
    {
        Logger logger(dir / "agent.log", 7, 1 << 20);
        logger.Add2Log(nullptr);
        logger.Write2File(nullptr);
    }
    EXPECT_EQ(ReadFile(dir / "agent.log"), "");
}

TEST(Logger, LinesQueuedAtShutdownAreWritten)
{
    TempDir dir;
    {
        Logger logger(dir / "agent.log", 7, 1 << 20);
        for (int i = 0; i < 1000; ++i)
            logger.Add2LogFmt("line %d", i);
    } // destroyed at once, within the writer's one-second pass
    const std::string text = ReadFile(dir / "agent.log");
    EXPECT_EQ(CountOf(text, "\tline "), 1000u);
    EXPECT_NE(text.find("\tline 999\n"), std::string::npos);
}

TEST(Logger, WriterRunsWhileTheLoggerLives)
{
    TempDir dir;
    const std::string path = dir / "agent.log";
    Logger logger(path, 7, 1 << 20);
    logger.Add2Log("soon");
    EXPECT_TRUE(WaitFor([&] { return FileHas(path, "soon\n"); }, std::chrono::milliseconds(3000)));
}

TEST(Logger, Write2FileWritesAtOnceAsItIs)
{
    TempDir dir;
    const std::string path = dir / "agent.log";
    Logger logger(path, 7, 1 << 20);
    logger.Write2File("no line end");
    EXPECT_EQ(ReadFile(path), "no line end"); // no queue: there the moment the call returns
    logger.Write2File(", runs on\n");
    EXPECT_EQ(ReadFile(path), "no line end, runs on\n");
}

TEST(Logger, RotatesOnlyPastTheMaximumSize)
{
    struct Case
    {
        size_t existing;
        bool rotated;
    };
    const Case cases[] = {{100, false}, {101, true}};
    for (const auto& c : cases)
    {
        TempDir dir;
        const std::string path = dir / "agent.log";
        const std::string old(c.existing, 'o');
        WriteFile(path, old);
        WriteFile(path + ".old", "previous rotation");
        {
            Logger logger(path, 7, 100);
            logger.Add2Log("batch");
        }
        const std::string text = ReadFile(path);
        if (c.rotated)
        {
            EXPECT_EQ(ReadFile(path + ".old"), old) << c.existing;
            EXPECT_EQ(text.find('o'), std::string::npos) << c.existing;
            EXPECT_NE(text.find("\tbatch\n"), std::string::npos);
        }
        else
        {
            EXPECT_EQ(ReadFile(path + ".old"), "previous rotation") << c.existing;
            EXPECT_EQ(text.substr(0, old.size()), old);
            EXPECT_NE(text.find("\tbatch\n"), std::string::npos);
        }
    }
}

TEST(Logger, Write2FileRotatesAndKeepsTheDescriptorNumber)
{
    TempDir dir;
    const std::string path = dir / "agent.log";
    Logger logger(path, 7, 10);
    const int fd = logger.GetFileDescriptor();
    logger.Write2File("0123456789A"); // 11 bytes: the next write rotates first
    logger.Write2File("fresh");
    EXPECT_EQ(ReadFile(path + ".old"), "0123456789A");
    EXPECT_EQ(ReadFile(path), "fresh");
    EXPECT_EQ(logger.GetFileDescriptor(), fd);
    // The descriptor now writes into the new file: the fatal-signal path
    // relies on that.
    ASSERT_EQ(::write(fd, "+raw", 4), 4);
    EXPECT_EQ(ReadFile(path), "fresh+raw");
}

TEST(Logger, LinesWaitWhileTheReopenAfterARotationFails)
{
    TempDir dir;
    const std::string folder = dir / "logs";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string path = folder + "/agent.log";
    WriteFile(path, "0123456789ABC"); // past the maximum: the first batch rotates
    Logger logger(path, 7, 10);
    // A folder everybody may write to is refused for the reopen.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    logger.Add2Log("kept while closed");
    struct stat info{};
    ASSERT_TRUE(WaitFor([&] { return ::stat((path + ".old").c_str(), &info) == 0; }));
    logger.Write2File("dropped while closed");
    EXPECT_NE(::stat(path.c_str(), &info), 0);

    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    EXPECT_TRUE(WaitFor([&] { return FileHas(path, "\tkept while closed\n"); }));
    EXPECT_EQ(ReadFile(path + ".old"), "0123456789ABC");
    EXPECT_FALSE(FileHas(path, "dropped"));
}

// A log rotation tool moves the file away (with or without a new empty one
// in its place) or removes it: the next lines go to the file at the path,
// and the maximum size bounds that file, not the one moved away.
TEST(Logger, AFileMovedOrRemovedFromOutsideIsOpenedAgain)
{
    struct Case
    {
        const char* name;
        std::function<void(const std::string&)> outside;
        bool movedKept; // the moved file is kept under ".1"
    };
    const Case cases[] = {
        {"moved, a new file created (logrotate's create)",
         [](const std::string& path) {
             ASSERT_EQ(::rename(path.c_str(), (path + ".1").c_str()), 0);
             WriteFile(path, "");
         },
         true},
        {"moved, no new file", [](const std::string& path) { ASSERT_EQ(::rename(path.c_str(), (path + ".1").c_str()), 0); },
         true},
        {"removed", [](const std::string& path) { ASSERT_EQ(::unlink(path.c_str()), 0); }, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "agent.log";
        Logger logger(path, 7, 300);
        logger.Add2Log("before");
        ASSERT_TRUE(WaitFor([&] { return FileHas(path, "\tbefore\n"); }));
        c.outside(path);
        logger.Add2Log("after");
        ASSERT_TRUE(WaitFor([&] { return FileHas(path, "\tafter\n"); })) << ReadFile(path);
        if (c.movedKept)
        {
            EXPECT_TRUE(FileHas(path + ".1", "\tbefore\n"));
            EXPECT_FALSE(FileHas(path + ".1", "after"));
        }
        EXPECT_FALSE(FileHas(path, "before"));
        // The new file is the one that grows past the maximum and rotates.
        // Each batch is sized before it is written: one line per batch.
        const std::string filler(100, 'f');
        for (int i = 0; i < 3; ++i)
        {
            logger.Add2LogFmt("%d %s", i, filler.c_str());
            ASSERT_TRUE(WaitFor([&] { return FileHas(path, std::to_string(i) + " " + filler); }));
        }
        logger.Add2Log("rotated");
        ASSERT_TRUE(WaitFor([&] { return FileHas(path, "\trotated\n"); }));
        EXPECT_TRUE(FileHas(path + ".old", "\tafter\n")) << ReadFile(path);
        struct stat info{};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_LE(info.st_size, 300 + 200);
    }
}

TEST(Logger, UnsafePathsAreRefused)
{
    TempDir dir;
    WriteFile(dir / "target", "precious");
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link.log").c_str()), 0);
    ASSERT_EQ(::mkdir((dir / "open").c_str(), 0777), 0);
    ASSERT_EQ(::chmod((dir / "open").c_str(), 0777), 0); // world-writable, not sticky
    ASSERT_EQ(::mkfifo((dir / "fifo.log").c_str(), 0600), 0);

    const std::string paths[] = {dir / "link.log", dir / "open/agent.log", dir / "fifo.log",
                                 dir / "missing-folder/agent.log"};
    for (const auto& path : paths)
    {
        testing::internal::CaptureStderr();
        EXPECT_THROW(Logger(path, 7, 100), std::runtime_error) << path;
        const std::string output = testing::internal::GetCapturedStderr();
        EXPECT_NE(output.find("\nCannot open/create main log file: " + path + ", error "), std::string::npos)
            << output;
    }
    EXPECT_EQ(ReadFile(dir / "target"), "precious");
}

// The writer wakes for work only: idle it sleeps, and a line queued wakes it.
TEST(Logger, IdleWriterSleepsUntilALineIsQueued)
{
    TempDir dir;
    const std::string self = "/proc/" + std::to_string(::getpid()) + "/task";
    auto tasks = [&] {
        std::vector<long> ids;
        if (DIR* folder = ::opendir(self.c_str()))
        {
            while (const dirent* entry = ::readdir(folder))
                if (entry->d_name[0] != '.')
                    ids.push_back(std::stol(entry->d_name));
            ::closedir(folder);
        }
        return ids;
    };
    const std::vector<long> before = tasks();
    Logger logger(dir / "agent.log", 7, 1 << 20);
    long writer = -1;
    for (long id : tasks())
        if (std::find(before.begin(), before.end(), id) == before.end())
            writer = id;
    ASSERT_NE(writer, -1) << "the logger's writer thread was not found";

    const std::string status = self + "/" + std::to_string(writer) + "/status";
    auto switches = [&] {
        const std::string text = ReadFile(status);
        const auto at = text.find("\nvoluntary_ctxt_switches:");
        return at == std::string::npos ? -1L : std::stol(text.substr(at + 25));
    };
    // The window starts once the writer has parked in its wait: on a busy
    // machine its start-up may otherwise fall into the window and count.
    long first = -1;
    ASSERT_TRUE(WaitFor(
        [&] {
            const long seen = switches();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            first = switches();
            return seen >= 1 && seen == first;
        },
        std::chrono::milliseconds(5000)))
        << "the writer never went idle";
    // A measuring window of two seconds: nothing is logged meanwhile.
    const auto start = std::chrono::steady_clock::now();
    WaitFor([&] { return std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(2000); },
            std::chrono::milliseconds(3000));
    const long second = switches();
    EXPECT_LE(second - first, 4) << "an idle writer wakes about once a second";
    EXPECT_LE(second - first, 1) << "an idle writer wakes for nothing";
    // A line queued is written without waiting for a time-out: well before
    // the writer's old one-second look at the queue.
    logger.Add2Log("wakes the writer");
    EXPECT_TRUE(WaitFor([&] { return FileHas(dir / "agent.log", "wakes the writer"); },
                        std::chrono::milliseconds(5000)));
}

// A full file system keeps what the log holds: no line of the log or of its
// old copy goes, nothing is renamed to make room. New lines are dropped and
// counted; standard error says so once, and once more with the count when
// the file takes lines again, where the count is the first line.
TEST(Logger, AFullFileSystemKeepsWhatIsWrittenAndCountsWhatIsDropped)
{
    SmallFileSystem small;
    if (!small.mounted)
        GTEST_SKIP() << "cannot mount a small file system here: " << small.error;
    const std::string path = small.folder + "/agent.log";
    // Whole blocks: the next line needs one that is not there.
    const std::string history = std::string(4095, 'h') + "\n";
    const std::string older = std::string(4095, 'o') + "\n";
    WriteFile(path, history);
    WriteFile(path + ".old", older);
    struct stat before{};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const std::string filler = small.folder + "/filler";
    ASSERT_TRUE(FillUp(filler));

    agenttest::EchoedLog log(7, 1 << 20, path);
    for (const char* line : {"dropped one", "dropped two", "dropped three"})
        log.logger->Add2Log(line);
    ASSERT_TRUE(WaitFor([&] { return log.Echoed().find("dropped three\n") != std::string::npos; })) << log.Echoed();
    // A pass of the writer echoes its lines before it writes them: once the
    // marker is on standard error, the pass before it has tried the three.
    log.logger->Add2Log("marker");
    ASSERT_TRUE(WaitFor([&] { return log.Echoed().find("marker\n") != std::string::npos; })) << log.Echoed();
    EXPECT_EQ(ReadFile(path), history);
    EXPECT_EQ(ReadFile(path + ".old"), older);
    struct stat during{};
    ASSERT_EQ(::stat(path.c_str(), &during), 0);
    EXPECT_EQ(during.st_ino, before.st_ino) << "the log was not renamed";

    ASSERT_EQ(::unlink(filler.c_str()), 0);
    log.logger->Add2Log("room again");
    ASSERT_TRUE(WaitFor([&] { return FileHas(path, "\troom again\n"); })) << ReadFile(path);
    // Told once: the lines after it come without it.
    log.logger->Add2Log("and after it");
    ASSERT_TRUE(WaitFor([&] { return FileHas(path, "\tand after it\n"); })) << ReadFile(path);
    const std::string text = ReadFile(path);
    EXPECT_EQ(text.compare(0, history.size(), history), 0);
    // The marker itself was tried before the room came, or after.
    const std::string lost = std::to_string(FileHas(path, "\tmarker\n") ? 3 : 4);
    const std::string count =
        "\tLogger: " + lost + " line(s) could not be written to the log (No space left on device) and are lost\n";
    EXPECT_EQ(CountOf(text, count), 1u) << text.substr(history.size());
    EXPECT_EQ(CountOf(text, "could not be written to the log"), 1u) << text.substr(history.size());
    EXPECT_LT(text.find(count), text.find("\troom again"));
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    EXPECT_EQ(ReadFile(path + ".old"), older);
    ASSERT_TRUE(WaitFor([&] { return log.Echoed().find("is written again") != std::string::npos; })) << log.Echoed();
    const std::string echoed = log.Echoed();
    EXPECT_EQ(CountOf(echoed, "Logger: the log file " + path +
                                  " cannot be written (No space left on device); new lines are dropped and counted "
                                  "until it can, what it holds is kept\n"),
              1u)
        << echoed;
    EXPECT_EQ(CountOf(echoed, "Logger: the log file " + path +
                                  " is written again; " + lost + " line(s) were lost meanwhile (No space left on device)\n"),
              1u)
        << echoed;
}

// A full file system takes part of a line that crosses into a new block:
// the part is cut off again, so the file holds whole lines only, and once
// there is room the log says how many lines were lost.
TEST(Logger, AFullFileSystemWritesWholeLinesAndCountsTheLostOnes)
{
    SmallFileSystem small;
    if (!small.mounted)
        GTEST_SKIP() << "cannot mount a small file system here: " << small.error;
    const std::string& folder = small.folder;

    const std::string path = folder + "/agent.log";
    // Most of one block: the next line runs into a block there is no room for.
    const std::string start = std::string(4000, 's') + "\n";
    WriteFile(path, start);
    agenttest::EchoedLog log(7, 1 << 20, path);
    const std::string filler = folder + "/filler";
    ASSERT_TRUE(FillUp(filler));
    const std::string torn(300, 't');
    log.logger->Add2Log(torn.c_str());
    ASSERT_TRUE(WaitFor([&] { return log.Echoed().find("cannot be written") != std::string::npos; })) << log.Echoed();
    EXPECT_EQ(ReadFile(path), start) << "no part of the lost line is left";
    ASSERT_EQ(::unlink(filler.c_str()), 0);
    log.logger->Add2Log("room again");
    ASSERT_TRUE(WaitFor([&] { return FileHas(path, "\troom again\n"); })) << ReadFile(path);

    const std::string all = ReadFile(path);
    EXPECT_EQ(all.find(torn.substr(0, 50)), std::string::npos) << "no part of the lost line is left";
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line == start.substr(0, 4000) || line.rfind("[", 0) == 0) << line.substr(0, 80);
    EXPECT_TRUE(all.back() == '\n');
    EXPECT_EQ(CountOf(all, "\tLogger: 1 line(s) could not be written to the log (No space left on device) and are "
                           "lost\n"),
              1u)
        << all.substr(all.size() > 600 ? all.size() - 600 : 0);
    EXPECT_LT(all.find("lost\n"), all.find("\troom again"));
}

// A log removed from outside while its folder is writable for everybody
// cannot be opened again: standard error says why at once, memory holds a
// bounded tail of the lines, and the count of those dropped is written once
// the file opens.
TEST(Logger, LinesHeldWhileTheFileCannotBeOpenedAreBounded)
{
    TempDir dir;
    const std::string folder = dir / "logs";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string path = folder + "/agent.log";
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC | O_NONBLOCK), 0);
    const qxfiles::UniqueFd readEnd(pipe[0]);
    const qxfiles::UniqueFd writeEnd(pipe[1]);
    std::string echoed;
    const auto read = [&] {
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(pipe[0], buffer, sizeof buffer)) > 0)
            echoed.append(buffer, static_cast<size_t>(got));
        return echoed;
    };
    Logger logger(path, 7, 1 << 30, pipe[1]);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    logger.AddNote("first held");
    ASSERT_TRUE(WaitFor([&] { return read().find("cannot be opened") != std::string::npos; })) << echoed;
    EXPECT_NE(echoed.find("Logger: the log file " + path + " cannot be opened: Operation not permitted"),
              std::string::npos)
        << echoed;

    const std::string filler(1000, 'h');
    const int lines = static_cast<int>(4 * Logger::MaxHeldBytes / filler.size());
    for (int i = 0; i < lines; ++i)
        logger.AddNote((std::to_string(i) + " " + filler).c_str());
    logger.AddNote("last held");
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    ASSERT_TRUE(WaitFor([&] { return FileHas(path, "\tlast held\n"); }, std::chrono::milliseconds(10000)));
    const std::string text = ReadFile(path);
    EXPECT_FALSE(FileHas(path, "first held")) << "the oldest went first";
    EXPECT_TRUE(FileHas(path, std::to_string(lines - 1) + " " + filler));
    // What was held when the file opened, and what came meanwhile.
    EXPECT_LE(text.size(), 2 * Logger::MaxHeldBytes + 65536);
    const std::regex note(R"(\tLogger: (\d+) line\(s\) could not be written to the log \(the file could not be opened\) )"
                          R"(and are lost\n)");
    std::smatch count;
    ASSERT_TRUE(std::regex_search(text, count, note)) << text.substr(0, 300);
    EXPECT_GE(std::stoi(count[1]), lines / 4);
    EXPECT_EQ(count.position(0), text.find('\t')) << "the count comes before the lines held";
    EXPECT_EQ(CountOf(text, "line(s) could not be written to the log"), 1u) << "told once, not before every line";
    EXPECT_TRUE(WaitFor([&] { return read().find("is written again") != std::string::npos; })) << echoed;
}

// LOGFILE /dev/stdout hands the log to whatever the agent was started with:
// a service manager's journal is a socket, which the path cannot open again.
TEST(Logger, StandardOutputAsLogFileReachesTheJournal)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        ::dup2(pair[1], 1);
        try
        {
            Logger logger("/dev/stdout", 7, 1 << 20);
            logger.Add2Log("to the journal");
        }
        catch (...)
        {
            ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(pair[1]);
    std::string received;
    char buffer[256];
    // Until the child's end closes the socket, within a bounded time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;)
    {
        pollfd ready{pair[0], POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
        {
            ::kill(child, SIGKILL);
            break;
        }
        const ssize_t got = ::read(pair[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        received.append(buffer, static_cast<size_t>(got));
    }
    ::close(pair[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << received;
    EXPECT_NE(received.find("\tto the journal\n"), std::string::npos) << received;
}
