#include "foundation/threads/BlockableDispatcher.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include "foundation/logging/Log.h"
#include "foundation/locks/MutexLock.h"

namespace qxclientbase
{

class BlockableDispatcher::ReadBlockImpl : public ReadBlock
{
public:
    // The block holds the lock for its whole life, from one function to
    // another, which the analysis cannot follow.
    ReadBlockImpl(const boost::shared_ptr<qxhelper::SharedMutex>& mutex, bool takeLock,
                  const boost::weak_ptr<BlockableDispatcher>& dispatcher) QX_NO_THREAD_SAFETY_ANALYSIS
        : m_mutex(mutex)
        , m_locked(takeLock)
        , m_dispatcher(dispatcher)
    {
        if (m_locked)
            m_mutex->LockShared();
    }

    ~ReadBlockImpl() override QX_NO_THREAD_SAFETY_ANALYSIS
    {
        if (m_locked)
            m_mutex->UnlockShared();
        // Handlers queued during the block run now, unless another block is
        // still held; the last block to end gets them going.
        if (auto dispatcher = m_dispatcher.lock())
            dispatcher->PostProcessingOfQueue();
    }

private:
    const boost::shared_ptr<qxhelper::SharedMutex> m_mutex;
    const bool m_locked;
    boost::weak_ptr<BlockableDispatcher> m_dispatcher;
};

namespace
{
std::atomic<std::uint64_t> g_nextId{1};

// Per thread: the read block it holds on each dispatcher, by dispatcher id.
thread_local std::map<std::uint64_t, boost::weak_ptr<void>> t_readBlocks;
// Per thread: the dispatchers whose queue this thread is processing.
thread_local std::vector<std::uint64_t> t_processing;

bool IsProcessingOnThisThread(std::uint64_t id)
{
    return std::find(t_processing.begin(), t_processing.end(), id) != t_processing.end();
}

class ProcessingMark
{
public:
    explicit ProcessingMark(std::uint64_t id) { t_processing.push_back(id); }
    ~ProcessingMark() { t_processing.pop_back(); }
    ProcessingMark(const ProcessingMark&) = delete;
    ProcessingMark& operator=(const ProcessingMark&) = delete;
};

// The exclusive hold of the queue's processing, taken only when free (a busy
// one means another thread is processing) and released with its scope.
class ExclusiveTryHold
{
public:
    // The hold moves between the constructor and the destructor, which the
    // analysis cannot follow.
    explicit ExclusiveTryHold(qxhelper::SharedMutex& mutex) QX_NO_THREAD_SAFETY_ANALYSIS
        : m_mutex(mutex)
        , m_held(mutex.TryLock())
    {
    }
    ~ExclusiveTryHold() QX_NO_THREAD_SAFETY_ANALYSIS
    {
        if (m_held)
            m_mutex.Unlock();
    }
    ExclusiveTryHold(const ExclusiveTryHold&) = delete;
    ExclusiveTryHold& operator=(const ExclusiveTryHold&) = delete;

