#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <boost/core/noncopyable.hpp>

#include "account/AccountWire.h"
#include "foundation/locks/Mutex.h"
#include "ipc/link/ConfigurationAdapter.h"

namespace qxguibackend
{

// The web console's configuration (feature 9) as the device service pushes
// it: the URL of each console page, the log-on path and the log-on query
// format. Ready once the first values have arrived, and from then on.
class ConsoleURLAdapter : public qxconfiguration::ConfigurationAdapter, private boost::noncopyable
{
public:
    static constexpr qxconfiguration::FeatureID Feature = 9;
    enum ValueId : std::uint32_t
    {
        Value_PageList = 1,
        Value_LogOnPath = 2,
        Value_LogOnQueryFormat = 3,
    };

    using ReadyCallback = std::function<void()>;

    ConsoleURLAdapter(std::shared_ptr<qxconfiguration::IConfigurationHub> hub,
                      std::shared_ptr<qxhelper::IIOService> ioService);
    ~ConsoleURLAdapter() override;

    // Installs the values handler and registers the feature; the adapter must
    // be held by a shared pointer.
    void Init();

    std::map<std::uint32_t, std::uint32_t> GetValueTypes() override;
    // Empty when the configuration names no URL for the key.
    std::wstring GetPageUrl(const std::wstring& key);
    std::wstring GetLogOnPath();
    std::wstring GetLogOnQueryFormat();
    bool IsReady() const;
    // The callback runs once on the main thread when the first values
    // arrive, or at once there when they already have; a later call before
    // then replaces the waiting callback.
    void SetReadyCallback(ReadyCallback callback);

private:
    void OnValuesArrived();
    void RebuildPageMap();
    std::wstring ReadText(std::uint32_t valueId, const wchar_t* fallback);

    // Set once the texts and pages of the first values are in.
    std::atomic<bool> m_ready{false};
    // The two texts arrive and are read together, under one lock.
    qxhelper::Mutex m_textMutex;
    std::wstring m_logOnPath QX_GUARDED_BY(m_textMutex);
    std::wstring m_logOnQueryFormat QX_GUARDED_BY(m_textMutex);
    qxhelper::Mutex m_pageMutex;
    std::map<std::wstring, std::wstring> m_pages QX_GUARDED_BY(m_pageMutex);
    qxhelper::Mutex m_readyCallbackMutex;
    ReadyCallback m_readyCallback QX_GUARDED_BY(m_readyCallbackMutex);
};

} // namespace qxguibackend
