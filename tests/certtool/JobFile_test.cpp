#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "KeysmithRunner.h"

namespace
{

using certtest::Contains;
using certtest::Keysmith;
using certtest::Quote;
using certtest::Shell;
using certtest::TempDir;

std::string Job(const std::string& crt, const std::string& key, const std::string& notBefore,
                const std::string& expiresAt, const std::string& action = "renew")
{
    return "{\"action\":\"" + action + "\",\"certPath\":\"" + crt + "\",\"keyPath\":\"" + key +
           "\",\"notBefore\":\"" + notBefore + "\",\"expiresAt\":\"" + expiresAt + "\"}";
}

class KeysmithJobFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        certtest::CopyStore(store.Path());
        // Certificates outside the store, renewed in place.
        for (const char* name : {"Mqtt-Broker", "CmiClient"})
        {
            Shell("cp " + Quote(store.File(std::string(name) + ".crt")) + " " +
                  Quote(work.File(std::string(name) + ".crt")));
            Shell("cp " + Quote(store.File(std::string(name) + ".key")) + " " +
                  Quote(work.File(std::string(name) + ".key")));
        }
    }

    certtest::CommandResult RunJobs(const std::string& json)
    {
        certtest::WriteFile(work.File("jobs.json"), json);
        return Keysmith(store.Path(), "--debug " + Quote(work.File("jobs.json")));
    }

    std::string Crt(const std::string& name) { return work.File(name + ".crt"); }
    std::string Key(const std::string& name) { return work.File(name + ".key"); }
    std::string Dates(const std::string& name)
    {
        return Shell("openssl x509 -noout -dates -in " + Quote(Crt(name))).out;
    }

    TempDir store;
    TempDir work;
};

TEST_F(KeysmithJobFile, RenewsInPlaceOverTheOldKey)
{
    const std::string brokerKey = certtest::PublicKeyOfCertificate(Crt("Mqtt-Broker"));
    const std::string brokerNames =
        Shell("openssl x509 -noout -ext subjectAltName -in " + Quote(Crt("Mqtt-Broker"))).out;
    const std::string keyFile = certtest::ReadFile(Key("Mqtt-Broker"));
    ::chmod(Crt("Mqtt-Broker").c_str(), 0640);

    const auto result =
        RunJobs("[" + Job(Crt("Mqtt-Broker"), Key("Mqtt-Broker"), "20300101T000000", "20310101T000000") +
                ", {\"unrelated\": true}, " +
                Job(Crt("CmiClient"), Key("CmiClient"), "20300101T000000", "20310101T000000") + "]");
    // The element that is no job is named, and makes the run fail; the jobs
    // around it are done.
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, "The job file " + work.File("jobs.json") +
                              ", element 2 of 3 is not a job and is skipped: it has no \"action\" member (it has "
                              "\"unrelated\")\n");
    EXPECT_EQ(result.out, "New Certificate was written to: " + Crt("Mqtt-Broker") +
                              "\nNew Certificate was written to: " + Crt("CmiClient") + "\n");
    for (const char* name : {"Mqtt-Broker", "CmiClient"})
    {
        EXPECT_EQ(Dates(name), "notBefore=Jan  1 00:00:00 2030 GMT\nnotAfter=Jan  1 00:00:00 2031 GMT\n");
        EXPECT_TRUE(Contains(Shell("openssl verify -attime 1900000000 -CAfile " +
                                   Quote(store.File("QuorixAuthority.crt")) + " " + Quote(Crt(name)))
                                 .out,
                             ": OK"));
    }
    EXPECT_EQ(Shell("openssl x509 -noout -subject -in " + Quote(Crt("Mqtt-Broker"))).out,
              "subject=O = QuorixGmbH, CN = Mqtt-Broker\n");
    EXPECT_EQ(certtest::PublicKeyOfCertificate(Crt("Mqtt-Broker")), brokerKey);
    // A server certificate keeps the names its clients check.
    EXPECT_EQ(Shell("openssl x509 -noout -ext subjectAltName -in " + Quote(Crt("Mqtt-Broker"))).out,
              brokerNames);
    EXPECT_EQ(certtest::ReadFile(Key("Mqtt-Broker")), keyFile);
    EXPECT_EQ(certtest::Permissions(Crt("Mqtt-Broker")), 0640u);
}

