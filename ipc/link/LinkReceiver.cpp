#include "ipc/link/LinkReceiver.h"

#include <algorithm>
#include <iterator>

#include <boost/format.hpp>

#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "foundation/threads/AsioStrand.h"
#include "foundation/locks/MutexLock.h"
#include "ipc/link/LinkWire.h"
#include "settings/core/SettingsWire.h"

namespace qxinterprocessbase
{
namespace
{
using qxhelper::BCommandPtr;
using qxhelper::CProcessConnector;

// The Control types dispatched even while the link is not up or dispatch
// not enabled.
bool IsPassListType(std::uint8_t commandType)
{
    switch (commandType)
    {
    case Control_InitIPC:
    case Control_InitIPC_Response:
    case qxhelper::SettingsWire::TypeSettingChange:
    case Control_TerminateProcess:
    case Control_DisconnectIPC:
    case Control_IPCAuth:
    case Control_Early83:
    case Control_Early96:
    case Control_Early97:
    case Control_Early103:
    case Control_Early108:
        return true;
    default:
        return false;
    }
}
} // namespace

LinkReceiver::LinkReceiver(boost::asio::io_context& ioService)
    : m_strandA(qxhelper::AsioStrand::Create(ioService)), m_strandB(qxhelper::AsioStrand::Create(ioService))
{
}

void LinkReceiver::Receive(const std::shared_ptr<Owner>& owner, const std::shared_ptr<CProcessConnector>& connector,
                           bool closed)
{
    qxhelper::MutexLock lock(m_mutex);
    for (;;)
    {
        // A loop started for a connector the link has let go of stops.
        if (owner->GetCurrentConnector() != connector)
            return;
        if (!closed && HoldReadingWhenBehind(connector))
            return;
        // What waits for the program counts with the bytes not yet cut into
        // commands, so that a flood of large frames is refused before the
        // next one is buffered; and again after a header was taken that may
        // announce more than the bound leaves.
        bool overflow = HeldBackOverflows(owner, connector);
        BCommandPtr command = overflow ? nullptr : connector->GetNextCommand();
        if (!command)
        {
            overflow = overflow || HeldBackOverflows(owner, connector);
            if (overflow && !connector->IsPeerAuthenticated())
            {
                lock.Unlock();
                owner->RefuseUnproven();
            }
            return;
        }
        const bool passList =
            command->GetCommandClass() == ControlCommandClass && IsPassListType(command->GetCommandType());
        if ((!owner->IsUp() || !m_dispatchEnabled) && !passList)
        {
            if (!connector->IsPeerAuthenticated() && m_early.size() >= MaxCommandsBeforeAuthentication)
            {
                qxhelper::LogMessage(L"LinkReceiver::Receive(): too many commands before authentication",
                                     qxhelper::LogLevelError);
                m_early.clear();
                m_earlyBytes = 0;
                lock.Unlock();
                owner->RefuseUnproven();
                return;
            }
            if (KeepHeldBack(command, connector))
                continue;
            if (!connector->IsPeerAuthenticated())
            {
                lock.Unlock();
                owner->RefuseUnproven();
            }
            return;
        }
        Work work = HandOn(owner, command, connector);
        lock.Unlock();
        // The command runs at once on this io thread when its strand is idle
        // (in order, since an idle strand has nothing queued): a round trip
        // then needs no hand-off to another thread. Never from inside a
        // handler of the same strand, which would run it ahead of the commands
        // queued there.
        const boost::shared_ptr<qxhelper::IStrand>& strand = StrandOf(*command);
        if (strand->RunningInThisThread())
            strand->Post(std::move(work));
        else
            strand->Dispatch(std::move(work));
        lock.Lock();
        if (m_stopDispatchRequest.load())
            m_dispatchEnabled = false;
    }
}

bool LinkReceiver::HeldBackOverflows(const std::shared_ptr<Owner>& owner,
                                     const std::shared_ptr<CProcessConnector>& connector)
{
    if (m_early.empty() || (owner->IsUp() && m_dispatchEnabled))
        return false;
    return Overflows(m_early.size(), m_earlyBytes + connector->GetBufferedBytes(), connector);
}

bool LinkReceiver::KeepHeldBack(const BCommandPtr& command, const std::shared_ptr<CProcessConnector>& connector)
{
    const std::uint64_t bytes = m_earlyBytes + command->GetSerializedSize();
    const std::size_t count = m_early.size() + 1;
    if (Overflows(count, bytes, connector))
        return false;
    m_early.push_back(command);
    m_earlyBytes = bytes;
    m_highWater.earlyCommands = std::max(m_highWater.earlyCommands, count);
    m_highWater.earlyBytes = std::max(m_highWater.earlyBytes, bytes);
    return true;
}

bool LinkReceiver::Overflows(std::size_t count, std::uint64_t bytes,
                             const std::shared_ptr<CProcessConnector>& connector)
{
    if (count <= MaxEarlyCommands && bytes <= MaxEarlyBytes)
        return false;
    // The peer floods faster than the program gets ready. Authenticated, the
    // connection ends as after a broken frame; before that, the caller ends
    // the handshake.
    if (count > MaxEarlyCommands)
        qxhelper::LogFormat(boost::wformat(L"LinkReceiver::Overflows(): early-receive queue over its bound of "
                                           L"%1% commands, closing the connection") %
                                MaxEarlyCommands,
                            qxhelper::LogLevelError);
    else
        qxhelper::LogFormat(boost::wformat(L"LinkReceiver::Overflows(): early-receive queue over its bound of "
                                           L"%1% bytes, closing the connection") %
                                MaxEarlyBytes,
                            qxhelper::LogLevelError);
    m_early.clear();
    m_earlyBytes = 0;
    if (connector->IsPeerAuthenticated())
        connector->CloseConnection(CProcessConnector::EventFuncError_ReadFailed);
    return true;
}

bool LinkReceiver::HoldReadingWhenBehind(const std::shared_ptr<CProcessConnector>& connector)
{
    // A frame on its way counts with the commands being worked on: a second
    // large frame is not taken in while the first is still handled.
    const std::uint64_t buffered = connector->GetBufferedBytes();
    if (m_processingCommands < MaxProcessingCommands &&
        (m_processingCommands == 0 || m_processingBytes + buffered < MaxProcessingBytes))
        return false;
    // Held under the lock, so that the strands' release cannot come between
    // the test and the hold.
    if (!m_readingHeld)
        ++m_highWater.readHolds;
    m_readingHeld = true;
    connector->HoldReading();
    return true;
}

LinkReceiver::Work LinkReceiver::HandOn(const std::shared_ptr<Owner>& owner, const BCommandPtr& command,
                                        const std::shared_ptr<CProcessConnector>& source)
{
    const std::uint64_t bytes = command->GetSerializedSize();
    ++m_processingCommands;
    m_processingBytes += bytes;
    m_highWater.processingCommands = std::max(m_highWater.processingCommands, m_processingCommands);
    m_highWater.processingBytes = std::max(m_highWater.processingBytes, m_processingBytes);
    return [this, owner, command, source, bytes]
    {
        struct Done
        {
            LinkReceiver& receiver;
            const std::shared_ptr<Owner>& owner;
            std::uint64_t bytes;
            ~Done() { receiver.ProcessingDone(bytes, owner); }
        } done{*this, owner, bytes};
        owner->ProcessReceived(command, source);
    };
}

void LinkReceiver::ProcessingDone(std::uint64_t bytes, const std::shared_ptr<Owner>& owner)
{
    bool resume = false;
    {
        qxhelper::MutexLock lock(m_mutex);
        --m_processingCommands;
        m_processingBytes -= bytes;
        if (m_readingHeld && (m_processingCommands == 0 || (m_processingCommands <= MaxProcessingCommands / 2 &&
                                                            m_processingBytes <= MaxProcessingBytes / 2)))
        {
            m_readingHeld = false;
            resume = true;
        }
    }
    if (!resume)
        return;
    if (const std::shared_ptr<CProcessConnector> connector = owner->GetCurrentConnector())
        connector->ResumeReading();
}

const boost::shared_ptr<qxhelper::IStrand>& LinkReceiver::StrandOf(const qxhelper::BCommand& command) const
{
    const bool strandB =
        command.GetCommandClass() == LinkWire::SessionCommandsClass &&
        std::find(std::begin(LinkWire::SessionTypesOnStrandB), std::end(LinkWire::SessionTypesOnStrandB),
                  command.GetCommandType()) != std::end(LinkWire::SessionTypesOnStrandB);
    return strandB ? m_strandB : m_strandA;
}

void LinkReceiver::ReleaseHeldBack(const std::shared_ptr<Owner>& owner,
                                   const std::shared_ptr<CProcessConnector>& source)
{
    qxhelper::MutexLock lock(m_mutex);
    if (!m_early.empty())
        qxhelper::LogFormat(boost::wformat(L"InterProcessBase: Processing %1% commands") % m_early.size(),
                            qxhelper::LogLevelVerbose);
    std::deque<BCommandPtr> held;
    held.swap(m_early);
    m_earlyBytes = 0;
    // Posted, never run here: the lock stays held until all are handed on,
    // so none is overtaken by a command the receive loop takes meanwhile.
    for (const BCommandPtr& command : held)
        StrandOf(*command)->Post(HandOn(owner, command, source));
    m_dispatchEnabled = true;
    m_stopDispatchRequest = false;
}

void LinkReceiver::HoldBack()
{
    if (m_mutex.TryLock())
    {
        m_dispatchEnabled = false;
        m_mutex.Unlock();
        return;
    }
    m_stopDispatchRequest = true;
}

bool LinkReceiver::IsDispatchEnabled()
{
    qxhelper::MutexLock lock(m_mutex);
    return m_dispatchEnabled;
}

void LinkReceiver::Forget()
{
    qxhelper::MutexLock lock(m_mutex);
    m_early.clear();
    m_earlyBytes = 0;
}

LinkReceiver::HighWater LinkReceiver::GetHighWater()
{
    qxhelper::MutexLock lock(m_mutex);
    return m_highWater;
}

} // namespace qxinterprocessbase
