/*
 * Makes CA certificates and certificate requests with OpenSSL, and checks the names that go into
 * them. Both CreateCA overloads end in CreateCaFromKey and createCaCert, which fill a self-signed
 * certificate step by step and sign it last; both CreateCSR overloads end in BuildRequest. In each
 * pair one overload makes a new RSA key, and the other reuses the key of an existing certificate
 * once it is shown to belong to it. A step that fails is logged under a common prefix, and the
 * public creators then return an empty pointer.
 */
#include "certtool/OpenSslCertificateProcessing.h"

#include <cstdint>
#include <cstdio>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "certtool/CertificateFields.h"
#include "certtool/CertificateLog.h"
#include "certtool/CertificateRequest.h"

namespace qxcertificate
{
using namespace Detail;

namespace
{

const std::string kPrefix = "[Sandovar] OpenSslCertificateProcessing::";
constexpr int kCaKeyBits = 4096;
constexpr int kRequestKeyBits = 2048;

// The steps of making an RSA key with the public exponent 65537, each with
// the text that its caller logs when that step fails.
struct RsaKeySteps
{
    const char* context;  // the context that makes the key
    const char* exponent; // the exponent as a big number, and the key's size
    const char* generate; // the key pair
    const char* check;    // the key made is the RSA pair asked for
};

const RsaKeySteps kCaKeySteps = {"Could not create private key", "Could not create big word in RSA creation",
                                 "Could not create RSA key pair", "Could not assign private key to RSA pair"};
const RsaKeySteps kRequestKeySteps = {"Could not set RSA options", "Could not set RSA options",
                                      "Could not generate RSA-key pair", "Could not generate RSA-key pair"};

// Returns an RSA key of exactly the given size, or an empty pointer after logging the text of the
// step that failed. The caller passes the texts, so CA and request keys share the code but keep
// their own messages.
EvpPkeyPtr GenerateRsaKey(int bits, const std::string& where, const RsaKeySteps& steps)
{
    // OpenSSL's error queue belongs to the thread and outlives the call; left filled, it could
    // make a later, unrelated operation look failed.
    auto fail = [&where](const char* step) {
        ERR_clear_error();
        CertLog(where + step);
        return EvpPkeyPtr();
    };
    EvpPkeyContextPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1)
        return fail(steps.context);
    BignumPtr exponent(BN_new());
    // The set1 call copies the exponent, so BignumPtr still frees its own number. These settings
    // must follow keygen_init, which puts the context into key generation mode.
    if (!exponent || BN_set_word(exponent.get(), RSA_F4) != 1 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), exponent.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), bits) <= 0)
        return fail(steps.exponent);
    // EVP_PKEY_generate allocates a key only if the pointer it is given holds null; the new key is
    // then the caller's to free, which is why it goes straight into an EvpPkeyPtr.
    EVP_PKEY* made = nullptr;
    if (EVP_PKEY_generate(context.get(), &made) != 1)
        return fail(steps.generate);
    EvpPkeyPtr key(made);
    if (!EVP_PKEY_is_a(key.get(), "RSA") || EVP_PKEY_get_bits(key.get()) != bits)
        return fail(steps.check);
    return key;
}

// A renewed CA's serial: whichever of its steps fails says the same.
const CertificateFields::SerialSteps kCaSerialSteps = {"Could not assign serial number", "Could not assign serial number",
                                                       "Could not assign serial number"};

// A certificate counts as a CA only if its extensions parse, its basic constraints say CA and its
// key usage allows signing certificates.
bool IsCa(X509* certificate)
{
    const std::uint32_t flags = X509_get_extension_flags(certificate);
    // The presence of key usage is tested by itself, because X509_get_key_usage returns all bits
    // set when the extension is missing, and the keyCertSign test would then pass.
    return (flags & EXFLAG_INVALID) == 0 && (flags & EXFLAG_CA) != 0 && (flags & EXFLAG_KUSAGE) != 0 &&
           (X509_get_key_usage(certificate) & KU_KEY_CERT_SIGN) != 0;
}

