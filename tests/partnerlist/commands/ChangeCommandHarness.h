#pragma once

// Drives one partner-list session command through each way it can end (the
// server answers, answers with an error, stays silent, or the sender refuses
// the command) and records what reaches the caller's completion object.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <gtest/gtest.h>

#include "account/async/AsyncOperationCB.h"
#include "account/async/ErrorCode.h"
#include "foundation/commands/BCommand.h"
#include "foundation/text/ByteArrayTuple.h"
#include "partnerlist/core/PListComputerData.h"
#include "partnerlist/core/PListDependency.h"
#include "tests/support/PListTestBundle.h"

namespace qxpltest
{

// What reached the caller; owned by a shared pointer that is also the
// completion's trackee, so late deliveries cannot reach a finished test.
template <typename T>
struct OutcomeLog
{
    std::vector<T> results;
    std::vector<qxguibackend::ErrorCode> errors;
    std::size_t Count() const { return results.size() + errors.size(); }
};

template <typename T>
struct RecordedCompletion
{
    std::shared_ptr<OutcomeLog<T>> log = std::make_shared<OutcomeLog<T>>();
    boost::shared_ptr<qxguibackend::AsyncOperationCB<T>> completion;

    explicit RecordedCompletion(const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher)
        : completion(boost::make_shared<qxguibackend::AsyncOperationCB<T>>(dispatcher, log))
    {
        const std::weak_ptr<OutcomeLog<T>> weak = log;
        completion->SetResultHandler(
            [weak](const T& value)
            {
                if (const auto held = weak.lock())
                    held->results.push_back(value);
            });
        completion->SetErrorHandler(
            [weak](const qxguibackend::ErrorCode& error)
            {
                if (const auto held = weak.lock())
                    held->errors.push_back(error);
            });
    }
};

// The test bundle for commands that the test may leave unanswered: the fake
// sender keeps the continuations, which keep the command, which keeps the
// bundle, so they are dropped with the bundle.
struct CommandBundle : PListTestBundle
{
    using PListTestBundle::PListTestBundle;
    ~CommandBundle() { sender->sent.clear(); }
};

// A bundle like the test bundle's, but without a command sender.
inline boost::shared_ptr<qxpartnerlist::Detail::Dependency::PListDependency> DependencyWithoutSender(
    const PListTestBundle& bundle)
{
    return boost::make_shared<qxpartnerlist::Detail::Dependency::PListDependency>(
        bundle.gui, bundle.backend, bundle.session, nullptr, nullptr, nullptr,
        qxpartnerlist::Detail::Dependency::PListDependencyFactories{}, nullptr, nullptr, nullptr, nullptr, true);
}

// A computer of the list as its entry hands it to a command.
inline qxpartnerlist::Detail::PListComputerData Computer(std::uint32_t id, std::uint32_t group)
{
    return qxpartnerlist::Detail::PListComputerData(
        qxpartnerlist::PListComputerID(id), qxpartnerlist::PListMarrockID(123456789),
        qxpartnerlist::PListGroupID(group), L"alias", {}, {}, {}, {}, 0, 0, 0, false, {});
}

inline std::vector<std::uint8_t> WireBytes(const qxhelper::BCommand& command)
{
    const qxhelper::ByteArrayTuple bytes = command.Serialize();
    return std::vector<std::uint8_t>(std::get<1>(bytes).get(), std::get<1>(bytes).get() + std::get<0>(bytes));
}

inline std::vector<std::uint8_t> HexBytes(const std::string& hex)
{
    std::vector<std::uint8_t> bytes;
    std::string digits;
    for (const char c : hex)
        if (c != ' ')
            digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

enum class Ending
{
    Answer,
    ServerError,
    Timeout,
    Refused,
    NoSender,
};

inline const char* Name(Ending ending)
{
    switch (ending)
    {
    case Ending::Answer:
        return "answer";
    case Ending::ServerError:
        return "server error";
    case Ending::Timeout:
        return "time-out";
    case Ending::Refused:
        return "refused send";
    case Ending::NoSender:
        return "no sender";
    }
    return "?";
}

// Makes the command with the dependency and completion given, starts it and
// hands back the only pointer the test keeps (the creator drops its own).
template <typename T>
using StartCommand = std::function<boost::shared_ptr<void>(
    const boost::shared_ptr<qxpartnerlist::Detail::Dependency::PListDependency>& dependency,
    const boost::shared_ptr<qxguibackend::AsyncOperationCB<T>>& completion)>;

// The server's error as the account sender passes it on.
inline qxguibackend::ErrorCode ServerError() { return qxguibackend::ErrorCode(14, 2, L"refused by the server"); }

// Runs the command to the given ending. Checks on the way that it sent
// exactly one command and that nothing but the sender's continuations keeps
// it alive: the command is gone once they are dropped.
template <typename T>
std::shared_ptr<OutcomeLog<T>> RunToEnding(Ending ending, const StartCommand<T>& start)
{
    CommandBundle bundle;
    RecordedCompletion<T> recorded(bundle.backend);
    bundle.sender->accept = ending != Ending::Refused;
    const auto dependency = ending == Ending::NoSender ? DependencyWithoutSender(bundle) : bundle.dependency;
    boost::weak_ptr<void> command = start(dependency, recorded.completion);
    bundle.RunAll();

    if (ending == Ending::Refused || ending == Ending::NoSender)
    {
        EXPECT_TRUE(bundle.sender->sent.empty());
    }
    else if (bundle.sender->sent.size() != 1)
    {
        ADD_FAILURE() << "sent " << bundle.sender->sent.size() << " commands";
    }
    else
    {
        EXPECT_TRUE(recorded.log->Count() == 0) << "an outcome before the server spoke";
        const FakePListCommandSender::Sent sent = bundle.sender->sent.front();
        bundle.sender->sent.clear();
        if (ending == Ending::Answer)
            sent.onAnswer(boost::make_shared<qxhelper::BCommand>(1), L"");
        else if (ending == Ending::ServerError)
            sent.onError(nullptr, ServerError());
        else
            sent.onTimeout(sent.command.GetCommandType());
    }
    bundle.RunAll();
    EXPECT_TRUE(command.expired()) << "the command outlives its continuations";
    return recorded.log;
}

// The error each failing ending must deliver.
inline qxguibackend::ErrorCode ExpectedError(Ending ending)
{
    switch (ending)
    {
    case Ending::ServerError:
        return ServerError();
    case Ending::Timeout:
        return qxguibackend::ErrorCode(2, 1);
    default:
        return qxguibackend::ErrorCode(6, 1, L"could not be handed to the sender");
    }
}

inline void ExpectSameError(const qxguibackend::ErrorCode& actual, const qxguibackend::ErrorCode& expected)
{
    EXPECT_EQ(actual.GetId(), expected.GetId());
    EXPECT_EQ(actual.GetCategory(), expected.GetCategory());
    EXPECT_EQ(actual.GetMessage(), expected.GetMessage());
}

// Every ending delivers exactly one outcome: the result on an answer (checked
// by checkResult), else the error that belongs to the ending.
template <typename T>
void ExpectOneOutcomePerEnding(const StartCommand<T>& start, const std::function<void(const T&)>& checkResult)
{
    for (const Ending ending :
         {Ending::Answer, Ending::ServerError, Ending::Timeout, Ending::Refused, Ending::NoSender})
    {
        SCOPED_TRACE(Name(ending));
        const auto log = RunToEnding<T>(ending, start);
        ASSERT_EQ(log->Count(), 1u);
        if (ending == Ending::Answer)
        {
            ASSERT_EQ(log->results.size(), 1u);
            checkResult(log->results.front());
        }
        else
        {
            ASSERT_EQ(log->errors.size(), 1u);
            ExpectSameError(log->errors.front(), ExpectedError(ending));
        }
    }
}

} // namespace qxpltest
