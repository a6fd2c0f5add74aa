#pragma once

// What the two move-handler tests share: groups A and B with keys, a third
// group without one, texts sealed with a group's key, the way to open them
// with a second key ring that holds only the key blob the server keeps, and
// a computer router that does nothing.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GroupTestSupport.h"
#include "foundation/text/ByteArrayTuple.h"
#include "partnerlist/core/IPListComputerCommandRouter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SecretLogScan.h"

namespace qxmovetest
{

constexpr std::uint32_t kGroupA = 31;
constexpr std::uint32_t kGroupB = 2147483650u;
constexpr std::uint32_t kGroupWithoutKey = 33;

class NullRouter : public qxpartnerlist::Detail::IPListComputerCommandRouter
{
public:
    void RegisterCommandReceiver(std::uint32_t,
                                 const boost::weak_ptr<qxpartnerlist::Detail::IPListComputerCommandReceiver>&) override
    {
    }
    void DeregisterCommandReceiver(std::uint32_t) override {}
};

inline std::vector<std::uint8_t> ToVector(const qxhelper::ByteArrayTuple& bytes)
{
    if (std::get<0>(bytes) == 0)
        return {};
    return std::vector<std::uint8_t>(std::get<1>(bytes).get(), std::get<1>(bytes).get() + std::get<0>(bytes));
}

// A move that logged nothing leaked nothing; otherwise no line may hold one
// of the plain texts.
inline void ExpectNoTextLogged(const qxtestlog::LogCapture& log, const std::vector<std::wstring>& texts)
{
    const std::vector<std::string> lines = log.Lines();
    if (lines.empty())
        return;
    qxtestlog::SecretLogScan scan;
    for (const auto& text : texts)
        scan.AddBytes("plain text", qxstd::ToUtf8(text));
    EXPECT_TRUE(scan.Check(lines));
}

} // namespace qxmovetest
