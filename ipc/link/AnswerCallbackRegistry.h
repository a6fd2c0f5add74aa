#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include <boost/shared_ptr.hpp>

#include "foundation/commands/BCommand.h"
#include "foundation/commands/CommandCallbacks.h"
#include "foundation/threads/IDeadlineTimerFactory.h"
#include "ipc/link/PendingRequestTable.h"

namespace qxinterprocessbase
{

// The answer callbacks of commands sent by the link, keyed by (kind, request
// id). Every stored callback leaves once - answered, timed out, failed or
// disposed - and is called once on the way out, always after the registry's
// lock has been released, so a callback may send again with a callback of
// its own. The link's view of its pending-request table, which holds the
// entries, their deadlines and the one lock.
class AnswerCallbackRegistry
{
public:
    using CallbackPtr = boost::shared_ptr<qxclientbase::IBCommandCallback>;

    // The kind the link uses for all its entries.
    static constexpr std::uint8_t LinkKind = 2;

    explicit AnswerCallbackRegistry(std::shared_ptr<qxhelper::IDeadlineTimerFactory> timerFactory);
    ~AnswerCallbackRegistry();

    // An empty callback is ignored. After Dispose the callback fails at once.
    // A non-zero time-out arms a timer. An entry under the same key is
    // replaced; the replaced callback is dropped without a call.
    void Register(std::uint8_t kind, std::uint32_t requestId, const CallbackPtr& callback,
                  std::uint32_t timeoutSeconds);
    // Hands the answer to the waiting callback; false when none waited.
    bool Deliver(std::uint8_t kind, std::uint32_t requestId, const qxhelper::BCommand& answer);
    // Takes the entry out and fails it; false when none waited.
    bool Fail(std::uint8_t kind, std::uint32_t requestId);
    // Fails every entry of the kind whose destination includes the type.
    void FailForProcess(std::uint8_t kind, std::uint32_t processType);
    // Fails every entry; later registrations fail at once.
    void Dispose();

    std::size_t GetPendingCount();

private:
    using Key = std::pair<std::uint8_t, std::uint32_t>;
    using Table = PendingRequestTable<Key, CallbackPtr>;

    static void FailAll(Table::Taken& taken);

    Table m_table;
};

} // namespace qxinterprocessbase
