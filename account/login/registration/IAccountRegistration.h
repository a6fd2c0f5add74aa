#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "account/async/AsyncOperationCB.h"
#include "account/async/ErrorCode.h"

namespace qxhelper
{
// Where the creation of an account was started. The caller picks the value;
// the registration passes it through unchanged to the server and to the
// statistics.
class IBuddy
{
public:
    enum AccountCreatedFrom : std::int32_t
    {
    };

    virtual ~IBuddy() = default;
};
} // namespace qxhelper

namespace qxguibackend
{
namespace Account
{

// Creates a new account on the master servers. The three setters validate
// their text for the front end and remember it (an empty text when invalid);
// RegisterAccount then registers with what was remembered.
class IAccountRegistration
{
public:
    using Completion = AsyncOperationCB<bool, ErrorCode>;

    virtual bool SetAndValidateUserName(const std::wstring& userName) = 0;
    virtual bool SetAndValidateEmail(const std::wstring& email) = 0;
    virtual bool SetAndValidatePassword(const std::wstring& password) = 0;
    // The completion hears exactly one outcome of this attempt: true, or the
    // error that ended it.
    virtual void RegisterAccount(bool flag, qxhelper::IBuddy::AccountCreatedFrom createdFrom,
                                 const boost::shared_ptr<Completion>& completion) = 0;

    virtual ~IAccountRegistration() = default;
};

} // namespace Account
} // namespace qxguibackend
