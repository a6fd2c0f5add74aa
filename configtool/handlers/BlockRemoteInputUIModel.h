#pragma once

#include <atomic>
#include <cstdint>

#include "configtool/handlers/WindowIdentifier.h"

namespace qxuimodels
{

// Keeps the one window in which remote input is blocked while a box asks
// for it. A box of the console has no window (the invalid identifier), and
// identifiers that name no window are ignored, so in this program nothing is
// ever blocked and nothing goes to the device service.
class BlockRemoteInputUIModel
{
public:
    BlockRemoteInputUIModel() = default;
    BlockRemoteInputUIModel(const BlockRemoteInputUIModel&) = delete;
    BlockRemoteInputUIModel& operator=(const BlockRemoteInputUIModel&) = delete;
    ~BlockRemoteInputUIModel();

    // True when the window is now the blocked one; only one window at a time.
    bool Block(const qxviewlayer::WindowIdentifier& window);
    void Unblock();

private:
    std::atomic<std::uint64_t> m_blocked{qxviewlayer::WindowIdentifier::InvalidValue};
};

} // namespace qxuimodels
