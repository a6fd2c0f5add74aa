// The text files written here must be byte for byte what an independent
// writer produces for the same values, and each side must read the other's
// file back to the same values.

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <limits>

#include <json/json.h>

#include "SettingsTestSupport.h"
#include "settings/storage/CStorageTextfile.h"
#include "tests/support/Hex.h"

using namespace qxhelper;
using namespace settingstest;

namespace
{

// Doubles travel through JSON as the 16 hex digits of their bits, since JSON has no NaN or
// infinity and decimal text could hide a changed bit. For example, 3.0 becomes 4008000000000000.
std::string DoubleBits(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // Sixteen digits and the terminator.
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, bits);
    return text;
}

double DoubleFromBits(const std::string& hex)
{
    const std::uint64_t bits = std::stoull(hex, nullptr, 16);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string Hex(const ByteArrayTuple& bytes) { return qxpeers::BytesToHex(bytes); }

// Two digits make one byte, so 00ff0a7f gives four. Empty text gives length 0 with a null pointer
// instead of a zero-sized allocation.
ByteArrayTuple PeerFromHex(const std::string& hex)
{
    const std::size_t length = hex.size() / 2;
    boost::shared_array<std::uint8_t> data(length ? new std::uint8_t[length] : nullptr);
    for (std::size_t i = 0; i < length; ++i)
        data[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return ByteArrayTuple(length, data);
}

std::wstring W(const Json::Value& v)
{
    return qxstd::FromUtf8(v.asString());
}

Json::Value J(const std::wstring& text)
{
    return Json::Value(qxstd::ToUtf8(text));
}

// T has to be named by the caller, as it appears only in the return type and cannot be deduced.
template <typename T, typename Convert>
std::vector<T> Elements(const Json::Value& array, Convert convert)
{
    std::vector<T> out;
    for (const Json::Value& element : array)
        out.push_back(convert(element));
    return out;
}

// Stores a table value through the typed operation its type selects.
void Save(StorageInterface& storage, const std::wstring& name, const std::string& type, const Json::Value& v)
{
    // The casts pick the SaveScalar overload. A bool is stored through the int32 one as 1 or 0,
    // and Load turns it back with != 0. FAIL at the end returns from this function only, so a
    // caller's loop goes on with the next row. A new type needs a branch both here and in Load.
    if (type == "int32")
        storage.SaveScalar(name, static_cast<std::int32_t>(v.asInt()));
    else if (type == "int64")
        storage.SaveScalar(name, static_cast<std::int64_t>(v.asInt64()));
    else if (type == "bool")
        storage.SaveScalar(name, static_cast<std::int32_t>(v.asBool() ? 1 : 0));
    else if (type == "double")
        storage.SaveScalar(name, DoubleFromBits(v.asString()));
    else if (type == "string")
        storage.SaveString(name, W(v));
    else if (type == "bytes")
        storage.SaveByteArray(name, PeerFromHex(v.asString()));
    else if (type == "int32[]")
        storage.SaveIntVector(name, Elements<std::int32_t>(v, [](const Json::Value& e) { return e.asInt(); }));
    else if (type == "int64[]")
        storage.SaveInt64Vector(name,
                                Elements<std::int64_t>(v, [](const Json::Value& e) { return e.asInt64(); }));
    else if (type == "string[]")
        storage.SaveStringVector(name, Elements<std::wstring>(v, W));
    else if (type == "bool[]")
        storage.SaveBoolVector(name, Elements<bool>(v, [](const Json::Value& e) { return e.asBool(); }));
    else if (type == "bytes[]")
        storage.SaveByteArrayVector(
            name, Elements<ByteArrayTuple>(v, [](const Json::Value& e) { return PeerFromHex(e.asString()); }));
    else
        FAIL() << type;
}

template <typename T, typename Convert>
Json::Value ToArray(const std::optional<std::vector<T>>& values, Convert convert)
{
    // Null stands for a missing value and stays distinct from an empty array, which would mean a
    // stored vector without elements.
    if (!values)
        return Json::Value();
    Json::Value array(Json::arrayValue);
    for (const T& value : *values)
        array.append(convert(value));
    return array;
}

// Reads a value back in the table's form; null when the storage has none.
Json::Value Load(StorageInterface& storage, const std::wstring& name, const std::string& type)
{
    if (type == "int32")
    {
        auto v = storage.LoadScalarInt32(name);
        return v ? Json::Value(*v) : Json::Value();
    }
    if (type == "int64")
    {
        auto v = storage.LoadScalarInt64(name);
        return v ? Json::Value(Json::Int64(*v)) : Json::Value();
    }
    if (type == "bool")
    {
        auto v = storage.LoadScalarInt32(name);
        return v ? Json::Value(*v != 0) : Json::Value();
    }
    if (type == "double")
    {
        auto v = storage.LoadScalarDouble(name);
        return v ? Json::Value(DoubleBits(*v)) : Json::Value();
    }
    if (type == "string")
    {
        auto v = storage.LoadString(name);
        return v ? J(*v) : Json::Value();
    }
    if (type == "bytes")
    {
        auto v = storage.LoadByteArray(name);
        return v ? Json::Value(Hex(*v)) : Json::Value();
    }
    if (type == "int32[]")
        return ToArray(storage.LoadIntVector(name), [](std::int32_t e) { return Json::Value(e); });
    if (type == "int64[]")
        return ToArray(storage.LoadInt64Vector(name), [](std::int64_t e) { return Json::Value(Json::Int64(e)); });
    if (type == "string[]")
        return ToArray(storage.LoadStringVector(name), J);
    if (type == "bool[]")
        return ToArray(storage.LoadBoolVector(name), [](bool e) { return Json::Value(e); });
    if (type == "bytes[]")
        return ToArray(storage.LoadByteArrayVector(name), [](const ByteArrayTuple& e) { return Json::Value(Hex(e)); });
    // FAIL needs a void function, so an unknown type comes back as a text that shows up in the
    // caller's comparison.
    return Json::Value("unknown type");
}

// Values are compared as compact one-line JSON text. That ignores the difference jsoncpp makes
// between signed and unsigned integers, which would make two equal numbers compare unequal as
// Json::Value objects.
std::string Text(const Json::Value& v)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, v);
}

