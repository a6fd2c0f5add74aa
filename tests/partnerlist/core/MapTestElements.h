/*
 * Supplies four list elements, for groups, computers, contacts and contact computers, that let a
 * map be tested without real backend objects. Each derives directly from a backend interface and
 * answers GetBackendData and GetGuiData with references to its two public records. A test writes
 * those records directly, and can change one later to make the two sides disagree. Apart from
 * these getters and the group's GetBackendID, the overrides throw through NotForMaps, so a map
 * that starts to use more of an interface fails with an exception instead of carrying on with an
 * invented value.
 */
#pragma once

// Elements for the map tests: each holds a backend and a GUI record that the
// test sets apart, and does nothing else. The maps only read the records.

#include <cstdint>
#include <stdexcept>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "partnerlist/core/IPListComputerBackend.h"
#include "partnerlist/core/IPListContactBackend.h"
#include "partnerlist/core/IPListContactComputerBackend.h"
#include "partnerlist/core/IPListGroupBackend.h"

namespace qxpltest
{

// The parts of the element interfaces a map never calls.
[[noreturn]] inline void NotForMaps() { throw std::logic_error("the maps do not call this"); }

// Both records start out default-constructed, so a test has to set the ID and any other field the
// map looks at before the group is of use.
class MapTestGroup : public qxpartnerlist::Detail::IPListGroupBackend
{
public:
    // Nothing copies this record to gui or back. A test that wants both sides to agree must write
    // both, and one that wants a pending difference writes just one.
    qxpartnerlist::Detail::PListGroupData backend;
    qxpartnerlist::Detail::PListGroupData gui;

    // NotForMaps is declared noreturn, which is why the overrides with a return type need no
    // return statement.
    qxpartnerlist::RemoteSettingsPolicy GetQXClientRemoteSettingsPolicy() const override { NotForMaps(); }
    std::int32_t GetQXClientSettingsPolicyState() const override { NotForMaps(); }
    // Read from the backend record on each call, so it cannot disagree with
    // GetBackendData().GetID(). A different ID in gui has no effect here.
    qxpartnerlist::PListGroupID GetBackendID() const override { return backend.GetID(); }
    bool HasExpandedFlagChanged() const override { NotForMaps(); }
    bool IsBackendExpanded() const override { NotForMaps(); }
    void ReceivedRenameGroup(const qxhelper::BCommand&) override { NotForMaps(); }
    void ReceivedSharedGroupPermissionChange(const qxhelper::BCommand&) override { NotForMaps(); }
    void ReceivedChangeGroupProperties(const qxhelper::BCommand&) override { NotForMaps(); }
    void ReceivedGroupShared(const qxhelper::BCommand&) override { NotForMaps(); }
    void ReceivedSetGroupKey(const qxhelper::BCommand&) override { NotForMaps(); }
    // Throws as well, so a map that disposed of the groups it drops would fail its test.
    void Dispose() override { NotForMaps(); }
    void Refresh(const qxpartnerlist::Detail::PListGroupData&) override { NotForMaps(); }
    bool DiffersFrom(const qxpartnerlist::Detail::PListGroupData&) const override { NotForMaps(); }
    bool RefreshIfChanged(const qxpartnerlist::Detail::PListGroupData&) override { NotForMaps(); }
    void EmitGroupChanged() override { NotForMaps(); }
    qxpartnerlist::PListAccountID GetBackendValue111() const override { NotForMaps(); }
    std::uint32_t GetBackendOwnerAccountID() const override { NotForMaps(); }
    // A reference to the member, not a snapshot: a later write to backend shows through references
    // already handed out, and these are valid only while the element lives.
    const qxpartnerlist::Detail::PListGroupData& GetBackendData() const override { return backend; }
    const qxpartnerlist::Detail::PListGroupData& GetGuiData() const override { return gui; }
    boost::shared_ptr<qxpartnerlist::IPListGroup> GetGroup() override { NotForMaps(); }
};

class MapTestComputer : public qxpartnerlist::Detail::IPListComputerBackend
{
public:
    // To place a computer in different groups on the two sides, call SetGroupID on each record.
    // The element's own group setters throw.
    qxpartnerlist::Detail::PListComputerData backend;
    qxpartnerlist::Detail::PListComputerData gui;

