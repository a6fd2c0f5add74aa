#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "partnerlist/commands/ISharedCommand.h"

namespace qxpartnerlist
{
namespace Detail
{

// The sharing commands of many groups with one account (a contact).
class SharedUserCommand : public ISharedCommand
{
public:
    qxhelper::BCommand BuildShareCommand(std::uint32_t accountId, const std::vector<std::uint32_t>& groups,
                                         const std::vector<std::uint32_t>& permissions,
                                         const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption) override;
    qxhelper::BCommand BuildChangePermissionsCommand(std::uint32_t accountId, const std::vector<std::uint32_t>& groups,
                                                     const std::vector<std::uint32_t>& permissions) override;
    qxhelper::BCommand BuildUnshareCommand(std::uint32_t accountId, const std::vector<std::uint32_t>& groups) override;
    qxhelper::BCommand BuildGetPermissionsCommand(std::uint32_t accountId) override;
    void ParsePermissionsAnswer(const qxhelper::BCommandPtr& answer, std::vector<std::uint32_t>& groups,
                                std::vector<std::uint32_t>& permissions, std::vector<bool>& flags,
                                std::vector<std::wstring>& texts) override;
    // Only the account's key matters; the groups' keys are our own.
    bool HasAllBuddyKeys(std::uint32_t accountId, const std::vector<std::uint32_t>& groups,
                         const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption) override;
    // One type-94 request for the account. Succeeds at once when the key is
    // already there; an answer for another account gives id 8, a key that
    // does not import id 11, a refused send id 6.
    void RequestMissingKeys(std::uint32_t accountId, const std::vector<std::uint32_t>& groups,
                            const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption,
                            const std::shared_ptr<IPListCommandSender>& sender,
                            const boost::shared_ptr<KeysCallback>& callback) override;
};

} // namespace Detail
} // namespace qxpartnerlist
