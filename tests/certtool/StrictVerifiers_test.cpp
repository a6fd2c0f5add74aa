#include <gtest/gtest.h>

#include <sys/stat.h>

#include "KeysmithRunner.h"
#include "StoreBroker.h"

// Every certificate the device CA signs passes the strictest verifiers there
// are here: openssl verify -x509_strict, GnuTLS's certtool and gnutls-cli,
// and Python's ssl module with VERIFY_X509_STRICT (the default of
// create_default_context from Python 3.13 on), also when a verifier trusts
// the CAs of several devices, which all share one name and serial.

namespace
{

using certtest::CommandResult;
using certtest::Contains;
using certtest::Keysmith;
using certtest::Quote;
using certtest::Shell;
using certtest::TempDir;

CommandResult VerifyStrictly(const std::string& caFile, const std::string& crt, const std::string& at = "")
{
    return Shell("openssl verify -x509_strict" + (at.empty() ? "" : " -attime " + at) + " -CAfile " +
                 Quote(caFile) + " " + Quote(crt));
}

// The key identifier of a certificate's extension (subjectKeyIdentifier or
// authorityKeyIdentifier), without its label; empty when there is none.
std::string KeyId(const std::string& crt, const std::string& extension)
{
    return Shell("openssl x509 -noout -ext " + extension + " -in " + Quote(crt) +
                 " | sed -n 2p | tr -d ' ' | sed 's/^keyid://'")
        .out;
}

class KeysmithStrictVerifiers : public ::testing::Test
{
protected:
    void SetUp() override { certtest::CopyStore(store.Path()); }

    std::string Store(const std::string& name) const { return store.File(name); }

    // Checks one certificate the CA signed, by its file and what made it.
    void ExpectStrictLeaf(const std::string& crt, const std::string& made, const std::string& at = "")
    {
        SCOPED_TRACE(made);
        const auto verify = VerifyStrictly(Store("QuorixAuthority.crt"), crt, at);
        EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
        const std::string caId = KeyId(Store("QuorixAuthority.crt"), "subjectKeyIdentifier");
        ASSERT_NE(caId, "");
        EXPECT_EQ(KeyId(crt, "authorityKeyIdentifier"), caId);
        // The certificate's own identifier is the hash of its own key.
        EXPECT_NE(KeyId(crt, "subjectKeyIdentifier"), "");
        EXPECT_NE(KeyId(crt, "subjectKeyIdentifier"), caId);
        // GnuTLS verifies at the present time only.
        if (at.empty() && HaveGnuTls())
        {
            const auto gnutls = Shell("/usr/bin/certtool --verify --load-ca-certificate " +
                                      Quote(Store("QuorixAuthority.crt")) + " --infile " + Quote(crt));
            EXPECT_EQ(gnutls.status, 0) << gnutls.out << gnutls.err;
            EXPECT_TRUE(Contains(gnutls.out, "Chain verification output: Verified.")) << gnutls.out;
        }
    }

    static bool HaveGnuTls() { return certtest::Exists("/usr/bin/certtool") && certtest::Exists("/usr/bin/gnutls-cli"); }

