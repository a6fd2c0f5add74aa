/*
 * Stores, encodes and decodes the typed parameters of a command. Setters turn a value into
 * little-endian numbers, UTF-16 text or length-prefixed elements, and whatever they store goes
 * through StoreParam, which keeps m_params sorted by id. Getters find a parameter by binary search
 * and check its length before decoding. Parameter bytes sit in the parameter's own array or in
 * m_received, the array of the last parse, so both members must be copied and moved together. The
 * request-id counter is shared by the whole process.
 */
#include "foundation/commands/BCommand.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>

#include <boost/format.hpp>
#include <boost/uuid/nil_generator.hpp>

#include "foundation/commands/ByteArrayHelper.h"
#include "foundation/commands/CommandWire.h"
#include "foundation/logging/Log.h"
#include "foundation/text/ByteArrayTextConversion.h"
#include "foundation/text/CException.h"
#include "foundation/text/TextConversion.h"

namespace qxhelper
{
namespace
{
// 2^31 - 1, which keeps the narrowing to the 32-bit Param::length in StoreParam free of loss.
constexpr std::uint64_t MaxParamLength = 0x7FFFFFFF;

// Builds the value by shifts, so neither host byte order nor alignment of data matters. The caller
// must have checked that sizeof(T) bytes are there. The bytes 2C 01 00 00 give 0x2C + (0x01 << 8)
// = 300.
template <typename T>
T ReadLittleEndian(const std::uint8_t* data)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value |= std::uint64_t(data[i]) << (8 * i);
    T result;
    if constexpr (sizeof(T) == sizeof(std::uint64_t))
        std::memcpy(&result, &value, sizeof(T));
    else
        result = static_cast<T>(value);
    return result;
}

// Writes the low width bytes, lowest first: 300 with width 4 appends 2C 01 00 00. Higher bytes are
// dropped without notice, so value must fit the width.
void AppendLittleEndian(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::atomic<std::uint32_t>& CommandIdCounter()
{
    // Set up on first use, which the language makes thread-safe. A pid of 50000 gives 5000000000
    // mod 2^32 = 705032704, so the first id is 705032705. A child forked after that goes on from
    // its parent's count.
    static std::atomic<std::uint32_t> counter{static_cast<std::uint32_t>(getpid()) * 100000u};
    return counter;
}
} // namespace

std::uint32_t GenerateCommandId()
{
    std::uint32_t id = CommandIdCounter().fetch_add(1) + 1;
    // At counter 0xFFFFFFFF the sum wraps to 0 and the next step gives 1. Skipping 0 keeps it free
    // for "no request id", which is what reading a missing parameter 255 yields.
    while (id == 0)
        id = CommandIdCounter().fetch_add(1) + 1;
    return id;
}

namespace Detail
{
void SetCommandIdCounter(std::uint32_t value)
{
    CommandIdCounter().store(value);
}
} // namespace Detail

BCommand::BCommand() = default;

BCommand::BCommand(std::uint8_t type) : m_type(type) {}

BCommand::BCommand(std::uint8_t type, std::uint8_t commandClass, const BCommandConstPtr& request)
    : m_type(type)
{
    // Class 0 is left out, not stored: GetCommandClass answers 0 for a missing parameter as well.
    if (commandClass != 0)
        SetCommandClass(commandClass);
    if (request)
        AddParamValue(BCmdParamAnsweredRequestId, request->GetParamValue<std::uint32_t>(BCmdParamRequestId).second);
}

// m_params and m_received have to be copied together, because a parsed parameter may have no owner
// and point into m_received.
BCommand::BCommand(const BCommand& other)
    : m_type(other.m_type), m_params(other.m_params), m_received(other.m_received)
{
    CopyHeaderValuesFrom(other.m_header);
}

BCommand& BCommand::operator=(const BCommand& other)
{
    if (this != &other)
    {
        m_params = other.m_params;
        m_received = other.m_received;
        m_type = other.m_type;
        CopyHeaderValuesFrom(other.m_header);
    }
    return *this;
}

BCommand::BCommand(BCommand&& other) noexcept
    : m_type(other.m_type), m_params(std::move(other.m_params)), m_received(std::move(other.m_received))
{
    // The explicit clear and resets leave other as a command of type 0 without parameters,
    // whatever the member moves did. Its header values and sub-command stay, since
    // CopyHeaderValuesFrom copies the header.
    other.m_params.clear();
    other.m_received.reset();
    other.m_type = 0;
    CopyHeaderValuesFrom(other.m_header);
}

BCommand& BCommand::operator=(BCommand&& other) noexcept
{
    // Without this test a self-move would clear the command's own parameters.
    if (this != &other)
    {
        m_params = std::move(other.m_params);
        other.m_params.clear();
        m_received = std::move(other.m_received);
        other.m_received.reset();
        m_type = other.m_type;
        other.m_type = 0;
        CopyHeaderValuesFrom(other.m_header);
    }
    return *this;
}

BCommand::~BCommand() = default;

void BCommand::CopyHeaderValuesFrom(const IpcHeader& other)
{
    // The sub-command belongs to the command object it arrived with.
    BCommandPtr own = std::move(m_header.subCommand);
    // The whole-struct assignment also overwrites subCommand, so the own one is taken out before
    // and put back after. A newly constructed copy has none to put back and therefore starts
    // without one.
    m_header = other;
    m_header.subCommand = std::move(own);
}

void BCommand::SetCommandClass(std::uint8_t commandClass)
{
    AddParamValue(BCmdParamCommandClass, commandClass);
}

std::wstring BCommand::GetClassAndTypeText() const
{
    return L"CC=" + std::to_wstring(GetCommandClass()) + L" CT=" + std::to_wstring(m_type);
}

bool BCommand::HasParam(std::uint8_t id) const
{
    return FindParam(id) != nullptr;
}

bool BCommand::RemoveParam(std::uint8_t id)
{
    const Param* found = FindParam(id);
    if (!found)
        return false;
    // found points into the vector's storage, so its distance from data() is the index to erase.
    // Param pointers from there on are stale afterwards. The bytes of a received parameter stay in
    // m_received until that array itself goes.
    m_params.erase(m_params.begin() + (found - m_params.data()));
    return true;
}

std::vector<std::uint8_t> BCommand::GetParamIds() const
{
    std::vector<std::uint8_t> ids;
    ids.reserve(m_params.size());
    for (const Param& param : m_params)
        ids.push_back(param.id);
    return ids;
}

void BCommand::SetParam249(std::uint32_t value)
{
    AddParamValue(BCmdParam249, value);
}

std::uint32_t BCommand::GetParam249() const
{
    return GetParamValue<std::uint32_t>(BCmdParam249).second;
}

ByteArrayTuple BCommand::ParamBytes(const Param& param) const
{
    // An owner wins: a parameter set after a parse has its own array, while its neighbours may
    // still point into m_received.
    if (param.owner)
        return ByteArrayTuple(param.length, param.owner);
    // The aliasing constructor points at the parameter's bytes but shares the count of m_received.
    // The tuple thus stays valid after the command is gone, and a 4-byte parameter can hold a
    // whole large frame in memory. The const_cast only fits the tuple's type: the bytes are shared
    // and must not be written.
    if (param.data)
        return ByteArrayTuple(param.length,
                              boost::shared_array<std::uint8_t>(m_received, const_cast<std::uint8_t*>(param.data)));
    return ByteArrayTuple(param.length, boost::shared_array<std::uint8_t>());
}

// Takes a share of the array, not a copy, so the caller must not change the bytes later.
void BCommand::StoreParam(std::uint8_t id, const ByteArrayTuple& bytes)
{
    // Every caller has bounded the length to MaxParamLength.
    Param param;
    param.id = id;
    param.length = static_cast<std::uint32_t>(std::get<0>(bytes));
    param.data = std::get<1>(bytes).get();
    param.owner = std::get<1>(bytes);
    // Turns the pointer into an index and then into the iterator that insert needs. With ids 1, 2
    // and 255 present, id 5 gives index 2 and goes in before 255, while id 2 gives index 1 and
    // replaces that entry.
    const auto found = m_params.begin() + (LowerBoundParam(id) - m_params.data());
    if (found != m_params.end() && found->id == id)
        *found = std::move(param);
    else
        m_params.insert(found, std::move(param));
}

void BCommand::AddParam(std::uint8_t id, const void* data, std::uint64_t length)
{
    // An early return leaves a parameter already stored under id as it was; clearing its value
    // takes SetParamEmpty or RemoveParam.
    if (data == nullptr || length == 0)
        return;
    if (length > MaxParamLength)
        throw qxstd::CException("parameter too long");
    StoreParam(id, CreateByteArrayTupleCopy(data, length));
}

template <typename T>
void BCommand::AddParamRaw(std::uint8_t id, T value)
{
    std::uint8_t bytes[sizeof(T)];
    std::uint64_t raw = 0;
    // An 8-byte value is taken over as its bit pattern. The double 1.0 is 0x3FF0000000000000 and
    // is stored as 00 00 00 00 00 00 F0 3F, where a static_cast would store the integer 1.
    if constexpr (sizeof(T) == sizeof(std::uint64_t))
        std::memcpy(&raw, &value, sizeof(T));
    else
        raw = static_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<std::uint8_t>(raw >> (8 * i));
    AddParam(id, bytes, sizeof(T));
}

// The argument's type decides the stored width. A plain literal such as 5 is an int and takes 4
// bytes, which GetParamValue<std::uint8_t> then answers as missing, so small values need a cast.
void BCommand::AddParamValue(std::uint8_t id, std::uint8_t value) { AddParamRaw(id, value); }
void BCommand::AddParamValue(std::uint8_t id, bool value) { AddParamRaw<std::uint8_t>(id, value ? 1 : 0); }
// Negative numbers go over in two's complement: -2 becomes 0xFFFFFFFE and is stored as FE FF FF
// FF.
void BCommand::AddParamValue(std::uint8_t id, std::int32_t value) { AddParamRaw<std::uint32_t>(id, value); }
void BCommand::AddParamValue(std::uint8_t id, std::uint32_t value) { AddParamRaw(id, value); }
void BCommand::AddParamValue(std::uint8_t id, std::int64_t value) { AddParamRaw(id, value); }
void BCommand::AddParamValue(std::uint8_t id, std::uint64_t value) { AddParamRaw(id, value); }
void BCommand::AddParamValue(std::uint8_t id, double value) { AddParamRaw(id, value); }

// The 16 bytes keep the order they have in the uuid; nothing is swapped to little-endian.
void BCommand::AddParamUUID(std::uint8_t id, const boost::uuids::uuid& uuid)
{
    AddParam(id, uuid.data, uuid.size());
}

void BCommand::AddParamByteString(std::uint8_t id, const std::string& bytes)
{
    AddParam(id, bytes.data(), bytes.size());
}

// Keeps an empty string apart from a missing parameter. AddParamByteString would store nothing for
// it and leave an earlier value standing.
void BCommand::AddParamByteStringOrEmpty(std::uint8_t id, const std::string& bytes)
{
    if (bytes.empty())
        SetParamEmpty(id);
    else
        AddParamByteString(id, bytes);
}

// The parameter exists with length 0 and null data: HasParam answers true, while the typed number
// getters answer (0, zero) as for a missing one.
void BCommand::SetParamEmpty(std::uint8_t id)
{
    StoreParam(id, ByteArrayTuple(0, boost::shared_array<std::uint8_t>()));
}

void BCommand::AddParamByteArray(std::uint8_t id, const ByteArrayTuple& bytes)
{
    // Same bound as AddParam, so that every stored length has a wire form.
    if (std::get<0>(bytes) > MaxParamLength)
        throw qxstd::CException("parameter too long");
    // A tuple of length 0 may still carry an array; going through SetParamEmpty drops it.
    if (std::get<0>(bytes) == 0)
        SetParamEmpty(id);
    else
        StoreParam(id, bytes);
}

// A wrapper without data counts as length 0, which AddParam ignores. Unlike AddParamByteArray this
// copies the bytes.
void BCommand::AddParamByteArrayWrapper(std::uint8_t id, const CByteArrayWrapper& bytes)
{
    AddParam(id, bytes.GetData().get(), bytes.GetData() ? bytes.GetSize() : 0);
}

// The text "Hi" is stored as 48 00 69 00 00 00, length 6. TextOf insists on the two closing zero
// bytes when reading.
void BCommand::AddParamString(std::uint8_t id, const std::wstring& text)
{
    AddParamByteArray(id, WStringToByteArrayTuple(text, true));
}

namespace
{
// Element bytes one after another, each behind its u32 length.
class LengthPrefixedWriter
{
public:
    // The elements "AB" and "" give 02 00 00 00 41 42 00 00 00 00. An empty element writes only
    // its prefix, so data may be null then.
    void Add(const void* data, std::uint64_t length)
    {
        if (length > MaxParamLength)
            throw qxstd::CException("parameter too long");
        AppendLittleEndian(m_bytes, length, 4);
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        if (length != 0)
            m_bytes.insert(m_bytes.end(), bytes, bytes + length);
    }
    void StoreInto(BCommand& command, std::uint8_t id) const
    {
        // AddParam bounds the total once more, as many permitted elements can add up to too much.
        // Without elements it returns early, and a parameter already under id stays.
        command.AddParam(id, m_bytes.data(), m_bytes.size());
    }

private:
    std::vector<std::uint8_t> m_bytes;
};
} // namespace

// Each value carries its own prefix and takes 8 bytes: {1, -1} becomes 04 00 00 00 01 00 00 00 04
// 00 00 00 FF FF FF FF.
void BCommand::AddParamVectorOfInteger(std::uint8_t id, const std::vector<std::int32_t>& values)
{
    LengthPrefixedWriter writer;
    for (const std::int32_t value : values)
    {
        std::vector<std::uint8_t> bytes;
        AppendLittleEndian(bytes, static_cast<std::uint32_t>(value), 4);
        writer.Add(bytes.data(), bytes.size());
    }
    writer.StoreInto(*this, id);
}

void BCommand::AddParamVectorOfString(std::uint8_t id, const std::vector<std::wstring>& values)
{
    LengthPrefixedWriter writer;
    for (const std::wstring& value : values)
    {
        // No terminator here, since the prefix already tells where the text ends.
        const ByteArrayTuple bytes = WStringToByteArrayTuple(value, false);
        writer.Add(std::get<1>(bytes).get(), std::get<0>(bytes));
    }
    writer.StoreInto(*this, id);
}

void BCommand::AddParamVectorOfByteArray(std::uint8_t id, const std::vector<ByteArrayTuple>& values)
{
    LengthPrefixedWriter writer;
    // A tuple with a null array counts as empty whatever length it states, so Add never reads
    // through null.
    for (const ByteArrayTuple& value : values)
        writer.Add(std::get<1>(value).get(), std::get<1>(value) ? std::get<0>(value) : 0);
    writer.StoreInto(*this, id);
}

namespace
{
// Stores the value held by the variant under m_id and returns the type bits from which GetParamAny
// picks its decoder, so each overload needs its matching branch there. An empty vector stores no
// value but still returns its bits, which keeps its type known.
class AnyParamWriter : public boost::static_visitor<PropertyFlags>
{
public:
    AnyParamWriter(BCommand& command, std::uint8_t id) : m_command(command), m_id(id) {}

