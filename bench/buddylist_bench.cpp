// links: partnerlist
// The buddy-list reader beside the command codec on the same content. The
// list holds 20,000 computers (and 100 groups), split over parameters 15 and
// 94 as the server sends it; the codec reads commands of 200 parameters whose
// values have the sizes and kinds of the list's fields, in the same order,
// and reads every parameter with the getter of its kind. Both are measured in
// bytes per second; BM_ListToCodecRatio runs them in interleaved batches of
// the same program, reports the counter "ratio" (reader rate / codec rate) and
// ends with an error below 0.5.
//
// BM_BuddyListSizeSeries reads lists of 1,000, 10,000, 40,000 and 100,000
// computers in the same rounds, reports the time per computer of each size
// and the counter "ratio_100k_1k", and ends with an error above 1.5: a list
// read must cost the same per entry whatever the account's size. CI bounds
// the same ratio in instructions, which load cannot move
// (BM_BuddyListReadCounted, bench/buddylist_ratio.sh).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "partnerlist/core/BuddyListParser.h"

using qxhelper::BCommand;

#include "bench/BenchBytes.h"

namespace
{

constexpr std::uint32_t kComputers = 20000;
constexpr std::uint32_t kGroups = 100;
constexpr std::size_t kParamsPerCommand = 200;

enum class Kind
{
    Int,
    Bool,
    Wide,
    Buffer
};

struct Field
{
    Kind kind;
    std::vector<std::uint8_t> value;
};

using qxbench::U32;
using qxbench::Wide;

std::vector<std::uint8_t> Blob(std::size_t n, std::uint32_t seed)
{
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
    return out;
}

// The content both sides read: the list (with its markers) and the sequence
// of its fields.
struct Content
{
    std::vector<std::uint8_t> list;
    std::vector<Field> fields;

    void Marker(std::uint8_t marker) { list.push_back(marker); }
    void Add(std::uint8_t tag, Kind kind, std::vector<std::uint8_t> value)
    {
        list.push_back(tag);
        const std::vector<std::uint8_t> length = U32(static_cast<std::uint32_t>(value.size()));
        list.insert(list.end(), length.begin(), length.end());
        list.insert(list.end(), value.begin(), value.end());
        fields.push_back(Field{kind, std::move(value)});
    }
};

Content MakeContent(std::uint32_t computers = kComputers)
{
    Content c;
    for (std::uint32_t g = 1; g <= kGroups; ++g)
    {
        c.Marker(20);
        c.Add(17, Kind::Int, U32(g));
        c.Add(10, Kind::Wide, Wide("Group " + std::to_string(g)));
        c.Add(65, Kind::Int, U32(g % 2 + 1));
        c.Add(80, Kind::Bool, {1});
        c.Add(89, Kind::Buffer, Blob(256, g));
    }
    for (std::uint32_t i = 1; i <= computers; ++i)
    {
        c.Marker(19);
        c.Add(18, Kind::Int, U32(i));
        c.Add(7, Kind::Int, U32(100000000 + i * 17));
        c.Add(17, Kind::Int, U32(i % kGroups + 1));
        c.Add(9, Kind::Wide, Wide("Computer " + std::to_string(i)));
        c.Add(50, Kind::Bool, {static_cast<std::uint8_t>(i % 2)});
        c.Add(25, Kind::Int, U32(i % 5));
        c.Add(28, Kind::Int, U32(0));
        c.Add(40, Kind::Int, U32(i));
        c.Add(113, Kind::Int, U32(3));
        c.Add(35, Kind::Buffer, Blob(48, i));
        c.Add(36, Kind::Buffer, Blob(64, i + 1));
        c.Add(57, Kind::Int, U32(1));
        c.Add(68, Kind::Int, U32(2));
    }
    return c;
}

// Commands of 200 parameters each holding the list's field values in order,
// serialized, with the kind of each parameter.
struct Commands
{
    std::vector<std::vector<std::uint8_t>> wires;
    std::vector<std::vector<Kind>> kinds;
    std::uint64_t bytes = 0;
};

Commands MakeCommands(const Content& content)
{
    Commands out;
    for (std::size_t first = 0; first < content.fields.size(); first += kParamsPerCommand)
    {
        BCommand command(8);
        std::vector<Kind> kinds;
        for (std::size_t i = first; i < content.fields.size() && i < first + kParamsPerCommand; ++i)
        {
            const Field& field = content.fields[i];
            command.AddParam(static_cast<std::uint8_t>(i - first + 1), field.value.data(), field.value.size());
            kinds.push_back(field.kind);
        }
        const qxhelper::ByteArrayTuple wire = command.Serialize();
        out.wires.emplace_back(std::get<1>(wire).get(), std::get<1>(wire).get() + std::get<0>(wire));
        out.bytes += std::get<0>(wire);
        out.kinds.push_back(std::move(kinds));
    }
    return out;
}

BCommand ListCommand(const Content& content)
{
    BCommand command(8);
    const std::size_t half = content.list.size() / 2;
    command.AddParam(15, content.list.data(), half);
    command.AddParam(94, content.list.data() + half, content.list.size() - half);
    return command;
}

struct Fixture
{
    Fixture() : content(MakeContent()), commands(MakeCommands(content)), listCommand(ListCommand(content))
    {
        qxhelper::SetLoggingEnabled(false);
    }
    Content content;
    Commands commands;
    BCommand listCommand;
};

const Fixture& GetFixture()
{
    static const Fixture fixture;
    return fixture;
}

// One whole list; answers the number of computers read.
std::size_t ReadList(const Fixture& f)
{
    const qxpartnerlistparser::ParseListResult result = qxpartnerlistparser::ParseBuddyListCommand(f.listCommand);
    return result.computers.size();
}

// Every command once, every parameter read; answers a checksum of what was
// read, so that nothing is left out.
std::uint64_t ReadCommands(const Fixture& f)
{
    std::uint64_t sum = 0;
    for (std::size_t c = 0; c < f.commands.wires.size(); ++c)
    {
        const std::vector<std::uint8_t>& wire = f.commands.wires[c];
        BCommand command;
        command.Deserialize(wire.data(), wire.size());
        const std::vector<Kind>& kinds = f.commands.kinds[c];
        for (std::size_t i = 0; i < kinds.size(); ++i)
        {
            const std::uint8_t id = static_cast<std::uint8_t>(i + 1);
            switch (kinds[i])
            {
            case Kind::Int:
                sum += command.GetParamValue<std::uint32_t>(id).second;
                break;
            case Kind::Bool:
                sum += command.GetParamValue<bool>(id).second ? 1 : 0;
                break;
            case Kind::Wide:
                sum += command.GetParamString(id).second.size();
                break;
            case Kind::Buffer:
                sum += std::get<0>(command.GetParam(id));
                break;
            }
        }
    }
    return sum;
}

void BM_BuddyListReader(benchmark::State& state)
{
    const Fixture& f = GetFixture();
    for (auto _ : state)
        if (ReadList(f) != kComputers)
            state.SkipWithError("computers lost");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.content.list.size()));
}
BENCHMARK(BM_BuddyListReader)->Unit(benchmark::kMillisecond);

