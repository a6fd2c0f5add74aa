/*
 * Checks how numeric results become boost error codes with a category and a text, and how the
 * outcome of a command or an acknowledgement reaches its callback. The code tests compare texts by
 * value but categories by address, since a category is identified by its object. The lookup by
 * name depends on state of the whole process, the registered categories and the flavour, so that
 * test sets both before it asks. The callback tests record what the function receives and compare
 * it once the calls are done.
 */
#include <gtest/gtest.h>

#include "foundation/commands/CommandCallbacks.h"
#include "foundation/commands/ErrorCategories.h"
#include "foundation/version/Flavour.h"
#include "tests/support/ProgramIdentityScope.h"

namespace
{
// Keeps the pointer it is given and not a copy, so the name must live as long as the category; the
// string literals used below do.
class NamedCategory : public boost::system::error_category
{
public:
    explicit NamedCategory(const char* name) : m_name(name) {}
    const char* name() const noexcept override { return m_name; }
    std::string message(int) const override { return "stand-in"; }

private:
    const char* m_name;
};
} // namespace

// Values without a text of their own, here 9, 13, 17 and -1, get a fallback that ends in the
// number. The two tables differ in its capital letter, and 5 in the second has a fixed "Unknown
// error" without a number.
TEST(ErrorCategories, MessageTablesWithTheirFallbacks)
{
    struct Case
    {
        const boost::system::error_category& category;
        int value;
        const char* message;
    };
    const auto& managed = qxhelper::DeviceManagement::GetErrorCategory();
    const auto& rcommand = qxrcmd::GetErrorCategory();
    const Case cases[] = {
        {managed, 0, "Success"},
        {managed, 1, "DatabaseError"},
        {managed, 2, "Request data was invalid"},
        {managed, 3, "Permission denied"},
        {managed, 4, "Invalid parameter"},
        {managed, 5, "Request conflicted with existing data"},
        {managed, 6, "custom error"},
        {managed, 7, "Internal server error"},
        {managed, 8, "Invalid response"},
        {managed, 9, "unknown error 9"},
        {managed, 10, "Wrong Password"},
        {managed, 11, "Already Managed Device"},
        {managed, 12, "Bruteforce Protection"},
        {managed, 13, "unknown error 13"},
        {managed, 14, "Authentication failed"},
        {managed, 15, "Unhandled"},
        {managed, 16, "IPC not available"},
        {managed, 17, "unknown error 17"},
        {managed, 18, "Not Connected"},
        {managed, -1, "unknown error -1"},
        {rcommand, 0, "Success"},
        {rcommand, 1, "Timeout"},
        {rcommand, 2, "No route"},
        {rcommand, 3, "Cancel"},
        {rcommand, 4, "Command not handled by receiver"},
        {rcommand, 5, "Unknown error"},
        {rcommand, 6, "No Keepalive"},
        {rcommand, 7, "Unknown error 7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.message, c.category.message(c.value)) << c.category.name() << " " << c.value;
    EXPECT_STREQ("ManagedDevice", managed.name());
    EXPECT_STREQ("RCommand", rcommand.name());
    EXPECT_EQ(&managed, &qxhelper::DeviceManagement::make_error_code(3).category());
}

TEST(ErrorCategories, AcknowledgementResultsMapToRCommandValues)
{
    // The index is the acknowledgement value: 6 gives 4, "Command not handled by receiver", and 8
    // gives 6, "No Keepalive". The values 0, 5, 7, 9 and 10 all end at 5, as does the largest
    // 32-bit value below.
    const int expected[] = {5, 0, 1, 2, 3, 5, 4, 5, 6, 5, 5};
    for (std::uint32_t ack = 0; ack <= 10; ++ack)
    {
        const auto code = qxhelper::RCommandErrorFromAckResult(ack);
        EXPECT_EQ(expected[ack], code.value()) << ack;
        EXPECT_EQ(&qxrcmd::GetErrorCategory(), &code.category());
    }
    EXPECT_EQ(5, qxhelper::RCommandErrorFromAckResult(0xFFFFFFFFu).value());
}

TEST(ErrorCategories, LookupByNameIsExactAndOrdered)
{
    // Static, so the objects outlive the test: the lookup hands back the registered object itself
    // and not a copy. The second name is refused, and the loop below shows that it stays unknown.
    static const NamedCategory secureNetwork("SecureNetwork");
    static const NamedCategory stranger("Stranger");
    EXPECT_TRUE(qxclientbase::RegisterErrorCategory(secureNetwork));
    EXPECT_FALSE(qxclientbase::RegisterErrorCategory(stranger));

    qxtestidentity::ProgramIdentityScope identity;
    // The lookup of "ManagedDevice" depends on the flavour, so it is set before the first lookup:
    // 29 knows the name, 2 further down does not.
    qxversion::SetFlavour(29);
    EXPECT_EQ(&qxhelper::DeviceManagement::GetErrorCategory(), &qxclientbase::GetErrorCategoryByName("ManagedDevice"));
    EXPECT_EQ(&qxrcmd::GetErrorCategory(), &qxclientbase::GetErrorCategoryByName("RCommand"));
    EXPECT_EQ(&boost::system::system_category(), &qxclientbase::GetErrorCategoryByName("system"));
    EXPECT_EQ(&boost::system::generic_category(), &qxclientbase::GetErrorCategoryByName("generic"));
    EXPECT_EQ(&secureNetwork, &qxclientbase::GetErrorCategoryByName("SecureNetwork"));

    const auto code = qxclientbase::MakeErrorCodeByName(4, "RCommand");
    EXPECT_EQ(4, code.value());
    EXPECT_EQ("Command not handled by receiver", code.message());

    // Names that differ from a known one just in case or by a trailing blank fail as well, and the
    // exception's text repeats the name exactly as it was asked for.
    for (const char* unknown : {"rcommand", "RCommand ", "", "Stranger", "AsyncMessaging", "System"})
    {
        try
        {
            qxclientbase::GetErrorCategoryByName(unknown);
            ADD_FAILURE() << "no exception for '" << unknown << "'";
        }
        catch (const qxclientbase::CategoryParseError& e)
        {
            EXPECT_EQ(std::string("Unknown error_category ") + unknown, e.what());
        }
    }

    // Without the device-management feature the name is unknown.
    qxversion::SetFlavour(2);
    EXPECT_THROW(qxclientbase::GetErrorCategoryByName("ManagedDevice"), qxclientbase::CategoryParseError);
    EXPECT_EQ(L"QX", qxhelper::GetEditionShortCode());
    qxversion::SetFlavour(29);
    EXPECT_EQ(L"QXWD", qxhelper::GetEditionShortCode());
}

TEST(CommandCallbacks, EachOutcomeReachesTheFunctionWithItsResult)
{
    std::vector<std::pair<int, int>> calls; // (command type, result)
    qxclientbase::BCommandCallback callback(
        [&](const qxhelper::BCommand& command, qxclientbase::BCommandCallback::CallbackResult result) {
            calls.emplace_back(command.GetCommandType(), result);
        },
        0x24);
    qxhelper::BCommand answer(17);
    callback.OnAnswer(answer);
    callback.OnTimeout();
    callback.OnFailed();
    // Only an answer brings its own command, here of type 17. After a timeout or a failure the
    // function gets a command of type 0, with result 1 or 2.
    EXPECT_EQ((std::vector<std::pair<int, int>>{{17, 0}, {0, 1}, {0, 2}}), calls);
    EXPECT_EQ(0x24u, callback.GetDestinationMask());

    // With no function to call, the three outcomes must pass without an exception.
    qxclientbase::BCommandCallback empty(qxclientbase::BCommandCallback::Function(), 1);
    empty.OnAnswer(answer);
    empty.OnTimeout();
    empty.OnFailed();
}

TEST(CommandCallbacks, AcknowledgementIsDeliveredExactlyOnce)
{
    struct Case
    {
        const char* name;
        int acknowledgements; // how often Acknowledge is called before the object goes
        int expectedResult;
    };
    const Case cases[] = {
        {"dropped unacknowledged", 0, 6},
        {"acknowledged with 0", 1, 0},
        {"acknowledged twice", 2, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        int calls = 0;
        int result = -1;
        // Like the -1 above, 99 is a value that no case expects, so a callback that never ran
        // shows up in the checks.
        std::uint64_t length = 99;
        {
            auto ack = qxhelper::CRCmdAck::Create([&](const boost::shared_ptr<qxhelper::CRCmdAck::TContent>& content) {
                ++calls;
                result = content->result;
                length = std::get<0>(content->data);
            });
            // The result starts at 6, and this is what the callback receives if the object goes
            // without an acknowledgement.
            EXPECT_EQ(6, ack->GetContent()->result);
            boost::shared_array<std::uint8_t> bytes(new std::uint8_t[3]{1, 2, 3});
            // The second call passes 9 instead of 0, so a repeated delivery would show in the
            // result as well as in the count.
            for (int i = 0; i < c.acknowledgements; ++i)
                ack->Acknowledge(qxhelper::ByteArrayTuple(3, bytes), i == 0 ? 0 : 9);
            if (c.acknowledgements == 2)
            {
                EXPECT_EQ(9, ack->GetContent()->result); // overwritten, not sent again
            }
        }
        // Checked after the inner block, because an unacknowledged object delivers when its last
        // reference goes at the closing brace.
        EXPECT_EQ(1, calls);
        EXPECT_EQ(c.expectedResult, result);
        EXPECT_EQ(c.acknowledgements ? 3u : 0u, length);
    }
}
