/*
 * Turns readable test calls into wire bytes, and a list's signals into readable lines.
 * ListWriter's public calls each append one whole record to a single buffer, so records stand in
 * call order; Command then wraps the bytes gathered so far and leaves the buffer as it is, so a
 * writer can be extended or used again. SignalLog connects its slots on construction and hears
 * only what is emitted afterwards, so it has to exist before the list under test is loaded. Its
 * lines gather until Take empties them, which lets a test look at one step at a time.
 */
#pragma once

// What the load and push tests share: a writer of buddy lists as the server
// lays them out (marker byte, then tag, u32 length, value per field), the
// commands that carry them, and a recorder of the list's signals in the
// order the GUI side emits them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "foundation/commands/BCommand.h"
#include "foundation/text/ByteArrayTuple.h"
#include "partnerlist/core/IPListComputer.h"
#include "partnerlist/core/IPListContact.h"
#include "partnerlist/core/IPListContactComputer.h"
#include "partnerlist/core/IPListGroup.h"
#include "partnerlist/core/IPartnerList.h"

namespace qxlisttest
{

constexpr std::uint8_t kMarkerBuddy = 19;
constexpr std::uint8_t kMarkerGroup = 20;
constexpr std::uint8_t kMarkerContactComputer = 21;

class ListWriter
{
public:
    ListWriter& Group(std::uint32_t id, const std::wstring& name, const qxhelper::ByteArrayTuple& keyBlob,
                      std::uint32_t expanded = 2)
    {
        Marker(kMarkerGroup);
        U32(17, id);
        Wide(10, name);
        U32(65, expanded);
        Bytes(89, keyBlob);
        return *this;
    }
    // Computers and contacts share the buddy marker. Here tag 24 is 0 and tag 7 carries the
    // marrock value, while Contact puts the account into tag 24 and writes no tag 7.
    ListWriter& Computer(std::uint32_t id, std::uint32_t marrock, std::uint32_t group, const std::wstring& alias,
                         std::uint32_t value40 = 0)
    {
        Marker(kMarkerBuddy);
        U32(18, id);
        U32(24, 0);
        U32(7, marrock);
        U32(17, group);
        Wide(9, alias);
        U32(40, value40);
        return *this;
    }
    ListWriter& Contact(std::uint32_t id, std::uint32_t account, std::uint32_t group, const std::wstring& alias)
    {
        Marker(kMarkerBuddy);
        U32(18, id);
        U32(24, account);
        U32(17, group);
        Wide(9, alias);
        U32(28, 6);
        return *this;
    }
    // Tag 18 names the owning contact and tag 26 the number within it, the same pair that the log
    // prints as "8/1".
    ListWriter& ContactComputer(std::uint32_t contact, std::uint32_t number, std::uint32_t marrock,
                                std::uint32_t online)
    {
        Marker(kMarkerContactComputer);
        U32(18, contact);
        U32(26, number);
        U32(7, marrock);
        U32(39, online);
        return *this;
    }

    const std::vector<std::uint8_t>& Data() const { return m_data; }

    // The list as the server sends it: parameter 15, or 15 and 94 split at
    // `split` bytes.
    qxhelper::BCommand Command(std::uint8_t type, std::size_t split = SIZE_MAX) const
    {
        qxhelper::BCommand command(type);
        // A split beyond the end, such as the default, is cut to the buffer size, so 15 takes
        // everything and 94 is added with length 0. With 100 bytes and a split of 40, 15 gets the
        // first 40 and 94 the other 60.
        const std::size_t first = split < m_data.size() ? split : m_data.size();
        command.AddParam(15, m_data.data(), first);
        command.AddParam(94, m_data.data() + first, m_data.size() - first);
        return command;
    }

private:
    void Marker(std::uint8_t marker) { m_data.push_back(marker); }
    void Field(std::uint8_t tag, const std::vector<std::uint8_t>& value)
    {
        m_data.push_back(tag);
        const auto length = static_cast<std::uint32_t>(value.size());
        // Low byte first, and counting the value alone without tag or length: 300 bytes give 2C 01
        // 00 00.
        for (int shift = 0; shift < 32; shift += 8)
            m_data.push_back(static_cast<std::uint8_t>(length >> shift));
        m_data.insert(m_data.end(), value.begin(), value.end());
    }
    // The value takes four bytes whatever its size, so tag 17 with value 5 becomes nine bytes: 17,
    // then 4 0 0 0, then 5 0 0 0.
    void U32(std::uint8_t tag, std::uint32_t value)
    {
        std::vector<std::uint8_t> bytes;
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
        Field(tag, bytes);
    }
    // UTF-16LE with its two zero bytes; the tests use plain ASCII.
    void Wide(std::uint8_t tag, const std::wstring& text)
    {
        std::vector<std::uint8_t> bytes;
        for (const wchar_t c : text)
        {
            bytes.push_back(static_cast<std::uint8_t>(c));
            // Only the low 16 bits of each character are written, so text outside the basic plane
            // would not survive where wchar_t has 32 bits.
            bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(c) >> 8));
        }
        // The terminator counts towards the field's length: "ab" has length 6 and an empty text 2.
        bytes.push_back(0);
        bytes.push_back(0);
        Field(tag, bytes);
    }
    void Bytes(std::uint8_t tag, const qxhelper::ByteArrayTuple& bytes)
    {
        // The tuple holds the size first and the owning pointer second; a size of 0 gives an empty
        // field.
        const auto* data = std::get<1>(bytes).get();
        Field(tag, std::vector<std::uint8_t>(data, data + std::get<0>(bytes)));
    }

    std::vector<std::uint8_t> m_data;
};

