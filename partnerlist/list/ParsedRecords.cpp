/*
 * Copies the fields of parsed partner-list entries into the data records that list elements are
 * made from, wrapping most raw IDs in their own types and checking nothing, so each result depends
 * on the argument alone.
 */
#include "partnerlist/list/ParsedRecords.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace qxpartnerlist
{
namespace Detail
{

// ownerAccountId goes in as parsed, while value111 is wrapped as an account ID. Arguments match
// the record by position, so swapping two of the same type would still compile.
PListGroupData ToGroupData(const qxpartnerlistparser::ParsedGroup& group)
{
    return PListGroupData(PListGroupID(group.groupId), group.name, group.expandedState, group.shared, group.ownGroup,
                          group.value81, group.sharedPermissions, PListAccountID(group.value111), group.value82,
                          group.connectionData, group.ownerAccountId);
}

// A buddyId of 42 becomes PListComputerID 42 here but PListContactID 42 in ToContactData. Both
// take the same parsed type, so the caller must already know which kind of entry it holds.
PListComputerData ToComputerData(const qxpartnerlistparser::ParsedBuddy& computer)
{
    // not_a_date_time marks the time as unset, since no parsed field is passed for it.
    return PListComputerData(PListComputerID(computer.buddyId), PListMarrockID(computer.marrockId),
                             PListGroupID(computer.groupId), computer.alias,
                             PListOnlineStateDetails(computer.value40, computer.value113),
                             boost::posix_time::ptime(boost::posix_time::not_a_date_time), computer.encryptedPassword,
                             computer.encryptedNote, computer.onlineState, computer.value28, computer.value27,
                             computer.hadConnection, computer.connectionData);
}

PListContactData ToContactData(const qxpartnerlistparser::ParsedBuddy& contact)
{
    return PListContactData(contact.onlineState, contact.value28, contact.value27, contact.value52,
                            PListContactID(contact.buddyId), PListAccountID(contact.accountId), contact.alias,
                            contact.value33, contact.identifier, contact.value104, contact.connectionData,
                            contact.encryptedNote, PListGroupID(contact.groupId), contact.flag102, contact.value114,
                            contact.value117);
}

// value40 and value113 form one PListOnlineStateDetails, as in ToComputerData, while onlineState
// is passed separately.
PListContactComputerData ToContactComputerData(const qxpartnerlistparser::ParsedContactComputer& computer)
{
    return PListContactComputerData(PListContactID(computer.contactId), PListMarrockID(computer.marrockId),
                                    computer.number, PListOnlineStateDetails(computer.value40, computer.value113),
                                    computer.value45, computer.onlineState);
}

} // namespace Detail
} // namespace qxpartnerlist
