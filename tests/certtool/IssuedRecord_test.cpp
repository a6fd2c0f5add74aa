#include <gtest/gtest.h>

#include <sys/stat.h>

#include "KeysmithRunner.h"

// The CA's record: every certificate the CA signs, on every road, gets its
// line (checked against what the openssl command line reads from the
// certificate), the record alone decides what is re-issued, a store made
// before the record starts one with its own certificates, and runs at once
// lose no line.

namespace
{

using certtest::CommandResult;
using certtest::Contains;
using certtest::Keysmith;
using certtest::Quote;
using certtest::RecordFields;
using certtest::Shell;
using certtest::TempDir;

const std::string kNoRecord = " is not re-issued: this device's certificate authority has no record of issuing it\n";

class KeysmithRecord : public ::testing::Test
{
protected:
    void SetUp() override { certtest::CopyStore(store.Path()); }

    std::string Store(const std::string& name) const { return store.File(name); }
    std::string Record() const { return certtest::ReadFile(certtest::RecordPath(store.Path())); }

    std::string Request(const std::string& name)
    {
        const auto made = Shell("openssl req -new -newkey rsa:2048 -nodes -subj /CN=" + name + " -keyout " +
                                Quote(work.File(name + ".key")) + " -out " + Quote(work.File(name + ".csr")));
        EXPECT_EQ(made.status, 0) << made.err;
        return work.File(name + ".csr");
    }

    // The fields the record must give a certificate, as openssl reads them
    // from the file: serial, fingerprint, subject, subjectAltName, start, end.
    std::vector<std::string> AsOpenSslReadsIt(const std::string& crt) const
    {
        const auto field = [&crt](const std::string& option) {
            const std::string shown = Shell("openssl x509 -noout " + option + " -in " + Quote(crt)).out;
            return shown.substr(shown.find('=') + 1, shown.size() - shown.find('=') - 2);
        };
        const auto time = [&](const std::string& option) {
            return Shell("date -u -d " + Quote(field(option)) + " '+%F %T' | tr -d '\\n'").out;
        };
        std::string names = Shell("openssl x509 -noout -ext subjectAltName -in " + Quote(crt) + " | sed -n 2p").out;
        names = names.empty() ? "-" : names.substr(4, names.size() - 5);
        return {field("-serial"), certtest::Fingerprint(crt), field("-subject"), names, time("-startdate"),
                time("-enddate")};
    }

    // Checks the certificate's newest line: what openssl reads, the purposes
    // and the road.
    void ExpectLine(const std::string& crt, const std::string& purposes, const std::string& road) const
    {
        SCOPED_TRACE(crt + " by " + road);
        const auto line = RecordFields(certtest::RecordLineOf(store.Path(), crt));
        ASSERT_EQ(line.size(), 8u) << Record();
        const auto expected = AsOpenSslReadsIt(crt);
        EXPECT_EQ(line[0], expected[0]);
        EXPECT_EQ(line[1], expected[1]);
        EXPECT_EQ(line[2], expected[2]);
        EXPECT_EQ(line[3], purposes);
        EXPECT_EQ(line[4], expected[3]);
        EXPECT_EQ(line[5], expected[4]);
        EXPECT_EQ(line[6], expected[5]);
        EXPECT_EQ(line[7], road);
    }

    // Renews crt over key by a job file, 2030 to 2031.
    CommandResult RenewByJob(const std::string& crt, const std::string& key)
    {
        certtest::WriteFile(work.File("jobs.json"), "[" + certtest::RenewalJob(crt, key) + "]");
        return Keysmith(store.Path(), "--debug " + Quote(work.File("jobs.json")));
    }

