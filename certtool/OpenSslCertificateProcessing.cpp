#include "certtool/OpenSslCertificateProcessing.h"

#include <cctype>
#include <cstdint>
#include <cstdio>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "certtool/Certificate.h"
#include "certtool/CertificateLog.h"
#include "certtool/CertificateRequest.h"
#include "certtool/RequestPolicy.h"

namespace qxcertificate
{
using namespace Detail;

namespace
{

const std::string kPrefix = "[Sandovar] OpenSslCertificateProcessing::";
constexpr int kCaKeyBits = 4096;
constexpr int kRequestKeyBits = 2048;
constexpr long kDefaultValiditySeconds = 31536000; // 365 days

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

EvpPkeyPtr GenerateRsaKey(int bits, const std::string& where, const RsaKeySteps& steps)
{
    auto fail = [&where](const char* step) {
        ERR_clear_error();
        CertLog(where + step);
        return EvpPkeyPtr();
    };
    EvpPkeyContextPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1)
        return fail(steps.context);
    BignumPtr exponent(BN_new());
    if (!exponent || BN_set_word(exponent.get(), RSA_F4) != 1 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), exponent.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), bits) <= 0)
        return fail(steps.exponent);
    EVP_PKEY* made = nullptr;
    if (EVP_PKEY_generate(context.get(), &made) != 1)
        return fail(steps.generate);
    EvpPkeyPtr key(made);
    if (!EVP_PKEY_is_a(key.get(), "RSA") || EVP_PKEY_get_bits(key.get()) != bits)
        return fail(steps.check);
    return key;
}

EvpPkeyPtr ReadPrivateKey(const std::string& pem)
{
    if (pem.empty())
        return {};
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio)
        return {};
    EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr));
    if (!key)
        ERR_clear_error();
    return key;
}

// The steps of setting a serial number, each with the text that its caller
// logs when that step fails.
struct SerialSteps
{
    const char* number; // the big number that holds it
    const char* value;  // the random value
    const char* set;    // the value in the certificate
};

const SerialSteps kIssuedSerialSteps = {"Could not create the serial number structrue",
                                        "Could not set the serial number in structure",
                                        "Could not set the serial number in certificate"};
const SerialSteps kCaSerialSteps = {"Could not assign serial number", "Could not assign serial number",
                                    "Could not assign serial number"};

// Issued certificates and renewed CAs get a random positive 159-bit serial so
// that no two certificates of one issuer share a serial.
bool SetRandomSerial(X509* certificate, const std::string& where, const SerialSteps& steps)
{
    auto fail = [&where](const char* step) {
        ERR_clear_error();
        CertLog(where + step);
        return false;
    };
    BignumPtr number(BN_new());
    if (!number)
        return fail(steps.number);
    do
    {
        if (BN_rand(number.get(), 159, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1)
            return fail(steps.value);
    } while (BN_is_zero(number.get()));
    if (BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate)) == nullptr)
        return fail(steps.set);
    return true;
}

// Sets a validity bound from an ASN.1 time text. RFC 5280 wants UTCTime up to
// 2049 and no fractions; the X509 setter normalises to that form.
bool SetTime(ASN1_TIME* target, const std::string& text)
{
    if (text.empty() || ASN1_TIME_set_string_X509(target, text.c_str()) != 1)
    {
        ERR_clear_error();
        return false;
    }
    return true;
}

// A window whose end is not after its start gives a certificate that is never
// valid; refuse it rather than issue it.
bool CheckWindow(X509* certificate)
{
    if (ASN1_TIME_compare(X509_get0_notAfter(certificate), X509_get0_notBefore(certificate)) > 0)
        return true;
    CertLog(kPrefix + "CreateCertificate The end of validity is not after its start");
    return false;
}

// Names are UTF-8 text: a common name such as "Gerät-7" stays that, in the
// certificate and as the user name a broker takes from it.
bool AddNameEntry(X509_NAME* name, const char* field, const std::string& value)
{
    if (X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.data()),
                                   static_cast<int>(value.size()), -1, 0) == 1)
        return true;
    ERR_clear_error();
    return false;
}

