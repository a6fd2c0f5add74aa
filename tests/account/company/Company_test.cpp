// The company's rights answers and how a change of the shared rights word
// reaches the front end.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "account/company/Company.h"
#include "account/company/CompanyRights.h"
#include "tests/support/ManualDispatcher.h"
#include "tests/support/WaitUntil.h"

using qxguibackend::Detail::Company;
using qxguibackend::Detail::CompanyRights;
using qxtestdispatch::ManualDispatcher;

namespace
{

using Getter = bool (Company::*)() const;

struct Right
{
    const char* name;
    Getter getter;
    std::uint32_t bits; // a word with only these bits grants the right
    bool outside;       // the answer outside a company
};

const std::vector<Right> Rights = {
    {"Bit0", &Company::HasRightBit0, 0x1, true},
    {"Bit8", &Company::HasRightBit8, 0x100, true},
    {"Bit8Or28 by 8", &Company::HasRightBit8Or28, 0x100, true},
    {"Bit8Or28 by 28", &Company::HasRightBit8Or28, 0x10000000, true},
    {"Bit9", &Company::HasRightBit9, 0x200, true},
    {"Bit12", &Company::HasRightBit12, 0x1000, true},
    {"Bit13", &Company::HasRightBit13, 0x2000, true},
    {"Bit22", &Company::HasRightBit22, 0x400000, true},
    {"Bit23", &Company::HasRightBit23, 0x800000, true},
    {"Bit26", &Company::HasRightBit26, 0x4000000, true},
    {"Bit27", &Company::HasRightBit27, 0x8000000, true},
    {"Bit1", &Company::HasRightBit1, 0x2, false},
};

// The answer a company with the given word must give: any of the right's
// bits set.
bool Granted(const Right& right, std::uint32_t word)
{
    if (right.getter == &Company::HasRightBit8Or28)
        return (word & (0x100 | 0x10000000)) != 0;
    return (word & right.bits) != 0;
}

} // namespace

