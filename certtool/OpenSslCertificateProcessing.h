#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "certtool/ICertificateProcessing.h"
#include "certtool/OpenSslHandles.h"

namespace qxcertificate
{

// The only code of the certificate tool that talks to OpenSSL. Keeps no
// state: every call builds its objects and releases them before returning.
class OpenSslCertificateProcessing : public ICertificateProcessing
{
public:
    std::string ConvertTimeToAsn1String(const boost::posix_time::ptime& time) override;
    std::shared_ptr<ICertificate> CreateCA(const std::string& country, const std::string& commonName,
                                           const std::string& organisation, const ValidityWindow& window) override;
    std::shared_ptr<ICertificate> CreateCA(const std::shared_ptr<ICertificate>& existingCa, const std::string& country,
                                           const std::string& commonName, const std::string& organisation,
                                           const ValidityWindow& window) override;
    std::shared_ptr<ICertificateRequest> CreateCSR(const std::string& commonName, const std::string& organisation,
                                                   const std::shared_ptr<CertificateOptions>& options) override;
    std::shared_ptr<ICertificateRequest> CreateCSR(const std::shared_ptr<ICertificate>& existingCertificate,
                                                   const std::string& organisation,
                                                   const std::shared_ptr<CertificateOptions>& options) override;
    std::shared_ptr<ICertificate> CreateCertificate(const std::shared_ptr<ICertificateRequest>& request,
                                                    const std::shared_ptr<ICertificate>& ca,
                                                    const std::string& commonName,
                                                    const std::shared_ptr<CertificateOptions>& options) override;
    std::shared_ptr<ICertificate> CreateCertificate(const std::shared_ptr<ICertificateRequest>& request,
                                                    const std::shared_ptr<ICertificate>& ca,
                                                    const std::string& commonName,
                                                    const std::shared_ptr<CertificateOptions>& options,
                                                    const ValidityWindow& window) override;
    std::shared_ptr<ICertificate> ReadCertificate(const std::string& certificatePath,
                                                  const std::string& privateKeyPath) override;
    Status ParseCertificateRequest(const std::string& text, std::shared_ptr<ICertificateRequest>& request) override;
    bool WriteCertificate(const std::shared_ptr<ICertificate>& certificate, const std::string& certificateFolder,
                          const std::string& keyFolder) override;
    std::shared_ptr<ICertificate> ParseCertificate(const std::string& text) override;
    void RemoveCertificate(const std::string& path) override;

    // ReadCertificate of texts that the caller read itself (from a folder it
    // judged); the paths only name the files in messages. An empty key path
    // reads no key.
    static std::shared_ptr<ICertificate> ReadCertificateTexts(const std::string& certificateText,
                                                              const std::string& keyText,
                                                              const std::string& certificatePath,
                                                              const std::string& privateKeyPath);

    // The DNS names of a certificate's subjectAltName, in order, so that a
    // renewal can carry them over; empty when there are none or there is no
    // certificate.
    static std::vector<std::string> ReadDnsNames(X509* certificate);

    // True for a certificate that may sign others: basicConstraints CA:TRUE
    // and the key usage keyCertSign.
    static bool IsCertificateAuthority(X509* certificate);

    // A DNS name that may go into subjectAltName: dot-separated labels of
    // letters, digits, '-' and '_', each 1 to 63 bytes, at most 253 in all.
    static bool IsValidDnsName(const std::string& name);

    // Why a text cannot be a certificate's common name (not UTF-8, a C1
    // control character, or more than 64 characters); empty when it can.
    static std::string CommonNameRefusal(const std::string& name);

    // One extension from OpenSSL's configuration text, added to a
    // certificate (issuer and subject both that certificate), or a keyUsage
    // pushed onto a request's list. 1 on success; 0 after logging.
    static int AddExt(X509* certificate, int nid, const std::string& value);
    static int AddExt(STACK_OF(X509_EXTENSION) * extensionList, const std::string& value);

    // PEM conversions and time texts shared by the creating and the reading
    // operations.
    static std::string ConvertPrivateKeyToPemEncodedString(EVP_PKEY* key);
    static std::string ConvertPublicKeyToPemEncodedString(EVP_PKEY* key);
    static std::string ConvertCertificatetoPemEncodedString(X509* certificate);
    static std::string ConvertCertificateRequesttoPemEncodedString(X509_REQ* request);
    static std::string ConvertAsn1TimeToString(const ASN1_TIME* time);
    static std::string ExtractNotBefore(const X509* certificate);
    static std::string ExtractNotAfter(const X509* certificate);
    // The certificate, named by the first common name of its subject, with
    // its private key when there is one; the objects go into the result.
    static std::shared_ptr<ICertificate> BuildCertificate(Detail::X509Ptr certificate, Detail::EvpPkeyPtr privateKey);

private:
    // BuildCertificate under a name that the caller gave the certificate.
    static std::shared_ptr<ICertificate> MakeCertificate(const std::string& commonName, Detail::X509Ptr certificate,
                                                         Detail::EvpPkeyPtr privateKey);
    static int createCaCert(Detail::X509Ptr& certificate, Detail::EvpPkeyPtr& key, const std::string& country,
                            const std::string& commonName, const std::string& organisation,
                            const ValidityWindow& window, bool renewal);
    static std::shared_ptr<ICertificate> CreateCaFromKey(Detail::EvpPkeyPtr key, bool renewal,
                                                         const std::string& country, const std::string& commonName,
                                                         const std::string& organisation,
                                                         const ValidityWindow& window);
    static std::shared_ptr<ICertificateRequest> BuildRequest(Detail::EvpPkeyPtr key, const std::string& commonName,
                                                             const std::string& organisation,
                                                             const CertificateOptions& options,
                                                             const std::string& privateKeyPem,
                                                             const char* signFailure);
    // Both forms of CreateCertificate; no window is the default one.
    static std::shared_ptr<ICertificate> Sign(const std::shared_ptr<ICertificateRequest>& request,
                                              const std::shared_ptr<ICertificate>& ca, const std::string& commonName,
                                              const std::shared_ptr<CertificateOptions>& options,
                                              const ValidityWindow* window);
};

} // namespace qxcertificate
