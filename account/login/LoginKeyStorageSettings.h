#pragma once

#include <string>

#include "account/login/ILoginKeyStorageStrategy.h"

namespace qxguibackend
{
namespace Detail
{

// Keeps stored credentials in the process-wide user settings. The schema
// declares the three texts as encrypted properties; this class hands plain
// text over and never logs what it moves.
class LoginKeyStorageSettings : public ILoginKeyStorageStrategy
{
public:
    LoginKeyStorageSettings() = default;
    ~LoginKeyStorageSettings() override = default;

    void Load(std::wstring& password, Account::LoginToken& token) override;
    // Writes password, token secret, token text and token id, in that order.
    void Store(const std::wstring& password, const Account::LoginToken& token) override;
    // Empties the four values and the single sign-on token.
    void Clear() override;
};

} // namespace Detail
} // namespace qxguibackend
