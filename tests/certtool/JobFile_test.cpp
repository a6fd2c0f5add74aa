/*
 * Runs the Keysmith program as a separate process with "--debug" and a JSON file of renewal jobs,
 * then compares its exit status, error text and output with fixed expectations. The fixture fills
 * one temporary folder with a copy of the certificate store and another with certificates and keys
 * to renew. A test builds its jobs as JSON text, writes them to jobs.json in the work folder and
 * runs the tool against the store. What happened to the certificates is then read back from disk,
 * through openssl or by comparing file contents with a copy taken before the run.
 */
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

// Builds one job object as JSON text. The default action is the accepted one, so a test passes the
// last argument only to get an element that the tool must turn down.
std::string Job(const std::string& crt, const std::string& key, const std::string& notBefore,
                const std::string& expiresAt, const std::string& action = "renew")
{
    return "{\"action\":\"" + action + "\",\"certPath\":\"" + crt + "\",\"keyPath\":\"" + key +
           "\",\"notBefore\":\"" + notBefore + "\",\"expiresAt\":\"" + expiresAt + "\"}";
}

// googletest builds a new fixture object for each test, so renewals made by one test don't reach
// the next. Within one test the folders are shared by its runs, and a certificate renewed in one
// run is the input of the following one.
class KeysmithJobFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The store has to be filled first, because the copies below are taken from it.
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

    // Overwrites jobs.json on every call, so a test can run several job files in a row. The
    // expected messages quote this same path.
    certtest::CommandResult RunJobs(const std::string& json)
    {
        certtest::WriteFile(work.File("jobs.json"), json);
        return Keysmith(store.Path(), "--debug " + Quote(work.File("jobs.json")));
    }

    std::string Crt(const std::string& name) { return work.File(name + ".crt"); }
    std::string Key(const std::string& name) { return work.File(name + ".key"); }
    // Returns openssl's two lines, notBefore= and notAfter=, each ending in a newline. Tests
    // compare the whole text, including the two spaces openssl puts before a one-digit day.
    std::string Dates(const std::string& name)
    {
        return Shell("openssl x509 -noout -dates -in " + Quote(Crt(name))).out;
    }

    // Holds the certificate authority's certificate and key, and is passed to the tool as its
    // store.
    TempDir store;
    // Holds the job file and the certificates that the jobs name by full path.
    TempDir work;
};

// Puts an element that is no job between two good ones, so the second renewal proves that the run
// went on past it. The broker certificate is then examined for what must change (the dates) and
// what must stay (subject, key, alternative names and file mode).
TEST_F(KeysmithJobFile, RenewsInPlaceOverTheOldKey)
{
    // The old values must be taken before the run, since renewal writes over the same file.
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
    // Elements are counted from 1, and the one that is turned down still counts: it is number 2 of
    // 3.
    EXPECT_EQ(result.err, "The job file " + work.File("jobs.json") +
                              ", element 2 of 3 is not a job and is skipped: it has no \"action\" member (it has "
                              "\"unrelated\")\n");
    EXPECT_EQ(result.out, "New Certificate was written to: " + Crt("Mqtt-Broker") +
                              "\nNew Certificate was written to: " + Crt("CmiClient") + "\n");
    // The chain is checked as of 1900000000, which is 17 March 2030 and so inside the new
    // validity. With the current time openssl would reject the certificates as not yet valid until
    // 2030 begins.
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
    // The same public key before and after shows that the certificate was issued again over the
    // old key, not over a new one.
    EXPECT_EQ(certtest::PublicKeyOfCertificate(Crt("Mqtt-Broker")), brokerKey);
    // A server certificate keeps the names its clients check.
    EXPECT_EQ(Shell("openssl x509 -noout -ext subjectAltName -in " + Quote(Crt("Mqtt-Broker"))).out,
              brokerNames);
    EXPECT_EQ(certtest::ReadFile(Key("Mqtt-Broker")), keyFile);
    // The mode was set to 0640 before the run, so a rewrite that left the file with another mode
    // would show here.
    EXPECT_EQ(certtest::Permissions(Crt("Mqtt-Broker")), 0640u);
}

