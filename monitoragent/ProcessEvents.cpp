#include "monitoragent/ProcessEvents.h"

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// The connector's header, then at most the size of an event: what a
// datagram holds is copied out, since its fields are not aligned for their
// types there.
constexpr size_t kHeaderBytes = NLMSG_LENGTH(sizeof(cn_msg));

// The least an event must hold: its kind and two ids (an answer's error is
// shorter, and the kernel sends the whole event anyway). Fields beyond what
// an event holds read as 0, an id no report is made for.
constexpr size_t kEventBytes = offsetof(proc_event, event_data) + 2 * sizeof(__kernel_pid_t);

// Calls visit(header, event) for each event of the process connector in
// the datagram.
template <typename Visit>
void EachEvent(const char* data, size_t length, Visit visit)
{
    size_t at = 0;
    while (length - at >= kHeaderBytes)
    {
        nlmsghdr message;
        std::memcpy(&message, data + at, sizeof message);
        if (message.nlmsg_len < kHeaderBytes || message.nlmsg_len > length - at)
            return;
        cn_msg header;
        std::memcpy(&header, data + at + NLMSG_HDRLEN, sizeof header);
        const size_t room = message.nlmsg_len - kHeaderBytes;
        if (message.nlmsg_type != NLMSG_ERROR && header.id.idx == CN_IDX_PROC && header.id.val == CN_VAL_PROC &&
            header.len <= room && header.len >= kEventBytes)
        {
            proc_event event;
            std::memset(&event, 0, sizeof event);
            std::memcpy(&event, data + at + kHeaderBytes, std::min<size_t>(header.len, sizeof event));
            visit(header, event);
        }
        const size_t next = NLMSG_ALIGN(message.nlmsg_len);
        if (next > length - at)
            return;
        at += next;
    }
}

std::string Failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }
} // namespace

std::unique_ptr<ProcessEvents> ProcessEvents::Open(std::string& why, int queueBytes)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_CONNECTOR);
    if (fd < 0)
    {
        why = Failed("socket");
        return nullptr;
    }
    std::unique_ptr<ProcessEvents> events(new ProcessEvents(fd));
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = CN_IDX_PROC;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    {
        why = Failed("bind");
        return nullptr;
    }
    if (!events->Subscribe(why) || !events->SameProcessIds(why))
        return nullptr;
    // The default queue holds a few hundred events, fewer than a busy
    // machine makes in a sensor's period. Forcing a larger one takes the
    // capability the events need anyway. (Set once the answer is in: a
    // small one could lose it.)
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &queueBytes, sizeof queueBytes) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &queueBytes, sizeof queueBytes);
    return events;
}

ProcessEvents::~ProcessEvents()
{
    // Older kernels count listeners only by these requests, and make the
    // events for every process while the count is above zero.
    if (m_listening)
        Send(PROC_CN_MCAST_IGNORE);
    ::close(m_fd);
}

bool ProcessEvents::Send(uint32_t operation)
{
    nlmsghdr message{};
    message.nlmsg_len = NLMSG_LENGTH(sizeof(cn_msg) + sizeof operation);
    message.nlmsg_type = NLMSG_DONE;
    cn_msg header{};
    header.id.idx = CN_IDX_PROC;
    header.id.val = CN_VAL_PROC;
    header.ack = m_mark;
    header.len = sizeof operation;
    char request[NLMSG_LENGTH(sizeof(cn_msg) + sizeof operation)] = {};
    std::memcpy(request, &message, sizeof message);
    std::memcpy(request + NLMSG_HDRLEN, &header, sizeof header);
    std::memcpy(request + kHeaderBytes, &operation, sizeof operation);
    ssize_t sent;
    do
        sent = ::send(m_fd, request, sizeof request, 0);
    while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(sizeof request);
}

bool ProcessEvents::Subscribe(std::string& why)
{
    // Every listener gets every answer: ours is the one that gives our mark
    // back, plus one (the kernel numbers its messages itself).
    m_mark = (static_cast<uint32_t>(::getpid()) * 2654435761u ^
              static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count())) |
             1u;
    if (!Send(PROC_CN_MCAST_LISTEN))
    {
        why = Failed("send");
        return false;
    }
    uint32_t error = 0;
    const bool answered = Await(
        [&](const cn_msg& header, const proc_event& event)
        {
            if (event.what != proc_event::PROC_EVENT_NONE || header.ack != m_mark + 1)
                return false;
            error = event.event_data.ack.err;
            return true;
        });
    if (!answered || error != 0)
    {
        why = answered ? std::string("listen: ") + std::strerror(static_cast<int>(error)) : "listen: no answer";
        return false;
    }
    m_listening = true;
    return true;
}

