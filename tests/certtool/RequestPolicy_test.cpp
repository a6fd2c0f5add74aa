#include <gtest/gtest.h>

#include "KeysmithRunner.h"
#include "StoreBroker.h"

// What the device CA certifies: requests with weak keys or weak proofs of
// possession are refused, each with the file and the reason; strong ones are
// issued and the certificates log in on a broker that checks them.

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

} // namespace