    TempDir store;
    TempDir work;
};

TEST_F(KeysmithStrictVerifiers, EveryKindOfCertificatePasses)
{
    // The store as createAll made it, with the CA itself.
    const auto ca = VerifyStrictly(Store("QuorixAuthority.crt"), Store("QuorixAuthority.crt"));
    EXPECT_EQ(ca.status, 0) << ca.out << ca.err;
    ExpectStrictLeaf(Store("Mqtt-Broker.crt"), "createAll: broker");
    ExpectStrictLeaf(Store("CmiClient.crt"), "createAll: CMI client");

    // Issued from a request, then re-issued from its files.
    ASSERT_EQ(Shell("openssl req -new -newkey rsa:2048 -nodes -subj /CN=dev7 -keyout " + Quote(work.File("dev7.key")) +
                    " -out " + Quote(work.File("dev7.csr")))
                  .status,
              0);
    TempDir issued;
    ASSERT_EQ(Keysmith(store.Path(), "--outPath " + Quote(issued.Path()) + " --certRequest " +
                                         Quote(work.File("dev7.csr")) + " --commonName dev7")
                  .status,
              0);
    ExpectStrictLeaf(issued.File("dev7.crt"), "issued from a request");
    TempDir reissued;
    ASSERT_EQ(Keysmith(store.Path(), "--outPath " + Quote(reissued.Path()) + " --certificate " +
                                         Quote(issued.File("dev7.crt")) + " --certificatePrivKey " +
                                         Quote(work.File("dev7.key")))
                  .status,
              0);
    ExpectStrictLeaf(reissued.File("dev7.crt"), "re-issued from certificate and key");

    // Renewed by a job, in place.
    certtest::WriteFile(work.File("jobs.json"), "[{\"action\":\"renew\",\"certPath\":\"" + issued.File("dev7.crt") +
                                                    "\",\"keyPath\":\"" + work.File("dev7.key") +
                                                    "\",\"notBefore\":\"20300101T000000\",\"expiresAt\":"
                                                    "\"20310101T000000\"}]");
    const auto job = Keysmith(store.Path(), "--debug " + Quote(work.File("jobs.json")));
    ASSERT_EQ(job.status, 0) << job.err;
    ExpectStrictLeaf(issued.File("dev7.crt"), "renewed by a job", "1900000000");

    // Renewed store certificates, before and after a CA renewal.
    ASSERT_EQ(Keysmith(store.Path(), "--renewBroker").status, 0);
    ExpectStrictLeaf(Store("Mqtt-Broker.crt"), "renewBroker");
    const auto all = Keysmith(store.Path(), "--renewAllCertificates");
    ASSERT_EQ(all.status, 0) << all.err;
    const auto renewedCa = VerifyStrictly(Store("QuorixAuthority.crt"), Store("QuorixAuthority.crt"));
    EXPECT_EQ(renewedCa.status, 0) << renewedCa.out << renewedCa.err;
    ExpectStrictLeaf(Store("Mqtt-Broker.crt"), "renewAll: broker");
    ExpectStrictLeaf(Store("CmiClient.crt"), "renewAll: CMI client");
    // Issued before the CA renewal, still its: the identifier is the key's.
    ExpectStrictLeaf(reissued.File("dev7.crt"), "issued before the CA renewal");
}

// A broker serving keysmith's certificate is accepted by a strict TLS client,
// and by one that trusts this device's and another device's CA in one file,
// whichever comes first there.
TEST_F(KeysmithStrictVerifiers, BrokerPassesAStrictTlsClientAmongSeveralDevices)
{
    if (!certtest::HaveMosquitto())
        GTEST_SKIP() << "mosquitto is not installed";
    const std::string other = certtest::SharedStore::OtherDevicePath();
    const std::string thisCa = certtest::ReadFile(Store("QuorixAuthority.crt"));
    const std::string otherCa = certtest::ReadFile(other + "/QuorixAuthority.crt");
    ASSERT_NE(thisCa, otherCa);
    certtest::WriteFile(work.File("other-first.pem"), otherCa + thisCa);
    certtest::WriteFile(work.File("this-first.pem"), thisCa + otherCa);
    for (const char* bundle : {"other-first.pem", "this-first.pem"})
    {
        for (const std::string& device : {store.Path(), other})
        {
            const auto verify = VerifyStrictly(work.File(bundle), device + "/Mqtt-Broker.crt");
            EXPECT_EQ(verify.status, 0) << bundle << " " << device << ": " << verify.out << verify.err;
        }
    }

    certtest::StoreBroker broker(store.Path());
    for (const std::string& caFile : {Store("QuorixAuthority.crt"), work.File("other-first.pem")})
    {
        const auto handshake = broker.StrictHandshake(caFile, Store("CmiClient.crt"), Store("CmiClient.key"));
        EXPECT_EQ(handshake.status, 0) << caFile << ": " << handshake.out << handshake.err;
        EXPECT_EQ(handshake.out.rfind("ok TLS", 0), 0u) << handshake.out;
    }
    // GnuTLS's client, with the client certificate, checking the host name.
    if (HaveGnuTls())
    {
        const auto gnutls = Shell("timeout 20 /usr/bin/gnutls-cli --x509cafile " + Quote(work.File("other-first.pem")) +
                                  " --x509certfile " + Quote(Store("CmiClient.crt")) + " --x509keyfile " +
                                  Quote(Store("CmiClient.key")) + " -p " + std::to_string(broker.Port()) +
                                  " localhost </dev/null");
        EXPECT_TRUE(Contains(gnutls.out, "- Handshake was completed")) << gnutls.out << gnutls.err;
        EXPECT_FALSE(Contains(gnutls.out + gnutls.err, "certificate is NOT trusted")) << gnutls.out << gnutls.err;
    }
    // The other device's certificates are not this broker's clients, and
    // neither is the broker's own, which serves only.
    const auto foreign = broker.Publish(other + "/CmiClient.crt", other + "/CmiClient.key", "CmiClient");
    EXPECT_NE(foreign.status, 0);
    const auto serverAsClient = broker.Publish(Store("Mqtt-Broker.crt"), Store("Mqtt-Broker.key"), "Mqtt-Broker");
    EXPECT_NE(serverAsClient.status, 0);
    const auto own = broker.Publish(Store("CmiClient.crt"), Store("CmiClient.key"), "CmiClient");
    EXPECT_EQ(own.status, 0) << own.err;
}

} // namespace
