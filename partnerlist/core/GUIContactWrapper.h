#pragma once

#include <cstdint>
#include <utility>

#include <boost/shared_ptr.hpp>

#include "partnerlist/core/IPListContactBackend.h"

namespace qxpartnerlist
{
namespace Detail
{

// A contact filed in the GUI maps, under the keys of its GUI copy
// taken when the entry was made (the group key again at each re-filing).
class GUIContactWrapper
{
public:
    explicit GUIContactWrapper(boost::shared_ptr<IPListContactBackend> contact)
        : m_contactId(contact ? ReadContactID(*contact) : 0),
          m_accountId(contact ? contact->GetGuiData().GetAccountID().GetValue() : 0),
          m_groupId(contact ? ReadGroupID(*contact) : 0), m_contact(std::move(contact))
    {
    }
    virtual ~GUIContactWrapper() = default;

    static std::uint32_t ReadContactID(const IPListContactBackend& contact)
    {
        return contact.GetGuiData().GetID().GetValue();
    }
    static std::uint32_t ReadGroupID(const IPListContactBackend& contact)
    {
        return contact.GetGuiData().GetGroupID().GetValue();
    }

    std::uint32_t GetContactID() const { return m_contactId; }
    std::uint32_t GetAccountID() const { return m_accountId; }
    std::uint32_t GetGroupID() const { return m_groupId; }
    void SetGroupID(std::uint32_t groupId) { m_groupId = groupId; }
    const boost::shared_ptr<IPListContactBackend>& GetContact() const { return m_contact; }

private:
    std::uint32_t m_contactId;
    std::uint32_t m_accountId;
    std::uint32_t m_groupId;
    boost::shared_ptr<IPListContactBackend> m_contact;
};

} // namespace Detail
} // namespace qxpartnerlist
