/*
 * Runs the keysmith program to issue client certificates, either from a certificate request or
 * from an earlier certificate with its key. Every test works on its own copy of a store, keeps its
 * input files in a work folder and normally lets keysmith write into a third folder. Results are
 * judged from outside: by exit status, by the printed text and by what the openssl command line
 * reads from the issued file. The refusal tests expect status 4 and then check that nothing was
 * left behind. The re-issue tests first issue a certificate from a request, since they need one
 * that this store's authority has signed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "KeysmithRunner.h"

namespace
{

using certtest::Contains;
using certtest::Keysmith;
using certtest::Quote;
using certtest::Shell;
using certtest::TempDir;

// GoogleTest builds a new fixture object for each test, so no test sees the files or the store
// changes of another.
class KeysmithClientCertificates : public ::testing::Test
{
protected:
    void SetUp() override { certtest::CopyStore(store.Path()); }

    // A request made by the openssl command line, with its own key.
    std::string Request(const std::string& name, const std::string& subject)
    {
        // -nodes leaves the key unencrypted, so neither openssl nor a later re-issue has to ask
        // for a passphrase. The key stays beside the request as name.key, where the re-issue tests
        // pick it up.
        const auto made = Shell("openssl req -new -newkey rsa:2048 -nodes -subj " + Quote(subject) +
                                " -keyout " + Quote(work.File(name + ".key")) + " -out " +
                                Quote(work.File(name + ".csr")));
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. The path is returned even when openssl failed.
        EXPECT_EQ(made.status, 0) << made.err;
        return work.File(name + ".csr");
    }

    certtest::CommandResult FromRequest(const std::string& csr, const std::string& commonName,
                                        const std::string& folder = "")
    {
        // An empty folder argument stands for the out folder. Everything variable is quoted, since
        // the arguments reach keysmith as one command line.
        return Keysmith(store.Path(), "--outPath " + Quote(folder.empty() ? out.Path() : folder) +
                                          " --certRequest " + Quote(csr) + " --commonName " +
                                          Quote(commonName));
    }

    certtest::CommandResult FromCertificate(const std::string& crt, const std::string& key)
    {
        return Keysmith(store.Path(), "--outPath " + Quote(out.Path()) + " --certificate " +
                                          Quote(crt) + " --certificatePrivKey " + Quote(key));
    }

    // -A also lists dot files, so a leftover hidden file would show up. An empty folder gives an
    // empty string; otherwise each name ends with a line break.
    std::string Listing(const std::string& folder) { return Shell("ls -A " + Quote(folder)).out; }

    TempDir store;
    TempDir work;
    TempDir out;
};

TEST_F(KeysmithClientCertificates, IssuesFromARequestUnderTheGivenName)
{
    // The request says CN=foo while the run below asks for abc, so the result shows which of the
    // two names wins.
    const std::string csr = Request("foo", "/O=X/CN=foo");
    // Taken before the run, as the lower reference for the start time checked further down.
    const auto before = boost::posix_time::second_clock::universal_time();
    const auto result = FromRequest(csr, "abc");
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string crt = out.File("abc.crt");
    EXPECT_EQ(result.out, "Create a certificate out of a certificate request: \n" + csr +
                              "\ncommonName: \nabc\nNew Certificate was written to: " +
                              out.Path() + "/abc.crt\n");
    // The organisation X is kept from the request, but the common name is the one from the command
    // line.
    EXPECT_EQ(Shell("openssl x509 -noout -subject -issuer -in " + Quote(crt)).out,
              "subject=O = X, CN = abc\nissuer=C = DE, CN = QuorixAuthority, O = QuorixGmbH\n");
    // The certificate must carry the request's own public key, otherwise it would not pair with
    // the private key that the requester holds.
    EXPECT_EQ(certtest::PublicKeyOfCertificate(crt),
              Shell("openssl req -noout -pubkey -in " + Quote(csr)).out);
    EXPECT_EQ(Shell("openssl verify -CAfile " + Quote(store.File("QuorixAuthority.crt")) + " " +
                    Quote(crt))
                  .status,
              0);
    // The certificate is the only file written: no key and no temporary file stays beside it.
    EXPECT_EQ(Listing(out.Path()), "abc.crt\n");

    // Valid from the moment of issue for 365 days.
    const auto seconds = [&](const char* which) {
        // openssl prints a line such as "notBefore=<time>"; cut takes the part after the equals
        // sign and date turns it into seconds since 1970. stol stops at the line break.
        return std::stol(Shell("date -u -d \"$(openssl x509 -noout " + std::string(which) +
                               " -in " + Quote(crt) + " | cut -d= -f2)\" +%s")
                             .out);
    };
    const long start = seconds("-startdate");
    const long issued = (before - boost::posix_time::from_time_t(0)).total_seconds();
    // The start may lie up to 2 seconds before the noted time and 30 after it. With issued at
    // 1000, any start from 998 to 1030 passes.
    EXPECT_GE(start, issued - 2);
    EXPECT_LE(start, issued + 30);
    // The length is exact, 31536000 seconds, and does not depend on how long the run took.
    EXPECT_EQ(seconds("-enddate") - start, 365L * 24 * 3600);

    // The same name again overwrites the file.
    ASSERT_EQ(FromRequest(csr, "abc").status, 0);
    EXPECT_EQ(Listing(out.Path()), "abc.crt\n");
}

TEST_F(KeysmithClientCertificates, RefusedRequestsWriteNothing)
{
    // Also the input of the rows about unusable common names, so that those can only fail because
    // of the name.
    const std::string good = Request("good", "/O=X/CN=foo");
    // This subject has an organisation but no common name. It is refused even though the command
    // line supplies one.
    const std::string noName = Request("noname", "/O=X");
    // A broken signature: one bit of the DER form flipped.
    ASSERT_EQ(Shell("openssl req -in " + Quote(good) + " -outform DER -out " + Quote(work.File("t.der")) +
                    " && python3 -c \"import sys; p=sys.argv[1]; d=bytearray(open(p,'rb').read()); "
                    "d[-10]^=1; open(p,'wb').write(d)\" " + Quote(work.File("t.der")) +
                    " && openssl req -inform DER -in " + Quote(work.File("t.der")) + " -out " +
                    Quote(work.File("tampered.csr")))
                  .status,
              0);
    certtest::WriteFile(work.File("text.csr"), "hello\n");
    certtest::WriteFile(work.File("empty.csr"), "");

    struct Case
    {
        std::string csr;
        std::string commonName;
        std::string err;
    };
    // The tampered request still parses, because the flipped bit lies in the signature at the end
    // of the DER form and no length changes; it therefore fails at the signature check and not as
    // unreadable. The last row has 65 characters, one more than the limit of 64.
    const Case cases[] = {
        // The file and the reason in words, then the tool's fixed line.
        {work.File("tampered.csr"), "abc",
         "The request file " + work.File("tampered.csr") +
             " is refused: its signature does not verify under its own key\n"
             "Could not create certificate out of certificate request - abort\n"},
        {noName, "abc",
         "The request file " + noName +
             " is refused: its subject has no common name\nCould not create certificate Request - abort - "
             "errorCode: 3\n"},
        {work.File("text.csr"), "abc",
         "The request file " + work.File("text.csr") +
             " is refused: it holds no readable certificate signing request\nCould not create certificate Request "
             "- abort - errorCode: 1\n"},
        {work.File("empty.csr"), "abc",
         "The request file " + work.File("empty.csr") +
             " is refused: it is empty\nCould not create certificate Request - abort - errorCode: 2\n"},
        {work.File("none.csr"), "abc", "File can't be accessed " + work.File("none.csr") + " - abort\n"},
        {good, "../escape", "The common name \"../escape\" cannot be used as a file name - abort\n"},
        {good, "a/b", "The common name \"a/b\" cannot be used as a file name - abort\n"},
        {good, "..", "The common name \"..\" cannot be used as a file name - abort\n"},
        // Control characters are refused in a file name and shown escaped.
        {good, "a\nb\x1b", "The common name \"a\\x0ab\\x1b\" cannot be used as a file name - abort\n"},
        {good, std::string(65, 'x'),
         "The common name \"" + std::string(65, 'x') + "\" cannot be used: it has 65 characters; at most 64 are "
         "allowed - abort\n"},
    };
    for (const auto& c : cases)
    {
        const auto result = FromRequest(c.csr, c.commonName);
        EXPECT_EQ(result.status, 4) << c.csr << " " << c.commonName;
        EXPECT_TRUE(certtest::EndsWithLines(result.err, c.err))
            << c.csr << " " << c.commonName << ": " << result.err;
    }
    // Checked once after the loop, so it covers all rows together.
    EXPECT_EQ(Listing(out.Path()), "");
    // This is where "../escape" would land if it were simply joined to the output folder: one
    // level up, where the listing above does not look.
    EXPECT_FALSE(certtest::Exists(out.Path() + "/../escape.crt"));
}

// The failure names the file and the system's reason; the certificate is not
// dumped onto the terminal.
// The store is no output folder, under any of its names: a certificate
// issued there would replace one of the store's and tear it from its key.
TEST_F(KeysmithClientCertificates, TheStoreIsNoOutputFolder)
{
    const std::string csr = Request("dev", "/CN=dev");
    // A second name for the store, placed outside it, so that the store's own content stays
    // unchanged.
    ASSERT_EQ(::symlink(store.Path().c_str(), work.File("link").c_str()), 0);
    // The contents of all store files in name order; a replaced certificate would change this
    // text.
    const std::string before = Shell("cd " + Quote(store.Path()) + " && cat *").out;
    // Four spellings of the same folder. Comparing the path texts would catch only the first, so
    // the check has to see through a trailing slash, a symbolic link and "/.".
    for (const std::string& folder : {store.Path(), store.Path() + "/", work.File("link"), store.Path() + "/."})
    {
        // Both inputs aim at a file the store already has: the request would be written as
        // Mqtt-Broker.crt and the re-issue as CmiClient.crt.
        for (const std::string& input :
             {" --certRequest " + Quote(csr) + " --commonName Mqtt-Broker",
              " --certificate " + Quote(store.File("CmiClient.crt")) + " --certificatePrivKey " +
                  Quote(store.File("CmiClient.key"))})
        {
            const auto result = Keysmith(store.Path(), "--outPath " + Quote(folder) + input);
            EXPECT_EQ(result.status, 4) << folder << input;
            EXPECT_EQ(result.err, "The output folder " + folder + " is the certificate store " + store.Path() +
                                      "/; certificates are issued into another folder - abort\n")
                << folder << input;
        }
    }
    EXPECT_EQ(Shell("cd " + Quote(store.Path()) + " && cat *").out, before);
    // The store is still usable after the refusals. This comes after the comparison because a
    // renewal changes the store itself.
    EXPECT_EQ(Keysmith(store.Path(), "--renewBroker").status, 0);
}

// The output folder is judged by the store's rule before anything is
// signed: one that others could change (or swap) is refused with the cause,
// and nothing is issued or recorded.
TEST_F(KeysmithClientCertificates, OutputFolderIsJudgedAndNamed)
{
    const std::string csr = Request("foo", "/O=X/CN=foo");
    // Kept to prove at the end that no refused run added a line for a certificate.
    const std::string record = certtest::ReadFile(certtest::RecordPath(store.Path()));
    const std::string open = out.MakeDir("open");
    ::chmod(open.c_str(), 0777);
    // Open to the group but not to others, which must be enough for a refusal.
    const std::string group = out.MakeDir("group");
    ::chmod(group.c_str(), 0770);
    ASSERT_EQ(::symlink(open.c_str(), out.File("link").c_str()), 0);
    // The last two rows show that more than the named folder counts: a link is judged by its
    // target, and sub, which gets mode 0700 itself, is refused because of the open folder above
    // it.
    const struct
    {
        std::string folder;
        std::string reason;
    } cases[] = {
        {out.File("missing"), "it does not exist"},
        {open, "it is writable by its group or by others"},
        {group, "it is writable by its group or by others"},
        {out.File("link"), "its link target " + open + " is writable by its group or by others"},
        {open + "/sub", "its folder " + open + " is writable by its group or by others"},
    };
    ::mkdir((open + "/sub").c_str(), 0700);
    for (const auto& c : cases)
    {
        const auto result = FromRequest(csr, "abc", c.folder);
        EXPECT_EQ(result.status, 4) << c.folder;
        // The whole error output is compared, so the refusal must be the only thing reported.
        EXPECT_EQ(result.err, "The output folder " + c.folder + " is refused: " + c.reason + " - abort\n");
        EXPECT_FALSE(certtest::Exists(c.folder + "/abc.crt")) << c.folder;
    }
    // Byte for byte the same record: the folder was judged before anything was signed and
    // recorded.
    EXPECT_EQ(certtest::ReadFile(certtest::RecordPath(store.Path())), record);
    // A missing output folder is refused and not created on the way.
    EXPECT_FALSE(certtest::Exists(out.File("missing")));
}

TEST_F(KeysmithClientCertificates, SymlinkAtTheTargetIsReplacedNotFollowed)
{
    const std::string csr = Request("foo", "/O=X/CN=foo");
    certtest::WriteFile(work.File("victim"), "precious\n");
    // The link sits exactly where the new certificate will be written.
    ASSERT_EQ(::symlink(work.File("victim").c_str(), out.File("abc.crt").c_str()), 0);
    const auto result = FromRequest(csr, "abc");
    ASSERT_EQ(result.status, 0) << result.err;
    // Writing through the link would have replaced this text with the certificate.
    EXPECT_EQ(certtest::ReadFile(work.File("victim")), "precious\n");
    struct stat info = {};
    // lstat looks at the entry itself. stat would follow a remaining link to the victim, report a
    // regular file and let the test pass wrongly.
    ASSERT_EQ(::lstat(out.File("abc.crt").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
}

TEST_F(KeysmithClientCertificates, ReissuesFromCertificateAndKey)
{
    // dev42 issued earlier by this CA, then re-issued from its files.
    const std::string csr = Request("dev42", "/O=X/CN=dev42");
    // Issued into the work folder, because the re-issue below writes the same file name,
    // dev42.crt, into out and both files are compared afterwards.
    ASSERT_EQ(FromRequest(csr, "dev42", work.Path()).status, 0);
    const std::string old = work.File("dev42.crt");
    const std::string key = work.File("dev42.key");
    const auto result = FromCertificate(old, key);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "create a certificate with out a certificate : \n" + old +
                              "\nand priv key: \n" + key +
                              "\nNew Certificate was written to: " + out.Path() + "/dev42.crt\n");
    const std::string crt = out.File("dev42.crt");
    // A re-issue keeps the key pair, so the holder can go on using the private key.
    EXPECT_EQ(certtest::PublicKeyOfCertificate(crt), certtest::PublicKeyOfCertificate(old));
    // The organisation is QuorixGmbH here although the request said X; only the common name is
    // carried over from the old subject.
    EXPECT_EQ(Shell("openssl x509 -noout -subject -in " + Quote(crt)).out,
              "subject=O = QuorixGmbH, CN = dev42\n");
    EXPECT_EQ(Shell("openssl verify -CAfile " + Quote(store.File("QuorixAuthority.crt")) + " " +
                    Quote(crt))
                  .status,
              0);
    // The serial must differ, as an authority may not give the same serial to two certificates.
    EXPECT_NE(Shell("openssl x509 -noout -serial -in " + Quote(crt)).out,
              Shell("openssl x509 -noout -serial -in " + Quote(old)).out);

    // What keysmith prints as the common name is what openssl reads.
    const auto name = Keysmith(store.Path(), "--getCertificateCN " + Quote(crt));
    EXPECT_EQ(name.out, "commonName: dev42\n");
    // The multiline form puts each part of the subject on its own line, so the name can be
    // compared without regard to its neighbours.
    EXPECT_TRUE(Contains(Shell("openssl x509 -noout -subject -nameopt multiline -in " + Quote(crt)).out,
                         "commonName                = dev42\n"));
}

TEST_F(KeysmithClientCertificates, ReissueFailures)
{
    const std::string csr = Request("dev42", "/O=X/CN=dev42");
    ASSERT_EQ(FromRequest(csr, "dev42", work.Path()).status, 0);
    const std::string crt = work.File("dev42.crt");
    // The same key as dev42.key, only encrypted, so the encryption is the sole reason for that row
    // to fail.
    ASSERT_EQ(Shell("openssl pkey -in " + Quote(work.File("dev42.key")) +
                    " -aes256 -passout pass:secret -out " + Quote(work.File("encrypted.key")))
                  .status,
              0);
    const std::string pem = certtest::ReadFile(crt);
    // Half of the PEM text has lost its closing line, so no complete certificate can be read from
    // it.
    certtest::WriteFile(work.File("truncated.crt"), pem.substr(0, pem.size() / 2));

    struct Case
    {
        std::string crt;
        std::string key;
        std::string err;
    };
    // A path that cannot be accessed is reported under its own name, certificate or key. When the
    // files are there but unusable, the message names the certificate, even where the key is the
    // cause: an encrypted key, or a request passed as the key.
    const Case cases[] = {
        {work.File("none.crt"), work.File("dev42.key"),
         "Certificate path can't be accessed " + work.File("none.crt") + "\n"},
        {crt, work.File("none.key"), "Certificate Key path can't be accessed " + work.File("none.key") + "\n"},
        {crt, work.File("encrypted.key"), "Could not read certificate: " + crt + "\n"},
        {work.File("truncated.crt"), work.File("dev42.key"),
         "Could not read certificate: " + work.File("truncated.crt") + "\n"},
        {crt, csr, "Could not read certificate: " + crt + "\n"},
    };
    for (const auto& c : cases)
    {
        // setsid: no controlling terminal, so a passphrase prompt could not
        // even be attempted; the run must fail on its own.
        const auto result = Shell("setsid -w env KEYSMITH_STORE_DIR=" + Quote(store.Path()) + " " +
                                  Quote(certtest::KeysmithPath()) + " --outPath " + Quote(out.Path()) +
                                  " --certificate " + Quote(c.crt) + " --certificatePrivKey " +
                                  Quote(c.key));
        // setsid -w waits for keysmith and passes its exit status on; without the wait this could
        // be the status of setsid alone.
        EXPECT_EQ(result.status, 4) << c.crt << " " << c.key;
        EXPECT_TRUE(certtest::EndsWithLines(result.err, c.err))
            << c.crt << " " << c.key << ": " << result.err;
    }
    EXPECT_EQ(Listing(out.Path()), "");

    // Without a CA in the store nothing is issued.
    TempDir empty;
    // Certificate and key are the good pair from above, so the empty store is the only thing that
    // can stop this run.
    const auto result = Keysmith(empty.Path(), "--outPath " + Quote(out.Path()) + " --certificate " +
                                                   Quote(crt) + " --certificatePrivKey " +
                                                   Quote(work.File("dev42.key")));
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, "There is no certificate authority - abort\nCould not read ca certificate\n");
    EXPECT_EQ(Listing(out.Path()), "");
}

} // namespace
