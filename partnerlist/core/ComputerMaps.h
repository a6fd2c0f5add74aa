/*
 * Keeps a set of computers that can be found by computer ID, marrock ID or group ID without
 * scanning it. One hashed container with three indexes holds the entries, so an add or remove
 * through one index shows in the others at once. Each entry carries its own copy of the three
 * keys, taken when it is added, and lookups go by these filed keys, not by what the computer
 * reports now. After a computer changes group, UpdateComputerGroup has to run before group lookups
 * and group removal see the new group.
 */
#pragma once

#include <cstdint>
#include <map>

#include <boost/core/noncopyable.hpp>
#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>

#include "partnerlist/core/IComputerMaps.h"
#include "partnerlist/core/PListMapLookup.h"

namespace qxpartnerlist
{
namespace Detail
{

// W is BackendComputerWrapper or GUIComputerWrapper: it decides which copy of
// the computer the keys are read from.
template <typename W>
class ComputerMaps : public IComputerMaps, private boost::noncopyable
{
public:
    // An ID that is not filed gives an empty Computer, so the result must be tested before use.
    Computer GetComputer(PListComputerID id) const override
    {
        const auto& byId = m_entries.template get<ById>();
        const auto found = byId.find(id.GetValue());
        return found == byId.end() ? Computer() : found->GetComputer();
    }

    // The marrock key is never re-filed here: a computer whose marrock ID changes is found under
    // the old one until it is removed and added again.
    Computers GetComputersByMarrockID(const PListMarrockID& marrockId) const override
    {
        return CollectMatches<Computers>(m_entries.template get<ByMarrockId>(), marrockId.GetValue(), Element);
    }

    Computers GetComputersByGroupID(PListGroupID groupId) const override
    {
        return CollectMatches<Computers>(m_entries.template get<ByGroup>(), groupId.GetValue(), Element);
    }

    Computers GetAllComputers() const override { return CollectAll<Computers>(m_entries, Element); }

    std::map<PListComputerID, Computer> GetAllComputersByID() const override
    {
        std::map<PListComputerID, Computer> result;
        // The filed IDs are unique, so no emplace is refused; the map puts the hashed entries in
        // key order.
        for (const auto& entry : m_entries)
            result.emplace(PListComputerID(entry.GetComputerID()), entry.GetComputer());
        return result;
    }

    void AddComputer(const Computer& computer) override
    {
        // An empty pointer is skipped. For an ID already filed the insert does nothing: the
        // earlier computer and its keys stay, so replacing one means removing it first.
        if (computer)
            m_entries.insert(W(computer));
    }

    void AddComputers(const Computers& computers) override
    {
        for (const auto& computer : computers)
            AddComputer(computer);
    }

    void UpdateComputerGroup(const Computer& computer) override
    {
        if (!computer)
            return;
        auto& byId = m_entries.template get<ById>();
        const auto found = byId.find(W::ReadComputerID(*computer));
        // Nothing to do if the ID is unknown or the stored computer still reports the group it is
        // filed under.
        if (found == byId.end() || W::ReadGroupID(*found->GetComputer()) == found->GetGroupID())
            return;
        const std::uint32_t groupId = W::ReadGroupID(*computer);
        // Entries are const inside the container; modify lets the group index move the entry to
        // its new place. With 5 filed and 7 now reported, the computer leaves the matches for 5
        // and joins those for 7. The unique ID is untouched, so the change cannot collide and drop
        // the entry.
        byId.modify(found, [groupId](W& entry) { entry.SetGroupID(groupId); });
    }

    void RemoveComputer(const Computer& computer) override
    {
        // Only the ID counts, so another object with the same ID removes the entry too.
        if (computer)
            m_entries.template get<ById>().erase(W::ReadComputerID(*computer));
    }

    void RemoveComputers(const Computers& computers) override
    {
        for (const auto& computer : computers)
            RemoveComputer(computer);
    }

    void RemoveComputerByID(PListComputerID id) override { m_entries.template get<ById>().erase(id.GetValue()); }

    void RemoveComputersByID(const std::vector<PListComputerID>& ids) override
    {
        for (const auto id : ids)
            RemoveComputerByID(id);
    }

    // Goes by the filed group: a computer that has moved but was not re-filed is still removed
    // with its old group.
    void RemoveComputersOfGroup(PListGroupID groupId) override
    {
        m_entries.template get<ByGroup>().erase(groupId.GetValue());
    }

private:
    // Empty tags that name the indexes for get<>(). ById comes first in Entries, so plain
    // iteration over m_entries walks that index.
    struct ById
    {
    };
    struct ByMarrockId
    {
    };
    struct ByGroup
    {
    };
    using Entries = boost::multi_index_container<
        W, boost::multi_index::indexed_by<boost::multi_index::hashed_unique<
                                              boost::multi_index::tag<ById>,
                                              boost::multi_index::const_mem_fun<W, std::uint32_t, &W::GetComputerID>>,
                                          boost::multi_index::hashed_non_unique<
                                              boost::multi_index::tag<ByMarrockId>,
                                              boost::multi_index::const_mem_fun<W, std::uint32_t, &W::GetMarrockID>>,
                                          boost::multi_index::hashed_non_unique<
                                              boost::multi_index::tag<ByGroup>,
                                              boost::multi_index::const_mem_fun<W, std::uint32_t, &W::GetGroupID>>>>;

    static Computer Element(const W& entry) { return entry.GetComputer(); }

    Entries m_entries;
};

} // namespace Detail
} // namespace qxpartnerlist
