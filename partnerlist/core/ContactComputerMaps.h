/*
 * Keeps a set of contact computers that can be found by their (contact, number) pair, or listed by
 * contact, by number or by marrock ID. A single container holds the entries under four hashed
 * indexes, so an insert or erase keeps all the lookups in step. Only the pair is unique; the other
 * three keys may each match several entries. No method re-files an entry in place, so giving one
 * new keys takes a remove followed by an add.
 */
#pragma once

#include <cstdint>

#include <boost/core/noncopyable.hpp>
#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>

#include "partnerlist/core/IContactComputerMaps.h"
#include "partnerlist/core/PListMapLookup.h"

namespace qxpartnerlist
{
namespace Detail
{

// W is BackendContactComputerWrapper or GUIContactComputerWrapper: it decides
// which copy of the contact computer the keys are read from. The unique key
// is the (contact, number) pair packed into 64 bits, contact in the high half.
template <typename W>
class ContactComputerMaps : public IContactComputerMaps, private boost::noncopyable
{
public:
    ContactComputers GetAllContactComputers() const override
    {
        return CollectAll<ContactComputers>(m_entries, Element);
    }

    // Both halves of the ID must match. Contact 3 with number 2 gives the key 3 * 2^32 + 2 =
    // 12884901890, which differs from that of contact 2 with number 3. A pair that is not filed
    // gives an empty ContactComputer.
    ContactComputer GetContactComputer(const PListContactComputerID& id) const override
    {
        const auto& byId = m_entries.template get<ById>();
        const auto found = byId.find(W::MakeKey(id.GetContactID().GetValue(), id.GetNumber()));
        return found == byId.end() ? ContactComputer() : found->GetContactComputer();
    }

    ContactComputers GetContactComputersByMarrockID(const PListMarrockID& marrockId) const override
    {
        return CollectMatches<ContactComputers>(m_entries.template get<ByMarrockId>(), marrockId.GetValue(), Element);
    }

    ContactComputers GetContactComputersByContactID(PListContactID contactId) const override
    {
        return CollectMatches<ContactComputers>(m_entries.template get<ByContact>(), contactId.GetValue(), Element);
    }

    // A number is unique only within its contact, so the result can mix computers of different
    // contacts.
    ContactComputers GetContactComputersByNumber(std::uint32_t number) const override
    {
        return CollectMatches<ContactComputers>(m_entries.template get<ByNumber>(), number, Element);
    }

    void AddContactComputer(const ContactComputer& computer) override
    {
        // An empty pointer is skipped, and a pair already filed keeps its earlier entry. With (3,
        // 2) present, a second (3, 2) is dropped without notice, while (3, 1) and (4, 2) go in.
        if (computer)
            m_entries.insert(W(computer));
    }

    void AddContactComputers(const ContactComputers& computers) override
    {
        for (const auto& computer : computers)
            AddContactComputer(computer);
    }

    void RemoveContactComputer(const ContactComputer& computer) override
    {
        // The key is read from the computer passed in, so it need not be the stored object; if its
        // pair is not filed, nothing happens.
        if (computer)
            m_entries.template get<ById>().erase(W::ReadKey(*computer));
    }

    void RemoveContactComputers(const ContactComputers& computers) override
    {
        for (const auto& computer : computers)
            RemoveContactComputer(computer);
    }

    // Needs no computer object: the key is built from the ID just as in GetContactComputer, so
    // both address the same entry.
    void RemoveContactComputerByID(const PListContactComputerID& id) override
    {
        m_entries.template get<ById>().erase(W::MakeKey(id.GetContactID().GetValue(), id.GetNumber()));
    }

    void RemoveContactComputersByID(const std::vector<PListContactComputerID>& ids) override
    {
        for (const auto& id : ids)
            RemoveContactComputerByID(id);
    }

    // One erase on the contact index takes out every entry of the contact: (3, 1) and (3, 2) both
    // go for contact 3, and (4, 1) stays. An unknown contact removes nothing.
    void RemoveContactComputersOfContact(PListContactID contactId) override
    {
        m_entries.template get<ByContact>().erase(contactId.GetValue());
    }

private:
    // These empty types only name the indexes of Entries, so the lookups do not depend on index
    // positions.
    struct ById
    {
    };
    struct ByContact
    {
    };
    struct ByMarrockId
    {
    };
    struct ByNumber
    {
    };
    using Entries = boost::multi_index_container<
        W,
        boost::multi_index::indexed_by<
            boost::multi_index::hashed_unique<boost::multi_index::tag<ById>,
                                              boost::multi_index::const_mem_fun<W, std::uint64_t, &W::GetKey>>,
            boost::multi_index::hashed_non_unique<
                boost::multi_index::tag<ByContact>,
                boost::multi_index::const_mem_fun<W, std::uint32_t, &W::GetContactID>>,
            boost::multi_index::hashed_non_unique<
                boost::multi_index::tag<ByMarrockId>,
                boost::multi_index::const_mem_fun<W, std::uint32_t, &W::GetMarrockID>>,
            boost::multi_index::hashed_non_unique<boost::multi_index::tag<ByNumber>,
                                                  boost::multi_index::const_mem_fun<W, std::uint32_t, &W::GetNumber>>>>;

    // The projection handed to CollectAll and CollectMatches, so that callers receive the
    // computers and not the wrappers they are filed in.
    static ContactComputer Element(const W& entry) { return entry.GetContactComputer(); }

    Entries m_entries;
};

} // namespace Detail
} // namespace qxpartnerlist
