/*
 * Keeps the meeting rights as a type and a vector of bytes, and hands them out as settings through
 * callbacks. The constructor picks the starting rights for the type. The two Emit methods are
 * independent: EmitRights does not look at the type, so the caller decides when the rights matter.
 */
#include "settings/schemas/CMeetingAccessControl.h"

namespace qxclientbase
{

CMeetingAccessControl::CMeetingAccessControl(MeetingAccessControlType type) : m_type(type)
{
    switch (type)
    {
    case 0:
        m_rights.assign(RightCount, 0);
        break;
    case 1:
        // Must list exactly RightCount values. Rights 2 to 6 are granted here; 0, 1 and 7 are not.
        m_rights = {0, 0, 1, 1, 1, 1, 1, 0};
        break;
    default:
        m_rights.assign(RightCount, 1);
        break;
    }
}

void CMeetingAccessControl::SetRight(std::size_t index, std::uint8_t value)
{
    if (index < m_rights.size())
        m_rights[index] = value;
}

void CMeetingAccessControl::EmitAccessType(const IntCallback& callback) const
{
    callback(L"AccessControl\\Meeting_AC_AccessControlType", static_cast<std::int32_t>(m_type));
}

void CMeetingAccessControl::EmitRights(const ValueCallback& callback) const
{
    // The position in this table is the index of the right, so the order must match m_rights.
    static const wchar_t* const keys[] = {
        L"AccessControl\\Meeting_AC_Custom_HostAMeetingAccess",
        L"AccessControl\\Meeting_AC_Custom_JoinAMeetingAccess",
        L"AccessControl\\Meeting_AC_Custom_ControlRemoteComputersAccess",
        L"AccessControl\\Meeting_AC_Custom_ControlThisComputersAccess",
        L"AccessControl\\Meeting_AC_Custom_RecordMeetingAccess",
        L"AccessControl\\Meeting_AC_Custom_ShareMyFilesAccess",
        L"AccessControl\\Meeting_AC_Custom_ShareFilesWithMeAccess",
    };
    for (std::size_t index = 0; index < sizeof keys / sizeof keys[0]; ++index)
        callback(keys[index], static_cast<std::int32_t>(m_rights[index]));
}

} // namespace qxclientbase
