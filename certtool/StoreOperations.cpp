#include "certtool/StoreOperations.h"

#include <iostream>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "certtool/FileNames.h"
#include "certtool/IssuedRecord.h"
#include "certtool/IssuerCheck.h"
#include "certtool/OpenSslCertificateProcessing.h"
#include "certtool/PrintableText.h"
#include "certtool/RequestPolicy.h"
#include "certtool/ValidityWindow.h"
#include "foundation/system/HostName.h"
#include "foundation/text/TextConversion.h"

namespace qxcertificate
{

const std::string BrokerCertificateName = "Mqtt-Broker";
const std::string CmiClientCertificateName = "CmiClient";
const std::string CertificateOrganisation = "QuorixGmbH";
const std::string BrokerPurpose = "serverAuth";
const std::string CmiClientPurpose = "clientAuth";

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

// A store entry on its way to renewal: what could refuse it is behind it.
struct Renewal
{
    std::string name;
    std::shared_ptr<CertificateOptions> options;
    std::shared_ptr<ICertificateRequest> request;
};

enum class Prepared
{
    Ready,
    Missing, // no entry (or no key) to renew: the task goes on without it
    Refused, // the CA does not re-issue it: the task writes nothing
};

// Loads a store entry and makes its request over the old key, so that a
// task knows everything it will refuse before it writes anything.
Prepared PrepareRenewal(const std::shared_ptr<ICertificateManagement>& management,
                        ICertificateProcessing& processing, const std::shared_ptr<ICertificate>& ca,
                        const std::string& name,
                        const std::shared_ptr<CertificateOptions>& options, Renewal& renewal)
{
    const auto old = management->LoadCertificate(name);
    if (!old || old->GetPrivateKey().empty())
        return Prepared::Missing;
    Detail::RecordEntry entry;
    if (!MayReissue(management, old, ca, management->GetStoreFolder() + name + ".crt", entry))
        return Prepared::Refused;
    AddRecordedOptions(entry, *options);
    renewal.name = name;
    renewal.options = options;
    renewal.request = processing.CreateCSR(old, CertificateOrganisation, options);
    return renewal.request ? Prepared::Ready : Prepared::Refused;
}

// Signs a prepared renewal, records it and writes it into the store.
bool FinishRenewal(const std::shared_ptr<ICertificateManagement>& management, ICertificateProcessing& processing,
                   const std::shared_ptr<ICertificate>& ca, const Renewal& renewal, const ValidityWindow& window)
{
    const auto certificate = processing.CreateCertificate(renewal.request, ca, renewal.name, renewal.options, window);
    return certificate && management->RecordIssued(certificate, "renew") && management->StoreCertificate(certificate);
}

// A store entry with a new key pair. Keys are replaced without asking, so
// the run says on standard output which pair it made or replaced.
bool CreateEntry(const std::shared_ptr<ICertificateManagement>& management, ICertificateProcessing& processing,
                 const std::shared_ptr<ICertificate>& ca, const std::string& name,
                 const std::shared_ptr<CertificateOptions>& options, const ValidityWindow& window,
                 bool& requestMade)
{
    const std::string path = management->GetStoreFolder() + name;
    const bool existed = PathExists(path + ".crt") || PathExists(path + ".key");
    const auto request = processing.CreateCSR(name, CertificateOrganisation, options);
    requestMade = static_cast<bool>(request);
    if (!request)
        return false;
    const auto certificate = processing.CreateCertificate(request, ca, name, options, window);
    if (!certificate || !management->RecordIssued(certificate, "create") ||
        !management->StoreCertificate(certificate))
        return false;
    std::cout << (existed ? "Replaced " : "Created ") << PrintableText(path) << ".crt and its key"
              << (existed ? " with a new key pair" : " (a new key pair)") << std::endl;
    return true;
}

// A CA outside its validity: one that has ended, or one that has not begun
// (a renewal with a start in the future, or a clock set back).
void PrintCaNotValid(const ICertificate& ca)
{
    const auto now = boost::posix_time::second_clock::universal_time();
    if (!ca.GetNotBefore().is_special() && now < ca.GetNotBefore())
        std::cerr << "Certificate Authority is not valid yet: it starts at " << TimeText(ca.GetNotBefore())
                  << " (UTC). Renew the certificate authority with --renewCa to start it now - abort" << std::endl;
    else
        std::cerr << "Certificate Authority is no longer valid. First renew the certificate "
                     "authority with --renewCa - abort"
                  << std::endl;
}

} // namespace

