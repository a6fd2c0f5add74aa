/*
 * Implements construction, copying and comparison of a contact record, with special care for its
 * two byte arrays. Whenever such an array comes in by const reference, from a caller or another
 * record, it goes through DeepCopyBytes, and comparison goes through SameBytes. Copy constructor
 * and copy assignment share CopyFrom, so the list of copied fields exists once.
 */
#include "partnerlist/core/PListContactData.h"

#include <utility>

#include "partnerlist/core/PListByteArrays.h"

namespace qxpartnerlist
{
namespace Detail
{

// The text parameters arrive by value and are moved into place, whereas the byte arrays arrive by
// reference and are duplicated, so the caller's arrays stay its own.
PListContactData::PListContactData(std::uint32_t onlineState, std::uint32_t value28, std::uint32_t value27,
                                   std::uint32_t value52, PListContactID id, PListAccountID accountId,
                                   std::wstring alias, std::wstring value33, std::wstring identifier,
                                   std::uint32_t value104, PListConnectionData connectionData,
                                   const qxhelper::ByteArrayTuple& encryptedNote, PListGroupID groupId, bool flag102,
                                   std::string value114, const qxhelper::ByteArrayTuple& value117)
    : m_onlineState(onlineState), m_value28(value28), m_value27(value27), m_value52(value52), m_id(id),
      m_accountId(accountId), m_alias(std::move(alias)), m_value33(std::move(value33)),
      m_identifier(std::move(identifier)), m_value114(std::move(value114)), m_value104(value104),
      m_connectionData(connectionData), m_encryptedNote(DeepCopyBytes(encryptedNote)), m_groupId(groupId),
      m_value117(DeepCopyBytes(value117)), m_flag102(flag102)
{
}

// The members are default-constructed first and then assigned by CopyFrom.
PListContactData::PListContactData(const PListContactData& other) { CopyFrom(other); }

PListContactData& PListContactData::operator=(const PListContactData& other)
{
    // Assigning a record to itself would only duplicate both byte arrays for nothing, so it is
    // skipped.
    if (this != &other)
        CopyFrom(other);
    return *this;
}

// Must name each member of the class. A forgotten one raises no error: it would keep its default
// value in a copy-constructed record and its previous value in an assigned one.
void PListContactData::CopyFrom(const PListContactData& other)
{
    m_onlineState = other.m_onlineState;
    m_value28 = other.m_value28;
    m_value27 = other.m_value27;
    m_value52 = other.m_value52;
    m_id = other.m_id;
    m_accountId = other.m_accountId;
    m_alias = other.m_alias;
    m_value33 = other.m_value33;
    m_identifier = other.m_identifier;
    m_value114 = other.m_value114;
    m_value104 = other.m_value104;
    m_connectionData = other.m_connectionData;
    m_encryptedNote = DeepCopyBytes(other.m_encryptedNote);
    m_groupId = other.m_groupId;
    m_value117 = DeepCopyBytes(other.m_value117);
    m_flag102 = other.m_flag102;
}

void PListContactData::SetEncryptedNote(const qxhelper::ByteArrayTuple& bytes)
{
    m_encryptedNote = DeepCopyBytes(bytes);
}

// Equal records usually hold separate arrays, hence SameBytes for the two byte fields. Records
// that differ only in m_accountId compare equal, so code that stores new data only when it is
// unequal would keep the former account id.
bool operator==(const PListContactData& a, const PListContactData& b)
{
    return a.m_id == b.m_id && a.m_onlineState == b.m_onlineState && a.m_value28 == b.m_value28 &&
           a.m_value27 == b.m_value27 && a.m_value52 == b.m_value52 && a.m_alias == b.m_alias &&
           a.m_value33 == b.m_value33 && a.m_identifier == b.m_identifier && a.m_value114 == b.m_value114 &&
           a.m_value104 == b.m_value104 && a.m_connectionData == b.m_connectionData &&
           SameBytes(a.m_encryptedNote, b.m_encryptedNote) && a.m_groupId == b.m_groupId &&
           SameBytes(a.m_value117, b.m_value117) && a.m_flag102 == b.m_flag102;
}

} // namespace Detail
} // namespace qxpartnerlist
