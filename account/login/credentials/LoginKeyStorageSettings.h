#pragma once

#include <memory>
#include <string>

#include "account/login/credentials/ILoginKeyStorageStrategy.h"

namespace qxhelper
{
class ISettings;
}

namespace qxguibackend
{
namespace Detail
{

// Keeps stored credentials in the user settings. The schema declares the
// three texts as encrypted properties; this class hands plain text over and
// never logs what it moves. It does not keep the settings alive: once they
// are gone, nothing is read or written.
class LoginKeyStorageSettings : public ILoginKeyStorageStrategy
{
public:
    explicit LoginKeyStorageSettings(std::weak_ptr<qxhelper::ISettings> settings);
    ~LoginKeyStorageSettings() override = default;

    void Load(std::wstring& password, Account::LoginToken& token) override;
    // Writes password, token secret, token text and token id, in that order.
    void Store(const std::wstring& password, const Account::LoginToken& token) override;
    // Empties the four values and the single sign-on token.
    void Clear() override;

private:
    const std::weak_ptr<qxhelper::ISettings> m_settings;
};

} // namespace Detail
} // namespace qxguibackend
