#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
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

// Connects to partners of the partner list: completes a request with the
// running account session and passes it to the connector of its kind.
class IPListClientConnector
{
public:
    using ParamsPtr = std::shared_ptr<qxguibackend::ClientConnector::ClientConnectParams>;

    enum class InviteToRemoteControlErrorCode : std::int32_t
    {
        Success = 0,
        Failed = 1,
    };
    using InviteCallback = std::function<void(InviteToRemoteControlErrorCode)>;

    virtual ~IPListClientConnector() = default;

    virtual void ConnectWithConnectParams(const ParamsPtr& params, bool fillTargetSession, std::int32_t first,
                                          std::int32_t third) = 0;
    virtual void ConnectWithConnectParams(const ParamsPtr& params, bool fillTargetSession, std::int32_t first,
                                          const std::shared_ptr<void>& second, std::int32_t third) = 0;
    // Adds the account session (and, when asked and not yet set, the
    // target's session) and the report of a connection that happened.
    virtual void PrepareConnectParams(const ParamsPtr& params, bool fillTargetSession) = 0;
    virtual void MeetingConnect(const std::shared_ptr<void>& first, std::uint32_t meetingId, const std::wstring& text,
                                const std::shared_ptr<void>& second, bool firstFlag, bool secondFlag) = 0;
    virtual void InviteToRemoteControl(const std::vector<ParamsPtr>& partners, int count, InviteCallback callback) = 0;
};

} // namespace qxmodellocator
