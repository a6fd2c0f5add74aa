/*
 * Runs requests to create a group against a fake sender and checks what the caller hears. A
 * request that goes out waits in the sender's list until the test calls its answer, error or
 * timeout callback. RunAll() then delivers the outcome to the handlers, which note it in the
 * fixture. A failure before sending needs no callback and is noted by the time Start() returns.
 */
#include "partnerlist/elements/AddGroupCommand.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "GroupTestSupport.h"
#include "crypto/BuddyDataEncryption.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PListTestBundle.h"

namespace
{

using qxgrouptest::Events;
using qxhelper::BCommand;
using qxpartnerlist::PListCreateGroupParams;
using qxpartnerlist::Detail::AddGroupCommand;
using qxpartnerlist::Detail::IPListGroupBackend;
using qxpartnerlist::Detail::PListGroupDependency;

// The type is a parameter so that a test can send a well-formed answer of the wrong type; 22 is
// the one the command accepts.
BCommand AddGroupAnswer(std::uint8_t type, std::uint32_t groupId, const std::wstring& name)
{
    BCommand answer(type);
    answer.AddParamValue(1, std::uint32_t{77});
    answer.AddParamValue(17, groupId);
    answer.AddParamString(10, name);
    answer.AddParamValue(80, std::uint8_t{1});
    return answer;
}

class AddGroupCommandTest : public ::testing::Test
{
protected:
    qxtestlog::LogCapture log;
    qxpltest::PListTestBundle bundle;
    boost::shared_ptr<PListGroupDependency> groupDependency =
        boost::make_shared<PListGroupDependency>(bundle.dependency);
    // Shared with the handlers, which hold their own reference to it.
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::vector<boost::shared_ptr<IPListGroupBackend>> groups;

    // Stored requests hold callbacks. They are dropped here while the bundle and the other members
    // still exist.
    void TearDown() override { bundle.sender->sent.clear(); }

