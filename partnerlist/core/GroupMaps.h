#pragma once

#include <cstdint>
#include <map>

#include <boost/core/noncopyable.hpp>

#include "partnerlist/core/IGroupMaps.h"
#include "partnerlist/core/IPListGroupBackend.h"

namespace qxpartnerlist
{
namespace Detail
{

// W is BackendGroupWrapper or GUIGroupWrapper: it decides which copy of the
// group the id is read from. An ordered tree, so that the full list comes out
// sorted by the unsigned id without a sort.
template <typename W>
class GroupMaps : public IGroupMaps, private boost::noncopyable
{
public:
    Groups GetAllGroups() const override
    {
        Groups result;
        result.reserve(m_groups.size());
        for (const auto& entry : m_groups)
            result.push_back(entry.second.GetGroup());
        return result;
    }

    Group GetGroup(PListGroupID id) const override
    {
        const auto found = m_groups.find(id.GetValue());
        return found == m_groups.end() ? Group() : found->second.GetGroup();
    }

    void AddGroup(const Group& group) override
    {
        if (!group)
            return;
        W entry(group);
        const std::uint32_t id = entry.GetGroupID();
        m_groups.emplace(id, std::move(entry));
    }

    void AddGroups(const Groups& groups) override
    {
        for (const auto& group : groups)
            AddGroup(group);
    }

    std::size_t RemoveGroupByID(PListGroupID id) override { return m_groups.erase(id.GetValue()); }

    std::size_t RemoveGroup(const Group& group) override { return group ? m_groups.erase(W::ReadGroupID(*group)) : 0; }

    void RemoveGroups(const Groups& groups) override
    {
        for (const auto& group : groups)
            RemoveGroup(group);
    }

private:
    std::map<std::uint32_t, W> m_groups;
};

} // namespace Detail
} // namespace qxpartnerlist