// A CA's validity, both bounds and their order; false after saying which.
bool SetCaWindow(X509* certificate, const ValidityWindow& window)
{
    // The bounds point into the certificate, which keeps ownership, and the times refer to the
    // caller's window, so the table is of use only during this call.
    const struct
    {
        ASN1_TIME* bound;
        const boost::posix_time::ptime& time;
        const char* failure;
    } bounds[] = {
        {X509_getm_notBefore(certificate), window.start, "CreateCertificate Could not set the start time, %1% is not in the format YYYYMMDDHHMMSSZ"},
        {X509_getm_notAfter(certificate), window.end, "CreateCertificate Could not set the end time, %1% is not in the format YYYYMMDDHHMMSSZ"},
    };
    for (const auto& bound : bounds)
    {
        if (!CertificateFields::SetTime(bound.bound, bound.time))
        {
            CertLog(kPrefix + bound.failure, CertificateFields::Asn1TimeText(bound.time));
            return false;
        }
    }
    // Order can be judged only now that both bounds are in the certificate.
    return CertificateFields::EndsAfterStart(certificate);
}

// C, CN and O, in this order; the CA is its own issuer.
bool SetCaNames(X509* certificate, const std::string& where, const std::string& country,
                const std::string& commonName, const std::string& organisation)
{
    // This is the certificate's own name object: entries added to it change the certificate
    // directly, and it must not be freed here.
    X509_NAME* name = X509_get_subject_name(certificate);
    const struct
    {
        const char* field;
        const std::string& value;
        const char* failure;
    } entries[] = {
        {"C", country, "Could not set the country attribute"},
        {"CN", commonName, "Could not set the CommonName"},
        {"O", organisation, "Could not set the organisation"},
    };
    for (const auto& entry : entries)
    {
        if (!CertificateFields::AddNameEntry(name, entry.field, entry.value))
        {
            CertLog(where + entry.failure);
            return false;
        }
    }
    // The issuer is set as a copy of the subject, so this has to follow the loop; an entry added
    // later would be missing from the issuer, and the certificate would no longer be self-issued.
    if (X509_set_issuer_name(certificate, name) != 1)
    {
        CertLog(where + "Could not set the issuer name");
        return false;
    }
    return true;
}

// Needs the public key in the certificate already, since the value hash derives the subject key
// identifier from it. The basic constraints and the keyCertSign bit written here are what IsCa
// looks for.
bool AddCaExtensions(X509* certificate, const std::string& where)
{
    const struct
    {
        int nid;
        const char* value;
        const char* failure;
    } extensions[] = {
        {NID_basic_constraints, "critical,CA:TRUE", "Could not set the certificate constraints"},
        {NID_key_usage, "critical,keyCertSign,cRLSign", "Could not set the key usage rights"},
        {NID_subject_key_identifier, "hash", "Could not set the key identifier"},
        {NID_netscape_cert_type, "sslCA", "Could not set the cert type"},
    };
    for (const auto& extension : extensions)
    {
        if (!OpenSslCertificateProcessing::AddExt(certificate, extension.nid, extension.value))
        {
            CertLog(where + extension.failure);
            return false;
        }
    }
    return true;
}

} // namespace

// An empty result means that the name is acceptable; otherwise the text says why not, phrased to
// follow the name. Length is counted in characters, not bytes: 64 times é is 128 bytes of UTF-8
// and still within the limit of 64. An empty name passes, so callers have to refuse it themselves.
std::string OpenSslCertificateProcessing::CommonNameRefusal(const std::string& name)
{
    std::size_t characters = 0;
    for (std::size_t at = 0; at < name.size(); ++characters)
    {
        unsigned long character = 0;
        // Returns the number of bytes that the character takes, or a negative value for a
        // malformed or truncated sequence. Since at is below the size, there is at least one byte
        // to read.
        const int length = UTF8_getc(reinterpret_cast<const unsigned char*>(name.data()) + at,
                                     static_cast<int>(name.size() - at), &character);
        if (length <= 0)
            return "it is not valid UTF-8 text";
        // C1 controls act on terminals as the C0 ones do (U+009B as ESC [).
        if (character >= 0x80 && character <= 0x9f)
            return "it holds a control character";
        if (const char* kind = Detail::InvisibleCharacterKind(character))
        {
            // Padded to four digits, 0xAD shows as U+00AD; the highest code point, U+10FFFF, needs
            // nine bytes with its terminator.
            char shown[16];
            std::snprintf(shown, sizeof shown, "U+%04lX", character);
            return std::string("it holds ") + shown + ", " + kind;
        }
        at += static_cast<std::size_t>(length);
    }
    // Tested after the loop, so a bad character is reported before an excessive length.
    if (characters > ub_common_name)
        return "it has " + std::to_string(characters) + " characters; at most " +
               std::to_string(ub_common_name) + " are allowed";
    return {};
}