    boost::shared_ptr<qxpartnerlist::IPListComputer> GetComputer() override { NotForMaps(); }
    std::wstring GetBackendPassword() const override { NotForMaps(); }
    std::wstring GetBackendNotes() const override { NotForMaps(); }
    const qxpartnerlist::Detail::PListComputerData& GetBackendData() const override { return backend; }
    const qxpartnerlist::Detail::PListComputerData& GetGuiData() const override { return gui; }
    void Dispose(qxpartnerlist::Detail::DisposeReason) override { NotForMaps(); }
    // Throws before touching gui, so the record is the same after a failed call. The other setters
    // behave alike.
    void SetGuiGroupID(const qxpartnerlist::PListGroupID&) override { NotForMaps(); }
    void SetGuiEncryptedPassword(const qxhelper::ByteArrayTuple&) override { NotForMaps(); }
    void SetBackendEncryptedPassword(const qxhelper::ByteArrayTuple&) override { NotForMaps(); }
    void SetGuiEncryptedNote(const qxhelper::ByteArrayTuple&) override { NotForMaps(); }
    void SetBackendEncryptedNote(const qxhelper::ByteArrayTuple&) override { NotForMaps(); }
    // The move reason and the optional number are ignored, as the call never gets as far as a
    // move.
    void SetBackendGroupID(const qxpartnerlist::PListGroupID&, qxpartnerlist::Detail::MoveReason,
                           const boost::optional<unsigned int>&) override
    {
        NotForMaps();
    }
    void EmitComputerChanged(bool) override { NotForMaps(); }
    void OnFrontendAccess() const override { NotForMaps(); }
    // No signal stands behind this, so there is no connection to return and no handler is ever
    // kept.
    boost::signals2::connection RegisterPasswordChangedSlot(const PasswordChangedHandler&) override { NotForMaps(); }
    void ApplyRenameBuddy(const qxhelper::BCommand&) override { NotForMaps(); }
    void ApplyChangeBuddyProperties(const qxhelper::BCommand&) override { NotForMaps(); }
    void ApplyOnlineStateChange(const qxhelper::BCommand&) override { NotForMaps(); }
    void UpdateOnlineState(const boost::optional<unsigned int>&, const boost::optional<unsigned int>&,
                           const boost::optional<unsigned int>&, bool) override
    {
        NotForMaps();
    }
    void SetLocalFlag(bool) override { NotForMaps(); }
    void Refresh(const qxpartnerlist::Detail::PListComputerData&) override { NotForMaps(); }
    bool NeedsRefresh(const qxpartnerlist::Detail::PListComputerData&) const override { NotForMaps(); }
    bool RefreshIfChanged(const qxpartnerlist::Detail::PListComputerData&) override { NotForMaps(); }
    void OnSessionChanged() override { NotForMaps(); }
    // The callback is dropped without being called. Code that waits for it gets the exception
    // instead.
    void ManagedDeviceInfoArrived(const qxhelper::ManagedDeviceCommands::ManagementInfo&, const Callback&) override
    {
        NotForMaps();
    }
    void ManagedDeviceInfoNotAvailable() override { NotForMaps(); }
    void RequestManagementInfo(const Callback&) override { NotForMaps(); }
    void AddManagerToDevice(const qxpartnerlist::PListAccountID&) override { NotForMaps(); }
    void ResyncManagedDevice() override { NotForMaps(); }
};

class MapTestContact : public qxpartnerlist::Detail::IPListContactBackend
{
public:
    // Public like the records of the other elements, because the setters below throw and direct
    // writes are the way to change a contact.
    qxpartnerlist::Detail::PListContactData backend;
    qxpartnerlist::Detail::PListContactData gui;

    boost::shared_ptr<qxpartnerlist::IPListContact> GetContact() override { NotForMaps(); }
    std::wstring GetBackendNotes() const override { NotForMaps(); }
    const qxpartnerlist::Detail::PListContactData& GetGuiData() const override { return gui; }
    const qxpartnerlist::Detail::PListContactData& GetBackendData() const override { return backend; }
    void ApplyRenameBuddy(const qxhelper::BCommand&) override { NotForMaps(); }
    void ApplyChangeBuddyProperties(const qxhelper::BCommand&) override { NotForMaps(); }
    void Dispose() override { NotForMaps(); }
    // The contact interface takes the group ID by value, whereas the computer interface takes a
    // const reference. The override keyword makes the compiler reject a signature that mixes the
    // two up.
    void SetBackendGroupID(qxpartnerlist::PListGroupID) override { NotForMaps(); }
    void SetGuiGroupID(qxpartnerlist::PListGroupID) override { NotForMaps(); }
    void SetBackendEncryptedNote(const qxhelper::ByteArrayTuple&) override { NotForMaps(); }
    void SetGuiEncryptedNote(const qxhelper::ByteArrayTuple&) override { NotForMaps(); }
    void Refresh(const qxpartnerlist::Detail::PListContactData&) override { NotForMaps(); }
    bool DiffersFrom(const qxpartnerlist::Detail::PListContactData&) const override { NotForMaps(); }
    bool RefreshIfChanged(const qxpartnerlist::Detail::PListContactData&) override { NotForMaps(); }
    void EmitContactChanged() override { NotForMaps(); }
};

class MapTestContactComputer : public qxpartnerlist::Detail::IPListContactComputerBackend
{
public:
    // Holds a record type of its own, so the getters below return PListContactComputerData and not
    // the computer record.
    qxpartnerlist::Detail::PListContactComputerData backend;
    qxpartnerlist::Detail::PListContactComputerData gui;

    boost::shared_ptr<qxpartnerlist::IPListContactComputer> GetContactComputer() override { NotForMaps(); }
    const qxpartnerlist::Detail::PListContactComputerData& GetGuiData() const override { return gui; }
    const qxpartnerlist::Detail::PListContactComputerData& GetBackendData() const override { return backend; }
    void ApplyOnlineStateDetails(const qxhelper::BCommand&) override { NotForMaps(); }
    void ApplyOnlineState(const qxhelper::BCommand&) override { NotForMaps(); }
    // Refresh does not copy the given data into either record. A test that imitates a refresh
    // assigns to backend or gui itself.
    void Refresh(const qxpartnerlist::Detail::PListContactComputerData&) override { NotForMaps(); }
    bool DiffersFrom(const qxpartnerlist::Detail::PListContactComputerData&) const override { NotForMaps(); }
    bool RefreshIfChanged(const qxpartnerlist::Detail::PListContactComputerData&) override { NotForMaps(); }
};

} // namespace qxpltest