    TempDir store;
    TempDir work;
    TempDir out;
};

// Every road adds the line of what it signed, and only adds: the record
// before is kept as it was. What is written gets its mode whatever the
// umask: certificates and the record 0644, keys 0600.
TEST_F(KeysmithRecord, EveryRoadAddsItsLine)
{
    TempDir fresh;
    const std::string umask = "umask 077; ";
    auto result = Shell(umask + "KEYSMITH_STORE_DIR=" + Quote(fresh.Path()) + " " + Quote(certtest::KeysmithPath()) +
                        " --createAllCertificates");
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string brokerNames = AsOpenSslReadsIt(fresh.File("Mqtt-Broker.crt"))[3];
    EXPECT_EQ(brokerNames.rfind("DNS:localhost, DNS:", 0), 0u) << brokerNames;
    const std::string fresh_record = certtest::ReadFile(certtest::RecordPath(fresh.Path()));
    EXPECT_EQ(fresh_record.rfind("# serial\tsha256 fingerprint\tsubject\tpurposes\tsubjectAltName\tstart (UTC)\t"
                                 "end (UTC)\troad\n",
                                 0),
              0u)
        << fresh_record;
    for (const auto& entry : {std::make_pair("QuorixAuthority.crt", "CA"), std::make_pair("Mqtt-Broker.crt", "serverAuth"),
                              std::make_pair("CmiClient.crt", "clientAuth")})
    {
        const auto line = RecordFields(certtest::RecordLineOf(fresh.Path(), fresh.File(entry.first)));
        ASSERT_EQ(line.size(), 8u) << entry.first;
        EXPECT_EQ(line[1], certtest::Fingerprint(fresh.File(entry.first)));
        EXPECT_EQ(line[3], entry.second);
        EXPECT_EQ(line[7], "create");
    }
    for (const char* name : {"QuorixAuthority.crt", "Mqtt-Broker.crt", "CmiClient.crt", "QuorixAuthority.issued"})
        EXPECT_EQ(certtest::Permissions(fresh.File(name)), 0644u) << name;
    for (const char* name : {"QuorixAuthority.key", "Mqtt-Broker.key", "CmiClient.key"})
        EXPECT_EQ(certtest::Permissions(fresh.File(name)), 0600u) << name;

    Request("dev");
    TempDir again;
    certtest::CopyEntry(store.Path(), "Mqtt-Broker", work.Path(), "b");
    certtest::WriteFile(work.File("jobs.json"), "[" + certtest::RenewalJob(work.File("b.crt"), work.File("b.key")) + "]");
    const struct
    {
        std::string arguments;
        std::string crt;
        std::string purposes;
        std::string road;
    } roads[] = {
        {"--renewCa", Store("QuorixAuthority.crt"), "CA", "renew"},
        {"--renewBroker", Store("Mqtt-Broker.crt"), "serverAuth", "renew"},
        {"--renewAllCertificates", Store("CmiClient.crt"), "clientAuth", "renew"},
        {"--outPath " + Quote(out.Path()) + " --certRequest " + Quote(work.File("dev.csr")) + " --commonName dev",
         out.File("dev.crt"), "clientAuth", "request"},
        {"--outPath " + Quote(again.Path()) + " --certificate " + Quote(out.File("dev.crt")) + " --certificatePrivKey " +
             Quote(work.File("dev.key")),
         again.File("dev.crt"), "clientAuth", "reissue"},
        {"--debug " + Quote(work.File("jobs.json")), work.File("b.crt"), "serverAuth", "job"},
    };
    for (const auto& road : roads)
    {
        const std::string before = Record();
        result = Shell(umask + "KEYSMITH_STORE_DIR=" + Quote(store.Path()) + " " + Quote(certtest::KeysmithPath()) +
                       " " + road.arguments);
        ASSERT_EQ(result.status, 0) << road.arguments << ": " << result.err;
        EXPECT_EQ(Record().rfind(before, 0), 0u) << road.arguments;
        ExpectLine(road.crt, road.purposes, road.road);
    }
    // The job's renewal keeps the broker's names, as its record gave them.
    EXPECT_EQ(AsOpenSslReadsIt(work.File("b.crt"))[3], AsOpenSslReadsIt(Store("Mqtt-Broker.crt"))[3]);
    // --renewAllCertificates gave the CA, the broker and the client a line.
    EXPECT_EQ(RecordFields(certtest::RecordLineOf(store.Path(), Store("QuorixAuthority.crt")))[7], "renew");
    EXPECT_EQ(RecordFields(certtest::RecordLineOf(store.Path(), Store("Mqtt-Broker.crt")))[7], "renew");
    for (const std::string& crt : {out.File("dev.crt"), again.File("dev.crt")})
        EXPECT_EQ(certtest::Permissions(crt), 0644u) << crt;
    EXPECT_EQ(certtest::Permissions(certtest::RecordPath(store.Path())), 0644u);
}

// An operator stops a certificate's re-issue by deleting its line: on every
// road, and nothing is written.
TEST_F(KeysmithRecord, DeletingALineStopsThatRenewal)
{
    certtest::CopyEntry(store.Path(), "Mqtt-Broker", work.Path(), "b");
    certtest::EditRecord(store.Path(), Store("Mqtt-Broker.crt"));
    const std::string broker = certtest::ReadFile(Store("Mqtt-Broker.crt"));
    const std::string ca = certtest::ReadFile(Store("QuorixAuthority.crt"));

    auto result = Keysmith(store.Path(), "--renewBroker");
    EXPECT_EQ(result.status, 4);
    EXPECT_TRUE(certtest::EndsWithLines(result.err, "The certificate " + Store("Mqtt-Broker.crt") + kNoRecord +
                                                        " Could not create the broker Certificate \n"))
        << result.err;
    result = Keysmith(store.Path(), "--renewAllCertificates");
    EXPECT_EQ(result.status, 4);
    EXPECT_TRUE(Contains(result.err, "The certificate " + Store("Mqtt-Broker.crt") + kNoRecord)) << result.err;
    EXPECT_EQ(certtest::ReadFile(Store("Mqtt-Broker.crt")), broker);
    EXPECT_EQ(certtest::ReadFile(Store("QuorixAuthority.crt")), ca);

    result = Keysmith(store.Path(), "--outPath " + Quote(out.Path()) + " --certificate " + Quote(work.File("b.crt")) +
                                        " --certificatePrivKey " + Quote(work.File("b.key")));
    EXPECT_EQ(result.status, 4);
    EXPECT_TRUE(certtest::EndsWithLines(result.err, "The certificate " + work.File("b.crt") + kNoRecord)) << result.err;
    EXPECT_EQ(Shell("ls -A " + Quote(out.Path())).out, "");

    // The client's line is still there: it is still renewed.
    result = RenewByJob(certtest::CopyEntry(store.Path(), "CmiClient", work.Path(), "c"), work.File("c.key"));
    EXPECT_EQ(result.status, 0) << result.err;
}

// A store that an earlier version made has no record: the first run that may
// write it starts one with the store's own CA, broker and client (each only
// when the CA signed it), and nothing more; what the CA issued before is not
// re-issued. The note says so once.
TEST_F(KeysmithRecord, AStoreWithoutARecordStartsOneWithItsOwn)
{
    Request("dev");
    ASSERT_EQ(Keysmith(store.Path(), "--outPath " + Quote(out.Path()) + " --certRequest " +
                                         Quote(work.File("dev.csr")) + " --commonName dev")
                  .status,
              0);
    // The client as an earlier version made it: signed by the CA, without a
    // purpose.
    ASSERT_EQ(Shell("openssl req -new -key " + Quote(Store("CmiClient.key")) + " -subj /O=QuorixGmbH/CN=CmiClient -out " +
                    Quote(work.File("old.csr")))
                  .status,
              0);
    ASSERT_EQ(certtest::SignWithOpenSslCa(Store("QuorixAuthority.crt"), Store("QuorixAuthority.key"), work.File("old.csr"),
                                          Store("CmiClient.crt"), "20200101000000Z", "20350101000000Z",
                                          "keyUsage=digitalSignature\n")
                  .status,
              0);
    ASSERT_EQ(::unlink(certtest::RecordPath(store.Path()).c_str()), 0);
    // The broker in its place is not the CA's.
    ASSERT_EQ(Shell("openssl req -x509 -days 30 -key " + Quote(Store("Mqtt-Broker.key")) +
                    " -subj /O=QuorixGmbH/CN=Mqtt-Broker -out " + Quote(Store("Mqtt-Broker.crt")))
                  .status,
              0);
    const std::string started = "Started the record " + certtest::RecordPath(store.Path()) +
                                " of what this device's certificate authority issued, with QuorixAuthority.crt, "
                                "CmiClient.crt; certificates it issued before the record are not re-issued\n";
    TempDir again;
    auto result = Keysmith(store.Path(), "--outPath " + Quote(again.Path()) + " --certificate " +
                                             Quote(out.File("dev.crt")) + " --certificatePrivKey " +
                                             Quote(work.File("dev.key")));
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, started +
                              "Left out of the record: Mqtt-Broker.crt, as its issuer is \"O = QuorixGmbH, CN = "
                              "Mqtt-Broker\", not this device's certificate authority; a store certificate left out is "
                              "not renewed: make new ones with --createAllCertificates\n"
                              "The certificate " +
                              out.File("dev.crt") + kNoRecord);
    EXPECT_EQ(Shell("grep -vc '^#' " + Quote(certtest::RecordPath(store.Path()))).out, "2\n");
    for (const auto& entry : {std::make_pair("QuorixAuthority.crt", "CA"), std::make_pair("CmiClient.crt", "clientAuth")})
    {
        const auto line = RecordFields(certtest::RecordLineOf(store.Path(), Store(entry.first)));
        ASSERT_EQ(line.size(), 8u) << entry.first;
        EXPECT_EQ(line[3], entry.second);
        EXPECT_EQ(line[7], "earlier");
    }
    // A job renewal of the client gives it the purpose its record holds.
    result = RenewByJob(certtest::CopyEntry(store.Path(), "CmiClient", work.Path(), "c"), work.File("c.key"));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Shell("openssl x509 -noout -ext extendedKeyUsage -in " + Quote(work.File("c.crt"))).out,
              "X509v3 Extended Key Usage: \n    TLS Web Client Authentication\n");

    // Started once: the next run finds it.
    result = Keysmith(store.Path(), "--renewAllCertificates");
    EXPECT_FALSE(Contains(result.err, "Started the record")) << result.err;
    EXPECT_TRUE(Contains(result.err, "The certificate " + Store("Mqtt-Broker.crt") + " is not re-issued: its issuer is"))
        << result.err;
}

