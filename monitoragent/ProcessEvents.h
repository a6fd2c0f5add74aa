#pragma once

#include "monitoragent/IProcessEvents.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct cn_msg;
struct proc_event;

// The kernel's process events (the netlink process connector): forks,
// program executions, renames and ends, queued by the kernel for this
// socket and read only when asked, so that they cost no wake-up. Following
// them needs CAP_NET_ADMIN in the first user namespace and a place in the
// first process namespace, whose ids they give, and /proc must be that
// namespace's: Open checks them all.
class ProcessEvents : public IProcessEvents
{
public:
    // The events, or null where this process cannot follow them; why then
    // says what failed. queueBytes is the room asked of the kernel.
    static std::unique_ptr<ProcessEvents> Open(std::string& why, int queueBytes = kQueueBytes);
    ~ProcessEvents() override;
    ProcessEvents(const ProcessEvents&) = delete;
    ProcessEvents& operator=(const ProcessEvents&) = delete;

    bool Drain(const Touched& touched) override;

    // Reports the processes that one datagram of the connector names (the
    // events of threads other than a process's first are not the process's
    // and are passed over); anything malformed is skipped.
    static void Parse(const char* data, size_t length, const Touched& touched);

    // Room asked of the kernel for events between two drains (it keeps
    // twice as much, about 5,000 events, as kernel memory while they wait);
    // when it is full the rest are lost and Drain says so.
    static constexpr int kQueueBytes = 2 << 20;

private:
    explicit ProcessEvents(int fd) : m_fd(fd) {}
    bool Send(uint32_t operation);
    bool Subscribe(std::string& why);
    bool SameProcessIds(std::string& why);
    // Reads until found() holds for one event or a bounded wait has passed.
    bool Await(const std::function<bool(const cn_msg& header, const proc_event& event)>& found);

    static constexpr size_t kBatch = 64;
    static constexpr size_t kMessageBytes = 256;

    const int m_fd;
    std::array<std::array<char, kMessageBytes>, kBatch> m_buffers{};
    uint32_t m_mark = 0;
    bool m_listening = false;
};
