#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include "account/async/ResultAndErrorCallback.h"
#include "account/async/Success.h"
#include "foundation/commands/BCommand.h"
#include "partnerlist/core/PListDependency.h"

namespace qxencrypt
{
class SRP;
}

namespace qxpartnerlist
{
namespace Detail
{

// Assigns a remote computer of the list as managed device of the account:
// proves the device password to the device through the SRP exchange and
// hands it the account's public key. Made with a shared pointer and started
// once; every start that has a completion ends in exactly one outcome.
class AssignRemoteManagedDeviceCommand : public boost::enable_shared_from_this<AssignRemoteManagedDeviceCommand>
{
public:
    using Completion = qxguibackend::ResultAndErrorCallback<qxguibackend::Success>;

    AssignRemoteManagedDeviceCommand(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                                     std::uint32_t computerId, std::uint32_t deviceClientId,
                                     const std::wstring& password, const boost::shared_ptr<Completion>& completion);
    ~AssignRemoteManagedDeviceCommand();

    void Start();

    void HandleChallenge(const boost::shared_ptr<const qxhelper::BCommand>& answer);
    void HandleConfirmation(const boost::shared_ptr<const qxhelper::BCommand>& answer);
    void OnNetworkError(const boost::system::error_code& error);
    void OnServerError(std::uint32_t code);

private:
    // True for the first outcome only: later ones are dropped.
    bool Claim();
    void Fail(const qxguibackend::ErrorCode& error);
    // Builds and sends step 3; false (nothing sent) when the key or the
    // account data is missing.
    bool SendProof(const boost::shared_ptr<const qxhelper::BCommand>& challenge);

    const boost::shared_ptr<Dependency::PListDependency> m_dependency;
    const std::uint32_t m_computerId;
    const std::uint32_t m_deviceClientId;
    std::wstring m_password;
    const boost::shared_ptr<Completion> m_completion;
    std::unique_ptr<qxencrypt::SRP> m_srp;
    // The handlers run on the sender's threads.
    std::atomic<bool> m_finished{false};
};

} // namespace Detail
} // namespace qxpartnerlist
