/*
 * Creates a file, or empties an existing one, with permission bits chosen by type.
 */
#include "foundation/system/FilePerms.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/format.hpp>

#include "foundation/logging/Log.h"
#include "foundation/text/TextConversion.h"

namespace qxhelper
{

bool FilePerms::CreateFile(const std::wstring& path, std::int32_t type)
{
    // An unknown type, TypeNone included, returns before the open, so an existing file keeps its
    // content.
    mode_t bits = 0;
    if (type == TypeOwnerOnly)
        bits = 0600;
    else if (type == TypeWorldReadable)
        bits = 0644;
    else
        return false;
    // The umask still applies to a new file: 0644 under umask 077 gives 0600.
    const int fd = ::open(qxstd::ToUtf8(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, bits);
    if (fd < 0)
    {
        if (GetLogLevel() <= LogLevelError)
            LogFormat(boost::wformat(L"FilePerms: Unable to set permissions on file '%1%'") % path, LogLevelError);
        return false;
    }
    ::close(fd);
    return true;
}

} // namespace qxhelper
