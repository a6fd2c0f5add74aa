/*
 * Implements the value record of one computer entry: construction, copying, guarded access and
 * comparison. The encrypted password and note get new buffers whenever they enter a record, while
 * the managed device is shared between copies. Whether the running flavour has a device manager
 * decides if the two managed-device fields take part; without one they are cleared on copy,
 * ignored in comparison and refused by their accessors.
 */
#include "partnerlist/core/PListComputerData.h"

#include <utility>

#include "foundation/logging/Log.h"
#include "foundation/version/Flavour.h"
#include "partnerlist/core/PListByteArrays.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
bool HasDeviceManager() { return qxversion::IsFlavour1_5_6_16_23_24_29(); }
} // namespace

PListComputerData::PListComputerData()
{
    if (HasDeviceManager())
        m_managedDeviceState = 1;
}

// The client flag and the managed device are not parameters; they are filled in after construction
// or by a copy.
PListComputerData::PListComputerData(PListComputerID id, PListMarrockID marrockId, PListGroupID groupId,
                                     std::wstring alias, PListOnlineStateDetails onlineStateDetails,
                                     boost::posix_time::ptime timestamp,
                                     const qxhelper::ByteArrayTuple& encryptedPassword,
                                     const qxhelper::ByteArrayTuple& encryptedNote, std::uint32_t onlineState,
                                     std::uint32_t value28, std::uint32_t value27, bool hadConnection,
                                     PListConnectionData connectionData)
    : m_id(id), m_marrockId(std::move(marrockId)), m_groupId(groupId), m_alias(std::move(alias)),
      m_hadConnection(hadConnection), m_timestamp(timestamp), m_encryptedPassword(DeepCopyBytes(encryptedPassword)),
      m_encryptedNote(DeepCopyBytes(encryptedNote)), m_onlineState(onlineState), m_value28(value28), m_value27(value27),
      m_onlineStateDetails(onlineStateDetails), m_connectionData(connectionData)
{
    if (HasDeviceManager())
        m_managedDeviceState = 1;
}

// Written by hand because a defaulted copy would share the two encrypted buffers with the source.
PListComputerData::PListComputerData(const PListComputerData& other) { CopyFrom(other); }

PListComputerData& PListComputerData::operator=(const PListComputerData& other)
{
    if (this != &other)
        CopyFrom(other);
    return *this;
}

// Nothing is copied implicitly: a new member must be added here and in operator==, or copies lose
// it and comparisons overlook it.
void PListComputerData::CopyFrom(const PListComputerData& other)
{
    m_id = other.m_id;
    m_marrockId = other.m_marrockId;
    m_groupId = other.m_groupId;
    m_alias = other.m_alias;
    m_hadConnection = other.m_hadConnection;
    m_timestamp = other.m_timestamp;
    m_encryptedPassword = DeepCopyBytes(other.m_encryptedPassword);
    m_encryptedNote = DeepCopyBytes(other.m_encryptedNote);
    m_onlineState = other.m_onlineState;
    m_value28 = other.m_value28;
    m_value27 = other.m_value27;
    m_onlineStateDetails = other.m_onlineStateDetails;
    m_connectionData = other.m_connectionData;
    m_clientFlag = other.m_clientFlag;
    if (HasDeviceManager())
    {
        m_managedDeviceState = other.m_managedDeviceState;
        // Both records now refer to the same device object; only the pointer is copied.
        m_managedDevice = other.m_managedDevice;
    }
    else
    {
        // Without a device manager the copy is reset whatever the source holds, so old values in a
        // reused target do not survive.
        m_managedDeviceState = 0;
        m_managedDevice.reset();
    }
}

std::uint32_t PListComputerData::GetManagedDeviceState() const
{
    // The 0 returned here looks the same as a stored 0; only the log entry tells them apart.
    if (!HasDeviceManager())
    {
        qxhelper::LogMessage(L"PListComputerData::GetManagedDeviceState(): Device Manager not found",
                             qxhelper::LogLevelError);
        return 0;
    }
    return m_managedDeviceState;
}

// The online values are not a contiguous range: 3 and 5 count as online, 4 does not, so this
// cannot become a simple comparison.
bool PListComputerData::IsOnline() const { return m_onlineState == 2 || m_onlineState == 3 || m_onlineState == 5; }

void PListComputerData::SetEncryptedPassword(const qxhelper::ByteArrayTuple& bytes)
{
    m_encryptedPassword = DeepCopyBytes(bytes);
}

void PListComputerData::SetEncryptedNote(const qxhelper::ByteArrayTuple& bytes)
{
    m_encryptedNote = DeepCopyBytes(bytes);
}

void PListComputerData::SetManagedDeviceState(std::uint32_t state)
{
    // The state is dropped and only logged; the caller gets no sign of it.
    if (!HasDeviceManager())
    {
        qxhelper::LogMessage(L"PListComputerData::SetManagedDeviceState: Device Manager not found",
                             qxhelper::LogLevelError);
        return;
    }
    m_managedDeviceState = state;
}

void PListComputerData::SetManagedDevice(const boost::shared_ptr<IPListManagedDeviceBackend>& device)
{
    if (!HasDeviceManager())
    {
        qxhelper::LogMessage(L"PListComputerData::SetManagedDevice: Device Manager not found", qxhelper::LogLevelError);
        return;
    }
    m_managedDevice = device;
}

bool operator==(const PListComputerData& a, const PListComputerData& b)
{
    // The encrypted fields are compared as stored bytes, so nothing is decrypted and separate
    // buffers with equal content match.
    const bool same = a.m_id == b.m_id && a.m_marrockId == b.m_marrockId && a.m_groupId == b.m_groupId &&
                      a.m_alias == b.m_alias && a.m_hadConnection == b.m_hadConnection &&
                      a.m_timestamp == b.m_timestamp && SameBytes(a.m_encryptedPassword, b.m_encryptedPassword) &&
                      SameBytes(a.m_encryptedNote, b.m_encryptedNote) && a.m_onlineState == b.m_onlineState &&
                      a.m_value28 == b.m_value28 && a.m_value27 == b.m_value27 &&
                      a.m_onlineStateDetails == b.m_onlineStateDetails && a.m_connectionData == b.m_connectionData &&
                      a.m_clientFlag == b.m_clientFlag;
    if (!same)
        return false;
    // The managed-device fields carry no meaning in this flavour, so they must not make two
    // records differ.
    if (!HasDeviceManager())
        return true;
    // Devices are compared by identity: a change inside a shared device leaves the records equal,
    // while two separate device objects make them differ.
    return a.m_managedDeviceState == b.m_managedDeviceState && a.m_managedDevice == b.m_managedDevice;
}

} // namespace Detail
} // namespace qxpartnerlist
