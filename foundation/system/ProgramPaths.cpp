/*
 * Derives the program's file and folder names from two sources: the application identity, which
 * can change and is guarded by one lock, and the path of the running executable, which is read
 * once. Machine paths are cached in the identity until the name or the root prefix changes;
 * installation paths follow the executable, and user paths combine the home folder with the
 * lower-cased name. Strings handed out earlier do not follow a later change, so the name has to be
 * set before paths are asked for. No function here calls another one that takes the lock while
 * holding it.
 */
#include "foundation/system/ProgramPaths.h"

#include <limits.h>
#include <unistd.h>

#include <cwctype>

#include "foundation/files/FilePath.h"
#include "foundation/logging/Log.h"
#include "foundation/system/SysUser.h"
#include "foundation/text/TextConversion.h"
#include "foundation/locks/Mutex.h"
#include "foundation/locks/MutexLock.h"

namespace qxhelper
{
namespace
{
struct Identity
{
    Mutex lock;
    std::wstring name QX_GUARDED_BY(lock) = L"Quorix";
    std::string nameUtf8 QX_GUARDED_BY(lock) = "Quorix";
    std::string majorText QX_GUARDED_BY(lock) = "14";
    // Empty or without a trailing '/', so it can stand directly before an absolute path.
    std::string rootPrefix QX_GUARDED_BY(lock);
    // The machine paths are worked out together once, on first use.
    bool systemPathsReady QX_GUARDED_BY(lock) = false;
    std::string systemLogFolder QX_GUARDED_BY(lock);
    std::string globalConfigFile QX_GUARDED_BY(lock);
    std::string pidFile QX_GUARDED_BY(lock);
    std::string ipcFile QX_GUARDED_BY(lock);
};

Identity& GetIdentity()
{
    static Identity* identity = new Identity; // outlives every static user
    return *identity;
}

// Lower-cases whole wide characters before the conversion, because the single bytes of a UTF-8
// sequence cannot be mapped. Letters outside ASCII depend on the process's character locale.
std::string LowerName()
{
    std::wstring name = GetApplicationName();
    for (auto& c : name)
        c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
    return qxstd::ToUtf8(name);
}

// Keeps the case of the name, unlike the daemon's files: "Quorix" gives /run/Quorix.pid here,
// while GetDaemonPidFilePath(true) gives /var/run/quorixd.pid.
void EnsureSystemPaths(Identity& id) QX_REQUIRES(id.lock)
{
    if (id.systemPathsReady)
        return;
    id.systemLogFolder = id.rootPrefix + "/var/log/" + id.nameUtf8 + "/";
    id.globalConfigFile = id.rootPrefix + "/var/lib/" + id.nameUtf8 + "/global.conf";
    id.pidFile = id.rootPrefix + "/run/" + id.nameUtf8 + ".pid";
    id.ipcFile = id.rootPrefix + "/run/" + id.nameUtf8 + ".ipc";
    id.systemPathsReady = true;
}

// The folder without its last '/': empty for the root folder, so that
// callers can append "/" and a name.
std::string FolderOf(const std::string& path)
{
    const std::string folder = qxfiles::FilePath::FolderOf(path);
    return folder == "/" || folder == "." ? std::string() : folder;
}

struct ExecutableInfo
{
    std::string path;
    std::string name;
};

const ExecutableInfo& GetExecutableInfo()
{
    // Runs once, on first use, even with several threads asking. A failure is kept as well: path
    // and name then stay empty for the life of the process, and the error is logged a single time.
    static const ExecutableInfo info = [] {
        ExecutableInfo result;
        char buffer[4096];
        const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
        if (length <= 0)
        {
            LogMessage(L"GetExecutablePath: cannot get app dir", LogLevelError);
            return result;
        }
        // readlink writes no terminating zero, so the length it returned sets the end of the text.
        result.path.assign(buffer, static_cast<std::size_t>(length));
        const auto slash = result.path.rfind('/');
        result.name = slash == std::string::npos ? result.path : result.path.substr(slash + 1);
        return result;
    }();
    return info;
}
} // namespace

void SetApplicationName(const std::wstring& name, std::int32_t majorVersion, bool /*flag*/)
{
    Identity& id = GetIdentity();
    MutexLock guard(id.lock);
    id.name = name;
    id.nameUtf8 = qxstd::ToUtf8(name);
    id.majorText = std::to_string(majorVersion);
    // Paths already worked out from an earlier name would name the wrong files.
    id.systemPathsReady = false;
}

std::wstring GetApplicationName()
{
    Identity& id = GetIdentity();
    MutexLock guard(id.lock);
    return id.name;
}

std::string GetApplicationNameUtf8()
{
    Identity& id = GetIdentity();
    MutexLock guard(id.lock);
    return id.nameUtf8;
}

std::string GetExecutablePath()
{
    return GetExecutableInfo().path;
}

std::string GetExecutableName()
{
    return GetExecutableInfo().name;
}

std::string GetExecutableFileName()
{
    return GetExecutableName();
}

// FolderOf gives an empty string for the root folder, so a program at /tool yields "/" and not
// "//".
std::string GetProgramFolder()
{
    return FolderOf(GetExecutablePath()) + "/";
}

// Steps out of a last folder named exactly "qx_bin": /opt/app/qx_bin/tool and /opt/app/tool both
// give /opt/app/.
std::string GetInstallFolder()
{
    std::string folder = FolderOf(GetExecutablePath());
    const auto slash = folder.rfind('/');
    if (slash != std::string::npos && folder.compare(slash + 1, std::string::npos, "qx_bin") == 0)
        folder = folder.substr(0, slash);
    return folder + "/";
}

std::string GetResourceFolder()
{
    return GetProgramFolder() + "resources/";
}

std::string GetInstallLogFolder()
{
    return GetInstallFolder() + "logfiles/";
}

std::string GetInstallConfigFolder()
{
    return GetInstallFolder() + "config/";
}

std::string GetInstallGlobalConfigFilePath()
{
    return GetInstallConfigFolder() + "global.conf";
}

std::wstring GetInstallGlobalConfigFilePathW()
{
    return qxstd::FromUtf8(GetInstallGlobalConfigFilePath());
}

std::string GetSystemLogFolder()
{
    Identity& id = GetIdentity();
    MutexLock guard(id.lock);
    EnsureSystemPaths(id);
    return id.systemLogFolder;
}

std::string GetGlobalConfigFilePath()
{
    Identity& id = GetIdentity();
    MutexLock guard(id.lock);
    EnsureSystemPaths(id);
    return id.globalConfigFile;
}

// Cuts the file name off by its length, so it relies on EnsureSystemPaths ending the path in
// "global.conf": /var/lib/Quorix/global.conf gives /var/lib/Quorix/.
std::string GetDataFolder()
{
    const std::string file = GetGlobalConfigFilePath();
    return file.substr(0, file.size() - std::string("global.conf").size());
}

std::string GetSystemPidFilePath()
{
    Identity& id = GetIdentity();
    MutexLock guard(id.lock);
    EnsureSystemPaths(id);
    return id.pidFile;
}

std::string GetSystemIpcFilePath()
{
    Identity& id = GetIdentity();
    MutexLock guard(id.lock);
    EnsureSystemPaths(id);
    return id.ipcFile;
}

std::string GetUserHomeFolder()
{
    // Goes by the real user id, not the effective one, so a set-uid start still finds the home of
    // the user who started the program.
    qxsystem::SysUser user(static_cast<std::int32_t>(::getuid()));
    return user.GetHome() + "/";
}

std::string GetUserDataFolder()
{
    std::string major;
    {
        // The inner block frees the lock before LowerName, which takes it again through
        // GetApplicationName. Name and major version are thus read in two steps. With the defaults
        // the folder ends in .local/share/quorix14/.
        Identity& id = GetIdentity();
        MutexLock guard(id.lock);
        major = id.majorText;
    }
    return GetUserHomeFolder() + ".local/share/" + LowerName() + major + "/";
}

std::string GetLogFolder(bool user)
{
    return user ? GetUserDataFolder() + "logfiles/" : GetInstallLogFolder();
}

std::string GetClientConfigFilePath(bool user)
{
    // No major version in this path, unlike the user data folder, so different major versions
    // under one name share the settings file.
    if (user)
        return GetUserHomeFolder() + ".config/" + LowerName() + "/client.conf";
    return GetInstallConfigFolder() + "client.conf";
}

std::wstring GetClientConfigFilePathW(bool user)
{
    return qxstd::FromUtf8(GetClientConfigFilePath(user));
}

std::string GetDaemonName()
{
    return LowerName() + "d";
}

// With the default name, true gives /var/run/quorixd.pid and false gives config/quorixd.pid in the
// installation folder.
std::string GetDaemonPidFilePath(bool system)
{
    return (system ? GetSystemRunFolder() : GetInstallConfigFolder()) + GetDaemonName() + ".pid";
}

std::string GetDaemonIpcFilePath(bool system)
{
    return (system ? GetSystemRunFolder() : GetInstallConfigFolder()) + GetDaemonName() + ".ipc";
}

std::string GetSystemRunFolder()
{
    return Detail::SystemPath("/var/run/");
}

std::string GetProductVersionText()
{
    return "2.1.75";
}

namespace Detail
{
void SetSystemRootPrefix(const std::string& prefix)
{
    Identity& id = GetIdentity();
    MutexLock guard(id.lock);
    id.rootPrefix = prefix;
    // "/tmp/root//" becomes "/tmp/root", and "/" becomes empty, which means no prefix.
    while (!id.rootPrefix.empty() && id.rootPrefix.back() == '/')
        id.rootPrefix.pop_back();
    // The cached machine paths still carry the earlier prefix and must be built again.
    id.systemPathsReady = false;
}

// The path has to begin with '/', since the stored prefix ends without one and nothing is put
// between them.
std::string SystemPath(const std::string& absolutePath)
{
    Identity& id = GetIdentity();
    MutexLock guard(id.lock);
    return id.rootPrefix + absolutePath;
}
} // namespace Detail

} // namespace qxhelper
