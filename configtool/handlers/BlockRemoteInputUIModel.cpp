/*
 * Holds one window value in an atomic slot: Block claims it by compare-exchange only while it is
 * empty, so a second window is refused, even the same one, until Unblock empties it again.
 */
#include "configtool/handlers/BlockRemoteInputUIModel.h"

namespace qxuimodels
{

BlockRemoteInputUIModel::~BlockRemoteInputUIModel() { Unblock(); }

bool BlockRemoteInputUIModel::Block(const qxviewlayer::WindowIdentifier& window)
{
    if (window == qxviewlayer::InvalidWindowIdentifier || window == qxviewlayer::ZeroWindowIdentifier)
        return false;
    std::uint64_t expected = qxviewlayer::WindowIdentifier::InvalidValue;
    return m_blocked.compare_exchange_strong(expected, window.GetValue());
}

void BlockRemoteInputUIModel::Unblock()
{
    m_blocked.store(qxviewlayer::WindowIdentifier::InvalidValue);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

} // namespace qxuimodels
