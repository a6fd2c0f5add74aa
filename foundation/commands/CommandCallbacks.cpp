#include "foundation/commands/CommandCallbacks.h"

#include <utility>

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
    m_content->result = result;
    m_content->data = std::move(data);
    Fire();
}

void CRCmdAck::Fire()
{
    Callback callback;
    callback.swap(m_callback);
    if (callback)
        callback(m_content);
}

} // namespace qxhelper