std::string JoinKeyUsages(const CertificateOptions& options)
{
    std::string text;
    for (const auto& usage : options.GetKeyUsages())
        text += usage + ",";
    if (!text.empty())
        text.pop_back();
    return text;
}

bool SameDnsName(const GENERAL_NAME* entry, const std::string& name)
{
    if (entry->type != GEN_DNS)
        return false;
    const ASN1_STRING* text = entry->d.dNSName;
    const std::string present(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                              static_cast<std::size_t>(ASN1_STRING_length(text)));
    if (present.size() != name.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(present[i])) !=
            std::tolower(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// subjectAltName built as GENERAL_NAMES rather than configuration text, so a
// name cannot smuggle further entries ("a,IP:1.2.3.4") into the extension.
// A name given twice (in any letter case: DNS names are not case-sensitive)
// is written once.
bool AddSubjectAltName(X509* certificate, const CertificateOptions& options)
{
    GeneralNamesPtr list(sk_GENERAL_NAME_new_null());
    if (!list)
        return false;
    for (const auto& name : options.GetDnsNames())
    {
        if (name.empty())
            continue;
        if (!OpenSslCertificateProcessing::IsValidDnsName(name))
        {
            CertLog(kPrefix + "CreateCertificate %1% is not a valid DNS name", name);
            return false;
        }
        bool present = false;
        for (int i = 0; i < sk_GENERAL_NAME_num(list.get()) && !present; ++i)
            present = SameDnsName(sk_GENERAL_NAME_value(list.get(), i), name);
        if (present)
            continue;
        Ia5StringPtr text(ASN1_IA5STRING_new());
        GeneralNamePtr entry(GENERAL_NAME_new());
        if (!text || !entry ||
            ASN1_STRING_set(text.get(), name.data(), static_cast<int>(name.size())) != 1)
            return false;
        GENERAL_NAME_set0_value(entry.get(), GEN_DNS, text.release());
        if (sk_GENERAL_NAME_push(list.get(), entry.get()) <= 0)
            return false;
        entry.release();
    }
    if (sk_GENERAL_NAME_num(list.get()) == 0)
        return true;
    return X509_add1_ext_i2d(certificate, NID_subject_alt_name, list.get(), 0, X509V3_ADD_DEFAULT) == 1;
}

bool KeyBelongsTo(X509* certificate, EVP_PKEY* key)
{
    if (certificate && key && X509_check_private_key(certificate, key) == 1)
        return true;
    ERR_clear_error();
    return false;
}

bool IsCa(X509* certificate)
{
    const std::uint32_t flags = X509_get_extension_flags(certificate);
    return (flags & EXFLAG_INVALID) == 0 && (flags & EXFLAG_CA) != 0 &&
           (flags & EXFLAG_KUSAGE) != 0 && (X509_get_key_usage(certificate) & KU_KEY_CERT_SIGN) != 0;
}

// A certificate that outlives its CA stops verifying when the CA ends. An end
// the caller gave is refused; the default end of an issued certificate is
// moved to the CA's, which is said.
bool EndWithinCa(X509* certificate, X509* ca, bool defaultEnd)
{
    const ASN1_TIME* caEnd = X509_get0_notAfter(ca);
    if (ASN1_TIME_compare(X509_get0_notAfter(certificate), caEnd) <= 0)
        return true;
    const std::string where = kPrefix + "CreateCertificate ";
    const std::string caText = OpenSslCertificateProcessing::ConvertAsn1TimeToString(caEnd);
    if (!defaultEnd)
    {
        CertLog(where + "The end of validity " +
                OpenSslCertificateProcessing::ConvertAsn1TimeToString(X509_get0_notAfter(certificate)) +
                " lies after the end of the certificate authority, " + caText);
        return false;
    }
    if (X509_set1_notAfter(certificate, caEnd) != 1)
    {
        ERR_clear_error();
        CertLog(where + "Could not set the expiration time");
        return false;
    }
    CertLog(where + "The certificate ends with the certificate authority, at " + caText +
            " (UTC): sooner than 365 days from now");
    return true;
}

// A certificate that starts before its CA would be valid at times when its
// CA is not, and no verifier accepts it then: refused.
bool StartWithinCa(X509* certificate, X509* ca)
{
    const ASN1_TIME* caStart = X509_get0_notBefore(ca);
    if (ASN1_TIME_compare(X509_get0_notBefore(certificate), caStart) >= 0)
        return true;
    CertLog(kPrefix + "CreateCertificate The start of validity " +
            OpenSslCertificateProcessing::ConvertAsn1TimeToString(X509_get0_notBefore(certificate)) +
            " lies before the start of the certificate authority, " +
            OpenSslCertificateProcessing::ConvertAsn1TimeToString(caStart));
    return false;
}

// subjectKeyIdentifier (hash of the certificate's key) and
// authorityKeyIdentifier (the CA's key identifier): strict verifiers demand
// the latter, and they let a verifier that holds the CAs of several devices,
// all under one name, pick the one that signed.
bool AddKeyIdentifiers(X509* certificate, X509* ca)
{
    X509V3_CTX context;
    X509V3_set_ctx(&context, ca, certificate, nullptr, nullptr, 0);
    const struct
    {
        int nid;
        const char* value;
        const char* failure;
    } identifiers[] = {
        {NID_subject_key_identifier, "hash", "Could not set the subject key identifier"},
        {NID_authority_key_identifier, "keyid:always",
         "Could not set the authority key identifier (the certificate authority has no key identifier)"},
    };
    for (const auto& identifier : identifiers)
    {
        X509ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, identifier.nid, identifier.value));
        if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1)
        {
            ERR_clear_error();
            CertLog(kPrefix + "CreateCertificate " + identifier.failure);
            return false;
        }
    }
    return true;
}

} // namespace