// Every signal of the list as one line, in emission order:
// "group+ 5", "computers+ 1,2,3", "contact+ 8", "cc+ 8/1 flag 1",
// "complete", "group- 5", "computer- 7", "contact- 8", "cc- 8/1",
// "computer> 7 5->6", "contact> 8 5->6".
class SignalLog
{
public:
    explicit SignalLog(qxpartnerlist::IPartnerList& list) : m_lines(std::make_shared<std::vector<std::string>>())
    {
        // The slots share ownership of the vector instead of pointing at the log, so they do not
        // depend on the log object's address.
        auto lines = m_lines;
        Keep(list.RegisterGroupAddedSlot([lines](const qxpartnerlist::PListGroupAddedSignalArgs& a)
                                         { lines->push_back("group+ " + Id(a.GetGroup()->GetID())); }));
        Keep(list.RegisterGroupRemovedSlot([lines](const qxpartnerlist::PListGroupRemovedSignalArgs& a)
                                           { lines->push_back("group- " + Id(a.GetGroup()->GetID())); }));
        Keep(list.RegisterComputerAddedSlot(
            [lines](const qxpartnerlist::PListComputerAddedSignalArgs& a)
            {
                // One signal makes one line however many computers it carries, so a test can tell
                // a batch of three from three single signals.
                std::string ids;
                for (const auto& computer : a.GetComputers())
                    ids += (ids.empty() ? "" : ",") + Id(computer->GetID());
                lines->push_back("computers+ " + ids);
            }));
        Keep(list.RegisterComputerRemovedSlot([lines](const qxpartnerlist::PListComputerRemovedSignalArgs& a)
                                              { lines->push_back("computer- " + Id(a.GetComputer()->GetID())); }));
        Keep(list.RegisterComputerMovedSlot(
            [lines](const qxpartnerlist::PListComputerMovedSignalArgs& a)
            {
                lines->push_back("computer> " + Id(a.GetComputer()->GetID()) + " " + Id(a.GetOldGroupID()) + "->" +
                                 Id(a.GetNewGroupID()));
            }));
        Keep(list.RegisterContactAddedSlot([lines](const qxpartnerlist::PListContactAddedSignalArgs& a)
                                           { lines->push_back("contact+ " + Id(a.GetContact()->GetID())); }));
        Keep(list.RegisterContactRemovedSlot([lines](const qxpartnerlist::PListContactRemovedSignalArgs& a)
                                             { lines->push_back("contact- " + Id(a.GetContact()->GetID())); }));
        Keep(list.RegisterContactMovedSlot(
            [lines](const qxpartnerlist::PListContactMovedSignalArgs& a)
            {
                lines->push_back("contact> " + Id(a.GetContact()->GetID()) + " " + Id(a.GetOldGroupID()) + "->" +
                                 Id(a.GetNewGroupID()));
            }));
        Keep(list.RegisterContactComputerAddedSlot(
            [lines](const qxpartnerlist::PListContactComputerAddedSignalArgs& a) {
                lines->push_back("cc+ " + Id(a.GetContactComputer()->GetID()) + " flag " + std::to_string(a.GetFlag()));
            }));
        Keep(list.RegisterContactComputerRemovedSlot(
            [lines](const qxpartnerlist::PListContactComputerRemovedSignalArgs& a)
            { lines->push_back("cc- " + Id(a.GetContactComputer()->GetID())); }));
        Keep(list.RegisterPartnerListCompleteSlot([lines]() { lines->push_back("complete"); }));
    }

    const std::vector<std::string>& Lines() const { return *m_lines; }
    // The lines so far, forgotten.
    std::vector<std::string> Take()
    {
        // Swapping empties the vector the slots write to; putting a new vector in its place would
        // leave them filling the old one.
        std::vector<std::string> taken;
        taken.swap(*m_lines);
        return taken;
    }

    template <typename IdType>
    static std::string Id(const IdType& id)
    {
        return std::to_string(id.GetValue());
    }
    // Being no template, this overload wins for contact computer ids, which have two parts and
    // need both printed.
    static std::string Id(const qxpartnerlist::PListContactComputerID& id)
    {
        return std::to_string(id.GetContactID().GetValue()) + "/" + std::to_string(id.GetNumber());
    }

private:
    // The scoped connection disconnects when the log is destroyed, so the list may outlive it.
    void Keep(const boost::signals2::connection& connection) { m_connections.emplace_back(connection); }

    std::shared_ptr<std::vector<std::string>> m_lines;
    // Declared after m_lines and therefore destroyed first, which ends the connections before the
    // log lets go of its lines.
    std::vector<boost::signals2::scoped_connection> m_connections;
};

} // namespace qxlisttest
