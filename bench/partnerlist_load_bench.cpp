// links: partnerlist
// Loading the partner list of a session start beside reading the same bytes.
// The list holds 5,000 computers in 25 groups (the group share of
// buddylist_bench), each group with its key wrapped for the account and each
// computer with a password and a note encrypted for its group, as the server
// sends them. A load runs from the final login answer (type 20) posted to a
// fresh list's backend dispatcher until the GUI side has taken the list and
// reported it complete; a reload pushes the same list again (type 8) through
// the received-command handler into a list that already holds it.
// BM_LoadToParseRatio runs reading, loading and reloading in interleaved
// rounds and shows each step's time per round, "keys_ms", the time that
// opening the 25 group keys alone takes (one RSA private-key operation each,
// in every load and reload), and the counters "ratio_load" (load time over
// read time), "ratio_load_without_keys" (the same with the key opening taken
// out) and "ratio_reload" (reload time over load time). Opening a group key
// is the account key's private operation, a fixed cost per group that no
// way of building the list can avoid; the load's own work is what is held to
// ten reads, so the run ends with an error when the load without the keys
// takes more than ten reads or a reload longer than a load.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "partnerlist/core/BuddyListParser.h"
#include "tests/support/PartnerListFixture.h"

#include "bench/BenchBytes.h"

namespace
{

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kBenchComputers = 5000;
constexpr std::uint32_t kBenchGroups = 25;
constexpr std::uint32_t kBenchSessionId = 99; // the fixture's session
constexpr double kBenchMaxLoadToRead = 10.0;

using qxbench::U32;
using qxbench::Wide;

std::vector<std::uint8_t> BenchBytes(const qxhelper::ByteArrayTuple& bytes)
{
    const std::uint8_t* data = std::get<1>(bytes).get();
    return std::vector<std::uint8_t>(data, data + std::get<0>(bytes));
}

// The list as the server writes it: a record marker, then tag, u32 length
// and value for every field.
class BenchListWriter
{
public:
    void Marker(std::uint8_t marker) { m_bytes.push_back(marker); }
    void Add(std::uint8_t tag, const std::vector<std::uint8_t>& value)
    {
        m_bytes.push_back(tag);
        const std::vector<std::uint8_t> length = U32(static_cast<std::uint32_t>(value.size()));
        m_bytes.insert(m_bytes.end(), length.begin(), length.end());
        m_bytes.insert(m_bytes.end(), value.begin(), value.end());
    }
    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

// keyBlobs: the groups' wrapped keys, in group order.
std::vector<std::uint8_t> MakeSessionList(std::vector<qxhelper::ByteArrayTuple>& keyBlobs)
{
    // The fixture's key ring opens what this one wraps: both hold the same
    // account key.
    const auto ring = qxpltest::MakeKeyRing();
    BenchListWriter list;
    for (std::uint32_t g = 1; g <= kBenchGroups; ++g)
    {
        list.Marker(20);
        list.Add(17, U32(g));
        list.Add(10, Wide("Group " + std::to_string(g)));
        list.Add(65, U32(g % 2 + 1));
        list.Add(80, {1});
        keyBlobs.push_back(ring->CreateGroupKey(g));
        list.Add(89, BenchBytes(keyBlobs.back()));
    }
    for (std::uint32_t i = 1; i <= kBenchComputers; ++i)
    {
        const std::uint32_t group = i % kBenchGroups + 1;
        list.Marker(19);
        list.Add(18, U32(i));
        list.Add(7, U32(100000000 + i * 17));
        list.Add(17, U32(group));
        list.Add(9, Wide("Computer " + std::to_string(i)));
        list.Add(50, {static_cast<std::uint8_t>(i % 2)});
        list.Add(25, U32(i % 5));
        list.Add(28, U32(0));
        list.Add(40, U32(i));
        list.Add(113, U32(3));
        list.Add(35, BenchBytes(ring->EncryptStringWithGroupKey(group, L"password " + std::to_wstring(i))));
        list.Add(36, BenchBytes(ring->EncryptStringWithGroupKey(group, L"a note on computer " + std::to_wstring(i))));
        list.Add(57, U32(1));
        list.Add(68, U32(2));
    }
    return list.Bytes();
}

// The list split over 15 and 94, as the server sends a long one.
qxhelper::BCommandPtr ListCommand(const std::vector<std::uint8_t>& bytes, std::uint8_t type)
{
    auto command = boost::make_shared<qxhelper::BCommand>(type);
    command->SetCommandClass(3);
    command->AddParamValue(22, kBenchSessionId);
    const std::size_t half = bytes.size() / 2;
    command->AddParam(15, bytes.data(), half);
    command->AddParam(94, bytes.data() + half, bytes.size() - half);
    return command;
}

struct BenchContent
{
    BenchContent()
    {
        qxhelper::SetLoggingEnabled(false);
        list = MakeSessionList(keyBlobs);
        sessionStart = ListCommand(list, 20);
        pushed = ListCommand(list, 8);
    }
    std::vector<std::uint8_t> list;
    std::vector<qxhelper::ByteArrayTuple> keyBlobs;
    qxhelper::BCommandPtr sessionStart;
    qxhelper::BCommandPtr pushed;
};

const BenchContent& GetContent()
{
    static const BenchContent content;
    return content;
}

std::unique_ptr<qxpltest::PartnerListFixture> NewList()
{
    qxpltest::PartnerListFixtureOptions options;
    options.withCommandHandler = true;
    return std::make_unique<qxpltest::PartnerListFixture>(options);
}

bool BenchRead(const BenchContent& content)
{
    return qxpartnerlistparser::ParseBuddyListCommand(*content.sessionStart).computers.size() == kBenchComputers;
}

// The share of a load that opening the group keys takes: the same blobs
// into a key ring that has none of them yet.
void BenchImportKeys(qxencrypt::IBuddyDataEncryption& ring, const BenchContent& content)
{
    for (std::uint32_t g = 1; g <= kBenchGroups; ++g)
        ring.ImportGroupKey(g, content.keyBlobs[g - 1]);
}

// From the final login answer on the backend side to the list complete on
// the GUI side; false when the GUI side does not hold every computer then.
bool BenchLoad(qxpltest::PartnerListFixture& f, const BenchContent& content)
{
    const auto list = f.list;
    const auto command = content.sessionStart;
    f.backend->Post([list, command] { list->HandleSessionStartCommand(*command); });
    f.RunAll();
    return f.list->IsPartnerListComplete() &&
           f.list->GetGuiMaps().computers->GetAllComputers().size() == kBenchComputers;
}

// The same list pushed again, through the received-command handler.
bool BenchReload(qxpltest::PartnerListFixture& f, const BenchContent& content)
{
    if (!f.handler->HandleIpcCommand(content.pushed))
        return false;
    f.RunAll();
    return f.list->GetGuiMaps().computers->GetAllComputers().size() == kBenchComputers;
}

void BM_ReadSessionStartList(benchmark::State& state)
{
    const BenchContent& content = GetContent();
    for (auto _ : state)
        if (!BenchRead(content))
            state.SkipWithError("computers lost");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.list.size()));
}
BENCHMARK(BM_ReadSessionStartList)->Unit(benchmark::kMillisecond);

