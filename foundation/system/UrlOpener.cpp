/*
 * Checks the URL's scheme, then builds a cleaned environment and argument list and spawns the
 * opener directly. The opener path is shared state under g_openerLock.
 */
#include "foundation/system/UrlOpener.h"

#include <cstring>
#include <spawn.h>
#include <unistd.h>

#include <vector>

#include "foundation/logging/Log.h"
#include "foundation/text/TextConversion.h"
#include "foundation/locks/Mutex.h"
#include "foundation/locks/MutexLock.h"

extern char** environ;

namespace qxhelper
{
namespace
{
Mutex g_openerLock;
std::string g_openerPath QX_GUARDED_BY(g_openerLock) = "/usr/bin/xdg-open";
} // namespace

namespace Detail
{
void SetUrlOpenerPath(const std::string& path)
{
    MutexLock guard(g_openerLock);
    g_openerPath = path;
}
} // namespace Detail

bool OpenUrlInBrowser(const std::wstring& url)
{
    const std::string text = qxstd::ToUtf8(url);
    if (text.compare(0, 8, "https://") != 0)
    {
        if (GetLogLevel() <= LogLevelWarning)
            LogMessage(L"OpenUrlInBrowser: only https addresses are opened", LogLevelWarning);
        return false;
    }
    // Copied out so that the lock is not held during the spawn.
    std::string opener;
    {
        MutexLock guard(g_openerLock);
        opener = g_openerPath;
    }
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry)
        if (std::strncmp(*entry, "PATH=", 5) != 0)
            environment.emplace_back(*entry);
    environment.emplace_back("PATH=/usr/local/bin:/usr/bin:/bin");
    std::vector<char*> envp;
    // These pointers lead into the strings of environment, so they are taken after its last
    // insertion; growing the vector later would leave them dangling.
    for (auto& e : environment)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<char> argument(text.begin(), text.end());
    argument.push_back('\0');
    std::vector<char> program(opener.begin(), opener.end());
    program.push_back('\0');
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    // posix_spawn returns an error number instead of setting errno; 0 says nothing about how the
    // opener itself ends.
    return ::posix_spawn(&child, program.data(), nullptr, nullptr, argv, envp.data()) == 0;
}

} // namespace qxhelper
