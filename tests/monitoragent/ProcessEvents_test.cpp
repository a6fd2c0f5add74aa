// The kernel's process events, followed for real where this process may
// (root with CAP_NET_ADMIN in the first namespaces), and the reading of the
// connector's datagrams from bytes made here.

#include "AgentTestSupport.h"

#include "monitoragent/ProcessEvents.h"
#include "monitoragent/ProcessTable.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>

#include <csignal>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

using agenttest::WaitFor;

namespace
{
using Report = IProcessEvents::Report;
using Kind = Report::Kind;
using Reports = std::vector<std::tuple<Kind, int32_t, int32_t>>;

Reports::value_type Seen(const Report& report) { return {report.kind, report.pid, report.parent}; }

// A datagram of events as the connector sends them, one message each.
class Datagram
{
public:
    Datagram& Add(const proc_event& event, size_t eventBytes = sizeof(proc_event), uint32_t idx = CN_IDX_PROC)
    {
        nlmsghdr message{};
        message.nlmsg_len = NLMSG_LENGTH(sizeof(cn_msg) + eventBytes);
        message.nlmsg_type = NLMSG_DONE;
        cn_msg header{};
        header.id.idx = idx;
        header.id.val = CN_VAL_PROC;
        header.len = static_cast<uint16_t>(eventBytes);
        const size_t at = m_bytes.size();
        m_bytes.resize(at + NLMSG_ALIGN(message.nlmsg_len));
        std::memcpy(&m_bytes[at], &message, sizeof message);
        std::memcpy(&m_bytes[at + NLMSG_HDRLEN], &header, sizeof header);
        std::memcpy(&m_bytes[at + NLMSG_LENGTH(sizeof(cn_msg))], &event, eventBytes);
        return *this;
    }
    Reports Parse(size_t cut = 0) const
    {
        Reports reports;
        ProcessEvents::Parse(m_bytes.data(), m_bytes.size() - cut,
                             [&](const Report& report) { reports.push_back(Seen(report)); });
        return reports;
    }

private:
    std::vector<char> m_bytes;
};

proc_event Event(uint32_t what, int32_t pid, int32_t tgid, int32_t childPid = 0, int32_t childTgid = 0)
{
    proc_event event{};
    event.what = static_cast<decltype(event.what)>(what);
    switch (what)
    {
    case proc_event::PROC_EVENT_FORK:
        event.event_data.fork = {pid, tgid, childPid, childTgid};
        break;
    case proc_event::PROC_EVENT_EXEC:
        event.event_data.exec = {pid, tgid};
        break;
    case proc_event::PROC_EVENT_COMM:
        event.event_data.comm.process_pid = pid;
        event.event_data.comm.process_tgid = tgid;
        break;
    case proc_event::PROC_EVENT_EXIT:
        event.event_data.exit.process_pid = pid;
        event.event_data.exit.process_tgid = tgid;
        break;
    default:
        event.event_data.id.process_pid = pid;
        event.event_data.id.process_tgid = tgid;
        break;
    }
    return event;
}

// The events, or a skip where this process may not follow them.
std::unique_ptr<ProcessEvents> OpenOrSkip(std::string& why) { return ProcessEvents::Open(why); }

// Drains into seen; whether a report of the kind for the process came.
bool Reported(ProcessEvents& events, Reports& seen, Kind kind, int32_t pid)
{
    events.Drain([&](const Report& report) { seen.push_back(Seen(report)); });
    return std::any_of(seen.begin(), seen.end(),
                       [&](const Reports::value_type& report)
                       { return std::get<0>(report) == kind && std::get<1>(report) == pid; });
}
} // namespace

// Processes count, threads other than a process's first do not: a new
// thread, a thread's own rename and its end name no process; an exec names
// the process whichever thread made it. Malformed or foreign messages and
// events too short for their fields are passed over.
TEST(ProcessEvents, ParseReportsProcessesNotThreads)
{
    using E = proc_event;
    Datagram datagram;
    datagram.Add(Event(E::PROC_EVENT_FORK, 10, 10, 20, 20))
        .Add(Event(E::PROC_EVENT_FORK, 20, 20, 21, 20)) // a thread
        .Add(Event(E::PROC_EVENT_EXEC, 22, 22))
        .Add(Event(E::PROC_EVENT_COMM, 20, 20))
        .Add(Event(E::PROC_EVENT_COMM, 21, 20))
        .Add(Event(E::PROC_EVENT_EXIT, 21, 20))
        .Add(Event(E::PROC_EVENT_EXIT, 20, 20))
        .Add(Event(E::PROC_EVENT_UID, 30, 30))
        .Add(Event(E::PROC_EVENT_NONE, 0, 0))
        .Add(Event(E::PROC_EVENT_EXEC, 40, 40), sizeof(proc_event), CN_IDX_PROC + 1)
        .Add(Event(E::PROC_EVENT_EXEC, 41, 41), offsetof(proc_event, event_data) + 7)
        .Add(Event(E::PROC_EVENT_FORK, 42, 42, 44, 44), offsetof(proc_event, event_data) + 8)
        .Add(Event(E::PROC_EVENT_FORK, 45, 45, 0, 0))
        .Add(Event(E::PROC_EVENT_FORK, 21, 20, 46, 46)) // made by another thread
        .Add(Event(E::PROC_EVENT_FORK, -5, -5, 47, 47)) // a maker of no valid id
        .Add(Event(E::PROC_EVENT_EXEC, 43, 43));
    const Reports whole = {{Kind::Began, 20, 10}, {Kind::Executed, 22, 0}, {Kind::Renamed, 20, 0}, {Kind::Ended, 20, 0},
                           {Kind::Began, 46, 0},  {Kind::Began, 47, 0},    {Kind::Executed, 43, 0}};
    EXPECT_EQ(datagram.Parse(), whole);
    // A datagram cut inside its last message: that message is dropped.
    EXPECT_EQ(datagram.Parse(1), Reports(whole.begin(), whole.end() - 1));
    EXPECT_TRUE(Datagram().Parse().empty());
}

