#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "foundation/threads/SharedSlot.h"

namespace
{

// Reads the slot it was kept in when it goes: an object replaced in a slot
// may be one whose destructor asks for the new one.
struct ReadsItsSlot
{
    std::shared_ptr<qxhelper::SharedSlot<ReadsItsSlot>> slot;
    std::shared_ptr<std::promise<bool>> sawSuccessor;
    ~ReadsItsSlot()
    {
        if (slot && sawSuccessor)
            sawSuccessor->set_value(slot->Get() != nullptr);
    }
};

} // namespace

TEST(ThreadsSharedSlot, AReplacedObjectGoesOutsideTheLock)
{
    // Leaked on purpose if the replacement hangs: the stuck thread keeps it.
    auto slot = std::make_shared<qxhelper::SharedSlot<ReadsItsSlot>>();
    auto seen = std::make_shared<std::promise<bool>>();
    std::future<bool> result = seen->get_future();
    {
        auto first = std::make_shared<ReadsItsSlot>();
        first->slot = slot;
        first->sawSuccessor = seen;
        slot->Set(first);
    }
    std::thread([slot] { slot->Set(std::make_shared<ReadsItsSlot>()); }).detach();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the replaced object's destructor could not read the slot";
    EXPECT_TRUE(result.get());
}

TEST(ThreadsSharedSlot, AWeakSlotEmptiesWhenItsObjectGoes)
{
    qxhelper::SharedSlot<int, std::weak_ptr> slot;
    EXPECT_EQ(slot.Get(), nullptr);
    auto value = std::make_shared<int>(7);
    slot.Set(value);
    ASSERT_NE(slot.Get(), nullptr);
    EXPECT_EQ(*slot.Get(), 7);
    value.reset();
    EXPECT_EQ(slot.Get(), nullptr);
}
