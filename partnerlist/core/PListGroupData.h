#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "partnerlist/core/PListConnectionData.h"
#include "partnerlist/core/PListIDs.h"

namespace qxpartnerlist
{
// A remote-settings policy assigned to a group. Policies are not offered in
// this system, so the slots of a group stay empty; the type completes the
// record.
class IPListGroupPolicy;

namespace Detail
{

struct PListGroupPolicySlot
{
    std::shared_ptr<IPListGroupPolicy> policy;
    std::int32_t state = 0;

    // By identity of the policy object, as the element compares them.
    friend bool operator==(const PListGroupPolicySlot& a, const PListGroupPolicySlot& b)
    {
        return a.policy == b.policy && a.state == b.state;
    }
    friend bool operator!=(const PListGroupPolicySlot& a, const PListGroupPolicySlot& b) { return !(a == b); }
};

// One group. The group key travels beside the record, never inside it.
class PListGroupData
{
public:
    // A group read from a single command: everything 0 or empty except the
    // connection data's Value59, whose neutral value is 100.
    PListGroupData();
    PListGroupData(PListGroupID id, std::wstring name, std::uint32_t expandedState, bool shared, bool ownGroup,
                   std::uint32_t value81, std::uint32_t sharedPermissions, PListAccountID value111,
                   std::wstring value82, PListConnectionData connectionData, std::uint32_t ownerAccountId);

    PListGroupID GetID() const { return m_id; }
    const std::wstring& GetName() const { return m_name; }
    std::uint32_t GetExpandedState() const { return m_expandedState; }
    bool IsExpanded() const { return m_expanded; }
    bool IsShared() const { return m_shared; }
    bool IsOwnGroup() const { return m_ownGroup; }
    std::uint32_t GetValue81() const { return m_value81; }
    std::uint32_t GetSharedPermissions() const { return m_sharedPermissions; }
    PListAccountID GetValue111() const { return m_value111; }
    const std::wstring& GetValue82() const { return m_value82; }
    std::uint32_t GetOwnerAccountID() const { return m_ownerAccountId; }
    PListConnectionData GetConnectionData() const { return m_connectionData; }
    const std::array<PListGroupPolicySlot, 4>& GetPolicySlots() const { return m_policySlots; }

    void SetID(PListGroupID id) { m_id = id; }
    void SetName(const std::wstring& name) { m_name = name; }
    void SetExpanded(bool expanded) { m_expanded = expanded; }
    void SetShared(bool shared) { m_shared = shared; }
    void SetOwnGroup(bool ownGroup) { m_ownGroup = ownGroup; }
    void SetSharedPermissions(std::uint32_t permissions) { m_sharedPermissions = permissions; }
    void SetConnectionData(const PListConnectionData& data) { m_connectionData = data; }

    friend bool operator==(const PListGroupData& a, const PListGroupData& b);
    friend bool operator!=(const PListGroupData& a, const PListGroupData& b) { return !(a == b); }

private:
    PListGroupID m_id;
    std::wstring m_name;
    std::uint32_t m_expandedState = 0;
    bool m_expanded = false;
    bool m_shared = false;
    bool m_ownGroup = false;
    std::uint32_t m_value81 = 0;
    std::uint32_t m_sharedPermissions = 0;
    PListAccountID m_value111;
    std::wstring m_value82;
    std::uint32_t m_ownerAccountId = 0;
    PListConnectionData m_connectionData;
    std::array<PListGroupPolicySlot, 4> m_policySlots{};
};

} // namespace Detail
} // namespace qxpartnerlist
