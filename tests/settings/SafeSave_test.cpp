// A save that fails, or a writer killed in the middle of a save, must leave
// the previous file complete and no temporary copy behind.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SettingsTestSupport.h"
#include "settings/storage/CStorageTextfile.h"

using namespace qxhelper;
using namespace settingstest;

namespace
{

const std::string kHeader = "Quorix Global Settings\n"
                            "# It is not recommended to edit this file manually\n"
                            "\n"
                            "\n";

// Runs body in a child process and answers its exit status (-1 when it did
// not exit normally).
template <typename Body>
int InChild(Body body)
{
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        int code = 1;
        try
        {
            code = body();
        }
        catch (...)
        {
            code = 99;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SafeSave : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CStorageTextfile::SetFilePathForKind(1, m_dir.WFile("global.conf"));
        m_original = kHeader + "[int32] Keep = 1\n";
        WriteFile(Path(), m_original);
    }
    void TearDown() override { CStorageTextfile::SetFilePathForKind(1, L""); }

    std::string Path() const { return m_dir.File("global.conf"); }

    TempDir m_dir;
    std::string m_original;
};

} // namespace

TEST_F(SafeSave, ReadOnlyFolderLeavesTheFileAlone)
{
    // root ignores permission bits, so the writer gives up root first.
    ::chmod(m_dir.Path().c_str(), 0555);
    ::chmod(Path().c_str(), 0644);
    const int status = InChild([&] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            return 2;
        CStorageTextfile front(1, false, L"");
        front.SaveString(L"Secret", L"value");
        return front.LoadString(L"Secret") == L"value" ? 0 : 3;
    });
    ::chmod(m_dir.Path().c_str(), 0700);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile(Path()), m_original);
    EXPECT_EQ(FolderEntries(m_dir.Path()), std::vector<std::string>{"global.conf"});
}

TEST_F(SafeSave, AFileThatCannotBeReplacedKeepsTheChangePending)
{
    // In a sticky folder only the owner may replace a file: the writer,
    // another user for the save, writes its copy but cannot put it in place.
    if (::geteuid() != 0)
        GTEST_SKIP() << "a file of another owner needs root";
    ::chmod(m_dir.Path().c_str(), 01777);
    ::chmod(Path().c_str(), 0666);
    const int status = InChild([&] {
        {
            CStorageTextfile front(1, false, L"");
            if (::seteuid(65534) != 0)
                return 2;
            front.SaveString(L"Pending", L"value");
            const bool unchanged = ReadFile(Path()) == m_original;
            // Root again: the change still waiting is written when the
            // object goes.
            if (::seteuid(0) != 0)
                return 3;
            if (!unchanged)
                return 4;
        }
        return 0;
    });
    ::chmod(m_dir.Path().c_str(), 0700);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(ReadFile(Path()), kHeader + "[int32] Keep = 1\n[strng] Pending = \"value\"\n");
    EXPECT_EQ(FolderEntries(m_dir.Path()), std::vector<std::string>{"global.conf"});
}

TEST_F(SafeSave, FullDiskLeavesTheOldFileAndTheNextSaveCatchesUp)
{
    const int status = InChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        CStorageTextfile front(1, false, L"");
        struct rlimit limit = {64, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        front.SaveString(L"Big", std::wstring(4096, L'x'));
        if (ReadFile(Path()) != m_original || FolderEntries(m_dir.Path()).size() != 1)
            return 4;
        limit.rlim_cur = RLIM_INFINITY;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        front.SaveScalar(L"Small", std::int32_t(2));
        return 0;
    });
    ASSERT_EQ(status, 0);
    // The pending value went out with the next successful save.
    EXPECT_EQ(ReadFile(Path()),
              kHeader + "[strng] Big = \"" + std::string(4096, 'x') + "\"\n[int32] Keep = 1\n[int32] Small = 2\n");
    EXPECT_EQ(FolderEntries(m_dir.Path()), std::vector<std::string>{"global.conf"});
}

TEST_F(SafeSave, KilledWriterLeavesACompleteFile)
{
    // Many entries make each save long enough for kills to land inside it.
    std::string content = kHeader + "[int32] Counter = 0\n";
    for (int i = 0; i < 400; ++i)
        content += "[strng] Filler" + std::to_string(1000 + i) + " = \"" + std::string(100, 'f') + "\"\n";
    WriteFile(Path(), content);
    const std::string initial = ReadFile(Path());
    const std::size_t lines = std::count(initial.begin(), initial.end(), '\n');

    for (int round = 0; round < 8; ++round)
    {
        const std::string before = ReadFile(Path());
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            CStorageTextfile front(1, false, L"");
            for (std::int32_t i = 1;; ++i)
                front.SaveScalar(L"Counter", i);
        }
        // Wait (bounded) until the child has replaced the file a few times.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int changes = 0;
        std::string last = before;
        while (changes < 2 + round && std::chrono::steady_clock::now() < deadline)
        {
            const std::string now = ReadFile(Path());
            if (now != last)
            {
                ++changes;
                last = now;
            }
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ASSERT_GE(changes, 1) << "the writer made no progress";

        const std::string after = ReadFile(Path());
        EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), static_cast<std::ptrdiff_t>(lines));
        EXPECT_EQ(after.substr(0, kHeader.size()), kHeader);
        EXPECT_EQ(after.back(), '\n');
        EXPECT_NE(after.find("[int32] Counter = "), std::string::npos);
    }

    // A temporary copy left by a killed writer is removed by the next save.
    {
        CStorageTextfile front(1, false, L"");
        front.SaveScalar(L"Counter", std::int32_t(-1));
    }
    EXPECT_EQ(FolderEntries(m_dir.Path()), std::vector<std::string>{"global.conf"});
    EXPECT_NE(ReadFile(Path()).find("[int32] Counter = -1\n"), std::string::npos);
}
