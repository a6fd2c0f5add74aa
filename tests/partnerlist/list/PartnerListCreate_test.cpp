// Creating elements through the partner list: the add-buddy request this
// machine's computer goes out as, the new element in both views before the
// caller hears of it and before the observers do, and the one outcome every
// call ends in: a refused Marrock ID, an answer that does not name exactly
// one element, a list disposed or destroyed meanwhile, errors passed on.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/weak_ptr.hpp>

#include "ChangeTestSupport.h"
#include "ListWireSupport.h"
#include "partnerlist/core/PListConnectionData.h"
#include "partnerlist/core/PListCreateComputerParams.h"
#include "partnerlist/core/PListCreateContactParams.h"
#include "partnerlist/core/PListCreateGroupParams.h"
#include "tests/support/LogCapture.h"

namespace
{

using namespace qxchangetest;
using qxpartnerlist::IPListComputer;
using qxpartnerlist::IPListContact;
using qxpartnerlist::IPListGroup;
using qxpartnerlist::PListAccountID;
using qxpartnerlist::PListComputerID;
using qxpartnerlist::PListConnectionData;
using qxpartnerlist::PListContactID;
using qxpartnerlist::PListCreateComputerParams;
using qxpartnerlist::PListCreateContactParams;
using qxpartnerlist::PListCreateGroupParams;
using qxpartnerlist::PListGroupID;
using qxpartnerlist::PListMarrockID;

using ComputerPtr = boost::shared_ptr<IPListComputer>;
using ContactPtr = boost::shared_ptr<IPListContact>;
using GroupPtr = boost::shared_ptr<IPListGroup>;

// The add-buddy answer carrying the written list.
qxhelper::BCommandPtr AnswerOf(const qxlisttest::ListWriter& list)
{
    return boost::make_shared<qxhelper::BCommand>(list.Command(1));
}

// This machine as the wizard adds it.
PListCreateComputerParams ThisMachine(std::uint32_t marrock = 987654321)
{
    // The 100 set here leaves as parameter 59 of the request, which
    // ThisMachineGoesOutAsTheWizardAddsIt reads back.
    PListConnectionData connection;
    connection.SetValue59(100);
    return PListCreateComputerParams(PListGroupID(kGroupA), PListMarrockID(marrock), L"this machine", L"", L"", true,
                                     connection);
}

// The owner given here leaves as parameter 24 of the request. A matching answer has to bring the
// contact back as 901, the ID the tests look up.
PListCreateContactParams NewContact()
{
    return PListCreateContactParams(PListAccountID(kOtherOwner), L"", PListGroupID(kGroupB), L"", L"Ben", L"", {});
}

// The log capture is declared before the fixture, so it is constructed first and destroyed last.
// SetUp loads the list, so each test starts from filled views and not from an empty list.
struct CreateTest : ::testing::Test
{
    qxtestlog::LogCapture log;
    ListFixture f;

    void SetUp() override { f.Load(); }

    // Starts one creation and returns a copy of the command that left. It expects exactly one
    // request in the sender, so a test that starts a second creation must clear the sent requests
    // first. The empty check is needed because EXPECT_EQ does not stop the function, and the index
    // would then read past the end.
    qxhelper::BCommand StartComputer(const PListCreateComputerParams& params,
                                     std::function<void(const ComputerPtr&)> also = {})
    {
        // The callback notes "result" or "error" in the heard lines before it runs the extra
        // function. That is why a copy of the lines taken inside that function already holds
        // "result".
        f.list->CreateComputerAsync(params, f.Callback<ComputerPtr>(std::move(also)));
        // The call itself only posts a step; the request reaches the sender when the queue runs.
        f.bundle.RunAll();
        EXPECT_EQ(f.bundle.sender->sent.size(), 1u);
        return f.bundle.sender->sent.empty() ? qxhelper::BCommand() : f.bundle.sender->sent[0].command;
    }

