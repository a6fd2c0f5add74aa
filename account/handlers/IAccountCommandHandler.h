#pragma once

#include <functional>

#include "foundation/commands/BCommandPtr.h"

namespace qxguibackend
{
namespace Detail
{

// The account's side of the handler of pushed account commands: it installs
// what each pushed command does. An empty function clears the slot, and a
// command whose slot is empty is dropped.
class IAccountCommandHandler
{
public:
    using ReloginHandler = std::function<void()>;
    using CommandHandler = std::function<void(const qxhelper::BCommandPtr& command)>;

    virtual ~IAccountCommandHandler() = default;
    // Types 82 (the server no longer knows the session) and 106.
    virtual void SetReloginHandler(ReloginHandler handler) = 0;
    // Type 99: logged out elsewhere.
    virtual void SetRemoteLogoutHandler(CommandHandler handler) = 0;
    // Type 16: the profile changed.
    virtual void SetProfileUpdateHandler(CommandHandler handler) = 0;
    // Type 90: the company data changed.
    virtual void SetCompanyUpdateHandler(CommandHandler handler) = 0;
};

} // namespace Detail
} // namespace qxguibackend
