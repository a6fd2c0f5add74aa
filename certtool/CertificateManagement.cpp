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
#include "certtool/IssuerCheck.h"
#include "certtool/OpenSslCertificateProcessing.h"
#include "certtool/PairedFiles.h"
#include "certtool/PemText.h"
#include "certtool/PrintableText.h"
#include "certtool/SafeFile.h"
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
    : m_processing(std::move(processing)), m_storeFolder(WithSlash(std::move(storeFolder)))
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
    return !writable || onlyRepair || SeedRecord();
}

namespace
{

// A store file as a certificate; empty when it is not there or holds none.
// It is read once, here, for every check that the record's start makes.
Detail::X509Ptr ReadStoreCertificate(const std::string& path)
{
    std::string text;
    std::string error;
    if (!PathExists(path) || !Detail::SafeFile::Read(path, text, error))
        return {};
    return Detail::CertificateFromPem(text);
}

} // namespace

bool CertificateManagement::SeedRecord()
{
    const Detail::IssuedRecord record(m_storeFolder);
    if (record.HoldsLines())
        return true;
    // Without a CA the record begins with the first one made.
    const Detail::X509Ptr ca = ReadStoreCertificate(m_storeFolder + kCaName + ".crt");
    if (!OpenSslCertificateProcessing::IsCertificateAuthority(ca.get()))
        return true;
    std::vector<Detail::RecordEntry> entries(1);
    if (!Detail::IssuedRecord::Describe(ca.get(), "earlier", entries[0]))
        return true;
    std::string names = kCaName + ".crt";
    // Known by their place in the store, and taken only when this CA signed
    // them; they get the purposes that their place gives.
    const struct
    {
        const std::string& name;
        const std::string& purpose;
    } places[] = {{BrokerCertificateName, BrokerPurpose}, {CmiClientCertificateName, CmiClientPurpose}};
    for (const auto& place : places)
    {
        Detail::RecordEntry entry;
        const Detail::X509Ptr certificate = ReadStoreCertificate(m_storeFolder + place.name + ".crt");
        if (!certificate || !Detail::IssuerCheck::Refusal(certificate.get(), ca.get()).empty() ||
            !Detail::IssuedRecord::Describe(certificate.get(), "earlier", entry))
            continue;
        entry.purposes = {place.purpose};
        entries.push_back(entry);
        names += ", " + place.name + ".crt";
    }
    std::string repair;
    std::string error;
    if (!record.Add(entries, repair, error))
    {
        std::cerr << error << " - abort" << std::endl;
        return false;
    }
    std::cerr << "Started the record " << PrintableText(record.Path())
              << " of what this device's certificate authority issued, with " << names
              << "; certificates it issued before the record are not re-issued" << std::endl;
    return true;
}

bool CertificateManagement::RecordIssued(const std::shared_ptr<ICertificate>& certificate, const std::string& road)
{
    if (!certificate)
        return false;
    const Detail::IssuedRecord record(m_storeFolder);
    std::vector<Detail::RecordEntry> entries(1);
    std::string repair;
    std::string error;
    if (!Detail::IssuedRecord::Describe(certificate->GetParsedCertificate(), road, entries[0]))
        error = "The certificate of " + PrintableText(certificate->GetCommonName()) + " cannot be read";
    else if (record.Add(entries, repair, error))
    {
        if (!repair.empty())
            std::cerr << repair << std::endl;
        return true;
    }
    std::cerr << error << "\nThe certificate " << PrintableText(certificate->GetCommonName())
              << " is not written: the certificate authority's record of it cannot be kept" << std::endl;
    return false;
}

bool CertificateManagement::FindIssued(const std::shared_ptr<ICertificate>& certificate, Detail::RecordEntry& entry)
{
    if (!certificate)
        return false;
    const Detail::IssuedRecord record(m_storeFolder);
    std::vector<int> ignored;
    std::string error;
    const bool found = record.Find(certificate->GetParsedCertificate(), entry, ignored, error);
    if (!error.empty())
        std::cerr << error << std::endl;
    if (!ignored.empty() && !m_ignoredLinesTold)
    {
        // Said once a run: an operator's edit that went wrong.
        m_ignoredLinesTold = true;
        std::cerr << "The record " << PrintableText(record.Path()) << " has " << ignored.size()
                  << (ignored.size() == 1 ? " line" : " lines") << " that it cannot read (line " << ignored.front()
                  << (ignored.size() == 1 ? "" : " first") << "); they count as no record" << std::endl;
    }
    return found;
}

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
