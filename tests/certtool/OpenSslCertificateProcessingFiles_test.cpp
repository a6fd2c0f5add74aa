#include <gtest/gtest.h>

#include <openssl/asn1.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "CertTestSupport.h"

#include <sys/stat.h>
#include "certtool/OpenSslCertificateProcessing.h"

namespace qxcertificate
{
namespace
{

using certtest::Quote;
using certtest::Shell;
using certtest::TempDir;

const std::string kMakeCert = std::string(QX_SOURCE_DIR) + "/tests/peers/certtool_make_cert.py";

// A self-signed certificate made by the openssl command line, with its key
// in the traditional RSA form.
void OpenSslSelfSigned(const TempDir& dir, const std::string& name, const std::string& subject)
{
    const auto result = Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj " +
                            Quote(subject) + " -keyout " + Quote(dir.File(name + ".pkcs8")) +
                            " -out " + Quote(dir.File(name + ".crt")) +
                            " && openssl rsa -traditional -in " + Quote(dir.File(name + ".pkcs8")) +
                            " -out " + Quote(dir.File(name + ".key")));
    ASSERT_EQ(result.status, 0) << result.err;
}

void PeerCertificate(const TempDir& dir, const std::string& name, const std::string& notBefore,
                     const std::string& notAfter, const std::string& cn = "peer")
{
    const auto result = Shell("python3 " + Quote(kMakeCert) + " cert " +
                            Quote(dir.File(name + ".crt")) + " " + Quote(dir.File(name + ".key")) +
                            " " + notBefore + " " + notAfter + " " + Quote(cn));
    ASSERT_EQ(result.status, 0) << result.err;
}

class KeysmithFiles : public ::testing::Test
{
protected:
    TempDir dir;
    OpenSslCertificateProcessing processing;
};

TEST_F(KeysmithFiles, ReadsOpenSslCertificateAndReencodesTraditionalKey)
{
    OpenSslSelfSigned(dir, "peer", "/O=X/CN=device-7");
    const auto certificate = processing.ReadCertificate(dir.File("peer.crt"), dir.File("peer.key"));
    ASSERT_TRUE(certificate);
    EXPECT_EQ(certificate->GetCommonName(), "device-7");
    ASSERT_TRUE(certtest::Contains(certtest::ReadFile(dir.File("peer.key")),
                                   "BEGIN RSA PRIVATE KEY"));
    EXPECT_EQ(certificate->GetPrivateKey().rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
    EXPECT_EQ(certificate->GetPublicKey(), certtest::PublicKeyOfCertificate(dir.File("peer.crt")));
    // The key text is the same key as the file, in PKCS #8.
    certtest::WriteFile(dir.File("reencoded.key"), certificate->GetPrivateKey());
    EXPECT_EQ(Shell("openssl pkey -pubout -in " + Quote(dir.File("reencoded.key"))).out,
              certificate->GetPublicKey());
    EXPECT_TRUE(certificate->IsValid());
}

TEST_F(KeysmithFiles, ReadsUtcAndGeneralizedTimes)
{
    struct Case
    {
        const char* notBefore;
        const char* notAfter;
        const char* expectedBefore;
        const char* expectedAfter;
    };
    const Case cases[] = {
        {"19700101000000", "20491231235959", "1970-01-01 00:00:00", "2049-12-31 23:59:59"},
        {"20200229120000", "25000101000001", "2020-02-29 12:00:00", "2500-01-01 00:00:01"},
    };
    for (const auto& c : cases)
    {
        PeerCertificate(dir, "times", c.notBefore, c.notAfter);
        const auto certificate = processing.ReadCertificate(dir.File("times.crt"), "");
        ASSERT_TRUE(certificate) << c.notAfter;
        EXPECT_EQ(certificate->GetNotBefore(), boost::posix_time::time_from_string(c.expectedBefore));
        EXPECT_EQ(certificate->GetNotAfter(), boost::posix_time::time_from_string(c.expectedAfter));
        EXPECT_TRUE(certificate->GetPrivateKey().empty());
    }
}

TEST_F(KeysmithFiles, ConvertsAsn1TimesWithoutReadingPastThem)
{
    struct Case
    {
        const char* text;
        bool generalized;
        const char* expected;
    };
    const Case cases[] = {
        {"491231235959Z", false, "2049-12-31 23:59:59.000"},
        {"700101000000Z", false, "1970-01-01 00:00:00.000"},
        {"25000101000001Z", true, "2500-01-01 00:00:01.000"},
        {"20240131235959.25Z", true, "2024-01-31 23:59:59.000"},
        {"2401312359", false, ""}, // too short for its type
        {"202401312359", true, ""},
    };
    for (const auto& c : cases)
    {
        certtest::TempDir unused;
        ASN1_TIME* time = ASN1_TIME_new();
        ASSERT_TRUE(time);
        ASSERT_EQ(ASN1_STRING_set(time, c.text, -1), 1);
        time->type = c.generalized ? V_ASN1_GENERALIZEDTIME : V_ASN1_UTCTIME;
        EXPECT_EQ(OpenSslCertificateProcessing::ConvertAsn1TimeToString(time), c.expected)
            << c.text;
        ASN1_TIME_free(time);
    }
}

TEST_F(KeysmithFiles, ReadFailuresGiveNothing)
{
    OpenSslSelfSigned(dir, "peer", "/O=X/CN=device-7");
    const std::string pem = certtest::ReadFile(dir.File("peer.crt"));
    certtest::WriteFile(dir.File("truncated.crt"), pem.substr(0, pem.size() / 2));
    certtest::WriteFile(dir.File("text.crt"), "this is no certificate\n");
    ASSERT_EQ(Shell("openssl pkey -in " + Quote(dir.File("peer.key")) +
                  " -aes256 -passout pass:secret -out " + Quote(dir.File("encrypted.key")))
                  .status,
              0);
    struct Case
    {
        const char* name;
        std::string certificate;
        std::string key;
    };
    const Case cases[] = {
        {"missing certificate", dir.File("none.crt"), ""},
        {"truncated PEM", dir.File("truncated.crt"), ""},
        {"not PEM", dir.File("text.crt"), ""},
        {"a folder", dir.Path(), ""},
        {"empty path", "", ""},
        {"missing key", dir.File("peer.crt"), dir.File("none.key")},
        {"encrypted key (no prompt)", dir.File("peer.crt"), dir.File("encrypted.key")},
        {"certificate as key", dir.File("peer.crt"), dir.File("peer.crt")},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(processing.ReadCertificate(c.certificate, c.key)) << c.name;
}

TEST_F(KeysmithFiles, CertificateWithoutCommonNameGivesNothing)
{
    OpenSslSelfSigned(dir, "nocn", "/O=X/OU=Y");
    EXPECT_FALSE(processing.ReadCertificate(dir.File("nocn.crt"), ""));
    EXPECT_FALSE(processing.ParseCertificate(certtest::ReadFile(dir.File("nocn.crt"))));
}

TEST_F(KeysmithFiles, ParsesCertificateText)
{
    OpenSslSelfSigned(dir, "peer", "/O=X/CN=device-7");
    const auto certificate = processing.ParseCertificate(certtest::ReadFile(dir.File("peer.crt")));
    ASSERT_TRUE(certificate);
    EXPECT_EQ(certificate->GetCommonName(), "device-7");
    EXPECT_TRUE(certificate->GetPrivateKey().empty());
    EXPECT_FALSE(processing.ParseCertificate("-----BEGIN CERTIFICATE-----\nAAAA\n"));
    EXPECT_FALSE(processing.ParseCertificate(""));
}

TEST_F(KeysmithFiles, ParsesRequestsWithStatus)
{
    ASSERT_EQ(Shell("openssl req -new -newkey rsa:2048 -nodes -subj /O=X/CN=foo -keyout " +
                  Quote(dir.File("r.key")) + " -out " + Quote(dir.File("r.csr")))
                  .status,
              0);
    ASSERT_EQ(Shell("openssl req -new -newkey rsa:2048 -nodes -subj /O=X -keyout " +
                  Quote(dir.File("n.key")) + " -out " + Quote(dir.File("n.csr")))
                  .status,
              0);
    ASSERT_EQ(Shell("python3 " + Quote(kMakeCert) + " csr " + Quote(dir.File("long.csr")) + " " +
                  std::string(300, 'c'))
                  .status,
              0);

    std::shared_ptr<ICertificateRequest> request;
    const auto parsed = processing.ParseCertificateRequest(certtest::ReadFile(dir.File("r.csr")), request);
    ASSERT_TRUE(request);
    EXPECT_TRUE(parsed);
    EXPECT_EQ(parsed.Text(), "");
    EXPECT_EQ(request->GetCommonName(), "foo");
    EXPECT_TRUE(request->GetOrganisation().empty());
    EXPECT_TRUE(request->GetPrivateKey().empty());
    certtest::WriteFile(dir.File("again.csr"), request->GetRequest());
    const auto verify = Shell("openssl req -noout -verify -in " + Quote(dir.File("again.csr")));
    EXPECT_TRUE(certtest::Contains(verify.out + verify.err, "verify OK"));

    std::shared_ptr<ICertificateRequest> longName;
    ASSERT_TRUE(processing.ParseCertificateRequest(certtest::ReadFile(dir.File("long.csr")), longName));
    ASSERT_TRUE(longName);
    EXPECT_EQ(longName->GetCommonName(), std::string(255, 'c'));

    struct Case
    {
        const char* name;
        std::string text;
        int status;
        const char* words;
    };
    const char* const unreadable = "it holds no readable certificate signing request";
    const Case cases[] = {
        {"no common name", certtest::ReadFile(dir.File("n.csr")), 3, "its subject has no common name"},
        {"empty", "", 2, "it is empty"},
        {"not PEM", "hello", 1, unreadable},
        {"a certificate", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", 1, unreadable},
        {"truncated", certtest::ReadFile(dir.File("r.csr")).substr(0, 200), 1, unreadable},
    };
    for (const auto& c : cases)
    {
        std::shared_ptr<ICertificateRequest> none;
        const auto refused = processing.ParseCertificateRequest(c.text, none);
        EXPECT_FALSE(refused) << c.name;
        EXPECT_FALSE(none) << c.name;
        EXPECT_EQ(refused.Number(), c.status) << c.name;
        EXPECT_EQ(refused.Text(), c.words) << c.name;
    }
}

TEST_F(KeysmithFiles, WritesCertificateAndPrivateKeyFiles)
{
    OpenSslSelfSigned(dir, "peer", "/O=X/CN=CmiClient");
    const auto certificate = processing.ReadCertificate(dir.File("peer.crt"), dir.File("peer.key"));
    ASSERT_TRUE(certificate);
    TempDir out;
    // An existing, readable key file must come out private.
    certtest::WriteFile(out.File("CmiClient.key"), "old");
    ::chmod(out.File("CmiClient.key").c_str(), 0644);
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_TRUE(processing.WriteCertificate(certificate, out.Folder(), out.Folder()));
        EXPECT_EQ(certtest::Permissions(out.File("CmiClient.key")), 0600u);
        EXPECT_EQ(certtest::PublicKeyOfCertificate(out.File("CmiClient.crt")),
                  certtest::PublicKeyOfCertificate(dir.File("peer.crt")));
        EXPECT_EQ(Shell("openssl pkey -pubout -in " + Quote(out.File("CmiClient.key"))).out,
                  certificate->GetPublicKey());
    }
    // No temporary files are left behind.
    EXPECT_EQ(Shell("ls -A " + Quote(out.Path())).out, "CmiClient.crt\nCmiClient.key\n");
}

TEST_F(KeysmithFiles, WriteWithoutKeyOrIntoMissingFolder)
{
    OpenSslSelfSigned(dir, "peer", "/O=X/CN=CmiClient");
    const auto certificate = processing.ReadCertificate(dir.File("peer.crt"), "");
    ASSERT_TRUE(certificate);
    TempDir out;
    EXPECT_TRUE(processing.WriteCertificate(certificate, out.Folder(), out.Folder()));
    EXPECT_TRUE(certtest::Exists(out.File("CmiClient.crt")));
    EXPECT_FALSE(certtest::Exists(out.File("CmiClient.key")));

    const std::string missing = out.File("missing/");
    EXPECT_FALSE(processing.WriteCertificate(certificate, missing, missing));
    EXPECT_FALSE(certtest::Exists(missing));
    EXPECT_FALSE(processing.WriteCertificate(nullptr, out.Folder(), out.Folder()));
}

TEST_F(KeysmithFiles, CommonNameNeverLeavesTheFolder)
{
    TempDir out;
    for (const std::string cn : {"../escape", "a/b", ".hidden"})
    {
        PeerCertificate(dir, "odd", "20200101000000", "20400101000000", cn);
        const auto certificate = processing.ReadCertificate(dir.File("odd.crt"), "");
        ASSERT_TRUE(certificate) << cn;
        EXPECT_FALSE(processing.WriteCertificate(certificate, out.Folder(), out.Folder())) << cn;
    }
    EXPECT_EQ(Shell("ls -A " + Quote(out.Path())).out, "");
    EXPECT_FALSE(certtest::Exists(out.Path() + "/../escape.crt"));
}

TEST_F(KeysmithFiles, RemovesFilesQuietly)
{
    certtest::WriteFile(dir.File("x.crt"), "x");
    processing.RemoveCertificate(dir.File("x.crt"));
    EXPECT_FALSE(certtest::Exists(dir.File("x.crt")));
    processing.RemoveCertificate(dir.File("x.crt")); // missing: nothing happens
}

TEST_F(KeysmithFiles, ReadsDnsNamesOfSubjectAltName)
{
    const auto result =
        Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=s -addext "
            "'subjectAltName=DNS:a.example,IP:10.0.0.1,DNS:b' -keyout " +
            Quote(dir.File("s.key")) + " -out " + Quote(dir.File("s.crt")));
    ASSERT_EQ(result.status, 0) << result.err;
    const auto certificate = processing.ParseCertificate(certtest::ReadFile(dir.File("s.crt")));
    ASSERT_TRUE(certificate);
    EXPECT_EQ(OpenSslCertificateProcessing::ReadDnsNames(certificate->GetParsedCertificate()),
              (std::vector<std::string>{"a.example", "b"}));
    EXPECT_TRUE(OpenSslCertificateProcessing::ReadDnsNames(nullptr).empty());
}

} // namespace
} // namespace qxcertificate
