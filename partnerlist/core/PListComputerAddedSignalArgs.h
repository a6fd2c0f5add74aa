#pragma once

#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

namespace qxpartnerlist
{

class IPListComputer;

// Computers were added to the partner list: one, or a whole batch of a load
// (possibly none, when a reload brought no new computer).
class PListComputerAddedSignalArgs
{
public:
    using Computers = std::vector<boost::shared_ptr<IPListComputer>>;

    PListComputerAddedSignalArgs() = default;
    explicit PListComputerAddedSignalArgs(boost::shared_ptr<IPListComputer> computer)
        : m_computers{std::move(computer)}
    {
    }

    void Add(boost::shared_ptr<IPListComputer> computer) { m_computers.push_back(std::move(computer)); }
    Computers GetComputers() const { return m_computers; }

private:
    Computers m_computers;
};

} // namespace qxpartnerlist
