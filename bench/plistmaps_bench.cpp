// links: partnerlist
// The partner list's computer maps: lookups by Marrock ID and by group in
// maps of 100 and of 100,000 computers, beside std::unordered_multimap over
// the same keys collecting the same lists. Every machine stands in two groups
// (two computers per Marrock ID) and every group holds ten computers. The
// reference runs first, then the maps; BM_MapsToReferenceRatio times both in
// interleaved batches (reference first in each), reports the counters
// "ratio_100" and "ratio_100000" (maps time over reference time) and fails
// when either exceeds 2.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <vector>

#include <boost/make_shared.hpp>

#include "partnerlist/core/PartnerListMaps.h"
#include "tests/partnerlist/core/MapTestElements.h"

using qxpartnerlist::PListComputerID;
using qxpartnerlist::PListGroupID;
using qxpartnerlist::PListMarrockID;
using qxpartnerlist::Detail::IPListComputerBackend;
using qxpartnerlist::Detail::PartnerListMaps;
using qxpartnerlist::Detail::PListComputerData;

namespace
{

using Computer = boost::shared_ptr<IPListComputerBackend>;
using Computers = std::vector<Computer>;

constexpr std::size_t kLookups = 1024;

// The same computers filed in the backend maps and in two multimaps, and a
// fixed pseudo-random sequence of keys that are all present.
class Fixture
{
public:
    explicit Fixture(std::uint32_t count) : m_maps(PartnerListMaps::CreateBackend())
    {
        const std::uint32_t machines = count / 2;
        const std::uint32_t groups = count / 10;
        for (std::uint32_t i = 0; i < count; ++i)
        {
            auto computer = boost::make_shared<qxpltest::MapTestComputer>();
            const std::uint32_t marrockId = 1000000 + i % machines;
            const std::uint32_t groupId = 1 + i / 10;
            computer->backend = PListComputerData(PListComputerID(i + 1), PListMarrockID(marrockId),
                                                  PListGroupID(groupId), L"", {}, {}, {}, {}, 0, 0, 0, false, {});
            m_maps.computers->AddComputer(computer);
            m_byMarrockId.emplace(marrockId, computer);
            m_byGroup.emplace(groupId, computer);
        }
        std::uint32_t state = 12345;
        for (std::size_t i = 0; i < kLookups; ++i)
        {
            state = state * 1103515245u + 12345u;
            m_marrockKeys.push_back(PListMarrockID(1000000 + (state >> 8) % machines));
            m_groupKeys.push_back(PListGroupID(1 + (state >> 4) % groups));
        }
    }

    // One Marrock ID and one group lookup through the maps' interface.
    std::size_t MapsOnce()
    {
        const std::size_t at = m_next++ % kLookups;
        return m_maps.computers->GetComputersByMarrockID(m_marrockKeys[at]).size() +
               m_maps.computers->GetComputersByGroupID(m_groupKeys[at]).size();
    }

    // The same two lists from the multimaps.
    std::size_t ReferenceOnce()
    {
        const std::size_t at = m_next++ % kLookups;
        return Collect(m_byMarrockId, m_marrockKeys[at].GetValue()).size() +
               Collect(m_byGroup, m_groupKeys[at].GetValue()).size();
    }

private:
    using MultiMap = std::unordered_multimap<std::uint32_t, Computer>;

    static Computers Collect(const MultiMap& map, std::uint32_t key)
    {
        const auto range = map.equal_range(key);
        Computers result;
        result.reserve(static_cast<std::size_t>(std::distance(range.first, range.second)));
        for (auto it = range.first; it != range.second; ++it)
            result.push_back(it->second);
        return result;
    }

    PartnerListMaps m_maps;
    MultiMap m_byMarrockId;
    MultiMap m_byGroup;
    std::vector<PListMarrockID> m_marrockKeys;
    std::vector<PListGroupID> m_groupKeys;
    std::size_t m_next = 0;
};

// Each lookup pair finds two computers of the machine and ten of the group.
constexpr std::size_t kFound = 12;

void BM_ReferenceMultimap(benchmark::State& state)
{
    Fixture fixture(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state)
    {
        if (fixture.ReferenceOnce() != kFound)
            state.SkipWithError("lookup lost a computer");
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_ReferenceMultimap)->Arg(100)->Arg(100000);

void BM_ComputerMaps(benchmark::State& state)
{
    Fixture fixture(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state)
    {
        if (fixture.MapsOnce() != kFound)
            state.SkipWithError("lookup lost a computer");
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_ComputerMaps)->Arg(100)->Arg(100000);

void BM_MapsToReferenceRatio(benchmark::State& state)
{
    Fixture small(100);
    Fixture large(100000);
    constexpr int kBatch = 4000;
    using Clock = std::chrono::steady_clock;
    struct Times
    {
        Clock::duration reference{};
        Clock::duration maps{};
    };
    Times smallTimes, largeTimes;
    bool lost = false;
    auto timed = [&lost](Fixture& fixture, std::size_t (Fixture::*once)())
    {
        const auto start = Clock::now();
        for (int i = 0; i < kBatch; ++i)
            lost |= (fixture.*once)() != kFound;
        return Clock::now() - start;
    };
    for (auto _ : state)
    {
        for (auto* pair : {&smallTimes, &largeTimes})
        {
            Fixture& fixture = pair == &smallTimes ? small : large;
            pair->reference += timed(fixture, &Fixture::ReferenceOnce);
            pair->maps += timed(fixture, &Fixture::MapsOnce);
        }
    }
    const double rounds = static_cast<double>(state.iterations()) * kBatch;
    auto ns = [rounds](Clock::duration time)
    { return std::chrono::duration<double, std::nano>(time).count() / rounds; };
    const double smallRatio = ns(smallTimes.maps) / ns(smallTimes.reference);
    const double largeRatio = ns(largeTimes.maps) / ns(largeTimes.reference);
    state.counters["ns_reference_100"] = ns(smallTimes.reference);
    state.counters["ns_maps_100"] = ns(smallTimes.maps);
    state.counters["ns_reference_100000"] = ns(largeTimes.reference);
    state.counters["ns_maps_100000"] = ns(largeTimes.maps);
    state.counters["ratio_100"] = smallRatio;
    state.counters["ratio_100000"] = largeRatio;
    if (lost)
        state.SkipWithError("lookup lost a computer");
    else if (smallRatio > 2.0 || largeRatio > 2.0)
        state.SkipWithError("the maps take more than twice as long as the multimaps");
}
BENCHMARK(BM_MapsToReferenceRatio)->Unit(benchmark::kMillisecond);

} // namespace
