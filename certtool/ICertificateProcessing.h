#pragma once

#include <memory>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "certtool/CertificateOptions.h"
#include "certtool/ICertificate.h"
#include "certtool/ICertificateRequest.h"
#include "certtool/Status.h"
#include "certtool/ValidityWindow.h"

namespace qxcertificate
{

// Keys, requests and certificates of the device's small PKI, and their PEM
// files. Texts are read into objects once, by ReadCertificate, ParseCertificate
// and ParseCertificateRequest; every other operation takes those objects.
// Every operation that returns a pointer gives the empty pointer on failure.
class ICertificateProcessing
{
public:
    virtual std::string ConvertTimeToAsn1String(const boost::posix_time::ptime& time) = 0;
    virtual std::shared_ptr<ICertificate> CreateCA(const std::string& country,
                                                   const std::string& commonName,
                                                   const std::string& organisation,
                                                   const ValidityWindow& window) = 0;
    virtual std::shared_ptr<ICertificate> CreateCA(const std::shared_ptr<ICertificate>& existingCa,
                                                   const std::string& country,
                                                   const std::string& commonName,
                                                   const std::string& organisation,
                                                   const ValidityWindow& window) = 0;
    virtual std::shared_ptr<ICertificateRequest>
    CreateCSR(const std::string& commonName, const std::string& organisation,
              const std::shared_ptr<CertificateOptions>& options) = 0;
    virtual std::shared_ptr<ICertificateRequest>
    CreateCSR(const std::shared_ptr<ICertificate>& existingCertificate,
              const std::string& organisation,
              const std::shared_ptr<CertificateOptions>& options) = 0;
    // Valid from now for 365 days (to the CA's end when that comes sooner).
    virtual std::shared_ptr<ICertificate>
    CreateCertificate(const std::shared_ptr<ICertificateRequest>& request,
                      const std::shared_ptr<ICertificate>& ca, const std::string& commonName,
                      const std::shared_ptr<CertificateOptions>& options) = 0;
    virtual std::shared_ptr<ICertificate>
    CreateCertificate(const std::shared_ptr<ICertificateRequest>& request,
                      const std::shared_ptr<ICertificate>& ca, const std::string& commonName,
                      const std::shared_ptr<CertificateOptions>& options,
                      const ValidityWindow& window) = 0;
    virtual std::shared_ptr<ICertificate> ReadCertificate(const std::string& certificatePath,
                                                          const std::string& privateKeyPath) = 0;
    // The request of a PEM text into request. A failure's number is the
    // request's error code: 1 the text holds no readable request, 2 it is
    // empty, 3 the request has no common name.
    virtual Status ParseCertificateRequest(const std::string& text, std::shared_ptr<ICertificateRequest>& request) = 0;
    virtual bool WriteCertificate(const std::shared_ptr<ICertificate>& certificate,
                                  const std::string& certificateFolder,
                                  const std::string& keyFolder) = 0;
    virtual std::shared_ptr<ICertificate> ParseCertificate(const std::string& text) = 0;
    virtual void RemoveCertificate(const std::string& path) = 0;
    virtual ~ICertificateProcessing() = default;
};

} // namespace qxcertificate
