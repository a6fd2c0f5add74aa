#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qxguibackend
{
namespace ClientConnector
{
struct ClientConnectParams;
} // namespace ClientConnector
} // namespace qxguibackend

namespace qxmodellocator
{

// Invites partners to control this device. The tool ships none.
class IInviteToRemoteControlConnector
{
public:
    enum class InviteToRemoteControlErrorCode : std::int32_t
    {
        Success = 0,
        Failed = 1,
        // Reaches the caller as a failure.
        Cancelled = 2,
    };
    using ParamsList = std::vector<std::shared_ptr<qxguibackend::ClientConnector::ClientConnectParams>>;
    using Callback = std::function<void(InviteToRemoteControlErrorCode)>;

    virtual void Invite(const ParamsList& partners, int count, Callback callback) = 0;
    virtual ~IInviteToRemoteControlConnector() = default;
};

} // namespace qxmodellocator
