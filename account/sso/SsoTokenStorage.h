#pragma once

#include <memory>

#include "account/AccountWire.h"
#include "account/sso/ISsoTokenStorage.h"

namespace qxencrypt
{
class ISecureNetwork;
} // namespace qxencrypt

namespace qxguibackend
{
namespace Detail
{

// Fetches (66/35, answered by 66/36) and stores (66/37, answered by 66/38)
// encrypted login tokens at the single sign-on service behind secure-network
// destination 25. A pending answer holds the caller's callback, not the
// storage.
class SsoTokenStorage : public ISsoTokenStorage, public std::enable_shared_from_this<SsoTokenStorage>
{
public:
    // Empty without a secure network.
    static std::shared_ptr<SsoTokenStorage> Create(std::shared_ptr<qxencrypt::ISecureNetwork> secureNetwork);

    explicit SsoTokenStorage(std::shared_ptr<qxencrypt::ISecureNetwork> secureNetwork);

    void GetSsoLoginToken(const qxhelper::ByteArrayTuple& verificationToken, GetCallback callback) override;
    void StoreSsoLoginToken(const qxhelper::ByteArrayTuple& verificationToken, std::uint32_t tokenId,
                            const qxhelper::ByteArrayTuple& token, StoreCallback callback) override;

private:
    const std::shared_ptr<qxencrypt::ISecureNetwork> m_secureNetwork;
};

} // namespace Detail
} // namespace qxguibackend