std::string OpenSslCertificateProcessing::CommonNameRefusal(const std::string& name)
{
    std::size_t characters = 0;
    for (std::size_t at = 0; at < name.size(); ++characters)
    {
        unsigned long character = 0;
        const int length = UTF8_getc(reinterpret_cast<const unsigned char*>(name.data()) + at,
                                     static_cast<int>(name.size() - at), &character);
        if (length <= 0)
            return "it is not valid UTF-8 text";
        // C1 controls act on terminals as the C0 ones do (U+009B as ESC [).
        if (character >= 0x80 && character <= 0x9f)
            return "it holds a control character";
        at += static_cast<std::size_t>(length);
    }
    if (characters > ub_common_name)
        return "it has " + std::to_string(characters) + " characters; at most " +
               std::to_string(ub_common_name) + " are allowed";
    return {};
}

std::string OpenSslCertificateProcessing::ConvertTimeToAsn1String(
    const boost::posix_time::ptime& time)
{
    if (time.is_special())
        return boost::posix_time::to_iso_string(time) + "Z"; // not a time; later steps refuse it
    // Fractions are dropped: RFC 5280 forbids them in certificate times.
    const auto date = time.date();
    const auto day = time.time_of_day();
    char text[96];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", static_cast<int>(date.year()),
                  static_cast<int>(date.month()), static_cast<int>(date.day()),
                  static_cast<int>(day.hours()), static_cast<int>(day.minutes()),
                  static_cast<int>(day.seconds()));
    return text;
}

bool OpenSslCertificateProcessing::IsCertificateAuthority(const std::string& certificatePem)
{
    const X509Ptr certificate = CertificateFromPem(certificatePem);
    return certificate && IsCa(certificate.get());
}

bool OpenSslCertificateProcessing::IsValidDnsName(const std::string& name)
{
    if (name.empty() || name.size() > 253)
        return false;
    std::size_t labelLength = 0;
    for (const char c : name)
    {
        if (c == '.')
        {
            if (labelLength == 0)
                return false;
            labelLength = 0;
            continue;
        }
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed || ++labelLength > 63)
            return false;
    }
    return labelLength != 0;
}

