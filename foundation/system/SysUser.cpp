/*
 * Fills a SysUser from the user database, with the environment as a fallback. The constructor runs
 * Lookup, which copies the entry found or else hands over to AssignFromEnvironment; that one
 * accepts the process's own non-root user or ends in MakeInvalid. Both failures are logged at
 * critical level, and none is thrown, so callers test IsValid.
 */
#include "foundation/system/SysUser.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include <boost/format.hpp>

#include "foundation/logging/Log.h"

namespace qxsystem
{

SysUser::SysUser(std::int32_t uid, std::int32_t gid) : m_uid(uid)
{
    // With uid -1 nothing is looked up and the name stays empty.
    if (m_uid != -1)
        Lookup();
    // Applied after Lookup, so that a given group replaces the one from the database.
    if (gid != -1)
        m_gid = gid;
}

void SysUser::Lookup()
{
    if (m_bufferSize < 4096)
        m_bufferSize = 4096;
    struct passwd entry = {};
    struct passwd* found = nullptr;
    int result = 0;
    // The pointers in entry lead into this buffer, so the texts are copied into members before it
    // goes away.
    std::vector<char> buffer;
    for (;;)
    {
        buffer.resize(m_bufferSize);
        result = ::getpwuid_r(static_cast<uid_t>(m_uid), &entry, buffer.data(), buffer.size(), &found);
        if (result != ERANGE)
            break;
        // ERANGE means the buffer was too small: 4096 bytes failing leads to a try with 8192, and
        // so on.
        m_bufferSize += 4096;
    }
    // A missing user also gives result 0, but with found left null; the log line then shows
    // error=0.
    if (result == 0 && found)
    {
        m_name = found->pw_name ? found->pw_name : "";
        m_uid = static_cast<std::int32_t>(found->pw_uid);
        m_gid = static_cast<std::int32_t>(found->pw_gid);
        m_home = found->pw_dir ? found->pw_dir : "";
        m_gecos = found->pw_gecos ? found->pw_gecos : "";
        m_shell = found->pw_shell ? found->pw_shell : "";
        return;
    }
    if (qxhelper::GetLogLevel() <= qxhelper::LogLevelCritical)
        qxhelper::LogFormat(boost::format("SysUser::GetPasswdFromName: getpwuid_r failed for '%1%' (error=%2%)") % m_uid
                                % result,
                            qxhelper::LogLevelCritical);
    AssignFromEnvironment();
}

void SysUser::AssignFromEnvironment()
{
    // A root process must not let its caller's environment choose the home
    // folder (it decides where root writes logs and dumps), so for root the
    // environment is not consulted and the user stays invalid.
    std::string name;
    // The environment describes the user running the process, so it cannot answer for another uid.
    if (::geteuid() != 0 && static_cast<uid_t>(m_uid) == ::getuid())
    {
        const char* user = std::getenv("USER");
        name = user ? user : "";
        if (const char* userName = std::getenv("USERNAME"))
        {
            // When both variables are set they must agree: USER=anna with USERNAME=bob gives no
            // name. With USER unset or empty, USERNAME is taken alone.
            if (!name.empty() && name != userName)
                name.clear();
            else
                name = userName;
        }
    }
    if (!name.empty())
    {
        const char* home = std::getenv("HOME");
        const char* shell = std::getenv("SHELL");
        // Uid stays as requested; the group remains -1 and gecos empty, as the environment
        // supplies neither.
        m_name = name;
        m_home = home ? home : "";
        m_shell = shell ? shell : "";
        return;
    }
    if (qxhelper::GetLogLevel() <= qxhelper::LogLevelCritical)
        qxhelper::LogFormat(boost::format("SysUser::AssignFromEnvironment failed '%1%', '%2%')'") % m_uid % ::getuid(),
                            qxhelper::LogLevelCritical);
    MakeInvalid();
}

void SysUser::MakeInvalid()
{
    m_name = "INVALID_USER";
    m_uid = -1;
    m_gid = -1;
    m_home.clear();
    m_gecos.clear();
    m_shell.clear();
}

std::string SysUser::ToString() const
{
    return (boost::format("SysUser: %1% [uid=%2%, gid=%3% home=%4% gecos=%5% shell=%6%]") % m_name % m_uid % m_gid
            % m_home % m_gecos % m_shell)
        .str();
}

} // namespace qxsystem
