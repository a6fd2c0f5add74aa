#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "foundation/commands/BCommandPtr.h"
#include "foundation/commands/CommandWire.h"
#include "foundation/commands/IpcHeader.h"
#include "foundation/ids/CommandTracking.h"
#include "foundation/properties/PropertyFlags.h"
#include "foundation/properties/PropertyValue.h"
#include "foundation/text/ByteArrayTuple.h"
#include "foundation/text/CByteArrayWrapper.h"

namespace qxhelper
{

// The one message type of the system: a command-type byte plus parameters,
// each a byte string under a one-byte id (at most one per id, kept in
// ascending id order). Parameter bytes are never changed in place, so copies
// share them safely across threads.
class BCommand
{
public:
    BCommand();
    explicit BCommand(std::uint8_t type);
    // With class != 0, parameter 254 = class. With a request, parameter 250 =
    // the request's parameter 255 (0 when it has none).
    BCommand(std::uint8_t type, std::uint8_t commandClass, const BCommandConstPtr& request);

    // Copies share the parameter bytes and take the header values, never the
    // header's sub-command.
    BCommand(const BCommand& other);
    BCommand& operator=(const BCommand& other);
    BCommand(BCommand&& other) noexcept;
    BCommand& operator=(BCommand&& other) noexcept;
    virtual ~BCommand();

    std::uint8_t GetCommandType() const { return m_type; }
    void SetCommandType(std::uint8_t type) { m_type = type; }
    std::uint8_t GetCommandClass() const
    {
        const auto value = GetParamValue<std::uint8_t>(BCmdParamCommandClass);
        return value.first == 1 ? value.second : 0;
    }
    void SetCommandClass(std::uint8_t commandClass);
    // "CC=<class> CT=<type>", for log lines about a command.
    std::wstring GetClassAndTypeText() const;

    bool HasParam(std::uint8_t id) const;
    bool RemoveParam(std::uint8_t id);
    std::size_t GetParamCount() const { return m_params.size(); }
    std::vector<std::uint8_t> GetParamIds() const;

    void SetParam249(std::uint32_t value);
    std::uint32_t GetParam249() const;

    // Setters replace an existing parameter of the same id; values are stored
    // little-endian.
    // Nothing happens when data is null or length is 0; above 0x7FFFFFFF bytes
    // throws qxstd::CException "parameter too long".
    void AddParam(std::uint8_t id, const void* data, std::uint64_t length);
    void AddParamValue(std::uint8_t id, std::uint8_t value);
    void AddParamValue(std::uint8_t id, bool value);
    void AddParamValue(std::uint8_t id, std::int32_t value);
    void AddParamValue(std::uint8_t id, std::uint32_t value);
    void AddParamValue(std::uint8_t id, std::int64_t value);
    void AddParamValue(std::uint8_t id, std::uint64_t value);
    void AddParamValue(std::uint8_t id, double value);
    void AddParamUUID(std::uint8_t id, const boost::uuids::uuid& uuid);
    void AddParamByteString(std::uint8_t id, const std::string& bytes);
    void AddParamByteStringOrEmpty(std::uint8_t id, const std::string& bytes);
    void SetParamEmpty(std::uint8_t id);
    // Shares the tuple's array; an empty tuple stores an empty parameter.
    void AddParamByteArray(std::uint8_t id, const ByteArrayTuple& bytes);
    void AddParamByteArrayWrapper(std::uint8_t id, const CByteArrayWrapper& bytes);
    // UTF-16LE plus a 2-byte zero terminator.
    void AddParamString(std::uint8_t id, const std::wstring& text);
    // Vector forms: per element a u32 length, then its bytes. Empty vectors
    // store nothing.
    void AddParamVectorOfInteger(std::uint8_t id, const std::vector<std::int32_t>& values);
    void AddParamVectorOfString(std::uint8_t id, const std::vector<std::wstring>& values);
    void AddParamVectorOfByteArray(std::uint8_t id, const std::vector<ByteArrayTuple>& values);
    // The value under valueId and its 8-byte type descriptor under descriptorId.
    void AddParamAny(std::uint8_t valueId, const PropertyValue& value, std::uint8_t descriptorId);