int OpenSslCertificateProcessing::AddExt(X509* certificate, int nid, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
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
    X509ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, value.c_str()));
    if (!extension || sk_X509_EXTENSION_push(extensionList, extension.get()) <= 0)
    {
        ERR_clear_error();
        CertLog(kPrefix + "AddExt Could not set extension");
        return 0;
    }
    extension.release();
    return 1;
}

int OpenSslCertificateProcessing::createCaCert(X509Ptr& certificate, EvpPkeyPtr& key,
                                               const std::string& country,
                                               const std::string& commonName,
                                               const std::string& organisation,
                                               const std::string& notBefore,
                                               const std::string& notAfter, bool renewal)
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
    if (X509_set_version(x, X509_VERSION_3) != 1)
    {
        CertLog(where + "Could not assign certificate version");
        return 0;
    }
    if (renewal ? !SetRandomSerial(x, where, kCaSerialSteps) : ASN1_INTEGER_set(X509_get_serialNumber(x), 1) != 1)
    {
        if (!renewal)
            CertLog(where + "Could not assign serial number");
        return 0;
    }
    if (!SetTime(X509_getm_notBefore(x), notBefore))
    {
        CertLog(kPrefix + "CreateCertificate Could not set the start time, %1% is not in the "
                          "format YYYYMMDDHHMMSSZ",
                notBefore);
        return 0;
    }
    if (!SetTime(X509_getm_notAfter(x), notAfter))
    {
        CertLog(kPrefix + "CreateCertificate Could not set the end time, %1% is not in the format "
                          "YYYYMMDDHHMMSSZ",
                notAfter);
        return 0;
    }
    if (!CheckWindow(x))
        return 0;
    if (X509_set_pubkey(x, key.get()) != 1)
    {
        CertLog(where + "Could not set public key");
        return 0;
    }
    X509_NAME* name = X509_get_subject_name(x);
    if (!AddNameEntry(name, "C", country))
    {
        CertLog(where + "Could not set the country attribute");
        return 0;
    }
    if (!AddNameEntry(name, "CN", commonName))
    {
        CertLog(where + "Could not set the CommonName");
        return 0;
    }
    if (!AddNameEntry(name, "O", organisation))
    {
        CertLog(where + "Could not set the organisation");
        return 0;
    }
    if (X509_set_issuer_name(x, name) != 1)
    {
        CertLog(where + "Could not set the issuer name");
        return 0;
    }
    if (!AddExt(x, NID_basic_constraints, "critical,CA:TRUE"))
    {
        CertLog(where + "Could not set the certificate constraints");
        return 0;
    }
    if (!AddExt(x, NID_key_usage, "critical,keyCertSign,cRLSign"))
    {
        CertLog(where + "Could not set the key usage rights");
        return 0;
    }
    if (!AddExt(x, NID_subject_key_identifier, "hash"))
    {
        CertLog(where + "Could not set the key identifier");
        return 0;
    }
    if (!AddExt(x, NID_netscape_cert_type, "sslCA"))
    {
        CertLog(where + "Could not set the cert type");
        return 0;
    }
    if (X509_sign(x, key.get(), EVP_sha256()) <= 0)
    {
        ERR_clear_error();
        CertLog(where + "Could not sign the certificate");
        return 0;
    }
    return 1;
}

