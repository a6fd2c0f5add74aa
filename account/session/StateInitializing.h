#pragma once

#include <memory>

#include "account/session/SessionStateBase.h"

namespace qxguibackend
{
namespace Detail
{

// A session that has not been connected yet: no identity, no objects.
class StateInitializing : public SessionStateBase, public std::enable_shared_from_this<StateInitializing>
{
public:
    std::int32_t GetState() const override { return StateNumberInitializing; }

    std::shared_ptr<SessionStateBase> NewConnection(const ConnectionRecord& record) override;
    // Nothing to suspend yet.
    std::shared_ptr<SessionStateBase> Suspend() override;
    std::shared_ptr<SessionStateBase> Terminate() override;
};

} // namespace Detail
} // namespace qxguibackend
