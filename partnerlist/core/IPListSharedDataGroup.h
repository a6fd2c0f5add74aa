#pragma once

#include <cstdint>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "account/async/ResultAndErrorCallback.h"
#include "account/async/Success.h"
#include "partnerlist/core/PListIDs.h"
#include "partnerlist/core/PermissionInformation.h"

namespace qxpartnerlist
{

// Edits which accounts share one group and with which permission. Changes
// collect locally until ApplyAsync sends them; every outcome reaches the
// callback on the GUI side, exactly once per call.
class IPListSharedDataGroup
{
public:
    using Permissions = std::vector<PermissionInformation<PListAccountID>>;
    using PermissionsCallback = qxguibackend::ResultAndErrorCallback<Permissions>;
    using ApplyCallback = qxguibackend::ResultAndErrorCallback<qxguibackend::Success>;

    virtual ~IPListSharedDataGroup() = default;

    // The shares the server holds now (the logged-in account left out).
    virtual void GetActivePermissionsAsync(const boost::shared_ptr<PermissionsCallback>& callback) = 0;
    // 0 removes the share.
    virtual void ChangePermission(const PListAccountID& account, std::uint32_t permission) = 0;
    virtual void ApplyAsync(const boost::shared_ptr<ApplyCallback>& callback) = 0;
    virtual PListGroupID GetID() const = 0;
};

} // namespace qxpartnerlist
