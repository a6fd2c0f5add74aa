// The console message box, its factories and the handler that lists the open
// boxes. The test thread is the main thread: it owns the main-thread queue,
// so the boxes' main-thread work runs inline unless a test says otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "configtool/handlers/CQXMessageBoxHandlerGUI.h"
#include "configtool/handlers/ConsoleMessageBox.h"
#include "configtool/handlers/IpcMessageBoxCommandHandler.h"
#include "configtool/handlers/MessageBoxConsoleView.h"
#include "configtool/handlers/QuickAccessMessageBoxCommandHandler.h"
#include "foundation/commands/BCommand.h"
#include "foundation/resources/StringTable.h"
#include "foundation/threads/MainThreadCallPassive.h"
#include "foundation/threads/MainThreadDispatcher.h"
#include "ipc/service/InterProcessGUI.h"
#include "ipc/service/MessageBoxHandlerSlot.h"
#include "tests/support/BestOf.h"
#include "tests/support/LogCapture.h"

using qxshared::IMessageBox;

namespace
{

const std::string kMessageBoxEnglish = std::string(QX_BINARY_DIR) + "/resources/QXResource_en.so";

// The boxes on whichever main thread the test installs, without settings.
qxgui::MessageBoxLinks ConsoleBoxLinks()
{
    qxgui::MessageBoxLinks links;
    links.mainThread = qxshared::MainThreadDispatcher::GetInstance();
    return links;
}

// A box that only counts what the handler does with it.
class CountingBox : public IMessageBox
{
public:
    // The open parameter hides the member of the same name, but open(open) still sets the member
    // from the parameter. The source and id belong to the base class, so they are assigned in the
    // body.
    CountingBox(std::int32_t source, std::int32_t id, bool open = true) : open(open)
    {
        m_source = source;
        m_id = id;
    }
    int closed = 0;
    bool open;

    // Leaves open as it is, so a box that was closed can be listed again as an open one, which the
    // test of ClearMessageBoxes relies on.
    void CloseNow() override { ++closed; }
    bool IsOpen() override { return open; }

    void SetCaption(const std::wstring&) override {}
    void SetCaption(std::int32_t) override {}
    void SetText(const std::wstring&) override {}
    void SetText(std::int32_t) override {}
    void SetTextParameters(const std::vector<std::wstring>&) override {}
    void AddTextParameter(const std::wstring&) override {}
    void SetReservedNumber1(std::int32_t) override {}
    void SetReservedNumber2(std::int32_t) override {}
    void SetReservedBytes(const std::string&) override {}
    void SetButton(std::int32_t, const std::wstring&, const ButtonAction&, std::int32_t) override {}
    void SetButton1(const std::wstring&, const ButtonAction&, std::int32_t) override {}
    void SetButton1(std::int32_t, const ButtonAction&, std::int32_t) override {}
    void SetButton2(const std::wstring&, const ButtonAction&, std::int32_t) override {}
    void SetButton2(std::int32_t, const ButtonAction&, std::int32_t) override {}
    void SetButton3(const std::wstring&, const ButtonAction&, std::int32_t) override {}
    void SetButton3(std::int32_t, const ButtonAction&, std::int32_t) override {}
    void SetButton4(const std::wstring&, const ButtonAction&, std::int32_t) override {}
    void SetButton4(std::int32_t, const ButtonAction&, std::int32_t) override {}
    void SetReservedNumber3(std::int32_t) override {}
    void SetCloseButton(std::int32_t) override {}
    void SetDontShowAgainKey(const std::wstring&) override {}
    void SetCheckBox(const std::wstring&, bool) override {}
    void ReservedOperation1() override {}
    void SetDefaultTimer(std::int32_t) override {}
    void setExplicitTimer(std::uint32_t, std::int32_t) override {}
    void BlockRemoteInput() override {}
    void SetReservedNumber4(std::int32_t) override {}
    void Show() override {}
    void Show(const ResultCallback&) override {}
    std::int32_t ShowModal() override { return NoButton; }
    std::int32_t ShowModal(const ResultCallback&) override { return NoButton; }
    void SetId(std::int32_t id) override { m_id = id; }
    bool GetAutoRelease() const override { return m_autoRelease; }
    std::wstring GetText() override { return {}; }
    void SetExtraText(const std::wstring&) override {}
    bool GetExtraFlag() override { return false; }
    void SetExtraFlag(bool) override {}
    void ReservedOperation2() override {}
};

class MessageBox : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qxhelper::LoadStringTable(kMessageBoxEnglish));
        // Made on the test thread, which thereby owns the queue, so main-thread work of the boxes
        // can run inline. MainThreadWaitsAreBounded makes its queue on another thread to get the
        // opposite.
        mainThread = boost::make_shared<qxshared::MainThreadCallPassive>();
        qxshared::MainThreadCall::SetInstance(mainThread);
        qxshared::SetUiMode(qxshared::UiModeConsole);
    }
    void TearDown() override
    {
        qxshared::SetMessageBoxHandler(nullptr);
        qxshared::SetUiMode(qxshared::UiModeNone);
        qxshared::MainThreadCall::DestroyInstance();
        // Puts the bound back to 5 seconds, since MainThreadWaitsAreBounded changes it for the
        // whole process and TearDown also runs after a failed test.
        qxgui::Detail::SetMainThreadWait(std::chrono::seconds(5));
    }

    boost::shared_ptr<qxshared::MainThreadCallPassive> mainThread;
};

