#include "foundation/threads/BasicIOService.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include <boost/chrono.hpp>

#include "foundation/logging/Log.h"
#include "foundation/text/TextConversion.h"
#include "foundation/locks/MutexLock.h"
#include "foundation/threads/ThreadName.h"

namespace qxhelper
{

BasicIOService::BasicIOService(unsigned long threadCount, unsigned int joinTimeoutMs,
                               const std::wstring& namePrefix)
    : m_joinTimeoutMs(joinTimeoutMs)
    , m_namePrefix(namePrefix)
    , m_ioService(std::make_unique<boost::asio::io_context>())
    , m_workGuard(std::make_unique<WorkGuard>(m_ioService->get_executor()))
{
    m_workers.reserve(threadCount);
    try
    {
        for (unsigned long i = 0; i < threadCount; ++i)
            m_workers.push_back(std::make_unique<boost::thread>([this, i] { WorkerBody(i); }));
    }
    catch (...)
    {
        // Let the workers already started leave run() before the members go.
        m_workGuard.reset();
        m_ioService->stop();
        for (auto& worker : m_workers)
            worker->join();
        throw;
    }
    m_running = true;
}

BasicIOService::~BasicIOService()
{
    try
    {
        DestroyIOService();
    }
    catch (const std::exception& e)
    {
        LogException(L"BasicIOService::~BasicIOService", e);
    }
}

boost::asio::io_context* BasicIOService::GetIOService()
{
    return m_ioService.get();
}

std::size_t BasicIOService::GetWorkerCount() const
{
    MutexLock guard(m_shutdownMutex);
    return m_workers.size();
}

void BasicIOService::WorkerBody(unsigned long index)
{
    char number[32];
    std::snprintf(number, sizeof number, "%lu", index);
    SetThreadName(m_namePrefix + qxstd::FromUtf8(number));

    // A handler that throws must not take the worker with it: the pool would
    // shrink silently. Log and go back into run().
    for (;;)
    {
        try
        {
            m_ioService->run();
            return;
        }
        catch (const std::exception& e)
        {
            LogException(L"BasicIOService::WorkerBody: handler", e);
        }
        catch (...)
        {
            LogMessage(L"BasicIOService::WorkerBody: handler threw an unknown exception", LogLevelError);
        }
    }
}

void BasicIOService::Shutdown()
{
    MutexLock guard(m_shutdownMutex);
    if (m_shutdownDone)
        return;
    m_workGuard.reset();
    JoinAllThreads();
    m_workers.clear();
    m_running = false;
    m_shutdownDone = true;
}

void BasicIOService::JoinAllThreads()
{
    const auto timeout = boost::chrono::milliseconds(m_joinTimeoutMs);
    for (auto& worker : m_workers)
    {
        // Joined already by an earlier Shutdown that failed further on.
        if (!worker || !worker->joinable())
            continue;
        const auto deadline = boost::chrono::steady_clock::now() + timeout;
        if (worker->try_join_until(deadline))
            continue;
        if (GetLogLevel() <= LogLevelCritical)
            LogFormat(boost::wformat(L"BasicIOService::JoinAllThreads(): IOservice did not shutdown in %1%ms. "
                                     L"Terminate program.")
                          % m_joinTimeoutMs,
                      LogLevelCritical);
        m_ioService->stop();
    }

    // After stop() a worker leaves run() as soon as its current handler
    // returns. One that is still busy after a second time-out is left behind
    // rather than joined without limit.
    for (std::size_t i = 0; i < m_workers.size(); ++i)
    {
        auto& worker = m_workers[i];
        if (!worker || !worker->joinable())
            continue;
        if (worker->try_join_until(boost::chrono::steady_clock::now() + timeout))
            continue;
        if (GetLogLevel() <= LogLevelCritical)
            LogFormat(boost::wformat(L"BasicIOService::JoinAllThreads(): worker %1%%2% still busy %3%ms after "
                                     L"stop, leaving it behind.")
                          % m_namePrefix % i % m_joinTimeoutMs,
                      LogLevelCritical);
        m_abandoned.push_back(std::move(worker));
    }
}

bool BasicIOService::JoinAbandonedWorkers()
{
    const auto timeout = boost::chrono::milliseconds(m_joinTimeoutMs);
    bool allEnded = true;
    for (auto& worker : m_abandoned)
    {
        if (worker->joinable() && !worker->try_join_until(boost::chrono::steady_clock::now() + timeout))
            allEnded = false;
    }
    return allEnded;
}

void BasicIOService::DestroyIOService()
{
    if (!m_ioService)
        return;
    Shutdown();

    MutexLock guard(m_shutdownMutex);
    if (!JoinAbandonedWorkers())
    {
        // A worker is still inside a handler of this io service; destroying
        // the io service under it would be a use after free. Leak the io
        // service instead and let the workers run out on their own.
        if (GetLogLevel() <= LogLevelCritical)
            LogMessage(L"BasicIOService::DestroyIOService: workers still busy, io service is not destroyed.",
                       LogLevelCritical);
        for (auto& worker : m_abandoned)
        {
            if (worker->joinable())
                worker->detach();
        }
        m_abandoned.clear();
        (void)m_ioService.release();
        return;
    }
    m_abandoned.clear();

    m_ioService->restart();
    m_ioService.reset();
}

namespace Detail
{
unsigned long WorkerCountFromProcessors(long processors)
{
    const unsigned long online = processors < 0 ? 0UL : static_cast<unsigned long>(processors);
    return std::max(2UL, online);
}
} // namespace Detail

} // namespace qxhelper
