#include <gtest/gtest.h>

#include "KeysmithRunner.h"

// A certificate that outlives the CA that signed it stops verifying when the
// CA ends, and one that starts before it is valid when its CA is not. A start
// or an end given outside the CA's validity is refused with both times, exit
// 3, and nothing written; a default end is cut to the CA's, with a note; a CA
// renewal that would end before a store certificate is refused the same way.

namespace
{

using certtest::Contains;
using certtest::Keysmith;
using certtest::Quote;
using certtest::Shell;
using certtest::TempDir;

class KeysmithCaEnd : public ::testing::Test
{
protected:
    void SetUp() override { certtest::CopyStore(store.Path()); }

    std::string Store(const std::string& name) const { return store.File(name); }
    std::string Content() const { return Shell("cat " + Quote(store.Path()) + "/*.crt").out; }
    // A certificate's end as "2036-05-01 12:00:00".
    std::string End(const std::string& crt) const
    {
        const std::string shown = Shell("openssl x509 -noout -enddate -in " + Quote(crt) + " | cut -d= -f2").out;
        return Shell("date -u -d " + Quote(shown.substr(0, shown.size() - 1)) + " '+%F %T' | tr -d '\\n'").out;
    }
    // A certificate's start, the same way.
    std::string Start(const std::string& crt) const
    {
        const std::string shown = Shell("openssl x509 -noout -startdate -in " + Quote(crt) + " | cut -d= -f2").out;
        return Shell("date -u -d " + Quote(shown.substr(0, shown.size() - 1)) + " '+%F %T' | tr -d '\\n'").out;
    }
    std::string PastCaEnd(const std::string& end, const char* the = "The") const
    {
        return the + std::string(" end time ") + end + " lies after the end of the certificate authority, " +
               End(Store("QuorixAuthority.crt")) + " (UTC); renew the certificate authority first\n";
    }
    std::string Everything() const { return Shell("cat " + Quote(store.Path()) + "/*").out; }

    TempDir store;
    TempDir work;
};

TEST_F(KeysmithCaEnd, GivenEndPastTheCaIsRefused)
{
    const std::string window = " --start \"$(date -u '+%F %T')\" --end '2060-01-01 00-00-00.000'";
    const std::string before = Content();
    for (const char* task : {"--renewBroker", "--createAllCertificates"})
    {
        const auto result = Keysmith(store.Path(), task + window);
        EXPECT_EQ(result.status, 3) << task;
        EXPECT_EQ(result.err, "Definition of the start and end time causes and problem\n" +
                                  PastCaEnd("2060-01-01 00:00:00"))
            << task;
        EXPECT_EQ(result.out, "") << task;
        EXPECT_EQ(Content(), before) << task;
    }

    // A job: that job is skipped, the others are done.
    Shell("cp " + Quote(Store("CmiClient.crt")) + " " + Quote(Store("CmiClient.key")) + " " + Quote(work.Path()));
    const std::string crt = work.File("CmiClient.crt");
    const std::string job = "{\"action\":\"renew\",\"certPath\":\"" + crt + "\",\"keyPath\":\"" +
                            work.File("CmiClient.key") + "\",\"notBefore\":\"20300101T000000\",\"expiresAt\":";
    certtest::WriteFile(work.File("jobs.json"), "[" + job + "\"20600101T000000\"}," + job + "\"20310101T000000\"}]");
    const auto result = Keysmith(store.Path(), "--debug " + Quote(work.File("jobs.json")));
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "The job file " + work.File("jobs.json") + ", element 1 of 2: the certificate " + crt +
                              " is not renewed: " + PastCaEnd("2060-01-01 00:00:00", "the"));
    EXPECT_EQ(result.out, "New Certificate was written to: " + crt + "\n");
    EXPECT_EQ(End(crt), "2031-01-01 00:00:00");

