/*
 * Gives the share editor a group as its key and accounts as the ids it is shared with, and passes
 * each call on to it.
 */
#include "partnerlist/commands/PListGroupSharedData.h"

#include <utility>

#include <boost/make_shared.hpp>

#include "partnerlist/commands/SharedGroupCommand.h"

namespace qxpartnerlist
{
namespace Detail
{

// Whether the group belongs to another account matters only to SharedGroupCommand; the editor
// itself never sees the flag. The hooks receive account ids.
PListGroupSharedData::PListGroupSharedData(PListGroupID group,
                                           const boost::shared_ptr<Dependency::PListDependency>& dependency,
                                           bool notOwnGroup, Hook addedHook, Hook removedHook)
    : m_data(boost::make_shared<Data>(group, boost::make_shared<SharedGroupCommand>(notOwnGroup), dependency,
                                      std::move(addedHook), std::move(removedHook)))
{
}

// Reads the id and the flag from the record during construction and keeps no reference to it. An
// own group, with flag true, passes notOwnGroup as false.
PListGroupSharedData::PListGroupSharedData(const PListGroupData& group,
                                           const boost::shared_ptr<Dependency::PListDependency>& dependency,
                                           Hook addedHook, Hook removedHook)
    : PListGroupSharedData(group.GetID(), dependency, !group.IsOwnGroup(), std::move(addedHook), std::move(removedHook))
{
}

void PListGroupSharedData::GetActivePermissionsAsync(const boost::shared_ptr<PermissionsCallback>& callback)
{
    m_data->GetActivePermissionsAsync(callback);
}

// Only edits the pending list; permission 0 marks the account for removal.
void PListGroupSharedData::ChangePermission(const PListAccountID& account, std::uint32_t permission)
{
    m_data->ChangePermission(account, permission);
}

// False allows one fetch of missing public keys before the apply gives up.
void PListGroupSharedData::ApplyAsync(const boost::shared_ptr<ApplyCallback>& callback)
{
    m_data->ApplyAsync(callback, false);
}

PListGroupID PListGroupSharedData::GetID() const { return m_data->GetID(); }

} // namespace Detail
} // namespace qxpartnerlist
