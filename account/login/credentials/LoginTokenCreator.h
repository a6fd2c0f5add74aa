#pragma once

#include <cstdint>
#include <memory>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "account/AccountWire.h"
#include "account/async/ResultAndErrorCallback.h"
#include "account/login/IAccount.h"
#include "account/login/credentials/LoginSecretCreator.h"
#include "foundation/text/ByteArrayTuple.h"
#include "foundation/threads/IDispatcher.h"

namespace qxguibackend
{
namespace Detail
{

class ISender;

// Registers a login token with the master (command 97): the token's SRP salt
// and verifier, its secret and the account key wrapped under the token text.
// The answer's token id completes the token. Every request reports exactly
// one outcome, posted to the given dispatcher, or at once when it never left.
class LoginTokenCreator
{
public:
    using TokenCallback = ResultAndErrorCallback<const Account::LoginToken&>;

    // The value of the marked flag (parameter 205).
    static constexpr std::int32_t MarkedTokenValue = 5;

    explicit LoginTokenCreator(std::shared_ptr<ISender> sender);

    void CreateToken(const LoginSecretCreator& secret, const boost::optional<qxhelper::ByteArrayTuple>& wrappedKey,
                     const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher,
                     const std::shared_ptr<TokenCallback>& callback) const;
    // Valid for the given lifetime only (the account's temporary token uses 60).
    void CreateLimitedToken(std::uint32_t lifetime, const LoginSecretCreator& secret,
                            const boost::optional<qxhelper::ByteArrayTuple>& wrappedKey,
                            const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher,
                            const std::shared_ptr<TokenCallback>& callback) const;
    void CreateMarkedToken(const LoginSecretCreator& secret,
                           const boost::optional<qxhelper::ByteArrayTuple>& wrappedKey,
                           const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher,
                           const std::shared_ptr<TokenCallback>& callback) const;

private:
    // The three above differ only in the lifetime and the marked flag.
    void DoCreateToken(std::uint32_t lifetime, bool marked, const LoginSecretCreator& secret,
                       const boost::optional<qxhelper::ByteArrayTuple>& wrappedKey,
                       const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher,
                       const std::shared_ptr<TokenCallback>& callback) const;

    std::shared_ptr<ISender> m_sender;
};

} // namespace Detail
} // namespace qxguibackend
