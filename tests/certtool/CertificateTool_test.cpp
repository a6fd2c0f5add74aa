/*
 * Runs the keysmith program as a separate process and checks exit status, standard output,
 * standard error and the files it leaves. The first fixture starts from an empty store and covers
 * option handling, validity times and messages; a refused run must leave that store empty.
 * Separate tests compare the manual page with the program and feed it inputs that are no regular
 * files. The last fixture starts each test from its own copy of a filled store, damages or edits
 * it, and compares contents before and after a run, with openssl as the second opinion on
 * certificates.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <set>
#include <vector>

#include "KeysmithRunner.h"

namespace
{

using certtest::CommandResult;
using certtest::Contains;
using certtest::Keysmith;
using certtest::Quote;
using certtest::TempDir;

// Compared byte for byte. The same text goes to standard output with status 0 when help is asked
// for, and to standard error with status 1 when no task is given.
const std::string kUsage =
    "usage of this tool:\n"
    " [ --outPath <PathToWriteable folder> [ [--certRequest <PathToTheCertificateRequest> "
    "--commonName <alreadyProvisionedClientId>] | [--certificate <PathToAPemEncodedCertificate> "
    "--certificatePrivKey <PathToAPemEncodedKeyFile> ] ] \n"
    " | [ --renewCa [--start \"YYYY-mm-DD HH-MM-SS.MSS\" --end \"YYYY-mm-DD HH-MM-SS.MSS\"]]\n"
    " | [ --renewBroker [--start \"YYYY-mm-DD HH-MM-SS.MSS\" --end \"YYYY-mm-DD HH-MM-SS.MSS\"]]\n"
    " | [ --renewAllCertificates [--start \"YYYY-mm-DD HH-MM-SS.MSS\" --end \"YYYY-mm-DD "
    "HH-MM-SS.MSS\"]]\n"
    " | [ --createAllCertificates [--start \"YYYY-mm-DD HH-MM-SS.MSS\" --end \"YYYY-mm-DD "
    "HH-MM-SS.MSS\"]]\n"
    " | [ --getCertificateCN <PathToTheCertificate>]\n"
    " | [ --debug <PathToAJsonJobFile>]\n"
    " | [ --help | -h ]\n"
    "\n"
    "outPath will create new certificates for client certificates. This can be used either with "
    "a certificate request or with the old certificate and the old key. They are valid from now for "
    "one year.\n"
    "renewCa will renew the certificate of the Certificate Authority with its existing key and will "
    "write it in the quorix folder. Root rights are needed for this.\n"
    "renewAllCertificates will renew all certificates [Ca, CmiClient and Broker] with the given "
    "start and end time.\n"
    "createAllCertificates will create all certificates [Ca, CmiClient and Broker] with new keys "
    "with the given start and end time\n"
    "getCertificateCN will print the certificate CN on the standard out\n"
    "debug will renew the certificates that a JSON job file lists, each with its existing key and "
    "the validity the job gives\n"
    "help will print this text\n"
    "Note: The start and end time are optional and do not need to be specified. The following "
    "dates will be used as default dates:\n"
    "start time is: the current time (UTC)\n"
    "end time is: ten years after the start\n"
    "The start and end time are only used together; the end time must lie in the future, and the start time at "
    "most five minutes ahead.\n";

// Two rows expect this text with different statuses: 1 when --outPath is absent and 2 when it is
// given but empty.
const std::string kNoOutPath =
    "No outPath was defined. Please provide a folder where you have rights to write\n";
const std::string kOutPathAlone = "keysmith: --outPath needs --certRequest with --commonName, or --certificate with "
                                  "--certificatePrivKey; try keysmith --help\n";

// Needs("--certRequest", "--commonName") gives "keysmith: --certRequest needs --commonName; try
// keysmith --help" and a newline.
std::string Needs(const std::string& given, const std::string& missing)
{
    return "keysmith: " + given + " needs " + missing + "; try keysmith --help\n";
}

// The order of the two arguments matters, because the whole message is compared and names them in
// that order.
std::string TwoTasks(const std::string& first, const std::string& second)
{
    return "keysmith: " + first + " and " + second + " are two tasks; a run does one; try keysmith --help\n";
}

// Holds an empty store and an empty output folder, so a file found in either after a run was put
// there by keysmith.
class KeysmithCommandLine : public ::testing::Test
{
protected:
    // The arguments are shell text, which is why callers pass paths through Quote and can write ''
    // for an empty value.
    CommandResult Run(const std::string& arguments) { return Keysmith(store.Path(), arguments); }

    // Nothing may appear in the store of a run that was refused.
    // The lock file that every run on the store takes is no content.
    void ExpectStoreEmpty()
    {
        // ls -A lists hidden names as well, so a temporary file left behind under a dotted name
        // fails the check too.
        EXPECT_EQ(certtest::Shell("ls -A " + Quote(store.Path()) + " | grep -vx .keysmith.lock").out,
                  "");
    }

    TempDir store;
    TempDir out;
};

TEST_F(KeysmithCommandLine, UsageAndOutPathRows)
{
    // One run and its complete expected outcome; both streams are compared in full, so an
    // additional warning fails the row.
    struct Case
    {
        std::string arguments;
        int status;
        std::string out;
        std::string err;
    };
    const std::string folder = Quote(out.Path());
    // Names such as x.csr are not created by the test. The expected messages speak of options
    // only, so these rows are decided before any such file matters.
    const Case cases[] = {
        // Nothing asked is an error that shows what may be asked.
        {"", 1, "", kUsage},
        {"--commonName abc", 1, "", kNoOutPath},
        {"--outPath ''", 2, "", kNoOutPath},

        {"--help", 0, kUsage, ""},
        {"-h", 0, kUsage, ""},
        {"--help --renewCa --outPath " + folder, 0, kUsage, ""},
        // Half a task is an option error that names what is missing.
        {"--outPath " + folder, 1, "", kOutPathAlone},
        {"stray words --outPath " + folder, 1, "", kOutPathAlone},
        {"--outPath " + folder + " --certRequest x.csr", 1, "", Needs("--certRequest", "--commonName")},
        {"--outPath " + folder + " --commonName abc", 1, "", Needs("--commonName", "--certRequest")},
        {"--outPath " + folder + " --certificate x.crt", 1, "", Needs("--certificate", "--certificatePrivKey")},
        {"--outPath " + folder + " --certificatePrivKey x.key", 1, "", Needs("--certificatePrivKey", "--certificate")},
        // Two tasks at once: neither is done.
        {"--renewBroker --renewCa", 1, "", TwoTasks("--renewBroker", "--renewCa")},
        {"--debug x.json --renewCa", 1, "", TwoTasks("--debug", "--renewCa")},
        {"--createAllCertificates --outPath " + folder + " --certRequest x.csr --commonName abc", 1, "",
         TwoTasks("--createAllCertificates", "--outPath")},
        {"--outPath " + folder + " --certRequest x.csr --commonName abc --certificate x.crt --certificatePrivKey x.key",
         1, "", TwoTasks("--certRequest", "--certificate")},
        {"--getCertificateCN x.crt --renewAllCertificates", 1, "",
         TwoTasks("--getCertificateCN", "--renewAllCertificates")},
        // A value given but empty is an error, not a request for the usage.
        {"--outPath " + folder + " --certRequest '' --commonName abc", 1, "",
         "certRequestPath can't be empty  - abort\n"},
        {"--outPath " + folder + " --certRequest x.csr --commonName ''", 1, "", "commonName can't be empty  - abort\n"},
        {"--outPath " + folder + " --certificate '' --certificatePrivKey x.key", 1, "",
         "certificate can't be empty  - abort\n"},
        {"--outPath " + folder + " --certificate x.crt --certificatePrivKey ''", 1, "",
         "certificatePrivKey can't be empty  - abort\n"},
    };
    for (const auto& c : cases)
    {
        const auto result = Run(c.arguments);
        EXPECT_EQ(result.status, c.status) << c.arguments;
        EXPECT_EQ(result.out, c.out) << c.arguments;
        EXPECT_EQ(result.err, c.err) << c.arguments;
    }
    // The rows share one store and one output folder, so a single look at the end covers them
    // together.
    ExpectStoreEmpty();
    EXPECT_EQ(certtest::Shell("ls -A " + folder).out, "");
}

// An option that the task does not use is refused, never dropped: the run
// would otherwise do something else than was asked (a client certificate
// for a year where ten were asked for) without a word.
TEST_F(KeysmithCommandLine, OptionsATaskDoesNotUseAreRefused)
{
    const std::string folder = Quote(out.Path());
    // A well-formed window with its end in the future, so the refusal can only come from the
    // option being out of place and not from its value.
    const std::string window = " --start '2020-01-01 00:00:00' --end '2040-01-01 00:00:00'";
    // This addition belongs to --start and --end only; the rows about other unused options expect
    // the bare sentence.
    const std::string storeOnly = "; --start and --end give the validity of the store tasks only";
    // Where a row gives both bounds, --end is the one named. A row with --start alone expects
    // --start.
    const struct
    {
        std::string arguments;
        std::string refusal;
    } cases[] = {
        {"--outPath " + folder + " --certRequest x.csr --commonName abc" + window,
         "--end is not used by --outPath" + storeOnly},
        {"--outPath " + folder + " --certificate x.crt --certificatePrivKey x.key --start '2020-01-01 00:00:00'",
         "--start is not used by --outPath" + storeOnly},
        {"--getCertificateCN x.crt --end '2040-01-01 00:00:00'", "--end is not used by --getCertificateCN" + storeOnly},
        {"--debug x.json" + window, "--end is not used by --debug" + storeOnly},
        {"--renewBroker --commonName abc", "--commonName is not used by --renewBroker"},
        {"--renewCa" + window + " --certificatePrivKey x.key", "--certificatePrivKey is not used by --renewCa"},
        {"--createAllCertificates --certRequest x.csr", "--certRequest is not used by --createAllCertificates"},
    };
    for (const auto& c : cases)
    {
        const auto result = Run(c.arguments);
        EXPECT_EQ(result.status, 1) << c.arguments;
        EXPECT_EQ(result.out, "") << c.arguments;
        // The rows hold only the middle of the message; the program's name and the hint are added
        // here and the whole is compared.
        EXPECT_EQ(result.err, "keysmith: " + c.refusal + "; try keysmith --help\n") << c.arguments;
    }
    ExpectStoreEmpty();
    EXPECT_EQ(certtest::Shell("ls -A " + folder).out, "");
}

// The wording of these errors comes from the option library, so the rows check for a telling part
// of it and the loop checks the frame that keysmith puts around it.
TEST_F(KeysmithCommandLine, OptionErrorsFailWithTheLibraryMessage)
{
    struct Case
    {
        const char* arguments;
        const char* message;
    };
    // The last row differs from the empty value '' used elsewhere: with "--outPath=" nothing
    // follows the equal sign, which the library itself rejects.
    const Case cases[] = {
        // No abbreviations: a prefix names no option, however many it fits.
        {"--cert x", "unrecognised option '--cert'"},
        {"--createAllCertificate", "unrecognised option '--createAllCertificate'"},
        {"--outP ''", "unrecognised option '--outP'"},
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
        // One line that names the fault and where to look next.
        EXPECT_EQ(result.err.rfind("keysmith: ", 0), 0u) << result.err;
        const std::string hint = "; try keysmith --help\n";
        // The first place where the hint occurs must be the end of the text, so it stands last and
        // occurs once.
        EXPECT_EQ(result.err.find(hint), result.err.size() - hint.size()) << result.err;
        // The first newline must also be the last character, which makes the message exactly one
        // line.
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    }
    ExpectStoreEmpty();
}

// keysmith(8) documents every option of the usage and every variable of the
// environment the tool reads.
TEST(KeysmithManualPage, NamesEveryOptionAndVariable)
{
    const std::string page = certtest::ReadFile(std::string(QX_SOURCE_DIR) + "/certtool/keysmith.8");
    ASSERT_FALSE(page.empty());
    const TempDir store;
    const auto help = Keysmith(store.Path(), "--help");
    // Walks over each "--" in the help text and continues two characters further on, so repeated
    // options are simply looked up again.
    for (std::size_t at = help.out.find("--"); at != std::string::npos; at = help.out.find("--", at + 2))
    {
        // An option name runs as long as letters follow: from "--outPath <Path" the loop cuts
        // "outPath", stopping at the blank.
        std::size_t end = at + 2;
        while (end < help.out.size() && std::isalpha(static_cast<unsigned char>(help.out[end])))
            ++end;
        // Manual page source writes a hyphen as \-, so "--outPath" is looked for as "\-\-outPath".
        EXPECT_TRUE(Contains(page, "\\-\\-" + help.out.substr(at + 2, end - at - 2))) << help.out.substr(at, end - at);
    }
    // A set, so that a variable read in several places counts once in the comparison below.
    const std::set<std::string> variables = {"KEYSMITH_LOCK_WAIT", "KEYSMITH_STORE_DIR"};
    for (const std::string& name : variables)
        EXPECT_TRUE(Contains(page, ".B " + name + "\n")) << name;
    // A variable the tool reads beyond these is one that neither the page nor
    // this list names yet.
    const std::string sources = certtest::Shell("cat " + Quote(std::string(QX_SOURCE_DIR)) + "/certtool/*.cpp").out;
    // The scan sees a variable only where its name is written as a literal directly after getenv,
    // so new reads have to keep that form to be noticed.
    const std::string marker = "getenv(\"";
    std::set<std::string> read;
    for (std::size_t at = sources.find(marker); at != std::string::npos; at = sources.find(marker, at + 1))
    {
        const std::size_t begin = at + marker.size();
        // Takes the text between the marker and the next quote, for example KEYSMITH_STORE_DIR.
        read.insert(sources.substr(begin, sources.find('"', begin) - begin));
    }
    // Equality works both ways: a new variable in the sources fails the test, and so does one
    // listed here that the sources no longer read.
    EXPECT_EQ(read, variables);
}

// A wait that does not read as seconds is an option error, before the store
// is looked at; empty means the default.
TEST_F(KeysmithCommandLine, LockWaitMustBeSeconds)
{
    // -1 and 3601 lie just outside the range, "5s" has text after a number, and "nan" is a word
    // that common number readers accept although it is no usable wait.
    for (const char* value : {"abc", "-1", "3601", "5s", "nan"})
    {
        const auto result = certtest::Shell("KEYSMITH_LOCK_WAIT=" + Quote(value) + " KEYSMITH_STORE_DIR=" +
                                            Quote(store.Path()) + " " + Quote(certtest::KeysmithPath()) +
                                            " --renewBroker");
        // Status 1 marks an option error. The same task with an accepted wait ends with 4 on this
        // empty store, so the two outcomes cannot be confused.
        EXPECT_EQ(result.status, 1) << value;
        EXPECT_EQ(result.err, std::string("keysmith: KEYSMITH_LOCK_WAIT=") + value +
                                  " is not a number of seconds from 0 to 3600; try keysmith --help\n");
        EXPECT_EQ(result.out, "") << value;
    }
    ExpectStoreEmpty();
    // The empty text, a fraction and the upper bound itself are accepted. Getting as far as the
    // missing CA, status 4, proves it.
    for (const char* value : {"", "0.5", "3600"})
    {
        const auto result = certtest::Shell("KEYSMITH_LOCK_WAIT=" + Quote(value) + " KEYSMITH_STORE_DIR=" +
                                            Quote(store.Path()) + " " + Quote(certtest::KeysmithPath()) +
                                            " --renewBroker");
        EXPECT_EQ(result.status, 4) << value;
        EXPECT_EQ(result.err, "There is no certificate authority - abort\n") << value;
        EXPECT_EQ(result.out, "") << value;
    }
}

TEST_F(KeysmithCommandLine, BadValidityStopsBeforeTheStore)
{
    // reason is a part of the expected message. An empty reason is found in any text, so that row
    // checks only the status and the leading line.
    struct Case
    {
        const char* start;
        const char* end;
        const char* reason;
    };
    // The value with \xea is split into two literals because a hexadecimal escape takes in all
    // hexadecimal digits that follow, and the zeros would become part of it. The expected message
    // has a doubled backslash, since keysmith shows that byte as the four characters \xea. The
    // last two rows cover an end before the start and an end equal to it.
    const Case cases[] = {
        {"2030-02-30 00-00-00.000", "2031-01-01 00-00-00.000", "Day of month is not valid for year"},
        {"2030-13-01 00-00-00.000", "2031-01-01 00-00-00.000", "Month number is out of range 1..12"},
        {"2030-01-01", "2031-01-01 00-00-00.000", ""},
        {"1399-01-01 00:00:00", "2031-01-01 00-00-00.000", "Year is out of valid range: 1400..9999"},
        {"2030-01-xx 00:00:00", "2031-01-01 00-00-00.000",
         "The start time \"2030-01-xx 00:00:00\" is not in the form YYYY-mm-DD HH-MM-SS.MSS"},
        {"2030-01-01 00:00:00", "2031-01-01 zz:00:00",
         "The end time \"2031-01-01 zz:00:00\" is not in the form YYYY-mm-DD HH-MM-SS.MSS"},
        // Hours that add up past the last day of 9999, and bytes the form
        // has none of (the library's number reading overflows on them).
        {"2030-01-01 00:00:00", "9999-12-31 29", "Year is out of valid range: 1400..9999"},
        {"2030-01-01 00:00:00", "20T\xea" "00000 2030",
         "The end time \"20T\\xea00000 2030\" is not in the form YYYY-mm-DD HH-MM-SS.MSS"},
        {"2031-01-01 00:00:00", "2030-01-01 00:00:00", "end time must be later"},
        {"2031-01-01 00:00:00", "2031-01-01 00:00:00", "end time must be later"},
    };
    // Runs one task with one bad window. The lambda captures the fixture, so the runs share the
    // same empty store.
    const auto check = [&](const std::string& task, const Case& c) {
        const auto result =
            Run(task + " --start " + Quote(c.start) + " --end " + Quote(c.end));
        // The store has no CA, which would give status 4. Getting 3 shows that the times are
        // checked first.
        EXPECT_EQ(result.status, 3) << task << " " << c.start;
        EXPECT_EQ(result.err.rfind("Definition of the start and end time causes and problem\n", 0),
                  0u)
            << result.err;
        // The reason may follow the fixed leading line anywhere, since only a part of it is given
        // in the row.
        EXPECT_TRUE(Contains(result.err, c.reason)) << result.err;
        // The library's internal wording never reaches the user.
        EXPECT_FALSE(Contains(result.err, "lexical")) << result.err;
        EXPECT_EQ(result.out, "");
    };
    // The whole table runs for one task; the other three get a single bad window, enough to show
    // that they check their times too.
    for (const auto& c : cases)
        check("--renewCa", c);
    for (const char* task : {"--createAllCertificates", "--renewBroker", "--renewAllCertificates"})
        check(task, cases[0]);
    ExpectStoreEmpty();
}

TEST_F(KeysmithCommandLine, SingleBoundIsIgnoredAndEmptyStoreFails)
{
    // "--end" alone is never converted, even when it is nonsense; the task
    // then finds no CA. The caller is told that a lone bound is ignored.
    const std::string ignoredEnd =
        "keysmith: --end without --start is ignored; the certificates are valid from now for ten years\n";
    const std::string ignoredStart =
        "keysmith: --start without --end is ignored; the certificates are valid from now for ten years\n";
    // The last row gives no bound at all and therefore expects no warning before the common
    // failure.
    const struct
    {
        const char* task;
        std::string err;
    } cases[] = {
        {"--renewCa --end nonsense", ignoredEnd},
        {"--renewBroker --start 2030-01-01", ignoredStart},
        {"--renewAllCertificates", ""},
    };
    for (const auto& c : cases)
    {
        const auto result = Run(c.task);
        EXPECT_EQ(result.status, 4) << c.task;
        EXPECT_EQ(result.out, "") << c.task;
        // The warning has to come first and the failure after it, with nothing in between, because
        // the whole text is compared.
        EXPECT_EQ(result.err, c.err + "There is no certificate authority - abort\n") << c.task;
    }
    ExpectStoreEmpty();
}

TEST_F(KeysmithCommandLine, LoneBoundOnAStoreWarnsAndSucceeds)
{
    // Needs a filled store, unlike the test before it, to show that the warning does not turn a
    // working run into a failure. Both tasks run on the same copy, one after the other.
    certtest::CopyStore(store.Path());
    // One value is a proper time and the other is nonsense; both are ignored alike because --start
    // is missing.
    for (const char* task : {"--renewBroker --end '2040-01-01 00-00-00.000'", "--renewCa --end garbage"})
    {
        const auto result = Run(task);
        EXPECT_EQ(result.status, 0) << task << ": " << result.err;
        EXPECT_TRUE(Contains(result.err, "--end without --start is ignored")) << task << ": " << result.err;
    }
}

TEST_F(KeysmithCommandLine, CommonNameOfFiles)
{
    certtest::WriteFile(out.File("text.crt"), "not a certificate\n");
    // Three ways to have no certificate: a readable file with other content, a path that does not
    // exist, and a folder.
    for (const std::string& path : {out.File("text.crt"), out.File("missing.crt"), out.Path()})
    {
        const auto result = Run("--getCertificateCN " + Quote(path));
        EXPECT_EQ(result.status, 1) << path;
        // Reasons may stand on lines before the fixed text, and they differ between the three
        // inputs, so only the ending is compared.
        EXPECT_TRUE(certtest::EndsWithLines(result.err, "Error getting common name\n"))
            << path << ": " << result.err;
        EXPECT_EQ(result.out, "");
    }
    // Printing a name changes nothing, so the shared store can be read directly without a copy of
    // its own.
    const std::string broker = certtest::SharedStore::Path() + "/Mqtt-Broker.crt";
    const auto result = Run("--getCertificateCN " + Quote(broker));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "commonName: Mqtt-Broker\n");
    // openssl reads the same file independently; its multiline form pads the attribute name, hence
    // the run of blanks.
    EXPECT_TRUE(Contains(
        certtest::Shell("openssl x509 -noout -subject -nameopt multiline -in " + Quote(broker)).out,
        "commonName                = Mqtt-Broker\n"));
}

TEST_F(KeysmithCommandLine, MissingJobFileIsTheJobsFailure)
{
    // The option itself is fine, so this ends with status 4 as a failed job and not with 1 as an
    // option error.
    const auto result = Run("--debug " + Quote(out.File("none.json")));
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, "job path can't be accessed " + out.File("none.json") + "\n");
    EXPECT_EQ(result.out, "");
}

} // namespace

namespace
{

using certtest::Quote;
using certtest::TempDir;

// Inputs that are no regular files (a FIFO nobody writes to, a device) are
// refused at once: keysmith never waits on them, and never reports success.
TEST(KeysmithInputs, NonRegularInputsAreRefusedAtOnce)
{
    TempDir store;
    TempDir work;
    // Opening a FIFO for reading normally blocks until somebody opens it for writing, and here
    // nobody does.
    const std::string fifo = work.File("input");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const std::string broker = certtest::SharedStore::Path() + "/Mqtt-Broker.crt";
    const std::string brokerKey = certtest::SharedStore::Path() + "/Mqtt-Broker.key";
    const std::string out = work.File("out");
    ASSERT_EQ(0, ::mkdir(out.c_str(), 0700));

    // The FIFO takes the place of one input at a time while a second input file, where the task
    // has one, is a real one, so the refusal must be about the FIFO. /dev/zero is the other
    // danger: it opens at once but has no end.
    const std::string cases[] = {
        "--debug " + Quote(fifo),
        "--outPath " + Quote(out) + " --certRequest " + Quote(fifo) + " --commonName client-1",
        "--outPath " + Quote(out) + " --certificate " + Quote(broker) + " --certificatePrivKey " + Quote(fifo),
        "--outPath " + Quote(out) + " --certificate " + Quote(fifo) + " --certificatePrivKey " + Quote(brokerKey),
        "--getCertificateCN " + Quote(fifo),
        "--getCertificateCN /dev/zero",
    };
    for (const auto& arguments : cases)
    {
        // The steady clock does not jump when the system time is set, so the measured duration
        // holds.
        const auto start = std::chrono::steady_clock::now();
        // The outer time-out only bounds the test; the refusal must come long before it.
        const auto run = certtest::Shell("KEYSMITH_STORE_DIR=" + Quote(store.Path()) + " timeout 20 " +
                                         Quote(certtest::KeysmithPath()) + " " + arguments);
        const auto took = std::chrono::steady_clock::now() - start;
        // timeout answers 124 when it had to stop the program, which separates a hang from an
        // ordinary refusal.
        EXPECT_NE(run.status, 124) << arguments << ": still waiting after 20 s";
        EXPECT_NE(run.status, 0) << arguments;
        // Half the outer limit, so a slow machine has room while a run that really waits still
        // fails.
        EXPECT_LT(took, std::chrono::seconds(10)) << arguments;
        // A refused input must not leave a partial certificate or a temporary file in the output
        // folder.
        EXPECT_EQ("", certtest::Shell("ls -A " + Quote(out)).out) << arguments;
    }
    // Once more without passing a store folder, to look at the exact status and the closing
    // message.
    const auto result =
        certtest::Shell("timeout 20 " + Quote(certtest::KeysmithPath()) + " --getCertificateCN " + Quote(fifo));
    EXPECT_EQ(result.status, 1);
    // The reason comes on a line of its own before the tool's message.
    EXPECT_TRUE(certtest::EndsWithLines(result.err, "Error getting common name\n")) << result.err;
}

} // namespace

// What keysmith refuses to trust: a key that is not the certificate's, a
// signer that is no CA, a job file that others could have written; what an
// issued or renewed certificate carries; and that every failure says why.

namespace
{

using certtest::CommandResult;
using certtest::Contains;
using certtest::Keysmith;
using certtest::Quote;
using certtest::Shell;
using certtest::TempDir;

// Each test works on its own copy of a filled store and may spoil keys, certificates or the record
// without touching other tests.
class KeysmithTrust : public ::testing::Test
{
protected:
    void SetUp() override { certtest::CopyStore(store.Path()); }

    std::string Store(const std::string& name) const { return store.File(name); }
    // The store's whole content, to show that a refused run changed nothing.
    std::string StoreContent() const
    {
        // Prints a heading with the name before each content, so an added, removed or renamed file
        // changes the text as well. The wildcard passes over dotted names, which keeps the lock
        // file out of the comparison.
        return Shell("cd " + Quote(store.Path()) + " && for f in *; do echo \"== $f\"; cat \"$f\"; done")
            .out;
    }
    // Lists hidden names too, leaving out only the lock file, so an empty answer means that a run
    // left nothing else.
    std::string Listing(const std::string& folder) const
    {
        return Shell("ls -A " + Quote(folder) + " | grep -vx .keysmith.lock").out;
    }
    // Checks against the CA certificate that lies in the store at the time of the call, so after a
    // renewal it uses the renewed one. Without a purpose only the chain is checked; sslclient or
    // sslserver also asks whether the certificate may serve that role.
    CommandResult Verify(const std::string& crt, const std::string& purpose = "")
    {
        return Shell("openssl verify -CAfile " + Quote(Store("QuorixAuthority.crt")) +
                     (purpose.empty() ? "" : " -purpose " + purpose) + " " + Quote(crt));
    }
    // name goes to openssl as it is, so several extensions can be asked for at once, as in
    // "subjectAltName,extendedKeyUsage".
    std::string Extension(const std::string& crt, const std::string& name)
    {
        return Shell("openssl x509 -noout -ext " + name + " -in " + Quote(crt)).out;
    }
    // Makes a new key and a request for it in the work folder and returns the request's path. The
    // key lies beside it as name.key, which the re-issue test needs. A second call with the same
    // name replaces both files.
    std::string Request(const std::string& name, const std::string& keySpec = "rsa:2048")
    {
        const auto made = Shell("openssl req -new -newkey " + keySpec + " -nodes -subj /CN=" + name +
                                " -keyout " + Quote(work.File(name + ".key")) + " -out " +
                                Quote(work.File(name + ".csr")));
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this method
        // has to return a path.
        EXPECT_EQ(made.status, 0) << made.err;
        return work.File(name + ".csr");
    }
    // A certificate for the key file, signed by the store's CA with the given
    // subjectAltName text (openssl configuration form).
    void SignWithNames(const std::string& key, const std::string& commonName,
                       const std::string& names, const std::string& crt)
    {
        certtest::WriteFile(work.File("ext.cnf"), "subjectAltName=" + names + "\n");
        const auto made = Shell(
            "openssl req -new -key " + Quote(key) + " -subj /O=QuorixGmbH/CN=" + commonName +
            " | openssl x509 -req -days 30 -CA " + Quote(Store("QuorixAuthority.crt")) + " -CAkey " +
            Quote(Store("QuorixAuthority.key")) + " -extfile " + Quote(work.File("ext.cnf")) +
            " -out " + Quote(crt));
        ASSERT_EQ(made.status, 0) << made.err;
    }
    // A job file in a private folder, as root would keep it.
    std::string JobFile(const std::string& crt, const std::string& key)
    {
        // The name is fixed, so a second call replaces the earlier job; run keysmith before asking
        // for the next one. The paths go into the JSON without escaping and must hold no quotes or
        // backslashes. The tight modes set below are needed because keysmith refuses a job that
        // others could write.
        const std::string path = jobs.File("job.json");
        certtest::WriteFile(path, "[{\"action\":\"renew\",\"certPath\":\"" + crt +
                                      "\",\"keyPath\":\"" + key +
                                      "\",\"notBefore\":\"20300101T000000\",\"expiresAt\":"
                                      "\"20310101T000000\"}]");
        ::chmod(path.c_str(), 0600);
        ::chmod(jobs.Path().c_str(), 0700);
        return path;
    }

    // The store copy, a place for inputs, the output folder, and a folder for jobs alone whose
    // permissions can be set without affecting the others.
    TempDir store;
    TempDir work;
    TempDir out;
    TempDir jobs;
};

// Puts a wrong key in each place where keysmith takes a pair: on the command line, in a job,
// beside the broker certificate and beside the CA certificate.
TEST_F(KeysmithTrust, KeyMustBelongToItsCertificate)
{
    // Builds the expected sentence from the two paths, so each check also proves that the message
    // names the right files.
    const auto mismatch = [](const std::string& key, const std::string& crt) {
        return "The private key file " + key + " does not belong to the certificate file " + crt;
    };
    // Re-issue from a certificate with another certificate's key.
    auto result = Keysmith(store.Path(), "--outPath " + Quote(out.Path()) + " --certificate " +
                                             Quote(Store("Mqtt-Broker.crt")) +
                                             " --certificatePrivKey " + Quote(Store("CmiClient.key")));
    EXPECT_EQ(result.status, 4);
    EXPECT_TRUE(Contains(result.err, mismatch(Store("CmiClient.key"), Store("Mqtt-Broker.crt"))))
        << result.err;
    EXPECT_EQ(Listing(out.Path()), "");

    // A job that names a certificate and a foreign key.
    certtest::WriteFile(work.File("b.crt"), certtest::ReadFile(Store("Mqtt-Broker.crt")));
    // The job would write over this copy, so its content is kept to show that the refusal came
    // before any writing.
    const std::string before = certtest::ReadFile(work.File("b.crt"));
    result = Keysmith(store.Path(), "--debug " + Quote(JobFile(work.File("b.crt"), Store("CmiClient.key"))));
    EXPECT_EQ(result.status, 4);
    EXPECT_TRUE(Contains(result.err, mismatch(Store("CmiClient.key"), work.File("b.crt"))))
        << result.err;
    EXPECT_EQ(certtest::ReadFile(work.File("b.crt")), before);

    // A foreign key beside the broker certificate in the store.
    certtest::WriteFile(Store("Mqtt-Broker.key"), certtest::ReadFile(Store("CmiClient.key")));
    // Taken after the foreign key was put in, so the comparison covers only what the run itself
    // does.
    std::string content = StoreContent();
    result = Keysmith(store.Path(), "--renewBroker");
    EXPECT_EQ(result.status, 4);
    EXPECT_TRUE(Contains(result.err, mismatch(Store("Mqtt-Broker.key"), Store("Mqtt-Broker.crt"))))
        << result.err;
    // The blanks at both ends belong to the program's fixed text and have to stay.
    EXPECT_TRUE(certtest::EndsWithLines(result.err, " Could not create the broker Certificate \n"));
    EXPECT_EQ(StoreContent(), content);

    // A foreign key beside the CA certificate: nothing is signed with it and
    // the CA is not rebuilt over it.
    certtest::CopyStore(store.Path());
    // The store was copied afresh just before, which puts the right broker key back; the CA pair
    // is now the only one that does not match.
    certtest::WriteFile(Store("QuorixAuthority.key"), certtest::ReadFile(Store("CmiClient.key")));
    content = StoreContent();
    // Two of these tasks are about the CA itself and could hide the mismatch by writing a new one,
    // so the whole store is compared after each.
    for (const char* task : {"--renewBroker", "--renewCa", "--renewAllCertificates",
                             "--createAllCertificates"})
    {
        result = Keysmith(store.Path(), task);
        EXPECT_EQ(result.status, 4) << task;
        EXPECT_TRUE(Contains(result.err,
                             mismatch(Store("QuorixAuthority.key"), Store("QuorixAuthority.crt"))))
            << task << ": " << result.err;
        EXPECT_EQ(StoreContent(), content) << task;
    }
    // Issuing from a request uses the CA's key as well and has to stop at the same mismatch, with
    // nothing written.
    result = Keysmith(store.Path(), "--outPath " + Quote(out.Path()) + " --certRequest " +
                                        Quote(Request("dev")) + " --commonName dev");
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(Listing(out.Path()), "");
}

TEST_F(KeysmithTrust, OnlyACertificateAuthoritySigns)
{
    // The CA certificate's text serves twice: as the expected content after each refusal, and as
    // the content of the files planted in the output folder.
    const std::string ca = certtest::ReadFile(Store("QuorixAuthority.crt"));
    // A job naming the CA's own files.
    auto result = Keysmith(store.Path(), "--debug " + Quote(JobFile(Store("QuorixAuthority.crt"),
                                                                    Store("QuorixAuthority.key"))));
    // The pair in the job matches, so the refusal is about the certificate being a CA and not
    // about its key.
    EXPECT_EQ(result.status, 4);
    EXPECT_TRUE(Contains(result.err, "is not renewed: it is a certificate authority, which a job does not renew"))
        << result.err;
    EXPECT_EQ(certtest::ReadFile(Store("QuorixAuthority.crt")), ca);

    // Re-issuing the CA as a client certificate. (The store itself is never
    // an output folder; a folder that holds a copy of the CA stands in.)
    certtest::WriteFile(out.File("QuorixAuthority.crt"), ca);
    // The output folder already holds a copy of the CA under the name this run would write to, so
    // a re-issue would overwrite it.
    result = Keysmith(store.Path(), "--outPath " + Quote(out.Path()) + " --certificate " +
                                        Quote(Store("QuorixAuthority.crt")) +
                                        " --certificatePrivKey " + Quote(Store("QuorixAuthority.key")));
    EXPECT_EQ(result.status, 4);
    EXPECT_TRUE(Contains(result.err, "is a certificate authority and is not re-issued")) << result.err;
    // A request issued under the CA's name, or over a file that holds a CA.
    result = Keysmith(store.Path(), "--outPath " + Quote(out.Path()) + " --certRequest " +
                                        Quote(Request("x")) + " --commonName QuorixAuthority");
    EXPECT_EQ(result.status, 4);
    // The name alone is enough for the refusal, and the whole message is compared, so no other
    // reason may come before it.
    EXPECT_EQ(result.err,
              "The common name \"QuorixAuthority\" cannot be used: it is the certificate authority's own - abort\n");
    // The common name is harmless now, but the file it leads to, dev.crt, holds a CA and must be
    // kept.
    certtest::WriteFile(out.File("dev.crt"), ca);
    result = Keysmith(store.Path(),
                      "--outPath " + Quote(out.Path()) + " --certRequest " + Quote(Request("x")) + " --commonName dev");
    EXPECT_EQ(result.status, 4);
    EXPECT_TRUE(Contains(result.err, "holds a certificate authority and is not overwritten"))
        << result.err;
    EXPECT_EQ(certtest::ReadFile(out.File("QuorixAuthority.crt")), ca);
    EXPECT_EQ(certtest::ReadFile(out.File("dev.crt")), ca);
    EXPECT_EQ(certtest::ReadFile(Store("QuorixAuthority.crt")), ca);
    // The counter-check: after all the refusals the store still issues a broker certificate that
    // verifies.
    result = Keysmith(store.Path(), "--renewBroker");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Verify(Store("Mqtt-Broker.crt")).status, 0);

    // A leaf certificate (with its own key) in the CA's place signs nothing.
    certtest::WriteFile(Store("QuorixAuthority.crt"), certtest::ReadFile(Store("CmiClient.crt")));
    // Certificate and key belong together here, so the check for a matching pair passes and only
    // the check for a CA can stop the run.
    certtest::WriteFile(Store("QuorixAuthority.key"), certtest::ReadFile(Store("CmiClient.key")));
    const std::string content = StoreContent();
    // createAllCertificates is included because it could otherwise put a new CA over the leaf
    // certificate.
    for (const char* task : {"--renewBroker", "--createAllCertificates"})
    {
        result = Keysmith(store.Path(), task);
        EXPECT_EQ(result.status, 4) << task;
        EXPECT_TRUE(Contains(result.err, "is no certificate authority")) << task << result.err;
        EXPECT_EQ(StoreContent(), content) << task;
    }
}

// The same valid job is placed in files that differ only in kind, mode, owner or folder, so each
// refusal can have just the one cause that its row names.
TEST_F(KeysmithTrust, JobFilesOthersCouldWriteAreRefused)
{
    certtest::WriteFile(work.File("b.crt"), certtest::ReadFile(Store("Mqtt-Broker.crt")));
    certtest::WriteFile(work.File("b.key"), certtest::ReadFile(Store("Mqtt-Broker.key")));
    const std::string before = certtest::ReadFile(work.File("b.crt"));
    // JobFile also sets the jobs folder to 0700, which keeps the folder out of the reasons for the
    // files put there next.
    const std::string good = JobFile(work.File("b.crt"), work.File("b.key"));
    const std::string text = certtest::ReadFile(good);

    // Anyone may write to a folder with mode 01777. The job inside has mode 0600, so the folder
    // alone is the reason.
    TempDir shared; // a folder like /tmp
    ::chmod(shared.Path().c_str(), 01777);
    certtest::WriteFile(shared.File("job.json"), text);
    ::chmod(shared.File("job.json").c_str(), 0600);
    certtest::WriteFile(jobs.File("open.json"), text);
    ::chmod(jobs.File("open.json").c_str(), 0666);
    // 0620 lets the group write but not others, so it shows that the group's right is enough for a
    // refusal.
    certtest::WriteFile(jobs.File("group.json"), text);
    ::chmod(jobs.File("group.json").c_str(), 0620);
    certtest::WriteFile(jobs.File("foreign.json"), text);
    ::chmod(jobs.File("foreign.json").c_str(), 0600);
    // Giving a file away normally takes root rights, so the outcome is kept and the row is added
    // only when the change worked.
    const bool canChown = ::chown(jobs.File("foreign.json").c_str(), 65534, 65534) == 0;
    // The link points to the file with mode 0666; the expected reason names the target and not the
    // link.
    ASSERT_EQ(::symlink(jobs.File("open.json").c_str(), jobs.File("link.json").c_str()), 0);
    ASSERT_EQ(::mkfifo(jobs.File("fifo.json").c_str(), 0600), 0);

    struct Case
    {
        std::string path;
        std::string reason;
    };
    std::vector<Case> cases = {
        {jobs.File("open.json"), "it is writable by its group or by others"},
        {jobs.File("group.json"), "it is writable by its group or by others"},
        {shared.File("job.json"), "its folder " + shared.Path() + " is writable by its group or by others"},
        {jobs.File("link.json"),
         "its link target " + jobs.File("open.json") + " is writable by its group or by others"},
        {jobs.File("fifo.json"), "it is not a regular file"},
    };
    if (canChown)
        cases.push_back({jobs.File("foreign.json"),
                         "it is owned by user 65534, neither by root nor by the invoking user"});
    for (const auto& c : cases)
    {
        // The time limit is there for the FIFO row: a run that waited on it would end with 124
        // instead of 4.
        const auto result = Shell("timeout 60 env KEYSMITH_STORE_DIR=" + Quote(store.Path()) + " " +
                                  Quote(certtest::KeysmithPath()) + " --debug " + Quote(c.path));
        EXPECT_EQ(result.status, 4) << c.path;
        EXPECT_EQ(result.err, "The job file " + c.path + " is refused: " + c.reason + "\n");
        EXPECT_EQ(result.out, "") << c.path;
        // The job is well formed and would renew b.crt, so an unchanged file shows that it was not
        // carried out.
        EXPECT_EQ(certtest::ReadFile(work.File("b.crt")), before) << c.path;
    }
    // The counter-check: the same text in a private file is carried out, which proves that the job
    // itself was not the reason for the refusals.
    const auto result = Keysmith(store.Path(), "--debug " + Quote(good));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(certtest::ReadFile(work.File("b.crt")), before);
}

// A re-issue gives the purposes and names that the CA's record says the old
// certificate got, whatever its file says: an operator who renames the
// broker in its record line gets that name on every road.
TEST_F(KeysmithTrust, ReissueGivesWhatTheRecordHolds)
{
    // The job works on copies outside the store; the store's own broker files stay as they are for
    // the second half of the test.
    certtest::WriteFile(work.File("b.crt"), certtest::ReadFile(Store("Mqtt-Broker.crt")));
    certtest::WriteFile(work.File("b.key"), certtest::ReadFile(Store("Mqtt-Broker.key")));
    ::chmod(work.File("b.key").c_str(), 0600);
    // Field 4 of the broker's record line holds its names. Fields count from 0, as the checks on
    // the split line below show.
    certtest::EditRecord(store.Path(), Store("Mqtt-Broker.crt"), 4, "DNS:renamed.example, DNS:localhost");

    auto result = Keysmith(store.Path(), "--debug " + Quote(JobFile(work.File("b.crt"), work.File("b.key"))));
    ASSERT_EQ(result.status, 0) << result.err;
    // Exactly the two recorded names are expected, so a name taken over from the old certificate
    // would fail here.
    EXPECT_EQ(Extension(work.File("b.crt"), "subjectAltName,extendedKeyUsage"),
              "X509v3 Subject Alternative Name: \n    DNS:renamed.example, DNS:localhost\n"
              "X509v3 Extended Key Usage: \n    TLS Web Server Authentication\n");
    // The renewal's own line says what it got, and on which road.
    const auto line = certtest::RecordFields(certtest::RecordLineOf(store.Path(), work.File("b.crt")));
    // Must stop the test when it fails, because the checks below reach up to index 7.
    ASSERT_EQ(line.size(), 8u);
    EXPECT_EQ(line[3], "serverAuth");
    EXPECT_EQ(line[4], "DNS:renamed.example, DNS:localhost");
    // This is the job's notBefore, 20300101T000000, in the form the record uses.
    EXPECT_EQ(line[5], "2030-01-01 00:00:00");
    EXPECT_EQ(line[7], "job");

    // The store's broker: the recorded names first, the broker's own names
    // added.
    result = Keysmith(store.Path(), "--renewBroker");
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string renewed = Extension(Store("Mqtt-Broker.crt"), "subjectAltName");
    // The prefix ends in ", DNS:", so at least one further name has to follow the two recorded
    // ones; which names follow is left open.
    EXPECT_EQ(renewed.rfind("X509v3 Subject Alternative Name: \n    DNS:renamed.example, DNS:localhost, DNS:", 0), 0u)
        << renewed;
    EXPECT_EQ(Verify(Store("Mqtt-Broker.crt"), "sslserver").status, 0);

    // Purposes the record no longer holds are not given.
    certtest::EditRecord(store.Path(), work.File("b.crt"), 3, "-");
    // A copy of the certificate just issued, which still carries the server purpose itself. Its
    // record line now holds "-" for the purposes, and the record must win.
    certtest::WriteFile(work.File("c.crt"), certtest::ReadFile(work.File("b.crt")));
    result = Keysmith(store.Path(), "--debug " + Quote(JobFile(work.File("c.crt"), work.File("b.key"))));
    ASSERT_EQ(result.status, 0) << result.err;
    // Empty output means that the extension is absent, although the certificate handed in had it.
    EXPECT_EQ(Extension(work.File("c.crt"), "extendedKeyUsage"), "");
}

// The record may be edited by hand: names it holds that would make the
// re-issued certificate larger than 16 KiB are not given, and nothing is
// written; names that keep it within the bound are.
TEST_F(KeysmithTrust, NoCertificateLargerThan16KiBIsIssued)
{
    // Each name has 50 + 4 + 8 = 62 characters and takes 64 bytes in the certificate with its tag
    // and length. 200 names make 12800 bytes and leave room below 16384; 300 make 19200 and exceed
    // it. The number starts at 1000 so that the names differ but have equal length.
    const auto names = [](int count)
    {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += (i == 0 ? "DNS:" : ", DNS:") + std::string(50, 'n') + std::to_string(1000 + i) + ".example";
        return text;
    };
    certtest::EditRecord(store.Path(), Store("Mqtt-Broker.crt"), 4, names(200));
    auto result = Keysmith(store.Path(), "--renewBroker");
    ASSERT_EQ(result.status, 0) << result.err;
    // Measured in DER, the binary form, because the PEM text in the file is about a third longer
    // than the certificate itself.
    const auto size = Shell("openssl x509 -outform DER -in " + Quote(Store("Mqtt-Broker.crt")) + " | wc -c").out;
    EXPECT_LE(std::stoi(size), 16 * 1024) << size;

    certtest::EditRecord(store.Path(), Store("Mqtt-Broker.crt"), 4, names(300));
    // Both contents are kept after the record was edited, so the comparison shows the run's own
    // effect and not the edit.
    const std::string before = certtest::ReadFile(Store("Mqtt-Broker.crt"));
    const std::string record = certtest::ReadFile(certtest::RecordPath(store.Path()));
    result = Keysmith(store.Path(), "--renewBroker");
    EXPECT_EQ(result.status, 4);
    // The size comes before this part of the message; it is left open because it depends on the
    // rest of the certificate.
    EXPECT_TRUE(Contains(result.err, " bytes; at most 16384 are allowed")) << result.err;
    EXPECT_EQ(certtest::ReadFile(Store("Mqtt-Broker.crt")), before);
    // The record must not gain a line for a certificate that was not written.
    EXPECT_EQ(certtest::ReadFile(certtest::RecordPath(store.Path())), record);
}

TEST_F(KeysmithTrust, IssuedClientCertificatesServeOnlyClients)
{
    // localhost looks like a server's name, yet a certificate issued from a request must serve
    // clients only.
    auto result = Keysmith(store.Path(), "--outPath " + Quote(out.Path()) + " --certRequest " +
                                             Quote(Request("localhost")) + " --commonName localhost");
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string issued = out.File("localhost.crt");
    EXPECT_EQ(Verify(issued, "sslclient").status, 0);
    EXPECT_NE(Verify(issued, "sslserver").status, 0);
    EXPECT_TRUE(Contains(Extension(issued, "extendedKeyUsage"), "TLS Web Client Authentication"));

    // Re-issued from a certificate and its key: the same.
    TempDir again;
    // Goes to a folder of its own so that the first certificate is not overwritten, and uses the
    // key that Request left beside the request.
    result = Keysmith(store.Path(), "--outPath " + Quote(again.Path()) + " --certificate " +
                                        Quote(issued) + " --certificatePrivKey " +
                                        Quote(work.File("localhost.key")));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Verify(again.File("localhost.crt"), "sslclient").status, 0);
    EXPECT_NE(Verify(again.File("localhost.crt"), "sslserver").status, 0);

    // The broker serves, the CMI client is a client, and each only that, as
    // made and after a renewal, also of certificates made without a purpose
    // in a store without a record (as an earlier keysmith made them).
    for (const char* task : {"", "--renewAllCertificates"})
    {
        // The first pass has an empty task and only checks the copied store as it was made. The
        // second pass first replaces the certificates and then renews them.
        if (*task)
        {
            // Without the record keysmith cannot look up what the old certificates were for and
            // has to start a new one.
            ASSERT_EQ(::unlink(certtest::RecordPath(store.Path()).c_str()), 0);
            for (const char* name : {"Mqtt-Broker", "CmiClient"})
            {
                const std::string key = Store(std::string(name) + ".key");
                ASSERT_EQ(Shell("openssl req -new -key " + Quote(key) + " -subj /O=QuorixGmbH/CN=" + name + " -out " +
                                Quote(work.File("old.csr")))
                              .status,
                          0);
                // Same keys and same CA, but with keyUsage as the only extension, so no purpose
                // can be read from the certificates. They run from 2020 to 2035.
                ASSERT_EQ(certtest::SignWithOpenSslCa(Store("QuorixAuthority.crt"), Store("QuorixAuthority.key"),
                                                      work.File("old.csr"), Store(std::string(name) + ".crt"),
                                                      "20200101000000Z", "20350101000000Z", "keyUsage=digitalSignature\n")
                              .status,
                          0);
            }
            result = Keysmith(store.Path(), task);
            ASSERT_EQ(result.status, 0) << result.err;
            // The whole text is compared, so starting the record is announced once and names the
            // three files in this order.
            EXPECT_EQ(result.err, "Started the record " + certtest::RecordPath(store.Path()) +
                                      " of what this device's certificate authority issued, with "
                                      "QuorixAuthority.crt, Mqtt-Broker.crt, CmiClient.crt; certificates it "
                                      "issued before the record are not re-issued\n");
        }
        for (const char* name : {"Mqtt-Broker.crt", "CmiClient.crt"})
        {
            const bool server = std::string(name) == "Mqtt-Broker.crt";
            // Comparing the outcome with server demands a success in one role and a failure in the
            // other: the broker passes as sslserver and fails as sslclient, and CmiClient the
            // other way round.
            EXPECT_EQ(Verify(Store(name), "sslserver").status == 0, server) << name << task;
            EXPECT_EQ(Verify(Store(name), "sslclient").status == 0, !server) << name << task;
            // The exact text also excludes a second purpose standing beside the expected one.
            EXPECT_EQ(Extension(Store(name), "extendedKeyUsage"),
                      std::string("X509v3 Extended Key Usage: \n    TLS Web ") + (server ? "Server" : "Client") +
                          " Authentication\n")
                << name << task;
        }
    }
}

TEST_F(KeysmithTrust, FailuresSayWhy)
{
    // A request with a short RSA key.
    auto result = Keysmith(store.Path(), "--outPath " + Quote(out.Path()) + " --certRequest " +
                                             Quote(Request("weak", "rsa:1024")) + " --commonName weak");
    EXPECT_EQ(result.status, 4);
    // The key has 1024 bits where 2048 are asked for; the newline at the end shows that the reason
    // has a line to itself.
    EXPECT_TRUE(Contains(result.err, "The request file " + work.File("weak.csr") +
                                         " is refused: its RSA key has 1024 bits; at least 2048 are required\n"))
        << result.err;
    // The general message of the task must still come last, after the reason.
    EXPECT_TRUE(certtest::EndsWithLines(
        result.err, "Could not create certificate out of certificate request - abort\n"));
    EXPECT_EQ(Listing(out.Path()), "");

    // A CA key that is encrypted: the reason precedes the task's line.
    ASSERT_EQ(Shell("openssl pkey -in " + Quote(Store("QuorixAuthority.key")) +
                    " -aes256 -passout pass:x -out " + Quote(work.File("enc.key")) + " && cp " +
                    Quote(work.File("enc.key")) + " " + Quote(Store("QuorixAuthority.key")))
                  .status,
              0);
    // setsid starts the program in a new session without a controlling terminal, so a prompt for
    // the pass phrase has nowhere to appear and cannot hold up the test. With -w it waits and
    // passes on the program's status.
    result = Shell("setsid -w env KEYSMITH_STORE_DIR=" + Quote(store.Path()) + " " +
                   Quote(certtest::KeysmithPath()) + " --createAllCertificates");
    EXPECT_EQ(result.status, 4);
    EXPECT_TRUE(
        Contains(result.err, "Could not load private key ([Sandovar] OpenSslCertificateProcessing::ReadCertificate)"))
        << result.err;
    EXPECT_TRUE(certtest::EndsWithLines(result.err, "Could not create Certificate Authority  - abort\n"))
        << result.err;

    // A stored CA that has expired is reported by createAll, nothing issued.
    TempDir expired;
    // Needs a copy of its own, because the CA key in the fixture's store is encrypted by now.
    certtest::CopyStore(expired.Path());
    // The replacement keeps the CA's key and subject and ended on 2002-01-01, so the pair still
    // matches and only the date is wrong.
    ASSERT_TRUE(certtest::ExpireCa(expired.Path()));
    const std::string broker = certtest::ReadFile(expired.File("Mqtt-Broker.crt"));
    result = Keysmith(expired.Path(), "--createAllCertificates");
    EXPECT_EQ(result.status, 4);
    // The whole output is compared, so the user gets the way out, --renewCa, and no further lines.
    EXPECT_EQ(result.err, "Certificate Authority is no longer valid. First renew the certificate "
                          "authority with --renewCa - abort\n");
    EXPECT_EQ(certtest::ReadFile(expired.File("Mqtt-Broker.crt")), broker);

    // Control characters of a common name are shown escaped.
    ASSERT_EQ(Shell("openssl req -x509 -days 1 -newkey rsa:2048 -nodes -keyout " +
                    Quote(work.File("c.key")) + " -out " + Quote(work.File("c.crt")) +
                    " -subj \"$(printf '/CN=a\\033[2Jb\\tc')\"")
                  .status,
              0);
    result = Keysmith(store.Path(), "--getCertificateCN " + Quote(work.File("c.crt")));
    EXPECT_EQ(result.status, 0) << result.err;
    // The name holds the bytes 033 and tab. They come out as the visible characters \x1b and \x09,
    // so a terminal that shows the output does not act on them.
    EXPECT_EQ(result.out, "commonName: a\\x1b[2Jb\\x09c\n");

    // So are bytes of the command line that are no UTF-8, and C1 controls
    // (U+009B acts as ESC [ on many terminals); UTF-8 text stays as it is.
    result = Keysmith(store.Path(), "--outPath " + Quote(out.Path()) + " --certRequest " + Quote(Request("u")) +
                                        " --commonName \"$(printf 'a\\377\\376b\\302\\233c\\303\\244')\"");
    EXPECT_EQ(result.status, 4);
    // The octal bytes 377 and 376 appear as \xff\xfe, and 302 233, which is U+009B, as \xc2\x9b.
    // The bytes 303 244 are valid text and remain the letter ä.
    EXPECT_EQ(result.out, "Create a certificate out of a certificate request: \n" + work.File("u.csr") +
                              "\ncommonName: \na\\xff\\xfeb\\xc2\\x9bcä\n");
    // The name has two faults, bad UTF-8 and a control character, and the encoding is the one
    // reported. The store's CA key is still encrypted, so the exact text also shows that the name
    // was the reason for stopping.
    EXPECT_EQ(result.err, "The common name \"a\\xff\\xfeb\\xc2\\x9bcä\" cannot be used: it is not valid UTF-8 text - abort\n");
    result = Keysmith(store.Path(), "--outPath " + Quote(out.Path()) + " --certRequest " + Quote(work.File("u.csr")) +
                                        " --commonName \"$(printf 'b\\302\\233c')\"");
    EXPECT_EQ(result.status, 4);
    // The same control character in otherwise valid text, so that the second reason is now the one
    // reported.
    EXPECT_EQ(result.err, "The common name \"b\\xc2\\x9bc\" cannot be used: it holds a control character - abort\n");
    EXPECT_EQ(Listing(out.Path()), "");
}

} // namespace
