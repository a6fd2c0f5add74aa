#pragma once

// The program's identity is process-wide: its flavour, its application name
// and the root below which its machine folders lie (/var, /run). A test that
// sets any of them holds one of these, which puts back what it found, so that
// the next test of the same program starts as it would in a process of its
// own: a flavour left at 29, for one, makes the logger ignore the folder a
// log capture gives it.
//
//   qxtestidentity::ProgramIdentityScope identity;  // a fixture member or a local
//   qxversion::SetFlavour(29);

#include <cstdint>
#include <string>

#include "foundation/system/ProgramPaths.h"
#include "foundation/version/Flavour.h"

namespace qxtestidentity
{

class ProgramIdentityScope
{
public:
    ProgramIdentityScope()
        : m_flavourSet(qxversion::IsFlavourSet()), m_flavour(qxversion::GetFlavour()),
          m_name(qxhelper::GetApplicationName()), m_root(qxhelper::Detail::SystemPath(""))
    {
    }
    ~ProgramIdentityScope()
    {
        qxversion::Detail::ResetFlavour();
        if (m_flavourSet)
            qxversion::SetFlavour(m_flavour);
        // Every test names the major version 14, the default, if it names one.
        qxhelper::SetApplicationName(m_name);
        qxhelper::Detail::SetSystemRootPrefix(m_root);
    }
    ProgramIdentityScope(const ProgramIdentityScope&) = delete;
    ProgramIdentityScope& operator=(const ProgramIdentityScope&) = delete;

private:
    bool m_flavourSet;
    std::int32_t m_flavour;
    std::wstring m_name;
    std::string m_root;
};

} // namespace qxtestidentity
