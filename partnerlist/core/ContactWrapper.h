#pragma once

#include <cstdint>
#include <utility>

#include <boost/shared_ptr.hpp>

#include "partnerlist/core/IPListContactBackend.h"
#include "partnerlist/core/MapCopySide.h"

namespace qxpartnerlist
{
namespace Detail
{

// A contact filed in the backend or GUI maps, under the keys of the copy Side
// reads, taken when the entry was made (the group key again at each re-filing).
template <typename Side>
class ContactWrapper
{
public:
    explicit ContactWrapper(boost::shared_ptr<IPListContactBackend> contact)
        : m_contactId(contact ? ReadContactID(*contact) : 0),
          m_accountId(contact ? Side::Of(*contact).GetAccountID().GetValue() : 0),
          m_groupId(contact ? ReadGroupID(*contact) : 0), m_contact(std::move(contact))
    {
    }
    virtual ~ContactWrapper() = default;

    static std::uint32_t ReadContactID(const IPListContactBackend& contact)
    {
        return Side::Of(contact).GetID().GetValue();
    }
    static std::uint32_t ReadGroupID(const IPListContactBackend& contact)
    {
        return Side::Of(contact).GetGroupID().GetValue();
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

using BackendContactWrapper = ContactWrapper<BackendCopy>;
using GUIContactWrapper = ContactWrapper<GuiCopy>;

} // namespace Detail
} // namespace qxpartnerlist
