#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "certtool/ICertificate.h"
#include "certtool/RecordLine.h"
#include "certtool/Status.h"
#include "certtool/ValidityWindow.h"

namespace qxcertificate
{

// The certificate store of the device: one folder of PEM files named after
// the certificates' common names, holding the CA and the store entries, and
// the CA's record of what it signed. Making keys, requests and certificates
// is the certificate processing's (ICertificateProcessing); the store loads,
// keeps and writes what that makes.
class ICertificateManagement
{
public:
    virtual ~ICertificateManagement() = default;
    virtual std::shared_ptr<ICertificate> LoadCA() = 0;
    virtual std::shared_ptr<ICertificate> GetOrCreateCA(const ValidityWindow& window) = 0;
    virtual std::shared_ptr<ICertificate> RenewCA(const std::shared_ptr<ICertificate>& existingCa,
                                                  const ValidityWindow& window) = 0;
    virtual std::shared_ptr<ICertificate> LoadCertificate(const std::string& name) = 0;
    virtual std::shared_ptr<ICertificate> LoadCertificate(const std::string& certificatePath,
                                                          const std::string& keyPath) = 0;
    virtual bool StoreCertificate(const std::shared_ptr<ICertificate>& certificate) = 0;
    virtual std::pair<std::string, std::string>
    GetCertificatePaths(const std::shared_ptr<ICertificate>& certificate) = 0;
    virtual const std::string& GetCaName() const = 0;
    virtual void RemoveCertificate(const std::string& name) = 0;
    // The store's folder, with a '/' at its end.
    virtual const std::string& GetStoreFolder() const = 0;

    // The CA renewed over the window as RenewCA renews it, neither recorded,
    // written nor held: for a task that records and writes it together with
    // what it signs.
    virtual std::shared_ptr<ICertificate> MakeRenewedCA(const std::shared_ptr<ICertificate>& existingCa,
                                                        const ValidityWindow& window) = 0;
    // Writes a CA that the caller signed (and recorded) into the store and
    // holds it as the CA; false after saying why.
    virtual bool StoreCA(const std::shared_ptr<ICertificate>& ca) = 0;

    // The CA's record of what it signed (Detail::IssuedRecord). RecordIssued
    // adds the lines of certificates the CA has just signed on road, all in
    // one write; it is called before any of them is written anywhere, and a
    // certificate whose line could not be added must not be written. False
    // after saying why on standard error.
    virtual bool RecordIssued(const std::vector<std::shared_ptr<ICertificate>>& certificates,
                              const std::string& road) = 0;
    bool RecordIssued(const std::shared_ptr<ICertificate>& certificate, const std::string& road)
    {
        return RecordIssued(std::vector<std::shared_ptr<ICertificate>>{certificate}, road);
    }
    // The newest line of the certificate; a failure's reason follows "is
    // not re-issued: " (Detail::IssuedRecord::Find).
    virtual Status FindIssued(const std::shared_ptr<ICertificate>& certificate, Detail::RecordEntry& entry) = 0;
    // The certificate issued outside the store that ends last (no
    // fingerprint when there is none); fails when the record cannot be read.
    virtual Status LatestIssuedEnd(Detail::RecordEntry& entry) = 0;
};

} // namespace qxcertificate
