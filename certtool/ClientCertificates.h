#pragma once

#include <memory>
#include <string>

#include "certtool/ICertificateManagement.h"
#include "certtool/ICertificateProcessing.h"

namespace qxcertificate
{

// Client certificates signed by the device CA, written as
// "<outPath>/<common name>.crt" (or printed when that cannot be written).
// Both answer whether a certificate was made and written.
// The store records what the processing signs.
bool CreateCertificateFromRequest(const std::weak_ptr<ICertificateManagement>& management,
                                  ICertificateProcessing& processing, const std::string& outPath,
                                  const std::string& requestPath, const std::string& commonName);
bool CreateCertificateFromCertificate(const std::weak_ptr<ICertificateManagement>& management,
                                      ICertificateProcessing& processing, const std::string& outPath,
                                      const std::string& certificatePath, const std::string& keyPath);

// Common name of a PEM certificate file; empty when there is none.
std::string GetCertificateCommonName(const std::shared_ptr<ICertificateProcessing>& processing,
                                     const std::string& path);

} // namespace qxcertificate