// Runs at once take turns on the store: each issue's line is there.
TEST_F(KeysmithRecord, RunsAtOnceLoseNoLine)
{
    constexpr int kRuns = 6;
    std::string command;
    for (int i = 0; i < kRuns; ++i)
    {
        const std::string name = "dev" + std::to_string(i);
        Request(name);
        command += "KEYSMITH_STORE_DIR=" + Quote(store.Path()) + " " + Quote(certtest::KeysmithPath()) +
                   " --outPath " + Quote(out.Path()) + " --certRequest " + Quote(work.File(name + ".csr")) +
                   " --commonName " + name + " >/dev/null 2>&1 & pids=\"$pids $!\"; ";
    }
    const auto result = Shell(command + "failed=0; for p in $pids; do wait $p || failed=1; done; echo $failed");
    EXPECT_EQ(result.out, "0\n") << result.err;
    for (int i = 0; i < kRuns; ++i)
        ExpectLine(out.File("dev" + std::to_string(i) + ".crt"), "clientAuth", "request");
    EXPECT_EQ(Shell("grep -vc '^#' " + Quote(certtest::RecordPath(store.Path()))).out,
              std::to_string(3 + kRuns) + "\n");
}

// A line that is not the record's (a slip of an editor) is named, with why,
// for the certificate whose line it is: never "no record" for a line that is
// there. Another certificate's line that cannot be read stops nobody else.
TEST_F(KeysmithRecord, AnUnreadableLineIsNamedForItsCertificate)
{
    certtest::EditRecord(store.Path(), Store("Mqtt-Broker.crt"), 4, "DNS:no such name");
    const std::string record = certtest::RecordPath(store.Path());
    auto result = Keysmith(store.Path(), "--renewBroker");
    EXPECT_EQ(result.status, 4);
    EXPECT_TRUE(certtest::EndsWithLines(
        result.err, "The certificate " + Store("Mqtt-Broker.crt") + " is not re-issued: its line 3 in the record " +
                        record +
                        " cannot be read: its subjectAltName \"DNS:no such name\" is no list of DNS names; mend "
                        "that line, or move the record aside to start it again: the next run that may write the "
                        "store starts a new one with the store's own certificates\n"
                        " Could not create the broker Certificate \n"))
        << result.err;
    certtest::EditRecord(store.Path(), Store("CmiClient.crt"), 3, "clientAuth,no purpose");
    result = Keysmith(store.Path(), "--renewAllCertificates");
    EXPECT_EQ(result.status, 4);
    EXPECT_TRUE(
        Contains(result.err, "its line 4 in the record " + record +
                                 " cannot be read: its purposes \"clientAuth,no purpose\" are no list of names"))
        << result.err;
    // The broker's own line mended, the broker is renewed again.
    certtest::EditRecord(store.Path(), Store("Mqtt-Broker.crt"), 4, "DNS:localhost");
    result = Keysmith(store.Path(), "--renewBroker");
    EXPECT_EQ(result.status, 0) << result.err;
}

