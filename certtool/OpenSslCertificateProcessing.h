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
    std::shared_ptr<ICertificate> CreateCA(const std::string& country,
                                           const std::string& commonName,
                                           const std::string& organisation,
                                           const std::string& notBefore,
                                           const std::string& notAfter) override;
    std::shared_ptr<ICertificate> CreateCA(const std::shared_ptr<ICertificate>& existingCa,
                                           const std::string& country,
                                           const std::string& commonName,
                                           const std::string& organisation,
                                           const std::string& notBefore,
                                           const std::string& notAfter) override;
    std::shared_ptr<ICertificateRequest>
    CreateCSR(const std::string& commonName, const std::string& organisation,
              const std::shared_ptr<CertificateOptions>& options) override;
    std::shared_ptr<ICertificateRequest>
    CreateCSR(const std::shared_ptr<ICertificate>& existingCertificate,
              const std::string& organisation,
              const std::shared_ptr<CertificateOptions>& options) override;
    std::shared_ptr<ICertificate>
    CreateCertificate(const std::shared_ptr<ICertificateRequest>& request,
                      const std::shared_ptr<ICertificate>& ca, const std::string& commonName,
                      const std::shared_ptr<CertificateOptions>& options) override;
    std::shared_ptr<ICertificate>
    CreateCertificate(const std::shared_ptr<ICertificateRequest>& request,
                      const std::shared_ptr<ICertificate>& ca, const std::string& commonName,
                      const std::shared_ptr<CertificateOptions>& options,
                      const std::string& notBefore, const std::string& notAfter) override;
    std::shared_ptr<ICertificate> ReadCertificate(const std::string& certificatePath,
                                                  const std::string& privateKeyPath) override;
    std::shared_ptr<ICertificateRequest> ParseCertificateRequest(const std::string& text,
                                                                 std::uint8_t& status) override;
    bool WriteCertificate(const std::shared_ptr<ICertificate>& certificate,
                          const std::string& certificateFolder,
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
    // renewal can carry them over; empty when there are none or the text is no
    // certificate.
    static std::vector<std::string> ReadDnsNames(const std::string& certificatePem);

    // True for a certificate that may sign others: basicConstraints CA:TRUE
    // and the key usage keyCertSign.
    static bool IsCertificateAuthority(const std::string& certificatePem);

    // A DNS name that may go into subjectAltName: dot-separated labels of
    // letters, digits, '-' and '_', each 1 to 63 bytes, at most 253 in all.
    static bool IsValidDnsName(const std::string& name);

    // Why a text cannot be a certificate's common name (not UTF-8, a C1
    // control character, or more than 64 characters); empty when it can.
    static std::string CommonNameRefusal(const std::string& name);

    // PEM conversions and time texts shared by the creating and the reading
    // operations.
    static std::string ConvertPrivateKeyToPemEncodedString(EVP_PKEY* key);
    static std::string ConvertPublicKeyToPemEncodedString(EVP_PKEY* key);
    static std::string ConvertCertificatetoPemEncodedString(X509* certificate);
    static std::string ConvertCertificateRequesttoPemEncodedString(X509_REQ* request);
    static std::string ConvertAsn1TimeToString(const ASN1_TIME* time);
    static std::string ExtractNotBefore(const X509* certificate);
    static std::string ExtractNotAfter(const X509* certificate);
    static std::shared_ptr<ICertificate> BuildCertificate(X509* certificate,
                                                          const std::string& privateKeyPem);

private:
    static int AddExt(X509* certificate, int nid, const std::string& value);
    static int AddExt(STACK_OF(X509_EXTENSION) * extensionList, const std::string& value);
    static int createCaCert(Detail::X509Ptr& certificate, Detail::EvpPkeyPtr& key,
                            const std::string& country,
                            const std::string& commonName, const std::string& organisation,
                            const std::string& notBefore, const std::string& notAfter,
                            bool renewal);
    std::shared_ptr<ICertificate> CreateCaFromKey(Detail::EvpPkeyPtr key, bool renewal,
                                                  const std::string& country,
                                                  const std::string& commonName,
                                                  const std::string& organisation,
                                                  const std::string& notBefore,
                                                  const std::string& notAfter);
    std::shared_ptr<ICertificateRequest> BuildRequest(EVP_PKEY* key, const std::string& commonName,
                                                      const std::string& organisation,
                                                      const CertificateOptions& options,
                                                      const std::string& privateKeyPem,
                                                      const char* signFailure);
};

} // namespace qxcertificate
