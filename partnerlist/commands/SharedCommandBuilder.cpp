/*
 * Turns ids and permissions into the share, permission change, unshare and permissions request
 * commands, and reads the permissions answer back. The parameter ids come from m_form, so one set
 * of methods serves both a group with many accounts and an account with many groups. The form is
 * held by reference and must outlive the builder. Entries of others and permissions belong
 * together by position, so callers must pass both lists in the same order.
 */
#include "partnerlist/commands/SharedCommandBuilder.h"

#include <string>

#include "crypto/CEncryptionError.h"
#include "crypto/IBuddyDataEncryption.h"
#include "foundation/commands/CommandWire.h"
#include "partnerlist/core/PartnerListWire.h"

namespace qxpartnerlist
{
namespace Detail
{

qxhelper::BCommand SharedCommandBuilder::BuildShare(std::uint32_t one, const std::vector<std::uint32_t>& others,
                                                    const std::vector<std::uint32_t>& permissions,
                                                    const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption,
                                                    const char* where) const
{
    // An empty share wraps no key, so the key ring matters only when others has entries; the check
    // also keeps the loop below from dereferencing null.
    if (!encryption && !others.empty())
        throw qxhelper::CEncryptionError(std::string(where) + ": no key ring");
    std::vector<qxhelper::ByteArrayTuple> wrapped;
    wrapped.reserve(others.size());
    // ExportGroupKeyForBuddy takes the group first and the account second. With one = 5 and others
    // = {7, 8}, a group form wraps the key of group 5 for accounts 7 and 8, while an account form
    // wraps the keys of groups 7 and 8 for account 5.
    for (const std::uint32_t other : others)
        wrapped.push_back(m_form.oneIsGroup ? encryption->ExportGroupKeyForBuddy(one, other)
                                            : encryption->ExportGroupKeyForBuddy(other, one));

    qxhelper::BCommand command(PartnerListWire::TypeShare);
    command.AddParamValue(m_form.shareOne, one);
    AddParamPackedIntegers(command, m_form.shareOthers, others);
    AddParamPackedIntegers(command, m_form.sharePermissions, permissions);
    command.AddParamVectorOfByteArray(m_form.shareKeys, wrapped);
    return command;
}

qxhelper::BCommand SharedCommandBuilder::BuildChangePermissions(std::uint32_t one,
                                                                const std::vector<std::uint32_t>& others,
                                                                const std::vector<std::uint32_t>& permissions) const
{
    qxhelper::BCommand command(PartnerListWire::TypeChangePermissions);
    command.AddParamValue(m_form.changeOne, one);
    AddParamPackedIntegers(command, m_form.changeOthers, others);
    // Unlike the share command, this one does not pack the permissions but passes them as a vector
    // of signed integers; the bits survive the conversion, so 0xFFFFFFFF becomes -1.
    command.AddParamVectorOfInteger(m_form.changePermissions,
                                    std::vector<std::int32_t>(permissions.begin(), permissions.end()));
    return command;
}

qxhelper::BCommand SharedCommandBuilder::BuildUnshare(std::uint32_t one, const std::vector<std::uint32_t>& others) const
{
    qxhelper::BCommand command(PartnerListWire::TypeUnshare);
    command.AddParamValue(m_form.unshareOne, one);
    AddParamPackedIntegers(command, m_form.unshareOthers, others);
    return command;
}

qxhelper::BCommand SharedCommandBuilder::BuildGetPermissions(std::uint32_t one) const
{
    qxhelper::BCommand command(m_form.permissionsType);
    command.AddParamValue(m_form.permissionsOne, one);
    // The other three commands built here keep the class that BCommand gives them.
    command.SetCommandClass(qxhelper::CommandWire::AccountClass);
    return command;
}

void SharedCommandBuilder::ParsePermissionsAnswer(const qxhelper::BCommandPtr& answer, std::vector<std::uint32_t>& ids,
                                                  std::vector<std::uint32_t>& permissions, std::vector<bool>& flags,
                                                  std::vector<std::wstring>& texts) const
{
    ReadPermissionsAnswer(answer, m_form.answer, ids, permissions, flags, texts);
}

} // namespace Detail
} // namespace qxpartnerlist