std::shared_ptr<ICertificate>
CheckCertificateAuthority(const std::shared_ptr<ICertificateManagement>& management)
{
    const auto ca = management->LoadCA();
    if (!ca)
    {
        std::cerr << "There is no certificate authority - abort" << std::endl;
        return {};
    }
    if (!ca->IsValid())
    {
        PrintCaNotValid(*ca);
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
        std::cerr << "The host name \"" << PrintableText(host)
                  << "\" is no valid DNS name and is left out of the broker certificate"
                  << std::endl;
    }
    AddKeyUsages(*options);
    options->AddExtendedKeyUsage(BrokerPurpose);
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
    options->AddExtendedKeyUsage(CmiClientPurpose);
    return options;
}

bool MayReissue(const std::shared_ptr<ICertificateManagement>& management,
                const std::shared_ptr<ICertificate>& certificate, const std::shared_ptr<ICertificate>& ca,
                const std::string& path, Detail::RecordEntry& entry)
{
    if (!certificate || !ca)
        return false;
    std::string reason =
        Detail::IssuerCheck::Refusal(certificate->GetParsedCertificate(), ca->GetParsedCertificate());
    // The signature alone is no proof: a certificate signed with the CA's key
    // by mistake, or by another program, is not one the CA issued.
    if (reason.empty())
    {
        const Status found = management->FindIssued(certificate, entry);
        if (!found)
            reason = found.Text();
    }
    if (reason.empty())
        reason = Detail::RequestPolicy::KeyRefusal(X509_get0_pubkey(certificate->GetParsedCertificate()));
    if (reason.empty())
        return true;
    std::cerr << "The certificate " << PrintableText(path) << " is not re-issued: " << reason << std::endl;
    return false;
}

void AddRecordedOptions(const Detail::RecordEntry& entry, CertificateOptions& options)
{
    if (options.GetExtendedKeyUsages().empty())
    {
        for (const auto& purpose : entry.purposes)
            if (purpose != "CA")
                options.AddExtendedKeyUsage(purpose);
    }
    // The recorded names first, as the old certificate had them; the names
    // of the options (the broker's own) follow.
    auto& names = options.GetDnsNames();
    names.insert(names.begin(), entry.dnsNames.begin(), entry.dnsNames.end());
}

Status RenewedCaHolds(const std::shared_ptr<ICertificateManagement>& management, const boost::posix_time::ptime& end,
                      bool storeToo)
{
    const auto outlives = [&end](const boost::posix_time::ptime& certificateEnd)
    { return !certificateEnd.is_special() && certificateEnd > end; };
    for (const auto& name : {BrokerCertificateName, CmiClientCertificateName})
    {
        const auto certificate = storeToo ? management->LoadCertificate(name) : nullptr;
        if (!certificate || !outlives(certificate->GetNotAfter()))
            continue;
        return Status::Failure(
            "the end time " + TimeText(end) + " of the certificate authority lies before the end of " +
                PrintableText(management->GetStoreFolder() + name) + ".crt, " + TimeText(certificate->GetNotAfter()) +
                " (UTC); give a later end, or renew that certificate to end within it first",
            3);
    }
    Detail::RecordEntry latest;
    const Status read = management->LatestIssuedEnd(latest);
    if (!read)
        return Status::Failure(read.Text(), 4);
    boost::posix_time::ptime latestEnd;
    try
    {
        latestEnd =
            latest.fingerprint.empty() ? boost::posix_time::ptime() : boost::posix_time::time_from_string(latest.end);
    }
    catch (const std::exception&)
    {
        latestEnd = boost::posix_time::ptime();
    }
    if (!outlives(latestEnd))
        return Status::Ok();
    return Status::Failure("the end time " + TimeText(end) + " of the certificate authority lies before the end of " +
                               "the certificate \"" + PrintableText(latest.subject) + "\" (serial " +
                               PrintableText(latest.serial) + ", issued on the road " + PrintableText(latest.road) +
                               "), " + PrintableText(latest.end) +
                               " (UTC); give a later end, or delete that certificate's line from the record " +
                               PrintableText(management->GetStoreFolder() + Detail::IssuedRecord::FileName) +
                               " when it is no longer in use",
                           3);
}

bool RenewCertificateAuthority(const std::weak_ptr<ICertificateManagement>& weak, ICertificateProcessing&,
                               const ValidityWindow& window)
{
    const auto management = LockManagement(weak);
    if (!management)
        return false;
    const auto ca = management->LoadCA();
    if (!ca)
    {
        std::cerr << "There is no certificate authority - abort" << std::endl;
        return false;
    }
    if (!management->RenewCA(ca, window))
    {
        std::cerr << "Could not Renew Certificate Authority  - abort\n" << std::flush;
        return false;
    }
    return true;
}

