#pragma once

#include <cstdint>
#include <utility>

#include <boost/shared_ptr.hpp>

#include "partnerlist/core/IPListGroupBackend.h"

namespace qxpartnerlist
{
namespace Detail
{

// A group filed in the GUI map, under the id of its GUI copy taken when the
// entry was made.
class GUIGroupWrapper
{
public:
    explicit GUIGroupWrapper(boost::shared_ptr<IPListGroupBackend> group)
        : m_groupId(group ? ReadGroupID(*group) : 0), m_group(std::move(group))
    {
    }
    virtual ~GUIGroupWrapper() = default;

    static std::uint32_t ReadGroupID(const IPListGroupBackend& group) { return group.GetGuiData().GetID().GetValue(); }

    std::uint32_t GetGroupID() const { return m_groupId; }
    const boost::shared_ptr<IPListGroupBackend>& GetGroup() const { return m_group; }

private:
    std::uint32_t m_groupId;
    boost::shared_ptr<IPListGroupBackend> m_group;
};

} // namespace Detail
} // namespace qxpartnerlist
