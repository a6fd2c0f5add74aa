#include <gtest/gtest.h>

#include <sstream>

#include "KeysmithRunner.h"
#include "RecordLines.h"

// A CA that has signed a million certificates: its record (some 200 MB) stops
// no task, and after the run that makes the record's index, a task reads a
// few KiB of it, not the whole: its cost does not grow with the record.

namespace
{

using certtest::CommandResult;
using certtest::Keysmith;
using certtest::Quote;
using certtest::Shell;
using certtest::TempDir;

constexpr std::uint64_t kLines = 1000000;

bool CanCountReads() { return Shell("strace -qq -o /dev/null -e trace=pread64 true").status == 0; }

class KeysmithLargeRecord : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!CanCountReads())
            GTEST_SKIP() << "strace cannot trace here";
        certtest::CopyStore(store.Path());
        certtest::AppendMadeUpLines(certtest::RecordPath(store.Path()), 0, kLines);
    }

    // The run, with the bytes it read from the record.
    CommandResult Counted(const std::string& arguments, std::uint64_t& bytes)
    {
        const std::string trace = work.File("trace");
        const auto result =
            Shell("ASAN_OPTIONS=detect_leaks=0 KEYSMITH_STORE_DIR=" + Quote(store.Path()) + " strace -qq -o " +
                  Quote(trace) + " -P " + Quote(certtest::RecordPath(store.Path())) +
                  " -e trace=read,pread64,readv,preadv " + Quote(certtest::KeysmithPath()) + " " + arguments);
        bytes = 0;
        std::istringstream lines(certtest::ReadFile(trace));
        for (std::string line; std::getline(lines, line);)
        {
            const auto equals = line.rfind(" = ");
            if (equals != std::string::npos)
                bytes += std::strtoull(line.c_str() + equals + 3, nullptr, 10);
        }
        return result;
    }

    TempDir store;
    TempDir work;
    TempDir out;
};

TEST_F(KeysmithLargeRecord, EveryTaskWorksAndReadsLittleOfIt)
{
    // The first run makes the index: it reads the record once.
    std::uint64_t bytes = 0;
    auto result = Counted("--renewBroker", bytes);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_GT(bytes, kLines * 100);

    ASSERT_EQ(Shell("openssl req -new -newkey rsa:2048 -nodes -subj /CN=dev -keyout " + Quote(work.File("dev.key")) +
                    " -out " + Quote(work.File("dev.csr")))
                  .status,
              0);
    TempDir again;
    certtest::CopyEntry(store.Path(), "CmiClient", work.Path(), "c");
    certtest::WriteFile(work.File("job.json"),
                        "[" + certtest::RenewalJob(work.File("c.crt"), work.File("c.key")) + "]");
    const std::string tasks[] = {
        "--renewBroker",
        "--renewCa",
        "--renewAllCertificates",
        "--outPath " + Quote(out.Path()) + " --certRequest " + Quote(work.File("dev.csr")) + " --commonName dev",
        "--outPath " + Quote(again.Path()) + " --certificate " + Quote(out.File("dev.crt")) + " --certificatePrivKey " +
            Quote(work.File("dev.key")),
        "--debug " + Quote(work.File("job.json")),
        "--getCertificateCN " + Quote(store.File("Mqtt-Broker.crt")),
        "--createAllCertificates",
    };
    for (const auto& task : tasks)
    {
        SCOPED_TRACE(task);
        result = Counted(task, bytes);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_LT(bytes, 64u * 1024);
    }
    // Every line is still there, and the last ones are the tasks'.
    EXPECT_EQ(Shell("grep -vc '^#' " + Quote(certtest::RecordPath(store.Path()))).out,
              std::to_string(3 + kLines + 1 + 1 + 1 + 3 + 1 + 1 + 1 + 2) + "\n");
}

} // namespace
