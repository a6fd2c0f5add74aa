#pragma once

// The checks that the password and the note commands share: the text leaves
// only encrypted with the key of the computer's group, and a text that cannot
// be encrypted never leaves.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/text/TextConversion.h"
#include "tests/partnerlist/commands/ChangeCommandHarness.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SecretLogScan.h"

namespace qxpltest
{

struct EncryptedChange
{
    using Start = std::function<boost::shared_ptr<void>(
        const boost::shared_ptr<qxpartnerlist::Detail::Dependency::PListDependency>& dependency,
        const qxpartnerlist::Detail::PListComputerData& computer, const std::wstring& text,
        const boost::shared_ptr<qxguibackend::AsyncOperationCB<qxhelper::ByteArrayTuple>>& completion)>;

    Start start;
    std::uint8_t textParam;
    // Parameter ids of the command, ascending.
    std::vector<std::uint8_t> params;
    const char* noKeyRingLog;
    const char* encryptionErrorLog;
};

inline std::vector<std::uint8_t> ToVector(const qxhelper::ByteArrayTuple& bytes)
{
    if (std::get<0>(bytes) == 0)
        return {};
    return std::vector<std::uint8_t>(std::get<1>(bytes).get(), std::get<1>(bytes).get() + std::get<0>(bytes));
}

inline bool Holds(const std::vector<std::uint8_t>& haystack, const std::string& needle)
{
    return !needle.empty() &&
           std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Nothing logged leaks nothing; otherwise no line may hold a secret.
inline void ExpectNoSecretLogged(const qxtestlog::SecretLogScan& scan, const qxtestlog::LogCapture& log)
{
    const std::vector<std::string> lines = log.Lines();
    if (!lines.empty())
    {
        EXPECT_TRUE(scan.Check(lines));
    }
}

// Group 7 holds computer 5. A second key ring of the same account, given the
// group key only as the wrapped blob the server would keep, opens the text:
// so it was encrypted with the group's key and nothing else. The result is
// the bytes that were sent, for the entry to keep.
inline void ExpectSentOnlyEncryptedWithTheGroupKey(const EncryptedChange& change)
{
    qxtestlog::LogCapture log;
    qxtestlog::SecretLogScan scan;
    scan.AddBytes("plain text", std::string("hunter2"));
    for (const std::wstring text : {L"hunter2", L"", L"p\u00e4ss w\u00f6rd \u20ac"})
    {
        SCOPED_TRACE(qxstd::ToUtf8(text));
        CommandBundle bundle;
        RecordedCompletion<qxhelper::ByteArrayTuple> recorded(bundle.backend);
        bundle.data->encryption->CreateGroupKey(7);
        change.start(bundle.dependency, Computer(5, 7), text, recorded.completion);
        bundle.RunAll();

        ASSERT_EQ(bundle.sender->sent.size(), 1u);
        const qxhelper::BCommand command = bundle.sender->sent.front().command;
        EXPECT_EQ(command.GetCommandType(), 25);
        EXPECT_EQ(command.GetParamIds(), change.params);
        EXPECT_EQ(command.GetParamValue<std::uint32_t>(18).second, 5u);
        if (command.HasParam(249))
        {
            EXPECT_EQ(command.GetParamValue<std::uint32_t>(249), std::make_pair(std::uint64_t{4}, 1u));
        }

        const qxhelper::ByteArrayTuple sealed = command.GetParam(change.textParam);
        scan.AddBytes("sealed text", sealed);
        EXPECT_FALSE(Holds(ToVector(sealed), qxstd::ToUtf8(text)));
        const auto other = MakeKeyRing();
        other->ImportGroupKey(7, bundle.data->encryption->ExportGroupKey(7));
        EXPECT_EQ(other->DecryptStringWithGroupKey(7, sealed), text);

        bundle.sender->sent.front().onAnswer(boost::make_shared<qxhelper::BCommand>(1), L"");
        bundle.RunAll();
        ASSERT_EQ(recorded.log->results.size(), 1u);
        EXPECT_EQ(ToVector(recorded.log->results.front()), ToVector(sealed));
        EXPECT_TRUE(recorded.log->errors.empty());
    }
    ExpectNoSecretLogged(scan, log);
}

// Without a key ring, or without a key for the group, nothing is sent and the
// caller hears id 7 "Encryption error." once.
inline void ExpectUnencryptableTextNeverLeaves(const EncryptedChange& change)
{
    struct Case
    {
        const char* name;
        bool withKeyRing;
        const char* logLine;
    };
    const Case cases[] = {
        {"no key ring", false, change.noKeyRingLog},
        {"no key for the group", true, change.encryptionErrorLog},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        qxtestlog::LogCapture log;
        CommandBundle bundle(c.withKeyRing);
        RecordedCompletion<qxhelper::ByteArrayTuple> recorded(bundle.backend);
        change.start(bundle.dependency, Computer(5, 7), L"hunter2", recorded.completion);
        bundle.RunAll();

        EXPECT_TRUE(bundle.sender->sent.empty());
        ASSERT_EQ(recorded.log->Count(), 1u);
        ASSERT_EQ(recorded.log->errors.size(), 1u);
        ExpectSameError(recorded.log->errors.front(), qxguibackend::ErrorCode(7, 1, L"Encryption error."));
        EXPECT_TRUE(log.Contains(c.logLine)) << log.Since();
        qxtestlog::SecretLogScan scan;
        scan.AddBytes("plain text", std::string("hunter2"));
        EXPECT_TRUE(scan.Check(log.Lines()));
    }
}

} // namespace qxpltest
