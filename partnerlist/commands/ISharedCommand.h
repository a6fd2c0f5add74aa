#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "account/async/ResultAndErrorCallback.h"
#include "account/async/Success.h"
#include "crypto/IBuddyDataEncryption.h"
#include "foundation/commands/BCommand.h"
#include "foundation/commands/BCommandPtr.h"
#include "partnerlist/core/IPListCommandSender.h"

namespace qxpartnerlist
{
namespace Detail
{

// Builds the sharing commands and fetches missing public keys, seen from one
// side of a share: one group and many accounts, or one account and many
// groups. "id" is that one side, "others" the many. Permissions travel as
// plain 32-bit values; 0 means "not shared".
class ISharedCommand
{
public:
    using KeysCallback = qxguibackend::ResultAndErrorCallback<qxguibackend::Success>;

    virtual ~ISharedCommand() = default;

    // Type 83. Wraps the group key for each receiving account, in the order of
    // others; a key that cannot be wrapped throws CEncryptionError and nothing
    // is built.
    virtual qxhelper::BCommand BuildShareCommand(
        std::uint32_t id, const std::vector<std::uint32_t>& others, const std::vector<std::uint32_t>& permissions,
        const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption) = 0;
    // Type 87.
    virtual qxhelper::BCommand BuildChangePermissionsCommand(std::uint32_t id, const std::vector<std::uint32_t>& others,
                                                             const std::vector<std::uint32_t>& permissions) = 0;
    // Type 84.
    virtual qxhelper::BCommand BuildUnshareCommand(std::uint32_t id, const std::vector<std::uint32_t>& others) = 0;
    // Type 85 or 120, command class 3.
    virtual qxhelper::BCommand BuildGetPermissionsCommand(std::uint32_t id) = 0;
    // Four parallel lists of the answer; absent parameters give empty lists.
    virtual void ParsePermissionsAnswer(const qxhelper::BCommandPtr& answer, std::vector<std::uint32_t>& ids,
                                        std::vector<std::uint32_t>& permissions, std::vector<bool>& flags,
                                        std::vector<std::wstring>& texts) = 0;
    // True when every public key a share with others needs is in the ring.
    virtual bool HasAllBuddyKeys(std::uint32_t id, const std::vector<std::uint32_t>& others,
                                 const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption) = 0;
    // Asks the server (type 94) for the public keys that are missing and
    // imports them; the callback hears exactly one outcome, on the thread that
    // delivers the last answer.
    virtual void RequestMissingKeys(std::uint32_t id, const std::vector<std::uint32_t>& others,
                                    const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption,
                                    const std::shared_ptr<IPListCommandSender>& sender,
                                    const boost::shared_ptr<KeysCallback>& callback) = 0;
};

} // namespace Detail
} // namespace qxpartnerlist
