#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "foundation/commands/BCommandPtr.h"
#include "settings/core/SettingsWire.h"
#include "settings/schemas/ClientSettings.h"

namespace qxhelper
{
class BCommand;
}

namespace qxshared
{

// The user settings of the client core on top of the client settings: the
// interface state, remote-control and meeting preferences, audio and video
// tuning, account data and access-control choices. The configuration tool's
// settings object derives from it and supplies the file handling and the
// handling of settings the device service sends.
class UserSettings : public qxclientbase::ClientSettings
{
public:
    explicit UserSettings(const std::wstring& name);
    ~UserSettings() override;

    // Stores the value (through the machine file when this process is the
    // one that owns the service's machine settings) and announces the change
    // to the device service, whether or not the value changed.
    void SetValue(const std::wstring& key, const qxhelper::PropertyValue& value, std::uint8_t flag,
                  qxhelper::PropertyChangedBy changedBy) override;

    // Loads the settings files once after construction and records the
    // object's name as "Version"; true when the last load that ran succeeded.
    virtual bool InitFromFiles();
    // Applies a setting command received from the device service; true when
    // it was not applied and the local value should be sent back.
    virtual bool HandleReceivedSetting(const qxhelper::BCommandPtr& command) = 0;
    // Sends every announceable setting to the peers of the IPC link.
    void SendAllUserSettings();

    using ReportHandler = std::function<void(const std::wstring& key, const qxhelper::PropertyValue& reported)>;
    // Called with every well-typed setting the device service reports, also
    // one equal to the local value: that changes nothing and so fires no
    // change signal, yet it is how a writer learns that the service has its
    // write. Runs on the thread that receives the service's commands.
    boost::signals2::connection ConnectReported(const ReportHandler& handler);

    void OnClientTabsChanged(const std::wstring& key, bool value);

protected:
    void NotifyReported(const std::wstring& key, const qxhelper::PropertyValue& reported);

private:
    boost::signals2::signal<void(const std::wstring&, const qxhelper::PropertyValue&)> m_reported;

    void RegisterUserProperties();
};

} // namespace qxshared
