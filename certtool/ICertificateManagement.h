#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "certtool/CertificateOptions.h"
#include "certtool/ICertificate.h"
#include "certtool/ICertificateRequest.h"
#include "certtool/RecordLine.h"

namespace qxcertificate
{

// The certificate store of the device: one folder of PEM files named after
// the certificates' common names, holding the CA and the store entries.
class ICertificateManagement
{
public:
    virtual ~ICertificateManagement() = default;
    virtual std::shared_ptr<ICertificate> LoadCA() = 0;
    virtual std::shared_ptr<ICertificate> GetOrCreateCA(const boost::posix_time::ptime& start,
                                                        const boost::posix_time::ptime& end) = 0;
    virtual std::shared_ptr<ICertificate> RenewCA(const std::shared_ptr<ICertificate>& existingCa,
                                                  const boost::posix_time::ptime& start,
                                                  const boost::posix_time::ptime& end) = 0;
    virtual std::shared_ptr<ICertificate> LoadCertificate(const std::string& name) = 0;
    virtual std::shared_ptr<ICertificate> LoadCertificate(const std::string& certificatePath,
                                                          const std::string& keyPath) = 0;
    virtual std::shared_ptr<ICertificateRequest>
    CreateCSR(const std::string& commonName, const std::string& organisation,
              const std::shared_ptr<CertificateOptions>& options) = 0;
    virtual std::shared_ptr<ICertificateRequest>
    CreateCSR(const std::shared_ptr<ICertificate>& existingCertificate,
              const std::string& organisation,
              const std::shared_ptr<CertificateOptions>& options) = 0;
    virtual std::shared_ptr<ICertificate>
    CreateCertificate(const std::shared_ptr<ICertificateRequest>& request,
                      const std::shared_ptr<ICertificate>& ca, const std::string& commonName) = 0;
    virtual std::shared_ptr<ICertificate>
    CreateCertificate(const std::shared_ptr<ICertificateRequest>& request,
                      const std::shared_ptr<ICertificate>& ca, const std::string& commonName,
                      const std::shared_ptr<CertificateOptions>& options,
                      const boost::posix_time::ptime& start,
                      const boost::posix_time::ptime& end) = 0;
    virtual std::shared_ptr<ICertificate>
    CreateCertificate(const std::shared_ptr<ICertificateRequest>& request,
                      const std::shared_ptr<ICertificate>& ca, const std::string& commonName,
                      const std::shared_ptr<CertificateOptions>& options) = 0;
    virtual bool StoreCertificate(const std::shared_ptr<ICertificate>& certificate) = 0;
    virtual std::shared_ptr<ICertificateRequest> ParseCertificateRequest(const std::string& text,
                                                                         std::uint8_t& status) = 0;
    virtual std::pair<std::string, std::string>
    GetCertificatePaths(const std::shared_ptr<ICertificate>& certificate) = 0;
    virtual std::shared_ptr<ICertificate> ParseCertificate(const std::string& text) = 0;
    virtual const std::string& GetCaName() const = 0;
    virtual void RemoveCertificate(const std::string& name) = 0;
    // The store's folder, with a '/' at its end.
    virtual const std::string& GetStoreFolder() const = 0;

    // The CA's record of what it signed (Detail::IssuedRecord). RecordIssued
    // adds the line of a certificate the CA has just signed on road; it is
    // called before the certificate is written anywhere, and a certificate
    // whose line could not be added must not be written. False after saying
    // why on standard error.
    virtual bool RecordIssued(const std::shared_ptr<ICertificate>& certificate, const std::string& road) = 0;
    // The newest line of the certificate; false when the record holds none
    // (a record that cannot be read is said on standard error).
    virtual bool FindIssued(const std::shared_ptr<ICertificate>& certificate, Detail::RecordEntry& entry) = 0;
};

} // namespace qxcertificate
