#include "certtool/JobFile.h"

#include <exception>
#include <iostream>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <json/json.h>

#include "certtool/ClientCertificates.h"
#include "certtool/OpenSslCertificateProcessing.h"
#include "certtool/PrintableText.h"
#include "certtool/SafeFile.h"
#include "certtool/StoreOperations.h"
#include "foundation/system/JsonHelper.h"

namespace qxcertificate
{
namespace
{

struct Job
{
    std::string certPath;
    std::string keyPath;
    std::string notBefore;
    std::string expiresAt;
};

// Scalars count as their JSON text, null as the empty text; arrays and
// objects make the element no job.
bool MemberText(const Json::Value& element, const char* name, std::string& text)
{
    if (!element.isMember(name))
        return false;
    const Json::Value& value = element[name];
    if (value.isArray() || value.isObject())
        return false;
    text = value.isNull() ? std::string() : value.asString();
    return true;
}

bool ReadJob(const Json::Value& element, Job& job)
{
    if (!element.isObject())
        return false;
    std::string action;
    return MemberText(element, "action", action) && action == "renew" &&
           MemberText(element, "certPath", job.certPath) &&
           MemberText(element, "keyPath", job.keyPath) &&
           MemberText(element, "expiresAt", job.expiresAt) &&
           MemberText(element, "notBefore", job.notBefore);
}

// Only calendar times with an end after the start make a usable window.
bool ReadWindow(const Job& job, boost::posix_time::ptime& start, boost::posix_time::ptime& end)
{
    try
    {
        start = boost::posix_time::from_iso_string(job.notBefore);
        end = boost::posix_time::from_iso_string(job.expiresAt);
    }
    catch (const std::exception&)
    {
        return false;
    }
    return !start.is_special() && !end.is_special() && start < end;
}

} // namespace

bool ProcessJobFile(const std::weak_ptr<ICertificateManagement>& weak,
                    const std::string& jobFilePath)
{
    const auto management = weak.lock();
    if (!management)
    {
        std::cerr << "Could not lock certificateManagement  - abort\n" << std::flush;
        return false;
    }
    if (!PathExists(jobFilePath))
    {
        std::cerr << "job path can't be accessed " << jobFilePath << "\n" << std::flush;
        return false;
    }
    // The job names files that this run (usually as root) overwrites.
    std::string text;
    std::string reason;
    if (!Detail::SafeFile::ReadTrusted(jobFilePath, text, reason))
    {
        std::cerr << "The job file " << PrintableText(jobFilePath) << " is refused: " << reason
                  << "\n"
                  << std::flush;
        return false;
    }
    Json::Value root;
    if (!qxhelper::JsonHelper::ReadFromString(text, root, nullptr, false))
    {
        std::cerr << "invalid json" << "\n" << std::flush;
        return false;
    }
    if (!root.isArray())
        return true;

    bool allDone = true;
    for (const auto& element : root)
    {
        Job job;
        if (!ReadJob(element, job))
            continue;
        if (!PathExists(job.certPath))
        {
            std::cerr << "Certificate path can't be accessed " << PrintableText(job.certPath) << "\n"
                      << std::flush;
            return false;
        }
        if (!PathExists(job.keyPath))
        {
            std::cerr << "Certificate Key path can't be accessed " << PrintableText(job.keyPath) << "\n"
                      << std::flush;
            return false;
        }
        const auto ca = CheckCertificateAuthority(management);
        if (!ca)
            return false;
        const auto old = management->LoadCertificate(job.certPath, job.keyPath);
        // The CA (or any CA) renewed as a leaf would stop signing anything
        // that verifies.
        if (old && OpenSslCertificateProcessing::IsCertificateAuthority(old->GetCertificate()))
        {
            std::cerr << "The certificate " << PrintableText(job.certPath)
                      << " is a certificate authority and is not renewed by a job\n"
                      << std::flush;
            allDone = false;
            continue;
        }
        auto options = CreateClientOptions();
        // A certificate renewed here keeps the names its peers check and the
        // purposes it had.
        KeepOldExtensions(old, options);
        const auto request =
            old ? management->CreateCSR(old, CertificateOrganisation, options) : nullptr;
        if (!request)
        {
            std::cerr << "Could not read certificate: " << job.certPath << "\n" << std::flush;
            allDone = false;
            continue;
        }
        boost::posix_time::ptime start;
        boost::posix_time::ptime end;
        if (!ReadWindow(job, start, end))
        {
            std::cerr << "Invalid validity \"" << job.notBefore << "\" to \"" << job.expiresAt
                      << "\" for " << job.certPath << "\n"
                      << std::flush;
            allDone = false;
            continue;
        }
        const auto certificate =
            management->CreateCertificate(request, ca, old->GetCommonName(), options, start, end);
        if (!certificate)
        {
            std::cerr << "Could not create certificate: " << job.certPath << "\n" << std::flush;
            return false;
        }
        if (!WriteCertificateText(job.certPath, certificate->GetCertificate()))
            allDone = false;
    }
    return allDone;
}

} // namespace qxcertificate