    // Answers the oldest request still in the sender's record and runs what the answer posts. If
    // nothing was sent, at() throws and the test fails there instead of reading an invalid
    // element.
    void Answer(const qxhelper::BCommandPtr& answer)
    {
        f.bundle.sender->sent.at(0).onAnswer(answer, L"");
        f.bundle.RunAll();
    }
};

TEST_F(CreateTest, ThisMachineGoesOutAsTheWizardAddsIt)
{
    const qxhelper::BCommand sent = StartComputer(ThisMachine());
    EXPECT_EQ(sent.GetCommandType(), 6);
    // The whole set of IDs is compared, so a parameter that is added or dropped fails the test
    // even if the values below still match.
    EXPECT_EQ(ParamIds(sent), (std::vector<int>{7, 9, 17, 28, 50, 59, 201, 249}));
    EXPECT_EQ(sent.GetParamValue<std::uint32_t>(7).second, 987654321u);
    EXPECT_EQ(sent.GetParamValue<std::uint32_t>(17).second, kGroupA);
    EXPECT_EQ(sent.GetParamValue<std::int32_t>(28).second, 0);
    EXPECT_EQ(sent.GetParamValue<std::uint8_t>(50).second, 1);
    EXPECT_EQ(sent.GetParamValue<std::uint32_t>(59).second, 100u);
    EXPECT_EQ(sent.GetParamString(9).second, L"this machine");
    // Sending alone creates nothing: until an answer arrives, neither the caller nor an observer
    // has heard anything.
    EXPECT_TRUE(f.heard->lines.empty());
}

TEST_F(CreateTest, TheCallerGetsTheNewComputerInBothViewsBeforeTheObservers)
{
    std::vector<std::string> heardAtResult;
    bool inBoth = false;
    ComputerPtr got;
    StartComputer(ThisMachine(),
                  [&](const ComputerPtr& computer)
                  {
                      got = computer;
                      // The lines are copied at the moment the caller is told. Comparing this copy
                      // with the final lines is what proves the order: {"result"} here, {"result",
                      // "computer added 900"} at the end.
                      heardAtResult = f.heard->lines;
                      // Both views are queried inside the callback, because a check after the
                      // queue has run could not tell whether the element was there in time.
                      inBoth = f.InBackend(PListComputerID(900)) && f.InGui(PListComputerID(900));
                  });
    Answer(AnswerOf(qxlisttest::ListWriter().Computer(900, 987654321, kGroupA, L"pc")));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->GetID(), PListComputerID(900));
    EXPECT_EQ(got->GetMarrockID().GetValue(), 987654321u);
    EXPECT_TRUE(inBoth);
    EXPECT_EQ(heardAtResult, std::vector<std::string>{"result"});
    EXPECT_EQ(f.heard->lines, (std::vector<std::string>{"result", "computer added 900"}));
}

