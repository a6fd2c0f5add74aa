#include <gtest/gtest.h>

#include "KeysmithRunner.h"
#include "StoreBroker.h"

// What the device CA certifies: requests with weak keys or weak proofs of
// possession, and subjects no verifier should see, are refused, each with the
// file and the reason; strong ones are issued and the certificates log in on a
// broker that checks them.

namespace
{

using certtest::Contains;
using certtest::Keysmith;
using certtest::Quote;
using certtest::Shell;
using certtest::TempDir;

class KeysmithRequestPolicy : public ::testing::Test
{
protected:
    void SetUp() override { certtest::CopyStore(store.Path()); }

    // A request made by the openssl command line in the work folder:
    // "<name>.csr" over "<name>.key", made by the shell text keyCommand that
    // writes the key to $K, then signed with the given req options.
    std::string Request(const std::string& name, const std::string& keyCommand, const std::string& signing = "")
    {
        const std::string key = work.File(name + ".key");
        const std::string csr = work.File(name + ".csr");
        const auto made = Shell("K=" + Quote(key) + "; " + keyCommand + " && openssl req -new -key \"$K\" -subj " +
                                Quote("/CN=" + name) + " " + signing + " -out " + Quote(csr));
        EXPECT_EQ(made.status, 0) << name << ": " << made.err;
        return csr;
    }

    certtest::CommandResult Issue(const std::string& csr, const std::string& commonName)
    {
        return Keysmith(store.Path(), "--outPath " + Quote(out.Path()) + " --certRequest " + Quote(csr) +
                                          " --commonName " + Quote(commonName));
    }

