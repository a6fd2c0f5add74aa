#pragma once

// Upper time limits that a loaded machine cannot break on its own. Either the
// call's other ending lies far beyond the limit (EndsWithin), or a try is
// repeated, a few times at most, until one keeps its limits (BestOf): the
// suite runs two tests a core, and a busy machine may deschedule a thread in
// any one try; a slow operation is slow in every try. Lower limits need no
// such help: each try checks them itself.

#include <chrono>
#include <utility>

#include <gtest/gtest.h>

namespace testtime
{

using Clock = std::chrono::steady_clock;

// Whether call returned within `bound`, for a call that must end on an event
// (a report, a refusal, a stop) and not on a time-out of its own: the caller
// sets that time-out to three times `bound` or more, and `bound` is as long as
// the tests' other waits (20 s). No load holds a call that the event ended
// back for that long, and a call that waited for its time-out still fails:
// the check tells the two endings apart without measuring a speed.
template <typename F>
bool EndsWithin(F&& call, Clock::duration bound)
{
    const auto start = Clock::now();
    std::forward<F>(call)();
    return Clock::now() - start < bound;
}

// How long f took.
template <typename F>
Clock::duration TimeOf(F&& f)
{
    const auto start = Clock::now();
    std::forward<F>(f)();
    return Clock::now() - start;
}

// Runs attempt() up to `tries` times and answers the first result that
// within(result) accepts, else the last one. A try that failed an assertion
// ends the tries: repeating it would only repeat the failure.
template <typename Attempt, typename Within>
auto BestOf(int tries, Attempt&& attempt, Within&& within) -> decltype(attempt())
{
    auto result = attempt();
    for (int done = 1; done < tries && !within(result) && !::testing::Test::HasFailure(); ++done)
        result = attempt();
    return result;
}

// The time of the first of up to `tries` runs of f that took less than
// `bound`, else of the last run.
template <typename F>
Clock::duration BestTimeOf(int tries, Clock::duration bound, F&& f)
{
    const auto within = [bound](Clock::duration took) { return took < bound; };
    const auto timed = [&f] { return TimeOf(f); };
    return BestOf(tries, timed, within);
}

} // namespace testtime
