#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <sstream>

#include "KeysmithRunner.h"
#include "certtool/StoreLock.h"

// A run of keysmith killed at any point of its work on the store, and two
// runs at the same time, must never leave a certificate beside a key that is
// not its own, nor leaf certificates signed by a CA that is not on disk.

namespace
{

using certtest::CommandResult;
using certtest::Contains;
using certtest::Keysmith;
using certtest::Quote;
using certtest::Shell;
using certtest::TempDir;

const char* const kEntries[] = {"QuorixAuthority", "Mqtt-Broker", "CmiClient"};

// What is wrong with the pairs of a store, one line each; empty when every
// entry is complete, each key belongs to its certificate, each leaf
// verifies against the CA on disk and (unless it is a store of an earlier
// version, without a record) each certificate has its line in the record.
std::string PairProblems(const std::string& store, bool recorded = true)
{
    std::string problems;
    for (const std::string name : kEntries)
    {
        const std::string crt = store + "/" + name + ".crt";
        const std::string key = store + "/" + name + ".key";
        const bool hasCrt = certtest::Exists(crt);
        const bool hasKey = certtest::Exists(key);
        if (!hasCrt && !hasKey)
            continue;
        if (hasCrt != hasKey)
        {
            problems += name + ": only one of the two files\n";
            continue;
        }
        const std::string fromKey = Shell("openssl pkey -pubout -in " + Quote(key)).out;
        if (fromKey.empty() || certtest::PublicKeyOfCertificate(crt) != fromKey)
            problems += name + ": the key does not belong to the certificate\n";
    }
    // No certificate without its line: the line is on disk first.
    for (const std::string name : kEntries)
    {
        const std::string crt = store + "/" + name + ".crt";
        if (recorded && certtest::Exists(crt) && certtest::RecordLineOf(store, crt).empty())
            problems += name + ": no line in the record\n";
    }
    const std::string ca = store + "/QuorixAuthority.crt";
    for (const std::string leaf : {"Mqtt-Broker", "CmiClient"})
    {
        const std::string crt = store + "/" + leaf + ".crt";
        if (!certtest::Exists(crt))
            continue;
        if (!certtest::Exists(ca) ||
            Shell("openssl verify -CAfile " + Quote(ca) + " " + Quote(crt)).status != 0)
            problems += leaf + ": does not verify against the CA on disk\n";
    }
    return problems;
}

// Files in the store other than the entries, the record and the lock file.
std::string Leftovers(const std::string& store)
{
    return Shell("ls -A " + Quote(store) +
                 " | grep -vx -e .keysmith.lock -e QuorixAuthority.issued -e QuorixAuthority.issued.index -e "
                 "'[A-Za-z-]*\\.crt' -e "
                 "'[A-Za-z-]*\\.key'")
        .out;
}

// Every file that holds a private key, under whatever name, is 0600.
std::string ReadableKeys(const std::string& store)
{
    return Shell("cd " + Quote(store) +
                 " && for f in $(ls -A); do if grep -q 'PRIVATE KEY' \"$f\" && "
                 "[ \"$(stat -c %a \"$f\")\" != 600 ]; then echo \"$f\"; fi; done")
        .out;
}

bool StraceWorks()
{
    return Shell("strace -qq -o /dev/null -e trace=renameat true").status == 0;
}

class KeysmithInterruption : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!StraceWorks())
            GTEST_SKIP() << "strace cannot trace here";
        ASSERT_EQ(Shell("openssl req -new -newkey rsa:2048 -nodes -subj /CN=probe -keyout " +
                        Quote(work.File("probe.key")) + " -out " + Quote(work.File("probe.csr")))
                      .status,
                  0);
    }

    // keysmith killed when it enters its n-th rename. Leak checks are off:
    // they cannot run under a tracer.
    CommandResult KilledAt(const std::string& store, const std::string& arguments, int n)
    {
        const std::string calls = "rename,renameat,renameat2";
        return Shell("ASAN_OPTIONS=detect_leaks=0 KEYSMITH_STORE_DIR=" + Quote(store) +
                     " strace -qq -o /dev/null -e trace=" + calls + " -e inject=" + calls +
                     ":signal=KILL:when=" + std::to_string(n) + " " +
                     Quote(certtest::KeysmithPath()) + " " + arguments);
    }

    // Kills the task at its first, second, ... rename until it runs through;
    // after every kill the next run (one that only reads the store) must
    // repair what was torn, say so, and leave no scratch file.
    // Answers how many of the kills left a torn pair on disk (which the next
    // run then repaired).
    int EveryRename(const std::string& arguments, bool populated)
    {
        int tornStates = 0;
        for (int n = 1;; ++n)
        {
            if (n >= 40)
            {
                ADD_FAILURE() << "the task never ran through";
                break;
            }
            TempDir store;
            if (populated)
                certtest::CopyStore(store.Path());
            const auto killed = KilledAt(store.Path(), arguments, n);
            if (killed.status == 0)
            {
                EXPECT_GT(n, 1) << "no rename was interrupted";
                EXPECT_EQ(PairProblems(store.Path()), "");
                EXPECT_EQ(Leftovers(store.Path()), "");
                break;
            }
            SCOPED_TRACE(arguments + " killed at rename " + std::to_string(n));
            EXPECT_EQ(ReadableKeys(store.Path()), "");
            const bool torn = !PairProblems(store.Path()).empty();
            tornStates += torn ? 1 : 0;
            const bool scratch = !Leftovers(store.Path()).empty();
            TempDir out;
            const auto next = Keysmith(store.Path(), "--outPath " + Quote(out.Path()) +
                                                         " --certRequest " +
                                                         Quote(work.File("probe.csr")) +
                                                         " --commonName probe");
            if (torn)
            {
                EXPECT_TRUE(Contains(next.err, "Repaired ")) << next.err;
            }
            if (scratch)
            {
                EXPECT_TRUE(Contains(next.err, "Repaired ") || Contains(next.err, "Removed "))
                    << next.err;
            }
            EXPECT_EQ(PairProblems(store.Path()), "");
            EXPECT_EQ(Leftovers(store.Path()), "");
            if (certtest::Exists(store.File("QuorixAuthority.crt")))
            {
                EXPECT_EQ(next.status, 0) << next.err;
                EXPECT_NE(certtest::RecordLineOf(store.Path(), out.File("probe.crt")), "");
                EXPECT_EQ(Shell("openssl verify -CAfile " +
                                Quote(store.File("QuorixAuthority.crt")) + " " +
                                Quote(out.File("probe.crt")))
                              .status,
                          0);
            }
        }
        return tornStates;
    }

    TempDir work;
};

