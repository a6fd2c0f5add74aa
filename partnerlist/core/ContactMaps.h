/*
 * Files each contact once, in a single container with three hash indexes, so an insert or erase
 * through one index takes effect in the other two as well. The indexes work on key values stored
 * in the entry, not on the contact itself: a contact whose group changes is still found under its
 * old group until UpdateContactGroup re-files it. Removal drops only this container's shared
 * pointer, so contacts already handed out stay valid.
 */
#pragma once

#include <cstdint>

#include <boost/core/noncopyable.hpp>
#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>

#include "partnerlist/core/IContactMaps.h"
#include "partnerlist/core/PListMapLookup.h"

namespace qxpartnerlist
{
namespace Detail
{

// W is BackendContactWrapper or GUIContactWrapper: it decides which copy of
// the contact the keys are read from.
template <typename W>
class ContactMaps : public IContactMaps, private boost::noncopyable
{
public:
    Contact GetContact(PListContactID id) const override
    {
        const auto& byId = m_entries.template get<ById>();
        const auto found = byId.find(id.GetValue());
        // An id that is not filed gives an empty pointer, so callers must test the result.
        return found == byId.end() ? Contact() : found->GetContact();
    }

    Contacts GetContactsByAccountID(PListAccountID accountId) const override
    {
        return CollectMatches<Contacts>(m_entries.template get<ByAccount>(), accountId.GetValue(), Element);
    }

    Contacts GetContactsByGroupID(PListGroupID groupId) const override
    {
        return CollectMatches<Contacts>(m_entries.template get<ByGroup>(), groupId.GetValue(), Element);
    }

    Contacts GetAllContacts() const override { return CollectAll<Contacts>(m_entries, Element); }

    void AddContact(const Contact& contact) override
    {
        // An empty pointer has to stop here: W would give it the keys 0, 0, 0, and it would then
        // occupy id 0 in the unique index.
        if (contact)
            m_entries.insert(W(contact));
    }

    void AddContacts(const Contacts& contacts) override
    {
        for (const auto& contact : contacts)
            AddContact(contact);
    }

    void UpdateContactGroup(const Contact& contact) override
    {
        if (!contact)
            return;
        auto& byId = m_entries.template get<ById>();
        const auto found = byId.find(W::ReadContactID(*contact));
        if (found == byId.end() || W::ReadGroupID(*found->GetContact()) == found->GetGroupID())
            return;
        const std::uint32_t groupId = W::ReadGroupID(*contact);
        // Entries are read-only through iterators because their fields are keys; modify changes
        // the group and moves the entry within the group index. With 5 stored and 7 reported, the
        // contact is afterwards found under 7 and no longer under 5. Groups may repeat, so the new
        // key cannot collide and the entry is kept.
        byId.modify(found, [groupId](W& entry) { entry.SetGroupID(groupId); });
    }

    void RemoveContact(const Contact& contact) override
    {
        if (contact)
            m_entries.template get<ById>().erase(W::ReadContactID(*contact));
    }

    void RemoveContacts(const Contacts& contacts) override
    {
        for (const auto& contact : contacts)
            RemoveContact(contact);
    }

    void RemoveContactByID(PListContactID id) override { m_entries.template get<ById>().erase(id.GetValue()); }

    void RemoveContactsByID(const std::vector<PListContactID>& ids) override
    {
        for (const auto id : ids)
            RemoveContactByID(id);
    }

    void RemoveContactsOfGroup(PListGroupID groupId) override
    {
        // Erases every entry whose stored group matches, so a contact not yet re-filed after a
        // move goes with its old group.
        m_entries.template get<ByGroup>().erase(groupId.GetValue());
    }

private:
    // Empty tag types that select an index by name in get, independent of the order in indexed_by.
    struct ById
    {
    };
    struct ByAccount
    {
    };
    struct ByGroup
    {
    };
    using Entries = boost::multi_index_container<
        W, boost::multi_index::indexed_by<
               boost::multi_index::hashed_unique<boost::multi_index::tag<ById>,
                                                 boost::multi_index::const_mem_fun<W, std::uint32_t, &W::GetContactID>>,
               boost::multi_index::hashed_non_unique<
                   boost::multi_index::tag<ByAccount>,
                   boost::multi_index::const_mem_fun<W, std::uint32_t, &W::GetAccountID>>,
               boost::multi_index::hashed_non_unique<
                   boost::multi_index::tag<ByGroup>,
                   boost::multi_index::const_mem_fun<W, std::uint32_t, &W::GetGroupID>>>>;

    static Contact Element(const W& entry) { return entry.GetContact(); }

    Entries m_entries;
};

} // namespace Detail
} // namespace qxpartnerlist
