// Another computer of the list assigned as managed device against the
// stand-in, which answers the steps of the password exchange as the device
// would: the server side of the exchange runs in python, so the key the tool
// proves is checked by a second implementation. Then every other ending of
// the assignment, each answered once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "foundation/resources/StringTable.h"
#include "partnerlist/commands/manageddevice/AssignRemoteManagedDeviceCommand.h"
#include "tests/partnerlist/server/ManagedDeviceOverLink.h"

using qxguibackend::Success;
using qxpartnerlist::Detail::AssignRemoteManagedDeviceCommand;
using qxpeers::DeviceServiceRecord;
using qxplserver::ManagedDeviceLink;
using qxplserver::Outcome;

namespace
{
// Starts one remote assignment for the given device and returns the outcome to wait on. The
// computer stays kComputer, so the tests vary just the target device and the password.
std::shared_ptr<Outcome<Success>> AssignRemote(ManagedDeviceLink& md, std::uint32_t device, const std::wstring& password)
{
    auto outcome = std::make_shared<Outcome<Success>>();
    boost::make_shared<AssignRemoteManagedDeviceCommand>(
        md.link.dependency, qxplserver::kComputer, device, password,
        qxplserver::Callback<boost::shared_ptr<AssignRemoteManagedDeviceCommand::Completion>>(outcome))
        ->Start();
    return outcome;
}

// A bare member without outer braces: ManagedDeviceLink puts it after "management_id" and adds the
// comma and the closing brace itself. The ü makes the password non-ASCII, so both sides must
// encode it to the same bytes to reach the same key.
constexpr const char* kRemote = R"("remote":{"user":"admin","password":"device pw ü"})";
} // namespace

TEST(AssignRemoteManagedDeviceOverLink, TheStandInChecksTheProvenKeyAndTheDeviceGetsTheAccountKey)
{
    ManagedDeviceLink md(kRemote);
    ASSERT_TRUE(md.LogIn()) << md.link.session.Diagnostics();

    // The wide form of the password in kRemote; the two must stay equal for the proof to succeed.
    const auto outcome = AssignRemote(md, 5555, L"device pw ü");
    ASSERT_TRUE(outcome->Wait()) << md.link.session.Diagnostics();
    EXPECT_EQ(outcome->Results(), 1);

    DeviceServiceRecord request, proof;
    // The link is fresh, so the first step of each name belongs to this assignment.
    ASSERT_TRUE(md.WaitStep("remote_request", 1, &request));
    ASSERT_TRUE(md.WaitStep("remote_proof", 1, &proof));
    EXPECT_EQ(request.json["destination"].Int(), 5555);
    EXPECT_GT(request.json["a_length"].Int(), 200);
    EXPECT_EQ(request.json["order"].Size(), 2u);
    // Step 3 holds exactly the step, account, public key, K and computer (written by ascending id).
    const auto& order = proof.json["order"];
    // An ASSERT, because the next check reads five elements by index.
    ASSERT_EQ(order.Size(), 5u);
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ(std::vector<long long>({order[0].Int(), order[1].Int(), order[2].Int(), order[3].Int(), order[4].Int()}),
              (std::vector<long long>{1, 4, 5, 6, 8}));
    EXPECT_TRUE(proof.json["k_ok"].Bool());
    EXPECT_TRUE(proof.json["account_ok"].Bool());
    EXPECT_EQ(proof.json["computer"].Int(), qxplserver::kComputer);
    EXPECT_TRUE(proof.json["key"]["public_only"].Bool());
    EXPECT_TRUE(proof.json["key"]["matches_account"].Bool());
    EXPECT_EQ(proof.json["answer"].Str(), "answer");

    // Neither the password nor the proven key reach the tool's log.
    qxtestlog::SecretLogScan scan;
    scan.AddBytes("K", qxplserver::Raw(proof.json["k"].Str()));
    scan.AddBytes("password", "device pw ü");
    EXPECT_TRUE(scan.Check(qxplserver::Lines(md.link.session.Log())));
}