std::string OpenSslCertificateProcessing::ConvertTimeToAsn1String(const boost::posix_time::ptime& time)
{
    return CertificateFields::Asn1TimeText(time);
}

bool OpenSslCertificateProcessing::IsCertificateAuthority(X509* certificate)
{
    return certificate && IsCa(certificate);
}

// Accepts dot-separated labels of 1 to 63 ASCII letters, digits, hyphens or underscores, 253
// characters in all at most. A wildcard such as *.example.com is refused because of its asterisk,
// and a name in other scripts must come in its ASCII form.
bool OpenSslCertificateProcessing::IsValidDnsName(const std::string& name)
{
    if (name.empty() || name.size() > 253)
        return false;
    std::size_t labelLength = 0;
    for (const char c : name)
    {
        if (c == '.')
        {
            // A dot with no characters since the last one means an empty label: this catches
            // .example and the second dot in a..b.
            if (labelLength == 0)
                return false;
            labelLength = 0;
            continue;
        }
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '_';
        // The length grows only for an allowed character, so the 64th one in a label is what ends
        // the check.
        if (!allowed || ++labelLength > 63)
            return false;
    }
    // Zero here means that the name ended in a dot, as example.com. does.
    return labelLength != 0;
}

// Builds the extension from text in the syntax of OpenSSL's configuration files and appends it.
// Returns 1 or 0 in OpenSSL's manner, having logged the failure itself; callers add a line that
// tells which extension it was.
int OpenSslCertificateProcessing::AddExt(X509* certificate, int nid, const std::string& value)
{
    X509V3_CTX context;
    // The certificate stands as both issuer and subject, which fits self-signed certificates only.
    // Without this context the value hash would have no public key to work on.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    // X509_add_ext stores a copy, so the smart pointer goes on to free its own extension; -1
    // appends at the end.
    if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1)
    {
        ERR_clear_error();
        CertLog(kPrefix + "AddExt Could not set extension");
        return 0;
    }
    return 1;
}

int OpenSslCertificateProcessing::AddExt(STACK_OF(X509_EXTENSION) * extensionList,
                                         const std::string& value)
{
    // Key usage is built from its text alone, so no certificate context is needed.
    X509ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, value.c_str()));
    if (!extension || sk_X509_EXTENSION_push(extensionList, extension.get()) <= 0)
    {
        ERR_clear_error();
        CertLog(kPrefix + "AddExt Could not set extension");
        return 0;
    }
    // Unlike X509_add_ext, the push stores the pointer itself. Ownership is given up only after it
    // succeeded: earlier, a failed push would leak the extension; not at all, it would be freed
    // twice.
    extension.release();
    return 1;
}

// Fills and signs a self-signed CA certificate. An empty key is replaced by a new one and handed
// back through the reference, as the certificate is. On 0 the certificate may be half filled, so
// callers must use it only after 1.
int OpenSslCertificateProcessing::createCaCert(X509Ptr& certificate, EvpPkeyPtr& key, const std::string& country,
                                               const std::string& commonName, const std::string& organisation,
                                               const ValidityWindow& window, bool renewal)
{
    const std::string where = kPrefix + "createCaCert ";
    // A renewal brings its key; only a new CA gets a new one.
    if (!key)
    {
        key = GenerateRsaKey(kCaKeyBits, where, kCaKeySteps);
        if (!key)
            return 0;
    }
    if (!certificate)
    {
        certificate.reset(X509_new());
        if (!certificate)
        {
            CertLog(where + "Could not create certificate structure");
            return 0;
        }
    }
    X509* x = certificate.get();
    // Extensions exist only in version 3 certificates; the constant's value is 2, as the encoding
    // counts from zero.
    if (X509_set_version(x, X509_VERSION_3) != 1)
    {
        CertLog(where + "Could not assign certificate version");
        return 0;
    }
    // A new CA is serial 1; a renewed one must not repeat its old serial.
    if (renewal ? !CertificateFields::SetRandomSerial(x, where, kCaSerialSteps)
                : ASN1_INTEGER_set(X509_get_serialNumber(x), 1) != 1)
    {
        // SetRandomSerial is given the prefix and texts for its own messages, so only the fixed
        // serial is reported here.
        if (!renewal)
            CertLog(where + "Could not assign serial number");
        return 0;
    }
    if (!SetCaWindow(x, window))
        return 0;
    // Has to come before AddCaExtensions, which hashes this key for the key identifier.
    if (X509_set_pubkey(x, key.get()) != 1)
    {
        CertLog(where + "Could not set public key");
        return 0;
    }
    if (!SetCaNames(x, where, country, commonName, organisation) || !AddCaExtensions(x, where))
        return 0;
    // The signature covers everything set above, so it comes last: a field changed afterwards
    // would make it invalid. X509_sign returns the signature's size, hence the test for more than
    // zero.
    if (X509_sign(x, key.get(), EVP_sha256()) <= 0)
    {
        ERR_clear_error();
        CertLog(where + "Could not sign the certificate");
        return 0;
    }
    return 1;
}