std::shared_ptr<ICertificate> OpenSslCertificateProcessing::CreateCaFromKey(
    EvpPkeyPtr key, bool renewal, const std::string& country, const std::string& commonName,
    const std::string& organisation, const std::string& notBefore, const std::string& notAfter)
{
    X509Ptr certificate;
    std::shared_ptr<ICertificate> result;
    if (createCaCert(certificate, key, country, commonName, organisation, notBefore, notAfter,
                     renewal))
    {
        const auto privatePem = ConvertPrivateKeyToPemEncodedString(key.get());
        const auto publicPem = ConvertPublicKeyToPemEncodedString(key.get());
        const auto certificatePem = ConvertCertificatetoPemEncodedString(certificate.get());
        if (!privatePem.empty() && !publicPem.empty() && !certificatePem.empty())
            result = Certificate::Factory(commonName, certificatePem, privatePem, publicPem,
                                          ExtractNotBefore(certificate.get()),
                                          ExtractNotAfter(certificate.get()));
    }
    if (!result)
        CertLog(kPrefix + "CreateCA Could not create CA");
    return result;
}

std::shared_ptr<ICertificate> OpenSslCertificateProcessing::CreateCA(
    const std::string& country, const std::string& commonName, const std::string& organisation,
    const std::string& notBefore, const std::string& notAfter)
{
    if (country.empty() || commonName.empty() || organisation.empty())
        return {};
    // The window is checked before a 4096-bit key is spent on it.
    X509Ptr probe(X509_new());
    bool usable = probe != nullptr;
    if (usable && !SetTime(X509_getm_notBefore(probe.get()), notBefore))
    {
        CertLog(kPrefix + "CreateCertificate Could not set the start time, %1% is not in the "
                          "format YYYYMMDDHHMMSSZ",
                notBefore);
        usable = false;
    }
    if (usable && !SetTime(X509_getm_notAfter(probe.get()), notAfter))
    {
        CertLog(kPrefix + "CreateCertificate Could not set the end time, %1% is not in the format "
                          "YYYYMMDDHHMMSSZ",
                notAfter);
        usable = false;
    }
    if (!usable || !CheckWindow(probe.get()))
    {
        CertLog(kPrefix + "CreateCA Could not create CA");
        return {};
    }
    return CreateCaFromKey({}, false, country, commonName, organisation, notBefore, notAfter);
}

std::shared_ptr<ICertificate> OpenSslCertificateProcessing::CreateCA(
    const std::shared_ptr<ICertificate>& existingCa, const std::string& country,
    const std::string& commonName, const std::string& organisation, const std::string& notBefore,
    const std::string& notAfter)
{
    if (!existingCa || country.empty() || commonName.empty() || organisation.empty())
        return {};
    // A CA key that cannot be read must not silently turn into a new key: the
    // renewal would then break every certificate issued before.
    EvpPkeyPtr key = ReadPrivateKey(existingCa->GetPrivateKey());
    if (!key)
    {
        CertLog(kPrefix + "createCaCert Could not set public key");
        CertLog(kPrefix + "CreateCA Could not create CA");
        return {};
    }
    // A renewal over a key that is not the CA's would give the device a new
    // CA under the old name, and every certificate issued before would fail.
    const X509Ptr existing = CertificateFromPem(existingCa->GetCertificate());
    if (!KeyBelongsTo(existing.get(), key.get()))
    {
        CertLog(kPrefix + "CreateCA The private key does not belong to the CA certificate");
        CertLog(kPrefix + "CreateCA Could not create CA");
        return {};
    }
    return CreateCaFromKey(std::move(key), true, country, commonName, organisation, notBefore,
                           notAfter);
}

