/*
 * Runs the keysmith program on certificate stores made for the test and judges it by exit status,
 * exact messages and what openssl reads from the files left behind. A test of the fixture starts
 * with an empty temporary store, fills it with certtest::CopyStore where it needs existing
 * certificates, runs one or more tasks and then inspects the result. Whatever must stay untouched
 * is read before the run and compared after it. Exit status 3 stands for a refused time window, 4
 * for a task that could not be carried out. The tests that change the host name or mount over
 * /var/lib do so in private Linux namespaces and are skipped where these cannot be made.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "KeysmithRunner.h"
#include "tests/support/ReservedPort.h"

namespace
{

using certtest::Contains;
using certtest::Keysmith;
using certtest::Quote;
using certtest::Shell;
using certtest::TempDir;

// Compared with the whole error output, so the final newline counts and an additional message
// would fail the test.
const std::string kNoCa = "There is no certificate authority - abort\n";
const std::string kCaInvalid = "Certificate Authority is no longer valid. First renew the "
                               "certificate authority with --renewCa - abort\n";

// googletest builds a new fixture object for each test, so no test sees the store of another one.
class KeysmithStoreTasks : public ::testing::Test
{
protected:
    std::string File(const std::string& name) { return store.File(name); }
    // The option text goes to openssl unquoted, so several options such as "-subject -issuer" can
    // be given at once. Only the standard output is returned; a certificate that openssl cannot
    // read shows up as a text that lacks the expected lines.
    std::string Show(const std::string& name, const std::string& what)
    {
        return Shell("openssl x509 -noout " + what + " -in " + Quote(File(name))).out;
    }
    std::string PublicKey(const std::string& name) { return certtest::PublicKeyOfCertificate(File(name)); }
    // Changes into the store first, because openssl prints each name as it was given: the answer
    // is then "Mqtt-Broker.crt: OK" without the temporary path. The names are not quoted, so that
    // one call can check several certificates.
    certtest::CommandResult Verify(const std::string& names)
    {
        return Shell("cd " + Quote(store.Path()) + " && openssl verify -CAfile QuorixAuthority.crt " + names);
    }
    // Store content; the lock file that every run takes is left out.
    std::string Listing()
    {
        // With -A dot files are listed too, so a forgotten scratch file would appear here. The -x
        // makes grep drop only a line that is the lock file's name as a whole. A store that holds
        // nothing but the lock gives an empty text.
        return Shell("ls -A " + Quote(store.Path()) + " | grep -vx .keysmith.lock").out;
    }

    // The base of all paths that the helpers build; it must outlive the runs that work in it,
    // which a member of the fixture does.
    TempDir store;
};

TEST_F(KeysmithStoreTasks, CreateAllMakesAVerifiableStore)
{
    // Read before the run and in whole seconds, the resolution of the certificate's times. A finer
    // clock could lie a fraction of a second after the start time that the certificate shows.
    const auto before = boost::posix_time::second_clock::universal_time();
    const auto result = Keysmith(store.Path(), "--createAllCertificates");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Created the certificate authority " + File("QuorixAuthority.crt") +
                              " and its key\nCreated " + File("Mqtt-Broker.crt") + " and its key (a new key pair)\nCreated " +
                              File("CmiClient.crt") + " and its key (a new key pair)\n");
    // The whole listing is compared, so neither a missing file nor an additional one gets through.
    EXPECT_EQ(Listing(),
              "CmiClient.crt\nCmiClient.key\nMqtt-Broker.crt\nMqtt-Broker.key\n"
              "QuorixAuthority.crt\nQuorixAuthority.issued\nQuorixAuthority.issued.index\nQuorixAuthority.key\n");
    for (const char* key : {"CmiClient.key", "Mqtt-Broker.key", "QuorixAuthority.key"})
        EXPECT_EQ(certtest::Permissions(File(key)), 0600u) << key;
    const auto verify = Verify("Mqtt-Broker.crt CmiClient.crt");
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_EQ(verify.out, "Mqtt-Broker.crt: OK\nCmiClient.crt: OK\n");

    EXPECT_EQ(Show("QuorixAuthority.crt", "-subject"),
              "subject=C = DE, CN = QuorixAuthority, O = QuorixGmbH\n");
    // The issuer of a leaf has to repeat the CA's subject with its parts in the same order, since
    // that is how the chain is found.
    EXPECT_EQ(Show("Mqtt-Broker.crt", "-subject -issuer"),
              "subject=O = QuorixGmbH, CN = Mqtt-Broker\n"
              "issuer=C = DE, CN = QuorixAuthority, O = QuorixGmbH\n");
    EXPECT_EQ(Show("CmiClient.crt", "-subject"), "subject=O = QuorixGmbH, CN = CmiClient\n");
    EXPECT_TRUE(Contains(Show("QuorixAuthority.crt", "-text"), "Public-Key: (4096 bit)"));
    EXPECT_TRUE(Contains(Show("Mqtt-Broker.crt", "-text"), "Public-Key: (2048 bit)"));
    EXPECT_TRUE(Contains(Show("CmiClient.crt", "-text"), "Public-Key: (2048 bit)"));

    // The output of hostname ends with a newline, which is cut off here so that the name can be
    // put in the middle of the expected text.
    const std::string host = Shell("hostname").out.substr(0, Shell("hostname").out.size() - 1);
    // The newline at the end of the expected text belongs to the check: it proves that no further
    // name follows the three.
    EXPECT_TRUE(Contains(Show("Mqtt-Broker.crt", "-ext subjectAltName"),
                         "DNS:localhost, DNS:" + host + ", DNS:" + host + ".local\n"));
    for (const char* name : {"Mqtt-Broker.crt", "CmiClient.crt"})
        EXPECT_TRUE(Contains(Show(name, "-ext keyUsage"),
                             "Digital Signature, Key Encipherment, Key Agreement"))
            << name;
    EXPECT_FALSE(Contains(Show("CmiClient.crt", "-text"), "Subject Alternative Name"));

    // One window for all three: from now for ten years.
    const std::string dates = Show("QuorixAuthority.crt", "-dates");
    // The texts are equal only if start and end agree to the second, so the three certificates
    // cannot have read the clock separately at different seconds.
    EXPECT_EQ(Show("Mqtt-Broker.crt", "-dates"), dates);
    EXPECT_EQ(Show("CmiClient.crt", "-dates"), dates);
    // Takes what follows "notBefore=" and lets date turn it into seconds since 1970, so that it
    // can be compared as a number.
    const auto start = Shell("date -u -d \"$(openssl x509 -noout -startdate -in " +
                             Quote(File("CmiClient.crt")) + " | cut -d= -f2)\" +%s").out;
    const long startSeconds = std::stol(start);
    // Subtracting the start of 1970 gives a duration, whose whole seconds are on the same scale as
    // the output of date +%s.
    const long beforeSeconds = (before - boost::posix_time::from_time_t(0)).total_seconds();
    EXPECT_GE(startSeconds, beforeSeconds);
    // The upper bound leaves a minute between the clock reading above and the moment at which
    // keysmith fixes the window.
    EXPECT_LE(startSeconds, beforeSeconds + 60);
    // "notBefore=Mon DD HH:MM:SS YYYY GMT": the end is the same moment ten
    // years later.
    const auto lines = Show("CmiClient.crt", "-startdate -enddate");
    // "notBefore=" has 10 characters, so the date starts at index 10 and runs up to the newline.
    const auto startText = lines.substr(10, lines.find('\n') - 10);
    // "notAfter=" has 9 characters, and the newline before it makes 10, so the date starts 10
    // after the newline's index. Both dates have the same length because the day is padded to two
    // places, as in "Jan  1".
    const auto endText = lines.substr(lines.find('\n') + 10, startText.size());
    // The last 8 characters are "YYYY GMT". For "Jan  1 00:00:00 2025 GMT", 24 characters long,
    // the year is read from index 16.
    const int year = std::stoi(startText.substr(startText.size() - 8, 4));
    // Ten years after a leap year is never a leap year (2024 gives 2034), so a start on 29
    // February has no same day to compare with.
    if (startText.rfind("Feb 29", 0) != 0)
    {
        EXPECT_EQ(endText, startText.substr(0, startText.size() - 8) + std::to_string(year + 10) +
                               " GMT");
    }
}

// A TLS client that checks the chain and the host name "localhost" accepts
// the broker certificate.
TEST_F(KeysmithStoreTasks, BrokerCertificateServesTls)
{
    certtest::CopyStore(store.Path());
    // Held until the test ends, so that what answers on it is the server.
    const qxpeers::ReservedPort held("s_server");
    const int port = held.Port();
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(held.Port());

    // The server runs in the background and its own output is thrown away, so that the process
    // number printed by echo is all that arrives in started.out.
    const auto started = Shell("openssl s_server -quiet -accept 127.0.0.1:" + std::to_string(port) +
                               " -cert " + Quote(File("Mqtt-Broker.crt")) + " -key " +
                               Quote(File("Mqtt-Broker.key")) +
                               " >/dev/null 2>&1 </dev/null & echo $!");
    const pid_t server = std::stoi(started.out);
    // Ends the server on every way out of the test, including the early return of a failed ASSERT.
    // Being declared after the reserved port, it is destroyed first, so the signal goes out before
    // the reservation ends.
    struct Stop
    {
        pid_t pid;
        ~Stop() { ::kill(pid, SIGTERM); }
    } stop{server};
    // Wait, bounded, until the server accepts connections.
    bool ready = false;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !ready && std::chrono::steady_clock::now() < deadline;)
    {
        // A new socket for each try: after a failed connect the state of a socket is unspecified,
        // and it cannot portably be used again.
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        ready = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(s);
        if (!ready)
            std::this_thread::yield();
    }
    ASSERT_TRUE(ready);
    // The piped echo ends the client's input, so that it closes the connection instead of waiting
    // for more to send.
    const auto client = Shell("echo | openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                              " -CAfile " + Quote(File("QuorixAuthority.crt")) +
                              " -verify_hostname localhost -verify_return_error");
    // Same server, same CA, only the host name differs. If this were accepted as well, the success
    // above would say nothing about the name check.
    const auto wrongName = Shell("echo | openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                                 " -CAfile " + Quote(File("QuorixAuthority.crt")) +
                                 " -verify_hostname elsewhere.example -verify_return_error");
    EXPECT_TRUE(Contains(client.out, "Verify return code: 0 (ok)")) << client.out << client.err;
    EXPECT_FALSE(Contains(wrongName.out, "Verify return code: 0 (ok)"));
}

TEST_F(KeysmithStoreTasks, CreateAllKeepsAnExistingCa)
{
    certtest::CopyStore(store.Path());
    const std::string ca = certtest::ReadFile(File("QuorixAuthority.crt"));
    const std::string caKey = certtest::ReadFile(File("QuorixAuthority.key"));
    const std::string brokerKey = PublicKey("Mqtt-Broker.crt");
    // The newline is removed because the text becomes a quoted argument. The window starts at the
    // present moment, since a store task refuses one that begins much later.
    const std::string now = Shell("date -u '+%F %T' | tr -d '\\n'").out;
    const auto result =
        Keysmith(store.Path(), "--createAllCertificates --start " + Quote(now) + " --end '2031-01-01 00:00:00'");
    ASSERT_EQ(result.status, 0) << result.err;
    // Keys are replaced without a question: the run says which.
    EXPECT_EQ(result.out, "Kept the certificate authority " + File("QuorixAuthority.crt") + "\nReplaced " +
                              File("Mqtt-Broker.crt") + " and its key with a new key pair\nReplaced " +
                              File("CmiClient.crt") + " and its key with a new key pair\n");
    // Compared byte for byte: a CA issued again with the same key would fail here, too.
    EXPECT_EQ(certtest::ReadFile(File("QuorixAuthority.crt")), ca);
    EXPECT_EQ(certtest::ReadFile(File("QuorixAuthority.key")), caKey);
    EXPECT_NE(PublicKey("Mqtt-Broker.crt"), brokerKey);
    // The %e pads the day with a space as openssl does, and the newline that date prints separates
    // the two expected lines.
    EXPECT_EQ(Show("Mqtt-Broker.crt", "-dates"),
              "notBefore=" + Shell("date -u -d " + Quote(now) + " '+%b %e %T %Y GMT'").out +
                  "notAfter=Jan  1 00:00:00 2031 GMT\n");
    EXPECT_TRUE(Contains(Verify("Mqtt-Broker.crt CmiClient.crt").out, "Mqtt-Broker.crt: OK\nCmiClient.crt: OK\n"));
}

// The store's certificates replace the ones in use: a window that begins
// later than a few minutes from now (a local time typed as UTC is enough)
// would leave the broker and the agent without a valid certificate until
// then. Every store task refuses it, and nothing is written.
TEST_F(KeysmithStoreTasks, AWindowThatBeginsLaterIsRefused)
{
    // One hour ahead is what a local time one zone east of UTC looks like when it is typed as UTC.
    const std::string later = Shell("date -u -d '+1 hour' '+%F %T' | tr -d '\\n'").out;
    const std::string window = " --start " + Quote(later) + " --end '2051-01-01 00:00:00'";
    // Taken word for word from the program's output and compared as a whole; the start time is
    // repeated in it exactly as it was given.
    const std::string refusal = "Definition of the start and end time causes and problem\nThe start time \"" + later +
                                "\" lies in the future (UTC); the broker and the agent would have no valid "
                                "certificate until then\n";
    const auto empty = Keysmith(store.Path(), "--createAllCertificates" + window);
    EXPECT_EQ(empty.status, 3);
    EXPECT_EQ(empty.err, refusal);
    // The refusal comes before anything is created, even on a store without a CA.
    EXPECT_EQ(Listing(), "");
    certtest::CopyStore(store.Path());
    // The shell's * leaves out names that begin with a dot, so the lock file does not enter the
    // comparison.
    const std::string before = Shell("cat " + Quote(store.Path()) + "/*").out;
    for (const char* task : {"--createAllCertificates", "--renewBroker", "--renewCa", "--renewAllCertificates"})
    {
        const auto result = Keysmith(store.Path(), task + window);
        EXPECT_EQ(result.status, 3) << task;
        EXPECT_EQ(result.err, refusal) << task;
        EXPECT_EQ(result.out, "") << task;
    }
    // One comparison after all the tasks is enough, because a change made by any of them would
    // still be seen here.
    EXPECT_EQ(Shell("cat " + Quote(store.Path()) + "/*").out, before);
}

TEST_F(KeysmithStoreTasks, RenewCaKeepsKeyAndEarlierCertificates)
{
    certtest::CopyStore(store.Path());
    const std::string key = PublicKey("QuorixAuthority.crt");
    const std::string serial = Show("QuorixAuthority.crt", "-serial");
    // A start in the past is accepted, and so are dashes between the parts of the time. The
    // fraction is dropped, not rounded: 04-05-06.789 becomes 04:05:06 in the certificate.
    const auto result = Keysmith(store.Path(), "--renewCa --start '2020-02-03 04-05-06.789' "
                                               "--end '2060-01-01 00-00-00.000'");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(PublicKey("QuorixAuthority.crt"), key);
    EXPECT_NE(Show("QuorixAuthority.crt", "-serial"), serial);
    EXPECT_EQ(Show("QuorixAuthority.crt", "-dates"),
              "notBefore=Feb  3 04:05:06 2020 GMT\nnotAfter=Jan  1 00:00:00 2060 GMT\n");
    // These leaves were signed before the renewal. They still verify because the CA keeps its key
    // and its name, and only the certificate around them is new.
    const auto verify = Verify("Mqtt-Broker.crt CmiClient.crt");
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
}

TEST_F(KeysmithStoreTasks, RenewBrokerKeepsKeyAndNames)
{
    certtest::CopyStore(store.Path());
    const std::string key = PublicKey("Mqtt-Broker.crt");
    const std::string names = Show("Mqtt-Broker.crt", "-ext subjectAltName");
    const std::string client = certtest::ReadFile(File("CmiClient.crt"));
    // The month by its name, the date by slashes, hours past the day's end.
    const std::string epoch = "@" + Shell("date -u +%s | tr -d '\\n'").out;
    // Formatted from the one moment held in epoch, as is the expected date below; two readings of
    // the clock could fall into different seconds.
    const std::string now = Shell("date -u -d " + epoch + " '+%Y-%b-%d %T' | tr -d '\\n'").out;
    const auto result = Keysmith(store.Path(), "--renewBroker --start " + Quote(now) + " --end '2031/01/01 24.00.00'");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(PublicKey("Mqtt-Broker.crt"), key);
    EXPECT_EQ(Show("Mqtt-Broker.crt", "-ext subjectAltName"), names);
    // Hour 24 of 1 January is carried over into the next day, hence 2 January 00:00:00.
    EXPECT_EQ(Show("Mqtt-Broker.crt", "-startdate -enddate"),
              "notBefore=" + Shell("date -u -d " + epoch + " '+%b %e %T %Y GMT'").out +
                  "notAfter=Jan  2 00:00:00 2031 GMT\n");
    // Renewing the broker must not touch the client's certificate.
    EXPECT_EQ(certtest::ReadFile(File("CmiClient.crt")), client);
}

TEST_F(KeysmithStoreTasks, RenewAllRenewsCaBrokerAndClient)
{
    certtest::CopyStore(store.Path());
    const std::string caKey = PublicKey("QuorixAuthority.crt");
    const std::string clientKey = PublicKey("CmiClient.crt");
    const auto result = Keysmith(store.Path(), "--renewAllCertificates --start '2025-01-01 00:00:00' "
                                               "--end '2045-01-01 00:00:00'");
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string dates = "notBefore=Jan  1 00:00:00 2025 GMT\nnotAfter=Jan  1 00:00:00 2045 GMT\n";
    for (const char* name : {"QuorixAuthority.crt", "Mqtt-Broker.crt", "CmiClient.crt"})
        EXPECT_EQ(Show(name, "-dates"), dates) << name;
    // Renewal issues new certificates for the existing keys, unlike --createAllCertificates, which
    // gives the leaves new key pairs.
    EXPECT_EQ(PublicKey("QuorixAuthority.crt"), caKey);
    EXPECT_EQ(PublicKey("CmiClient.crt"), clientKey);
    const auto verify = Verify("Mqtt-Broker.crt CmiClient.crt");
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
}

TEST_F(KeysmithStoreTasks, RenewAllWithoutBrokerStillRenewsTheClient)
{
    certtest::CopyStore(store.Path());
    ::unlink(File("Mqtt-Broker.crt").c_str());
    ::unlink(File("Mqtt-Broker.key").c_str());
    const auto result = Keysmith(store.Path(), "--renewAllCertificates --start '2025-01-01 00:00:00' "
                                               "--end '2045-01-01 00:00:00'");
    // The missing broker pair makes the run fail as a whole, yet it does not stop the work: the
    // client's new start date below shows that it was still renewed.
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, " Could not create the broker Certificate \n");
    EXPECT_EQ(Show("CmiClient.crt", "-startdate"), "notBefore=Jan  1 00:00:00 2025 GMT\n");
    EXPECT_FALSE(certtest::Exists(File("Mqtt-Broker.crt")));
}

TEST_F(KeysmithStoreTasks, EmptyStoreRenewsNothing)
{
    // --createAllCertificates is not in this list, as it is the task that makes a CA where there
    // is none.
    for (const char* task : {"--renewCa", "--renewBroker", "--renewAllCertificates"})
    {
        const auto result = Keysmith(store.Path(), task);
        EXPECT_EQ(result.status, 4) << task;
        EXPECT_EQ(result.err, kNoCa) << task;
        EXPECT_EQ(result.out, "") << task;
    }
    EXPECT_EQ(Listing(), "");
}

TEST_F(KeysmithStoreTasks, ExpiredCaMustBeRenewedFirst)
{
    certtest::CopyStore(store.Path());
    // An ASSERT, because with a CA that is still valid the refusals below would not be expected at
    // all.
    ASSERT_TRUE(certtest::ExpireCa(store.Path()));
    certtest::CommandResult result;
    const std::string broker = certtest::ReadFile(File("Mqtt-Broker.crt"));
    // Even the task that renews everything refuses, although the CA is among what it renews: an
    // expired CA has to be renewed by its own task.
    for (const char* task : {"--renewBroker", "--renewAllCertificates"})
    {
        result = Keysmith(store.Path(), task);
        EXPECT_EQ(result.status, 4) << task;
        // Nothing is said of a window that an expired CA would bound.
        EXPECT_EQ(result.err, kCaInvalid) << task;
        EXPECT_EQ(result.out, "") << task;
    }
    EXPECT_EQ(certtest::ReadFile(File("Mqtt-Broker.crt")), broker);

    // The order matters: the broker can be renewed only once --renewCa has given the CA a valid
    // window again.
    result = Keysmith(store.Path(), "--renewCa");
    EXPECT_EQ(result.status, 0) << result.err;
    result = Keysmith(store.Path(), "--renewBroker");
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(Verify("Mqtt-Broker.crt").status, 0);
}

TEST_F(KeysmithStoreTasks, CaWithoutKeyIsNotReplaced)
{
    certtest::CopyStore(store.Path());
    ::unlink(File("QuorixAuthority.key").c_str());
    const std::string ca = certtest::ReadFile(File("QuorixAuthority.crt"));
    const auto result = Keysmith(store.Path(), "--createAllCertificates");
    EXPECT_EQ(result.status, 4);
    // Only the last line is fixed here, since the message that names the missing key comes before
    // it.
    EXPECT_TRUE(certtest::EndsWithLines(result.err, "Could not create Certificate Authority  - abort\n"))
        << result.err;
    EXPECT_TRUE(Contains(result.err, "QuorixAuthority.key of the CA certificate is missing"))
        << result.err;
    // A new CA would leave the existing leaves without their issuer, so the certificate has to
    // stay as it is and no new key may appear beside it.
    EXPECT_EQ(certtest::ReadFile(File("QuorixAuthority.crt")), ca);
    EXPECT_FALSE(certtest::Exists(File("QuorixAuthority.key")));
}

TEST_F(KeysmithStoreTasks, MissingStoreFolderFails)
{
    // The path lies inside the temporary folder but is never created, so the run meets a store
    // folder that does not exist; it must report that and not make the folder itself.
    const auto result = Keysmith(store.File("missing"), "--createAllCertificates");
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, "The certificate store folder " + store.File("missing") +
                              "/ does not exist\nCould not create Certificate Authority  - abort\n");
    EXPECT_FALSE(certtest::Exists(store.File("missing")));
}

// Host names are set in a private UTS namespace; skipped where that is not
// allowed.
TEST_F(KeysmithStoreTasks, BrokerNamesFollowTheHostName)
{
    // A trial run shows whether this system and user may create such a namespace.
    if (Shell("unshare -u true").status != 0)
        GTEST_SKIP() << "no UTS namespace";
    struct Case
    {
        const char* host;
        const char* names;
        // Whether the run has to say that the host name is no valid DNS name; the run succeeds in
        // either case.
        bool warned;
    };
    const Case cases[] = {
        {"box1", "DNS:localhost, DNS:box1, DNS:box1.local\n", false},
        {"a,IP:10.0.0.1", "DNS:localhost\n", true},
        {"host:1", "DNS:localhost\n", true},
    };
    for (const auto& c : cases)
    {
        // A store of its own for each case, so that the certificate examined cannot come from the
        // case before.
        TempDir each;
        certtest::CopyStore(each.Path());
        // The command is quoted twice, once for the outer shell and once for the sh inside the
        // namespace. The new host name is written there and is gone with the namespace, so the
        // machine keeps its own. printf adds no newline to the name.
        const auto result = Shell("unshare -u sh -c " +
                                  Quote("printf %s " + Quote(c.host) +
                                        " >/proc/sys/kernel/hostname && KEYSMITH_STORE_DIR=" +
                                        Quote(each.Path()) + " " + Quote(certtest::KeysmithPath()) +
                                        " --createAllCertificates"));
        EXPECT_EQ(result.status, 0) << c.host << result.err;
        EXPECT_EQ(Contains(result.err, "is no valid DNS name"), c.warned) << result.err;
        const std::string shown =
            Shell("openssl x509 -noout -ext subjectAltName -in " + Quote(each.File("Mqtt-Broker.crt"))).out;
        // The expected text ends with a newline, so "DNS:localhost" passes only if no further name
        // follows it.
        EXPECT_TRUE(Contains(shown, c.names)) << c.host << ": " << shown;
        EXPECT_FALSE(Contains(shown, "IP Address")) << shown;
    }
}

} // namespace

namespace
{

// Without the store override keysmith works in the configuration tool's data
// folder; a private mount namespace gives it an empty one.
TEST(KeysmithDefaultStore, UsesTheDataFolderOfTheConfigurationTool)
{
    if (certtest::Shell("unshare -m true").status != 0)
        GTEST_SKIP() << "no mount namespace";
    // The tmpfs hides the real /var/lib inside the namespace only, so no store of the machine is
    // touched. env -u removes an override that the test's surroundings may have set. The steps are
    // joined by &&, so a failure of any of them shows in the status.
    const auto result = certtest::Shell(
        "unshare -m sh -c " +
        certtest::Quote("mount -t tmpfs none /var/lib && mkdir -p /var/lib/halyard/certs && env -u "
                        "KEYSMITH_STORE_DIR " +
                        certtest::Quote(certtest::KeysmithPath()) +
                        " --createAllCertificates >/dev/null && cd /var/lib/halyard/certs && ls && openssl "
                        "verify -CAfile QuorixAuthority.crt Mqtt-Broker.crt CmiClient.crt"));
    EXPECT_EQ(result.status, 0) << result.err;
    // The listing and then the verification, since the output of keysmith itself is discarded. A
    // plain ls leaves out dot files, so the lock file does not appear.
    EXPECT_EQ(result.out,
              "CmiClient.crt\nCmiClient.key\nMqtt-Broker.crt\nMqtt-Broker.key\n"
              "QuorixAuthority.crt\nQuorixAuthority.issued\nQuorixAuthority.issued.index\nQuorixAuthority.key\n"
              "Mqtt-Broker.crt: OK\nCmiClient.crt: OK\n");
}

} // namespace