TEST_F(KeysmithJobFile, MalformedFilesAreRefusedWhole)
{
    const std::string valid =
        Job(Crt("CmiClient"), Key("CmiClient"), "20300101T000000", "20310101T000000");
    const std::string before = certtest::ReadFile(Crt("CmiClient"));
    struct Case
    {
        std::string json;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"\"renew\"", 4, "invalid json\n"},
        {"42", 4, "invalid json\n"},
        {"[" + valid + "] // comment", 4, "invalid json\n"},
        {"[" + valid + "] []", 4, "invalid json\n"},
        {"[{\"action\":\"renew\",\"action\":\"renew\"}]", 4, "invalid json\n"},
        {"[" + valid, 4, "invalid json\n"},
        {"", 4, "invalid json\n"},
        // Nothing to do is no success: the operator meant renewals.
        {"[]", 4, "The job file " + work.File("jobs.json") + " lists no job\n"},
        {"{\"jobs\": [" + valid + "]}", 4,
         "The job file " + work.File("jobs.json") + " holds an object, not an array of jobs - abort\n"},
    };
    for (const auto& c : cases)
    {
        const auto result = RunJobs(c.json);
        EXPECT_EQ(result.status, c.status) << c.json;
        EXPECT_EQ(result.err, c.err) << c.json;
        EXPECT_EQ(result.out, "") << c.json;
    }
    EXPECT_EQ(certtest::ReadFile(Crt("CmiClient")), before);
}

// Every element that is no job is named with its place and why, and the run
// fails; the jobs beside it are still done.
TEST_F(KeysmithJobFile, ElementsThatAreNoJobAreNamed)
{
    const std::string path = "\"" + Crt("CmiClient") + "\"";
    const std::string key = "\"" + Key("CmiClient") + "\"";
    const std::string dates = "\"notBefore\":\"20300101T000000\",\"expiresAt\":\"20310101T000000\"";
    const struct
    {
        std::string element;
        std::string reason;
    } cases[] = {
        {Job(Crt("CmiClient"), Key("CmiClient"), "20300101T000000", "20310101T000000", "Renew"),
         "its \"action\" is \"Renew\", not \"renew\""},
        {Job(Crt("CmiClient"), Key("CmiClient"), "20300101T000000", "20310101T000000", "renw"),
         "its \"action\" is \"renw\", not \"renew\""},
        {"{\"action\":\"renew\",\"certPath\":" + path + ",\"keyPath\":" + key +
             ",\"notBefore\":\"20300101T000000\",\"expireAt\":\"20310101T000000\"}",
         "it has no \"expiresAt\" member (it has \"expireAt\")"},
        {"{\"action\":\"renew\",\"certPath\":[" + path + "],\"keyPath\":" + key + "," + dates + "}",
         "its \"certPath\" is an array, not a string"},
        {"{\"action\":\"renew\",\"certPath\":" + path + ",\"keyPath\":" + key +
             ",\"notBefore\":20300101,\"expiresAt\":\"20310101T000000\"}",
         "its \"notBefore\" is a number, not a string"},
        {"\"renew\"", "it is a string, not an object"},
        {"null", "it is null, not an object"},
    };
    const std::string good = Job(Crt("Mqtt-Broker"), Key("Mqtt-Broker"), "20300101T000000", "20310101T000000");
    for (const auto& c : cases)
    {
        const std::string before = certtest::ReadFile(Crt("CmiClient"));
        const auto result = RunJobs("[" + good + "," + c.element + "]");
        EXPECT_EQ(result.status, 4) << c.element;
        EXPECT_EQ(result.err, "The job file " + work.File("jobs.json") + ", element 2 of 2 is not a job and is skipped: " +
                                  c.reason + "\n")
            << c.element;
        EXPECT_EQ(result.out, "New Certificate was written to: " + Crt("Mqtt-Broker") + "\n") << c.element;
        EXPECT_EQ(certtest::ReadFile(Crt("CmiClient")), before) << c.element;
    }
}

