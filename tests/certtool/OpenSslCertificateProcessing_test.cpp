/*
 * Makes CAs, requests and certificates through the library and has the openssl command line tool
 * read them back, so that a result is not judged by the library alone. The creation suite loads
 * one CA into a static pointer before its first test, and each test gets its own folder with that
 * CA saved as ca.crt. A typical test goes from CreateCSR to CreateCertificate, saves the text with
 * Save and compares what a shell command prints. Refusals are expected as empty pointers, not as
 * exceptions. Many expected texts are the tool's exact output, blanks and line breaks included.
 */
#include <gtest/gtest.h>

#include <set>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "CertTestSupport.h"
#include "certtool/OpenSslCertificateProcessing.h"

namespace qxcertificate
{
namespace
{

using certtest::Contains;
using certtest::Quote;
using certtest::Shell;
using certtest::TempDir;

// Fills the options by assigning through the getters, which works only because they give access to
// the stored lists. Tests pass two empty lists to ask for a certificate or request without these
// extensions.
std::shared_ptr<CertificateOptions> Options(std::vector<std::string> usages,
                                            std::vector<std::string> names)
{
    auto options = std::make_shared<CertificateOptions>();
    options->GetKeyUsages() = std::move(usages);
    options->GetDnsNames() = std::move(names);
    return options;
}

// The usages and names here are repeated as literal text in the request and issuing tests, names
// in this order: a change here has to be made there too.
std::shared_ptr<CertificateOptions> BrokerLike()
{
    return Options({"digitalSignature", "keyEncipherment", "keyAgreement"},
                   {"localhost", "box1", "box1.local"});
}

// One CA for the whole suite: a 4096-bit key takes a moment to make.
class KeysmithCreation : public ::testing::Test
{
protected:
    // gtest runs this once, before the first test of the suite, so whatever it loads is shared by
    // every test that follows.
    static void SetUpTestSuite()
    {
        OpenSslCertificateProcessing processing;
        // The cached CA is tied to the version of the running test binary, taken from
        // /proc/self/exe. The lambda fills the folder it is given, and captures nothing, which is
        // why it has a processing object of its own.
        const std::string folder = certtest::CachedFolder(
            "creation-ca", certtest::FileVersion("/proc/self/exe"), [](const std::string& path) {
                OpenSslCertificateProcessing maker;
                // The window bounds what the other tests may issue: 2025 to 2035 and 365 days from
                // now must fit inside it, while the refusal cases in BadTimesAndNamesAreRefused
                // lie one second outside either end.
                const auto ca = maker.CreateCA("DE", "QuorixAuthority", "QuorixGmbH",
                                               certtest::Window("2020-01-01 00:00:00", "2099-12-31 23:59:59"));
                // A failure has to leave the lambda as an exception, as it has no return value to
                // report it with.
                if (!ca || !maker.WriteCertificate(ca, path + "/", path + "/"))
                    throw std::runtime_error("cannot make the test CA");
            });
        // The CA is read from its files even right after it was made, so tests work with the same
        // kind of object in either case. The file names follow from the common name given to
        // CreateCA.
        s_ca = processing.ReadCertificate(folder + "/QuorixAuthority.crt",
                                          folder + "/QuorixAuthority.key");
    }
    static void TearDownTestSuite() { s_ca.reset(); }

    void SetUp() override
    {
        // A fatal failure in SetUp keeps gtest from running the test body, so no test dereferences
        // an empty s_ca.
        ASSERT_TRUE(s_ca);
        certtest::WriteFile(dir.File("ca.crt"), s_ca->GetCertificate());
    }

    // Returns the full path, ready for Quote. Saving under a name again replaces the content,
    // which the common name loop relies on.
    std::string Save(const std::string& name, const std::string& text)
    {
        certtest::WriteFile(dir.File(name), text);
        return dir.File(name);
    }

    // Hands back standard output only and drops the exit status. A file that openssl cannot read
    // gives an empty text, so a check that something is absent should stand beside one that
    // something is present.
    std::string Text(const std::string& path)
    {
        return Shell("openssl x509 -noout -text -in " + Quote(path)).out;
    }

