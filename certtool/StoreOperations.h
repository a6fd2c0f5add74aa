#pragma once

#include <memory>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "certtool/CertificateOptions.h"
#include "certtool/ICertificate.h"
#include "certtool/ICertificateManagement.h"

namespace qxcertificate
{

// Store entry names and the organisation of every subject this tool makes.
extern const std::string BrokerCertificateName;    // "Mqtt-Broker"
extern const std::string CmiClientCertificateName; // "CmiClient"
extern const std::string CertificateOrganisation;  // "QuorixGmbH"

// The four store tasks of the command line. Each prints what it finds on
// standard output or standard error and answers whether it did its work.
bool RenewBrokerCertificate(const std::weak_ptr<ICertificateManagement>& management,
                            const boost::posix_time::ptime& start,
                            const boost::posix_time::ptime& end);
bool RenewCertificateAuthority(const std::weak_ptr<ICertificateManagement>& management,
                               const boost::posix_time::ptime& start,
                               const boost::posix_time::ptime& end);
bool RenewAllCertificates(const std::weak_ptr<ICertificateManagement>& management,
                          const boost::posix_time::ptime& start,
                          const boost::posix_time::ptime& end);
bool CreateAllCertificates(const std::weak_ptr<ICertificateManagement>& management,
                           const boost::posix_time::ptime& start,
                           const boost::posix_time::ptime& end);

// The store's CA when there is one and it is valid now; prints why not.
std::shared_ptr<ICertificate>
CheckCertificateAuthority(const std::shared_ptr<ICertificateManagement>& management);

// Broker: DNS names "localhost", the host name and the host name + ".local"
// (a host name that is no DNS name is left out with a line on standard
// error); key usages digitalSignature, keyEncipherment, keyAgreement; the
// extended key usage serverAuth.
std::shared_ptr<CertificateOptions> CreateBrokerOptions();
// Client certificates: the same key usages, no DNS names, no extended key
// usage (a job renewal keeps the one the old certificate had).
std::shared_ptr<CertificateOptions> CreateClientOptions();

// The CMI client and certificates issued to outside clients: the client
// options and the extended key usage clientAuth, so that such a certificate
// cannot serve as a TLS server (the local broker) to peers that check the
// purpose.
std::shared_ptr<CertificateOptions> CreateClientAuthOptions();

// A renewal keeps the old certificate's subjectAltName (every name as it was)
// and extendedKeyUsage; the DNS names of the options are added to the former.
// Only for a certificate that IsIssuedByCa has let through: what is kept is
// then what this CA put there.
void KeepOldExtensions(const std::shared_ptr<ICertificate>& old,
                       const std::shared_ptr<CertificateOptions>& options);

// True when the CA issued the certificate found at path (Detail::IssuerCheck);
// otherwise names the file and the reason on standard error. Every re-issue
// asks this first: the CA signs again only what it signed before.
bool IsIssuedByCa(const std::shared_ptr<ICertificate>& certificate,
                  const std::shared_ptr<ICertificate>& ca, const std::string& path);

// New certificate over the old one's key pair and common name, signed by the
// CA and written into the store; empty when any step fails, the old
// certificate not being one of the CA's among them.
std::shared_ptr<ICertificate>
ReissueStoreCertificate(const std::shared_ptr<ICertificateManagement>& management,
                        const std::shared_ptr<ICertificate>& old,
                        const std::shared_ptr<ICertificate>& ca,
                        const std::shared_ptr<CertificateOptions>& options,
                        const std::string& name, const boost::posix_time::ptime& start,
                        const boost::posix_time::ptime& end);

} // namespace qxcertificate