std::shared_ptr<ICertificate> OpenSslCertificateProcessing::CreateCaFromKey(EvpPkeyPtr key, bool renewal,
                                                                          const std::string& country,
                                                                          const std::string& commonName,
                                                                          const std::string& organisation,
                                                                          const ValidityWindow& window)
{
    X509Ptr certificate;
    std::shared_ptr<ICertificate> result;
    // The key is moved on only after createCaCert has returned, because a key generated in there
    // arrives through the same variable.
    if (createCaCert(certificate, key, country, commonName, organisation, window, renewal))
        result = MakeCertificate(commonName, std::move(certificate), std::move(key));
    if (!result)
        CertLog(kPrefix + "CreateCA Could not create CA");
    return result;
}

std::shared_ptr<ICertificate> OpenSslCertificateProcessing::CreateCA(const std::string& country,
                                                                   const std::string& commonName,
                                                                   const std::string& organisation,
                                                                   const ValidityWindow& window)
{
    // Empty names are refused without a log line, unlike the failures further down.
    if (country.empty() || commonName.empty() || organisation.empty())
        return {};
    // The window is checked before a 4096-bit key is spent on it.
    X509Ptr probe(X509_new());
    if (!probe || !SetCaWindow(probe.get(), window))
    {
        CertLog(kPrefix + "CreateCA Could not create CA");
        return {};
    }
    // The empty key and false together ask for a new CA: createCaCert then generates the key and
    // gives serial 1.
    return CreateCaFromKey({}, false, country, commonName, organisation, window);
}

std::shared_ptr<ICertificate> OpenSslCertificateProcessing::CreateCA(const std::shared_ptr<ICertificate>& existingCa,
                                                                   const std::string& country,
                                                                   const std::string& commonName,
                                                                   const std::string& organisation,
                                                                   const ValidityWindow& window)
{
    if (!existingCa || country.empty() || commonName.empty() || organisation.empty())
        return {};
    // A CA key that cannot be read must not silently turn into a new key: the
    // renewal would then break every certificate issued before.
    EvpPkeyPtr key = Shared(existingCa->GetParsedPrivateKey());
    if (!key)
    {
        CertLog(kPrefix + "createCaCert Could not set public key");
        CertLog(kPrefix + "CreateCA Could not create CA");
        return {};
    }
    // A renewal over a key that is not the CA's would give the device a new
    // CA under the old name, and every certificate issued before would fail.
    if (!CertificateFields::KeyBelongsTo(existingCa->GetParsedCertificate(), key.get()))
    {
        CertLog(kPrefix + "CreateCA The private key does not belong to the CA certificate");
        CertLog(kPrefix + "CreateCA Could not create CA");
        return {};
    }
    // Names come from the arguments, not from existingCa. Certificates issued before name their
    // issuer, so they chain to the renewed CA only if the caller passes the same country, common
    // name and organisation.
    return CreateCaFromKey(std::move(key), true, country, commonName, organisation, window);
}