TEST_F(MessageBox, FactoriesMakeBoxesOnlyOnTheConsole)
{
    qxshared::SetUiMode(qxshared::UiModeNone);
    EXPECT_FALSE(qxgui::CreateMessageBox(ConsoleBoxLinks()));
    EXPECT_FALSE(qxgui::CreateMessageBox(ConsoleBoxLinks(), L"c", L"t", 1, 2, 0, 0, 30, 0));
    qxshared::SetUiMode(1);
    EXPECT_FALSE(qxgui::CreateMessageBox(ConsoleBoxLinks()));

    qxshared::SetUiMode(qxshared::UiModeConsole);
    // The four numbers after the text are button types, where 0 stands for no button, so this box
    // has buttons of types 2 and 3. It counts as open from its making, before any Show.
    const auto box = qxgui::CreateMessageBox(ConsoleBoxLinks(), L"caption", L"text", 2, 3, 0, 0, 30, 0);
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->IsOpen());
    EXPECT_TRUE(box->GetAutoRelease());
    EXPECT_EQ(L"text", box->GetText());
}

TEST_F(MessageBox, ShowingReturnsAtOnceWithoutAButtonAndPrintsNothing)
{
    // The box's timers run for a minute: a show that waited for one would
    // not end within the bound.
    const auto box = qxgui::CreateMessageBox(ConsoleBoxLinks(), L"caption", L"text", 2, 3, 0, 0, 60, 0);
    ASSERT_TRUE(box);
    box->SetCloseButton(1);
    box->setExplicitTimer(60, 1);
    box->SetCheckBox(L"again", true);
    box->BlockRemoteInput();
    bool called = false;
    const IMessageBox::ResultCallback callback = [&](IMessageBox::MessageBoxButton, bool) { called = true; };

    testing::internal::CaptureStdout();
    // 20 seconds lies well above an immediate return and well below the 60-second timers, so the
    // bound tells a show that waits from one that does not.
    EXPECT_TRUE(testtime::EndsWithin(
        [&]
        {
            EXPECT_EQ(-1, box->ShowModal());
            EXPECT_EQ(-1, box->ShowModal(callback));
            box->Show();
            box->Show(callback);
        },
        std::chrono::seconds(20)));
    // Let the queued timer and block requests run too: they print nothing either.
    while (mainThread->GetQueuedCallCount() > 0)
        mainThread->ProcessPendingCalls(0);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    // The callback is not called, not even once the queue has run dry, and the box stays open:
    // showing neither picks a button nor closes anything.
    EXPECT_FALSE(called);
    EXPECT_TRUE(box->IsOpen());
}

