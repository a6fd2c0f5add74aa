// CreateCertificate: the device CA signs a request. Each step is one concern
// (who signs, the names, the key, the validity, the extensions), and each
// works on objects that were parsed where the request and the CA came in.
#include <cctype>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "certtool/CertificateFields.h"
#include "certtool/CertificateLog.h"
#include "certtool/OpenSslCertificateProcessing.h"
#include "certtool/RequestPolicy.h"

namespace qxcertificate
{
using namespace Detail;

namespace
{

const std::string kSigning = "[Sandovar] OpenSslCertificateProcessing::CreateCertificate ";
constexpr long kDefaultValiditySeconds = 31536000; // 365 days
constexpr int kLargestCertificate = 16 * 1024;     // DER bytes

const CertificateFields::SerialSteps kIssuedSerialSteps = {"Could not create the serial number structrue",
                                                           "Could not set the serial number in structure",
                                                           "Could not set the serial number in certificate"};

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
        if (std::tolower(static_cast<unsigned char>(present[i])) != std::tolower(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

bool HoldsDnsName(GENERAL_NAMES* list, const std::string& name)
{
    for (int i = 0; i < sk_GENERAL_NAME_num(list); ++i)
        if (SameDnsName(sk_GENERAL_NAME_value(list, i), name))
            return true;
    return false;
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
        if (name.empty() || HoldsDnsName(list.get(), name))
            continue;
        if (!OpenSslCertificateProcessing::IsValidDnsName(name))
        {
            CertLog(kSigning + "%1% is not a valid DNS name", name);
            return false;
        }
        Ia5StringPtr text(ASN1_IA5STRING_new());
        GeneralNamePtr entry(GENERAL_NAME_new());
        if (!text || !entry || ASN1_STRING_set(text.get(), name.data(), static_cast<int>(name.size())) != 1)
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

// A certificate that outlives its CA stops verifying when the CA ends. An end
// the caller gave is refused; the default end of an issued certificate is
// moved to the CA's, which is said.
bool EndWithinCa(X509* certificate, X509* ca, bool defaultEnd)
{
    const ASN1_TIME* caEnd = X509_get0_notAfter(ca);
    if (ASN1_TIME_compare(X509_get0_notAfter(certificate), caEnd) <= 0)
        return true;
    const std::string caText = OpenSslCertificateProcessing::ConvertAsn1TimeToString(caEnd);
    if (!defaultEnd)
    {
        CertLog(kSigning + "The end of validity " +
                OpenSslCertificateProcessing::ConvertAsn1TimeToString(X509_get0_notAfter(certificate)) +
                " lies after the end of the certificate authority, " + caText);
        return false;
    }
    if (X509_set1_notAfter(certificate, caEnd) != 1)
    {
        ERR_clear_error();
        CertLog(kSigning + "Could not set the expiration time");
        return false;
    }
    CertLog(kSigning + "The certificate ends with the certificate authority, at " + caText +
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
    CertLog(kSigning + "The start of validity " +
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
            CertLog(kSigning + identifier.failure);
            return false;
        }
    }
    return true;
}

// The CA may sign: its certificate and key are there, the key is the
// certificate's, and the certificate is a CA's (a leaf that signed would
// issue certificates that no verifier accepts).
bool MaySign(const ICertificate& ca)
{
    X509* certificate = ca.GetParsedCertificate();
    if (!certificate)
    {
        CertLog(kSigning + "Could not parse a valid certificate from the buffer");
        return false;
    }
    if (!ca.GetParsedPrivateKey())
    {
        CertLog(kSigning + "Could not parse a valid private key from the buffer");
        return false;
    }
    if (!CertificateFields::KeyBelongsTo(certificate, ca.GetParsedPrivateKey()))
    {
        CertLog(kSigning + "The private key of %1% does not belong to its certificate", ca.GetCommonName());
        return false;
    }
    if (!OpenSslCertificateProcessing::IsCertificateAuthority(certificate))
    {
        CertLog(kSigning + "%1% is no certificate authority: signing needs basicConstraints CA:TRUE "
                           "and the key usage keyCertSign",
                ca.GetCommonName());
        return false;
    }
    return true;
}

// A version 3 certificate with a random serial; empty after saying why not.
X509Ptr NewCertificate()
{
    X509Ptr certificate(X509_new());
    if (!certificate)
    {
        CertLog(kSigning + "Could not create new certificate object");
        return {};
    }
    if (X509_set_version(certificate.get(), X509_VERSION_3) != 1)
    {
        CertLog(kSigning + "Could not set certificate version");
        return {};
    }
    if (!CertificateFields::SetRandomSerial(certificate.get(), kSigning, kIssuedSerialSteps))
        return {};
    return certificate;
}

// The issued name is ours, whatever the request asked for: every common name
// of the subject goes.
bool RemoveCommonNames(X509_NAME* subject)
{
    for (int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1); index >= 0;)
    {
        if (!X509_NAME_get_entry(subject, index))
        {
            CertLog(kSigning + "Could not retrieve CommonName entry due to invalid index");
            index = X509_NAME_get_index_by_NID(subject, NID_commonName, index);
            continue;
        }
        X509NameEntryPtr removed(X509_NAME_delete_entry(subject, index));
        if (!removed)
        {
            CertLog(kSigning + "Could not delete CommonName attribute");
            return false;
        }
        index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    }
    return true;
}

// Subject: the request's, under the given common name (the other entries
// kept in their order); issuer: the CA's subject.
bool SetNames(X509* certificate, X509_REQ* request, X509* ca, const std::string& commonName)
{
    X509_NAME* requestSubject = X509_REQ_get_subject_name(request);
    X509NamePtr subject(requestSubject ? X509_NAME_dup(requestSubject) : nullptr);
    if (!subject)
    {
        CertLog(kSigning + "Could not get the subject from the certificate request");
        return false;
    }
    if (!RemoveCommonNames(subject.get()))
        return false;
    if (!CertificateFields::AddNameEntry(subject.get(), "CN", commonName))
    {
        const std::string why = OpenSslCertificateProcessing::CommonNameRefusal(commonName);
        CertLog(kSigning + "Could not set quorix defined CommonName" + (why.empty() ? "" : ": " + why));
        return false;
    }
    // A certificate under its CA's own name would pass for the CA, or for a
    // part of it, whatever road it came by.
    std::string refusal = RequestPolicy::IssuedNameRefusal(subject.get(), commonName, ca);
    if (refusal.empty() && X509_NAME_cmp(subject.get(), X509_get_subject_name(ca)) == 0)
        refusal = "its subject is the certificate authority's own";
    if (!refusal.empty())
    {
        CertLog(kSigning + "The certificate is refused: " + refusal);
        return false;
    }
    if (X509_set_subject_name(certificate, subject.get()) != 1)
    {
        CertLog(kSigning + "Could not set subject name");
        return false;
    }
    X509_NAME* issuer = X509_get_subject_name(ca);
    if (!issuer)
    {
        CertLog(kSigning + "Could not retrieve subject name from certificate authority");
        return false;
    }
    if (X509_set_issuer_name(certificate, issuer) != 1)
    {
        CertLog(kSigning + "Could not set issuer name");
        return false;
    }
    return true;
}

// The request's key, when the CA takes such a key and the request's
// signature proves that the requester holds it.
bool SetRequestKey(X509* certificate, X509_REQ* request)
{
    EvpPkeyPtr key(X509_REQ_get_pubkey(request));
    if (!key)
    {
        ERR_clear_error();
        CertLog(kSigning + "Could not retrieve public key from request");
        return false;
    }
    const std::string refusal = RequestPolicy::Refusal(request, key.get());
    if (!refusal.empty())
    {
        CertLog(kSigning + "The request is refused: " + refusal);
        return false;
    }
    if (X509_REQ_verify(request, key.get()) != 1)
    {
        ERR_clear_error();
        CertLog(kSigning + "Could not verify the signature of the request");
        return false;
    }
    if (X509_set_pubkey(certificate, key.get()) != 1)
    {
        CertLog(kSigning + "Could not set the public key");
        return false;
    }
    return true;
}

// One bound: the time given, or now plus the default offset.
bool SetBound(ASN1_TIME* bound, const boost::posix_time::ptime* given, long defaultOffset, const char* noDefault,
              const char* notGiven)
{
    if (!given)
    {
        if (X509_gmtime_adj(bound, defaultOffset))
            return true;
        CertLog(kSigning + noDefault);
        return false;
    }
    if (CertificateFields::SetTime(bound, *given))
        return true;
    CertLog(kSigning + notGiven, CertificateFields::Asn1TimeText(*given));
    return false;
}

// The window given, or from now for 365 days; within the CA's validity.
bool SetValidity(X509* certificate, const ValidityWindow* window, X509* ca)
{
    if (!SetBound(X509_getm_notBefore(certificate), window ? &window->start : nullptr, 0,
                  "Could not set the start time",
                  "Could not parse the start time, %1% is not in the format YYYYMMDDHHMMSSZ") ||
        !SetBound(X509_getm_notAfter(certificate), window ? &window->end : nullptr, kDefaultValiditySeconds,
                  "Could not set the expiration time",
                  "Could not parse the end time, %1% is not in the format YYYYMMDDHHMMSSZ"))
        return false;
    return StartWithinCa(certificate, ca) && EndWithinCa(certificate, ca, window == nullptr) &&
           CertificateFields::EndsAfterStart(certificate);
}

// keyUsage, subjectAltName, extendedKeyUsage, as the options give them, and
// the key identifiers.
bool AddExtensions(X509* certificate, const CertificateOptions& options, X509* ca)
{
    const std::string keyUsage = CertificateFields::JoinKeyUsages(options);
    if (!keyUsage.empty() && !OpenSslCertificateProcessing::AddExt(certificate, NID_key_usage, keyUsage))
    {
        CertLog(kSigning + "Could not set the key rights");
        return false;
    }
    if (!AddSubjectAltName(certificate, options))
    {
        ERR_clear_error();
        CertLog(kSigning + "Could not set the DNS names");
        return false;
    }
    std::string extendedUsage;
    for (const auto& usage : options.GetExtendedKeyUsages())
        extendedUsage += (extendedUsage.empty() ? "" : ",") + usage;
    if (!extendedUsage.empty() && !OpenSslCertificateProcessing::AddExt(certificate, NID_ext_key_usage, extendedUsage))
    {
        CertLog(kSigning + "Could not set the extended key usage %1%", extendedUsage);
        return false;
    }
    return AddKeyIdentifiers(certificate, ca);
}

} // namespace

std::shared_ptr<ICertificate> OpenSslCertificateProcessing::CreateCertificate(
    const std::shared_ptr<ICertificateRequest>& request, const std::shared_ptr<ICertificate>& ca,
    const std::string& commonName, const std::shared_ptr<CertificateOptions>& options)
{
    return Sign(request, ca, commonName, options, nullptr);
}

std::shared_ptr<ICertificate> OpenSslCertificateProcessing::CreateCertificate(
    const std::shared_ptr<ICertificateRequest>& request, const std::shared_ptr<ICertificate>& ca,
    const std::string& commonName, const std::shared_ptr<CertificateOptions>& options, const ValidityWindow& window)
{
    return Sign(request, ca, commonName, options, &window);
}

std::shared_ptr<ICertificate> OpenSslCertificateProcessing::Sign(const std::shared_ptr<ICertificateRequest>& request,
                                                                 const std::shared_ptr<ICertificate>& ca,
                                                                 const std::string& commonName,
                                                                 const std::shared_ptr<CertificateOptions>& options,
                                                                 const ValidityWindow* window)
{
    if (!request || !ca || !options || commonName.empty())
        return {};
    X509_REQ* parsedRequest = request->GetParsedRequest();
    if (!parsedRequest)
    {
        CertLog(kSigning + "Could not parse a valid certificate request from the buffer");
        return {};
    }
    if (!MaySign(*ca))
        return {};
    X509* caCertificate = ca->GetParsedCertificate();
    X509Ptr certificate = NewCertificate();
    if (!certificate || !SetNames(certificate.get(), parsedRequest, caCertificate, commonName) ||
        !SetRequestKey(certificate.get(), parsedRequest) || !SetValidity(certificate.get(), window, caCertificate) ||
        !AddExtensions(certificate.get(), *options, caCertificate))
        return {};
    if (X509_sign(certificate.get(), ca->GetParsedPrivateKey(), EVP_sha256()) <= 0)
    {
        ERR_clear_error();
        CertLog(kSigning + "Could not sign new certificate");
        return {};
    }
    // What the request policy bounds keeps it far smaller; this is the bound
    // every road has, whatever a change above lets through.
    const int size = i2d_X509(certificate.get(), nullptr);
    if (size <= 0 || size > kLargestCertificate)
    {
        ERR_clear_error();
        CertLog(kSigning + "The certificate would have " + std::to_string(size) + " bytes; at most " +
                std::to_string(kLargestCertificate) + " are allowed");
        return {};
    }
    // The key that came with the request, when this tool made the request.
    return MakeCertificate(commonName, std::move(certificate), Shared(request->GetParsedPrivateKey()));
}

} // namespace qxcertificate