TEST_F(KeysmithInterruption, CreateAllOnAnEmptyStore)
{
    // New keys: a kill between the key and the certificate rename tears a
    // pair on disk, which the next run must have repaired.
    EXPECT_GT(EveryRename("--createAllCertificates", false), 0);
}

TEST_F(KeysmithInterruption, CreateAllOnAPopulatedStore)
{
    EXPECT_GT(EveryRename("--createAllCertificates", true), 0);
}

// A reading run, too, first finishes or rolls back what a killed run left:
// the broker's and the client's pair, torn by a kill between the renames of
// their key and their certificate, are whole before anything is read.
TEST_F(KeysmithInterruption, ReadingRunRepairsFirst)
{
    int torn = 0;
    for (int n = 1; n < 40; ++n)
    {
        TempDir store;
        certtest::CopyStore(store.Path());
        if (KilledAt(store.Path(), "--createAllCertificates", n).status == 0)
            break;
        SCOPED_TRACE("killed at rename " + std::to_string(n));
        const bool wasTorn = !PairProblems(store.Path()).empty();
        const bool scratch = !Leftovers(store.Path()).empty();
        torn += wasTorn ? 1 : 0;
        const auto read = Keysmith(store.Path(), "--getCertificateCN " + Quote(store.File("Mqtt-Broker.crt")));
        EXPECT_EQ(read.status, 0) << read.err;
        EXPECT_EQ(read.out, "commonName: Mqtt-Broker\n");
        if (wasTorn || scratch)
        {
            EXPECT_TRUE(Contains(read.err, "Repaired ") || Contains(read.err, "Removed ")) << read.err;
        }
        EXPECT_EQ(PairProblems(store.Path()), "");
        EXPECT_EQ(Leftovers(store.Path()), "");
    }
    EXPECT_GE(torn, 2);
}