// Six ways a creation can fail, all run against the same loaded list. Each must end in a single
// error for the caller, with no observer signal and no computer 900 in either view.
TEST_F(CreateTest, RefusedOrUnexpectedComputerEndsInOneErrorAndAddsNothing)
{
    struct Case
    {
        std::string name;
        // Starts and, when it sent, answers; false: nothing may be sent.
        std::function<bool(CreateTest&)> run;
        std::string expected;
    };
    // The expected text is what Describe makes of the error: two numbers and then the message, so
    // ErrorCode(13, 2, L"full") reads "13 2 full". An error without a message leaves a trailing
    // blank, as in the time-out case.
    const std::vector<Case> cases = {
        {"Marrock ID 0",
         [](CreateTest& t)
         {
             // An ID of 0 is refused on this side, so the case returns false and the loop checks
             // that nothing was sent.
             t.f.list->CreateComputerAsync(ThisMachine(0), t.f.Callback<ComputerPtr>());
             t.f.bundle.RunAll();
             return false;
         },
         "3 1 Wrong Quorix ID"},
        {"no computer in the answer",
         [](CreateTest& t)
         {
             t.StartComputer(ThisMachine());
             // The answer is readable and does carry an element, but a contact does not count as
             // the computer that was asked for.
             t.Answer(AnswerOf(qxlisttest::ListWriter().Contact(901, 12, kGroupA, L"Ben")));
             return true;
         },
         "7 1 Did not get exactly one computer."},
        {"two computers in the answer",
         [](CreateTest& t)
         {
             t.StartComputer(ThisMachine());
             // Two computers are as wrong as none, even though both carry the requested Marrock
             // ID. Computer 900, which would be accepted alone, must not be added either.
             t.Answer(AnswerOf(qxlisttest::ListWriter()
                                   .Computer(900, 987654321, kGroupA, L"pc")
                                   .Computer(901, 987654321, kGroupB, L"pc")));
             return true;
         },
         "7 1 Did not get exactly one computer."},
        {"server error",
         [](CreateTest& t)
         {
             t.StartComputer(ThisMachine());
             // The server's numbers and text reach the caller unchanged.
             t.f.bundle.sender->sent.at(0).onError(nullptr, ErrorCode(13, 2, L"full"));
             t.f.bundle.RunAll();
             return true;
         },
         "13 2 full"},
        {"time-out",
         [](CreateTest& t)
         {
             t.StartComputer(ThisMachine());
             // The argument is 6, the command type that the add-buddy request goes out with.
             t.f.bundle.sender->sent.at(0).onTimeout(6);
             t.f.bundle.RunAll();
             return true;
         },
         "2 1 "},
        {"refused send",
         [](CreateTest& t)
         {
             // The sender takes nothing in this case, so no answer can ever come and the error has
             // to be raised locally.
             t.f.bundle.sender->accept = false;
             t.f.list->CreateComputerAsync(ThisMachine(), t.f.Callback<ComputerPtr>());
             t.f.bundle.RunAll();
             return false;
         },
         "6 1 could not be handed to the sender"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the traces of the previous one must go. Answers are
        // given to sent.at(0): with an old request left there, a case would answer a finished
        // request. The sender must also accept again, whatever the previous case set.
        f.bundle.sender->sent.clear();
        f.bundle.sender->accept = true;
        f.heard->lines.clear();
        f.heard->errors.clear();
        const bool sent = c.run(*this);
        if (!sent)
        {
            EXPECT_TRUE(f.bundle.sender->sent.empty());
        }
        // This has to be an ASSERT, since the next line reads the first error.
        ASSERT_EQ(f.heard->errors.size(), 1u);
        EXPECT_EQ(Describe(f.heard->errors[0]), c.expected);
        // One "error" line and nothing else also rules out a result for the caller and a signal to
        // the observers.
        EXPECT_EQ(f.heard->lines, std::vector<std::string>{"error"});
        EXPECT_FALSE(f.InBackend(PListComputerID(900)));
        EXPECT_FALSE(f.InGui(PListComputerID(900)));
    }
    // The capture spans all cases, so this shows that the message was logged at least once, not
    // once for each failing answer.
    EXPECT_TRUE(log.Contains("PartnerList::CreateComputerAsync: Did not get exactly one computer."));
}

// Four outcomes are run for a computer and for a contact, eight runs in all. Each run builds its
// own list, because a disposed one could not serve the next. The error text must tell the caller
// whether the change took place on the server, although the local list can no longer show it.
TEST(CreateDisposed, DisposedListTellsWhetherTheServerMadeTheChange)
{
    struct Case
    {
        std::string name;
        // What comes of the request once the list is disposed; empty: the
        // list is disposed before the posted step runs.
        std::function<void(ListFixture&)> outcome;
        // Both texts are compared character for character. The contact wording begins with
        // "Called" and, once a request has been sent, ends without a full stop, so one text cannot
        // serve both kinds.
        std::string computerText;
        std::string contactText;
    };
    const std::vector<Case> cases = {
        {"before the step",
         {},
         "PartnerList::CreateComputerAsync on a disposed object.",
         "Called PartnerList::CreateContactAsync on a disposed object."},
        {"answer",
         [](ListFixture& fx)
         {
             // The answer holds one computer and one contact, so the same function is a valid
             // success for either kind of creation.
             fx.bundle.sender->sent.at(0).onAnswer(AnswerOf(qxlisttest::ListWriter()
                                                                .Computer(900, 987654321, kGroupA, L"pc")
                                                                .Contact(901, kOtherOwner, kGroupB, L"Ben")),
                                                   L"");
         },
         "PartnerList::CreateComputerAsync on a disposed object. Change was sucessful.",
         "Called PartnerList::CreateContactAsync on a disposed object. Change was sucessful"},
        {"error", [](ListFixture& fx) { fx.bundle.sender->sent.at(0).onError(nullptr, ErrorCode(13, 2)); },
         "PartnerList::CreateComputerAsync on a disposed object. Change failed.",
         "Called PartnerList::CreateContactAsync on a disposed object. Change failed"},
        {"time-out", [](ListFixture& fx) { fx.bundle.sender->sent.at(0).onTimeout(6); },
         "PartnerList::CreateComputerAsync on a disposed object. Change failed.",
         "Called PartnerList::CreateContactAsync on a disposed object. Change failed"},
    };
    for (const bool contact : {false, true})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.name + (contact ? " (contact)" : " (computer)"));
            ListFixture fx;
            fx.Load();
            if (contact)
                fx.list->CreateContactAsync(NewContact(), fx.Callback<ContactPtr>());
            else
                fx.list->CreateComputerAsync(ThisMachine(), fx.Callback<ComputerPtr>());
            // Disposing between the call and the queue run lets the posted step find a disposed
            // list. It must then report the error without sending anything.
            if (!c.outcome)
                fx.list->Dispose();
            fx.bundle.RunAll();
            if (c.outcome)
            {
                ASSERT_EQ(fx.bundle.sender->sent.size(), 1u);
                // Here the request is already out, so disposal cannot take it back and the outcome
                // decides which ending the message gets.
                fx.list->Dispose();
                c.outcome(fx);
                fx.bundle.RunAll();
            }
            else
            {
                EXPECT_TRUE(fx.bundle.sender->sent.empty());
            }
            ASSERT_EQ(fx.heard->errors.size(), 1u);
            // The code is 5 1 for every outcome. In the error case the server's 13 2 is therefore
            // not passed on, unlike on a live list.
            EXPECT_EQ(Describe(fx.heard->errors[0]), "5 1 " + (contact ? c.contactText : c.computerText));
            EXPECT_EQ(fx.heard->lines, std::vector<std::string>{"error"});
            // Even after a successful answer the disposed list takes in neither element; its views
            // can still be queried.
            EXPECT_FALSE(fx.InGui(PListComputerID(900)));
            EXPECT_FALSE(fx.InBackend(PListComputerID(900)));
            EXPECT_FALSE(fx.list->GetGuiMaps().contacts->GetContact(PListContactID(901)));
        }
}

