#pragma once

#include <utility>

#include <boost/shared_ptr.hpp>

#include "partnerlist/core/PListDependency.h"

namespace qxpartnerlist
{
namespace Detail
{

// What the partner list hands to each of its groups and to the command that
// creates a group: the list's bundle, nothing more.
class PListGroupDependency
{
public:
    explicit PListGroupDependency(boost::shared_ptr<Dependency::PListDependency> dependency)
        : m_dependency(std::move(dependency))
    {
    }
    virtual ~PListGroupDependency() = default;

    const boost::shared_ptr<Dependency::PListDependency>& GetPListDependency() const { return m_dependency; }

private:
    boost::shared_ptr<Dependency::PListDependency> m_dependency;
};

} // namespace Detail
} // namespace qxpartnerlist
