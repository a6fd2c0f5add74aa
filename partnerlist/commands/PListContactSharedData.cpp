/*
 * Gives the share editor an account as its key and groups as the ids it is shared with, and passes
 * each call on to it.
 */
#include "partnerlist/commands/PListContactSharedData.h"

#include <utility>

#include <boost/make_shared.hpp>

#include "partnerlist/commands/SharedUserCommand.h"

namespace qxpartnerlist
{
namespace Detail
{

// The editor is created through make_shared because it takes shared_from_this for its posted work.
// SharedUserCommand supplies the commands of the account side.
PListContactSharedData::PListContactSharedData(PListAccountID account,
                                               const boost::shared_ptr<Dependency::PListDependency>& dependency,
                                               Hook addedHook, Hook removedHook)
    : m_data(boost::make_shared<Data>(account, boost::make_shared<SharedUserCommand>(), dependency,
                                      std::move(addedHook), std::move(removedHook)))
{
}

void PListContactSharedData::GetActivePermissionsAsync(const boost::shared_ptr<PermissionsCallback>& callback)
{
    m_data->GetActivePermissionsAsync(callback);
}

// Changes only the pending list; the server hears of it with ApplyAsync.
void PListContactSharedData::ChangePermission(const PListGroupID& group, std::uint32_t permission)
{
    m_data->ChangePermission(group, permission);
}

// False marks a first attempt, which may fetch missing public keys once and then repeat itself.
void PListContactSharedData::ApplyAsync(const boost::shared_ptr<ApplyCallback>& callback)
{
    m_data->ApplyAsync(callback, false);
}

PListAccountID PListContactSharedData::GetID() const { return m_data->GetID(); }

} // namespace Detail
} // namespace qxpartnerlist
