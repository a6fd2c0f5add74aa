#pragma once

#include <string>
#include <utility>

namespace qxpartnerlist
{

// What the front end asks for when it creates a group.
class PListCreateGroupParams
{
public:
    explicit PListCreateGroupParams(std::wstring name) : m_name(std::move(name)) {}
    std::wstring GetName() const { return m_name; }

private:
    std::wstring m_name;
};

} // namespace qxpartnerlist