    PropertyFlags operator()(EVariantUndefined) const { return 0; }
    PropertyFlags operator()(std::int32_t v) const { return Value(v, F_Int32); }
    PropertyFlags operator()(bool v) const { return Value(v, F_Bool); }
    PropertyFlags operator()(std::int64_t v) const { return Value(v, F_Int64); }
    PropertyFlags operator()(double v) const { return Value(v, F_Double); }
    PropertyFlags operator()(const std::wstring& v) const
    {
        m_command.AddParamString(m_id, v);
        return F_String;
    }
    PropertyFlags operator()(const ByteArrayTuple& v) const
    {
        m_command.AddParamByteArray(m_id, v);
        return F_ByteArray;
    }
    PropertyFlags operator()(const std::vector<std::int32_t>& v) const
    {
        m_command.AddParamVectorOfInteger(m_id, v);
        return F_Vector | F_Int32;
    }
    PropertyFlags operator()(const std::vector<std::wstring>& v) const
    {
        m_command.AddParamVectorOfString(m_id, v);
        return F_Vector | F_String;
    }
    PropertyFlags operator()(const std::vector<bool>& v) const
    {
        LengthPrefixedWriter writer;
        // vector<bool> has no addressable elements, so each one is first copied into a byte. With
        // its prefix it takes 5 bytes.
        for (const bool element : v)
        {
            const std::uint8_t byte = element ? 1 : 0;
            writer.Add(&byte, 1);
        }
        writer.StoreInto(m_command, m_id);
        return F_Vector | F_Bool;
    }
    PropertyFlags operator()(const std::vector<ByteArrayTuple>& v) const
    {
        m_command.AddParamVectorOfByteArray(m_id, v);
        return F_Vector | F_ByteArray;
    }
    PropertyFlags operator()(const std::vector<std::int64_t>& v) const
    {
        // Packed without prefixes, 8 bytes per element, unlike the other vector forms;
        // GetParamVectorOfInt64 relies on this layout.
        std::vector<std::uint8_t> bytes;
        bytes.reserve(v.size() * 8);
        for (const std::int64_t element : v)
            AppendLittleEndian(bytes, static_cast<std::uint64_t>(element), 8);
        m_command.AddParam(m_id, bytes.data(), bytes.size());
        return F_Vector | F_Int64;
    }

private:
    template <typename T>
    PropertyFlags Value(T v, PropertyFlags descriptor) const
    {
        m_command.AddParamValue(m_id, v);
        return descriptor;
    }