// Feeds the tool documents that don't parse, or that parse but hold no list of jobs. In either
// case nothing may be renewed, even where a complete, valid job stands in the text.
TEST_F(KeysmithJobFile, MalformedFilesAreRefusedWhole)
{
    // Wraps a place and reason in the parser error's fixed frame, so the table below lists only
    // what differs.
    const auto Invalid = [this](const std::string& where) {
        return "invalid json: " + work.File("jobs.json") + ", " + where + "\n";
    };
    // The column just behind text and the given number of further characters.
    const auto Column = [](const std::string& text, std::size_t more) { return std::to_string(text.size() + more); };
    const std::string valid =
        Job(Crt("CmiClient"), Key("CmiClient"), "20300101T000000", "20310101T000000");
    const std::string before = certtest::ReadFile(Crt("CmiClient"));
    struct Case
    {
        std::string json;
        int status;
        std::string err;
    };
    // Columns count from 1. In "[" + valid + "] []" the bracket takes column 1, the job ends at
    // its length plus 1, "]" is at plus 2, the space at plus 3 and the extra text at plus 4. In
    // the three-line case two spaces precede the job, so the missing bracket is noticed at length
    // plus 3. The repeated "action" key opens at column 20.
    const Case cases[] = {
        // The file, the place and the parser's reason.
        {"\"renew\"", 4, Invalid("line 1, column 1: A valid JSON document must be either an array or an object value.")},
        {"42", 4, Invalid("line 1, column 1: A valid JSON document must be either an array or an object value.")},
        {"[" + valid + "] // comment", 4, Invalid("line 1, column " + Column(valid, 4) + ": Extra non-whitespace after JSON value.")},
        {"[" + valid + "] []", 4, Invalid("line 1, column " + Column(valid, 4) + ": Extra non-whitespace after JSON value.")},
        {"[{\"action\":\"renew\",\"action\":\"renew\"}]", 4, Invalid("line 1, column 20: Duplicate key: 'action'")},
        {"[\n" + valid + ",\n  " + valid, 4, Invalid("line 3, column " + Column(valid, 3) + ": Missing ',' or ']' in array declaration")},
        {"", 4, Invalid("line 1, column 1: Syntax error: value, object or array expected.")},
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
    // One check after the loop is enough: several cases contain the valid job for this
    // certificate, and if any of them had been carried out the file would differ.
    EXPECT_EQ(certtest::ReadFile(Crt("CmiClient")), before);
}

// Every element that is no job is named with its place and why, and the run
// fails; the jobs beside it are still done.
TEST_F(KeysmithJobFile, ElementsThatAreNoJobAreNamed)
{
    const std::string path = "\"" + Crt("CmiClient") + "\"";
    const std::string key = "\"" + Key("CmiClient") + "\"";
    const std::string dates = "\"notBefore\":\"20300101T000000\",\"expiresAt\":\"20310101T000000\"";
    // Where an element carries a certPath, it names CmiClient, while the good job names the
    // broker. A change to CmiClient would thus mean that a rejected element was acted on. The
    // first two cases show that the action is matched exactly, including its case.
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
        // The good job comes first, so the bad element is number 2 of 2 in each case. The broker
        // certificate is renewed again on every pass, each time from the result of the pass
        // before.
        const auto result = RunJobs("[" + good + "," + c.element + "]");
        EXPECT_EQ(result.status, 4) << c.element;
        EXPECT_EQ(result.err, "The job file " + work.File("jobs.json") + ", element 2 of 2 is not a job and is skipped: " +
                                  c.reason + "\n")
            << c.element;
        EXPECT_EQ(result.out, "New Certificate was written to: " + Crt("Mqtt-Broker") + "\n") << c.element;
        EXPECT_EQ(certtest::ReadFile(Crt("CmiClient")), before) << c.element;
    }
}

