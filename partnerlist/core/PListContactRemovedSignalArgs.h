/*
 * Passes the removed contact to receivers by shared pointer, so it stays alive while they hold it,
 * even if the list no longer does.
 */
#pragma once

#include <utility>

#include <boost/shared_ptr.hpp>

namespace qxpartnerlist
{

class IPListContact;

// A contact left the partner list.
class PListContactRemovedSignalArgs
{
public:
    explicit PListContactRemovedSignalArgs(boost::shared_ptr<IPListContact> contact) : m_contact(std::move(contact)) {}
    boost::shared_ptr<IPListContact> GetContact() const { return m_contact; }

private:
    boost::shared_ptr<IPListContact> m_contact;
};

} // namespace qxpartnerlist
