/*
 * Value class whose constructor does the whole lookup; the getters then return the stored copies
 * without asking the system again.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qxsystem
{

// Description of one system user from the user database.
class SysUser
{
public:
    // A gid of -1 means the group found by the lookup is kept.
    explicit SysUser(std::int32_t uid, std::int32_t gid = -1);
    virtual ~SysUser() = default;
    SysUser(const SysUser&) = default;
    SysUser& operator=(const SysUser&) = default;

    virtual std::string ToString() const;

    const std::string& GetName() const { return m_name; }
    std::int32_t GetUid() const { return m_uid; }
    std::int32_t GetGid() const { return m_gid; }
    const std::string& GetHome() const { return m_home; }
    const std::string& GetGecos() const { return m_gecos; }
    const std::string& GetShell() const { return m_shell; }
    bool IsValid() const { return m_uid != -1; }

private:
    void Lookup();
    void AssignFromEnvironment();
    void MakeInvalid();

    std::string m_name;
    // The value -1 marks an invalid user and is what IsValid tests.
    std::int32_t m_uid;
    std::int32_t m_gid = -1;
    std::string m_home;
    std::string m_gecos;
    std::string m_shell;
    // Size of the first getpwuid_r buffer; Lookup raises it and keeps the larger size.
    std::size_t m_bufferSize = 4096;
};

} // namespace qxsystem
