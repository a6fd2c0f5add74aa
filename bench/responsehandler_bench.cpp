// links: account
// The account response handler: register one request and answer it while
// 1 or 10,000 other requests are pending. Both cases run in the same
// program; BM_PendingRatio interleaves them in batches so that the ratio
// never mixes two machine states, reports it as the counter "ratio" and fails
// with an error when the 10,000 case takes more than twice as long.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/make_shared.hpp>

#include "account/handlers/CommandResponseHandler.h"
#include "foundation/logging/Log.h"
#include "tests/support/ManualDeadlineTimer.h"

using qxguibackend::ErrorCode;
using qxguibackend::Detail::CommandResponseHandler;
using qxhelper::BCommand;
using qxhelper::BCommandPtr;

namespace
{

// Runs posted work at once: the callbacks are part of what is measured.
class InlineDispatcher : public qxclientbase::IDispatcher
{
public:
    void Post(Handler handler) override { handler(); }
    void Dispatch(Handler handler) override { handler(); }
    bool IsCurrent() override { return true; }
};

constexpr std::uint32_t kRounds = 1024;

// A handler with `pending` unanswered requests (their clock never moves, so
// none times out) and prepared answers for the measured requests.
class Bench
{
public:
    explicit Bench(std::uint32_t pending)
        : m_handler(CommandResponseHandler::Create(nullptr, boost::make_shared<InlineDispatcher>(),
                                                   std::make_shared<qxtesttimer::ManualDeadlineTimerFactory>())),
          m_firstId(pending + 1)
    {
        for (std::uint32_t id = 1; id <= pending; ++id)
            m_handler->RegisterRequest(id, id % 7 == 0 ? 4 : 6, {}, {}, {});
        for (std::uint32_t i = 0; i < kRounds; ++i)
        {
            auto answer = boost::make_shared<BCommand>(20, 3, nullptr);
            answer->AddParamValue(1, m_firstId + i);
            m_answers.push_back(answer);
        }
    }

    void Once()
    {
        const std::uint32_t round = m_next++ % kRounds;
        m_handler->RegisterRequest(
            m_firstId + round, 6, [this](const BCommandPtr&, const std::wstring&) { ++m_answered; },
            [](const BCommandPtr&, const ErrorCode&) {}, [](std::uint8_t) {});
        m_handler->HandleIpcCommand(m_answers[round]);
    }

    std::uint64_t Answered() const { return m_answered; }
    std::size_t Pending() const { return m_handler->PendingCount(); }

private:
    std::shared_ptr<CommandResponseHandler> m_handler;
    std::uint32_t m_firstId;
    std::vector<BCommandPtr> m_answers;
    std::uint32_t m_next = 0;
    std::uint64_t m_answered = 0;
};

void BM_RegisterAndAnswer(benchmark::State& state)
{
    qxhelper::SetLoggingEnabled(false);
    Bench bench(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state)
        bench.Once();
    if (bench.Answered() != static_cast<std::uint64_t>(state.iterations()) ||
        bench.Pending() != static_cast<std::size_t>(state.range(0)))
        state.SkipWithError("answers lost");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegisterAndAnswer)->Arg(1)->Arg(10000);

void BM_PendingRatio(benchmark::State& state)
{
    qxhelper::SetLoggingEnabled(false);
    Bench few(1);
    Bench many(10000);
    constexpr int kBatch = 2000;
    std::chrono::steady_clock::duration fewTime{}, manyTime{};
    auto timed = [](Bench& bench)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i)
            bench.Once();
        return std::chrono::steady_clock::now() - start;
    };
    for (auto _ : state)
    {
        // Alternate which case goes first, so neither always finds warm caches.
        if (state.iterations() % 2 == 0)
        {
            fewTime += timed(few);
            manyTime += timed(many);
        }
        else
        {
            manyTime += timed(many);
            fewTime += timed(few);
        }
    }
    const double ratio = static_cast<double>(manyTime.count()) / static_cast<double>(fewTime.count());
    const double rounds = static_cast<double>(state.iterations()) * kBatch;
    state.counters["ns_1_pending"] = std::chrono::duration<double, std::nano>(fewTime).count() / rounds;
    state.counters["ns_10000_pending"] = std::chrono::duration<double, std::nano>(manyTime).count() / rounds;
    state.counters["ratio"] = ratio;
    if (ratio > 2.0)
        state.SkipWithError("10,000 pending takes more than twice as long as 1 pending");
}
BENCHMARK(BM_PendingRatio)->Unit(benchmark::kMillisecond);

} // namespace
