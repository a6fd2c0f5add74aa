#include "certtool/ClientCertificates.h"

#include <sys/stat.h>

#include <iostream>

#include "certtool/SafeFile.h"
#include "certtool/StoreOperations.h"

namespace qxcertificate
{

bool PathExists(const std::string& path)
{
    struct stat info = {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

std::string ReadTextFile(const std::string& path)
{
    std::string content;
    std::string error;
    if (!Detail::SafeFile::Read(path, content, error))
        return {};
    return content;
}

bool WriteTextFile(const std::string& path, const std::string& text)
{
    if (PathExists(path) && !Detail::SafeFile::IsWritable(path))
        return false;
    std::string error;
    return Detail::SafeFile::Write(path, text, 0644, Detail::SafeFile::Mode::KeepExisting, error);
}

bool IsUsableFileName(const std::string& name)
{
    return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool WriteOrPrint(const std::string& path, const std::string& pem)
{
    if (WriteTextFile(path, pem))
    {
        std::cout << "New Certificate was written to: " << path << std::endl;
        return true;
    }
    std::cerr << "New Certificate was not able to write to location. \n Certificate will be "
                 "printed instead: "
              << pem << std::endl;
    return false;
}

namespace
{

std::shared_ptr<ICertificateManagement> Lock(const std::weak_ptr<ICertificateManagement>& weak)
{
    auto management = weak.lock();
    if (!management)
        std::cerr << "Could not lock certificateManagement  - abort\n" << std::flush;
    return management;
}

// The output file name comes from a common name, which may come from a
// foreign certificate: it must not leave the output folder.
bool CheckFileName(const std::string& commonName)
{
    if (IsUsableFileName(commonName))
        return true;
    std::cerr << "The common name \"" << commonName
              << "\" cannot be used as a file name - abort\n"
              << std::flush;
    return false;
}

} // namespace

bool CreateCertificateFromRequest(const std::weak_ptr<ICertificateManagement>& weak,
                                  const std::string& outPath, const std::string& requestPath,
                                  const std::string& commonName)
{
    const auto management = Lock(weak);
    if (!management)
        return false;
    if (outPath.empty())
    {
        std::cerr << "Outpath can't be empty  - abort\n" << std::flush;
        return false;
    }
    if (requestPath.empty())
    {
        std::cerr << "certRequestPath can't be empty  - abort\n" << std::flush;
        return false;
    }
    if (commonName.empty())
    {
        std::cerr << "commonName can't be empty  - abort\n" << std::flush;
        return false;
    }
    if (!CheckFileName(commonName))
        return false;
    if (!PathExists(requestPath))
    {
        std::cerr << "File can't be accessed " << requestPath << " - abort\n" << std::flush;
        return false;
    }
    const auto ca = CheckCertificateAuthority(management);
    if (!ca)
        return false;
    std::uint8_t status = 0;
    const auto request = management->ParseCertificateRequest(ReadTextFile(requestPath), status);
    if (!request)
    {
        std::cerr << "Could not create certificate Request - abort - errorCode: "
                  << static_cast<int>(status) << std::endl;
        return false;
    }
    const auto certificate =
        management->CreateCertificate(request, ca, commonName, CreateClientOptions());
    if (!certificate)
    {
        std::cerr << "Could not create certificate out of certificate request - abort"
                  << std::endl;
        return false;
    }
    return WriteOrPrint(outPath + "/" + commonName + ".crt", certificate->GetCertificate());
}

bool CreateCertificateFromCertificate(const std::weak_ptr<ICertificateManagement>& weak,
                                      const std::string& outPath,
                                      const std::string& certificatePath,
                                      const std::string& keyPath)
{
    const auto management = Lock(weak);
    if (!management)
        return false;
    if (outPath.empty())
    {
        std::cerr << "Outpath can't be empty  - abort\n" << std::flush;
        return false;
    }
    if (!PathExists(certificatePath))
    {
        std::cerr << "Certificate path can't be accessed " << certificatePath << "\n"
                  << std::flush;
        return false;
    }
    if (!PathExists(keyPath))
    {
        std::cerr << "Certificate Key path can't be accessed " << keyPath << "\n" << std::flush;
        return false;
    }
    const auto ca = CheckCertificateAuthority(management);
    if (!ca)
    {
        std::cerr << "Could not read ca certificate" << "\n" << std::flush;
        return false;
    }
    const auto old = management->LoadCertificate(certificatePath, keyPath);
    if (!old)
    {
        std::cerr << "Could not read certificate: " << certificatePath << "\n" << std::flush;
        return false;
    }
    if (!CheckFileName(old->GetCommonName()))
        return false;
    const auto options = CreateClientOptions();
    const auto request = management->CreateCSR(old, CertificateOrganisation, options);
    const auto certificate =
        request ? management->CreateCertificate(request, ca, old->GetCommonName(), options)
                : nullptr;
    if (!certificate)
    {
        std::cerr << "Could not create certificate: " << certificatePath << "\n" << std::flush;
        return false;
    }
    return WriteOrPrint(outPath + "/" + old->GetCommonName() + ".crt",
                        certificate->GetCertificate());
}

std::string GetCertificateCommonName(const std::shared_ptr<ICertificateProcessing>& processing,
                                     const std::string& path)
{
    if (!processing || path.empty())
        return {};
    const auto certificate = processing->ReadCertificate(path, std::string());
    return certificate ? certificate->GetCommonName() : std::string();
}

} // namespace qxcertificate