// A last line without its line break is cut off by the next run that may
// write the store, whatever its task, before the task looks at the record;
// the run names what it removed. When that was the line of a certificate the
// task would re-issue, the refusal says so and how to start the record again,
// and the way out works.
TEST_F(KeysmithRecord, ACutLastLineIsMendedBeforeAnyTaskDecides)
{
    const std::string record = certtest::RecordPath(store.Path());
    const std::string whole = Record();
    certtest::WriteFile(record, whole + "7F\tAB:CD:EF\tO = Quorix");
    auto result = Keysmith(store.Path(), "--renewBroker");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(certtest::EndsWithLines(
        result.err.substr(0, result.err.find('\n') + 1),
        "Mended the record " + record +
            ": removed its last line, which had no line break (22 bytes: \"7F\\x09AB:CD:EF\\x09O = Quorix\")\n"))
        << result.err;
    EXPECT_EQ(Record().rfind(whole, 0), 0u);
    EXPECT_FALSE(Contains(Record(), "AB:CD:EF"));
    ExpectLine(Store("Mqtt-Broker.crt"), "serverAuth", "renew");

    // The broker's own line, cut half-way: it is not what the CA issued any
    // more, and the run says why.
    const std::string withBroker = Record();
    certtest::WriteFile(record, withBroker.substr(0, withBroker.size() - 40));
    result = Keysmith(store.Path(), "--renewBroker");
    EXPECT_EQ(result.status, 4);
    EXPECT_TRUE(Contains(result.err, "The certificate " + Store("Mqtt-Broker.crt") +
                                         " is not re-issued: its line in the "
                                         "record " +
                                         record +
                                         " had no line break and was removed above; move the record aside to start it "
                                         "again: the next run that may write the store starts a new one with the "
                                         "store's own certificates\n"))
        << result.err;
    ASSERT_EQ(::rename(record.c_str(), (record + ".old").c_str()), 0);
    result = Keysmith(store.Path(), "--renewBroker");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(Contains(result.err, "Started the record " + record)) << result.err;
}

