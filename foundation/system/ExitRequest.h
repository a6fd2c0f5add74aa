#pragma once

#include <cstdint>
#include <functional>

namespace qxhelper
{

// Any component may ask the program to end; the first request's code wins.
void RequestApplicationExit(std::int32_t code);
// Also turns a signal recorded by the handler into an exit request.
bool IsApplicationExitRequested();
std::int32_t GetApplicationExitCode();
// Called once, by the first request (from that request's thread).
void SetExitRequestCallback(std::function<void()> callback);

namespace Detail
{
// Back to "nothing requested", for tests that check the code of a request.
void ResetExitRequest();
} // namespace Detail

} // namespace qxhelper