    // A file whose only job ends past the CA tells that, not that it lists
    // no job.
    certtest::WriteFile(work.File("late.json"), "[" + job + "\"20600101T000000\"}]");
    const auto late = Keysmith(store.Path(), "--debug " + Quote(work.File("late.json")));
    EXPECT_EQ(late.status, 3);
    EXPECT_EQ(late.err, "The job file " + work.File("late.json") + ", element 1 of 1: the certificate " + crt +
                            " is not renewed: " + PastCaEnd("2060-01-01 00:00:00", "the"));
    EXPECT_EQ(late.out, "");

    // The CA's own end is within it.
    const std::string caEnd = End(Store("QuorixAuthority.crt"));
    const auto atCaEnd = Keysmith(store.Path(), "--renewBroker --start \"$(date -u '+%F %T')\" --end " + Quote(caEnd));
    EXPECT_EQ(atCaEnd.status, 0) << atCaEnd.err;
    EXPECT_EQ(atCaEnd.err, "");
    EXPECT_EQ(End(Store("Mqtt-Broker.crt")), caEnd);

    // Renewing all renews the CA first, over the same window.
    const auto all = Keysmith(store.Path(), "--renewAllCertificates" + window);
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(End(Store("Mqtt-Broker.crt")), "2060-01-01 00:00:00");
}

TEST_F(KeysmithCaEnd, DefaultEndStopsAtTheCa)
{
    // The store's certificates: ten years from now are later than the CA.
    auto result = Keysmith(store.Path(), "--renewBroker");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "keysmith: the certificates end with the certificate authority, at " +
                              End(Store("QuorixAuthority.crt")) + " (UTC)\n");
    EXPECT_EQ(End(Store("Mqtt-Broker.crt")), End(Store("QuorixAuthority.crt")));

    // A client certificate: a CA that ends within the year (renewed with the
    // store's certificates, which must not outlive it).
    result = Shell("KEYSMITH_STORE_DIR=" + Quote(store.Path()) + " " + Quote(certtest::KeysmithPath()) +
                   " --renewAllCertificates --start \"$(date -u '+%F %T')\" --end \"$(date -u -d '+30 days' '+%F %T')\"");
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(Shell("openssl req -new -newkey rsa:2048 -nodes -subj /CN=dev -keyout " + Quote(work.File("dev.key")) +
                    " -out " + Quote(work.File("dev.csr")))
                  .status,
              0);
    result = Keysmith(store.Path(), "--outPath " + Quote(work.Path()) + " --certRequest " + Quote(work.File("dev.csr")) +
                                        " --commonName dev");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "The certificate ends with the certificate authority, at " +
                              End(Store("QuorixAuthority.crt")) +
                              ".000 (UTC): sooner than 365 days from now ([Sandovar] "
                              "OpenSslCertificateProcessing::CreateCertificate)\n");
    EXPECT_EQ(End(work.File("dev.crt")), End(Store("QuorixAuthority.crt")));
}

// Nothing starts before the CA that signs it: a given start before the CA's
// is refused on every road, and nothing is written.
TEST_F(KeysmithCaEnd, GivenStartBeforeTheCaIsRefused)
{
    const std::string caStart = Start(Store("QuorixAuthority.crt"));
    const std::string before = Everything();
    for (const char* task : {"--renewBroker", "--createAllCertificates"})
    {
        const auto result =
            Keysmith(store.Path(), std::string(task) + " --start '2020-01-01 00-00-00.000' --end '2030-01-01 00-00-00.000'");
        EXPECT_EQ(result.status, 3) << task;
        EXPECT_EQ(result.err, "Definition of the start and end time causes and problem\nThe start time 2020-01-01 "
                              "00:00:00 lies before the start of the certificate authority, " +
                                  caStart + " (UTC)\n")
            << task;
        EXPECT_EQ(Everything(), before) << task;
    }

    Shell("cp " + Quote(Store("CmiClient.crt")) + " " + Quote(Store("CmiClient.key")) + " " + Quote(work.Path()));
    const std::string crt = work.File("CmiClient.crt");
    const std::string old = certtest::ReadFile(crt);
    certtest::WriteFile(work.File("early.json"), "[{\"action\":\"renew\",\"certPath\":\"" + crt + "\",\"keyPath\":\"" +
                                                     work.File("CmiClient.key") +
                                                     "\",\"notBefore\":\"20200101T000000\",\"expiresAt\":\"20300101T000000\"}]");
    const auto job = Keysmith(store.Path(), "--debug " + Quote(work.File("early.json")));
    EXPECT_EQ(job.status, 3);
    EXPECT_EQ(job.err, "The job file " + work.File("early.json") + ", element 1 of 1: the certificate " + crt +
                           " is not renewed: the start time 2020-01-01 00:00:00 lies before the start of the "
                           "certificate authority, " +
                           caStart + " (UTC)\n");
    EXPECT_EQ(certtest::ReadFile(crt), old);
    EXPECT_EQ(Everything(), before);
}