// A record that cannot be read is said so, with the file, the reason and
// how to start it again, by every task that needs it; nothing is written,
// and the way out works.
TEST_F(KeysmithRecord, ARecordThatCannotBeReadIsNamedWithTheWayOut)
{
    const std::string record = certtest::RecordPath(store.Path());
    const std::string kept = work.File("kept.issued");
    Shell("cp -a " + Quote(record) + " " + Quote(kept));
    Request("dev");
    const struct
    {
        const char* name;
        std::string make;
        const char* why;
    } cases[] = {
        {"a folder", "rm " + Quote(record) + " && mkdir " + Quote(record), "it is a folder"},
        {"a symbolic link", "rm " + Quote(record) + " && ln -s " + Quote(kept) + " " + Quote(record),
         "it is a symbolic link"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Shell(c.make).status, 0);
        const std::string broker = certtest::ReadFile(Store("Mqtt-Broker.crt"));
        for (const std::string& task :
             {std::string("--renewBroker"),
              "--outPath " + Quote(out.Path()) + " --certRequest " + Quote(work.File("dev.csr")) + " --commonName dev"})
        {
            const auto result = Keysmith(store.Path(), task);
            EXPECT_EQ(result.status, 4) << task;
            EXPECT_TRUE(
                certtest::EndsWithLines(result.err, "The record " + record + " cannot be read: " + c.why +
                                                        "; move the record aside to start it again: the next run "
                                                        "that may write the store starts a new one with the "
                                                        "store's own certificates - abort\n"))
                << task << ": " << result.err;
        }
        EXPECT_EQ(certtest::ReadFile(Store("Mqtt-Broker.crt")), broker);
        EXPECT_FALSE(certtest::Exists(out.File("dev.crt")));
        ASSERT_EQ(::rename(record.c_str(), (record + ".aside").c_str()), 0);
        const auto again = Keysmith(store.Path(), "--renewBroker");
        EXPECT_EQ(again.status, 0) << again.err;
        Shell("rm -rf " + Quote(record + ".aside"));
    }
}

