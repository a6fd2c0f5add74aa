#include "certtool/StoreOperations.h"

#include <iostream>

#include "certtool/ClientCertificates.h"
#include "certtool/IssuerCheck.h"
#include "certtool/OpenSslCertificateProcessing.h"
#include "certtool/PrintableText.h"
#include "foundation/system/HostName.h"
#include "foundation/text/TextConversion.h"

namespace qxcertificate
{

const std::string BrokerCertificateName = "Mqtt-Broker";
const std::string CmiClientCertificateName = "CmiClient";
const std::string CertificateOrganisation = "QuorixGmbH";

namespace
{

const char* const kNotLocked = "Could not lock certificateManagement  - abort\n";
const char* const kNoBroker = " Could not create the broker Certificate ";
const char* const kNoCmi = " Could not create the Cmi Certificate ";

void AddKeyUsages(CertificateOptions& options)
{
    options.AddKeyUsage("digitalSignature");
    options.AddKeyUsage("keyEncipherment");
    options.AddKeyUsage("keyAgreement");
}

std::shared_ptr<ICertificateManagement> LockManagement(const std::weak_ptr<ICertificateManagement>& weak)
{
    auto management = weak.lock();
    if (!management)
        std::cerr << kNotLocked << std::flush;
    return management;
}

// Renewal of one store entry with broker or client options; prints the
// entry's failure line.
bool RenewEntry(const std::shared_ptr<ICertificateManagement>& management,
                const std::shared_ptr<ICertificate>& ca, const std::string& name,
                const std::shared_ptr<CertificateOptions>& options, const char* failure,
                const boost::posix_time::ptime& start, const boost::posix_time::ptime& end)
{
    const auto old = management->LoadCertificate(name);
    if (!ReissueStoreCertificate(management, old, ca, options, name, start, end))
    {
        std::cerr << failure << std::endl;
        return false;
    }
    return true;
}

// A store entry with a new key pair. Keys are replaced without asking, so
// the run says on standard output which pair it made or replaced.
bool CreateEntry(const std::shared_ptr<ICertificateManagement>& management,
                 const std::shared_ptr<ICertificate>& ca, const std::string& name,
                 const std::shared_ptr<CertificateOptions>& options,
                 const boost::posix_time::ptime& start, const boost::posix_time::ptime& end,
                 bool& requestMade)
{
    const std::string path = management->GetStoreFolder() + name;
    const bool existed = PathExists(path + ".crt") || PathExists(path + ".key");
    const auto request = management->CreateCSR(name, CertificateOrganisation, options);
    requestMade = static_cast<bool>(request);
    if (!request)
        return false;
    const auto certificate = management->CreateCertificate(request, ca, name, options, start, end);
    if (!certificate || !management->StoreCertificate(certificate))
        return false;
    std::cout << (existed ? "Replaced " : "Created ") << PrintableText(path) << ".crt and its key"
              << (existed ? " with a new key pair" : " (a new key pair)") << std::endl;
    return true;
}

} // namespace

std::shared_ptr<ICertificate>
CheckCertificateAuthority(const std::shared_ptr<ICertificateManagement>& management)
{
    const auto ca = management->LoadCA();
    if (!ca)
    {
        std::cout << "There is no certificate authority - abort" << std::endl;
        return {};
    }
    if (!ca->IsValid())
    {
        std::cout << "Certificate Authority is no longer valid. First renew the certificate "
                     "authority with --renewCa - abort"
                  << std::endl;
        return {};
    }
    return ca;
}

std::shared_ptr<CertificateOptions> CreateBrokerOptions()
{
    auto options = std::make_shared<CertificateOptions>();
    options->AddDnsName("localhost");
    const std::string host = qxstd::ToUtf8(qxhelper::GetHostName());
    if (OpenSslCertificateProcessing::IsValidDnsName(host) &&
        OpenSslCertificateProcessing::IsValidDnsName(host + ".local"))
    {
        options->AddDnsName(host);
        options->AddDnsName(host + ".local");
    }
    else
    {
        // An empty host name, or one with ',' ':' or blanks, would make a
        // broken or forged subjectAltName; the broker keeps "localhost".
        std::cerr << "The host name \"" << host
                  << "\" is no valid DNS name and is left out of the broker certificate"
                  << std::endl;
    }
    AddKeyUsages(*options);
    options->AddExtendedKeyUsage("serverAuth");
    return options;
}

std::shared_ptr<CertificateOptions> CreateClientOptions()
{
    auto options = std::make_shared<CertificateOptions>();
    AddKeyUsages(*options);
    return options;
}

std::shared_ptr<CertificateOptions> CreateClientAuthOptions()
{
    auto options = CreateClientOptions();
    options->AddExtendedKeyUsage("clientAuth");
    return options;
}

bool IsIssuedByCa(const std::shared_ptr<ICertificate>& certificate,
                  const std::shared_ptr<ICertificate>& ca, const std::string& path)
{
    if (!certificate || !ca)
        return false;
    const std::string reason =
        Detail::IssuerCheck::Refusal(certificate->GetCertificate(), ca->GetCertificate());
    if (reason.empty())
        return true;
    std::cerr << "The certificate " << PrintableText(path) << " is not re-issued: " << reason << std::endl;
    return false;
}

void KeepOldExtensions(const std::shared_ptr<ICertificate>& old,
                       const std::shared_ptr<CertificateOptions>& options)
{
    if (!old || !options)
        return;
    options->GetKeptExtensions() =
        OpenSslCertificateProcessing::ReadKeptExtensions(old->GetCertificate());
}

std::shared_ptr<ICertificate>
ReissueStoreCertificate(const std::shared_ptr<ICertificateManagement>& management,
                        const std::shared_ptr<ICertificate>& old,
                        const std::shared_ptr<ICertificate>& ca,
                        const std::shared_ptr<CertificateOptions>& options,
                        const std::string& name, const boost::posix_time::ptime& start,
                        const boost::posix_time::ptime& end)
{
    if (old && !IsIssuedByCa(old, ca, management->GetStoreFolder() + name + ".crt"))
        return {};
    KeepOldExtensions(old, options);
    const auto request = management->CreateCSR(old, CertificateOrganisation, options);
    if (!request)
        return {};
    const auto certificate = management->CreateCertificate(request, ca, name, options, start, end);
    if (!certificate || !management->StoreCertificate(certificate))
        return {};
    return certificate;
}

bool RenewCertificateAuthority(const std::weak_ptr<ICertificateManagement>& weak,
                               const boost::posix_time::ptime& start,
                               const boost::posix_time::ptime& end)
{
    const auto management = LockManagement(weak);
    if (!management)
        return false;
    const auto ca = management->LoadCA();
    if (!ca)
    {
        std::cout << "There is no certificate authority - abort" << std::endl;
        return false;
    }
    if (!management->RenewCA(ca, start, end))
    {
        std::cerr << "Could not Renew Certificate Authority  - abort\n" << std::flush;
        return false;
    }
    return true;
}

bool RenewBrokerCertificate(const std::weak_ptr<ICertificateManagement>& weak,
                            const boost::posix_time::ptime& start,
                            const boost::posix_time::ptime& end)
{
    const auto management = LockManagement(weak);
    if (!management)
        return false;
    const auto ca = CheckCertificateAuthority(management);
    if (!ca)
        return false;
    return RenewEntry(management, ca, BrokerCertificateName, CreateBrokerOptions(), kNoBroker,
                      start, end);
}

bool RenewAllCertificates(const std::weak_ptr<ICertificateManagement>& weak,
                          const boost::posix_time::ptime& start,
                          const boost::posix_time::ptime& end)
{
    const auto management = LockManagement(weak);
    if (!management)
        return false;
    const auto current = CheckCertificateAuthority(management);
    if (!current)
        return false;
    const auto ca = management->RenewCA(current, start, end);
    if (!ca)
    {
        std::cerr << "Could not Renew Certificate Authority  - abort\n" << std::flush;
        return false;
    }
    const bool broker = RenewEntry(management, ca, BrokerCertificateName, CreateBrokerOptions(),
                                   kNoBroker, start, end);
    const bool client = RenewEntry(management, ca, CmiClientCertificateName,
                                   CreateClientAuthOptions(), kNoCmi, start, end);
    return broker && client;
}

bool CreateAllCertificates(const std::weak_ptr<ICertificateManagement>& weak,
                           const boost::posix_time::ptime& start,
                           const boost::posix_time::ptime& end)
{
    const auto management = LockManagement(weak);
    if (!management)
        return false;
    // Certificates signed by a stored CA outside its validity fail at every
    // peer; the run says so instead of issuing them. (A CA made now has the
    // window the caller gave.)
    const auto stored = management->LoadCA();
    const auto ca = management->GetOrCreateCA(start, end);
    if (!ca)
    {
        std::cerr << "Could not create Certificate Authority  - abort\n" << std::flush;
        return false;
    }
    if (stored && !ca->IsValid())
    {
        std::cout << "Certificate Authority is no longer valid. First renew the certificate "
                     "authority with --renewCa - abort"
                  << std::endl;
        return false;
    }
    std::cout << (stored ? "Kept the certificate authority " : "Created the certificate authority ")
              << PrintableText(management->GetStoreFolder() + management->GetCaName()) << ".crt"
              << (stored ? "" : " and its key") << std::endl;
    bool requestMade = false;
    const bool broker = CreateEntry(management, ca, BrokerCertificateName, CreateBrokerOptions(),
                                    start, end, requestMade);
    if (!broker)
    {
        std::cerr << kNoBroker << std::endl;
        // A request that could not be turned into a stored certificate ends
        // the run, as the client would fail the same way.
        if (requestMade)
            return false;
    }
    const bool client = CreateEntry(management, ca, CmiClientCertificateName,
                                    CreateClientAuthOptions(), start, end, requestMade);
    if (!client)
        std::cerr << kNoCmi << std::endl;
    return broker && client;
}

} // namespace qxcertificate
