#pragma once

#include <cstdint>
#include <list>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "foundation/threads/IBlockableDispatcher.h"
#include "foundation/threads/IDispatcher.h"
#include "foundation/locks/Mutex.h"
#include "foundation/locks/SharedMutex.h"

namespace qxclientbase
{

// An ordered queue in front of another dispatcher (the target). Handlers run
// on the target's executor in posting order, all queued ones in one go, but
// never while a read block is held. Create it with boost::make_shared: it
// hands out weak references to itself.
class BlockableDispatcher : public IBlockableDispatcher,
                            public IDispatcher,
                            public boost::enable_shared_from_this<BlockableDispatcher>
{
public:
    explicit BlockableDispatcher(const boost::shared_ptr<IDispatcher>& target);
    ~BlockableDispatcher() override;

    boost::shared_ptr<ReadBlock> AcquireReadBlock() override;

    void Post(Handler handler) override;
    // Runs inline on the target's executor and on a thread that holds a read
    // block of this dispatcher, even ahead of handlers still queued.
    void Dispatch(Handler handler) override;
    bool IsCurrent() override;

private:
    class ReadBlockImpl;

    void PostProcessingOfQueue();
    void ProcessQueue();
    // Runs the queue's handlers, pass after pass, until it stays empty.
    void RunQueuedHandlers();
    static void RunHandler(Handler& handler);
    void RequestProcessingIfPending();
    bool HoldsReadBlock() const;

    const boost::shared_ptr<IDispatcher> m_target;
    // Shared with the read blocks, which may outlive the dispatcher: each
    // holds it shared for its life, the processing of the queue exclusively.
    const boost::shared_ptr<qxhelper::SharedMutex> m_blockMutex;
    qxhelper::Mutex m_queueMutex;
    std::list<Handler> m_queue QX_GUARDED_BY(m_queueMutex);
    // Key of this dispatcher in the per-thread read-block slots; never reused,
    // unlike the object's address.
    const std::uint64_t m_id;
};

} // namespace qxclientbase
