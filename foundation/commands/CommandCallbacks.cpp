#include "foundation/commands/CommandCallbacks.h"

#include <utility>

#include "foundation/locks/MutexLock.h"

namespace qxclientbase
{

BCommandCallback::BCommandCallback(Function function, std::uint32_t destinationMask)
    : m_function(std::move(function)), m_destinationMask(destinationMask)
{
}

void BCommandCallback::OnTimeout()
{
    if (m_function)
        m_function(qxhelper::BCommand(), ResultTimeout);
}

void BCommandCallback::OnFailed()
{
    if (m_function)
        m_function(qxhelper::BCommand(), ResultFailed);
}

void BCommandCallback::OnAnswer(const qxhelper::BCommand& answer)
{
    if (m_function)
        m_function(answer, ResultAnswer);
}

} // namespace qxclientbase

namespace qxhelper
{

boost::shared_ptr<CRCmdAck> CRCmdAck::Create(Callback callback)
{
    return boost::shared_ptr<CRCmdAck>(new CRCmdAck(std::move(callback)));
}

CRCmdAck::CRCmdAck(Callback callback) : m_callback(std::move(callback)), m_content(new TContent)
{
}

CRCmdAck::~CRCmdAck()
{
    try
    {
        Fire();
    }
    catch (...)
    {
        // A destructor must not throw; the acknowledgement was attempted.
    }
}

void CRCmdAck::Acknowledge(ByteArrayTuple data, std::int32_t result)
{
    Callback callback;
    boost::shared_ptr<TContent> snapshot;
    {
        // Storing and taking the completion in one step: the first
        // acknowledgement is the one that is sent.
        MutexLock lock(m_mutex);
        m_content->result = result;
        m_content->data = std::move(data);
        callback.swap(m_callback);
        if (callback)
            snapshot.reset(new TContent(*m_content));
    }
    // Outside the lock: the completion may send, and another acknowledgement
    // must not wait for it.
    if (callback)
        callback(snapshot);
}

boost::shared_ptr<CRCmdAck::TContent> CRCmdAck::GetContent() const
{
    MutexLock lock(m_mutex);
    return boost::shared_ptr<TContent>(new TContent(*m_content));
}

void CRCmdAck::Fire()
{
    Callback callback;
    boost::shared_ptr<TContent> snapshot;
    {
        MutexLock lock(m_mutex);
        callback.swap(m_callback);
        if (!callback)
            return;
        snapshot.reset(new TContent(*m_content));
    }
    callback(snapshot);
}

} // namespace qxhelper