// A failing job costs no other: every job of the list runs, each failure is
// named with its element's place, the certificate's path and the cause, and
// the run ends with status 4.
TEST_F(KeysmithJobFile, EveryJobRunsAndEachFailureIsNamed)
{
    // A DSA certificate of this CA, recorded as an earlier version would
    // have it: the CA no longer signs a DSA key.
    ASSERT_EQ(Shell("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out " +
                    Quote(work.File("dsa.param")) + " && openssl genpkey -paramfile " + Quote(work.File("dsa.param")) +
                    " -out " + Quote(Key("dsa")) + " && openssl req -new -key " + Quote(Key("dsa")) +
                    " -subj /CN=dsa -out " + Quote(work.File("dsa.csr")))
                  .status,
              0);
    // The certificate is signed directly with the store's CA key, so it has the right issuer and
    // the key type is left as the reason for refusal.
    ASSERT_EQ(certtest::SignWithOpenSslCa(store.File("QuorixAuthority.crt"), store.File("QuorixAuthority.key"),
                                          work.File("dsa.csr"), Crt("dsa"), "20200101000000Z", "20350101000000Z",
                                          "keyUsage=digitalSignature\n")
                  .status,
              0);
    // Appends a line to the existing record, keeping what was there. Its fields are separated by
    // tabs, and its dates are those given to the signing call in another notation: 20200101000000Z
    // is 2020-01-01 00:00:00.
    certtest::WriteFile(certtest::RecordPath(store.Path()),
                        certtest::ReadFile(certtest::RecordPath(store.Path())) + "01\t" + certtest::Fingerprint(Crt("dsa")) +
                            "\tCN = dsa\t-\t-\t2020-01-01 00:00:00\t2035-01-01 00:00:00\tearlier\n");
    // A folder that anybody may write to. The mode is set by chmod because the umask does not
    // apply to it.
    const std::string open = work.MakeDir("open");
    ::chmod(open.c_str(), 0777);
    Shell("cp " + Quote(Crt("Mqtt-Broker")) + " " + Quote(Key("Mqtt-Broker")) + " " + Quote(open));

    // Six jobs fail, each for a different cause, and the last one is good. Jobs 2 and 3 fail on
    // the same certificate that job 7 renews, so a failure must leave it in a state that can still
    // be renewed. The order matters: the expected messages use these positions, and jobs.back() is
    // used again below.
    const std::vector<std::string> jobs = {
        Job(work.File("none.crt"), Key("CmiClient"), "20300101T000000", "20310101T000000"),
        Job(Crt("CmiClient"), work.File("none.key"), "20300101T000000", "20310101T000000"),
        Job(Crt("CmiClient"), Key("CmiClient"), "2030-01-01T00:00:00", "20310101T000000"),
        Job(Crt("Mqtt-Broker"), Key("CmiClient"), "20300101T000000", "20310101T000000"),
        Job(Crt("dsa"), Key("dsa"), "20300101T000000", "20310101T000000"),
        Job(open + "/Mqtt-Broker.crt", open + "/Mqtt-Broker.key", "20300101T000000", "20310101T000000"),
        Job(Crt("CmiClient"), Key("CmiClient"), "20300101T000000", "20310101T000000"),
    };
    std::string list;
    for (const auto& job : jobs)
        list += (list.empty() ? "[" : ",") + job;
    const std::string brokerBefore = certtest::ReadFile(Crt("Mqtt-Broker"));
    const std::string openBefore = certtest::ReadFile(open + "/Mqtt-Broker.crt");
    const auto result = RunJobs(list + "]");
    // Gives the common start of a failure message, without cause or newline, which the caller
    // adds. The total of 7 is fixed text and must follow the length of the list above.
    const auto element = [this](int n, const std::string& crt) {
        return "The job file " + work.File("jobs.json") + ", element " + std::to_string(n) + " of 7: the certificate " +
               crt + " is not renewed";
    };
    EXPECT_EQ(result.status, 4);
    // Eight lines for six failures: jobs 4 and 5 each print the detailed cause on a line of its
    // own before the line that names the element. The whole text is compared, so the messages must
    // also come in job order.
    EXPECT_EQ(result.err,
              element(1, work.File("none.crt")) + ": it does not exist\n" + element(2, Crt("CmiClient")) + ": its key " +
                  work.File("none.key") + " is refused: it does not exist\n" + element(3, Crt("CmiClient")) +
                  ": its validity \"2030-01-01T00:00:00\" to \"20310101T000000\" is not two times YYYYMMDDTHHMMSS "
                  "(UTC) with the end after the start\n" +
                  "The private key file " + Key("CmiClient") + " does not belong to the certificate file " +
                  Crt("Mqtt-Broker") + "\n" + element(4, Crt("Mqtt-Broker")) + ": it cannot be read with its key " +
                  Key("CmiClient") + "\n" + "The certificate " + Crt("dsa") +
                  " is not re-issued: its key is of the type DSA; only RSA, EC (P-256, P-384, P-521) and Ed25519 keys "
                  "are accepted\n" +
                  element(5, Crt("dsa")) + "\n" + element(6, open + "/Mqtt-Broker.crt") + ": its folder " + open +
                  " is writable by its group or by others\n");
    EXPECT_EQ(result.out, "New Certificate was written to: " + Crt("CmiClient") + "\n");
    EXPECT_EQ(Dates("CmiClient"), "notBefore=Jan  1 00:00:00 2030 GMT\nnotAfter=Jan  1 00:00:00 2031 GMT\n");
    // Jobs 4 and 6 name real certificates that could be overwritten, so both files must be
    // unchanged.
    EXPECT_EQ(certtest::ReadFile(Crt("Mqtt-Broker")), brokerBefore);
    EXPECT_EQ(certtest::ReadFile(open + "/Mqtt-Broker.crt"), openBefore);

    // Dates that do not convert, or an end that is not after the start, are
    // that job's failure alone.
    for (const auto& window : {std::make_pair("20300101T000000", "not-a-date-time"),
                               std::make_pair("20310101T000000", "20300101T000000"),
                               std::make_pair("20300101T000000", "20300101T000000"),
                               // Past the last day of 9999, and a byte no time holds (the
                               // library's number reading overflows on it).
                               std::make_pair("20300101T000000", "99991231T290000"),
                               std::make_pair("2030\\u00ff0101T000000", "20310101T000000")})
    {
        // Each window is paired with the good last job, which must still be done. An end equal to
        // the start is refused too.
        const auto dated = RunJobs("[" + Job(Crt("Mqtt-Broker"), Key("Mqtt-Broker"), window.first, window.second) +
                                   "," + jobs.back() + "]");
        EXPECT_EQ(dated.status, 4) << window.first;
        // Only the start of the message is compared, up to the opening quote of the validity, so
        // the dates it goes on to quote are not checked here.
        EXPECT_TRUE(Contains(dated.err, "element 1 of 2: the certificate " + Crt("Mqtt-Broker") +
                                            " is not renewed: its validity \""))
            << dated.err;
        EXPECT_EQ(dated.out, "New Certificate was written to: " + Crt("CmiClient") + "\n");
    }
}

