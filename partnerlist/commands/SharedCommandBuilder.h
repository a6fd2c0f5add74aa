#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/commands/BCommand.h"
#include "foundation/commands/BCommandPtr.h"
#include "partnerlist/commands/SharedCommandParams.h"

namespace qxencrypt
{
class IBuddyDataEncryption;
}

namespace qxpartnerlist
{
namespace Detail
{

// Where the sharing commands carry their values, seen from one side of a
// share: the parameters of the one id and of the many in each command (for
// one account and many groups they differ between the commands), the type
// and parameter of the permissions request, the parameters of its answer,
// and which side the group is, for wrapping its key.
struct SharedCommandForm
{
    std::uint8_t shareOne;
    std::uint8_t shareOthers;
    std::uint8_t sharePermissions;
    std::uint8_t shareKeys;
    std::uint8_t changeOne;
    std::uint8_t changeOthers;
    std::uint8_t changePermissions;
    std::uint8_t unshareOne;
    std::uint8_t unshareOthers;
    std::uint8_t permissionsType;
    std::uint8_t permissionsOne;
    PermissionsAnswerIds answer;
    // The one id is a group's; else it is an account's and the many are
    // groups.
    bool oneIsGroup;
};

// Builds the sharing commands in one form: the two sides of a share differ
// in the form alone.
class SharedCommandBuilder
{
public:
    explicit SharedCommandBuilder(const SharedCommandForm& form) : m_form(form) {}

    // Type 83, with the group key wrapped for each account, in the order of
    // others. Throws CEncryptionError, its text led by where, when there is
    // no key ring for a share with anyone or a key cannot be wrapped.
    qxhelper::BCommand BuildShare(std::uint32_t one, const std::vector<std::uint32_t>& others,
                                  const std::vector<std::uint32_t>& permissions,
                                  const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption,
                                  const char* where) const;
    // Type 87.
    qxhelper::BCommand BuildChangePermissions(std::uint32_t one, const std::vector<std::uint32_t>& others,
                                              const std::vector<std::uint32_t>& permissions) const;
    // Type 84.
    qxhelper::BCommand BuildUnshare(std::uint32_t one, const std::vector<std::uint32_t>& others) const;
    // The form's type, command class 3.
    qxhelper::BCommand BuildGetPermissions(std::uint32_t one) const;
    void ParsePermissionsAnswer(const qxhelper::BCommandPtr& answer, std::vector<std::uint32_t>& ids,
                                std::vector<std::uint32_t>& permissions, std::vector<bool>& flags,
                                std::vector<std::wstring>& texts) const;

private:
    const SharedCommandForm& m_form;
};

} // namespace Detail
} // namespace qxpartnerlist