std::shared_ptr<ICertificateRequest> OpenSslCertificateProcessing::BuildRequest(
    EVP_PKEY* key, const std::string& commonName, const std::string& organisation,
    const CertificateOptions& options, const std::string& privateKeyPem, const char* signFailure)
{
    const std::string where = kPrefix + "CreateCSR ";
    X509ReqPtr request(X509_REQ_new());
    if (!request || X509_REQ_set_version(request.get(), 0) != 1)
    {
        CertLog(where + "Could not set certificate version");
        return {};
    }
    X509_NAME* name = X509_REQ_get_subject_name(request.get());
    if (!AddNameEntry(name, "O", organisation))
    {
        CertLog(where + "Could not set organisation");
        return {};
    }
    if (!AddNameEntry(name, "CN", commonName))
    {
        CertLog(where + "Could not set CommonName");
        return {};
    }
    ExtensionStackPtr extensions(sk_X509_EXTENSION_new_null());
    const std::string keyUsage = JoinKeyUsages(options);
    if (extensions && !keyUsage.empty() && !AddExt(extensions.get(), keyUsage))
        CertLog(where + "Could not set the key rights");
    if (!extensions || X509_REQ_add_extensions(request.get(), extensions.get()) != 1)
    {
        ERR_clear_error();
        CertLog(where + "Could not set the extensions");
    }
    extensions.reset();
    if (privateKeyPem.empty())
    {
        CertLog(where + "Could not transform private key into PEM format");
        return {};
    }
    if (X509_REQ_set_pubkey(request.get(), key) != 1)
    {
        CertLog(where + "Could not set the public key");
        return {};
    }
    // Ed25519 hashes as part of its signature and takes no digest.
    if (X509_REQ_sign(request.get(), key, EVP_PKEY_is_a(key, "ED25519") ? nullptr : EVP_sha256()) <= 0)
    {
        ERR_clear_error();
        CertLog(where + signFailure);
        return {};
    }
    const auto requestPem = ConvertCertificateRequesttoPemEncodedString(request.get());
    if (requestPem.empty())
        return {};
    return std::make_shared<CertificateRequest>(commonName, organisation, requestPem,
                                                privateKeyPem);
}

std::shared_ptr<ICertificateRequest>
OpenSslCertificateProcessing::CreateCSR(const std::string& commonName,
                                        const std::string& organisation,
                                        const std::shared_ptr<CertificateOptions>& options)
{
    if (commonName.empty() || organisation.empty() || !options)
        return {};
    EvpPkeyPtr key = GenerateRsaKey(kRequestKeyBits, kPrefix + "CreateCSR ", kRequestKeySteps);
    if (!key)
        return {};
    return BuildRequest(key.get(), commonName, organisation, *options,
                        ConvertPrivateKeyToPemEncodedString(key.get()),
                        "Could not sign the request with the CA key");
}

std::shared_ptr<ICertificateRequest>
OpenSslCertificateProcessing::CreateCSR(const std::shared_ptr<ICertificate>& existingCertificate,
                                        const std::string& organisation,
                                        const std::shared_ptr<CertificateOptions>& options)
{
    if (!existingCertificate || existingCertificate->GetPrivateKey().empty() ||
        existingCertificate->GetPublicKey().empty() || organisation.empty() || !options)
        return {};
    EvpPkeyPtr key = ReadPrivateKey(existingCertificate->GetPrivateKey());
    if (!key)
    {
        CertLog(kPrefix + "CreateCSR Could not set the public key");
        return {};
    }
    const X509Ptr existing = CertificateFromPem(existingCertificate->GetCertificate());
    if (!KeyBelongsTo(existing.get(), key.get()))
    {
        CertLog(kPrefix + "CreateCSR The private key does not belong to the certificate of %1%",
                existingCertificate->GetCommonName());
        return {};
    }
    return BuildRequest(key.get(), existingCertificate->GetCommonName(), organisation, *options,
                        existingCertificate->GetPrivateKey(),
                        "Could not sign the request with the key");
}

std::shared_ptr<ICertificate> OpenSslCertificateProcessing::CreateCertificate(
    const std::shared_ptr<ICertificateRequest>& request, const std::shared_ptr<ICertificate>& ca,
    const std::string& commonName, const std::shared_ptr<CertificateOptions>& options)
{
    return CreateCertificate(request, ca, commonName, options, std::string(), std::string());
}

