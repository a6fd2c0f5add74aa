#pragma once

#include <string>

#include "account/login/registration/IAccountRegistration.h"

namespace qxguibackend
{
namespace Account
{

// What the front end collected for a new account: read once when the upgrade
// of a local account starts.
class IAccountRegistrationData
{
public:
    virtual std::wstring GetUserName() const = 0;
    virtual std::wstring GetEmail() const = 0;
    // Never logged: the new account's password.
    virtual std::wstring GetPassword() const = 0;
    // Passed on unchanged as the registration's flag.
    virtual bool GetRegistrationFlag() const = 0;
    virtual qxhelper::IBuddy::AccountCreatedFrom GetAccountCreatedFrom() const = 0;

    virtual ~IAccountRegistrationData() = default;
};

} // namespace Account
} // namespace qxguibackend