    BCommand& m_command;
    std::uint8_t m_id;
};
} // namespace

void BCommand::AddParamAny(std::uint8_t valueId, const PropertyValue& value, std::uint8_t descriptorId)
{
    // An undefined value returns 0, and then neither parameter is written. The cast below fixes
    // the descriptor at 8 bytes: GetParamAny reads it as u64 and would take any other length for
    // 0.
    const PropertyFlags descriptor = boost::apply_visitor(AnyParamWriter(*this, valueId), value.AsVariant());
    if (descriptor != 0)
        AddParamValue(descriptorId, static_cast<std::uint64_t>(descriptor));
}

ByteArrayTuple BCommand::GetParam(std::uint8_t id) const
{
    const Param* param = FindParam(id);
    // Missing and empty parameters both have length 0 here; HasParam tells them apart.
    return param ? ParamBytes(*param) : ByteArrayTuple(0, boost::shared_array<std::uint8_t>());
}

// When the parameter is missing, out keeps its former array, so callers must go by the returned
// length.
std::uint64_t BCommand::GetParamArray(std::uint8_t id, boost::shared_array<std::uint8_t>& out) const
{
    const Param* param = FindParam(id);
    if (!param)
        return 0;
    out = std::get<1>(ParamBytes(*param));
    return param->length;
}

CByteArrayWrapper BCommand::GetParamAsWrapper(std::uint8_t id) const
{
    const Param* param = FindParam(id);
    if (!param)
        return CByteArrayWrapper();
    return CByteArrayWrapper(ParamBytes(*param), false);
}

std::pair<std::uint64_t, boost::uuids::uuid> BCommand::GetParamUUID(std::uint8_t id) const
{
    const Param* param = FindParam(id);
    if (!param || param->length != 16 || !param->data)
        return {0, boost::uuids::nil_uuid()};
    boost::uuids::uuid uuid;
    std::memcpy(uuid.data, param->data, 16);
    return {16, uuid};
}

std::pair<std::uint64_t, std::string> BCommand::GetParamByteString(std::uint8_t id) const
{
    const Param* param = FindParam(id);
    if (!param)
        return {0, std::string()};
    return {param->length, ByteArrayTupleToString(ParamBytes(*param))};
}

std::pair<std::uint64_t, std::wstring> BCommand::GetParamString(std::uint8_t id) const
{
    const Param* param = FindParam(id);
    if (!param)
        return {0, std::wstring()};
    std::wstring text = TextOf(*param);
    // Braced initializers are evaluated from left to right, so the size is read before the text is
    // moved away.
    return {text.size(), std::move(text)};
}

std::wstring BCommand::TextOf(const Param& param) const
{
    // At least 2 bytes are needed for the terminator test below to stay in range.
    if (param.length < 2 || !param.data)
        return std::wstring();
    const std::uint64_t length = param.length;
    const std::uint8_t* bytes = param.data;
    if (bytes[length - 1] != 0 || bytes[length - 2] != 0)
    {
        LogFormat(boost::wformat(L"BCommand::GetParamString(): string not null-terminated, BCmd: %1%, Param: %2%") %
                      GetClassAndTypeText() % static_cast<unsigned>(param.id),
                  LogLevelCritical);
        return std::wstring();
    }
    // Leaves out the terminator: length 6 gives 6 / 2 - 1 = 2 units, and a lone terminator gives
    // 0. Zero units inside the text do not end it.
    return Utf16LeToWString(bytes, length / 2 - 1);
}

std::pair<std::uint64_t, std::vector<std::int32_t>> BCommand::GetParamVectorOfInteger(std::uint8_t id) const
{
    const Param* param = FindParam(id);
    if (!param)
        return {0, {}};
    // Decoded in place: handlers read these vectors on every command, and a
    // copy of each 4-byte element cost more than the whole parse. Every
    // accepted element takes 8 bytes, so length / 8 slots hold them all.
    std::vector<std::int32_t> values(param->length / 8);
    std::int32_t* out = values.data();
    const std::uint64_t consumed = ByteArrayHelper::ForEachLengthPrefixed(
        param->data, param->length, [&](const std::uint8_t* at, std::uint64_t n) {
            // Has to come before the write: four empty elements fill 16 bytes with their prefixes
            // but would find only 16 / 8 = 2 slots.
            if (n != 4)
                throw qxstd::CException("DeserializeInteger(): buffer size does not fit");
            *out++ = ReadLittleEndian<std::int32_t>(at);
        });
    // Cuts the slots down to the elements really written.
    values.resize(static_cast<std::size_t>(out - values.data()));
    return {consumed, std::move(values)};
}

std::vector<std::int64_t> BCommand::GetParamVectorOfInt64(std::uint8_t id) const
{
    std::vector<std::int64_t> values;
    const Param* param = FindParam(id);
    if (!param || !param->data)
        return values;
    // A tail shorter than 8 bytes is ignored: length 20 gives 2 elements.
    const std::uint64_t count = param->length / 8;
    values.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i)
        values.push_back(ReadLittleEndian<std::int64_t>(param->data + 8 * i));
    return values;
}

