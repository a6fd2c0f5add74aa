// The two authentication values: build values, replaceable for the process,
// refused when malformed without ever repeating what was given.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ipc/link/IpcAuthValues.h"
#include "tests/support/Hex.h"

using qxinterprocessbase::IpcAuthValues;

namespace
{
std::string Hex(const CryptoPP::SecByteBlock& bytes) { return qxpeers::BytesToHex(bytes.data(), bytes.size()); }
} // namespace

TEST(IpcAuthValues, BuildValuesReplaceableForTheProcess)
{
    // The values are shared by the whole process, so an earlier test may have replaced them; the
    // reset makes the strings saved next the build's own.
    IpcAuthValues::ResetToDefaults();
    const std::string verification = IpcAuthValues::GetVerificationValueHex();
    const std::string answer = IpcAuthValues::GetAnswerValueHex();
    // Two hex digits to a byte: 32 digits are 16 bytes.
    ASSERT_EQ(verification.size(), 32u);
    ASSERT_EQ(answer.size(), 32u);
    EXPECT_NE(verification, answer);
    EXPECT_EQ(Hex(IpcAuthValues::GetVerificationValue()), verification);
    EXPECT_EQ(Hex(IpcAuthValues::GetAnswerValue()), answer);

    // The first value goes in with upper-case digits and is expected back in lower case, so the
    // case of the input is not kept.
    IpcAuthValues::Set("00112233445566778899AABBCCDDEEFF", "ffeeddccbbaa99887766554433221100");
    EXPECT_EQ(Hex(IpcAuthValues::GetVerificationValue()), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(IpcAuthValues::GetVerificationValueHex(), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(Hex(IpcAuthValues::GetAnswerValue()), "ffeeddccbbaa99887766554433221100");

    // This also puts the build values back for later tests in the same process.
    IpcAuthValues::ResetToDefaults();
    EXPECT_EQ(IpcAuthValues::GetVerificationValueHex(), verification);
    EXPECT_EQ(IpcAuthValues::GetAnswerValueHex(), answer);
}

TEST(IpcAuthValues, MalformedValuesChangeNothing)
{
    IpcAuthValues::ResetToDefaults();
    const std::string good = "00112233445566778899aabbccddeeff";
    // Each pair spoils one side only, so a valid partner must not get a malformed value accepted.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"00112233445566778899aabbccddeef", good},   // 31 digits
        {good, "00112233445566778899aabbccddeeff0"}, // 33 digits
        {"0011223344556677889gaabbccddeeff", good},  // not hex
        {good, ""},
    };
    for (const auto& c : cases)
    {
        try
        {
            IpcAuthValues::Set(c.first, c.second);
            ADD_FAILURE() << c.first << " / " << c.second << " accepted";
        }
        catch (const std::invalid_argument& e)
        {
            const std::string message = e.what();
            // Searching for an empty string matches at position 0, which would fail the check for
            // any message, so "#" is sought instead.
            EXPECT_EQ(message.find(c.first.empty() ? "#" : c.first), std::string::npos);
            EXPECT_EQ(message.find(c.second.empty() ? "#" : c.second), std::string::npos);
        }
        // Where the first value is the good one, this catches a Set that stores it before refusing
        // the second.
        EXPECT_NE(IpcAuthValues::GetVerificationValueHex(), good);
    }
}
