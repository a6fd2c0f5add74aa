#pragma once

#include <cstdint>
#include <functional>

#include <boost/shared_ptr.hpp>

#include "partnerlist/commands/PListSharedData.h"
#include "partnerlist/core/IPListSharedDataGroup.h"
#include "partnerlist/core/PListDependency.h"
#include "partnerlist/core/PListGroupData.h"

namespace qxpartnerlist
{
namespace Detail
{

// The share editor of one group: which accounts share it, with which
// permission.
class PListGroupSharedData : public IPListSharedDataGroup
{
public:
    using Data = PListSharedData<PListGroupID, PListAccountID, ConvertIDsGroup>;
    using Hook = Data::Hook;

    // notOwnGroup: the group belongs to another account (the negation of the
    // group record's own-group flag).
    PListGroupSharedData(PListGroupID group, const boost::shared_ptr<Dependency::PListDependency>& dependency,
                         bool notOwnGroup, Hook addedHook, Hook removedHook);
    // For a group as the list holds it: its id, and whether it is another
    // account's group from its own-group flag.
    PListGroupSharedData(const PListGroupData& group, const boost::shared_ptr<Dependency::PListDependency>& dependency,
                         Hook addedHook, Hook removedHook);

    void GetActivePermissionsAsync(const boost::shared_ptr<PermissionsCallback>& callback) override;
    void ChangePermission(const PListAccountID& account, std::uint32_t permission) override;
    void ApplyAsync(const boost::shared_ptr<ApplyCallback>& callback) override;
    PListGroupID GetID() const override;

private:
    const boost::shared_ptr<Data> m_data;
};

} // namespace Detail
} // namespace qxpartnerlist