std::pair<std::uint64_t, std::vector<std::wstring>> BCommand::GetParamVectorOfString(std::uint8_t id) const
{
    const Param* param = FindParam(id);
    if (!param)
        return {0, {}};
    try
    {
        // Counted first so that the texts are placed once, never moved.
        std::size_t count = 0;
        ByteArrayHelper::ForEachLengthPrefixed(param->data, param->length,
                                               [&](const std::uint8_t*, std::uint64_t) { ++count; });
        std::vector<std::wstring> texts;
        texts.reserve(count);
        // An odd element length loses its last byte: n = 5 gives 5 / 2 = 2 units.
        const std::uint64_t consumed = ByteArrayHelper::ForEachLengthPrefixed(
            param->data, param->length,
            [&](const std::uint8_t* at, std::uint64_t n) { texts.push_back(Utf16LeToWString(at, n / 2)); });
        return {consumed, std::move(texts)};
    }
    catch (const qxstd::CException& e)
    {
        LogFormat(boost::wformat(L"BCommand::GetParamVectorOfString(): Caught exception for paramid %1%, bcmd %2%: %3%") %
                      static_cast<unsigned>(id) % GetClassAndTypeText() % qxstd::FromUtf8(e.what()),
                  LogLevelCritical);
        return {0, {}};
    }
}

