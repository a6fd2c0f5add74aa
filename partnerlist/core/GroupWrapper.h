#pragma once

#include <cstdint>
#include <utility>

#include <boost/shared_ptr.hpp>

#include "partnerlist/core/IPListGroupBackend.h"
#include "partnerlist/core/MapCopySide.h"

namespace qxpartnerlist
{
namespace Detail
{

// A group filed in the backend or GUI map, under the id of the copy Side
// reads, taken when the entry was made.
template <typename Side>
class GroupWrapper
{
public:
    explicit GroupWrapper(boost::shared_ptr<IPListGroupBackend> group)
        : m_groupId(group ? ReadGroupID(*group) : 0), m_group(std::move(group))
    {
    }
    virtual ~GroupWrapper() = default;

    static std::uint32_t ReadGroupID(const IPListGroupBackend& group) { return Side::Of(group).GetID().GetValue(); }

    std::uint32_t GetGroupID() const { return m_groupId; }
    const boost::shared_ptr<IPListGroupBackend>& GetGroup() const { return m_group; }

private:
    std::uint32_t m_groupId;
    boost::shared_ptr<IPListGroupBackend> m_group;
};

using BackendGroupWrapper = GroupWrapper<BackendCopy>;
using GUIGroupWrapper = GroupWrapper<GuiCopy>;

} // namespace Detail
} // namespace qxpartnerlist
