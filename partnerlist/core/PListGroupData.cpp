/*
 * Builds group records and compares them value by value. A default record starts neutral and is
 * filled through the setters, while the long constructor takes its values in one go; both leave
 * the policy slots empty.
 */
#include "partnerlist/core/PListGroupData.h"

#include <utility>

namespace qxpartnerlist
{
namespace Detail
{

PListGroupData::PListGroupData() { m_connectionData.SetValue59(100); }

// Only state 1 counts as expanded: a state of 2 is kept in m_expandedState but gives m_expanded
// false.
PListGroupData::PListGroupData(PListGroupID id, std::wstring name, std::uint32_t expandedState, bool shared,
                               bool ownGroup, std::uint32_t value81, std::uint32_t sharedPermissions,
                               PListAccountID value111, std::wstring value82, PListConnectionData connectionData,
                               std::uint32_t ownerAccountId)
    : m_id(id), m_name(std::move(name)), m_expandedState(expandedState), m_expanded(expandedState == 1),
      m_shared(shared), m_ownGroup(ownGroup), m_value81(value81), m_sharedPermissions(sharedPermissions),
      m_value111(value111), m_value82(std::move(value82)), m_ownerAccountId(ownerAccountId),
      m_connectionData(connectionData)
{
}

bool operator==(const PListGroupData& a, const PListGroupData& b)
{
    // SetExpanded changes the flag alone, so a record built with state 1 and then collapsed
    // differs from its original.
    return a.m_id == b.m_id && a.m_name == b.m_name && a.m_expandedState == b.m_expandedState &&
           a.m_expanded == b.m_expanded && a.m_shared == b.m_shared && a.m_ownGroup == b.m_ownGroup &&
           a.m_value81 == b.m_value81 && a.m_sharedPermissions == b.m_sharedPermissions &&
           a.m_value111 == b.m_value111 && a.m_value82 == b.m_value82 && a.m_connectionData == b.m_connectionData &&
           a.m_ownerAccountId == b.m_ownerAccountId && a.m_policySlots == b.m_policySlots;
}

} // namespace Detail
} // namespace qxpartnerlist