// A store that an earlier version made starts its record only with what the
// CA issued for each place: a certificate there that does not pair with the
// place's key, or does not carry the place's names and purpose, may be a file
// that only lies there (a user's client certificate that the earlier
// version's job race left at the broker's place) and is left out, with why.
TEST_F(KeysmithRecord, OnlyWhatPairsWithItsPlaceStartsTheRecord)
{
    const std::string ca = Store("QuorixAuthority.crt");
    const std::string caKey = Store("QuorixAuthority.key");
    // A certificate of this CA over key for subject, with extensions.
    const auto sign =
        [&](const std::string& name, const std::string& key, const std::string& subject, const std::string& extensions)
    {
        const std::string csr = work.File(name + ".csr");
        EXPECT_EQ(
            Shell("openssl req -new -key " + Quote(key) + " -subj " + Quote(subject) + " -out " + Quote(csr)).status,
            0);
        EXPECT_EQ(certtest::SignWithOpenSslCa(ca, caKey, csr, work.File(name + ".crt"), "20200101000000Z",
                                              "20350101000000Z", extensions)
                      .status,
                  0);
        return work.File(name + ".crt");
    };
    Request("user");
    const std::string brokerKey = Store("Mqtt-Broker.key");
    const std::string noPurpose = "keyUsage=digitalSignature\n";
    const struct
    {
        const char* name;
        std::string crt;
        std::string key;
        std::string leftOut; // empty: recorded
    } cases[] = {
        {"a user's client certificate with its key",
         sign("user", work.File("user.key"), "/CN=user", noPurpose + "extendedKeyUsage=clientAuth\n"),
         work.File("user.key"), "its common name is \"user\", not Mqtt-Broker"},
        {"the broker's name over another key",
         sign("other", work.File("user.key"), "/O=QuorixGmbH/CN=Mqtt-Broker", noPurpose), brokerKey,
         "it does not pair with the key Mqtt-Broker.key"},
        {"another subject", sign("subject", brokerKey, "/O=Other/CN=Mqtt-Broker", noPurpose), brokerKey,
         "its subject is \"O = Other, CN = Mqtt-Broker\", not \"O = QuorixGmbH, CN = Mqtt-Broker\""},
        {"a client's purpose",
         sign("purpose", brokerKey, "/O=QuorixGmbH/CN=Mqtt-Broker", noPurpose + "extendedKeyUsage=clientAuth\n"),
         brokerKey, "its purpose clientAuth is not the place's, serverAuth"},
        {"the earlier version's broker", sign("earlier", brokerKey, "/O=QuorixGmbH/CN=Mqtt-Broker", noPurpose),
         brokerKey, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir old;
        certtest::CopyStore(old.Path());
        ::unlink(certtest::RecordPath(old.Path()).c_str());
        Shell("cp " + Quote(c.crt) + " " + Quote(old.File("Mqtt-Broker.crt")) + " && cp " + Quote(c.key) + " " +
              Quote(old.File("Mqtt-Broker.key")));
        const auto result = Keysmith(old.Path(), "--renewBroker");
        const std::string recordStart =
            "Started the record " + certtest::RecordPath(old.Path()) +
            " of what this device's certificate authority issued, with QuorixAuthority.crt" +
            (c.leftOut.empty() ? ", Mqtt-Broker.crt" : "") +
            ", CmiClient.crt; certificates it issued before the record are not re-issued\n";
        if (c.leftOut.empty())
        {
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.err.rfind(recordStart, 0), 0u) << result.err;
            EXPECT_EQ(Shell("openssl x509 -noout -ext extendedKeyUsage -in " + Quote(old.File("Mqtt-Broker.crt"))).out,
                      "X509v3 Extended Key Usage: \n    TLS Web Server Authentication\n");
            continue;
        }
        EXPECT_EQ(result.status, 4);
        EXPECT_EQ(result.err.rfind(recordStart + "Left out of the record: Mqtt-Broker.crt, as " + c.leftOut +
                                       "; a store certificate left out is not renewed: make new ones with "
                                       "--createAllCertificates\n",
                                   0),
                  0u)
            << result.err;
        EXPECT_EQ(certtest::ReadFile(old.File("Mqtt-Broker.crt")), certtest::ReadFile(c.crt));
    }
}

} // namespace
