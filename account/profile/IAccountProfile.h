#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/optional.hpp>
#include <boost/signals2/connection.hpp>

#include "account/async/ResultAndErrorCallback.h"
#include "account/async/Success.h"

namespace qxguibackend
{
namespace Account
{

// A change of the profile: every absent field leaves its value as it is.
struct ProfileData
{
    boost::optional<std::wstring> DisplayName;
    boost::optional<std::wstring> Email;
    boost::optional<std::string> Value114;
    boost::optional<bool> Option0;
    boost::optional<bool> Option1;
    boost::optional<bool> Option2;
    boost::optional<bool> Option3;
    boost::optional<bool> Option4;
    boost::optional<bool> Option5;
    boost::optional<bool> Option6;
    boost::optional<bool> Option7;
    boost::optional<bool> Option8;
};

// The logged-in account's profile as the front end sees it. Filled from each
// login and from the server's profile pushes; ChangeProfile asks the server
// for a change and reports exactly one outcome on the front-end dispatcher.
class IAccountProfile
{
public:
    using ChangedHandler = std::function<void()>;
    using ChangeCallback = ResultAndErrorCallback<Success>;

    // The display name, or the login name when there is none.
    virtual std::wstring GetDisplayName() const = 0;
    virtual std::wstring GetEmail() const = 0;
    virtual std::string GetValue114() const = 0;
    virtual bool GetOption0() const = 0;
    virtual bool GetOption1() const = 0;
    virtual bool GetOption2() const = 0;
    virtual bool GetOption3() const = 0;
    virtual bool GetOption4() const = 0;
    virtual bool GetOption5() const = 0;
    virtual bool GetOption6() const = 0;
    virtual bool GetOption7() const = 0;
    virtual bool GetOption8() const = 0;
    virtual bool GetAccountFlag() const = 0;
    virtual void ChangeProfile(const ProfileData& data, std::shared_ptr<ChangeCallback> callback) = 0;
    virtual boost::signals2::connection ConnectChanged(ChangedHandler handler) = 0;
    virtual std::wstring GetLoginName() const = 0;
    virtual ~IAccountProfile() = default;
};

} // namespace Account
} // namespace qxguibackend
