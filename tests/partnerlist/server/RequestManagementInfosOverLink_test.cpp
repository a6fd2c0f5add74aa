// The management-information request against the stand-in: lists that the
// python writer made, of 0 to N entries, arrive value for value; broken
// lists, answers of another type and provider errors end in their errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "partnerlist/commands/manageddevice/RequestManagementInfosCommand.h"
#include "tests/partnerlist/server/ManagedDeviceOverLink.h"
#include "tests/support/Hex.h"

using qxpartnerlist::Detail::RequestManagementInfosCommand;
using qxpeers::DeviceServiceRecord;
using qxplserver::ManagedDeviceLink;
using qxplserver::Outcome;
using Infos = std::vector<RequestManagementInfosCommand::ManagementInfo>;

namespace
{
// Starts the command and returns at once; the caller waits on the outcome before reading it. The
// constructor without a computer id asks for the full list, the one with kComputer for that device
// alone. The completion holds the outcome by shared pointer, so a late answer still finds a live
// record.
std::shared_ptr<Outcome<Infos>> Request(ManagedDeviceLink& md, bool fullList)
{
    auto outcome = std::make_shared<Outcome<Infos>>();
    const auto completion = qxplserver::Completion(md.link.backend, outcome);
    if (fullList)
        boost::make_shared<RequestManagementInfosCommand>(md.link.dependency, completion)->Start();
    else
        boost::make_shared<RequestManagementInfosCommand>(
            md.link.dependency, qxpartnerlist::PListComputerID(qxplserver::kComputer), completion)
            ->Start();
    return outcome;
}

// One entry as the stand-in's writer takes it: the management id and values
// 2..10; `omit` leaves parameters out (they read as nil / 0).
struct Entry
{
    std::string managementId;
    std::array<std::uint32_t, 9> values{};
    std::vector<int> omit;
    int type = 0;

    std::string Json() const
    {
        // The order here is the parameter order: names[n] goes with values[n] and stands for
        // parameter n + 2, so "buddy" is parameter 2 and "restrictions" is parameter 10.
        // ExpectSame relies on the same shift.
        static const char* const names[] = {"buddy", "rights", "marrock", "account", "options",
                                            "value7", "owner", "company", "restrictions"};
        std::string out = R"({"management_id":")" + managementId + "\",\"type\":" + std::to_string(type);
        for (int n = 0; n < 9; ++n)
            out += ",\"" + std::string(names[n]) + "\":" + std::to_string(values[n]);
        out += ",\"omit\":[";
        for (std::size_t i = 0; i < omit.size(); ++i)
            out += (i ? "," : "") + std::to_string(omit[i]);
        return out + "]}";
    }
    // Takes a parameter id from 1 to 10, not an index into values.
    bool Omitted(int id) const { return std::find(omit.begin(), omit.end(), id) != omit.end(); }
};

std::vector<Entry> Entries(std::size_t count, std::uint32_t seed)
{
    std::vector<Entry> out;
    for (std::size_t i = 0; i < count; ++i)
    {
        Entry e;
        std::uint8_t id[16];
        // Seed 2, entry 1, byte 0 gives 62 + 17 + 0 = 79, hex 4f. Nothing is random, so a failing
        // list comes out the same on the next run.
        for (std::size_t b = 0; b < sizeof id; ++b)
            id[b] = static_cast<std::uint8_t>((seed * 31 + i * 17 + b * 7) & 0xFF);
        e.managementId = qxpeers::BytesToHex(id, sizeof id);
        // The multiplications wrap modulo 2^32. The second factor is odd and i * 977 + n differs
        // for every value of a list this short, so no two values in one list are equal and a
        // mix-up of two parameters shows.
        for (int n = 0; n < 9; ++n)
            // Values across the whole range, the top bit among them.
            e.values[static_cast<std::size_t>(n)] = seed * 0x9E3779B1u + static_cast<std::uint32_t>(i * 977 + n) * 0x85EBCA77u;
        out.push_back(e);
    }
    return out;
}

// The mode has to fit the request that follows: 1 for the full list, 2 for one device.
std::string Script(const std::vector<Entry>& entries, int mode)
{
    std::string line = R"({"op":"md_script","step":"info","times":1,"mode":)" + std::to_string(mode) + R"(,"entries":[)";
    for (std::size_t i = 0; i < entries.size(); ++i)
        line += (i ? "," : "") + entries[i].Json();
    return line + "]}";
}

void ExpectSame(const Infos& got, const std::vector<Entry>& sent)
{
    // A fatal check leaves only this function, not the calling test; it stands first because the
    // loop indexes both lists by the sent size.
    ASSERT_EQ(got.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
    {
        SCOPED_TRACE("entry " + std::to_string(i));
        // A management id that was left out reads as 16 zero bytes, hence 32 zero digits.
        EXPECT_EQ(qxplserver::Hex(got[i].GetManagementId()), sent[i].Omitted(1) ? std::string(32, '0') : sent[i].managementId);
        // Parameter n sits at values[n - 2]: 2 is the first of the nine, 10 the last.
        for (int n = 2; n <= 10; ++n)
            EXPECT_EQ(got[i].GetValue(n), sent[i].Omitted(n) ? 0u : sent[i].values[static_cast<std::size_t>(n - 2)])
                << "value " << n;
    }
}
} // namespace

