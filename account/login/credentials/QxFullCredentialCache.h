#pragma once

#include <memory>
#include <string>

#include "account/login/credentials/ICredentialCache.h"
#include "account/login/credentials/ILoginKeyStorageStrategy.h"

namespace qxhelper
{
class ISettings;
}

namespace qxguibackend
{
namespace Detail
{

// The credential cache over a key storage. Values pass only while automatic
// login is enabled ("BuddyLoginFlags"); the login name is kept always. The
// flags and the name are in the given settings (not kept alive by the cache).
// What a run stored without automatic login being on at its end is cleared
// when the cache goes.
class QxFullCredentialCache : public Account::ICredentialCache
{
public:
    QxFullCredentialCache(std::shared_ptr<ILoginKeyStorageStrategy> storage, std::weak_ptr<qxhelper::ISettings> settings);
    ~QxFullCredentialCache() override;
    QxFullCredentialCache(const QxFullCredentialCache&) = delete;
    QxFullCredentialCache& operator=(const QxFullCredentialCache&) = delete;

    void SetLoginName(const std::wstring& name) override;
    std::wstring GetLoginName() const override;
    void SetAccountId(std::uint32_t accountId) override;
    std::uint32_t GetAccountId() const override;
    void StorePassword(const std::wstring& password) override;
    std::wstring LoadPassword() const override;
    void StoreToken(const Account::LoginToken& token) override;
    Account::LoginToken LoadToken() const override;
    void Clear() override;
    void SetAutoLogin(bool enabled) override;
    bool IsAutoLoginEnabled() const override;
    void EnableOneTimeAutoLogin() override;

private:
    bool IsActive() const;

    const std::shared_ptr<ILoginKeyStorageStrategy> m_storage;
    const std::weak_ptr<qxhelper::ISettings> m_settings;
};

} // namespace Detail
} // namespace qxguibackend