std::pair<std::uint64_t, std::vector<ByteArrayTuple>> BCommand::GetParamVectorOfByteArray(std::uint8_t id) const
{
    const Param* param = FindParam(id);
    if (!param)
        return {0, {}};
    try
    {
        // The elements share the parameter's array instead of each holding a
        // copy; an empty element stays (0, null) as everywhere else.
        const boost::shared_array<std::uint8_t> whole = std::get<1>(ParamBytes(*param));
        // Each non-empty element holds a share of the whole array and stays valid after the
        // command changes or goes.
        std::vector<ByteArrayTuple> elements;
        const std::uint64_t consumed = ByteArrayHelper::ForEachLengthPrefixed(
            param->data, param->length, [&](const std::uint8_t* at, std::uint64_t n) {
                if (n == 0)
                    elements.emplace_back(0, boost::shared_array<std::uint8_t>());
                else
                    elements.emplace_back(n, boost::shared_array<std::uint8_t>(whole, const_cast<std::uint8_t*>(at)));
            });
        return {consumed, std::move(elements)};
    }
    catch (const qxstd::CException& e)
    {
        LogFormat(
            boost::wformat(L"BCommand::GetParamVectorOfByteArray(): Caught exception for paramid %1%, bcmd %2%: %3%") %
                static_cast<unsigned>(id) % GetClassAndTypeText() % qxstd::FromUtf8(e.what()),
            LogLevelCritical);
        return {0, {}};
    }
}