    TempDir store;
    TempDir work;
    TempDir out;
};

const std::string kRsa2048 = "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out \"$K\"";

std::string EcKey(const std::string& curve)
{
    return "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:" + curve + " -out \"$K\"";
}

TEST_F(KeysmithRequestPolicy, WeakKeysAndSignaturesAreRefused)
{
    const std::string ec = "; only P-256, P-384 and P-521 are accepted";
    const std::string otherType = "; only RSA, EC (P-256, P-384, P-521) and Ed25519 keys are accepted";
    const std::string weakHash = "; SHA-256 or stronger is required";
    const struct
    {
        const char* name;
        std::string key;
        std::string signing;
        std::string reason;
    } cases[] = {
        {"dsa1024",
         "openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out \"$K.p\" && openssl genpkey "
         "-paramfile \"$K.p\" -out \"$K\"",
         "", "its key is of the type DSA" + otherType},
        {"dsa2048",
         "openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out \"$K.p\" && openssl genpkey "
         "-paramfile \"$K.p\" -out \"$K\"",
         "", "its key is of the type DSA" + otherType},
        {"p192", EcKey("prime192v1"), "", "its EC key is on the curve prime192v1" + ec},
        {"sect163k1", EcKey("sect163k1"), "", "its EC key is on the curve sect163k1" + ec},
        {"secp112r1", EcKey("secp112r1"), "", "its EC key is on the curve secp112r1" + ec},
        {"secp256k1", EcKey("secp256k1"), "", "its EC key is on the curve secp256k1" + ec},
        // P-256 itself, but written out as explicit parameters.
        {"explicit", "openssl ecparam -name prime256v1 -param_enc explicit -genkey -noout -out \"$K\"", "",
         "its EC key gives its curve as explicit parameters; only the named curves P-256, P-384 and P-521 are "
         "accepted"},
        {"exponent3",
         "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -pkeyopt rsa_keygen_pubexp:3 -out \"$K\"", "",
         "its RSA key has the public exponent 3; only 65537 is accepted"},
        {"rsa1024", "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out \"$K\"", "",
         "its RSA key has 1024 bits; at least 2048 are required"},
        // One bit short: its size in bytes is that of a 2048-bit key.
        {"rsa2047", "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2047 -out \"$K\"", "",
         "its RSA key has 2047 bits; at least 2048 are required"},
        {"md5", kRsa2048, "-md5", "its signature uses MD5" + weakHash},
        {"sha1", kRsa2048, "-sha1", "its signature uses SHA1" + weakHash},
        {"sha224", kRsa2048, "-sha224", "its signature uses SHA224" + weakHash},
        {"ecdsa-sha1", EcKey("P-256"), "-sha1", "its signature uses SHA1" + weakHash},
        {"pss-signature", kRsa2048, "-sigopt rsa_padding_mode:pss",
         "it is signed with RSA-PSS; RSA requests must be signed with PKCS #1 v1.5"},
        {"pss-key", "openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048 -out \"$K\"", "",
         "its key is of the type RSA-PSS" + otherType},
        {"ed448", "openssl genpkey -algorithm ED448 -out \"$K\"", "", "its key is of the type ED448" + otherType},
    };
    for (const auto& c : cases)
    {
        const std::string csr = Request(c.name, c.key, c.signing);
        const auto result = Issue(csr, c.name);
        EXPECT_EQ(result.status, 4) << c.name;
        EXPECT_EQ(result.err, "The request file " + csr + " is refused: " + c.reason +
                                  "\nCould not create certificate out of certificate request - abort\n")
            << c.name;
    }
    EXPECT_EQ(Shell("ls -A " + Quote(out.Path())).out, "");
}

// Each accepted kind of request is issued, verifies strictly and logs in on
// the broker under its common name, which is UTF-8 text in the certificate
// and as the broker's user name.
TEST_F(KeysmithRequestPolicy, StrongRequestsAreIssuedAndLogIn)
{
    if (!certtest::HaveMosquitto())
        GTEST_SKIP() << "mosquitto is not installed";
    certtest::StoreBroker broker(store.Path());
    const struct
    {
        const char* name;
        std::string key;
        std::string signing;
    } cases[] = {
        {"rsa2048", kRsa2048, ""},
        {"rsa3072-sha384", "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:3072 -out \"$K\"", "-sha384"},
        {"p256", EcKey("P-256"), ""},
        {"p384", EcKey("P-384"), "-sha384"},
        {"p521", EcKey("P-521"), "-sha512"},
        {"ed25519", "openssl genpkey -algorithm ED25519 -out \"$K\"", ""},
        {"Gerät-7", kRsa2048, "-sha3-256"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto result = Issue(Request(c.name, c.key, c.signing), c.name);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const std::string crt = out.File(std::string(c.name) + ".crt");
        const auto verify = Shell("openssl verify -x509_strict -CAfile " + Quote(store.File("QuorixAuthority.crt")) +
                                  " " + Quote(crt));
        EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
        EXPECT_EQ(Shell("openssl x509 -noout -subject -nameopt oneline,-esc_msb -in " + Quote(crt)).out,
                  std::string("subject=CN = ") + c.name + "\n");
        const auto published = broker.Publish(crt, work.File(std::string(c.name) + ".key"), c.name);
        EXPECT_EQ(published.status, 0) << published.err;
        EXPECT_TRUE(broker.WaitForLog(std::string(", u'") + c.name + "')")) << broker.Log();
    }
}

// A request made with the subject attributes given (subject_request.py).
std::string SubjectRequest(const std::string& csr, const std::vector<std::string>& attributes)
{
    std::string command = "/usr/bin/python3 " + Quote(std::string(QX_SOURCE_DIR) + "/tests/certtool/subject_request.py") +
                          " " + Quote(csr);
    for (const auto& attribute : attributes)
        command += " " + Quote(attribute);
    const auto made = Shell(command);
    EXPECT_EQ(made.status, 0) << made.err;
    return csr;
}

bool HavePythonCryptography()
{
    return Shell("/usr/bin/python3 -c 'import cryptography.x509'").status == 0;
}

// The request's subject reaches the certificate (its common name replaced):
// an attribute that is not PrintableString or UTF8String, holds a control
// character, or is longer than its bound is refused with the file and the
// reason, and nothing is written or recorded.
TEST_F(KeysmithRequestPolicy, UnsafeSubjectsAreRefused)
{
    if (!HavePythonCryptography())
        GTEST_SKIP() << "python3-cryptography is not installed";
    const std::string a64(64, 'a');
    const struct
    {
        const char* name;
        std::vector<std::string> attributes;
        std::string reason;
    } cases[] = {
        {"bmp", {"O:bmp=Quorix", "CN=x"},
         "its subject attribute O is a BMPString; only PrintableString and UTF8String are accepted"},
        {"email", {"emailAddress:ia5=root@localhost", "CN=x"},
         "its subject attribute emailAddress is an IA5String; only PrintableString and UTF8String are accepted"},
        {"teletex", {"OU:teletex=Devices", "CN=x"},
         "its subject attribute OU is a TeletexString; only PrintableString and UTF8String are accepted"},
        {"nul", {"O=a\\x00b", "CN=x"}, "its subject attribute O holds the control character \\x00"},
        {"escape", {"L=a\\x1b[2Jb", "CN=x"}, "its subject attribute L holds the control character \\x1b"},
        {"c1", {"ST=a\\xc2\\x9bb", "CN=x"}, "its subject attribute ST holds the control character \\x9b"},
        {"printable-at", {"OU:printable=a@b", "CN=x"},
         "its subject attribute OU holds \\x40, which a PrintableString may not hold"},
        {"long-o", {"O=" + std::string(10000, 'o'), "CN=x"},
         "its subject attribute O has 10000 characters; at most 64 are allowed"},
        {"long-ou", {"OU=" + a64 + "b", "CN=x"}, "its subject attribute OU has 65 characters; at most 64 are allowed"},
        {"long-l", {"L=" + a64 + "b", "CN=x"}, "its subject attribute L has 65 characters; at most 64 are allowed"},
        {"long-st", {"ST=" + a64 + "\\xc3\\xa4", "CN=x"},
         "its subject attribute ST has 65 characters; at most 64 are allowed"},
        {"long-title", {"title=" + a64 + "b", "CN=x"},
         "its subject attribute title has 65 characters; at most 64 are allowed"},
        {"country", {"C=D1", "CN=x"}, "its subject attribute C must be two letters"},
    };
    const std::string record = certtest::ReadFile(certtest::RecordPath(store.Path()));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string csr = SubjectRequest(work.File(std::string(c.name) + ".csr"), c.attributes);
        const auto result = Issue(csr, "dev");
        EXPECT_EQ(result.status, 4);
        EXPECT_EQ(result.err, "The request file " + csr + " is refused: " + c.reason +
                                  "\nCould not create certificate out of certificate request - abort\n");
    }
    // Bytes that are no UTF-8 in a UTF8String do not even parse.
    const std::string csr = SubjectRequest(work.File("not-utf8.csr"), {"O=a\\xff\\xfeb", "CN=x"});
    const auto result = Issue(csr, "dev");
    EXPECT_EQ(result.status, 4);
    EXPECT_TRUE(certtest::EndsWithLines(result.err, "The request file " + csr +
                                                        " is refused: it holds no readable certificate signing "
                                                        "request\nCould not create certificate Request - abort - "
                                                        "errorCode: 1\n"))
        << result.err;
    EXPECT_EQ(Shell("ls -A " + Quote(out.Path())).out, "");
    EXPECT_EQ(certtest::ReadFile(certtest::RecordPath(store.Path())), record);
}

// What is within the rule is copied as it is, in its order and type, but the
// common name, which is the one given; independent readers (openssl, GnuTLS,
// Python) read the same subject.
TEST_F(KeysmithRequestPolicy, SafeSubjectsAreCopiedAsTheyAre)
{
    if (!HavePythonCryptography())
        GTEST_SKIP() << "python3-cryptography is not installed";
    // 64 characters, the most there may be, half of them of two bytes each.
    std::string l64;
    std::string l64Escaped;
    for (int i = 0; i < 32; ++i)
    {
        l64 += "äl";
        l64Escaped += "\\xc3\\xa4l";
    }
    const std::string csr = SubjectRequest(work.File("safe.csr"), {"C:printable=DE", "O=Ger\\xc3\\xa4te GmbH",
                                                                   "OU:printable=Device CA", "L=" + l64Escaped,
                                                                   "CN=asked-for"});
    const auto result = Issue(csr, "dev");
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string crt = out.File("dev.crt");
    const std::string subject = "C = DE, O = Geräte GmbH, OU = Device CA, L = " + l64 + ", CN = dev";
    EXPECT_EQ(Shell("openssl x509 -noout -subject -nameopt oneline,-esc_msb -in " + Quote(crt)).out,
              "subject=" + subject + "\n");
    EXPECT_EQ(Shell("/usr/bin/python3 -c " +
                    Quote("import sys; from cryptography import x509; c = x509.load_pem_x509_certificate(open(sys.argv[1], "
                          "'rb').read()); print([(a.oid._name, a.value, a._type.name) for a in c.subject])") +
                    " " + Quote(crt))
                  .out,
              "[('countryName', 'DE', 'PrintableString'), ('organizationName', 'Geräte GmbH', 'UTF8String'), "
              "('organizationalUnitName', 'Device CA', 'PrintableString'), ('localityName', '" +
                  l64 + "', 'UTF8String'), ('commonName', 'dev', 'UTF8String')]\n");
    // The request's own common name never reaches the certificate: what it
    // holds is no reason to refuse the request.
    const std::string replaced = SubjectRequest(work.File("cn.csr"), {"O=Quorix", "CN=a\\x1b[2Jb"});
    const auto issued = Issue(replaced, "dev2");
    EXPECT_EQ(issued.status, 0) << issued.err;
    EXPECT_EQ(Shell("openssl x509 -noout -subject -in " + Quote(out.File("dev2.crt"))).out, "subject=O = Quorix, CN = dev2\n");
    if (certtest::Exists("/usr/bin/certtool"))
    {
        const auto gnutls = Shell("/usr/bin/certtool --certificate-info --infile " + Quote(crt) + " | grep 'Subject:'");
        EXPECT_EQ(gnutls.out, "\tSubject: CN=dev,L=" + l64 + ",OU=Device CA,O=Geräte GmbH,C=DE\n") << gnutls.err;
    }
}

} // namespace