    // Typed getters answer (size, value): size is the parameter's length when
    // it has exactly the length of the type, else 0 with a zero value.
    ByteArrayTuple GetParam(std::uint8_t id) const;
    std::uint64_t GetParamArray(std::uint8_t id, boost::shared_array<std::uint8_t>& out) const;
    CByteArrayWrapper GetParamAsWrapper(std::uint8_t id) const;
    // T is one of u8, bool, i32, u32, i64, u64, double.
    template <typename T>
    std::pair<std::uint64_t, T> GetParamValue(std::uint8_t id) const;
    std::pair<std::uint64_t, boost::uuids::uuid> GetParamUUID(std::uint8_t id) const;
    std::pair<std::uint64_t, std::string> GetParamByteString(std::uint8_t id) const;
    // (number of characters, text); a missing terminator is logged and
    // answered as missing.
    std::pair<std::uint64_t, std::wstring> GetParamString(std::uint8_t id) const;
    // Throws qxstd::CException on a malformed vector.
    std::pair<std::uint64_t, std::vector<std::int32_t>> GetParamVectorOfInteger(std::uint8_t id) const;
    std::vector<std::int64_t> GetParamVectorOfInt64(std::uint8_t id) const;
    // Log a malformed vector and answer (0, empty).
    std::pair<std::uint64_t, std::vector<std::wstring>> GetParamVectorOfString(std::uint8_t id) const;
    std::pair<std::uint64_t, std::vector<ByteArrayTuple>> GetParamVectorOfByteArray(std::uint8_t id) const;
    // Decodes by the descriptor's type bits; throws qxstd::CException on a
    // vector descriptor without a known element type or a malformed element.
    std::pair<std::uint64_t, PropertyValue> GetParamAny(std::uint8_t valueId, std::uint8_t descriptorId) const;

    // Tracking header (parameter 238): a child of the given record.
    void AddBCommandHeaderWithNewTracking(const CommandTracking& tracking);
    CommandTracking GetTracking() const;

    // Wire form: type u8, count u8, then per parameter id u8, length u32 LE,
    // bytes. Serialize throws qxstd::CException for a command that has no wire
    // form (more than 255 parameters, or a parameter above 0xFFFFFFFF bytes).
    ByteArrayTuple Serialize() const;
    std::uint64_t GetSerializedSize() const;
    void SerializeInto(std::uint8_t* out, std::uint64_t offset, std::uint64_t limit) const;

    // Throws qxstd::CException on malformed input; bytes behind the last
    // parameter are logged when not zero, never an error.
    void Deserialize(const std::uint8_t* data, std::uint64_t length);
    void Deserialize(const ByteArrayTuple& bytes);
    // No exceptions, no logging: the bytes consumed, or 0 on failure.
    std::uint32_t TryDeserialize(const std::uint8_t* data, std::uint64_t length);
    // True when the parse consumed exactly the whole array.
    bool TryDeserialize(const ByteArrayTuple& bytes);
    // As TryDeserialize, but the parameters keep their bytes in the array
    // itself instead of a copy of them: the caller hands the array over and
    // changes it no more. For a large frame, which must not be held twice.
    std::uint32_t TryDeserializeShared(const ByteArrayTuple& bytes);
    static BCommand CreateFromByteArray(const ByteArrayTuple& bytes);
    static BCommandPtr CreateSharedFromByteArray(const ByteArrayTuple& bytes);

    // Exactly 1 byte; throws qxstd::CException otherwise.
    static bool DeserializeBool(const ByteArrayTuple& bytes);

    // The IPC link turns the header values into parameter 247 when sending and
    // back when receiving. ReadIpcHeader throws qxstd::CException on a
    // truncated or malformed parameter 247 and then leaves the header as it was.
    void WriteIpcHeader();
    void ReadIpcHeader();
    const IpcHeader& GetIpcHeader() const { return m_header; }
    IpcHeader& GetIpcHeader() { return m_header; }

private:
    // One parameter. Its bytes live in owner's array, or, when owner is null
    // and data is not, in m_received, the one array that holds every
    // parameter of the last parse.
    struct Param
    {
        std::uint8_t id = 0;
        std::uint32_t length = 0;
        const std::uint8_t* data = nullptr;
        boost::shared_array<std::uint8_t> owner;
    };

