/*
 * Renews the certificates listed in a JSON job file. ProcessJobFile checks the file and the CA
 * once and gives up if either is unusable. It then turns each array element into a Job and lets a
 * JobRun check, sign, record and replace that one certificate. An element that fails is reported
 * with its place and does not stop those after it; the outcomes are combined at the end.
 */
#include "certtool/JobFile.h"

#include <iostream>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <json/json.h>

#include "certtool/FileNames.h"
#include "certtool/JudgedFile.h"
#include "certtool/OpenSslCertificateProcessing.h"
#include "certtool/PrintableText.h"
#include "certtool/SafeFile.h"
#include "certtool/Sentence.h"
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

// The order matters: ReadJob pairs these names by position with its list of targets, so a change
// here needs the same change there.
const char* const kJobMembers[] = {"action", "certPath", "keyPath", "notBefore", "expiresAt"};

// The words carry their article so that they fit into sentences such as "it is a number, not an
// object".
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
        // Names are compared exactly, so "certpath" is unknown and can be shown beside the
        // complaint that "certPath" is missing.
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
    // Parallel to kJobMembers. The null entry belongs to "action", which is checked below but not
    // kept in the Job: index 0 goes to the local text, index 1 to certPath.
    std::string* const targets[] = {nullptr, &job.certPath, &job.keyPath, &job.notBefore, &job.expiresAt};
    std::string action;
    for (std::size_t i = 0; i < std::size(kJobMembers); ++i)
    {
        const char* name = kJobMembers[i];
        if (!element.isMember(name))
        {
            // Reads, for example: it has no "certPath" member (it has "certpath").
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
    // Checked after the loop, so a missing or wrongly typed member is reported before an
    // unsupported action.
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
    // A text that gives no usable time shows up as a special value, and that is tested before the
    // two are compared. Equal times are refused as well.
    window.start = ReadIsoTime(job.notBefore);
    window.end = ReadIsoTime(job.expiresAt);
    return !window.start.is_special() && !window.end.is_special() && window.start < window.end;
}

// "invalid json: <file>, line 3, column 5: Missing ',' or ']' in array
// declaration", from the parser's "* Line 3, Column 5\n  Missing ...".
std::string JsonProblem(const std::string& shownPath, const std::string& messages)
{
    std::string text = "invalid json: " + shownPath;
    const std::string marker = "* Line ";
    const std::size_t at = messages.find(marker);
    const std::size_t lineEnd = messages.find('\n', at);
    // Text in another form is passed on whole rather than taken apart. When the marker is missing,
    // the search for the line end starts at npos and finds nothing either.
    if (at == std::string::npos || lineEnd == std::string::npos)
        return text + (messages.empty() ? "" : ": " + PrintableText(messages));
    const std::string place = messages.substr(at + marker.size(), lineEnd - at - marker.size());
    std::string reason = messages.substr(lineEnd + 1);
    // Only the first problem is told: what follows its line is dropped, and then the indent.
    reason = reason.substr(0, reason.find('\n'));
    reason.erase(0, reason.find_first_not_of(' '));
    std::string where = "line " + place;
    const std::size_t column = where.find(", Column ");
    if (column != std::string::npos)
        where.replace(column, 9, ", column ");
    return text + ", " + PrintableText(where) + ": " + PrintableText(reason);
}

// OutsideCa is kept apart from Failed so that the caller can tell a window that does not fit the
// CA's validity from every other failure.
enum class JobResult
{
    Done,
    Failed,
    OutsideCa,
};

// One job; every failure is said with the element's place and the
// certificate's path.
class JobRun
{
public:
    JobRun(const std::shared_ptr<ICertificateManagement>& management, ICertificateProcessing& processing,
           const std::shared_ptr<ICertificate>& ca, const std::string& element, const Job& job)
        : m_management(management), m_processing(processing), m_ca(ca), m_element(element), m_job(job)
    {
    }

    // The certificate file is touched only in the last step, so any earlier failure leaves the old
    // certificate in place. The record's line is added just before that; when the replacement then
    // fails, the line stays without its certificate.
    JobResult Run()
    {
        ValidityWindow window;
        if (!ReadWindow(m_job, window))
            return Fail("its validity \"" + PrintableText(m_job.notBefore) + "\" to \"" +
                        PrintableText(m_job.expiresAt) +
                        "\" is not two times YYYYMMDDTHHMMSS (UTC) with the end after the start");
        std::string reason;
        const CaBound bound = FitUnderCa(window, true, m_ca->GetNotBefore(), m_ca->GetNotAfter(), reason);
        if (bound == CaBound::PastCaEnd || bound == CaBound::BeforeCaStart)
        {
            // Called for its message only; its result Failed is dropped in favour of OutsideCa.
            Fail(reason);
            return JobResult::OutsideCa;
        }
        // The same object reads the old certificate here and replaces it at the end.
        Detail::JudgedFile file;
        std::string certificateText;
        if (!file.Open(m_job.certPath, reason) || !file.Read(certificateText, reason))
            return Fail(reason);
        std::string keyText;
        if (!Detail::SafeFile::ReadTrusted(m_job.keyPath, keyText, reason))
            return Fail("its key " + PrintableText(m_job.keyPath) + " is refused: " + reason);
        const auto old =
            OpenSslCertificateProcessing::ReadCertificateTexts(certificateText, keyText, m_job.certPath, m_job.keyPath);
        if (!old)
            return Fail("it cannot be read with its key " + PrintableText(m_job.keyPath));
        // The CA (or any CA) renewed as a leaf would stop signing anything
        // that verifies.
        if (OpenSslCertificateProcessing::IsCertificateAuthority(old->GetParsedCertificate()))
            return Fail("it is a certificate authority, which a job does not renew");
        Detail::RecordEntry entry;
        // Gives the recorded entry used for the options below. A refusal has been explained by
        // then, so Fail gets no reason.
        if (!MayReissue(m_management, old, m_ca, m_job.certPath, entry))
            return Fail();
        // What the record says the CA gave it, not what the file says.
        auto options = CreateClientOptions();
        AddRecordedOptions(entry, *options);
        // No key file is written here, so the request is made from old, which was read together
        // with the key at keyPath.
        const auto request = m_processing.CreateCSR(old, CertificateOrganisation, options);
        // A failed request passes on as a null certificate, so one check below covers the request,
        // the signing and the recording.
        const auto certificate =
            request ? m_processing.CreateCertificate(request, m_ca, old->GetCommonName(), options, window) : nullptr;
        if (!certificate || !m_management->RecordIssued(certificate, "job"))
            return Fail();
        std::string error;
        if (!file.Replace(certificate->GetCertificate(), 0644, error))
            return Fail(error);
        std::cout << "New Certificate was written to: " << PrintableText(m_job.certPath) << std::endl;
        return JobResult::Done;
    }

private:
    // "<element>: the certificate <path> is not renewed[: <reason>]"; without
    // a reason after the lines that said it.
    JobResult Fail(const std::string& reason = std::string())
    {
        // Returns Failed in every case, so that a check can report and leave in one statement.
        std::cerr << m_element << ": the certificate " << PrintableText(m_job.certPath) << " is not renewed"
                  << (reason.empty() ? "" : ": " + Detail::Clause(reason)) << std::endl;
        return JobResult::Failed;
    }

    // References, not copies: a JobRun is good only while the caller's variables live, and must
    // not be kept beyond the loop pass that made it.
    const std::shared_ptr<ICertificateManagement>& m_management;
    ICertificateProcessing& m_processing;
    const std::shared_ptr<ICertificate>& m_ca;
    const std::string& m_element;
    const Job& m_job;
};

} // namespace

