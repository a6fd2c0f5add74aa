/*
 * Keeps the record of one computer as a plain value that is filled by the constructor or the
 * setters and read back through the getters. Password and note pass through in encrypted form;
 * nothing declared here takes a key. Copying is written by hand because of the byte arrays, while
 * moving is left to the members. Besides the list data, the record carries a state and a shared
 * pointer for a managed device, which the constructor does not take and which have to be set
 * afterwards.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/shared_ptr.hpp>

#include "foundation/text/ByteArrayTuple.h"
#include "partnerlist/core/PListConnectionData.h"
#include "partnerlist/core/PListIDs.h"
#include "partnerlist/core/PListOnlineStateDetails.h"

namespace qxpartnerlist
{
namespace Detail
{
// The managed device of a computer, as its computer entry drives it.
class IPListManagedDeviceBackend;

// One computer of the account's own list. The password and the note stay
// encrypted here; the computer element decrypts them with its group's key.
// Copies own their byte arrays.
class PListComputerData
{
public:
    PListComputerData();
    PListComputerData(PListComputerID id, PListMarrockID marrockId, PListGroupID groupId, std::wstring alias,
                      PListOnlineStateDetails onlineStateDetails, boost::posix_time::ptime timestamp,
                      const qxhelper::ByteArrayTuple& encryptedPassword, const qxhelper::ByteArrayTuple& encryptedNote,
                      std::uint32_t onlineState, std::uint32_t value28, std::uint32_t value27, bool hadConnection,
                      PListConnectionData connectionData);
    // Copy construction and copy assignment are declared by hand, with CopyFrom as their helper,
    // so a new field needs attention there. The defaulted moves pick up a new field by themselves.
    PListComputerData(const PListComputerData& other);
    PListComputerData& operator=(const PListComputerData& other);
    // Moving takes over the strings, byte arrays and device pointer instead of duplicating them.
    // The noexcept matters to containers: std::vector moves its elements during a reallocation
    // only if that cannot throw, and would otherwise copy each one.
    PListComputerData(PListComputerData&& other) noexcept = default;
    PListComputerData& operator=(PListComputerData&& other) noexcept = default;
    ~PListComputerData() = default;

    PListComputerID GetID() const { return m_id; }
    const PListMarrockID& GetMarrockID() const { return m_marrockId; }
    PListGroupID GetGroupID() const { return m_groupId; }
    const std::wstring& GetAlias() const { return m_alias; }
    bool GetHadConnection() const { return m_hadConnection; }
    boost::posix_time::ptime GetTimestamp() const { return m_timestamp; }
    qxhelper::ByteArrayTuple GetEncryptedPassword() const { return m_encryptedPassword; }
    qxhelper::ByteArrayTuple GetEncryptedNote() const { return m_encryptedNote; }
    std::uint32_t GetOnlineState() const { return m_onlineState; }
    std::uint32_t GetValue28() const { return m_value28; }
    std::uint32_t GetValue27() const { return m_value27; }
    PListOnlineStateDetails GetOnlineStateDetails() const { return m_onlineStateDetails; }
    PListConnectionData GetConnectionData() const { return m_connectionData; }
    // 0 and a log line without the device-manager feature.
    std::uint32_t GetManagedDeviceState() const;
    // The caller becomes a further owner of the device, so the device outlives a later
    // SetManagedDevice for as long as the caller holds the pointer. The result is empty while no
    // device has been set.
    boost::shared_ptr<IPListManagedDeviceBackend> GetManagedDevice() const { return m_managedDevice; }
    bool GetClientFlag() const { return m_clientFlag; }

    // Online states 2, 3 and 5 count as online; 1 and 4 do not.
    bool IsOnline() const;

    // Changes the id alone. The encrypted password and note keep their bytes, yet they are
    // decrypted with the group's key, so moving a computer to a group with another key also needs
    // SetEncryptedPassword and SetEncryptedNote.
    void SetGroupID(PListGroupID groupId) { m_groupId = groupId; }
    void SetAlias(const std::wstring& alias) { m_alias = alias; }
    void SetHadConnection(bool hadConnection) { m_hadConnection = hadConnection; }
    void SetEncryptedPassword(const qxhelper::ByteArrayTuple& bytes);
    void SetEncryptedNote(const qxhelper::ByteArrayTuple& bytes);
    void SetOnlineState(std::uint32_t state) { m_onlineState = state; }
    void SetValue28(std::uint32_t value) { m_value28 = value; }
    void SetValue27(std::uint32_t value) { m_value27 = value; }
    void SetOnlineStateDetails(const PListOnlineStateDetails& details) { m_onlineStateDetails = details; }
    void SetConnectionData(const PListConnectionData& data) { m_connectionData = data; }
    // Both do nothing but log without the device-manager feature.
    void SetManagedDeviceState(std::uint32_t state);
    void SetManagedDevice(const boost::shared_ptr<IPListManagedDeviceBackend>& device);
    void SetClientFlag(bool flag) { m_clientFlag = flag; }

    friend bool operator==(const PListComputerData& a, const PListComputerData& b);
    // Defined through operator==, so a field added to that comparison counts for both operators at
    // once.
    friend bool operator!=(const PListComputerData& a, const PListComputerData& b) { return !(a == b); }

private:
    void CopyFrom(const PListComputerData& other);

    PListComputerID m_id;
    PListMarrockID m_marrockId;
    PListGroupID m_groupId;
    std::wstring m_alias;
    bool m_hadConnection = false;
    // A default-constructed ptime is not_a_date_time, not a real point in time. There is no
    // setter, so a new timestamp comes in by assigning a whole record.
    boost::posix_time::ptime m_timestamp;
    qxhelper::ByteArrayTuple m_encryptedPassword;
    qxhelper::ByteArrayTuple m_encryptedNote;
    std::uint32_t m_onlineState = 0;
    std::uint32_t m_value28 = 0;
    std::uint32_t m_value27 = 0;
    PListOnlineStateDetails m_onlineStateDetails;
    PListConnectionData m_connectionData;
    std::uint32_t m_managedDeviceState = 0;
    // The forward declaration is enough for this member, because boost::shared_ptr fixes its
    // deleter when the pointer is first created and not where it is destroyed.
    boost::shared_ptr<IPListManagedDeviceBackend> m_managedDevice;
    bool m_clientFlag = false;
};

} // namespace Detail
} // namespace qxpartnerlist
