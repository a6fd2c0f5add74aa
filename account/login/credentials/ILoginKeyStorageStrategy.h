#pragma once

#include <string>

#include "account/login/IAccount.h"

namespace qxguibackend
{
namespace Detail
{

// Where stored credentials live. Load and Store hand plain text over; how it
// is kept on disk is the storage's business.
class ILoginKeyStorageStrategy
{
public:
    virtual ~ILoginKeyStorageStrategy() = default;
    virtual void Load(std::wstring& password, Account::LoginToken& token) = 0;
    virtual void Store(const std::wstring& password, const Account::LoginToken& token) = 0;
    virtual void Clear() = 0;
};

} // namespace Detail
} // namespace qxguibackend