// One row of the table that both sides work from. The name is UTF-8, and type selects the branch
// in Save and Load that interprets value.
struct Case
{
    std::string name;
    std::string type;
    Json::Value value;
    Json::Value expected; // what a reader gets back; null: not stored at all
};

Json::Value Array(std::initializer_list<Json::Value> elements)
{
    Json::Value array(Json::arrayValue);
    for (const Json::Value& e : elements)
        array.append(e);
    return array;
}

std::vector<Case> Table()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The rows aim at the edges of the format: number limits, signed zeros and NaNs, texts that
    // look like comments or tags, and empty elements at the end of a vector. The last three names
    // mix upper case, lower case and non-ASCII letters, because the order of lines counts when the
    // files are compared byte for byte.
    std::vector<Case> cases = {
        {"Int_Zero", "int32", 0, {}},
        {"Int_Min", "int32", std::numeric_limits<std::int32_t>::min(), {}},
        {"Int_Max", "int32", std::numeric_limits<std::int32_t>::max(), {}},
        {"Int64_Min", "int64", Json::Int64(std::numeric_limits<std::int64_t>::min()), {}},
        {"Int64_Max", "int64", Json::Int64(std::numeric_limits<std::int64_t>::max()), {}},
        {"Flag_On", "bool", true, {}},
        {"Flag_Off", "bool", false, {}},
        {"D_Tenth", "double", DoubleBits(0.1), {}},
        {"D_NegZero", "double", DoubleBits(-0.0), {}},
        {"D_Max", "double", DoubleBits(std::numeric_limits<double>::max()), {}},
        {"D_Tiny", "double", DoubleBits(std::numeric_limits<double>::denorm_min()), {}},
        {"D_Lowest", "double", DoubleBits(std::numeric_limits<double>::lowest()), {}},
        {"D_Nan", "double", DoubleBits(nan), {}},
        {"D_NegNan", "double", DoubleBits(-nan), {}},
        {"D_Inf", "double", DoubleBits(inf), {}},
        {"D_NegInf", "double", DoubleBits(-inf), {}},
        {"D_Three", "double", DoubleBits(3.0), {}},
        {"S_Empty", "string", "", {}},
        {"S_Plain", "string", "plain", {}},
        {"S_Quotes", "string", "say \"hi\"\\\n", {}},
        {"S_CrLf", "string", "one\r\ntwo", "one\ntwo"},
        {"S_LoneCr", "string", "a\rb", "ab"},
        {"S_Unicode", "string", "\xc3\xa4\xe2\x82\xac \xf0\x9f\x98\x80", {}},
        {"S_Spaces", "string", "  padded  ", {}},
        {"S_Signs", "string", "# = [int32]", {}},
        {"B_Some", "bytes", "00ff0a7f", {}},
        {"B_Empty", "bytes", "", Json::Value()},
        {"VI_Some", "int32[]", Array({1, -2, std::numeric_limits<std::int32_t>::max()}), {}},
        {"VI_One", "int32[]", Array({0}), {}},
        {"VI_Empty", "int32[]", Json::Value(Json::arrayValue), Json::Value()},
        {"VL_Some", "int64[]", Array({Json::Int64(std::numeric_limits<std::int64_t>::min()), 0}), {}},
        {"VS_TrailingEmpty", "string[]", Array({"a b", ""}), {}},
        {"VS_Empties", "string[]", Array({"", "x", ""}), {}},
        {"VS_Mixed", "string[]", Array({"\xf0\x9f\x98\x80", "q\"uote", "line\nbreak"}), {}},
        {"VB_Some", "bool[]", Array({true, false, true}), {}},
        {"VX_Some", "bytes[]", Array({"01", "", "abcd"}), {}},
        {"\xc3\x84_Name", "int32", 7, {}},
        {"aLower", "int32", 8, {}},
        {"Zed\xf0\x9f\x98\x80", "int32", 9, {}},
    };
    // A null expected has two meanings until this loop has run. For most rows it means the value
    // comes back unchanged, so value is copied in; B_Empty and VI_Empty keep the null, as they are
    // not stored at all. Another row that is not stored must be added to this condition, or the
    // tests will expect its value back.
    for (Case& c : cases)
    {
        if (c.expected.isNull() && !(c.name == "B_Empty" || c.name == "VI_Empty"))
            c.expected = c.value;
    }
    return cases;
}