void BM_CommandCodecReadEveryParameter(benchmark::State& state)
{
    const Fixture& f = GetFixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadCommands(f));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.commands.bytes));
}
BENCHMARK(BM_CommandCodecReadEveryParameter)->Unit(benchmark::kMillisecond);

void BM_ListToCodecRatio(benchmark::State& state)
{
    const Fixture& f = GetFixture();
    std::chrono::steady_clock::duration listTime{}, codecTime{};
    std::uint64_t rounds = 0;
    // Untimed passes first: the library's first call of this function runs a
    // single round, which would otherwise compare a cold reader with a warm
    // codec.
    for (int pass = 0; pass < 2; ++pass)
    {
        if (ReadList(f) != kComputers)
            state.SkipWithError("computers lost");
        benchmark::DoNotOptimize(ReadCommands(f));
    }
    for (auto _ : state)
    {
        // Alternate which goes first, so neither always finds warm caches.
        const bool listFirst = rounds++ % 2 == 0;
        for (int pass = 0; pass < 2; ++pass)
        {
            const auto start = std::chrono::steady_clock::now();
            if ((pass == 0) == listFirst)
            {
                if (ReadList(f) != kComputers)
                    state.SkipWithError("computers lost");
                listTime += std::chrono::steady_clock::now() - start;
            }
            else
            {
                benchmark::DoNotOptimize(ReadCommands(f));
                codecTime += std::chrono::steady_clock::now() - start;
            }
        }
    }
    const double listSeconds = std::chrono::duration<double>(listTime).count();
    const double codecSeconds = std::chrono::duration<double>(codecTime).count();
    const double listRate = static_cast<double>(rounds) * static_cast<double>(f.content.list.size()) / listSeconds;
    const double codecRate = static_cast<double>(rounds) * static_cast<double>(f.commands.bytes) / codecSeconds;
    state.counters["list_MB_per_s"] = listRate / 1e6;
    state.counters["codec_MB_per_s"] = codecRate / 1e6;
    state.counters["ratio"] = listRate / codecRate;
    if (listRate < 0.5 * codecRate)
    {
        static std::string message;
        message = "the buddy-list reader reads less than half the codec's bytes per second (ratio " +
                  std::to_string(listRate / codecRate) + ", " + std::to_string(rounds) + " rounds)";
        state.SkipWithError(message.c_str());
    }
}
BENCHMARK(BM_ListToCodecRatio)->Unit(benchmark::kMillisecond);

