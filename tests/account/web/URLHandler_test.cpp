// The configured URL of feature 6: placeholders, the change signal and the
// dispatcher the update runs on.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <boost/make_shared.hpp>

#include "WebConsoleFakes.h"
#include "account/web/URLHandler.h"
#include "foundation/resources/StringTable.h"
#include "settings/schemas/UserSettingsGUI.h"
#include "tests/support/ManualDispatcher.h"

using qxguibackend::URLHandler;
using namespace qxwebtest;

namespace
{

// Pushes configured URLs of feature 6 to a URLHandler and checks the URL it returns and how often
// it signals a change. A push passes through two queues: the io service runs first, and its work
// leaves an update on the dispatcher, which alone changes the URL and raises the signal. Both
// queues are run by hand, so a test can stop between them. SetUp fills the settings with the
// values that the placeholders are replaced by.
const std::string kUrlEnglish = std::string(QX_BINARY_DIR) + "/resources/QXResource_en.so";

class URLHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qxhelper::LoadStringTable(kUrlEnglish));
        settings = std::make_shared<qxgui::UserSettingsGUI>(L"14.1.75 Sandovar");
        // The two numbers differ so that a mix-up shows in the URL: 815 must appear for ic and
        // 4711 for id.
        settings->SetValue(L"ClientIC", qxhelper::PropertyValue(std::int32_t(815)), 0, qxhelper::ChangedByUser);
        settings->SetValue(L"ClientIdOfSession", qxhelper::PropertyValue(std::int32_t(4711)), 0,
                           qxhelper::ChangedByUser);
        settings->SetValue(L"Version", qxhelper::PropertyValue(std::wstring(L"14.1.75")), 0, qxhelper::ChangedByUser);
        handler = URLHandler::Create(dispatcher, hub, settings, io);
        handler->ConnectUrlChanged([this] { ++signals; });
    }

    // A push of value 1, handled as the program would: io service, then the
    // handler's dispatcher.
    void Push(const std::string& url)
    {
        // The order matters: run first, the dispatcher would find nothing, and the update would
        // stay queued until its next run.
        hub->Push(6, {{1, url}});
        io->RunAll();
        dispatcher->RunAll();
    }

    boost::shared_ptr<qxtestdispatch::ManualDispatcher> dispatcher =
        boost::make_shared<qxtestdispatch::ManualDispatcher>();
    std::shared_ptr<FakeHub> hub = std::make_shared<FakeHub>();
    std::shared_ptr<ManualIOService> io = std::make_shared<ManualIOService>();
    std::shared_ptr<qxgui::UserSettingsGUI> settings;
    std::shared_ptr<URLHandler> handler;
    int signals = 0;
};

TEST_F(URLHandlerTest, EachPlaceholderIsReplacedAtItsFirstOccurrence)
{
    EXPECT_EQ(L"", handler->GetURL(1));
    // The id and ic placeholders each occur twice; the second of each must stay in the text as it
    // is.
    Push("https://x.test/@@id@@x@@id@@?ic=@@ic@@&l=@@lng@@&v=@@version@@&again=@@ic@@");
    EXPECT_EQ(L"https://x.test/4711x@@id@@?ic=815&l=en&v=14.1.75&again=@@ic@@", handler->GetURL(1));
    EXPECT_EQ(1, signals);
    // The URL is found under number 1 alone; its neighbours 0 and 2 give an empty text.
    EXPECT_EQ(L"", handler->GetURL(0));
    EXPECT_EQ(L"", handler->GetURL(2));
}

TEST_F(URLHandlerTest, TheSignalComesOnTheDispatcherAndOnlyForAChange)
{
    hub->Push(6, {{1, "https://x.test/a"}});
    io->RunAll();
    EXPECT_EQ(L"", handler->GetURL(1)) << "not before the dispatcher ran the update";
    EXPECT_EQ(0, signals);
    dispatcher->RunAll();
    EXPECT_EQ(1, signals);

    Push("https://x.test/a");
    EXPECT_EQ(1, signals) << "the same URL again";
    Push("https://x.test/b");
    EXPECT_EQ(2, signals);
    EXPECT_EQ(L"https://x.test/b", handler->GetURL(1));
    // A push without value 1 leaves the URL alone.
    hub->Push(6, {{2, "other"}});
    io->RunAll();
    dispatcher->RunAll();
    EXPECT_EQ(L"https://x.test/b", handler->GetURL(1));
    EXPECT_EQ(2, signals);
}

TEST_F(URLHandlerTest, BytesBecomeCharactersOneForOne)
{
    // The two bytes become two characters, C3 and BC, whereas ConsoleURLAdapter decodes the same
    // bytes as UTF-8 into one.
    Push("https://x.test/\xc3\xbc");
    EXPECT_EQ(std::wstring(L"https://x.test/") + wchar_t(0xC3) + wchar_t(0xBC), handler->GetURL(1));
}

TEST_F(URLHandlerTest, AGoneHandlerIgnoresAPendingUpdate)
{
    hub->Push(6, {{1, "https://x.test/a"}});
    io->RunAll();
    // At this point the update has left the io service and waits on the dispatcher, which still
    // runs it, as the count of 1 shows, but no signal may follow.
    handler.reset();
    EXPECT_EQ(1, dispatcher->RunAll());
    EXPECT_EQ(0, signals);
}

} // namespace
