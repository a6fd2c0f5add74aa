/*
 * Reads the machine's name and reduces host text to its host part. NormalizeHostText tries the
 * whole text as an address before it splits at the last colon, so that a bare IPv6 address isn't
 * cut at one of its own colons.
 */
#include "foundation/system/HostName.h"

#include <arpa/inet.h>
#include <cerrno>
#include <unistd.h>

#include <boost/format.hpp>

#include "foundation/logging/Log.h"
#include "foundation/text/TextConversion.h"

namespace qxhelper
{
namespace
{
// Canonical text of an IPv4 or IPv6 address, or empty when text is neither.
std::string CanonicalAddress(const std::string& text)
{
    // Room for an IPv6 address; an IPv4 address fills only the first four bytes.
    unsigned char bytes[16];
    char out[INET6_ADDRSTRLEN];
    if (::inet_pton(AF_INET, text.c_str(), bytes) == 1 && ::inet_ntop(AF_INET, bytes, out, sizeof(out)))
        return out;
    if (::inet_pton(AF_INET6, text.c_str(), bytes) == 1 && ::inet_ntop(AF_INET6, bytes, out, sizeof(out)))
        return out;
    return std::string();
}
} // namespace

std::wstring GetHostName()
{
    char name[256] = {};
    // The last byte isn't offered to the system and stays zero, so the name is terminated even if
    // it was cut short.
    if (::gethostname(name, sizeof(name) - 1) != 0)
    {
        // Saved before the log calls, which may change errno.
        const int error = errno;
        if (GetLogLevel() <= LogLevelError)
            LogFormat(boost::wformat(L"GetHostName: gethostname failed with error %1%") % error, LogLevelError);
        return std::wstring();
    }
    return qxstd::FromUtf8(name);
}

std::wstring NormalizeHostText(const std::wstring& text)
{
    const std::string utf8 = qxstd::ToUtf8(text);
    const std::string whole = CanonicalAddress(utf8);
    if (!whole.empty())
        return qxstd::FromUtf8(whole);
    const auto colon = utf8.rfind(':');
    if (colon == std::string::npos)
        return text;
    const std::string host = utf8.substr(0, colon);
    // For "[0:0::1]:443" host is "[0:0::1]", and the text between the brackets comes back as
    // "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    {
        const std::string inside = CanonicalAddress(host.substr(1, host.size() - 2));
        if (!inside.empty())
            return qxstd::FromUtf8(inside);
    }
    return qxstd::FromUtf8(host);
}

} // namespace qxhelper