    bool Held() const { return m_held; }

private:
    qxhelper::SharedMutex& m_mutex;
    const bool m_held;
};
} // namespace

BlockableDispatcher::BlockableDispatcher(const boost::shared_ptr<IDispatcher>& target)
    : m_target(target)
    , m_blockMutex(boost::make_shared<qxhelper::SharedMutex>())
    , m_id(g_nextId.fetch_add(1))
{
}

BlockableDispatcher::~BlockableDispatcher()
{
    t_readBlocks.erase(m_id);
}

boost::shared_ptr<IBlockableDispatcher::ReadBlock> BlockableDispatcher::AcquireReadBlock()
{
    // Slots of dispatchers and blocks that are gone are dropped on the way.
    for (auto it = t_readBlocks.begin(); it != t_readBlocks.end();)
    {
        if (it->first != m_id && it->second.expired())
            it = t_readBlocks.erase(it);
        else
            ++it;
    }

    boost::weak_ptr<void>& slot = t_readBlocks[m_id];
    if (auto live = slot.lock())
        return boost::static_pointer_cast<ReadBlockImpl>(live);

    // A handler run by this dispatcher's own processing already excludes the
    // other handlers; waiting for the shared lock would wait for itself.
    const bool takeLock = !IsProcessingOnThisThread(m_id);
    auto block = boost::make_shared<ReadBlockImpl>(m_blockMutex, takeLock, weak_from_this());
    slot = block;
    return block;
}

bool BlockableDispatcher::HoldsReadBlock() const
{
    auto it = t_readBlocks.find(m_id);
    return it != t_readBlocks.end() && !it->second.expired();
}

void BlockableDispatcher::Post(Handler handler)
{
    bool wasEmpty = false;
    {
        qxhelper::MutexLock guard(m_queueMutex);
        wasEmpty = m_queue.empty();
        m_queue.push_back(std::move(handler));
    }
    if (wasEmpty)
        PostProcessingOfQueue();
}

void BlockableDispatcher::Dispatch(Handler handler)
{
    if (IsCurrent())
        handler();
    else
        Post(std::move(handler));
}

bool BlockableDispatcher::IsCurrent()
{
    return m_target->IsCurrent() || HoldsReadBlock();
}

void BlockableDispatcher::PostProcessingOfQueue()
{
    boost::weak_ptr<BlockableDispatcher> weak = weak_from_this();
    m_target->Post([weak] {
        if (auto self = weak.lock())
            self->ProcessQueue();
    });
}

void BlockableDispatcher::ProcessQueue()
{
    try
    {
        // Held while the handlers run: that is what a read block waits for.
        // Scoped: nothing that leaves this block, not even an exception from
        // the logging of a failed handler, may keep it held for good.
        ExclusiveTryHold hold(*m_blockMutex);
        if (!hold.Held())
            return;
        ProcessingMark mark(m_id);
        RunQueuedHandlers();
    }
    catch (...)
    {
        // The handlers not run yet are back in the queue; they get their
        // turn although the executor now hears of the failure.
        RequestProcessingIfPending();
        throw;
    }
    // A handler posted into the emptied queue between the last pass and the
    // release above had its processing request turned away by our hold; give
    // it a new one so that it does not wait for an unrelated post.
    RequestProcessingIfPending();
}

void BlockableDispatcher::RunQueuedHandlers()
{
    for (;;)
    {
        std::list<Handler> pass;
        {
            qxhelper::MutexLock guard(m_queueMutex);
            pass.swap(m_queue);
        }
        if (pass.empty())
            return;
        try
        {
            while (!pass.empty())
            {
                Handler handler = std::move(pass.front());
                pass.pop_front();
                RunHandler(handler);
            }
        }
        catch (...)
        {
            // Only the logging of a failed handler gets here (it could not
            // allocate its line): what this pass had not run yet goes back
            // to the front, ahead of what was posted meanwhile.
            qxhelper::MutexLock guard(m_queueMutex);
            m_queue.splice(m_queue.begin(), pass);
            throw;
        }
    }
}

void BlockableDispatcher::RunHandler(Handler& handler)
{
    // One throwing handler must neither keep the hold nor cost the handlers
    // behind it their turn.
    try
    {
        handler();
    }
    catch (const std::exception& e)
    {
        qxhelper::LogException(L"BlockableDispatcher::ProcessQueue: handler", e);
    }
    catch (...)
    {
        qxhelper::LogMessage(L"BlockableDispatcher::ProcessQueue: handler threw an unknown exception",
                             qxhelper::LogLevelError);
    }
}

void BlockableDispatcher::RequestProcessingIfPending()
{
    bool pending = false;
    {
        qxhelper::MutexLock guard(m_queueMutex);
        pending = !m_queue.empty();
    }
    if (pending)
        PostProcessingOfQueue();
}

} // namespace qxclientbase
