#include <gtest/gtest.h>

#include "KeysmithRunner.h"

// The device CA re-issues only what it issued: from a certificate and its
// key, by a job and from the store. A certificate of anyone else (self-signed,
// from another CA, from another device's CA of the same name), and one signed
// with the CA's own key that the CA has no record of, is refused with the
// file and the reason, and nothing is written.

namespace
{

using certtest::CommandResult;
using certtest::Contains;
using certtest::Keysmith;
using certtest::Quote;
using certtest::Shell;
using certtest::TempDir;

const std::string kForeignNames = "subjectAltName=DNS:localhost,DNS:*,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n";

class KeysmithReissue : public ::testing::Test
{
protected:
    void SetUp() override
    {
        certtest::CopyStore(store.Path());
        // The keys of the certificates below; the store's CA is the issuer
        // of the own ones.
        ASSERT_EQ(Shell("openssl req -new -newkey rsa:2048 -nodes -subj /CN=cloud-connector -keyout " + Quote(Key()) +
                        " -out " + Quote(work.File("leaf.csr")))
                      .status,
                  0);
    }

    std::string Key() const { return work.File("leaf.key"); }
    std::string Store(const std::string& name) const { return store.File(name); }

    // A certificate over the leaf key, signed by the CA whose certificate and
    // key are given (empty certificate: self-signed), valid from start to end.
    std::string Sign(const std::string& name, const std::string& caCrt, const std::string& caKey,
                     const std::string& start = "20200101000000Z", const std::string& end = "20350101000000Z")
    {
        const std::string crt = work.File(name + ".crt");
        const auto made =
            certtest::SignWithOpenSslCa(caCrt, caKey.empty() ? Key() : caKey, work.File("leaf.csr"), crt, start, end,
                                        kForeignNames);
        EXPECT_EQ(made.status, 0) << name << ": " << made.err;
        return crt;
    }

    // A CA of the openssl command line, under the given subject.
    void MakeCa(const std::string& name, const std::string& subject)
    {
        ASSERT_EQ(Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj " + Quote(subject) +
                        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign "
                        "-keyout " +
                        Quote(work.File(name + ".key")) + " -out " + Quote(work.File(name + ".crt")))
                      .status,
                  0);
    }

    CommandResult FromFiles(const std::string& crt, const std::string& key = "")
    {
        return Keysmith(store.Path(), "--outPath " + Quote(out.Path()) + " --certificate " + Quote(crt) +
                                          " --certificatePrivKey " + Quote(key.empty() ? Key() : key));
    }

    CommandResult ByJob(const std::string& crt, const std::string& key = "")
    {
        certtest::WriteFile(jobs.File("jobs.json"), "[{\"action\":\"renew\",\"certPath\":\"" + crt + "\",\"keyPath\":\"" +
                                                        (key.empty() ? Key() : key) +
                                                        "\",\"notBefore\":\"20300101T000000\",\"expiresAt\":"
                                                        "\"20310101T000000\"}]");
        return Keysmith(store.Path(), "--debug " + Quote(jobs.File("jobs.json")));
    }

    std::string NotRenewed(const std::string& crt) const
    {
        return "The job file " + jobs.File("jobs.json") + ", element 1 of 1: the certificate " + crt +
               " is not renewed\n";
    }
    std::string Record() const { return certtest::ReadFile(certtest::RecordPath(store.Path())); }

    TempDir store;
    TempDir work;
    TempDir out;
    TempDir jobs;
};

TEST_F(KeysmithReissue, CertificatesOfOthersAreRefused)
{
    MakeCa("other-ca", "/CN=Other CA");
    // Another device's CA: the same name as this device's, another key.
    MakeCa("twin-ca", "/C=DE/CN=QuorixAuthority/O=QuorixGmbH");
    const std::string notOurs = "\", not this device's certificate authority";
    const std::string otherKey = "its signature does not verify under the key of this device's certificate authority";
    const struct
    {
        std::string crt;
        std::string reason;
    } cases[] = {
        {Sign("self-signed", "", ""), "its issuer is \"CN = cloud-connector" + notOurs},
        {Sign("other-ca", work.File("other-ca.crt"), work.File("other-ca.key")), "its issuer is \"CN = Other CA" + notOurs},
        {Sign("twin", work.File("twin-ca.crt"), work.File("twin-ca.key")), otherKey},
        {Sign("expired-twin", work.File("twin-ca.crt"), work.File("twin-ca.key"), "20200101000000Z",
              "20210101000000Z"),
         otherKey},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.crt);
        const std::string refusal = "The certificate " + c.crt + " is not re-issued: " + c.reason + "\n";
        const std::string before = certtest::ReadFile(c.crt);
        auto result = FromFiles(c.crt);
        EXPECT_EQ(result.status, 4);
        EXPECT_TRUE(certtest::EndsWithLines(result.err, refusal)) << result.err;
        EXPECT_EQ(Shell("ls -A " + Quote(out.Path())).out, "");

        result = ByJob(c.crt);
        EXPECT_EQ(result.status, 4);
        EXPECT_EQ(result.err, refusal + NotRenewed(c.crt));
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(certtest::ReadFile(c.crt), before);
    }

    // A certificate in the broker's place that the CA did not issue, over the
    // broker's own key, is not renewed either.
    ASSERT_EQ(Shell("openssl req -x509 -days 30 -key " + Quote(Store("Mqtt-Broker.key")) +
                    " -subj /O=QuorixGmbH/CN=Mqtt-Broker -addext subjectAltName=DNS:evil.example -out " +
                    Quote(Store("Mqtt-Broker.crt")))
                  .status,
              0);
    const std::string broker = certtest::ReadFile(Store("Mqtt-Broker.crt"));
    const auto result = Keysmith(store.Path(), "--renewBroker");
    EXPECT_EQ(result.status, 4);
    EXPECT_TRUE(certtest::EndsWithLines(result.err, "The certificate " + Store("Mqtt-Broker.crt") +
                                                        " is not re-issued: its issuer is \"O = QuorixGmbH, CN = "
                                                        "Mqtt-Broker" +
                                                        notOurs + "\n Could not create the broker Certificate \n"))
        << result.err;
    EXPECT_EQ(certtest::ReadFile(Store("Mqtt-Broker.crt")), broker);
}

