// links: foundation
// Serialize and parse of a typical command: 10 parameters, about 1 KiB on the wire.
#include <benchmark/benchmark.h>

#include <vector>

#include "foundation/commands/BCommand.h"
#include "foundation/commands/IpcStructParser.h"
#include "foundation/streams/StreamDataBase.h"

using namespace qxhelper;

namespace
{
BCommand TypicalCommand()
{
    BCommand c(3, 1, nullptr);
    c.AddParamValue(BCmdParamRequestId, GenerateCommandId());
    c.AddParamString(1, std::wstring(120, L'n'));
    c.AddParamAny(2, PropertyValue(std::wstring(100, L'v')), 5);
    c.AddParamValue(3, std::int32_t(42));
    c.AddParamValue(4, std::uint64_t(0x0102030405060708ULL));
    std::vector<std::uint8_t> blob(300, 0xA5);
    c.AddParam(6, blob.data(), blob.size());
    c.AddParamVectorOfInteger(7, std::vector<std::int32_t>(20, 7));
    c.AddParamVectorOfString(8, std::vector<std::wstring>(4, std::wstring(12, L's')));
    return c; // 10 parameters with 254 and 255
}
} // namespace

static void BM_Serialize(benchmark::State& state)
{
    const BCommand command = TypicalCommand();
    for (auto _ : state)
    {
        ByteArrayTuple bytes = command.Serialize();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(command.GetSerializedSize());
    state.counters["params"] = static_cast<double>(command.GetParamCount());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(command.GetSerializedSize()));
}
BENCHMARK(BM_Serialize);

static void BM_Deserialize(benchmark::State& state)
{
    const ByteArrayTuple bytes = TypicalCommand().Serialize();
    for (auto _ : state)
    {
        BCommand parsed;
        parsed.Deserialize(bytes);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::get<0>(bytes)));
}
BENCHMARK(BM_Deserialize);

static void BM_ParseAndReadParams(benchmark::State& state)
{
    const ByteArrayTuple bytes = TypicalCommand().Serialize();
    for (auto _ : state)
    {
        BCommand parsed;
        parsed.Deserialize(bytes);
        auto name = parsed.GetParamString(1);
        auto value = parsed.GetParamAny(2, 5);
        auto numbers = parsed.GetParamVectorOfInteger(7);
        auto texts = parsed.GetParamVectorOfString(8);
        benchmark::DoNotOptimize(name);
        benchmark::DoNotOptimize(value);
        benchmark::DoNotOptimize(numbers);
        benchmark::DoNotOptimize(texts);
    }
}
BENCHMARK(BM_ParseAndReadParams);

static void BM_FrameReader(benchmark::State& state)
{
    const ByteArrayTuple body = TypicalCommand().Serialize();
    const auto n = static_cast<std::uint32_t>(std::get<0>(body));
    std::vector<std::uint8_t> frame{8, 0, 1, 0, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                    static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
    frame.insert(frame.end(), std::get<1>(body).get(), std::get<1>(body).get() + n);
    StreamDataBase buffer;
    IpcStructParser parser;
    for (auto _ : state)
    {
        buffer.AddData(frame.data(), frame.size(), false);
        if (parser.ParseIpcStruct(buffer) != IpcStructParser::CommandReady)
            state.SkipWithError("frame not complete");
        auto command = parser.TakeCommand();
        benchmark::DoNotOptimize(command);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_FrameReader);
