#pragma once

#include <memory>
#include <string>

#include "certtool/ICertificateManagement.h"

namespace qxcertificate
{

// Renews, in place, every certificate that a JSON job file names (an array of
// {"action":"renew","certPath","keyPath","notBefore","expiresAt"} objects,
// times as YYYYMMDDTHHMMSS UTC). Answers whether every job was done.
bool ProcessJobFile(const std::weak_ptr<ICertificateManagement>& management,
                    const std::string& jobFilePath);

} // namespace qxcertificate
