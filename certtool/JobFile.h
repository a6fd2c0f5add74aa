#pragma once

#include <memory>
#include <string>

#include "certtool/ICertificateManagement.h"
#include "certtool/ICertificateProcessing.h"

namespace qxcertificate
{

enum class JobFileOutcome
{
    Done,      // every element was a job, and every job was done
    Failed,    // an element was no job, a job failed, or none ran
    OutsideCa, // only failure: a job's window lay outside the CA's validity
};

// Renews, in place, every certificate that a JSON job file names (an array of
// {"action":"renew","certPath","keyPath","notBefore","expiresAt"} objects,
// string members, times as YYYYMMDDTHHMMSS UTC). Every job runs, whatever
// the others do; every element that is no job and every job that fails is
// named on standard error with its place in the file and why. The paths a
// job names are judged by the store's rule and read and written through the
// folders judged (Detail::JudgedFile).
JobFileOutcome ProcessJobFile(const std::weak_ptr<ICertificateManagement>& management,
                              ICertificateProcessing& processing, const std::string& jobFilePath);

} // namespace qxcertificate
