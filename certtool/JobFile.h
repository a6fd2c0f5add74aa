#pragma once

#include <memory>
#include <string>

#include "certtool/ICertificateManagement.h"

namespace qxcertificate
{

enum class JobFileOutcome
{
    Done,      // every element was a job, and every job was done
    Failed,    // an element was no job, a job failed, or none ran
    PastCaEnd, // only failure: a job's end lay after the CA's end
};

// Renews, in place, every certificate that a JSON job file names (an array of
// {"action":"renew","certPath","keyPath","notBefore","expiresAt"} objects,
// string members, times as YYYYMMDDTHHMMSS UTC). Every element that is no job
// is named on standard error with its position and why.
JobFileOutcome ProcessJobFile(const std::weak_ptr<ICertificateManagement>& management,
                              const std::string& jobFilePath);

} // namespace qxcertificate
