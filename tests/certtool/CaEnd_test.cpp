#include <gtest/gtest.h>

#include "KeysmithRunner.h"

// A certificate that outlives the CA that signed it stops verifying when the
// CA ends. An end given past the CA's is refused with both times, exit 3, and
// nothing written; a default end is cut to the CA's, with a note.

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
    std::string PastCaEnd(const std::string& end) const
    {
        return "The end time " + end + " lies after the end of the certificate authority, " +
               End(Store("QuorixAuthority.crt")) + " (UTC); renew the certificate authority first\n";
    }

    TempDir store;
    TempDir work;
};

TEST_F(KeysmithCaEnd, GivenEndPastTheCaIsRefused)
{
    const std::string window = " --start '2027-01-01 00-00-00.000' --end '2060-01-01 00-00-00.000'";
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
    EXPECT_EQ(result.err, "The job file " + work.File("jobs.json") + ", element 1 of 2 (" + crt + ") is skipped. " +
                              PastCaEnd("2060-01-01 00:00:00"));
    EXPECT_EQ(result.out, "New Certificate was written to: " + crt + "\n");
    EXPECT_EQ(End(crt), "2031-01-01 00:00:00");

    // A file whose only job ends past the CA tells that, not that it lists
    // no job.
    certtest::WriteFile(work.File("late.json"), "[" + job + "\"20600101T000000\"}]");
    const auto late = Keysmith(store.Path(), "--debug " + Quote(work.File("late.json")));
    EXPECT_EQ(late.status, 3);
    EXPECT_EQ(late.err, "The job file " + work.File("late.json") + ", element 1 of 1 (" + crt + ") is skipped. " +
                            PastCaEnd("2060-01-01 00:00:00"));
    EXPECT_EQ(late.out, "");

    // The CA's own end is within it.
    const std::string caEnd = End(Store("QuorixAuthority.crt"));
    const auto atCaEnd = Keysmith(store.Path(), "--renewBroker --start '2027-01-01 00-00-00.000' --end " + Quote(caEnd));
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
    EXPECT_EQ(result.err, "keysmith: The certificates end with the certificate authority, at " +
                              End(Store("QuorixAuthority.crt")) + " (UTC)\n");
    EXPECT_EQ(End(Store("Mqtt-Broker.crt")), End(Store("QuorixAuthority.crt")));

    // A client certificate: a CA that ends within the year.
    result = Shell("KEYSMITH_STORE_DIR=" + Quote(store.Path()) + " " + Quote(certtest::KeysmithPath()) +
                   " --renewCa --start \"$(date -u '+%F %T')\" --end \"$(date -u -d '+30 days' '+%F %T')\"");
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(Shell("openssl req -new -newkey rsa:2048 -nodes -subj /CN=dev -keyout " + Quote(work.File("dev.key")) +
                    " -out " + Quote(work.File("dev.csr")))
                  .status,
              0);
    result = Keysmith(store.Path(), "--outPath " + Quote(work.Path()) + " --certRequest " + Quote(work.File("dev.csr")) +
                                        " --commonName dev");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "[Sandovar] OpenSslCertificateProcessing::CreateCertificate The certificate ends with the "
                          "certificate authority, at " +
                              End(Store("QuorixAuthority.crt")) + ".000 (UTC): sooner than 365 days from now\n");
    EXPECT_EQ(End(work.File("dev.crt")), End(Store("QuorixAuthority.crt")));
}

} // namespace