std::pair<std::uint64_t, PropertyValue> BCommand::GetParamAny(std::uint8_t valueId, std::uint8_t descriptorId) const
{
    // A missing descriptor, or one that is not 8 bytes long, reads as 0, matches no branch and
    // ends as (0, undefined value). The returned count means elements for vectors, characters for
    // text and bytes for the rest.
    const PropertyFlags descriptor = GetParamValue<std::uint64_t>(descriptorId).second;
    const Param* param = FindParam(valueId);
    // Only the forms that hand out bytes take a share of them.
    const auto value = [&]
    { return param ? ParamBytes(*param) : ByteArrayTuple(0, boost::shared_array<std::uint8_t>()); };

    // Tested first, because a vector also carries its element's bit: F_Vector | F_Int32 would
    // otherwise be read as a single integer.
    if (descriptor & F_Vector)
    {
        if (descriptor & F_Int32)
        {
            auto split = ByteArrayHelper::ByteArrayTupleToIntVector(value());
            const std::uint64_t count = std::get<1>(split).size();
            return {count, PropertyValue(std::get<1>(split))};
        }
        if (descriptor & F_Bool)
        {
            auto split = ByteArrayHelper::ByteArrayTupleToBoolVector(value());
            const std::uint64_t count = std::get<1>(split).size();
            return {count, PropertyValue(std::get<1>(split))};
        }
        if (descriptor & F_String)
        {
            auto split = ByteArrayHelper::ByteArrayTupleToWStringVector(value());
            const std::uint64_t count = std::get<1>(split).size();
            return {count, PropertyValue(std::get<1>(split))};
        }
        if (descriptor & F_ByteArray)
        {
            auto split = ByteArrayHelper::ByteArrayTupleToByteArrayVector(value());
            const std::uint64_t count = std::get<1>(split).size();
            return {count, PropertyValue(std::get<1>(split))};
        }
        if (descriptor & F_Int64)
        {
            // These elements have no length prefixes, so the splitting helpers used above do not
            // fit them.
            std::vector<std::int64_t> values = GetParamVectorOfInt64(valueId);
            const std::uint64_t count = values.size();
            return {count, PropertyValue(values)};
        }
        throw qxstd::CException("AddParamAny F_Vector unknown type");
    }
    if (descriptor & F_Int32)
    {
        const auto v = GetParamValue<std::int32_t>(valueId);
        return {v.first, PropertyValue(v.second)};
    }
    if (descriptor & F_String)
    {
        std::wstring text = param ? TextOf(*param) : std::wstring();
        // Taken before the next line moves the text away.
        const std::uint64_t count = text.size();
        return {count, PropertyValue(std::move(text))};
    }
    if (descriptor & F_Bool)
    {
        const auto v = GetParamValue<bool>(valueId);
        return {v.first, PropertyValue(v.second)};
    }
    if (descriptor & F_Int64)
    {
        const auto v = GetParamValue<std::int64_t>(valueId);
        return {v.first, PropertyValue(v.second)};
    }
    if (descriptor & F_ByteArray)
    {
        const ByteArrayTuple bytes = value();
        return {std::get<0>(bytes), PropertyValue(bytes)};
    }
    if (descriptor & F_Double)
    {
        const auto v = GetParamValue<double>(valueId);
        return {v.first, PropertyValue(v.second)};
    }
    return {0, PropertyValue()};
}