    void StoreParam(std::uint8_t id, const ByteArrayTuple& bytes);
    void CopyHeaderValuesFrom(const IpcHeader& other);
    // The first parameter whose id is not below id, or the end: the one
    // search behind every getter and setter.
    const Param* LowerBoundParam(std::uint8_t id) const;
    const Param* FindParam(std::uint8_t id) const
    {
        const Param* const found = LowerBoundParam(id);
        return found != m_params.data() + m_params.size() && found->id == id ? found : nullptr;
    }
    std::wstring TextOf(const Param& param) const;
    ByteArrayTuple ParamBytes(const Param& param) const;
    template <typename T>
    void AddParamRaw(std::uint8_t id, T value);
    // With shared set, its array holds data and the parameters point into it.
    std::uint32_t ParseParams(const std::uint8_t* data, std::uint64_t length, bool throwing,
                              const boost::shared_array<std::uint8_t>* shared = nullptr);

    std::uint8_t m_type = 0;
    std::vector<Param> m_params; // ascending id, at most one per id
    boost::shared_array<std::uint8_t> m_received;
    IpcHeader m_header;
};

// Process-wide request ids: start at pid * 100000 (mod 2^32), one atomic step
// per call, never 0.
std::uint32_t GenerateCommandId();

namespace Detail
{
// Moves the request-id counter, so that its wrap can be observed.
void SetCommandIdCounter(std::uint32_t value);
} // namespace Detail

// An empty command filled by BCommand::Deserialize; parse errors propagate.
BCommand BCommandFromByteArrayTuple(const ByteArrayTuple& bytes);

// Exactly 4 bytes, little-endian; throws qxstd::CException otherwise.
std::uint32_t DeserializeInteger(const ByteArrayTuple& bytes);
// 16 bytes or more: the first 16; throws qxstd::CException otherwise.
boost::uuids::uuid DeserializeUUID(const ByteArrayTuple& bytes);

// Defined here so that a handler's many reads of small values inline into it,
// search and all.
inline const BCommand::Param* BCommand::LowerBoundParam(std::uint8_t id) const
{
    // Ids mostly run on from the first one (1, 2, 3, ..., then the routing ids
    // near 255), so the slot of such a run is tried first: a getter finds its
    // id there, and a setter that continues the run finds its place there
    // (the slot above it holds a higher id, the one below a lower id).
    const std::size_t count = m_params.size();
    const Param* const params = m_params.data();
    if (count == 0)
        return params;
    const std::size_t guess = static_cast<std::size_t>(id) - params[0].id;
    if (guess < count)
    {
        if (params[guess].id == id)
            return params + guess;
        // guess > 0 here: at 0 the id is the first one.
        if (params[guess].id > id && params[guess - 1].id < id)
            return params + guess;
    }
    if (params[count - 1].id < id)
        return params + count;
    // Then a binary search without branches on the comparisons, which a
    // processor cannot predict: the answer lies in [base, base + n].
    const Param* base = params;
    for (std::size_t n = count; n > 1;)
    {
        const std::size_t half = n / 2;
        base = base[half].id < id ? base + half : base;
        n -= half;
    }
    return base + (base->id < id ? 1 : 0);
}

template <typename T>
std::pair<std::uint64_t, T> BCommand::GetParamValue(std::uint8_t id) const
{
    static_assert(std::is_same_v<T, std::uint8_t> || std::is_same_v<T, bool> || std::is_same_v<T, std::int32_t> ||
                      std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::int64_t> ||
                      std::is_same_v<T, std::uint64_t> || std::is_same_v<T, double>,
                  "GetParamValue reads u8, bool, i32, u32, i64, u64 or double");
    const Param* param = FindParam(id);
    if (!param || param->length != sizeof(T) || !param->data)
        return {0, T()};
    if constexpr (std::is_same_v<T, bool>)
    {
        return {1, param->data[0] != 0};
    }
    else
    {
        std::uint64_t raw = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            raw |= std::uint64_t(param->data[i]) << (8 * i);
        T value;
        if constexpr (sizeof(T) == sizeof(std::uint64_t))
            std::memcpy(&value, &raw, sizeof(T));
        else
            value = static_cast<T>(raw);
        return {sizeof(T), value};
    }
}

} // namespace qxhelper
