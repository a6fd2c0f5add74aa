// The sync with the shares of a group while the backend, the GUI side and
// the account side each run on a thread of their own: the public-key answers
// arrive on the account side's thread while the backend finishes other
// steps, and the command still counts its steps on the backend alone and
// ends exactly once. Runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/uuid/nil_generator.hpp>

#include "partnerlist/commands/manageddevice/SyncWithSharesCommand.h"
#include "tests/partnerlist/commands/SharingTestSupport.h"
#include "tests/partnerlist/commands/manageddevice/CommandTestSupport.h"
#include "tests/support/ThreadDispatcher.h"
#include "tests/support/WaitUntil.h"

using qxmdtest::Entry;
using qxpartnerlist::Detail::SyncWithSharesCommand;

namespace
{
const std::vector<std::uint32_t> kNewManagers{21, 23, 24};

std::size_t CountOf(const qxmdtest::RecordingCommandSender& sender, std::uint8_t type)
{
    std::size_t count = 0;
    for (const auto sent : sender.Types())
        count += sent == type ? 1 : 0;
    return count;
}

bool WaitFor(const qxmdtest::RecordingCommandSender& sender, std::uint8_t type, std::size_t count)
{
    return testwait::WaitUntil([&] { return CountOf(sender, type) >= count; });
}
} // namespace

TEST(SyncWithSharesThreads, KeyAnswersOnTheAccountThreadAreCountedOnTheBackend)
{
    for (const std::uint32_t account : kNewManagers)
        qxpltest::Account(account); // made before any thread runs

    auto gui = boost::make_shared<qxtestdispatch::ThreadDispatcher>();
    auto backend = boost::make_shared<qxtestdispatch::ThreadDispatcher>();
    auto accountSide = boost::make_shared<qxtestdispatch::ThreadDispatcher>();
    {
        qxmdtest::CommandBundle bundle(nullptr, gui, backend);
        auto& sender = *bundle.sender;
        // The device service's answers reach the command on the backend, as
        // the real sender posts them there.
        const auto answerOnBackend = [&](const qxmdtest::Outgoing& out,
                                         const qxhelper::BCommand& answer = qxhelper::BCommand(1))
        { backend->Post([out, answer] { qxmdtest::Succeed(out, answer); }); };

        for (int round = 0; round < 10; ++round)
        {
            SCOPED_TRACE(round);
            bundle.data->encryption = qxpltest::MakeKeyRing(); // every key is asked for again
            sender.Clear();
            qxmdtest::RecordedCompletion caller(gui);
            auto command = boost::make_shared<SyncWithSharesCommand>(
                bundle.dependency, 0x5151, qxroutertest::ManagementId(0xAB), 77, 5, 3, boost::none, caller.completion);
            backend->Post([command] { command->Start(); });
            command.reset();

            ASSERT_TRUE(WaitFor(sender, 11, 1));
            answerOnBackend(sender.Find(11));
            ASSERT_TRUE(WaitFor(sender, 8, 1));
            std::vector<Entry> entries;
            for (const std::uint32_t account : kNewManagers)
                entries.push_back(Entry{boost::uuids::nil_uuid(), {{5, account}}});
            entries.push_back(Entry{qxroutertest::ManagementId(22), {{5, 22}}});
            answerOnBackend(sender.Find(8), qxmdtest::ListAnswer(qxmdtest::ManagementList(entries)));

            // The first account's key comes, and its manager is added; the
            // other two key requests end (time-out, refusal) on the account
            // side's thread while the backend finishes the first manager.
            ASSERT_TRUE(WaitFor(sender, 94, kNewManagers.size()));
            const auto first = sender.Find(94, 0);
            const auto second = sender.Find(94, 1);
            const auto third = sender.Find(94, 2);
            const std::uint32_t account = first.command.GetParamValue<std::uint32_t>(200).second;
            const auto answer = qxpltest::KeyAnswer(account, qxpltest::Account(account).publicKey);
            accountSide->Post([first, answer] { first.onAnswer(answer, L""); });
            ASSERT_TRUE(WaitFor(sender, 10, 1));
            answerOnBackend(sender.Find(10));
            ASSERT_TRUE(WaitFor(sender, 4, 1));
            answerOnBackend(sender.Find(4));
            accountSide->Post([second] { second.onTimeout(94); });
            accountSide->Post([third]
                              { third.onError(qxpltest::Answer(94), qxguibackend::ErrorCode(3, 1, L"refused")); });

            ASSERT_TRUE(testwait::WaitUntil([&] { return caller.outcomes->Count() >= 1; }));
            ASSERT_TRUE(testwait::WaitUntil([&] { return backend->IsIdle() && gui->IsIdle(); }));
            EXPECT_EQ(caller.outcomes->Count(), 1);
            std::lock_guard<std::mutex> guard(caller.outcomes->mutex);
            ASSERT_EQ(caller.outcomes->errors.size(), 1u);
            EXPECT_EQ(caller.outcomes->errors[0].GetMessage(), L"Sync with shares failed.");
            EXPECT_EQ(CountOf(sender, 10), 1u);
        }
        accountSide->Stop();
        backend->Stop();
        gui->Stop();
    }
}
