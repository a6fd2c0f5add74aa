#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "settings/core/Settings.h"

namespace qxclientbase
{

// The settings of the client core: the base settings plus the client keys,
// with the client policy converter ahead of any converter a derived schema
// brings.
class ClientSettings : public qxhelper::Settings
{
public:
    ClientSettings(const std::wstring& name, qxhelper::PropertyFlags settingsType,
                   const std::vector<std::shared_ptr<qxhelper::ISettingsConverter>>& extraConverters,
                   std::int32_t option);
    ~ClientSettings() override;

    // The TCP port of the device service's IPC endpoint: the port its runtime
    // files report, else "IPC_Port_Service" from the machine settings file,
    // else this object's value. The process type is not used.
    std::uint16_t GetIpcPortService(std::uint32_t processType);

    // Asked by the IPC object when it takes its settings; this client always
    // talks to the device service over TCP without a fallback.
    bool UseSharedMemoryIPC(std::uint32_t processType) const;
    bool UseSharedMemoryIPCFallback(std::uint32_t processType) const;

    // Keeps "MsgBoxDefaultTimeout" within 10..300 seconds: stores the clamped
    // value through the setter and answers false, so the requested value is
    // not stored as well.
    bool ModifySetFun_MsgBoxDefaultTimeout(const std::wstring& key, const qxhelper::PropertyValue& value,
                                           const qxhelper::ISettings::Continuation& setter);

    // Port values outside 1..65535 in the machine settings file are ignored.
    static bool IsUsablePort(std::int32_t port) { return port >= 1 && port <= 65535; }

private:
    void RegisterClientProperties();
};

// Shown instead of a stored password; an entered text equal to it means "unchanged".
const std::wstring& GetPasswordPlaceholder();

// 0 unless a custom server is in use and the host is in the environment table,
// which is empty in this program.
std::int32_t GetServerEnvironmentId(qxhelper::ISettings& settings, const std::wstring& host);

} // namespace qxclientbase
