/*
 * Runs keysmith with one command line at a time and compares its exit status, standard output and
 * standard error with what is expected. The fixture supplies a store for the run and an output
 * folder, Run passes the arguments on, and tests whose runs must create nothing finish by checking
 * that the store stayed empty. The expected statuses tell failures apart: 1 for option and input
 * errors, 2 for an empty outPath, 3 for a bad start or end time, 4 for a missing certificate
 * authority or job file.
 */
#include <gtest/gtest.h>

#include "KeysmithRunner.h"

namespace
{

using certtest::CommandResult;
using certtest::Contains;
using certtest::Keysmith;
using certtest::Quote;
using certtest::TempDir;

// Compared as a whole, so every character counts, including the blanks before some line ends. The
// literals are joined without a separator: a line of the output ends only where "\n" is written.
const std::string kUsage =
    "usage of this tool:\n"
    " [ --outPath <PathToWriteable folder> [ [--certRequest <PathToTheCertificateRequest> "
    "--commonName <alreadyProvisionedClientId>] | [--certificate <PathToAPemEncodedCertificate> "
    "--certificatePrivKey <PathToAPemEncodedKeyFile> ] ] \n"
    " | [ --renewCa [--start \"YYYY-mm-DD HH-MM-SS.MSS\"] --end \"YYYY-mm-DD HH-MM-SS.MSS\"]\n"
    " | [ --renewBroker [--start \"YYYY-mm-DD HH-MM-SS.MSS\"] --end \"YYYY-mm-DD HH-MM-SS.MSS\"]\n"
    " | [ --renewAllCertificates [--start \"YYYY-mm-DD HH-MM-SS.MSS\"] --end \"YYYY-mm-DD "
    "HH-MM-SS.MSS\"]\n"
    " | [ --createAllCertificates [--start \"YYYY-mm-DD HH-MM-SS.MSS\"] --end \"YYYY-mm-DD "
    "HH-MM-SS.MSS\"]\n"
    " | [ --getCertificateCN <PathToTheCertificate>]\n"
    "\n"
    "outPath will create new certificates for client certificates. This can be used either with "
    "a certificate request or with the old certificate and the old key.  \n"
    "renewCa will create a new key for the Certificate Authority and will write it in the quorix "
    "folder. Root rights are needed for this.\n"
    "renewAllCertificates will renew all certificates [Ca, CmiClient and Broker] with the given "
    "start and end time.\n"
    "createAllCertificates will create all certificates [Ca, CmiClient and Broker] with new keys "
    "with the given start and end time\n"
    "getCertificateCN will print the certificate CN on the standard out\n"
    "Note: The start and end time are optional and do not need to be specified. The following "
    "dates will be used as default dates:\n"
    "start time is: 1970-01-01 00:00:01.000 \n"
    "end time is: 2500-01-01 00:00:01.000\n";

// Expected both when outPath is absent (status 1) and when it is given but empty (status 2); only
// the status tells the two apart.
const std::string kNoOutPath =
    "No outPath was defined. Please provide a folder where you have rights to write\n";

// GoogleTest builds a new fixture object for each test, so both folders are new per test, while
// the rows of one test share them.
class KeysmithCommandLine : public ::testing::Test
{
protected:
    // The arguments are one piece of command-line text, not a list, so callers must put paths and
    // values with blanks through Quote themselves.
    CommandResult Run(const std::string& arguments) { return Keysmith(store.Path(), arguments); }

    // Nothing may appear in the store of a run that was refused.
    // The lock file that every run on the store takes is no content.
    void ExpectStoreEmpty()
    {
        // "ls -A" also lists hidden files, and "grep -vx" drops just the line that matches the
        // lock file's name as a whole. Only the output is compared, because grep reports a
        // non-zero status when no line is left.
        EXPECT_EQ(certtest::Shell("ls -A " + Quote(store.Path()) + " | grep -vx .keysmith.lock").out,
                  "");
    }

