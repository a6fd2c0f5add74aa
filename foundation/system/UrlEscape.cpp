/*
 * Escapes text through one libcurl handle that is made on first use and shared by later calls
 * through g_holder.
 */
#include "foundation/system/UrlEscape.h"

#include <atomic>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "foundation/text/TextConversion.h"

namespace qxhelper
{
namespace
{
struct CurlHandle
{
    CURL* handle = nullptr;
    ~CurlHandle()
    {
        if (handle)
            curl_easy_cleanup(handle);
    }
};

std::once_flag g_once;
std::shared_ptr<CurlHandle> g_holder;
std::atomic_flag g_spin = ATOMIC_FLAG_INIT;

std::shared_ptr<CurlHandle> TakeHolder()
{
    std::call_once(g_once, [] {
        auto holder = std::make_shared<CurlHandle>();
        holder->handle = curl_easy_init();
        // If no handle could be made, g_holder stays null for good, since call_once does not run
        // again after a normal return; EscapeUrl then keeps answering an empty text.
        if (holder->handle)
            g_holder = holder;
    });
    // The spin lock covers just the copying of the pointer, not the use of the handle.
    while (g_spin.test_and_set(std::memory_order_acquire))
    {
    }
    std::shared_ptr<CurlHandle> copy = g_holder;
    g_spin.clear(std::memory_order_release);
    return copy;
}
} // namespace

std::wstring EscapeUrl(const std::wstring& text)
{
    const std::shared_ptr<CurlHandle> holder = TakeHolder();
    if (!holder)
        return std::wstring();
    const std::string utf8 = qxstd::ToUtf8(text);
    // "a b" becomes "a%20b". The result belongs to libcurl and must go back through curl_free.
    char* escaped = curl_easy_escape(holder->handle, utf8.data(), static_cast<int>(utf8.size()));
    if (!escaped)
        return std::wstring();
    std::wstring result = qxstd::FromUtf8(escaped);
    curl_free(escaped);
    return result;
}

std::wstring UrlEscape(const std::wstring& text)
{
    return EscapeUrl(text);
}

} // namespace qxhelper