// The expected results are not passed on, so the peer sees just name, type and value.
Json::Value TableJson(const std::vector<Case>& cases)
{
    Json::Value table;
    table["entries"] = Json::Value(Json::arrayValue);
    for (const Case& c : cases)
    {
        Json::Value entry;
        entry["name"] = c.name;
        entry["type"] = c.type;
        entry["value"] = c.value;
        table["entries"].append(entry);
    }
    return table;
}

// Sets up both sides on the same data: m_cases goes straight to Save or Load in this process and,
// as table.json, to the Python peer. Each test lets one side write a file in m_dir and the other
// read it, or compares what both produce.
class TextfilePeer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // This path is set through a static call and outlives the fixture, so TearDown replaces it
        // to keep it out of later tests.
        CStorageTextfile::SetFilePathForKind(1, m_dir.WFile("global.conf"));
        WriteFile(m_dir.File("table.json"), Text(TableJson(m_cases)));
    }
    void TearDown() override { CStorageTextfile::SetFilePathForKind(1, L""); }

    // Runs the peer script with the table on its standard input and returns the exit status, which
    // the tests require to be 0. The arguments give the mode, the file kind and the path; output
    // may be null when the printed text is not needed.
    int RunPeer(const std::string& arguments, std::string* output = nullptr)
    {
        return RunCommand("/usr/bin/python3 " + PeerPath("settings_textfile.py") + " " + arguments + " < " +
                              m_dir.File("table.json"),
                          output);
    }

    TempDir m_dir;
    std::vector<Case> m_cases = Table();
};

} // namespace

TEST_F(TextfilePeer, BothWritersProduceTheSameBytes)
{
    {
        // The inner scope destroys the storage before the file is looked at, so anything it writes
        // up to its destruction is included.
        CStorageTextfile storage(1, false, L"");
        for (const Case& c : m_cases)
            Save(storage, qxstd::FromUtf8(c.name), c.type, c.value);
    }
    // The peer gets a file of its own, since global.conf holds the output to compare with.
    ASSERT_EQ(RunPeer("write 1 " + m_dir.File("peer.conf")), 0);
    const std::string ours = ReadFile(m_dir.File("global.conf"));
    const std::string theirs = ReadFile(m_dir.File("peer.conf"));
    EXPECT_EQ(ours, theirs);
    // Equality alone would also hold if both writers made the same mistake in the header, so the
    // opening lines are checked against fixed text as well.
    EXPECT_EQ(ours.find("Quorix Global Settings\n# It is not recommended to edit this file manually\n\n\n"), 0u);
}

