#pragma once

#include <utility>

#include <boost/shared_ptr.hpp>

namespace qxpartnerlist
{

class IPListGroup;

// A group was removed from the partner list.
class PListGroupRemovedSignalArgs
{
public:
    explicit PListGroupRemovedSignalArgs(boost::shared_ptr<IPListGroup> group) : m_group(std::move(group)) {}
    boost::shared_ptr<IPListGroup> GetGroup() const { return m_group; }

private:
    boost::shared_ptr<IPListGroup> m_group;
};

} // namespace qxpartnerlist
