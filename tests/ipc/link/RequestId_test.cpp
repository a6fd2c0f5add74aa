// The request id every sent command carries (parameter 255): the link's send
// and the account's sender both take it from here, the sender before the send
// so that it can wait for the answer that names it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/commands/BCommand.h"
#include "ipc/link/IInterProcessBase.h"

TEST(EnsureRequestId, KeepsAUsableIdAndReplacesAMissingZeroOrMalformedOne)
{
    struct Case
    {
        const char* what;
        std::function<void(qxhelper::BCommand&)> prepare;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"set", [](qxhelper::BCommand& c) { c.AddParamValue(qxhelper::BCmdParamRequestId, std::uint32_t(7)); }, true},
        {"missing", [](qxhelper::BCommand&) {}, false},
        {"zero", [](qxhelper::BCommand& c) { c.AddParamValue(qxhelper::BCmdParamRequestId, std::uint32_t(0)); }, false},
        {"two bytes",
         [](qxhelper::BCommand& c)
         { c.AddParamByteArray(qxhelper::BCmdParamRequestId, qxhelper::CreateByteArrayTuple(2)); },
         false},
    };
    std::vector<std::uint32_t> fresh;
    for (const Case& c : cases)
    {
        qxhelper::BCommand command(52, 4, nullptr);
        c.prepare(command);
        const std::uint32_t id = qxinterprocessbase::EnsureRequestId(command);
        const auto carried = command.GetParamValue<std::uint32_t>(qxhelper::BCmdParamRequestId);
        EXPECT_EQ(carried.first, sizeof(std::uint32_t)) << c.what;
        EXPECT_EQ(carried.second, id) << c.what << ": the command carries the id answered";
        EXPECT_NE(id, 0u) << c.what;
        if (c.kept)
            EXPECT_EQ(id, 7u) << c.what;
        else
            fresh.push_back(id);
        EXPECT_EQ(qxinterprocessbase::EnsureRequestId(command), id) << c.what << ": asked again, the id stays";
    }
    for (std::size_t i = 1; i < fresh.size(); ++i)
        EXPECT_NE(fresh[i], fresh[i - 1]) << "each replacement is a new id";
}
