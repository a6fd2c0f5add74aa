#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include "KeysmithRunner.h"
#include "StoreBroker.h"
#include "certtool/OpenSslHandles.h"
#include "certtool/RequestPolicy.h"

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

// An RSA public key of the given size in bits (its modulus odd with the top
// bit set; nothing but its size matters here), without a private key: keys
// that large take minutes to make.
qxcertificate::Detail::EvpPkeyPtr RsaPublicKeyOfBits(int bits)
{
    qxcertificate::Detail::BignumPtr modulus(BN_new());
    qxcertificate::Detail::BignumPtr exponent(BN_new());
    if (!modulus || !exponent || BN_set_bit(modulus.get(), bits - 1) != 1 || BN_set_bit(modulus.get(), 0) != 1 ||
        BN_set_word(exponent.get(), 65537) != 1)
        return {};
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    if (build && OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, modulus.get()) == 1 &&
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, exponent.get()) == 1 &&
        (params = OSSL_PARAM_BLD_to_param(build)) != nullptr && context && EVP_PKEY_fromdata_init(context) == 1)
        EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    return qxcertificate::Detail::EvpPkeyPtr(key);
}

// A certificate stays under 16 KiB: an RSA key larger than 16384 bits is
// refused, one of that size is not.
TEST(KeysmithKeyBounds, RsaKeysHaveAtMost16384Bits)
{
    using qxcertificate::Detail::RequestPolicy;
    const auto largest = RsaPublicKeyOfBits(16384);
    const auto larger = RsaPublicKeyOfBits(16385);
    ASSERT_TRUE(largest && larger);
    EXPECT_EQ(RequestPolicy::KeyRefusal(largest.get()), "");
    EXPECT_EQ(RequestPolicy::KeyRefusal(larger.get()), "its RSA key has 16385 bits; at most 16384 are accepted");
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
// bounded as a whole (at most 16 attributes, each kind once but OU and DC
// four times, kinds of a known list) and in each attribute (its string
// type, its characters, its length), refused with the file and the reason,
// with nothing written or recorded. The bad attribute stands in turn first,
// between good ones and last: a rule that looks at only some of them lets
// the others through.
TEST_F(KeysmithRequestPolicy, UnsafeSubjectsAreRefused)
{
    if (!HavePythonCryptography())
        GTEST_SKIP() << "python3-cryptography is not installed";
    const std::string a64(64, 'a');
    const std::string textOnly = "; only PrintableString and UTF8String are accepted";
    const struct
    {
        const char* name;
        std::string bad;
        std::string reason;
    } cases[] = {
        {"bmp", "O:bmp=Quorix", "its subject attribute O is a BMPString" + textOnly},
        {"ia5-o", "O:ia5=Quorix", "its subject attribute O is an IA5String" + textOnly},
        {"teletex", "OU:teletex=Devices", "its subject attribute OU is a TeletexString" + textOnly},
        {"email-utf8", "emailAddress=root@localhost",
         "its subject attribute emailAddress is a UTF8String; it must be an "
         "IA5String"},
        {"dc-utf8", "DC=example", "its subject attribute DC is a UTF8String; it must be an IA5String"},
        {"email-latin", "emailAddress:ia5=r\\xe4t@localhost",
         "its subject attribute emailAddress holds \\xe4, which an IA5String may not hold"},
        {"nul", "O=a\\x00b", "its subject attribute O holds the control character \\x00"},
        {"escape", "L=a\\x1b[2Jb", "its subject attribute L holds the control character \\x1b"},
        {"c1", "ST=a\\xc2\\x9bb", "its subject attribute ST holds the control character \\x9b"},
        {"rlo", "O=Evil\\xe2\\x80\\xaeAC", "its subject attribute O holds U+202E, a Unicode bidirectional control"},
        {"isolate", "O=a\\xe2\\x81\\xa6b", "its subject attribute O holds U+2066, a Unicode bidirectional control"},
        {"line-separator", "O=a\\xe2\\x80\\xa8b", "its subject attribute O holds U+2028, a line separator"},
        {"paragraph-separator", "OU=a\\xe2\\x80\\xa9b", "its subject attribute OU holds U+2029, a paragraph separator"},
        {"printable-at", "OU:printable=a@b",
         "its subject attribute OU holds \\x40, which a PrintableString may not hold"},
        {"long-o", "O=" + std::string(10000, 'o'),
         "its subject attribute O has 10000 characters; at most 64 are allowed"},
        {"long-ou", "OU=" + a64 + "b", "its subject attribute OU has 65 characters; at most 64 are allowed"},
        {"long-st", "ST=" + a64 + "\\xc3\\xa4", "its subject attribute ST has 65 characters; at most 64 are allowed"},
        {"long-title", "title=" + a64 + "b", "its subject attribute title has 65 characters; at most 64 are allowed"},
        {"country", "C=D1", "its subject attribute C must be two letters"},
        {"unknown-oid", "1.2.3.4=x",
         "its subject attribute 1.2.3.4 is none that this certificate authority certifies (C, ST, L, street, "
         "postalCode, O, OU, CN, title, serialNumber, GN, SN, initials, pseudonym, UID, DC, emailAddress)"},
        {"unknown-name", "2.5.4.12.1=x",
         "its subject attribute 2.5.4.12.1 is none that this certificate authority certifies (C, ST, L, street, "
         "postalCode, O, OU, CN, title, serialNumber, GN, SN, initials, pseudonym, UID, DC, emailAddress)"},
    };
    const std::string record = certtest::ReadFile(certtest::RecordPath(store.Path()));
    // In turn first, between good ones, and last.
    const std::string good[] = {"GN=Anna", "SN=Huber"};
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        const auto& c = cases[i];
        const std::vector<std::string> placed[] = {
            {c.bad, good[0], good[1], "CN=x"}, {good[0], c.bad, good[1], "CN=x"}, {good[0], good[1], "CN=x", c.bad}};
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(i % 3));
        const std::string csr = SubjectRequest(work.File(std::string(c.name) + ".csr"), placed[i % 3]);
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

// A subject is bounded as a whole, so that no request makes a certificate of
// hundreds of KiB (and a record line as long): thousands of OU attributes, a
// kind given twice, more of OU or DC than four, or more than sixteen in all
// are refused before any attribute is looked at further.
TEST_F(KeysmithRequestPolicy, SubjectsAreBoundedAsAWhole)
{
    if (!HavePythonCryptography())
        GTEST_SKIP() << "python3-cryptography is not installed";
    const std::string ou60(60, 'u');
    const std::vector<std::string> fifteen = {
        "C:printable=DE", "ST=Bayern",     "L=Passau",       "street=Weg 1",   "postalCode=94032",
        "O=Devices",      "title=Gateway", "serialNumber=7", "GN=Anna",        "SN=Huber",
        "initials=AH",    "pseudonym=ah",  "UID=ah7",        "DC:ia5=example", "emailAddress:ia5=ah@example.org"};
    auto seventeen = fifteen;
    seventeen.insert(seventeen.end(), {"OU=a", "CN=x"});
    const struct
    {
        const char* name;
        std::vector<std::string> attributes;
        std::string reason;
    } cases[] = {
        {"8000-ou", {"OU*8000=" + ou60, "CN=x"}, "its subject holds 8001 attributes; at most 16 are allowed"},
        {"seventeen", seventeen, "its subject holds 17 attributes; at most 16 are allowed"},
        {"two-countries",
         {"C:printable=US", "O=Devices", "C:printable=DE", "CN=x"},
         "its subject attribute C appears twice; one is allowed"},
        {"two-o", {"O=Devices", "CN=x", "O=Others"}, "its subject attribute O appears twice; one is allowed"},
        {"five-ou", {"OU*5=a", "CN=x"}, "its subject attribute OU appears 5 times; at most 4 are allowed"},
        {"five-dc", {"DC:ia5*5=example", "CN=x"}, "its subject attribute DC appears 5 times; at most 4 are allowed"},
        {"two-email",
         {"emailAddress:ia5=a@b.c", "CN=x", "emailAddress:ia5=d@e.f"},
         "its subject attribute emailAddress appears twice; one is allowed"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string csr = SubjectRequest(work.File(std::string(c.name) + ".csr"), c.attributes);
        const auto result = Issue(csr, "dev");
        EXPECT_EQ(result.status, 4);
        EXPECT_EQ(result.err, "The request file " + csr + " is refused: " + c.reason +
                                  "\nCould not create certificate out of certificate request - abort\n");
    }
    EXPECT_EQ(Shell("ls -A " + Quote(out.Path())).out, "");
    // At the bounds: sixteen attributes, four OU and four DC.
    auto sixteen = fifteen;
    sixteen.push_back("CN=x");
    for (const auto& attributes : {sixteen, std::vector<std::string>{"OU*4=" + ou60, "DC:ia5*4=example", "CN=x"}})
    {
        const std::string csr = SubjectRequest(work.File("bound.csr"), attributes);
        const auto result = Issue(csr, "dev");
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_LT(certtest::ReadFile(out.File("dev.crt")).size(), 16u * 1024);
    }
}

// Nothing the CA signs passes for the CA or a part of it: not its common
// name (in any letter case), and under its organisation nothing but that and
// the common name, as the device's own requests have it.
TEST_F(KeysmithRequestPolicy, NoCertificatePassesForTheCa)
{
    if (!HavePythonCryptography())
        GTEST_SKIP() << "python3-cryptography is not installed";
    const std::string csr = SubjectRequest(work.File("ca.csr"), {"C:printable=DE", "O=QuorixGmbH", "CN=x"});
    auto result = Issue(csr, "QuorixAuthority");
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, "The common name \"QuorixAuthority\" cannot be used: it is the certificate authority's own - "
                          "abort\n");
    result = Issue(csr, "quorixauthority");
    EXPECT_EQ(result.status, 4);
    EXPECT_TRUE(Contains(result.err, "it is the certificate authority's own")) << result.err;
    const struct
    {
        std::vector<std::string> attributes;
        std::string reason;
    } cases[] = {
        {{"O=QuorixGmbH", "OU=Device CA", "CN=x"},
         "its subject attribute OU stands under the organisation QuorixGmbH of "
         "the certificate authority, where a subject names only it and its "
         "common name"},
        {{"C:printable=DE", "O=quorixgmbh", "CN=x"},
         "its subject attribute C stands under the organisation QuorixGmbH of "
         "the certificate authority, where a subject names only it and its "
         "common name"},
    };
    for (const auto& c : cases)
    {
        const std::string refused = SubjectRequest(work.File("ou.csr"), c.attributes);
        result = Issue(refused, "dev");
        EXPECT_EQ(result.status, 4);
        EXPECT_EQ(result.err, "The request file " + refused + " is refused: " + c.reason +
                                  "\nCould not create certificate out of certificate request - abort\n");
    }
    EXPECT_EQ(Shell("ls -A " + Quote(out.Path())).out, "");
    // The agent's own request: the CA's organisation and a common name.
    result = Issue(SubjectRequest(work.File("agent.csr"), {"O=QuorixGmbH", "CN=IOT-Client"}), "dev");
    EXPECT_EQ(result.status, 0) << result.err;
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
    const std::string csr = SubjectRequest(
        work.File("safe.csr"), {"C:printable=DE", "O=Ger\\xc3\\xa4te GmbH", "OU:printable=Device CA", "L=" + l64Escaped,
                                "DC:ia5=example", "emailAddress:ia5=ops@example.org", "CN=asked-for"});
    const auto result = Issue(csr, "dev");
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string crt = out.File("dev.crt");
    const std::string subject = "C = DE, O = Geräte GmbH, OU = Device CA, L = " + l64 +
                                ", DC = example, emailAddress = ops@example.org, CN = dev";
    EXPECT_EQ(Shell("openssl x509 -noout -subject -nameopt oneline,-esc_msb -in " + Quote(crt)).out,
              "subject=" + subject + "\n");
    EXPECT_EQ(
        Shell("/usr/bin/python3 -c " +
              Quote("import sys; from cryptography import x509; c = x509.load_pem_x509_certificate(open(sys.argv[1], "
                    "'rb').read()); print([(a.oid._name, a.value, a._type.name) for a in c.subject])") +
              " " + Quote(crt))
            .out,
        "[('countryName', 'DE', 'PrintableString'), ('organizationName', 'Geräte GmbH', 'UTF8String'), "
        "('organizationalUnitName', 'Device CA', 'PrintableString'), ('localityName', '" +
            l64 +
            "', 'UTF8String'), ('domainComponent', 'example', 'IA5String'), ('emailAddress', 'ops@example.org', "
            "'IA5String'), ('commonName', 'dev', 'UTF8String')]\n");
    // The request's own common name never reaches the certificate: what it
    // holds is no reason to refuse the request.
    const std::string replaced = SubjectRequest(work.File("cn.csr"), {"O=Quorix", "CN=a\\x1b[2Jb"});
    const auto issued = Issue(replaced, "dev2");
    EXPECT_EQ(issued.status, 0) << issued.err;
    EXPECT_EQ(Shell("openssl x509 -noout -subject -in " + Quote(out.File("dev2.crt"))).out, "subject=O = Quorix, CN = dev2\n");
    if (certtest::Exists("/usr/bin/certtool"))
    {
        const auto gnutls = Shell("/usr/bin/certtool --certificate-info --infile " + Quote(crt) + " | grep 'Subject:'");
        EXPECT_EQ(gnutls.out,
                  "\tSubject: CN=dev,EMAIL=ops@example.org,DC=example,L=" + l64 + ",OU=Device CA,O=Geräte GmbH,C=DE\n")
            << gnutls.err;
    }
}

} // namespace