TEST(CreateDestroyedList, AnAnswerForAListThatIsGoneReachesNobody)
{
    ListFixture f;
    f.Load();
    f.list->CreateComputerAsync(ThisMachine(), f.Callback<ComputerPtr>());
    f.bundle.RunAll();
    ASSERT_EQ(f.bundle.sender->sent.size(), 1u);
    // The weak pointer watches the list without keeping it alive, so it can show whether anything
    // else does.
    const boost::weak_ptr<PartnerList> weak = f.list;
    f.list->Dispose();
    // The fixture and its bundle each hold a reference. Both must be dropped, or the list would
    // live on and the answer would reach it.
    f.list.reset();
    f.bundle.list.reset();
    // A pending request does not keep the list.
    EXPECT_TRUE(weak.expired());
    // The sender still holds the request's handlers, so they can run after the list is gone and
    // must cope with that.
    f.bundle.sender->sent[0].onAnswer(AnswerOf(qxlisttest::ListWriter().Computer(900, 987654321, kGroupA, L"pc")), L"");
    f.bundle.RunAll();
    // This is the one ending without an outcome: the caller gets neither a result nor an error. A
    // list that is disposed but still alive reports error 5 1 instead.
    EXPECT_TRUE(f.heard->lines.empty());
}

TEST_F(CreateTest, NewContactArrivesWithAllItsComputers)
{
    std::vector<std::string> heardAtResult;
    std::size_t computersAtResult = 0;
    ContactPtr got;
    f.list->CreateContactAsync(
        NewContact(),
        f.Callback<ContactPtr>(
            [&](const ContactPtr& contact)
            {
                got = contact;
                heardAtResult = f.heard->lines;
                // The contact computers are counted inside the callback, so 3 here means that they
                // are in the GUI view before the caller is told about their contact.
                computersAtResult =
                    f.list->GetGuiMaps().contactComputers->GetContactComputersByContactID(PListContactID(901)).size();
            }));
    f.bundle.RunAll();
    ASSERT_EQ(f.bundle.sender->sent.size(), 1u);
    // This refers to an element of the sender's record and is valid only until that record is
    // cleared further down.
    const qxhelper::BCommand& sent = f.bundle.sender->sent[0].command;
    EXPECT_EQ(sent.GetCommandType(), 6);
    EXPECT_EQ(sent.GetParamValue<std::uint32_t>(24).second, kOtherOwner);
    // A contact goes out with the same command type 6 as a computer; parameter 28 is 6 here and 0
    // for a computer.
    EXPECT_EQ(sent.GetParamValue<std::int32_t>(28).second, 6);
    Answer(AnswerOf(qxlisttest::ListWriter()
                        .Contact(901, kOtherOwner, kGroupB, L"Ben")
                        .ContactComputer(901, 1, 11, 2)
                        .ContactComputer(901, 2, 12, 2)
                        .ContactComputer(901, 3, 13, 2)));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->GetID(), PListContactID(901));
    EXPECT_EQ(computersAtResult, 3u);
    EXPECT_EQ(heardAtResult, std::vector<std::string>{"result"});
    // The observers hear of the contact in one line; its three computers are not announced one by
    // one.
    EXPECT_EQ(f.heard->lines, (std::vector<std::string>{"result", "contact added 901"}));
    EXPECT_EQ(f.list->GetBackendMaps().contactComputers->GetContactComputersByContactID(PListContactID(901)).size(),
              3u);

    // An answer without exactly one contact adds nothing.
    for (const auto& answer :
         {AnswerOf(qxlisttest::ListWriter().Computer(902, 5, kGroupA, L"pc")),
          AnswerOf(qxlisttest::ListWriter().Contact(903, 1, kGroupA, L"Ben").Contact(904, 2, kGroupA, L"Ben"))})
    {
        // The first request is still recorded at this point. Without the clearing, Answer would
        // pick that finished request instead of the new one.
        f.bundle.sender->sent.clear();
        f.heard->lines.clear();
        f.heard->errors.clear();
        f.list->CreateContactAsync(NewContact(), f.Callback<ContactPtr>());
        f.bundle.RunAll();
        Answer(answer);
        ASSERT_EQ(f.heard->errors.size(), 1u);
        EXPECT_EQ(Describe(f.heard->errors[0]), "7 1 Did not get exactly one contact.");
        EXPECT_EQ(f.heard->lines, std::vector<std::string>{"error"});
    }
    // Contact 903 came first in the answer with two contacts, so this shows that the first of
    // several is not quietly taken.
    EXPECT_FALSE(f.list->GetBackendMaps().contacts->GetContact(PListContactID(903)));
    EXPECT_TRUE(log.Contains("PartnerList::CreateContactAsync: Did not get exactly one contact."));
}

