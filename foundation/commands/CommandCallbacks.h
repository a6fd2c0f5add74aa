#pragma once

#include <cstdint>
#include <memory>

#include <boost/core/noncopyable.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "foundation/commands/BCommand.h"
#include "foundation/text/ByteArrayTuple.h"
#include "foundation/locks/Mutex.h"

namespace qxclientbase
{

// Receiver of the outcome of one command sent over the IPC link. The link
// removes its pending entry before it calls an outcome, so each callback
// gets exactly one.
class IBCommandCallback
{
public:
    virtual ~IBCommandCallback() = default;
    virtual void OnTimeout() = 0;
    virtual void OnFailed() = 0;
    virtual void OnAnswer(const qxhelper::BCommand& answer) = 0;
    virtual std::uint32_t GetDestinationMask() = 0;
};

class BCommandCallback : public IBCommandCallback
{
public:
    enum CallbackResult : std::int32_t
    {
        ResultAnswer = 0,
        ResultTimeout = 1,
        ResultFailed = 2,
    };
    using Function = boost::function<void(const qxhelper::BCommand&, CallbackResult)>;

    // An empty function is allowed: the outcome is then ignored.
    BCommandCallback(Function function, std::uint32_t destinationMask);

    void OnTimeout() override;
    void OnFailed() override;
    void OnAnswer(const qxhelper::BCommand& answer) override;
    std::uint32_t GetDestinationMask() override { return m_destinationMask; }

private:
    Function m_function;
    std::uint32_t m_destinationMask;
};

} // namespace qxclientbase

namespace qxhelper
{

// The acknowledgement a handler of a received remote command reports back.
// The remote side always gets exactly one: a handler that drops the object
// without acknowledging answers through the destructor with result 6.
// Handlers may keep it and acknowledge from any thread, several of them on
// one object, so the completion is taken out under a mutex and handed a
// snapshot of the content it fires with.
class CRCmdAck : private boost::noncopyable, public boost::enable_shared_from_this<CRCmdAck>
{
public:
    struct TContent
    {
        std::int32_t result = 6;
        ByteArrayTuple data;
    };
    using Callback = boost::function<void(const boost::shared_ptr<TContent>&)>;

    static boost::shared_ptr<CRCmdAck> Create(Callback callback);
    virtual ~CRCmdAck();

    // Stores the outcome and fires the callback; later calls only overwrite
    // the content.
    void Acknowledge(ByteArrayTuple data, std::int32_t result);
    // A copy of the content as it is now.
    boost::shared_ptr<TContent> GetContent() const;

private:
    explicit CRCmdAck(Callback callback);
    void Fire();

    mutable Mutex m_mutex;
    Callback m_callback QX_GUARDED_BY(m_mutex);
    const boost::shared_ptr<TContent> m_content QX_PT_GUARDED_BY(m_mutex);
};

} // namespace qxhelper