void BCommand::AddBCommandHeaderWithNewTracking(const CommandTracking& tracking)
{
    // The first header wins: a second call logs and leaves the stored one unchanged.
    if (HasParam(BCmdParamTrackingHeader))
    {
        LogFormat(boost::wformat(L"BCommand::AddBCommandHeaderWithNewTracking(): Command already has header [%1%]") %
                      GetClassAndTypeText(),
                  LogLevelError);
        return;
    }
    if (!tracking.IsSet())
        return;
    const CommandTracking next = CommandTracking::CreateChild(tracking);
    // The header is itself a command, serialized and stored as the bytes of one parameter, so
    // GetTracking can read it with the ordinary parser.
    BCommand header(CommandWire::TrackingHeaderType, CommandWire::TrackingHeaderClass, nullptr);
    if (next.IsSet())
    {
        header.AddParamUUID(CommandWire::ParamTrackingCurrent, next.GetCurrent());
        // A record without a parent leaves the parameter out, and GetTracking then finds a size
        // other than 16 and sets none.
        if (next.GetParent())
            header.AddParamUUID(CommandWire::ParamTrackingParent, *next.GetParent());
        header.AddParamUUID(CommandWire::ParamTrackingRoot, next.GetRoot());
    }
    AddParamByteArray(BCmdParamTrackingHeader, header.Serialize());
}