TEST(Company, OutsideACompanyOrWithoutRightsEverythingButBit1IsGranted)
{
    struct Case
    {
        const char* name;
        std::int32_t id;
        bool withRights;
        std::uint32_t word;
    };
    const Case cases[] = {
        {"company 0, word 0", 0, true, 0},
        {"company 0, every bit", 0, true, 0xFFFFFFFF},
        {"company 7 without a rights object", 7, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto rights = c.withRights ? std::make_shared<CompanyRights>(c.word) : nullptr;
        const auto company = std::make_shared<Company>(c.id, L"Acme", rights, nullptr);
        EXPECT_EQ(company->GetCompanyId(), c.id);
        EXPECT_EQ(company->GetCompanyName(), L"Acme");
        EXPECT_EQ(company->GetCompanyRights(), rights);
        for (const Right& right : Rights)
            EXPECT_EQ(((*company).*right.getter)(), right.outside) << right.name;
    }
}

TEST(Company, InsideACompanyEachRightTestsItsOwnBits)
{
    // Every word with one bit of the table, plus the edges.
    std::vector<std::uint32_t> words = {0, 0xFFFFFFFF, 0x10000000, 0x4 | 0x80, 0xFFFFFFFF & ~0x100u};
    for (const Right& right : Rights)
        words.push_back(right.bits);
    auto rights = std::make_shared<CompanyRights>(0);
    const auto company = std::make_shared<Company>(7, L"Acme", rights, nullptr);
    for (const std::uint32_t word : words)
    {
        rights->SetRights(word);
        EXPECT_EQ(rights->GetRights(), word);
        for (const Right& right : Rights)
            EXPECT_EQ(((*company).*right.getter)(), Granted(right, word)) << right.name << " word " << std::hex << word;
    }

    rights->SetRights(0x10000000);
    EXPECT_FALSE(company->HasRightBit8());
    EXPECT_TRUE(company->HasRightBit8Or28());
    EXPECT_TRUE(rights->HasRight(0x10000000));
    EXPECT_FALSE(rights->HasRight(0x100));
}

TEST(Company, ChangedSignalRunsOnTheCompanysDispatcher)
{
    auto dispatcher = boost::make_shared<ManualDispatcher>();
    auto rights = std::make_shared<CompanyRights>(0);
    // One rights object, two companies: the front end's and the session's.
    const auto frontEnd = std::make_shared<Company>(7, L"Acme", rights, dispatcher);
    const auto session = std::make_shared<Company>(7, L"Acme", rights, nullptr);

    int frontEndCalls = 0, offDispatcher = 0, sessionCalls = 0, rightsCalls = 0;
    frontEnd->ConnectChanged([&] {
        ++frontEndCalls;
        offDispatcher += dispatcher->IsCurrent() ? 0 : 1;
        EXPECT_TRUE(frontEnd->HasRightBit0()) << "the new word is stored before anyone hears of it";
    });
    session->ConnectChanged([&] { ++sessionCalls; });
    rights->ConnectChanged([&] { ++rightsCalls; });

    rights->SetRights(0x1);
    EXPECT_EQ(rightsCalls, 1);
    EXPECT_EQ(sessionCalls, 1) << "without a dispatcher before SetRights returns";
    EXPECT_EQ(frontEndCalls, 0) << "with one only when the dispatcher runs";
    EXPECT_EQ(dispatcher->RunAll(), 1);
    EXPECT_EQ(frontEndCalls, 1);
    EXPECT_EQ(offDispatcher, 0);
}

TEST(Company, ADestroyedCompanyHearsNothing)
{
    auto dispatcher = boost::make_shared<ManualDispatcher>();
    auto rights = std::make_shared<CompanyRights>(0);
    int calls = 0;

    // Destroyed before the change.
    for (auto d : {boost::shared_ptr<ManualDispatcher>(), dispatcher})
    {
        auto company = std::make_shared<Company>(7, L"Acme", rights, d);
        company->ConnectChanged([&] { ++calls; });
        company.reset();
    }
    rights->SetRights(0x2);
    EXPECT_EQ(dispatcher->Posted(), 0);

    // Destroyed between the post and the run: the posted closure finds it gone.
    auto company = std::make_shared<Company>(7, L"Acme", rights, dispatcher);
    company->ConnectChanged([&] { ++calls; });
    rights->SetRights(0x3);
    EXPECT_EQ(dispatcher->Queued(), 1u);
    company.reset();
    dispatcher->RunAll();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(rights->GetRights(), 0x3u) << "the rights object outlives its companies";
}

// The rights word changes on the thread of the change command while the front
// end reads rights and companies come and go.
TEST(Company, RightsChangeWhileCompaniesComeAndGo)
{
    // Every word the changer writes grants HasRightBit8Or28.
    auto rights = std::make_shared<CompanyRights>(0x100);
    auto dispatcher = boost::make_shared<ManualDispatcher>();
    std::atomic<bool> stop{false};
    std::atomic<int> changes{0};
    std::thread changer([&] {
        for (std::uint32_t word = 0; !stop; ++word)
        {
            rights->SetRights(word % 2 ? 0x100 : 0x10000000);
            ++changes;
        }
    });
    std::atomic<int> heard{0};
    const auto churn = [&] {
        auto company = std::make_shared<Company>(7, L"Acme", rights, heard % 2 ? dispatcher : nullptr);
        company->ConnectChanged([&heard] { ++heard; });
        EXPECT_TRUE(company->HasRightBit8Or28());
        EXPECT_FALSE(company->HasRightBit1());
        // Not RunAll: the changer posts as fast as jobs run.
        dispatcher->RunQueued();
        return company;
    };
    for (int i = 0; i < 300; ++i)
        churn();
    // Overlap with the changer for sure, however the threads were scheduled:
    // the last company stays until the next is made, so a change that comes
    // while this thread waits for its turn is heard too.
    std::shared_ptr<Company> held;
    EXPECT_TRUE(testwait::WaitUntil([&] {
        held = churn();
        return changes > 100 && heard > 0;
    }));
    held.reset();
    stop = true;
    changer.join();
    dispatcher->RunAll();
}
