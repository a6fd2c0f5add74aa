#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <boost/optional.hpp>

#include "foundation/properties/PropertyValue.h"

namespace qxclientbase
{

// The rights of remote control in one direction, as an administrator policy
// describes them: a type with a preset per type, and for the custom type (3)
// one value per right. Rights are small numbers passed on unchanged.
class RCAccessControl
{
public:
    using Type = std::int32_t;
    static constexpr Type CustomType = 3;

    using IntCallback = std::function<void(const std::wstring&, std::int32_t)>;
    using ValueCallback = std::function<void(const std::wstring&, const qxhelper::PropertyValue&)>;

    explicit RCAccessControl(Type type = 0) { ApplyPreset(type); }

    void ApplyPreset(Type type);

    Type GetType() const { return m_type; }
    std::int32_t GetRemoteControl() const { return m_remoteControl; }
    std::int32_t GetFileTransfer() const { return m_fileTransfer; }
    std::int32_t GetDisableRemoteInput() const { return m_disableRemoteInput; }
    bool GetDisableInputAtStart() const { return m_disableInputAtStart; }
    std::int32_t GetDirectionChange() const { return m_directionChange; }
    std::int32_t GetControlRemote() const { return m_controlRemote; }
    std::int32_t GetVpn() const { return m_vpn; }
    std::int32_t GetViewDesktop() const { return m_viewDesktop; }
    std::int32_t GetFileBoxUpload() const { return m_fileBoxUpload; }
    std::int32_t GetFileBoxDownload() const { return m_fileBoxDownload; }
    std::int32_t GetPrintOnMyPrinters() const { return m_printOnMyPrinters; }
    std::int32_t GetPrintOnRemotePrinters() const { return m_printOnRemotePrinters; }
    const boost::optional<std::int32_t>& GetExecuteScripts() const { return m_executeScripts; }

    // The type and the at-start flag always apply; the rights only while the
    // record is of the custom type.
    void SetType(Type type) { m_type = type; }
    void SetDisableInputAtStart(bool value) { m_disableInputAtStart = value; }
    void SetRemoteControl(std::int32_t value);
    void SetFileTransfer(std::int32_t value);
    void SetDisableRemoteInput(std::int32_t value);
    void SetDirectionChange(std::int32_t value);
    void SetControlRemote(std::int32_t value);
    void SetVpn(std::int32_t value);
    void SetViewDesktop(std::int32_t value);
    void SetFileBoxUpload(std::int32_t value);
    void SetFileBoxDownload(std::int32_t value);
    void SetPrintOnMyPrinters(std::int32_t value);
    void SetPrintOnRemotePrinters(std::int32_t value);
    void SetExecuteScripts(std::int32_t value);

    // Incoming direction: the machine-wide settings of the client schema.
    void EmitIncomingAccessType(const IntCallback& callback) const;
    void EmitIncomingCustomRights(const ValueCallback& callback) const;
    // Outgoing direction: the user settings.
    void EmitAccessType(const IntCallback& callback) const;
    void EmitCustomRights(const ValueCallback& callback) const;

    // Connections are possible unless file transfer, desktop view and VPN
    // are all denied (2).
    bool AllowsAnyAccess() const { return !(m_fileTransfer == 2 && m_viewDesktop == 2 && m_vpn == 2); }

private:
    bool IsCustom() const { return m_type == CustomType; }
    std::int32_t ExecuteScriptsOrDenied() const { return m_executeScripts ? *m_executeScripts : 2; }

    Type m_type = 0;
    std::int32_t m_remoteControl = 2;
    std::int32_t m_fileTransfer = 2;
    std::int32_t m_disableRemoteInput = 2;
    bool m_disableInputAtStart = false;
    std::int32_t m_directionChange = 2;
    std::int32_t m_controlRemote = 2;
    std::int32_t m_vpn = 2;
    std::int32_t m_viewDesktop = 2;
    std::int32_t m_fileBoxUpload = 2;
    std::int32_t m_fileBoxDownload = 2;
    std::int32_t m_printOnMyPrinters = 2;
    std::int32_t m_printOnRemotePrinters = 2;
    boost::optional<std::int32_t> m_executeScripts;
};

} // namespace qxclientbase