    // Starts the command as the partner list does: the outcome comes back on
    // the backend dispatcher.
    void Start(const std::wstring& name)
    {
        auto completion = boost::make_shared<AddGroupCommand::Completion>(bundle.backend, bundle.dependency);
        auto e = events;
        // The handler refers to the fixture's own vector, so it must not run after the fixture is
        // gone.
        auto& delivered = groups;
        completion->SetResultHandler(
            [e, &delivered](const AddGroupCommand::Group& group)
            {
                delivered.push_back(group);
                e->push_back("result");
            });
        completion->SetErrorHandler([e](const qxguibackend::ErrorCode& error)
                                    { e->push_back(qxgrouptest::Describe(error)); });
        // No reference to the command is kept here, so the test does not prolong its life while an
        // answer is pending.
        boost::make_shared<AddGroupCommand>(PListCreateGroupParams(name), groupDependency, completion)->Start();
        bundle.RunAll();
    }
};

// The new group holds the key that went to the server: what a member note is
// encrypted with here opens with the sent key elsewhere.
TEST_F(AddGroupCommandTest, AnswerYieldsTheGroupHoldingTheSentKey)
{
    Start(L"G");
    ASSERT_EQ(bundle.sender->sent.size(), 1u);
    const BCommand sent = bundle.sender->sent[0].command;
    EXPECT_EQ(sent.GetCommandType(), 10);
    EXPECT_EQ(sent.GetParamIds(), (std::vector<std::uint8_t>{10, 89}));
    EXPECT_EQ(sent.GetParamString(10).second, L"G");
    // The first part of the tuple is the length, so the key parameter must not be empty.
    EXPECT_NE(std::get<0>(sent.GetParam(89)), 0u);
    EXPECT_FALSE(bundle.data->encryption->HasGroupKey(42)) << "no id yet, so nothing is stored";

    // The server's answer brings the id 42, the first moment at which the key can be filed under a
    // group.
    bundle.sender->sent[0].onAnswer(boost::make_shared<BCommand>(AddGroupAnswer(22, 42, L"G")), L"");
    bundle.RunAll();

    ASSERT_EQ(*events, (Events{"result"}));
    ASSERT_TRUE(groups[0]);
    EXPECT_EQ(groups[0]->GetBackendID().GetValue(), 42u);
    EXPECT_EQ(groups[0]->GetBackendData().GetName(), L"G");
    EXPECT_TRUE(groups[0]->GetBackendData().IsOwnGroup());
    EXPECT_EQ(bundle.sender->sent.size(), 1u) << "the group came with its key: no key request";

    const auto sealed = bundle.data->encryption->EncryptStringWithGroupKey(42, L"member note");
    // The note was encrypted with the key stored locally for group 42 and is opened with the blob
    // taken from the request. It reads back only if both are the same key.
    EXPECT_EQ(qxgrouptest::OpenWithBlob(sent.GetParam(89), 42, sealed), L"member note");
}

// One way for a sent request to end: answer plays the sender by calling one callback, and expected
// is the text noted for the resulting error.
struct OutcomeCase
{
    const char* what;
    std::function<void(qxpltest::FakePListCommandSender::Sent&)> answer;
    std::string expected;
};

// Each way the request can end after it was sent gives exactly one error.
TEST_F(AddGroupCommandTest, FailuresAfterSending)
{
    // In the noted text the second ErrorCode argument comes first: ErrorCode(14, 2, L"no") reads
    // "error 2/14 no". The timeout has no text of its own, so its line ends in a blank.
    const std::vector<OutcomeCase> cases = {
        {"error answer", [](auto& s) { s.onError(nullptr, qxguibackend::ErrorCode(14, 2, L"no")); }, "error 2/14 no"},
        {"no answer", [](auto& s) { s.onTimeout(10); }, "error 1/2 "},
        {"answer of another type",
         [](auto& s) { s.onAnswer(boost::make_shared<BCommand>(AddGroupAnswer(1, 42, L"G")), L""); },
         "error 1/8 Unexpected command."},
    };
    for (const OutcomeCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The rows share one fixture. Without clearing both lists, sent[0] would be the request of
        // the previous row.
        events->clear();
        bundle.sender->sent.clear();
        Start(L"G");
        ASSERT_EQ(bundle.sender->sent.size(), 1u);
        c.answer(bundle.sender->sent[0]);
        bundle.RunAll();
        EXPECT_EQ(*events, (Events{c.expected}));
    }
    // This list is not cleared between the rows, so it covers all of them at once.
    EXPECT_TRUE(groups.empty());
}

TEST_F(AddGroupCommandTest, FailuresBeforeSending)
{
    struct Case
    {
        const char* what;
        std::wstring name;
        std::function<void()> prepare;
        std::string expected;
    };
    // The order of the rows matters, as each change to the bundle stays in force. The sender still
    // refuses when the key ring is removed, so getting error 1/7 and not 1/6 shows that the key is
    // made before the send is tried.
    const std::vector<Case> cases = {
        {"empty name", L"", [] {}, "error 1/3 Empty name not accepted."},
        {"refused send", L"G", [this] { bundle.sender->accept = false; },
         "error 1/6 could not be handed to the sender"},
        {"no key ring", L"G", [this] { bundle.data->encryption.reset(); }, "error 1/7 Encryption failed."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        events->clear();
        c.prepare();
        Start(c.name);
        EXPECT_EQ(*events, (Events{c.expected}));
    }
    EXPECT_TRUE(log.Contains("AddGroupCommand::SendAddGroup: Encryption failed."));
    EXPECT_TRUE(bundle.sender->sent.empty());
}

// A key ring without the account key cannot wrap a new key: the caller
// hears the ring's own text.
TEST_F(AddGroupCommandTest, KeyThatCannotBeMadeEndsTheRequest)
{
    bundle.data->encryption = std::make_shared<qxencrypt::BuddyDataEncryption>(L"no account key");
    Start(L"G");
    ASSERT_EQ(events->size(), 1u);
    // rfind() with position 0 tests for a prefix. The ring's wording is left open, but the next
    // check demands that some text follows.
    EXPECT_EQ((*events)[0].rfind("error 1/7 ", 0), 0u) << (*events)[0];
    EXPECT_GT((*events)[0].size(), std::string("error 1/7 ").size());
    EXPECT_TRUE(log.Contains("AddGroupCommand::SendAddGroup: Encryption failed: "));
    EXPECT_TRUE(bundle.sender->sent.empty());
}

} // namespace