// Builds and signs a request for a key that the caller has already chosen. The PEM text is not
// derived from the key here but stored beside it, so both must describe the same key. signFailure
// lets each caller keep its own message for the last step.
std::shared_ptr<ICertificateRequest> OpenSslCertificateProcessing::BuildRequest(
    EvpPkeyPtr key, const std::string& commonName, const std::string& organisation,
    const CertificateOptions& options, const std::string& privateKeyPem, const char* signFailure)
{
    const std::string where = kPrefix + "CreateCSR ";
    X509ReqPtr request(X509_REQ_new());
    // Version 0 is how PKCS #10 encodes its version 1.
    if (!request || X509_REQ_set_version(request.get(), 0) != 1)
    {
        CertLog(where + "Could not set certificate version");
        return {};
    }
    X509_NAME* name = X509_REQ_get_subject_name(request.get());
    if (!CertificateFields::AddNameEntry(name, "O", organisation))
    {
        CertLog(where + "Could not set organisation");
        return {};
    }
    if (!CertificateFields::AddNameEntry(name, "CN", commonName))
    {
        CertLog(where + "Could not set CommonName");
        return {};
    }
    ExtensionStackPtr extensions(sk_X509_EXTENSION_new_null());
    // With no usages chosen the text is empty, and no key usage extension is put on the stack.
    const std::string keyUsage = CertificateFields::JoinKeyUsages(options);
    if (extensions && !keyUsage.empty() && !AddExt(extensions.get(), keyUsage))
        CertLog(where + "Could not set the key rights");
    if (!extensions || X509_REQ_add_extensions(request.get(), extensions.get()) != 1)
    {
        ERR_clear_error();
        CertLog(where + "Could not set the extensions");
    }
    // The request holds the extensions in encoded form by now, so the stack and its entries can
    // go.
    extensions.reset();
    // Empty when CreateCSR could not encode its new key; the overload for an existing certificate
    // has ruled this out before.
    if (privateKeyPem.empty())
    {
        CertLog(where + "Could not transform private key into PEM format");
        return {};
    }
    // Must precede signing, since the signature covers the public key and proves possession of its
    // private half.
    if (X509_REQ_set_pubkey(request.get(), key.get()) != 1)
    {
        CertLog(where + "Could not set the public key");
        return {};
    }
    // Ed25519 hashes as part of its signature and takes no digest.
    if (X509_REQ_sign(request.get(), key.get(), EVP_PKEY_is_a(key.get(), "ED25519") ? nullptr : EVP_sha256()) <= 0)
    {
        ERR_clear_error();
        CertLog(where + signFailure);
        return {};
    }
    // Encoded while request still owns the object, which is moved into the result below.
    const auto requestPem = ConvertCertificateRequesttoPemEncodedString(request.get());
    if (requestPem.empty())
        return {};
    return std::make_shared<CertificateRequest>(commonName, organisation, requestPem, privateKeyPem,
                                                std::move(request), std::move(key));
}

std::shared_ptr<ICertificateRequest>
OpenSslCertificateProcessing::CreateCSR(const std::string& commonName, const std::string& organisation,
                                        const std::shared_ptr<CertificateOptions>& options)
{
    if (commonName.empty() || organisation.empty() || !options)
        return {};
    EvpPkeyPtr key = GenerateRsaKey(kRequestKeyBits, kPrefix + "CreateCSR ", kRequestKeySteps);
    if (!key)
        return {};
    // Encoded in a statement of its own: within the call below, the key might already have been
    // moved away when its text is taken, as the order of arguments is not fixed.
    const std::string privateKeyPem = ConvertPrivateKeyToPemEncodedString(key.get());
    return BuildRequest(std::move(key), commonName, organisation, *options, privateKeyPem,
                        "Could not sign the request with the CA key");
}

std::shared_ptr<ICertificateRequest>
OpenSslCertificateProcessing::CreateCSR(const std::shared_ptr<ICertificate>& existingCertificate,
                                        const std::string& organisation,
                                        const std::shared_ptr<CertificateOptions>& options)
{
    // Both PEM texts must be there, and the private one is passed on to the new request unchanged.
    if (!existingCertificate || existingCertificate->GetPrivateKey().empty() ||
        existingCertificate->GetPublicKey().empty() || organisation.empty() || !options)
        return {};
    EvpPkeyPtr key = Shared(existingCertificate->GetParsedPrivateKey());
    if (!key)
    {
        CertLog(kPrefix + "CreateCSR Could not set the public key");
        return {};
    }
    // Otherwise the request would carry the certificate's common name with a key that the
    // certificate does not hold.
    if (!CertificateFields::KeyBelongsTo(existingCertificate->GetParsedCertificate(), key.get()))
    {
        CertLog(kPrefix + "CreateCSR The private key does not belong to the certificate of %1%",
                existingCertificate->GetCommonName());
        return {};
    }
    // The common name is carried over from the certificate, while the organisation and options are
    // the caller's and may differ from the old ones.
    return BuildRequest(std::move(key), existingCertificate->GetCommonName(), organisation, *options,
                        existingCertificate->GetPrivateKey(), "Could not sign the request with the key");
}

} // namespace qxcertificate
