#pragma once

// The tool's real settings object installed as the process settings for one
// test, recording the names of the settings written through it in order.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "settings/schemas/ProcessSettings.h"
#include "settings/schemas/UserSettingsGUI.h"

namespace qxpeers
{

class RecordingUserSettings : public qxgui::UserSettingsGUI
{
public:
    RecordingUserSettings() : UserSettingsGUI(L"14.1.75 Sandovar") {}

    void SetValue(const std::wstring& key, const qxhelper::PropertyValue& value, std::uint8_t flag,
                  qxhelper::PropertyChangedBy changedBy) override
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_written.push_back(key);
        }
        UserSettingsGUI::SetValue(key, value, flag, changedBy);
    }

    std::vector<std::wstring> Written()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_written;
    }
    void ClearWritten()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_written.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<std::wstring> m_written;
};

// Installs a fresh recording settings object as the process settings while it
// lives.
class ProcessSettingsScope
{
public:
    ProcessSettingsScope() : settings(std::make_shared<RecordingUserSettings>())
    {
        qxshared::SetProcessSettings(settings);
    }
    ~ProcessSettingsScope() { qxshared::SetProcessSettings(nullptr); }
    ProcessSettingsScope(const ProcessSettingsScope&) = delete;
    ProcessSettingsScope& operator=(const ProcessSettingsScope&) = delete;

    std::shared_ptr<RecordingUserSettings> settings;
};

} // namespace qxpeers
