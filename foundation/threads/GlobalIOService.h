#pragma once

#include <boost/asio/io_context.hpp>

namespace qxhelper
{

// The process-wide io service, made with its workers on the first call
// (max(2, processors online) workers named "IOServiceWorker_<index>", 5000 ms
// join time-out). Returns null once DestroyGlobalIOService has run.
boost::asio::io_context* GetGlobalIOService();

// Releases the work guard and joins the workers; nothing before the first
// GetGlobalIOService.
void ShutdownGlobalIOService();

// Stops the io service: handlers no longer run, the workers return from
// run() (nothing before the first GetGlobalIOService).
void StopGlobalIOService();

// Once only: destroys the process-wide io service with its owner.
void DestroyGlobalIOService();

} // namespace qxhelper