// A certificate signed with the store's CA key by another program (exactly
// what an earlier version's mistake made of a self-signed one) verifies
// under the CA, but the CA has no record of it: refused on every road,
// nothing written, nothing recorded.
TEST_F(KeysmithReissue, SignedButNotRecordedIsRefused)
{
    // What an earlier version made of a self-signed server certificate: the
    // CA's signature over its names and purpose. Strict verifiers take it.
    const std::string forged = work.File("forged.crt");
    certtest::WriteFile(work.File("forged.cnf"), kForeignNames);
    ASSERT_EQ(Shell("openssl x509 -req -in " + Quote(work.File("leaf.csr")) + " -CA " + Quote(Store("QuorixAuthority.crt")) +
                    " -CAkey " + Quote(Store("QuorixAuthority.key")) + " -days 365 -extfile " +
                    Quote(work.File("forged.cnf")) + " -out " + Quote(forged))
                  .status,
              0);
    const auto strict = Shell("openssl verify -x509_strict -purpose sslserver -CAfile " +
                              Quote(Store("QuorixAuthority.crt")) + " " + Quote(forged));
    ASSERT_EQ(strict.status, 0) << strict.out << strict.err;
    const std::string refusal = "The certificate " + forged +
                                " is not re-issued: this device's certificate authority has no record of issuing it\n";
    const std::string record = Record();
    const std::string before = certtest::ReadFile(forged);

    auto result = FromFiles(forged);
    EXPECT_EQ(result.status, 4);
    EXPECT_TRUE(certtest::EndsWithLines(result.err, refusal)) << result.err;
    EXPECT_EQ(Shell("ls -A " + Quote(out.Path())).out, "");

    result = ByJob(forged);
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, refusal + NotRenewed(forged));
    EXPECT_EQ(certtest::ReadFile(forged), before);

    // In the broker's place, over the broker's key: --renewBroker and
    // --renewAllCertificates refuse it before they write anything, the CA
    // included.
    ASSERT_EQ(Shell("cp " + Quote(Key()) + " " + Quote(Store("Mqtt-Broker.key")) + " && cp " + Quote(forged) + " " +
                    Quote(Store("Mqtt-Broker.crt")))
                  .status,
              0);
    const std::string content = Shell("cat " + Quote(store.Path()) + "/*").out;
    for (const char* task : {"--renewBroker", "--renewAllCertificates"})
    {
        result = Keysmith(store.Path(), task);
        EXPECT_EQ(result.status, 4) << task;
        EXPECT_TRUE(Contains(result.err, "The certificate " + Store("Mqtt-Broker.crt") +
                                             " is not re-issued: this device's certificate authority has no record "
                                             "of issuing it\n"))
            << task << ": " << result.err;
        EXPECT_EQ(Shell("cat " + Quote(store.Path()) + "/*").out, content) << task;
    }
    EXPECT_EQ(Record(), record);
}

