/*
 * Turns the configured URL template into a finished URL and tells listeners when the result
 * changes. The values handler runs through the io service and only posts to the dispatcher;
 * UpdateUrls then reads the value, fills the placeholders, stores the text under m_urlsMutex and
 * raises the signal. GetURL returns a copy under the same mutex. Create is the way in, because the
 * handler can be set up only once a shared pointer owns the object.
 */
#include "account/web/URLHandler.h"

#include <exception>
#include <utility>

#include <boost/variant/get.hpp>

#include "foundation/logging/Log.h"
#include "foundation/resources/StringTable.h"
#include "foundation/threads/AsioIOServiceRef.h"
#include "foundation/threads/IDispatcher.h"
#include "settings/core/ISettings.h"
#include "foundation/locks/MutexLock.h"

namespace qxguibackend
{
namespace
{
constexpr std::int32_t TextLanguage = 2052;

// Text without the placeholder stays unchanged. With value "7", "a@@id@@b@@id@@" becomes
// "a7b@@id@@".
void ReplaceFirst(std::wstring& text, const std::wstring& placeholder, const std::wstring& value)
{
    const std::size_t at = text.find(placeholder);
    if (at != std::wstring::npos)
        text.replace(at, placeholder.size(), value);
}

// Missing settings and a failing read both give 0, so the placeholder becomes "0" and the URL is
// still built.
std::int32_t IntSetting(qxhelper::ISettings* settings, const wchar_t* key)
{
    if (!settings)
        return 0;
    try
    {
        return settings->GetInt(key);
    }
    catch (const std::exception& e)
    {
        qxhelper::LogException(std::wstring(L"URLHandler: setting ") + key, e);
        return 0;
    }
}

// Here the failure value is an empty text, which removes the placeholder from the URL.
std::wstring StringSetting(qxhelper::ISettings* settings, const wchar_t* key)
{
    if (!settings)
        return std::wstring();
    try
    {
        return settings->GetString(key);
    }
    catch (const std::exception& e)
    {
        qxhelper::LogException(std::wstring(L"URLHandler: setting ") + key, e);
        return std::wstring();
    }
}
} // namespace

std::shared_ptr<URLHandler> URLHandler::Create(boost::shared_ptr<qxclientbase::IDispatcher> dispatcher,
                                               std::shared_ptr<qxconfiguration::IConfigurationHub> hub,
                                               std::shared_ptr<qxhelper::ISettings> settings)
{
    return Create(std::move(dispatcher), std::move(hub), std::move(settings), qxhelper::MakeGlobalIOServiceStdRef());
}

std::shared_ptr<URLHandler> URLHandler::Create(boost::shared_ptr<qxclientbase::IDispatcher> dispatcher,
                                               std::shared_ptr<qxconfiguration::IConfigurationHub> hub,
                                               std::shared_ptr<qxhelper::ISettings> settings,
                                               std::shared_ptr<qxhelper::IIOService> ioService)
{
    std::shared_ptr<URLHandler> handler(
        new URLHandler(std::move(dispatcher), std::move(hub), std::move(settings), std::move(ioService)));
    // Must follow the construction above: shared_from_this needs an owning shared pointer, which
    // doesn't exist inside the constructor.
    handler->InitURLConfigAdapter();
    return handler;
}

URLHandler::URLHandler(boost::shared_ptr<qxclientbase::IDispatcher> dispatcher,
                       std::shared_ptr<qxconfiguration::IConfigurationHub> hub,
                       std::shared_ptr<qxhelper::ISettings> settings, std::shared_ptr<qxhelper::IIOService> ioService)
    : ConfigurationAdapter(Feature, std::move(hub), std::move(ioService)), m_dispatcher(std::move(dispatcher)),
      m_settings(std::move(settings))
{
}

URLHandler::~URLHandler() = default;

void URLHandler::InitURLConfigAdapter()
{
    {
        qxhelper::MutexLock lock(m_urlsMutex);
        // Ids index the vector directly, so id 1 needs two slots; slot 0 stays empty.
        m_urls.resize(2);
    }
    std::weak_ptr<URLHandler> weak = std::static_pointer_cast<URLHandler>(shared_from_this());
    SetValuesHandler(
        [weak]
        {
            auto self = weak.lock();
            // Without a dispatcher the update is dropped, and GetURL keeps returning an empty
            // text.
            if (!self || !self->m_dispatcher)
                return;
            // The posted task captures the weak pointer, not self, so a queued update doesn't
            // prolong the handler's life.
            self->m_dispatcher->Post(
                [weak]
                {
                    if (auto handler = weak.lock())
                        handler->UpdateUrls();
                });
        });
    RegisterFeature();
}

boost::signals2::connection URLHandler::ConnectUrlChanged(UrlChangedHandler handler)
{
    // The returned connection doesn't disconnect when it is destroyed; the caller must disconnect
    // explicitly or hold it in a scoped_connection.
    return m_urlChanged.connect(std::move(handler));
}

std::wstring URLHandler::GetURL(std::int32_t id)
{
    // Also turns away negative ids before the cast to size_t below.
    if (id != ConfiguredUrl)
        return std::wstring();
    qxhelper::MutexLock lock(m_urlsMutex);
    return m_urls.size() > static_cast<std::size_t>(id) ? m_urls[id] : std::wstring();
}

std::map<std::uint32_t, std::uint32_t> URLHandler::GetValueTypes()
{
    return {{ConfiguredUrl, qxconfiguration::ValueType_String}};
}

void URLHandler::UpdateUrls()
{
    bool changed = false;
    for (std::uint32_t id : {static_cast<std::uint32_t>(ConfiguredUrl)})
    {
        const qxconfiguration::ConfigurationValue value = GetValue(id);
        const std::string* text = boost::get<std::string>(&value.value);
        // An invalid or non-string value keeps the previous URL and raises no signal.
        if (!value.IsValid() || !text)
            continue;
        // Byte for byte: the configured URL is expected to be ASCII, and no
        // byte is dropped on the way.
        std::wstring url;
        url.reserve(text->size());
        // The step through unsigned char prevents sign extension: byte 0xE9 becomes 0x00E9 even
        // where char is signed.
        for (const char c : *text)
            url.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
        // Each replacement searches the text left by the one before. With ClientIC 5 and language
        // text "en", "?i=@@ic@@&l=@@lng@@" becomes "?i=5&l=en".
        ReplaceFirst(url, L"@@ic@@", std::to_wstring(IntSetting(m_settings.get(), L"ClientIC")));
        ReplaceFirst(url, L"@@id@@", std::to_wstring(IntSetting(m_settings.get(), L"ClientIdOfSession")));
        ReplaceFirst(url, L"@@lng@@", qxhelper::GetLocalizedText(TextLanguage));
        ReplaceFirst(url, L"@@version@@", StringSetting(m_settings.get(), L"Version"));

        // Taken after the settings are read, and released at the end of each loop pass.
        qxhelper::MutexLock lock(m_urlsMutex);
        if (m_urls.size() <= id)
            m_urls.resize(id + 1);
        // Compares the filled-in text, so an unchanged template still counts as a change when a
        // setting it uses has a new value.
        if (m_urls[id] != url)
        {
            m_urls[id] = url;
            changed = true;
        }
    }
    // Raised with m_urlsMutex released, so a listener can call GetURL straight from its handler.
    if (changed)
        m_urlChanged();
}

} // namespace qxguibackend
