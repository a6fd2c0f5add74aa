/*
 * Hands the removed contact computer to receivers through a shared pointer, so they can still
 * query it after the sender has released its own reference, for as long as they hold one
 * themselves.
 */
#pragma once

#include <utility>

#include <boost/shared_ptr.hpp>

namespace qxpartnerlist
{

class IPListContactComputer;

// A contact's computer left the partner list.
class PListContactComputerRemovedSignalArgs
{
public:
    explicit PListContactComputerRemovedSignalArgs(boost::shared_ptr<IPListContactComputer> contactComputer) : m_contactComputer(std::move(contactComputer)) {}
    boost::shared_ptr<IPListContactComputer> GetContactComputer() const { return m_contactComputer; }

private:
    boost::shared_ptr<IPListContactComputer> m_contactComputer;
};

} // namespace qxpartnerlist
