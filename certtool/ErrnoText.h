#pragma once

#include <cerrno>
#include <cstring>
#include <string>

namespace qxcertificate
{

// "<what>: <the system's reason>" for the call that just failed. errno is
// read before the text is built: building it allocates, which may set errno.
inline std::string ErrnoText(const std::string& what)
{
    const int error = errno;
    return what + ": " + std::strerror(error);
}

} // namespace qxcertificate
