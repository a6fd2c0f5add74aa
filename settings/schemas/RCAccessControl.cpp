/*
 * Turns an access type into a set of rights and hands those rights to callbacks as named settings.
 * ApplyPreset, which the constructor also calls, writes the type and all the rights. The setters
 * then change single rights, but only on a record of type 3, so the type has to be in place before
 * them. The emit methods read the same fields, change nothing, and differ in the key names they
 * use for the incoming and the outgoing direction.
 */
#include "settings/schemas/RCAccessControl.h"

namespace qxclientbase
{

// Resets every field first and then overrides some by type, so nothing of an earlier preset
// survives. SetType changes the type alone: going from preset 0 to type 3 through it keeps the
// rights at 0, while ApplyPreset(3) leaves them at 2.
void RCAccessControl::ApplyPreset(Type type)
{
    m_type = type;
    m_remoteControl = m_fileTransfer = m_disableRemoteInput = m_directionChange = m_controlRemote = m_vpn =
        m_viewDesktop = m_fileBoxUpload = m_fileBoxDownload = m_printOnMyPrinters = m_printOnRemotePrinters = 2;
    m_disableInputAtStart = false;
    // Absent rather than 2, so that GetExecuteScripts can show that no value was given; the emit
    // methods send 2 in its place.
    m_executeScripts = boost::none;

    switch (type)
    {
    case 0:
        m_remoteControl = m_fileTransfer = m_disableRemoteInput = m_directionChange = m_controlRemote = m_vpn =
            m_viewDesktop = m_fileBoxUpload = m_fileBoxDownload = m_printOnMyPrinters = m_printOnRemotePrinters = 0;
        m_executeScripts = 1;
        break;
    // Only the direction change and the two file box rights stay at 0 here; the other rights go to
    // 1.
    case 1:
        m_remoteControl = m_fileTransfer = m_disableRemoteInput = m_controlRemote = m_vpn = m_viewDesktop =
            m_printOnMyPrinters = m_printOnRemotePrinters = 1;
        m_directionChange = m_fileBoxUpload = m_fileBoxDownload = 0;
        m_executeScripts = 1;
        break;
    case 2:
        m_viewDesktop = 1;
        break;
    case 4:
        m_remoteControl = 1;
        m_disableRemoteInput = 0;
        m_directionChange = 1;
        m_viewDesktop = 0;
        break;
    case 5:
        m_fileTransfer = 0;
        break;
    case 6:
        m_fileTransfer = 1;
        break;
    case 7:
        m_vpn = 0;
        break;
    case 8:
        m_vpn = 1;
        break;
    default: // 3 (custom) and unknown types keep the base values
        break;
    }
}

// Defines a setter that silently drops its value unless the record is of type 3. SetVpn(0) after
// ApplyPreset(8), for example, leaves the right at 1. The value is stored without a range check.
#define QX_CUSTOM_SETTER(name, member)                                                                            \
    void RCAccessControl::name(std::int32_t value)                                                                \
    {                                                                                                             \
        if (IsCustom())                                                                                           \
            member = value;                                                                                       \
    }
QX_CUSTOM_SETTER(SetRemoteControl, m_remoteControl)
QX_CUSTOM_SETTER(SetFileTransfer, m_fileTransfer)
QX_CUSTOM_SETTER(SetDisableRemoteInput, m_disableRemoteInput)
QX_CUSTOM_SETTER(SetDirectionChange, m_directionChange)
QX_CUSTOM_SETTER(SetControlRemote, m_controlRemote)
QX_CUSTOM_SETTER(SetVpn, m_vpn)
QX_CUSTOM_SETTER(SetViewDesktop, m_viewDesktop)
QX_CUSTOM_SETTER(SetFileBoxUpload, m_fileBoxUpload)
QX_CUSTOM_SETTER(SetFileBoxDownload, m_fileBoxDownload)
QX_CUSTOM_SETTER(SetPrintOnMyPrinters, m_printOnMyPrinters)
QX_CUSTOM_SETTER(SetPrintOnRemotePrinters, m_printOnRemotePrinters)
QX_CUSTOM_SETTER(SetExecuteScripts, m_executeScripts)
#undef QX_CUSTOM_SETTER

void RCAccessControl::EmitIncomingAccessType(const IntCallback& callback) const
{
    callback(L"AccessControl\\AC_Server_AccessControlType", m_type);
}

// Does not look at the type, so a record with a preset sends its preset rights too. A caller that
// wants the rights for the custom type only has to ask GetType first.
void RCAccessControl::EmitIncomingCustomRights(const ValueCallback& callback) const
{
    callback(L"AccessControl\\AC_Server_Custom_FileTransferAccess", m_fileTransfer);
    callback(L"AccessControl\\AC_Server_Custom_RemoteControlAccess", m_remoteControl);
    callback(L"AccessControl\\AC_Server_Custom_DisableRemoteImput", m_disableRemoteInput);
    callback(L"AccessControl\\AC_Client_Custom_ChangeDirAllowed", m_directionChange);
    callback(L"AccessControl\\AC_Server_Custom_ControlRemoteQX", m_controlRemote);
    callback(L"AccessControl\\AC_Server_Custom_AllowVPN", m_vpn);
    callback(L"AccessControl\\AC_Server_Custom_AllowPartnerViewDesktop", m_viewDesktop);
    callback(L"AccessControl\\AC_Server_Custom_AllowMeToUploadToFileBox", m_fileBoxUpload);
    callback(L"AccessControl\\AC_Server_Custom_AllowMeToDownloadFromFileBox", m_fileBoxDownload);
    callback(L"AccessControl\\AC_Server_Custom_AllowToPrintOnMyPrinters", m_printOnMyPrinters);
    callback(L"AccessControl\\AC_Server_Custom_AllowToPrintOnRemotePrinters", m_printOnRemotePrinters);
    callback(L"AccessControl\\AC_Server_Custom_AllowExecuteScripts", ExecuteScriptsOrDenied());
}

void RCAccessControl::EmitAccessType(const IntCallback& callback) const
{
    callback(L"AccessControl\\AC_Client_AccessControlType", m_type);
}

void RCAccessControl::EmitCustomRights(const ValueCallback& callback) const
{
    callback(L"AccessControl\\AC_Client_Custom_FileTransferAccess", m_fileTransfer);
    callback(L"AccessControl\\AC_Client_Custom_RemoteControlAccess", m_remoteControl);
    callback(L"AccessControl\\AC_Client_Custom_DisableRemoteImput", m_disableRemoteInput);
    // Sent as a bool where the rights around it are integers. The incoming set leaves this flag
    // out and sends the direction change, which this set in turn does not have.
    callback(L"AccessControl\\AC_Client_Custom_DisableRemoteInputAtStart", m_disableInputAtStart);
    callback(L"AccessControl\\AC_Client_Custom_ControlRemoteQX", m_controlRemote);
    callback(L"AccessControl\\AC_Client_Custom_AllowVPN", m_vpn);
    callback(L"AccessControl\\AC_Client_Custom_AllowPartnerViewDesktop", m_viewDesktop);
    callback(L"AccessControl\\AC_Client_Custom_ShareMyFiles", m_fileBoxUpload);
    callback(L"AccessControl\\AC_Client_Custom_ShareFilesWithMe", m_fileBoxDownload);
    callback(L"AccessControl\\AC_Client_Custom_AllowToPrintOnMyPrinters", m_printOnMyPrinters);
    callback(L"AccessControl\\AC_Client_Custom_AllowToPrintOnRemotePrinters", m_printOnRemotePrinters);
    callback(L"AccessControl\\AC_Client_Custom_AllowExecuteScripts", ExecuteScriptsOrDenied());
}

} // namespace qxclientbase
