#pragma once

#include <string>

namespace qxcertificate
{

// Something (file or folder) is at the path.
bool PathExists(const std::string& path);

// A common name that may become a file name inside the output folder: no
// '/', not empty, not starting with '.' (so neither "." nor ".."), and no
// control character (NUL included) that would reach listings and scripts.
bool IsUsableFileName(const std::string& name);

} // namespace qxcertificate
