#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <boost/optional.hpp>

#include "foundation/text/ByteArrayTuple.h"

namespace qxguibackend
{
namespace Detail
{

// The single sign-on exchange with the server: whether a login name signs on
// through an outside identity provider, the URL the user opens for it, and
// the notification that the provider's login happened.
class ISSOAuthentication
{
public:
    // (verification token, token key text)
    using ResultCallback =
        std::function<void(const qxhelper::ByteArrayTuple& verificationToken, const std::wstring& keyText)>;
    using CancelCallback = std::function<void()>;
    // (answer arrived, sign-on applies, login URL, data to hand to the login)
    using ActiveCallback = std::function<void(bool ok, bool active, const std::wstring& url,
                                              const boost::optional<qxhelper::ByteArrayTuple>& loginData)>;
    using StateCallback = std::function<void(std::int32_t state, const std::wstring& text)>;

    // Waits for the notification of a login of this e-mail; sends nothing.
    virtual void Start(const std::wstring& email, ResultCallback onResult, CancelCallback onCancel) = 0;
    virtual void IsSSOActive(const std::wstring& email, ActiveCallback callback) = 0;
    // Drops the waiting login without calling it.
    virtual void Cancel() = 0;
    virtual void SetStateCallback(StateCallback callback) = 0;
    virtual void ClearUserToken() = 0;

    virtual ~ISSOAuthentication() = default;
};

} // namespace Detail
} // namespace qxguibackend