// The same records as above, in lists of each size of the series.
struct SizedList
{
    std::uint32_t computers;
    BCommand command;
    // Reads per round, so that every size reads about as many computers.
    int reads;
};

const std::vector<SizedList>& GetSeries()
{
    static const std::vector<SizedList> series = [] {
        std::vector<SizedList> out;
        for (const std::uint32_t computers : {1000u, 10000u, 40000u, 100000u})
        {
            const Content content = MakeContent(computers);
            out.push_back(SizedList{computers, ListCommand(content), static_cast<int>((100000 + computers - 1) / computers)});
        }
        return out;
    }();
    return series;
}

constexpr std::uint64_t kMinRounds = 5;

bool ReadSized(const SizedList& list)
{
    const qxpartnerlistparser::ParseListResult result = qxpartnerlistparser::ParseBuddyListCommand(list.command);
    return result.computers.size() == list.computers;
}

long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_BuddyListSizeSeries(benchmark::State& state)
{
    qxhelper::SetLoggingEnabled(false);
    const std::vector<SizedList>& series = GetSeries();
    // Time per computer of each round and size; the median of the rounds
    // stands for a size, so that one round slowed by a neighbour on a shared
    // machine does not decide.
    std::vector<std::vector<double>> perEntry(series.size());
    std::vector<long> faults(series.size());
    std::vector<std::uint64_t> reads(series.size());
    // Untimed reads of each size first: the first call of this function runs
    // a single round, which would otherwise weigh a cold first read.
    for (const SizedList& list : series)
        for (int r = 0; r < 2; ++r)
            if (!ReadSized(list))
                state.SkipWithError("computers lost");
    std::uint64_t rounds = 0;
    const auto round = [&] {
        // Each size in turn, starting from a different one each round, so
        // that no size always follows the same neighbour.
        for (std::size_t k = 0; k < series.size(); ++k)
        {
            const std::size_t s = (k + rounds) % series.size();
            const SizedList& list = series[s];
            const long faultsBefore = MinorFaults();
            const auto start = std::chrono::steady_clock::now();
            for (int r = 0; r < list.reads; ++r)
                if (!ReadSized(list))
                    state.SkipWithError("computers lost");
            const auto spent = std::chrono::steady_clock::now() - start;
            faults[s] += MinorFaults() - faultsBefore;
            reads[s] += static_cast<std::uint64_t>(list.reads);
            perEntry[s].push_back(std::chrono::duration<double, std::nano>(spent).count() /
                                  (static_cast<double>(list.reads) * list.computers));
        }
        ++rounds;
    };
    for (auto _ : state)
        round();
    // The library's first call runs a single round, and a short run may not
    // run many more: a median needs a few, or one slow moment decides.
    while (rounds < kMinRounds)
        round();
    for (std::size_t s = 0; s < series.size(); ++s)
    {
        const std::string size = std::to_string(series[s].computers / 1000) + "k";
        state.counters["ns_per_entry_" + size] = Median(perEntry[s]);
        state.counters["faults_per_read_" + size] = static_cast<double>(faults[s]) / static_cast<double>(reads[s]);
    }
    const double ratio = Median(perEntry.back()) / Median(perEntry.front());
    state.counters["ratio_100k_1k"] = ratio;
    if (ratio > 1.5)
    {
        static std::string message;
        message = "a read of 100,000 computers costs " + std::to_string(ratio) +
                  " times as much per computer as one of 1,000 (" + std::to_string(rounds) + " rounds)";
        state.SkipWithError(message.c_str());
    }
}
BENCHMARK(BM_BuddyListSizeSeries)->Unit(benchmark::kMillisecond);

// For bench/buddylist_ratio.sh: a list of the argument's number of computers,
// read once to warm it and once more between two marks for valgrind's
// callgrind, which writes the instructions of that read to a file of its own.
// The count is the same on every run, whatever else the machine does; outside
// valgrind the marks do nothing.
void BM_BuddyListReadCounted(benchmark::State& state)
{
    qxhelper::SetLoggingEnabled(false);
    const auto computers = static_cast<std::uint32_t>(state.range(0));
    const SizedList list{computers, ListCommand(MakeContent(computers)), 1};
    const std::string mark = "computers=" + std::to_string(computers);
    for (auto _ : state)
    {
        bool read = ReadSized(list);
        CALLGRIND_ZERO_STATS;
        read = ReadSized(list) && read;
        CALLGRIND_DUMP_STATS_AT(mark.c_str());
        if (!read)
            state.SkipWithError("computers lost");
    }
}
BENCHMARK(BM_BuddyListReadCounted)->Arg(1000)->Arg(10000)->Arg(40000)->Arg(100000)->Iterations(1);

} // namespace