bool ProcessEvents::SameProcessIds(std::string& why)
{
    // The kernel takes listeners of the first process namespace only and
    // names processes by their ids there; /proc knows them by the ids of
    // the namespace it was mounted in, and shows this process only if that
    // is its own or an ancestor: the first one.
    char link[64];
    if (::readlink("/proc/thread-self", link, sizeof link) <= 0)
    {
        why = "/proc is another process namespace's";
        return false;
    }
    return true;
}

bool ProcessEvents::Await(const std::function<bool(const cn_msg& header, const proc_event& event)>& found)
{
    // The kernel answers while the request is sent, or never (a listener
    // of another process namespace): the wait is a bound for a kernel that
    // answers later.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    char* buffer = m_buffers[0].data();
    for (;;)
    {
        const ssize_t got = ::recv(m_fd, buffer, kMessageBytes, 0);
        if (got > 0)
        {
            bool match = false;
            EachEvent(buffer, static_cast<size_t>(got),
                      [&](const cn_msg& header, const proc_event& event) { match = match || found(header, event); });
            if (match)
                return true;
            continue;
        }
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ENOBUFS)
            return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd wait = {m_fd, POLLIN, 0};
        ::poll(&wait, 1, static_cast<int>(left.count()));
    }
}

bool ProcessEvents::Drain(const Touched& touched)
{
    bool complete = true;
    std::array<mmsghdr, kBatch> messages{};
    std::array<iovec, kBatch> parts{};
    for (;;)
    {
        for (size_t i = 0; i < kBatch; ++i)
        {
            parts[i] = {m_buffers[i].data(), kMessageBytes};
            messages[i].msg_hdr = {};
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int got = ::recvmmsg(m_fd, messages.data(), kBatch, MSG_DONTWAIT, nullptr);
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            if (errno == ENOBUFS)
            {
                complete = false; // the queue overflowed; reading goes on after the loss
                continue;
            }
            return complete && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
        for (size_t i = 0; i < static_cast<size_t>(got); ++i)
        {
            // Only the kernel and holders of the capability send to the
            // group, and a report is a hint the table checks; a cut
            // datagram is a lost event.
            if ((messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0)
                complete = false;
            else
                Parse(m_buffers[i].data(), messages[i].msg_len, touched);
        }
        if (static_cast<size_t>(got) < kBatch)
            return complete;
    }
}

void ProcessEvents::Parse(const char* data, size_t length, const Touched& touched)
{
    using Kind = Report::Kind;
    EachEvent(data, length,
              [&](const cn_msg&, const proc_event& event)
              {
                  const auto& fields = event.event_data;
                  switch (event.what)
                  {
                  case proc_event::PROC_EVENT_FORK:
                      // A new thread of a process is no new process.
                      if (fields.fork.child_pid == fields.fork.child_tgid && fields.fork.child_tgid > 0)
                          touched({Kind::Began, fields.fork.child_tgid,
                                   fields.fork.parent_pid == fields.fork.parent_tgid && fields.fork.parent_tgid > 0
                                       ? fields.fork.parent_tgid
                                       : 0});
                      break;
                  case proc_event::PROC_EVENT_EXEC:
                      // The thread that executes becomes the process's first one.
                      if (fields.exec.process_tgid > 0)
                          touched({Kind::Executed, fields.exec.process_tgid, 0});
                      break;
                  case proc_event::PROC_EVENT_COMM:
                      // A process's name is its first thread's.
                      if (fields.comm.process_pid == fields.comm.process_tgid && fields.comm.process_tgid > 0)
                          touched({Kind::Renamed, fields.comm.process_tgid, 0});
                      break;
                  case proc_event::PROC_EVENT_EXIT:
                      if (fields.exit.process_pid == fields.exit.process_tgid && fields.exit.process_tgid > 0)
                          touched({Kind::Ended, fields.exit.process_tgid, 0});
                      break;
                  default:
                      break;
                  }
              });
}
