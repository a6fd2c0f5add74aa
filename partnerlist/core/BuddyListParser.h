#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/text/ByteArrayTuple.h"
#include "partnerlist/core/PListConnectionData.h"

namespace qxhelper
{
class BCommand;
}

// The reader of the buddy list: the account's whole partner list as the
// server sends it, one byte string split over parameters 15 and 94 of a
// command. The string is a flat run of items: a record marker (19 buddy, 20
// group, 21 contact computer) is one byte; every other item is a tag byte, a
// u32 little-endian length and that many value bytes. A record takes the
// fields that follow its marker until the first tag it does not know.

namespace qxpartnerlistparser
{

// A group as listed. Unlike a group built from a single command, a listed
// group without connection data has Value59 = 0: the list states every value
// it means.
struct ParsedGroup
{
    std::uint32_t groupId = 0;
    std::wstring name;
    qxpartnerlist::PListConnectionData connectionData;
    // 2 = collapsed, the server's default; 1 = expanded.
    std::uint32_t expandedState = 2;
    bool shared = false;
    bool ownGroup = false;
    std::wstring value82;
    std::uint32_t value111 = 0;
    std::uint32_t sharedPermissions = 0;
    std::uint32_t value81 = 0;
    // The group key, wrapped for the account's key.
    qxhelper::ByteArrayTuple keyBlob;
    std::uint32_t ownerAccountId = 0;
};

// A computer (account id 0) or a contact (any other account id).
struct ParsedBuddy
{
    std::uint32_t buddyId = 0;
    std::uint32_t accountId = 0;
    std::uint32_t marrockId = 0;
    std::uint32_t groupId = 0;
    std::wstring alias;
    std::wstring value33;
    std::wstring identifier;
    std::uint32_t value40 = 0;
    std::uint32_t value113 = 0;
    std::uint32_t onlineState = 0;
    qxhelper::ByteArrayTuple encryptedPassword;
    qxhelper::ByteArrayTuple encryptedNote;
    qxhelper::ByteArrayTuple value117;
    std::uint32_t value28 = 0;
    std::uint32_t value27 = 0;
    std::uint32_t value45 = 0;
    bool hadConnection = false;
    std::uint32_t value52 = 0;
    qxpartnerlist::PListConnectionData connectionData;
    bool flag102 = false;
    std::string value114;
    std::uint32_t value104 = 0;
};

// A computer of a contact.
struct ParsedContactComputer
{
    std::uint32_t contactId = 0;
    std::uint32_t number = 0;
    std::uint32_t marrockId = 0;
    std::uint32_t value40 = 0;
    std::uint32_t value113 = 0;
    std::uint32_t value45 = 0;
    std::uint32_t onlineState = 0;
};

// An online state of a computer, as the online-state update applies it.
struct ParsedOnlineState
{
    std::uint32_t computerId = 0;
    std::uint32_t onlineState = 0;
    std::uint32_t value40 = 0;
    std::uint32_t value113 = 0;
};

// Byte arrays compare by content.
bool operator==(const ParsedGroup& a, const ParsedGroup& b);
bool operator==(const ParsedBuddy& a, const ParsedBuddy& b);
bool operator==(const ParsedContactComputer& a, const ParsedContactComputer& b);
bool operator==(const ParsedOnlineState& a, const ParsedOnlineState& b);
inline bool operator!=(const ParsedGroup& a, const ParsedGroup& b) { return !(a == b); }
inline bool operator!=(const ParsedBuddy& a, const ParsedBuddy& b) { return !(a == b); }
inline bool operator!=(const ParsedContactComputer& a, const ParsedContactComputer& b) { return !(a == b); }
inline bool operator!=(const ParsedOnlineState& a, const ParsedOnlineState& b) { return !(a == b); }

// Every list in the order of the buddy list. The reader never fills the
// online states: they come from online-state pushes.
struct ParseListResult
{
    std::vector<ParsedGroup> groups;
    std::vector<ParsedBuddy> computers;
    std::vector<ParsedBuddy> contacts;
    std::vector<ParsedContactComputer> contactComputers;
    std::vector<ParsedOnlineState> onlineStates;
};

bool operator==(const ParseListResult& a, const ParseListResult& b);
inline bool operator!=(const ParseListResult& a, const ParseListResult& b) { return !(a == b); }

// Joins parameter 15 and parameter 94 (a missing one adds nothing) and reads
// them. A malformed list throws qxstd::CSerializationException; nothing of it
// is returned then.
ParseListResult ParseBuddyListCommand(const qxhelper::BCommand& command);

// The reader itself; throws as above.
ParseListResult ParseBuddyList(const std::uint8_t* data, std::size_t length);
ParseListResult ParseBuddyList(const qxhelper::ByteArrayTuple& bytes);

} // namespace qxpartnerlistparser