void BM_SessionStartLoad(benchmark::State& state)
{
    const BenchContent& content = GetContent();
    for (auto _ : state)
    {
        auto f = NewList();
        const auto start = Clock::now();
        if (!BenchLoad(*f, content))
            state.SkipWithError("the list did not complete with every computer");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_SessionStartLoad)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_UnchangedReload(benchmark::State& state)
{
    const BenchContent& content = GetContent();
    auto f = NewList();
    if (!BenchLoad(*f, content))
        state.SkipWithError("the list did not complete with every computer");
    for (auto _ : state)
    {
        const auto start = Clock::now();
        if (!BenchReload(*f, content))
            state.SkipWithError("computers lost in the reload");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_UnchangedReload)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_LoadToParseRatio(benchmark::State& state)
{
    const BenchContent& content = GetContent();
    Clock::duration readTime{}, loadTime{}, reloadTime{}, keysTime{};
    std::uint64_t rounds = 0;
    for (auto _ : state)
    {
        // A fresh list per round, made and dropped outside the clocks.
        state.PauseTiming();
        auto f = NewList();
        const auto ring = qxpltest::MakeKeyRing();
        state.ResumeTiming();
        // Alternate whether reading goes before or after the load, so that
        // neither always finds the caches warm.
        const bool readFirst = rounds++ % 2 == 0;
        for (int pass = 0; pass < 2; ++pass)
        {
            const auto start = Clock::now();
            if ((pass == 0) == readFirst)
            {
                if (!BenchRead(content))
                    state.SkipWithError("computers lost");
                readTime += Clock::now() - start;
            }
            else
            {
                if (!BenchLoad(*f, content))
                    state.SkipWithError("the list did not complete with every computer");
                loadTime += Clock::now() - start;
            }
        }
        auto start = Clock::now();
        if (!BenchReload(*f, content))
            state.SkipWithError("computers lost in the reload");
        reloadTime += Clock::now() - start;
        start = Clock::now();
        BenchImportKeys(*ring, content);
        keysTime += Clock::now() - start;
        state.PauseTiming();
        f.reset();
        state.ResumeTiming();
    }
    const double read = std::chrono::duration<double>(readTime).count();
    const double load = std::chrono::duration<double>(loadTime).count();
    const double reload = std::chrono::duration<double>(reloadTime).count();
    const double keys = std::chrono::duration<double>(keysTime).count();
    const double perRound = 1e3 / static_cast<double>(rounds);
    state.counters["read_ms"] = read * perRound;
    state.counters["load_ms"] = load * perRound;
    state.counters["reload_ms"] = reload * perRound;
    state.counters["keys_ms"] = keys * perRound;
    state.counters["ratio_load"] = load / read;
    state.counters["ratio_load_without_keys"] = (load - keys) / read;
    state.counters["ratio_reload"] = reload / load;
    // A skipped run shows no counters: the message carries the figures.
    char figures[160];
    std::snprintf(figures, sizeof(figures), " (read %.2f ms, load %.2f ms, reload %.2f ms, keys %.2f ms per round)",
                  read * perRound, load * perRound, reload * perRound, keys * perRound);
    if (load - keys > kBenchMaxLoadToRead * read)
        state.SkipWithError(
            ("a session-start load takes more than ten reads of its list besides opening the group keys" +
             std::string(figures))
                .c_str());
    else if (reload > load)
        state.SkipWithError(("an unchanged reload takes longer than the first load" + std::string(figures)).c_str());
}
BENCHMARK(BM_LoadToParseRatio)->Unit(benchmark::kMillisecond);

} // namespace