TEST_F(KeysmithInterruption, RenewAll)
{
    EveryRename("--renewAllCertificates", true);
}

// keysmith killed when it enters its n-th write to the store's record.
CommandResult KilledAtRecord(const std::string& store, const std::string& arguments, int n)
{
    return Shell("ASAN_OPTIONS=detect_leaks=0 KEYSMITH_STORE_DIR=" + Quote(store) + " strace -qq -o /dev/null -P " +
                 Quote(certtest::RecordPath(store)) + " -e trace=write -e inject=write:signal=KILL:when=" +
                 std::to_string(n) + " " + Quote(certtest::KeysmithPath()) + " " + arguments);
}

// A run killed as it writes a certificate's line has not written that
// certificate yet, on every road: no certificate is ever without its line,
// and the next run goes on from there.
TEST_F(KeysmithInterruption, KillAtTheRecordLeavesNoCertificateWithoutItsLine)
{
    const std::string job = work.File("job.json");
    TempDir out;
    const struct
    {
        std::string arguments;
        bool populated;
        std::string written; // the certificate outside the store that the road writes
        bool earlier;        // a store that an earlier version made: no record
    } roads[] = {
        {"--createAllCertificates", false, "", false},
        {"--renewAllCertificates", true, "", false},
        {"--renewBroker", true, "", false},
        {"--outPath " + Quote(out.Path()) + " --certRequest " + Quote(work.File("probe.csr")) + " --commonName probe",
         true, out.File("probe.crt"), false},
        {"--debug " + Quote(job), true, work.File("CmiClient.crt"), false},
        // Killed as it starts the record: the next run starts it again.
        {"--renewBroker", true, "", true},
    };
    for (const auto& road : roads)
    {
        int kills = 0;
        for (int n = 1; n < 10; ++n)
        {
            TempDir store;
            if (road.populated)
                certtest::CopyStore(store.Path());
            if (road.earlier)
                ::unlink(certtest::RecordPath(store.Path()).c_str());
            Shell("cp " + Quote(certtest::SharedStore::Path() + "/CmiClient.crt") + " " +
                  Quote(certtest::SharedStore::Path() + "/CmiClient.key") + " " + Quote(work.Path()) + " && rm -f " +
                  Quote(out.File("probe.crt")));
            certtest::WriteFile(job, "[{\"action\":\"renew\",\"certPath\":\"" + work.File("CmiClient.crt") +
                                         "\",\"keyPath\":\"" + work.File("CmiClient.key") +
                                         "\",\"notBefore\":\"20300101T000000\",\"expiresAt\":\"20310101T000000\"}]");
            const std::string before = road.written.empty() ? "" : Shell("cat " + Quote(road.written) + " 2>/dev/null").out;
            const auto killed = KilledAtRecord(store.Path(), road.arguments, n);
            SCOPED_TRACE(road.arguments + " killed at its record write " + std::to_string(n));
            EXPECT_EQ(PairProblems(store.Path(), !road.earlier), "");
            if (!road.written.empty() && certtest::Exists(road.written) &&
                Shell("cat " + Quote(road.written)).out != before)
            {
                EXPECT_NE(certtest::RecordLineOf(store.Path(), road.written), "");
            }
            if (killed.status == 0)
                break;
            ++kills;
            EXPECT_EQ(killed.status, 137) << killed.err;
            // The next run starts from what is there.
            const auto again = Keysmith(store.Path(), road.arguments);
            EXPECT_EQ(again.status, 0) << again.err;
            EXPECT_EQ(PairProblems(store.Path()), "");
        }
        EXPECT_GT(kills, 0) << road.arguments;
    }
}

