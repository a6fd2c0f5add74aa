#pragma once

#include <cstdint>
#include <utility>

#include <boost/shared_ptr.hpp>

#include "partnerlist/core/IPListGroupBackend.h"

namespace qxpartnerlist
{
namespace Detail
{

// A group filed in the backend map, under the id of its backend copy taken
// when the entry was made.
class BackendGroupWrapper
{
public:
    explicit BackendGroupWrapper(boost::shared_ptr<IPListGroupBackend> group)
        : m_groupId(group ? ReadGroupID(*group) : 0), m_group(std::move(group))
    {
    }
    virtual ~BackendGroupWrapper() = default;

    static std::uint32_t ReadGroupID(const IPListGroupBackend& group)
    {
        return group.GetBackendData().GetID().GetValue();
    }

    std::uint32_t GetGroupID() const { return m_groupId; }
    const boost::shared_ptr<IPListGroupBackend>& GetGroup() const { return m_group; }

private:
    std::uint32_t m_groupId;
    boost::shared_ptr<IPListGroupBackend> m_group;
};

} // namespace Detail
} // namespace qxpartnerlist
