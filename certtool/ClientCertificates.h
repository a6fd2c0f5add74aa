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
bool CreateCertificateFromRequest(const std::weak_ptr<ICertificateManagement>& management,
                                  const std::string& outPath, const std::string& requestPath,
                                  const std::string& commonName);
bool CreateCertificateFromCertificate(const std::weak_ptr<ICertificateManagement>& management,
                                      const std::string& outPath,
                                      const std::string& certificatePath,
                                      const std::string& keyPath);

// Common name of a PEM certificate file; empty when there is none.
std::string GetCertificateCommonName(const std::shared_ptr<ICertificateProcessing>& processing,
                                     const std::string& path);

// Something (file or folder) is at the path.
bool PathExists(const std::string& path);
// The whole file (bounded in size); empty when it cannot be read.
std::string ReadTextFile(const std::string& path);
// Replaces the file's content (via a temporary file and rename; an existing
// file keeps its permissions) and answers whether it all worked; otherwise
// error names the file and the reason. A file the user may not write is left
// alone.
bool WriteTextFile(const std::string& path, const std::string& text, std::string& error);

// A common name that may become a file name inside the output folder: no
// '/', not empty, not starting with '.' (so neither "." nor ".."), and no
// control character (NUL included) that would reach listings and scripts.
bool IsUsableFileName(const std::string& name);


// True when the file exists and holds a CA certificate, which no issued or
// renewed leaf certificate may replace.
bool HoldsCertificateAuthority(const std::string& path);

} // namespace qxcertificate