JobFileOutcome ProcessJobFile(const std::weak_ptr<ICertificateManagement>& weak, ICertificateProcessing& processing,
                              const std::string& jobFilePath)
{
    // Holds the store for the whole run, so it cannot go away between two jobs.
    const auto management = weak.lock();
    if (!management)
    {
        std::cerr << "Could not lock certificateManagement  - abort\n" << std::flush;
        return JobFileOutcome::Failed;
    }
    const std::string shownPath = PrintableText(jobFilePath);
    if (!PathExists(jobFilePath))
    {
        std::cerr << "job path can't be accessed " << shownPath << "\n" << std::flush;
        return JobFileOutcome::Failed;
    }
    // The job names files that this run (usually as root) overwrites.
    std::string text;
    std::string reason;
    if (!Detail::SafeFile::ReadTrusted(jobFilePath, text, reason))
    {
        std::cerr << "The job file " << shownPath << " is refused: " << reason << "\n" << std::flush;
        return JobFileOutcome::Failed;
    }
    Json::Value root;
    std::string messages;
    if (!qxhelper::JsonHelper::ReadFromString(text, root, &messages, false))
    {
        std::cerr << JsonProblem(shownPath, messages) << std::endl;
        return JobFileOutcome::Failed;
    }
    if (!root.isArray())
    {
        std::cerr << "The job file " << shownPath << " holds " << TypeName(root)
                  << ", not an array of jobs - abort" << std::endl;
        return JobFileOutcome::Failed;
    }
    // An empty array is reported as a failure rather than as a run with nothing to do.
    const unsigned count = root.size();
    if (count == 0)
    {
        std::cerr << "The job file " << shownPath << " lists no job" << std::endl;
        return JobFileOutcome::Failed;
    }
    // Without a CA no job can run: said once.
    const auto ca = CheckCertificateAuthority(management);
    if (!ca)
        return JobFileOutcome::Failed;

    // Both flags are collected over all elements and Failed outweighs OutsideCa: Done, OutsideCa
    // and Failed together give Failed, while Done and OutsideCa give OutsideCa.
    bool failed = false;
    bool outsideCa = false;
    for (unsigned index = 0; index < count; ++index)
    {
        // Counted from 1 for the reader: index 0 of three jobs is "element 1 of 3".
        const std::string element =
            "The job file " + shownPath + ", element " + std::to_string(index + 1) + " of " + std::to_string(count);
        Job job;
        if (!ReadJob(root[index], job, reason))
        {
            std::cerr << element << " is not a job and is skipped: " << reason << std::endl;
            failed = true;
            continue;
        }
        switch (JobRun(management, processing, ca, element, job).Run())
        {
        case JobResult::Done:
            break;
        case JobResult::Failed:
            failed = true;
            break;
        case JobResult::OutsideCa:
            outsideCa = true;
            break;
        }
    }
    if (failed)
        return JobFileOutcome::Failed;
    return outsideCa ? JobFileOutcome::OutsideCa : JobFileOutcome::Done;
}

} // namespace qxcertificate
