#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/logic/tribool.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>

#include "account/async/ErrorCode.h"
#include "partnerlist/core/IPListComputer.h"
#include "partnerlist/core/IPListComputerBackend.h"
#include "partnerlist/core/IPListComputerCommandReceiver.h"
#include "partnerlist/core/PListComputerData.h"
#include "partnerlist/elements/PListComputerDependecy.h"

namespace qxpartnerlist
{
namespace Detail
{

class PListAssignmentAnswer;

// A computer of the account's partner list. It keeps two copies of its
// record: the backend copy, read and written only on the backend dispatcher
// (the public change operations post their work there first), and the GUI
// copy, replaced only by steps posted to the GUI dispatcher, where the
// change signal is raised and the callers' callbacks run. The managed-device
// half (assignment, management information, managers) lives in a source file
// of its own.
class PListComputer : public IPListComputer,
                      public IPListComputerBackend,
                      public IPListComputerCommandReceiver,
                      public boost::enable_shared_from_this<PListComputer>
{
public:
    using Callback = IPListComputer::Callback;

    // Registers the computer with the computer command router under its id.
    static boost::shared_ptr<PListComputer> Create(const boost::shared_ptr<PListComputerDependecy>& dependency,
                                                   const PListComputerData& data);

    // IPListComputer (GUI dispatcher)
    boost::signals2::connection RegisterComputerChangedSlot(const ComputerChangedHandler& handler) override;
    PListComputerID GetID() const override;
    PListGroupID GetGroupID() const override;
    void ChangeHadConnectionAsync(bool hadConnection, const Callback& callback) override;
    void ChangeAliasAsync(const std::wstring& alias, const Callback& callback) override;
    void ChangePListConnectionDataAsync(const PListConnectionData& data, const Callback& callback) override;
    void ChangePasswordAsync(const std::wstring& password, const Callback& callback) override;
    void SetNoteAsync(const std::wstring& note, const Callback& callback) override;
    void AssignAsManagedDeviceAsync(const std::wstring& password, const boost::optional<int>& value,
                                    const Callback& callback) override;
    PListConnectionData GetConnectionData() const override;
    const std::wstring& GetAlias() const override;
    PListOnlineStateDetails GetOnlineStateDetails() const override;
    const PListMarrockID& GetMarrockID() const override;
    boost::posix_time::ptime GetTimestamp() const override;
    std::wstring GetPassword() const override;
    std::wstring GetNote() const override;
    std::uint32_t GetOnlineState() const override;
    std::uint32_t GetValue28() const override;
    std::uint32_t GetValue27() const override;
    bool GetHadConnection() const override;
    bool IsOnline() const override;
    bool HasNoOnlineState() const override;
    std::int32_t GetManagedDeviceState() const override;
    boost::shared_ptr<IPListManagedDevice> GetManagedDevice() const override;
    void StartRemoteAccessInstallationInternal() override;
    void StartRemoteAccessDeactivation() override;
    bool GetLocalFlag() const override;

    // IPListComputerBackend (backend dispatcher, but for the GUI setters)
    boost::shared_ptr<IPListComputer> GetComputer() override;
    std::wstring GetBackendPassword() const override;
    std::wstring GetBackendNotes() const override;
    const PListComputerData& GetBackendData() const override;
    const PListComputerData& GetGuiData() const override;
    void Dispose(DisposeReason reason) override;
    void SetGuiGroupID(const PListGroupID& group) override;
    void SetGuiEncryptedPassword(const qxhelper::ByteArrayTuple& bytes) override;
    void SetBackendEncryptedPassword(const qxhelper::ByteArrayTuple& bytes) override;
    void SetGuiEncryptedNote(const qxhelper::ByteArrayTuple& bytes) override;
    void SetBackendEncryptedNote(const qxhelper::ByteArrayTuple& bytes) override;
    void SetBackendGroupID(const PListGroupID& group, MoveReason reason,
                           const boost::optional<unsigned int>& newOwner) override;
    void EmitComputerChanged(bool flag) override;
    void OnFrontendAccess() const override;
    boost::signals2::connection RegisterPasswordChangedSlot(const PasswordChangedHandler& handler) override;
    void ApplyRenameBuddy(const qxhelper::BCommand& command) override;
    void ApplyChangeBuddyProperties(const qxhelper::BCommand& command) override;
    void ApplyOnlineStateChange(const qxhelper::BCommand& command) override;
    void UpdateOnlineState(const boost::optional<unsigned int>& state, const boost::optional<unsigned int>& value40,
                           const boost::optional<unsigned int>& value113, bool flag) override;
    void SetLocalFlag(bool flag) override;
    void Refresh(const PListComputerData& data) override;
    bool NeedsRefresh(const PListComputerData& data) const override;
    bool RefreshIfChanged(const PListComputerData& data) override;
    void OnSessionChanged() override;
    void ManagedDeviceInfoArrived(const qxhelper::ManagedDeviceCommands::ManagementInfo& info,
                                  const Callback& callback) override;
    void ManagedDeviceInfoNotAvailable() override;
    void RequestManagementInfo(const Callback& callback) override;
    void AddManagerToDevice(const PListAccountID& account) override;
    void ResyncManagedDevice() override;

    // IPListComputerCommandReceiver (backend dispatcher)
    void OnManagerAdded(const boost::uuids::uuid& managementId, unsigned int rights, unsigned int marrockId) override;
    void OnManagerRemoved(const boost::uuids::uuid& managementId) override;

private:
    PListComputer(const boost::shared_ptr<PListComputerDependecy>& dependency, const PListComputerData& data);

    void RegisterWithCommandRouter();
    boost::shared_ptr<Dependency::PListDependency> GetPListDependency() const;
    void PostToBackend(std::function<void()> step);
    void PostToGui(std::function<void()> step) const;

    void ChangeHadConnectionOnBackend(bool hadConnection, const Callback& callback);
    void ChangeAliasOnBackend(const std::wstring& alias, const Callback& callback);
    void ChangeConnectionDataOnBackend(const PListConnectionData& data, const Callback& callback);
    void ChangePasswordOnBackend(const std::wstring& password, const Callback& callback);
    void SetNoteOnBackend(const std::wstring& note, const Callback& callback);

    // GUI copy := a snapshot of the backend copy, then the change signal
    // with flag, then function when set.
    void ForwardToGui(const std::function<void()>& function, bool flag);
    // GUI copy := snapshot, then OnResult, then the change signal (false).
    void ForwardSuccessToGui(const Callback& callback);
    void ForwardErrorToGui(const Callback& callback, const qxguibackend::ErrorCode& error) const;
    void ForwardDisposedError(const Callback& callback, const std::wstring& message) const;
    bool IsDisposed() const;
    std::wstring Decrypt(const PListComputerData& copy, const qxhelper::ByteArrayTuple& bytes,
                         const wchar_t* noServiceText) const;

    // The managed-device half (PListComputerManagedDevice.cpp), all on the
    // backend dispatcher.
    void AssignOnBackend(const std::wstring& password, const boost::optional<int>& value, const Callback& callback);
    // The assignment command's failure for the assignment whose answer is
    // given; nothing when a newer assignment has replaced it.
    void AssignmentCommandFailed(const boost::shared_ptr<PListAssignmentAnswer>& answer,
                                 const qxguibackend::ErrorCode& error);
    void FinalizeAssignAsManagedDevice(const boost::optional<qxguibackend::ErrorCode>& outcome);
    void ManagementInfoReceived(const std::vector<qxhelper::ManagedDeviceCommands::ManagementInfo>& infos,
                                const Callback& callback);
    bool IsLocalDevice() const;

    PListComputerData m_backend;
    PListComputerData m_gui;
    const boost::shared_ptr<PListComputerDependecy> m_dependency;
    boost::signals2::signal<void(const boost::shared_ptr<IPListComputer>&, boost::logic::tribool)> m_computerChanged;
    boost::signals2::signal<void(const boost::shared_ptr<IPListComputerBackend>&, const std::wstring&)>
        m_passwordChanged;
    // The caller of a device assignment under way, wrapped so that it is
    // answered once and within the bound; backend dispatcher only.
    boost::shared_ptr<PListAssignmentAnswer> m_pendingAssignCallback;
    // Set by Dispose and read only by backend steps, all on the backend
    // dispatcher.
    bool m_disposed = false;
};

} // namespace Detail
} // namespace qxpartnerlist
