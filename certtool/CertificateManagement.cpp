#include "certtool/CertificateManagement.h"

#include <sys/stat.h>

#include <cstdlib>
#include <utility>

#include "certtool/CertificateLog.h"
#include "foundation/system/ProgramPaths.h"

namespace qxcertificate
{
namespace
{

const std::string kCaName = "QuorixAuthority";
const std::string kCaCountry = "DE";
const std::string kCaOrganisation = "QuorixGmbH";

bool Exists(const std::string& path)
{
    struct stat info = {};
    return ::stat(path.c_str(), &info) == 0;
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

std::string CertificateManagement::DefaultStoreFolder()
{
    // Installations and tests can move the store; the device itself uses the
    // data folder it shares with the configuration tool.
    const char* overridden = std::getenv("KEYSMITH_STORE_DIR");
    if (overridden && *overridden)
        return WithSlash(overridden);
    return qxhelper::GetDataFolder() + "certs/";
}

std::shared_ptr<ICertificate> CertificateManagement::LoadCA()
{
    if (m_ca)
        return m_ca;
    const std::string certificatePath = m_storeFolder + kCaName + ".crt";
    const std::string keyPath = m_storeFolder + kCaName + ".key";
    if (Exists(certificatePath) && Exists(keyPath))
        m_ca = m_processing->ReadCertificate(certificatePath, keyPath);
    return m_ca;
}

std::shared_ptr<ICertificate> CertificateManagement::GetOrCreateCA(
    const boost::posix_time::ptime& start, const boost::posix_time::ptime& end)
{
    if (m_ca)
        return m_ca;
    if (LoadCA())
        return m_ca;
    // A CA certificate that is there but could not be loaded (its key is
    // missing or unreadable) is the device's trust anchor: replacing it would
    // break every certificate issued before, so it is left for an operator.
    if (Exists(m_storeFolder + kCaName + ".crt"))
    {
        Detail::CertLog("CertificateManagement::GetOrCreateCA The CA certificate %1% exists but "
                        "cannot be loaded with its key; it is not replaced",
                        m_storeFolder + kCaName + ".crt");
        return {};
    }
    m_ca = m_processing->CreateCA(kCaCountry, kCaName, kCaOrganisation,
                                  m_processing->ConvertTimeToAsn1String(start),
                                  m_processing->ConvertTimeToAsn1String(end));
    KeepOnlyIfStored();
    return m_ca;
}

void CertificateManagement::KeepOnlyIfStored()
{
    // A CA that is not on disk signs certificates that nothing can verify
    // after this run; it is dropped so that the caller reports the failure.
    if (m_ca && !m_processing->WriteCertificate(m_ca, m_storeFolder, m_storeFolder))
        m_ca.reset();
}

std::shared_ptr<ICertificate> CertificateManagement::RenewCA(
    const std::shared_ptr<ICertificate>& existingCa, const boost::posix_time::ptime& start,
    const boost::posix_time::ptime& end)
{
    m_ca = m_processing->CreateCA(existingCa, kCaCountry, kCaName, kCaOrganisation,
                                  m_processing->ConvertTimeToAsn1String(start),
                                  m_processing->ConvertTimeToAsn1String(end));
    KeepOnlyIfStored();
    return m_ca;
}

std::shared_ptr<ICertificate> CertificateManagement::LoadCertificate(const std::string& name)
{
    if (name.empty())
        return {};
    const std::string certificatePath = m_storeFolder + name + ".crt";
    const std::string keyPath = m_storeFolder + name + ".key";
    if (!Exists(certificatePath))
        return {};
    return m_processing->ReadCertificate(certificatePath, Exists(keyPath) ? keyPath : std::string());
}

std::shared_ptr<ICertificate> CertificateManagement::LoadCertificate(const std::string& certificatePath,
                                                                     const std::string& keyPath)
{
    if (certificatePath.empty() || keyPath.empty() || !Exists(certificatePath) || !Exists(keyPath))
        return {};
    return m_processing->ReadCertificate(certificatePath, keyPath);
}

std::shared_ptr<ICertificateRequest>
CertificateManagement::CreateCSR(const std::string& commonName, const std::string& organisation,
                                 const std::shared_ptr<CertificateOptions>& options)
{
    if (commonName.empty() || organisation.empty() || !options)
        return {};
    return m_processing->CreateCSR(commonName, organisation, options);
}

std::shared_ptr<ICertificateRequest>
CertificateManagement::CreateCSR(const std::shared_ptr<ICertificate>& existingCertificate,
                                 const std::string& organisation,
                                 const std::shared_ptr<CertificateOptions>& options)
{
    return m_processing->CreateCSR(existingCertificate, organisation, options);
}

std::shared_ptr<ICertificate>
CertificateManagement::CreateCertificate(const std::shared_ptr<ICertificateRequest>& request,
                                         const std::shared_ptr<ICertificate>& ca,
                                         const std::string& commonName)
{
    auto options = std::make_shared<CertificateOptions>();
    if (!request || !ca || commonName.empty())
        return {};
    return CreateCertificate(request, ca, commonName, options);
}

std::shared_ptr<ICertificate> CertificateManagement::CreateCertificate(
    const std::shared_ptr<ICertificateRequest>& request, const std::shared_ptr<ICertificate>& ca,
    const std::string& commonName, const std::shared_ptr<CertificateOptions>& options,
    const boost::posix_time::ptime& start, const boost::posix_time::ptime& end)
{
    return m_processing->CreateCertificate(request, ca, commonName, options,
                                           m_processing->ConvertTimeToAsn1String(start),
                                           m_processing->ConvertTimeToAsn1String(end));
}

std::shared_ptr<ICertificate>
CertificateManagement::CreateCertificate(const std::shared_ptr<ICertificateRequest>& request,
                                         const std::shared_ptr<ICertificate>& ca,
                                         const std::string& commonName,
                                         const std::shared_ptr<CertificateOptions>& options)
{
    if (!request || !ca || !options || commonName.empty())
        return {};
    return m_processing->CreateCertificate(request, ca, commonName, options);
}

bool CertificateManagement::StoreCertificate(const std::shared_ptr<ICertificate>& certificate)
{
    if (!certificate)
        return false;
    return m_processing->WriteCertificate(certificate, m_storeFolder, m_storeFolder);
}

std::shared_ptr<ICertificateRequest>
CertificateManagement::ParseCertificateRequest(const std::string& text, std::uint8_t& status)
{
    if (text.empty())
    {
        status = 2;
        return {};
    }
    return m_processing->ParseCertificateRequest(text, status);
}

std::pair<std::string, std::string>
CertificateManagement::GetCertificatePaths(const std::shared_ptr<ICertificate>& certificate)
{
    if (!certificate)
        return {};
    const std::string certificatePath = m_storeFolder + certificate->GetCommonName() + ".crt";
    if (!Exists(certificatePath))
        m_processing->WriteCertificate(certificate, m_storeFolder, m_storeFolder);
    std::string keyPath;
    if (!certificate->GetPrivateKey().empty())
    {
        keyPath = m_storeFolder + certificate->GetCommonName() + ".key";
        if (!Exists(keyPath))
            m_processing->WriteCertificate(certificate, m_storeFolder, m_storeFolder);
    }
    return {certificatePath, keyPath};
}

std::shared_ptr<ICertificate> CertificateManagement::ParseCertificate(const std::string& text)
{
    return m_processing->ParseCertificate(text);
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
