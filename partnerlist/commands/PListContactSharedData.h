/*
 * Declares the account-side front of the share editor, which holds the list and does the work.
 */
#pragma once

#include <cstdint>
#include <functional>

#include <boost/shared_ptr.hpp>

#include "partnerlist/commands/PListSharedData.h"
#include "partnerlist/core/IPListSharedDataContact.h"
#include "partnerlist/core/PListDependency.h"

namespace qxpartnerlist
{
namespace Detail
{

// The share editor of one contact's account: which groups are shared with
// it, with which permission.
class PListContactSharedData : public IPListSharedDataContact
{
public:
    using Data = PListSharedData<PListAccountID, PListGroupID, ConvertIDContacts>;
    using Hook = Data::Hook;

    // The hooks receive group ids, since the key here is the account.
    PListContactSharedData(PListAccountID account, const boost::shared_ptr<Dependency::PListDependency>& dependency,
                           Hook addedHook, Hook removedHook);

    void GetActivePermissionsAsync(const boost::shared_ptr<PermissionsCallback>& callback) override;
    // Permission 0 stands for no share: the next apply removes the group if the server still has
    // it shared.
    void ChangePermission(const PListGroupID& group, std::uint32_t permission) override;
    void ApplyAsync(const boost::shared_ptr<ApplyCallback>& callback) override;
    PListAccountID GetID() const override;

private:
    // Pending answers hold the editor too, so it can outlive this object and finish an apply.
    const boost::shared_ptr<Data> m_data;
};

} // namespace Detail
} // namespace qxpartnerlist