CommandTracking BCommand::GetTracking() const
{
    CommandTracking result;
    const Param* param = FindParam(BCmdParamTrackingHeader);
    if (!param || param->length == 0)
        return result;
    BCommand header;
    // A header that does not parse completely, or has another type or class, is answered like a
    // missing one: tracking never makes a command fail.
    if (!header.TryDeserialize(ParamBytes(*param)) || header.GetCommandType() != CommandWire::TrackingHeaderType ||
        header.GetCommandClass() != CommandWire::TrackingHeaderClass)
        return result;
    CommandTracking received;
    // A missing current or root id comes out as the nil UUID. Only the parent is tested for its
    // size, since a nil parent would otherwise be set as if it had been sent.
    received.SetCurrent(header.GetParamUUID(CommandWire::ParamTrackingCurrent).second);
    received.SetRoot(header.GetParamUUID(CommandWire::ParamTrackingRoot).second);
    const auto parent = header.GetParamUUID(CommandWire::ParamTrackingParent);
    if (parent.first == 16)
        received.SetParent(parent.second);
    result = received;
    return result;
}

bool BCommand::DeserializeBool(const ByteArrayTuple& bytes)
{
    if (std::get<0>(bytes) != 1 || !std::get<1>(bytes))
        throw qxstd::CException("BCommand::DeserializeBool(): buffer size does not fit");
    // Any non-zero byte counts as true, not just 1.
    return std::get<1>(bytes)[0] != 0;
}

std::uint32_t DeserializeInteger(const ByteArrayTuple& bytes)
{
    // The null test matters too: a tuple can state length 4 and carry no array.
    if (std::get<0>(bytes) != 4 || !std::get<1>(bytes))
        throw qxstd::CException("DeserializeInteger(): buffer size does not fit");
    return ReadLittleEndian<std::uint32_t>(std::get<1>(bytes).get());
}

boost::uuids::uuid DeserializeUUID(const ByteArrayTuple& bytes)
{
    // Takes longer input and ignores the rest, whereas GetParamUUID answers anything but exactly
    // 16 bytes as missing.
    if (std::get<0>(bytes) < 16 || !std::get<1>(bytes))
        throw qxstd::CException("DeserializeUUID(): buffer size does not fit");
    boost::uuids::uuid uuid;
    std::memcpy(uuid.data, std::get<1>(bytes).get(), 16);
    return uuid;
}

} // namespace qxhelper
