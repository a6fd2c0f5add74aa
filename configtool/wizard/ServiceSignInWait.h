#pragma once

#include <chrono>
#include <functional>

namespace qxviewlayer
{
namespace ConfigurationWizard
{

// Waits on the wizard thread until signedIn() answers true, the wait is over
// or an exit is requested, with one inverse line (kTextWaitingForSignIn and
// a turning frame) redrawn in place. Answers whether the service signed in;
// when the wait ran out (not on a shutdown) kTextServiceNotSignedIn says so. An interruption of the
// wizard thread ends the wait at once.
bool WaitForServiceSignIn(const std::function<bool()>& signedIn, std::chrono::milliseconds wait,
                          std::chrono::milliseconds tick);

} // namespace ConfigurationWizard
} // namespace qxviewlayer
