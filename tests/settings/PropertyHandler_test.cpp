/*
 * Exercises PropertyHandler with GoogleTest: how a read picks between default, changed and
 * enforced values, how a change is filtered, stored and announced, and how wrong types and unknown
 * keys are handled. Tests on the fixture start from the same three registered properties, connect
 * handlers, push a change through SetPropertyValue and then compare the stored value, the recorded
 * calls and the log lines. Callbacks write into locals of the test body by reference, so changes
 * must be made while those locals are alive. The last test runs changes, reads and connections
 * from four threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/uuid/nil_generator.hpp>

#include "SettingsTestSupport.h"
#include "settings/core/PropertyHandler.h"
#include "settings/storage/CStorageTextfile.h"

using namespace qxhelper;
using namespace settingstest;

namespace
{

const PropertyFlags kUserInt = 0x200000002ULL;
const PropertyFlags kUserBool = 0x1000000002ULL;
const PropertyFlags kUserString = 0x800000002ULL;

// Fixture giving each test a fresh handler with Count = 5, Flag = true and Name = "dflt". Tests
// rely on these defaults, so altering one changes expected values further down.
class Handler : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_handler->AddProperty(L"Count", std::int32_t(5), kUserInt);
        m_handler->AddProperty(L"Flag", true, kUserBool);
        m_handler->AddProperty(L"Name", L"dflt", kUserString);
    }

    // Held by shared_ptr because LoadFromStorage throws std::bad_weak_ptr on a handler without a
    // shared owner.
    std::shared_ptr<PropertyHandler> m_handler = std::make_shared<PropertyHandler>(2, 0);
    LogView m_log;
};

// Records the keys reported by the untyped value signal. The connected lambda keeps this object's
// address, so a Calls must not be copied, moved or destroyed while changes can still arrive.
struct Calls
{
    std::vector<std::wstring> log;
    // The returned connection may be dropped: tests that ignore it still receive calls.
    PropertyHandler::Connection Watch(PropertyHandler& handler, const std::wstring& key)
    {
        return handler.ConnectValueChanged(
            key, [this](const std::wstring& k, const PropertyValue&) { log.push_back(L"value:" + k); }, false);
    }
};

} // namespace

// Builds up the layers one at a time: default 5, then the user's 6, then the enforced 8, each
// hiding the one before while GetDefaultValue keeps answering 5.
TEST_F(Handler, DomainsAnswerInOrder)
{
    EXPECT_EQ(m_handler->GetInt(L"Count"), 5);
    m_handler->SetPropertyValue(L"Count", std::int32_t(6), false, ChangedByUser);
    EXPECT_EQ(m_handler->GetInt(L"Count"), 6);
    EXPECT_EQ(m_handler->GetDefaultValue(L"Count"), PropertyValue(std::int32_t(5)));

    auto enforced = std::make_shared<SettingsDomainBase>(ISettingsDomain::TypeEnforced, "Policy", 9,
                                                         boost::uuids::nil_uuid());
    // Filling the domain has no effect on the handler until AddEnforcedDomain. Only Count gets a
    // value here, which is why Flag stays unenforced afterwards.
    enforced->SetValue(L"Count", std::int32_t(8));
    EXPECT_FALSE(m_handler->HasEnforcedDomains());
    EXPECT_EQ(m_handler->GetNonDefaultDomainName(), "");
    m_handler->AddEnforcedDomain(enforced);
    EXPECT_TRUE(m_handler->HasEnforcedDomains());
    EXPECT_EQ(m_handler->GetNonDefaultDomainName(), "Policy");
    EXPECT_TRUE(m_handler->IsEnforced(L"Count"));
    EXPECT_FALSE(m_handler->IsEnforced(L"Flag"));
    EXPECT_EQ(m_handler->GetInt(L"Count"), 8);

    // An enforced property refuses every change, and nobody is told.
    Calls calls;
    calls.Watch(*m_handler, L"Count");
    m_handler->SetPropertyValue(L"Count", std::int32_t(1), false, ChangedByUser);
    EXPECT_TRUE(m_log.Contains("PropertyHandler tried to change enforced property 'Count'"));
    EXPECT_TRUE(calls.log.empty());
    // Looks below the enforced 8: the refused 1 must not have reached the persistent domain, which
    // still holds the user's 6.
    EXPECT_EQ(m_handler->GetPersistentDomain()->GetValue(L"Count"), PropertyValue(std::int32_t(6)));
}

TEST_F(Handler, IntHandlerGetsThePreviousValueAndReadsTheNewOne)
{
    std::vector<std::pair<std::int32_t, std::int32_t>> seen;
    // Reading the handler from inside the callback shows that the new value is stored before the
    // signal fires. Going from 5 to 7 therefore records the pair {5, 7}.
    m_handler->ConnectIntChanged(
        L"Count", [&](const std::wstring& key, std::int32_t previous) { seen.emplace_back(previous, m_handler->GetInt(key)); },
        false);
    m_handler->SetPropertyValue(L"Count", std::int32_t(7), false, ChangedByUser);
    EXPECT_EQ(seen, (std::vector<std::pair<std::int32_t, std::int32_t>>{{5, 7}}));
    // Every change fires once, an equal value too.
    m_handler->SetPropertyValue(L"Count", std::int32_t(7), false, ChangedByUser);
    EXPECT_EQ(seen.size(), 2u);
}

// With both int and bool handlers on a bool property, the int signal is the one considered. It
// doesn't fit the value, and the bool signal is not tried as a fallback, so neither counter moves.
// The untyped value signal is independent of this and still fires.
TEST_F(Handler, OnlyTheFirstWatchedTypedSignalIsConsidered)
{
    int intCalls = 0;
    int boolCalls = 0;
    Calls calls;
    m_handler->ConnectIntChanged(L"Flag", [&](const std::wstring&, std::int32_t) { ++intCalls; }, false);
    m_handler->ConnectBoolChanged(L"Flag", [&](const std::wstring&, bool) { ++boolCalls; }, false);
    calls.Watch(*m_handler, L"Flag");
    m_handler->SetPropertyValue(L"Flag", false, false, ChangedByUser);
    EXPECT_EQ(intCalls, 0);
    EXPECT_EQ(boolCalls, 0);
    EXPECT_EQ(calls.log, std::vector<std::wstring>{L"value:Flag"});
}

// Connecting the second handler with call-now fires the whole signal, so the first handler,
// connected without it, runs too. Both receive the current value, true, although nothing changed.
TEST_F(Handler, CallNowCallsEveryHandlerOfThatSignal)
{
    std::vector<std::wstring> seen;
    m_handler->ConnectBoolChanged(L"Flag", [&](const std::wstring&, bool v) { seen.push_back(v ? L"a1" : L"a0"); },
                                  false);
    m_handler->ConnectBoolChanged(L"Flag", [&](const std::wstring&, bool v) { seen.push_back(v ? L"b1" : L"b0"); },
                                  true);
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"a1", L"b1"}));
}

TEST_F(Handler, ModifySetHandlersDecide)
{
    // Each row starts from 5 and tries to set 9; stored and signalled are what must hold
    // afterwards, and what labels a failure.
    const struct
    {
        const char* what;
        std::vector<std::function<bool(const Property::Continuation&)>> handlers;
        std::int32_t stored;
        bool signalled;
    } cases[] = {
        {"continuation with another value, false",
         {[](const Property::Continuation& c) {
             // Stores 42 directly through the continuation, while returning false keeps the
             // original 9 from being written. The int signal stays silent even though the value
             // has changed.
             c(L"Count", std::int32_t(42));
             return false;
         }},
         42,
         false},
        {"false alone", {[](const Property::Continuation&) { return false; }}, 5, false},
        {"true", {[](const Property::Continuation&) { return true; }}, 9, true},
        {"two handlers, the second decides",
         {[](const Property::Continuation&) { return false; }, [](const Property::Continuation&) { return true; }},
         9,
         true},
    };
    for (const auto& c : cases)
    {
        // A new handler per row, so that neither connected callbacks nor stored values carry over
        // from the previous one.
        auto handler = std::make_shared<PropertyHandler>(2, 0);
        handler->AddProperty(L"Count", std::int32_t(5), kUserInt);
        std::vector<int> order;
        for (std::size_t i = 0; i < c.handlers.size(); ++i)
        {
            auto decide = c.handlers[i];
            handler->ConnectModifySet(L"Count", [&order, decide, i](const std::wstring&, const PropertyValue&,
                                                                    const Property::Continuation& next) {
                order.push_back(static_cast<int>(i));
                return decide(next);
            });
        }
        bool signalled = false;
        handler->ConnectIntChanged(L"Count", [&](const std::wstring&, std::int32_t) { signalled = true; }, false);
        handler->SetPropertyValue(L"Count", std::int32_t(9), false, ChangedByUser);
        EXPECT_EQ(handler->GetInt(L"Count"), c.stored) << c.what;
        EXPECT_EQ(signalled, c.signalled) << c.what;
        // Together these two checks prove that each callback ran once and in connection order; a
        // false from the first does not stop the second.
        EXPECT_EQ(order.size(), c.handlers.size()) << c.what;
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << c.what;
    }
}

// A change to an unregistered key can be read back, but it has no flags, fires no signal and
// creates no file even with a storage attached.
TEST_F(Handler, UnregisteredKeysLiveInMemoryOnly)
{
    TempDir dir;
    CStorageTextfile::SetFilePathForKind(2, dir.WFile("client.conf"));
    m_handler->SetStorage(std::make_shared<CStorageTextfile>(2, false, L""));

    int fired = 0;
    m_handler->ConnectValueChanged(L"Ghost", [&](const std::wstring&, const PropertyValue&) { ++fired; }, false);
    m_handler->SetPropertyValue(L"Ghost", std::int32_t(3), false, ChangedByUser);
    EXPECT_EQ(m_handler->GetInt(L"Ghost"), 3);
    EXPECT_FALSE(m_handler->IsPropertyRegistered(L"Ghost"));
    EXPECT_EQ(m_handler->GetPropertyFlags(L"Ghost"), 0u);
    EXPECT_EQ(fired, 0);
    EXPECT_FALSE(Exists(dir.File("client.conf")));

    // Call-now on an unknown key reads through the failing getter once.
    std::vector<std::wstring> seen;
    m_handler->ConnectStringChanged(L"Nothing", [&](const std::wstring&, std::wstring v) { seen.push_back(v); },
                                    true);
    EXPECT_EQ(seen, std::vector<std::wstring>{L""});
    EXPECT_TRUE(m_log.Contains("GetString failed for Nothing"));
    // Starts as true so that the false below can only come from the callback having run.
    bool enforced = true;
    m_handler->ConnectEnforcedChanged(L"Nothing", [&](const std::wstring&, bool v) { enforced = v; }, true);
    EXPECT_FALSE(enforced);
    // The path is set on the class, not on an instance, so it would outlast this test and its
    // temporary directory. EXPECT checks don't return early, so this line is reached even after
    // one fails.
    CStorageTextfile::SetFilePathForKind(2, L"");
}

// A second AddProperty swaps the flags and the value and also drops connected handlers: the change
// from 50 to 51 no longer reaches the callback.
TEST_F(Handler, RegisteringAgainReplacesEverything)
{
    int fired = 0;
    m_handler->ConnectIntChanged(L"Count", [&](const std::wstring&, std::int32_t) { ++fired; }, false);
    m_handler->AddProperty(L"Count", std::int32_t(50), 0x200000001ULL);
    EXPECT_EQ(m_handler->GetPropertyFlags(L"Count"), 0x200000001ULL);
    EXPECT_EQ(m_handler->GetInt(L"Count"), 50);
    m_handler->SetPropertyValue(L"Count", std::int32_t(51), false, ChangedByUser);
    EXPECT_EQ(fired, 0);
}

// Getters don't convert between types. Flag is true yet GetInt gives 0, not 1, and Count is 5 yet
// GetInt64 gives 0 and GetBool false, each with its own log line.
TEST_F(Handler, TypedReadsAreStrict)
{
    const struct
    {
        std::function<bool()> zero;
        const char* line;
    } cases[] = {
        {[&] { return m_handler->GetInt(L"Flag") == 0; }, "GetInt failed for Flag"},
        {[&] { return m_handler->GetInt64(L"Count") == 0; }, "GetInt64 failed for Count"},
        {[&] { return m_handler->GetDouble(L"Count") == 0.0; }, "GetDouble failed for Count"},
        {[&] { return m_handler->GetString(L"Count").empty(); }, "GetString failed for Count"},
        {[&] { return !m_handler->GetBool(L"Count"); }, "GetBool failed for Count"},
        {[&] { return std::get<0>(m_handler->GetByteArrayPtrTuple(L"Unknown")) == 0; },
         "GetByteArrayPtrTuple failed for Unknown"},
    };
    for (const auto& c : cases)
    {
        m_log.Mark();
        EXPECT_TRUE(c.zero()) << c.line;
        EXPECT_TRUE(m_log.Contains(c.line)) << c.line;
    }
}

TEST_F(Handler, WrongTypeIsRefusedWithoutThrowing)
{
    int fired = 0;
    m_handler->ConnectValueChanged(L"Count", [&](const std::wstring&, const PropertyValue&) { ++fired; }, false);
    m_handler->SetPropertyValue(L"Count", L"seven", false, ChangedByLogic);
    // Even an int64 7, which would fit, is refused for an int32 property.
    m_handler->SetPropertyValue(L"Count", std::int64_t(7), false, ChangedByLogic);
    EXPECT_EQ(m_handler->GetInt(L"Count"), 5);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(m_log.Count("PropertyHandler refused a value of the wrong type for 'Count'"), 2u);
}

TEST_F(Handler, LoadAnnouncesEveryDefaultAndNeedsASharedOwner)
{
    std::vector<std::wstring> seen;
    m_handler->ConnectStringChanged(L"Name", [&](const std::wstring&, std::wstring v) { seen.push_back(v); }, false);
    m_handler->SetPropertyValue(L"Name", L"changed", false, ChangedByUser);
    m_handler->LoadFromStorage(nullptr, 0);
    // The first "dflt" is the previous value passed along with the change to "changed"; the second
    // is the default announced by the load.
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"dflt", L"dflt"}));

    // A local object has no shared_ptr owner, hence the exception.
    PropertyHandler unowned(2, 0);
    EXPECT_THROW(unowned.LoadFromStorage(nullptr, 0), std::bad_weak_ptr);
}

TEST_F(Handler, ForEachPropertyWalksInKeyOrder)
{
    m_handler->SetPropertyValue(L"Count", std::int32_t(1), false, ChangedByUser);
    std::vector<std::wstring> keys;
    m_handler->ForEachProperty(
        [&](const std::wstring& key, PropertyFlags descriptor, const PropertyValue& value) {
            keys.push_back(key);
            if (key == L"Count")
            {
                EXPECT_EQ(descriptor, kUserInt);
                // The walk hands out the current value 1, not the default 5.
                EXPECT_EQ(value, PropertyValue(std::int32_t(1)));
            }
        },
        true);
    EXPECT_EQ(keys, (std::vector<std::wstring>{L"Count", L"Flag", L"Name"}));
}

// The first constructor argument selects the name; 3 shows the fallback.
TEST(HandlerNames, SettingsTypeNames)
{
    EXPECT_EQ(PropertyHandler(1, 0).GetSettingsTypeName(), L"MachineSettings");
    EXPECT_EQ(PropertyHandler(2, 0).GetSettingsTypeName(), L"UserSettings");
    EXPECT_EQ(PropertyHandler(3, 0).GetSettingsTypeName(), L"UnknownSettings");
}

TEST(HandlerThreads, ConcurrentChangesAndConnections)
{
    auto handler = std::make_shared<PropertyHandler>(2, 0);
    handler->AddProperty(L"Count", std::int32_t(0), kUserInt);
    // Atomic because callbacks may run on several threads at once.
    std::atomic<int> calls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
            {
                // Each thread adds four handlers while the others are changing the value, so
                // connecting overlaps with firing.
                if (i % 50 == 0)
                    handler->ConnectIntChanged(L"Count", [&](const std::wstring&, std::int32_t) { ++calls; },
                                               i == 0 && t == 0);
                handler->SetPropertyValue(L"Count", std::int32_t(t * 1000 + i), false, ChangedByUser);
                (void)handler->GetInt(L"Count");
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const std::int32_t last = handler->GetInt(L"Count");
    // Each thread writes its values in ascending order, so whichever write lands last must be some
    // thread's final one: 199, 1199, 2199 or 3199. Which thread wins is left open.
    EXPECT_TRUE(last % 1000 == 199) << last;
    EXPECT_GT(calls.load(), 0);
}
