// The log scan that the partner-list tests run over their captured log: it
// must find a secret in every form a log site could print it, and must not
// cry wolf over ordinary lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/commands/BCommand.h"
#include "tests/support/SecretLogScan.h"

using qxtestlog::SecretLogScan;

namespace
{

// 20 bytes, all distinct, one of them a zero byte.
const std::string kSecret("\x9A\x01\x00\x7F\xE3\x42\x11\xC0\x5D\x66\xB8\x0F\x27\xD4\x83\x3C\x95\xAE\x70\x1B", 20);

TEST(SecretLogScan, FindsTheSecretInEveryPrintedForm)
{
    struct Case
    {
        const char* name;
        std::string line;
        bool leaks;
    };
    const Case cases[] = {
        {"raw bytes inside text", "blob: " + kSecret + " end", true},
        {"raw bytes widened to characters",
         "blob: \xC2\x9A\x01" + std::string(1, '\0') + "\x7F\xC3\xA3\x42\x11\xC3\x80\x5D\x66\xC2\xB8\x0F end", true},
        {"lower-case hex", "key 9a01007fe34211c05d66b80f27d4833c95ae701b", true},
        {"upper-case hex", "key 9A01007FE34211C05D66B80F27D4833C95AE701B", true},
        {"spaced hex", "bytes 9a 01 00 7f e3 42 11 c0 5d 66 b8 0f 27", true},
        {"colon hex", "bytes 9A:01:00:7F:E3:42:11:C0:5D:66:B8:0F", true},
        {"dashed hex", "bytes 9a-01-00-7f-e3-42-11-c0-5d-66-b8-0f", true},
        {"the last twelve bytes", "tail 5d66b80f27d4833c95ae701b and more", true},
        {"a stretch from the middle", "mid 42 11 c0 5d 66 b8 0f 27 d4 83 3c 95", true},
        {"eleven bytes only", "short 9a01007fe34211c05d66b8", false},
        {"unrelated line", "AddBuddyCommand::OnError: category 1, value 2", false},
        {"zeros", std::string(64, '0'), false},
    };
    SecretLogScan scan;
    ASSERT_TRUE(scan.AddBytes("key", kSecret));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scan.Scan({"first line", c.line}).size(), c.leaks ? 1u : 0u);
        EXPECT_EQ(static_cast<bool>(scan.Check({c.line})), !c.leaks);
    }
}

TEST(SecretLogScan, TakesTheSecretParametersOfACommand)
{
    qxhelper::BCommand command(6);
    command.AddParam(89, kSecret.data(), kSecret.size());
    command.AddParam(93, kSecret.data() + 4, 16);
    command.AddParamValue(17, std::uint32_t(7));
    SecretLogScan scan;
    // 17 is too short to tell from chance; 36 is absent.
    EXPECT_EQ(scan.AddCommandParams("sent", command, {89, 93, 17, 36}), 2u);
    const std::vector<SecretLogScan::Finding> findings =
        scan.Scan({"nothing here", "session e3 42 11 c0 5d 66 b8 0f 27 d4 83 3c"});
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0].label, "sent/param 89");
    EXPECT_EQ(findings[1].label, "sent/param 93");
    EXPECT_EQ(findings[1].line, 1u);
}

TEST(SecretLogScan, AnEmptyCaptureIsNoProof)
{
    SecretLogScan scan;
    scan.AddBytes("key", kSecret);
    EXPECT_FALSE(scan.Check({}));
    EXPECT_TRUE(scan.Check({"a line"}));
}

} // namespace
