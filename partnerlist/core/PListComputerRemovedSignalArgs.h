/*
 * Carries the removed computer to receivers as a shared pointer, which keeps the object usable for
 * them even if the sender has already dropped its own reference.
 */
#pragma once

#include <utility>

#include <boost/shared_ptr.hpp>

namespace qxpartnerlist
{

class IPListComputer;

// A computer left the partner list.
class PListComputerRemovedSignalArgs
{
public:
    explicit PListComputerRemovedSignalArgs(boost::shared_ptr<IPListComputer> computer) : m_computer(std::move(computer)) {}
    boost::shared_ptr<IPListComputer> GetComputer() const { return m_computer; }

private:
    boost::shared_ptr<IPListComputer> m_computer;
};

} // namespace qxpartnerlist