bool RenewBrokerCertificate(const std::weak_ptr<ICertificateManagement>& weak, ICertificateProcessing& processing,
                            const ValidityWindow& window)
{
    const auto management = LockManagement(weak);
    if (!management)
        return false;
    const auto ca = CheckCertificateAuthority(management);
    if (!ca)
        return false;
    Renewal broker;
    if (PrepareRenewal(management, processing, ca, BrokerCertificateName, CreateBrokerOptions(), broker) !=
            Prepared::Ready ||
        !FinishRenewal(management, processing, ca, broker, window))
    {
        std::cerr << kNoBroker << std::endl;
        return false;
    }
    return true;
}

bool RenewAllCertificates(const std::weak_ptr<ICertificateManagement>& weak, ICertificateProcessing& processing,
                          const ValidityWindow& window)
{
    const auto management = LockManagement(weak);
    if (!management)
        return false;
    const auto current = CheckCertificateAuthority(management);
    if (!current)
        return false;
    // A missing entry is left out and the others are renewed; an entry that
    // the CA does not re-issue stops the task before the CA is written.
    Renewal broker;
    Renewal client;
    const Prepared brokerState =
        PrepareRenewal(management, processing, current, BrokerCertificateName, CreateBrokerOptions(), broker);
    const Prepared clientState =
        PrepareRenewal(management, processing, current, CmiClientCertificateName, CreateClientAuthOptions(), client);
    if (brokerState == Prepared::Refused || clientState == Prepared::Refused)
    {
        if (brokerState != Prepared::Ready)
            std::cerr << kNoBroker << std::endl;
        if (clientState != Prepared::Ready)
            std::cerr << kNoCmi << std::endl;
        std::cerr << "Nothing was renewed - abort" << std::endl;
        return false;
    }
    // Everything is signed before anything is written, and the lines of all
    // of it go to the record in one write: a failure on the way, a full disk
    // among them, leaves the store as it was. The renewed CA keeps its key
    // pair and subject: the requests made above are signed by it.
    const auto ca = management->MakeRenewedCA(current, window);
    if (!ca)
    {
        std::cerr << "Could not Renew Certificate Authority  - abort\n" << std::flush;
        return false;
    }
    std::vector<std::shared_ptr<ICertificate>> signedNow{ca};
    std::shared_ptr<ICertificate> brokerCertificate;
    std::shared_ptr<ICertificate> clientCertificate;
    for (auto* renewal : {&broker, &client})
    {
        if (!renewal->request)
            continue;
        auto made = processing.CreateCertificate(renewal->request, ca, renewal->name, renewal->options, window);
        if (!made)
        {
            std::cerr << (renewal == &broker ? kNoBroker : kNoCmi) << std::endl
                      << "Nothing was renewed - abort" << std::endl;
            return false;
        }
        (renewal == &broker ? brokerCertificate : clientCertificate) = made;
        signedNow.push_back(made);
    }
    if (!management->RecordIssued(signedNow, "renew"))
        return false;
    if (!management->StoreCA(ca))
    {
        std::cerr << "Could not Renew Certificate Authority  - abort\n" << std::flush;
        return false;
    }
    const bool brokerDone = brokerCertificate && management->StoreCertificate(brokerCertificate);
    if (!brokerDone)
        std::cerr << kNoBroker << std::endl;
    const bool clientDone = clientCertificate && management->StoreCertificate(clientCertificate);
    if (!clientDone)
        std::cerr << kNoCmi << std::endl;
    return brokerDone && clientDone;
}

bool CreateAllCertificates(const std::weak_ptr<ICertificateManagement>& weak, ICertificateProcessing& processing,
                           const ValidityWindow& window)
{
    const auto management = LockManagement(weak);
    if (!management)
        return false;
    // Certificates signed by a stored CA outside its validity fail at every
    // peer; the run says so instead of issuing them. (A CA made now has the
    // window the caller gave.)
    const auto stored = management->LoadCA();
    const auto ca = management->GetOrCreateCA(window);
    if (!ca)
    {
        std::cerr << "Could not create Certificate Authority  - abort\n" << std::flush;
        return false;
    }
    if (stored && !ca->IsValid())
    {
        PrintCaNotValid(*ca);
        return false;
    }
    std::cout << (stored ? "Kept the certificate authority " : "Created the certificate authority ")
              << PrintableText(management->GetStoreFolder() + management->GetCaName()) << ".crt"
              << (stored ? "" : " and its key") << std::endl;
    bool requestMade = false;
    const bool broker =
        CreateEntry(management, processing, ca, BrokerCertificateName, CreateBrokerOptions(), window, requestMade);
    if (!broker)
    {
        std::cerr << kNoBroker << std::endl;
        // A request that could not be turned into a stored certificate ends
        // the run, as the client would fail the same way.
        if (requestMade)
            return false;
    }
    const bool client = CreateEntry(management, processing, ca, CmiClientCertificateName, CreateClientAuthOptions(),
                                    window, requestMade);
    if (!client)
        std::cerr << kNoCmi << std::endl;
    return broker && client;
}

} // namespace qxcertificate
