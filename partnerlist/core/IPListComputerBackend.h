#pragma once

#include <string>

#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>

#include "account/async/ResultAndErrorCallback.h"
#include "account/async/Success.h"
#include "foundation/commands/BCommand.h"
#include "foundation/commands/ManagementInfo.h"
#include "foundation/text/ByteArrayTuple.h"
#include "partnerlist/core/IPListComputer.h"
#include "partnerlist/core/PListComputerData.h"
#include "partnerlist/core/PListElementReasons.h"
#include "partnerlist/core/PListIDs.h"

namespace qxpartnerlist
{
namespace Detail
{

// A computer as the partner list, the move handler and the handler of pushed
// commands see it. Everything here runs on the backend dispatcher and reads
// or writes the backend copy, except the SetGui* setters, GetGuiData and
// EmitComputerChanged, which belong to the GUI dispatcher.
class IPListComputerBackend
{
public:
    using Callback = IPListComputer::Callback;
    using PasswordChangedHandler =
        boost::function<void(const boost::shared_ptr<IPListComputerBackend>&, const std::wstring&)>;

    virtual ~IPListComputerBackend() = default;

    // Throws boost::bad_weak_ptr for a computer that no shared pointer owns.
    virtual boost::shared_ptr<IPListComputer> GetComputer() = 0;
    // Decrypted with the key of the backend copy's group; empty (and a log
    // line) when that fails.
    virtual std::wstring GetBackendPassword() const = 0;
    virtual std::wstring GetBackendNotes() const = 0;
    virtual const PListComputerData& GetBackendData() const = 0;
    virtual const PListComputerData& GetGuiData() const = 0;
    // From now on the public change operations answer with error 5; pushes,
    // refreshes and getters still work.
    virtual void Dispose(DisposeReason reason) = 0;
    virtual void SetGuiGroupID(const PListGroupID& group) = 0;
    virtual void SetGuiEncryptedPassword(const qxhelper::ByteArrayTuple& bytes) = 0;
    virtual void SetBackendEncryptedPassword(const qxhelper::ByteArrayTuple& bytes) = 0;
    virtual void SetGuiEncryptedNote(const qxhelper::ByteArrayTuple& bytes) = 0;
    virtual void SetBackendEncryptedNote(const qxhelper::ByteArrayTuple& bytes) = 0;
    // Also moves the managed device, which resyncs on the user's own move.
    virtual void SetBackendGroupID(const PListGroupID& group, MoveReason reason,
                                   const boost::optional<unsigned int>& newOwner) = 0;
    // Raises the change signal on the calling thread.
    virtual void EmitComputerChanged(bool flag) = 0;
    virtual void OnFrontendAccess() const = 0;
    // Raised on the backend dispatcher after a password change succeeded,
    // with the plain password.
    virtual boost::signals2::connection RegisterPasswordChangedSlot(const PasswordChangedHandler& handler) = 0;

    // Pushed by the server: type 13, 25 and 9.
    virtual void ApplyRenameBuddy(const qxhelper::BCommand& command) = 0;
    virtual void ApplyChangeBuddyProperties(const qxhelper::BCommand& command) = 0;
    virtual void ApplyOnlineStateChange(const qxhelper::BCommand& command) = 0;
    // flag: passed on to the change signal; true for the list's
    // online-computers update.
    virtual void UpdateOnlineState(const boost::optional<unsigned int>& state,
                                   const boost::optional<unsigned int>& value40,
                                   const boost::optional<unsigned int>& value113, bool flag) = 0;
    virtual void SetLocalFlag(bool flag) = 0;
    // Takes the record of a reloaded list.
    virtual void Refresh(const PListComputerData& data) = 0;
    virtual bool NeedsRefresh(const PListComputerData& data) const = 0;
    virtual bool RefreshIfChanged(const PListComputerData& data) = 0;
    // The session changed; the computer has nothing to do for it.
    virtual void OnSessionChanged() = 0;

    // Managed-device half of the computer.
    virtual void ManagedDeviceInfoArrived(const qxhelper::ManagedDeviceCommands::ManagementInfo& info,
                                          const Callback& callback) = 0;
    virtual void ManagedDeviceInfoNotAvailable() = 0;
    virtual void RequestManagementInfo(const Callback& callback) = 0;
    virtual void AddManagerToDevice(const PListAccountID& account) = 0;
    virtual void ResyncManagedDevice() = 0;
};

} // namespace Detail
} // namespace qxpartnerlist
