/*
 * Checks how a property tells its connected handlers about a Set, and how the event hub and its
 * property bag behave. The property tests record what the handlers receive in local vectors and
 * compare them whole, so a missing, extra or misordered call fails alike. The hub test walks one
 * process-wide instance from first use to past its destruction, so a later test in the same
 * process could not get a hub again.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>

#include "foundation/threads/CEventHub.h"
#include "foundation/threads/CEventValueInt.h"
#include "foundation/threads/ObservableProperty.h"

using Change = std::pair<bool, bool>;

TEST(ThreadsObservableProperty, ConnectWithCallNowReportsTheCurrentValue)
{
    qxhelper::ObservableProperty<bool> property(true);
    std::vector<Change> seen;
    // With true as the second argument the handler has already run when Connect returns, and gets
    // the current value as both old and new.
    property.Connect([&](bool oldValue, bool newValue) { seen.emplace_back(oldValue, newValue); }, true);
    EXPECT_EQ(seen, (std::vector<Change>{{true, true}}));

    std::vector<Change> quiet;
    property.Connect([&](bool oldValue, bool newValue) { quiet.emplace_back(oldValue, newValue); }, false);
    EXPECT_TRUE(quiet.empty());
}

TEST(ThreadsObservableProperty, EverySetSignalsInConnectOrder)
{
    qxhelper::ObservableProperty<bool> property(false);
    std::vector<std::string> calls;
    auto first = property.Connect(
        [&](bool oldValue, bool newValue) {
            // std::to_string turns a bool into 0 or 1, so a change from false to true is recorded
            // as "first 01".
            calls.push_back("first " + std::to_string(oldValue) + std::to_string(newValue));
        },
        false);
    // The returned connection is dropped here, yet the handler stays connected: it still reports
    // after the first one is gone.
    property.Connect(
        [&](bool oldValue, bool newValue) {
            calls.push_back("second " + std::to_string(oldValue) + std::to_string(newValue));
        },
        false);

    // Setting the value it already has still tells everyone.
    property.Set(false);
    EXPECT_EQ(calls, (std::vector<std::string>{"first 00", "second 00"}));

    calls.clear();
    bool value = true;
    property.Set(value);
    EXPECT_TRUE(property.Get());
    EXPECT_EQ(calls, (std::vector<std::string>{"first 01", "second 01"}));

    calls.clear();
    first.disconnect();
    property.Set(false);
    EXPECT_EQ(calls, (std::vector<std::string>{"second 10"}));
}

TEST(ThreadsObservableProperty, HandlersReadTheNewValue)
{
    qxhelper::ObservableProperty<std::string> property(std::string("old"));
    std::string read;
    // Reads through Get instead of its arguments, so "new" proves that Set stores the value before
    // it signals.
    property.Connect([&](const std::string&, const std::string&) { read = property.Get(); }, false);
    property.Set(std::string("new"));
    EXPECT_EQ(read, "new");
}

TEST(ThreadsEventHub, PropertiesKeepTheLastValuePerKey)
{
    qxshared::CEventProperties properties;
    EXPECT_TRUE(properties.SetValueInt(1000, 5));
    EXPECT_TRUE(properties.SetValueInt(1000, 7));
    EXPECT_TRUE(properties.SetValueInt(1050, 1));
    ASSERT_EQ(properties.GetValues().size(), 2u);
    // The map holds values by their interface; the cast gives null for another concrete type, and
    // the assertion below stops the test before it is used.
    auto value = boost::dynamic_pointer_cast<qxshared::CEventValueInt>(properties.GetValues().at(1000));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->GetValue(), 7);
    EXPECT_EQ(value->GetKind(), qxshared::IEventValue::KindInt);
}

// The hub is made once per process and gone for good after its destruction,
// so its life is one test.
TEST(ThreadsEventHub, Lifecycle)
{
    // Held until the end of the test, since the last raise goes through this pointer after the
    // instance is destroyed.
    auto hub = qxshared::CEventHub::GetInstance();
    ASSERT_TRUE(hub);
    EXPECT_EQ(hub, qxshared::CEventHub::GetInstance());

    // Without listeners a raise has no effect.
    auto properties = boost::make_shared<qxshared::CEventProperties>();
    properties->SetValueInt(1000, 5);
    properties->SetValueInt(1050, 1);
    hub->RaiseEvent(1074, properties);
    hub->RaiseEvent(1010, properties);

    qxshared::CEventHub::DestroyInstance();
    EXPECT_FALSE(qxshared::CEventHub::GetInstance());
    // A second destruction must do no harm and must not bring an instance back.
    qxshared::CEventHub::DestroyInstance();
    EXPECT_FALSE(qxshared::CEventHub::GetInstance());
    // A holder of the old hub may still raise into it.
    hub->RaiseEvent(1074, properties);
}
