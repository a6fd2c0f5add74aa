// links: foundation protobuf::libprotobuf-lite
// The command codec beside protobuf-lite on the same content, in one program:
// a typical command (10 parameters, about 1 KiB on the wire) and a wide one
// (100 parameters). Both sides write into a buffer kept across iterations and
// parse into a fresh object, or into one kept across iterations as a receiver
// with a loop of its own may do; the last pair parses and then reads every
// field, which is what a handler pays for a command.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_commands.pb.h"
#include "foundation/commands/BCommand.h"
#include "foundation/commands/IpcStructParser.h"
#include "foundation/streams/StreamDataBase.h"
#include "foundation/properties/PropertyFlags.h"
#include "foundation/properties/PropertyValue.h"

using namespace qxhelper;

namespace
{
// These header values go into the command and the protobuf message alike, so a change here reaches
// both sides at once.
constexpr std::uint8_t CommandType = 3;
constexpr std::uint8_t CommandClass = 1;
constexpr std::uint32_t RequestId = 4200017;
// Parameter ids 1 to 98 leave 254 and 255 free, which brings the wide command to 100.
// ReadWideProto spells out v1 to v98 by hand and the message has a field per value, so raising
// this number means extending both.
constexpr int WideValues = 98;

// Builds the content that TypicalProto repeats field by field and ReadTypicalCommand reads back by
// the same ids. A parameter added, resized or renumbered here needs the same change in those two
// and in ReadTypicalProto, or the pairs stop measuring equal content.
BCommand TypicalCommand()
{
    BCommand c(CommandType, CommandClass, nullptr);
    c.AddParamValue(BCmdParamRequestId, RequestId);
    c.AddParamString(1, std::wstring(120, L'n'));
    // The 5 is the id of a companion parameter for the value's descriptor, matching
    // value_descriptor on the protobuf side. That is why the next ids skip from 4 to 6 and why
    // eight setter calls account for nine of the ten parameters.
    c.AddParamAny(2, PropertyValue(std::wstring(100, L'v')), 5);
    c.AddParamValue(3, std::int32_t(42));
    c.AddParamValue(4, std::uint64_t(0x0102030405060708ULL));
    std::vector<std::uint8_t> blob(300, 0xA5);
    c.AddParam(6, blob.data(), blob.size());
    c.AddParamVectorOfInteger(7, std::vector<std::int32_t>(20, 7));
    c.AddParamVectorOfString(8, std::vector<std::wstring>(4, std::wstring(12, L's')));
    return c; // 10 parameters with 254 and 255
}

// Mirrors TypicalCommand with the same lengths and numbers: 120 and 100 characters, 300 blob
// bytes, 20 integers and 4 texts of 12. Strings are narrow here, one byte per character, where the
// command takes wide ones.
qxbench::TypicalCommand TypicalProto()
{
    qxbench::TypicalCommand m;
    m.set_command_type(CommandType);
    m.set_command_class(CommandClass);
    m.set_request_id(RequestId);
    m.set_name(std::string(120, 'n'));
    m.set_value(std::string(100, 'v'));
    // Protobuf has no counterpart to AddParamAny, so the type of the value travels in a field of
    // its own.
    m.set_value_descriptor(static_cast<std::uint64_t>(F_String));
    m.set_number(42);
    m.set_big_number(0x0102030405060708ULL);
    m.set_blob(std::string(300, '\xA5'));
    for (int i = 0; i < 20; ++i)
        m.add_numbers(7);
    for (int i = 0; i < 4; ++i)
        m.add_texts(std::string(12, 's'));
    return m;
}

// Called for multiples of three, so results run from 3000 to 96000. They are all positive, which
// keeps the widening cast in WideProto a plain zero extension.
std::int32_t WideInt(int n) { return n * 1000; }
// The top set bit is bit 56, so a varint of it takes nine bytes. Adding n up to 97 changes just
// the lowest byte: 0x08 + 0x61 = 0x69.
std::uint64_t WideU64(int n) { return 0x0102030405060708ULL + static_cast<std::uint64_t>(n); }
// Twenty copies of one letter chosen by n: 2 gives 'c', and 98 gives 'u' because 98 % 26 is 20.
// The length is the same for each n, so text size does not vary within the wide content.
std::string WideText(int n) { return std::string(20, static_cast<char>('a' + n % 26)); }

// The remainder of n by three picks the type: 1 is a 64-bit number, 2 a text, 3 a 32-bit number, 4
// a 64-bit number again. WideProto and both wide readers repeat this rule, and all four have to
// agree, since a getter must ask for the type that was stored.
BCommand WideCommand()
{
    BCommand c(CommandType, CommandClass, nullptr);
    c.AddParamValue(BCmdParamRequestId, RequestId);
    for (int n = 1; n <= WideValues; ++n)
    {
        const auto id = static_cast<std::uint8_t>(n);
        if (n % 3 == 0)
            c.AddParamValue(id, WideInt(n));
        else if (n % 3 == 1)
            c.AddParamValue(id, WideU64(n));
        else
        {
            const std::string text = WideText(n);
            // Widening character by character is enough because WideText yields plain ASCII
            // letters.
            c.AddParamString(id, std::wstring(text.begin(), text.end()));
        }
    }
    return c; // 100 parameters with 254 and 255
}

// The wide message has no hand-written setters for its 98 values: its wire
// form is put together here and parsed once.
void PutVarint(std::string& out, std::uint64_t value)
{
    // Seven bits go out per byte, lowest first, with the top bit set while more follow. For 300
    // the first byte is 0xAC (the cast to char drops the bits above eight), the shift leaves 2,
    // and the result is AC 02.
    while (value >= 0x80)
    {
        out.push_back(static_cast<char>(value | 0x80));
        value >>= 7;
    }
    // The last group goes out with its top bit clear. It is written even when the value is 0, so
    // zero still takes one byte.
    out.push_back(static_cast<char>(value));
}

// Writes the fields as protobuf wire bytes, parses them into a message, then sets the header
// fields through their setters. It runs before the timed loop, and a mistake in the content stops
// the whole program, so no figures come from a wrong message.
qxbench::WideCommand WideProto()
{
    std::string wire;
    for (int n = 1; n <= WideValues; ++n)
    {
        if (n % 3 == 2)
        {
            const std::string text = WideText(n);
            // A field key is the number shifted left by three, plus the wire type; 2 means
            // length-delimited, so the size must come next and then the bytes. Field 2 has the key
            // 0x12, while field 98 gives 786 and needs two bytes, 92 06.
            PutVarint(wire, static_cast<std::uint64_t>(n) << 3 | 2);
            PutVarint(wire, text.size());
            wire += text;
            continue;
        }
        // Wire type 0 announces a varint, and being zero it needs no bits set: field 3 has the key
        // 24. This fits as long as the message declares its numbers as plain varint types, not as
        // zigzag or fixed-width ones.
        PutVarint(wire, static_cast<std::uint64_t>(n) << 3);
        PutVarint(wire, n % 3 == 0 ? static_cast<std::uint64_t>(WideInt(n)) : WideU64(n));
    }
    qxbench::WideCommand m;
    if (!m.ParseFromString(wire))
    {
        std::fprintf(stderr, "the wide protobuf message does not parse\n");
        std::abort();
    }
    // These come after the parse because ParseFromString clears the message first and would wipe
    // anything set earlier.
    m.set_command_type(CommandType);
    m.set_command_class(CommandClass);
    m.set_request_id(RequestId);
    // Values that landed in unknown fields would make the comparison unfair.
    if (m.v3() != WideInt(3) || m.v97() != WideU64(97) || m.v98() != WideText(98) || m.v2() != WideText(2))
    {
        // A field whose number or wire type does not match the schema still lets the parse succeed
        // and then reads as its default. The four samples cover the three value kinds and both
        // ends of the range, and since none of them equals a default, a lost value shows up.
        std::fprintf(stderr, "the wide protobuf message lost values\n");
        std::abort();
    }
    return m;
}

// Asking for the size is part of the timed work, as a sender has to know it before writing. The
// buffer lives outside the loop, so its allocation is paid once and the remaining iterations
// measure the codec.
void SerializeIntoReusedBuffer(benchmark::State& state, const BCommand& command)
{
    std::vector<std::uint8_t> buffer;
    for (auto _ : state)
    {
        const std::uint64_t size = command.GetSerializedSize();
        // The command does not change between iterations, so this grows the buffer in the first
        // one and is a mere comparison afterwards.
        if (buffer.size() < size)
            buffer.resize(size);
        command.SerializeInto(buffer.data(), 0, size);
        benchmark::DoNotOptimize(buffer.data());
        // Together with the escaped pointer above, this makes the compiler assume the written
        // bytes are read, so it cannot drop the writes as dead.
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = static_cast<double>(command.GetSerializedSize());
    state.counters["params"] = static_cast<double>(command.GetParamCount());
}

// The string is emptied and refilled on each call but keeps its capacity, so after the first
// iteration it need not allocate again. This is the counterpart of the reused buffer on the
// command's side.
template <typename Message>
void SerializeToReusedString(benchmark::State& state, const Message& message)
{
    std::string buffer;
    for (auto _ : state)
    {
        message.SerializeToString(&buffer);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = static_cast<double>(message.ByteSizeLong());
}

// The buffer gets its exact size before the loop, which leaves out the string handling that
// SerializeToReusedString includes. SerializeToArray still works out the message size itself on
// each call, so that cost stays in the time, as it does for the command.
template <typename Message>
void SerializeToReusedArray(benchmark::State& state, const Message& message)
{
    std::vector<std::uint8_t> buffer(message.ByteSizeLong());
    for (auto _ : state)
    {
        // It returns false when the array is too small for the message; the run is then reported
        // as an error instead of a time.
        if (!message.SerializeToArray(buffer.data(), static_cast<int>(buffer.size())))
            state.SkipWithError("SerializeToArray failed");
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = static_cast<double>(message.ByteSizeLong());
}

// Serializes once, then times construction, parse and destruction of a command together, because
// the object lives inside the loop body.
void ParseIntoFreshCommand(benchmark::State& state, const BCommand& command)
{
    const ByteArrayTuple bytes = command.Serialize();
    // A raw pointer into the array that the tuple owns, so the tuple has to stay in scope for as
    // long as the loop parses from it.
    const std::uint8_t* data = std::get<1>(bytes).get();
    const std::uint64_t size = std::get<0>(bytes);
    for (auto _ : state)
    {
        BCommand parsed;
        parsed.Deserialize(data, size);
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["bytes"] = static_cast<double>(size);
}

// A receiver that keeps one object for every message it reads.
void ParseIntoKeptCommand(benchmark::State& state, const BCommand& command)
{
    const ByteArrayTuple bytes = command.Serialize();
    const std::uint8_t* data = std::get<1>(bytes).get();
    const std::uint64_t size = std::get<0>(bytes);
    // Created before the loop, so its construction and destruction stay out of the time. Otherwise
    // the work equals ParseIntoFreshCommand, and the gap between the two figures is what a new
    // object per message costs.
    BCommand parsed;
    for (auto _ : state)
    {
        parsed.Deserialize(data, size);
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["bytes"] = static_cast<double>(size);
}

// ParseFromArray clears the message before reading, so each iteration ends with the same content.
// Clearing keeps memory that strings and repeated fields already hold, which is the saving this
// shows against ParseIntoFreshMessage.
template <typename Message>
void ParseIntoKeptMessage(benchmark::State& state, const Message& message)
{
    const std::string bytes = message.SerializeAsString();
    Message parsed;
    for (auto _ : state)
    {
        if (!parsed.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
            state.SkipWithError("ParseFromArray failed");
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

// The message is declared inside the loop, so its fields allocate anew on each iteration and are
// freed before the next, as in ParseIntoFreshCommand.
template <typename Message>
void ParseIntoFreshMessage(benchmark::State& state, const Message& message)
{
    const std::string bytes = message.SerializeAsString();
    for (auto _ : state)
    {
        Message parsed;
        if (!parsed.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
            state.SkipWithError("ParseFromArray failed");
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
// Reading every field the way a handler does after the parse: the values come
// out in the types a handler works with (wide strings on the command's side,
// the message's own strings on protobuf's). The sum keeps the reads alive.
std::uint64_t ReadTypicalCommand(const BCommand& c)
{
    // Type, class and request id contribute 3 + 1 + 4200017 = 4200021. The getters return pairs,
    // and the value is the second member.
    std::uint64_t sum = c.GetCommandType() + c.GetCommandClass() + c.GetParamValue<std::uint32_t>(BCmdParamRequestId).second;
    sum += c.GetParamString(1).second.size();
    // Takes the first member of the pair, not the value; fetching the parameter is what counts
    // here. The ids 2 and 5 must be the ones TypicalCommand passed to AddParamAny.
    sum += c.GetParamAny(2, 5).first;
    sum += static_cast<std::uint64_t>(c.GetParamValue<std::int32_t>(3).second);
    sum += c.GetParamValue<std::uint64_t>(4).second;
    // Adds the blob's length, the tuple's first element, without touching its bytes;
    // ReadTypicalProto likewise adds just the size.
    sum += std::get<0>(c.GetParam(6));
    for (const std::int32_t n : c.GetParamVectorOfInteger(7).second)
        sum += static_cast<std::uint64_t>(n);
    for (const std::wstring& text : c.GetParamVectorOfString(8).second)
        sum += text.size();
    return sum;
}

std::uint64_t ReadTypicalProto(const qxbench::TypicalCommand& m)
{
    std::uint64_t sum = m.command_type() + m.command_class() + m.request_id();
    sum += m.name().size();
    // The command's reader adds something else for this value, so the two sums need not be equal.
    // Nothing compares them; they exist so the reads have a result.
    sum += m.value().size() + m.value_descriptor();
    sum += static_cast<std::uint64_t>(m.number());
    sum += m.big_number();
    sum += m.blob().size();
    for (const std::int32_t n : m.numbers())
        sum += static_cast<std::uint64_t>(n);
    for (const std::string& text : m.texts())
        sum += text.size();
    return sum;
}

// Goes through ids 1 to 98 with the remainder rule of WideCommand, so each getter asks for the
// type stored under that id. The 33 large numbers add up to about 2.4e18, well inside 64 bits.
std::uint64_t ReadWideCommand(const BCommand& c)
{
    std::uint64_t sum = c.GetCommandType() + c.GetCommandClass() + c.GetParamValue<std::uint32_t>(BCmdParamRequestId).second;
    for (int n = 1; n <= WideValues; ++n)
    {
        const auto id = static_cast<std::uint8_t>(n);
        if (n % 3 == 0)
            sum += static_cast<std::uint64_t>(c.GetParamValue<std::int32_t>(id).second);
        else if (n % 3 == 1)
            sum += c.GetParamValue<std::uint64_t>(id).second;
        else
            sum += c.GetParamString(id).second.size();
    }
    return sum;
}

// Generated getters have one name per field and cannot be called by number, so the loop of
// ReadWideCommand is written out here.
std::uint64_t ReadWideProto(const qxbench::WideCommand& m)
{
    std::uint64_t sum = m.command_type() + m.command_class() + m.request_id();
    // Each of these lines covers six fields in the repeating order 64-bit number, text, 32-bit
    // number. Sixteen lines reach v96, and the last one adds v97 and v98.
    sum += static_cast<std::uint64_t>(m.v1()) + m.v2().size() + static_cast<std::uint64_t>(m.v3()) + static_cast<std::uint64_t>(m.v4()) + m.v5().size() + static_cast<std::uint64_t>(m.v6());
    sum += static_cast<std::uint64_t>(m.v7()) + m.v8().size() + static_cast<std::uint64_t>(m.v9()) + static_cast<std::uint64_t>(m.v10()) + m.v11().size() + static_cast<std::uint64_t>(m.v12());
    sum += static_cast<std::uint64_t>(m.v13()) + m.v14().size() + static_cast<std::uint64_t>(m.v15()) + static_cast<std::uint64_t>(m.v16()) + m.v17().size() + static_cast<std::uint64_t>(m.v18());
    sum += static_cast<std::uint64_t>(m.v19()) + m.v20().size() + static_cast<std::uint64_t>(m.v21()) + static_cast<std::uint64_t>(m.v22()) + m.v23().size() + static_cast<std::uint64_t>(m.v24());
    sum += static_cast<std::uint64_t>(m.v25()) + m.v26().size() + static_cast<std::uint64_t>(m.v27()) + static_cast<std::uint64_t>(m.v28()) + m.v29().size() + static_cast<std::uint64_t>(m.v30());
    sum += static_cast<std::uint64_t>(m.v31()) + m.v32().size() + static_cast<std::uint64_t>(m.v33()) + static_cast<std::uint64_t>(m.v34()) + m.v35().size() + static_cast<std::uint64_t>(m.v36());
    sum += static_cast<std::uint64_t>(m.v37()) + m.v38().size() + static_cast<std::uint64_t>(m.v39()) + static_cast<std::uint64_t>(m.v40()) + m.v41().size() + static_cast<std::uint64_t>(m.v42());
    sum += static_cast<std::uint64_t>(m.v43()) + m.v44().size() + static_cast<std::uint64_t>(m.v45()) + static_cast<std::uint64_t>(m.v46()) + m.v47().size() + static_cast<std::uint64_t>(m.v48());
    sum += static_cast<std::uint64_t>(m.v49()) + m.v50().size() + static_cast<std::uint64_t>(m.v51()) + static_cast<std::uint64_t>(m.v52()) + m.v53().size() + static_cast<std::uint64_t>(m.v54());
    sum += static_cast<std::uint64_t>(m.v55()) + m.v56().size() + static_cast<std::uint64_t>(m.v57()) + static_cast<std::uint64_t>(m.v58()) + m.v59().size() + static_cast<std::uint64_t>(m.v60());
    sum += static_cast<std::uint64_t>(m.v61()) + m.v62().size() + static_cast<std::uint64_t>(m.v63()) + static_cast<std::uint64_t>(m.v64()) + m.v65().size() + static_cast<std::uint64_t>(m.v66());
    sum += static_cast<std::uint64_t>(m.v67()) + m.v68().size() + static_cast<std::uint64_t>(m.v69()) + static_cast<std::uint64_t>(m.v70()) + m.v71().size() + static_cast<std::uint64_t>(m.v72());
    sum += static_cast<std::uint64_t>(m.v73()) + m.v74().size() + static_cast<std::uint64_t>(m.v75()) + static_cast<std::uint64_t>(m.v76()) + m.v77().size() + static_cast<std::uint64_t>(m.v78());
    sum += static_cast<std::uint64_t>(m.v79()) + m.v80().size() + static_cast<std::uint64_t>(m.v81()) + static_cast<std::uint64_t>(m.v82()) + m.v83().size() + static_cast<std::uint64_t>(m.v84());
    sum += static_cast<std::uint64_t>(m.v85()) + m.v86().size() + static_cast<std::uint64_t>(m.v87()) + static_cast<std::uint64_t>(m.v88()) + m.v89().size() + static_cast<std::uint64_t>(m.v90());
    sum += static_cast<std::uint64_t>(m.v91()) + m.v92().size() + static_cast<std::uint64_t>(m.v93()) + static_cast<std::uint64_t>(m.v94()) + m.v95().size() + static_cast<std::uint64_t>(m.v96());
    sum += static_cast<std::uint64_t>(m.v97()) + m.v98().size();
    return sum;
}

// Parses into a fresh command and hands it to the given reader within the same iteration, so work
// the codec might put off from the parse to the getters is counted too. The reader must match the
// content of the command passed in.
template <typename Read>
void ParseAndReadCommand(benchmark::State& state, const BCommand& command, Read read)
{
    const ByteArrayTuple bytes = command.Serialize();
    const std::uint8_t* data = std::get<1>(bytes).get();
    const std::uint64_t size = std::get<0>(bytes);
    for (auto _ : state)
    {
        BCommand parsed;
        parsed.Deserialize(data, size);
        // Using the returned sum keeps the compiler from removing the getter calls that went into
        // it.
        benchmark::DoNotOptimize(read(parsed));
    }
    state.counters["bytes"] = static_cast<double>(size);
}

// The same steps as ParseAndReadCommand for a protobuf message, so that the two figures can be set
// side by side.
template <typename Message, typename Read>
void ParseAndReadMessage(benchmark::State& state, const Message& message, Read read)
{
    const std::string bytes = message.SerializeAsString();
    for (auto _ : state)
    {
        Message parsed;
        if (!parsed.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
            state.SkipWithError("ParseFromArray failed");
        benchmark::DoNotOptimize(read(parsed));
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
} // namespace

// QX_BENCH_ITERATIONS=N runs each pair below exactly N times instead of for
// a time: bench/codec_ratio.sh --instructions counts their instructions under
// valgrind, and two runs with different N then differ by the operations alone.
static void CountedRun(benchmark::internal::Benchmark* benchmark)
{
    // Runs while the benchmarks register, before main, so the variable has to be in the
    // environment when the program starts. The null test must come before atoll, which may not be
    // given a null pointer. Text that is no number and "0" both give 0 and leave the usual timed
    // run in place.
    const char* iterations = std::getenv("QX_BENCH_ITERATIONS");
    if (iterations != nullptr && std::atoll(iterations) > 0)
        benchmark->Iterations(std::atoll(iterations));
}

static void BM_Typical_SerializeInto_BCommand(benchmark::State& state)
{
    // The temporary command lives until this call returns, so the reference the helper holds stays
    // valid, and building it falls outside the timed loop.
    SerializeIntoReusedBuffer(state, TypicalCommand());
}
BENCHMARK(BM_Typical_SerializeInto_BCommand)->Apply(CountedRun);

static void BM_Typical_SerializeToString_Protobuf(benchmark::State& state)
{
    SerializeToReusedString(state, TypicalProto());
}
BENCHMARK(BM_Typical_SerializeToString_Protobuf)->Apply(CountedRun);

// Nearer to SerializeInto than the string variant, since both write into raw memory that already
// has the right size.
static void BM_Typical_SerializeToArray_Protobuf(benchmark::State& state)
{
    SerializeToReusedArray(state, TypicalProto());
}
BENCHMARK(BM_Typical_SerializeToArray_Protobuf)->Apply(CountedRun);

static void BM_Typical_Parse_BCommand(benchmark::State& state)
{
    ParseIntoFreshCommand(state, TypicalCommand());
}
BENCHMARK(BM_Typical_Parse_BCommand)->Apply(CountedRun);

static void BM_Typical_Parse_Protobuf(benchmark::State& state)
{
    ParseIntoFreshMessage(state, TypicalProto());
}
BENCHMARK(BM_Typical_Parse_Protobuf)->Apply(CountedRun);

static void BM_Typical_ParseKept_BCommand(benchmark::State& state)
{
    ParseIntoKeptCommand(state, TypicalCommand());
}
BENCHMARK(BM_Typical_ParseKept_BCommand)->Apply(CountedRun);

static void BM_Typical_ParseKept_Protobuf(benchmark::State& state)
{
    ParseIntoKeptMessage(state, TypicalProto());
}
BENCHMARK(BM_Typical_ParseKept_Protobuf)->Apply(CountedRun);

static void BM_Wide_SerializeInto_BCommand(benchmark::State& state)
{
    // The 100-parameter shape shows how the cost grows with the number of parameters, where the
    // typical one is mostly payload.
    SerializeIntoReusedBuffer(state, WideCommand());
}
BENCHMARK(BM_Wide_SerializeInto_BCommand)->Apply(CountedRun);

static void BM_Wide_SerializeToString_Protobuf(benchmark::State& state)
{
    SerializeToReusedString(state, WideProto());
}
BENCHMARK(BM_Wide_SerializeToString_Protobuf)->Apply(CountedRun);

static void BM_Wide_SerializeToArray_Protobuf(benchmark::State& state)
{
    SerializeToReusedArray(state, WideProto());
}
BENCHMARK(BM_Wide_SerializeToArray_Protobuf)->Apply(CountedRun);

static void BM_Wide_Parse_BCommand(benchmark::State& state)
{
    ParseIntoFreshCommand(state, WideCommand());
}
BENCHMARK(BM_Wide_Parse_BCommand)->Apply(CountedRun);

static void BM_Wide_Parse_Protobuf(benchmark::State& state)
{
    ParseIntoFreshMessage(state, WideProto());
}
BENCHMARK(BM_Wide_Parse_Protobuf)->Apply(CountedRun);

static void BM_Wide_ParseKept_BCommand(benchmark::State& state)
{
    ParseIntoKeptCommand(state, WideCommand());
}
BENCHMARK(BM_Wide_ParseKept_BCommand)->Apply(CountedRun);

static void BM_Wide_ParseKept_Protobuf(benchmark::State& state)
{
    ParseIntoKeptMessage(state, WideProto());
}
BENCHMARK(BM_Wide_ParseKept_Protobuf)->Apply(CountedRun);

static void BM_Typical_ParseRead_BCommand(benchmark::State& state)
{
    // The reader is passed as a function pointer. It belongs to this builder: the wide reader
    // would ask for ids and types that the typical command does not hold.
    ParseAndReadCommand(state, TypicalCommand(), ReadTypicalCommand);
}
BENCHMARK(BM_Typical_ParseRead_BCommand)->Apply(CountedRun);

static void BM_Typical_ParseRead_Protobuf(benchmark::State& state)
{
    ParseAndReadMessage(state, TypicalProto(), ReadTypicalProto);
}
BENCHMARK(BM_Typical_ParseRead_Protobuf)->Apply(CountedRun);

static void BM_Wide_ParseRead_BCommand(benchmark::State& state)
{
    ParseAndReadCommand(state, WideCommand(), ReadWideCommand);
}
BENCHMARK(BM_Wide_ParseRead_BCommand)->Apply(CountedRun);

static void BM_Wide_ParseRead_Protobuf(benchmark::State& state)
{
    ParseAndReadMessage(state, WideProto(), ReadWideProto);
}
BENCHMARK(BM_Wide_ParseRead_Protobuf)->Apply(CountedRun);

// Serialize() with a fresh array per call, as most senders still use it.
static void BM_Serialize(benchmark::State& state)
{
    const BCommand command = TypicalCommand();
    for (auto _ : state)
    {
        // The tuple is local to the iteration, so allocating and freeing its array are both in the
        // time, unlike in SerializeIntoReusedBuffer.
        ByteArrayTuple bytes = command.Serialize();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(command.GetSerializedSize());
    state.counters["params"] = static_cast<double>(command.GetParamCount());
    // Iterations times bytes per command, which the library turns into a rate of bytes per second.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(command.GetSerializedSize()));
}
BENCHMARK(BM_Serialize);

static void BM_Deserialize(benchmark::State& state)
{
    // The command is a temporary that ends with this statement; the tuple owns the bytes that the
    // loop goes on parsing.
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
        // Reads the strings and vectors, whose results are objects of their own, and leaves out
        // the plain numbers and the blob. The results are destroyed at the end of the iteration,
        // so that counts as well.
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
    // The frame starts with eight bytes: four fixed ones, then the body length in little-endian
    // order. A body of 1000 bytes (0x3E8) gives E8 03 00 00. The length covers the body alone, not
    // these eight bytes.
    std::vector<std::uint8_t> frame{8, 0, 1, 0, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                    static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
    frame.insert(frame.end(), std::get<1>(body).get(), std::get<1>(body).get() + n);
    // Buffer and parser serve all iterations, as on a lasting connection. Each pass therefore
    // relies on the one before having consumed its whole frame, or leftover bytes would stand in
    // front of the next header.
    StreamDataBase buffer;
    IpcStructParser parser;
    for (auto _ : state)
    {
        buffer.AddData(frame.data(), frame.size(), false);
        // The whole frame was added at once, so a single call has to complete the command; any
        // other result marks the run as failed.
        if (parser.ParseIpcStruct(buffer) != IpcStructParser::CommandReady)
            state.SkipWithError("frame not complete");
        auto command = parser.TakeCommand();
        benchmark::DoNotOptimize(command);
    }
    // Counts the frame with its eight header bytes, so the rate is slightly above one based on the
    // body alone.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_FrameReader);

// Putting a command together, setter by setter, as a sender does (the inputs
// are made inside the loop too, the same for both shapes); it watches the
// parameter store's search, which the getters share.
static void BM_Build_Typical(benchmark::State& state)
{
    for (auto _ : state)
    {
        // The command is also destroyed in each iteration, so the time covers building and tearing
        // down, with the temporary strings and vectors in between.
        BCommand command = TypicalCommand();
        benchmark::DoNotOptimize(command);
    }
}
BENCHMARK(BM_Build_Typical);

// Makes 99 setter calls where the typical shape makes 8, so a search whose cost rises with the
// parameters already stored weighs far more here.
static void BM_Build_Wide(benchmark::State& state)
{
    for (auto _ : state)
    {
        BCommand command = WideCommand();
        benchmark::DoNotOptimize(command);
    }
}
BENCHMARK(BM_Build_Wide);
