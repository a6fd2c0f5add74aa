/*
 * Drives CertificateManagement against a temporary store folder, with OpenSslCertificateProcessing
 * making the keys and signatures. The openssl command line then reads the files written, so a
 * result does not rest on the reader that belongs to the code under test. The fixture hands out a
 * new management object for each call over one folder, which lets a test play a second run of the
 * program by asking again. Tests that need a CA only as a starting point copy a cached one, while
 * those about creation let the management object make it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <stdexcept>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "CertTestSupport.h"
#include "certtool/CertificateManagement.h"
#include "certtool/OpenSslCertificateProcessing.h"

namespace qxcertificate
{
namespace
{

using boost::posix_time::time_from_string;
using certtest::Exists;
using certtest::Quote;
using certtest::Shell;
using certtest::TempDir;

// Content together with modification time, because a file that was rewritten with the same bytes
// would look untouched by content alone.
struct FileStamp
{
    std::string content;
    timespec modified{};
};

// Take the stamp before the step under test and once more after it, then compare the two with
// Same.
FileStamp Stamp(const std::string& path)
{
    struct stat info = {};
    ::stat(path.c_str(), &info);
    return {certtest::ReadFile(path), info.st_mtim};
}

// The nanoseconds count too: a rewrite within the same second would otherwise go unnoticed.
bool Same(const FileStamp& a, const FileStamp& b)
{
    return a.content == b.content && a.modified.tv_sec == b.modified.tv_sec &&
           a.modified.tv_nsec == b.modified.tv_nsec;
}

class KeysmithStore : public ::testing::Test
{
protected:
    // Returns a new object per call, so a CA that an earlier object holds in memory cannot hide
    // what is really on disk.
    std::shared_ptr<CertificateManagement> Management()
    {
        return std::make_shared<CertificateManagement>(processing, store.Path());
    }

    // A CA in the store, made once per test where needed.
    // A CA in the store, valid 2020 to 2090; made once for all test processes.
    std::shared_ptr<ICertificate> StoreCa()
    {
        // The version is the modification time and size of the running test binary, so a rebuilt
        // test makes a new CA instead of using one from older code.
        const std::string folder = certtest::CachedFolder(
            "store-ca", certtest::FileVersion("/proc/self/exe"), [this](const std::string& path) {
                // This object works on the cache folder, not on the test's store; the pair reaches
                // the store through the copy below.
                CertificateManagement maker(processing, path);
                if (!maker.GetOrCreateCA(certtest::Window("2020-01-01 00:00:00", "2090-01-01 00:00:00")))
                    throw std::runtime_error("cannot make the test CA");
            });
        // The wildcard stays outside the quotes so that the shell expands it to certificate and
        // key. With -p the key keeps its mode and both files keep their times.
        Shell("cp -p " + Quote(folder) + "/QuorixAuthority.* " + Quote(store.Path()));
        return Management()->LoadCA();
    }

    // Builds a request and signs it for 2024 to 2034, well inside the CA's 2020 to 2090. The
    // result exists in memory only; a test that needs files passes it to StoreCertificate.
    std::shared_ptr<ICertificate> Issue(const std::shared_ptr<ICertificate>& ca,
                                        const std::string& name)
    {
        const auto options = std::make_shared<CertificateOptions>();
        const auto request = processing->CreateCSR(name, "QuorixGmbH", options);
        return processing->CreateCertificate(request, ca, name, options,
                                             certtest::Window("2024-01-01 00:00:00", "2034-01-01 00:00:00"));
    }

    TempDir store;
    std::shared_ptr<OpenSslCertificateProcessing> processing =
        std::make_shared<OpenSslCertificateProcessing>();
};

TEST_F(KeysmithStore, CreatesTheCaOnceAndThenReusesIt)
{
    const auto management = Management();
    EXPECT_EQ(management->GetCaName(), "QuorixAuthority");
    EXPECT_FALSE(management->LoadCA());
    const auto ca = management->GetOrCreateCA(certtest::Window("2024-05-17 08:30:12", "2034-05-17 08:30:12"));
    ASSERT_TRUE(ca);
    const std::string crt = store.File("QuorixAuthority.crt");
    const std::string key = store.File("QuorixAuthority.key");
    EXPECT_EQ(certtest::Permissions(key), 0600u);
    EXPECT_EQ(Shell("openssl x509 -noout -subject -dates -in " + Quote(crt)).out,
              "subject=C = DE, CN = QuorixAuthority, O = QuorixGmbH\n"
              "notBefore=May 17 08:30:12 2024 GMT\nnotAfter=May 17 08:30:12 2034 GMT\n");
    // The public half derived from the key file must equal the one in the certificate, which shows
    // that the two files form a pair.
    EXPECT_EQ(Shell("openssl pkey -pubout -in " + Quote(key)).out,
              certtest::PublicKeyOfCertificate(crt));

    const auto crtBefore = Stamp(crt);
    const auto keyBefore = Stamp(key);
    // Compares pointers: the same management object must hand back the very CA it already holds,
    // although another window is asked for.
    EXPECT_EQ(management->GetOrCreateCA(certtest::Window("2030-01-01 00:00:00", "2031-01-01 00:00:00")),
              ca);
    // A fresh object (the next run) finds the stored CA whatever the window.
    const auto next = Management()->GetOrCreateCA(certtest::Window("2030-01-01 00:00:00", "2031-01-01 00:00:00"));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->GetPublicKey(), ca->GetPublicKey());
    EXPECT_TRUE(Same(crtBefore, Stamp(crt)));
    EXPECT_TRUE(Same(keyBefore, Stamp(key)));
}

TEST_F(KeysmithStore, ExpiredCaIsStillLoaded)
{
    // The first object makes a CA that ended in 2002. The second object asks for 2030 to 2031 and
    // must still get the stored one.
    ASSERT_TRUE(Management()->GetOrCreateCA(certtest::Window("2001-01-01 00:00:00", "2002-01-01 00:00:00")));
    const auto ca = Management()->GetOrCreateCA(certtest::Window("2030-01-01 00:00:00", "2031-01-01 00:00:00"));
    ASSERT_TRUE(ca);
    EXPECT_FALSE(ca->IsValid());
    // An end in 2002 rather than 2031 proves that the CA was loaded and not made anew with the
    // second window.
    EXPECT_EQ(ca->GetNotAfter(), time_from_string("2002-01-01 00:00:00"));
}

TEST_F(KeysmithStore, CaCertificateWithoutKeyIsNeverReplaced)
{
    ASSERT_TRUE(StoreCa());
    const std::string crt = store.File("QuorixAuthority.crt");
    ASSERT_EQ(::unlink(store.File("QuorixAuthority.key").c_str()), 0);
    const auto before = Stamp(crt);
    // A fresh object, so the key that StoreCa loaded earlier is not in its memory and only the
    // lone certificate file counts.
    const auto management = Management();
    EXPECT_FALSE(management->LoadCA());
    EXPECT_FALSE(management->GetOrCreateCA(certtest::Window("2024-01-01 00:00:00", "2034-01-01 00:00:00")));
    EXPECT_TRUE(Same(before, Stamp(crt)));
    // No replacement key may appear either, since a new key beside the old certificate would not
    // match it.
    EXPECT_FALSE(Exists(store.File("QuorixAuthority.key")));
}

TEST_F(KeysmithStore, RenewKeepsTheKeyAndEarlierCertificatesVerify)
{
    const auto management = Management();
    const auto ca = StoreCa();
    ASSERT_TRUE(ca);
    const auto issued = Issue(ca, "dev1");
    ASSERT_TRUE(issued);
    ASSERT_TRUE(management->StoreCertificate(issued));
    const auto keyBefore = certtest::ReadFile(store.File("QuorixAuthority.key"));

    // The renewal runs on another object than the one that stored dev1, with the loaded CA handed
    // in.
    const auto renewed = Management()->RenewCA(ca, certtest::Window("2021-02-03 04:05:06", "2091-02-03 04:05:06"));
    ASSERT_TRUE(renewed);
    const std::string crt = store.File("QuorixAuthority.crt");
    // openssl pads a day below ten with a blank, hence the two blanks before the 3.
    EXPECT_EQ(Shell("openssl x509 -noout -startdate -in " + Quote(crt)).out,
              "notBefore=Feb  3 04:05:06 2021 GMT\n");
    EXPECT_EQ(certtest::PublicKeyOfCertificate(crt), ca->GetPublicKey());
    EXPECT_EQ(certtest::ReadFile(store.File("QuorixAuthority.key")), keyBefore);
    // dev1 was signed before the renewal. It verifies against the new CA certificate only because
    // subject and key stayed the same.
    const auto verify = Shell("openssl verify -CAfile " + Quote(crt) + " " + Quote(store.File("dev1.crt")));
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
}

TEST_F(KeysmithStore, LoadsEntriesByName)
{
    const auto management = Management();
    const auto ca = StoreCa();
    ASSERT_TRUE(ca);
    const auto broker = Issue(ca, "Mqtt-Broker");
    ASSERT_TRUE(broker);
    ASSERT_TRUE(management->StoreCertificate(broker));

    const auto full = management->LoadCertificate("Mqtt-Broker");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->GetPrivateKey(), broker->GetPrivateKey());

    ::rename(store.File("Mqtt-Broker.key").c_str(), store.File("elsewhere.key").c_str());
    // With the key file moved away, loading by name still succeeds and leaves the private key
    // empty.
    const auto keyless = management->LoadCertificate("Mqtt-Broker");
    ASSERT_TRUE(keyless);
    EXPECT_TRUE(keyless->GetPrivateKey().empty());

    ::rename(store.File("Mqtt-Broker.crt").c_str(), store.File("elsewhere.crt").c_str());
    ::rename(store.File("elsewhere.key").c_str(), store.File("Mqtt-Broker.key").c_str());
    // By now the key is back under the entry's name and the certificate is elsewhere, the reverse
    // of the case before.
    EXPECT_FALSE(management->LoadCertificate("Mqtt-Broker")) << "key file alone";
    EXPECT_FALSE(management->LoadCertificate(""));
    EXPECT_FALSE(management->LoadCertificate("CmiClient"));

    // Loading by two paths is stricter than loading by name: an empty or missing key path makes it
    // fail instead of giving a certificate without a key.
    EXPECT_TRUE(management->LoadCertificate(store.File("elsewhere.crt"), store.File("Mqtt-Broker.key")));
    EXPECT_FALSE(management->LoadCertificate(store.File("elsewhere.crt"), ""));
    EXPECT_FALSE(management->LoadCertificate(store.File("elsewhere.crt"), store.File("none.key")));
}

TEST_F(KeysmithStore, RemovesBothFilesOfAnEntry)
{
    const auto management = Management();
    // The contents are no PEM at all, so removal has to go by the entry's name and not by reading
    // the certificate.
    certtest::WriteFile(store.File("CmiClient.crt"), "c");
    certtest::WriteFile(store.File("CmiClient.key"), "k");
    management->RemoveCertificate("CmiClient");
    EXPECT_FALSE(Exists(store.File("CmiClient.crt")));
    EXPECT_FALSE(Exists(store.File("CmiClient.key")));
    // Removing an entry that is already gone must pass without an exception.
    management->RemoveCertificate("CmiClient");
}

TEST_F(KeysmithStore, PathsWriteOnlyWhatIsMissing)
{
    const auto management = Management();
    const auto ca = StoreCa();
    ASSERT_TRUE(ca);
    // Parsing the certificate text alone gives an object that has no private key.
    const auto keyless = processing->ParseCertificate(ca->GetCertificate());
    ASSERT_TRUE(keyless);
    ::unlink(store.File("QuorixAuthority.crt").c_str());
    const auto keyBefore = Stamp(store.File("QuorixAuthority.key"));
    const auto paths = management->GetCertificatePaths(keyless);
    EXPECT_EQ(paths.first, store.File("QuorixAuthority.crt"));
    // The key path stays empty because the object holds no key, even though a key file of that
    // name lies in the store.
    EXPECT_EQ(paths.second, "");
    EXPECT_TRUE(Exists(paths.first));
    EXPECT_TRUE(Same(keyBefore, Stamp(store.File("QuorixAuthority.key"))));
    EXPECT_EQ(management->GetCertificatePaths(nullptr), (std::pair<std::string, std::string>()));
}

TEST_F(KeysmithStore, RequestTextStatuses)
{
    std::shared_ptr<qxcertificate::ICertificateRequest> request;
    const auto empty = processing->ParseCertificateRequest("", request);
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.Number(), 2);
    EXPECT_EQ(empty.Text(), "it is empty");
    const auto junk = processing->ParseCertificateRequest("junk", request);
    EXPECT_FALSE(junk);
    EXPECT_EQ(junk.Number(), 1);
    EXPECT_EQ(junk.Text(), "it holds no readable certificate signing request");
    // The output argument stays null after both failures, so a caller cannot pick up a half-read
    // request.
    EXPECT_FALSE(request);
}

TEST_F(KeysmithStore, MissingStoreFolderMakesNoCa)
{
    // The path lies inside the temporary folder but is not created, and the management object must
    // not create it either.
    const auto management =
        std::make_shared<CertificateManagement>(processing, store.File("missing"));
    EXPECT_FALSE(management->GetOrCreateCA(certtest::Window("2024-01-01 00:00:00", "2034-01-01 00:00:00")));
    EXPECT_FALSE(Exists(store.File("missing")));
}

TEST_F(KeysmithStore, CertificateWithoutOptionsHasOnlyKeyIdentifiers)
{
    const auto ca = StoreCa();
    const auto none = std::make_shared<CertificateOptions>();
    const auto request = processing->CreateCSR("plain", "QuorixGmbH", none);
    const auto certificate = processing->CreateCertificate(request, ca, "plain", none);
    ASSERT_TRUE(certificate);
    // No window is passed here, so the default applies: 24 * 365 = 8760 hours from start to end.
    EXPECT_EQ(certificate->GetNotAfter() - certificate->GetNotBefore(),
              boost::posix_time::hours(24 * 365));
    certtest::WriteFile(store.File("plain.pem"), certificate->GetCertificate());
    // The grep keeps just the extension headings, so an extra extension would show up as one more
    // heading.
    EXPECT_EQ(Shell("openssl x509 -noout -text -in " + Quote(store.File("plain.pem")) + " | grep -o 'X509v3 .*:'").out,
              "X509v3 extensions:\nX509v3 Subject Key Identifier:\nX509v3 Authority Key Identifier:\n");
    EXPECT_FALSE(processing->CreateCertificate(request, ca, "", none));
    EXPECT_FALSE(processing->CreateCSR("", "QuorixGmbH", none));
}

} // namespace
} // namespace qxcertificate
