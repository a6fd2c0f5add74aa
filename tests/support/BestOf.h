#pragma once

// Upper time limits that a loaded machine cannot break on its own: a try is
// repeated, a few times at most, until one keeps its limits. The suite runs
// two tests a core, and a busy machine may deschedule a thread in any one try;
// a slow operation is slow in every try. Lower limits need no such help: each
// try checks them itself.

#include <chrono>
#include <utility>

#include <gtest/gtest.h>

namespace testtime
{

using Clock = std::chrono::steady_clock;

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