std::shared_ptr<ICertificate> OpenSslCertificateProcessing::CreateCertificate(
    const std::shared_ptr<ICertificateRequest>& request, const std::shared_ptr<ICertificate>& ca,
    const std::string& commonName, const std::shared_ptr<CertificateOptions>& options,
    const std::string& notBefore, const std::string& notAfter)
{
    if (!request || !ca || !options || commonName.empty())
        return {};
    const std::string where = kPrefix + "CreateCertificate ";

    const std::string& requestPem = request->GetRequest();
    BioPtr requestBio(BIO_new_mem_buf(requestPem.data(), static_cast<int>(requestPem.size())));
    if (!requestBio)
    {
        CertLog(where + "Could not create the certificate request BIO from a buffer");
        return {};
    }
    X509ReqPtr x509Request(PEM_read_bio_X509_REQ(requestBio.get(), nullptr, nullptr, nullptr));
    if (!x509Request)
    {
        ERR_clear_error();
        CertLog(where + "Could not parse a valid certificate request from the buffer");
        return {};
    }
    const std::string& caPem = ca->GetCertificate();
    BioPtr caBio(BIO_new_mem_buf(caPem.data(), static_cast<int>(caPem.size())));
    if (!caBio)
    {
        CertLog(where + "Could not create the certificate from a buffer");
        return {};
    }
    X509Ptr caCertificate(PEM_read_bio_X509(caBio.get(), nullptr, nullptr, nullptr));
    if (!caCertificate)
    {
        ERR_clear_error();
        CertLog(where + "Could not parse a valid certificate from the buffer");
        return {};
    }
    const std::string& caKeyPem = ca->GetPrivateKey();
    BioPtr caKeyBio(BIO_new_mem_buf(caKeyPem.data(), static_cast<int>(caKeyPem.size())));
    if (!caKeyBio)
    {
        CertLog(where + "Could not create the private certificate BIO from a buffer");
        return {};
    }
    EvpPkeyPtr caKey(PEM_read_bio_PrivateKey(caKeyBio.get(), nullptr, NoPassphrase, nullptr));
    if (!caKey)
    {
        ERR_clear_error();
        CertLog(where + "Could not parse a valid private key from the buffer");
        return {};
    }
    if (!KeyBelongsTo(caCertificate.get(), caKey.get()))
    {
        CertLog(where + "The private key of %1% does not belong to its certificate",
                ca->GetCommonName());
        return {};
    }
    // Only a CA signs: a leaf that signed would issue certificates that no
    // verifier accepts.
    if (!IsCa(caCertificate.get()))
    {
        CertLog(where + "%1% is no certificate authority: signing needs basicConstraints CA:TRUE "
                        "and the key usage keyCertSign",
                ca->GetCommonName());
        return {};
    }
    X509Ptr certificate(X509_new());
    if (!certificate)
    {
        CertLog(where + "Could not create new certificate object");
        return {};
    }
    X509* x = certificate.get();
    if (X509_set_version(x, X509_VERSION_3) != 1)
    {
        CertLog(where + "Could not set certificate version");
        return {};
    }
    if (!SetRandomSerial(x, where, kIssuedSerialSteps))
        return {};

    X509_NAME* requestSubject = X509_REQ_get_subject_name(x509Request.get());
    X509NamePtr subject(requestSubject ? X509_NAME_dup(requestSubject) : nullptr);
    if (!subject)
    {
        CertLog(where + "Could not get the subject from the certificate request");
        return {};
    }
    // The issued name is ours, whatever the request asked for.
    for (int index = X509_NAME_get_index_by_NID(subject.get(), NID_commonName, -1); index >= 0;)
    {
        if (!X509_NAME_get_entry(subject.get(), index))
        {
            CertLog(where + "Could not retrieve CommonName entry due to invalid index");
            index = X509_NAME_get_index_by_NID(subject.get(), NID_commonName, index);
            continue;
        }
        X509NameEntryPtr removed(X509_NAME_delete_entry(subject.get(), index));
        if (!removed)
        {
            CertLog(where + "Could not delete CommonName attribute");
            return {};
        }
        index = X509_NAME_get_index_by_NID(subject.get(), NID_commonName, -1);
    }
    if (!AddNameEntry(subject.get(), "CN", commonName))
    {
        const std::string why = CommonNameRefusal(commonName);
        CertLog(where + "Could not set quorix defined CommonName" + (why.empty() ? "" : ": " + why));
        return {};
    }
    if (X509_set_subject_name(x, subject.get()) != 1)
    {
        CertLog(where + "Could not set subject name");
        return {};
    }
    X509_NAME* issuer = X509_get_subject_name(caCertificate.get());
    if (!issuer)
    {
        CertLog(where + "Could not retrieve subject name from certificate authority");
        return {};
    }
    if (X509_set_issuer_name(x, issuer) != 1)
    {
        CertLog(where + "Could not set issuer name");
        return {};
    }
    EvpPkeyPtr requestKey(X509_REQ_get_pubkey(x509Request.get()));
    const std::string publicPem = requestKey ? ConvertPublicKeyToPemEncodedString(requestKey.get())
                                             : std::string();
    if (publicPem.empty())
    {
        ERR_clear_error();
        CertLog(where + "Could not retrieve public key from request");
        return {};
    }
    const std::string refusal = RequestPolicy::Refusal(x509Request.get(), requestKey.get());
    if (!refusal.empty())
    {
        CertLog(where + "The request is refused: " + refusal);
        return {};
    }
    if (X509_REQ_verify(x509Request.get(), requestKey.get()) != 1)
    {
        ERR_clear_error();
        CertLog(where + "Could not verify the signature of the request");
        return {};
    }
    if (X509_set_pubkey(x, requestKey.get()) != 1)
    {
        CertLog(where + "Could not set the public key");
        return {};
    }
    if (notBefore.empty())
    {
        if (!X509_gmtime_adj(X509_getm_notBefore(x), 0))
        {
            CertLog(where + "Could not set the start time");
            return {};
        }
    }
    else if (!SetTime(X509_getm_notBefore(x), notBefore))
    {
        CertLog(where + "Could not parse the start time, %1% is not in the format YYYYMMDDHHMMSSZ",
                notBefore);
        return {};
    }
    if (notAfter.empty())
    {
        if (!X509_gmtime_adj(X509_getm_notAfter(x), kDefaultValiditySeconds))
        {
            CertLog(where + "Could not set the expiration time");
            return {};
        }
    }
    else if (!SetTime(X509_getm_notAfter(x), notAfter))
    {
        CertLog(where + "Could not parse the end time, %1% is not in the format YYYYMMDDHHMMSSZ",
                notAfter);
        return {};
    }
    if (!StartWithinCa(x, caCertificate.get()) || !EndWithinCa(x, caCertificate.get(), notAfter.empty()) ||
        !CheckWindow(x))
        return {};
    const std::string keyUsage = JoinKeyUsages(*options);
    if (!keyUsage.empty() && !AddExt(x, NID_key_usage, keyUsage))
    {
        CertLog(where + "Could not set the key rights");
        return {};
    }
    if (!AddSubjectAltName(x, *options))
    {
        ERR_clear_error();
        CertLog(where + "Could not set the DNS names");
        return {};
    }
    std::string extendedUsage;
    for (const auto& usage : options->GetExtendedKeyUsages())
        extendedUsage += (extendedUsage.empty() ? "" : ",") + usage;
    if (!extendedUsage.empty() && !AddExt(x, NID_ext_key_usage, extendedUsage))
    {
        CertLog(where + "Could not set the extended key usage %1%", extendedUsage);
        return {};
    }
    if (!AddKeyIdentifiers(x, caCertificate.get()))
        return {};
    if (X509_sign(x, caKey.get(), EVP_sha256()) <= 0)
    {
        ERR_clear_error();
        CertLog(where + "Could not sign new certificate");
        return {};
    }
    const auto certificatePem = ConvertCertificatetoPemEncodedString(x);
    if (certificatePem.empty())
        return {};
    return Certificate::Factory(commonName, certificatePem, request->GetPrivateKey(), publicPem,
                                ExtractNotBefore(x), ExtractNotAfter(x));
}

} // namespace qxcertificate
