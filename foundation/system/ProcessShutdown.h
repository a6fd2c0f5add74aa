#pragma once

#include <cstdint>
#include <functional>

namespace qxhelper
{

// Objects that must stop before the process-wide services go away register
// a stop operation here; the program's shutdown calls them all once.
// Answers a registration number for UnregisterShutdownStop.
std::uint64_t RegisterShutdownStop(std::function<void()> stop);
void UnregisterShutdownStop(std::uint64_t registration);

// Marks the process as shutting down and calls every registered stop
// operation, under the registry's lock. Later calls change nothing more.
void NotifyProcessShutdown();
bool IsProcessShuttingDown();

} // namespace qxhelper
