#pragma once

#include <string>
#include <utility>

namespace qxpartnerlist
{

// A group got a new name.
class PListGroupRenamedSignalArgs
{
public:
    explicit PListGroupRenamedSignalArgs(std::wstring name) : m_name(std::move(name)) {}
    const std::wstring& GetName() const { return m_name; }

private:
    std::wstring m_name;
};

} // namespace qxpartnerlist
