#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <boost/signals2/connection.hpp>

namespace qxguibackend
{

// A URL the device service configures (feature 6), with the placeholders
// for this device filled in. The configuration tool decides what it links to.
class IURLHandler
{
public:
    using UrlChangedHandler = std::function<void()>;

    virtual ~IURLHandler() = default;

    // Called on the handler's dispatcher after an update changed the URL.
    virtual boost::signals2::connection ConnectUrlChanged(UrlChangedHandler handler) = 0;
    // The URL of id 1; an empty text for any other id and before the first
    // configuration.
    virtual std::wstring GetURL(std::int32_t id) = 0;
};

} // namespace qxguibackend