// All cases share one login and run one after the other. Each script line holds for one step, so
// it is used up by its own case and doesn't reach the next.
TEST(AssignRemoteManagedDeviceOverLink, EveryOtherEndingAnswersOnceWithItsError)
{
    ManagedDeviceLink md(kRemote);
    ASSERT_TRUE(md.LogIn()) << md.link.session.Diagnostics();

    struct Case
    {
        const char* name;
        std::wstring password;
        std::string script; // one md_script line, or none
        int id;
        int category;
        // Exactly one of the two is set in each case: with a text id the message is null, and with
        // 0 the message is compared literally.
        int textId;           // the localized text of the message; 0: `message` instead
        const wchar_t* message;
    };
    // Both prefixes are unfinished JSON objects. A case appends its last members and the closing
    // brace, for example "omit":[1] and } to leave step 1 out of the challenge.
    const std::string request = R"({"op":"md_script","step":"remote_request","times":1,)";
    const std::string proof = R"({"op":"md_script","step":"remote_proof","times":1,)";
    // The same fault ends differently by the step it hits: a wrong step number in the challenge
    // gives (7, 3) with a fixed message, but in the final answer it gives (7, 9) with localized
    // text 2867.
    std::vector<Case> cases = {
        {"wrong password: the stand-in's K differs", L"another pw", "", 10, 9, 2868, nullptr},
        {"challenge with step 3", L"device pw ü", request + R"("do":"wrong_step","answer_step":3})", 7, 3, 0,
         L"ManagedDevice: Internal server error"},
        {"challenge without a step", L"device pw ü", request + R"("omit":[1]})", 7, 3, 0,
         L"ManagedDevice: Internal server error"},
        {"final answer with step 2", L"device pw ü", proof + R"("do":"wrong_step","answer_step":2})", 7, 9, 2867,
         nullptr},
        {"final answer with code 11", L"device pw ü", proof + R"("do":"error","code":11})", 11, 9, 2869, nullptr},
        {"B a multiple of N", L"device pw ü", request + R"("b_multiple_of_n":1})", 1, 1, 2871, nullptr},
    };
    // Pairs of error code and expected text id. Codes 7, 10, 11 and 12 have texts of their own; 8,
    // 9, 13 and 3 share 2871.
    const std::pair<int, int> codes[] = {{7, 2867}, {8, 2871}, {9, 2871}, {10, 2868}, {11, 2869}, {12, 2870},
                                         {13, 2871}, {3, 2871}};
    // Here the error answers the request, in place of a challenge. The code comes back as the
    // error id with category 9: the pair {12, 2870} expects (12, 9) and text 2870.
    for (const auto& code : codes)
        cases.push_back({"step-4 code", L"device pw ü",
                         request + R"("do":"error","code":)" + std::to_string(code.first) + "}", code.first, 9,
                         code.second, nullptr});

    // Incremented before use, so the 14 cases address devices 6001 to 6014 and the empty password
    // below gets 6015.
    std::uint32_t device = 6000;
    // Keeps every outcome past its own case, so that the end of the test can count the answers
    // again.
    std::vector<std::shared_ptr<Outcome<Success>>> outcomes;
    for (const Case& c : cases)
    {
        // The id is part of the trace because the cases built from the code table share one name.
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.id));
        if (!c.script.empty())
        {
            ASSERT_TRUE(md.Script({c.script}));
        }
        const auto outcome = AssignRemote(md, ++device, c.password);
        outcomes.push_back(outcome);
        ASSERT_TRUE(outcome->Wait()) << md.link.session.Diagnostics();
        std::lock_guard<std::mutex> lock(outcome->mutex);
        ASSERT_EQ(outcome->errors, 1);
        EXPECT_EQ(outcome->error->GetId(), c.id);
        EXPECT_EQ(outcome->error->GetCategory(), c.category);
        // The null message of a case with a text id is never evaluated, so no string is built from
        // a null pointer.
        EXPECT_EQ(outcome->error->GetMessage(), c.textId ? qxhelper::GetLocalizedText(c.textId) : c.message);
    }

    // An empty password sends nothing and ends at once.
    const auto requestsBefore = md.Steps("remote_request").size();
    const auto empty = AssignRemote(md, ++device, L"");
    ASSERT_TRUE(empty->Wait());
    {
        // The inner block releases the lock before Count is called on the same outcome further
        // down.
        std::lock_guard<std::mutex> lock(empty->mutex);
        ASSERT_EQ(empty->errors, 1);
        EXPECT_EQ(empty->error->GetId(), 10);
        EXPECT_EQ(empty->error->GetCategory(), 9);
        EXPECT_EQ(empty->error->GetMessage(), qxhelper::GetLocalizedText(2868));
    }

    // Every assignment answered exactly once, also after everything settled.
    ASSERT_TRUE(md.link.session.Service().Sync());
    // Compared after the Sync, so that a request sent for the empty password would have been
    // recorded by now.
    EXPECT_EQ(md.Steps("remote_request").size(), requestsBefore);
    for (const auto& outcome : outcomes)
        EXPECT_EQ(outcome->Count(), 1);
    EXPECT_EQ(empty->Count(), 1);
}
