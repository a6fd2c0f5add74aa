/*
 * Defines the value that represents one contact, with its texts, online state, connection
 * settings, group and encrypted note. The constructor fills everything at once, and the setters
 * cover just the part that can be edited afterwards. Copies duplicate the byte arrays, while moves
 * hand them over. Comparison leaves out one field on purpose, so equal records are not necessarily
 * identical in each member.
 */
#pragma once

#include <cstdint>
#include <string>

#include "foundation/text/ByteArrayTuple.h"
#include "partnerlist/core/PListConnectionData.h"
#include "partnerlist/core/PListIDs.h"

namespace qxpartnerlist
{
namespace Detail
{

// One contact: another account in the list. Copies own their byte arrays.
class PListContactData
{
public:
    PListContactData() = default;
    // The first four parameters are all 32-bit numbers and the three wide strings follow one
    // another, so a mix-up within either run goes unnoticed by the compiler. The narrow string
    // value114 comes near the end, after the flag.
    PListContactData(std::uint32_t onlineState, std::uint32_t value28, std::uint32_t value27, std::uint32_t value52,
                     PListContactID id, PListAccountID accountId, std::wstring alias, std::wstring value33,
                     std::wstring identifier, std::uint32_t value104, PListConnectionData connectionData,
                     const qxhelper::ByteArrayTuple& encryptedNote, PListGroupID groupId, bool flag102,
                     std::string value114, const qxhelper::ByteArrayTuple& value117);
    PListContactData(const PListContactData& other);
    PListContactData& operator=(const PListContactData& other);
    // Takes over the byte arrays without DeepCopyBytes, which is fine because the source gives
    // them up. The moved-from record should only be assigned to or destroyed.
    PListContactData(PListContactData&& other) noexcept = default;
    PListContactData& operator=(PListContactData&& other) noexcept = default;
    ~PListContactData() = default;

    std::uint32_t GetOnlineState() const { return m_onlineState; }
    std::uint32_t GetValue28() const { return m_value28; }
    std::uint32_t GetValue27() const { return m_value27; }
    std::uint32_t GetValue52() const { return m_value52; }
    PListContactID GetID() const { return m_id; }
    PListAccountID GetAccountID() const { return m_accountId; }
    // Refers to the string inside this record. The reference ends with the record, and a later
    // SetAlias changes what it shows, so take a copy to keep the old text.
    const std::wstring& GetAlias() const { return m_alias; }
    const std::wstring& GetValue33() const { return m_value33; }
    const std::wstring& GetIdentifier() const { return m_identifier; }
    const std::string& GetValue114() const { return m_value114; }
    std::uint32_t GetValue104() const { return m_value104; }
    PListConnectionData GetConnectionData() const { return m_connectionData; }
    qxhelper::ByteArrayTuple GetEncryptedNote() const { return m_encryptedNote; }
    PListGroupID GetGroupID() const { return m_groupId; }
    qxhelper::ByteArrayTuple GetValue117() const { return m_value117; }
    bool GetFlag102() const { return m_flag102; }

    // Online state, value52, both ids, identifier, value104, value117 and flag102 have no setter.
    // To change one of these, build a new record and assign it.
    void SetValue28(std::uint32_t value) { m_value28 = value; }
    void SetValue27(std::uint32_t value) { m_value27 = value; }
    void SetAlias(const std::wstring& alias) { m_alias = alias; }
    void SetValue33(const std::wstring& value) { m_value33 = value; }
    void SetValue114(const std::string& value) { m_value114 = value; }
    void SetConnectionData(const PListConnectionData& data) { m_connectionData = data; }
    void SetEncryptedNote(const qxhelper::ByteArrayTuple& bytes);
    // Touches only the group id; the encrypted note keeps its present bytes.
    void SetGroupID(PListGroupID groupId) { m_groupId = groupId; }

    // The account id is left out: a contact is the same contact whatever
    // account number the server reports with it.
    friend bool operator==(const PListContactData& a, const PListContactData& b);
    friend bool operator!=(const PListContactData& a, const PListContactData& b) { return !(a == b); }

private:
    // Does not check for self-assignment; operator= does that before calling it.
    void CopyFrom(const PListContactData& other);

    std::uint32_t m_onlineState = 0;
    std::uint32_t m_value28 = 0;
    std::uint32_t m_value27 = 0;
    std::uint32_t m_value52 = 0;
    PListContactID m_id;
    // Copied along with the rest but ignored by operator==, so a copy equals its source, while two
    // equal records may still carry different account ids.
    PListAccountID m_accountId;
    std::wstring m_alias;
    std::wstring m_value33;
    std::wstring m_identifier;
    std::string m_value114;
    std::uint32_t m_value104 = 0;
    PListConnectionData m_connectionData;
    qxhelper::ByteArrayTuple m_encryptedNote;
    PListGroupID m_groupId;
    qxhelper::ByteArrayTuple m_value117;
    bool m_flag102 = false;
};

} // namespace Detail
} // namespace qxpartnerlist