    TempDir store;
    TempDir out;
};

TEST_F(KeysmithCommandLine, UsageAndOutPathRows)
{
    struct Case
    {
        std::string arguments;
        int status;
        std::string out;
        std::string err;
    };
    const std::string folder = Quote(out.Path());
    // "--outP" stands for "--outPath" because the parser accepts an unambiguous prefix. Half of a
    // pair, such as a request without a common name, leads to the usage with status 0, whereas an
    // option present with an empty value gives status 1 and its own message. Help wins even when a
    // renewal is asked for beside it.
    const Case cases[] = {
        {"", 1, "", kNoOutPath},
        {"--outPath ''", 2, "", kNoOutPath},
        {"--outP ''", 2, "", kNoOutPath},
        {"--help", 0, kUsage, ""},
        {"-h", 0, kUsage, ""},
        {"--help --renewCa --outPath " + folder, 0, kUsage, ""},
        {"--outPath " + folder, 0, kUsage, ""},
        {"--outPath " + folder + " --certRequest x.csr", 0, kUsage, ""},
        {"--outPath " + folder + " --certificate x.crt", 0, kUsage, ""},
        // A value given but empty is an error, not a request for the usage.
        {"--outPath " + folder + " --certRequest '' --commonName abc", 1, "",
         "certRequestPath can't be empty  - abort\n"},
        {"--outPath " + folder + " --certRequest x.csr --commonName ''", 1, "",
         "commonName can't be empty  - abort\n"},
        {"--outPath " + folder + " --certificate '' --certificatePrivKey x.key", 1, "",
         "certificate can't be empty  - abort\n"},
        {"stray words --outPath " + folder, 0, kUsage, ""},
    };
    for (const auto& c : cases)
    {
        const auto result = Run(c.arguments);
        EXPECT_EQ(result.status, c.status) << c.arguments;
        EXPECT_EQ(result.out, c.out) << c.arguments;
        EXPECT_EQ(result.err, c.err) << c.arguments;
    }
    // One check after the loop is enough, since a file written by any row would still be there.
    ExpectStoreEmpty();
    EXPECT_EQ(certtest::Shell("ls -A " + folder).out, "");
}

TEST_F(KeysmithCommandLine, OptionErrorsFailWithTheLibraryMessage)
{
    struct Case
    {
        const char* arguments;
        const char* message;
    };
    // "--cert" is a prefix of --certRequest, --certificate and --certificatePrivKey, so it can't
    // be resolved. The messages are fragments of the library's wording, hence the search below
    // instead of a comparison.
    const Case cases[] = {
        {"--cert x", "ambiguous"},
        {"--unknownOption", "unrecognised option"},
        {"--renewCa=yes", "does not take any arguments"},
        {"--help=1", "does not take any arguments"},
        {"--outPath a --outPath b", "cannot be specified more than once"},
        {"--debug", "argument for option '--debug' is missing"},
        // The library wants a value right after "=".
        {"--outPath=", "should follow immediately after the equal sign"},
    };
    for (const auto& c : cases)
    {
        const auto result = Run(c.arguments);
        EXPECT_EQ(result.status, 1) << c.arguments;
        EXPECT_EQ(result.out, "") << c.arguments;
        EXPECT_TRUE(Contains(result.err, c.message)) << c.arguments << ": " << result.err;
    }
    ExpectStoreEmpty();
}

TEST_F(KeysmithCommandLine, BadValidityStopsBeforeTheStore)
{
    struct Case
    {
        const char* start;
        const char* end;
        const char* reason;
    };
    // Each row breaks one rule: February 2030 has 28 days, month 13 does not exist, 1399 is one
    // year below the lowest accepted, and "xx" is no day. The last row has equal times, which
    // shows that the end must be strictly later than the start.
    const Case cases[] = {
        {"2030-02-30 00-00-00.000", "2031-01-01 00-00-00.000", "Day of month is not valid for year"},
        {"2030-13-01 00-00-00.000", "2031-01-01 00-00-00.000", "Month number is out of range 1..12"},
        {"2030-01-01", "2031-01-01 00-00-00.000", ""},
        {"1399-01-01 00:00:00", "2031-01-01 00-00-00.000", "Year is out of valid range: 1400..9999"},
        {"2030-01-xx 00:00:00", "2031-01-01 00-00-00.000",
         "The start time \"2030-01-xx 00:00:00\" is not in the form YYYY-mm-DD HH-MM-SS.MSS"},
        {"2030-01-01 00:00:00", "2031-01-01 zz:00:00",
         "The end time \"2031-01-01 zz:00:00\" is not in the form YYYY-mm-DD HH-MM-SS.MSS"},
        {"2031-01-01 00:00:00", "2030-01-01 00:00:00", "end time must be later"},
        {"2031-01-01 00:00:00", "2031-01-01 00:00:00", "end time must be later"},
    };
    // Both bounds are always passed here, because a single one is not converted and would not
    // reach the error under test.
    const auto check = [&](const std::string& task, const Case& c) {
        const auto result =
            Run(task + " --start " + Quote(c.start) + " --end " + Quote(c.end));
        EXPECT_EQ(result.status, 3) << task << " " << c.start;
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means that the text begins with this line.
        EXPECT_EQ(result.err.rfind("Definition of the start and end time causes and problem\n", 0),
                  0u)
            << result.err;
        EXPECT_TRUE(Contains(result.err, c.reason)) << result.err;
        // The library's internal wording never reaches the user.
        EXPECT_FALSE(Contains(result.err, "lexical")) << result.err;
        EXPECT_EQ(result.out, "");
    };
    // The whole table runs against one task; the other three get just the first row, to show that
    // they reject a bad time in the same way.
    for (const auto& c : cases)
        check("--renewCa", c);
    for (const char* task : {"--createAllCertificates", "--renewBroker", "--renewAllCertificates"})
        check(task, cases[0]);
    ExpectStoreEmpty();
}

TEST_F(KeysmithCommandLine, SingleBoundIsIgnoredAndEmptyStoreFails)
{
    // "--end" alone is never converted, even when it is nonsense; the task
    // then finds no CA.
    for (const char* task : {"--renewCa --end nonsense", "--renewBroker --start 2030-01-01",
                             "--renewAllCertificates", "--renewCa --renewBroker"})
    {
        const auto result = Run(task);
        EXPECT_EQ(result.status, 4) << task;
        // This message is expected on standard output, unlike the other failures in these tests,
        // which are read from standard error.
        EXPECT_EQ(result.out, "There is no certificate authority - abort\n") << task;
    }
    ExpectStoreEmpty();
}

TEST_F(KeysmithCommandLine, CommonNameOfFiles)
{
    certtest::WriteFile(out.File("text.crt"), "not a certificate\n");
    // Three kinds of unusable path: a file without a certificate, a file that does not exist, and
    // a folder.
    for (const std::string& path : {out.File("text.crt"), out.File("missing.crt"), out.Path()})
    {
        const auto result = Run("--getCertificateCN " + Quote(path));
        EXPECT_EQ(result.status, 1) << path;
        EXPECT_TRUE(certtest::EndsWithLines(result.err, "Error getting common name\n"))
            << path << ": " << result.err;
        EXPECT_EQ(result.out, "");
    }
    // The certificate comes from the shared store, not from the fixture's own store, which holds
    // no certificates.
    const std::string broker = certtest::SharedStore::Path() + "/Mqtt-Broker.crt";
    const auto result = Run("--getCertificateCN " + Quote(broker));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "commonName: Mqtt-Broker\n");
    // Reads the same file with openssl as an independent witness. The run of blanks before "=" is
    // the padding of the multiline name format and part of the match.
    EXPECT_TRUE(Contains(
        certtest::Shell("openssl x509 -noout -subject -nameopt multiline -in " + Quote(broker)).out,
        "commonName                = Mqtt-Broker\n"));
}

TEST_F(KeysmithCommandLine, JobFileComesBeforeStoreTasks)
{
    // "--debug" wins over "--renewCa"; a missing job file is its failure.
    const auto result = Run("--renewCa --debug " + Quote(out.File("none.json")));
    // "--renewCa" on an empty store would also end with 4, so the status alone proves nothing; the
    // message and the empty standard output show that the job file was handled first.
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, "job path can't be accessed " + out.File("none.json") + "\n");
    EXPECT_EQ(result.out, "");
}

} // namespace