// keysmith with one kind of system call failing on one path: the n-th call
// (or every one, n 0) fails with the error given.
CommandResult FailingAt(const std::string& store, const std::string& path, const std::string& call,
                        const std::string& error, int n, const std::string& arguments)
{
    return Shell("ASAN_OPTIONS=detect_leaks=0 KEYSMITH_STORE_DIR=" + Quote(store) + " strace -qq -o /dev/null -P " +
                 Quote(path) + " -e trace=" + call + " -e inject=" + call + ":error=" + error +
                 (n > 0 ? ":when=" + std::to_string(n) : std::string()) + " " + Quote(certtest::KeysmithPath()) + " " +
                 arguments);
}

// A full disk when the record is added to, or a line that cannot be made
// durable: the run says that the record could not be written and why, writes
// no certificate (a renewal of all of them not even the CA: it records
// everything it signs in one write first), and leaves the record as it was,
// so that the next run goes on from there with nothing to mend.
TEST_F(KeysmithInterruption, AFullDiskAtTheRecordWritesNothing)
{
    TempDir out;
    const struct
    {
        std::string arguments;
        std::string names;
    } roads[] = {
        {"--outPath " + Quote(out.Path()) + " --certRequest " + Quote(work.File("probe.csr")) + " --commonName probe",
         "The certificate probe is"},
        {"--renewAllCertificates", "The certificates QuorixAuthority, Mqtt-Broker, CmiClient are"},
    };
    const struct
    {
        const char* call;
        const char* error;
        const char* reason;
    } failures[] = {{"write", "ENOSPC", "No space left on device"}, {"fsync", "EIO", "Input/output error"}};
    for (const auto& road : roads)
        for (const auto& failure : failures)
        {
            SCOPED_TRACE(road.arguments + " with " + failure.call + " failing");
            TempDir store;
            certtest::CopyStore(store.Path());
            const std::string record = certtest::RecordPath(store.Path());
            const std::string before = Shell("cat " + Quote(store.Path()) + "/*").out;
            const auto full = FailingAt(store.Path(), record, failure.call, failure.error, 0, road.arguments);
            EXPECT_EQ(full.status, 4);
            EXPECT_TRUE(Contains(full.err, "The record " + record + " could not be written: " + failure.reason + "\n" +
                                               road.names +
                                               " not written: the certificate authority's record of it cannot be "
                                               "kept\n"))
                << full.err;
            EXPECT_EQ(Shell("cat " + Quote(store.Path()) + "/*").out, before);
            EXPECT_FALSE(certtest::Exists(out.File("probe.crt")));
            const auto next = Keysmith(store.Path(), road.arguments);
            EXPECT_EQ(next.status, 0) << next.err;
            EXPECT_FALSE(Contains(next.err, "Mended")) << next.err;
            EXPECT_EQ(PairProblems(store.Path()), "");
            ::unlink(out.File("probe.crt").c_str());
        }
}

// A replacement of a pair whose folder cannot be made durable (EIO on the
// folder's fsync, at each of its three) fails the run with the folder and
// the reason; the next run finds a whole pair and goes on.
TEST_F(KeysmithInterruption, AFolderThatCannotBeMadeDurableFailsTheRun)
{
    for (int n = 1; n <= 3; ++n)
    {
        SCOPED_TRACE("the folder's fsync " + std::to_string(n));
        TempDir store;
        certtest::CopyStore(store.Path());
        const auto failed = FailingAt(store.Path(), store.Path() + "/", "fsync", "EIO", n, "--renewBroker");
        EXPECT_EQ(failed.status, 4) << failed.err;
        EXPECT_TRUE(
            Contains(failed.err, "Can't write the folder \"" + store.Path() + "/\" to disk, Input/output error\n"))
            << failed.err;
        const auto next = Keysmith(store.Path(), "--renewBroker");
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(PairProblems(store.Path()), "");
    }
}