// What the CA issued is re-issued, expired or not and across a CA renewal,
// whatever its key type; each re-issue adds its line to the record.
TEST_F(KeysmithReissue, OwnCertificatesAreReissued)
{
    // An own certificate that has expired: issued by a job of a CA that
    // began in the past.
    TempDir past;
    ASSERT_EQ(Keysmith(past.Path(), "--createAllCertificates --start '2019-01-01 00-00-00.000' --end '2040-01-01 "
                                    "00-00-00.000'")
                  .status,
              0);
    const std::string expired = work.File("expired.crt");
    ASSERT_EQ(Shell("cp " + Quote(past.File("CmiClient.crt")) + " " + Quote(expired) + " && cp " +
                    Quote(past.File("CmiClient.key")) + " " + Quote(work.File("expired.key")))
                  .status,
              0);
    certtest::WriteFile(jobs.File("jobs.json"), "[{\"action\":\"renew\",\"certPath\":\"" + expired +
                                                    "\",\"keyPath\":\"" + work.File("expired.key") +
                                                    "\",\"notBefore\":\"20200101T000000\",\"expiresAt\":"
                                                    "\"20210101T000000\"}]");
    auto result = Keysmith(past.Path(), "--debug " + Quote(jobs.File("jobs.json")));
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(Keysmith(past.Path(), "--renewCa --start \"$(date -u '+%F %T')\" --end '2040-01-01 00-00-00.000'").status,
              0);
    result = Keysmith(past.Path(), "--outPath " + Quote(out.Path()) + " --certificate " + Quote(expired) +
                                       " --certificatePrivKey " + Quote(work.File("expired.key")));
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string reissued = out.File("CmiClient.crt");
    EXPECT_EQ(Shell("openssl verify -x509_strict -purpose sslclient -CAfile " + Quote(past.File("QuorixAuthority.crt")) +
                    " " + Quote(reissued))
                  .status,
              0);
    const auto line = certtest::RecordFields(certtest::RecordLineOf(past.Path(), reissued));
    ASSERT_EQ(line.size(), 8u);
    EXPECT_EQ(line[7], "reissue");
    EXPECT_EQ(line[3], "clientAuth");

    // An Ed25519 certificate, issued from a request, signs its new request
    // with its own hash.
    ASSERT_EQ(Shell("openssl genpkey -algorithm ED25519 -out " + Quote(work.File("ed.key")) +
                    " && openssl req -new -key " + Quote(work.File("ed.key")) + " -subj /CN=ed -out " +
                    Quote(work.File("ed.csr")))
                  .status,
              0);
    TempDir first;
    ASSERT_EQ(Keysmith(store.Path(), "--outPath " + Quote(first.Path()) + " --certRequest " +
                                         Quote(work.File("ed.csr")) + " --commonName ed")
                  .status,
              0);
    result = Keysmith(store.Path(), "--outPath " + Quote(out.Path()) + " --certificate " + Quote(first.File("ed.crt")) +
                                        " --certificatePrivKey " + Quote(work.File("ed.key")));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(certtest::PublicKeyOfCertificate(out.File("ed.crt")), certtest::PublicKeyOfCertificate(first.File("ed.crt")));
    EXPECT_EQ(Shell("openssl verify -x509_strict -CAfile " + Quote(Store("QuorixAuthority.crt")) + " " +
                    Quote(out.File("ed.crt")))
                  .status,
              0);
}

// A re-issue keeps the old key, so that key must pass what the CA signs
// today: a certificate the CA once issued over a weak key (recorded, as an
// earlier version would have had it) is not re-issued, from its files, by a
// job or in the store, and the refusal names the certificate.
TEST_F(KeysmithReissue, OwnCertificatesOverWeakKeysAreNotReissued)
{
    const std::string key = work.File("weak.key");
    const std::string crt = work.File("weak.crt");
    ASSERT_EQ(Shell("openssl req -new -newkey rsa:1024 -nodes -subj /CN=weak -keyout " + Quote(key) + " -out " +
                    Quote(work.File("weak.csr")))
                  .status,
              0);
    ASSERT_EQ(certtest::SignWithOpenSslCa(Store("QuorixAuthority.crt"), Store("QuorixAuthority.key"),
                                          work.File("weak.csr"), crt, "20200101000000Z", "20350101000000Z",
                                          "keyUsage=digitalSignature\n")
                  .status,
              0);
    const std::string fingerprint = certtest::Fingerprint(crt);
    certtest::WriteFile(certtest::RecordPath(store.Path()),
                        Record() + "01\t" + fingerprint + "\tCN = weak\tclientAuth\t-\t2020-01-01 00:00:00\t2035-01-01 "
                                                           "00:00:00\tearlier\n");
    const std::string refusal =
        "The certificate " + crt + " is not re-issued: its RSA key has 1024 bits; at least 2048 are required\n";
    const std::string before = certtest::ReadFile(crt);

    auto result = FromFiles(crt, key);
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, refusal);
    EXPECT_EQ(Shell("ls -A " + Quote(out.Path())).out, "");

    result = ByJob(crt, key);
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, refusal + NotRenewed(crt));
    EXPECT_EQ(certtest::ReadFile(crt), before);

    ASSERT_EQ(Shell("cp " + Quote(crt) + " " + Quote(Store("CmiClient.crt")) + " && cp " + Quote(key) + " " +
                    Quote(Store("CmiClient.key")))
                  .status,
              0);
    result = Keysmith(store.Path(), "--renewAllCertificates");
    EXPECT_EQ(result.status, 4);
    EXPECT_TRUE(Contains(result.err, "The certificate " + Store("CmiClient.crt") +
                                         " is not re-issued: its RSA key has 1024 bits; at least 2048 are required\n"))
        << result.err;
    EXPECT_TRUE(certtest::EndsWithLines(result.err, " Could not create the Cmi Certificate \nNothing was renewed - abort\n"))
        << result.err;
    EXPECT_EQ(certtest::ReadFile(Store("CmiClient.crt")), before);
}

} // namespace
