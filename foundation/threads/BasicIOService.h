#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/noncopyable.hpp>
#include <boost/thread/thread.hpp>

#include "foundation/threads/IIOServiceImpl.h"
#include "foundation/locks/Mutex.h"

namespace qxhelper
{

// An io service served by a fixed pool of worker threads. A work guard keeps
// the workers in run() while the queue is empty; Shutdown lets them drain and
// joins them within a time limit.
class BasicIOService : public IIOServiceImpl, private boost::noncopyable
{
public:
    BasicIOService(unsigned long threadCount, unsigned int joinTimeoutMs, const std::wstring& namePrefix);
    ~BasicIOService() override;

    boost::asio::io_context* GetIOService() override;
    // Must be called from a thread outside the pool: joining a worker from
    // itself throws the threading library's resource-deadlock error.
    void Shutdown() override;
    void DestroyIOService() override;

    std::size_t GetWorkerCount() const;
    bool IsRunning() const { return m_running.load(); }

private:
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    void WorkerBody(unsigned long index);
    void JoinAllThreads() QX_REQUIRES(m_shutdownMutex);
    bool JoinAbandonedWorkers() QX_REQUIRES(m_shutdownMutex);

    const unsigned int m_joinTimeoutMs;
    const std::wstring m_namePrefix;
    // Not a once flag: Shutdown may throw (called from a worker), and the
    // next call must then be able to run it again.
    mutable Mutex m_shutdownMutex;
    bool m_shutdownDone QX_GUARDED_BY(m_shutdownMutex) = false;
    std::atomic<bool> m_running{false};
    // Made by the constructor, run by the workers, destroyed only once every
    // worker has been joined.
    std::unique_ptr<boost::asio::io_context> m_ioService;
    std::unique_ptr<WorkGuard> m_workGuard QX_GUARDED_BY(m_shutdownMutex);
    std::vector<std::unique_ptr<boost::thread>> m_workers QX_GUARDED_BY(m_shutdownMutex);
    // Workers that were still inside a handler after the io service had been
    // stopped and a second time-out had passed. They are not waited for
    // without limit, so a handler that never returns cannot hang shutdown.
    std::vector<std::unique_ptr<boost::thread>> m_abandoned QX_GUARDED_BY(m_shutdownMutex);
};

namespace Detail
{
// The pool size of the process-wide io service for a processor count as
// sysconf reports it: at least two workers, a negative answer counting as 0.
unsigned long WorkerCountFromProcessors(long processors);
} // namespace Detail

} // namespace qxhelper
