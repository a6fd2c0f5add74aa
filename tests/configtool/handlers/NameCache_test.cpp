// The name cache answers a peer's request through the IPC object; the
// stand-in device service relays the request from a type-4 peer over
// loopback TCP and decodes the answer in python.
#include <gtest/gtest.h>

#include <chrono>

#include "configtool/handlers/NameCache.h"
#include "settings/schemas/UserSettingsGUI.h"
#include "tests/support/ToolIpcSession.h"

using qxpeers::DeviceServiceRecord;
using qxpeers::HexU32;
using qxpeers::IsEvent;
using qxpeers::IsFrame;

namespace
{
constexpr auto kNameCacheWait = std::chrono::seconds(20);

// Counts the pushes recorded so far. The count never starts afresh within a test, so a caller
// compares it with an earlier value.
std::size_t CountPushes(qxpeers::DeviceService& service) { return service.Count(IsFrame(1, 63)); }

// The cache is one per process: each test makes its own, over its own link.
class NameCache : public ::testing::Test
{
protected:
    // Without the reset, the next test's Create would be refused and the cache would keep the link
    // of the session that has just ended.
    void TearDown() override { qxshared::CNameCache::ResetForTesting(); }
};
} // namespace

TEST_F(NameCache, CreatedOnceAndReachableThroughTheHook)
{
    EXPECT_TRUE(qxshared::CNameCache::Create({}, {}));
    const auto first = qxshared::CNameCache::GetInstance();
    ASSERT_TRUE(first);
    // A second Create is refused while an instance exists, and the first instance stays in place,
    // as the next line checks.
    EXPECT_FALSE(qxshared::CNameCache::Create({}, {}));
    EXPECT_EQ(first, qxshared::CNameCache::GetInstance());
    EXPECT_EQ(first, qxshared::GetNameCacheReceiver());
}

TEST_F(NameCache, RequestsGetAPushWithEmptyNames)
{
    qxpeers::ToolIpcSession session(std::make_shared<qxgui::UserSettingsGUI>(L"14.1.75 Sandovar"));
    // The cache is made before the session connects, so it is already there when the first request
    // comes over the link.
    qxshared::CNameCache::Create({}, session.Ipc());
    ASSERT_TRUE(session.Connect()) << session.Diagnostics();
    auto& service = session.Service();
    ASSERT_TRUE(service.WaitFor(IsEvent("ipc_connected"), kNameCacheWait));

    struct Case
    {
        const char* what;
        const char* requestId; // hex of parameter 1, nullptr: none
        const char* pushedId;
    };
    const Case cases[] = {
        {"four bytes", "07000000", "07000000"},
        {"two bytes read as 0", "0700", "00000000"},
        {"no id read as 0", nullptr, "00000000"},
        {"eight bytes: the first four", "0700000009000000", "07000000"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Taken before the request goes out, so that the pushes of earlier rows cannot satisfy the
        // wait below.
        const std::size_t before = CountPushes(service);
        service.Control(c.requestId ? std::string(R"({"op":"name_request","id_hex":")") + c.requestId + "\"}"
                                    : std::string(R"({"op":"name_request"})"));
        ASSERT_TRUE(qxpeers::WaitForCondition([&] { return CountPushes(service) > before; }, kNameCacheWait))
            << session.Diagnostics();
        DeviceServiceRecord push;
        // Picks the push that belongs to this row. In the second row one push is already recorded,
        // before is 1, and the second matching record is taken.
        std::size_t seen = 0;
        for (const auto& record : service.Records())
            if (IsFrame(1, 63)(record) && ++seen == before + 1)
                push = record;
        EXPECT_EQ(c.pushedId, push.Param(1));
        EXPECT_EQ("0000", push.Param(2));
        EXPECT_EQ("0000", push.Param(3));
        EXPECT_FALSE(push.Has(250));
        EXPECT_EQ(HexU32(4), push.Param(253));
    }
}

TEST_F(NameCache, ReceivedPushSendsNothing)
{
    qxpeers::ToolIpcSession session(std::make_shared<qxgui::UserSettingsGUI>(L"14.1.75 Sandovar"));
    qxshared::CNameCache::Create({}, session.Ipc());
    ASSERT_TRUE(session.Connect()) << session.Diagnostics();
    auto& service = session.Service();
    ASSERT_TRUE(service.WaitFor(IsEvent("ipc_connected"), kNameCacheWait));

    // The push carries the id 07000000 and the request after it 09000000, so an answer to the push
    // could be told from the answer to the request.
    service.Send(1, 63, {{1, "07000000"}, {2, "0000"}, {3, "0000"}, {243, HexU32(4)}});
    // A request sent after the push is answered only once the push was handled.
    service.Control(R"({"op":"name_request","id_hex":"09000000"})");
    ASSERT_TRUE(service.WaitFor(IsFrame(1, 63), kNameCacheWait));
    ASSERT_TRUE(service.Sync());
    const auto frames = service.Records();
    // One push with the id 09000000 is the request's answer. A reply to the received push would
    // raise the count to 2 or show the other id.
    std::size_t pushes = 0;
    for (const auto& record : frames)
        if (IsFrame(1, 63)(record))
        {
            ++pushes;
            EXPECT_EQ("09000000", record.Param(1));
        }
    EXPECT_EQ(1u, pushes);
}
