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
#include "certtool/ValidityWindow.h"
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

const char* const kJobMembers[] = {"action", "certPath", "keyPath", "notBefore", "expiresAt"};

const char* TypeName(const Json::Value& value)
{
    switch (value.type())
    {
    case Json::nullValue:
        return "null";
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
        return "a number";
    case Json::stringValue:
        return "a string";
    case Json::booleanValue:
        return "a boolean";
    case Json::arrayValue:
        return "an array";
    case Json::objectValue:
        return "an object";
    }
    return "a value";
}

// Members that are no job member: most often a job member mistyped.
std::string UnknownMembers(const Json::Value& element)
{
    std::string names;
    for (const auto& name : element.getMemberNames())
    {
        bool known = false;
        for (const char* member : kJobMembers)
            known = known || name == member;
        if (!known)
            names += (names.empty() ? "\"" : ", \"") + PrintableText(name) + "\"";
    }
    return names;
}

// A job, or why the element is none. Every member is a string: a date given
// as a number, or a path as an array, is a mistake to be told, not a text.
bool ReadJob(const Json::Value& element, Job& job, std::string& reason)
{
    if (!element.isObject())
    {
        reason = std::string("it is ") + TypeName(element) + ", not an object";
        return false;
    }
    std::string* const targets[] = {nullptr, &job.certPath, &job.keyPath, &job.notBefore, &job.expiresAt};
    std::string action;
    for (std::size_t i = 0; i < std::size(kJobMembers); ++i)
    {
        const char* name = kJobMembers[i];
        if (!element.isMember(name))
        {
            const std::string unknown = UnknownMembers(element);
            reason = std::string("it has no \"") + name + "\" member" +
                     (unknown.empty() ? "" : " (it has " + unknown + ")");
            return false;
        }
        const Json::Value& value = element[name];
        if (!value.isString())
        {
            reason = std::string("its \"") + name + "\" is " + TypeName(value) + ", not a string";
            return false;
        }
        *(targets[i] ? targets[i] : &action) = value.asString();
    }
    if (action != "renew")
    {
        reason = "its \"action\" is \"" + PrintableText(action) + "\", not \"renew\"";
        return false;
    }
    return true;
}

// Only calendar times with an end after the start make a usable window.
bool ReadWindow(const Job& job, ValidityWindow& window)
{
    try
    {
        window.start = boost::posix_time::from_iso_string(job.notBefore);
        window.end = boost::posix_time::from_iso_string(job.expiresAt);
    }
    catch (const std::exception&)
    {
        return false;
    }
    return !window.start.is_special() && !window.end.is_special() && window.start < window.end;
}

} // namespace

JobFileOutcome ProcessJobFile(const std::weak_ptr<ICertificateManagement>& weak,
                              const std::string& jobFilePath)
{
    const auto management = weak.lock();
    if (!management)
    {
        std::cerr << "Could not lock certificateManagement  - abort\n" << std::flush;
        return JobFileOutcome::Failed;
    }
    if (!PathExists(jobFilePath))
    {
        std::cerr << "job path can't be accessed " << jobFilePath << "\n" << std::flush;
        return JobFileOutcome::Failed;
    }
    // The job names files that this run (usually as root) overwrites.
    std::string text;
    std::string reason;
    const std::string shownPath = PrintableText(jobFilePath);
    if (!Detail::SafeFile::ReadTrusted(jobFilePath, text, reason))
    {
        std::cerr << "The job file " << shownPath << " is refused: " << reason << "\n" << std::flush;
        return JobFileOutcome::Failed;
    }
    Json::Value root;
    if (!qxhelper::JsonHelper::ReadFromString(text, root, nullptr, false))
    {
        std::cerr << "invalid json" << "\n" << std::flush;
        return JobFileOutcome::Failed;
    }
    if (!root.isArray())
    {
        std::cerr << "The job file " << shownPath << " holds " << TypeName(root)
                  << ", not an array of jobs - abort" << std::endl;
        return JobFileOutcome::Failed;
    }

    bool failed = false;
    bool pastCaEnd = false;
    unsigned done = 0;
    const unsigned count = root.size();
    for (unsigned index = 0; index < count; ++index)
    {
        const std::string element =
            "The job file " + shownPath + ", element " + std::to_string(index + 1) + " of " + std::to_string(count);
        Job job;
        if (!ReadJob(root[index], job, reason))
        {
            std::cerr << element << " is not a job and is skipped: " << reason << std::endl;
            failed = true;
            continue;
        }
        if (!PathExists(job.certPath))
        {
            std::cerr << "Certificate path can't be accessed " << PrintableText(job.certPath) << "\n"
                      << std::flush;
            return JobFileOutcome::Failed;
        }
        if (!PathExists(job.keyPath))
        {
            std::cerr << "Certificate Key path can't be accessed " << PrintableText(job.keyPath) << "\n"
                      << std::flush;
            return JobFileOutcome::Failed;
        }
        const auto ca = CheckCertificateAuthority(management);
        if (!ca)
            return JobFileOutcome::Failed;
        ValidityWindow window;
        if (!ReadWindow(job, window))
        {
            std::cerr << "Invalid validity \"" << PrintableText(job.notBefore) << "\" to \""
                      << PrintableText(job.expiresAt) << "\" for " << PrintableText(job.certPath) << "\n"
                      << std::flush;
            failed = true;
            continue;
        }
        if (FitUnderCa(window, true, ca->GetNotAfter(), reason) == CaBound::PastCaEnd)
        {
            std::cerr << element << " (" << PrintableText(job.certPath) << ") is skipped. " << reason << std::endl;
            pastCaEnd = true;
            continue;
        }
        const auto old = management->LoadCertificate(job.certPath, job.keyPath);
        // The CA (or any CA) renewed as a leaf would stop signing anything
        // that verifies.
        if (old && OpenSslCertificateProcessing::IsCertificateAuthority(old->GetCertificate()))
        {
            std::cerr << "The certificate " << PrintableText(job.certPath)
                      << " is a certificate authority and is not renewed by a job\n"
                      << std::flush;
            failed = true;
            continue;
        }
        if (old && !IsIssuedByCa(old, ca, job.certPath))
        {
            failed = true;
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
            std::cerr << "Could not read certificate: " << PrintableText(job.certPath) << "\n" << std::flush;
            failed = true;
            continue;
        }
        const auto certificate = management->CreateCertificate(request, ca, old->GetCommonName(), options,
                                                               window.start, window.end);
        if (!certificate)
        {
            std::cerr << "Could not create certificate: " << PrintableText(job.certPath) << "\n" << std::flush;
            return JobFileOutcome::Failed;
        }
        if (!WriteCertificateText(job.certPath, certificate->GetCertificate()))
            failed = true;
        else
            ++done;
    }
    if (done == 0 && !failed && !pastCaEnd)
    {
        std::cerr << "The job file " << shownPath << " lists no job" << std::endl;
        return JobFileOutcome::Failed;
    }
    if (failed)
        return JobFileOutcome::Failed;
    return pastCaEnd ? JobFileOutcome::PastCaEnd : JobFileOutcome::Done;
}

} // namespace qxcertificate
