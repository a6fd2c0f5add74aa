// The user's line about a lost link to the device service: written on the
// main thread, once for each loss the IPC object reports, also when the
// service drops the link after every reconnect.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include <boost/make_shared.hpp>

#include "configtool/console/TextConsole.h"
#include "configtool/handlers/LinkLossNotice.h"
#include "foundation/resources/StringTable.h"
#include "ipc/service/ReconnectBackoff.h"
#include "tests/support/ManualDispatcher.h"
#include "tests/support/ToolIpcSession.h"

namespace
{
const std::string kLinkLossEnglish = std::string(QX_BINARY_DIR) + "/resources/QXResource_en.so";
const std::string kLinkLostLine = "\nThe link to the device service was lost; it is being re-established.\n";

// Standard output in the plain form (no escapes) while it lives.
class NoticeOutput
{
public:
    NoticeOutput() : m_saved(std::cout.rdbuf(m_buffer.rdbuf()))
    {
        qxviewlayer::Detail::PinTerminalForm(qxviewlayer::Detail::TerminalForm::Plain);
    }
    ~NoticeOutput()
    {
        qxviewlayer::Detail::PinTerminalForm(qxviewlayer::Detail::TerminalForm::Unpinned);
        std::cout.rdbuf(m_saved);
    }
    NoticeOutput(const NoticeOutput&) = delete;
    NoticeOutput& operator=(const NoticeOutput&) = delete;
    std::string Text() const { return m_buffer.str(); }

private:
    std::ostringstream m_buffer;
    std::streambuf* m_saved;
};

std::size_t Occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}
} // namespace

TEST(LinkLossNotice, EachReportedLossIsOneLineOnTheMainThread)
{
    ASSERT_TRUE(qxhelper::LoadStringTable(kLinkLossEnglish));
    NoticeOutput output;
    const auto mainThread = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    boost::signals2::signal<void()> linkLost;
    {
        qxgui::LinkLossNotice notice(linkLost, mainThread);
        linkLost();
        // Nothing is written on the reporting thread.
        EXPECT_EQ("", output.Text());
        EXPECT_EQ(1, mainThread->RunAll());
        EXPECT_EQ(kLinkLostLine, output.Text());

        linkLost();
        mainThread->RunAll();
        EXPECT_EQ(kLinkLostLine + kLinkLostLine, output.Text());
    }
    // Gone with the notice: a loss reported during the shutdown writes nothing.
    linkLost();
    EXPECT_EQ(0, mainThread->RunAll());
}

// Over the real link: a service that drops the link after every handshake
// gives one line for the whole loss, not one per reconnect.
TEST(LinkLossNotice, AServiceDroppingEveryReconnectIsOneLine)
{
    ASSERT_TRUE(qxhelper::LoadStringTable(kLinkLossEnglish));
    NoticeOutput output;
    const auto mainThread = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    qxpeers::ToolIpcSession session(qxpeers::MakeToolSettings());
    session.Ipc()->SetReconnectBackoff(std::make_shared<qxgui::ReconnectBackoff>(
        qxgui::ReconnectBackoff::Pauses{std::chrono::milliseconds(10), std::chrono::milliseconds(40),
                                        std::chrono::milliseconds(60000)},
        &std::chrono::steady_clock::now));
    qxgui::LinkLossNotice notice(session.Ipc()->LinkLost, mainThread);
    ASSERT_TRUE(session.Connect()) << session.Diagnostics();
    auto& service = session.Service();
    ASSERT_TRUE(service.WaitFor(qxpeers::IsEvent("ipc_connected"), std::chrono::seconds(20)));
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return session.Ipc()->GetState() == 3; }, std::chrono::seconds(20)));

    ASSERT_TRUE(service.Script({R"({"op":"mode","mode":"drop_after_connected"})"}));
    service.Control(R"({"op":"close","reset":true})");
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return service.Count(qxpeers::IsEvent("ipc_connected")) >= 4; },
                                          std::chrono::seconds(20)))
        << session.Diagnostics();
    ASSERT_TRUE(service.Script({R"({"op":"mode","mode":"normal"})"}));
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return session.Ipc()->GetState() == 3; }, std::chrono::seconds(20)));

    mainThread->RunAll();
    EXPECT_EQ(1u, Occurrences(output.Text(), kLinkLostLine)) << output.Text();
}
