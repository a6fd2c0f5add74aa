#pragma once

#include <chrono>

#include "foundation/locks/CondVar.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{

// True when the calling thread has been asked to stop (interrupted) or an
// exit has been requested; step views check it after every blocking call.
bool IsWizardStopRequested();

// changed.WaitUntil as an interruption point of the wizard thread, as the
// waits of boost's own condition variables are: a thread asked to stop
// leaves by boost::thread_interrupted within 50 ms, holding the mutex as a
// woken wait does. False once the deadline has passed.
bool InterruptibleWaitUntil(qxhelper::CondVar& changed, qxhelper::Mutex& mutex,
                            std::chrono::steady_clock::time_point deadline) QX_REQUIRES(mutex);
// InterruptibleWaitUntil, again, until flag (a field the mutex guards) is
// set or the deadline has passed; whether the flag is set.
bool InterruptibleWaitForFlag(qxhelper::CondVar& changed, qxhelper::Mutex& mutex, const bool& flag,
                              std::chrono::steady_clock::time_point deadline) QX_REQUIRES(mutex);

// One line end, then the abort notice word-wrapped as a line; requests exit
// code 2.
void ShowWizardAbortNotice();

} // namespace ConfigurationWizard
} // namespace qxviewlayer
