/*
 * Turns the signals of an element observer into text, so that a test can check kind, ids and order
 * by comparing one vector of strings. RecordElementEvents connects a lambda per signal; each
 * lambda appends to the caller's `events`, and each connection goes into the caller's
 * `connections`. Since the lambdas keep a plain pointer to `events`, that vector must outlive the
 * connections; in a fixture this means declaring it before them.
 */
#pragma once

// What an element observer raises, as lines a test compares: each signal
// writes its kind and its elements' ids ("computer+ 4", "cc+ 1 flag 2",
// "group- 3"), in the order raised. Service cases and invitations carry
// nothing to name and write "sc" and "inv".

#include <cstdint>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "partnerlist/core/IPListComputer.h"
#include "partnerlist/core/IPListContact.h"
#include "partnerlist/core/IPListContactComputer.h"
#include "partnerlist/core/IPListGroup.h"
#include "partnerlist/core/IPartnerListElementObserver.h"

namespace qxfollowertest
{

using Events = std::vector<std::string>;

inline std::string Id(std::uint32_t value) { return std::to_string(value); }

// The lines go to `events`; the connections last as long as `connections`
// holds them, so a test that keeps both in its fixture hears until its end.
inline void RecordElementEvents(qxpartnerlist::IPartnerListElementObserver& o, Events& events,
                                std::vector<boost::signals2::scoped_connection>& connections)
{
    using namespace qxpartnerlist;
    // Copied into each lambda, so the slots go on writing to the caller's vector after this
    // function has returned. The vector may grow or be cleared, but the object itself must stay in
    // place.
    Events* out = &events;
    // The slots dereference the element in the arguments without a check, so a test must not raise
    // these signals with a null element.
    connections.emplace_back(
        o.RegisterGroupAddedSlot([out](const PListGroupAddedSignalArgs& a)
                                 { out->push_back("group+ " + Id(a.GetGroup()->GetID().GetValue())); }));
    connections.emplace_back(
        o.RegisterGroupRemovedSlot([out](const PListGroupRemovedSignalArgs& a)
                                   { out->push_back("group- " + Id(a.GetGroup()->GetID().GetValue())); }));
    // One signal can bring several computers and still writes one line: ids 4 and 7 give
    // "computer+ 4 7", and an empty set gives just "computer+". The number of lines thus counts
    // signals, not computers.
    connections.emplace_back(o.RegisterComputerAddedSlot(
        [out](const PListComputerAddedSignalArgs& a)
        {
            std::string text = "computer+";
            for (const auto& c : a.GetComputers())
                text += " " + Id(c->GetID().GetValue());
            out->push_back(text);
        }));
    // A move is marked by ">" and names only the computer; the groups involved do not appear in
    // the line.
    connections.emplace_back(
        o.RegisterComputerMovedSlot([out](const PListComputerMovedSignalArgs& a)
                                    { out->push_back("computer> " + Id(a.GetComputer()->GetID().GetValue())); }));
    connections.emplace_back(
        o.RegisterComputerRemovedSlot([out](const PListComputerRemovedSignalArgs& a)
                                      { out->push_back("computer- " + Id(a.GetComputer()->GetID().GetValue())); }));
    connections.emplace_back(
        o.RegisterContactAddedSlot([out](const PListContactAddedSignalArgs& a)
                                   { out->push_back("contact+ " + Id(a.GetContact()->GetID().GetValue())); }));
    connections.emplace_back(
        o.RegisterContactMovedSlot([out](const PListContactMovedSignalArgs& a)
                                   { out->push_back("contact> " + Id(a.GetContact()->GetID().GetValue())); }));
    connections.emplace_back(
        o.RegisterContactRemovedSlot([out](const PListContactRemovedSignalArgs& a)
                                     { out->push_back("contact- " + Id(a.GetContact()->GetID().GetValue())); }));
    // Writes only the number, not the contact id: computer 1 of contact 20 and computer 1 of
    // contact 21 both give "cc+ 1", followed by the flag as a decimal.
    connections.emplace_back(o.RegisterContactComputerAddedSlot(
        [out](const PListContactComputerAddedSignalArgs& a)
        { out->push_back("cc+ " + Id(a.GetContactComputer()->GetID().GetNumber()) + " flag " + Id(a.GetFlag())); }));
    connections.emplace_back(o.RegisterContactComputerRemovedSlot(
        [out](const PListContactComputerRemovedSignalArgs& a)
        { out->push_back("cc- " + Id(a.GetContactComputer()->GetID().GetNumber())); }));
    // Added, moved and removed share the same text, so a test can count these signals and see
    // their place in the order, but not tell the three apart.
    connections.emplace_back(
        o.RegisterServiceCaseAddedSlot([out](const PListServiceCaseAddedSignalArgs&) { out->push_back("sc"); }));
    connections.emplace_back(
        o.RegisterServiceCaseMovedSlot([out](const PListServiceCaseMovedSignalArgs&) { out->push_back("sc"); }));
    connections.emplace_back(
        o.RegisterServiceCaseRemovedSlot([out](const PListServiceCaseRemovedSignalArgs&) { out->push_back("sc"); }));
    // Here too the added and removed signals write the same line.
    connections.emplace_back(
        o.RegisterContactInvitationAddedSlot([out](const PListContactInvitationAddedArgs&) { out->push_back("inv"); }));
    connections.emplace_back(o.RegisterContactInvitationRemovedSlot([out](const PListContactInvitationRemovedArgs&)
                                                                    { out->push_back("inv"); }));
}

} // namespace qxfollowertest
