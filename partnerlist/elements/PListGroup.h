#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>

#include "account/async/ErrorCode.h"
#include "foundation/text/ByteArrayTuple.h"
#include "partnerlist/core/IPListGroup.h"
#include "partnerlist/core/IPListGroupBackend.h"
#include "partnerlist/core/PListGroupData.h"
#include "partnerlist/elements/PListGroupDependency.h"

namespace qxpartnerlist
{
namespace Detail
{

template <typename Entry>
class ConnectionDataChange;

// A group of the partner list. It keeps two copies of its record: the
// backend copy, changed only on the backend dispatcher, and the GUI copy,
// changed only by steps posted to the GUI dispatcher, where its signals are
// raised as well. On creation it makes sure the key ring holds the group's
// key: it imports the key that came with the group or has a new one made
// and sent to the server.
class PListGroup : public IPListGroup, public IPListGroupBackend, public boost::enable_shared_from_this<PListGroup>
{
public:
    // keyBlob: the group key wrapped with the account key; empty when the
    // server has none for the group yet.
    static boost::shared_ptr<PListGroup> Create(const boost::shared_ptr<PListGroupDependency>& dependency,
                                                const PListGroupData& data, const qxhelper::ByteArrayTuple& keyBlob);

    // IPListGroup (GUI dispatcher)
    boost::signals2::connection RegisterGroupChangedSlot(const GroupChangedHandler& handler) override;
    boost::signals2::connection RegisterGroupRenamedSlot(const RenamedHandler& handler) override;
    boost::signals2::connection RegisterGroupAdvancedPropertiesSlot(const AdvancedPropertiesHandler& handler) override;
    boost::signals2::connection RegisterGroupSharedFlagSlot(const SharedFlagHandler& handler) override;
    boost::signals2::connection RegisterGroupSharedPermissionsSlot(const SharedPermissionsHandler& handler) override;
    void RenameAsync(const std::wstring& name, const Callback& callback) override;
    void ChangePListConnectionDataAsync(const PListConnectionData& data, const Callback& callback) override;
    void SetGroupExpandedAsync(bool expanded, const Callback& callback) override;
    PListGroupID GetID() const override;
    const std::wstring& GetName() const override;
    PListConnectionData GetConnectionData() const override;
    bool IsShared() const override;
    bool IsOwnGroup() const override;
    const std::wstring& GetValue82() const override;
    PListAccountID GetValue111() const override;
    std::uint32_t GetOwnerAccountID() const override;
    std::uint32_t GetValue81() const override;
    std::uint32_t GetSharedPermissions() const override;
    bool IsExpanded() const override;
    RemoteSettingsPolicy GetMonitoringRemoteSettingsPolicy() const override;
    std::int32_t GettMonitoringPolicyState() const override;
    RemoteSettingsPolicy GetAntiMalwareRemoteSettingsPolicy() const override;
    std::int32_t GetAntiMalwarePolicyState() const override;
    RemoteSettingsPolicy GetBackupRemoteSettingsPolicy() const override;
    std::int32_t GetBackupPolicyState() const override;
    RemoteSettingsPolicy GetQXClientRemoteSettingsPolicy() const override;
    std::int32_t GetQXClientSettingsPolicyState() const override;

    // IPListGroupBackend (backend dispatcher)
    PListGroupID GetBackendID() const override;
    bool HasExpandedFlagChanged() const override;
    bool IsBackendExpanded() const override;
    void ReceivedRenameGroup(const qxhelper::BCommand& command) override;
    void ReceivedSharedGroupPermissionChange(const qxhelper::BCommand& command) override;
    void ReceivedChangeGroupProperties(const qxhelper::BCommand& command) override;
    void ReceivedGroupShared(const qxhelper::BCommand& command) override;
    void ReceivedSetGroupKey(const qxhelper::BCommand& command) override;
    void Dispose() override;
    void Refresh(const PListGroupData& data) override;
    bool DiffersFrom(const PListGroupData& data) const override;
    bool RefreshIfChanged(const PListGroupData& data) override;
    void EmitGroupChanged() override;
    PListAccountID GetBackendValue111() const override;
    std::uint32_t GetBackendOwnerAccountID() const override;
    const PListGroupData& GetBackendData() const override;
    const PListGroupData& GetGuiData() const override;
    boost::shared_ptr<IPListGroup> GetGroup() override;

private:
    friend class ConnectionDataChange<PListGroup>;

    PListGroup(const boost::shared_ptr<PListGroupDependency>& dependency, const PListGroupData& data);

    void Init(const qxhelper::ByteArrayTuple& keyBlob);
    void RequestNewKey();
    boost::shared_ptr<Dependency::PListDependency> GetPListDependency() const;
    void PostToGui(std::function<void()> step) const;

    void RenameOnBackend(const std::wstring& name, const Callback& callback);
    void SetExpandedOnBackend(bool expanded, const Callback& callback);
    void ChangeConnectionDataOnBackend(const PListConnectionData& data, const Callback& callback);

    void ForwardSuccessToGui(const Callback& callback);
    void ForwardErrorToGui(const Callback& callback, const qxguibackend::ErrorCode& error) const;
    void ForwardDisposedError(const Callback& callback, const std::wstring& message) const;
    void ForwardSuccessfulRename(const Callback& callback);
    void ForwardSharedGroupPermissions(std::uint32_t permissions);
    void ForwardGroupShared(bool shared);
    void UpdateSharedFlag(bool shared);
    bool IsDisposed() const;

    boost::signals2::signal<void(const PListGroupRenamedSignalArgs&)> m_renamed;
    boost::signals2::signal<void(const PListGroupAdvancedPropertiesSignalArgs&)> m_advancedProperties;
    boost::signals2::signal<void(const PListGroupSharedFlagSignalArgs&)> m_sharedFlag;
    boost::signals2::signal<void(const PListGroupSharedPermissionsSignalArgs&)> m_sharedPermissions;
    PListGroupData m_backend;
    PListGroupData m_gui;
    boost::signals2::signal<void(const boost::shared_ptr<IPListGroup>&)> m_groupChanged;
    const boost::shared_ptr<PListGroupDependency> m_dependency;
    // Written by Dispose and read only by the backend steps, all on the
    // backend dispatcher.
    bool m_disposed = false;
};

} // namespace Detail
} // namespace qxpartnerlist
