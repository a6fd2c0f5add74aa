/*
 * Checks small system helpers against fixed tables, the running kernel and Python. The operating
 * system name is built from fixture files under a temporary root, while URL escaping and address
 * forms are compared line by line with a Python child process. The JSON, waiting, random number
 * and identifier helpers are called directly with inputs at the edges of what they accept.
 */
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <chrono>
#include <iomanip>
#include <random>
#include <sstream>
#include <thread>

#include "RuntimeTestSupport.h"
#include "foundation/system/CompiledValues.h"
#include "foundation/system/GenericSessionIdentifier.h"
#include "foundation/system/HostName.h"
#include "foundation/system/JsonHelper.h"
#include "foundation/system/OperatingSystemName.h"
#include "foundation/system/ProgramPaths.h"
#include "foundation/system/UrlEscape.h"
#include "foundation/system/WaitableState.h"
#include "foundation/text/TextConversion.h"
#include "tests/support/Hex.h"
#include "tests/support/ProgramIdentityScope.h"

using qxtest::TempRoot;

TEST(SystemUtilities, OperatingSystemNameFromFixtureFiles)
{
    struct Case
    {
        const char* name;
        // Pairs of file name and content; an empty list leaves etc/ without files, which gives the
        // same name as an empty issue file.
        std::vector<std::pair<const char*, const char*>> files; // below etc/
        const char* expected;
    };
    // The rows also fix which source wins: with both files present, the Mint issue text is used
    // and the Ubuntu os-release is not.
    const Case cases[] = {
        {"debian", {{"os-release", "NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 9 (stretch)\"\n"}}, "Lx Debian 9 stretch"},
        {"rhel", {{"os-release", "PRETTY_NAME=\"Red Hat Enterprise Linux Server 7.6 (Maipo)\"\n"}},
         "Lx RHEL sv 7.6 Maipo"},
        {"nothing", {{"issue", ""}}, "Lx i:"},
        {"no files at all", {}, "Lx i:"},
        {"mint issue wins",
         {{"issue", "Linux Mint 19 Tara \\n \\l\n"}, {"os-release", "PRETTY_NAME=\"Ubuntu 18.04.1 LTS\"\n"}},
         "Lx Mint 19 Tara n l"},
        {"debian version only", {{"debian_version", "9.13\n"}}, "Lx Debian Version 9."},
        {"system release", {{"system-release", "Fedora release 30 (Thirty)\n"}}, "Lx Fedora 30 Thirty"},
        {"suse release", {{"SuSE-release", "SUSE Linux Enterprise Server 12 (x86_64)\n"}}, "Lx SLES 12 x86_64"},
        {"issue only, cut", {{"issue", "Ubuntu 22.04.3 LTS \\n \\l\n"}}, "Lx Ubuntu 22.04.3 LT"},
        {"sled",
         {{"os-release", "PRETTY_NAME=\"SUSE Linux Enterprise Desktop 15 SP5\"\n"}}, "Lx SLED 15 SP5"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempRoot root;
        root.MakeDir("etc");
        for (const auto& file : c.files)
            qxtest::WriteFile(root / (std::string("etc/") + file.first), file.second);
        std::wstring name;
        {
            // The name is read while the scope and its root prefix are in force, and is declared
            // outside the block so that it can be checked afterwards.
            qxtestidentity::ProgramIdentityScope identity;
            qxhelper::Detail::SetSystemRootPrefix(root.Path());
            name = qxhelper::GetOperatingSystemName();
        }
        EXPECT_EQ(c.expected, qxstd::ToUtf8(name));
        // Names are cut at 20 bytes: "Lx Ubuntu 22.04.3 LTS" would be 21, so its last letter goes,
        // and Debian version 9.13 ends as "9." for the same reason.
        EXPECT_LE(qxstd::ToUtf8(name).size(), 20u);
    }
}

TEST(SystemUtilities, ReadValueFromFileTakesTheFirstMatchingLine)
{
    TempRoot root;
    const std::string path = root / "values";
    qxtest::WriteFile(path, "A=1\nKEY=\"quoted (x)\\y\"\nKEY=second\n" + std::string(300, 'z') + "\n");
    // An empty key matches the first line, which comes back whole.
    EXPECT_EQ("A=1", qxhelper::ReadValueFromFile(path, ""));
    // Quotes, parentheses and the backslash are removed from the value, and the later KEY line is
    // not reached.
    EXPECT_EQ("quoted xy", qxhelper::ReadValueFromFile(path, "KEY="));
    EXPECT_EQ("", qxhelper::ReadValueFromFile(path, "MISSING="));
    EXPECT_EQ("", qxhelper::ReadValueFromFile(root / "absent", ""));
    // A long line is read in pieces of at most 254 bytes.
    EXPECT_EQ(std::string(254, 'z'), qxhelper::ReadValueFromFile(path, "zzz").insert(0, "zzz"));
}

TEST(SystemUtilities, UrlEscapingEqualsPythonQuote)
{
    // A fixed seed makes the engine deliver the same numbers in each run, so a failure can be
    // repeated.
    std::mt19937 random(20261216);
    std::vector<std::wstring> texts = {L"", L"a b", L"~-._", L"/?#[]@!$&'()*+,;=%", L"\u00e4\u20ac\U0001F600"};
    const auto pick = [&](std::uint32_t low, std::uint32_t high) {
        return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
    };
    for (int i = 0; i < 300; ++i)
    {
        std::wstring text;
        const std::uint32_t length = pick(0, 24);
        for (std::uint32_t j = 0; j < length; ++j)
        {
            std::uint32_t c = 0;
            // The four ranges are the code points that UTF-8 writes in one, two, three and four
            // bytes, so each length is drawn about equally often.
            switch (pick(0, 3))
            {
            case 0:
                c = pick(1, 0x7f);
                break;
            case 1:
                c = pick(0x80, 0x7ff);
                break;
            case 2:
                c = pick(0x800, 0xffff);
                break;
            default:
                c = pick(0x10000, 0x10ffff);
            }
            // Surrogates are not characters and have no valid UTF-8 form, so there would be
            // nothing to compare; a plain letter takes their place.
            if (c >= 0xd800 && c <= 0xdfff)
                c = 'x';
            text += static_cast<wchar_t>(c);
        }
        texts.push_back(text);
    }

    qxtest::PeerProcess python({"/usr/bin/python3", qxtest::PeerScript("runtime_url_quote.py")});
    for (const auto& text : texts)
    {
        // The random texts may contain line feeds, which would break a protocol of one line per
        // text; hex digits keep each request on its own line.
        const std::string hex = qxpeers::BytesToHex(qxstd::ToUtf8(text));
        python.Send(hex);
        const std::string expected = python.ReadLine();
        EXPECT_EQ(expected, qxstd::ToUtf8(qxhelper::EscapeUrl(text))) << hex;
    }
    EXPECT_EQ(qxhelper::EscapeUrl(L"a b"), qxhelper::UrlEscape(L"a b"));
}

TEST(SystemUtilities, StrictJsonReaderRefusesWhatIsNotPlainJson)
{
    struct Case
    {
        std::string text;
        // Permits text after the JSON value: "{} x" is refused without it and accepted with it.
        bool allowExtra;
        bool accepted;
    };
    // Nesting is accepted up to 100 levels, and one more is refused.
    const std::string deep100 = std::string(100, '[') + std::string(100, ']');
    const std::string deep101 = std::string(101, '[') + std::string(101, ']');
    // Besides syntax errors, the table refuses comments, repeated keys and a bare number or string
    // at the top level.
    const Case cases[] = {
        {R"({"a": 1, "b": [true, null, "x"]})", false, true},
        {"[]", false, true},
        {"  {}\n\t ", false, true},
        {"{} // comment", false, false},
        {"/* c */ {}", false, false},
        {R"({"a": 1, "a": 2})", false, false},
        {"{} x", false, false},
        {"{}{}", false, false},
        {"{} x", true, true},
        {"1", false, false},
        {R"("text")", false, false},
        {"{'a': 1}", false, false},
        {R"({"a": 1,})", false, false},
        {R"({"a": NaN})", false, false},
        {"", false, false},
        {deep100, false, true},
        {deep101, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text.substr(0, 40));
        // Starts with a value that no row contains, so a refused text that still wrote to the
        // result would be noticed.
        Json::Value value(7);
        std::string error;
        EXPECT_EQ(c.accepted, qxhelper::JsonHelper::ReadFromString(c.text, value, &error, c.allowExtra));
        // The error text must be empty on success and filled on refusal.
        EXPECT_EQ(c.accepted, error.empty()) << error;
        if (!c.accepted)
        {
            EXPECT_EQ(Json::Value(7), value); // untouched
        }
    }
    Json::Value value;
    std::istringstream stream(R"({"k": "v"})");
    ASSERT_TRUE(qxhelper::JsonHelper::ReadFromString(stream, value));
    EXPECT_EQ("v", value["k"].asString());
}

TEST(SystemUtilities, HostTextNormalisation)
{
    struct Case
    {
        const wchar_t* text;
        const wchar_t* expected;
    };
    // A port is cut off, but the colons of a bare ::1 are not taken for one. Brackets go when they
    // hold an IPv6 address; around "example" they stay and just the port is dropped.
    const Case cases[] = {
        {L"example.com:443", L"example.com"}, {L"[::1]:80", L"::1"},        {L"::1", L"::1"},
        {L"example.com", L"example.com"},     {L"10.0.0.1:8080", L"10.0.0.1"}, {L"[example]:1", L"[example]"},
        {L"", L""},                           {L"[2001:db8::1]:5938", L"2001:db8::1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::wstring(c.expected), qxhelper::NormalizeHostText(c.text)) << c.text;

    // Plain addresses come back in the canonical form python's ipaddress gives.
    const std::vector<std::string> addresses = {"10.0.0.1", "::1", "0:0:0:0:0:0:0:1", "2001:db8:0:0:0:0:2:1",
                                                "2001:DB8::0001", "fe80::0:0:1", "::", "255.255.255.255"};
    // The flush is needed because the loop waits for each answer before sending the next address;
    // output held back in Python's buffer would leave both sides waiting.
    qxtest::PeerProcess python({"/usr/bin/python3", "-c",
                                "import ipaddress, sys\n"
                                "for line in sys.stdin:\n"
                                "    print(ipaddress.ip_address(line.strip()), flush=True)\n"});
    for (const auto& address : addresses)
    {
        python.Send(address);
        EXPECT_EQ(python.ReadLine(), qxstd::ToUtf8(qxhelper::NormalizeHostText(qxstd::FromUtf8(address)))) << address;
    }
}

TEST(SystemUtilities, HostNameIsTheKernelsNodeName)
{
    struct utsname names;
    ASSERT_EQ(0, ::uname(&names));
    EXPECT_EQ(names.nodename, qxstd::ToUtf8(qxhelper::GetHostName()));
}

TEST(SystemUtilities, WaitableStateTimesOutAndResets)
{
    using namespace std::chrono;
    // The flag turns on auto-reset: a finished wait puts the state back to 0.
    qxhelper::WaitableState state(true);
    const auto start = steady_clock::now();
    // Nobody sets the state, so the wait runs its full time and reports 2.
    EXPECT_EQ(2, state.Wait(boost::posix_time::milliseconds(100)));
    EXPECT_GE(steady_clock::now() - start, milliseconds(100));
    EXPECT_EQ(0, state.Get()); // autoReset

    // The setter may run before or after the wait begins; 7 must arrive either way, even though
    // this wait has no time limit.
    std::thread setter([&] { state.Set(7); });
    EXPECT_EQ(7, state.Wait(boost::posix_time::time_duration(boost::date_time::pos_infin)));
    setter.join();

    qxhelper::WaitableState sticky(false);
    sticky.Set(5, true);
    EXPECT_EQ(5, sticky.Wait(boost::posix_time::milliseconds(1)));
    // Checked first: a state that reset would leave the wait below waiting for ever.
    ASSERT_EQ(5, sticky.Get()) << "a state without auto-reset was reset by a wait";
    EXPECT_EQ(5, sticky.Wait(boost::posix_time::time_duration(boost::date_time::not_a_date_time)));
}

TEST(SystemUtilities, SmallValues)
{
    for (int i = 0; i < 200; ++i)
    {
        // Both bounds belong to the range, so equal bounds as in the call with 4 and 4 leave one
        // possible result.
        const std::uint32_t value = qxhelper::GetRandomInt(10, 12);
        EXPECT_GE(value, 10u);
        EXPECT_LE(value, 12u);
    }
    EXPECT_EQ(4u, qxhelper::GetRandomInt(4, 4));
    const qxhelper::MeetingIdentifier meeting(42);
    EXPECT_EQ(109, meeting.GetKind());
    EXPECT_EQ(L"SPECIAL_ID_NEW_MEETING", meeting.GetText());
    EXPECT_EQ(42, meeting.GetNumber());
    EXPECT_EQ(0, meeting.GetExtra());
    const auto byte = qxhelper::ConvertByteToByteArrayTuple(0xAB);
    // The first element is the length and the second the bytes; the length is asserted first
    // because the next line reads index 0.
    ASSERT_EQ(1u, std::get<0>(byte));
    EXPECT_EQ(0xAB, std::get<1>(byte)[0]);
}