// The job itself is good and its files exist; only the store is empty. The run is called directly
// because RunJobs would use the filled store. A single message for the whole run is expected, with
// no element named.
TEST_F(KeysmithJobFile, NoCaNoJobs)
{
    TempDir empty;
    certtest::WriteFile(work.File("jobs.json"),
                        "[" + Job(Crt("CmiClient"), Key("CmiClient"), "20300101T000000", "20310101T000000") + "]");
    const std::string before = certtest::ReadFile(Crt("CmiClient"));
    const auto result = Keysmith(empty.Path(), "--debug " + Quote(work.File("jobs.json")));
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, "There is no certificate authority - abort\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(certtest::ReadFile(Crt("CmiClient")), before);
}

// An unwritable target is named with the system's reason and the next job
// still runs. Root writes any file, so a read-only bind mount stands in for a
// read-only file there.
TEST_F(KeysmithJobFile, UnwritableTargetIsNamedAndTheNextJobRuns)
{
    // The broker certificate gets a folder of its own, so making it read-only leaves the other
    // job's files in the work folder writable.
    TempDir locked;
    Shell("mv " + Quote(Crt("Mqtt-Broker")) + " " + Quote(locked.File("Mqtt-Broker.crt")));
    const std::string before = certtest::ReadFile(locked.File("Mqtt-Broker.crt"));
    certtest::WriteFile(work.File("jobs.json"),
                        "[" + Job(locked.File("Mqtt-Broker.crt"), Key("Mqtt-Broker"), "20300101T000000",
                                  "20310101T000000") +
                            "," + Job(Crt("CmiClient"), Key("CmiClient"), "20300101T000000", "20310101T000000") +
                            "]");
    // The command is put together as text, with the store passed in the environment, because for
    // root it has to run inside the shell that made the mount.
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
        // Creating a mount namespace can be forbidden even to root, for example in a container, so
        // it is tried first and the test is skipped if it fails.
        if (Shell("unshare -m true").status != 0)
            GTEST_SKIP() << "no mount namespace";
        // The first mount binds the folder onto itself to make it a mount point; only then can the
        // second switch that mount alone to read-only. The mount exists only in the new namespace
        // and ends with it, so the checks below see the ordinary folder. The tool runs last in the
        // chain, which makes its exit status the result.
        result = Shell("unshare -m sh -c " +
                       Quote("mount --bind " + Quote(locked.Path()) + " " + Quote(locked.Path()) +
                             " && mount -o remount,bind,ro " + Quote(locked.Path()) + " && " + run));
    }
    EXPECT_EQ(result.status, 4);
    // The system's reason depends on the branch taken: file permissions give "Permission denied",
    // the mount gives "Read-only file system".
    EXPECT_EQ(result.err, "The job file " + work.File("jobs.json") + ", element 1 of 2: the certificate " +
                              locked.File("Mqtt-Broker.crt") + " is not renewed: can't open \"" +
                              locked.File("Mqtt-Broker.crt") + "\" for writing, " +
                              (::geteuid() != 0 ? "Permission denied" : "Read-only file system") + "\n");
    EXPECT_EQ(result.out, "New Certificate was written to: " + Crt("CmiClient") + "\n");
    // The target must keep its old content when it can't be opened for writing.
    EXPECT_EQ(certtest::ReadFile(locked.File("Mqtt-Broker.crt")), before);
    EXPECT_EQ(Dates("CmiClient"), "notBefore=Jan  1 00:00:00 2030 GMT\nnotAfter=Jan  1 00:00:00 2031 GMT\n");
}

} // namespace