// A child's fork, rename and end, and a thread of this process that is no
// process, as the kernel reports them.
TEST(ProcessEvents, FollowsTheKernelsReports)
{
    std::string why;
    const auto events = OpenOrSkip(why);
    if (!events)
        GTEST_SKIP() << "no process events here: " << why;

    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    if (child == 0)
    {
        char byte;
        if (::read(go[0], &byte, 1) == 1)
            ::prctl(PR_SET_NAME, "ttrenamed");
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    ::close(go[0]);
    Reports seen;
    EXPECT_TRUE(WaitFor([&] { return Reported(*events, seen, Kind::Began, child); })) << "fork";
    EXPECT_NE(std::find(seen.begin(), seen.end(), Reports::value_type{Kind::Began, child, ::getpid()}), seen.end())
        << "made by this process";
    ASSERT_EQ(::write(go[1], "r", 1), 1);
    ::close(go[1]);
    EXPECT_TRUE(WaitFor([&] { return Reported(*events, seen, Kind::Renamed, child); })) << "rename";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(WaitFor([&] { return Reported(*events, seen, Kind::Ended, child); })) << "end";

    pid_t thread = 0;
    std::thread(
        [&]
        {
            thread = static_cast<pid_t>(::syscall(SYS_gettid));
            ::prctl(PR_SET_NAME, "ttthread");
        })
        .join();
    seen.clear();
    const pid_t self = ::getpid();
    // This process's own rename comes after the thread's events.
    char name[17] = {};
    ::prctl(PR_GET_NAME, name);
    ::prctl(PR_SET_NAME, name);
    EXPECT_TRUE(WaitFor([&] { return Reported(*events, seen, Kind::Renamed, self); }));
    for (const auto& report : seen)
        EXPECT_NE(std::get<1>(report), thread) << "a thread reported as a process";
}

// Reports the kernel could not queue are lost, and the drain says so; the
// reports after the loss come through. (A small queue of its own: every
// listener of the machine gets the reports, and larger queues, those of
// other tests too, are not filled.)
TEST(ProcessEvents, SaysWhenReportsWereLost)
{
    std::string why;
    const auto events = ProcessEvents::Open(why, 4096);
    if (!events)
        GTEST_SKIP() << "no process events here: " << why;
    char name[17] = {};
    ::prctl(PR_GET_NAME, name);
    // Renames of this thread are the cheapest reports to make.
    for (int i = 0; i < 200; ++i)
        ::prctl(PR_SET_NAME, name);
    EXPECT_FALSE(events->Drain([](const Report&) {}));
    // The machine's own reports may fill the small queue again before this
    // one: renamed until one comes through.
    Reports seen;
    EXPECT_TRUE(WaitFor(
        [&]
        {
            ::prctl(PR_SET_NAME, name);
            return Reported(*events, seen, Kind::Renamed, ::getpid());
        }));
}

// Without CAP_NET_ADMIN the kernel's events cannot be followed: the shared
// table of /proc lists it instead and says why, once.
TEST(ProcessEvents, WithoutTheCapabilityTheTableLists)
{
    std::string why;
    if (!OpenOrSkip(why))
        GTEST_SKIP() << "no process events here: " << why;
    const pid_t child = ::fork();
    if (child == 0)
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (::syscall(SYS_capget, &header, data) != 0)
            ::_exit(10);
        data[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
        if (::syscall(SYS_capset, &header, data) != 0)
            ::_exit(11);
        std::string refused;
        if (ProcessEvents::Open(refused) || refused.empty())
            ::_exit(12);
        const auto table = ProcessTable::Shared("/proc");
        const std::string note = table->TakeNote();
        if (table->FollowsEvents() || note.find("/proc is listed every 30 s") == std::string::npos ||
            note.find(refused) == std::string::npos || !table->TakeNote().empty())
            ::_exit(13);
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The kernel takes no listener of another process namespace than the
// first, and a /proc of another namespace knows processes by other ids
// than the events: in either case they are not followed.
TEST(ProcessEvents, NotFollowedWithAnotherProcessNamespace)
{
    std::string why;
    if (!OpenOrSkip(why))
        GTEST_SKIP() << "no process events here: " << why;
    const pid_t child = ::fork();
    if (child == 0)
    {
        if (::unshare(CLONE_NEWNS | CLONE_NEWPID) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(20); // no namespaces here
        // The first process of the new namespace, in this one's mounts.
        const pid_t inner = ::fork();
        if (inner == 0)
        {
            std::string refused;
            if (ProcessEvents::Open(refused))
                ::_exit(30);
            ::_exit(::mount("proc", "/proc", "proc", 0, nullptr) == 0 ? 0 : 21);
        }
        int status = 0;
        ::waitpid(inner, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 40);
        // Its /proc, seen from the first namespace.
        std::string refused;
        ::_exit(ProcessEvents::Open(refused) || refused.find("/proc") == std::string::npos ? 31 : 0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 20 || WEXITSTATUS(status) == 21)
        GTEST_SKIP() << "no process and mount namespaces of its own here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "30: followed in another namespace, 31: with its /proc";
}