TEST_F(TextfilePeer, PeerReadsEveryValueWeWrite)
{
    {
        CStorageTextfile storage(1, false, L"");
        for (const Case& c : m_cases)
            Save(storage, qxstd::FromUtf8(c.name), c.type, c.value);
    }
    std::string output;
    ASSERT_EQ(RunPeer("read 1 " + m_dir.File("global.conf"), &output), 0);
    Json::Value result;
    std::istringstream in(output);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &result, nullptr)) << output;
    EXPECT_TRUE(result["header_ok"].asBool());
    EXPECT_EQ(result["errors"].size(), 0u) << output;
    for (const Case& c : m_cases)
    {
        // Looking up a name that is absent yields a null value, so an entry that was not stored
        // can be tested with isNull.
        const Json::Value& entry = result["entries"][c.name];
        if (c.expected.isNull())
        {
            EXPECT_TRUE(entry.isNull()) << c.name;
            continue;
        }
        EXPECT_EQ(Text(entry["value"]), Text(c.expected)) << c.name;
    }
}

TEST_F(TextfilePeer, WeReadEveryValueThePeerWrites)
{
    // The peer writes to the very path that SetUp registered for kind 1, so the storage created
    // next finds this file. It must exist before the values are loaded.
    ASSERT_EQ(RunPeer("write 1 " + m_dir.File("global.conf")), 0);
    CStorageTextfile storage(1, true, L"");
    // A row that is not stored gives null on both sides, and both become the text null.
    for (const Case& c : m_cases)
        EXPECT_EQ(Text(Load(storage, qxstd::FromUtf8(c.name), c.type)), Text(c.expected)) << c.name;
}

TEST_F(TextfilePeer, BothReadersRejectTheSameLines)
{
    WriteFile(m_dir.File("global.conf"), "Quorix Global Settings\r\n"
                                         "# comment\n"
                                         "\r\n"
                                         "[int32] Good = 1\n"
                                         "[int32] NoSpace= 2\n"
                                         "[int33] WrongTag = 3\n"
                                         "\n"
                                         "[int32] NoValue =\n"
                                         "[int32]\n"
                                         "  [int32]   Spaced   =   4  \n"
                                         "[int32] Good = 5\n"
                                         "[strng] Trunc = \"abc");
    std::string output;
    ASSERT_EQ(RunPeer("read 1 " + m_dir.File("global.conf"), &output), 0);
    Json::Value peer;
    std::istringstream in(output);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &peer, nullptr));
    EXPECT_EQ(Text(peer["errors"]), "[[\"type\",2],[\"value\",4],[\"type\",5],[\"value\",7],[\"name\",8]]");

    LogView log;
    CStorageTextfile storage(1, true, L"");
    // Loading explicitly here makes sure the file has been parsed before the log is searched.
    storage.Load();
    EXPECT_TRUE(log.Contains("ParseTextfile: 'type' error in line 2"));
    EXPECT_TRUE(log.Contains("ParseTextfile: 'value' error in line 4"));
    EXPECT_TRUE(log.Contains("ParseTextfile: 'type' error in line 5"));
    EXPECT_TRUE(log.Contains("ParseTextfile: 'value' error in line 7"));
    EXPECT_TRUE(log.Contains("ParseTextfile: 'name' error in line 8"));
    // The five checks above would not notice a sixth message; the count does.
    EXPECT_EQ(log.Count("error in line"), 5u);
    // The later of two lines with one name wins; both readers agree.
    EXPECT_EQ(storage.LoadScalarInt32(L"Good"), 5);
    EXPECT_EQ(peer["entries"]["Good"]["text"].asString(), "5");
    EXPECT_EQ(storage.LoadScalarInt32(L"Spaced"), 4);
    EXPECT_EQ(peer["entries"]["Spaced"]["text"].asString(), "4");
    // A line cut off inside a quoted string is not a string value.
    EXPECT_EQ(storage.LoadString(L"Trunc"), std::wstring());
    EXPECT_EQ(peer["entries"]["Trunc"]["text"].asString(), "\"abc");
}