TEST(RequestManagementInfosOverLink, ListsOfTheStandInsWriterArriveValueForValue)
{
    ManagedDeviceLink md;
    ASSERT_TRUE(md.LogIn()) << md.link.session.Diagnostics();

    std::vector<std::vector<Entry>> lists;
    for (std::size_t count : {0u, 1u, 2u, 7u})
        lists.push_back(Entries(count, static_cast<std::uint32_t>(count) + 1));
    // Parameters left out read as nil / 0; the entry's own type is not looked at.
    auto sparse = Entries(3, 99);
    // Entry 0 goes without its management id and rights, entry 1 without its first and last value,
    // so gaps at both ends of the record are covered.
    sparse[0].omit = {1, 3};
    sparse[1].omit = {2, 10};
    sparse[2].type = 25;
    lists.push_back(sparse);

    // Runs on over all lists because they share one link: the full request of the second list is
    // looked up as step 4.
    std::size_t requests = 0;
    for (const auto& entries : lists)
        for (const bool full : {false, true})
        {
            SCOPED_TRACE(std::to_string(entries.size()) + (full ? " entries, full list" : " entries, one device"));
            ASSERT_TRUE(md.Script({Script(entries, full ? 1 : 2)}));
            const auto outcome = Request(md, full);
            ASSERT_TRUE(outcome->Wait()) << md.link.session.Diagnostics();
            // The lock is held while the value is compared. Results() and Count() take the same
            // non-recursive mutex, so the fields are read directly from here on.
            std::lock_guard<std::mutex> lock(outcome->mutex);
            ASSERT_EQ(outcome->results, 1);
            ExpectSame(*outcome->value, entries);

            DeviceServiceRecord step;
            ASSERT_TRUE(md.WaitStep("info", ++requests, &step));
            EXPECT_EQ(step.json["mode"].Int(), full ? 1 : 2);
            EXPECT_EQ(step.json["buddy"].Int(), full ? 0 : qxplserver::kComputer);
            // The full list is asked for with one parameter, a single device with two.
            EXPECT_EQ(step.json["param_ids"].Size(), full ? 1u : 2u);
        }
    // The first full entry is the 104-byte record behind its length.
    const auto steps = md.Steps("info");
    // Index 2 follows from the loop order: the empty list takes steps 0 and 1, and the one-entry
    // list for one device comes next. 68000000 is 104 (0x68) as a little-endian 32-bit number.
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(steps[2].json["list"].Str().substr(0, 8), "68000000");
}

TEST(RequestManagementInfosOverLink, BrokenListsOtherAnswersAndErrorsEndInTheirErrors)
{
    ManagedDeviceLink md;
    ASSERT_TRUE(md.LogIn()) << md.link.session.Diagnostics();

    const std::string entry = Entries(1, 5)[0].Json();
    // Left open on purpose: each case appends its own members and the closing brace.
    const std::string script = R"({"op":"md_script","step":"info","times":1,)";
    struct Case
    {
        const char* name;
        std::string script;
        int id, category;
        std::wstring message;
    };
    // Answers that the tool itself rejects end in id 8, category 1. For the provider's error the
    // expected id is the scripted value 7, under category 3.
    const Case cases[] = {
        {"overrun", script + R"("entries":[)" + entry + R"(],"overrun":1})", 8, 1, L"Invalid list received."},
        {"length cut", script + R"("entries":[)" + entry + R"(],"tail_hex":"0100"})", 8, 1, L"Invalid list received."},
        {"a type-25 answer", script + R"("answer_type":25})", 8, 1, L"Unexpected command."},
        {"another class", script + R"("answer_class":3})", 8, 1, L"Unexpected command."},
        {"provider error", script + R"("do":"error","value":7})", 7, 3, L"ManagedDevice: Internal server error"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(md.Script({c.script}));
        const auto outcome = Request(md, false);
        ASSERT_TRUE(outcome->Wait()) << md.link.session.Diagnostics();
        std::lock_guard<std::mutex> lock(outcome->mutex);
        // Guards the dereferences below: the error is only set once Error() has run.
        ASSERT_EQ(outcome->errors, 1);
        EXPECT_EQ(outcome->error->GetId(), c.id);
        EXPECT_EQ(outcome->error->GetCategory(), c.category);
        EXPECT_EQ(outcome->error->GetMessage(), c.message);
    }

    // An answer without a list is an empty list.
    ASSERT_TRUE(md.Script({script + R"("omit_list":true})"}));
    // Sent over the link that has just carried the five failures, so it also shows that they leave
    // the session usable.
    const auto outcome = Request(md, false);
    ASSERT_TRUE(outcome->Wait());
    std::lock_guard<std::mutex> lock(outcome->mutex);
    ASSERT_EQ(outcome->results, 1);
    EXPECT_TRUE(outcome->value->empty());
}