// A CA renewed to end before a store certificate would leave that
// certificate outliving it: refused with the certificate and both times, and
// nothing is written. An end at or after every store certificate's is fine.
TEST_F(KeysmithCaEnd, RenewedCaMustNotEndBeforeTheStoreCertificates)
{
    const std::string brokerEnd = End(Store("Mqtt-Broker.crt"));
    const std::string before = Everything();
    const auto refused = Keysmith(store.Path(), "--renewCa --start \"$(date -u '+%F %T')\" --end '2028-01-01 00-00-00.000'");
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.err, "Definition of the start and end time causes and problem\nThe end time 2028-01-01 00:00:00 of "
                           "the certificate authority lies before the end of " +
                               Store("Mqtt-Broker.crt") + ", " + brokerEnd +
                               " (UTC); give a later end, or renew that certificate to end within it first\n");
    EXPECT_EQ(Everything(), before);

    // The client alone outlives it: named as well.
    ASSERT_EQ(Keysmith(store.Path(), "--renewBroker --start \"$(date -u '+%F %T')\" --end '2027-06-01 00-00-00.000'").status,
              0);
    const auto client = Keysmith(store.Path(), "--renewCa --start \"$(date -u '+%F %T')\" --end '2028-01-01 00-00-00.000'");
    EXPECT_EQ(client.status, 3);
    EXPECT_TRUE(Contains(client.err, "lies before the end of " + Store("CmiClient.crt"))) << client.err;

    const std::string clientEnd = End(Store("CmiClient.crt"));
    const auto renewed = Keysmith(store.Path(), "--renewCa --start \"$(date -u '+%F %T')\" --end " + Quote(clientEnd));
    EXPECT_EQ(renewed.status, 0) << renewed.err;
    EXPECT_EQ(End(Store("QuorixAuthority.crt")), clientEnd);
    // And the store still verifies in the CA's last second.
    EXPECT_EQ(Shell("openssl verify -attime $(($(date -u -d " + Quote(clientEnd) + " +%s) - 1)) -CAfile " +
                    Quote(Store("QuorixAuthority.crt")) + " " + Quote(Store("CmiClient.crt")))
                  .status,
              0);
}

