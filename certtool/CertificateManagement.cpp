#include "certtool/CertificateManagement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <utility>
#include <vector>

#include "certtool/CertificateLog.h"
#include "certtool/FileNames.h"
#include "certtool/IssuedRecord.h"
#include "certtool/OpenSslCertificateProcessing.h"
#include "certtool/PairedFiles.h"
#include "certtool/PrintableText.h"
#include "certtool/RecordStart.h"
#include "certtool/Sentence.h"
#include "certtool/StoreFolder.h"
#include "certtool/StoreOperations.h"
#include "foundation/system/ProgramPaths.h"

namespace qxcertificate
{
namespace
{

const std::string kCaName = "QuorixAuthority";
const std::string kCaCountry = "DE";
const std::string kCaOrganisation = "QuorixGmbH";

bool IsFolder(const std::string& path)
{
    struct stat info = {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string WithSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace

CertificateManagement::CertificateManagement(std::shared_ptr<ICertificateProcessing> processing)
    : CertificateManagement(std::move(processing), DefaultStoreFolder())
{
}

CertificateManagement::CertificateManagement(std::shared_ptr<ICertificateProcessing> processing,
                                             std::string storeFolder)
    : m_processing(std::move(processing)), m_storeFolder(WithSlash(std::move(storeFolder))), m_record(m_storeFolder)
{
}

bool CertificateManagement::ReadLockWait(std::chrono::milliseconds& wait, std::string& error)
{
    // Long enough for a run that makes a 4096-bit key on a slow device.
    wait = std::chrono::seconds(120);
    const char* text = std::getenv("KEYSMITH_LOCK_WAIT");
    if (!text || !*text)
        return true;
    char* end = nullptr;
    errno = 0;
    const double seconds = std::strtod(text, &end);
    // A mistyped value must not quietly become the default wait.
    if (errno != 0 || end == text || *end != '\0' || !(seconds >= 0 && seconds <= 3600))
    {
        error = "KEYSMITH_LOCK_WAIT=" + PrintableText(text) + " is not a number of seconds from 0 to 3600";
        return false;
    }
    wait = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    return true;
}

std::string CertificateManagement::DefaultStoreFolder()
{
    // Installations and tests can move the store; the device itself uses the
    // data folder it shares with the configuration tool.
    const char* overridden = std::getenv("KEYSMITH_STORE_DIR");
    if (overridden && *overridden)
        return WithSlash(overridden);
    return qxhelper::GetDataFolder() + "certs/";
}

bool CertificateManagement::OpenStore(bool onlyRepair)
{
    std::string reason;
    switch (Detail::StoreFolder::CheckFolder(m_storeFolder, reason))
    {
    case Detail::StoreFolder::State::Trusted:
        break;
    case Detail::StoreFolder::State::Missing:
        return true; // nothing to protect; a task says what it misses
    case Detail::StoreFolder::State::Closed:
        if (onlyRepair)
            return true; // another user's store: nothing this run could repair
        break;
    case Detail::StoreFolder::State::Refused:
    case Detail::StoreFolder::State::Unreadable:
        std::cerr << reason << std::endl;
        return false;
    }
    std::string error;
    std::chrono::milliseconds wait{};
    if (!ReadLockWait(wait, error))
    {
        std::cerr << "keysmith: " << error << std::endl;
        return false;
    }
    switch (Detail::StoreLock::Acquire(m_storeFolder, wait, std::cerr, m_lock, error))
    {
    case Detail::StoreLock::Outcome::Locked:
    case Detail::StoreLock::Outcome::NotAllowed: // a run that may not write the store only reads it
        break;
    case Detail::StoreLock::Outcome::NoFolder:
        return true;
    case Detail::StoreLock::Outcome::Busy:
    case Detail::StoreLock::Outcome::Failed:
        std::cerr << error << std::endl;
        return false;
    }
    // Under the lock, so that no other run is half-way through a replacement.
    std::vector<std::string> leftovers;
    switch (Detail::StoreFolder::CheckEntries(m_storeFolder, leftovers, reason))
    {
    case Detail::StoreFolder::State::Trusted:
        break;
    case Detail::StoreFolder::State::Closed:
        if (onlyRepair)
            return true;
        std::cerr << reason << std::endl;
        return false;
    case Detail::StoreFolder::State::Missing:
    case Detail::StoreFolder::State::Refused:
    case Detail::StoreFolder::State::Unreadable:
        std::cerr << reason << std::endl;
        return false;
    }
    const bool writable = m_lock && ::faccessat(AT_FDCWD, m_storeFolder.c_str(), W_OK, AT_EACCESS) == 0;
    if (!leftovers.empty())
    {
        if (!writable)
        {
            // A pair that an interrupted run left half replaced may be torn:
            // reading it would hand out a certificate beside a key that is
            // not its own.
            std::cerr << "The certificate store " << PrintableText(m_storeFolder)
                      << " holds what an interrupted run left half done (" << PrintableText(leftovers.front())
                      << "); only a run that may write the store can finish it - abort" << std::endl;
            return false;
        }
        if (!Detail::PairedFiles::Recover(m_storeFolder, std::cerr))
            return false;
    }
    // Under the lock, and before a task looks for what the CA issued.
    return !writable || onlyRepair || PrepareRecord();
}

bool CertificateManagement::PrepareRecord()
{
    const Status prepared = m_record.Prepare();
    if (!prepared.Text().empty())
        std::cerr << Detail::Sentence(prepared.Text()) << (prepared ? "" : " - abort") << std::endl;
    return prepared && (m_record.HoldsLines() || SeedRecord());
}

bool CertificateManagement::SeedRecord()
{
    std::string taken;
    std::string leftOut;
    const auto entries = Detail::RecordStart::Collect(
        m_storeFolder, kCaName, kCaOrganisation,
        {{BrokerCertificateName, BrokerPurpose}, {CmiClientCertificateName, CmiClientPurpose}}, taken, leftOut);
    // Without a CA the record begins with the first one made.
    if (entries.empty())
        return true;
    const Status added = m_record.Add(entries);
    if (!added)
    {
        std::cerr << added.Text() << " - abort" << std::endl;
        return false;
    }
    if (!added.Text().empty())
        std::cerr << added.Text() << std::endl;
    std::cerr << "Started the record " << PrintableText(m_record.Path())
              << " of what this device's certificate authority issued, with " << taken
              << "; certificates it issued before the record are not re-issued" << std::endl;
    if (!leftOut.empty())
        std::cerr << "Left out of the record: " << leftOut
                  << "; a store certificate left out is not renewed: make new ones with --createAllCertificates"
                  << std::endl;
    return true;
}

bool CertificateManagement::RecordIssued(const std::vector<std::shared_ptr<ICertificate>>& certificates,
                                         const std::string& road)
{
    std::vector<Detail::RecordEntry> entries(certificates.size());
    std::string names;
    std::string error;
    for (std::size_t i = 0; i < certificates.size(); ++i)
    {
        const auto& certificate = certificates[i];
        if (!certificate)
            return false;
        names += (names.empty() ? "" : ", ") + PrintableText(certificate->GetCommonName());
        if (error.empty() && !Detail::IssuedRecord::Describe(certificate->GetParsedCertificate(), road, entries[i]))
            error = "The certificate of " + PrintableText(certificate->GetCommonName()) + " cannot be read";
    }
    const Status added = error.empty() ? m_record.Add(entries) : Status::Failure(error);
    if (added)
    {
        if (!added.Text().empty())
            std::cerr << added.Text() << std::endl;
        return true;
    }
    std::cerr << added.Text() << "\nThe certificate" << (certificates.size() == 1 ? " " : "s ") << names
              << (certificates.size() == 1 ? " is" : " are")
              << " not written: the certificate authority's record of it cannot be kept" << std::endl;
    return false;
}

Status CertificateManagement::FindIssued(const std::shared_ptr<ICertificate>& certificate, Detail::RecordEntry& entry)
{
    if (!certificate)
        return Status::Failure("it holds no readable certificate");
    const Status found = m_record.Find(certificate->GetParsedCertificate(), entry);
    if (found || found.Number() != Detail::IssuedRecord::NoLine || m_record.Mended().empty())
        return found;
    // Its line may be the unfinished one that this run cut off: say so
    // rather than that the CA never issued it.
    const std::string fingerprint = Detail::IssuedRecord::Fingerprint(certificate->GetParsedCertificate());
    const auto cut = Detail::RecordLine::FingerprintOf(m_record.Mended());
    if (cut.size() < 8 || fingerprint.compare(0, cut.size(), cut.data(), cut.size()) != 0)
        return found;
    return Status::Failure("its line in the record " + PrintableText(m_record.Path()) +
                               " had no line break and was removed above; move the record aside to start it "
                               "again: the next run that may write the store starts a new one with the store's "
                               "own certificates",
                           Detail::IssuedRecord::UnreadableLine);
}

Status CertificateManagement::LatestIssuedEnd(Detail::RecordEntry& entry) { return m_record.LatestEnd(entry); }

std::shared_ptr<ICertificate> CertificateManagement::LoadCA()
{
    if (m_ca)
        return m_ca;
    const std::string certificatePath = m_storeFolder + kCaName + ".crt";
    const std::string keyPath = m_storeFolder + kCaName + ".key";
    // A second look within the run finds the same; its reasons are told once.
    const bool tell = !m_caLookedAt;
    m_caLookedAt = true;
    if (!IsFolder(m_storeFolder))
    {
        if (tell)
            Detail::CertLog("The certificate store folder %1% does not exist", m_storeFolder);
        return {};
    }
    if (PathExists(certificatePath) && !PathExists(keyPath) && tell)
        Detail::CertLog("The key file %1% of the CA certificate is missing", keyPath);
    if (!PathExists(certificatePath) || !PathExists(keyPath) || !tell)
        return {};
    auto ca = m_processing->ReadCertificate(certificatePath, keyPath);
    // A leaf certificate in the CA's place must not sign anything.
    if (ca && !OpenSslCertificateProcessing::IsCertificateAuthority(ca->GetParsedCertificate()))
    {
        Detail::CertLog("The certificate %1% is no certificate authority (it lacks basicConstraints "
                        "CA:TRUE or the key usage keyCertSign)",
                        certificatePath);
        ca.reset();
    }
    m_ca = ca;
    return m_ca;
}

std::shared_ptr<ICertificate> CertificateManagement::GetOrCreateCA(const ValidityWindow& window)
{
    if (m_ca)
        return m_ca;
    if (LoadCA())
        return m_ca;
    // Checked before a 4096-bit key is made for a store that cannot take it.
    if (!IsFolder(m_storeFolder))
        return {}; // LoadCA has named the missing folder
    if (::faccessat(AT_FDCWD, m_storeFolder.c_str(), W_OK, AT_EACCESS) != 0)
    {
        Detail::CertLog("The certificate store folder %1% cannot be written", m_storeFolder);
        return {};
    }
    // A CA certificate that is there but could not be loaded (its key is
    // missing or unreadable) is the device's trust anchor: replacing it would
    // break every certificate issued before, so it is left for an operator.
    if (PathExists(m_storeFolder + kCaName + ".crt"))
    {
        Detail::CertLog("CertificateManagement::GetOrCreateCA The CA certificate %1% exists but "
                        "cannot be loaded with its key; it is not replaced",
                        m_storeFolder + kCaName + ".crt");
        return {};
    }
    m_ca = m_processing->CreateCA(kCaCountry, kCaName, kCaOrganisation, window);
    KeepOnlyIfStored("create");
    return m_ca;
}

void CertificateManagement::KeepOnlyIfStored(const std::string& road)
{
    // A CA that is not on disk signs certificates that nothing can verify
    // after this run; it is dropped so that the caller reports the failure.
    if (m_ca && (!RecordIssued(m_ca, road) || !m_processing->WriteCertificate(m_ca, m_storeFolder, m_storeFolder)))
        m_ca.reset();
}

std::shared_ptr<ICertificate> CertificateManagement::MakeRenewedCA(const std::shared_ptr<ICertificate>& existingCa,
                                                                   const ValidityWindow& window)
{
    return m_processing->CreateCA(existingCa, kCaCountry, kCaName, kCaOrganisation, window);
}

bool CertificateManagement::StoreCA(const std::shared_ptr<ICertificate>& ca)
{
    if (!ca || !m_processing->WriteCertificate(ca, m_storeFolder, m_storeFolder))
        return false;
    m_ca = ca;
    return true;
}

std::shared_ptr<ICertificate> CertificateManagement::RenewCA(const std::shared_ptr<ICertificate>& existingCa,
                                                             const ValidityWindow& window)
{
    m_ca = m_processing->CreateCA(existingCa, kCaCountry, kCaName, kCaOrganisation, window);
    KeepOnlyIfStored("renew");
    if (!m_ca)
        m_caLookedAt = false; // the next LoadCA reads the store again
    return m_ca;
}

std::shared_ptr<ICertificate> CertificateManagement::LoadCertificate(const std::string& name)
{
    if (name.empty())
        return {};
    const std::string certificatePath = m_storeFolder + name + ".crt";
    const std::string keyPath = m_storeFolder + name + ".key";
    if (!PathExists(certificatePath))
        return {};
    return m_processing->ReadCertificate(certificatePath, PathExists(keyPath) ? keyPath : std::string());
}

std::shared_ptr<ICertificate> CertificateManagement::LoadCertificate(const std::string& certificatePath,
                                                                     const std::string& keyPath)
{
    if (certificatePath.empty() || keyPath.empty() || !PathExists(certificatePath) || !PathExists(keyPath))
        return {};
    return m_processing->ReadCertificate(certificatePath, keyPath);
}

bool CertificateManagement::StoreCertificate(const std::shared_ptr<ICertificate>& certificate)
{
    if (!certificate)
        return false;
    return m_processing->WriteCertificate(certificate, m_storeFolder, m_storeFolder);
}

std::pair<std::string, std::string>
CertificateManagement::GetCertificatePaths(const std::shared_ptr<ICertificate>& certificate)
{
    if (!certificate)
        return {};
    const std::string certificatePath = m_storeFolder + certificate->GetCommonName() + ".crt";
    if (!PathExists(certificatePath))
        m_processing->WriteCertificate(certificate, m_storeFolder, m_storeFolder);
    std::string keyPath;
    if (!certificate->GetPrivateKey().empty())
    {
        keyPath = m_storeFolder + certificate->GetCommonName() + ".key";
        if (!PathExists(keyPath))
            m_processing->WriteCertificate(certificate, m_storeFolder, m_storeFolder);
    }
    return {certificatePath, keyPath};
}

const std::string& CertificateManagement::GetCaName() const
{
    return kCaName;
}

void CertificateManagement::RemoveCertificate(const std::string& name)
{
    m_processing->RemoveCertificate(m_storeFolder + name + ".key");
    m_processing->RemoveCertificate(m_storeFolder + name + ".crt");
}

} // namespace qxcertificate
