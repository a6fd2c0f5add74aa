#pragma once

#include <cstdint>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/function.hpp>
#include <boost/logic/tribool.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>

#include "account/async/ResultAndErrorCallback.h"
#include "account/async/Success.h"
#include "partnerlist/core/IPListManagedDevice.h"
#include "partnerlist/core/PListConnectionData.h"
#include "partnerlist/core/PListIDs.h"
#include "partnerlist/core/PListOnlineStateDetails.h"

namespace qxpartnerlist
{

// A computer of the account's partner list as the front end sees it. The
// getters read the GUI copy of the computer and belong to the GUI
// dispatcher, where the change signal is raised and the callbacks of the
// operations run.
class IPListComputer
{
public:
    using Callback = boost::shared_ptr<qxguibackend::ResultAndErrorCallback<qxguibackend::Success>>;
    // The tribool is true only for the partner list's online-computers
    // update, false for every other change; never indeterminate.
    using ComputerChangedHandler =
        boost::function<void(const boost::shared_ptr<IPListComputer>&, boost::logic::tribool)>;

    virtual ~IPListComputer() = default;

    virtual boost::signals2::connection RegisterComputerChangedSlot(const ComputerChangedHandler& handler) = 0;
    virtual PListComputerID GetID() const = 0;
    virtual PListGroupID GetGroupID() const = 0;

    // Change the computer on the server; the GUI copy holds the new value
    // when OnResult runs.
    virtual void ChangeHadConnectionAsync(bool hadConnection, const Callback& callback) = 0;
    virtual void ChangeAliasAsync(const std::wstring& alias, const Callback& callback) = 0;
    virtual void ChangePListConnectionDataAsync(const PListConnectionData& data, const Callback& callback) = 0;
    // The password and the note leave only encrypted with the group's key.
    virtual void ChangePasswordAsync(const std::wstring& password, const Callback& callback) = 0;
    virtual void SetNoteAsync(const std::wstring& note, const Callback& callback) = 0;
    // Makes the computer a managed device of the account.
    virtual void AssignAsManagedDeviceAsync(const std::wstring& password, const boost::optional<int>& value,
                                            const Callback& callback) = 0;

    virtual PListConnectionData GetConnectionData() const = 0;
    virtual const std::wstring& GetAlias() const = 0;
    virtual PListOnlineStateDetails GetOnlineStateDetails() const = 0;
    virtual const PListMarrockID& GetMarrockID() const = 0;
    virtual boost::posix_time::ptime GetTimestamp() const = 0;
    // Decrypted with the group's key; empty (and a log line) when that fails.
    virtual std::wstring GetPassword() const = 0;
    virtual std::wstring GetNote() const = 0;
    virtual std::uint32_t GetOnlineState() const = 0;
    virtual std::uint32_t GetValue28() const = 0;
    virtual std::uint32_t GetValue27() const = 0;
    virtual bool GetHadConnection() const = 0;
    // Online states 2, 3 and 5.
    virtual bool IsOnline() const = 0;
    virtual bool HasNoOnlineState() const = 0;
    virtual std::int32_t GetManagedDeviceState() const = 0;
    virtual boost::shared_ptr<IPListManagedDevice> GetManagedDevice() const = 0;
    // Remote-access modules are not part of this system: a log line only.
    virtual void StartRemoteAccessInstallationInternal() = 0;
    virtual void StartRemoteAccessDeactivation() = 0;
    virtual bool GetLocalFlag() const = 0;
};

} // namespace qxpartnerlist