// A CA renewed to end before a certificate it issued outside the store (a
// client from a request, one a job renewed) would leave that certificate
// outliving it: refused with the certificate and both times, exit 3, and
// nothing is written; a later end, or that certificate's line deleted when
// it is no longer in use, lets the renewal through.
TEST_F(KeysmithCaEnd, RenewedCaMustNotEndBeforeWhatItIssuedOutsideTheStore)
{
    ASSERT_EQ(Shell("openssl req -new -newkey rsa:2048 -nodes -subj /CN=dev -keyout " + Quote(work.File("dev.key")) +
                    " -out " + Quote(work.File("dev.csr")))
                  .status,
              0);
    ASSERT_EQ(Keysmith(store.Path(), "--outPath " + Quote(work.Path()) + " --certRequest " +
                                         Quote(work.File("dev.csr")) + " --commonName dev")
                  .status,
              0);
    const std::string dev = work.File("dev.crt");
    const std::string serial =
        Shell("openssl x509 -noout -serial -in " + Quote(dev) + " | cut -d= -f2 | tr -d '\\n'").out;
    const std::string record = certtest::RecordPath(store.Path());
    const std::string soon = Shell("date -u -d '+100 days' '+%F %T' | tr -d '\\n'").out;
    const std::string before = Everything();
    const auto refused =
        Keysmith(store.Path(), "--renewAllCertificates --start \"$(date -u '+%F %T')\" --end " + Quote(soon));
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.err, "Definition of the start and end time causes and problem\nThe end time " + soon +
                               " of the certificate authority lies before the end of the certificate \"CN = dev\" "
                               "(serial " +
                               serial + ", issued on the road request), " + End(dev) +
                               " (UTC); give a later end, or delete that certificate's line from the record " + record +
                               " when it is no longer in use\n");
    EXPECT_EQ(Everything(), before);
    // No longer in use: its line goes, and the renewal with it.
    certtest::EditRecord(store.Path(), dev);
    const auto renewed =
        Keysmith(store.Path(), "--renewAllCertificates --start \"$(date -u '+%F %T')\" --end " + Quote(soon));
    EXPECT_EQ(renewed.status, 0) << renewed.err;
    EXPECT_EQ(End(Store("QuorixAuthority.crt")), soon);

    // One a job renewed, for a CA renewed alone (the store's own leaves
    // gone, so that they are not what stops it).
    TempDir other;
    certtest::CopyStore(other.Path());
    const std::string client = certtest::CopyEntry(other.Path(), "CmiClient", work.Path(), "c");
    certtest::WriteFile(work.File("job.json"),
                        "[" + certtest::RenewalJob(client, work.File("c.key"), "20300101T000000", "20350101T000000") +
                            "]");
    ASSERT_EQ(Keysmith(other.Path(), "--debug " + Quote(work.File("job.json"))).status, 0);
    for (const char* file : {"Mqtt-Broker.crt", "Mqtt-Broker.key", "CmiClient.crt", "CmiClient.key"})
        ::unlink(other.File(file).c_str());
    const auto alone =
        Keysmith(other.Path(), "--renewCa --start \"$(date -u '+%F %T')\" --end '2034-12-31 00-00-00.000'");
    EXPECT_EQ(alone.status, 3);
    EXPECT_TRUE(
        Contains(alone.err, "lies before the end of the certificate \"O = QuorixGmbH, CN = CmiClient\" (serial ") &&
        Contains(alone.err, ", issued on the road job), 2035-01-01 00:00:00 (UTC)"))
        << alone.err;
    const auto atItsEnd =
        Keysmith(other.Path(), "--renewCa --start \"$(date -u '+%F %T')\" --end '2035-01-01 00-00-00.000'");
    EXPECT_EQ(atItsEnd.status, 0) << atItsEnd.err;
}

// A CA that has not begun is told as that, not as one that has ended: the
// store tasks and the issues refuse it all the same.
TEST_F(KeysmithCaEnd, ACaThatHasNotBegunIsNotValidYet)
{
    const std::string key = Store("QuorixAuthority.key");
    ASSERT_EQ(Shell("openssl req -new -key " + Quote(key) + " -subj /C=DE/CN=QuorixAuthority/O=QuorixGmbH -out " +
                    Quote(work.File("ca.csr")))
                  .status,
              0);
    ASSERT_EQ(certtest::SignWithOpenSslCa("", key, work.File("ca.csr"), Store("QuorixAuthority.crt"), "20900101000000Z",
                                          "20950101000000Z",
                                          "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                                          "subjectKeyIdentifier=hash\n")
                  .status,
              0);
    const std::string notYet = "Certificate Authority is not valid yet: it starts at 2090-01-01 00:00:00 (UTC). Renew "
                               "the certificate authority with --renewCa to start it now - abort\n";
    for (const char* task : {"--renewBroker", "--renewAllCertificates", "--createAllCertificates"})
    {
        const auto result = Keysmith(store.Path(), task);
        EXPECT_EQ(result.status, 4) << task;
        EXPECT_TRUE(certtest::EndsWithLines(result.err, notYet)) << task << ": " << result.err;
    }
    const auto renewed = Keysmith(store.Path(), "--renewCa");
    EXPECT_EQ(renewed.status, 0) << renewed.err;
    EXPECT_EQ(Keysmith(store.Path(), "--renewBroker").status, 0);
}

} // namespace
