/*
 * Describes one computer of a contact as a value keyed by the contact and a number. The key and
 * the descriptive fields are fixed by the constructor, while online state and its details can be
 * updated in place as they change. Equality looks at the complete content, so it answers whether
 * anything changed and not whether two records mean the same computer.
 */
#pragma once

#include <cstdint>
#include <utility>

#include "partnerlist/core/PListIDs.h"
#include "partnerlist/core/PListOnlineStateDetails.h"

namespace qxpartnerlist
{
namespace Detail
{

// One computer of a contact.
class PListContactComputerData
{
public:
    PListContactComputerData() = default;
    // The last two numbers share a type: value45 comes first and the online state second, and a
    // swap would compile.
    PListContactComputerData(PListContactID contactId, PListMarrockID marrockId, std::uint32_t number,
                             PListOnlineStateDetails onlineStateDetails, std::uint32_t value45,
                             std::uint32_t onlineState)
        : m_contactId(contactId), m_marrockId(std::move(marrockId)), m_number(number),
          m_onlineStateDetails(onlineStateDetails), m_value45(value45), m_onlineState(onlineState)
    {
    }

    // Built from the contact id and the number on each call instead of being stored, so it cannot
    // drift from them. For number 3 the result is the pair of this contact's id and 3.
    PListContactComputerID GetID() const { return PListContactComputerID(m_contactId, m_number); }
    PListContactID GetContactID() const { return m_contactId; }
    PListMarrockID GetMarrockID() const { return m_marrockId; }
    std::uint32_t GetNumber() const { return m_number; }
    PListOnlineStateDetails GetOnlineStateDetails() const { return m_onlineStateDetails; }
    std::uint32_t GetValue45() const { return m_value45; }
    std::uint32_t GetOnlineState() const { return m_onlineState; }

    void SetOnlineStateDetails(const PListOnlineStateDetails& details) { m_onlineStateDetails = details; }
    void SetOnlineState(std::uint32_t state) { m_onlineState = state; }

    // Two records with the same GetID() are unequal as soon as, say, their online states are 1 and
    // 2. Compare the ids to find out whether they belong to the same computer.
    friend bool operator==(const PListContactComputerData& a, const PListContactComputerData& b)
    {
        return a.m_contactId == b.m_contactId && a.m_marrockId == b.m_marrockId && a.m_number == b.m_number &&
               a.m_onlineStateDetails == b.m_onlineStateDetails && a.m_value45 == b.m_value45 &&
               a.m_onlineState == b.m_onlineState;
    }
    friend bool operator!=(const PListContactComputerData& a, const PListContactComputerData& b) { return !(a == b); }

private:
    PListContactID m_contactId;
    PListMarrockID m_marrockId;
    std::uint32_t m_number = 0;
    PListOnlineStateDetails m_onlineStateDetails;
    std::uint32_t m_value45 = 0;
    std::uint32_t m_onlineState = 0;
};

} // namespace Detail
} // namespace qxpartnerlist