TEST_F(CreateTest, NewGroupIsInBothViewsWhenTheCallerHearsOfIt)
{
    std::vector<std::string> heardAtResult;
    bool inBoth = false;
    GroupPtr got;
    f.list->CreateGroupAsync(PListCreateGroupParams(L"lab"),
                             f.Callback<GroupPtr>(
                                 [&](const GroupPtr& group)
                                 {
                                     got = group;
                                     heardAtResult = f.heard->lines;
                                     inBoth = f.list->GetGuiMaps().groups->GetGroup(PListGroupID(42)) &&
                                              f.list->GetBackendMaps().groups->GetGroup(PListGroupID(42));
                                 }));
    f.bundle.RunAll();
    ASSERT_EQ(f.bundle.sender->sent.size(), 1u);
    // A group has its own command type, 10, where computers and contacts use 6.
    EXPECT_EQ(f.bundle.sender->sent[0].command.GetCommandType(), 10);
    // The answer names the new group through plain parameters and not through a buddy list: 17
    // carries the ID 42 and 10 the name.
    auto answer = boost::make_shared<qxhelper::BCommand>(22);
    answer->AddParamValue(17, std::uint32_t{42});
    answer->AddParamString(10, L"lab");
    answer->AddParamValue(80, std::uint8_t{1});
    Answer(answer);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->GetID(), PListGroupID(42));
    EXPECT_TRUE(inBoth);
    EXPECT_EQ(heardAtResult, std::vector<std::string>{"result"});
    EXPECT_EQ(f.heard->lines, (std::vector<std::string>{"result", "group added 42"}));

    // An empty name never leaves.
    f.bundle.sender->sent.clear();
    // An empty name is refused locally with the same code 3 1 as a Marrock ID of 0.
    f.list->CreateGroupAsync(PListCreateGroupParams(L""), f.Callback<GroupPtr>());
    f.bundle.RunAll();
    EXPECT_TRUE(f.bundle.sender->sent.empty());
    // The errors were not cleared after the first creation, so a count of 1 also proves that the
    // successful one recorded none.
    ASSERT_EQ(f.heard->errors.size(), 1u);
    EXPECT_EQ(Describe(f.heard->errors[0]), "3 1 Empty name not accepted.");
}

} // namespace