TEST_F(KeysmithJobFile, StoppingAndSkippingFailures)
{
    const std::string before = certtest::ReadFile(Crt("CmiClient"));
    const std::string good =
        Job(Crt("CmiClient"), Key("CmiClient"), "20300101T000000", "20310101T000000");

    // A missing certificate stops the file: the next job is not looked at.
    auto result = RunJobs("[" + Job(work.File("none.crt"), Key("CmiClient"), "20300101T000000",
                                    "20310101T000000") +
                          "," + good + "]");
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, "Certificate path can't be accessed " + work.File("none.crt") + "\n");
    EXPECT_EQ(certtest::ReadFile(Crt("CmiClient")), before);

    result = RunJobs("[" + Job(Crt("CmiClient"), work.File("none.key"), "20300101T000000",
                               "20310101T000000") +
                     "]");
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, "Certificate Key path can't be accessed " + work.File("none.key") + "\n");

    // Dates that do not convert, or an end that is not after the start,
    // skip only their job.
    for (const auto& dates : {std::make_pair("2030-01-01T00:00:00", "20310101T000000"),
                              std::make_pair("20300101T000000", "not-a-date-time"),
                              std::make_pair("20310101T000000", "20300101T000000"),
                              std::make_pair("20300101T000000", "20300101T000000")})
    {
        result = RunJobs("[" + Job(Crt("Mqtt-Broker"), Key("Mqtt-Broker"), dates.first, dates.second) +
                         "," + good + "]");
        EXPECT_EQ(result.status, 4) << dates.first;
        EXPECT_TRUE(Contains(result.err, "Invalid validity")) << result.err;
        EXPECT_EQ(result.out, "New Certificate was written to: " + Crt("CmiClient") + "\n");
    }

    // A key that does not open skips its job with a line.
    result = RunJobs("[" + Job(Crt("Mqtt-Broker"), Crt("CmiClient"), "20300101T000000",
                               "20310101T000000") +
                     "]");
    EXPECT_EQ(result.status, 4);
    EXPECT_TRUE(certtest::EndsWithLines(result.err,
                                        "Could not read certificate: " + Crt("Mqtt-Broker") + "\n"))
        << result.err;
}

TEST_F(KeysmithJobFile, NoCaNoJobs)
{
    TempDir empty;
    certtest::WriteFile(work.File("jobs.json"),
                        "[" + Job(Crt("CmiClient"), Key("CmiClient"), "20300101T000000", "20310101T000000") + "]");
    const std::string before = certtest::ReadFile(Crt("CmiClient"));
    const auto result = Keysmith(empty.Path(), "--debug " + Quote(work.File("jobs.json")));
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.out, "There is no certificate authority - abort\n");
    EXPECT_EQ(certtest::ReadFile(Crt("CmiClient")), before);
}

// An unwritable target is named with the system's reason and the next job
// still runs. Root writes any file, so a read-only bind mount stands in for a
// read-only file there.
TEST_F(KeysmithJobFile, UnwritableTargetIsNamedAndTheNextJobRuns)
{
    TempDir locked;
    Shell("mv " + Quote(Crt("Mqtt-Broker")) + " " + Quote(locked.File("Mqtt-Broker.crt")));
    const std::string before = certtest::ReadFile(locked.File("Mqtt-Broker.crt"));
    certtest::WriteFile(work.File("jobs.json"),
                        "[" + Job(locked.File("Mqtt-Broker.crt"), Key("Mqtt-Broker"), "20300101T000000",
                                  "20310101T000000") +
                            "," + Job(Crt("CmiClient"), Key("CmiClient"), "20300101T000000", "20310101T000000") +
                            "]");
    const std::string run = "KEYSMITH_STORE_DIR=" + Quote(store.Path()) + " " +
                            Quote(certtest::KeysmithPath()) + " --debug " + Quote(work.File("jobs.json"));
    certtest::CommandResult result;
    if (::geteuid() != 0)
    {
        ::chmod(locked.File("Mqtt-Broker.crt").c_str(), 0444);
        result = Shell(run);
    }
    else
    {
        if (Shell("unshare -m true").status != 0)
            GTEST_SKIP() << "no mount namespace";
        result = Shell("unshare -m sh -c " +
                       Quote("mount --bind " + Quote(locked.Path()) + " " + Quote(locked.Path()) +
                             " && mount -o remount,bind,ro " + Quote(locked.Path()) + " && " + run));
    }
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, "Can't open \"" + locked.File("Mqtt-Broker.crt") + "\" for writing, " +
                              (::geteuid() != 0 ? "Permission denied" : "Read-only file system") +
                              "\nNew Certificate was not able to write to location.\n");
    EXPECT_EQ(result.out, "New Certificate was written to: " + Crt("CmiClient") + "\n");
    EXPECT_EQ(certtest::ReadFile(locked.File("Mqtt-Broker.crt")), before);
    EXPECT_EQ(Dates("CmiClient"), "notBefore=Jan  1 00:00:00 2030 GMT\nnotAfter=Jan  1 00:00:00 2031 GMT\n");
}

} // namespace