TEST_F(MessageBox, ButtonTextsFollowTheTypeTable)
{
    struct Case
    {
        std::int32_t type;
        std::wstring text;
    };
    // The table covers types 1 to 52; 0, 53 and -1 lie just outside and give a fixed text. The
    // text ids do not run along with the types (1 gives 1797, 2 gives 1796, 3 gives 1870), so an
    // id cannot be computed from a type.
    const Case cases[] = {
        {0, L"Undefined"},
        {53, L"Undefined"},
        {-1, L"Undefined"},
        {1, qxhelper::GetLocalizedText(1797)},
        {2, qxhelper::GetLocalizedText(1796)},
        {3, qxhelper::GetLocalizedText(1870)},
        {52, qxhelper::GetLocalizedText(3843)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, qxgui::GetButtonText(c.type)) << c.type;
    // Every type of the table has a text of its own in the shipped resources.
    for (std::int32_t type = 1; type <= 52; ++type)
        EXPECT_FALSE(qxgui::GetButtonText(type).empty()) << type;
}

TEST_F(MessageBox, CloseByIdTakesOnlyTheFirstMatchingOpenBox)
{
    qxshared::CQXMessageBoxHandler handler;
    // The first and third box share source 1 and id 7, while the middle one has the id but another
    // source. That shows both that source and id must match and that one call takes one box.
    const auto first = std::make_shared<CountingBox>(1, 7);
    const auto otherSource = std::make_shared<CountingBox>(2, 7);
    const auto second = std::make_shared<CountingBox>(1, 7);
    handler.AddMessageBox(first);
    handler.AddMessageBox(otherSource);
    handler.AddMessageBox(second);

    // The list goes from first, otherSource, second to otherSource, second: the match is closed
    // and taken out, and the others keep their order.
    handler.CloseMessageBox(1, 7);
    EXPECT_EQ(1, first->closed);
    EXPECT_EQ(0, second->closed);
    EXPECT_EQ(0, otherSource->closed);
    const auto listed = handler.GetMessageBoxes();
    ASSERT_EQ(2u, listed.size());
    EXPECT_EQ(otherSource, listed[0]);
    EXPECT_EQ(second, listed[1]);

    handler.CloseMessageBox(1, 8); // no such box
    EXPECT_EQ(2u, handler.GetMessageBoxCount());
}

TEST_F(MessageBox, CloseAllClosesEachOnceAndClearReleasesWithoutClosing)
{
    qxshared::CQXMessageBoxHandler handler;
    const auto a = std::make_shared<CountingBox>(1, 1);
    const auto b = std::make_shared<CountingBox>(1, 2);
    handler.AddMessageBox(a);
    handler.AddMessageBox(b);
    handler.CloseAllMessageBoxes();
    EXPECT_EQ(1, a->closed);
    EXPECT_EQ(1, b->closed);
    EXPECT_EQ(0u, handler.GetMessageBoxCount());

    // The box still reports itself open, so it can be listed again. Its count is 1 from the call
    // above and must stay 1, as ClearMessageBoxes lets go of the box without calling CloseNow.
    handler.AddMessageBox(a);
    handler.ClearMessageBoxes();
    EXPECT_EQ(1, a->closed);
    EXPECT_EQ(0u, handler.GetMessageBoxCount());
}

TEST_F(MessageBox, TheListDropsClosedBoxesAndStaysBounded)
{
    qxshared::CQXMessageBoxHandler handler;
    const auto shut = std::make_shared<CountingBox>(1, 1);
    handler.AddMessageBox(shut);
    // The box shuts itself while listed. It must be gone from the count after the next box is
    // added, and closed stays 0 because a box that is already shut is not closed again.
    shut->open = false;
    const auto oldest = std::make_shared<CountingBox>(1, 2);
    handler.AddMessageBox(oldest);
    EXPECT_EQ(1u, handler.GetMessageBoxCount());
    EXPECT_EQ(0, shut->closed);

    qxtestlog::LogCapture log;
    // Starts at 1 because oldest already takes a place: MaxListedBoxes - 1 more boxes fill the
    // list exactly, and oldest is still untouched at that point.
    for (std::size_t i = 1; i < qxshared::CQXMessageBoxHandler::MaxListedBoxes; ++i)
        handler.AddMessageBox(std::make_shared<CountingBox>(1, 100));
    EXPECT_EQ(qxshared::CQXMessageBoxHandler::MaxListedBoxes, handler.GetMessageBoxCount());
    EXPECT_EQ(0, oldest->closed);
    const auto newest = std::make_shared<CountingBox>(1, 3);
    // One box over the bound: the oldest is closed once and dropped, the new one goes to the end,
    // and the count stays at the bound.
    handler.AddMessageBox(newest);
    EXPECT_EQ(qxshared::CQXMessageBoxHandler::MaxListedBoxes, handler.GetMessageBoxCount());
    EXPECT_EQ(1, oldest->closed);
    EXPECT_EQ(newest, handler.GetMessageBoxes().back());
    EXPECT_TRUE(log.Contains("closed the oldest (source 1, id 2)")) << log.Since();
}

TEST_F(MessageBox, TheIpcObjectShowsAndClosesThroughTheHandlerItWasGiven)
{
    const auto handler = std::make_shared<qxgui::CQXMessageBoxHandlerGUI>(ConsoleBoxLinks());
    const auto ipc = qxgui::InterProcessGUI::Create(0x100000, qxversion::BuildVersion(14, 1, 75));
    // Without a handler there is nothing to show on.
    ipc->ShowMessage(L"text", L"caption");
    ipc->SetMessageBoxes(handler);
    // Only this second message leads to a box. The count of 1 below also shows that the first one
    // was not kept for later.
    ipc->ShowMessage(L"text", L"caption");
    const auto listed = handler->GetMessageBoxes();
    ASSERT_EQ(1u, listed.size());
    EXPECT_EQ(L"text", listed[0]->GetText());
    EXPECT_EQ(IMessageBox::SourceNone, listed[0]->m_source);

    // When communication stops, the IPC object clears the boxes out of the handler it was given,
    // so none stays listed after the link.
    ipc->OnCommunicationStopped();
    EXPECT_EQ(0u, handler->GetMessageBoxCount());

    // Without a UI the factory gives no box, and the handler has to list nothing rather than an
    // empty pointer.
    qxshared::SetUiMode(qxshared::UiModeNone);
    handler->ShowMessageBox(L"text", L"caption", 0, 0, L"OK");
    EXPECT_EQ(0u, handler->GetMessageBoxCount());
}

TEST_F(MessageBox, MainThreadWaitsAreBounded)
{
    // No main thread takes work: the task is dropped and the factory gives up
    // at once, long before the bound (which is long here, so that a loaded
    // machine cannot blur the two).
    qxgui::Detail::SetMainThreadWait(std::chrono::seconds(60));
    qxshared::MainThreadCall::DestroyInstance();
    EXPECT_TRUE(testtime::EndsWithin([] { EXPECT_FALSE(qxgui::CreateMessageBox(ConsoleBoxLinks())); },
                                     std::chrono::seconds(20)));

    // A main thread that stops pumping: the box is made only while it pumps,
    // and the factory gives up after the bound, never before it (nor waits
    // for the thread, which never pumps).
    std::promise<boost::shared_ptr<qxshared::MainThreadCallPassive>> made;
    // The helper thread makes the queue, which makes it the main thread, and then only waits on
    // stopped. Calls queued from the test thread therefore pile up without being run.
    std::promise<void> stop;
    std::shared_future<void> stopped = stop.get_future().share();
    std::thread other(
        [&made, stopped]
        {
            auto instance = boost::make_shared<qxshared::MainThreadCallPassive>();
            made.set_value(instance);
            stopped.wait();
        });
    const auto idle = made.get_future().get();
    qxshared::MainThreadCall::SetInstance(idle);
    qxgui::Detail::SetMainThreadWait(std::chrono::milliseconds(200));
    testtime::Clock::duration took{};
    // EXPECT is used here rather than ASSERT: an early return would destroy other while it is
    // still joinable, and std::thread then ends the whole program through std::terminate.
    EXPECT_TRUE(testtime::EndsWithin(
        [&] { took = testtime::TimeOf([] { EXPECT_FALSE(qxgui::CreateMessageBox(ConsoleBoxLinks())); }); },
        std::chrono::seconds(20)));
    EXPECT_GE(took, std::chrono::milliseconds(200));
    qxshared::MainThreadCall::DestroyInstance();
    // stop has to be set before join, since the helper thread waits for it and join would never
    // return.
    stop.set_value();
    other.join();
}

TEST_F(MessageBox, ShowRequestsAreListedAndClosedById)
{
    const auto handler = std::make_shared<qxgui::CQXMessageBoxHandlerGUI>(ConsoleBoxLinks());
    qxshared::SetMessageBoxHandler(handler);
    qxgui::IpcMessageBoxCommandHandler requests(nullptr, handler, ConsoleBoxLinks());

    const auto show = [&](std::int32_t id, bool modal)
    {
        // The constructor takes the type first and the class second, so this is type 4 of class 1.
        auto command = boost::make_shared<qxhelper::BCommand>(4, 1, qxhelper::BCommandConstPtr());
        command->AddParamValue(4, id);
        command->AddParamValue(1, modal);
        command->AddParamString(3, L"text " + std::to_wstring(id));
        command->AddParamValue(16, false);
        // The integer casts fix the size of each parameter; a value of another size can count as
        // absent, as the label test shows for text ids.
        command->AddParamValue(10, std::uint32_t(0));
        command->AddParamValue(11, std::int32_t(2));
        return requests.HandleIpcCommand(command);
    };
    EXPECT_TRUE(show(5, true));
    EXPECT_TRUE(show(6, false));
    auto listed = handler->GetMessageBoxes();
    ASSERT_EQ(2u, listed.size());
    EXPECT_EQ(IMessageBox::SourceIpc, listed[0]->m_source);
    EXPECT_EQ(5, listed[0]->GetId());
    EXPECT_EQ(L"text 5", listed[0]->GetText());

    auto close = boost::make_shared<qxhelper::BCommand>(4, 1, qxhelper::BCommandConstPtr());
    close->AddParamValue(4, std::int32_t(5));
    // Show and close requests share type and class. Parameter 12 set to true turns this one into a
    // close, and parameter 4 names the box.
    close->AddParamValue(12, true);
    EXPECT_TRUE(requests.HandleIpcCommand(close));
    listed = handler->GetMessageBoxes();
    ASSERT_EQ(1u, listed.size());
    EXPECT_EQ(6, listed[0]->GetId());
}

// What the view's four buttons say: "-" for an unlabelled button.
std::vector<std::string> Labels(const std::shared_ptr<IMessageBox>& box)
{
    std::vector<std::string> labels;
    const auto view = qxgui::Detail::GetConsoleView(box);
    // Without a console view the loop does not run and the list stays empty, which cannot equal
    // the four entries the test expects.
    for (std::size_t i = 0; view && i < 4; ++i)
        labels.push_back(view->GetButton(i).labelled ? view->GetButton(i).label : "-");
    return labels;
}

TEST_F(MessageBox, ButtonLabelsOfShowRequests)
{
    const auto handler = std::make_shared<qxgui::CQXMessageBoxHandlerGUI>(ConsoleBoxLinks());
    qxshared::SetMessageBoxHandler(handler);
    qxgui::IpcMessageBoxCommandHandler requests(nullptr, handler, ConsoleBoxLinks());
    // These are also the texts of button types 1, 3 and 2. The factory check at the end gives
    // types 2, 3, 0 and 99, which come out as deny, allow, no label and Undefined.
    const std::string ok = qxhelper::GetLocalizedTextUtf8(1797);
    const std::string allow = qxhelper::GetLocalizedTextUtf8(1870);
    const std::string deny = qxhelper::GetLocalizedTextUtf8(1796);

    struct Case
    {
        const char* what;
        std::function<void(qxhelper::BCommand&)> fill;
        std::vector<std::string> labels;
    };
    // Parameters 6, 7 and 9 carry the texts of the first, second and fourth button; 24, 25 and 26
    // carry text ids for the first three. For each button a non-empty text comes first, then a
    // four-byte id. With neither, the first button takes the default label and the others stay
    // unlabelled.
    const Case cases[] = {
        {"no button parameters: one button with the default label", [](qxhelper::BCommand&) {}, {ok, "-", "-", "-"}},
        {"labels as texts",
         [](qxhelper::BCommand& c)
         {
             c.AddParamString(6, L"One");
             c.AddParamString(9, L"Four");
         },
         {"One", "-", "-", "Four"}},
        {"labels as text ids",
         [](qxhelper::BCommand& c)
         {
             c.AddParamValue(24, std::int32_t(1870));
             c.AddParamValue(25, std::int32_t(1796));
         },
         {allow, deny, "-", "-"}},
        {"a text wins over a text id; an empty text falls back to the id",
         [](qxhelper::BCommand& c)
         {
             c.AddParamString(6, L"One");
             c.AddParamValue(24, std::int32_t(1870));
             c.AddParamString(7, L"");
             c.AddParamValue(25, std::int32_t(1796));
         },
         {"One", deny, "-", "-"}},
        {"an empty second label without an id sets no second button",
         [](qxhelper::BCommand& c) { c.AddParamString(7, L""); },
         {ok, "-", "-", "-"}},
        {"an id of the wrong size counts as absent",
         [](qxhelper::BCommand& c)
         {
             c.AddParamValue(24, std::uint8_t(1));
             c.AddParamValue(26, std::int32_t(1870));
         },
         {ok, "-", allow, "-"}},
    };
    std::int32_t id = 0;
    for (const auto& c : cases)
    {
        auto command = boost::make_shared<qxhelper::BCommand>(4, 1, qxhelper::BCommandConstPtr());
        // The cases get the ids 1 to 6, and the handler appends new boxes, so back() below is the
        // box of this case. The id check guards against reading the box of the case before.
        command->AddParamValue(4, ++id);
        c.fill(*command);
        ASSERT_TRUE(requests.HandleIpcCommand(command));
        const auto box = handler->GetMessageBoxes().back();
        ASSERT_EQ(id, box->GetId());
        EXPECT_EQ(c.labels, Labels(box)) << c.what;
    }

    // The factory labels by button type; type 0 leaves the button unlabelled.
    EXPECT_EQ((std::vector<std::string>{deny, allow, "-", "Undefined"}),
              Labels(qxgui::CreateMessageBox(ConsoleBoxLinks(), L"c", L"t", 2, 3, 0, 99, 30, 0)));
}

TEST_F(MessageBox, HandlersTakeTheirCommandsOnly)
{
    qxgui::IpcMessageBoxCommandHandler boxes(nullptr, {}, ConsoleBoxLinks());
    qxgui::QuickAccessMessageBoxCommandHandler quickAccess(nullptr, {}, ConsoleBoxLinks());
    struct Case
    {
        std::uint8_t commandClass;
        std::uint8_t type;
        bool boxesTake;
        bool quickAccessTakes;
    };
    // Type and class count together: 4 is the type of a show request in class 1, but the box
    // handler refuses it in classes 2 and 3.
    const Case cases[] = {
        {1, 9, true, false},  {1, 67, true, false}, {1, 69, true, false}, {2, 20, true, false},
        {1, 5, false, false}, {2, 4, false, false}, {3, 4, false, false}, {1, 26, false, true},
    };
    for (const auto& c : cases)
    {
        auto command = boost::make_shared<qxhelper::BCommand>(c.type, c.commandClass, qxhelper::BCommandConstPtr());
        EXPECT_EQ(c.boxesTake, boxes.HandleIpcCommand(command)) << int(c.commandClass) << "/" << int(c.type);
        if (c.commandClass == 1)
        {
            EXPECT_EQ(c.quickAccessTakes, quickAccess.HandleIpcCommand(command)) << int(c.type);
        }
    }
    qxinterprocessbase::HandledCommands handled;
    // Both calls add to the same collection, which is why 26 from the quick-access handler stands
    // beside the four types of the box handler under class 1. Type 4 is listed too, although the
    // table above does not try it in that class.
    boxes.GetHandledCommands(handled);
    quickAccess.GetHandledCommands(handled);
    EXPECT_EQ((std::set<std::uint8_t>{4, 9, 26, 67, 69}), handled[1][4]);
    EXPECT_EQ((std::set<std::uint8_t>{20}), handled[2][4]);
}

} // namespace
