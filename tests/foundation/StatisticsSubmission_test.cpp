/*
 * Follows statistics events from the registration of their identity to their delivery.
 * Constructing an event registers its codes, and a retired identity can no longer be constructed;
 * a submitted event must pass the filter before the sink gets its properties and the serialized
 * message. Registrations go through free functions and outlast the single event, so tests in this
 * program should not retire codes that others use.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "QX/Common/AccountCreation.pb.h"
#include "QX/Common/GenericCoreData.pb.h"
#include "foundation/statistics/ClientStatisticsEvent.h"
#include "foundation/statistics/StatisticsEventBurnedException.h"
#include "foundation/statistics/StatisticsSubmission.h"
#include "foundation/system/ProgramPaths.h"
#include "tests/support/ProgramIdentityScope.h"

using qxclientbase::ClientStatisticsEvent;
using qxhelper::StatisticsEvent;

namespace
{

// Keeps what it was sent, with sent[i] and bytes[i] belonging to the same event. The bytes are
// copied, so they stay valid after the call.
struct RecordingSink : qxhelper::IStatisticsSink
{
    void Send(const qxhelper::StatisticsProperties& properties, const qxhelper::ByteArrayTuple& message) override
    {
        sent.push_back(properties);
        const auto size = std::get<0>(message);
        bytes.emplace_back(reinterpret_cast<const char*>(std::get<1>(message).get()), size);
    }
    std::vector<qxhelper::StatisticsProperties> sent;
    std::vector<std::string> bytes;
};

// Gives the same answer for each event, whatever the test last put into allow.
struct Filter : qxhelper::IStatisticsFilter
{
    bool MaySend(const StatisticsEvent&) override { return allow; }
    bool allow = true;
};

} // namespace

TEST(StatisticsEvents, RetiredIdentitiesNeverComeBack)
{
    qxhelper::BurnStatisticsEvent("QX", "CHAT", "CPR", "NCR");
    qxhelper::BurnStatisticsEvent("QX", "CHAT", "CPR", "NCR"); // retiring twice is allowed
    try
    {
        // The client event takes three codes; the "QX" in front, as given to the burn call, shows
        // up in the exception text. A try block is used instead of EXPECT_THROW so that this text
        // can be checked.
        ClientStatisticsEvent burned("CHAT", "CPR", "NCR");
        FAIL() << "a retired identity was accepted";
    }
    catch (const qxhelper::StatisticsEventBurnedException& e)
    {
        EXPECT_STREQ(e.what(), "QX-CHAT-CPR-NCR");
    }

    // The opposite order: an identity that is already registered can no longer be retired.
    ClientStatisticsEvent live("GUIB", "ACC", "LOGIN");
    EXPECT_THROW(qxhelper::BurnStatisticsEvent("QX", "GUIB", "ACC", "LOGIN"),
                 qxhelper::StatisticsEventBurnedException);
}

TEST(StatisticsEvents, UnknownLibraryIsRefusedAfterRegistration)
{
    try
    {
        // The constructor throws, so there is no object to ask for a registration number; the
        // refused burn below is what shows that the identity was registered.
        ClientStatisticsEvent wrong("XYZ", "ACC", "LOGIN");
        FAIL();
    }
    catch (const qxstd::CException& e)
    {
        EXPECT_STREQ(e.what(), "Unexpected library XYZ");
    }
    // Registered before the check: retiring it now is refused.
    EXPECT_THROW(qxhelper::BurnStatisticsEvent("QX", "XYZ", "ACC", "LOGIN"),
                 qxhelper::StatisticsEventBurnedException);
}

TEST(StatisticsEvents, SubmissionGoesThroughFilterToSink)
{
    ClientStatisticsEvent create("GUIB", "ACC", "CREATE");
    qxstatisticsevents::AccountCreation message;
    message.set_account_id(42);

    // Without a sink and a filter nothing happens.
    qxhelper::SubmitStatisticsEvent(create, message);

    // These local pointers must stay in scope while events are expected, because registering the
    // sink does not keep it alive.
    auto sink = std::make_shared<RecordingSink>();
    auto filter = std::make_shared<Filter>();
    qxhelper::RegisterStatisticsSink(sink);
    // A sink alone gets nothing: only a filter lets an event out.
    qxhelper::SubmitStatisticsEvent(create, message);
    EXPECT_TRUE(sink->sent.empty());
    qxhelper::RegisterStatisticsFilter(filter);
    // "E" collides with the event's own property and "X" does not, which tests both ways of
    // merging.
    qxhelper::RegisterStatisticsPropertyProvider([] {
        return qxhelper::StatisticsProperties{{"E", "provider"}, {"X", "extra"}};
    });

    filter->allow = false;
    qxhelper::SubmitStatisticsEvent(create, message);
    EXPECT_TRUE(sink->sent.empty());

    filter->allow = true;
    qxhelper::SubmitStatisticsEvent(create, message);
    // One and not four: the three submissions before were dropped, not queued for later. The
    // assertion is fatal because the next lines index the first entry.
    ASSERT_EQ(sink->sent.size(), 1u);
    EXPECT_EQ(sink->sent[0].at("N"), "QX");
    // The event's own code wins over the provider's value for the same key.
    EXPECT_EQ(sink->sent[0].at("E"), "CREATE");
    EXPECT_EQ(sink->sent[0].at("X"), "extra");
    EXPECT_EQ(sink->bytes[0], message.SerializeAsString());

    // Registration is weak: a sink that is gone is not called.
    sink.reset();
    // There is nothing to compare: the filter still allows the event, so the call must cope with
    // the expired sink without crashing.
    qxhelper::SubmitStatisticsEvent(create, message);
}

TEST(StatisticsEvents, CoreDataCarriesAccountVersionAndProduct)
{
    qxtestidentity::ProgramIdentityScope identity;
    qxhelper::SetApplicationName(L"halyard", 14, false);
    qxhelper::SetStatisticsAccountData(1001u, 2002u, 3u);
    qxstatisticsevents::GenericCoreData data = qxhelper::CreateGenericCoreData();
    EXPECT_EQ(data.account_id(), 1001u);
    EXPECT_EQ(data.account_secondary_id(), 2002u);
    EXPECT_EQ(data.platform(), 2);
    // The major version is the 14 given to SetApplicationName, while the product version starts
    // with 2; minor 1 and build 75 appear in both.
    EXPECT_EQ(data.version().major(), 14u);
    EXPECT_EQ(data.version().minor(), 1u);
    EXPECT_EQ(data.version().build(), 75u);
    EXPECT_EQ(data.oem_data().application_name(), "halyard");
    EXPECT_EQ(data.oem_data().product_version(), "2.1.75");
    EXPECT_EQ(data.oem_data().oem_text7(), "Unknown");
    EXPECT_TRUE(data.oem_data().oem_flag13());
    // Tests presence and not value, since an unset flag would also read as false.
    EXPECT_FALSE(data.oem_data().has_oem_flag12());
    // The system name and language depend on the machine, so just their presence is checked.
    EXPECT_TRUE(data.has_os_name());
    EXPECT_FALSE(data.language().empty());

    qxhelper::SetStatisticsAccountData(boost::none, boost::none, boost::none);
    // The message is a snapshot and must be created again to show the cleared account data. The
    // ids must then be absent, not sent as 0.
    data = qxhelper::CreateGenericCoreData();
    EXPECT_FALSE(data.has_account_id());
    EXPECT_FALSE(data.has_account_secondary_id());
}
