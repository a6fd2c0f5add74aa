#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>

#include "account/web/IURLHandler.h"
#include "ipc/link/ConfigurationAdapter.h"
#include "foundation/locks/Mutex.h"

namespace qxclientbase
{
class IDispatcher;
} // namespace qxclientbase

namespace qxhelper
{
class ISettings;
} // namespace qxhelper

namespace qxguibackend
{

// URL 1 of feature 6 with "@@ic@@", "@@id@@", "@@lng@@" and "@@version@@"
// (each at its first occurrence) replaced by this device's values. Updates
// run on the given dispatcher, which is also where the change signal comes.
class URLHandler : public IURLHandler, public qxconfiguration::ConfigurationAdapter
{
public:
    static constexpr qxconfiguration::FeatureID Feature = 6;
    static constexpr std::int32_t ConfiguredUrl = 1;

    // The values handler runs on the global io service.
    static std::shared_ptr<URLHandler> Create(boost::shared_ptr<qxclientbase::IDispatcher> dispatcher,
                                              std::shared_ptr<qxconfiguration::IConfigurationHub> hub,
                                              std::shared_ptr<qxhelper::ISettings> settings);
    static std::shared_ptr<URLHandler> Create(boost::shared_ptr<qxclientbase::IDispatcher> dispatcher,
                                              std::shared_ptr<qxconfiguration::IConfigurationHub> hub,
                                              std::shared_ptr<qxhelper::ISettings> settings,
                                              std::shared_ptr<qxhelper::IIOService> ioService);
    ~URLHandler() override;

    boost::signals2::connection ConnectUrlChanged(UrlChangedHandler handler) override;
    std::wstring GetURL(std::int32_t id) override;
    std::map<std::uint32_t, std::uint32_t> GetValueTypes() override;

private:
    URLHandler(boost::shared_ptr<qxclientbase::IDispatcher> dispatcher,
               std::shared_ptr<qxconfiguration::IConfigurationHub> hub, std::shared_ptr<qxhelper::ISettings> settings,
               std::shared_ptr<qxhelper::IIOService> ioService);

    void InitURLConfigAdapter();
    void UpdateUrls();

    boost::signals2::signal<void()> m_urlChanged;
    qxhelper::Mutex m_urlsMutex;
    std::vector<std::wstring> m_urls QX_GUARDED_BY(m_urlsMutex);
    const boost::shared_ptr<qxclientbase::IDispatcher> m_dispatcher;
    const std::shared_ptr<qxhelper::ISettings> m_settings;
};

} // namespace qxguibackend