    // Shared by the whole suite, so tests read it and must not change it; a renewal returns a new
    // object instead.
    static std::shared_ptr<ICertificate> s_ca;
    // gtest builds a new fixture object for each test, so files of one test are not seen by the
    // next.
    TempDir dir;
    OpenSslCertificateProcessing processing;
};

std::shared_ptr<ICertificate> KeysmithCreation::s_ca;

TEST_F(KeysmithCreation, CaIsSelfSignedWithItsFourExtensions)
{
    const std::string ca = dir.File("ca.crt");
    // Comparing the whole output also fixes the order of the name parts: country, common name,
    // organisation. Subject and issuer being equal is what makes the CA its own issuer.
    EXPECT_EQ(Shell("openssl x509 -noout -subject -issuer -serial -in " + Quote(ca)).out,
              "subject=C = DE, CN = QuorixAuthority, O = QuorixGmbH\n"
              "issuer=C = DE, CN = QuorixAuthority, O = QuorixGmbH\n"
              "serial=01\n");
    // The same file is both the trusted CA and the certificate to check, so the chain is one
    // certificate long.
    const auto verify = Shell("openssl verify -CAfile " + Quote(ca) + " " + Quote(ca));
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;

    const std::string text = Text(ca);
    EXPECT_TRUE(Contains(text, "Version: 3 (0x2)"));
    EXPECT_TRUE(Contains(text, "Public-Key: (4096 bit)"));
    EXPECT_TRUE(Contains(text, "Exponent: 65537"));
    EXPECT_TRUE(Contains(text, "Signature Algorithm: sha256WithRSAEncryption"));
    // The line break and sixteen blanks tie the value to its header, so "critical" and the value
    // are checked together. The break right after CA:TRUE also rules out a path length.
    EXPECT_TRUE(Contains(text, "X509v3 Basic Constraints: critical\n                CA:TRUE\n"));
    EXPECT_TRUE(Contains(text, "X509v3 Key Usage: critical\n                Certificate Sign, CRL Sign\n"));
    EXPECT_TRUE(Contains(text, "X509v3 Subject Key Identifier:"));
    EXPECT_TRUE(Contains(text, "Netscape Cert Type: \n                SSL CA\n"));
    // Exactly these four: count the extension headers.
    const auto count = Shell("openssl x509 -noout -text -in " + Quote(ca) +
                             " | grep -cE '^ {12}(X509v3|Netscape) '");
    // Headers are indented by twelve blanks and their values by sixteen, so only headers match.
    // One more X509v3 or Netscape extension would make this 5, although all the checks above still
    // passed.
    EXPECT_EQ(count.out, "4\n");
    EXPECT_TRUE(Contains(Shell("openssl x509 -noout -dates -in " + Quote(ca)).out,
                         "notBefore=Jan  1 00:00:00 2020 GMT\nnotAfter=Dec 31 23:59:59 2099 GMT"));
    EXPECT_EQ(s_ca->GetNotAfter(), boost::posix_time::time_from_string("2099-12-31 23:59:59"));
    EXPECT_EQ(s_ca->GetPublicKey(), certtest::PublicKeyOfCertificate(ca));
}

TEST_F(KeysmithCreation, RenewedCaKeepsKeyAndSubjectWithNewSerial)
{
    // Certificates issued earlier name their issuer by its subject and are checked with its key,
    // so a renewed CA can stand in for the old one only if both stay the same.
    const auto renewed = processing.CreateCA(s_ca, "DE", "QuorixAuthority", "QuorixGmbH",
                                             certtest::Window("2030-01-01 00:00:00", "2040-01-01 00:00:00"));
    ASSERT_TRUE(renewed);
    const std::string path = Save("renewed.crt", renewed->GetCertificate());
    EXPECT_EQ(certtest::PublicKeyOfCertificate(path),
              certtest::PublicKeyOfCertificate(dir.File("ca.crt")));
    EXPECT_EQ(renewed->GetPrivateKey(), s_ca->GetPrivateKey());
    const auto shown = Shell("openssl x509 -noout -subject -serial -dates -in " + Quote(path)).out;
    EXPECT_TRUE(Contains(shown, "subject=C = DE, CN = QuorixAuthority, O = QuorixGmbH\n"));
    // The new serial is not known beforehand, so the test only asks that it differs from the first
    // CA's 01.
    EXPECT_FALSE(Contains(shown, "serial=01\n"));
    EXPECT_TRUE(Contains(shown, "notBefore=Jan  1 00:00:00 2030 GMT"));
    EXPECT_TRUE(Contains(shown, "notAfter=Jan  1 00:00:00 2040 GMT"));

    // A CA whose key text is unusable is not renewed with some other key.
    const auto keyless = processing.ParseCertificate(s_ca->GetCertificate());
    EXPECT_FALSE(processing.CreateCA(keyless, "DE", "QuorixAuthority", "QuorixGmbH",
                                     certtest::Window("2030-01-01 00:00:00", "2040-01-01 00:00:00")));
}

TEST_F(KeysmithCreation, CaRefusesBadArguments)
{
    using boost::posix_time::ptime;
    using boost::posix_time::time_from_string;
    // Each row breaks one argument and leaves the others valid, so a refusal can only come from
    // the one named.
    struct Case
    {
        const char* name;
        const char* country;
        ptime notBefore;
        ptime notAfter;
    };
    const ptime y2020 = time_from_string("2020-01-01 00:00:00");
    const ptime y2030 = time_from_string("2030-01-01 00:00:00");
    // Infinity is later than 2020, so a check of the order alone would let that row through;
    // special values need a check of their own. The last row shows that the end must be later than
    // the start: a window of no length is refused too.
    const Case cases[] = {
        {"empty country", "", y2020, y2030},
        {"start no time", "DE", ptime(boost::posix_time::not_a_date_time), y2030},
        {"end no time", "DE", y2020, ptime(boost::posix_time::pos_infin)},
        {"end before start", "DE", y2030, y2020},
        {"end equals start", "DE", y2030, y2030},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(processing.CreateCA(c.country, "QuorixAuthority", "QuorixGmbH", {c.notBefore, c.notAfter}))
            << c.name;
    // The renewing overload must refuse an empty CA rather than make a fresh one with a new key.
    EXPECT_FALSE(processing.CreateCA(nullptr, "DE", "QuorixAuthority", "QuorixGmbH",
                                     certtest::Window("2020-01-01 00:00:00", "2030-01-01 00:00:00")));
}

TEST_F(KeysmithCreation, RequestHasOrganisationThenCommonName)
{
    // The arguments are common name, then organisation, but the subject is built the other way
    // round, as the check of "O = QuorixGmbH, CN = abc" below shows.
    const auto request = processing.CreateCSR("abc", "QuorixGmbH", BrokerLike());
    ASSERT_TRUE(request);
    EXPECT_EQ(request->GetCommonName(), "abc");
    EXPECT_EQ(request->GetOrganisation(), "QuorixGmbH");
    const std::string path = Save("r.csr", request->GetRequest());
    const auto verify = Shell("openssl req -noout -verify -subject -in " + Quote(path));
    // Both streams are searched, so it does not matter to which of them the tool writes its
    // verdict.
    EXPECT_TRUE(Contains(verify.out + verify.err, "verify OK")) << verify.err;
    EXPECT_TRUE(Contains(verify.out, "subject=O = QuorixGmbH, CN = abc"));
    const auto text = Shell("openssl req -noout -text -in " + Quote(path)).out;
    EXPECT_TRUE(Contains(text, "Version: 1 (0x0)"));
    EXPECT_TRUE(Contains(text, "Public-Key: (2048 bit)"));
    EXPECT_TRUE(Contains(text, "Digital Signature, Key Encipherment, Key Agreement"));

    // The key that came with the request is the request's key.
    const std::string key = Save("r.key", request->GetPrivateKey());
    // Both commands print the public key as PEM text, one derived from the private key and one
    // taken from the request, so equal texts mean one key pair.
    EXPECT_EQ(Shell("openssl pkey -pubout -in " + Quote(key)).out,
              Shell("openssl req -noout -pubkey -in " + Quote(path)).out);

    const auto plain = processing.CreateCSR("abc", "QuorixGmbH", Options({}, {}));
    ASSERT_TRUE(plain);
    // Without usages the extension has to be missing altogether, not present and empty.
    EXPECT_FALSE(Contains(Shell("openssl req -noout -text -in " +
                                Quote(Save("p.csr", plain->GetRequest())))
                              .out,
                          "Key Usage"));

    // An empty name, an empty organisation and missing options are each refused on their own.
    EXPECT_FALSE(processing.CreateCSR("", "QuorixGmbH", BrokerLike()));
    EXPECT_FALSE(processing.CreateCSR("abc", "", BrokerLike()));
    EXPECT_FALSE(processing.CreateCSR("abc", "QuorixGmbH", nullptr));
}

TEST_F(KeysmithCreation, IssuedCertificateIsSignedByTheCa)
{
    const auto request = processing.CreateCSR("Mqtt-Broker", "QuorixGmbH", BrokerLike());
    ASSERT_TRUE(request);
    const auto certificate = processing.CreateCertificate(request, s_ca, "Mqtt-Broker",
                                                          BrokerLike(), certtest::Window("2025-01-01 00:00:00", "2035-01-01 00:00:00"));
    ASSERT_TRUE(certificate);
    // The private key travels from the request to the certificate object, so the two can be stored
    // as a pair later.
    EXPECT_EQ(certificate->GetPrivateKey(), request->GetPrivateKey());
    const std::string path = Save("b.crt", certificate->GetCertificate());
    const auto verify = Shell("openssl verify -CAfile " + Quote(dir.File("ca.crt")) + " " + Quote(path));
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;

    const std::string text = Text(path);
    EXPECT_TRUE(Contains(text, "Subject: O = QuorixGmbH, CN = Mqtt-Broker"));
    // The issuer keeps the CA's own order of name parts, unlike the subject above with the
    // organisation first. It has to match the CA's subject for the chain to be found.
    EXPECT_TRUE(Contains(text, "Issuer: C = DE, CN = QuorixAuthority, O = QuorixGmbH"));
    EXPECT_TRUE(Contains(text, "DNS:localhost, DNS:box1, DNS:box1.local"));
    EXPECT_TRUE(Contains(text, "Digital Signature, Key Encipherment, Key Agreement"));
    // Without this extension the certificate cannot act as a CA.
    EXPECT_FALSE(Contains(text, "Basic Constraints"));
    // Its key identifier, and the CA's as the authority's.
    EXPECT_TRUE(Contains(text, "X509v3 Subject Key Identifier"));
    EXPECT_EQ(Shell("openssl x509 -noout -ext authorityKeyIdentifier -in " + Quote(path) +
                    " | sed -n 2p | tr -d ' '")
                  .out,
              Shell("openssl x509 -noout -ext subjectKeyIdentifier -in " + Quote(dir.File("ca.crt")) +
                    " | sed -n 2p | tr -d ' '")
                  .out);
    EXPECT_TRUE(Contains(Shell("openssl x509 -noout -dates -in " + Quote(path)).out,
                         "notBefore=Jan  1 00:00:00 2025 GMT\nnotAfter=Jan  1 00:00:00 2035 GMT"));
    // Times up to 2049 are UTCTime (RFC 5280), later ones GeneralizedTime.
    EXPECT_EQ(Shell("openssl asn1parse -in " + Quote(path) + " | grep -c UTCTIME").out, "2\n");
}

TEST_F(KeysmithCreation, SerialsArePositiveAndDistinct)
{
    // One request serves all three certificates, so key, subject and CA are the same each time and
    // the serial has to make the difference.
    const auto request = processing.CreateCSR("c", "QuorixGmbH", Options({}, {}));
    ASSERT_TRUE(request);
    std::set<std::string> serials;
    for (int i = 0; i < 3; ++i)
    {
        const auto certificate = processing.CreateCertificate(request, s_ca, "c", Options({}, {}));
        ASSERT_TRUE(certificate);
        const std::string serial =
            Shell("openssl x509 -noout -serial -in " +
                  Quote(Save("s" + std::to_string(i) + ".crt", certificate->GetCertificate())))
                .out;
        EXPECT_NE(serial, "serial=00\n");
        // The set keeps equal texts once: had two of the three certificates the same serial, its
        // size would be 2.
        serials.insert(serial);
    }
    EXPECT_EQ(serials.size(), 3u);
}

TEST_F(KeysmithCreation, DefaultValidityIs365DaysFromNow)
{
    const auto request = processing.CreateCSR("c", "QuorixGmbH", Options({}, {}));
    // Certificate times have no fractions, so the bounds use a clock of whole seconds. With a
    // finer clock, a start of 12:00:00 taken at 12:00:00.7 would seem to lie before the call.
    const auto before = boost::posix_time::second_clock::universal_time();
    // No window is passed, which is what asks for the default one.
    const auto certificate = processing.CreateCertificate(request, s_ca, "c", Options({}, {}));
    const auto after = boost::posix_time::second_clock::universal_time();
    ASSERT_TRUE(certificate);
    EXPECT_LE(before, certificate->GetNotBefore());
    EXPECT_LE(certificate->GetNotBefore(), after);
    // The length is fixed at 8760 hours, so a leap day in between moves the end date and not the
    // length.
    EXPECT_EQ(certificate->GetNotAfter() - certificate->GetNotBefore(), boost::posix_time::hours(24 * 365));
}

TEST_F(KeysmithCreation, GivenCommonNameReplacesEveryRequestedOne)
{
    // CreateCSR takes a single common name, so the tool makes this request with two of them, on
    // purpose ahead of the organisation.
    const auto made = Shell("openssl req -new -newkey rsa:2048 -nodes -subj '/CN=a/CN=b/O=X' -keyout " +
                            Quote(dir.File("two.key")) + " -out " + Quote(dir.File("two.csr")));
    ASSERT_EQ(made.status, 0) << made.err;
    std::shared_ptr<ICertificateRequest> request;
    // The request comes back through the second argument, so success is read from whether the
    // pointer was set.
    processing.ParseCertificateRequest(certtest::ReadFile(dir.File("two.csr")), request);
    ASSERT_TRUE(request);
    const auto certificate = processing.CreateCertificate(request, s_ca, "given", Options({}, {}));
    ASSERT_TRUE(certificate);
    // The request was read from its text and brought no private key, so the certificate has none
    // to pass on.
    EXPECT_TRUE(certificate->GetPrivateKey().empty());
    const std::string path = Save("two.crt", certificate->GetCertificate());
    // Both a and b are gone and the given name stands last: from CN=a, CN=b, O=X only O=X is kept,
    // then CN=given follows.
    EXPECT_EQ(Shell("openssl x509 -noout -subject -in " + Quote(path)).out,
              "subject=O = X, CN = given\n");
    EXPECT_EQ(certtest::PublicKeyOfCertificate(path),
              Shell("openssl req -noout -pubkey -in " + Quote(dir.File("two.csr"))).out);
    EXPECT_FALSE(Contains(Text(path), "Subject Alternative Name"));
}

TEST_F(KeysmithCreation, TamperedRequestIsRefused)
{
    // The signature is the last field of the DER form and 256 bytes long for a 2048-bit key, so
    // flipping one bit of the tenth byte from the end spoils the signature and leaves the
    // structure readable. This needs DER, since the PEM form is base64 text; the last command
    // turns the result back into PEM. The commands are joined with &&, so one status covers them
    // all.
    ASSERT_EQ(Shell("openssl req -new -newkey rsa:2048 -nodes -subj /CN=t -keyout " +
                    Quote(dir.File("t.key")) + " -outform DER -out " + Quote(dir.File("t.der")) +
                    " && python3 -c \"import sys; p=sys.argv[1]; d=bytearray(open(p,'rb').read()); "
                    "d[-10]^=1; open(p,'wb').write(d)\" " +
                    Quote(dir.File("t.der")) + " && openssl req -inform DER -in " +
                    Quote(dir.File("t.der")) + " -out " + Quote(dir.File("t.csr")))
                  .status,
              0);
    std::shared_ptr<ICertificateRequest> request;
    processing.ParseCertificateRequest(certtest::ReadFile(dir.File("t.csr")), request);
    ASSERT_TRUE(request) << "the signature is only checked when issuing";
    // openssl 3.0 ends "req -verify" with status 0 either way; its text tells.
    const auto check = Shell("openssl req -noout -verify -in " + Quote(dir.File("t.csr")));
    // Shows that the change really broke the signature, so the refusal below has the cause the
    // test is about.
    EXPECT_TRUE(Contains(check.out + check.err, "verify failure"));
    EXPECT_FALSE(processing.CreateCertificate(request, s_ca, "t", Options({}, {})));
}

TEST_F(KeysmithCreation, BadTimesAndNamesAreRefused)
{
    const auto request = processing.CreateCSR("c", "QuorixGmbH", Options({}, {}));
    ASSERT_TRUE(request);
    using boost::posix_time::ptime;
    // Rows about times have no names and rows about names have a valid window, so each row has one
    // reason to be refused.
    struct Case
    {
        const char* name;
        std::vector<std::string> dnsNames;
        ValidityWindow window;
    };
    const ptime y2024 = boost::posix_time::time_from_string("2024-01-01 00:00:00");
    const ptime y2030 = boost::posix_time::time_from_string("2030-01-01 00:00:00");
    const Case cases[] = {
        {"start no time", {}, {ptime(boost::posix_time::not_a_date_time), y2030}},
        {"end no time", {}, {y2024, ptime(boost::posix_time::pos_infin)}},
        {"end before start", {}, certtest::Window("2030-01-01 00:00:00", "2024-01-01 00:00:00")},
        // Nothing starts before its CA or ends after it.
        {"start before the CA", {}, certtest::Window("2019-12-31 23:59:59", "2030-01-01 00:00:00")},
        {"end after the CA", {}, certtest::Window("2024-01-01 00:00:00", "2100-01-01 00:00:00")},
        {"name injecting an address", {"a,IP:1.2.3.4"}, certtest::Window("2024-01-01 00:00:00", "2030-01-01 00:00:00")},
        {"name with a colon", {"host:1"}, certtest::Window("2024-01-01 00:00:00", "2030-01-01 00:00:00")},
        {"name with a blank", {"my host"}, certtest::Window("2024-01-01 00:00:00", "2030-01-01 00:00:00")},
        {"empty label", {"a..b"}, certtest::Window("2024-01-01 00:00:00", "2030-01-01 00:00:00")},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(processing.CreateCertificate(request, s_ca, "c", Options({}, c.dnsNames), c.window)) << c.name;

    // Empty names are left out rather than failing the whole certificate.
    const auto skipped = processing.CreateCertificate(request, s_ca, "c", Options({}, {"", "a"}),
                                                      certtest::Window("2024-01-01 00:00:00", "2030-01-01 00:00:00"));
    ASSERT_TRUE(skipped);
    // The line break right after DNS:a shows that it is the only entry and that the empty name
    // left no trace.
    EXPECT_TRUE(Contains(Text(Save("sk.crt", skipped->GetCertificate())),
                         "X509v3 Subject Alternative Name: \n                DNS:a\n"));

    // The request policy holds here too, whichever road the request came by.
    ASSERT_EQ(Shell("openssl req -new -newkey rsa:1024 -nodes -subj /CN=weak -keyout " + Quote(dir.File("w.key")) +
                    " -out " + Quote(dir.File("w.csr")))
                  .status,
              0);
    std::shared_ptr<ICertificateRequest> weak;
    processing.ParseCertificateRequest(certtest::ReadFile(dir.File("w.csr")), weak);
    // Parsing accepts the 1024-bit key, so the refusal that follows comes from the issuing step.
    ASSERT_TRUE(weak);
    EXPECT_FALSE(processing.CreateCertificate(weak, s_ca, "c", Options({}, {})));

    // Request, CA, common name and options are each left out in turn while the other three stay
    // valid.
    EXPECT_FALSE(processing.CreateCertificate(nullptr, s_ca, "c", Options({}, {})));
    EXPECT_FALSE(processing.CreateCertificate(request, nullptr, "c", Options({}, {})));
    EXPECT_FALSE(processing.CreateCertificate(request, s_ca, "", Options({}, {})));
    EXPECT_FALSE(processing.CreateCertificate(request, s_ca, "c", nullptr));
}

TEST_F(KeysmithCreation, RequestOverAnExistingCertificateKeepsKeyAndName)
{
    const auto first = processing.CreateCSR("dev42", "QuorixGmbH", Options({}, {}));
    const auto issued = processing.CreateCertificate(first, s_ca, "dev42", Options({}, {}));
    ASSERT_TRUE(issued);
    // This overload takes the common name and key from the certificate; organisation and options
    // still come from the caller.
    const auto again = processing.CreateCSR(issued, "QuorixGmbH", Options({"digitalSignature"}, {}));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetCommonName(), "dev42");
    EXPECT_EQ(again->GetPrivateKey(), issued->GetPrivateKey());
    const std::string path = Save("again.csr", again->GetRequest());
    EXPECT_EQ(Shell("openssl req -noout -pubkey -in " + Quote(path)).out, issued->GetPublicKey());

    const auto keyless = processing.ParseCertificate(issued->GetCertificate());
    EXPECT_FALSE(processing.CreateCSR(keyless, "QuorixGmbH", Options({}, {})));
    // The typed empty pointer selects the overload that takes a certificate, where a bare nullptr
    // could convert to a name as well.
    EXPECT_FALSE(processing.CreateCSR(std::shared_ptr<ICertificate>(), "QuorixGmbH", Options({}, {})));
}

// X.509 allows a common name of 64 characters, not bytes: the check said
// before any work agrees with what the certificate then holds.
TEST_F(KeysmithCreation, CommonNamesOfUpTo64Characters)
{
    const auto request = processing.CreateCSR("c", "QuorixGmbH", Options({}, {}));
    ASSERT_TRUE(request);
    // The two bytes are one character in UTF-8, so 64 rounds give 64 characters in 128 bytes. A
    // limit counted in bytes would refuse this name.
    std::string umlauts;
    for (int i = 0; i < 64; ++i)
        umlauts += "\xc3\xa4";
    const std::string tooLong = "it has 65 characters; at most 64 are allowed";
    // The limit is tried on both sides, with one-byte and with two-byte characters: 64 pass, 65 do
    // not. The byte 0xff occurs nowhere in UTF-8, so the last row fails for its encoding and not
    // its length.
    const struct
    {
        std::string name;
        std::string refusal;
    } cases[] = {
        {std::string(64, 'x'), ""},
        {umlauts, ""}, // 128 bytes
        {"Ger\xc3\xa4t-7", ""},
        {std::string(65, 'x'), tooLong},
        {umlauts + "x", tooLong},
        {"a\xff", "it is not valid UTF-8 text"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OpenSslCertificateProcessing::CommonNameRefusal(c.name), c.refusal);
        const auto certificate = processing.CreateCertificate(request, s_ca, c.name, Options({}, {}));
        // The check made beforehand and the issuing step must agree: an empty refusal text means
        // that a certificate is made, any other that none is.
        EXPECT_EQ(static_cast<bool>(certificate), c.refusal.empty());
        if (!certificate)
            continue;
        const std::string path = Save("cn.crt", certificate->GetCertificate());
        // The oneline format alone would print bytes above 127 as escapes; -esc_msb turns that
        // off, so the output can be compared with the name as it is.
        EXPECT_EQ(Shell("openssl x509 -noout -subject -nameopt oneline,-esc_msb -in " + Quote(path)).out,
                  "subject=O = QuorixGmbH, CN = " + c.name + "\n");
    }
}

TEST(KeysmithAsn1Time, ConvertsWithoutFractions)
{
    using boost::posix_time::time_from_string;
    OpenSslCertificateProcessing processing;
    struct Case
    {
        const char* time;
        const char* expected;
    };
    // The result is a four-digit year, ten more digits and a Z. The fraction .250 is left out, so
    // the first two rows give the same text.
    const Case cases[] = {
        {"2024-01-31 23:59:59", "20240131235959Z"},
        {"2024-01-31 23:59:59.250", "20240131235959Z"},
        {"2500-01-01 00:00:01", "25000101000001Z"},
        {"1970-01-01 00:00:01", "19700101000001Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(processing.ConvertTimeToAsn1String(time_from_string(c.time)), c.expected) << c.time;
    // Special values give a text that no certificate step accepts.
    const auto special = processing.ConvertTimeToAsn1String(boost::posix_time::not_a_date_time);
    // The special value's own name ends up before the Z, so the conversion itself reports no
    // failure; it is CreateCA that has to refuse such a time.
    EXPECT_EQ(special, "not-a-date-timeZ");
    EXPECT_FALSE(processing.CreateCA("DE", "x", "y",
                                     {boost::posix_time::not_a_date_time,
                                      time_from_string("2030-01-01 00:00:00")}));
}

TEST(KeysmithDnsName, AcceptsHostNamesOnly)
{
    // Underscores, hyphens inside a label and names of a single character or without a dot are all
    // accepted.
    for (const char* good : {"localhost", "box1", "box1.local", "a-b.c_d.example", "x"})
        EXPECT_TRUE(OpenSslCertificateProcessing::IsValidDnsName(good)) << good;
    // These are std::string objects because "x\0y" needs its length given: as a plain C string it
    // would end at the zero byte and become "x", a name accepted above. A label may have 63
    // characters at most, so 64 times x fails here although it passes as a common name.
    for (const std::string& bad :
         {std::string(), std::string("a,b"), std::string("a:1"), std::string(".a"),
          std::string("a."), std::string("a b"), std::string(64, 'x'),
          std::string("x\0y", 3), std::string(300, 'a')})
        EXPECT_FALSE(OpenSslCertificateProcessing::IsValidDnsName(bad)) << bad;
}

} // namespace
} // namespace qxcertificate
