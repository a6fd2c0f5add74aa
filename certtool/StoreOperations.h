#pragma once

#include <memory>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "certtool/CertificateOptions.h"
#include "certtool/ICertificate.h"
#include "certtool/ICertificateManagement.h"
#include "certtool/ICertificateProcessing.h"
#include "certtool/Status.h"
#include "certtool/ValidityWindow.h"

namespace qxcertificate
{

// Store entry names and the organisation of every subject this tool makes.
extern const std::string BrokerCertificateName;    // "Mqtt-Broker"
extern const std::string CmiClientCertificateName; // "CmiClient"
extern const std::string CertificateOrganisation;  // "QuorixGmbH"
// The extended key usage each of the two entries has.
extern const std::string BrokerPurpose;    // "serverAuth"
extern const std::string CmiClientPurpose; // "clientAuth"

// The four store tasks of the command line, each over the store, with the
// processing that makes what it stores and the validity of what it makes.
// Each prints what it finds on standard output or standard error and
// answers whether it did its work.
using StoreTask = bool (*)(const std::weak_ptr<ICertificateManagement>& management,
                           ICertificateProcessing& processing, const ValidityWindow& window);
bool RenewBrokerCertificate(const std::weak_ptr<ICertificateManagement>& management,
                            ICertificateProcessing& processing, const ValidityWindow& window);
bool RenewCertificateAuthority(const std::weak_ptr<ICertificateManagement>& management,
                               ICertificateProcessing& processing, const ValidityWindow& window);
bool RenewAllCertificates(const std::weak_ptr<ICertificateManagement>& management,
                          ICertificateProcessing& processing, const ValidityWindow& window);
bool CreateAllCertificates(const std::weak_ptr<ICertificateManagement>& management,
                           ICertificateProcessing& processing, const ValidityWindow& window);

// The store's CA when there is one and it is valid now; says why not on
// standard error.
std::shared_ptr<ICertificate>
CheckCertificateAuthority(const std::shared_ptr<ICertificateManagement>& management);

// Broker: DNS names "localhost", the host name and the host name + ".local"
// (a host name that is no DNS name is left out with a line on standard
// error); key usages digitalSignature, keyEncipherment, keyAgreement; the
// extended key usage serverAuth.
std::shared_ptr<CertificateOptions> CreateBrokerOptions();
// Client certificates: the same key usages, no DNS names, no extended key
// usage (a re-issue gives the ones its record holds).
std::shared_ptr<CertificateOptions> CreateClientOptions();

// The CMI client and certificates issued to outside clients: the client
// options and the extended key usage clientAuth, so that such a certificate
// cannot serve as a TLS server (the local broker) to peers that check the
// purpose.
std::shared_ptr<CertificateOptions> CreateClientAuthOptions();

// Whether the CA re-issues the certificate found at path: its issuer is the
// CA and its signature verifies under the CA's key (Detail::IssuerCheck), the
// CA's record holds it (entry gets its line), and its key passes what the CA
// signs today (Detail::RequestPolicy). Otherwise "The certificate <path> is
// not re-issued: <reason>" on standard error. Every re-issue asks this
// first: the CA signs again only what it signed before.
bool MayReissue(const std::shared_ptr<ICertificateManagement>& management,
                const std::shared_ptr<ICertificate>& certificate, const std::shared_ptr<ICertificate>& ca,
                const std::string& path, Detail::RecordEntry& entry);

// What a re-issue gets from the record: the DNS names it holds, and its
// purposes when options give none.
void AddRecordedOptions(const Detail::RecordEntry& entry, CertificateOptions& options);

// Whether a CA renewed to end at end still holds every certificate it signed
// that has not expired: those issued outside the store (the record's roads
// request, reissue and job) and, with storeToo, the store's broker and client
// certificates (a renewal of all of them renews those into the same window).
// A failure names the certificate that would outlive it with both times
// (number 3), or says that the record cannot be read (number 4). The start
// needs no such check: a store task's start lies at most a few minutes
// ahead (ChooseValidityWindow), so no certificate is valid before the
// renewed CA is, beyond that.
Status RenewedCaHolds(const std::shared_ptr<ICertificateManagement>& management, const boost::posix_time::ptime& end,
                      bool storeToo);

} // namespace qxcertificate