// The order of the writes, as the system sees them: a certificate's line is
// synced to disk before the certificate's file is made, on every road, so
// that not even a power cut can leave a certificate without its line.
TEST_F(KeysmithInterruption, TheLineIsOnDiskBeforeTheCertificate)
{
    TempDir out;
    const std::string job = work.File("job.json");
    const struct
    {
        std::string arguments;
        std::string made; // what the file of the certificate is made as
    } roads[] = {
        {"--outPath " + Quote(out.Path()) + " --certRequest " + Quote(work.File("probe.csr")) + " --commonName probe",
         "\"probe.crt."},
        {"--renewBroker", "\".Mqtt-Broker.key.new\""},
        {"--debug " + Quote(job), "\"CmiClient.crt."},
    };
    for (const auto& road : roads)
    {
        SCOPED_TRACE(road.arguments);
        TempDir store;
        certtest::CopyStore(store.Path());
        Shell("cp " + Quote(certtest::SharedStore::Path() + "/CmiClient.crt") + " " +
              Quote(certtest::SharedStore::Path() + "/CmiClient.key") + " " + Quote(work.Path()));
        certtest::WriteFile(job, "[{\"action\":\"renew\",\"certPath\":\"" + work.File("CmiClient.crt") +
                                     "\",\"keyPath\":\"" + work.File("CmiClient.key") +
                                     "\",\"notBefore\":\"20300101T000000\",\"expiresAt\":\"20310101T000000\"}]");
        const std::string trace = work.File("trace");
        const auto run = Shell("ASAN_OPTIONS=detect_leaks=0 KEYSMITH_STORE_DIR=" + Quote(store.Path()) +
                               " strace -qq -y -e trace=fsync,fdatasync,openat -o " + Quote(trace) + " " +
                               Quote(certtest::KeysmithPath()) + " " + road.arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        std::istringstream lines(certtest::ReadFile(trace));
        int number = 0;
        int synced = 0;
        int made = 0;
        for (std::string line; std::getline(lines, line);)
        {
            ++number;
            if (synced == 0 && line.rfind("fsync(", 0) == 0 && Contains(line, "/QuorixAuthority.issued>"))
                synced = number;
            if (made == 0 && line.rfind("openat(", 0) == 0 && Contains(line, road.made) && Contains(line, "O_CREAT"))
                made = number;
        }
        EXPECT_GT(synced, 0) << certtest::ReadFile(trace);
        EXPECT_GT(made, 0) << certtest::ReadFile(trace);
        EXPECT_LT(synced, made);
    }
}

// What a killed run left, and runs that meet on one store: no tracer needed,
// so these run wherever keysmith does.

// Scratch files that a killed run left are removed by the next run even when
// nothing was committed, and no file is followed through a link planted under
// a scratch name.
TEST(KeysmithStoreTurns, ScratchFilesOfAKilledRunAreRemoved)
{
    TempDir store;
    certtest::CopyStore(store.Path());
    const std::string broker = certtest::ReadFile(store.File("Mqtt-Broker.key"));
    certtest::WriteFile(store.File(".Mqtt-Broker.key.new"), "half a key");
    certtest::WriteFile(store.File(".CmiClient.crt.new"), "half a certificate");
    certtest::WriteFile(store.File(".QuorixAuthority.key.tmp-1-2-3"), "old temporary file");
    TempDir elsewhere;
    certtest::WriteFile(elsewhere.File("victim"), "untouched");
    ASSERT_EQ(::symlink(elsewhere.File("victim").c_str(), store.File(".CmiClient.key.new").c_str()),
              0);
    const auto result = Keysmith(store.Path(), "--renewBroker");
    EXPECT_EQ(result.status, 0) << result.err;
    for (const char* name : {".Mqtt-Broker.key.new", ".CmiClient.crt.new",
                             ".QuorixAuthority.key.tmp-1-2-3", ".CmiClient.key.new"})
        EXPECT_TRUE(Contains(result.err, "Removed " + store.Path() + "/" + name)) << result.err;
    EXPECT_EQ(Leftovers(store.Path()), "");
    EXPECT_EQ(PairProblems(store.Path()), "");
    EXPECT_EQ(certtest::ReadFile(store.File("Mqtt-Broker.key")), broker);
    EXPECT_EQ(certtest::ReadFile(elsewhere.File("victim")), "untouched");
}

// Two runs at once: the second waits for the first, and every leaf on disk
// is signed by the CA on disk.
TEST(KeysmithStoreTurns, ConcurrentRunsAreSerialised)
{
    for (int round = 0; round < 2; ++round)
    {
        TempDir store;
        const std::string run = "KEYSMITH_STORE_DIR=" + Quote(store.Path()) + " " +
                                Quote(certtest::KeysmithPath()) + " --createAllCertificates >/dev/null";
        const auto both = Shell(run + " & a=$!; " + run + " & b=$!; wait $a; ra=$?; wait $b; "
                                                        "rb=$?; echo $ra $rb");
        EXPECT_EQ(both.out, "0 0\n") << both.err;
        EXPECT_EQ(PairProblems(store.Path()), "");
        EXPECT_EQ(Leftovers(store.Path()), "");
    }
}

// A run that finds the store locked for longer than it may wait refuses with
// a message and changes nothing.
TEST(KeysmithStoreTurns, BusyStoreIsRefusedAfterTheWait)
{
    TempDir store;
    certtest::CopyStore(store.Path());
    const std::string before = Shell("cat " + Quote(store.Path()) + "/*").out;
    const int lock = ::open(store.File(".keysmith.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const auto refused = Shell("KEYSMITH_LOCK_WAIT=0.3 KEYSMITH_STORE_DIR=" + Quote(store.Path()) +
                               " " + Quote(certtest::KeysmithPath()) + " --renewAllCertificates");
    EXPECT_EQ(refused.status, 4);
    EXPECT_TRUE(Contains(refused.err, "is in use by another keysmith run; waiting")) << refused.err;
    EXPECT_TRUE(Contains(refused.err, "is still in use by another keysmith run - abort"))
        << refused.err;
    // The wait is told once, however long it lasts.
    EXPECT_EQ(refused.err, "The certificate store " + store.Path() +
                               "/ is in use by another keysmith run; waiting for it to finish\n"
                               "The certificate store " + store.Path() +
                               "/ is still in use by another keysmith run - abort\n");
    EXPECT_EQ(Shell("cat " + Quote(store.Path()) + "/*").out, before);
    ::close(lock);
    EXPECT_EQ(Keysmith(store.Path(), "--renewAllCertificates").status, 0);
}

// A run that writes holds the store alone: neither a second writer nor a
// holder of a shared lock (a reader, or a writer that took the lock shared)
// may hold it at the same time.
TEST(KeysmithStoreTurns, AWriterHoldsTheStoreAlone)
{
    using qxcertificate::Detail::StoreLock;
    TempDir store;
    std::unique_ptr<StoreLock> first;
    std::unique_ptr<StoreLock> second;
    std::ostringstream notices;
    std::string error;
    ASSERT_EQ(StoreLock::Acquire(store.Path(), std::chrono::milliseconds(0), notices, first, error),
              StoreLock::Outcome::Locked)
        << error;
    EXPECT_EQ(StoreLock::Acquire(store.Path(), std::chrono::milliseconds(0), notices, second, error),
              StoreLock::Outcome::Busy);
    EXPECT_FALSE(second);
    first.reset();
    EXPECT_EQ(StoreLock::Acquire(store.Path(), std::chrono::milliseconds(0), notices, second, error),
              StoreLock::Outcome::Locked)
        << error;
    second.reset();

    // The program, against a shared lock that another process holds.
    certtest::CopyStore(store.Path());
    const std::string before = Shell("cat " + Quote(store.Path()) + "/*").out;
    const int shared = ::open(store.File(".keysmith.lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(shared, 0);
    ASSERT_EQ(::flock(shared, LOCK_SH), 0);
    const auto refused = Shell("KEYSMITH_LOCK_WAIT=0 KEYSMITH_STORE_DIR=" + Quote(store.Path()) + " " +
                               Quote(certtest::KeysmithPath()) + " --renewBroker");
    ::close(shared);
    EXPECT_EQ(refused.status, 4);
    EXPECT_TRUE(Contains(refused.err, "is still in use by another keysmith run - abort")) << refused.err;
    EXPECT_EQ(Shell("cat " + Quote(store.Path()) + "/*").out, before);
}

} // namespace
