#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

namespace qxclientbase
{
class IDispatcher;
}

namespace qxgui
{

// Tells the user on the console that the link to the device service was lost
// and is being re-established, once for each loss the IPC object reports
// (its reconnect attempts are not counted). The report comes on one of the
// IPC object's threads; the line is written on the main thread, as the
// tool's other lines from outside the wizard are, so that no io thread waits
// on the terminal.
class LinkLossNotice
{
public:
    static constexpr std::int32_t LinkLostText = 4374;

    LinkLossNotice(boost::signals2::signal<void()>& linkLost, boost::shared_ptr<qxclientbase::IDispatcher> mainThread);
    LinkLossNotice(const LinkLossNotice&) = delete;
    LinkLossNotice& operator=(const LinkLossNotice&) = delete;

    // A line end, then the text in bold as a line.
    static void Show();

private:
    boost::signals2::scoped_connection m_connection;
};

} // namespace qxgui
