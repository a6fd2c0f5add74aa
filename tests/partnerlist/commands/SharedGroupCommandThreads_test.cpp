// The key requests of one share are answered by the account side on threads
// of its own, at the same time: each batch still ends exactly once, with the
// outcome its answers call for.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "partnerlist/commands/PListGroupSharedData.h"
#include "partnerlist/commands/SharedGroupCommand.h"
#include "tests/partnerlist/commands/SharingTestSupport.h"
#include "tests/support/PListTestBundle.h"

using qxguibackend::ErrorCode;
using qxguibackend::Success;
using qxpltest::Account;
using qxpltest::KeyAnswer;

namespace
{
constexpr std::uint32_t kThreadsGroup = 5;

// Runs each job on a thread of its own, all released at once.
void RunTogether(const std::vector<std::function<void()>>& jobs)
{
    // Each thread spins on this flag, so the first one cannot finish its job before the last one
    // has been created. Without it the answers would tend to run one after another and hardly
    // overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (const auto& job : jobs)
        threads.emplace_back(
            [&go, job]
            {
                while (!go.load())
                    std::this_thread::yield();
                job();
            });
    go.store(true);
    // The threads hold a reference to the local flag, so all must be joined before it goes out of
    // scope. Joining also lets callers read plain, unlocked results afterwards.
    for (auto& thread : threads)
        thread.join();
}
} // namespace

TEST(SharedGroupCommandThreads, ConcurrentAnswersEndEachBatchOnce)
{
    const std::vector<std::uint32_t> accounts{11, 12, 13};
    for (const std::uint32_t account : accounts)
        Account(account); // the keys are made before any thread starts

    for (int round = 0; round < 30; ++round)
    {
        SCOPED_TRACE(round);
        auto ring = qxpltest::MakeKeyRing();
        auto sender = std::make_shared<qxpltest::FakePListCommandSender>();
        qxpltest::Recorder<Success> done;
        // The counter is atomic because a completion may run on whichever thread brings the last
        // answer. The result vectors are plain, so the count is checked before them.
        auto completions = std::make_shared<std::atomic<int>>(0);
        auto callback = boost::make_shared<qxguibackend::ResultAndErrorCallback<Success>>(
            [outcome = done.outcome, completions](Success)
            {
                completions->fetch_add(1);
                outcome->results.push_back(Success{});
            },
            [outcome = done.outcome, completions](const ErrorCode& error)
            {
                completions->fetch_add(1);
                outcome->errors.push_back(error);
            });
        qxpartnerlist::Detail::SharedGroupCommand command(false);
        command.RequestMissingKeys(kThreadsGroup, accounts, ring, sender, callback);
        ASSERT_EQ(sender->sent.size(), accounts.size());

        // Every third round one request times out; the others are answered.
        const bool withTimeout = round % 3 == 0;
        std::vector<std::function<void()>> jobs;
        for (std::size_t i = 0; i < accounts.size(); ++i)
        {
            // The request and the account are copied into the job, since the jobs run after this
            // loop has ended.
            const auto sent = sender->sent[i];
            const std::uint32_t account = accounts[i];
            // Index 1 is account 12, so in rounds 0, 3, 6 and so on up to 27 accounts 11 and 13
            // are answered while 12 times out.
            if (withTimeout && i == 1)
                jobs.push_back([sent] { sent.onTimeout(94); });
            else
                jobs.push_back([sent, account] { sent.onAnswer(KeyAnswer(account, Account(account).publicKey), L""); });
        }
        RunTogether(jobs);

        ASSERT_EQ(completions->load(), 1);
        if (withTimeout)
        {
            ASSERT_EQ(done.outcome->errors.size(), 1u);
            EXPECT_EQ(done.outcome->errors[0].GetId(), 2);
            // Account 11 did get a valid answer, yet its key stays out: a batch with a failed
            // request imports nothing, whatever the order in which the threads ran.
            EXPECT_FALSE(ring->HasBuddyKey(11));
        }
        else
        {
            EXPECT_EQ(done.outcome->results.size(), 1u);
            for (const std::uint32_t account : accounts)
                EXPECT_TRUE(ring->HasBuddyKey(account));
        }
    }
}

TEST(SharedGroupCommandThreads, AnEditorCountsAnswersThatArriveTogether)
{
    qxpltest::PListTestBundle bundle;
    bundle.data->encryption->CreateGroupKey(kThreadsGroup);
    auto editor = std::make_shared<qxpartnerlist::Detail::PListGroupSharedData>(
        qxpartnerlist::PListGroupID(kThreadsGroup), bundle.dependency, false, nullptr, nullptr);
    // Neither account has a public key in the ring yet, so applying these two changes first asks
    // for two keys.
    editor->ChangePermission(qxpartnerlist::PListAccountID(11), 1);
    editor->ChangePermission(qxpartnerlist::PListAccountID(12), 2);
    qxpltest::Recorder<Success> done;
    editor->ApplyAsync(done.callback);
    bundle.RunAll();

    ASSERT_EQ(bundle.sender->sent.size(), 2u);
    const auto first = bundle.sender->sent[0];
    const auto second = bundle.sender->sent[1];
    RunTogether({[first] { first.onAnswer(KeyAnswer(11, Account(11).publicKey), L""); },
                 [second] { second.onAnswer(KeyAnswer(12, Account(12).publicKey), L""); }});
    bundle.RunAll();

    // The share may go out only after both answers are in. A lost count would leave two commands
    // here, and a double count could add a fourth.
    ASSERT_EQ(bundle.sender->sent.size(), 3u);
    EXPECT_EQ(bundle.sender->sent[2].command.GetCommandType(), 83);
    const auto share = bundle.sender->sent[2];
    // A single job still runs on a thread of its own, so the share's answer also arrives from
    // outside the test's thread.
    RunTogether({[share] { share.onAnswer(qxpltest::Answer(), L""); }});
    bundle.RunAll();
    EXPECT_EQ(done.outcome->results.size(), 1u);
    EXPECT_EQ(done.outcome->Count(), 1u);
    bundle.sender->sent.clear();
}
